/*
 * Exercises the table engine through the shared fixture. Each test creates tables in the scratch
 * folder and writes them through a WorkArea or a bare Table. It then checks both what the engine
 * reports and the exact bytes on disk, read with readFile. Damage is planted by editing those
 * bytes and writing them back with writeFile before reopening. Every error reaches the fixture's
 * handler, so tests inspect errors and lastGen for the general code, subsystem and OS code, and
 * check that refused operations leave the files unchanged.
 */
#include <fstream>
#include <iterator>

#include "engine/dberror.h"
#include "engine/table.h"
#include "runtime/xbase.h"
#include "support.h"

namespace kolu::db::test {
namespace {

// Six fields whose widths sum to 57, so each record is 58 bytes with the deletion flag; the memo
// field makes this a memo table.
const Structure kFarm = {
    {"CODICE", 'C', 10, 0}, {"NOME", 'C', 20, 0}, {"ETTARI", 'N', 8, 2},
    {"DATA", 'D', 8, 0},    {"FATTO", 'L', 1, 0}, {"NOTE", 'M', 10, 0},
};

// Whole file as raw bytes; a path that cannot be read gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces a file with exactly these bytes, used to plant damage.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using TableTest = EngineTest;

TEST_F(TableTest, CreatesTheFoxProLayoutAndReadsItsStructureBack) {
    ASSERT_TRUE(CreateTable("PROVA.DBF", kFarm));
    std::string bytes = readFile(host("PROVA.DBF"));
    // 226 bytes: the 32-byte header, six 32-byte field descriptors, the 0x0D terminator and the
    // 0x1A end mark, with no rows.
    ASSERT_EQ(bytes.size(), 32u + 32 * 6 + 1 + 1);
    EXPECT_EQ(uint8_t(bytes[0]), 0xF5);  // memo table
    EXPECT_EQ(uint8_t(bytes[29]), 0x03);  // Windows-1252
    // Header length, little-endian at bytes 8 and 9: 32 + 192 + 1 = 225.
    EXPECT_EQ(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8, 32 + 32 * 6 + 1);
    // Record length: the deletion flag plus the field widths, 58.
    EXPECT_EQ(uint8_t(bytes[10]), 1 + 10 + 20 + 8 + 8 + 1 + 10);
    EXPECT_EQ(uint8_t(bytes[32 + 32 * 6]), 0x0D);
    EXPECT_EQ(bytes.back(), '\x1A');
    EXPECT_TRUE(std::filesystem::exists(host("PROVA.DBT")));  // FPT layout under the memo extension

    ASSERT_TRUE(Use("prova", "", false, true, false));
    EXPECT_EQ(Current().alias(), "PROVA");
    EXPECT_EQ(Current().table().structure(), kFarm);
    // Field positions count from 1, ignore case and trailing blanks, and 0 means no such field.
    EXPECT_EQ(Current().fieldPos("nome"), 2);
    EXPECT_EQ(Current().fieldPos("NOME  "), 2);
    EXPECT_EQ(Current().fieldPos("NESSUNO"), 0);
    EXPECT_TRUE(Current().eof() && Current().bof());

    ASSERT_TRUE(CreateTable("PLAIN", {{"A", 'C', 3, 0}}));
    // Without a memo field the first byte is 0x03 instead.
    EXPECT_EQ(uint8_t(readFile(host("PLAIN.DBF"))[0]), 0x03);
}

TEST_F(TableTest, NamesGetDbfUnlessTheyEndInADot) {
    EXPECT_EQ(TableFileName("PRODUZIO"), "PRODUZIO.DBF");
    // A dot inside a folder name is not an extension, so DBF is still added.
    EXPECT_EQ(TableFileName("C:\\DATI.V2\\FASI"), "C:\\DATI.V2\\FASI.DBF");
    EXPECT_EQ(TableFileName("NET."), "NET");
    EXPECT_EQ(TableFileName("X.TMP"), "X.TMP");
    EXPECT_EQ(MemoFileName("C:\\A\\PRODUZIO.DBF"), "C:\\A\\PRODUZIO.DBT");
    EXPECT_EQ(MemoFileName("NET"), "NET.DBT");
    ASSERT_TRUE(Table::Create(TableFileName("NET."), {{"LOCK", 'C', 1, 0}}));
    EXPECT_TRUE(std::filesystem::exists(host("NET")));
    // The trailing dot opens the extensionless file NET, and the alias drops the dot.
    ASSERT_TRUE(Use("NET.", "", true, true, false));
    EXPECT_EQ(Current().alias(), "NET");
}

TEST_F(TableTest, FieldsAreStoredInTheirWidthAndReadBackWithIt) {
    ASSERT_TRUE(CreateTable("T", kFarm));
    ASSERT_TRUE(Use("T", "", false, false, false));
    WorkArea& a = Current();
    ASSERT_TRUE(a.append());
    EXPECT_TRUE(a.fieldPut(0, Value("12345678901234")));  // cut
    EXPECT_TRUE(a.fieldPut(1, Value("Caff\xE8")));         // padded
    EXPECT_TRUE(a.fieldPut(2, Value(2.675)));               // half away from zero
    EXPECT_TRUE(a.fieldPut(3, Value(MakeDate(2024, 2, 29))));
    EXPECT_TRUE(a.fieldPut(4, Value(true)));
    std::string longText(3000, 'x');
    longText += "\r\nfine";
    EXPECT_TRUE(a.fieldPut(5, Value(longText)));
    ASSERT_TRUE(a.commit());

    EXPECT_EQ(a.fieldBytes(0), "1234567890");
    EXPECT_EQ(a.fieldBytes(1), std::string("Caff\xE8") + std::string(15, ' '));
    // 2.675 rounds half away from zero to 2.68, right-aligned in the 8-wide field with 2 decimals.
    EXPECT_EQ(a.fieldBytes(2), "    2.68");
    EXPECT_EQ(a.fieldBytes(3), "20240229");
    EXPECT_EQ(a.fieldBytes(4), "T");

    // Numbers: negatives, rounding, and a value that does not fit leaves the field as it was.
    struct Case { double value; const char* stored; bool fits; };
    // Width 8 with 2 decimals: 99999.995 rounds to 100000.00 and -10000 needs -10000.00, both 9
    // characters, so both are refused; -0.004 rounds to 0.00 without a sign.
    const Case cases[] = {
        {-1.005, "   -1.01", true}, {-0.004, "    0.00", true}, {99999.99, "99999.99", true},
        {99999.995, "99999.99", false}, {-9999.99, "-9999.99", true}, {-10000, "-9999.99", false},
        {0.125, "    0.13", true}, {1e300, "    0.13", false},
    };
    for (const Case& c : cases) {
        size_t before = errors.size();
        // A refused value leaves the previous bytes, so each failing case expects the stored text
        // of the case before it.
        EXPECT_EQ(a.fieldPut(2, Value(c.value)), c.fits) << c.value;
        EXPECT_EQ(a.fieldBytes(2), c.stored) << c.value;
        if (!c.fits) {
            ASSERT_EQ(errors.size(), before + 1);
            EXPECT_EQ(errors.back().GenCode, EG_DATAWIDTH);
            EXPECT_EQ(errors.back().SubSystem, "DBFCDX");
        }
    }
    // A wrong type is refused the same way.
    EXPECT_FALSE(a.fieldPut(3, Value("20240101")));
    EXPECT_EQ(lastGen(), EG_DATATYPE);
    EXPECT_EQ(a.fieldBytes(3), "20240229");

    CloseAll();
    // Reopened read-only after CloseAll, so the values below come from the files on disk.
    ASSERT_TRUE(Use("T", "", false, true, true));
    WorkArea& b = Current();
    Value n = b.fieldGet(2);
    EXPECT_DOUBLE_EQ(n.num(), 0.13);
    // A number read back keeps the field's width and decimals.
    EXPECT_EQ(n.numberInfo().width, 8);
    EXPECT_EQ(n.numberInfo().decimals, 2);
    EXPECT_EQ(b.fieldGet(3).date(), MakeDate(2024, 2, 29));
    EXPECT_TRUE(b.fieldGet(4).logical());
    EXPECT_EQ(b.fieldGet(5).text(), longText);
    // Character fields come back padded to their width.
    EXPECT_EQ(b.fieldGet(1).text().size(), 20u);
    // Read-only: no writes.
    EXPECT_FALSE(b.fieldPut(0, Value("X")));
    EXPECT_EQ(lastGen(), EG_READONLY);
}

TEST_F(TableTest, MemosAreRewrittenInPlaceWhenTheyFitAndEmptyMemosStoreNothing) {
    ASSERT_TRUE(CreateTable("M", {{"T", 'M', 10, 0}}));
    ASSERT_TRUE(Use("M", "", false, false, false));
    WorkArea& a = Current();
    ASSERT_TRUE(a.append());
    ASSERT_TRUE(a.fieldPut(0, Value(std::string(100, 'a'))));
    std::string first(a.fieldBytes(0));
    // 90 bytes fit where 100 were, so the reference stays the same; 1000 bytes do not and get a
    // new reference.
    ASSERT_TRUE(a.fieldPut(0, Value(std::string(90, 'b'))));
    EXPECT_EQ(a.fieldBytes(0), first);
    ASSERT_TRUE(a.fieldPut(0, Value(std::string(1000, 'c'))));
    EXPECT_NE(a.fieldBytes(0), first);
    EXPECT_EQ(a.fieldGet(0).text(), std::string(1000, 'c'));
    ASSERT_TRUE(a.fieldPut(0, Value("")));
    // An empty memo keeps no block: the reference is ten blanks.
    EXPECT_EQ(a.fieldBytes(0), std::string(10, ' '));
    EXPECT_EQ(a.fieldGet(0).text(), "");
}

TEST_F(TableTest, ADamagedMemoReferenceIsCorruptionNotAnotherMemo) {
    ASSERT_TRUE(CreateTable("M", {{"T", 'M', 10, 0}}));
    ASSERT_TRUE(Use("M", "", false, false, false));
    ASSERT_TRUE(Current().append());
    ASSERT_TRUE(Current().fieldPut(0, Value("prima nota")));
    const std::string stored(Current().fieldBytes(0));
    CloseAll();
    const std::string table = readFile(host("M.DBF"));
    // One row of 11 bytes (flag plus the 10-wide field) comes before the end mark, so the field is
    // the last 10 bytes before it.
    const size_t at = table.size() - 1 - 10;  // the field of the only row, before the end mark
    ASSERT_EQ(table.substr(at, 10), stored);
    const std::string memo = readFile(host("M.DBT"));
    // A sign, a point or a letter in the block number: refused, and the memo file stays as it was.
    for (std::string ref : {"       8.5", "        -8", "   8e0    ", "-4294967296", "4294967296"}) {
        SCOPED_TRACE(ref);
        // Only the 11-character ref changes here, cut to -429496729; the others are already 10
        // characters.
        ref.resize(10);
        std::string damaged = table;
        damaged.replace(at, 10, ref);
        writeFile(host("M.DBF"), damaged);
        ASSERT_TRUE(Use("M", "", false, false, false));
        errors.clear();
        EXPECT_EQ(Current().fieldGet(0).text(), "");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].GenCode, EG_CORRUPTION);
        errors.clear();
        EXPECT_FALSE(Current().fieldPut(0, Value("altra")));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].GenCode, EG_CORRUPTION);
        CloseAll();
        // The refused read and write must leave both files byte for byte as they were.
        EXPECT_EQ(readFile(host("M.DBT")), memo);
        EXPECT_EQ(readFile(host("M.DBF")), damaged);
    }
    // Blanks around the digits and leading zeros are a sound reference.
    for (std::string ref : {"8         ", "0000000008", stored.c_str()}) {
        // These reopen read-only and must find "prima nota", so the stored reference names block 8
        // just as the padded and zero-filled forms do.
        std::string fine = table;
        fine.replace(at, 10, ref);
        writeFile(host("M.DBF"), fine);
        ASSERT_TRUE(Use("M", "", false, true, true));
        errors.clear();
        EXPECT_EQ(Current().fieldGet(0).text(), "prima nota") << ref;
        EXPECT_TRUE(errors.empty()) << ref;
        CloseAll();
    }
}

