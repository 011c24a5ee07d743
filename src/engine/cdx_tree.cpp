// The B-tree of one tag of a CDX file: searching, walking, counting, inserting and removing
// (CdxTag), the directory of tags, and building a tag from its keys in one write
// (CdxFile::buildTag). Pages come from the cache (cdx_cache.h) and are read and written through the
// codecs of cdx_page.h.
//
// Invariants:
//   - Every (key, record) entry of a tag is in exactly one leaf; the leaves, linked left to right,
//     hold the entries in ascending (key, record) order; every interior entry carries the highest
//     (key, record) of its child, so a descent by (key, record) reaches the one leaf that holds or
//     would hold the entry.
//   - Every page offset taken from a page (a child, a sibling, a root) is checked by checkTreePage
//     before it is followed, every walk is bounded by the file's page count and every descent by
//     kMaxDepth: a damaged file ends an operation with Corrupt, never a loop or a stray read.
//   - Tree code changes pages only inside a writing operation (CdxFile::writing), whose hold
//     writes them all at its end (journaled when they are several); it never writes the file
//     itself (a build's new pages go through CdxFile::writeFresh).
//   - A cursor (CdxCursor) holds a decoded leaf and a place in it, trusted only while the file's
//     generation is the one it was filled at; anything else finds its entry again by a descent.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "engine/cdx_cache.h"
#include "engine/dberror.h"

namespace kolu::db {

using namespace cdx;

namespace {

constexpr int kMaxDepth = 64;
constexpr int kShortWalk = 32;  // leaves counted one by one before the leaf map is used
constexpr size_t kMaxTags = 4096;
constexpr uint32_t kGrowPages = 32;  // pages a split grows the file by when no free page is left

// Large build buffers in huge pages where the system allows: a million keys touch tens of
// megabytes, and every small page first touched is a fault.
void* bigAlloc(size_t bytes) {
    constexpr size_t kHuge = size_t(2) << 20;
    if (bytes < kHuge) return std::malloc(bytes);
    size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

}  // namespace

void KeyBatch::add(std::string_view key, uint32_t recno) {
    char* k = append(recno);
    size_t n = std::min(key.size(), size_t(keyLength_));
    std::memcpy(k, key.data(), n);
    std::memset(k + n, ' ', size_t(keyLength_) - n);
}

void KeyBatch::reserve(size_t n) {
    if (n * size_t(keyLength_) > capacity_) grow(n);
    recnos_.reserve(n);
}

void KeyBatch::Free::operator()(char* p) const { std::free(p); }

void KeyBatch::grow(size_t keys) {
    size_t want = std::max(keys * size_t(keyLength_), capacity_ * 2);
    std::unique_ptr<char, Free> bigger(static_cast<char*>(bigAlloc(want)));
    if (!bigger) throw std::bad_alloc();
    if (used_) std::memcpy(bigger.get(), keys_.get(), used_);
    keys_ = std::move(bigger);
    capacity_ = want;
}

// ---- searching ----

// What a search looks for: the first entry at or after a (key, record) place, or the first
// whose leading bytes are not below (or above) a value.
struct CdxTag::Probe {
    enum Mode { Place, PrefixNotBelow, PrefixAbove };
    std::string_view key;
    uint32_t recno = 0;
    Mode mode = Place;
    bool hit(const char* k, uint32_t r) const {
        int c = std::memcmp(k, key.data(), key.size());
        switch (mode) {
        case Place: return c != 0 ? c > 0 : r >= recno;
        case PrefixNotBelow: return c >= 0;
        case PrefixAbove: return c > 0;
        }
        return false;
    }
};

std::string CdxTag::fullKey(std::string_view value) const {
    std::string k(value.substr(0, size_t(keyLength_)));
    k.resize(size_t(keyLength_), padByte());
    return k;
}

void CdxTag::loadHeader() {
    const uint8_t* first = file_->page(header_);
    TagHeader h = decodeTagHeader(first, file_->page(header_ + kPage));
    keyLength_ = h.keyLength;
    unique_ = h.unique;
    keyType_ = h.type;
    keyExpr_ = std::move(h.keyExpr);
    forExpr_ = std::move(h.forExpr);
}

uint32_t CdxTag::root() {
    const uint8_t* h = file_->page(header_);
    if (rd16(h + 12) != keyLength_) loadHeader();  // rebuilt by another copy with another key
    uint32_t r = rd32(h);
    file_->checkTreePage(r);
    return r;
}

CdxTag::Pos CdxTag::lowerBound(const Probe& probe, std::vector<PathStep>* path) {
    const int kl = keyLength_;
    uint32_t off = root();
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) CDX_CORRUPT();
        const uint8_t* p = file_->page(off);
        uint16_t attr = rd16(p);
        if (attr > 3) CDX_CORRUPT();
        if (attr & 2) {
            auto leaf = file_->leaf(off, *this);
            int lo = 0, hi = leaf->n;
            while (lo < hi) {
                int mid = (lo + hi) / 2;
                if (probe.hit(leaf->key(mid), leaf->recnos[size_t(mid)]))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            return Pos{off, lo, lo == leaf->n};
        }
        int n = rd16(p + 2);
        if (n < 1 || n > interiorCapacity(kl)) CDX_CORRUPT();
        int lo = 0, hi = n;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            const uint8_t* e = p + 12 + mid * (kl + 8);
            if (probe.hit(reinterpret_cast<const char*>(e), rd32be(e + kl)))
                hi = mid;
            else
                lo = mid + 1;
        }
        int i = lo == n ? n - 1 : lo;  // past every key: the last child, for appending
        if (path) path->push_back({off, i});
        uint32_t child = rd32be(p + 12 + i * (kl + 8) + kl + 4);
        file_->checkTreePage(child);
        off = child;
    }
}

// From one past a leaf's end to the first key of the next non-empty leaf.
bool CdxTag::normalize(Pos& p) {
    size_t guard = file_->pageLimit();
    for (;;) {
        auto leaf = file_->leaf(p.page, *this);
        if (p.index < leaf->n) {
            p.end = false;
            return true;
        }
        if (leaf->right == kNone || guard-- == 0) {
            if (leaf->right != kNone) CDX_CORRUPT();
            p.end = true;
            p.index = leaf->n;
            return false;
        }
        file_->checkTreePage(leaf->right);
        p.page = leaf->right;
        p.index = 0;
    }
}

