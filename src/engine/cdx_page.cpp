// Encoding and decoding of CDX pages and headers (layouts in cdx_page.h and cdx.h), and the key
// encodings.
#include "engine/cdx_page.h"

namespace kolu::db {

// ---- key encodings ----

std::string NumberKey(double value) {
    if (value == 0) value = 0;  // -0 sorts with 0
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // Maps a double's order onto unsigned byte order. Negatives have every bit inverted, so larger
    // magnitudes sort lower; non-negatives get the sign bit set, so they sort above all negatives.
    // For example, 1.0 (0x3FF0...) becomes 0xBFF0..., and -1.0 becomes 0x400F....
    if (bits >> 63)
        bits = ~bits;
    else
        bits |= uint64_t(1) << 63;
    std::string k(8, '\0');
    // Bytes go out most significant first, so memcmp on two keys compares the numbers.
    for (int i = 0; i < 8; ++i) k[size_t(i)] = char(uint8_t(bits >> (56 - 8 * i)));
    return k;
}

std::string DateKey(int32_t julian) { return NumberKey(double(julian)); }

double NumberFromKey(std::string_view key) {
    if (key.size() < 8) return 0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | uint8_t(key[size_t(i)]);
    // A set top bit means the value was non-negative, and clearing it undoes the encoding;
    // otherwise every bit was inverted.
    if (bits >> 63)
        bits &= ~(uint64_t(1) << 63);
    else
        bits = ~bits;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

namespace cdx {

// ---- leaves ----

int leafSize(const EntryRef* e, int n, int kl, char pad) {
    uint32_t maxRecno = 0;
    int bytes = 0;
    for (int i = 0; i < n; ++i) {
        // The first entry packs against no key, so it never shares a head with an earlier one.
        Packed pk = pack(i ? e[i - 1].key : nullptr, e[i].key, kl, pad);
        bytes += kl - pk.dup - pk.trail;
        maxRecno = std::max(maxRecno, e[i].recno);
    }
    return bytes + n * layoutFor(maxRecno, kl).bpe;
}

void encodeLeaf(const EntryRef* e, int n, int kl, char pad, uint16_t attr, uint32_t left, uint32_t right, uint8_t* out,
                const Packed* packs) {
    std::memset(out, 0, kPage);
    uint32_t maxRecno = 0;
    for (int i = 0; i < n; ++i) maxRecno = std::max(maxRecno, e[i].recno);
    LeafLayout l = layoutFor(maxRecno, kl);
    wr16(out, attr);
    wr16(out + 2, uint32_t(n));
    wr32(out + 4, left);
    wr32(out + 8, right);
    // The masks match the bit counts; rb 32 is spelled out because shifting 1u by 32 is undefined.
    // For example, rb 16 gives 0xFFFF.
    wr32(out + 14, l.rb == 32 ? 0xFFFFFFFFu : (1u << l.rb) - 1);
    out[18] = uint8_t((1u << l.db) - 1);
    out[19] = uint8_t((1u << l.tb) - 1);
    out[20] = uint8_t(l.rb);
    out[21] = uint8_t(l.db);
    out[22] = uint8_t(l.tb);
    out[23] = uint8_t(l.bpe);
    // Key bytes fill from the page end downward while entries grow up from byte 24; the gap
    // between them is stored at offset 12.
    int keyPos = kPage;
    for (int i = 0; i < n; ++i) {
        Packed pk = packs ? packs[i] : pack(i ? e[i - 1].key : nullptr, e[i].key, kl, pad);
        int stored = kl - pk.dup - pk.trail;
        keyPos -= stored;
        std::memcpy(out + keyPos, e[i].key + pk.dup, size_t(stored));
        // Each entry holds the record number in its low rb bits, the head length in the next db
        // bits and the tail length above that, written little-endian in bpe bytes. For example, rb
        // 16 and db 4 with record 5, head 3 and tail 2 give 5 | 3<<16 | 2<<20.
        uint64_t v = uint64_t(e[i].recno) | uint64_t(pk.dup) << l.rb | uint64_t(pk.trail) << (l.rb + l.db);
        uint8_t* ent = out + 24 + i * l.bpe;
        for (int b = 0; b < l.bpe; ++b) ent[b] = uint8_t(v >> (8 * b));
    }
    KOLU_ASSERT(keyPos >= 24 + n * l.bpe);  // entries and key bytes never overlap
    wr16(out + 12, uint32_t(keyPos - (24 + n * l.bpe)));
}

void decodeLeaf(const uint8_t* p, int kl, char pad, LeafData& d) {
    d.attr = rd16(p);
    if (!(d.attr & 2) || d.attr > 3) CDX_CORRUPT();
    d.n = rd16(p + 2);
    d.left = rd32(p + 4);
    d.right = rd32(p + 8);
    d.keyLength = kl;
    d.pad = pad;
    uint32_t recMask = rd32(p + 14);
    int rb = p[20], db = p[21], tb = p[22], bpe = p[23];
    // Bounds every width before it is used in a shift or a size.
    if (bpe < 1 || bpe > 8 || rb > 32 || db > 8 || tb > 8 || rb + db + tb > bpe * 8) CDX_CORRUPT();
    if (recMask != (rb == 32 ? 0xFFFFFFFFu : (1u << rb) - 1) || p[18] != (1u << db) - 1 || p[19] != (1u << tb) - 1)
        CDX_CORRUPT();
    if (d.n * bpe > kLeafRoom) CDX_CORRUPT();
    // Eight spare bytes: the copies below move whole words and may run past a key's end.
    d.keys.resize(size_t(d.n) * size_t(kl) + 8);
    d.recnos.resize(size_t(d.n));
    int keyPos = kPage;
    const int entriesEnd = 24 + d.n * bpe;
    char pads[8];
    std::memset(pads, pad, sizeof pads);
    // Keeps the low bpe bytes of an eight-byte load; bpe 8 takes all of them, since a 64-bit shift
    // is undefined.
    const uint64_t entryMask = bpe == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bpe)) - 1;
    for (int i = 0; i < d.n; ++i) {
        const uint8_t* ent = p + 24 + i * bpe;
        uint64_t v = 0;
        // Fast path: one eight-byte load when it stays inside the page on a little-endian host;
        // otherwise the bytes are assembled from the highest down, which gives the same value.
        if (24 + i * bpe + 8 <= int(kPage) && std::endian::native == std::endian::little) {
            std::memcpy(&v, ent, 8);
            v &= entryMask;
        } else {
            for (int b = bpe - 1; b >= 0; --b) v = v << 8 | ent[b];
        }
        uint32_t recno = uint32_t(v & recMask);
        int dup = int((v >> rb) & p[18]);
        int trail = int((v >> (rb + db)) & p[19]);
        // A head plus tail longer than the key, or a first entry that claims a shared head, cannot
        // be decoded.
        if (dup + trail > kl || (i == 0 && dup > 0)) CDX_CORRUPT();
        int stored = kl - dup - trail;
        keyPos -= stored;
        if (keyPos < entriesEnd) CDX_CORRUPT();
        char* k = d.keys.data() + size_t(i) * size_t(kl);
        // Word by word (short runs of varying length): the bytes past each run are written over
        // by the next run, or lie past the key.
        if (kl >= 8) {
            // The shared head is taken from the previous key, which sits kl bytes earlier in
            // d.keys.
            for (int j = 0; j < dup; j += 8) std::memcpy(k + j, k - kl + j, 8);
        } else if (dup) {
            std::memcpy(k, k - kl, size_t(dup));
        }
        // Copies the stored bytes in whole words when the rounded-up length stays within the page,
        // and byte-exact at the page's end.
        if (keyPos + ((stored + 7) & ~7) <= int(kPage)) {
            for (int j = 0; j < stored; j += 8) std::memcpy(k + dup + j, p + keyPos + j, 8);
        } else {
            std::memcpy(k + dup, p + keyPos, size_t(stored));
        }
        for (int j = 0; j < trail; j += 8) std::memcpy(k + dup + stored + j, pads, 8);
        if (i > 0) {
            // The entries ascend (record numbers order equal keys): a walk through a page out of
            // order could go back and forth for ever. The shared head is equal by construction,
            // and the keys of a sound page differ at the byte after it: mostly one byte compared.
            const char* before = k - kl;
            int c = dup < kl ? int(uint8_t(k[dup])) - int(uint8_t(before[dup])) : 0;
            if (c == 0 && dup < kl) c = std::memcmp(k + dup, before + dup, size_t(kl - dup));
            // Equal keys need strictly rising record numbers, so a repeated pair is rejected too.
            if (c < 0 || (c == 0 && recno <= d.recnos[size_t(i) - 1])) CDX_CORRUPT();
        }
        d.recnos[size_t(i)] = recno;
    }
}

// ---- interior pages ----

void encodeInterior(const std::vector<EntryRef>& keys, const std::vector<uint32_t>& children, int kl, uint16_t attr,
                    uint32_t left, uint32_t right, uint8_t* out) {
    // Layout: attribute, count, then left and right links, and from byte 12 one entry per key of
    // kl key bytes, a big-endian record number and a big-endian child offset.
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

// ---- headers ----

TagHeader decodeTagHeader(const uint8_t* first, const uint8_t* second) {
    TagHeader t;
    t.keyLength = rd16(first + 12);
    if (t.keyLength < 1 || t.keyLength > kMaxKeyLength) CDX_CORRUPT();
    t.unique = (first[14] & 0x01) != 0;
    // 'N' or 'D' in byte 16 selects numeric or date; any other byte reads as character.
    t.type = first[16] == 'N' ? KeyType::Numeric : first[16] == 'D' ? KeyType::Date : KeyType::Character;
    const int forLen = rd16(first + 506), keyLen = rd16(first + 510);
    // Both lengths include a terminating zero and must fit the second page together; strnlen stops
    // each expression at its first zero.
    if (keyLen + forLen > int(kPage)) CDX_CORRUPT();
    const char* pool = reinterpret_cast<const char*>(second);
    t.keyExpr.assign(pool, strnlen(pool, size_t(keyLen)));
    t.forExpr.assign(pool + keyLen, strnlen(pool + keyLen, size_t(forLen)));
    return t;
}

void encodeTagHeader(uint8_t* first, uint8_t* second, uint32_t root, int keyLength, bool unique, KeyType type,
                     std::string_view keyExpr, std::string_view forExpr) {
    KOLU_ASSERT(keyExpr.size() + forExpr.size() + 2 <= kPage);
    std::memset(first, 0, kPage);
    wr32(first, root);
    wr32(first + 4, kNone);
    wr16(first + 12, uint32_t(keyLength));
    // Byte 14 always carries 0x20, adds 0x01 for a unique tag and 0x08 when there is a for
    // expression; decodeTagHeader reads back only 0x01.
    first[14] = uint8_t(0x20 | (unique ? 0x01 : 0) | (forExpr.empty() ? 0 : 0x08));
    first[15] = 1;
    first[16] = uint8_t(type);
    // Each length counts one terminating zero, which the memset of the second page leaves after
    // each expression.
    wr16(first + 504, uint32_t(keyExpr.size() + 1 + forExpr.size() + 1));
    wr16(first + 506, uint32_t(forExpr.size() + 1));
    wr16(first + 510, uint32_t(keyExpr.size() + 1));
    std::memset(second, 0, kPage);
    std::memcpy(second, keyExpr.data(), keyExpr.size());
    std::memcpy(second + keyExpr.size() + 1, forExpr.data(), forExpr.size());
}

// Writes only these fields; the rest of the page keeps what it held.
void encodeDirectoryHeader(uint8_t* first) {
    wr32(first, kFirstTree);
    wr32(first + 4, kNone);
    wr16(first + 12, 10);
    first[14] = 0x60;
    first[15] = 1;
}

CoveredField coveredIn(const uint8_t* first) {
    const uint32_t rows = rd32(first + 20);
    // The value counts only when the next word is its XOR with kCoverMark; otherwise an empty
    // CoveredField comes back.
    if ((rows ^ kCoverMark) != rd32(first + 24)) return {};
    return {true, rows};
}

void putCovered(uint8_t* first, uint32_t rows) {
    wr32(first + 20, rows);
    wr32(first + 24, rows ^ kCoverMark);
}

void putJournal(uint8_t* mark, uint32_t at) {
    wr32(mark, at);
    wr32(mark + 4, at ^ kJournalMark);
}

void putPagesEnd(uint8_t* first, uint32_t end, uint32_t fileSize) {
    wr32(first + 52, end);
    wr32(first + 56, fileSize);
    // The third word is the XOR of the end, the file size and kEndMark.
    wr32(first + 60, end ^ fileSize ^ kEndMark);
}

void putRow(uint8_t* mark, uint32_t row) {
    wr32(mark, row);
    // Row 0 is written as two zero words, not with a check word.
    wr32(mark + 4, row ? row ^ kRowMark : 0);
}

void putUnsynced(uint8_t* mark, bool on) {
    wr32(mark, on ? kUnsyncedMark : 0);
    wr32(mark + 4, on ? ~kUnsyncedMark : 0);
}

std::string trimName(const char* key, int kl) {
    // Drops trailing spaces and zero bytes; for example, "AB  " with kl 4 gives "AB".
    int n = kl;
    while (n > 0 && (key[n - 1] == ' ' || key[n - 1] == '\0')) --n;
    return std::string(key, size_t(n));
}

}  // namespace cdx
}  // namespace kolu::db