TEST_F(TableTest, OldDbtMemosStayReadable) {
    // A dBASE III table (first byte 0x83) with a DBT memo, written by hand.
    std::string header(32 + 32 * 2 + 1, '\0');
    // Version 0x83, record count 1 at byte 4, header length 97 at byte 8, and record length 16
    // (flag, 5, 10) at byte 10.
    header[0] = '\x83';
    header[4] = 1;
    header[8] = char(header.size());
    header[10] = 1 + 5 + 10;
    std::string f1 = "NAME";
    f1.resize(11, '\0');
    // A field descriptor: an 11-byte name, the type letter, 4 reserved bytes, the width at offset
    // 16, then 15 zero bytes.
    std::string d1 = f1 + "C" + std::string(4, '\0') + char(5) + std::string(15, '\0');
    std::string f2 = "NOTES";
    f2.resize(11, '\0');
    std::string d2 = f2 + "M" + std::string(4, '\0') + char(10) + std::string(15, '\0');
    header.replace(32, 32, d1);
    header.replace(64, 32, d2);
    header[96] = 0x0D;
    // One row: a blank flag, ROSSI padded to 5, and a reference to memo block 1 right-aligned in
    // 10.
    writeFile(host("OLD.DBF"), header + " ROSSI         1\x1A");
    std::string dbt(512, '\0');
    // Block 0 is the 512-byte header whose first bytes hold the next free block, 2; the note in
    // block 1 ends with two 0x1A marks.
    dbt[0] = 2;
    dbt += "vecchia nota\x1A\x1A";
    dbt.resize(1024, '\0');
    writeFile(host("OLD.DBT"), dbt);

    ASSERT_TRUE(Use("OLD", "", false, true, true)) << (errors.empty() ? "" : errors.back().Operation);
    EXPECT_EQ(Current().table().version(), 0x83);
    EXPECT_EQ(Current().fieldGet(0).text(), "ROSSI");
    EXPECT_EQ(Current().fieldGet(1).text(), "vecchia nota");
    CloseAll();
    // Still writable in its own layout.
    ASSERT_TRUE(Use("OLD", "", false, false, false));
    // 700 bytes span more than one 512-byte block of this layout.
    ASSERT_TRUE(Current().fieldPut(1, Value(std::string(700, 'z'))));
    CloseAll();
    ASSERT_TRUE(Use("OLD", "", false, true, true));
    EXPECT_EQ(Current().fieldGet(1).text(), std::string(700, 'z'));
    CloseAll();
    // A free pointer far past the end is damage: the write is refused and the file does not grow.
    std::string damaged = readFile(host("OLD.DBT"));
    // Read little-endian, the next-free pointer becomes 0x18000000, far beyond the two-block file.
    damaged[0] = 0, damaged[1] = 0, damaged[2] = 0, damaged[3] = 0x18;
    writeFile(host("OLD.DBT"), damaged);
    ASSERT_TRUE(Use("OLD", "", false, false, false));
    errors.clear();
    EXPECT_FALSE(Current().fieldPut(1, Value(std::string(900, 'y'))));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].GenCode, EG_CORRUPTION);
    CloseAll();
    EXPECT_EQ(readFile(host("OLD.DBT")).size(), damaged.size());
    // A memo table without its memo file does not open.
    std::filesystem::remove(host("OLD.DBT"));
    errors.clear();
    EXPECT_FALSE(Use("OLD", "", false, true, true));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].GenCode, EG_OPEN);
    // The error names the missing memo file rather than the table.
    EXPECT_EQ(errors[0].OsCode, 2);
    EXPECT_NE(errors[0].FileName.find("OLD.DBT"), std::string::npos);
    EXPECT_FALSE(Current().isOpen());
}

