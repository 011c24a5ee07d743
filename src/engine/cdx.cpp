// CDX compound index files: page codecs, the B-tree of each tag, the page cache and the index
// lock protocol. The layout table is at the top of cdx.h.
//
// Page layouts (512 bytes):
//   0-1 attributes (0 interior, 1 root, 2 leaf, 3 root leaf) | 2-3 key count
//   4-7 left sibling | 8-11 right sibling (-1 none)
//   interior, from 12: key (key length) + record number (4, big-endian) + child (4, big-endian),
//                     each entry carrying the highest (key, record) of its child
//   leaf: 12-13 free bytes | 14-17 record mask | 18 duplicate mask | 19 trailing mask
//         20/21/22 bits for record, duplicate, trailing | 23 bytes per entry
//         24.. entries (little-endian: record | duplicate | trailing), key bytes packed from 511 down
//
// Lock states of a CdxFile: none -> reader (one byte, taken per reading operation that misses
// the cache or sees a moved counter) or writer (the whole index region, held from beginWrite to the
// outermost endWrite). The counter is raised and the changed pages written before the writer lock
// is released; a corruption found while writing discards the unwritten pages, so the file is never
// left half-changed by this copy.
#include "engine/cdx.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <bit>
#include <cstring>
#include <random>

#include "engine/dberror.h"
#include "engine/lockscheme.h"
#include "runtime/error.h"

