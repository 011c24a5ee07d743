// The CDX bag on its own: layout checked byte by byte by a reader written here from the published
// structure, the B-tree against a model through inserts and deletes, navigation, scopes, key
// positions, two handles on one file, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <unistd.h>

#include "../bytes.h"
#include "engine/cdx.h"
#include "runtime/error.h"

using namespace kolu;
using namespace kolu::db;

namespace {

// Scratch folders, removed when the test program ends.
std::string TempDir() {
    // Destroyed with the static at program exit, removing every folder made.
    static struct Folders {
        std::vector<std::string> made;
        ~Folders() {
            for (auto& d : made) std::filesystem::remove_all(d);
        }
    } folders;
    // mkdtemp replaces the X's in place, so each call needs its own array; the resulting name is
    // copied into the vector before tmpl goes out of scope.
    char tmpl[] = "/tmp/kolu_cdx_XXXXXX";
    folders.made.push_back(mkdtemp(tmpl));
    return folders.made.back();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Short aliases over the shared readers: le16 and le32 for the little-endian fields, be32 for the
// record numbers and child offsets of interior entries.
constexpr auto le16 = [](const std::vector<uint8_t>& b, size_t o) { return kolu::test::Le16(b, o); };
constexpr auto le32 = [](const std::vector<uint8_t>& b, size_t o) { return kolu::test::Le32(b, o); };
constexpr auto be32 = [](const std::vector<uint8_t>& b, size_t o) { return kolu::test::Be32(b, o); };

// An independent reader of the compact compound layout: the leftmost leaf by first children,
// then the leaves by right siblings, each entry unpacked with the page's own masks and widths.
struct Reader {
    // The whole file as read from disk.
    std::vector<uint8_t> b;
    // Returns a tag's entries in key order, with the key length through keyLen; pad fills the
    // trailing bytes a leaf leaves out: spaces for character keys, zero bytes for numeric ones.
    std::vector<std::pair<std::string, uint32_t>> tagEntries(uint32_t header, int& keyLen, char pad) {
        // The key length is at header+12, the root offset at the header's start.
        keyLen = int(le16(b, header + 12));
        uint32_t page = le32(b, header);
        while (!(le16(b, page) & 2)) page = be32(b, page + 12 + keyLen + 4);  // first child
        std::vector<std::pair<std::string, uint32_t>> out;
        for (;;) {
            int n = int(le16(b, page + 2));
            // Each leaf carries its own packing: record mask at 14, duplicate and trailing masks
            // at 18 and 19, their bit widths at 20 to 22, bytes per entry at 23.
            uint32_t recMask = le32(b, page + 14);
            int dupMask = b[page + 18], trailMask = b[page + 19];
            int rb = b[page + 20], db = b[page + 21], bpe = b[page + 23];
            // An entry must have room for all three fields.
            EXPECT_GE(bpe * 8, rb + db + b[page + 22]);
            // Key bytes are packed backwards from the page's end, the first entry's bytes last.
            size_t keyEnd = page + 512;
            std::string prev;
            int stored = 0;
            for (int i = 0; i < n; ++i) {
                uint64_t v = 0;
                // Each entry is a little-endian integer of bpe bytes; the entries start at offset
                // 24.
                for (int k = bpe - 1; k >= 0; --k) v = v << 8 | b[page + 24 + i * bpe + k];
                uint32_t recno = uint32_t(v & recMask);
                int dup = int(v >> rb) & dupMask;
                int trail = int(v >> (rb + db)) & trailMask;
                int len = keyLen - dup - trail;
                keyEnd -= size_t(len);
                stored += len;
                // With keyLen 20, "GRANO TENERO" after "GRANO DURO" shares 6 leading bytes and
                // ends in 8 spaces, so only "TENERO" is stored: dup 6, trail 8, len 20 - 6 - 8 =
                // 6.
                std::string key = prev.substr(0, size_t(dup)) +
                                  std::string(reinterpret_cast<const char*>(&b[keyEnd]), size_t(len)) +
                                  std::string(size_t(trail), pad);
                out.push_back({key, recno});
                prev = key;
            }
            // The free count at +12 is 488 (512 less the 24 header bytes) less the entries and the
            // stored key bytes.
            EXPECT_EQ(le16(b, page + 12), uint32_t(488 - n * bpe - stored)) << "free bytes of page " << page;
            uint32_t right = le32(b, page + 8);
            // All ones ends the chain of leaves.
            if (right == 0xFFFFFFFFu) break;
            // Each right sibling names this page as its left one, so the chain is linked both
            // ways.
            EXPECT_EQ(le32(b, right + 4), page) << "left sibling of " << right;
            page = right;
        }
        return out;
    }
    // Tag name -> header offset, from the directory at offset 0.
    std::map<std::string, uint32_t> tags() {
        int kl;
        std::map<std::string, uint32_t> out;
        // The directory is a tag of its own at offset 0: its keys are the tag names, padded with
        // spaces or NULs, and its record numbers the offsets of the tag headers.
        for (auto& [k, r] : tagEntries(0, kl, ' ')) {
            std::string name = k;
            while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
            out[name] = r;
        }
        return out;
    }
};

// Keeps a copy of each error raised while installed and answers false, so the failing call returns
// instead of stopping the test.
struct RecordingHandler {
    std::vector<ErrorObject> errors;
    ErrorHandlerScope scope;
    RecordingHandler() {
        scope.install([this](ErrorObject& e) -> Value {
            errors.push_back(e);
            return Value(false);
        });
    }
};

// Truncates, or fills with spaces, to exactly n bytes.
std::string Pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

using Model = std::set<std::pair<std::string, uint32_t>>;
using Entries = std::vector<std::pair<std::string, uint32_t>>;

// Every key of the tag within range, by first and then next until it fails.
std::vector<std::pair<std::string, uint32_t>> Walk(CdxTag& tag, const KeyRange& range = {}) {
    std::vector<std::pair<std::string, uint32_t>> out;
    CdxCursor c;
    for (bool ok = tag.first(range, c); ok; ok = tag.next(range, c)) out.push_back({c.entry.key, c.entry.recno});
    return out;
}

// Names of a farm table: repeated, empty and accented (Windows-1252 bytes) among them.
std::string SampleKey(std::mt19937& rng, int kl) {
    // 13 names, hence the modulo below; about one key in three gets a number after a space, so
    // keys mostly differ yet still repeat.
    static const char* names[] = {"MAIS", "GRANO DURO", "ORZO", "", "CAFF\xC8", "PERCH\xC9", "\xC0NCORA", "SOIA",
                                  "ZUCCA", "BIETOLA", "\xE0", "GRANO", "GRANO TENERO"};
    std::string k = names[rng() % 13];
    if (rng() % 3 == 0) k += " " + std::to_string(rng() % 500);
    return Pad(k, size_t(kl));
}

}  // namespace

TEST(CdxKeys, NumbersAndDatesSortAsBytes) {
    std::vector<double> values = {-1e300, -12345.5, -1, -0.25, 0, 0.25, 1, 2, 12345.5, 1e300};
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        // Byte comparison of neighbours follows numeric order, and each key converts back exactly.
        EXPECT_LT(NumberKey(values[i]), NumberKey(values[i + 1])) << values[i];
        EXPECT_EQ(NumberFromKey(NumberKey(values[i])), values[i]);
    }
    // Minus zero gives the same key as zero.
    EXPECT_EQ(NumberKey(-0.0), NumberKey(0.0));
    EXPECT_EQ(NumberKey(0), std::string("\x80\0\0\0\0\0\0\0", 8));
    // 2451545 = 0x4142B42C80000000 as a double; the top bit set for a positive number.
    EXPECT_EQ(DateKey(2451545), std::string("\xC1\x42\xB4\x2C\x80\0\0\0", 8));
    EXPECT_LT(DateKey(0), DateKey(2451545));
}