TEST_F(TableTest, MovesSkipHiddenDeletedRecordsAndStopAtBothEnds) {
    ASSERT_TRUE(CreateTable("N", {{"K", 'N', 3, 0}}));
    ASSERT_TRUE(Use("N", "", false, false, false));
    WorkArea& a = Current();
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(a.append());
        ASSERT_TRUE(a.fieldPut(0, Value(i)));
        if (i == 1 || i == 3 || i == 6) {
            ASSERT_TRUE(a.deleteRecord());
        }
    }
    ASSERT_TRUE(a.goTop());
    // Records 1, 3 and 6 are deleted and hidden, so the top is 2.
    EXPECT_EQ(a.recNo(), 2u);
    EXPECT_FALSE(a.bof());
    std::vector<uint32_t> seen;
    for (; !a.eof(); a.skip()) seen.push_back(a.recNo());
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 4, 5}));
    EXPECT_EQ(a.recNo(), 7u);  // end of file: one past the last record
    // At end of file the record buffer reads blank.
    EXPECT_EQ(a.fieldBytes(0), "   ");
    a.skip(-1);
    EXPECT_EQ(a.recNo(), 5u);
    // Skipping back past the first visible record stops on it and sets bof.
    a.skip(-10);
    EXPECT_EQ(a.recNo(), 2u);
    EXPECT_TRUE(a.bof());
    a.skip(1);
    EXPECT_FALSE(a.bof());
    a.goBottom();
    // The bottom is 5 because the last record, 6, is hidden.
    EXPECT_EQ(a.recNo(), 5u);
    a.skip(5);
    EXPECT_TRUE(a.eof());
    // Going to a hidden record shows it; it can be recalled.
    a.goTo(3);
    EXPECT_TRUE(a.deleted());
    EXPECT_FALSE(a.eof());
    EXPECT_TRUE(a.recall());
    a.goTop();
    EXPECT_EQ(a.recNo(), 2u);
    a.skip();
    // After recall, record 3 is visible again between 2 and 4.
    EXPECT_EQ(a.recNo(), 3u);
    a.goTo(99);
    EXPECT_TRUE(a.eof());
    EXPECT_EQ(a.recNo(), 7u);

    // Every record hidden: both flags at once.
    for (a.goTop(); !a.eof(); a.goTop()) a.deleteRecord();
    // The loop above restarts from the top after each delete, since the deleted current record
    // becomes hidden.
    EXPECT_TRUE(a.eof());
    EXPECT_TRUE(a.bof());
    // With nothing visible, skipping back keeps both flags set.
    a.skip(-1);
    EXPECT_TRUE(a.eof());
    EXPECT_TRUE(a.bof());
}

