// One open DBF table file: its header and field layout, record I/O, appends, the locks of the
// lock scheme, commit, pack and zap. Cursor state (current record, the record buffer, moving)
// belongs to the work area (workarea.h).
//
// DBF layout (integers little-endian):
//   0      version: 0x03 plain, 0xF5 with an FPT memo, 0x83 with an old DBT memo (0x30/0x31 Visual
//          FoxPro, whose header holds 263 more bytes after the terminator)
//   1-3    date of last update, YY (year - 1900), MM, DD
//   4-7    record count                 8-9    header length (offset of record 1)
//   10-11  record length, flag byte included
//   28     table flags                  29     code page mark (0x03 Windows-1252)
//   32...  field descriptors, 32 bytes each: 0-10 name (NUL-padded), 11 type, 12-15 offset of the
//          field in the record, 16 length, 17 decimals; then the terminator 0x0D
//   records from the header length: flag byte (' ' live, '*' deleted) and the fields; 0x1A after
//   the last record.
//
// Lock state (shared opens only; exclusive opens need none):
//   none --lockRecord(n)--> records {n} --lockRecord(m)--> records {m}
//   any  --lockFile()-----> file (held record bytes fall inside the range and merge into it)
//   file --lockRecord(n)--> file (succeeds at once, the file lock stays)
//   any  --unlockAll()----> none
// Only calls that change the held ranges are issued: unlocking one byte inside the held file
// range would split the open-file-description lock and open a hole in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lockgate.h"
#include "engine/memo.h"
#include "platform/os/file.h"

namespace kolu::db {

// One row of a table structure: name, type (C, N, D, L, M), length, decimals.
struct FieldDef {
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
    friend bool operator==(const FieldDef&, const FieldDef&) = default;
};
using Structure = std::vector<FieldDef>;

// What settling a table's end took off it.
struct Uncounted {
    uint32_t rows = 0;      // rows its count named that it counts no more
    uint32_t missing = 0;   // of those, rows of which the file held no byte: lost, to be entered again
    std::string keptAside;  // full path of the file holding the bytes cut off, "" when none were
    bool notKept = false;   // rows to take off were found but their bytes could not be kept aside:
                            // the table was left as it was (Settle fails)
};

// The name the bytes cut off a table are kept under, try `n` (1, 2, ...): the table's base name
// with ".DBR" ("PRODUZIO.DBR", then "PRODUZIO_2.DBR", ...). Not a temporary name, so the start's
// tidying keeps it, and one the backup takes (it matches "*.DB?") while nothing opens it as a
// table, memo or bag.
std::string KeptAsideName(std::string_view tablePath, int n);

struct Field : FieldDef {
    uint32_t offset = 0;  // in the record, after the flag byte
};

// The on-disk path for a table name: ".DBF" is added when the file-name part has no extension,
// and a trailing dot keeps the name bare ("NET." is the file NET).
std::string TableFileName(std::string_view name);
// The memo file of a table file: its extension replaced by the memo extension setting.
std::string MemoFileName(std::string_view tablePath);

// Syncs the files at once (each but the first from a helper thread): the system joins flushes
// that wait together. A file after the first that is marked in covered (its changes only overwrite
// blocks it has on disk) and whose durability the first one's sync brings (File::syncCovers) is
// only written out before that sync, and keeps its mark; every other mark is cleared. Whether each
// one reached the disk (its lastError() tells why not).
std::vector<bool> SyncTogether(const std::vector<os::File*>& files, std::vector<bool>* covered = nullptr);

class Table {
public:
    Table();
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Creates the table (and its memo file when a field is M) from the structure rows, replacing
    // any. Bad rows raise a create error; false after any raised error.
    static bool Create(std::string_view path, const Structure& structure);

