// In a forked child of a test: becomes the program args[0], given args, or ends the child with 127.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace kolu::test {

[[noreturn]] inline void ExecOrExit(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace kolu::test
