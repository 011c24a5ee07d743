// The page cache of a CDX file and its lock and change-counter protocol (CdxFile in cdx.h), and
// the frame every operation on a tag runs in (reading, writing). Several copies of the program
// share the file; each keeps its own cache.
//
// Invariants (checked by KOLU_ASSERT in checked builds):
//   - Page pointers: a pointer that page(), writablePage() or leaf() hands out stays valid until the
//     next evict() or dropCache(). Both run only between operations (when an operation begins,
//     before it looks at any page, or when it is abandoned after an error), so an operation may
//     keep every page pointer it took until it ends.
//   - Every page read is checked: page() refuses an offset off the 512-byte grid or past the end of
//     the file as last seen under a lock; leaf() decodes with every field checked (cdx_page.h); the
//     tree checks every page offset it follows (checkTreePage). Damage throws Corrupt, which the
//     operation raises as the corruption error after dropping the cache.
//   - Pages change only inside a write hold (beginWrite .. endWrite, the writer lock of a shared
//     file held throughout); the outermost endWrite that changed anything raises the change
//     counter by one and writes every changed page before the lock goes. A change of more than
//     one page besides the first is journaled first (its pages' images from before, after the
//     pages in use, and the journal's offset in the first page); the first page, written last,
//     clears the offset and says where the pages in use end. The file keeps the room after them
//     for the next journal. A writer that meets an offset left by a dead copy puts the images back.
//   - Counter rules: cached pages are a picture of the file as of counter_. Under a lock, a counter
//     or a file size other than the ones cached drops the whole cache; without a lock, the cache
//     serves an operation only when the counter in the file (read through a mapped view of the
//     first page) is still counter_, and only from pages it holds: a miss (NeedLock) starts the
//     operation again under the reader lock.
#pragma once

#include <utility>

#include "engine/cdx_page.h"

namespace kolu::db {
namespace cdx {

struct IoFailure {
    bool write;
    int osCode;
};
struct NeedLock {};
struct NeedRollBack {};  // a reader met the journal of a change a dead copy left half-written

}  // namespace cdx

template <class T, class F>
T CdxFile::reading(T fallback, F&& op, bool locked) {
    cdx::Corrupt corrupt{__FILE__, 0};
    cdx::IoFailure io{false, 0};
    bool ioFailed = false;
    try {
        if (!shared_ || readDepth_ > 0 || writeDepth_ > 0) {
            if (readDepth_ == 0 && writeDepth_ == 0) {
                if (fileEnd_ == 0) refreshIfChanged();
                evict();
            }
            return op();
        }
        evict();
        if (!locked && seen_ && peekCounter() == counter_) {
            lockFree_ = true;
            try {
                T r = op();
                lockFree_ = false;
                return r;
            } catch (const cdx::NeedLock&) {
                lockFree_ = false;
            } catch (...) {
                lockFree_ = false;
                throw;
            }
        }
        lockReader();
        struct Release {
            CdxFile* f;
            ~Release() { f->unlockReader(); }
        } release{this};
        refreshIfChanged();
        return op();
    } catch (const cdx::Corrupt& c) {
        corrupt = c;
    } catch (const cdx::IoFailure& f) {
        io = f;
        ioFailed = true;
    } catch (const cdx::NeedRollBack&) {
        corrupt = {__FILE__, __LINE__};
        if (!readOnly_ && writeDepth_ == 0) {
            // A writer's look puts the pages back; then the operation starts again.
            beginWrite();
            endWrite();
            if (!pendingJournal()) return reading(fallback, std::forward<F>(op), locked);
        }
    }
    if (writeDepth_ > 0) discardDirty();
    dropCache();
    if (ioFailed)
        raiseIo(io.write, io.osCode, "read");
    else
        raiseCorruption(corrupt);
    return fallback;
}

template <class T, class F>
T CdxFile::writing(T fallback, F&& op) {
    beginWrite();
    cdx::Corrupt corrupt{__FILE__, 0};
    cdx::IoFailure io{false, 0};
    bool ioFailed = false;
    try {
        T r = op();
        endWrite();
        return r;
    } catch (const cdx::Corrupt& c) {
        corrupt = c;
    } catch (const cdx::IoFailure& f) {
        io = f;
        ioFailed = true;
    } catch (...) {
        discardDirty();
        endWrite();
        throw;
    }
    discardDirty();
    endWrite();
    dropCache();
    if (ioFailed)
        raiseIo(io.write, io.osCode, "write");
    else
        raiseCorruption(corrupt);
    return fallback;
}

}  // namespace kolu::db
