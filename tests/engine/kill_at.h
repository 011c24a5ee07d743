// Kills the process before its N-th change to the disk, for the crash tests that stop a copy at
// each of its changes in turn: writes and truncations, and the changes of names (creating opens,
// renames, unlinks).
#pragma once

#include <fcntl.h>
#include <signal.h>

#include "platform/os/syscall.h"

namespace kolu::test {

struct KillAt {
    static inline long at = 0;
    static inline long steps = 0;
    static void Step() {
        if (++steps == at) raise(SIGKILL);
    }
    static ssize_t Pwrite(int fd, const void* buffer, size_t length, off_t offset) {
        Step();
        return os::RealSyscalls().pwrite(fd, buffer, length, offset);
    }
    static int Truncate(int fd, off_t length) {
        Step();
        return os::RealSyscalls().ftruncate(fd, length);
    }
    static int Open(const char* path, int flags, mode_t mode) {
        if (flags & O_CREAT) Step();
        return os::RealSyscalls().open(path, flags, mode);
    }
    static int Rename(const char* from, const char* to) {
        Step();
        return os::RealSyscalls().rename(from, to);
    }
    static int RenameNoReplace(const char* from, const char* to) {
        Step();
        return os::RealSyscalls().renameNoReplace(from, to);
    }
    static int RenameExchange(const char* a, const char* b) {
        Step();
        return os::RealSyscalls().renameExchange(a, b);
    }
    static int Unlink(const char* path) {
        Step();
        return os::RealSyscalls().unlink(path);
    }
    // The same changes made inside a folder held open.
    static int OpenAt(int dir, const char* name, int flags, mode_t mode) {
        if (flags & O_CREAT) Step();
        return os::RealSyscalls().openAt(dir, name, flags, mode);
    }
    static int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
        Step();
        return os::RealSyscalls().renameAt(fromDir, from, toDir, to, flags);
    }
    static int UnlinkAt(int dir, const char* name, int flags) {
        Step();
        return os::RealSyscalls().unlinkAt(dir, name, flags);
    }
    // From now on the n-th change kills; syncs are left out, as a kill needs none to keep what was
    // written (and the loop runs faster without them).
    static void Arm(long n) {
        os::SyscallTable& t = os::Syscalls();
        t.fsync = [](int) { return 0; };
        t.syncRange = [](int, bool) { return 0; };
        steps = 0;
        at = n;
        t.pwrite = Pwrite;
        t.ftruncate = Truncate;
        t.open = Open;
        t.rename = Rename;
        t.renameNoReplace = RenameNoReplace;
        t.renameExchange = RenameExchange;
        t.unlink = Unlink;
        t.openAt = OpenAt;
        t.renameAt = RenameAt;
        t.unlinkAt = UnlinkAt;
    }
};

}  // namespace kolu::test