namespace kolu::db {

namespace {

// Every page, tree or header, is 512 bytes, and every page offset is a multiple of it.
constexpr uint32_t kPage = 512;
// The no-page value: it ends the sibling chains and marks an empty free list.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kFirstTree = 1024;  // the directory header fills the first two pages
constexpr int kLeafRoom = 488;          // bytes 24-511 of a leaf
constexpr int kInteriorRoom = 500;      // bytes 12-511 of an interior page
// A descent deeper than this is taken as a loop among damaged pages.
constexpr int kMaxDepth = 64;
constexpr int kShortWalk = 32;  // leaves counted one by one before the leaf map is used
// The lock ranges come from lockscheme, so every copy of the program locks the same bytes of the
// file.
constexpr uint64_t kIndexLockStart = lockscheme::kIndexWriterStart;
constexpr uint64_t kIndexLockLength = lockscheme::kIndexWriterLength;
constexpr uint64_t kReaderBase = lockscheme::kIndexReaderFirst;
// A directory listing more tags than this counts as damage.
constexpr size_t kMaxTags = 4096;
// Read-ahead and narrow-read sizes for page(): a miss next to the last one reads a block of up to
// kReadAhead pages, and any other miss reads at most kNarrowRead bytes.
constexpr uint64_t kReadAhead = 64;  // pages read together on a miss next to the last one
constexpr uint64_t kNarrowRead = 4096;  // bytes read on any other miss
constexpr uint32_t kGrowPages = 32;     // pages a split grows the file by when no free page is left

// Little-endian readers and writers serve the page headers and the leaf entries. The be variants
// serve interior entries, whose record and child numbers are stored big-endian.
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t rd32be(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }
void wr16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void wr32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void wr32be(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[3 - i] = uint8_t(v >> (8 * i)); }

// Thrown deep inside an operation and caught by reading or writing. They turn it into a corruption
// error that names the source line that found the damage.
struct Corrupt {
    int line;
};
// Caught in the same way and raised as a read or write error carrying the OS code.
struct IoFailure {
    bool write;
    int osCode;
};
// Thrown by page() on a cache miss during a lock-free read. reading then runs the operation again
// under the reader lock.
struct NeedLock {};

#define CDX_CORRUPT() throw Corrupt{__LINE__}

// Bits needed to hold v: 0 for 0, 3 for 5, 8 for 255.
int bitsFor(uint32_t v) {
    int b = 0;
    while (v) {
        ++b;
        v >>= 1;
    }
    return b;
}

// Large build buffers in huge pages where the system allows: a million keys touch tens of
// megabytes, and every small page first touched is a fault.
void* bigAlloc(size_t bytes) {
    // Below 2 MiB a plain malloc is used. Above that, the size is rounded up to whole 2 MiB units,
    // since aligned_alloc wants a multiple of the alignment; 5 MiB becomes 6 MiB. Both kinds are
    // released with std::free.
    constexpr size_t kHuge = size_t(2) << 20;
    if (bytes < kHuge) return std::malloc(bytes);
    size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

// Bit widths of a leaf entry's record, duplicate and trailing fields, and the bytes each entry
// takes.
struct LeafLayout {
    int rb, db, tb, bpe;
};

// Worked case: maxRecno 1000 and key length 10 give duplicate and trailing widths of 4. Record
// bits are 10, bytes per entry (10+4+4+7)/8 = 3, and the record field then widens to 24-8 = 16
// bits.
LeafLayout layoutFor(uint32_t maxRecno, int keyLength) {
    LeafLayout l;
    // The duplicate and trailing counts can each reach the key length, so each needs
    // bitsFor(keyLength) bits.
    l.db = l.tb = bitsFor(uint32_t(keyLength));
    // At least one record bit, even when every record number is 0.
    l.rb = std::max(bitsFor(maxRecno), 1);
    l.bpe = (l.rb + l.db + l.tb + 7) / 8;
    l.rb = std::min(32, l.bpe * 8 - l.db - l.tb);  // spare bits go to the record number
    return l;
}

// A full-length key and its record, pointing into storage the caller keeps alive for as long as
// the reference is used.
struct EntryRef {
    const char* key;
    uint32_t recno;
};

struct Packed {
    int dup, trail;
};

// The shared head and trimmed tail of a key against the key before it in the page, compared
// eight bytes at a time.
Packed pack(const char* prev, const char* key, int kl, char pad) {
    // Trailing pads are counted from the key's end, eight bytes at a time and then byte by byte.
    // Worked case, pad blank, key length 10: "AB" plus 8 blanks after "AC" plus 8 blanks gives
    // trail 8 and dup 1, so only the byte "B" is stored.
    uint64_t pads;
    std::memset(&pads, pad, 8);
    int trail = 0;
    while (trail + 8 <= kl) {
        uint64_t w;
        std::memcpy(&w, key + kl - trail - 8, 8);
        if (w != pads) break;
        trail += 8;
    }
    while (trail < kl && key[kl - 1 - trail] == pad) ++trail;
    int dup = 0;
    // dup is bounded by the untrimmed bytes, so dup + trail never exceeds the key length; a key
    // without a predecessor gets dup 0.
    if (prev) {
        const int limit = kl - trail;
        while (dup + 8 <= limit) {
            uint64_t a, b;
            std::memcpy(&a, prev + dup, 8);
            std::memcpy(&b, key + dup, 8);
            if (a != b) {
                // On a little-endian host the lowest set bit of the difference marks the first
                // differing byte. A difference in the third byte gives countr_zero between 16 and
                // 23, so dup grows by 2. Other hosts fall through to the byte loop below.
                if constexpr (std::endian::native == std::endian::little) return {dup + std::countr_zero(a ^ b) / 8, trail};
                break;
            }
            dup += 8;
        }
        while (dup < limit && prev[dup] == key[dup]) ++dup;
    }
    return {dup, trail};
}

// Bytes a run of entries takes in a leaf; over kLeafRoom when it does not fit.
int leafSize(const EntryRef* e, int n, int kl, char pad) {
    // Like encodeLeaf, the entry width is worked out once for the whole run from its largest
    // record number, since one leaf has a single layout.
    uint32_t maxRecno = 0;
    int bytes = 0;
    for (int i = 0; i < n; ++i) {
        Packed pk = pack(i ? e[i - 1].key : nullptr, e[i].key, kl, pad);
        bytes += kl - pk.dup - pk.trail;
        maxRecno = std::max(maxRecno, e[i].recno);
    }
    return bytes + n * layoutFor(maxRecno, kl).bpe;
}

// packs, when given, are the entries' shared heads and trimmed tails already worked out.
void encodeLeaf(const EntryRef* e, int n, int kl, char pad, uint16_t attr, uint32_t left, uint32_t right, uint8_t* out,
                const Packed* packs = nullptr) {
    // Entries grow upward from byte 24 and key bytes downward from the page's end; the free count
    // at 12 is the gap between them. Callers check leafSize first, so the two regions never meet.
    std::memset(out, 0, kPage);
    uint32_t maxRecno = 0;
    for (int i = 0; i < n; ++i) maxRecno = std::max(maxRecno, e[i].recno);
    LeafLayout l = layoutFor(maxRecno, kl);
    wr16(out, attr);
    wr16(out + 2, uint32_t(n));
    wr32(out + 4, left);
    wr32(out + 8, right);
    // A 32-bit record field is special-cased, since shifting 1u by 32 is undefined.
    wr32(out + 14, l.rb == 32 ? 0xFFFFFFFFu : (1u << l.rb) - 1);
    out[18] = uint8_t((1u << l.db) - 1);
    out[19] = uint8_t((1u << l.tb) - 1);
    out[20] = uint8_t(l.rb);
    out[21] = uint8_t(l.db);
    out[22] = uint8_t(l.tb);
    out[23] = uint8_t(l.bpe);
    int keyPos = kPage;
    for (int i = 0; i < n; ++i) {
        Packed pk = packs ? packs[i] : pack(i ? e[i - 1].key : nullptr, e[i].key, kl, pad);
        int stored = kl - pk.dup - pk.trail;
        keyPos -= stored;
        std::memcpy(out + keyPos, e[i].key + pk.dup, size_t(stored));
        // Record number in the low rb bits, the duplicate count above it, the trailing count above
        // that; written least significant byte first in bpe bytes.
        uint64_t v = uint64_t(e[i].recno) | uint64_t(pk.dup) << l.rb | uint64_t(pk.trail) << (l.rb + l.db);
        uint8_t* ent = out + 24 + i * l.bpe;
        for (int b = 0; b < l.bpe; ++b) ent[b] = uint8_t(v >> (8 * b));
    }
    wr16(out + 12, uint32_t(keyPos - (24 + n * l.bpe)));
}

// An interior entry is the key plus a 4-byte record plus a 4-byte child, so key length 10 gives
// 500 / 18 = 27 entries.
int interiorCapacity(int kl) { return kInteriorRoom / (kl + 8); }

void encodeInterior(const std::vector<EntryRef>& keys, const std::vector<uint32_t>& children, int kl, uint16_t attr,
                    uint32_t left, uint32_t right, uint8_t* out) {
    std::memset(out, 0, kPage);
    wr16(out, attr);
    wr16(out + 2, uint32_t(keys.size()));
    wr32(out + 4, left);
    wr32(out + 8, right);
    uint8_t* p = out + 12;
    for (size_t i = 0; i < keys.size(); ++i, p += kl + 8) {
        std::memcpy(p, keys[i].key, size_t(kl));
        wr32be(p + kl, keys[i].recno);
        wr32be(p + kl + 4, children[i]);
    }
}

std::string upperAscii(std::string_view s) {
    // Only ASCII a to z are folded; tag names are stored and compared in this form.
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string trimName(const char* key, int kl) {
    // Directory keys may end in blanks or NULs; both are dropped to give the tag's name.
    int n = kl;
    while (n > 0 && (key[n - 1] == ' ' || key[n - 1] == '\0')) --n;
    return std::string(key, size_t(n));
}

}  // namespace

// A decoded leaf: keys back at full length, one after the other.
struct LeafData {
    int n = 0;
    int keyLength = 0;
    char pad = ' ';
    uint16_t attr = 0;
    uint32_t left = kNone, right = kNone;
    // n keys of keyLength bytes each, back to back, plus the spare bytes leaf() adds; key(i)
    // points into this buffer.
    std::string keys;
    std::vector<uint32_t> recnos;
    const char* key(int i) const { return keys.data() + size_t(i) * size_t(keyLength); }
};

// ---- key encodings ----

std::string NumberKey(double value) {
    if (value == 0) value = 0;  // -0 sorts with 0
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // Flipping every bit of a negative and setting the sign bit of a positive makes the bytes sort
    // as the numbers do. -1.0 gives 0x400F..., 0 gives 0x8000..., 1.0 gives 0xBFF0..., in rising
    // order.
    if (bits >> 63)
        bits = ~bits;
    else
        bits |= uint64_t(1) << 63;
    std::string k(8, '\0');
    // Most significant byte first, so memcmp on keys orders them by value.
    for (int i = 0; i < 8; ++i) k[size_t(i)] = char(uint8_t(bits >> (56 - 8 * i)));
    return k;
}

// A Julian day number is keyed as the double of the same value, so dates sort like numbers.
std::string DateKey(int32_t julian) { return NumberKey(double(julian)); }

double NumberFromKey(std::string_view key) {
    // A key shorter than eight bytes reads as 0.
    if (key.size() < 8) return 0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | uint8_t(key[size_t(i)]);
    // Undoes NumberKey. A set top bit marks a value that was positive, so only that bit is
    // cleared; otherwise every bit is flipped back.
    if (bits >> 63)
        bits &= ~(uint64_t(1) << 63);
    else
        bits = ~bits;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void KeyBatch::add(std::string_view key, uint32_t recno) {
    // Keys longer than the batch's key length are cut, shorter ones are padded with blanks,
    // whatever the key type, in the slot append returns for the record.
    char* k = append(recno);
    size_t n = std::min(key.size(), size_t(keyLength_));
    std::memcpy(k, key.data(), n);
    std::memset(k + n, ' ', size_t(keyLength_) - n);
}

void KeyBatch::reserve(size_t n) {
    // Grows the key storage only when n keys would not fit, and reserves record numbers for n.
    if (n * size_t(keyLength_) > capacity_) grow(n);
    recnos_.reserve(n);
}

void KeyBatch::Free::operator()(char* p) const { std::free(p); }

void KeyBatch::grow(size_t keys) {
    // At least doubles: with capacity 1000 bytes and key length 10, asking for 50 keys still grows
    // to 2000 bytes. The used bytes are copied over, and a failed allocation throws bad_alloc.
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
    // Place looks for a (key, record) point. The prefix modes compare only the probe's own length,
    // so a short value matches every key that starts with it.
    enum Mode { Place, PrefixNotBelow, PrefixAbove };
    std::string_view key;
    uint32_t recno = 0;
    Mode mode = Place;
    // True when (k, r) lies at or after what the probe seeks, so a binary search for the first hit
    // gives a lower bound. Place compares the key and then the record.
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
    // Cut to the key length, or padded with the tag's pad byte, so it compares byte for byte with
    // stored keys.
    std::string k(value.substr(0, size_t(keyLength_)));
    k.resize(size_t(keyLength_), padByte());
    return k;
}

void CdxTag::loadHeader() {
    // Reads the key length, the unique bit and the key type from the tag's header page. The key
    // and condition expressions come from the page after it, placed by the lengths at 510 and 506.
    const uint8_t* h = file_->page(header_);
    int kl = rd16(h + 12);
    if (kl < 1 || kl > kMaxKeyLength) CDX_CORRUPT();
    keyLength_ = kl;
    unique_ = (h[14] & 0x01) != 0;
    // Any type byte other than N or D means a character key.
    keyType_ = h[16] == 'N' ? KeyType::Numeric : h[16] == 'D' ? KeyType::Date : KeyType::Character;
    int forLen = rd16(h + 506), keyLen = rd16(h + 510);
    // Keeps both expressions inside the one pool page.
    if (keyLen + forLen > int(kPage)) CDX_CORRUPT();
    const char* pool = reinterpret_cast<const char*>(file_->page(header_ + kPage));
    keyExpr_.assign(pool, strnlen(pool, size_t(keyLen)));
    forExpr_.assign(pool + keyLen, strnlen(pool + keyLen, size_t(forLen)));
}

uint32_t CdxTag::root() {
    // The header's first word is the root. When another copy rebuilt the tag with another key
    // length, the header is read again before the root is used.
    const uint8_t* h = file_->page(header_);
    if (rd16(h + 12) != keyLength_) loadHeader();  // rebuilt by another copy with another key
    uint32_t r = rd32(h);
    file_->checkTreePage(r);
    return r;
}

CdxTag::Pos CdxTag::lowerBound(const Probe& probe, std::vector<PathStep>* path) {
    // At each interior page the first entry whose highest (key, record) is a hit is chosen: each
    // entry holds its child's highest, so the first hit lies in that child. Returns the leaf
    // position of the first hit, or one past that leaf's end with end set, which normalize then
    // moves on.
    const int kl = keyLength_;
    uint32_t off = root();
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) CDX_CORRUPT();
        const uint8_t* p = file_->page(off);
        uint16_t attr = rd16(p);
        // Bit 2 of the attributes marks a leaf; a value above 3 is damage.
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
        // One (page, entry index) per interior level from the root down; writes use it to update,
        // split or shrink the parents.
        if (path) path->push_back({off, i});
        uint32_t child = rd32be(p + 12 + i * (kl + 8) + kl + 4);
        file_->checkTreePage(child);
        off = child;
    }
}

// From one past a leaf's end to the first key of the next non-empty leaf.
bool CdxTag::normalize(Pos& p) {
    // The guard allows as many steps as the file has pages, so a loop among siblings ends as
    // corruption and not in an endless walk.
    size_t guard = file_->pageLimit();
    for (;;) {
        auto leaf = file_->leaf(p.page, *this);
        if (p.index < leaf->n) {
            p.end = false;
            return true;
        }
        // A rightmost leaf ends the walk with end set and the index at its count. Running out of
        // guard with a right sibling still named is a loop.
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
    // Nothing follows the end position.
    if (p.end) return false;
    ++p.index;
    return normalize(p);
}

bool CdxTag::stepPrev(Pos& p) {
    // From the end, the last key of the tag. Otherwise one back in the leaf, or else the last key
    // of the nearest non-empty leaf to the left. False at the first key, with p left unchanged.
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
    // The leftmost leaf may be empty, as the root of an empty tag is; normalize then walks right
    // or marks the end.
    Pos pos{edgeLeaf(false), 0, false};
    normalize(pos);
    return pos;
}

CdxTag::Pos CdxTag::lastPos() {
    // The last key of the tag, or an end position when the tag has none. When the rightmost leaf
    // is empty, the search steps back from its index 0.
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
    // top is the low bound and bottom the high one, each compared on its own length only. A top of
    // "AB" admits every key from "AB..." on; a missing bound is open.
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
    // The first key whose leading bytes are not below top.
    if (!range.top) return firstPos();
    Probe pr{std::string_view(*range.top).substr(0, size_t(keyLength_)), 0, Probe::PrefixNotBelow};
    Pos p = lowerBound(pr);
    normalize(p);
    return p;
}

CdxTag::Pos CdxTag::rangeEnd(const KeyRange& range) {
    // The first key past bottom's prefix. Without a bottom, a default Pos is returned.
    if (!range.bottom) return Pos{};
    Probe pr{std::string_view(*range.bottom).substr(0, size_t(keyLength_)), 0, Probe::PrefixAbove};
    Pos p = lowerBound(pr);
    normalize(p);
    return p;
}

void CdxTag::fill(const Pos& p, CdxCursor& cur) {
    // Keeps the decoded leaf and the generation in the cursor, so stepInLeaf can move on without
    // looking the page up while nothing has changed.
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
    // The generation moves on with every page write and every cache drop, so a stale cursor falls
    // back to reposition.
    if (!cur.valid || cur.tag != this || cur.generation != file_->generation_ || !cur.leaf) return false;
    const int i = cur.index + step;
    if (i < 0 || i >= cur.leaf->n) return false;
    const char* k = cur.leaf->key(i);
    result = inRange(range, k);
    // A neighbour outside the range gives a false result but still returns true: the step is
    // settled and the cursor stays where it was.
    if (!result) return true;
    cur.entry.key.assign(k, size_t(keyLength_));
    cur.entry.recno = cur.leaf->recnos[size_t(i)];
    cur.index = i;
    return true;
}

// The cursor's entry, or the first one after it when another copy removed it.
CdxTag::Pos CdxTag::reposition(const CdxCursor& cur, bool& exact) {
    // Same generation: nothing changed, so the cursor's page and index still hold its entry when
    // the index is inside the leaf.
    if (cur.valid && cur.tag == this && cur.generation == file_->generation_) {
        auto leaf = file_->leaf(cur.page, *this);
        if (cur.index < leaf->n) {
            exact = true;
            return Pos{cur.page, cur.index, false};
        }
    }
    // Otherwise the (key, record) place is searched for again; exact tells whether the entry found
    // is the cursor's own.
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
    // Worked case: from index 3 of a 10-key leaf to index 2 of the next leaf counts 7 + 2 = 9.
    if (from.end) return 0;
    uint32_t count = 0;
    uint32_t off = from.page;
    int index = from.index;
    // Short distances walk up to kShortWalk leaves, adding their counts; longer ones use the leaf
    // map's running totals.
    for (int leaves = 0; leaves < kShortWalk; ++leaves) {
        const uint8_t* p = file_->page(off);
        if (!(rd16(p) & 2) || rd16(p) > 3) CDX_CORRUPT();
        int n = rd16(p + 2);
        if (n > kLeafRoom) CDX_CORRUPT();
        // The leaf being counted may be to's own leaf; a to before from gives what has been
        // counted so far and never a negative number.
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
    // A position's ordinal among all keys: the keys before its leaf plus its index. The end counts
    // as the total.
    if (p.end) return map.before.back();
    auto it = map.place.find(p.page);
    if (it == map.place.end()) CDX_CORRUPT();
    return map.before[it->second] + uint32_t(p.index);
}

const CdxTag::LeafMap& CdxTag::leafMap() {
    // Kept for one generation. Otherwise it is rebuilt by going down the leftmost children and
    // then right along every leaf, noting each leaf's page, its number and the keys before it,
    // with the total last: leaves of 5, 7 and 3 keys give before = 0, 5, 12, 15.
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
    // reading runs the lambda under the file's reader protocol and returns false if it raised an
    // error.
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
        // Steps back from just past the range's end to its last key.
        Pos p = rangeEnd(range);
        if (!stepPrev(p)) return false;
        return fillInRange(p, range, cur);
    });
}

bool CdxTag::next(const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        bool quick;
        // Inside the leaf the step needs no lookup; otherwise the cursor's entry is found again.
        if (stepInLeaf(cur, 1, range, quick)) return quick;
        bool exact;
        Pos p = reposition(cur, exact);
        // An exact match is stepped over. A place found without a match is already the next entry,
        // since the cursor's own entry was removed.
        if (exact && !stepNext(p)) return false;
        if (p.end) return false;
        return fillInRange(p, range, cur);
    });
}

