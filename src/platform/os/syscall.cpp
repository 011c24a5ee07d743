// The replaceable system-call table and its fault seam.
#include "platform/os/syscall.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace kolu::os {

namespace {

// Wrappers stand in wherever the C function cannot fill a table slot directly: open and fcntl take
// variable arguments, and renameat2 and utimensat need fixed extra arguments.
int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
int realFcntlInt(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int realStat(const char* path, struct stat* st) { return ::stat(path, st); }
int realLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int realRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int realRenameExchange(const char* a, const char* b) {
    return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
int realUtimens(const char* path, const struct timespec times[2]) {
    return ::utimensat(AT_FDCWD, path, times, 0);
}
int realStatvfs(const char* path, struct statvfs* st) { return ::statvfs(path, st); }
// The path must fit in PATH_MAX bytes; a longer one fails with getcwd's errno.
int realGetcwd(std::string* out) {
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer)) return -1;
    *out = buffer;
    return 0;
}
// Takes ownership of dir and closes it whenever it is not null; a null dir keeps the errno of the
// open that failed. errno is cleared first because readdir returns null both at the end and on
// error, and it is saved before closedir, which may change it.
int readNames(DIR* dir, std::vector<std::string>* names) {
    if (!dir) return -1;
    names->clear();
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(std::move(name));
    }
    int err = errno;
    ::closedir(dir);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}
int realReadDir(const char* path, std::vector<std::string>* names) { return readNames(::opendir(path), names); }
int realReadDirAt(int dir, std::vector<std::string>* names) {
    // A descriptor of its own, so that the listing neither moves nor closes the caller's.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // From here the DIR owns fd and closedir in readNames closes it; only when fdopendir fails is
    // fd closed by hand, keeping its errno.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return readNames(listing, names);
}
int realOpenAt(int dir, const char* name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); }
int realRenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return ::renameat2(fromDir, from, toDir, to, flags);
}
// readlink does not end the text with a zero byte; a result that fills the whole buffer may have
// been cut short, so it is reported as ENAMETOOLONG.
int realReadlink(const char* path, std::string* out) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path, buffer, sizeof buffer);
    if (n < 0) return -1;
    if (size_t(n) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return -1;
    }
    out->assign(buffer, size_t(n));
    return 0;
}

int realRealpath(const char* path, std::string* out) {
    char buffer[PATH_MAX];
    if (!::realpath(path, buffer)) return -1;
    *out = buffer;
    return 0;
}
int realClockGettime(struct timespec* now) { return ::clock_gettime(CLOCK_REALTIME, now); }
// Offset 0 with length 0 covers the whole file. Without wait the writing is only started; with
// wait it also waits for writes already under way, before and after starting the new ones.
int realSyncRange(int fd, bool wait) {
    const unsigned flags = wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                                : SYNC_FILE_RANGE_WRITE;
    return ::sync_file_range(fd, 0, 0, flags);
}

// The initialisation is positional, so the order must follow SyscallTable's fields; the fsync slot
// holds fdatasync.
const SyscallTable kReal = {
    realOpen,    ::close,  ::pread,  ::pwrite, realFcntlLock, realFcntlInt, ::ftruncate,         ::fdatasync,
    ::fstat,     realStat, realLstat, ::rename, realRenameNoReplace, ::unlink,     ::mkdir,
    ::rmdir,     ::chmod,  realUtimens, realStatvfs, ::chdir, realGetcwd,          realReadDir,
    realReadlink, realRealpath, realClockGettime, realRenameExchange, realSyncRange,
    realOpenAt,  ::fstatat, realRenameAt, ::unlinkat, realReadDirAt,
};

// Tests change this copy through Syscalls(); RestoreSyscalls copies kReal back over it.
SyscallTable gTable = kReal;