TEST(CdxLayout, HeadersAndPagesFollowThePublishedStructure) {
    std::string dir = TempDir();
    std::string path = dir + "/PRODUZIO.NTX";
    auto bag = CdxFile::Create(path, true);
    ASSERT_TRUE(bag);
    KeyBatch keys(20);
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (uint32_t r = 1; r <= 3000; ++r) {
        std::string k = SampleKey(rng, 20);
        keys.add(k, r);
        expected.push_back({k, r});
    }
    std::sort(expected.begin(), expected.end());
    // Given in lower case, the name is found as PRODUZIO in the directory.
    CdxTag* tag = bag->buildTag("produzio", "UPPER(PRODUZIONE)", "!DELETED()", KeyType::Character, false, keys);
    ASSERT_TRUE(tag);
    KeyBatch nums(8);
    // (r - 250) / 4 runs from -62.25 to 62.5 in steps of 0.25, increasing with r, so the i-th key
    // in order is record i + 1, hence (i - 249) / 4 below.
    for (uint32_t r = 1; r <= 500; ++r) nums.add(NumberKey(double(int(r) - 250) / 4), r);
    ASSERT_TRUE(bag->buildTag("VALORE", "VALORE", "", KeyType::Numeric, false, nums));
    // Closing the bag before its bytes are read from disk.
    bag.reset();

    Reader rd{ReadAll(path)};
    ASSERT_EQ(rd.b.size() % 512, 0u);
    // Directory header: root at 1024, no free page, key length 10, compact compound.
    EXPECT_EQ(le32(rd.b, 0), 1024u);
    EXPECT_EQ(le32(rd.b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le16(rd.b, 12), 10u);
    EXPECT_EQ(rd.b[14] & 0x60, 0x60);
    auto tags = rd.tags();
    ASSERT_EQ(tags.size(), 2u);
    uint32_t h = tags.at("PRODUZIO");
    // Tag headers lie on 512-byte boundaries.
    EXPECT_EQ(h % 512, 0u);
    EXPECT_EQ(le16(rd.b, h + 12), 20u);
    // 0x08 goes with the FOR condition: VALORE, built without one, has 0x20 alone.
    EXPECT_EQ(rd.b[h + 14], 0x20 | 0x08);
    EXPECT_EQ(le16(rd.b, h + 502), 0u);
    EXPECT_EQ(le16(rd.b, h + 510), 18u);  // "UPPER(PRODUZIONE)" and its NUL
    EXPECT_EQ(le16(rd.b, h + 506), 11u);  // "!DELETED()" and its NUL
    // 29 is the two expressions together, 18 + 11.
    EXPECT_EQ(le16(rd.b, h + 504), 29u);
    // The expressions follow the header page NUL-terminated, the FOR one right after the key
    // expression's 18 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rd.b[h + 512])), "UPPER(PRODUZIONE)");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rd.b[h + 512 + 18])), "!DELETED()");
    int kl;
    // The leaves in chain order give the whole batch sorted by key and then record number, equal
    // keys included.
    EXPECT_EQ(rd.tagEntries(h, kl, ' '), expected);
    // The root of 3000 keys is an interior page (attribute 1) whose entries carry their child's
    // highest key, the record number and child offset big-endian.
    uint32_t root = le32(rd.b, h);
    ASSERT_EQ(le16(rd.b, root), 1u);
    uint32_t n = le16(rd.b, root + 2);
    ASSERT_GE(n, 2u);
    // Interior entries are 20 + 8 bytes from offset 12; the last one carries the highest key of
    // the whole tag.
    size_t lastEntry = root + 12 + (n - 1) * (20 + 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rd.b[lastEntry]), 20), expected.back().first);
    EXPECT_EQ(be32(rd.b, lastEntry + 20), expected.back().second);

    uint32_t hv = tags.at("VALORE");
    EXPECT_EQ(rd.b[hv + 14], 0x20);
    // Numeric keys end in zero bytes, NumberKey(0) being 0x80 and seven zeros, so the leaves drop
    // zeros, not spaces.
    auto values = rd.tagEntries(hv, kl, '\0');
    ASSERT_EQ(values.size(), 500u);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(NumberFromKey(values[i].first), (double(i) - 249) / 4);
}

