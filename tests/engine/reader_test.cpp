// Tables written here are read by an independent DBF reader from Debian (python3-dbfread).
#include <cstdio>

#include "runtime/xbase.h"
#include "support.h"

namespace kolu::db::test {
namespace {

// Returns everything the shell command wrote to standard output; an empty string if popen fails.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

using ReaderTest = EngineTest;

// Skipped without /usr/bin/python3; a missing dbfread module instead shows up as a traceback in
// the compared text, since stderr is merged.
TEST_F(ReaderTest, DbfreadReadsOurTablesDeletedFlagsAndMemosIncluded) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    ASSERT_TRUE(CreateTable("FARM", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 12, 0}, {"ETTARI", 'N', 9, 3},
                                     {"DATA", 'D', 8, 0}, {"FATTO", 'L', 1, 0}, {"NOTE", 'M', 10, 0}}));
    ASSERT_TRUE(Use("FARM", "", false, true, false));
    WorkArea& a = Current();
    struct Row { const char* code; const char* name; double area; int y, m, d; bool done; const char* note; bool del; };
    const Row rows[] = {
        {"1", "Grano", 12.5, 2024, 3, 1, true, "prima\r\nseconda", false},
        {"2", "Caff\xE8", -0.25, 0, 0, 0, false, "", true},
        {"3", "Orzo d'estate", 1234.567, 1999, 12, 31, false, "nota", false},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(a.append());
        a.fieldPut(0, Value(r.code));
        a.fieldPut(1, Value(r.name));
        a.fieldPut(2, Value(r.area));
        // A year of 0 stores an empty date, which the reader prints as None.
        a.fieldPut(3, Value(r.y ? MakeDate(r.y, r.m, r.d) : Date{}));
        a.fieldPut(4, Value(r.done));
        a.fieldPut(5, Value(r.note));
        // Row 2 is deleted, so it counts in len(t.deleted) and is printed last with the mark 1.
        if (r.del) a.deleteRecord();
        a.unlockAll();
    }
    a.close();
    // Our memo file has the FPT layout under the extension .DBT; the reader looks for .FPT.
    std::filesystem::copy_file(host("FARM.DBT"), host("FARM.FPT"));
    const char* script = R"PY(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict')
print(t.dbversion, len(t), len(t.deleted))
for deleted, rows in ((0, t), (1, t.deleted)):
    for r in rows:
        print(deleted, '|'.join(repr(v) for v in r.values()))
)PY";
    // The quoted EOF heredoc passes the script to python3 without shell expansion; the table path
    // becomes sys.argv[1] and 2>&1 brings errors into the compared text.
    std::string out = run("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(script) + "\nEOF\n)\" " + host("FARM.DBF") + " 2>&1");
    // NOME is 12 wide, so "Orzo d'estate" loses its last letter; the empty memo reads as None;
    // Windows-1252 byte 0xE8 comes back as the UTF-8 bytes C3 A8.
    EXPECT_EQ(out,
              "FoxPro 2.x (or earlier) with memo 2 1\n"
              "0 '1'|'Grano'|12.5|datetime.date(2024, 3, 1)|True|'prima\\r\\nseconda'\n"
              "0 '3'|\"Orzo d'estat\"|1234.567|datetime.date(1999, 12, 31)|False|'nota'\n"
              "1 '2'|'Caff\xC3\xA8'|-0.25|None|False|None\n");  // the reader prints UTF-8
}

}  // namespace
}  // namespace kolu::db::test
