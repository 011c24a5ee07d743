// Files with Windows semantics over POSIX: the one narrow file interface under the table engine.
// Paths given here are Windows paths in Windows-1252 ("C:\DATI\PRODUZIO.DBF", "PRODUZIO.DBF",
// "..\X"); this layer maps drives to folders, converts names to UTF-8 and finds names without
// regard to case. Failures report Windows error codes (winerror.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/path.h"
#include "platform/os/winerror.h"

struct stat;

namespace kolu::os {

enum class Access { Read, Write, ReadWrite };
// Windows sharing modes: what other handles may do while this one is open.
enum class Share { DenyNone, DenyWrite, Exclusive };
// CreateFresh: a new entry only, for the program's temporary files: whatever stands under the name
// (a file no handle holds, a link, a FIFO) is removed as itself first, never opened or followed.
enum class Disposition { OpenExisting, CreateAlways, CreateNew, OpenAlways, CreateFresh };

class Folder;
class Place;

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens or creates the file; the file-name part is upper-cased when the file is created.
    // False on failure with lastError() set: ERROR_SHARING_VIOLATION when the sharing modes clash
    // (retry), ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (also an unmapped drive), ERROR_NOT_READY
    // (a drive whose folder is missing), ERROR_ACCESS_DENIED (writing a read-only file, a folder),
    // ERROR_FILE_EXISTS (CreateNew), ERROR_INVALID_NAME (wildcards), ERROR_WRITE_PROTECT.
    // A full disk is ERROR_DISK_FULL, here and from writeAt.
    bool open(std::string_view path, Access access, Share share, Disposition disposition = Disposition::OpenExisting);
    // Opens or creates the entry `name` of a folder held open, through its handle: a regular file,
    // never a link (ERROR_ACCESS_DENIED), whatever is done to the folder's name meanwhile.
    bool open(const Folder& folder, std::string_view name, Access access, Share share,
              Disposition disposition = Disposition::OpenExisting);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Bytes read (short at end of file) or -1.
    int64_t readAt(void* buffer, size_t length, uint64_t offset);
    bool writeAt(const void* buffer, size_t length, uint64_t offset);
    int64_t size();
    bool truncate(uint64_t length);
    bool sync();
    // Makes the file's name durable: a sync of the folder that holds it, for a name that a create
    // or a rename (replaceWith) gave it and that a commit then relies on. Never per save: it
    // costs a flush of the device.
    bool syncFolder();
    // Writes the file's changed bytes to its device (with wait: and waits until the device has
    // them), without the flush of the device's cache that sync() ends with.
    bool writeOut(bool wait);
    // Whether a sync of this file also makes durable what `other` wrote out before that sync
    // began: both on one device under ext2/3/4 or XFS, whose syncs end with a flush of the
    // device's whole cache. Only for bytes written into blocks the other file already had on disk:
    // the map of blocks new to a file is not written out.
    bool syncCovers(File& other);
    // Every byte below the file's end has its block (no holes).
    bool whole();
    // No other handle (of this process or another) holds the file open now.
    bool soleHolder();
    // As ShareCheck, with this handle left out: whether an open with this access and sharing
    // would clash with the other handles open on the file now. Nothing is taken.
    int shareClash(Access access, Share share);

    // Exclusive byte-range locks owned by this open file (not the process). Offsets may lie
    // anywhere below 4 GiB; the range above is the sharing emulation's. wait: block until granted.
    // Refused: ERROR_LOCK_VIOLATION. Unlike Windows, ranges one handle locks merge, and an unlock
    // frees exactly the bytes it names (so never unlock a record inside a held file lock).
    // A handle on a file with the read-only attribute can take only shared locks.
    bool lock(uint64_t offset, uint64_t length, bool wait = false);
    bool unlock(uint64_t offset, uint64_t length);

    // Replaces this file, which this handle holds exclusively, with the complete file `other`
    // (written under a temporary name and opened exclusively): other takes this one's name and
    // this handle takes other's place. The exclusive hold never lapses. What takes the name is
    // the file other holds, checked after the names were swapped: if its entry was replaced
    // meanwhile, the names are put back and the call fails (ERROR_ACCESS_DENIED).
    bool replaceWith(File& other);

