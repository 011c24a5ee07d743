// Internal to the B-tree of a CDX tag, whose code is in four files: cdx_tree.cpp (searching,
// walking, counting, the directory of tags), cdx_change.cpp (inserting and removing, with the
// splits and merges they make), cdx_check.cpp (the deep check of every page) and cdx_build.cpp
// (building a tag from its keys in one write). Pages come from the cache (cdx_cache.h) and are
// read and written through the codecs of cdx_page.h.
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
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/cdx_cache.h"

namespace kolu::db {
namespace cdx {

constexpr int kMaxDepth = 64;

inline std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

// Bytes compared as memcmp compares them, in place: keys are short, and the call would cost more
// than the comparison.
inline int compareBytes(const char* a, const char* b, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 8; a += 8, b += 8, n -= 8) {
            uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        }
        for (; n > 0; ++a, ++b, --n)
            if (*a != *b) return uint8_t(*a) < uint8_t(*b) ? -1 : 1;
        return 0;
    }
    return std::memcmp(a, b, n);
}

}  // namespace cdx

// What a search looks for: the first entry at or after a (key, record) place, or the first
// whose leading bytes are not below (or above) a value.
struct CdxTag::Probe {
    enum Mode { Place, PrefixNotBelow, PrefixAbove };
    std::string_view key;
    uint32_t recno = 0;
    Mode mode = Place;
    bool hit(const char* k, uint32_t r) const {
        int c = cdx::compareBytes(k, key.data(), key.size());
        switch (mode) {
        case Place: return c != 0 ? c > 0 : r >= recno;
        case PrefixNotBelow: return c >= 0;
        case PrefixAbove: return c > 0;
        }
        return false;
    }
};

}  // namespace kolu::db