bool CdxTag::stepNext(Pos& p) {
    if (p.end) return false;
    ++p.index;
    return normalize(p);
}

bool CdxTag::stepPrev(Pos& p) {
    if (p.end) {
        Pos last = lastPos();
        if (last.end) return false;
        p = last;
        return true;
    }
    if (p.index > 0) {
        --p.index;
        return true;
    }
    size_t guard = file_->pageLimit();
    uint32_t off = p.page;
    for (;;) {
        auto leaf = file_->leaf(off, *this);
        if (leaf->left == kNone) return false;
        if (guard-- == 0) CDX_CORRUPT();
        file_->checkTreePage(leaf->left);
        off = leaf->left;
        auto prev = file_->leaf(off, *this);
        if (prev->n > 0) {
            p = Pos{off, prev->n - 1, false};
            return true;
        }
    }
}

// Follows the first or the last child of every interior page down to a leaf; returns its offset.
uint32_t CdxTag::edgeLeaf(bool last) {
    uint32_t off = root();
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) CDX_CORRUPT();
        const uint8_t* p = file_->page(off);
        if (rd16(p) > 3) CDX_CORRUPT();
        if (rd16(p) & 2) return off;
        int n = rd16(p + 2);
        if (n < 1 || n > interiorCapacity(keyLength_)) CDX_CORRUPT();
        int entry = last ? n - 1 : 0;
        off = rd32be(p + 12 + entry * (keyLength_ + 8) + keyLength_ + 4);
        file_->checkTreePage(off);
    }
}

CdxTag::Pos CdxTag::firstPos() {
    Pos pos{edgeLeaf(false), 0, false};
    normalize(pos);
    return pos;
}

CdxTag::Pos CdxTag::lastPos() {
    uint32_t off = edgeLeaf(true);
    auto leaf = file_->leaf(off, *this);
    Pos pos{off, leaf->n, false};
    if (leaf->n > 0) {
        pos.index = leaf->n - 1;
        return pos;
    }
    pos.index = 0;
    if (!stepPrev(pos)) return Pos{off, 0, true};
    return pos;
}

bool CdxTag::inRange(const KeyRange& range, const char* key) const {
    if (range.top) {
        size_t n = std::min(range.top->size(), size_t(keyLength_));
        if (std::memcmp(key, range.top->data(), n) < 0) return false;
    }
    if (range.bottom) {
        size_t n = std::min(range.bottom->size(), size_t(keyLength_));
        if (std::memcmp(key, range.bottom->data(), n) > 0) return false;
    }
    return true;
}

CdxTag::Pos CdxTag::rangeBegin(const KeyRange& range) {
    if (!range.top) return firstPos();
    Probe pr{std::string_view(*range.top).substr(0, size_t(keyLength_)), 0, Probe::PrefixNotBelow};
    Pos p = lowerBound(pr);
    normalize(p);
    return p;
}

CdxTag::Pos CdxTag::rangeEnd(const KeyRange& range) {
    if (!range.bottom) return Pos{};
    Probe pr{std::string_view(*range.bottom).substr(0, size_t(keyLength_)), 0, Probe::PrefixAbove};
    Pos p = lowerBound(pr);
    normalize(p);
    return p;
}

void CdxTag::fill(const Pos& p, CdxCursor& cur) {
    auto leaf = file_->leaf(p.page, *this);
    cur.entry.key.assign(leaf->key(p.index), size_t(keyLength_));
    cur.entry.recno = leaf->recnos[size_t(p.index)];
    cur.tag = this;
    cur.page = p.page;
    cur.index = p.index;
    cur.generation = file_->generation_;
    cur.valid = true;
    cur.leaf = std::move(leaf);
}

// The key beside the cursor's in its own leaf, while nothing changed since the cursor was filled:
// a walk then costs no page lookup. False when the step leaves the leaf (or the file changed).
bool CdxTag::stepInLeaf(CdxCursor& cur, int step, const KeyRange& range, bool& result) {
    if (!cur.valid || cur.tag != this || cur.generation != file_->generation_ || !cur.leaf) return false;
    const int i = cur.index + step;
    if (i < 0 || i >= cur.leaf->n) return false;
    const char* k = cur.leaf->key(i);
    result = inRange(range, k);
    if (!result) return true;
    cur.entry.key.assign(k, size_t(keyLength_));
    cur.entry.recno = cur.leaf->recnos[size_t(i)];
    cur.index = i;
    return true;
}

// The cursor's entry, or the first one after it when another copy removed it.
CdxTag::Pos CdxTag::reposition(const CdxCursor& cur, bool& exact) {
    if (cur.valid && cur.tag == this && cur.generation == file_->generation_) {
        auto leaf = file_->leaf(cur.page, *this);
        if (cur.index < leaf->n) {
            exact = true;
            return Pos{cur.page, cur.index, false};
        }
    }
    std::string key = fullKey(cur.entry.key);
    Probe pr{key, cur.entry.recno, Probe::Place};
    Pos p = lowerBound(pr);
    normalize(p);
    exact = false;
    if (!p.end) {
        auto leaf = file_->leaf(p.page, *this);
        exact = leaf->recnos[size_t(p.index)] == cur.entry.recno &&
                std::memcmp(leaf->key(p.index), key.data(), size_t(keyLength_)) == 0;
    }
    return p;
}

// Keys from `from` up to (not including) `to`, counted from the leaves' key counts.
uint32_t CdxTag::distance(Pos from, const Pos& to) {
    if (from.end) return 0;
    uint32_t count = 0;
    uint32_t off = from.page;
    int index = from.index;
    for (int leaves = 0; leaves < kShortWalk; ++leaves) {
        const uint8_t* p = file_->page(off);
        if (!(rd16(p) & 2) || rd16(p) > 3) CDX_CORRUPT();
        int n = rd16(p + 2);
        if (n > kLeafRoom) CDX_CORRUPT();
        if (!to.end && off == to.page) return to.index >= index ? count + uint32_t(to.index - index) : count;
        count += uint32_t(std::max(n - index, 0));
        uint32_t right = rd32(p + 8);
        if (right == kNone) return count;
        file_->checkTreePage(right);
        off = right;
        index = 0;
    }
    const LeafMap& map = leafMap();
    uint32_t a = placeOf(map, from), b = placeOf(map, to);
    return b >= a ? b - a : 0;
}