    // Swaps the names of this file and `other`, both held exclusively by these handles: each handle
    // keeps its file, which now bears the other's name, so a complete file takes a name and the file
    // it displaces stays whole for putting back (a second swap). Atomic where the file system swaps
    // names; elsewhere (network mounts) three renames through a spare name, during which this name
    // is briefly missing.
    bool exchangeWith(File& other);
    // Gives the file this handle holds exclusively the name `to` in its folder, as MoveFile would
    // (replaceExisting: over a file that no handle holds), and keeps holding it: a file built
    // under a temporary name is never unheld under that name, where a copy starting meanwhile
    // purges the temporary files nobody holds. A file opened in a held folder takes a bare name
    // there, through that folder's handle. As with replaceWith, only the file this handle holds
    // takes the name: an entry put in its place meanwhile is never left under it.
    bool moveTo(std::string_view to, bool replaceExisting = false);
    int lastError() const { return lastError_; }  // Windows code of the last failure
    int lastErrno() const { return lastErrno_; }
    const std::string& path() const { return path_; }  // full Windows path
    int nativeHandle() const { return fd_; }

private:
    bool fail(int winError, int err = 0);
    bool failErrno(int err);
    // 0 when open, -1 to look the name up again, else the failure (set).
    int openHandle(int dir, const std::string& entry, const struct stat* existing, Access access, Share share,
                  Disposition disposition, bool plain);

    bool learnDevice();  // device_ and flushesDevice_, looked up once per open

    int fd_ = -1;
    int dir_ = -1;        // opened in a held folder: a descriptor of that folder, and entry_ its name there
    std::string entry_;
    uint64_t device_ = 0;  // st_dev + 1 once known
    bool flushesDevice_ = false;
    bool fdWritable_ = false;  // the descriptor was opened for writing (exclusive locks possible)
    int lastError_ = 0;
    int lastErrno_ = 0;
    std::string path_;
    std::string hostPath_;
    Share share_ = Share::DenyNone;
    Access access_ = Access::Read;
};

// A read-only view of a file's bytes through the system's file cache: reading it sees what the
// file holds at that moment, as readAt does, without a system call. Views are made only on local
// file systems, where every copy's reads and writes meet in one cache. Bytes that the file no
// longer reaches (cut short by a program that keeps no locks) read as a failure, never a crash.
class FileView {
public:
    FileView() = default;
    ~FileView() { reset(); }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // Copies bytes [offset, offset + length) of the file into out, mapping it (again) when the
    // view does not reach them yet. False when the view cannot serve them: the file's system takes
    // no views, the file is shorter, or the map failed; the caller then reads the file.
    bool read(File& file, void* out, size_t length, uint64_t offset);
    // Forgets the map (the file was cut or replaced by this handle).
    void reset();

private:
    bool cover(File& file, uint64_t end);

    const char* base_ = nullptr;
    size_t mapped_ = 0;   // bytes mapped, with room for the file to grow
    uint64_t known_ = 0;  // the file's size as last seen, within the map: reads below it need no look
    bool refused_ = false;
};


// A program that works for others in a folder they can write (the command-file server) opens only
// regular files that are not symbolic links, so nobody can point it at a file outside the folder.
// Once set, every open refuses anything else (ERROR_ACCESS_DENIED), creates only new entries, and
// a delete removes a link itself, never what it leads to. The farm program leaves it off.
void SetPlainFilesOnly(bool on);
bool PlainFilesOnly();

// The data folder, whose entries others may plant: every file of it reached by path is opened,
// created, moved and deleted by the rule above (the folder's own name may be a link; its entries
// are never followed), whatever the global setting. Set at the start, before any other thread
// runs, to the folder given (the current one); "" forgets it. 0 or the Windows error.
int SetDataFolder(std::string_view path);

// The rule above for the life of a scope, then as it was: for the farm program's work on what
// others may have planted in the data folder (the start's tidying, the backup's reading).
class PlainFilesScope {
public:
    PlainFilesScope() : before_(PlainFilesOnly()) { SetPlainFilesOnly(true); }
    ~PlainFilesScope() { SetPlainFilesOnly(before_); }
    PlainFilesScope(const PlainFilesScope&) = delete;
    PlainFilesScope& operator=(const PlainFilesScope&) = delete;

private:
    bool before_;
};

