// Page layouts of a CDX file and their encoding and decoding: pure functions of bytes, which
// neither read nor write the file (the cache does, see cdx_cache.h). The file layout and the header
// fields are in cdx.h.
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
// Invariants:
//   - Decoding trusts no byte: every count, width, length and offset read from a page is checked
//     against the page (and, for page offsets, by the cache against the file) before it is used;
//     damage throws Corrupt, which the operation that read the page raises as the corruption error.
//     A decoded leaf's entries ascend in (key, record) order.
//   - Encoding writes whole pages (unused bytes zero) that decode to what was encoded; a leaf's
//     entries and key bytes never overlap (checked by KOLU_ASSERT in checked builds).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cdx.h"
#include "runtime/check.h"

namespace kolu::db {

// A decoded leaf: keys back at full length, one after the other.
struct LeafData {
    int n = 0;
    int keyLength = 0;
    char pad = ' ';
    uint16_t attr = 0;
    uint32_t left = 0xFFFFFFFFu, right = 0xFFFFFFFFu;
    std::string keys;
    std::vector<uint32_t> recnos;
    const char* key(int i) const { return keys.data() + size_t(i) * size_t(keyLength); }
};

namespace cdx {

constexpr uint32_t kPage = 512;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kFirstTree = 1024;  // the directory header fills the first two pages
constexpr int kLeafRoom = 488;          // bytes 24-511 of a leaf
constexpr int kInteriorRoom = 500;      // bytes 12-511 of an interior page
constexpr uint32_t kCoverMark = 0x4B4F4C55;  // the rows covered xor this: the field is ours
constexpr uint32_t kJournalMark = 0x4B4A4E4C;   // the journal's offset xor this: a change under way
constexpr uint32_t kJournalMagic = 0x4C4E4A4B;  // first word of a journal
constexpr uint32_t kRowMark = 0x4B524F57;       // the row in flux xor this: a row change under way
constexpr uint32_t kEndMark = 0x4B454E44;       // the pages' end xor the file's size xor this: the field is ours

inline uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint32_t rd32be(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }
inline void wr16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void wr32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void wr32be(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[3 - i] = uint8_t(v >> (8 * i)); }

// Damage found in a page: where it was found, for the developer.
struct Corrupt {
    const char* file;
    int line;
};
#define CDX_CORRUPT() throw ::kolu::db::cdx::Corrupt{__FILE__, __LINE__}

inline int bitsFor(uint32_t v) { return std::bit_width(v); }

struct LeafLayout {
    int rb, db, tb, bpe;
};

inline LeafLayout layoutFor(uint32_t maxRecno, int keyLength) {
    LeafLayout l;
    l.db = l.tb = bitsFor(uint32_t(keyLength));
    l.rb = std::max(bitsFor(maxRecno), 1);
    l.bpe = (l.rb + l.db + l.tb + 7) / 8;
    l.rb = std::min(32, l.bpe * 8 - l.db - l.tb);  // spare bits go to the record number
    return l;
}

struct EntryRef {
    const char* key;
    uint32_t recno;
};

struct Packed {
    int dup, trail;
};

// The shared head and trimmed tail of a key against the key before it in the page, compared
// eight bytes at a time.
inline Packed pack(const char* prev, const char* key, int kl, char pad) {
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
    if (prev) {
        const int limit = kl - trail;
        while (dup + 8 <= limit) {
            uint64_t a, b;
            std::memcpy(&a, prev + dup, 8);
            std::memcpy(&b, key + dup, 8);
            if (a != b) {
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
int leafSize(const EntryRef* e, int n, int kl, char pad);
// packs, when given, are the entries' shared heads and trimmed tails already worked out.
void encodeLeaf(const EntryRef* e, int n, int kl, char pad, uint16_t attr, uint32_t left, uint32_t right, uint8_t* out,
                const Packed* packs = nullptr);
// Every field of a leaf page checked; the keys come back at full length.
void decodeLeaf(const uint8_t* p, int kl, char pad, LeafData& d);

inline int interiorCapacity(int kl) { return kInteriorRoom / (kl + 8); }
void encodeInterior(const std::vector<EntryRef>& keys, const std::vector<uint32_t>& children, int kl, uint16_t attr,
                    uint32_t left, uint32_t right, uint8_t* out);

// A tag header: its first page (root, key length, options, key type, expression lengths) and its
// second (the key and FOR expressions, each ended by NUL).
struct TagHeader {
    int keyLength = 0;
    bool unique = false;
    KeyType type = KeyType::Character;
    std::string keyExpr, forExpr;
};
TagHeader decodeTagHeader(const uint8_t* first, const uint8_t* second);
void encodeTagHeader(uint8_t* first, uint8_t* second, uint32_t root, int keyLength, bool unique, KeyType type,
                     std::string_view keyExpr, std::string_view forExpr);
// The directory's header of a fresh bag (its tree at kFirstTree).
void encodeDirectoryHeader(uint8_t* first);

// Our own fields of the directory header: the rows covered (kNone: none kept) and the journal offset.
struct CoveredField {
    bool present = false;
    uint32_t rows = 0;
};
CoveredField coveredIn(const uint8_t* first);
void putCovered(uint8_t* first, uint32_t rows);
// The journal offset of a change under way, from the 8 bytes at 28 of the first page; 0 when none.
inline uint32_t journalIn(const uint8_t* p) {
    const uint32_t at = rd32(p);
    return at != 0 && (at ^ kJournalMark) == rd32(p + 4) ? at : 0;
}
void putJournal(uint8_t* mark, uint32_t at);  // the 8 bytes at 28
// The table row whose change a writer began, from the 8 bytes at 36 of the first page; 0 when none.
inline uint32_t rowIn(const uint8_t* p) {
    const uint32_t row = rd32(p);
    return row != 0 && (row ^ kRowMark) == rd32(p + 4) ? row : 0;
}
void putRow(uint8_t* mark, uint32_t row);  // the 8 bytes at 36; 0 clears them
constexpr uint32_t kUnsyncedMark = 0x4B445254;  // the first page's bytes 44-51: changes may be unsynced
inline bool unsyncedIn(const uint8_t* p) { return rd32(p) == kUnsyncedMark && rd32(p + 4) == ~kUnsyncedMark; }
void putUnsynced(uint8_t* mark, bool on);  // the 8 bytes at 44
// Where the pages in use end, from the 12 bytes at 52 of the first page: past it the file keeps the
// room its journals are written in. Only when the file has the size the field was written with
// (any other writer leaves both out of step); else the file's size.
inline uint64_t pagesEndIn(const uint8_t* p, uint64_t fileSize) {
    const uint32_t end = rd32(p), size = rd32(p + 4);
    return size == fileSize && end <= size && end >= kFirstTree && end % kPage == 0 && (end ^ size ^ kEndMark) == rd32(p + 8) ? end : fileSize;
}
void putPagesEnd(uint8_t* first, uint32_t end, uint32_t fileSize);  // the 12 bytes at 52

// A tag name stored in the directory: its key without the trailing blanks or NULs.
std::string trimName(const char* key, int kl);

}  // namespace cdx
}  // namespace kolu::db
