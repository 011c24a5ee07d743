// The process's services: its executable, environment variables, the temporary folder, the clock
// and today's date.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace kolu::os {

// The full Windows path of the running executable (GetModuleFileName).
std::string ExecutablePath();
// Keeps the running executable open for the rest of the process, denying writing to others, as
// a running Windows program does: an exclusive open for writing of it then fails on this machine
// and on others that share its folder. Returns 0 or the Windows error.
int HoldOwnExecutable();

// Starts the program file at path (a Windows path to the executable itself: no shell, no search
// path) with the arguments, and does not wait for it; it is not left as a child to reap. Returns 0
// or the Windows error: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED (not a runnable file), or the
// error of the start itself.
int StartDetached(std::string_view path, const std::vector<std::string>& args);

// Takes a program's standard output block by block; false stops the program (it is killed).
using ProgramOutput = std::function<bool(const char* data, size_t length)>;

// Runs a program of this machine (a bare name is looked for on PATH) with the arguments exactly as
// given (host bytes, no shell) and waits for it. Its standard input holds `input` (at most 4096
// bytes, written before it starts), its standard output goes to `output` (nowhere without one),
// its errors nowhere, and it runs in a session of its own, so that it has no terminal to ask on.
// `environment` adds or replaces variables ("NAME=value"). Returns its exit status (128 + the
// signal when a signal ended it), or nullopt when it could not be started (for example, not
// installed).
std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input = "", const std::vector<std::string>& environment = {},
                              const ProgramOutput& output = {});

// Environment variables, Windows-1252 inside the program (UTF-8 in the environment). nullopt when
// the variable is not set; an empty text when it is set but empty.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);
// Sets the variable, or removes it when value is nullopt.
bool SetEnvironmentVariable(std::string_view name, const std::optional<std::string>& value);

// The TEMP folder as Windows gives it: the variable's value when set (a Windows path, kept even
// when empty); when unset, TMPDIR and then "/tmp" as Windows paths.
std::string TempFolder();

// The local clock: hundredths of a second since midnight (0 to 8,639,999) and today's date, read
// at one instant.
struct LocalClock {
    kolu::Date date;
    long hundredths = 0;
};
LocalClock Now();
long HundredthsSinceMidnight();
kolu::Date Today();

}  // namespace kolu::os