uint32_t CdxTag::placeOf(const LeafMap& map, const Pos& p) {
    if (p.end) return map.before.back();
    auto it = map.place.find(p.page);
    if (it == map.place.end()) CDX_CORRUPT();
    return map.before[it->second] + uint32_t(p.index);
}

const CdxTag::LeafMap& CdxTag::leafMap() {
    if (leafMap_.generation == file_->generation_ && !leafMap_.before.empty()) return leafMap_;
    LeafMap map;  // built aside: a read that needs the lock starts the operation again
    uint32_t off = root();
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) CDX_CORRUPT();
        const uint8_t* p = file_->page(off);
        if (rd16(p) > 3) CDX_CORRUPT();
        if (rd16(p) & 2) break;
        int n = rd16(p + 2);
        if (n < 1 || n > interiorCapacity(keyLength_)) CDX_CORRUPT();
        off = rd32be(p + 12 + keyLength_ + 4);
        file_->checkTreePage(off);
    }
    size_t guard = file_->pageLimit();
    uint32_t total = 0;
    for (;;) {
        const uint8_t* p = file_->page(off);
        if (!(rd16(p) & 2) || rd16(p) > 3) CDX_CORRUPT();
        int n = rd16(p + 2);
        if (n > kLeafRoom) CDX_CORRUPT();
        if (!map.place.emplace(off, uint32_t(map.pages.size())).second) CDX_CORRUPT();  // a loop
        map.pages.push_back(off);
        map.before.push_back(total);
        total += uint32_t(n);
        uint32_t right = rd32(p + 8);
        if (right == kNone) break;
        if (guard-- == 0) CDX_CORRUPT();
        file_->checkTreePage(right);
        off = right;
    }
    map.before.push_back(total);
    map.generation = file_->generation_;
    leafMap_ = std::move(map);
    return leafMap_;
}

// ---- reading operations ----

bool CdxTag::first(const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        Pos p = rangeBegin(range);
        if (p.end) return false;
        return fillInRange(p, range, cur);
    });
}

// Fills the cursor from p when its key lies within the range.
bool CdxTag::fillInRange(const Pos& p, const KeyRange& range, CdxCursor& cur) {
    auto leaf = file_->leaf(p.page, *this);
    if (!inRange(range, leaf->key(p.index))) return false;
    fill(p, cur);
    return true;
}

bool CdxTag::last(const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        Pos p = rangeEnd(range);
        if (!stepPrev(p)) return false;
        return fillInRange(p, range, cur);
    });
}

bool CdxTag::next(const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        bool quick;
        if (stepInLeaf(cur, 1, range, quick)) return quick;
        bool exact;
        Pos p = reposition(cur, exact);
        if (exact && !stepNext(p)) return false;
        if (p.end) return false;
        checkStep(p, cur.entry, true);
        return fillInRange(p, range, cur);
    });
}

bool CdxTag::prev(const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        bool quick;
        if (stepInLeaf(cur, -1, range, quick)) return quick;
        bool exact;
        Pos p = reposition(cur, exact);
        if (!stepPrev(p)) return false;
        checkStep(p, cur.entry, false);
        return fillInRange(p, range, cur);
    });
}

// A step out of a leaf lands past the entry it left, in the direction it goes. A sibling that
// leads back (a loop in a damaged file) would otherwise walk the same keys for ever; with the
// entries of every leaf in order (decodeLeaf), each walk moves on through a finite set of entries.
void CdxTag::checkStep(const Pos& p, const KeyEntry& from, bool forward) {
    const std::string padded = from.key.size() == size_t(keyLength_) ? std::string() : fullKey(from.key);
    const char* key = padded.empty() ? from.key.data() : padded.data();
    auto leaf = file_->leaf(p.page, *this);
    int c = std::memcmp(leaf->key(p.index), key, size_t(keyLength_));
    if (c == 0) c = leaf->recnos[size_t(p.index)] < from.recno ? -1 : leaf->recnos[size_t(p.index)] > from.recno ? 1 : 0;
    if (forward ? c <= 0 : c >= 0) CDX_CORRUPT();
}

bool CdxTag::locate(const KeyEntry& at, const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        CdxCursor probe;
        probe.entry = at;
        bool exact;
        Pos p = reposition(probe, exact);
        if (p.end) return false;
        return fillInRange(p, range, cur);
    });
}

bool CdxTag::seek(std::string_view value, bool soft, const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        std::string_view v = value.substr(0, size_t(keyLength_));
        Pos p = lowerBound(Probe{v, 0, Probe::PrefixNotBelow});
        normalize(p);
        if (p.end) return false;
        auto leaf = file_->leaf(p.page, *this);
        const char* k = leaf->key(p.index);
        if (!soft && std::memcmp(k, v.data(), v.size()) != 0) return false;
        if (soft && !inRange(range, k)) {
            Pos b = rangeBegin(range);
            if (b.end) return false;
            // Below the top of the range: the range's first key; above its bottom: nothing.
            auto bl = file_->leaf(b.page, *this);
            if (std::memcmp(k, bl->key(b.index), size_t(keyLength_)) > 0) return false;
            p = b;
            leaf = bl;
            k = leaf->key(p.index);
        }
        if (!inRange(range, k)) return false;
        fill(p, cur);
        return true;
    });
}

uint32_t CdxTag::keyNo(const KeyEntry& at, const KeyRange& range) {
    return file_->reading(uint32_t(0), [&]() -> uint32_t {
        CdxCursor probe;
        probe.entry = at;
        bool exact;
        Pos p = reposition(probe, exact);
        if (!exact) return 0;
        if (!inRange(range, file_->leaf(p.page, *this)->key(p.index))) return 0;
        return distance(rangeBegin(range), p) + 1;
    });
}