TEST(CdxTree, InsertsAndDeletesMatchAModel) {
    std::string path = TempDir() + "/MODEL.NTX";
    auto bag = CdxFile::Create(path, true);
    ASSERT_TRUE(bag);
    KeyBatch keys(12);
    Model model;
    std::mt19937 rng(11);
    for (uint32_t r = 1; r <= 2000; ++r) {
        std::string k = SampleKey(rng, 12);
        keys.add(k, r);
        model.insert({k, r});
    }
    CdxTag* tag = bag->buildTag("MODEL", "NOME", "!DELETED()", KeyType::Character, false, keys);
    ASSERT_TRUE(tag);
    bag->setCacheLimit(16);  // eviction on every step
    uint32_t nextRecno = 2001;
    for (int round = 0; round < 6; ++round) {
        // 400 random inserts and removals between beginWrite and endWrite, after which the file is
        // read raw.
        bag->beginWrite();
        for (int i = 0; i < 400; ++i) {
            // A removal needs a key to remove, so an empty model forces an insert.
            if (rng() % 2 || model.empty()) {
                std::string k = SampleKey(rng, 12);
                ASSERT_TRUE(tag->insert(k, nextRecno));
                model.insert({k, nextRecno++});
            } else {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                ASSERT_TRUE(tag->remove(it->first, it->second));
                model.erase(it);
            }
        }
        bag->endWrite();
        // Removing an absent pair, or inserting a pair already there, fails.
        EXPECT_FALSE(tag->remove("NOT THERE", 1));
        EXPECT_FALSE(tag->insert(model.begin()->first, model.begin()->second));  // already there
        Reader rd{ReadAll(path)};
        int kl;
        auto onDisk = rd.tagEntries(rd.tags().at("MODEL"), kl, ' ');
        ASSERT_EQ(onDisk, Entries(model.begin(), model.end())) << round;
        EXPECT_EQ(tag->keyCount({}), model.size());
        EXPECT_TRUE(bag->verify()) << round;  // splits, merges and freed pages leave no false alarm
    }
    // Emptying the tag and filling it again.
    for (auto& [k, r] : Model(model)) ASSERT_TRUE(tag->remove(k, r));
    // With every key removed the count is zero and first finds nothing; after one insert that key
    // is first.
    EXPECT_EQ(tag->keyCount({}), 0u);
    CdxCursor c;
    EXPECT_FALSE(tag->first({}, c));
    ASSERT_TRUE(tag->insert("ALFA", 3));
    ASSERT_TRUE(tag->first({}, c));
    EXPECT_EQ(c.entry.recno, 3u);
    // Freed pages are used again before the file grows.
    auto size = ReadAll(path).size();
    // The 300 inserts fit in the pages freed by emptying the tag, so the file size stays the same.
    for (uint32_t r = 1; r <= 300; ++r) tag->insert(SampleKey(rng, 12), r + 10);
    EXPECT_EQ(ReadAll(path).size(), size);
    EXPECT_TRUE(bag->verify());
}

