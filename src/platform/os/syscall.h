// The system calls of the os layer, routed through one replaceable table so that a test can
// replace a call or make the Nth call fail with a chosen errno, and check that nothing is lost.
// Only src/platform/os and its tests include this header.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct flock;
struct stat;
struct statvfs;
struct timespec;

namespace kolu::os {

enum class Sys {
    Open, Close, Pread, Pwrite, Fcntl, Ftruncate, Fsync, Fstat, Stat, Lstat, Rename, RenameNoReplace,
    Unlink, Mkdir, Rmdir, Chmod, Utimens, Statvfs, Chdir, Getcwd, ReadDir, Readlink, Realpath, ClockGettime,
    RenameExchange, SyncRange,
    Count,
    Any = Count  // for FailSyscall: count every call, whatever it is
};

struct SyscallTable {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buffer, size_t length, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t length, off_t offset);
    int (*fcntlLock)(int fd, int cmd, struct flock* lock);
    // fcntl with an integer argument (F_GETFL, F_SETFL, F_DUPFD_CLOEXEC); counted as Fcntl.
    int (*fcntlInt)(int fd, int cmd, int arg);
    int (*ftruncate)(int fd, off_t length);
    // fdatasync: the data and what reading it back needs (the size), not the file's times.
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*rename)(const char* from, const char* to);
    int (*renameNoReplace)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*chmod)(const char* path, mode_t mode);
    int (*utimens)(const char* path, const struct timespec times[2]);
    int (*statvfs)(const char* path, struct statvfs* st);
    int (*chdir)(const char* path);
    int (*getcwd)(std::string* out);
    // The names of a folder's entries ("." and ".." left out), in the order the disk gives them.
    int (*readDir)(const char* path, std::vector<std::string>* names);
    int (*readlink)(const char* path, std::string* out);
    int (*realpath)(const char* path, std::string* out);
    // The wall clock (CLOCK_REALTIME); tests may replace it to stand at a chosen instant.
    int (*clockGettime)(struct timespec* now);
    // Swaps two names atomically (renameat2 with RENAME_EXCHANGE); EINVAL where the file system cannot.
    int (*renameExchange)(const char* a, const char* b);
    // sync_file_range over the whole file: starts (and with wait, waits for) the writing of its
    // changed bytes to the device, without flushing the device's cache.
    int (*syncRange)(int fd, bool wait);
    // The calls on an entry of a folder held open (dir), for work in a folder that others can swap
    // for a link meanwhile. The fault seam counts each as its call by path: openAt as Open, statAt
    // as Lstat, renameAt as Rename, RenameNoReplace or RenameExchange by its flags (renameat2's),
    // unlinkAt as Unlink (Rmdir with AT_REMOVEDIR), readDirAt as ReadDir.
    int (*openAt)(int dir, const char* name, int flags, mode_t mode);
    int (*statAt)(int dir, const char* name, struct stat* st, int flags);
    int (*renameAt)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    int (*unlinkAt)(int dir, const char* name, int flags);
    int (*readDirAt)(int dir, std::vector<std::string>* names);
};

// The live table: tests may replace entries; RestoreSyscalls puts the real calls back.
SyscallTable& Syscalls();
void RestoreSyscalls();
const SyscallTable& RealSyscalls();  // the real calls, for a replacement that passes calls on

// Fault seam: the nth next call of `which` (1 = the very next one; Sys::Any counts every call)
// fails with errno `err`; with sticky, every later call of it fails too. ClearSyscallFaults ends it.
void FailSyscall(Sys which, int nth, int err, bool sticky = false);
void ClearSyscallFaults();
// Calls made of `which` since the last ClearSyscallFaults (so a test can find how many steps there are).
long SyscallCount(Sys which);

// The calls as the os layer makes them: each counts, honours the fault seam, then calls the table.
// EINTR is retried here, so callers never see it.
namespace sys {
int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t pread(int fd, void* buffer, size_t length, off_t offset);
ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset);
int fcntlLock(int fd, int cmd, struct flock* lock);
int fcntlInt(int fd, int cmd, int arg);
int ftruncate(int fd, off_t length);
int fsync(int fd);
int fstat(int fd, struct stat* st);
int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
int rename(const char* from, const char* to);
int renameNoReplace(const char* from, const char* to);
int unlink(const char* path);
int mkdir(const char* path, mode_t mode);
int rmdir(const char* path);
int chmod(const char* path, mode_t mode);
int utimens(const char* path, const struct timespec times[2]);
int statvfs(const char* path, struct statvfs* st);
int chdir(const char* path);
int getcwd(std::string* out);
int readDir(const char* path, std::vector<std::string>* names);
int readlink(const char* path, std::string* out);
int realpath(const char* path, std::string* out);
int clockGettime(struct timespec* now);
int renameExchange(const char* a, const char* b);
int syncRange(int fd, bool wait);
int openAt(int dir, const char* name, int flags, mode_t mode = 0);
int statAt(int dir, const char* name, struct stat* st, int flags);
int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
int unlinkAt(int dir, const char* name, int flags);
int readDirAt(int dir, std::vector<std::string>* names);
}  // namespace sys

}  // namespace kolu::os
