// CDX compound index files (the FoxPro compact compound layout): a bag of tags, each a B-tree of
// (key, record number) entries in ascending key order, shared by several copies of the program.
//
// File layout (512-byte pages; every pointer is a byte offset into the file):
//
//   offset  size  what
//   0       1024  header of the tag directory (itself a compact index: tag names -> tag header offset)
//   1024     512  first page of the directory's tree
//   ...     1024  one header per tag: root, key length, options, key and FOR expression texts
//   ...      512  interior pages (full keys + big-endian record number and child offset) and
//                 compressed leaf pages (per-page bit widths, keys packed from the page's end)
//
// Header fields (all little-endian):
//   0 root page | 4 first free page (-1 none; kept in the directory's header for the whole file)
//   8 change counter (raised by every writer; readers drop their cached pages when it moved)
//   12 key length | 14 options (0x01 unique, 0x08 FOR, 0x20 compact, 0x40 compound) | 15 signature
//   16 key type letter ('C', 'N', 'D'; our own, in the reserved area) | 502 order (0 ascending)
//   20 rows covered, 24 the same xor 0x4B4F4C55 (directory header only; our own, in the reserved
//      area): every table row up to that number has its keys in every tag of the bag
//   28 journal offset, 32 the same xor 0x4B4A4E4C (directory header only; our own): set while a
//      change of several pages is being written; the journal, after the pages in use, holds
//      0 magic 0x4C4E4A4B | 4 page count n | 8 file size before the change | 12 n page offsets,
//      then from the next page boundary the n page images from before the change
//   36 row in flux, 40 the same xor 0x4B524F57 (directory header only; our own): set before a
//      table row whose keys change is written, cleared with its keys, the writer lock held all
//      along; so a mark seen under the lock was left by a copy that died (or whose write failed)
//      in between, and names the row whose keys are settled from the row itself: at the next
//      lock, or before a copy's own mark goes over it
//   44 0x4B445254, 48 its complement (directory header only; our own): a copy may have changes of
//      this bag that are not on the disk yet. Set and synced before the first change of a bag
//      that had none (so that no page of a change reaches the disk before it), cleared when the
//      last copy holding the file closes it after its sync. Found set in a file that nobody holds,
//      it tells of a power cut (or a kill) after which the pages cannot be trusted.
//   504 length of both expressions | 506 FOR expression length | 510 key expression length
//   512 key expression, NUL, FOR expression, NUL (the lengths count the NUL)
//
// Concurrency: writers hold the index writer lock (65,537 bytes from 4,294,901,759) for a whole
// change; readers hold one random byte of the 65,536 above while they read pages from the file.
// Cached pages are a consistent picture of the file as of one value of the change counter, so an
// operation whose pages are all cached and whose counter has not moved needs no lock.
//
// The code is in three parts, each with its invariants at its top: cdx_page.h/.cpp (the page
// layouts, their encoding and decoding), cdx_tree.h and its four files (the B-tree of one tag, the
// directory, the deep check, the build) and cdx_cache.h/.cpp (the page cache with the lock and
// change-counter protocol).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os/file.h"