TEST(CdxTree, LongKeysSplitIntoAsManyPagesAsNeeded) {
    std::string path = TempDir() + "/LONG.NTX";
    auto bag = CdxFile::Create(path, false);
    // An empty batch builds an empty tag of 240-byte keys; all 300 keys come by insert, few to a
    // page, so pages split again and again.
    KeyBatch none(240);
    CdxTag* tag = bag->buildTag("LONG", "NOTE", "", KeyType::Character, false, none);
    ASSERT_TRUE(tag);
    Model model;
    std::mt19937 rng(5);
    for (uint32_t r = 1; r <= 300; ++r) {
        std::string k(240, ' ');
        for (auto& ch : k) ch = char('A' + rng() % 3);
        // Every seventh key repeats the lowest key so far, making equal keys on different records.
        if (r % 7 == 0) k = model.empty() ? k : model.begin()->first;
        ASSERT_TRUE(tag->insert(k, r));
        model.insert({k, r});
    }
    EXPECT_EQ(Walk(*tag), Entries(model.begin(), model.end()));
    EXPECT_TRUE(bag->verify());
}

TEST(CdxNavigation, SeekScopeAndKeyPositions) {
    std::string path = TempDir() + "/FASI.NTX";
    auto bag = CdxFile::Create(path, true);
    // Child-table keys: the parent's 10-character code, then the phase name.
    KeyBatch keys(20);
    std::vector<std::pair<std::string, uint32_t>> all;
    uint32_t r = 0;
    // 400 parents of 5 phases each: 2000 keys.
    for (int parent = 1; parent <= 400; ++parent)
        for (int phase = 0; phase < 5; ++phase) {
            // Codes are right-aligned in 10 characters, so byte order is numeric order.
            std::string code = std::string(10 - std::to_string(parent).size(), ' ') + std::to_string(parent);
            std::string k = Pad(code + "FASE" + std::to_string(phase), 20);
            keys.add(k, ++r);
            all.push_back({k, r});
        }
    std::sort(all.begin(), all.end());
    CdxTag* tag = bag->buildTag("FASI", "PRODUZIONE+FASE", "!DELETED()", KeyType::Character, false, keys);
    ASSERT_TRUE(tag);
    CdxCursor c;

    // Exact seek of a shorter text: the first key beginning with it.
    ASSERT_TRUE(tag->seek("       123", false, {}, c));
    EXPECT_EQ(c.entry.key, Pad("       123FASE0", 20));
    EXPECT_FALSE(tag->seek("       123X", false, {}, c));
    EXPECT_FALSE(tag->seek("ZZZ", false, {}, c));
    // Soft: the first key not less.
    ASSERT_TRUE(tag->seek("       123FASE2X", true, {}, c));
    EXPECT_EQ(c.entry.key, Pad("       123FASE3", 20));
    EXPECT_FALSE(tag->seek("\xFF", true, {}, c));

    // A scope of one parent's code: five keys, in order, surviving skips past either end.
    KeyRange scope{std::string("        77"), std::string("        77")};
    auto scoped = Walk(*tag, scope);
    ASSERT_EQ(scoped.size(), 5u);
    EXPECT_EQ(scoped.front().first, Pad("        77FASE0", 20));
    EXPECT_EQ(tag->keyCount(scope), 5u);
    ASSERT_TRUE(tag->last(scope, c));
    EXPECT_EQ(c.entry.key, Pad("        77FASE4", 20));
    EXPECT_FALSE(tag->next(scope, c));
    EXPECT_EQ(c.entry.key, Pad("        77FASE4", 20));  // unchanged at the end
    // keyNo counts from 1 within the scope.
    EXPECT_EQ(tag->keyNo(c.entry, scope), 5u);
    ASSERT_TRUE(tag->keyGoto(2, scope, c));
    EXPECT_EQ(c.entry.key, Pad("        77FASE1", 20));
    EXPECT_FALSE(tag->keyGoto(6, scope, c));
    ASSERT_TRUE(tag->first(scope, c));
    EXPECT_FALSE(tag->prev(scope, c));
    // Parent 1's first key lies outside the scope, so its position there is 0.
    EXPECT_EQ(tag->keyNo(all[0].first.empty() ? KeyEntry{} : KeyEntry{all[0].first, all[0].second}, scope), 0u);
    // Seeks stay inside the scope.
    EXPECT_FALSE(tag->seek("        78", false, scope, c));
    // A soft seek below the scope lands on the scope's first key.
    ASSERT_TRUE(tag->seek("        7", true, scope, c));
    EXPECT_EQ(c.entry.key, Pad("        77FASE0", 20));
    // Empty scope and an inverted one.
    EXPECT_EQ(tag->keyCount({std::string("       999"), std::string("       999")}), 0u);
    EXPECT_EQ(tag->keyCount({std::string("       200"), std::string("       100")}), 0u);
    EXPECT_FALSE(tag->first({std::string("       999"), std::string("       999")}, c));
    // Only a top, only a bottom.
    EXPECT_EQ(tag->keyCount({std::string("       399"), std::nullopt}), 10u);
    // Up to and including parent 2: parents 1 and 2, 10 keys.
    EXPECT_EQ(tag->keyCount({std::nullopt, std::string("         2")}), 10u);

    // Key numbers over the whole order, both ways.
    EXPECT_EQ(tag->keyCount({}), all.size());
    // Every 97th key; positions count from 1 over the whole order.
    for (size_t i = 0; i < all.size(); i += 97) {
        EXPECT_EQ(tag->keyNo({all[i].first, all[i].second}, {}), i + 1);
        ASSERT_TRUE(tag->keyGoto(uint32_t(i + 1), {}, c));
        EXPECT_EQ(c.entry.recno, all[i].second);
    }
    // The right key with a wrong record has no position.
    EXPECT_EQ(tag->keyNo({all[0].first, 99999}, {}), 0u);
    // Walking backwards gives the same keys reversed.
    std::vector<std::pair<std::string, uint32_t>> back;
    for (bool ok = tag->last({}, c); ok; ok = tag->prev({}, c)) back.push_back({c.entry.key, c.entry.recno});
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, all);
}