TEST_F(TableTest, PackAndZapReplaceTheFileWhole) {
    ASSERT_TRUE(CreateTable("P", {{"K", 'N', 5, 0}, {"T", 'M', 10, 0}}));
    ASSERT_TRUE(Use("P", "", false, false, false));
    WorkArea& a = Current();
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(a.append());
        a.fieldPut(0, Value(i));
        if (i % 100 == 0) a.fieldPut(1, Value("nota " + std::to_string(i)));
        if (i % 3 == 0) a.deleteRecord();
    }
    ASSERT_TRUE(a.pack());
    // Every third of 1000 rows is deleted, leaving 667; row 100 is the 67th kept, since 33
    // multiples of 3 come before it.
    EXPECT_EQ(a.lastRec(), 667u);
    EXPECT_EQ(a.recNo(), 1u);
    a.goTo(67);
    EXPECT_EQ(a.fieldGet(0).num(), 100);
    EXPECT_EQ(a.fieldGet(1).text(), "nota 100");
    CloseAll();
    // Record length 1 + 5 + 10 = 16, with two 32-byte descriptors.
    EXPECT_EQ(readFile(host("P.DBF")).size(), 32u + 64 + 1 + 667u * 16 + 1);
    // Names beginning with 0x7F count as leftover temporary files.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_NE(entry.path().filename().string()[0], '\x7F') << "temporary file left behind";

    ASSERT_TRUE(Use("P", "", false, false, false));
    ASSERT_TRUE(Current().zap());
    EXPECT_EQ(Current().lastRec(), 0u);
    EXPECT_TRUE(Current().eof());
    // Zap leaves only the memo file's 512-byte header block.
    EXPECT_EQ(readFile(host("P.DBT")).size(), 512u);
    CloseAll();

    // Shared opens cannot pack.
    ASSERT_TRUE(Use("P", "", false, true, false));
    // Pack needs an exclusive open; a shared one is refused with EG_SHARED.
    EXPECT_FALSE(Current().pack());
    EXPECT_EQ(lastGen(), EG_SHARED);
}