    // For a table file nobody holds open (it is opened exclusively here): rows its count names
    // past the file's end, a table cut short or a count that reached the disk without its rows,
    // are counted no more. With tornRows (a write may have been interrupted: its bag lost, or left
    // with changes unsynced), so are rows at its end whose bytes no whole write leaves: the old
    // end mark and zeros where the row's first page should be, or zeros from a page boundary
    // inside the row to its end with its end mark lost as well. Every whole row another writer
    // or this engine wrote is kept, zero bytes and all. Whatever is cut off the file is first
    // kept aside, whole and synced, in a file of the table's folder (KeptAsideName) that the
    // start's tidying leaves; uncounted, when given, says what was done. False when the file
    // cannot be opened so or read, or its bytes cannot be kept aside: nothing is changed then.
    // Nothing is raised.
    static bool Settle(std::string_view path, bool tornRows, Uncounted* uncounted = nullptr);

    // Opens path (already a file name: see TableFileName). Raises the open error (21, with the OS
    // code; CanDefault for a sharing violation) or corruption (32/1012); false after a raise.
    bool open(std::string_view path, bool shared, bool readOnly);
    // Opens the table `name` of a folder held open, its memo file with it, through the folder's
    // handle: for files in a folder that others can swap for a link meanwhile.
    bool open(const os::Folder& folder, std::string_view name, bool shared, bool readOnly);
    // Writes what is pending and releases every lock.
    void close();
    bool isOpen() const { return file_.isOpen(); }
    bool shared() const { return shared_; }
    bool readOnly() const { return readOnly_; }
    const std::string& path() const { return path_; }  // full Windows path
    uint8_t version() const { return version_; }
    const std::vector<Field>& fields() const { return fields_; }
    Structure structure() const;
    int fieldIndex(std::string_view name) const;  // 0-based, -1 when there is none
    uint32_t recordLength() const { return recordLength_; }
    uint32_t headerLength() const { return headerLength_; }
    MemoFile* memo() { return memo_.isOpen() ? &memo_ : nullptr; }

    // The record count known; refreshCount() reads it again from the header (shared opens).
    uint32_t recCount() const { return count_; }
    // The rows on disk: the count without a row this open appended and has not written yet.
    uint32_t writtenCount() const { return pendingRow_ ? pendingRow_ - 1 : count_; }
    bool refreshCount();

    // Record images of recordLength() bytes. Raises on I/O failure; false after a raise.
    bool readRecord(uint32_t recno, char* image);
    bool writeRecord(uint32_t recno, const char* image);
    // For moves forward in record order: a shared open reads a run of records ahead and serves
    // the next ones from it for a short while. Any other read, any write and every lock change
    // drop the run, so a lock or a move elsewhere always reads the file.
    bool readNextRecord(uint32_t recno, char* image);

    // Forgets a row appended by this shared open that was never written (nothing of it is on disk).
    void dropAppended(uint32_t recno);

    // Appends a blank record under the append byte and returns its number. A shared open writes
    // it (row, then count) at its first writeRecord; until then it reads blank. Unless the file lock
    // is held, the new record is locked (dropping the other record locks); when that lock is
    // refused (another copy holds the file lock) nothing is appended and the append-lock error
    // (40, CanDefault) is raised. 0 after a raise.
    uint32_t appendBlank();

    // Data and header to disk, together with the files alongside (a commit's index files): all
    // are synced at once, so that the system can join their flushes. outcomes, when given, gets
    // whether each of those files reached the disk. False after a raised error of the table's own.
    // covered: as SyncTogether's, for the files alongside.
    // What a commit returned for survives a power cut; the change not yet committed is not atomic:
    // rows are rewritten in place with no journal, so a row that straddles a 4 KiB page of the file
    // may come back with its bytes before the page's start from one version and the rest from the other.
    bool commit(const std::vector<os::File*>& alongside = {}, std::vector<bool>* outcomes = nullptr,
                std::vector<bool>* covered = nullptr);

