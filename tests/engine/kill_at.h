// Kills the process before its N-th write (pwrite and ftruncate count), for the crash tests that
// stop a copy at each of its writes in turn.
#pragma once

#include <signal.h>

#include "platform/os/syscall.h"

namespace kolu::test {

struct KillAt {
    static inline long at = 0;
    static inline long writes = 0;
    static ssize_t Pwrite(int fd, const void* buffer, size_t length, off_t offset) {
        if (++writes == at) raise(SIGKILL);
        return os::RealSyscalls().pwrite(fd, buffer, length, offset);
    }
    static int Truncate(int fd, off_t length) {
        if (++writes == at) raise(SIGKILL);
        return os::RealSyscalls().ftruncate(fd, length);
    }
    // From now on the n-th write kills; syncs are left out, as a kill needs none to keep what was
    // written (and the loop runs faster without them).
    static void Arm(long n) {
        os::Syscalls().fsync = [](int) { return 0; };
        os::Syscalls().syncRange = [](int, bool) { return 0; };
        writes = 0;
        at = n;
        os::Syscalls().pwrite = Pwrite;
        os::Syscalls().ftruncate = Truncate;
    }
};

}  // namespace kolu::test