TEST(CdxTags, UniqueReplaceAndOrderNumbers) {
    std::string path = TempDir() + "/MAG.NTX";
    auto bag = CdxFile::Create(path, false);
    KeyBatch keys(10);
    // r % 5 gives K0 to K4, ten records each.
    for (uint32_t r = 1; r <= 50; ++r) keys.add(Pad("K" + std::to_string(r % 5), 10), r);
    CdxTag* u = bag->buildTag("UNICO", "NOME", "", KeyType::Character, true, keys);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->unique());
    auto w = Walk(*u);
    ASSERT_EQ(w.size(), 5u);
    // K0 first occurs at record 5.
    EXPECT_EQ(w[0], std::make_pair(Pad("K0", 10), 5u));  // the lowest record of each value
    // Unpadded, K1 still counts as the existing value.
    EXPECT_FALSE(u->insert("K1", 99));
    EXPECT_TRUE(u->insert("K9", 99));
    KeyBatch other(10);
    other.add("B", 1);
    ASSERT_TRUE(bag->buildTag("ALTRO", "X", "", KeyType::Character, false, other));
    ASSERT_EQ(bag->tagCount(), 2u);
    // Tags are numbered in creation order.
    EXPECT_EQ(bag->tag(0).name(), "UNICO");
    EXPECT_EQ(bag->tag(1).name(), "ALTRO");
    // Rebuilding a tag of the same name keeps its number and replaces its keys.
    KeyBatch again(10);
    again.add("Z", 7);
    // Names match regardless of case: the same tag object comes back, with the new expression and
    // only the new keys.
    CdxTag* re = bag->buildTag("unico", "NOME2", "", KeyType::Character, false, again);
    EXPECT_EQ(re, u);
    EXPECT_EQ(u->keyExpr(), "NOME2");
    EXPECT_EQ(Walk(*u).size(), 1u);
    bag.reset();
    // Order and names persist; findTag also ignores case.
    auto reopened = CdxFile::Open(path, true);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->tagCount(), 2u);
    EXPECT_EQ(reopened->tag(0).name(), "UNICO");
    EXPECT_EQ(Walk(*reopened->findTag("altro")).size(), 1u);
    // The only tag of a bag rebuilt: the file starts again and does not grow (the room kept for
    // journals after the old pages goes with them).
    std::string single = TempDir() + "/ONE.NTX";
    auto one = CdxFile::Create(single, false);
    KeyBatch big(10);
    for (uint32_t r = 1; r <= 5000; ++r) big.add(std::to_string(r), r);
    one->buildTag("ONE", "X", "", KeyType::Character, false, big);
    auto size = ReadAll(single).size();
    one->buildTag("ONE", "X", "", KeyType::Character, false, big);
    EXPECT_LE(ReadAll(single).size(), size);
    EXPECT_EQ(Walk(one->tag(0)).size(), 5000u);
}

