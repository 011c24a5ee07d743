// Building a tag from its keys in one write: the keys sorted, the leaves and the interior levels
// written past the end of the file in full pages, then the tag's header pointed at the new root.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "engine/cdx_tree.h"
#include "engine/dberror.h"

namespace kolu::db {

using namespace cdx;

namespace {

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
