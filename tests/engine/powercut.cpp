// The power-cut model of powercut.h over the system-call seam.
#include "powercut.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/os/syscall.h"

namespace kolu::test {

namespace {

using os::RealSyscalls;

constexpr uint64_t kPage = 4096;

using Id = std::pair<uint64_t, uint64_t>;  // device and inode

// One change of a file's contents: bytes within one page, or a new size.
struct Change {
    enum Kind { Bytes, Grow, Cut } kind = Bytes;
    uint64_t offset = 0;  // Bytes: where they go; Grow, Cut: the new size
    std::string bytes;
};

// One file (by device and inode, whatever its names), from its first change after a sync.
struct Unsynced {
    int fd = -1;            // a description of our own, so that the file can be set at the cut
    std::string base;       // the contents as of the last sync
    std::vector<Change> changes;
    size_t writtenOut = 0;  // the first changes written out with waiting
};

// One change of a folder's names.
struct NameChange {
    enum Kind { Create, Rename, Exchange, Unlink } kind = Create;
    std::string from, to;     // Create and Unlink: from only
    std::vector<Id> folders;  // the folders it touched
    int victim = -1;          // a descriptor of the file that lost its name (Unlink, a Rename over one)
};

struct State {
    std::mutex mutex;
    long cutAt = 0;
    long steps = 0;
    std::mt19937 rng;
    std::map<Id, Unsynced> files;
    std::vector<NameChange> names;
};

State& state() {
    static State* s = new State;
    return *s;
}

Id idOf(int fd) {
    struct stat st {};
    if (RealSyscalls().fstat(fd, &st) != 0) return {0, 0};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Id folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (RealSyscalls().stat(folder.c_str(), &st) != 0) return {0, 0};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

void forget(Unsynced& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
}

void forget(NameChange& n) {
    if (n.victim >= 0) ::close(n.victim);
    n.victim = -1;
}

std::string contentsOf(int fd) {
    std::string bytes;
    struct stat st {};
    if (RealSyscalls().fstat(fd, &st) == 0 && st.st_size > 0) {
        bytes.resize(size_t(st.st_size));
        const ssize_t got = RealSyscalls().pread(fd, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? size_t(got) : 0);
    }
    return bytes;
}

// The record of fd's file, its base read when it has none yet. Under the mutex.
Unsynced& track(int fd) {
    Unsynced& f = state().files[idOf(fd)];
    if (f.fd < 0) {
        // A description of its own (a dup would share the original's locks and keep them held).
        f.fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
        f.base = contentsOf(fd);
        f.changes.clear();
        f.writtenOut = 0;
    }
    return f;
}

// What the disk holds of a file: its base with a random subset of its changes, in order.
std::string image(const Unsynced& f, std::mt19937& rng) {
    std::string data = f.base;
    uint64_t size = data.size();
    for (const Change& c : f.changes) {
        if (rng() % 2) continue;
        switch (c.kind) {
        case Change::Bytes:
            if (data.size() < c.offset + c.bytes.size()) data.resize(size_t(c.offset + c.bytes.size()), '\0');
            data.replace(size_t(c.offset), c.bytes.size(), c.bytes);
            break;
        case Change::Grow: size = std::max(size, c.offset); break;
        case Change::Cut:
            size = c.offset;
            if (data.size() > size) data.resize(size_t(size));
            break;
        }
    }
    data.resize(size_t(size), '\0');  // bytes past the size are not seen; a size without its bytes reads zeros
    return data;
}

// A file given its name back with what the disk holds of it.
void putBack(int victim, const std::string& path, const std::map<Id, std::string>& images) {
    if (victim < 0) return;
    const auto it = images.find(idOf(victim));
    const std::string bytes = it != images.end() ? it->second : contentsOf(victim);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) _exit(kPowerCutStatus + 1);
    ::close(fd);
}

[[noreturn]] void cut() {
    State& s = state();
    std::map<Id, std::string> images;
    for (auto& [id, f] : s.files) {
        if (f.fd < 0) continue;
        const std::string disk = image(f, s.rng);
        if (::ftruncate(f.fd, 0) != 0 || ::pwrite(f.fd, disk.data(), disk.size(), 0) != ssize_t(disk.size()))
            _exit(kPowerCutStatus + 1);
        images[id] = disk;
    }
    // The names keep their first changes since the last sync of their folders; the rest are
    // undone, the last one first.
    const size_t kept = s.rng() % (s.names.size() + 1);
    for (size_t i = s.names.size(); i-- > kept;) {
        const NameChange& n = s.names[i];
        switch (n.kind) {
        case NameChange::Create: ::unlink(n.from.c_str()); break;
        case NameChange::Unlink: putBack(n.victim, n.from, images); break;
        case NameChange::Exchange: RealSyscalls().renameExchange(n.from.c_str(), n.to.c_str()); break;
        case NameChange::Rename:
            if (::rename(n.to.c_str(), n.from.c_str()) != 0) _exit(kPowerCutStatus + 1);
            putBack(n.victim, n.to, images);
            break;
        }
    }
    _exit(kPowerCutStatus);
}

// Counts a step that changes a file or a name; the power goes before the chosen one.
void step() {
    State& s = state();
    if (++s.steps == s.cutAt) cut();
}

ssize_t cutPwrite(int fd, const void* buffer, size_t length, off_t offset) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    step();
    Unsynced& f = track(fd);
    struct stat st {};
    const off_t size = RealSyscalls().fstat(fd, &st) == 0 ? st.st_size : 0;
    const ssize_t done = RealSyscalls().pwrite(fd, buffer, length, offset);
    const int err = errno;
    if (done > 0) {
        const char* bytes = static_cast<const char*>(buffer);
        const uint64_t end = uint64_t(offset) + uint64_t(done);
        for (uint64_t at = uint64_t(offset); at < end;) {
            const uint64_t next = std::min(end, (at / kPage + 1) * kPage);
            f.changes.push_back({Change::Bytes, at, std::string(bytes + (at - uint64_t(offset)), size_t(next - at))});
            at = next;
        }
        if (end > uint64_t(size)) f.changes.push_back({Change::Grow, end, {}});
    }
    errno = err;
    return done;
}

int cutTruncate(int fd, off_t length) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    step();
    Unsynced& f = track(fd);
    const int r = RealSyscalls().ftruncate(fd, length);
    const int err = errno;
    if (r == 0) f.changes.push_back({Change::Cut, uint64_t(length), {}});
    errno = err;
    return r;
}