// countdown is how many more matching calls are let through, the last of them failing; firing is
// set only by a sticky fault and makes every later matching call fail.
struct Fault {
    Sys which = Sys::Any;
    long countdown = 0;  // 0: no fault armed
    int err = 0;
    bool sticky = false;
    bool firing = false;
};
Fault gFault;
// One slot per Sys value plus one for Sys::Any, which equals Count and counts every call.
long gCounts[int(Sys::Count) + 1] = {};

// Calls may come from several threads at once (a commit syncs its files together).
std::mutex gSeamMutex;

// Counts the call and answers whether the fault seam makes it fail (errno set).
bool faulted(Sys which) {
    // Each call is counted, failing or not, in its own slot and in Sys::Any. Example:
    // FailSyscall(Sys::Pwrite, 3, EIO) lets two pwrites pass (3 to 2 to 1) and fails the third
    // with EIO; not sticky, it leaves countdown 0, so later calls pass. Calls of other kinds move
    // the countdown only when which is Any.
    std::lock_guard<std::mutex> hold(gSeamMutex);
    ++gCounts[int(which)];
    ++gCounts[int(Sys::Any)];
    if (gFault.countdown == 0 && !gFault.firing) return false;
    if (gFault.which != Sys::Any && gFault.which != which) return false;
    if (gFault.firing) {
        errno = gFault.err;
        return true;
    }
    if (--gFault.countdown > 0) return false;
    errno = gFault.err;
    gFault.firing = gFault.sticky;
    return true;
}

template <class Call>
auto retried(Call call) {
    for (;;) {
        auto result = call();
        if (result == -1 && errno == EINTR) continue;
        return result;
    }
}

}  // namespace

SyscallTable& Syscalls() { return gTable; }
void RestoreSyscalls() { gTable = kReal; }
const SyscallTable& RealSyscalls() { return kReal; }

void FailSyscall(Sys which, int nth, int err, bool sticky) {
    std::lock_guard<std::mutex> hold(gSeamMutex);
    // nth of 0 or less means the very next call. Arming replaces any earlier fault, stops one that
    // is firing, and keeps the counts.
    gFault = Fault{which, nth > 0 ? nth : 1, err, sticky, false};
}

void ClearSyscallFaults() {
    std::lock_guard<std::mutex> hold(gSeamMutex);
    gFault = Fault{};
    for (long& count : gCounts) count = 0;
}

long SyscallCount(Sys which) {
    std::lock_guard<std::mutex> hold(gSeamMutex);
    return gCounts[int(which)];
}