// What a name is, the entry itself: a link at its end is not followed.
enum class EntryType { Missing, File, Folder, Link, Other /* a FIFO, a device, a socket */ };
EntryType GetEntryType(std::string_view path);

// A folder held open, for work in a folder that others can write, who may rename it away and put a
// link in its place at any moment: its entries are reached through its handle, so every step
// works in the folder that was opened, and no entry is followed as a link (a link is deleted or
// moved as a link). The folders above it are reached by path, links and all.
class Folder {
public:
    Folder() = default;
    ~Folder() { close(); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder at a path; one that is a link is refused (ERROR_ACCESS_DENIED). 0 or the
    // Windows error.
    int open(std::string_view path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }  // full Windows path, for messages

    // What an entry is, the entry itself.
    EntryType entryType(std::string_view name) const;
    // The names of its entries ("." and ".." left out). 0 or the Windows error.
    int list(std::vector<std::string>& names) const;
    // DeleteFile of an entry; a link goes as a link.
    int deleteFile(std::string_view name);
    // Makes its entries' names durable (FlushFolder).
    int flush();
    // Closes the handle and removes the folder, which must be empty; a link put in its place is
    // left (RemoveDirectory never follows one).
    int remove();

private:
    friend class File;
    friend int MoveFile(const Place&, const Place&, bool);
    // The entry's name on the disk: the one that matches without regard to case, else the name
    // as given (upper-cased with upperIfNew, as a created file is named).
    std::string entry(std::string_view name, bool upperIfNew = false) const;

    int fd_ = -1;
    std::string path_;
    std::string host_;
};

// An entry for MoveFile: a Windows path, or a name in a folder held open (never followed as a link).
class Place {
public:
    Place(std::string_view path) : name_(path) {}
    Place(const std::string& path) : name_(path) {}
    Place(const char* path) : name_(path) {}
    Place(const Folder& folder, std::string_view name) : folder_(&folder), name_(name) {}
    const Folder* folder() const { return folder_; }
    std::string_view name() const { return name_; }

private:
    const Folder* folder_ = nullptr;
    std::string_view name_;
};

// Whole-file operations, refused (ERROR_SHARING_VIOLATION) while any handle holds the file open
// (of another process or of this one). Each returns 0 on success or the Windows error code:
// ERROR_ACCESS_DENIED for a read-only file or a folder, ERROR_ALREADY_EXISTS when the target of a
// move exists and may not be replaced. A moved file's new name is upper-cased.
// FileExists: true for a file (not a folder).
int DeleteFile(std::string_view path);
// MoveFile (replaceExisting: MOVEFILE_REPLACE_EXISTING, over a file no handle holds). A side in a
// held folder is reached through its handle, and a link there is moved as a link. By path a folder
// moves too, and a file is copied to another disk, then erased; a held folder's entry never leaves
// its disk (ERROR_NOT_SAME_DEVICE).
int MoveFile(const Place& from, const Place& to, bool replaceExisting = false);
// CopyFileEx: copies a file with its contents, last-write time and read-only attribute. An existing
// target is replaced (unless failIfExists: ERROR_FILE_EXISTS), refused while any handle holds it
// open (ERROR_SHARING_VIOLATION) or when it is read-only (ERROR_ACCESS_DENIED); the source may
// not be held by a handle that denies reading. The copy is written beside the target under a
// temporary name and takes the target's name only when complete. progress is called as the copy
// proceeds (bytes done, total), first with 0; returning false cancels it (ERROR_REQUEST_ABORTED).
using CopyProgress = std::function<bool(uint64_t done, uint64_t total)>;
int CopyFileEx(std::string_view from, std::string_view to, const CopyProgress& progress = {}, bool failIfExists = false);
bool FileExists(std::string_view path);

// Whether an open of the file with this access and sharing would clash with the handles open on it
// now: 0, ERROR_SHARING_VIOLATION, or the error that finding the file gave. The file is looked at
// for reading only, so a program file can be tested while someone may be starting it, and the
// look takes no lock: any number of looks at once neither see each other nor refuse an open.
int ShareCheck(std::string_view path, Access access, Share share);


}  // namespace kolu::os