namespace kolu::db {

class CdxFile;
class CdxTag;
struct LeafData;
namespace cdx {
struct Corrupt;
}

enum class KeyType : char { Character = 'C', Numeric = 'N', Date = 'D' };

// Key encodings: byte order is value order.
std::string NumberKey(double value);      // 8 bytes
std::string DateKey(int32_t julian);       // the Julian day as a number key; the empty date is 0
double NumberFromKey(std::string_view key);

constexpr int kMaxKeyLength = 240;

struct KeyEntry {
    std::string key;  // always the tag's full key length
    uint32_t recno = 0;
};

// The keys an order is limited to: those whose first bytes (as many as the value has) are not
// below top and not above bottom. An absent value leaves that end open.
struct KeyRange {
    std::optional<std::string> top;
    std::optional<std::string> bottom;
};

// A remembered place in a tag, so that moving on costs no new descent while the file is unchanged.
struct CdxCursor {
    KeyEntry entry;
    const CdxTag* tag = nullptr;
    uint32_t page = 0;
    int index = -1;
    uint64_t generation = 0;
    bool valid = false;
    std::shared_ptr<const LeafData> leaf;  // the decoded page, while generation is the file's
};

// The record numbers a tag's entries name, as CdxFile::verify met them: those up to a limit one by
// one, the others by the highest.
struct TagRows {
    std::vector<uint64_t> bits;  // bit r: row r has an entry
    uint32_t highest = 0;
    bool twice = false;  // a row up to the limit has two entries
    bool has(uint32_t r) const { return r / 64 < bits.size() && (bits[r / 64] >> (r % 64) & 1); }
};

// Keys collected for a build: any order, sorted by the build.
class KeyBatch {
public:
    explicit KeyBatch(int keyLength) : keyLength_(keyLength) {}
    void add(std::string_view key, uint32_t recno);  // cut or padded to the key length by the caller
    // Room for one more key of the key length, filled by the caller.
    char* append(uint32_t recno) {
        if (used_ + size_t(keyLength_) > capacity_) grow(recnos_.size() + 1);
        recnos_.push_back(recno);
        used_ += size_t(keyLength_);
        return keys_.get() + used_ - size_t(keyLength_);
    }
    size_t size() const { return recnos_.size(); }
    int keyLength() const { return keyLength_; }
    void reserve(size_t n);

private:
    friend class CdxFile;
    int keyLength_;
    void grow(size_t keys);
    // Keys one after the other; left uninitialised until written (a build holds millions).
    struct Free {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, Free> keys_;
    size_t used_ = 0, capacity_ = 0;
    std::vector<uint32_t> recnos_;
};

class CdxTag {
public:
    const std::string& name() const { return name_; }
    const std::string& keyExpr() const { return keyExpr_; }
    const std::string& forExpr() const { return forExpr_; }
    int keyLength() const { return keyLength_; }
    bool unique() const { return unique_; }
    KeyType keyType() const { return keyType_; }
    char padByte() const { return keyType_ == KeyType::Character ? ' ' : '\0'; }
    CdxFile& bag() const { return *file_; }
    // The full-length key for a value: character keys blank-padded or cut.
    std::string fullKey(std::string_view value) const;

    // Reading. Each takes the reader lock when it needs the file; false when there is no such key.
    bool first(const KeyRange& range, CdxCursor& cur);
    bool last(const KeyRange& range, CdxCursor& cur);
    // The next or previous key within the range; false (cursor unchanged) at either end.
    bool next(const KeyRange& range, CdxCursor& cur);
    bool prev(const KeyRange& range, CdxCursor& cur);
    // Places the cursor on (key, recno) or, when it is gone, on the first key after it.
    bool locate(const KeyEntry& at, const KeyRange& range, CdxCursor& cur);
    // Exact: the first key beginning with value. Soft: the first key not less than value.
    bool seek(std::string_view value, bool soft, const KeyRange& range, CdxCursor& cur);
    // 1-based place of (key, recno) among the keys of the range; 0 when it is not among them.
    uint32_t keyNo(const KeyEntry& at, const KeyRange& range);
    uint32_t keyCount(const KeyRange& range);
    bool keyGoto(uint32_t n, const KeyRange& range, CdxCursor& cur);
    bool contains(const KeyEntry& at);
    // A read found the entry at `read` disagreeing with the row it names: disagrees() reads the row
    // again and tells whether it still does. Run under the reader lock, so that a change another
    // copy is making (row first, keys after, under the writer lock) ends first. Changed when the tag
    // no longer holds the entry: the file changed since the read, which is to be made again. While
    // nothing changed, the entry is where the read found it, even where a descent by its key would
    // not lead. Damage when the tag still holds the entry, no change a dead copy left names the row,
    // and the row still disagrees: then the corruption error is raised (Failed). Reached otherwise.
    enum class Confirmed { Reached, Changed, Failed };
    Confirmed confirmEntry(const CdxCursor& read, const std::function<bool()>& disagrees);
    // Every entry in order (checks and tools).
    void forEach(const std::function<void(const KeyEntry&)>& visit);