// Syncs are the model's alone: what the disk holds at the cut is written there by cut().
int cutFsync(int fd) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    struct stat st {};
    if (RealSyscalls().fstat(fd, &st) != 0) return -1;
    const Id id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    for (auto& [other, f] : s.files) {
        if (f.fd < 0) continue;
        if (other == id) {
            forget(f);  // every change of the file is durable: its next one starts a new record
            continue;
        }
        // What was written out reached the device's cache, which this sync flushed: the bytes that
        // went into blocks the file had on the disk, up to the first change that did not.
        size_t n = 0;
        for (; n < f.writtenOut; ++n) {
            const Change& c = f.changes[n];
            if (c.kind != Change::Bytes || c.offset + c.bytes.size() > f.base.size()) break;
            f.base.replace(size_t(c.offset), c.bytes.size(), c.bytes);
        }
        f.changes.erase(f.changes.begin(), f.changes.begin() + std::ptrdiff_t(n));
        f.writtenOut = 0;
    }
    if (S_ISDIR(st.st_mode)) {
        size_t durable = 0;
        for (size_t i = 0; i < s.names.size(); ++i)
            if (std::find(s.names[i].folders.begin(), s.names[i].folders.end(), id) != s.names[i].folders.end())
                durable = i + 1;
        for (size_t i = 0; i < durable; ++i) forget(s.names[i]);
        s.names.erase(s.names.begin(), s.names.begin() + std::ptrdiff_t(durable));
    }
    return 0;
}