namespace sys {

// A faulted call returns -1 before the table is reached, so the file system is left untouched.
#define KOLU_SYSCALL(id, call) \
    if (faulted(id)) return -1; \
    return retried([&] { return call; })

int open(const char* path, int flags, mode_t mode) { KOLU_SYSCALL(Sys::Open, gTable.open(path, flags, mode)); }
int close(int fd) {
    // close is not retried: on Linux the descriptor is gone even when EINTR is reported.
    if (faulted(Sys::Close)) {
        int err = errno;
        gTable.close(fd);  // the descriptor must not leak even when a test fails the call
        errno = err;
        return -1;
    }
    return gTable.close(fd);
}
ssize_t pread(int fd, void* buffer, size_t length, off_t offset) {
    KOLU_SYSCALL(Sys::Pread, gTable.pread(fd, buffer, length, offset));
}
ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset) {
    KOLU_SYSCALL(Sys::Pwrite, gTable.pwrite(fd, buffer, length, offset));
}
int fcntlLock(int fd, int cmd, struct flock* lock) { KOLU_SYSCALL(Sys::Fcntl, gTable.fcntlLock(fd, cmd, lock)); }
int fcntlInt(int fd, int cmd, int arg) { KOLU_SYSCALL(Sys::Fcntl, gTable.fcntlInt(fd, cmd, arg)); }
int ftruncate(int fd, off_t length) { KOLU_SYSCALL(Sys::Ftruncate, gTable.ftruncate(fd, length)); }
int fsync(int fd) { KOLU_SYSCALL(Sys::Fsync, gTable.fsync(fd)); }
int fstat(int fd, struct stat* st) { KOLU_SYSCALL(Sys::Fstat, gTable.fstat(fd, st)); }
int stat(const char* path, struct stat* st) { KOLU_SYSCALL(Sys::Stat, gTable.stat(path, st)); }
int lstat(const char* path, struct stat* st) { KOLU_SYSCALL(Sys::Lstat, gTable.lstat(path, st)); }
int rename(const char* from, const char* to) { KOLU_SYSCALL(Sys::Rename, gTable.rename(from, to)); }
int renameNoReplace(const char* from, const char* to) {
    KOLU_SYSCALL(Sys::RenameNoReplace, gTable.renameNoReplace(from, to));
}
int unlink(const char* path) { KOLU_SYSCALL(Sys::Unlink, gTable.unlink(path)); }
int mkdir(const char* path, mode_t mode) { KOLU_SYSCALL(Sys::Mkdir, gTable.mkdir(path, mode)); }
int rmdir(const char* path) { KOLU_SYSCALL(Sys::Rmdir, gTable.rmdir(path)); }
int chmod(const char* path, mode_t mode) { KOLU_SYSCALL(Sys::Chmod, gTable.chmod(path, mode)); }
int utimens(const char* path, const struct timespec times[2]) { KOLU_SYSCALL(Sys::Utimens, gTable.utimens(path, times)); }
int statvfs(const char* path, struct statvfs* st) { KOLU_SYSCALL(Sys::Statvfs, gTable.statvfs(path, st)); }
int chdir(const char* path) { KOLU_SYSCALL(Sys::Chdir, gTable.chdir(path)); }
int getcwd(std::string* out) { KOLU_SYSCALL(Sys::Getcwd, gTable.getcwd(out)); }
int readDir(const char* path, std::vector<std::string>* names) { KOLU_SYSCALL(Sys::ReadDir, gTable.readDir(path, names)); }
int readlink(const char* path, std::string* out) { KOLU_SYSCALL(Sys::Readlink, gTable.readlink(path, out)); }
int realpath(const char* path, std::string* out) { KOLU_SYSCALL(Sys::Realpath, gTable.realpath(path, out)); }
int clockGettime(struct timespec* now) { KOLU_SYSCALL(Sys::ClockGettime, gTable.clockGettime(now)); }
int renameExchange(const char* a, const char* b) { KOLU_SYSCALL(Sys::RenameExchange, gTable.renameExchange(a, b)); }
int syncRange(int fd, bool wait) { KOLU_SYSCALL(Sys::SyncRange, gTable.syncRange(fd, wait)); }
int openAt(int dir, const char* name, int flags, mode_t mode) {
    KOLU_SYSCALL(Sys::Open, gTable.openAt(dir, name, flags, mode));
}
int statAt(int dir, const char* name, struct stat* st, int flags) {
    KOLU_SYSCALL(Sys::Lstat, gTable.statAt(dir, name, st, flags));
}
int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    // RENAME_EXCHANGE is tested first, so flags holding both bits count as RenameExchange; flags
    // of 0 count as Rename.
    const Sys id = flags & RENAME_EXCHANGE ? Sys::RenameExchange : flags & RENAME_NOREPLACE ? Sys::RenameNoReplace : Sys::Rename;
    KOLU_SYSCALL(id, gTable.renameAt(fromDir, from, toDir, to, flags));
}
int unlinkAt(int dir, const char* name, int flags) {
    KOLU_SYSCALL(flags & AT_REMOVEDIR ? Sys::Rmdir : Sys::Unlink, gTable.unlinkAt(dir, name, flags));
}
int readDirAt(int dir, std::vector<std::string>* names) { KOLU_SYSCALL(Sys::ReadDir, gTable.readDirAt(dir, names)); }

#undef KOLU_SYSCALL

}  // namespace sys

}  // namespace kolu::os
