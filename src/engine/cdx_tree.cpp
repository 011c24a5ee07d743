// Searching, walking and counting the B-tree of one tag, and the directory of tags (see
// cdx_tree.h for the invariants all the tree's files keep).
#include <algorithm>
#include <cstring>

#include "engine/cdx_tree.h"
#include "engine/dberror.h"

namespace kolu::db {

using namespace cdx;

namespace {

constexpr int kShortWalk = 32;  // leaves counted one by one before the leaf map is used
constexpr size_t kMaxTags = 4096;

}  // namespace

// ---- searching ----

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
        if (compareBytes(key, range.top->data(), n) < 0) return false;
    }
    if (range.bottom) {
        size_t n = std::min(range.bottom->size(), size_t(keyLength_));
        if (compareBytes(key, range.bottom->data(), n) > 0) return false;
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

// rangeBegin, found without a descent where the range begins inside the cursor's own leaf or a
// leaf of this tag decoded lately (walks that go on through an order range after range): one
// whose first key is below the range's top and whose last is not. The entries of the leaves
// before it are all below its first, so the first one in range is in it. A decoded leaf is the
// page as cached while the file's generation is the one it was decoded at.
CdxTag::Pos CdxTag::rangeBeginNear(const KeyRange& range, const CdxCursor& cur) {
    if (!range.top) return firstPos();
    const Probe pr{std::string_view(*range.top).substr(0, size_t(keyLength_)), 0, Probe::PrefixNotBelow};
    const uint64_t now = file_->generation_;
    auto holds = [&](const LeafData& l) {
        return l.n >= 2 && l.keyLength == keyLength_ && !pr.hit(l.key(0), l.recnos[0]) &&
               pr.hit(l.key(l.n - 1), l.recnos[size_t(l.n - 1)]);
    };
    const LeafData* leaf = nullptr;
    uint32_t page = 0;
    if (cur.valid && cur.tag == this && cur.generation == now && cur.leaf && holds(*cur.leaf)) {
        leaf = cur.leaf.get();
        page = cur.page;
    }
    for (size_t i = 0; !leaf && i < std::size(file_->recentLeaves_); ++i) {
        const auto& r = file_->recentLeaves_[i];
        if (r.tag == this && r.generation == now && r.data && holds(*r.data)) {
            leaf = r.data.get();
            page = r.offset;
        }
    }
    if (!leaf) return rangeBegin(range);
    int lo = 1, hi = leaf->n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (pr.hit(leaf->key(mid), leaf->recnos[size_t(mid)]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return Pos{page, lo, false};
}

CdxTag::Pos CdxTag::rangeEnd(const KeyRange& range) {
    if (!range.bottom) return Pos{};
    Probe pr{std::string_view(*range.bottom).substr(0, size_t(keyLength_)), 0, Probe::PrefixAbove};
    Pos p = lowerBound(pr);
    normalize(p);
    return p;
}

void CdxTag::fill(const Pos& p, CdxCursor& cur) { fill(p, cur, file_->leaf(p.page, *this)); }

// The same with the page's decoded leaf in hand.
void CdxTag::fill(const Pos& p, CdxCursor& cur, std::shared_ptr<const LeafData> leaf) {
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
        Pos p = rangeBeginNear(range, cur);
        if (p.end) return false;
        return fillInRange(p, range, cur);
    });
}

// Fills the cursor from p when its key lies within the range.
bool CdxTag::fillInRange(const Pos& p, const KeyRange& range, CdxCursor& cur) {
    auto leaf = file_->leaf(p.page, *this);
    if (!inRange(range, leaf->key(p.index))) return false;
    fill(p, cur, std::move(leaf));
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

CdxTag::Confirmed CdxTag::confirmEntry(const CdxCursor& read, const std::function<bool()>& disagrees) {
    return file_->reading(
        Confirmed::Failed,
        [&] {
            bool exact;
            reposition(read, exact);
            if (!exact) return Confirmed::Changed;
            const uint32_t flux = file_->rowInFlux();
            // A row a dead copy left half-changed is settled at the next lock.
            if (flux == read.entry.recno || flux == CdxFile::kEveryRow) return Confirmed::Reached;
            if (disagrees()) CDX_CORRUPT();
            return Confirmed::Reached;
        },
        true);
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

}  // namespace kolu::db
