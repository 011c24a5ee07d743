// The page cache of a CDX file with its lock and change-counter protocol: the invariants are at
// the top of cdx_cache.h.
#include "engine/cdx_cache.h"

#include <sys/mman.h>

#include <random>

#include "engine/dberror.h"
#include "engine/lockscheme.h"

namespace kolu::db {

using namespace cdx;

namespace {

constexpr uint64_t kIndexLockStart = lockscheme::kIndexWriterStart;
constexpr uint64_t kIndexLockLength = lockscheme::kIndexWriterLength;
constexpr uint64_t kReaderBase = lockscheme::kIndexReaderFirst;
constexpr uint64_t kReadAhead = 64;     // pages read together on a miss next to the last one
constexpr uint64_t kNarrowRead = 4096;  // bytes read on any other miss
constexpr uint64_t kJournalRoom = 64 * kPage;  // the most room the file keeps for its journals

void raiseOpen(std::string_view path, int osCode) {
    Raise({.gen = EG_OPEN, .sub = SC_OPEN, .os = osCode, .file = path, .description = "Open error", .canDefault = true,
           .sourceFile = __FILE__, .sourceLine = __LINE__});
}

}  // namespace

// ---- the file ----

CdxFile::~CdxFile() {
    bool synced = true;
    if (unsynced_) synced = file_.sync();  // nobody left to tell of a failure: commits reported theirs
    if (header_) munmap(header_, 4096);
    if (flagged_ && synced && !readOnly_) clearUnsynced();
}

// The last copy holding the file, its changes on the disk, clears the unsynced mark when it lets
// the file go. Under the writer lock, so that a copy opening meanwhile reads the mark as it ends
// up. No sync: a clearing that does not reach the disk only costs a rebuild.
void CdxFile::clearUnsynced() {
    if (shared_) {
        CheckWait(WaitFor::IndexWriter, nullptr, &file_);
        if (!file_.lock(kIndexLockStart, kIndexLockLength, true)) return;
        InnerTaken(WaitFor::IndexWriter, file_);
    }
    struct Release {
        CdxFile& f;
        ~Release() {
            if (!f.shared_) return;
            f.file_.unlock(kIndexLockStart, kIndexLockLength);
            InnerReleased(WaitFor::IndexWriter, f.file_);
        }
    } release{*this};
    uint8_t head[52];
    if (file_.soleHolder() && file_.readAt(head, sizeof head, 0) == int64_t(sizeof head) && !journalIn(head + 28) &&
        !rowIn(head + 36) && unsyncedIn(head + 44)) {
        uint8_t mark[8];
        putUnsynced(mark, false);
        file_.writeAt(mark, sizeof mark, 44);
    }
}

bool CdxFile::markUnsynced() {
    if (flagged_ || readOnly_ || scratch()) return true;
    beginWrite();  // sets it
    endWrite();
    return flagged_;
}

bool CdxFile::LeftUnsynced(std::string_view path) {
    os::File f;
    uint8_t head[52];
    return f.open(path, os::Access::Read, os::Share::DenyNone) && f.soleHolder() &&
           f.readAt(head, sizeof head, 0) == int64_t(sizeof head) && unsyncedIn(head + 44);
}

bool CdxFile::sync() {
    if (!unsynced_ || writeDepth_ > 0) return true;
    return finishSync(file_.sync());
}

bool CdxFile::finishSync(bool ok, bool full) {
    // Pages only written out are on disk through the table's sync when no other copy changed the
    // file from this copy's last change to the end of that sync (a change may have cut the file
    // and moved its pages): else the file is synced itself.
    if (ok && !full && peekCounter() != counter_) {
        ok = file_.sync();
        full = true;
    }
    if (!ok) {
        syncedWhole_ = false;  // the next commit syncs the file itself
        raiseIo(true, file_.lastError(), "DBCOMMIT");
        return false;
    }
    unsynced_ = false;
    if (full) syncedWhole_ = file_.whole();
    syncedCounter_ = counter_;
    syncedSize_ = fileSize_;
    ownChanges_ = 0;
    truncated_ = false;
    return true;
}

// The counter as the page cache holds it, without a system call: a shared read-only view of the
// file's first page. The file never gets shorter than its directory (Create rewrites it in place),
// so the view stays backed. Without a view, a read.
void CdxFile::mapHeader() {
    if (header_ || !shared_ || file_.size() < int64_t(kFirstTree)) return;
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file_.nativeHandle(), 0);
    if (p != MAP_FAILED) header_ = p;
}

