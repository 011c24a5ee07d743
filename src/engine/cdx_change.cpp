// Inserting and removing entries of a tag, with the splits and merges they make, and freeing a
// tag's pages (see cdx_tree.h for the invariants every change keeps).
#include <cstring>
#include <vector>

#include "engine/cdx_tree.h"

namespace kolu::db {

using namespace cdx;

namespace {

constexpr uint32_t kGrowPages = 32;  // pages a split grows the file by when no free page is left

}  // namespace

// The whole insert, splits included, runs in one write hold; on Corrupt or IoFailure writing
// discards every changed page, drops the cache, raises the error and returns the fallback false.
bool CdxTag::insert(std::string_view key, uint32_t recno) {
    return file_->writing(false, [&] { return doInsert(fullKey(key), recno); });
}

bool CdxTag::remove(std::string_view key, uint32_t recno) {
    return file_->writing(false, [&] { return doRemove(fullKey(key), recno); });
}

// The fresh root is allocated while the old tree's pages are still in use, so allocPage cannot
// hand back one of them; the header points at it before freeTree walks the old tree.
void CdxTag::clear() {
    file_->writing(false, [&] {
        uint32_t old = root();
        uint32_t fresh = file_->allocPage();
        // Attribute 3 marks a page that is both a leaf (bit 2, which decodeLeaf requires) and the
        // root (bit 1); an empty root leaf has no neighbours.
        encodeLeaf(nullptr, 0, keyLength_, padByte(), 3, kNone, kNone, file_->writablePage(fresh));
        wr32(file_->writablePage(header_), fresh);
        freeTree(old);
        return true;
    });
}

bool CdxTag::doInsert(std::string_view key, uint32_t recno) {
    // In a unique tag any entry with this key blocks the insert, whatever its record number:
    // probing with record 0 lands on the first entry not below the key, and only key.size() bytes
    // are compared.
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
    // The old entries are copied with the new one slotted in at p.index, where j walks the old
    // leaf and i the result; for example, n 3 and p.index 1 give old0, new, old1, old2.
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
    // A non-root leaf left empty leaves the tree, and its parent's entry goes; an empty root leaf
    // (path empty) is still written, as a root with no entries.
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
    // leafSize counts the packed key bytes plus one entry per key at the layout's width; if that
    // fits, the page is rewritten in place.
    if (leafSize(refs.data(), n, kl, pad) <= kLeafRoom) {
        encodeLeaf(refs.data(), n, kl, pad, isRoot ? 3 : 2, left, right, file_->writablePage(page));
        // A parent's entry for a page equals that page's last entry, so the new last entry is
        // carried upward.
        if (!isRoot && n > 0) updateParents(path, int(path.size()) - 1, refs.back().key, refs.back().recno);
        return;
    }
    // Split points: two halves as even as fit, else as many full pages as needed.
    std::vector<int> cuts;  // start of each piece after the first
    // Tries cut points outward from the middle until both halves fit; for example, n 10 tries 5,
    // 6, then 4, 7, then 3, 8.
    for (int d = 0; d < n && cuts.empty(); ++d) {
        for (int k : {n / 2 - d, n / 2 + d + 1}) {
            if (k <= 0 || k >= n) continue;
            if (leafSize(refs.data(), k, kl, pad) <= kLeafRoom && leafSize(refs.data() + k, n - k, kl, pad) <= kLeafRoom) {
                cuts.push_back(k);
                break;
            }
        }
    }
    // No two-way split fits, so greedy pieces are used instead: each grows while one more entry
    // still fits, and none has fewer than one entry. For example, n 5 with room for two entries a
    // page cuts at 2 and 4, giving three pieces.
    if (cuts.empty()) {
        int start = 0;
        while (start < n) {
            int k = start + 1;
            while (k < n && leafSize(refs.data() + start, k + 1 - start, kl, pad) <= kLeafRoom) ++k;
            if (k < n) cuts.push_back(k);
            start = k;
        }
    }
    // The first piece keeps the old page, so the left neighbour's right link still reaches it.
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
    // The right neighbour's left link (offset 4) named the old page and now names the last piece;
    // the offset is checked first because it was read from a page.
    if (right != kNone) {
        file_->checkTreePage(right);
        wr32(file_->writablePage(right) + 4, pages.back());
    }
    // The parent's one entry for the old page becomes one entry per piece; an empty path gives
    // level -1, which makes a new root.
    replaceInParent(path, int(path.size()) - 1, std::move(children));
}

// After a child's highest entry changed: carry it up while it is the highest of its page too.
void CdxTag::updateParents(const std::vector<PathStep>& path, int level, const char* key, uint32_t recno) {
    const int kl = keyLength_;
    // Climbs only while the rewritten entry is the last of its page, because only then does that
    // page's highest entry, and so its own parent entry, change as well.
    for (int l = level; l >= 0; --l) {
        // Reads first and takes the page for writing only when the entry differs; an equal entry
        // means nothing above it can change.
        const uint8_t* p = file_->page(path[size_t(l)].page);
        int idx = path[size_t(l)].index;
        int n = rd16(p + 2);
        // Interior entries start at byte 12, each holding kl key bytes, a big-endian record number
        // and a big-endian child offset; with kl 10, entry 2 sits at 12 + 2 * 18 = 48.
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
    // path[0] is the root, so level 0 and a new root at level -1 both get attribute 1; every other
    // interior page gets 0.
    const bool isRoot = level <= 0;
    if (int(entries.size()) <= cap) {
        write(page, 0, entries.size(), isRoot ? 1 : 0, left, right);
        if (level < 0) wr32(file_->writablePage(header_), page);
        if (level > 0) updateParents(path, level - 1, entries.back().key.data(), entries.back().recno);
        return;
    }
    // Pieces of at most cap entries, rounded up and filled evenly; for example, cap 20 with 45
    // entries gives 3 pieces split at 15 and 30.
    size_t pieces = (entries.size() + size_t(cap) - 1) / size_t(cap);
    std::vector<uint32_t> pages{page};
    for (size_t i = 1; i < pieces; ++i) pages.push_back(file_->allocPage(kGrowPages));
    std::vector<Child> up;
    for (size_t i = 0; i < pieces; ++i) {
        size_t from = entries.size() * i / pieces, to = entries.size() * (i + 1) / pieces;
        // Pieces get attribute 0 even when the root splits, because the call at level -1 builds
        // the new root above them.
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
    // A page's left link is at offset 4 and its right link at offset 8; each neighbour offset is
    // checked before it is written through.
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
    // The page's only entry goes, so the page empties: the root turns into an empty leaf, and any
    // other page leaves its level and its parent's entry is removed in turn.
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
    // Closes the gap and clears the freed last slot; for example, with n 4 and idx 1, entries 2
    // and 3 move to slots 1 and 2, and slot 3 is zeroed.
    std::memmove(w + 12 + idx * (kl + 8), w + 12 + (idx + 1) * (kl + 8), size_t((n - idx - 1) * (kl + 8)));
    std::memset(w + 12 + (n - 1) * (kl + 8), 0, size_t(kl + 8));
    wr16(w + 2, uint32_t(n - 1));
    // Dropping the last entry makes the one before it the page's highest, so that entry is carried
    // up; the root has no parent to update.
    if (idx == n - 1 && level > 0) {
        const uint8_t* e = w + 12 + (n - 2) * (kl + 8);
        updateParents(path, level - 1, reinterpret_cast<const char*>(e), rd32be(e + kl));
    }
}

void CdxTag::freeTree(uint32_t rootPage) {
    // Uses an explicit stack of page and depth. guard allows at most pageLimit() pages and depth
    // is capped at kMaxDepth, so a damaged tree that cycles throws Corrupt instead of running on.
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

}  // namespace kolu::db