int cutSyncRange(int fd, bool wait) {
    if (!wait) return 0;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto it = s.files.find(idOf(fd));
    if (it != s.files.end() && it->second.fd >= 0) it->second.writtenOut = it->second.changes.size();
    return 0;
}

int cutOpen(const char* path, int flags, mode_t mode) {
    if (!(flags & O_CREAT)) return RealSyscalls().open(path, flags, mode);
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    step();
    struct stat st {};
    const bool existed = RealSyscalls().lstat(path, &st) == 0;
    const int fd = RealSyscalls().open(path, flags, mode);
    const int err = errno;
    if (fd >= 0 && !existed) s.names.push_back({NameChange::Create, path, {}, {folderOf(path)}, -1});
    errno = err;
    return fd;
}

// A rename as `call` makes it, recorded with the file it takes the name from, if any.
int renamed(int (*call)(const char*, const char*), const char* from, const char* to) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    step();
    struct stat moved {};
    RealSyscalls().lstat(from, &moved);
    int victim = RealSyscalls().open(to, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (victim >= 0 && idOf(victim) == Id{uint64_t(moved.st_dev), uint64_t(moved.st_ino)}) {
        ::close(victim);  // a new spelling of the same file: nothing loses its name
        victim = -1;
    }
    const int r = call(from, to);
    const int err = errno;
    if (r == 0) s.names.push_back({NameChange::Rename, from, to, {folderOf(from), folderOf(to)}, victim});
    else if (victim >= 0) ::close(victim);
    errno = err;
    return r;
}

int cutRename(const char* from, const char* to) { return renamed(RealSyscalls().rename, from, to); }
int cutRenameNoReplace(const char* from, const char* to) { return renamed(RealSyscalls().renameNoReplace, from, to); }

int cutRenameExchange(const char* a, const char* b) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    step();
    const int r = RealSyscalls().renameExchange(a, b);
    const int err = errno;
    if (r == 0) s.names.push_back({NameChange::Exchange, a, b, {folderOf(a), folderOf(b)}, -1});
    errno = err;
    return r;
}

int cutUnlink(const char* path) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    step();
    const int victim = RealSyscalls().open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    const int r = RealSyscalls().unlink(path);
    const int err = errno;
    if (r == 0) s.names.push_back({NameChange::Unlink, path, {}, {folderOf(path)}, victim});
    else if (victim >= 0) ::close(victim);
    errno = err;
    return r;
}

void clear(State& s) {
    for (auto& [id, f] : s.files) forget(f);
    s.files.clear();
    for (NameChange& n : s.names) forget(n);
    s.names.clear();
}

}  // namespace

void ArmPowerCut(long cutAt, uint32_t seed) {
    State& s = state();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        clear(s);
        s.cutAt = cutAt;
        s.steps = 0;
        s.rng.seed(seed);
    }
    os::SyscallTable& t = os::Syscalls();
    t.pwrite = cutPwrite;
    t.ftruncate = cutTruncate;
    t.fsync = cutFsync;
    t.syncRange = cutSyncRange;
    t.open = cutOpen;
    t.rename = cutRename;
    t.renameNoReplace = cutRenameNoReplace;
    t.renameExchange = cutRenameExchange;
    t.unlink = cutUnlink;
}

long PowerCutSteps() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.steps;
}

void DisarmPowerCut() {
    os::SyscallTable& t = os::Syscalls();
    const os::SyscallTable& real = RealSyscalls();
    t.pwrite = real.pwrite;
    t.ftruncate = real.ftruncate;
    t.fsync = real.fsync;
    t.syncRange = real.syncRange;
    t.open = real.open;
    t.rename = real.rename;
    t.renameNoReplace = real.renameNoReplace;
    t.renameExchange = real.renameExchange;
    t.unlink = real.unlink;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    clear(s);
    s.cutAt = 0;
}

}  // namespace kolu::test