uint32_t CdxTag::keyCount(const KeyRange& range) {
    return file_->reading(uint32_t(0), [&]() -> uint32_t {
        Pos b = rangeBegin(range);
        if (b.end) return 0;
        if (!inRange(range, file_->leaf(b.page, *this)->key(b.index))) return 0;
        return distance(b, rangeEnd(range));
    });
}

bool CdxTag::keyGoto(uint32_t n, const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        if (n == 0) return false;
        Pos p = rangeBegin(range);
        if (p.end) return false;
        uint32_t left = n - 1;
        bool found = false;
        for (int leaves = 0; leaves < kShortWalk; ++leaves) {
            const uint8_t* pg = file_->page(p.page);
            if (!(rd16(pg) & 2) || rd16(pg) > 3) CDX_CORRUPT();
            int count = rd16(pg + 2);
            if (count > kLeafRoom) CDX_CORRUPT();
            uint32_t here = uint32_t(std::max(count - p.index, 0));
            if (left < here) {
                p.index += int(left);
                found = true;
                break;
            }
            left -= here;
            uint32_t right = rd32(pg + 8);
            if (right == kNone) return false;
            file_->checkTreePage(right);
            p = Pos{right, 0, false};
        }
        if (!found) {
            const LeafMap& map = leafMap();
            uint64_t target = uint64_t(placeOf(map, p)) + left;
            if (target >= map.before.back()) return false;
            size_t i = size_t(std::upper_bound(map.before.begin(), map.before.end() - 1, uint32_t(target)) - map.before.begin()) - 1;
            p = Pos{map.pages[i], int(target - map.before[i]), false};
        }
        auto leaf = file_->leaf(p.page, *this);
        if (p.index >= leaf->n || !inRange(range, leaf->key(p.index))) return false;
        fill(p, cur);
        return true;
    });
}

bool CdxTag::contains(const KeyEntry& at) {
    return file_->reading(false, [&] {
        CdxCursor probe;
        probe.entry = at;
        bool exact;
        reposition(probe, exact);
        return exact;
    });
}

void CdxTag::forEach(const std::function<void(const KeyEntry&)>& visit) {
    // A walk begun from the cache alone starts again under the lock when it meets a page the cache
    // lacks: the entries it has handed out already are not handed out twice.
    size_t visited = 0;
    file_->reading(false, [&] {
        Pos p = firstPos();
        KeyEntry e;
        size_t guard = file_->pageLimit();
        uint32_t lastPage = p.page;
        size_t skip = visited;
        while (!p.end) {
            auto leaf = file_->leaf(p.page, *this);
            e.key.assign(leaf->key(p.index), size_t(keyLength_));
            e.recno = leaf->recnos[size_t(p.index)];
            if (skip > 0) {
                --skip;
            } else {
                visit(e);
                ++visited;
            }
            stepNext(p);
            if (p.page != lastPage) {
                if (guard-- == 0) CDX_CORRUPT();
                lastPage = p.page;
            }
        }
        return true;
    });
}

// ---- the deep check ----

void CdxTag::verifyTree(const std::function<void(uint32_t)>& claim, std::vector<uint32_t>* headers) {
    const int kl = keyLength_;
    const int cap = interiorCapacity(kl);
    // The pages of one level, left to right, each with its entry in the level above (-1: the root).
    struct Place {
        uint32_t page;
        int parent;
    };
    std::vector<Place> level{{root(), -1}};
    std::vector<Child> above;  // the entries of the level above, in order
    claim(level[0].page);
    std::string lastKey;  // the level's highest entry so far
    uint32_t lastRecno = 0;
    bool any = false;
    // An entry of the level: above the one before it, above the parent's entry before this page's
    // and not above this page's own (a descent by key would not find it otherwise).
    auto check = [&](const char* k, uint32_t r, const Place& at) {
        auto cmp = [&](const char* a, uint32_t ra, const char* b, uint32_t rb) {
            const int c = std::memcmp(a, b, size_t(kl));
            return c != 0 ? c : ra < rb ? -1 : ra > rb ? 1 : 0;
        };
        if (any && cmp(k, r, lastKey.data(), lastRecno) <= 0) CDX_CORRUPT();
        if (at.parent > 0) {
            const Child& low = above[size_t(at.parent) - 1];
            if (cmp(k, r, low.key.data(), low.recno) <= 0) CDX_CORRUPT();
        }
        if (at.parent >= 0) {
            const Child& high = above[size_t(at.parent)];
            if (cmp(k, r, high.key.data(), high.recno) > 0) CDX_CORRUPT();
        }
    };
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) CDX_CORRUPT();
        std::vector<Place> below;
        std::vector<Child> entries;
        bool leaves = false;
        any = false;
        for (size_t i = 0; i < level.size(); ++i) {
            const Place& at = level[i];
            const uint8_t* p = file_->page(at.page);
            const uint16_t attr = rd16(p);
            if (attr > 3 || (i > 0 && bool(attr & 2) != leaves)) CDX_CORRUPT();  // every leaf at one depth
            leaves = attr & 2;
            if (rd32(p + 4) != (i == 0 ? kNone : level[i - 1].page)) CDX_CORRUPT();
            if (rd32(p + 8) != (i + 1 == level.size() ? kNone : level[i + 1].page)) CDX_CORRUPT();
            if (leaves) {
                auto leaf = file_->leaf(at.page, *this);
                for (int j = 0; j < leaf->n; ++j) {
                    const uint32_t r = leaf->recnos[size_t(j)];
                    if (!headers && r == 0) CDX_CORRUPT();
                    // Within the page decodeLeaf saw them in order: the first against what came
                    // before, every one against the page's bounds.
                    if (j == 0) check(leaf->key(j), r, at);
                    if (at.parent >= 0 && j + 1 == leaf->n) check(leaf->key(j), r, at);
                    if (headers) headers->push_back(r);
                }
                if (leaf->n > 0) {
                    lastKey.assign(leaf->key(leaf->n - 1), size_t(kl));
                    lastRecno = leaf->recnos[size_t(leaf->n) - 1];
                    any = true;
                }
                continue;
            }
            const int n = rd16(p + 2);
            if (n < 1 || n > cap) CDX_CORRUPT();
            for (int j = 0; j < n; ++j) {
                const uint8_t* e = p + 12 + j * (kl + 8);
                const char* k = reinterpret_cast<const char*>(e);
                const uint32_t r = rd32be(e + kl), child = rd32be(e + kl + 4);
                check(k, r, at);
                lastKey.assign(k, size_t(kl));
                lastRecno = r;
                any = true;
                claim(child);
                below.push_back({child, int(entries.size())});
                entries.push_back({lastKey, r, child});
            }
        }
        if (leaves) return;
        level = std::move(below);
        above = std::move(entries);
    }
}