uint32_t CdxFile::peekCounter() {
    if (!header_) return readCounter();
    uint32_t v = __atomic_load_n(reinterpret_cast<const uint32_t*>(static_cast<const char*>(header_) + 8), __ATOMIC_ACQUIRE);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

std::unique_ptr<CdxFile> CdxFile::Open(std::string_view path, bool shared, bool readOnly) {
    std::unique_ptr<CdxFile> f(new CdxFile);
    if (!f->file_.open(path, readOnly ? os::Access::Read : os::Access::ReadWrite,
                       shared ? os::Share::DenyNone : os::Share::Exclusive)) {
        raiseOpen(path, f->file_.lastError());
        return nullptr;
    }
    f->shared_ = shared;
    f->readOnly_ = readOnly;
    f->readerByte_ = std::random_device{}() % lockscheme::kIndexReaderSpan;
    bool ok = f->reading(false, [&] {
        f->loadDirectory();
        return true;
    });
    if (!ok) return nullptr;
    f->mapHeader();
    return f;
}

std::unique_ptr<CdxFile> CdxFile::Create(std::string_view path, bool shared) {
    std::unique_ptr<CdxFile> f(new CdxFile);
    const size_t start = path.find_last_of("\\/") + 1;  // npos + 1: the whole path is the name
    const bool aside = start < path.size() && path[start] == '\x7F';
    if (!f->file_.open(path, os::Access::ReadWrite, shared ? os::Share::DenyNone : os::Share::Exclusive,
                       aside ? os::Disposition::CreateFresh : os::Disposition::OpenAlways)) {
        raiseOpen(path, f->file_.lastError());
        return nullptr;
    }
    f->shared_ = shared;
    f->readerByte_ = std::random_device{}() % lockscheme::kIndexReaderSpan;
    // A counter that copies still holding the old file cannot mistake for theirs.
    f->counter_ = std::random_device{}();
    f->fresh_ = true;
    bool ok = f->writing(false, [&] {
        f->dropCache();
        f->fileSize_ = 0;
        f->fileEnd_ = 0;
        f->pagesEnd_ = 0;
        encodeDirectoryHeader(f->writablePage(f->allocHeader()));
        uint32_t rootPage = f->allocPage();
        encodeLeaf(nullptr, 0, 10, ' ', 3, kNone, kNone, f->writablePage(rootPage));
        f->shrink_ = true;
        f->changed_ = true;
        return true;
    });
    f->fresh_ = false;
    if (!ok) return nullptr;
    f->directory_.reset(new CdxTag(f.get(), 0));
    f->reading(false, [&] {
        f->directory_->loadHeader();
        return true;
    });
    f->mapHeader();
    return f;
}

std::string CdxFile::AsideName(std::string_view path) {
    const size_t slash = path.find_last_of("\\/");
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(path.substr(0, start)) + "\x7F" + std::string(path.substr(start));
}

int CdxFile::takeName(std::string_view path) {
    KOLU_ASSERT(!shared_ && writeDepth_ == 0);
    // On the disk before the name leads to it, as the closing would have synced it.
    if (unsynced_ && !file_.sync()) return file_.lastError();
    return file_.moveTo(path, true) ? 0 : file_.lastError();
}

bool CdxFile::replaceWith(CdxFile& fresh) {
    KOLU_ASSERT(!shared_ && !fresh.shared_ && writeDepth_ == 0 && fresh.writeDepth_ == 0);
    if (!fresh.sync()) return false;
    view_.reset();
    fresh.view_.reset();
    if (!file_.replaceWith(fresh.file_)) {
        raiseIo(true, file_.lastError(), "write");
        return false;
    }
    if (header_) munmap(header_, 4096);
    header_ = nullptr;
    dropCache();
    counter_ = fresh.counter_;
    flagged_ = false;
    seen_ = false;
    fileSize_ = fileEnd_ = pagesEnd_ = 0;
    unsynced_ = truncated_ = false;
    syncedWhole_ = false;
    ownChanges_ = 0;
    const bool ok = reading(false, [&] {
        loadDirectory();
        return true;
    });
    mapHeader();
    // Later commits write to the fresh file: its name reaches the disk first.
    if (ok && !file_.syncFolder()) {
        raiseIo(true, file_.lastError(), "write");
        return false;
    }
    return ok;
}

// ---- rows covered ----

bool CdxFile::scratch() const {
    const std::string& p = path();
    const size_t slash = p.find_last_of("\\/");
    return p.size() > (slash == std::string::npos ? 0 : slash + 1) && p[slash == std::string::npos ? 0 : slash + 1] == '\x7F';
}

CdxFile::Coverage CdxFile::coverageIn(const uint8_t* header) const {
    if (scratch()) return {Coverage::Off, 0};
    const CoveredField field = coveredIn(header);
    if (!field.present) return {Coverage::Unknown, 0};
    if (field.rows == kNone) return {Coverage::Off, 0};
    return {Coverage::Rows, field.rows};
}

void CdxFile::writeCoverage(uint32_t rows) {
    const CoveredField field = coveredIn(page(0));
    if (field.present && field.rows == rows) return;
    putCovered(writablePage(0), rows);
}

CdxFile::Coverage CdxFile::coverage() {
    // After a failure: as if the bag said nothing that a repair could act on.
    return reading(Coverage{Coverage::Off, 0}, [&] { return coverageIn(page(0)); });
}

void CdxFile::setCoverage(uint32_t rows) {
    writing(false, [&] {
        if (coverageIn(page(0)).state != Coverage::Off) writeCoverage(rows);
        return true;
    });
}

// ---- the row in flux ----

bool CdxFile::markRow(uint32_t row) {
    KOLU_ASSERT(writeDepth_ > 0);
    uint8_t mark[8];
    putRow(mark, row);
    unsynced_ = true;
    if (!file_.writeAt(mark, sizeof mark, 36)) {
        raiseIo(true, file_.lastError(), "write");
        return false;
    }
    auto it = cache_.find(0);
    if (it != cache_.end()) std::memcpy(it->second.raw + 36, mark, sizeof mark);
    rowMarked_ = true;
    changed_ = true;
    return true;
}

uint32_t CdxFile::rowInFlux() {
    uint8_t mark[8];
    if (auto it = cache_.find(0); it != cache_.end() && it->second.pinned) {
        std::memcpy(mark, it->second.raw + 36, sizeof mark);  // settled in memory
    } else if (header_) {
        const auto* words = reinterpret_cast<const uint32_t*>(static_cast<const char*>(header_) + 36);
        const uint32_t a = __atomic_load_n(words, __ATOMIC_ACQUIRE), b = __atomic_load_n(words + 1, __ATOMIC_ACQUIRE);
        std::memcpy(mark, &a, 4);
        std::memcpy(mark + 4, &b, 4);
    } else if (file_.readAt(mark, sizeof mark, 36) != int64_t(sizeof mark)) {
        return 0;
    }
    return rowIn(mark);
}

void CdxFile::clearRow() {
    KOLU_ASSERT(writeDepth_ > 0);
    putRow(writablePage(0) + 36, 0);
}

bool CdxFile::markStale() {
    beginWrite();
    uint8_t mark[8];
    putRow(mark, kEveryRow);
    const bool ok = file_.writeAt(mark, sizeof mark, 36) && file_.sync();
    if (auto it = cache_.find(0); it != cache_.end()) std::memcpy(it->second.raw + 36, mark, sizeof mark);
    const int code = file_.lastError();
    abandonWrite();
    if (!ok) raiseIo(true, code, "write");
    return ok;
}

// ---- locks, cache and pages ----

uint32_t CdxFile::pendingJournal() {
    uint8_t b[8];
    return file_.readAt(b, sizeof b, 28) == int64_t(sizeof b) ? journalIn(b) : 0;
}

// The journal a copy that died left: its header checked, the page images from before its change.
CdxFile::Journal CdxFile::loadJournal(uint32_t journal) {
    uint8_t head[12];
    if (file_.readAt(head, sizeof head, journal) != int64_t(sizeof head) || rd32(head) != kJournalMagic) CDX_CORRUPT();
    Journal j;
    j.n = rd32(head + 4);
    j.size = rd32(head + 8);
    if (j.n == 0 || j.n > (journal - kFirstTree) / kPage + 2) CDX_CORRUPT();
    j.headPages = (12 + 4 * j.n + kPage - 1) / kPage;
    j.data.resize(size_t(j.headPages + j.n) * kPage);
    if (file_.readAt(j.data.data(), j.data.size(), journal) != int64_t(j.data.size())) CDX_CORRUPT();
    bool first = false;
    for (uint32_t i = 0; i < j.n; ++i) {
        const uint32_t at = j.offset(i);
        // Its pages lie before it: the journal follows the pages in use, in the room kept for it.
        if (at % kPage || at >= j.size || at + kPage > journal) CDX_CORRUPT();
        first = first || at == 0;
    }
    if (!first) CDX_CORRUPT();
    return j;
}

// A change that a copy left half-written when it died: the pages it had begun to overwrite get
// their images from before the change back, the pages it added go, and the counter moves on, so
// that no copy keeps a page it read meanwhile. Under the writer lock.
void CdxFile::rollBack(uint32_t journal) {
    Journal j = loadJournal(journal);
    uint8_t* first = nullptr;
    for (uint32_t i = 0; i < j.n; ++i) {
        if (j.offset(i) == 0) {
            first = j.image(i);
            continue;
        }
        if (!file_.writeAt(j.image(i), kPage, j.offset(i))) throw IoFailure{true, file_.lastError()};
    }
    view_.reset();
    if (!file_.truncate(j.size)) throw IoFailure{true, file_.lastError()};
    // The first page last: it holds no journal offset, so writing it ends the roll-back.
    wr32(first + 8, rd32(first + 8) + 1);
    if (!file_.writeAt(first, kPage, 0)) throw IoFailure{true, file_.lastError()};
    unsynced_ = truncated_ = true;
}

// A read-only copy cannot put the pages back: it reads the images from before the change in
// their place, for as long as the file stays as the dead copy left it.
void CdxFile::overlay(uint32_t journal) {
    Journal j = loadJournal(journal);
    for (uint32_t i = 0; i < j.n; ++i) {
        Page& pg = cache_[j.offset(i)];
        std::memcpy(pg.raw, j.image(i), kPage);
        pg.pinned = true;
    }
    overlayJournal_ = journal;
}

uint32_t CdxFile::readCounter() {
    uint8_t b[4];
    if (file_.readAt(b, 4, 8) != 4) return counter_ + 1;
    return rd32(b);
}

void CdxFile::dropCache() {
    cache_.clear();
    dirtyList_.clear();
    overlayJournal_ = 0;
    memoryEnd_ = 0;
    ++generation_;
}

void CdxFile::refreshIfChanged() {
    KOLU_ASSERT(!shared_ || readDepth_ > 0 || writeDepth_ > 0);  // only under a lock
    // The counter, the journal offset, the row mark, the unsynced mark and the pages' end in one read.
    uint8_t head[64];
    const int64_t got = file_.readAt(head, sizeof head, 0);
    uint32_t c = got >= 12 ? rd32(head + 8) : counter_ + 1;
    // What Create writes over needs no putting back.
    uint32_t journal = got == int64_t(sizeof head) && !fresh_ ? journalIn(head + 28) : 0;
    // The row mark is written without a counter raise: a cached first page takes it as the file
    // has it, unless this copy settled the row in memory.
    if (auto it = cache_.find(0); got == int64_t(sizeof head) && it != cache_.end() && !it->second.dirty && !it->second.pinned)
        std::memcpy(it->second.raw + 36, head + 36, 16);
    if (got == int64_t(sizeof head) && unsyncedIn(head + 44)) flagged_ = flagged_ || !readOnly_;
    if (journal && !readOnly_) {
        // Only a writer may put the pages back; a reader has it done and looks again.
        if (writeDepth_ == 0) throw NeedRollBack{};
        rollBack(journal);
        if (file_.readAt(head, sizeof head, 0) != got) throw IoFailure{false, file_.lastError()};
        c = rd32(head + 8);
        journal = 0;
    }
    int64_t size = file_.size();
    if (size < 0) throw IoFailure{false, file_.lastError()};
    if (c != counter_ || uint64_t(size) != fileSize_ || journal != overlayJournal_) {
        dropCache();
        counter_ = c;
        fileSize_ = uint64_t(size);
        pagesEnd_ = got == int64_t(sizeof head) ? pagesEndIn(head + 52, fileSize_) : fileSize_;
        if (journal) overlay(journal);
    }
    fileEnd_ = std::max((pagesEnd_ + kPage - 1) / kPage * kPage, memoryEnd_);
    seen_ = true;
}

void CdxFile::evict() {
    // Between operations only: no page pointer is held.
    KOLU_ASSERT(readDepth_ == 0 && writeDepth_ <= 1 && !lockFree_);
    if (cache_.size() <= cacheLimit_) return;
    for (auto it = cache_.begin(); it != cache_.end();)
        it = it->second.dirty || it->second.pinned ? std::next(it) : cache_.erase(it);
}

size_t CdxFile::pageLimit() const { return size_t(fileEnd_ / kPage) + 1; }

void CdxFile::checkTreePage(uint32_t offset) const {
    if (offset % kPage || offset < kFirstTree || uint64_t(offset) + kPage > fileEnd_) CDX_CORRUPT();
}

const uint8_t* CdxFile::page(uint32_t offset) {
    auto it = cache_.find(offset);
    if (it != cache_.end()) return it->second.raw;
    // Without the lock the file's end may have moved: only a look under the lock may call it damaged.
    if (lockFree_) throw NeedLock{};
    if (offset % kPage || uint64_t(offset) + kPage > fileEnd_) CDX_CORRUPT();
    // A miss reads the whole block around the page: walks and builds lay pages out in order,
    // and every read costs a system call.
    // Never more than a small cache keeps: the rest would be thrown away at the next operation.
    // A miss away from the last one (a descent to one key) reads only the page's 4 KiB around it:
    // a whole block, cached page by page, would cost more than the look it serves.
    const uint64_t wide = std::clamp<uint64_t>(cacheLimit_ / 2, 1, kReadAhead) * kPage;
    const bool onward = offset >= lastMissEnd_ && offset < lastMissEnd_ + wide;
    if (!onward && uint64_t(offset) + kPage <= fileSize_) {
        // Through a view of the file a page costs no system call: the page alone. On a shared
        // file every miss is an operation started again under the lock, which costs far more than
        // copying the pages around it: there the 4 KiB around it come along.
        uint64_t start = offset, end = uint64_t(offset) + kPage;
        if (shared_) {
            start = offset / kNarrowRead * kNarrowRead;
            end = std::max(end, std::min(start + kNarrowRead, fileSize_ / kPage * kPage));
        }
        readBuffer_.resize(size_t(end - start));
        if (view_.read(file_, readBuffer_.data(), size_t(end - start), start)) {
            lastMissEnd_ = end;
            return keepRead(offset, start, end, int64_t(end - start));
        }
    }
    const uint64_t block = onward ? wide : std::min<uint64_t>(wide, kNarrowRead);
    const uint64_t start = offset / block * block;
    const uint64_t end = std::min<uint64_t>(start + block, std::max(fileSize_, uint64_t(offset) + kPage));
    readBuffer_.resize(size_t(end - start));
    int64_t got = file_.readAt(readBuffer_.data(), size_t(end - start), start);
    if (got < 0) throw IoFailure{false, file_.lastError()};
    lastMissEnd_ = end;
    return keepRead(offset, start, end, got);
}

// The pages of readBuffer_ (bytes [start, end) asked for, got read) that the cache lacks; the one
// missed (offset) always, zero-filled past what was read. None past the pages in use: the room
// there holds old journals, and a build writes its pages there past the cache.
const uint8_t* CdxFile::keepRead(uint32_t offset, uint64_t start, uint64_t end, int64_t got) {
    for (uint64_t at = start; at < end; at += kPage) {
        if (at != offset && (cache_.count(uint32_t(at)) || int64_t(at - start + kPage) > got || at + kPage > fileEnd_))
            continue;
        Page& pg = cache_[uint32_t(at)];
        if (pg.dirty) continue;
        int64_t have = std::clamp<int64_t>(got - int64_t(at - start), 0, int64_t(kPage));
        std::memcpy(pg.raw, readBuffer_.data() + (at - start), size_t(have));
        if (have < int64_t(kPage)) std::memset(pg.raw + have, 0, size_t(kPage - uint64_t(have)));
    }
    return cache_.find(offset)->second.raw;
}

uint8_t* CdxFile::writablePage(uint32_t offset) {
    KOLU_ASSERT(writeDepth_ > 0);  // pages change only inside a write hold
    if (offset % kPage || uint64_t(offset) + kPage > fileEnd_) CDX_CORRUPT();
    auto it = cache_.find(offset);
    if (it == cache_.end()) {
        if (offset < fileSize_)
            page(offset);
        else
            std::memset(cache_[offset].raw, 0, kPage);
        it = cache_.find(offset);
    }
    // A page in use before the change: its image from before, for the journal. Not the first page:
    // its marks are written to the file directly, so its image is read from the file.
    if (!it->second.dirty && offset != 0 && offset < holdEnd_) {
        beforeAt_.push_back(offset);
        before_.insert(before_.end(), it->second.raw, it->second.raw + kPage);
    }
    return markChanged(offset, it->second);
}

uint8_t* CdxFile::freshPage(uint32_t offset) {
    KOLU_ASSERT(writeDepth_ > 0);
    if (offset % kPage || uint64_t(offset) + kPage > fileEnd_) CDX_CORRUPT();
    // Zeros, whatever its place in the file holds: the room after the pages in use keeps old journals.
    Page& pg = cache_[offset];
    std::memset(pg.raw, 0, kPage);
    return markChanged(offset, pg);
}

uint8_t* CdxFile::markChanged(uint32_t offset, Page& pg) {
    if (!pg.dirty) dirtyList_.push_back(offset);
    pg.dirty = true;
    changed_ = true;
    ++generation_;
    return pg.raw;
}

std::shared_ptr<const LeafData> CdxFile::leaf(uint32_t offset, const CdxTag& tag) {
    const int kl = tag.keyLength_;
    const char pad = tag.padByte();
    // Decoded leaves are not kept with their pages: a walk would fill memory with a second copy of
    // the whole order. A few recent ones serve the repeated looks of one operation and the walks
    // that go on from where they were.
    for (RecentLeaf& r : recentLeaves_)
        if (r.offset == offset && r.generation == generation_ && r.data && r.data->keyLength == kl && r.data->pad == pad) {
            r.used = ++leafUses_;
            return r.data;
        }
    // A leaf of an older generation is no use to anyone: it goes first, else the least recent.
    RecentLeaf* oldest = &recentLeaves_[0];
    for (RecentLeaf& r : recentLeaves_)
        if ((r.generation == generation_ ? r.used : 0) < (oldest->generation == generation_ ? oldest->used : 0)) oldest = &r;
    const uint8_t* p = page(offset);
    // The slot this leaf takes over: its old leaf's buffers are reused when nobody holds it any more
    // (a walk decodes every leaf of the order once).
    std::shared_ptr<LeafData> d;
    if (oldest->data && oldest->data.use_count() == 1)
        d = std::const_pointer_cast<LeafData>(std::move(oldest->data));
    else
        d = std::make_shared<LeafData>();
    oldest->data.reset();
    decodeLeaf(p, kl, pad, *d);
    *oldest = {offset, generation_, ++leafUses_, &tag, d};
    return d;
}

uint32_t CdxFile::allocPage(uint32_t growBy) {
    uint32_t head = rd32(page(0) + 4);
    if (head != kNone) {
        checkTreePage(head);
        uint32_t next = rd32(page(head));
        if (next != kNone) checkTreePage(next);
        wr32(writablePage(0) + 4, next);
        std::memset(writablePage(head), 0, kPage);
        return head;
    }
    uint32_t off = uint32_t(fileEnd_);
    if (fileEnd_ + kPage > 0xFFFFFE00ull) CDX_CORRUPT();
    // A split grows the file by several pages at once, those not taken now going to the free
    // list: the splits that follow take pages the file already has, so that their commits need
    // not sync the file itself (see overwritesOnly).
    const uint32_t grow = growBy > 1 && fileEnd_ + uint64_t(growBy) * kPage <= 0xFFFFFE00ull ? growBy : 1;
    fileEnd_ += uint64_t(grow) * kPage;
    freshPage(off);
    uint32_t next = kNone;  // the list is empty
    for (uint32_t i = grow - 1; i >= 1; --i) {
        uint8_t* p = freshPage(off + i * kPage);
        wr32(p, next);
        next = off + i * kPage;
    }
    if (next != kNone) wr32(writablePage(0) + 4, next);
    return off;
}

uint32_t CdxFile::allocHeader() {
    uint32_t off = uint32_t(fileEnd_);
    fileEnd_ += 2 * kPage;
    freshPage(off);
    freshPage(off + kPage);
    return off;
}

void CdxFile::freePage(uint32_t offset) {
    uint32_t head = rd32(page(0) + 4);
    uint8_t* p = writablePage(offset);
    std::memset(p, 0, kPage);
    wr32(p, head);
    wr32(writablePage(0) + 4, offset);
}

void CdxFile::flushDirty() {
    // The list of pages made dirty, not the whole cache: a save changes a few pages of a cache
    // that may hold the whole index.
    std::vector<uint32_t> dirty;
    for (uint32_t off : dirtyList_) {
        auto it = cache_.find(off);
        if (it != cache_.end() && it->second.dirty) dirty.push_back(off);
    }
    dirtyList_.clear();
    std::sort(dirty.begin(), dirty.end());
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    // The first page last: the rows it says are covered must not reach the file before their keys.
    if (!dirty.empty() && dirty.front() == 0) std::rotate(dirty.begin(), dirty.begin() + 1, dirty.end());
    // More than one page besides the first: a copy killed half-way through would leave pages that
    // no longer fit together. Their images from before go to a journal after the pages in use
    // (old and new) first, and its offset to the first page, which the last write (the first
    // page's) clears again. The file keeps the journal's room: the next change writes its journal
    // over the last one's, and a commit that only overwrites what the disk holds needs no sync of
    // the file's size of its own.
    const bool journaled = dirty.size() > 2 || (dirty.size() == 2 && dirty.back() != 0);
    const uint64_t journal = (std::max(holdEnd_, fileEnd_) + kPage - 1) / kPage * kPage;
    const uint64_t journalBytes = journaled ? writeJournal(dirty, uint32_t(journal)) : 0;
    // A rebuild's file ends where its pages end; a journal too big to keep room for goes.
    const bool cut = journaled && !shrink_ && journalBytes > kJournalRoom;
    const uint64_t grown = std::max({fileSize_, fileEnd_, journaled ? journal + journalBytes : 0});
    const uint64_t size = shrink_ ? fileEnd_ : cut ? journal : grown;
    if (!dirty.empty() && dirty.back() == 0) putPagesEnd(cache_[0].raw, uint32_t(fileEnd_), uint32_t(size));
    std::vector<uint8_t> run;
    for (size_t i = 0; i < dirty.size();) {
        size_t j = i;
        run.clear();
        while (j < dirty.size() && dirty[j] == dirty[i] + (j - i) * kPage) {
            Page& pg = cache_[dirty[j]];
            run.insert(run.end(), pg.raw, pg.raw + kPage);
            pg.dirty = false;
            ++j;
        }
        unsynced_ = true;
        if (!file_.writeAt(run.data(), run.size(), dirty[i])) throw IoFailure{true, file_.lastError()};
        i = j;
    }
    fileSize_ = grown;
    if (cut) {
        view_.reset();
        if (!file_.truncate(journal)) throw IoFailure{true, file_.lastError()};
        fileSize_ = journal;
        truncated_ = true;
    }
    pagesEnd_ = fileEnd_;
}

uint64_t CdxFile::writeJournal(const std::vector<uint32_t>& dirty, uint32_t at) {
    if (uint64_t(at) + (dirty.size() + 2) * uint64_t(kPage) > 0xFFFFFE00ull) throw IoFailure{true, 0};
    std::vector<uint32_t> kept;  // the pages in use when the hold began
    for (uint32_t off : dirty)
        if (off < holdEnd_) kept.push_back(off);
    const uint32_t n = uint32_t(kept.size());
    const uint32_t headPages = (12 + 4 * n + kPage - 1) / kPage;
    std::vector<std::pair<uint32_t, size_t>> had;  // the images the cache kept, by page
    for (size_t i = 0; i < beforeAt_.size(); ++i) had.emplace_back(beforeAt_[i], i);
    std::sort(had.begin(), had.end());
    std::vector<uint8_t> data(size_t(headPages + n) * kPage, 0);
    wr32(data.data(), kJournalMagic);
    wr32(data.data() + 4, n);
    wr32(data.data() + 8, uint32_t(holdSize_));
    for (uint32_t i = 0; i < n; ++i) {
        wr32(data.data() + 12 + 4 * i, kept[i]);
        uint8_t* image = data.data() + size_t(headPages + i) * kPage;
        const auto it = std::lower_bound(had.begin(), had.end(), std::pair<uint32_t, size_t>(kept[i], 0));
        if (it != had.end() && it->first == kept[i])
            std::memcpy(image, before_.data() + it->second * kPage, kPage);
        else if (file_.readAt(image, kPage, kept[i]) < 0)
            throw IoFailure{false, file_.lastError()};
    }
    unsynced_ = true;
    if (!file_.writeAt(data.data(), data.size(), at)) throw IoFailure{true, file_.lastError()};
    uint8_t mark[8];
    putJournal(mark, at);
    if (!file_.writeAt(mark, sizeof mark, 28)) throw IoFailure{true, file_.lastError()};
    return data.size();
}

void CdxFile::discardDirty() {
    for (uint32_t off : dirtyList_) {
        auto it = cache_.find(off);
        if (it != cache_.end() && it->second.dirty) cache_.erase(it);
    }
    dirtyList_.clear();
    fileEnd_ = std::max((pagesEnd_ + kPage - 1) / kPage * kPage, memoryEnd_);
    changed_ = false;
    shrink_ = false;
    rowMarked_ = false;  // the mark stays in the file: the row is settled at the next writer's look
    ++generation_;
}

void CdxFile::lockHold() {
    // A read-only copy changes pages in memory only, under the reader lock: what it settles there
    // stays until the file changes.
    const WaitFor kind = readOnly_ ? WaitFor::IndexReader : WaitFor::IndexWriter;
    CheckWait(kind, nullptr, &file_);
    const bool ok = readOnly_ ? file_.lock(kReaderBase + readerByte_, 1, true) : file_.lock(kIndexLockStart, kIndexLockLength, true);
    if (ok) InnerTaken(kind, file_);
    if (!ok) {
        --writeDepth_;
        raiseIo(false, file_.lastError(), "lock");
        throw Break{};
    }
}

void CdxFile::unlockHold() {
    if (!shared_) return;
    if (readOnly_)
        file_.unlock(kReaderBase + readerByte_, 1);
    else
        file_.unlock(kIndexLockStart, kIndexLockLength);
    InnerReleased(readOnly_ ? WaitFor::IndexReader : WaitFor::IndexWriter, file_);
}

void CdxFile::beginWrite() {
    if (writeDepth_++ > 0) return;
    if (shared_) lockHold();
    try {
        refreshIfChanged();
    } catch (const IoFailure& f) {
        unlockHold();
        --writeDepth_;
        raiseIo(f.write, f.osCode, "read");
        throw Break{};
    } catch (const Corrupt& c) {  // a journal that cannot be read back
        unlockHold();
        --writeDepth_;
        dropCache();
        raiseCorruption(c);
        throw Break{};
    }
    if (!flagged_ && !readOnly_ && !scratch() && !fresh_) {
        // Before the first change of a bag that has none unsynced: its mark on the disk.
        uint8_t mark[8];
        putUnsynced(mark, true);
        if (!file_.writeAt(mark, sizeof mark, 44) || !file_.sync()) {
            const int code = file_.lastError();
            unlockHold();
            --writeDepth_;
            raiseIo(true, code, "write");
            throw Break{};
        }
        if (auto it = cache_.find(0); it != cache_.end()) std::memcpy(it->second.raw + 44, mark, sizeof mark);
        flagged_ = true;
    }
    holdSize_ = fileSize_;
    holdEnd_ = fileEnd_;
    beforeAt_.clear();
    before_.clear();
    if (before_.capacity() > kJournalRoom) before_.shrink_to_fit();  // a large change's images go
    evict();
}

void CdxFile::endWrite() {
    if (writeDepth_ <= 0) return;
    if (writeDepth_ > 1) {
        --writeDepth_;
        return;
    }
    if (readOnly_) {
        // Nothing is written: the changed pages stay in memory while the file stays as it is.
        for (uint32_t off : dirtyList_)
            if (auto it = cache_.find(off); it != cache_.end() && it->second.dirty) {
                it->second.dirty = false;
                it->second.pinned = true;
            }
        dirtyList_.clear();
        memoryEnd_ = std::max(memoryEnd_, fileEnd_);
        changed_ = shrink_ = rowMarked_ = false;
        ++generation_;
        writeDepth_ = 0;
        unlockHold();
        return;
    }
    // The hold lasts until the lock goes: the counter and the pages are written inside it.
    bool failed = false;
    int osCode = 0;
    try {
        if (changed_) {
            if (rowMarked_) putRow(writablePage(0) + 36, 0);
            ++counter_;
            ++ownChanges_;
            wr32(writablePage(0) + 8, counter_);
            flushDirty();
            if (shrink_) unsynced_ = truncated_ = true;
            if (shrink_) view_.reset();
            if (shrink_ && !file_.truncate(fileEnd_)) throw IoFailure{true, file_.lastError()};
            if (shrink_) fileSize_ = pagesEnd_ = fileEnd_;
        }
    } catch (const IoFailure& f) {
        failed = true;
        osCode = f.osCode;
    } catch (const Corrupt&) {
        failed = true;
    }
    if (failed) {
        // What reached the file is not known: every page is read again, under the lock.
        discardDirty();
        dropCache();
        seen_ = false;
    }
    KOLU_ASSERT(failed || dirtyList_.empty());  // every changed page written before the lock goes
    changed_ = false;
    rowMarked_ = false;
    shrink_ = false;
    writeDepth_ = 0;
    unlockHold();
    if (failed) raiseIo(true, osCode, "write");
}

void CdxFile::abandonWrite() noexcept {
    if (writeDepth_ <= 0 || --writeDepth_ > 0) return;
    discardDirty();
    unlockHold();
}

void CdxFile::lockReader() {
    CheckWait(WaitFor::IndexReader, nullptr, &file_);
    if (!file_.lock(kReaderBase + readerByte_, 1, true)) throw IoFailure{false, file_.lastError()};
    InnerTaken(WaitFor::IndexReader, file_);
    ++readDepth_;
}

void CdxFile::unlockReader() {
    --readDepth_;
    file_.unlock(kReaderBase + readerByte_, 1);
    InnerReleased(WaitFor::IndexReader, file_);
}

// ---- pages a build writes past the end, bypassing the cache ----

void CdxFile::writeFresh(const uint8_t* data, size_t bytes, uint64_t offset) {
    KOLU_ASSERT(writeDepth_ > 0 && offset >= fileEnd_ && offset % kPage == 0);
    if (readOnly_) {
        // A read-only copy builds in memory: the pages stay until the file changes.
        for (size_t at = 0; at < bytes; at += kPage) {
            Page& pg = cache_[uint32_t(offset + at)];
            std::memcpy(pg.raw, data + at, std::min<size_t>(kPage, bytes - at));
            pg.dirty = false;
            pg.pinned = true;
        }
        ++generation_;
        return;
    }
    unsynced_ = true;
    if (!file_.writeAt(data, bytes, offset)) throw IoFailure{true, file_.lastError()};
}

void CdxFile::extendTo(uint64_t end) {
    KOLU_ASSERT(writeDepth_ > 0 && end >= fileEnd_);
    fileEnd_ = end;
    fileSize_ = std::max(fileSize_, fileEnd_);
}

void CdxFile::startOver(uint32_t end) {
    KOLU_ASSERT(writeDepth_ > 0);
    for (auto it = cache_.begin(); it != cache_.end();) it = it->first >= end ? cache_.erase(it) : std::next(it);
    wr32(writablePage(0) + 4, kNone);
    fileEnd_ = end;
    shrink_ = true;
}

// ---- errors ----

void CdxFile::raiseCorruption(const Corrupt& where) {
    Raise({.gen = EG_CORRUPTION, .sub = SC_CORRUPTION, .file = path(), .description = "Corruption detected",
           .sourceFile = where.file, .sourceLine = where.line});
}

void CdxFile::raiseIo(bool write, int osCode, const char* operation) {
    Raise({.gen = write ? EG_WRITE : EG_READ, .sub = write ? SC_WRITE : SC_READ, .os = osCode, .file = path(),
           .operation = operation, .description = write ? "Write error" : "Read error", .sourceFile = __FILE__,
           .sourceLine = __LINE__});
}

}  // namespace kolu::db