    // Locks (always granted on exclusive opens). None of them waits: a refusal returns false.
    // An open holds one row lock at most: lockRecord gives back the open's other row first (the
    // lock order check rests on it, engine/lockgate.h).
    bool lockRecord(uint32_t recno);
    void unlockRecord(uint32_t recno);
    bool lockFile();  // re-reads the record count and drops cached rows
    void unlockAll();
    bool fileLocked() const { return fileLocked_; }
    bool recordLocked(uint32_t recno) const;
    const std::vector<uint32_t>& lockedRecords() const { return recordLocks_; }
    // For index repairs: takes row recno's lock byte for a moment, unless this open holds it
    // already (taken false); false when another copy holds it, that is, is still writing the
    // row. releaseRow lets go of a byte holdRow took.
    bool holdRow(uint32_t recno, bool& taken);
    void releaseRow(uint32_t recno);
    // Writes are allowed: exclusive, or the file or that record locked.
    bool mayWrite(uint32_t recno) const { return !shared_ || fileLocked_ || recordLocked(recno); }

    // Where a copy's bytes go: (bytes, length, offset in the copy); false when they cannot be kept.
    using CopySink = std::function<bool(const char*, size_t, uint64_t)>;
    // Copies the table as its header counts it into `out` from offset 0: the header, count rows
    // and the end byte, whatever the file holds past them; and its memo file whole into memoOut
    // when both exist. For a snapshot: the caller holds the file lock (or an exclusive open), so
    // nothing moves meanwhile. Reads raise as usual; a sink that refuses raises nothing. False
    // after either.
    bool copyCounted(const CopySink& out, const CopySink* memoOut);

    // Rebuild beside the old file and replace it (exclusive opens only; raises 37 otherwise).
    bool pack();  // drops deleted records
    bool zap();   // drops every record

    // The table password: kept per open table for the table-access layer; no table is encrypted.
    const std::string& password() const { return password_; }
    void setPassword(std::string password) { password_ = std::move(password); }

private:
    friend OpenLocks LocksOf(const Table& open);
    bool openWith(const os::Folder* folder, std::string_view path, bool shared, bool readOnly);
    void release();  // close's clean-up, on its normal and its error path alike
    bool corrupt(const char* what);
    bool ioError(int gen, int sub, const char* operation, int os = -1);
    bool parseHeader(const std::vector<unsigned char>& header, int64_t fileSize);
    bool readAt(void* buffer, size_t length, uint64_t offset);
    bool writeAt(const void* buffer, size_t length, uint64_t offset);
    bool flushCache();
    void dropCache();
    bool writeHeaderCount();
    bool writeAppended(const char* image);
    bool lockNextRow(bool& busy);  // the row after the count, for an append
    bool writeEofMark();
    bool rebuild(bool keepLive);
    void dropReadAhead() { aheadCount_ = 0; }
    uint64_t recordOffset(uint32_t recno) const { return headerLength_ + uint64_t(recno - 1) * recordLength_; }
    // After a failed write: cuts the file back to the rows the count covers and its end mark.
    void trimToCount(uint32_t count);
    void trimAppendLeftover();

    os::File file_;
    MemoFile memo_;
    std::string path_;
    bool shared_ = false;
    bool readOnly_ = false;
    uint8_t version_ = 0x03;
    uint32_t headerLength_ = 0;
    uint32_t recordLength_ = 0;
    uint32_t count_ = 0;
    uint32_t pendingRow_ = 0;  // appended by this shared open, neither written nor counted on disk yet
    bool headerDirty_ = false;
    bool unsynced_ = false;  // this handle wrote since its last sync: a commit has something to flush
    std::vector<Field> fields_;
    std::vector<unsigned char> headerImage_;  // header bytes as read, for pack and zap

    bool fileLocked_ = false;
    bool appendHeld_ = false;  // appendBlank holds the append byte
    std::vector<uint32_t> recordLocks_;

    // Exclusive opens read and write through a block cache (nobody else can change the file).
    struct Cache;
    std::unique_ptr<Cache> cache_;

    // Rows read through a view of the file where its file system allows one (see os::FileView).
    os::FileView view_;

    std::vector<char> ahead_;
    uint32_t aheadFirst_ = 0;
    uint32_t aheadCount_ = 0;
    int64_t aheadTime_ = 0;  // steady clock, milliseconds

    std::string password_;
};

}  // namespace kolu::db