bool CdxFile::verify() {
    return reading(false, [&] {
        std::vector<bool> claimed(size_t(fileEnd_ / kPage));
        auto claim = [&](uint32_t offset) {
            checkTreePage(offset);
            if (claimed[offset / kPage]) CDX_CORRUPT();
            claimed[offset / kPage] = true;
        };
        std::vector<uint32_t> headers;
        directory_->verifyTree(claim, &headers);
        for (uint32_t h : headers) {
            claim(h);
            claim(h + kPage);
        }
        for (uint32_t h : headers) {
            CdxTag tag(this, h);
            tag.loadHeader();
            tag.verifyTree(claim, nullptr);
        }
        for (uint32_t off = rd32(page(0) + 4); off != kNone; off = rd32(page(off))) claim(off);
        return true;
    });
}

// ---- writing operations ----

bool CdxTag::insert(std::string_view key, uint32_t recno) {
    return file_->writing(false, [&] { return doInsert(fullKey(key), recno); });
}

bool CdxTag::remove(std::string_view key, uint32_t recno) {
    return file_->writing(false, [&] { return doRemove(fullKey(key), recno); });
}

void CdxTag::clear() {
    file_->writing(false, [&] {
        uint32_t old = root();
        uint32_t fresh = file_->allocPage();
        encodeLeaf(nullptr, 0, keyLength_, padByte(), 3, kNone, kNone, file_->writablePage(fresh));
        wr32(file_->writablePage(header_), fresh);
        freeTree(old);
        return true;
    });
}

bool CdxTag::doInsert(std::string_view key, uint32_t recno) {
    if (unique_) {
        Pos u = lowerBound(Probe{key, 0, Probe::PrefixNotBelow});
        if (normalize(u) && std::memcmp(file_->leaf(u.page, *this)->key(u.index), key.data(), key.size()) == 0)
            return false;
    }
    std::vector<PathStep> path;
    Pos p = lowerBound(Probe{key, recno, Probe::Place}, &path);
    auto leaf = file_->leaf(p.page, *this);
    if (p.index < leaf->n && leaf->recnos[size_t(p.index)] == recno &&
        std::memcmp(leaf->key(p.index), key.data(), key.size()) == 0)
        return false;
    std::vector<KeyEntry> entries(size_t(leaf->n) + 1);
    for (int i = 0, j = 0; i <= leaf->n; ++i) {
        KeyEntry& e = entries[size_t(i)];
        if (i == p.index) {
            e.key.assign(key);
            e.recno = recno;
        } else {
            e.key.assign(leaf->key(j), size_t(keyLength_));
            e.recno = leaf->recnos[size_t(j)];
            ++j;
        }
    }
    writeLeaf(p.page, entries, path);
    return true;
}

bool CdxTag::doRemove(std::string_view key, uint32_t recno) {
    std::vector<PathStep> path;
    Pos p = lowerBound(Probe{key, recno, Probe::Place}, &path);
    auto leaf = file_->leaf(p.page, *this);
    if (p.index >= leaf->n || leaf->recnos[size_t(p.index)] != recno ||
        std::memcmp(leaf->key(p.index), key.data(), key.size()) != 0)
        return false;
    std::vector<KeyEntry> entries;
    entries.reserve(size_t(leaf->n));
    for (int i = 0; i < leaf->n; ++i)
        if (i != p.index) entries.push_back({std::string(leaf->key(i), size_t(keyLength_)), leaf->recnos[size_t(i)]});
    if (entries.empty() && !path.empty()) {
        // The leaf goes: its neighbours close up and the parent forgets it.
        unlink(p.page, leaf->left, leaf->right);
        removeFromParent(path, int(path.size()) - 1);
        return true;
    }
    writeLeaf(p.page, entries, path);
    return true;
}

// Writes a leaf's new entries, splitting it into as many pages as they need.
void CdxTag::writeLeaf(uint32_t page, const std::vector<KeyEntry>& entries, std::vector<PathStep>& path) {
    const int kl = keyLength_;
    const char pad = padByte();
    auto old = file_->leaf(page, *this);
    uint32_t left = old->left, right = old->right;
    const bool isRoot = path.empty();
    std::vector<EntryRef> refs(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) refs[i] = {entries[i].key.data(), entries[i].recno};
    const int n = int(refs.size());
    if (leafSize(refs.data(), n, kl, pad) <= kLeafRoom) {
        encodeLeaf(refs.data(), n, kl, pad, isRoot ? 3 : 2, left, right, file_->writablePage(page));
        if (!isRoot && n > 0) updateParents(path, int(path.size()) - 1, refs.back().key, refs.back().recno);
        return;
    }
    // Split points: two halves as even as fit, else as many full pages as needed.
    std::vector<int> cuts;  // start of each piece after the first
    for (int d = 0; d < n && cuts.empty(); ++d) {
        for (int k : {n / 2 - d, n / 2 + d + 1}) {
            if (k <= 0 || k >= n) continue;
            if (leafSize(refs.data(), k, kl, pad) <= kLeafRoom && leafSize(refs.data() + k, n - k, kl, pad) <= kLeafRoom) {
                cuts.push_back(k);
                break;
            }
        }
    }
    if (cuts.empty()) {
        int start = 0;
        while (start < n) {
            int k = start + 1;
            while (k < n && leafSize(refs.data() + start, k + 1 - start, kl, pad) <= kLeafRoom) ++k;
            if (k < n) cuts.push_back(k);
            start = k;
        }
    }
    std::vector<uint32_t> pages{page};
    for (size_t i = 0; i < cuts.size(); ++i) pages.push_back(file_->allocPage(kGrowPages));
    std::vector<Child> children;
    for (size_t i = 0; i < pages.size(); ++i) {
        int from = i == 0 ? 0 : cuts[i - 1];
        int to = i == cuts.size() ? n : cuts[i];
        uint32_t l = i == 0 ? left : pages[i - 1];
        uint32_t r = i + 1 == pages.size() ? right : pages[i + 1];
        encodeLeaf(refs.data() + from, to - from, kl, pad, 2, l, r, file_->writablePage(pages[i]));
        children.push_back({entries[size_t(to - 1)].key, entries[size_t(to - 1)].recno, pages[i]});
    }
    if (right != kNone) {
        file_->checkTreePage(right);
        wr32(file_->writablePage(right) + 4, pages.back());
    }
    replaceInParent(path, int(path.size()) - 1, std::move(children));
}

