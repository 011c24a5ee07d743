// Files with Windows sharing and locking semantics over POSIX.
//
// Why open-file-description locks (F_OFD_SETLK) and never classic POSIX locks: a classic lock
// belongs to the process, so closing any descriptor of the file drops every lock the process
// holds on it, and two handles of one process never conflict. Windows locks and sharing modes
// belong to the open handle. OFD locks do too: each File's open() makes its own open file
// description, its locks conflict with every other description's (in this process or another),
// and they go away only when that description is closed. Descriptors are opened close-on-exec
// so a started program never inherits a hold.
//
// Sharing modes are emulated with shared (read) locks on single bytes above 4 GiB, clear of the
// lock scheme (whose highest byte is 4,294,967,295):
//
//   byte        held by every handle that...
//   base + 0    is open (any handle; delete and rename probe it with an exclusive lock)
//   base + 1    has read access
//   base + 2    has write access
//   base + 3    denies reading to others (Exclusive)
//   base + 4    denies writing to others (DenyWrite, Exclusive)
//
// An open first takes its own bytes, then asks whether another description holds a byte that
// clashes (read access vs deny-read, write access vs deny-write, and the reverse). Taking before
// asking means two racing opens can both be refused, never both admitted; the callers retry.
// After its locks are in place an open checks that the name still leads to the file it opened,
// so a file deleted or replaced in the meantime is looked up again.
//
// Over network file systems: NFS (v4, or v3 with the lock manager) carries OFD locks to the
// server as ordinary byte-range locks with 64-bit offsets, each open file description its own
// lock owner, so the emulation works between machines; SMB mounts carry them as SMB byte-range
// locks, which other copies of this program see, but a Windows program on the server does not see
// them as sharing modes. On a mount whose locks are local only (NFS with "nolock" or
// "local_lock", SMB with "nobrl", sshfs, most FUSE file systems) it protects copies on this
// machine only, and copies on other machines can open, delete or rename a file held here.
#include "platform/os/file.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/os/dir.h"
#include "platform/os/path.h"
#include "platform/os/resolve.h"
#include "platform/os/syscall.h"
#include "runtime/cp1252.h"