bool CdxTag::prev(const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        bool quick;
        if (stepInLeaf(cur, -1, range, quick)) return quick;
        bool exact;
        Pos p = reposition(cur, exact);
        // reposition lands on the entry or on the one after it; either way one step back gives the
        // entry before the cursor's.
        if (!stepPrev(p)) return false;
        return fillInRange(p, range, cur);
    });
}

bool CdxTag::locate(const KeyEntry& at, const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        // The first entry at or after at, accepted only within the range.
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
        // A value longer than the key is cut to the key length.
        std::string_view v = value.substr(0, size_t(keyLength_));
        Pos p = lowerBound(Probe{v, 0, Probe::PrefixNotBelow});
        normalize(p);
        if (p.end) return false;
        auto leaf = file_->leaf(p.page, *this);
        const char* k = leaf->key(p.index);
        // A hard seek needs a key that starts with the value; a soft one settles for the next key.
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
    // The 1-based ordinal of an existing entry within the range, counted from the range's first
    // key: that first key gives 0 + 1 = 1. 0 when the entry is absent or outside the range.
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
    // Counts from the range's first key to the first position past its bottom.
    return file_->reading(uint32_t(0), [&]() -> uint32_t {
        Pos b = rangeBegin(range);
        if (b.end) return 0;
        if (!inRange(range, file_->leaf(b.page, *this)->key(b.index))) return 0;
        return distance(b, rangeEnd(range));
    });
}

bool CdxTag::keyGoto(uint32_t n, const KeyRange& range, CdxCursor& cur) {
    return file_->reading(false, [&] {
        // n counts from 1 within the range; 0 finds nothing.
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
            // Keys left in this leaf from p.index on. With n = 12 and a first leaf of 10 keys from
            // index 0, left becomes 1 and the search ends at index 1 of the next leaf.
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
            // upper_bound over the totals without the last finds the leaf whose first ordinal is
            // not above the target. With before 0, 5, 12, 15 and target 13, that is leaf 2 at
            // index 1.
            size_t i = size_t(std::upper_bound(map.before.begin(), map.before.end() - 1, uint32_t(target)) - map.before.begin()) - 1;
            p = Pos{map.pages[i], int(target - map.before[i]), false};
        }
        auto leaf = file_->leaf(p.page, *this);
        // The nth key must still lie within the range's bottom.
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
        // Only exactness matters: the entry is present with both its key and its record.
        reposition(probe, exact);
        return exact;
    });
}