// After a child's highest entry changed: carry it up while it is the highest of its page too.
void CdxTag::updateParents(const std::vector<PathStep>& path, int level, const char* key, uint32_t recno) {
    const int kl = keyLength_;
    for (int l = level; l >= 0; --l) {
        const uint8_t* p = file_->page(path[size_t(l)].page);
        int idx = path[size_t(l)].index;
        int n = rd16(p + 2);
        const uint8_t* e = p + 12 + idx * (kl + 8);
        if (std::memcmp(e, key, size_t(kl)) == 0 && rd32be(e + kl) == recno) return;
        uint8_t* w = file_->writablePage(path[size_t(l)].page) + 12 + idx * (kl + 8);
        std::memcpy(w, key, size_t(kl));
        wr32be(w + kl, recno);
        if (idx != n - 1) return;
    }
}

// Puts `children` where the parent at path[level] had the one entry path[level].index, splitting
// the parent as needed; level -1 is above the root (a new root is made).
void CdxTag::replaceInParent(std::vector<PathStep>& path, int level, std::vector<Child> children) {
    const int kl = keyLength_;
    const int cap = interiorCapacity(kl);
    uint32_t page, left = kNone, right = kNone;
    std::vector<Child> entries;
    int idx = 0;
    if (level < 0) {
        page = file_->allocPage(kGrowPages);
        entries = std::move(children);
    } else {
        page = path[size_t(level)].page;
        idx = path[size_t(level)].index;
        const uint8_t* p = file_->page(page);
        int n = rd16(p + 2);
        left = rd32(p + 4);
        right = rd32(p + 8);
        for (int i = 0; i < n; ++i) {
            const uint8_t* e = p + 12 + i * (kl + 8);
            if (i == idx) {
                for (auto& c : children) entries.push_back(std::move(c));
            } else {
                entries.push_back({std::string(reinterpret_cast<const char*>(e), size_t(kl)), rd32be(e + kl), rd32be(e + kl + 4)});
            }
        }
    }
    auto write = [&](uint32_t at, size_t from, size_t to, uint16_t attr, uint32_t l, uint32_t r) {
        std::vector<EntryRef> keys;
        std::vector<uint32_t> kids;
        for (size_t i = from; i < to; ++i) {
            keys.push_back({entries[i].key.data(), entries[i].recno});
            kids.push_back(entries[i].page);
        }
        encodeInterior(keys, kids, kl, attr, l, r, file_->writablePage(at));
    };
    const bool isRoot = level <= 0;
    if (int(entries.size()) <= cap) {
        write(page, 0, entries.size(), isRoot ? 1 : 0, left, right);
        if (level < 0) wr32(file_->writablePage(header_), page);
        if (level > 0) updateParents(path, level - 1, entries.back().key.data(), entries.back().recno);
        return;
    }
    size_t pieces = (entries.size() + size_t(cap) - 1) / size_t(cap);
    std::vector<uint32_t> pages{page};
    for (size_t i = 1; i < pieces; ++i) pages.push_back(file_->allocPage(kGrowPages));
    std::vector<Child> up;
    for (size_t i = 0; i < pieces; ++i) {
        size_t from = entries.size() * i / pieces, to = entries.size() * (i + 1) / pieces;
        write(pages[i], from, to, 0, i == 0 ? left : pages[i - 1], i + 1 == pieces ? right : pages[i + 1]);
        up.push_back({entries[to - 1].key, entries[to - 1].recno, pages[i]});
    }
    if (right != kNone) {
        file_->checkTreePage(right);
        wr32(file_->writablePage(right) + 4, pages.back());
    }
    replaceInParent(path, level - 1, std::move(up));
}

// A page leaves its level: its neighbours close up around it and it goes to the free list.
void CdxTag::unlink(uint32_t page, uint32_t left, uint32_t right) {
    if (left != kNone) {
        file_->checkTreePage(left);
        wr32(file_->writablePage(left) + 8, right);
    }
    if (right != kNone) {
        file_->checkTreePage(right);
        wr32(file_->writablePage(right) + 4, left);
    }
    file_->freePage(page);
}

void CdxTag::removeFromParent(std::vector<PathStep>& path, int level) {
    const int kl = keyLength_;
    uint32_t page = path[size_t(level)].page;
    int idx = path[size_t(level)].index;
    const uint8_t* p = file_->page(page);
    int n = rd16(p + 2);
    uint32_t left = rd32(p + 4), right = rd32(p + 8);
    if (n == 1) {
        if (level == 0) {  // the last key of the tag went: the root becomes an empty leaf
            encodeLeaf(nullptr, 0, kl, padByte(), 3, kNone, kNone, file_->writablePage(page));
            return;
        }
        unlink(page, left, right);
        removeFromParent(path, level - 1);
        return;
    }
    uint8_t* w = file_->writablePage(page);
    std::memmove(w + 12 + idx * (kl + 8), w + 12 + (idx + 1) * (kl + 8), size_t((n - idx - 1) * (kl + 8)));
    std::memset(w + 12 + (n - 1) * (kl + 8), 0, size_t(kl + 8));
    wr16(w + 2, uint32_t(n - 1));
    if (idx == n - 1 && level > 0) {
        const uint8_t* e = w + 12 + (n - 2) * (kl + 8);
        updateParents(path, level - 1, reinterpret_cast<const char*>(e), rd32be(e + kl));
    }
}