// An exclusive open caches blocks and reads only a record's bytes on a jump: rows read in a
// jumping order, in file order and after a reopen must all show the latest writes, including
// those still in dirty blocks and those written back when their block was evicted.
TEST_F(TableTest, ExclusiveCacheServesJumpsAndScansWithTheLatestWrites) {
    ASSERT_TRUE(Table::Create("J.DBF", {{"T", 'C', 199, 0}}));
    // 30000 records of 200 bytes make 6,000,000 bytes.
    const uint32_t n = 30000;  // about 6 MB: more than the cache holds
    // 7919 shares no factor with 30000, so jump is a permutation of 1..n; for example i = 1 gives
    // 7920 and i = 4 gives 1677.
    auto jump = [n](uint32_t i) { return uint32_t((uint64_t(i) * 7919) % n) + 1; };
    // A 200-byte record image: a blank deletion flag, then round:record from offset 1, such as
    // 2:7920.
    auto image = [](uint32_t r, int round) {
        std::string s(200, ' ');
        std::string tag = std::to_string(round) + ":" + std::to_string(r);
        s.replace(1, tag.size(), tag);
        return s;
    };
    auto check = [&](Table& t, uint32_t r, int round) {
        std::string got(200, '\0');
        ASSERT_TRUE(t.readRecord(r, got.data()));
        ASSERT_EQ(got, image(r, round)) << "record " << r;
    };
    Table t;
    ASSERT_TRUE(t.open("J.DBF", false, false));
    for (uint32_t r = 1; r <= n; ++r) {
        ASSERT_EQ(t.appendBlank(), r);
        ASSERT_TRUE(t.writeRecord(r, image(r, 1).data()));
    }
    for (uint32_t i = 0; i < n; ++i) check(t, jump(i), 1);
    // Even i are rewritten in round 2 in jump order, so the writes land in scattered blocks.
    for (uint32_t i = 0; i < n; i += 2) ASSERT_TRUE(t.writeRecord(jump(i), image(jump(i), 2).data()));
    for (uint32_t i = 0; i < n; ++i) check(t, jump(i), i % 2 ? 1 : 2);
    // round[r] tells which image record r should now hold, for the file-order scan and the reopen.
    std::vector<int> round(n + 1, 1);
    for (uint32_t i = 0; i < n; i += 2) round[jump(i)] = 2;
    for (uint32_t r = 1; r <= n; ++r) check(t, r, round[r]);
    t.close();
    // Reopened after close, so every round-2 write must have reached the file.
    ASSERT_TRUE(t.open("J.DBF", false, true));
    ASSERT_EQ(t.recCount(), n);
    for (uint32_t i = 0; i < n; ++i) check(t, jump(i), round[jump(i)]);
}