    // Writing, under the writer lock (taken here unless the caller holds it). insert is false when
    // a unique tag already holds the value; remove is false when the entry is not there.
    bool insert(std::string_view key, uint32_t recno);
    bool remove(std::string_view key, uint32_t recno);
    void clear();

private:
    friend class CdxFile;
    struct Probe;
    struct Pos {
        uint32_t page = 0;
        int index = 0;
        bool end = true;
    };
    struct PathStep {
        uint32_t page;
        int index;
    };
    struct Child {
        std::string key;
        uint32_t recno;
        uint32_t page;
    };

    CdxTag(CdxFile* file, uint32_t header) : file_(file), header_(header) {}
    void loadHeader();
    uint32_t root();
    Pos lowerBound(const Probe& probe, std::vector<PathStep>* path = nullptr);
    bool normalize(Pos& p);
    bool stepNext(Pos& p);
    bool stepPrev(Pos& p);
    Pos firstPos();
    Pos lastPos();
    uint32_t edgeLeaf(bool last);
    Pos rangeBegin(const KeyRange& range);
    Pos rangeBeginNear(const KeyRange& range, const CdxCursor& cur);
    Pos rangeEnd(const KeyRange& range);  // one past the last key of the range
    bool inRange(const KeyRange& range, const char* key) const;
    void fill(const Pos& p, CdxCursor& cur);
    void fill(const Pos& p, CdxCursor& cur, std::shared_ptr<const LeafData> leaf);
    bool stepInLeaf(CdxCursor& cur, int step, const KeyRange& range, bool& result);
    bool fillInRange(const Pos& p, const KeyRange& range, CdxCursor& cur);
    Pos reposition(const CdxCursor& cur, bool& exact);
    uint32_t distance(Pos from, const Pos& to);
    void checkStep(const Pos& p, const KeyEntry& from, bool forward);
    // verify's walk of this tag's tree: claim is called on every page reached, headers (the
    // directory only) receives the record numbers of its leaves, rows (a tag's, when given) notes
    // them.
    void verifyTree(const std::function<void(uint32_t)>& claim, std::vector<uint32_t>* headers,
                    TagRows* rows = nullptr);
    // Every leaf in key order with the count of keys before it: long counts and jumps without a
    // walk, kept while the file does not change.
    struct LeafMap {
        uint64_t generation = 0;
        std::vector<uint32_t> pages;
        std::vector<uint32_t> before;  // one more than pages: the last is the total
        std::unordered_map<uint32_t, uint32_t> place;
    };
    const LeafMap& leafMap();
    uint32_t placeOf(const LeafMap& map, const Pos& p);
    bool doInsert(std::string_view key, uint32_t recno);
    bool doRemove(std::string_view key, uint32_t recno);
    void writeLeaf(uint32_t page, const std::vector<KeyEntry>& entries, std::vector<PathStep>& path);
    void updateParents(const std::vector<PathStep>& path, int level, const char* key, uint32_t recno);
    void replaceInParent(std::vector<PathStep>& path, int level, std::vector<Child> children);
    void removeFromParent(std::vector<PathStep>& path, int level);
    void unlink(uint32_t page, uint32_t left, uint32_t right);
    void freeTree(uint32_t rootPage);

    CdxFile* file_;
    uint32_t header_;
    std::string name_, keyExpr_, forExpr_;
    int keyLength_ = 0;
    bool unique_ = false;
    KeyType keyType_ = KeyType::Character;
    LeafMap leafMap_;
};

class CdxFile {
public:
    ~CdxFile();
    CdxFile(const CdxFile&) = delete;
    CdxFile& operator=(const CdxFile&) = delete;

    // Opens an existing bag (shared: with the lock protocol); raises the open error (21) and
    // returns null when it cannot be opened, the corruption error when its directory is damaged.
    static std::unique_ptr<CdxFile> Open(std::string_view path, bool shared, bool readOnly = false);
    // Writes a fresh, empty bag over whatever file had that name; under a scratch name (AsideName)
    // always a new file, whatever stood there going as itself.
    static std::unique_ptr<CdxFile> Create(std::string_view path, bool shared);
    // The name of the file a bag is built in before it takes the bag's name: 0x7F before the
    // file-name part, as every scratch file of the program (purged at the next start).
    static std::string AsideName(std::string_view path);