void CdxTag::freeTree(uint32_t rootPage) {
    std::vector<std::pair<uint32_t, int>> stack{{rootPage, 0}};
    size_t guard = file_->pageLimit();
    while (!stack.empty()) {
        auto [off, depth] = stack.back();
        stack.pop_back();
        if (guard-- == 0 || depth > kMaxDepth) CDX_CORRUPT();
        file_->checkTreePage(off);
        const uint8_t* p = file_->page(off);
        uint16_t attr = rd16(p);
        if (attr > 3) CDX_CORRUPT();
        if (!(attr & 2)) {
            int n = rd16(p + 2);
            if (n < 1 || n > interiorCapacity(keyLength_)) CDX_CORRUPT();
            for (int i = 0; i < n; ++i) stack.push_back({rd32be(p + 12 + i * (keyLength_ + 8) + keyLength_ + 4), depth + 1});
        }
        file_->freePage(off);
    }
}

// ---- the directory ----

CdxTag* CdxFile::findTag(std::string_view name) {
    std::string up = upperAscii(name);
    for (auto& t : tags_)
        if (t->name_ == up) return t.get();
    return nullptr;
}

void CdxFile::loadDirectory() {
    directory_.reset(new CdxTag(this, 0));
    directory_->loadHeader();
    std::vector<std::unique_ptr<CdxTag>> found;
    const int kl = directory_->keyLength_;
    CdxTag& dir = *directory_;
    CdxTag::Pos p = dir.firstPos();
    size_t guard = pageLimit();
    while (!p.end) {
        auto leaf = this->leaf(p.page, dir);
        uint32_t header = leaf->recnos[size_t(p.index)];
        if (header % kPage || header < kFirstTree || uint64_t(header) + 2 * kPage > fileEnd_) CDX_CORRUPT();
        if (found.size() >= kMaxTags || guard-- == 0) CDX_CORRUPT();
        std::unique_ptr<CdxTag> t(new CdxTag(this, header));
        t->name_ = trimName(leaf->key(p.index), kl);
        t->loadHeader();
        found.push_back(std::move(t));
        dir.stepNext(p);
    }
    // Orders are numbered as the tags were created.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a->header_ < b->header_; });
    // Tag objects already handed out keep their identity.
    std::vector<std::unique_ptr<CdxTag>> merged;
    for (auto& t : found) {
        auto same = std::find_if(tags_.begin(), tags_.end(), [&](const auto& o) { return o && o->name_ == t->name_; });
        if (same != tags_.end()) {
            (*same)->header_ = t->header_;
            (*same)->loadHeader();
            merged.push_back(std::move(*same));
        } else {
            merged.push_back(std::move(t));
        }
    }
    tags_ = std::move(merged);
}

// ---- building a tag ----

// The pages of a build, after the current end of the file, written a chunk at a time straight to
// the file (none of them is in use until the tag's header points at its root).
struct CdxFile::BuildOutput {
    static constexpr size_t kChunkPages = 2048;
    CdxFile& file;
    const uint32_t base;
    std::vector<uint8_t> out;
    size_t written = 0;  // pages already in the file

    explicit BuildOutput(CdxFile& f) : file(f), base(uint32_t(f.fileEnd_)) { out.reserve(kChunkPages * kPage); }
    uint32_t pageAt(size_t i) const { return base + uint32_t(i) * kPage; }
    void flush() {
        if (out.empty()) return;
        file.writeFresh(out.data(), out.size(), base + uint64_t(written) * kPage);
        written += out.size() / kPage;
        out.clear();
    }
    // The next page: its number in the run and its bytes.
    std::pair<size_t, uint8_t*> newPage() {
        if (out.size() == kChunkPages * kPage) flush();
        out.resize(out.size() + kPage);
        return {written + out.size() / kPage - 1, out.data() + out.size() - kPage};
    }
    size_t pages() const { return written + out.size() / kPage; }
};

// Sorts by (key, record): eight key bytes at a time as one number, the runs that tie on them again
// by the next eight, and so on; record numbers settle what is left.
void CdxFile::sortKeys(SortedKey* items, size_t n, const char* kb, const uint32_t* rn, int kl) {
    for (size_t i = 0; i < n; ++i) items[i] = {0, uint32_t(i), rn[i]};
    auto sortRun = [&](auto& self, SortedKey* b, SortedKey* e, int off) -> void {
        for (SortedKey* it = b; it != e; ++it) {
            if (e - it > 16) __builtin_prefetch(kb + size_t(it[16].idx) * size_t(kl) + off);
            const uint8_t* k = reinterpret_cast<const uint8_t*>(kb + size_t(it->idx) * size_t(kl));
            uint64_t h = 0;
            for (int x = off; x < off + 8; ++x) h = h << 8 | (x < kl ? k[x] : 0);
            it->head = h;
        }
        const bool lastBytes = off + 8 >= kl;
        std::sort(b, e, [&](const SortedKey& x, const SortedKey& y) {
            return x.head != y.head ? x.head < y.head : lastBytes && x.recno < y.recno;
        });
        if (lastBytes) return;
        for (SortedKey* run = b; run != e;) {
            SortedKey* end = run + 1;
            while (end != e && end->head == run->head) ++end;
            if (end - run > 1) self(self, run, end, off + 8);
            run = end;
        }
    };
    sortRun(sortRun, items, items + n, 0);
}

