// Shared by the core tests: a scratch data folder mapped as drive C: and made current, the error
// handler installed, and second copies of the program started as real processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "../exec.h"
#include "../folder_watch.h"
#include "../gate.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "platform/os/path.h"
#include "runtime/error.h"

namespace kolu::test {

class ScratchData : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kolu_core_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        oldCwd = std::filesystem::current_path();
        // The variables a test may set (drive map, TEMP, the free-space fault) come back at the end.
        for (const char* name : {"KOLU_DRIVES", "TEMP", "KOLU_FREE_SPACE"}) {
            const char* v = std::getenv(name);
            oldEnv.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        os::SetDriveMap("C=" + dir);
        std::filesystem::current_path(dir);
        // As the programs' start makes it: nothing of the data folder is reached through a link.
        os::SetDataFolder(".");
        handler.install(DEFERROR);
        // No session folder: one an earlier test started names a folder that is gone by now.
        previousTemp = SETTEMP();
        SETTEMP(std::string());
    }
    void TearDown() override {
        SETTEMP(previousTemp);
        os::SetDataFolder("");
        std::filesystem::current_path(oldCwd);
        for (const auto& [name, value] : oldEnv) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
        oldEnv.clear();
        std::error_code ec;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }

    // Starts core_helper in the scratch folder; returns its process id.
    pid_t Spawn(std::vector<std::string> args) { return SpawnHelper("core_helper", std::move(args)); }
    // Starts another helper program of the build with the scratch folder as its first argument.
    pid_t SpawnHelper(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), dir);
        args.insert(args.begin(), std::string(KOLU_BIN_DIR) + "/" + program);
        pid_t pid = ::fork();
        if (pid == 0) {
            kolu::test::ExecOrExit(args);
        }
        return pid;
    }
    // Waits until the helper signals "<name>.ready"; false when it ends first.
    bool WaitReady(const std::string& name, pid_t pid) {
        const std::string ready = dir + "/" + name + ".ready";
        Fd end(ProcessEnd(pid));
        return AfterFolderChanges(dir, IN_CREATE | IN_MOVED_TO, [&] { return std::filesystem::exists(ready); },
                                  std::chrono::seconds(60), end.fd);
    }
    static int Join(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir;
    std::filesystem::path oldCwd;
    std::vector<std::pair<const char*, std::optional<std::string>>> oldEnv;
    kolu::ErrorHandlerScope handler;
    std::string previousTemp;
};

}  // namespace kolu::test
