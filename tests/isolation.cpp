// Linked into every test program: each test starts with the process-wide settings the program
// started with (current folder, drive map, TEMP, the free-space fault, date format, epoch, the
// global settings and the error handler; above the runtime also the system-call table, its fault
// seam and the plain-files rule). CTest runs every test in a process of its own; a test program run whole runs them
// all in one, and a setting one test changed and did not put back must not decide another's result.
// A test that leaves one changed is named on stderr, so that its fixture can be mended.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "runtime/error.h"
#include "runtime/settings.h"
#ifdef KOLU_TESTS_ABOVE_RUNTIME
#include <cstring>

#include "platform/os/file.h"
#include "platform/os/syscall.h"
#endif

namespace {

std::optional<std::string> Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void PutEnv(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

bool SameSettings(const kolu::Settings& a, const kolu::Settings& b) {
    return a.tableDriver == b.tableDriver && a.lockScheme == b.lockScheme && a.memoExtension == b.memoExtension &&
           a.confirm == b.confirm && a.deletedInvisible == b.deletedInvisible && a.upperFileNames == b.upperFileNames &&
           a.printMargin == b.printMargin;
}

struct Snapshot {
    std::filesystem::path cwd;
    static constexpr const char* kVariables[] = {"KOLU_DRIVES", "TEMP", "KOLU_FREE_SPACE"};
    std::optional<std::string> variables[std::size(kVariables)];
    std::string dateFormat;
    int epoch = 0;
    kolu::Settings settings;
    kolu::ErrorHandler handler;
#ifdef KOLU_TESTS_ABOVE_RUNTIME
    kolu::os::SyscallTable syscalls{};
    bool plainFiles = false;
#endif

    static Snapshot Take() {
        Snapshot s;
        std::error_code ec;
        s.cwd = std::filesystem::current_path(ec);
        for (size_t i = 0; i < std::size(kVariables); ++i) s.variables[i] = Env(kVariables[i]);
        s.dateFormat = kolu::DateFormat();
        s.epoch = kolu::Epoch();
        s.settings = kolu::GlobalSettings();
        s.handler = kolu::SetErrorHandler({});
        kolu::SetErrorHandler(s.handler);
#ifdef KOLU_TESTS_ABOVE_RUNTIME
        s.syscalls = kolu::os::Syscalls();
        s.plainFiles = kolu::os::PlainFilesOnly();
#endif
        return s;
    }
    // Puts every setting back; returns the names of those that had changed.
    std::string Restore() const {
        std::string changed;
        auto note = [&](const char* what) { changed += changed.empty() ? what : std::string(", ") + what; };
        std::error_code ec;
        if (std::filesystem::current_path(ec) != cwd) {
            note("current folder");
            std::filesystem::current_path(cwd, ec);
        }
        for (size_t i = 0; i < std::size(kVariables); ++i)
            if (Env(kVariables[i]) != variables[i]) {
                note(kVariables[i]);
                PutEnv(kVariables[i], variables[i]);
            }
        if (kolu::DateFormat() != dateFormat) {
            note("date format");
            kolu::SetDateFormat(dateFormat);
        }
        if (kolu::Epoch() != epoch) {
            note("epoch");
            kolu::SetEpoch(epoch);
        }
        if (!SameSettings(kolu::GlobalSettings(), settings)) {
            note("global settings");
            kolu::GlobalSettings() = settings;
        }
#ifdef KOLU_TESTS_ABOVE_RUNTIME
        // The table holds function pointers only: compared byte by byte.
        if (std::memcmp(&kolu::os::Syscalls(), &syscalls, sizeof syscalls) != 0) {
            note("system-call table");
            kolu::os::Syscalls() = syscalls;
        }
        // A fault left armed would fail some later test's call; the counts start again with each test.
        kolu::os::ClearSyscallFaults();
        if (kolu::os::PlainFilesOnly() != plainFiles) {
            note("plain-files rule");
            kolu::os::SetPlainFilesOnly(plainFiles);
        }
#endif
        return changed;
    }
};

class Isolation : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { before_ = Snapshot::Take(); }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const std::string changed = before_.Restore();
        kolu::SetErrorHandler(before_.handler);
        kolu::NETERR(false);
        if (!changed.empty())
            std::fprintf(stderr, "note: %s.%s left changed: %s (put back)\n", info.test_suite_name(), info.name(),
                         changed.c_str());
    }

private:
    Snapshot before_;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Isolation);
    return true;
}();

}  // namespace