namespace kolu::os {

namespace {

constexpr off_t kShareBase = off_t(1) << 32;
enum ShareByte { kOpenByte, kReadByte, kWriteByte, kDenyReadByte, kDenyWriteByte, kShareBytes };

bool readsAccess(Access a) { return a != Access::Write; }
bool writesAccess(Access a) { return a != Access::Read; }
bool deniesRead(Share s) { return s == Share::Exclusive; }
bool deniesWrite(Share s) { return s != Share::DenyNone; }

// 0, or the errno of the lock call.
int setLock(int fd, int cmd, short type, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return sys::fcntlLock(fd, cmd, &fl) == 0 ? 0 : errno;
}

// 1 when another open file description holds a lock on the byte, 0 when none, -errno on failure.
int heldByOther(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (sys::fcntlLock(fd, F_OFD_GETLK, &fl) != 0) return -errno;
    return fl.l_type == F_UNLCK ? 0 : 1;
}

bool isConflict(int err) { return err == EAGAIN || err == EACCES; }

// Takes the sharing bytes of a handle and checks them against the others. 0 or a Windows error.
int acquireShare(int fd, Access access, Share share) {
    bool mine[kShareBytes] = {true, readsAccess(access), writesAccess(access), deniesRead(share), deniesWrite(share)};
    for (int b = 0; b < kShareBytes; ++b) {
        if (!mine[b]) continue;
        if (int err = setLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase + b, 1)) {
            return isConflict(err) ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(err);
        }
    }
    // Each of my bytes against the byte that clashes with it.
    const std::pair<int, int> clashes[] = {
        {kReadByte, kDenyReadByte}, {kWriteByte, kDenyWriteByte}, {kDenyReadByte, kReadByte}, {kDenyWriteByte, kWriteByte}};
    for (auto [have, against] : clashes) {
        if (!mine[have]) continue;
        int held = heldByOther(fd, kShareBase + against);
        if (held < 0) return WinErrorFromErrno(-held);
        if (held) return ERROR_SHARING_VIOLATION;
    }
    return 0;
}

// Whether an open with this access and sharing would clash with the sharing bytes other open file
// descriptions hold now, taking none itself: a look that leaves nothing another look or open could
// meet. 0, ERROR_SHARING_VIOLATION or the error of the query.
int probeShare(int fd, Access access, Share share) {
    const std::pair<bool, int> against[] = {{readsAccess(access), kDenyReadByte},
                                            {writesAccess(access), kDenyWriteByte},
                                            {deniesRead(share), kReadByte},
                                            {deniesWrite(share), kWriteByte}};
    for (auto [mine, byte] : against) {
        if (!mine) continue;
        const int held = heldByOther(fd, kShareBase + byte);
        if (held < 0) return WinErrorFromErrno(-held);
        if (held) return ERROR_SHARING_VIOLATION;
    }
    return 0;
}

// Why an open of the entry (nullptr: missing) is refused before it is tried; 0 when it is not.
int refusal(const struct stat* existing, Access access, Disposition disposition) {
    if (!existing) return disposition == Disposition::OpenExisting ? ERROR_FILE_NOT_FOUND : 0;
    if (S_ISDIR(existing->st_mode)) return ERROR_ACCESS_DENIED;
    if (disposition == Disposition::CreateNew) return ERROR_FILE_EXISTS;
    // The read-only attribute is the owner's write permission (checked here: root ignores it).
    const bool writes = writesAccess(access) || disposition == Disposition::CreateAlways;
    return writes && !(existing->st_mode & S_IWUSR) ? ERROR_ACCESS_DENIED : 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An entry is named by its host path (dir AT_FDCWD), or by its name in a folder held open (dir),
// where no link is ever followed.
int openEntry(int dir, const std::string& entry, int flags, mode_t mode = 0) {
    return dir == AT_FDCWD ? sys::open(entry.c_str(), flags, mode)
                           : sys::openAt(dir, entry.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, mode);
}

int unlinkEntry(int dir, const std::string& entry) {
    return dir == AT_FDCWD ? sys::unlink(entry.c_str()) : sys::unlinkAt(dir, entry.c_str(), 0);
}

// rename, renameNoReplace or renameExchange by renameat2's flags; through the folders' handles when
// either side lies in a held folder.
int renameEntries(int fromDir, const std::string& from, int toDir, const std::string& to, unsigned flags = 0) {
    if (fromDir != AT_FDCWD || toDir != AT_FDCWD) return sys::renameAt(fromDir, from.c_str(), toDir, to.c_str(), flags);
    if (flags & RENAME_EXCHANGE) return sys::renameExchange(from.c_str(), to.c_str());
    if (flags & RENAME_NOREPLACE) return sys::renameNoReplace(from.c_str(), to.c_str());
    return sys::rename(from.c_str(), to.c_str());
}

constexpr int kCopyAcross = -1;

// Moves an entry to a name that was missing a moment ago, never over one that appeared since: 0,
// the Windows error, or kCopyAcross for a file on another disk.
int moveToMissing(int fromDir, const std::string& from, int toDir, const std::string& to, bool folder) {
    if (renameEntries(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err == EINVAL && !folder) {
        // The file system cannot refuse to replace atomically: the target was missing a moment ago.
        return renameEntries(fromDir, from, toDir, to) == 0 ? 0 : WinErrorFromErrno(errno);
    }
    if (err == EEXIST) return ERROR_ALREADY_EXISTS;
    if (err == EXDEV && !folder) return kCopyAcross;
    return WinErrorFromErrno(err);
}

// Deletes a file that no handle holds open (a folder or a read-only file is refused).
int unlinkAlone(int dir, const std::string& entry, const struct stat& st) {
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
    SoleHold hold;
    if (int err = hold.take(entry, dir)) return err;
    return unlinkEntry(dir, entry) == 0 ? 0 : WinErrorFromErrno(errno);
}

// Clears a name for a file created new (CreateFresh): whatever stands there goes as itself, a
// regular file only when no handle holds it, read-only or not (the name is the program's own).
// 0 when the name is free.
int clearEntry(int dir, const std::string& entry) {
    struct stat st;
    if (sys::statAt(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : WinErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    SoleHold hold;
    if (S_ISREG(st.st_mode)) {
        if (int err = hold.take(entry, dir)) return err;
    }
    return unlinkEntry(dir, entry) == 0 || errno == ENOENT ? 0 : WinErrorFromErrno(errno);
}

// Whether the entry itself (a link not followed) is the file open on fd.
bool entryIs(int dir, const std::string& entry, int fd) {
    struct stat byName, byFd;
    return sys::statAt(dir, entry.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && sys::fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// Whether something other than the file open on fd stands under the name: gone is not another (a
// copy may take a file the moment it has its name, as the server takes a command file).
bool strangerAt(int dir, const std::string& entry, int fd) {
    struct stat st;
    if (sys::statAt(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
    return !entryIs(dir, entry, fd);
}

// Gives the file open on fd, under `from`, the name `to` (over `displaced`, the file there, when
// given): only that file, never an entry put under `from` in its place. Over a file the names are
// swapped and then checked, so that neither is lost whatever stood under `from`; a wrong entry
// swaps back and fails with ERROR_ACCESS_DENIED. 0, the Windows error, or kCopyAcross.
int putInPlace(int fromDir, const std::string& from, int toDir, const std::string& to, int fd,
               const struct stat* displaced) {
    if (!displaced) {
        if (!entryIs(fromDir, from, fd)) return ERROR_ACCESS_DENIED;
        const int err = moveToMissing(fromDir, from, toDir, to, false);
        if (err || !strangerAt(toDir, to, fd)) return err;
        // Swapped between the look and the move: the stranger goes back, or goes.
        if (renameEntries(toDir, to, fromDir, from, RENAME_NOREPLACE) != 0) unlinkEntry(toDir, to);
        return ERROR_ACCESS_DENIED;
    }
    if (renameEntries(fromDir, from, toDir, to, RENAME_EXCHANGE) != 0) {
        const int err = errno;
        if (err == EXDEV) return kCopyAcross;
        if (err != EINVAL && err != ENOSYS) return WinErrorFromErrno(err);
        // No swaps on this file system: look, then move.
        if (!entryIs(fromDir, from, fd)) return ERROR_ACCESS_DENIED;
        return renameEntries(fromDir, from, toDir, to) == 0 ? 0 : WinErrorFromErrno(errno);
    }
    if (strangerAt(toDir, to, fd)) {
        renameEntries(fromDir, from, toDir, to, RENAME_EXCHANGE);
        return ERROR_ACCESS_DENIED;
    }
    // The displaced file goes, unless something else was put under its new name meanwhile (that
    // goes too, as itself, if it cannot be told apart); if it cannot go, the move is undone.
    struct stat left;
    const bool stranger = sys::statAt(fromDir, from.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 && !sameFile(left, *displaced);
    if (!stranger && unlinkEntry(fromDir, from) != 0 && errno != ENOENT) {
        const int err = errno;
        renameEntries(fromDir, from, toDir, to, RENAME_EXCHANGE);
        return WinErrorFromErrno(err);
    }
    return 0;
}

// The entry of a folder held open (dir) that a Windows name means: the one that matches without
// regard to case, else the name as given (upper-cased with upperIfNew, as a created file is named).
std::string entryIn(int dir, std::string_view name, bool upperIfNew) {
    std::string exact = Cp1252ToUtf8(name);
    struct stat st;
    if (sys::statAt(dir, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    std::vector<std::string> names;
    std::string found;
    int matches = 0;
    if (sys::readDirAt(dir, &names) == 0) {
        for (const std::string& n : names) {
            if (SameName(Utf8ToCp1252(n), name)) {
                found = n;
                ++matches;
            }
        }
    }
    if (matches == 1) return found;
    return upperIfNew ? Cp1252ToUtf8(UpperName(name)) : exact;
}

bool PlainAt(const Resolved& r);

bool bareName(std::string_view name) {
    return !name.empty() && name.find_first_of("\\/") == std::string_view::npos && name != "." && name != "..";
}

// One side of a move: an entry of a folder held open (dir, entry its name there), or a host path
// (dir AT_FDCWD, entry the path).
struct Side {
    int dir = AT_FDCWD;
    std::string entry;
    bool exists = false;
    struct stat st {};
    std::string respelled;  // the entry as the name asked for spells it, upper-cased as a new name
    std::string full;       // the Windows path
    std::string host;       // the host path
    bool plain = false;     // its entry is taken as itself, never followed (st from lstat)
};

int pathSide(std::string_view path, bool upperIfNew, Side& side) {
    Resolved r = ResolvePath(path, upperIfNew);
    if (r.error) return r.error;
    std::string root;
    std::vector<std::string> names;
    SplitFullPath(r.full, root, names);
    side = {AT_FDCWD, r.host, r.exists, r.st,
            names.empty() ? std::string() : JoinHost(r.parent, Cp1252ToUtf8(UpperName(names.back()))), r.full, r.host};
    if ((side.plain = PlainAt(r))) {
        side.exists = sys::lstat(r.host.c_str(), &side.st) == 0;
        if (!side.exists && errno != ENOENT) return WinErrorFromErrno(errno);
    }
    return 0;
}

// folderPath and folderHost name the held folder dir, for the entry's own paths.
int heldSide(int dir, const std::string& folderPath, const std::string& folderHost, std::string_view name,
             bool upperIfNew, Side& side) {
    if (dir < 0) return ERROR_INVALID_HANDLE;
    if (!bareName(name)) return ERROR_INVALID_NAME;
    side.dir = dir;
    side.plain = true;
    side.entry = entryIn(dir, name, upperIfNew);
    side.exists = sys::statAt(dir, side.entry.c_str(), &side.st, AT_SYMLINK_NOFOLLOW) == 0;
    side.respelled = Cp1252ToUtf8(UpperName(name));
    side.full = folderPath + "\\" + Utf8ToCp1252(side.entry);
    side.host = JoinHost(folderHost, side.entry);
    return 0;
}

// Moves source to target by MoveFile's rules: 0, the Windows error, or kCopyAcross. sourceHeld:
// the caller's own handle holds the source exclusively (File::moveTo), so no hold is taken on it,
// and a target that is the source already is its name.
int moveSides(const Side& source, Side& target, bool replaceExisting, bool sourceHeld, int heldFd = -1) {
    if (!source.exists) return ERROR_FILE_NOT_FOUND;
    const bool folder = S_ISDIR(source.st.st_mode);
    // A held folder's entries are its files and the links to move as links; folders move by path.
    if (folder && (source.dir != AT_FDCWD || sourceHeld)) return ERROR_ACCESS_DENIED;
    SoleHold sourceHold;
    if (!folder && !sourceHeld && !S_ISLNK(source.st.st_mode)) {
        if (int err = sourceHold.take(source.entry, source.dir)) return err;
    }
    if (target.exists && sameFile(source.st, target.st)) {
        if (sourceHeld) return 0;
        // Only the spelling changes: the new name, upper-cased like every name this layer creates.
        if (target.respelled.empty()) return ERROR_ACCESS_DENIED;
        if (target.respelled == source.entry) return 0;
        return renameEntries(source.dir, source.entry, target.dir, target.respelled) == 0 ? 0 : WinErrorFromErrno(errno);
    }
    SoleHold targetHold;
    if (target.exists) {
        if (!replaceExisting) return ERROR_ALREADY_EXISTS;
        if (folder || S_ISDIR(target.st.st_mode) || !(target.st.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
        if (!S_ISLNK(target.st.st_mode)) {
            if (int err = targetHold.take(target.entry, target.dir)) return err;
        }
        if (heldFd >= 0 || (heldFd = sourceHold.fd()) >= 0)
            return putInPlace(source.dir, source.entry, target.dir, target.entry, heldFd, &target.st);
        if (renameEntries(source.dir, source.entry, target.dir, target.entry) == 0) return 0;
        return errno == EXDEV ? kCopyAcross : WinErrorFromErrno(errno);
    }
    if (heldFd >= 0 || (heldFd = sourceHold.fd()) >= 0)
        return putInPlace(source.dir, source.entry, target.dir, target.entry, heldFd, nullptr);
    return moveToMissing(source.dir, source.entry, target.dir, target.entry, folder);
}

// Whether the name still leads to the file open on fd.
bool nameLeadsTo(int dir, const std::string& entry, int fd) {
    struct stat byName, byFd;
    const int got = dir == AT_FDCWD ? sys::stat(entry.c_str(), &byName)
                                    : sys::statAt(dir, entry.c_str(), &byName, AT_SYMLINK_NOFOLLOW);
    return got == 0 && sys::fstat(fd, &byFd) == 0 && sameFile(byName, byFd);
}

// How often an open looks the name up again when the file was replaced under it.
constexpr int kOpenAttempts = 8;

std::atomic<bool> gPlainFilesOnly{false};

// The data folder (SetDataFolder): its host path as set and the folder itself.
struct DataFolder {
    std::string host;
    dev_t dev = 0;
    ino_t ino = 0;
};
DataFolder gDataFolder;

bool inDataFolder(const std::string& parent) {
    if (gDataFolder.host.empty()) return false;
    if (parent == gDataFolder.host) return true;
    struct stat st;
    return sys::stat(parent.c_str(), &st) == 0 && st.st_dev == gDataFolder.dev && st.st_ino == gDataFolder.ino;
}

// Whether the entry a path resolved to is taken by the plain-files rule.
bool PlainAt(const Resolved& r) { return gPlainFilesOnly.load(std::memory_order_relaxed) || inDataFolder(r.parent); }

int noFollow(bool plain) { return plain ? O_NOFOLLOW | O_NONBLOCK : 0; }

// Under the plain-files rule, whether the entry itself (not what a link leads to) may be opened.
bool plainOrMissing(const std::string& host) {
    struct stat st;
    if (sys::lstat(host.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// The open's own check (the entry may have been swapped since it was looked at): a regular file,
// then blocking again (O_NONBLOCK only kept a FIFO from stalling the open).
bool keepPlain(int fd, bool plain) {
    if (!plain) return true;
    struct stat st;
    if (sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = sys::fcntlInt(fd, F_GETFL, 0);
    return flags >= 0 && sys::fcntlInt(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool writable(const struct stat& st) { return st.st_mode & S_IWUSR; }

int temporaryCounter = 0;  // the copies' temporary names, unique in this process

}  // namespace

void SetPlainFilesOnly(bool on) { gPlainFilesOnly = on; }
bool PlainFilesOnly() { return gPlainFilesOnly; }

int SetDataFolder(std::string_view path) {
    gDataFolder = {};
    if (path.empty()) return 0;
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    if (!r.exists || !S_ISDIR(r.st.st_mode)) return ERROR_PATH_NOT_FOUND;
    gDataFolder = {r.host, r.st.st_dev, r.st.st_ino};
    return 0;
}

SoleHold::~SoleHold() {
    if (fd_ >= 0) sys::close(fd_);
}

int SoleHold::take(const std::string& host, int dir) {
    // The entry itself: a link is held by nobody, and what it leads to is not looked at.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    fd_ = openEntry(dir, host, flags | O_RDWR);
    bool writable = fd_ >= 0;
    if (fd_ < 0 && (errno == EACCES || errno == EROFS)) fd_ = openEntry(dir, host, flags | O_RDONLY);
    if (fd_ < 0) return errno == ELOOP ? 0 : WinErrorFromErrno(errno);
    if (writable) {
        if (int err = setLock(fd_, F_OFD_SETLK, F_WRLCK, kShareBase + kOpenByte, 1)) {
            return isConflict(err) ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(err);
        }
    } else {
        int held = heldByOther(fd_, kShareBase + kOpenByte);
        if (held < 0) return WinErrorFromErrno(-held);
        if (held) return ERROR_SHARING_VIOLATION;
    }
    if (!nameLeadsTo(dir, host, fd_)) return ERROR_SHARING_VIOLATION;  // replaced meanwhile: try again
    return 0;
}

File::~File() { close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        dir_ = std::exchange(other.dir_, -1);
        entry_ = std::move(other.entry_);
        lastError_ = other.lastError_;
        lastErrno_ = other.lastErrno_;
        path_ = std::move(other.path_);
        hostPath_ = std::move(other.hostPath_);
        share_ = other.share_;
        access_ = other.access_;
        fdWritable_ = other.fdWritable_;
        device_ = std::exchange(other.device_, 0);
        flushesDevice_ = other.flushesDevice_;
    }
    return *this;
}

bool File::fail(int winError, int err) {
    lastError_ = winError;
    lastErrno_ = err;
    return false;
}

bool File::failErrno(int err) { return fail(WinErrorFromErrno(err), err); }

bool File::open(std::string_view path, Access access, Share share, Disposition disposition) {
    close();
    lastError_ = lastErrno_ = 0;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        Resolved r = ResolvePath(path, true);
        if (r.error) return fail(r.error);
        const bool plain = PlainAt(r);
        if (disposition == Disposition::CreateFresh) {
            if (int err = clearEntry(AT_FDCWD, r.host)) return fail(err);
            r.exists = false;
        }
        if (int err = refusal(r.exists ? &r.st : nullptr, access, disposition)) return fail(err);
        if (plain && !plainOrMissing(r.host)) return fail(ERROR_ACCESS_DENIED);
        const int got = openHandle(AT_FDCWD, r.host, r.exists ? &r.st : nullptr, access, share, disposition,
                                   plain || disposition == Disposition::CreateFresh);
        if (got == 0) {
            path_ = r.full;
            hostPath_ = r.host;
            return true;
        }
        if (got > 0) return false;
    }
    return fail(ERROR_SHARING_VIOLATION);
}

bool File::open(const Folder& folder, std::string_view name, Access access, Share share, Disposition disposition) {
    close();
    lastError_ = lastErrno_ = 0;
    if (!folder.isOpen()) return fail(ERROR_INVALID_HANDLE);
    if (name.empty() || name.find_first_of("\\/") != std::string_view::npos || name == "." || name == "..")
        return fail(ERROR_INVALID_NAME);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const std::string entry = folder.entry(name, true);
        if (disposition == Disposition::CreateFresh) {
            if (int err = clearEntry(folder.fd_, entry)) return fail(err);
        }
        struct stat st;
        const bool exists = sys::statAt(folder.fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) return failErrno(errno);
        if (int err = refusal(exists ? &st : nullptr, access, disposition)) return fail(err);
        if (exists && !S_ISREG(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
        const int got = openHandle(folder.fd_, entry, exists ? &st : nullptr, access, share, disposition, true);
        if (got == 0) {
            dir_ = sys::fcntlInt(folder.fd_, F_DUPFD_CLOEXEC, 0);
            if (dir_ < 0) {
                const int err = errno;
                close();
                return failErrno(err);
            }
            entry_ = entry;
            path_ = folder.path_ + "\\" + Utf8ToCp1252(entry);
            hostPath_ = JoinHost(folder.host_, entry);
            return true;
        }
        if (got > 0) return false;
    }
    return fail(ERROR_SHARING_VIOLATION);
}

int File::openHandle(int dir, const std::string& entry, const struct stat* existing, Access access, Share share,
                    Disposition disposition, bool plain) {
    const bool exists = existing != nullptr;
    plain = plain || dir != AT_FDCWD;
    int flags = O_CLOEXEC | O_NOCTTY | noFollow(plain) | (exists ? 0 : O_CREAT | O_EXCL);
    // Read-only handles open for writing too when they may, so that their locks can be
    // exclusive as Windows locks are; writeAt still refuses them. (A running executable
    // cannot be opened for writing at all: ETXTBSY.)
    ListingChange change(exists || dir != AT_FDCWD ? std::string() : entry);
    int fd = openEntry(dir, entry, flags | O_RDWR, 0666);
    bool writable = fd >= 0;
    if (fd < 0 && !writesAccess(access) && exists && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        fd = openEntry(dir, entry, flags | O_RDONLY, 0666);
    }
    if (fd < 0) {
        int err = errno;
        if ((err == EEXIST && !exists) || (err == ENOENT && exists)) return -1;  // raced: look again
        if (err == ENOENT) return fail(ERROR_PATH_NOT_FOUND, err), 1;
        if (err == ELOOP && plain) return fail(ERROR_ACCESS_DENIED, err), 1;
        return failErrno(err), 1;
    }
    // A file this open created goes again when the open fails after all.
    auto discard = [&] {
        sys::close(fd);
        SoleHold alone;
        if (!exists && alone.take(entry, dir) == 0) unlinkEntry(dir, entry);
    };
    if (!keepPlain(fd, plain)) {
        discard();
        return fail(ERROR_ACCESS_DENIED), 1;
    }
    if (int shareError = acquireShare(fd, access, share)) {
        discard();
        return fail(shareError), 1;
    }
    if (!nameLeadsTo(dir, entry, fd)) {
        discard();
        return -1;
    }
    if (!exists) change.done(true);
    if (exists && disposition == Disposition::CreateAlways && sys::ftruncate(fd, 0) != 0) {
        int err = errno;
        sys::close(fd);
        return failErrno(err), 1;
    }
    fd_ = fd;
    fdWritable_ = writable;
    access_ = access;
    share_ = share;
    return 0;
}

void File::close() {
    if (fd_ >= 0) sys::close(fd_);  // drops every lock of this handle, sharing bytes included
    if (dir_ >= 0) sys::close(dir_);
    fd_ = dir_ = -1;
    entry_.clear();
    device_ = 0;
}

int64_t File::readAt(void* buffer, size_t length, uint64_t offset) {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE), -1;
    if (!readsAccess(access_)) return fail(ERROR_ACCESS_DENIED), -1;
    size_t done = 0;
    while (done < length) {
        ssize_t n = sys::pread(fd_, static_cast<char*>(buffer) + done, length - done, off_t(offset + done));
        if (n < 0) return failErrno(errno), -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

bool File::writeAt(const void* buffer, size_t length, uint64_t offset) {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    if (!writesAccess(access_)) return fail(ERROR_ACCESS_DENIED);
    size_t done = 0;
    while (done < length) {
        ssize_t n = sys::pwrite(fd_, static_cast<const char*>(buffer) + done, length - done, off_t(offset + done));
        if (n < 0) return failErrno(errno);
        if (n == 0) return failErrno(ENOSPC);
        done += size_t(n);
    }
    return true;
}

int64_t File::size() {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE), -1;
    struct stat st;
    if (sys::fstat(fd_, &st) != 0) return failErrno(errno), -1;
    return int64_t(st.st_size);
}

bool File::truncate(uint64_t length) {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    if (!writesAccess(access_)) return fail(ERROR_ACCESS_DENIED);
    return sys::ftruncate(fd_, off_t(length)) == 0 || failErrno(errno);
}

bool File::sync() {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    return sys::fsync(fd_) == 0 || failErrno(errno);
}

bool File::syncFolder() {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    // Opened in a held folder: that folder, never whatever its name leads to now.
    if (dir_ >= 0) return sys::fsync(dir_) == 0 || failErrno(errno);
    const int err = FlushFolder(path_.substr(0, path_.find_last_of('\\') + 1));
    return err == 0 || fail(err, errno);
}

bool File::writeOut(bool wait) {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    return sys::syncRange(fd_, wait) == 0 || failErrno(errno);
}

bool File::learnDevice() {
    if (fd_ < 0) return false;
    if (device_ == 0) {
        struct stat st;
        struct statfs system;
        if (::fstat(fd_, &st) != 0 || ::fstatfs(fd_, &system) != 0) return false;
        const unsigned long type = static_cast<unsigned long>(system.f_type);
        flushesDevice_ = type == 0xEF53 || type == 0x58465342;  // ext2/3/4, XFS: one device each
        device_ = uint64_t(st.st_dev) + 1;
    }
    return true;
}

bool File::syncCovers(File& other) {
    return learnDevice() && other.learnDevice() && flushesDevice_ && device_ == other.device_;
}

bool File::whole() {
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    const off_t hole = ::lseek(fd_, 0, SEEK_HOLE);
    return hole >= 0 && hole >= st.st_size;
}

bool File::lock(uint64_t offset, uint64_t length, bool wait) {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    if (length == 0 || offset + length < offset || offset + length > uint64_t(kShareBase)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // A descriptor that cannot write can only take shared locks (a file with the read-only attribute).
    short type = fdWritable_ ? F_WRLCK : F_RDLCK;
    int err = setLock(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, type, off_t(offset), off_t(length));
    if (err == 0) return true;
    return isConflict(err) ? fail(ERROR_LOCK_VIOLATION, err) : failErrno(err);
}

bool File::unlock(uint64_t offset, uint64_t length) {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    if (length == 0 || offset + length < offset || offset + length > uint64_t(kShareBase)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    int err = setLock(fd_, F_OFD_SETLK, F_UNLCK, off_t(offset), off_t(length));
    return err == 0 || failErrno(err);
}

int File::shareClash(Access access, Share share) {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    return probeShare(fd_, access, share);
}

bool File::soleHolder() { return fd_ >= 0 && heldByOther(fd_, kShareBase + kOpenByte) == 0; }

bool File::replaceWith(File& other) {
    if (fd_ < 0 || other.fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    if (share_ != Share::Exclusive || other.share_ != Share::Exclusive || &other == this) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // From here the name always leads to a file held exclusively: before the swap this
    // handle's, after it other's.
    struct stat mine;
    if (sys::fstat(fd_, &mine) != 0) return failErrno(errno);
    const int err = putInPlace(other.dir_ >= 0 ? other.dir_ : AT_FDCWD, other.dir_ >= 0 ? other.entry_ : other.hostPath_,
                               dir_ >= 0 ? dir_ : AT_FDCWD, dir_ >= 0 ? entry_ : hostPath_, other.fd_, &mine);
    if (err == kCopyAcross) return fail(ERROR_NOT_SAME_DEVICE, EXDEV);
    if (err) return fail(err, errno);
    sys::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_ = 0;
    fdWritable_ = other.fdWritable_;
    access_ = other.access_;
    share_ = other.share_;
    other.path_.clear();
    other.hostPath_.clear();
    return true;
}

bool File::exchangeWith(File& other) {
    if (fd_ < 0 || other.fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    if (share_ != Share::Exclusive || other.share_ != Share::Exclusive || &other == this) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // A file opened in a held folder is named through that folder's handle.
    const int myDir = dir_ >= 0 ? dir_ : AT_FDCWD, theirDir = other.dir_ >= 0 ? other.dir_ : AT_FDCWD;
    const std::string mine = dir_ >= 0 ? entry_ : hostPath_;
    const std::string theirs = other.dir_ >= 0 ? other.entry_ : other.hostPath_;
    const std::string spare = theirs + "\x7F";
    if (renameEntries(myDir, mine, theirDir, theirs, RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return failErrno(errno);
        if (renameEntries(myDir, mine, theirDir, spare) != 0) return failErrno(errno);
        if (renameEntries(theirDir, theirs, myDir, mine) != 0) {
            int err = errno;
            renameEntries(theirDir, spare, myDir, mine);
            return failErrno(err);
        }
        if (renameEntries(theirDir, spare, theirDir, theirs) != 0) {
            int err = errno;
            renameEntries(myDir, mine, theirDir, theirs);
            renameEntries(theirDir, spare, myDir, mine);
            return failErrno(err);
        }
    }
    std::swap(path_, other.path_);
    std::swap(hostPath_, other.hostPath_);
    std::swap(dir_, other.dir_);
    std::swap(entry_, other.entry_);
    return true;
}

bool File::moveTo(std::string_view to, bool replaceExisting) {
    if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
    if (share_ != Share::Exclusive) return fail(ERROR_INVALID_PARAMETER);
    Side source, target;
    source.dir = dir_ >= 0 ? dir_ : AT_FDCWD;
    source.entry = dir_ >= 0 ? entry_ : hostPath_;
    if (sys::fstat(fd_, &source.st) != 0) return failErrno(errno);
    source.exists = true;
    int err = dir_ >= 0 ? heldSide(dir_, path_.substr(0, path_.find_last_of('\\')),
                                   hostPath_.substr(0, hostPath_.find_last_of('/')), to, true, target)
                        : pathSide(to, true, target);
    if (err == 0) err = moveSides(source, target, replaceExisting, true, fd_);
    if (err == kCopyAcross) return fail(ERROR_NOT_SAME_DEVICE, EXDEV);
    if (err) return fail(err, errno);
    path_ = target.full;
    hostPath_ = target.host;
    if (dir_ >= 0) entry_ = target.entry;
    return true;
}

int DeleteFile(std::string_view path) {
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    // A link goes itself: nobody holds a link open, and what it leads to is not ours; so does
    // a FIFO or a device found where the rule holds.
    if (struct stat st; PlainAt(r) && sys::lstat(r.host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return sys::unlink(r.host.c_str()) == 0 ? 0 : WinErrorFromErrno(errno);
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    ListingChange change(r.host);
    const int err = unlinkAlone(AT_FDCWD, r.host, r.st);
    if (err == 0) change.done(false);
    return err;
}

// ---- held folders ----

int Folder::open(std::string_view path) {
    close();
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    if (!r.exists) return ERROR_PATH_NOT_FOUND;
    const int fd = sys::open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : errno == ENOTDIR ? ERROR_DIRECTORY : WinErrorFromErrno(errno);
    fd_ = fd;
    path_ = r.full;
    host_ = r.host;
    return 0;
}

void Folder::close() {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = -1;
}

std::string Folder::entry(std::string_view name, bool upperIfNew) const { return entryIn(fd_, name, upperIfNew); }

EntryType Folder::entryType(std::string_view name) const {
    struct stat st;
    if (fd_ < 0 || sys::statAt(fd_, entry(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Missing;
    if (S_ISLNK(st.st_mode)) return EntryType::Link;
    if (S_ISREG(st.st_mode)) return EntryType::File;
    return S_ISDIR(st.st_mode) ? EntryType::Folder : EntryType::Other;
}

int Folder::list(std::vector<std::string>& names) const {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    if (sys::readDirAt(fd_, &names) != 0) return WinErrorFromErrno(errno);
    for (std::string& n : names) n = Utf8ToCp1252(n);
    return 0;
}

int Folder::deleteFile(std::string_view name) {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    const std::string e = entry(name);
    struct stat st;
    if (sys::statAt(fd_, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : WinErrorFromErrno(errno);
    if (!S_ISLNK(st.st_mode)) return unlinkAlone(fd_, e, st);
    // A link goes itself: nobody holds a link open, and what it leads to is not ours.
    return unlinkEntry(fd_, e) == 0 ? 0 : WinErrorFromErrno(errno);
}

int Folder::flush() {
    if (fd_ < 0) return ERROR_INVALID_HANDLE;
    return sys::fsync(fd_) == 0 ? 0 : WinErrorFromErrno(errno);
}

int Folder::remove() {
    close();
    return RemoveDirectory(path_);
}

int MoveFile(const Place& from, const Place& to, bool replaceExisting) {
    auto sideOf = [](const Place& place, bool upperIfNew, Side& side) {
        const Folder* folder = place.folder();
        return folder ? heldSide(folder->fd_, folder->path_, folder->host_, place.name(), upperIfNew, side)
                      : pathSide(place.name(), upperIfNew, side);
    };
    Side source, target;
    if (int err = sideOf(from, false, source)) return err;
    if (!source.exists) return ERROR_FILE_NOT_FOUND;
    if (int err = sideOf(to, true, target)) return err;
    int err = moveSides(source, target, replaceExisting, false);
    if (err != kCopyAcross) return err;
    if (from.folder() || to.folder()) return ERROR_NOT_SAME_DEVICE;
    // Across disks a file is copied, then the original erased; if it cannot be erased the copy goes.
    if ((err = CopyFileEx(from.name(), to.name(), {}, !replaceExisting)) != 0)
        return err == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : err;
    if ((err = DeleteFile(from.name())) != 0) DeleteFile(to.name());
    return err;
}

int CopyFileEx(std::string_view from, std::string_view to, const CopyProgress& progress, bool failIfExists) {
    Resolved source = ResolvePath(from);
    if (source.error) return source.error;
    if (!source.exists) return ERROR_FILE_NOT_FOUND;
    if (S_ISDIR(source.st.st_mode)) return ERROR_ACCESS_DENIED;
    Resolved target = ResolvePath(to, true);
    if (target.error) return target.error;
    if (target.exists) {
        if (failIfExists) return ERROR_FILE_EXISTS;
        if (S_ISDIR(target.st.st_mode) || !writable(target.st)) return ERROR_ACCESS_DENIED;
        if (target.st.st_dev == source.st.st_dev && target.st.st_ino == source.st.st_ino) return ERROR_SHARING_VIOLATION;
    }
    File in;
    if (!in.open(source.full, Access::Read, Share::DenyNone)) return in.lastError();
    int64_t total = in.size();
    if (total < 0) return in.lastError();

    // The copy is built under a temporary name (0x7F names are the program's temporary files,
    // which a start-up purge removes if a crash leaves one) and renamed over the target at the end.
    std::string temporaryName = "\x7F" "COPY" + std::to_string(getpid()) + "_" + std::to_string(++temporaryCounter);
    std::string temporaryHost = JoinHost(target.parent, temporaryName);
    File out;
    if (!out.open(WindowsPathOf(temporaryHost), Access::ReadWrite, Share::Exclusive, Disposition::CreateNew)) {
        return out.lastError();
    }
    auto abandon = [&](int code) {
        out.close();
        DeleteFile(WindowsPathOf(temporaryHost));
        return code;
    };
    if (progress && !progress(0, uint64_t(total))) return abandon(ERROR_REQUEST_ABORTED);
    std::vector<char> buffer(1 << 20);
    uint64_t done = 0;
    for (;;) {
        int64_t n = in.readAt(buffer.data(), buffer.size(), done);
        if (n < 0) return abandon(in.lastError());
        if (n == 0) break;
        if (!out.writeAt(buffer.data(), size_t(n), done)) return abandon(out.lastError());
        done += uint64_t(n);
        if (progress && !progress(done, std::max<uint64_t>(done, uint64_t(total)))) return abandon(ERROR_REQUEST_ABORTED);
    }
    in.close();
    // Through the handle: whatever may stand under the temporary name by now is not touched.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = source.st.st_mtim;
    if (::futimens(out.nativeHandle(), times) != 0) return abandon(WinErrorFromErrno(errno));
    // Only the copy written takes the target's name (moveTo checks it), over a file nobody holds.
    if (!out.moveTo(target.full, true)) return abandon(out.lastError() == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : out.lastError());
    if (!writable(source.st) && ::fchmod(out.nativeHandle(), source.st.st_mode & 07555) != 0) return WinErrorFromErrno(errno);
    out.close();
    return 0;
}

int ShareCheck(std::string_view path, Access access, Share share) {
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    if (!r.exists || S_ISDIR(r.st.st_mode)) return ERROR_FILE_NOT_FOUND;
    int fd = sys::open(r.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | noFollow(PlainAt(r)), 0);
    if (fd < 0) return WinErrorFromErrno(errno);
    // Only looked at: taking the bytes, as an open does, would let two looks at the same moment
    // each take the other for a holder, and refuse an open made meanwhile.
    const int err = probeShare(fd, access, share);
    sys::close(fd);
    return err;
}

EntryType GetEntryType(std::string_view path) {
    Resolved r = ResolvePath(path);
    struct stat st;
    if (r.error || sys::lstat(r.host.c_str(), &st) != 0) return EntryType::Missing;
    if (S_ISLNK(st.st_mode)) return EntryType::Link;
    if (S_ISREG(st.st_mode)) return EntryType::File;
    return S_ISDIR(st.st_mode) ? EntryType::Folder : EntryType::Other;
}

bool FileExists(std::string_view path) {
    Resolved r = ResolvePath(path);
    return !r.error && r.exists && !S_ISDIR(r.st.st_mode);
}

// ---- views ----

namespace {

// A fault while copying from a view (the file was cut under it) returns to the copy, which fails.
thread_local sigjmp_buf* tViewFault = nullptr;
struct sigaction gPreviousBus;

void onBus(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* at = tViewFault) {
        tViewFault = nullptr;
        siglongjmp(*at, 1);
    }
    // Not a view's: as the program would have had it without ours.
    if (gPreviousBus.sa_flags & SA_SIGINFO) {
        gPreviousBus.sa_sigaction(sig, info, context);
    } else if (gPreviousBus.sa_handler == SIG_DFL || gPreviousBus.sa_handler == SIG_IGN) {
        signal(SIGBUS, SIG_DFL);  // the faulting access runs again and ends the program
    } else {
        gPreviousBus.sa_handler(sig);
    }
}

bool catchViewFaults() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onBus;
        // No blocking of SIGBUS in the handler: the jump out skips the mask's restore.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &gPreviousBus) == 0;
    }();
    return installed;
}

// File systems whose files all copies on the machine read and write through one cache.
bool localFileSystem(int fd) {
    struct statfs st;
    if (fstatfs(fd, &st) != 0) return false;
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
        return true;
    default:
        return false;
    }
}

}  // namespace

bool FileView::cover(File& file, uint64_t end) {
    if (refused_ || !file.isOpen()) return false;
    const int64_t size = file.size();
    if (size < 0 || uint64_t(size) < end) return false;
    if (base_ && end <= mapped_) {
        known_ = std::min<uint64_t>(uint64_t(size), mapped_);
        return true;
    }
    if (!base_ && (!catchViewFaults() || !localFileSystem(file.nativeHandle()))) {
        refused_ = true;
        return false;
    }
    reset();
    // Room for a quarter more, so that a growing file is mapped again only now and then.
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t want = (uint64_t(size) + uint64_t(size) / 4 + (1u << 20) + page - 1) / page * page;
    if (want > SIZE_MAX) return false;
    void* p = mmap(nullptr, size_t(want), PROT_READ, MAP_SHARED, file.nativeHandle(), 0);
    if (p == MAP_FAILED) {
        refused_ = true;
        return false;
    }
    base_ = static_cast<const char*>(p);
    mapped_ = size_t(want);
    known_ = uint64_t(size);  // below mapped_: reads below it need no look at the file
    return true;
}

bool FileView::read(File& file, void* out, size_t length, uint64_t offset) {
    const uint64_t end = offset + length;
    if (end < offset) return false;
    if (!base_ || end > known_) {
        if (!cover(file, end)) return false;
    }
    sigjmp_buf at;
    if (sigsetjmp(at, 0)) return false;
    tViewFault = &at;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(out, base_ + offset, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tViewFault = nullptr;
    return true;
}

void FileView::reset() {
    if (base_) munmap(const_cast<char*>(base_), mapped_);
    base_ = nullptr;
    mapped_ = 0;
    known_ = 0;
}

}  // namespace kolu::os