// The leaves, each as full as its keys allow (a unique tag keeps the first record of each key):
// the highest entry and page of each, for the level above. An empty tag is one empty root leaf.
std::vector<CdxTag::Child> CdxFile::writeLeaves(BuildOutput& out, const SortedKey* items, size_t n, const char* kb,
                                                int kl, char pad, bool unique) {
    std::vector<CdxTag::Child> level;
    std::vector<EntryRef> run;
    std::vector<Packed> packs;
    size_t i = 0;
    const char* lastKept = nullptr;
    size_t leaves = 0;
    do {
        run.clear();
        packs.clear();
        int bytes = 0;
        uint32_t maxRecno = 0;
        for (; i < n; ++i) {
            if (i + 16 < n) __builtin_prefetch(kb + size_t(items[i + 16].idx) * size_t(kl));
            const char* k = kb + size_t(items[i].idx) * size_t(kl);
            if (unique && lastKept && std::memcmp(k, lastKept, size_t(kl)) == 0) continue;
            uint32_t r = items[i].recno;
            Packed pk = pack(run.empty() ? nullptr : run.back().key, k, kl, pad);
            int stored = kl - pk.dup - pk.trail;
            uint32_t m = std::max(maxRecno, r);
            if (int(run.size() + 1) * layoutFor(m, kl).bpe + bytes + stored > kLeafRoom) break;
            bytes += stored;
            maxRecno = m;
            run.push_back({k, r});
            packs.push_back(pk);
            lastKept = k;
        }
        auto [at, page] = out.newPage();
        const bool more = i < n;
        const uint16_t attr = leaves == 0 && !more ? 3 : 2;  // a single leaf is the root
        encodeLeaf(run.data(), int(run.size()), kl, pad, attr, at == 0 ? kNone : out.pageAt(at - 1),
                   more ? out.pageAt(at + 1) : kNone, page, packs.data());
        ++leaves;
        if (!run.empty() || leaves == 1) {
            level.push_back({std::string(run.empty() ? std::string(size_t(kl), pad) : std::string(run.back().key, size_t(kl))),
                             run.empty() ? 0 : run.back().recno, out.pageAt(at)});
        }
    } while (i < n);
    return level;
}

// The interior levels above the leaves, as full as they go, up to a single root: its page.
uint32_t CdxFile::writeInteriorLevels(BuildOutput& out, std::vector<CdxTag::Child> level, int kl) {
    KOLU_ASSERT(!level.empty());
    if (level.size() == 1) return level[0].page;  // a single leaf is the root
    const size_t cap = size_t(interiorCapacity(kl));
    while (level.size() > 1) {
        std::vector<CdxTag::Child> up;
        const size_t pages = (level.size() + cap - 1) / cap;
        const uint16_t attr = pages == 1 ? 1 : 0;
        size_t first = 0;
        for (size_t from = 0; from < level.size(); from += cap) {
            size_t to = std::min(level.size(), from + cap);
            std::vector<EntryRef> ks;
            std::vector<uint32_t> kids;
            for (size_t j = from; j < to; ++j) {
                ks.push_back({level[j].key.data(), level[j].recno});
                kids.push_back(level[j].page);
            }
            auto [at, page] = out.newPage();
            if (from == 0) first = at;
            encodeInterior(ks, kids, kl, attr, at == first ? kNone : out.pageAt(at - 1),
                           to < level.size() ? out.pageAt(at + 1) : kNone, page);
            up.push_back({level[to - 1].key, level[to - 1].recno, out.pageAt(at)});
        }
        level = std::move(up);
    }
    return level[0].page;
}

// The tag's header pointing at its new root (the tag object made or loaded again), and what the
// bag covers now: this tag's rows when it is the only one, else the fewer.
CdxTag* CdxFile::writeTagHeader(uint32_t header, CdxTag* existing, const std::string& tagName, uint32_t root, int kl,
                                bool unique, KeyType type, std::string_view keyExpr, std::string_view forExpr,
                                std::optional<uint32_t> covers) {
    encodeTagHeader(writablePage(header), writablePage(header + kPage), root, kl, unique, type, keyExpr, forExpr);
    CdxTag* result = existing;
    if (existing) {
        existing->loadHeader();
    } else {
        std::unique_ptr<CdxTag> t(new CdxTag(this, header));
        t->name_ = tagName;
        t->loadHeader();
        result = t.get();
        tags_.push_back(std::move(t));
    }
    const Coverage was = coverageIn(page(0));
    if (!covers)
        writeCoverage(kNone);
    else if (tags_.size() == 1)
        writeCoverage(*covers);
    else if (was.state == Coverage::Rows)
        writeCoverage(std::min(was.rows, *covers));
    return result;
}

CdxTag* CdxFile::buildTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, KeyType type,
                          bool unique, KeyBatch& keys, std::optional<uint32_t> covers) {
    std::string tagName = upperAscii(name.substr(0, 10));
    const int kl = keys.keyLength();
    const char pad = type == KeyType::Character ? ' ' : '\0';
    if (kl < 1 || kl > kMaxKeyLength || keyExpr.size() + forExpr.size() + 2 > kPage) {
        Raise({.gen = EG_CREATE, .sub = SC_CREATE, .file = path(), .description = "Key or condition too long",
               .sourceFile = __FILE__, .sourceLine = __LINE__});
        return nullptr;
    }
    const size_t n = keys.size();
    std::unique_ptr<SortedKey, void (*)(SortedKey*)> items(
        static_cast<SortedKey*>(bigAlloc(sizeof(SortedKey) * (n ? n : 1))), [](SortedKey* p) { std::free(p); });
    if (!items) throw std::bad_alloc();
    sortKeys(items.get(), n, keys.keys_.get(), keys.recnos_.data(), kl);

    CdxTag* result = nullptr;
    writing(false, [&] {
        CdxTag* existing = findTag(tagName);
        uint32_t header;
        if (existing && tags_.size() == 1 && existing->header_ == kFirstTree + kPage &&
            rd32(page(0)) == kFirstTree && rd16(page(kFirstTree)) == 3 && rd16(page(kFirstTree) + 2) == 1) {
            // The bag's only tag: start the file again after its header.
            header = existing->header_;
            startOver(header + 2 * kPage);
        } else if (existing) {
            header = existing->header_;
            existing->freeTree(existing->root());
        } else {
            header = allocHeader();
            std::string dirKey = tagName;
            dirKey.resize(size_t(directory_->keyLength_), ' ');
            directory_->doInsert(dirKey, header);
        }
        ++generation_;
        BuildOutput out(*this);
        const uint32_t root =
            writeInteriorLevels(out, writeLeaves(out, items.get(), n, keys.keys_.get(), kl, pad, unique), kl);
        out.flush();
        extendTo(fileEnd_ + uint64_t(out.pages()) * kPage);
        result = writeTagHeader(header, existing, tagName, root, kl, unique, type, keyExpr, forExpr, covers);
        changed_ = true;
        return true;
    });
    // A build is a commit of its own: the index must not wait for the table's next one.
    if (result && !sync()) return nullptr;
    return result;
}

}  // namespace kolu::db