void CdxTag::forEach(const std::function<void(const KeyEntry&)>& visit) {
    file_->reading(false, [&] {
        Pos p = firstPos();
        KeyEntry e;
        // The guard counts leaf changes, so a loop among siblings ends as corruption.
        size_t guard = file_->pageLimit();
        uint32_t lastPage = p.page;
        while (!p.end) {
            auto leaf = file_->leaf(p.page, *this);
            e.key.assign(leaf->key(p.index), size_t(keyLength_));
            e.recno = leaf->recnos[size_t(p.index)];
            visit(e);
            stepNext(p);
            if (p.page != lastPage) {
                if (guard-- == 0) CDX_CORRUPT();
                lastPage = p.page;
            }
        }
        return true;
    });
}

// ---- writing operations ----

bool CdxTag::insert(std::string_view key, uint32_t recno) {
    // The key is padded to full length before inserting. False when the (key, record) is already
    // there, or when a unique tag already holds the key.
    return file_->writing(false, [&] { return doInsert(fullKey(key), recno); });
}

bool CdxTag::remove(std::string_view key, uint32_t recno) {
    return file_->writing(false, [&] { return doRemove(fullKey(key), recno); });
}

// The old root is read before the header points at a fresh empty root leaf. The old pages are
// freed only afterwards, so the allocation cannot hand out a page of the tree being freed.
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
    // A unique tag refuses any second entry with the same key bytes, whatever its record.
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
    // The whole leaf is decoded and rebuilt with the new entry at its place, since encodeLeaf
    // repacks every key against its predecessor.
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
    // The root leaf, with an empty path, is never freed: it is kept as an empty leaf.
    if (entries.empty() && !path.empty()) {
        // The leaf goes: its neighbours close up and the parent forgets it.
        uint32_t left = leaf->left, right = leaf->right;
        if (left != kNone) {
            file_->checkTreePage(left);
            wr32(file_->writablePage(left) + 8, right);
        }
        if (right != kNone) {
            file_->checkTreePage(right);
            wr32(file_->writablePage(right) + 4, left);
        }
        file_->freePage(p.page);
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
    // An empty path means the leaf is the root, which keeps attribute 3 while it fits.
    const bool isRoot = path.empty();
    std::vector<EntryRef> refs(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) refs[i] = {entries[i].key.data(), entries[i].recno};
    const int n = int(refs.size());
    if (leafSize(refs.data(), n, kl, pad) <= kLeafRoom) {
        encodeLeaf(refs.data(), n, kl, pad, isRoot ? 3 : 2, left, right, file_->writablePage(page));
        // The leaf's highest entry may have changed, and the parents hold it.
        if (!isRoot && n > 0) updateParents(path, int(path.size()) - 1, refs.back().key, refs.back().recno);
        return;
    }
    // Split points: two halves as even as fit, else as many full pages as needed.
    std::vector<int> cuts;  // start of each piece after the first
    // Cut points are tried outward from the middle; for 10 entries the order is 5, 6, 4, 7 and so
    // on. The first cut whose two halves both fit wins.
    for (int d = 0; d < n && cuts.empty(); ++d) {
        for (int k : {n / 2 - d, n / 2 + d + 1}) {
            if (k <= 0 || k >= n) continue;
            if (leafSize(refs.data(), k, kl, pad) <= kLeafRoom && leafSize(refs.data() + k, n - k, kl, pad) <= kLeafRoom) {
                cuts.push_back(k);
                break;
            }
        }
    }
    // No two-way split fits, so the pieces are filled greedily, each taking as many entries as
    // fit.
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
    // The first piece keeps the old page. The others take free pages, or new ones that grow the
    // file by kGrowPages when the free list is empty.
    for (size_t i = 0; i < cuts.size(); ++i) pages.push_back(file_->allocPage(kGrowPages));
    std::vector<Child> children;
    for (size_t i = 0; i < pages.size(); ++i) {
        int from = i == 0 ? 0 : cuts[i - 1];
        int to = i == cuts.size() ? n : cuts[i];
        uint32_t l = i == 0 ? left : pages[i - 1];
        uint32_t r = i + 1 == pages.size() ? right : pages[i + 1];
        encodeLeaf(refs.data() + from, to - from, kl, pad, 2, l, r, file_->writablePage(pages[i]));
        // Each piece's highest entry becomes its entry in the parent.
        children.push_back({entries[size_t(to - 1)].key, entries[size_t(to - 1)].recno, pages[i]});
    }
    // The old right neighbour now points back to the last piece.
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
        // Stops as soon as an entry already holds the value.
        if (std::memcmp(e, key, size_t(kl)) == 0 && rd32be(e + kl) == recno) return;
        uint8_t* w = file_->writablePage(path[size_t(l)].page) + 12 + idx * (kl + 8);
        std::memcpy(w, key, size_t(kl));
        wr32be(w + kl, recno);
        // Only the last entry of a page is that page's highest, so only then does the change reach
        // the page above.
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
    // Level -1: the split page was the root, so a new root page is made that holds only the
    // children.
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
                // The children take the place of the one entry at idx, keeping the order.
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
    // Level 0 is the root page, and the new page of level -1 is the root too.
    const bool isRoot = level <= 0;
    if (int(entries.size()) <= cap) {
        write(page, 0, entries.size(), isRoot ? 1 : 0, left, right);
        // A new root is linked from the tag header. Below the root, the page's highest entry is
        // carried up.
        if (level < 0) wr32(file_->writablePage(header_), page);
        if (level > 0) updateParents(path, level - 1, entries.back().key.data(), entries.back().recno);
        return;
    }
    // Even pieces: 30 entries with capacity 27 give 2 pieces of 15.
    size_t pieces = (entries.size() + size_t(cap) - 1) / size_t(cap);
    std::vector<uint32_t> pages{page};
    for (size_t i = 1; i < pieces; ++i) pages.push_back(file_->allocPage(kGrowPages));
    std::vector<Child> up;
    for (size_t i = 0; i < pieces; ++i) {
        size_t from = entries.size() * i / pieces, to = entries.size() * (i + 1) / pieces;
        // Split pieces are never the root: splitting the root goes on to level -1, which makes a
        // new one above them.
        write(pages[i], from, to, 0, i == 0 ? left : pages[i - 1], i + 1 == pieces ? right : pages[i + 1]);
        up.push_back({entries[to - 1].key, entries[to - 1].recno, pages[i]});
    }
    if (right != kNone) {
        file_->checkTreePage(right);
        wr32(file_->writablePage(right) + 4, pages.back());
    }
    replaceInParent(path, level - 1, std::move(up));
}

void CdxTag::removeFromParent(std::vector<PathStep>& path, int level) {
    const int kl = keyLength_;
    uint32_t page = path[size_t(level)].page;
    int idx = path[size_t(level)].index;
    const uint8_t* p = file_->page(page);
    int n = rd16(p + 2);
    uint32_t left = rd32(p + 4), right = rd32(p + 8);
    // The page's only entry goes, and with it the page itself, unlinked from its siblings and then
    // removed from its own parent.
    if (n == 1) {
        if (level == 0) {  // the last key of the tag went: the root becomes an empty leaf
            encodeLeaf(nullptr, 0, kl, padByte(), 3, kNone, kNone, file_->writablePage(page));
            return;
        }
        if (left != kNone) {
            file_->checkTreePage(left);
            wr32(file_->writablePage(left) + 8, right);
        }
        if (right != kNone) {
            file_->checkTreePage(right);
            wr32(file_->writablePage(right) + 4, left);
        }
        file_->freePage(page);
        removeFromParent(path, level - 1);
        return;
    }
    uint8_t* w = file_->writablePage(page);
    // Closes the gap left by the entry and zeroes the slot freed at the end.
    std::memmove(w + 12 + idx * (kl + 8), w + 12 + (idx + 1) * (kl + 8), size_t((n - idx - 1) * (kl + 8)));
    std::memset(w + 12 + (n - 1) * (kl + 8), 0, size_t(kl + 8));
    wr16(w + 2, uint32_t(n - 1));
    // When the last entry went, the new last one is the page's highest and is carried up.
    if (idx == n - 1 && level > 0) {
        const uint8_t* e = w + 12 + (n - 2) * (kl + 8);
        updateParents(path, level - 1, reinterpret_cast<const char*>(e), rd32be(e + kl));
    }
}

