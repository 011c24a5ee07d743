// The deep check of a bag: every page it uses walked once, level by level (see cdx_tree.h for
// the invariants it looks for).
#include <algorithm>
#include <vector>

#include "engine/cdx_tree.h"

namespace kolu::db {

using namespace cdx;

void CdxTag::verifyTree(const std::function<void(uint32_t)>& claim, std::vector<uint32_t>* headers, TagRows* rows) {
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
    // and not above this page's own (a descent by key would not find it otherwise); a page's last
    // entry is its parent's own, so two entries that swapped their rows at a page's end show.
    auto check = [&](const char* k, uint32_t r, const Place& at, bool last = false) {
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
            const int c = cmp(k, r, high.key.data(), high.recno);
            if (c > 0 || (last && c != 0)) CDX_CORRUPT();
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
                    if (at.parent >= 0 && j + 1 == leaf->n) check(leaf->key(j), r, at, true);
                    if (headers) {
                        headers->push_back(r);
                    } else if (rows) {
                        rows->highest = std::max(rows->highest, r);
                        if (r / 64 < rows->bits.size()) {
                            uint64_t& word = rows->bits[r / 64];
                            const uint64_t bit = uint64_t(1) << (r % 64);
                            rows->twice |= (word & bit) != 0;
                            word |= bit;
                        }
                    }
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
                check(k, r, at, j + 1 == n);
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

bool CdxFile::verify(std::vector<TagRows>* rows, uint32_t limit) {
    return reading(false, [&] {
        std::vector<bool> claimed(size_t(fileEnd_ / kPage));
        auto claim = [&](uint32_t offset) {
            checkTreePage(offset);
            if (claimed[offset / kPage]) CDX_CORRUPT();
            claimed[offset / kPage] = true;
        };
        std::vector<uint32_t> headers;
        // A run that started from the cache alone starts again under the lock: from nothing.
        if (rows) rows->assign(tags_.size(), TagRows{std::vector<uint64_t>(size_t(limit) / 64 + 1), 0, false});
        directory_->verifyTree(claim, &headers);
        for (uint32_t h : headers) {
            claim(h);
            claim(h + kPage);
        }
        for (uint32_t h : headers) {
            CdxTag tag(this, h);
            tag.loadHeader();
            TagRows* into = nullptr;  // none for a tag another copy added since the open
            for (size_t i = 0; rows && i < tags_.size(); ++i)
                if (tags_[i]->header_ == h) into = &(*rows)[i];
            tag.verifyTree(claim, nullptr, into);
        }
        for (uint32_t off = rd32(page(0) + 4); off != kNone; off = rd32(page(off))) claim(off);
        return true;
    });
}

}  // namespace kolu::db
