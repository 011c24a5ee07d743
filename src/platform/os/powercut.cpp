// The power-cut model of powercut.h over the system-call seam.
#include "platform/os/powercut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/os/syscall.h"

namespace kolu::os {

namespace {

struct Write {
    bool truncate = false;
    uint64_t offset = 0;  // truncate: the new length
    std::string bytes;
};

// One file (by device and inode, whatever its names), from its first write after a sync.
struct Unsynced {
    int fd = -1;             // a descriptor of our own, so that the file can be set at the cut
    std::string base;        // the contents as of the last sync
    std::vector<Write> writes;
    size_t writtenOut = 0;   // the first writes that a sync of any file makes durable
};

struct State {
    std::mutex mutex;
    long cutAt = 0;
    long writes = 0;
    std::mt19937 rng;
    std::map<std::pair<uint64_t, uint64_t>, Unsynced> files;
};

State& state() {
    static State* s = new State;
    return *s;
}

std::pair<uint64_t, uint64_t> idOf(int fd) {
    struct stat st {};
    if (RealSyscalls().fstat(fd, &st) != 0) return {0, 0};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

void forget(Unsynced& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
}

// The record of fd's file, its base read when it has none yet. Under the mutex.
Unsynced& track(int fd) {
    State& s = state();
    Unsynced& f = s.files[idOf(fd)];
    if (f.fd < 0) {
        // A description of its own (a dup would share the original's locks and keep them held).
        f.fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
        f.base.clear();
        f.writes.clear();
        f.writtenOut = 0;
        struct stat st {};
        if (RealSyscalls().fstat(fd, &st) == 0 && st.st_size > 0) {
            f.base.resize(size_t(st.st_size));
            const ssize_t got = RealSyscalls().pread(fd, f.base.data(), f.base.size(), 0);
            f.base.resize(got > 0 ? size_t(got) : 0);
        }
    }
    return f;
}

void replay(std::string& disk, const Write& w) {
    if (w.truncate) {
        disk.resize(size_t(w.offset), '\0');
        return;
    }
    if (disk.size() < w.offset + w.bytes.size()) disk.resize(size_t(w.offset + w.bytes.size()), '\0');
    disk.replace(size_t(w.offset), w.bytes.size(), w.bytes);
}

// What the disk holds of every file: its base with a random subset of its writes, in order.
[[noreturn]] void cut() {
    State& s = state();
    for (auto& [id, f] : s.files) {
        if (f.fd < 0) continue;
        std::string disk = f.base;
        for (size_t i = 0; i < f.writes.size(); ++i)
            if (s.rng() % 2 == 0) replay(disk, f.writes[i]);
        if (RealSyscalls().ftruncate(f.fd, 0) != 0 || RealSyscalls().pwrite(f.fd, disk.data(), disk.size(), 0) != ssize_t(disk.size()))
            _exit(kPowerCutStatus + 1);
    }
    _exit(kPowerCutStatus);
}

void countWrite() {
    State& s = state();
    if (++s.writes == s.cutAt) cut();
}

ssize_t cutPwrite(int fd, const void* buffer, size_t length, off_t offset) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    countWrite();
    Unsynced& f = track(fd);
    const ssize_t done = RealSyscalls().pwrite(fd, buffer, length, offset);
    if (done > 0) f.writes.push_back({false, uint64_t(offset), std::string(static_cast<const char*>(buffer), size_t(done))});
    return done;
}

int cutTruncate(int fd, off_t length) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    countWrite();
    Unsynced& f = track(fd);
    const int r = RealSyscalls().ftruncate(fd, length);
    if (r == 0) f.writes.push_back({true, uint64_t(length), {}});
    return r;
}

// Syncs are the model's alone: what the disk holds at the cut is written there by cut().
int cutFsync(int fd) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    const auto id = idOf(fd);
    for (auto& [other, f] : s.files) {
        if (f.fd < 0) continue;
        if (other == id) {
            forget(f);  // every write of the file is durable: its next write starts a new record
        } else if (f.writtenOut > 0) {
            // What was written out reached the device's cache, which this sync flushed.
            for (size_t i = 0; i < f.writtenOut; ++i) replay(f.base, f.writes[i]);
            f.writes.erase(f.writes.begin(), f.writes.begin() + std::ptrdiff_t(f.writtenOut));
            f.writtenOut = 0;
        }
    }
    return 0;
}

int cutSyncRange(int fd, bool wait) {
    if (!wait) return 0;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto it = s.files.find(idOf(fd));
    if (it != s.files.end() && it->second.fd >= 0) it->second.writtenOut = it->second.writes.size();
    return 0;
}

}  // namespace

void ArmPowerCut(long cutAt, uint32_t seed) {
    State& s = state();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        for (auto& [id, f] : s.files) forget(f);
        s.files.clear();
        s.cutAt = cutAt;
        s.writes = 0;
        s.rng.seed(seed);
    }
    SyscallTable& t = Syscalls();
    t.pwrite = cutPwrite;
    t.ftruncate = cutTruncate;
    t.fsync = cutFsync;
    t.syncRange = cutSyncRange;
}

long PowerCutWrites() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.writes;
}

void DisarmPowerCut() {
    SyscallTable& t = Syscalls();
    t.pwrite = RealSyscalls().pwrite;
    t.ftruncate = RealSyscalls().ftruncate;
    t.fsync = RealSyscalls().fsync;
    t.syncRange = RealSyscalls().syncRange;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    for (auto& [id, f] : s.files) forget(f);
    s.files.clear();
    s.cutAt = 0;
}

}  // namespace kolu::os