void CdxTag::freeTree(uint32_t rootPage) {
    // An explicit stack rather than recursion. The page guard and depth limit end loops in damaged
    // trees; each page is checked before it is read and then freed.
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

// ---- the file ----

CdxFile::~CdxFile() {
    if (unsynced_) file_.sync();  // nobody left to tell of a failure: commits reported theirs
    // Unmaps the read-only view mapHeader made of the file's first 4096 bytes.
    if (header_) munmap(header_, 4096);
}

bool CdxFile::sync() {
    // Nothing written since the last sync, or still inside a write: nothing is done and true is
    // returned.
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
    // Records how far the file is synced: counter, size, and no own changes left.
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
    // Mapped once, for shared files only, and only when the file already holds the directory.
    if (header_ || !shared_ || file_.size() < int64_t(kFirstTree)) return;
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file_.nativeHandle(), 0);
    if (p != MAP_FAILED) header_ = p;
}

uint32_t CdxFile::peekCounter() {
    if (!header_) return readCounter();
    // The counter is at byte 8 of page 0, little-endian, read with an acquire load and
    // byte-swapped on a big-endian host.
    uint32_t v = __atomic_load_n(reinterpret_cast<const uint32_t*>(static_cast<const char*>(header_) + 8), __ATOMIC_ACQUIRE);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

namespace {
void raiseOpen(std::string_view path, int osCode) {
    // An open failure is raised as a defaultable error naming the path and the OS code.
    ErrorObject e;
    e.GenCode = EG_OPEN;
    e.SubCode = SC_OPEN;
    e.OsCode = osCode;
    e.FileName = std::string(path);
    e.Description = "Open error";
    e.SubSystem = kSubSystem;
    e.CanDefault = true;
    e.sourceFile = __FILE__;
    e.sourceLine = __LINE__;
    RaiseError(e);
}
}  // namespace

std::unique_ptr<CdxFile> CdxFile::Open(std::string_view path, bool shared, bool readOnly) {
    std::unique_ptr<CdxFile> f(new CdxFile);
    // Shared files allow other openers; otherwise the file is opened exclusively.
    if (!f->file_.open(path, readOnly ? os::Access::Read : os::Access::ReadWrite,
                       shared ? os::Share::DenyNone : os::Share::Exclusive)) {
        raiseOpen(path, f->file_.lastError());
        return nullptr;
    }
    f->shared_ = shared;
    f->readOnly_ = readOnly;
    // A random byte within the reader span, so copies reading at the same time mostly lock
    // different bytes.
    f->readerByte_ = std::random_device{}() % lockscheme::kIndexReaderSpan;
    // The directory is loaded under the reading protocol; a damaged or unreadable directory raises
    // its error and gives null.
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
    // OpenAlways keeps an existing file, which is then rewritten in place as one write.
    if (!f->file_.open(path, os::Access::ReadWrite, shared ? os::Share::DenyNone : os::Share::Exclusive,
                       os::Disposition::OpenAlways)) {
        raiseOpen(path, f->file_.lastError());
        return nullptr;
    }
    f->shared_ = shared;
    f->readerByte_ = std::random_device{}() % lockscheme::kIndexReaderSpan;
    // A counter that copies still holding the old file cannot mistake for theirs.
    f->counter_ = std::random_device{}();
    bool ok = f->writing(false, [&] {
        // Sizes reset to zero so allocation starts at offset 0. The directory header takes pages 0
        // and 1, and the directory's empty root leaf lands at 1024, matching the root word written
        // below.
        f->dropCache();
        f->fileSize_ = 0;
        f->fileEnd_ = 0;
        uint8_t* h = f->writablePage(f->allocHeader());
        wr32(h, kFirstTree);
        // The free list starts empty.
        wr32(h + 4, kNone);
        // Directory keys are 10 bytes, the length to which buildTag cuts tag names.
        wr16(h + 12, 10);
        h[14] = 0x60;
        h[15] = 1;
        uint32_t rootPage = f->allocPage();
        encodeLeaf(nullptr, 0, 10, ' ', 3, kNone, kNone, f->writablePage(rootPage));
        // shrink_ makes endWrite truncate the file at its new end, dropping whatever the old file
        // held after it.
        f->shrink_ = true;
        f->changed_ = true;
        return true;
    });
    if (!ok) return nullptr;
    // The directory tag object is made only after the commit, and its header is read back under
    // the reading protocol.
    f->directory_.reset(new CdxTag(f.get(), 0));
    f->reading(false, [&] {
        f->directory_->loadHeader();
        return true;
    });
    f->mapHeader();
    return f;
}

CdxTag* CdxFile::findTag(std::string_view name) {
    // A linear search by upper-cased name, so the lookup ignores ASCII case.
    std::string up = upperAscii(name);
    for (auto& t : tags_)
        if (t->name_ == up) return t.get();
    return nullptr;
}

void CdxFile::loadDirectory() {
    // Each directory entry is a tag name whose record field holds the offset of that tag's header.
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
        // A header must be page-aligned, come after the directory, and have both of its pages
        // inside the file.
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
        // Matched by name: an existing object takes the new header offset and re-reads it, so a
        // pointer to it keeps working. Tags no longer listed are not kept.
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

CdxTag* CdxFile::buildTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, KeyType type,
                          bool unique, KeyBatch& keys) {
    // Names are cut to 10 characters and upper-cased.
    std::string tagName = upperAscii(name.substr(0, 10));
    const int kl = keys.keyLength();
    // Character keys pad with blanks, all others with NUL.
    const char pad = type == KeyType::Character ? ' ' : '\0';
    // The pool page has to hold both expressions with a NUL after each.
    if (kl < 1 || kl > kMaxKeyLength || keyExpr.size() + forExpr.size() + 2 > kPage) {
        ErrorObject e;
        e.GenCode = EG_CREATE;
        e.SubCode = SC_CREATE;
        e.FileName = path();
        e.Description = "Key or condition too long";
        e.SubSystem = kSubSystem;
        e.sourceFile = __FILE__;
        e.sourceLine = __LINE__;
        RaiseError(e);
        return nullptr;
    }
    // Sort by (key, record): eight key bytes at a time as one number, the runs that tie on them
    // again by the next eight, and so on; record numbers settle what is left.
    const size_t n = keys.size();
    const char* kb = keys.keys_.get();
    const uint32_t* rn = keys.recnos_.data();
    // head holds eight key bytes as a big-endian number, so comparing integers orders them as
    // memcmp would.
    struct Item {
        uint64_t head;
        uint32_t idx;
        uint32_t recno;
    };
    std::unique_ptr<Item, void (*)(Item*)> itemsHeld(static_cast<Item*>(bigAlloc(sizeof(Item) * (n ? n : 1))),
                                                     [](Item* p) { std::free(p); });
    if (!itemsHeld) throw std::bad_alloc();
    Item* const items = itemsHeld.get();
    for (size_t i = 0; i < n; ++i) items[i] = {0, uint32_t(i), rn[i]};
    // Sorts one run on its bytes from off onward. Runs that tie on those eight bytes recurse on
    // the next eight; with key length 9, "ABCDEFGH1" and "ABCDEFGH0" tie and are settled on byte
    // 8.
    auto sortRun = [&](auto& self, Item* b, Item* e, int off) -> void {
        for (Item* it = b; it != e; ++it) {
            // Prefetches the key sixteen items ahead, so its bytes are cached by the time the loop
            // reaches it.
            if (e - it > 16) __builtin_prefetch(kb + size_t(it[16].idx) * size_t(kl) + off);
            const uint8_t* k = reinterpret_cast<const uint8_t*>(kb + size_t(it->idx) * size_t(kl));
            uint64_t h = 0;
            // Bytes past the key's end count as 0.
            for (int x = off; x < off + 8; ++x) h = h << 8 | (x < kl ? k[x] : 0);
            it->head = h;
        }
        const bool lastBytes = off + 8 >= kl;
        std::sort(b, e, [&](const Item& x, const Item& y) {
            // The record number breaks ties only on the last pass; earlier passes leave ties to
            // the recursion.
            return x.head != y.head ? x.head < y.head : lastBytes && x.recno < y.recno;
        });
        if (lastBytes) return;
        for (Item* run = b; run != e;) {
            Item* end = run + 1;
            while (end != e && end->head == run->head) ++end;
            if (end - run > 1) self(self, run, end, off + 8);
            run = end;
        }
    };
    sortRun(sortRun, items, items + n, 0);

    CdxTag* result = nullptr;
    writing(false, [&] {
        CdxTag* existing = findTag(tagName);
        uint32_t header;
        if (existing && tags_.size() == 1 && existing->header_ == kFirstTree + kPage &&
            rd32(page(0)) == kFirstTree && rd16(page(kFirstTree)) == 3 && rd16(page(kFirstTree) + 2) == 1) {
            // The bag's only tag: start the file again after its header.
            header = existing->header_;
            // Cached pages past the header are dropped, the free list emptied and the file's end
            // set just after the header. shrink_ makes the commit truncate the file there, so the
            // new tree follows the header directly.
            for (auto it = cache_.begin(); it != cache_.end();)
                it = it->first >= header + 2 * kPage ? cache_.erase(it) : std::next(it);
            wr32(writablePage(0) + 4, kNone);
            fileEnd_ = header + 2 * kPage;
            shrink_ = true;
        } else if (existing) {
            // Rebuilt in place: the old tree's pages go to the free list, and the new tree is
            // still written at the file's end.
            header = existing->header_;
            existing->freeTree(existing->root());
        } else {
            // A new tag gets a two-page header at the end and a directory entry holding its
            // blank-padded name.
            header = allocHeader();
            std::string dirKey = tagName;
            dirKey.resize(size_t(directory_->keyLength_), ' ');
            directory_->doInsert(dirKey, header);
        }
        // Moves the generation on, so cursors and leaf maps do not trust what they hold.
        ++generation_;

        // Leaves, then each interior level, after the current end, written a chunk at a time.
        const uint32_t base = uint32_t(fileEnd_);
        std::vector<uint8_t> out;
        // 2048 pages make 1 MiB per write.
        const size_t chunkPages = 2048;
        out.reserve(chunkPages * kPage);
        size_t written = 0;  // pages already in the file
        // Writes straight to the file past the cache, marking the file unsynced before each write.
        auto flush = [&] {
            if (out.empty()) return;
            unsynced_ = true;
            if (!file_.writeAt(out.data(), out.size(), base + uint64_t(written) * kPage))
                throw IoFailure{true, file_.lastError()};
            written += out.size() / kPage;
            out.clear();
        };
        // Returns the page's index from base and its bytes. A full chunk is flushed first, so a
        // pointer it returns is only used before the next call.
        auto newPage = [&]() -> std::pair<size_t, uint8_t*> {
            if (out.size() == chunkPages * kPage) flush();
            out.resize(out.size() + kPage);
            return {written + out.size() / kPage - 1, out.data() + out.size() - kPage};
        };
        using Child = CdxTag::Child;
        std::vector<Child> level;  // (highest key, record, page) of each page of the level below
        std::vector<EntryRef> run;
        auto pageAt = [&](size_t i) { return base + uint32_t(i) * kPage; };
        size_t i = 0;
        const char* lastKept = nullptr;
        std::vector<Packed> packs;
        size_t leaves = 0;
        do {
            run.clear();
            packs.clear();
            int bytes = 0;
            uint32_t maxRecno = 0;
            for (; i < n; ++i) {
                // Prefetches the key sixteen items ahead in sorted order.
                if (i + 16 < n) __builtin_prefetch(kb + size_t(items[i + 16].idx) * size_t(kl));
                const char* k = kb + size_t(items[i].idx) * size_t(kl);
                // A unique tag keeps the first record of each key, the lowest, since records sort
                // within a key.
                if (unique && lastKept && std::memcmp(k, lastKept, size_t(kl)) == 0) continue;
                uint32_t r = items[i].recno;
                Packed pk = pack(run.empty() ? nullptr : run.back().key, k, kl, pad);
                int stored = kl - pk.dup - pk.trail;
                uint32_t m = std::max(maxRecno, r);
                // The entry width may widen with a larger record, so the fit is checked with every
                // entry at the new width.
                if (int(run.size() + 1) * layoutFor(m, kl).bpe + bytes + stored > kLeafRoom) break;
                bytes += stored;
                maxRecno = m;
                run.push_back({k, r});
                packs.push_back(pk);
                lastKept = k;
            }
            auto [at, page] = newPage();
            const bool more = i < n;
            const uint16_t attr = leaves == 0 && !more ? 3 : 2;  // a single leaf is the root
            // Siblings are the neighbouring pages in the written run.
            encodeLeaf(run.data(), int(run.size()), kl, pad, attr, at == 0 ? kNone : pageAt(at - 1),
                       more ? pageAt(at + 1) : kNone, page, packs.data());
            ++leaves;
            // Each leaf's highest entry goes to the level above. An empty tag keeps its one empty
            // leaf, entered with a key of pad bytes.
            if (!run.empty() || leaves == 1) {
                level.push_back({std::string(run.empty() ? std::string(size_t(kl), pad) : std::string(run.back().key, size_t(kl))),
                                 run.empty() ? 0 : run.back().recno, pageAt(at)});
            }
        } while (i < n);
        uint32_t rootPage = level[0].page;
        if (leaves > 1) {
            const size_t cap = size_t(interiorCapacity(kl));
            // Each interior level is written right after the level below, until one page remains;
            // a level of a single page gets root attribute 1.
            while (level.size() > 1) {
                std::vector<Child> up;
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
                    auto [at, page] = newPage();
                    if (from == 0) first = at;
                    // Sibling links stay within one level: first is the index of the level's first
                    // page.
                    encodeInterior(ks, kids, kl, attr, at == first ? kNone : pageAt(at - 1),
                                   to < level.size() ? pageAt(at + 1) : kNone, page);
                    up.push_back({level[to - 1].key, level[to - 1].recno, pageAt(at)});
                }
                level = std::move(up);
            }
            rootPage = level[0].page;
        }
        flush();
        out = {};
        // The file's end moves past every page written.
        fileEnd_ += uint64_t(written) * kPage;
        fileSize_ = std::max(fileSize_, fileEnd_);

        uint8_t* h = writablePage(header);
        // The header is rewritten whole: root, key length, flags, type and the expressions'
        // lengths, each length counting its NUL.
        std::memset(h, 0, kPage);
        wr32(h, rootPage);
        wr32(h + 4, kNone);
        wr16(h + 12, uint32_t(kl));
        h[14] = uint8_t(0x20 | (unique ? 0x01 : 0) | (forExpr.empty() ? 0 : 0x08));
        h[15] = 1;
        h[16] = uint8_t(type);
        // Key "NAME" with no condition gives 6 at 504, 1 at 506 and 5 at 510.
        wr16(h + 504, uint32_t(keyExpr.size() + 1 + forExpr.size() + 1));
        wr16(h + 506, uint32_t(forExpr.size() + 1));
        wr16(h + 510, uint32_t(keyExpr.size() + 1));
        uint8_t* pool = writablePage(header + kPage);
        std::memset(pool, 0, kPage);
        std::memcpy(pool, keyExpr.data(), keyExpr.size());
        std::memcpy(pool + keyExpr.size() + 1, forExpr.data(), forExpr.size());
        if (existing) {
            // An existing tag object re-reads its header; a new one joins the tag list.
            existing->loadHeader();
            result = existing;
        } else {
            std::unique_ptr<CdxTag> t(new CdxTag(this, header));
            t->name_ = tagName;
            t->loadHeader();
            result = t.get();
            tags_.push_back(std::move(t));
        }
        changed_ = true;
        return true;
    });
    // A build is a commit of its own: the index must not wait for the table's next one.
    if (result && !sync()) return nullptr;
    return result;
}