// A damaged table is refused with the corruption error and never written.
TEST_F(TableTest, DamagedTablesAreRefused) {
    ASSERT_TRUE(CreateTable("G", {{"A", 'C', 4, 0}, {"B", 'N', 3, 0}}));
    ASSERT_TRUE(Use("G", "", false, false, false));
    for (int i = 0; i < 3; ++i) {
        Current().append();
        Current().fieldPut(0, Value("abcd"));
    }
    CloseAll();
    const std::string good = readFile(host("G.DBF"));
    // 122 bytes, with a record length of 1 + 4 + 3 = 8.
    ASSERT_EQ(good.size(), 32u + 64 + 1 + 3 * 8 + 1);

    struct Case { const char* name; std::function<void(std::string&)> damage; bool refused; };
    // Byte 4 is the record count, 8 and 9 the header length, 10 the record length and 96 the
    // terminator; 32 + 11 and 64 + 11 are the two field types, and B is 3 wide, wrong for D. An
    // extra row past the count and a missing end mark are tolerated.
    const Case cases[] = {
        {"count beyond the file", [](std::string& b) { b[4] = 9; }, true},
        {"record length differs", [](std::string& b) { b[10] = 9; }, true},
        {"header length too short", [](std::string& b) { b[8] = 40; }, true},
        {"header length beyond the file", [](std::string& b) { b[9] = 0x7F; }, true},
        {"missing terminator", [](std::string& b) { b[96] = 'X'; b[8] = 97; }, true},
        {"unknown field type", [](std::string& b) { b[32 + 11] = 'Q'; }, true},
        {"date of the wrong length", [](std::string& b) { b[64 + 11] = 'D'; }, true},
        {"unknown version", [](std::string& b) { b[0] = 0x02; }, true},
        {"cut in the last record", [](std::string& b) { b.resize(b.size() - 5); }, true},
        {"shorter than a header", [](std::string& b) { b.resize(20); }, true},
        {"row past the count", [](std::string& b) { b.insert(b.size() - 1, " zzzz  1"); }, false},
        {"no end mark", [](std::string& b) { b.pop_back(); }, false},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        writeFile(host("G.DBF"), bytes);
        errors.clear();
        bool opened = Use("G", "", false, true, false);
        EXPECT_EQ(opened, !c.refused) << c.name;
        if (c.refused) {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_EQ(errors[0].GenCode, EG_CORRUPTION) << c.name;
            EXPECT_EQ(errors[0].SubCode, 1012) << c.name;
            EXPECT_NE(errors[0].FileName.find("G.DBF"), std::string::npos);
            EXPECT_FALSE(Current().isOpen());
            EXPECT_EQ(readFile(host("G.DBF")), bytes) << c.name << ": a damaged table was written";
        } else {
            // A table with tolerated damage still shows the header's count of 3.
            EXPECT_EQ(Current().lastRec(), 3u) << c.name;
        }
        CloseAll();
    }
}