TEST(CdxSharing, AnotherHandleSeesEveryChange) {
    std::string path = TempDir() + "/SHARED.NTX";
    auto a = CdxFile::Create(path, true);
    KeyBatch keys(10);
    for (uint32_t r = 1; r <= 1000; ++r) keys.add(Pad(std::to_string(r), 10), r);
    CdxTag* ta = a->buildTag("SHARED", "X", "", KeyType::Character, false, keys);
    auto b = CdxFile::Open(path, true);
    ASSERT_TRUE(b);
    CdxTag* tb = b->findTag("SHARED");
    ASSERT_TRUE(tb);
    CdxCursor cb;
    // "500" matches "500       " as a prefix.
    ASSERT_TRUE(tb->seek("500", false, {}, cb));
    EXPECT_EQ(tb->keyCount({}), 1000u);
    // a changes the keys around b's cursor; b's cached pages are dropped and its cursor moves on.
    ASSERT_TRUE(ta->remove(Pad("500", 10), 500));
    ASSERT_TRUE(ta->remove(Pad("501", 10), 501));
    ASSERT_TRUE(ta->insert(Pad("5000", 10), 5000));
    // 1000 - 2 + 1.
    EXPECT_EQ(tb->keyCount({}), 999u);
    // "5000      " sorts after the removed "500       " (a space is below '0') and before "501
    // ", so b's cursor moves from the removed 500 to 5000, then past the removed 501 to 502.
    ASSERT_TRUE(tb->next({}, cb));
    EXPECT_EQ(cb.entry.key, Pad("5000", 10));
    ASSERT_TRUE(tb->next({}, cb));
    EXPECT_EQ(cb.entry.key, Pad("502", 10));
    // And the other way round, with a rebuild.
    KeyBatch two(10);
    two.add("A", 1);
    two.add("B", 2);
    // b rebuilds the tag, and a counts the two new keys.
    b->buildTag("SHARED", "X", "", KeyType::Character, false, two);
    EXPECT_EQ(ta->keyCount({}), 2u);
}