// ---- locks, cache and pages ----

uint32_t CdxFile::readCounter() {
    uint8_t b[4];
    // A failed or short read returns a value unequal to the cached counter, which forces the cache
    // to be dropped.
    if (file_.readAt(b, 4, 8) != 4) return counter_ + 1;
    return rd32(b);
}

void CdxFile::dropCache() {
    // Raising the generation makes cursors and leaf maps rebuild.
    cache_.clear();
    dirtyList_.clear();
    ++generation_;
}

void CdxFile::refreshIfChanged() {
    uint32_t c = readCounter();
    int64_t size = file_.size();
    if (size < 0) throw IoFailure{false, file_.lastError()};
    // A different counter or size means another copy changed the file, so every cached page is
    // dropped.
    if (c != counter_ || uint64_t(size) != fileSize_) {
        dropCache();
        counter_ = c;
        fileSize_ = uint64_t(size);
    }
    // The end rounds the size up to a page multiple; a size of 1500 gives 1536.
    fileEnd_ = (fileSize_ + kPage - 1) / kPage * kPage;
    seen_ = true;
}

void CdxFile::evict() {
    if (cache_.size() <= cacheLimit_) return;
    // Only over the limit, and then every clean page goes at once. Dirty pages stay, since they
    // still have to be written.
    for (auto it = cache_.begin(); it != cache_.end();) it = it->second.dirty ? std::next(it) : cache_.erase(it);
}

// The file's pages plus one: the most pages a walk can visit without looping.
size_t CdxFile::pageLimit() const { return size_t(fileEnd_ / kPage) + 1; }