TEST_F(TableTest, OpenErrorsCarryTheWindowsCodes) {
    EXPECT_FALSE(Use("MANCA", "", false, true, false));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].GenCode, EG_OPEN);
    // Windows code 2: file not found.
    EXPECT_EQ(errors[0].OsCode, 2);
    EXPECT_EQ(errors[0].SubSystem, "DBFCDX");
    EXPECT_FALSE(Current().isOpen());

    ASSERT_TRUE(CreateTable("S", {{"A", 'C', 1, 0}}));
    Table other;
    // other holds S.DBF shared through a handle of its own.
    ASSERT_TRUE(other.open("S.DBF", true, false));
    errors.clear();
    EXPECT_FALSE(Use("S", "", false, false, false));  // exclusive while another handle has it
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].GenCode, EG_OPEN);
    // 32 is the Windows sharing-violation code, and the error allows a default answer.
    EXPECT_EQ(errors[0].OsCode, 32);
    EXPECT_TRUE(errors[0].CanDefault);
    other.close();
    ASSERT_TRUE(other.open("S.DBF", false, false));
    errors.clear();
    EXPECT_FALSE(Use("S", "", false, true, false));  // shared while another holds it exclusively
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].OsCode, 32);
}

TEST_F(TableTest, SlotsAliasesAndTheLowestFreeSlot) {
    ASSERT_TRUE(CreateTable("A", {{"X", 'C', 2, 0}}));
    ASSERT_TRUE(CreateTable("B", {{"Y", 'C', 2, 0}}));
    Select(1);
    ASSERT_TRUE(Use("A", "", false, true, false));
    ASSERT_TRUE(Use("B", "", true, true, false));
    EXPECT_EQ(CurrentSlot(), 2);
    ASSERT_TRUE(Use("A", "SECONDA", true, true, false));
    EXPECT_EQ(CurrentSlot(), 3);
    Area(2)->close();
    // Select(0) picks the lowest free slot, 2, freed by the close above.
    EXPECT_EQ(Select(0), 2);
    EXPECT_EQ(LowestFreeSlot(), 2);
    // Alias lookup ignores case.
    EXPECT_TRUE(SelectAlias("seconda"));
    EXPECT_EQ(CurrentSlot(), 3);
    EXPECT_FALSE(SelectAlias("NESSUNO"));
    EXPECT_EQ(SlotOfAlias("a"), 1);
    // An alias in use elsewhere is refused and the slot stays empty.
    Select(5);
    // The alias A is already in use in slot 1.
    EXPECT_FALSE(Use("B", "A", false, true, false));
    EXPECT_EQ(lastGen(), EG_DUPALIAS);
    EXPECT_FALSE(Current().isOpen());
    EXPECT_EQ(Select(65534), 65534);
    // Asking for 70000 yields slot 65534.
    EXPECT_EQ(Select(70000), 65534);
    // The function runs in the alias's slot, 1, and the selection returns to 65534 afterwards.
    Value v = EvalInAlias("A", [] { return Value(double(CurrentSlot())); });
    EXPECT_EQ(v.num(), 1);
    EXPECT_EQ(CurrentSlot(), 65534);
}

}  // namespace
}  // namespace kolu::db::test