TEST(CdxDamage, DamagedFilesRaiseCorruptionAndNeverHang) {
    std::string dir = TempDir();
    std::string path = dir + "/GOOD.NTX";
    {
        auto bag = CdxFile::Create(path, false);
        KeyBatch keys(10);
        // 7919 and 100000 share no factor and r stays below 100000, so the 3000 keys are distinct.
        for (uint32_t r = 1; r <= 3000; ++r) keys.add(Pad(std::to_string(r * 7919 % 100000), 10), r);
        ASSERT_TRUE(bag->buildTag("GOOD", "X", "", KeyType::Character, false, keys));
    }
    const std::vector<uint8_t> good = ReadAll(path);
    Reader rd{good};
    uint32_t h = rd.tags().at("GOOD");
    uint32_t root = le32(good, h);
    // The child of the root's first entry, 12 + 10 key bytes + 4 record bytes in.
    uint32_t firstChild = be32(good, root + 12 + 10 + 4);
    uint32_t leaf = firstChild;
    while (!(le16(good, leaf) & 2)) leaf = be32(good, leaf + 12 + 10 + 4);
    // The leftmost leaf's right sibling.
    uint32_t secondLeaf = le32(good, leaf + 8);
    ASSERT_EQ(le16(good, firstChild), 0u);  // three levels: the root's children are interior pages
    // The child pointer of entry 1 of the root's first child: that entry starts 12 + 18 bytes in
    // and its child 14 bytes further; walks from either end, going through first and last entries,
    // do not pass it.
    const size_t secondChild = firstChild + 12 + 1 * (10 + 8) + 10 + 4;  // off the first and last descents
    // Writes a child offset big-endian, as interior entries hold it.
    auto child = [&](std::vector<uint8_t>& b, uint32_t to) {
        for (int i = 0; i < 4; ++i) b[secondChild + size_t(i)] = uint8_t(to >> (24 - 8 * i));
    };
    int kl;
    const auto entries = rd.tagEntries(h, kl, ' ');
    {
        // The undamaged file verifies.
        auto bag = CdxFile::Open(path, true);
        EXPECT_TRUE(bag->verify());
    }

    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    // Each damage changes the good bytes in one place: "interior loop" writes the tag header's
    // offset, big-endian, as the root's first child, and "sibling loop" points the second leaf's
    // right sibling back at the leftmost leaf.
    std::vector<Damage> damages = {
        {"root beyond the end", [&](auto& b) { b[h + 3] = 0x7F; }},
        {"root not on a page", [&](auto& b) { b[h] += 3; }},
        {"impossible interior count", [&](auto& b) { b[root + 2] = 0xFF; }},
        {"impossible leaf count", [&](auto& b) { b[secondLeaf + 2] = 0xFF; b[secondLeaf + 3] = 0xFF; }},
        {"child to page 0", [&](auto& b) { child(b, 0); }},
        {"child past the end", [&](auto& b) { child(b, uint32_t(b.size() + 4096)); }},
        {"child off the page grid", [&](auto& b) { child(b, be32(b, secondChild) + 3); }},
        {"child to the root", [&](auto& b) { child(b, root); }},
        {"leaf bit widths", [&](auto& b) { b[leaf + 23] = 1; }},
        {"interior loop", [&](auto& b) { for (int i = 0; i < 4; ++i) b[root + 12 + 10 + 4 + i] = b[h + 3 - i]; }},
        {"sibling loop", [&](auto& b) { for (int i = 0; i < 4; ++i) b[secondLeaf + 8 + i] = uint8_t(leaf >> (8 * i)); }},
        {"attribute", [&](auto& b) { b[leaf] = 0x40; }},
        {"truncated", [&](auto& b) { b.resize(b.size() / 2); }},
        {"key length", [&](auto& b) { b[h + 12] = 0; b[h + 13] = 0x10; }},
    };
    for (auto& d : damages) {
        SCOPED_TRACE(d.what);
        // Each damage goes on a fresh copy, written over the same BAD.NTX.
        std::vector<uint8_t> bad = good;
        d.apply(bad);
        std::string badPath = dir + "/BAD.NTX";
        WriteAll(badPath, bad);
        RecordingHandler handler;
        // Opening may already fail on the damage, the error then coming from Open; only a bag that
        // opened with its one tag goes through the operations.
        auto bag = CdxFile::Open(badPath, true);
        if (bag && bag->tagCount() == 1) {
            {
                RecordingHandler deep;
                // The inner handler takes verify's error: exactly one, code 32.
                EXPECT_FALSE(bag->verify());
                ASSERT_EQ(deep.errors.size(), 1u);
                EXPECT_EQ(deep.errors[0].GenCode, 32);
            }
            CdxTag& t = bag->tag(0);
            CdxCursor c;
            // Results here do not matter: each call must return without hanging or crashing.
            t.keyCount({});
            // Walks end on their own, each step moving on in key order.
            size_t forward = 0, backward = 0;
            // The counters stop one past the good entry count, so a loop in the damaged tree fails
            // the test instead of hanging it.
            for (bool ok = t.first({}, c); ok && forward <= entries.size(); ok = t.next({}, c)) ++forward;
            for (bool ok = t.last({}, c); ok && backward <= entries.size(); ok = t.prev({}, c)) ++backward;
            EXPECT_LE(forward, entries.size());
            EXPECT_LE(backward, entries.size());
            for (const auto& e : entries) t.seek(e.first, false, {}, c);
            t.seek("5", false, {}, c);
            t.keyGoto(2999, {}, c);
            t.insert("NEW", 9999);
            t.remove(Pad(std::to_string(7919), 10), 1);
        }
        // Every damage raises at least one error, the first with code 32, sub code 1012, from
        // DBFCDX.
        ASSERT_FALSE(handler.errors.empty());
        EXPECT_EQ(handler.errors[0].GenCode, 32);
        EXPECT_EQ(handler.errors[0].SubCode, 1012);
        EXPECT_EQ(handler.errors[0].SubSystem, "DBFCDX");
    }
    // Rebuilding into a fresh file repairs it.
    RecordingHandler handler;
    // Create replaces the damaged file; the new tag reopens with its one key and no error.
    auto fresh = CdxFile::Create(dir + "/BAD.NTX", false);
    KeyBatch keys(10);
    keys.add("A", 1);
    ASSERT_TRUE(fresh->buildTag("GOOD", "X", "", KeyType::Character, false, keys));
    fresh.reset();
    auto reopened = CdxFile::Open(dir + "/BAD.NTX", false);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->tag(0).keyCount({}), 1u);
    EXPECT_TRUE(handler.errors.empty());
}