void CdxFile::checkTreePage(uint32_t offset) const {
    // A tree page must be aligned, come after the directory header and lie inside the file.
    if (offset % kPage || offset < kFirstTree || uint64_t(offset) + kPage > fileEnd_) CDX_CORRUPT();
}

const uint8_t* CdxFile::page(uint32_t offset) {
    auto it = cache_.find(offset);
    if (it != cache_.end()) return it->second.raw;
    // Without the lock the file's end may have moved: only a look under the lock may call it damaged.
    if (lockFree_) throw NeedLock{};
    // Under the lock, a page beyond the file's end is damage.
    if (offset % kPage || uint64_t(offset) + kPage > fileEnd_) CDX_CORRUPT();
    // A miss reads the whole block around the page: walks and builds lay pages out in order,
    // and every read costs a system call.
    // Never more than a small cache keeps: the rest would be thrown away at the next operation.
    // A miss away from the last one (a descent to one key) reads only the page's 4 KiB around it:
    // a whole block, cached page by page, would cost more than the look it serves.
    const uint64_t wide = std::clamp<uint64_t>(cacheLimit_ / 2, 1, kReadAhead) * kPage;
    // A miss within wide bytes after the last miss's end counts as part of a forward walk. A cache
    // limit of 256 gives wide = 64 pages = 32 KiB.
    const bool onward = offset >= lastMissEnd_ && offset < lastMissEnd_ + wide;
    if (!onward && uint64_t(offset) + kPage <= fileSize_) {
        // Through a view of the file the page alone costs no system call: nothing around it.
        uint8_t raw[kPage];
        if (view_.read(file_, raw, kPage, offset)) {
            Page& pg = cache_[offset];
            std::memcpy(pg.raw, raw, kPage);
            lastMissEnd_ = uint64_t(offset) + kPage;
            return pg.raw;
        }
    }
    const uint64_t block = onward ? wide : std::min<uint64_t>(wide, kNarrowRead);
    const uint64_t start = offset / block * block;
    // An aligned block, clipped at the file's size but always covering the page; a narrow miss at
    // 9216 reads 8192 to 12288.
    const uint64_t end = std::min<uint64_t>(start + block, std::max(fileSize_, uint64_t(offset) + kPage));
    readBuffer_.resize(size_t(end - start));
    int64_t got = file_.readAt(readBuffer_.data(), size_t(end - start), start);
    if (got < 0) throw IoFailure{false, file_.lastError()};
    lastMissEnd_ = end;
    for (uint64_t at = start; at < end; at += kPage) {
        // Pages already cached are not overwritten and pages the read did not reach are skipped;
        // the page asked for is always filled.
        if (at != offset && (cache_.count(uint32_t(at)) || int64_t(at - start + kPage) > got)) continue;
        Page& pg = cache_[uint32_t(at)];
        // A dirty cached page keeps its unwritten content.
        if (pg.dirty) continue;
        int64_t have = std::clamp<int64_t>(got - int64_t(at - start), 0, int64_t(kPage));
        std::memcpy(pg.raw, readBuffer_.data() + (at - start), size_t(have));
        // Past the end of what was read, the page is zero-filled.
        if (have < int64_t(kPage)) std::memset(pg.raw + have, 0, size_t(kPage - uint64_t(have)));
    }
    return cache_.find(offset)->second.raw;
}

uint8_t* CdxFile::writablePage(uint32_t offset) {
    // Allocation moves fileEnd_ ahead of the file's size. Pages past the size start as zeros and
    // are not read.
    if (offset % kPage || uint64_t(offset) + kPage > fileEnd_) CDX_CORRUPT();
    auto it = cache_.find(offset);
    if (it == cache_.end()) {
        if (offset < fileSize_)
            page(offset);
        else
            std::memset(cache_[offset].raw, 0, kPage);
        it = cache_.find(offset);
    }
    // Listed once for flushDirty. changed_ makes the commit write, and the generation tells
    // cursors and decoded leaves not to trust what they hold.
    if (!it->second.dirty) dirtyList_.push_back(offset);
    it->second.dirty = true;
    changed_ = true;
    ++generation_;
    return it->second.raw;
}

std::shared_ptr<const LeafData> CdxFile::leaf(uint32_t offset, const CdxTag& tag) {
    const int kl = tag.keyLength_;
    const char pad = tag.padByte();
    // Decoded leaves are not kept with their pages: a walk would fill memory with a second copy of
    // the whole order. The last two serve the repeated looks of one operation.
    for (const auto& r : recentLeaves_)
        if (r.data && r.offset == offset && r.generation == generation_ && r.data->keyLength == kl && r.data->pad == pad)
            return r.data;
    const uint8_t* p = page(offset);
    // The slot this leaf takes over: its old leaf's buffers are reused when nobody holds it any more
    // (a walk decodes every leaf of the order once).
    RecentLeaf& slot = recentLeaves_[recentNext_ ^ 1];
    std::shared_ptr<LeafData> d;
    // The old buffers are reused only when this slot is the sole owner.
    if (slot.data && slot.data.use_count() == 1)
        d = std::const_pointer_cast<LeafData>(std::move(slot.data));
    else
        d = std::make_shared<LeafData>();
    slot.data.reset();
    d->attr = rd16(p);
    // The page must be a leaf.
    if (!(d->attr & 2) || d->attr > 3) CDX_CORRUPT();
    d->n = rd16(p + 2);
    d->left = rd32(p + 4);
    d->right = rd32(p + 8);
    d->keyLength = kl;
    d->pad = pad;
    uint32_t recMask = rd32(p + 14);
    int rb = p[20], db = p[21], tb = p[22], bpe = p[23];
    // Layout checks that keep the decoding inside the page and the fields within 64 bits.
    if (bpe < 1 || bpe > 8 || rb > 32 || db > 8 || tb > 8 || rb + db + tb > bpe * 8) CDX_CORRUPT();
    if (recMask != (rb == 32 ? 0xFFFFFFFFu : (1u << rb) - 1) || p[18] != (1u << db) - 1 || p[19] != (1u << tb) - 1)
        CDX_CORRUPT();
    if (d->n * bpe > kLeafRoom) CDX_CORRUPT();
    // Eight spare bytes: the copies below move whole words and may run past a key's end.
    d->keys.resize(size_t(d->n) * size_t(kl) + 8);
    d->recnos.resize(size_t(d->n));
    int keyPos = kPage;
    const int entriesEnd = 24 + d->n * bpe;
    char pads[8];
    std::memset(pads, pad, sizeof pads);
    // Masks off the next entry's bytes when eight bytes are read at once.
    const uint64_t entryMask = bpe == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bpe)) - 1;
    for (int i = 0; i < d->n; ++i) {
        const uint8_t* ent = p + 24 + i * bpe;
        uint64_t v = 0;
        // The eight-byte read is used only where eight bytes remain in the page.
        if (24 + i * bpe + 8 <= int(kPage) && std::endian::native == std::endian::little) {
            std::memcpy(&v, ent, 8);
            v &= entryMask;
        } else {
            for (int b = bpe - 1; b >= 0; --b) v = v << 8 | ent[b];
        }
        uint32_t recno = uint32_t(v & recMask);
        int dup = int((v >> rb) & p[18]);
        int trail = int((v >> (rb + db)) & p[19]);
        // The first key has no predecessor to share a head with.
        if (dup + trail > kl || (i == 0 && dup > 0)) CDX_CORRUPT();
        int stored = kl - dup - trail;
        keyPos -= stored;
        // Key bytes running into the entries are damage.
        if (keyPos < entriesEnd) CDX_CORRUPT();
        char* k = d->keys.data() + size_t(i) * size_t(kl);
        // Word by word (short runs of varying length): the bytes past each run are written over
        // by the next run, or lie past the key.
        if (kl >= 8) {
            // k - kl is the previous decoded key; for the first key dup is 0, so it is never read.
            for (int j = 0; j < dup; j += 8) std::memcpy(k + j, k - kl + j, 8);
        } else if (dup) {
            std::memcpy(k, k - kl, size_t(dup));
        }
        // Whole-word copies from the page are used only when they stay inside it.
        if (keyPos + ((stored + 7) & ~7) <= int(kPage)) {
            for (int j = 0; j < stored; j += 8) std::memcpy(k + dup + j, p + keyPos + j, 8);
        } else {
            std::memcpy(k + dup, p + keyPos, size_t(stored));
        }
        // The tail is filled with the pad; the eight spare bytes take any overrun at the last key.
        for (int j = 0; j < trail; j += 8) std::memcpy(k + dup + stored + j, pads, 8);
        d->recnos[size_t(i)] = recno;
    }
    // Alternates between the two slots, so the leaf just decoded and the one before it stay
    // available.
    recentNext_ ^= 1;
    recentLeaves_[recentNext_] = {offset, generation_, d};
    return d;
}