    // Exclusive opens: the complete bag `fresh` (an exclusive Create, its tags built) is synced
    // and renamed over this one's name, and this object reads it from then on; its tag objects
    // keep their identity where fresh has a tag of the same name. False after a raised error,
    // this bag unchanged.
    bool replaceWith(CdxFile& fresh);
    // Exclusive opens: the bag, synced, takes the name `path` (over a file nobody holds) while
    // this object keeps holding it. 0, or the Windows error of the sync or the rename (not raised).
    int takeName(std::string_view path);

    const std::string& path() const { return file_.path(); }
    bool shared() const { return shared_; }
    size_t tagCount() const { return tags_.size(); }
    CdxTag& tag(size_t i) { return *tags_[i]; }
    CdxTag* findTag(std::string_view name);  // without regard to case

    // Builds the tag from the keys (replacing a tag of that name), in one write; null when an
    // error was raised and its handler let the build end. covers: the table's row count when the
    // keys are those of every row, none when the build took some rows only.
    CdxTag* buildTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, KeyType type,
                     bool unique, KeyBatch& keys, std::optional<uint32_t> covers = std::nullopt);

    // How many table rows the keys of every tag cover (each row up to it has its keys), kept by
    // every copy that appends through the bag, so that rows appended by a copy that died before
    // it wrote their keys can be told apart. Unknown in a bag made elsewhere; Off in a bag whose
    // orders hold some rows only by design, and in a copy's scratch bag (its file name begins
    // with 0x7F), which other copies never keep up to date.
    struct Coverage {
        enum State { Unknown, Off, Rows } state = Unknown;
        uint32_t rows = 0;
    };
    Coverage coverage();
    // Inside a write hold: rows up to `rows` are covered (nothing changes in an Off bag).
    void setCoverage(uint32_t rows);
    bool readOnly() const { return readOnly_; }

    // A change of a table row whose keys change: inside a write hold that lasts until its keys are
    // written, markRow(row) comes before the row is written (one small write of the first page,
    // raised on failure: false), and the hold's end clears it. A copy killed in between leaves
    // the mark, which no live writer can hold: rowInFlux() gives that row (0 when none; without
    // a system call where the first page is mapped), and clearRow(), inside a write hold, ends it
    // once the caller has set the row's keys right in every tag. markRow writes over whatever
    // mark stands: the caller settles another row's mark first, in a hold of its own.
    bool markRow(uint32_t row);
    uint32_t rowInFlux();
    void clearRow();
    // Every row in flux (kEveryRow): the table is about to be replaced by one with other row
    // numbers, and this bag with it. Written and synced at once; the bag that replaces this one
    // has no mark, and a copy that finds it left builds every tag again from the table. False
    // after a raised error.
    static constexpr uint32_t kEveryRow = 0xFFFFFFFFu;
    bool markStale();

    // Whether the bag at path, which nobody may hold open, was left with changes that may not have
    // reached the disk (see the layout above); false also when it cannot be looked at so.
    static bool LeftUnsynced(std::string_view path);
    // Sets the unsynced mark now unless this copy knows it set: before the table's rows change,
    // so that a power cut that keeps a row's write finds the mark too. False after a raised error.
    bool markUnsynced();

    // Holds the writer lock across several changes (re-entrant); the change counter is raised
    // and the changed pages written when the outermost hold ends.
    void beginWrite();
    void endWrite();
    // Ends a hold that a raised error broke out of: unwritten changes are dropped, nothing raised.
    void abandonWrite() noexcept;

    // Pages written since the last sync reach the disk (the table's commit and every build call
    // it; closing does it quietly). False after a raised write error.
    bool sync();
    // The same in two steps, for a commit that syncs this file together with its table: the file
    // to sync (null when nothing is pending), then whether that worked (false raises the error).
    os::File* pendingSync() { return unsynced_ && writeDepth_ == 0 ? &file_ : nullptr; }
    // full: the file itself was synced; else its pages were written out ahead of a sync that
    // covers them (allowed when overwritesOnly()).
    bool finishSync(bool ok, bool full = true);
    // Whether every change since the last sync was this copy's and only overwrote pages the file
    // had on disk then: their blocks are already mapped, so writing them out before a sync of
    // another file on the same device makes them durable with it.
    bool overwritesOnly() const {
        return syncedWhole_ && !truncated_ && fileSize_ == syncedSize_ && counter_ == uint32_t(syncedCounter_ + ownChanges_);
    }