// Keys out of order within one leaf are damage too: a walk that trusted them could step back.
TEST(CdxDamage, ALeafOutOfOrderIsCorruption) {
    std::string path = TempDir() + "/ORDER.NTX";
    {
        auto bag = CdxFile::Create(path, false);
        KeyBatch keys(10);
        // Three one-letter keys in one leaf, which is also the root.
        for (uint32_t r = 1; r <= 3; ++r) keys.add(std::string(1, char('A' + r - 1)), r);
        ASSERT_TRUE(bag->buildTag("ORDER", "X", "", KeyType::Character, false, keys));
    }
    std::vector<uint8_t> b = ReadAll(path);
    const uint32_t leaf = le32(b, Reader{b}.tags().at("ORDER"));
    ASSERT_EQ(b[leaf + 511], 'A');  // the first key's one stored byte, packed from the page's end
    // Z sorts after B, so the first key is out of order.
    b[leaf + 511] = 'Z';
    WriteAll(path, b);
    RecordingHandler handler;
    auto bag = CdxFile::Open(path, true);
    ASSERT_TRUE(bag);
    CdxCursor c;
    // first fails and raises exactly one error, code 32.
    EXPECT_FALSE(bag->tag(0).first({}, c));
    ASSERT_EQ(handler.errors.size(), 1u);
    EXPECT_EQ(handler.errors[0].GenCode, 32);
}

TEST(CdxOpen, MissingFileIsAnOpenError) {
    RecordingHandler handler;
    // Opening a missing file returns nothing and raises one error, code 21.
    EXPECT_FALSE(CdxFile::Open(TempDir() + "/NONE.NTX", true));
    ASSERT_EQ(handler.errors.size(), 1u);
    EXPECT_EQ(handler.errors[0].GenCode, 21);
}

TEST(CdxSharing, WritersHoldTheWholeIndexLockRegion) {
    std::string path = TempDir() + "/LOCKS.NTX";
    auto bag = CdxFile::Create(path, true);
    KeyBatch keys(10);
    ASSERT_TRUE(bag->buildTag("LOCKS", "X", "", KeyType::Character, false, keys));
    os::File other;
    // A second handle on the same file, sharing everything, probes which bytes the writer holds.
    ASSERT_TRUE(other.open(path, os::Access::ReadWrite, os::Share::DenyNone));
    bag->beginWrite();
    // The writer range: 65,537 bytes from 4,294,901,759, the reader bytes included.
    EXPECT_FALSE(other.lock(4294901759ull, 1, false));
    EXPECT_FALSE(other.lock(4294901760ull + 12345, 1, false));
    EXPECT_FALSE(other.lock(4294967295ull, 1, false));
    // The byte just below the range is free.
    EXPECT_TRUE(other.lock(4294901758ull, 1, false));
    bag->tag(0).insert("A", 1);
    bag->endWrite();
    // After endWrite the whole range can be locked again.
    EXPECT_TRUE(other.lock(4294901759ull, 65537, false));
    other.unlock(4294901759ull, 65537);
    // Another copy reads the change.
    auto reader = CdxFile::Open(path, true);
    ASSERT_TRUE(reader);
    // A handle opened afterwards counts the inserted key.
    EXPECT_EQ(reader->tag(0).keyCount({}), 1u);
}