uint32_t CdxFile::allocPage(uint32_t growBy) {
    // The free list's head is at byte 4 of page 0, and each free page's first word names the next.
    uint32_t head = rd32(page(0) + 4);
    if (head != kNone) {
        checkTreePage(head);
        uint32_t next = rd32(page(head));
        if (next != kNone) checkTreePage(next);
        wr32(writablePage(0) + 4, next);
        // A reused page is cleared before it is handed out.
        std::memset(writablePage(head), 0, kPage);
        return head;
    }
    uint32_t off = uint32_t(fileEnd_);
    // Keeps every offset within 32 bits.
    if (fileEnd_ + kPage > 0xFFFFFE00ull) CDX_CORRUPT();
    // A split grows the file by several pages at once, those not taken now going to the free
    // list: the splits that follow take pages the file already has, so that their commits need
    // not sync the file itself (see overwritesOnly).
    const uint32_t grow = growBy > 1 && fileEnd_ + uint64_t(growBy) * kPage <= 0xFFFFFE00ull ? growBy : 1;
    fileEnd_ += uint64_t(grow) * kPage;
    writablePage(off);
    uint32_t next = kNone;  // the list is empty
    // With growBy 32 and an empty list, off is returned and the pages from off+512 to off+31*512
    // are chained in rising order with off+512 at the head.
    for (uint32_t i = grow - 1; i >= 1; --i) {
        uint8_t* p = writablePage(off + i * kPage);
        wr32(p, next);
        next = off + i * kPage;
    }
    if (next != kNone) wr32(writablePage(0) + 4, next);
    return off;
}

uint32_t CdxFile::allocHeader() {
    // A header always takes two new pages at the end, never free ones, so its expression pool is
    // the page right after it.
    uint32_t off = uint32_t(fileEnd_);
    fileEnd_ += 2 * kPage;
    writablePage(off);
    writablePage(off + kPage);
    return off;
}

void CdxFile::freePage(uint32_t offset) {
    // The freed page is cleared and pushed at the head of the free list.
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
    // A page made dirty twice appears once.
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    std::vector<uint8_t> run;
    for (size_t i = 0; i < dirty.size();) {
        size_t j = i;
        run.clear();
        // Adjacent pages go out in one write: dirty 1024, 1536 and 4096 make two writes.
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
    // Writing past the old end has grown the file to fileEnd_.
    fileSize_ = std::max(fileSize_, fileEnd_);
}

void CdxFile::discardDirty() {
    // Dropping dirty pages makes later reads fetch the file's content again; the end goes back to
    // the file's size and the generation moves on.
    for (uint32_t off : dirtyList_) {
        auto it = cache_.find(off);
        if (it != cache_.end() && it->second.dirty) cache_.erase(it);
    }
    dirtyList_.clear();
    fileEnd_ = (fileSize_ + kPage - 1) / kPage * kPage;
    changed_ = false;
    shrink_ = false;
    ++generation_;
}

void CdxFile::beginWrite() {
    // Only the outermost call locks. The writer lock covers the index region, and the state is
    // then refreshed, since another copy may have changed the file. Failures are raised and then
    // thrown as Break.
    if (writeDepth_++ > 0) return;
    if (shared_ && !file_.lock(kIndexLockStart, kIndexLockLength, true)) {
        --writeDepth_;
        raiseIo(false, file_.lastError(), "lock");
        throw Break{};
    }
    try {
        refreshIfChanged();
    } catch (const IoFailure& f) {
        if (shared_) file_.unlock(kIndexLockStart, kIndexLockLength);
        --writeDepth_;
        raiseIo(f.write, f.osCode, "read");
        throw Break{};
    }
    evict();
}

void CdxFile::endWrite() {
    // Only the outermost call commits. A changed file gets a raised counter, written into page 0
    // and flushed with the other dirty pages, and shrink_ truncates the file. A failure discards
    // what was not written, and the error is raised only after the lock is released.
    if (writeDepth_ <= 0 || --writeDepth_ > 0) return;
    bool failed = false;
    int osCode = 0;
    try {
        if (changed_) {
            ++counter_;
            ++ownChanges_;
            wr32(writablePage(0) + 8, counter_);
            flushDirty();
            if (shrink_) unsynced_ = truncated_ = true;
            // The view is reset before the file is truncated.
            if (shrink_) view_.reset();
            if (shrink_ && !file_.truncate(fileEnd_)) throw IoFailure{true, file_.lastError()};
            if (shrink_) fileSize_ = fileEnd_;
        }
    } catch (const IoFailure& f) {
        failed = true;
        osCode = f.osCode;
    } catch (const Corrupt&) {
        failed = true;
    }
    if (failed) discardDirty();
    changed_ = false;
    shrink_ = false;
    if (shared_) file_.unlock(kIndexLockStart, kIndexLockLength);
    if (failed) raiseIo(true, osCode, "write");
}

void CdxFile::abandonWrite() noexcept {
    // For unwinding: drops the unwritten changes and releases the lock without raising anything.
    if (writeDepth_ <= 0 || --writeDepth_ > 0) return;
    discardDirty();
    if (shared_) file_.unlock(kIndexLockStart, kIndexLockLength);
}

void CdxFile::lockReader() {
    // One byte of the reader span, counted so reading knows a read is already under way.
    if (!file_.lock(kReaderBase + readerByte_, 1, true)) throw IoFailure{false, file_.lastError()};
    ++readDepth_;
}

void CdxFile::unlockReader() {
    --readDepth_;
    file_.unlock(kReaderBase + readerByte_, 1);
}

void CdxFile::raiseCorruption(int line) {
    // Reports the source line the CDX_CORRUPT came from.
    ErrorObject e;
    e.GenCode = EG_CORRUPTION;
    e.SubCode = SC_CORRUPTION;
    e.FileName = path();
    e.Description = "Corruption detected";
    e.SubSystem = kSubSystem;
    e.sourceFile = __FILE__;
    e.sourceLine = line;
    RaiseError(e);
}

void CdxFile::raiseIo(bool write, int osCode, const char* operation) {
    ErrorObject e;
    e.GenCode = write ? EG_WRITE : EG_READ;
    e.SubCode = write ? SC_WRITE : SC_READ;
    e.OsCode = osCode;
    e.FileName = path();
    e.Operation = operation;
    e.Description = write ? "Write error" : "Read error";
    e.SubSystem = kSubSystem;
    e.sourceFile = __FILE__;
    e.sourceLine = __LINE__;
    RaiseError(e);
}

template <class T, class F>
T CdxFile::reading(T fallback, F&& op) {
    // Inside a read or write, or on an unshared file, op runs directly, the unshared file
    // refreshing only on first use. A shared file whose counter still equals the one last seen
    // runs op lock-free, a cache miss aborting it with NeedLock. Otherwise op runs under the
    // reader byte after a refresh.
    int line = 0;
    IoFailure io{false, 0};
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
        // For example, a counter last seen as 7 and still 7 needs no lock.
        if (seen_ && peekCounter() == counter_) {
            lockFree_ = true;
            try {
                T r = op();
                lockFree_ = false;
                return r;
            } catch (const NeedLock&) {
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
    } catch (const Corrupt& c) {
        line = c.line;
    } catch (const IoFailure& f) {
        io = f;
        ioFailed = true;
    }
    // On failure the unwritten changes of an enclosing write and the whole cache are dropped, the
    // error is raised, and fallback is returned.
    if (writeDepth_ > 0) discardDirty();
    dropCache();
    if (ioFailed)
        raiseIo(io.write, io.osCode, "read");
    else
        raiseCorruption(line);
    return fallback;
}

template <class T, class F>
T CdxFile::writing(T fallback, F&& op) {
    // op runs between beginWrite and endWrite. Other exceptions discard the changes, release the
    // lock and are rethrown. Corruption or I/O failure also drops the cache, raises its error and
    // returns fallback.
    beginWrite();
    int line = 0;
    IoFailure io{false, 0};
    bool ioFailed = false;
    try {
        T r = op();
        endWrite();
        return r;
    } catch (const Corrupt& c) {
        line = c.line;
    } catch (const IoFailure& f) {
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
        raiseCorruption(line);
    return fallback;
}

}  // namespace kolu::db