    // Pages kept in memory at most (tests make it small).
    void setCacheLimit(size_t pages) { cacheLimit_ = pages; }

    // Walks every page the bag uses, each once: the directory's tree and every tag's, level by
    // level, and the free list. Finds the damage a descent or a walk meets only on the paths it
    // takes: a page reached twice (a loop, or a page two parents share), a sibling that is not the
    // page beside it, keys out of order or outside the bounds their parent gives, leaves at
    // uneven depths, a record number 0. One reading operation: a copy writing meanwhile waits for
    // it. rows, when given, gets for each tag(i) the record numbers its leaves hold: those up to
    // `limit` one by one, the others by the highest. False after the corruption error was raised.
    bool verify(std::vector<TagRows>* rows = nullptr, uint32_t limit = 0);

private:
    friend class CdxTag;
    struct Page {
        uint8_t raw[512];
        bool dirty = false;
        bool pinned = false;  // kept until the file changes: a dead copy's journal read in, or a read-only copy's own change
    };
    struct Journal {
        std::vector<uint8_t> data;
        uint32_t n = 0, headPages = 0, size = 0;
        uint32_t offset(uint32_t i) const { return cdxWord(data.data() + 12 + 4 * i); }
        uint8_t* image(uint32_t i) { return data.data() + size_t(headPages + i) * 512; }
    };
    static uint32_t cdxWord(const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    struct RecentLeaf {
        uint32_t offset = 0;
        uint64_t generation = 0;
        uint64_t used = 0;  // when it last served: the least recent one gives way
        const CdxTag* tag = nullptr;
        std::shared_ptr<const LeafData> data;
    };
    // Decoded leaves kept: enough for the few walks a report interleaves over one order (each
    // going on from where it was), few enough that a walk never keeps a copy of the order.
    static constexpr int kRecentLeaves = 8;

    CdxFile() = default;
    void loadDirectory();
    // Runs a reading operation: from the cache alone when the counter has not moved, else under
    // the reader lock. Corruption found inside is raised here; the handler's answer ends it.
    template <class T, class F>
    T reading(T fallback, F&& op, bool locked = false);  // locked: never from the cache alone
    // Runs a change under the writer lock; a corruption found inside leaves the file as it was.
    template <class T, class F>
    T writing(T fallback, F&& op);
    void refreshIfChanged();  // under a lock: drop the cache when another copy wrote
    uint32_t pendingJournal();  // the journal offset in the file's first page, 0 when none
    Journal loadJournal(uint32_t journal);
    void rollBack(uint32_t journal);
    void overlay(uint32_t journal);
    void clearUnsynced();
    void lockHold();    // the writer lock, or a read-only copy's reader lock for its changes in memory
    void unlockHold();
    uint64_t writeJournal(const std::vector<uint32_t>& dirty, uint32_t at);  // its bytes
    uint32_t readCounter();
    uint32_t peekCounter();
    void mapHeader();
    void dropCache();
    void discardDirty();
    void evict();
    size_t pageLimit() const;  // bound on any walk: the file's page count
    const uint8_t* page(uint32_t offset);
    uint8_t* writablePage(uint32_t offset);
    uint8_t* freshPage(uint32_t offset);  // a page just added to the ones in use: zeros, changed
    uint8_t* markChanged(uint32_t offset, Page& pg);  // pg, at offset, to be written at the hold's end
    std::shared_ptr<const LeafData> leaf(uint32_t offset, const CdxTag& tag);
    const uint8_t* keepRead(uint32_t offset, uint64_t start, uint64_t end, int64_t got);
    uint32_t allocPage(uint32_t growBy = 1);  // growBy: pages added when the file must grow
    uint32_t allocHeader();
    // buildTag's pages, written past the end and bypassing the cache; then the end moves past them.
    void writeFresh(const uint8_t* data, size_t bytes, uint64_t offset);
    void extendTo(uint64_t end);
    void startOver(uint32_t end);  // the file's pages in use end here again (a rebuild of its only tag)
    // buildTag's steps (cdx_build.cpp).
    struct BuildOutput;
    struct SortedKey {
        uint64_t head;
        uint32_t idx;
        uint32_t recno;
    };
    static void sortKeys(SortedKey* items, size_t n, const char* keys, const uint32_t* recnos, int keyLength);
    std::vector<CdxTag::Child> writeLeaves(BuildOutput& out, const SortedKey* items, size_t n, const char* keys,
                                           int keyLength, char pad, bool unique);
    uint32_t writeInteriorLevels(BuildOutput& out, std::vector<CdxTag::Child> level, int keyLength);
    CdxTag* writeTagHeader(uint32_t header, CdxTag* existing, const std::string& tagName, uint32_t root, int keyLength,
                           bool unique, KeyType type, std::string_view keyExpr, std::string_view forExpr,
                           std::optional<uint32_t> covers);
    void freePage(uint32_t offset);
    void flushDirty();
    void checkTreePage(uint32_t offset) const;
    void lockReader();
    void unlockReader();
    void raiseCorruption(const cdx::Corrupt& where);
    bool scratch() const;
    Coverage coverageIn(const uint8_t* header) const;
    void writeCoverage(uint32_t rows);  // inside a write hold
    void raiseIo(bool write, int osCode, const char* operation);

    os::File file_;
    bool shared_ = false;
    bool readOnly_ = false;
    uint64_t readerByte_ = 0;
    std::unordered_map<uint32_t, Page> cache_;
    std::vector<uint32_t> dirtyList_;  // pages made dirty since the last write-out (some may be gone)
    std::vector<uint8_t> readBuffer_;
    os::FileView view_;  // single pages missed away from a walk, where the file system allows
    uint64_t lastMissEnd_ = 0;  // where the last read on a miss ended: a miss there is a walk going on
    void* header_ = nullptr;  // read-only view of the first page, for the counter
    size_t cacheLimit_ = 1u << 17;
    uint32_t counter_ = 0;
    bool seen_ = false;  // the counter and the file's end were read under a lock at least once
    uint64_t generation_ = 1;  // moves whenever cached pages may no longer be what a cursor saw
    uint64_t fileSize_ = 0;    // bytes on disk
    uint64_t fileEnd_ = 0;     // end of the pages in use, with those allocated but not yet written
    uint64_t pagesEnd_ = 0;    // end of the pages in use as the file says; the room for journals follows
    uint64_t holdSize_ = 0;    // bytes on disk when the outermost write hold began
    uint64_t holdEnd_ = 0;     // end of the pages in use then
    std::vector<uint32_t> beforeAt_;  // the pages in use that the outermost hold changed, and
    std::vector<uint8_t> before_;     // their images from before, as the file has them
    bool fresh_ = false;       // Create is writing over the file: a journal in it is not ours to act on
    bool shrink_ = false;      // a rebuild from scratch: the file ends where its new pages end
    int readDepth_ = 0;        // reader lock holds
    int writeDepth_ = 0;       // writer lock holds
    bool lockFree_ = false;    // inside a reading operation running from the cache alone
    bool changed_ = false;
    bool unsynced_ = false;  // pages written that may not be on disk yet
    // As of the last sync: the counter, the size, and whether every page below it had its block.
    uint32_t syncedCounter_ = 0;
    uint64_t syncedSize_ = 0;
    bool syncedWhole_ = false;
    uint32_t ownChanges_ = 0;  // counter raises of this copy since
    bool truncated_ = false;   // this copy cut the file since
    bool rowMarked_ = false;
    bool flagged_ = false;  // this copy knows the file's unsynced mark set: it stays so while the file is open here
    uint32_t overlayJournal_ = 0;  // a read-only copy reads this journal's images in place of their pages
    uint64_t memoryEnd_ = 0;       // a read-only copy's pages in memory end here   // the write hold set the row mark in the file: its end clears it
    RecentLeaf recentLeaves_[kRecentLeaves];
    uint64_t leafUses_ = 0;
    std::unique_ptr<CdxTag> directory_;
    std::vector<std::unique_ptr<CdxTag>> tags_;
};

}  // namespace kolu::db
