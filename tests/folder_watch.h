// Waiting on another process without a pause: a change to a folder's entries (inotify) or the
// process's end (a pidfd), each waking a poll() whose deadline only a failing run reaches.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace kolu::test {

// A descriptor closed with its owner.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Readable once the child has ended, for poll() to wait on with a deadline.
inline int ProcessEnd(pid_t pid) {
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
    return fd;
}

// Waits until holds(), looking again after each change of the given kinds to the folder's entries
// and never in between. False at the deadline, which only a failure reaches, or when the process
// whose pidfd is end has ended without holds() coming true.
inline bool AfterFolderChanges(const std::string& folder, uint32_t kinds, const std::function<bool()>& holds,
                               std::chrono::milliseconds limit, int end = -1) {
    Fd changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (changes.fd < 0 || ::inotify_add_watch(changes.fd, folder.c_str(), kinds) < 0) {
        ADD_FAILURE() << "inotify: " << std::strerror(errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Watched before the first look, so a change between a look and the wait still wakes it.
    while (!holds()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd ready[2] = {{changes.fd, POLLIN, 0}, {end, POLLIN, 0}};
        if (left.count() <= 0 || ::poll(ready, end >= 0 ? 2 : 1, int(left.count())) <= 0) return false;
        if (ready[1].revents) return holds();
        alignas(struct inotify_event) char events[4096];
        if (::read(changes.fd, events, sizeof events) < 0 && errno != EAGAIN) return false;
    }
    return true;
}

}  // namespace kolu::test
