// Shared fixture of the os tests: a scratch folder mapped as drive C: and made current, and a
// second process (kolu_os_helper) that holds files on command.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/path.h"
#include "platform/os/syscall.h"

extern char** environ;

namespace kolu::os::test {

namespace fs = std::filesystem;

class ScratchDrive : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kolu-os-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        previous_ = fs::current_path();
        SetDriveMap("C=" + root_.string());
        fs::current_path(root_);
    }
    void TearDown() override {
        ClearSyscallFaults();
        RestoreSyscalls();
        fs::current_path(previous_);
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
        unsetenv("KOLU_DRIVES");
    }
    // A file on the host, relative to the drive's folder (UTF-8 names).
    fs::path host(const std::string& relative) const { return root_ / relative; }
    void writeHost(const std::string& relative, const std::string& content) const {
        fs::create_directories(host(relative).parent_path());
        std::ofstream(host(relative), std::ios::binary) << content;
    }
    std::string readHost(const std::string& relative) const {
        std::ifstream in(host(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> hostNames(const std::string& relative = "") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / relative)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    fs::path previous_;
};

// A second process running one helper command; its first line of output is the outcome.
class Helper {
public:
    explicit Helper(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = std::string(KOLU_BIN_DIR) + "/kolu_os_helper";
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = fdopen(out[0], "r");
    }
    ~Helper() {
        finish();
        if (fromChild_) fclose(fromChild_);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The next line the helper writes, without its line end ("" when it ended).
    std::string line() {
        char buffer[256];
        if (!fromChild_ || !fgets(buffer, sizeof buffer, fromChild_)) return "";
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Closes its input (it lets go of what it holds) and waits for it to end.
    void finish() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
        if (pid_ > 0) {
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    void release() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }
    std::string rest() {
        std::string text = line();
        if (fromChild_) fclose(fromChild_);
        fromChild_ = nullptr;
        finish();
        return text;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};

}  // namespace kolu::os::test
