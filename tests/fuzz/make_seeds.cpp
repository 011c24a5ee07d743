// Writes the fuzz targets' starting corpora with the engine itself, so that every seed is a file
// the program really writes: bags with interior pages and several tags, tables with memos and
// every field type, INI files, and the expressions of the farm catalogue.
//   make_seeds <catalogue file> <output folder>
// The output gets one folder per target (cdx, dbf, expr, ini). A table seed is the table's bytes
// followed by its memo file's, as the table target splits them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cdx.h"
#include "engine/memo.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/os/ini.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace fs = std::filesystem;
using namespace kolu;
using namespace kolu::db;

namespace {

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "make_seeds: %s\n", what.c_str());
    exit(1);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) fail("cannot write " + p.string());
}

struct CatalogueTable {
    std::string name;
    Structure fields;
    std::string key;  // as stored
};

// "NAME FIELD:T:LEN:DEC ... | key" lines; # starts a comment.
std::vector<CatalogueTable> readCatalogue(const std::string& path) {
    std::vector<CatalogueTable> out;
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        std::istringstream words(line.substr(0, bar));
        CatalogueTable t;
        words >> t.name;
        for (std::string w; words >> w;) {
            FieldDef f;
            char type = 0;
            int len = 0, dec = 0;
            size_t c = w.find(':');
            f.name = w.substr(0, c);
            if (sscanf(w.c_str() + c, ":%c:%d:%d", &type, &len, &dec) != 3) fail("bad field " + w);
            f.type = type;
            f.length = len;
            f.decimals = dec;
            t.fields.push_back(f);
        }
        t.key = line.substr(bar + 1);
        t.key.erase(0, t.key.find_first_not_of(' '));
        out.push_back(t);
    }
    return out;
}

const char* kWords[] = {"ARATURA", "SEMINA", "RACCOLTA", "CONCIMAZIONE", "POTATURA", "IRRIGAZIONE", "\xC0 MANO",
                        "TRATTORE", "ERPICE", "GASOLIO", "UREA", ""};

// A value for field f of row r: varied enough that keys share heads and tails in every way.
Value sample(const FieldDef& f, int r) {
    switch (f.type) {
    case 'C': {
        std::string s = f.length <= 10 ? std::string(size_t(f.length), '0') : kWords[r % 11];
        if (f.length <= 10) {
            std::string n = std::to_string(r / 3 + 1);
            s.replace(s.size() - std::min(s.size(), n.size()), n.size(), n.substr(0, s.size()));
        } else if (r % 5) {
            s += " " + std::to_string(r % 17);
        }
        return Value(s);
    }
    case 'N': {
        // Within the field's width, a sign's room kept: some negative, some with decimals.
        const int digits = std::max(1, std::min(6, f.length - (f.decimals ? f.decimals + 1 : 0) - 1));
        int mod = 1;
        for (int i = 0; i < digits; ++i) mod *= 10;
        double v = double((r * 37) % mod) + (f.decimals && r % 2 ? 0.25 : 0);
        return Value(r % 5 == 0 ? -v : v);
    }
    case 'D': return Value(STOD(std::to_string(20200101 + (r % 12) * 100 + r % 28)));
    case 'L': return Value(r % 3 == 0);
    case 'M': return Value(r % 4 ? std::string("nota ") + kWords[r % 11] + std::string(size_t(r % 90), 'x') : "");
    }
    return Value();
}

void fill(WorkArea& a, int rows) {
    for (int r = 0; r < rows; ++r) {
        if (!a.append()) fail("append");
        for (int i = 0; i < a.fieldCount(); ++i) a.fieldPut(i, sample(a.table().fields()[size_t(i)], r));
        if (r % 7 == 3) a.deleteRecord();
    }
    if (!a.commit()) fail("commit");
}

bool build(WorkArea& a, const std::string& bag, const std::string& tag, const std::string& key, const char* cond) {
    if (cond) OrdCondSet(a, cond, Value(), false);
    return OrdCreate(a, bag, tag, key, Value(), false);
}

void cdxSeeds(const fs::path& out, const std::vector<CatalogueTable>& catalogue) {
    // Several tags of every key type, with and without a condition, large enough for interior pages.
    if (!CreateTable("MULTI", {{"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 30, 0}, {"QUANTITA", 'N', 6, 2},
                               {"DATA", 'D', 8, 0}, {"ESTERNO", 'L', 1, 0}}))
        fail("create MULTI");
    WorkArea& a = *Area(1);
    if (!a.open("MULTI.DBF", "", false, false)) fail("open MULTI");
    fill(a, 360);
    if (!build(a, "MULTI.NTX", "FASI", "PRODUZIONE + FASE", "!DELETED()") || !build(a, "MULTI.NTX", "QUANTITA", "QUANTITA", nullptr) ||
        !build(a, "MULTI.NTX", "DATA", "DATA", "!DELETED()") || !build(a, "MULTI.NTX", "NOMI", "UPPER(FASE)", "ESTERNO"))
        fail("build MULTI");
    a.close();
    put(out / "MULTI.NTX", slurp("MULTI.NTX"));

    // The same bag after changes in place: split and emptied pages, a free list.
    if (!a.open("MULTI.DBF", "", true, false) || !OrdListAdd(a, "MULTI.NTX")) fail("reopen MULTI");
    for (uint32_t r = 1; r <= 200; r += 2) {
        a.goTo(r);
        if (!a.lockRecord()) fail("lock");
        a.fieldPut(1, Value(std::string("Z") + kWords[r % 11]));
        if (r % 6 == 1) a.deleteRecord();
    }
    for (int r = 0; r < 40; ++r) {
        if (!a.append()) fail("append");
        a.fieldPut(0, Value(std::string("0000000") + std::to_string(100 + r)));
    }
    if (!a.commit()) fail("commit");
    a.close();
    put(out / "CHANGED.NTX", slurp("MULTI.NTX"));

    // Each farm table's own bag, as the maintenance builds it (a few rows: leaves and one root).
    for (const auto& t : catalogue) {
        if (!CreateTable(t.name, t.fields) || !a.open(t.name + ".DBF", "", false, false)) fail("create " + t.name);
        fill(a, 50);
        if (!build(a, t.name + ".NTX", "", t.key, "!DELETED()")) fail("build " + t.name);
        a.close();
        if (&t == &catalogue.front() || t.name == "FASI" || t.name == "MATGUAS")
            put(out / (t.name + ".NTX"), slurp(t.name + ".NTX"));
    }

    // An empty bag.
    auto empty = CdxFile::Create("EMPTY.NTX", false);
    if (!empty) fail("create EMPTY");
    empty.reset();
    put(out / "EMPTY.NTX", slurp("EMPTY.NTX"));
}

void dbfSeeds(const fs::path& out) {
    const Structure every = {{"CODICE", 'C', 10, 0}, {"DESCRIZ", 'C', 30, 0}, {"PREZZO", 'N', 9, 2},
                             {"DATA", 'D', 8, 0},    {"ESTERNO", 'L', 1, 0},  {"NOTE", 'M', 10, 0}};
    WorkArea& a = *Area(1);
    // A table with memos and every field type (FPT memo).
    if (!CreateTable("EVERY", every) || !a.open("EVERY.DBF", "", false, false)) fail("create EVERY");
    fill(a, 12);
    a.close();
    put(out / "EVERY", slurp("EVERY.DBF") + slurp("EVERY.DBT"));

    // The same as an older table with a dBASE III memo (first byte 0x83).
    if (!CreateTable("OLD", every)) fail("create OLD");
    {
        std::fstream f("OLD.DBF", std::ios::in | std::ios::out | std::ios::binary);
        f.put(char(0x83));
    }
    if (!MemoFile::Create("OLD.DBT", MemoFile::Layout::Dbt) || !a.open("OLD.DBF", "", false, false)) fail("open OLD");
    fill(a, 6);
    a.close();
    put(out / "OLD", slurp("OLD.DBF") + slurp("OLD.DBT"));

    // A plain table without memo, every other type, written by a shared open.
    const Structure plain = {{"MATERIALE", 'C', 30, 0}, {"GIACENZA", 'N', 10, 2}, {"SCORTA", 'N', 6, 0},
                             {"DATA", 'D', 8, 0},       {"ESTERNO", 'L', 1, 0}};
    if (!CreateTable("PLAIN", plain) || !a.open("PLAIN.DBF", "", true, false)) fail("create PLAIN");
    for (int r = 0; r < 10; ++r) {
        if (!a.append()) fail("append");
        for (int i = 0; i < a.fieldCount(); ++i) a.fieldPut(i, sample(plain[size_t(i)], r));
        a.unlockAll();
    }
    a.close();
    put(out / "PLAIN", slurp("PLAIN.DBF"));
}

void exprSeeds(const fs::path& out, const std::vector<CatalogueTable>& catalogue) {
    std::vector<std::string> texts = {
        "!DELETED()", ".T.", "RECNO()", "{ || produzione = '0000000001' .and. !Deleted() }",
        "{ || fase = '0000000002' .and. !Deleted() }", "codice = '0000000003'", "UPPER(materiale) = 'GASOLIO'",
        "DTOC(data) + ' ' + fase", "STR(quantita, 6, 2)", "TRANSFORM(prezzo, '@E 999,999.99')",
        "IIF(esterno, 'S', 'N')", "SUBSTR(materiale, 1, 10) + PADR(ALLTRIM(fase), 12)", "DTOS(data) + codice",
        "LEFT(produzione, 4) $ 'ABCD'", "VAL(codice) + 1", "EMPTY(data) .OR. data >= CTOD('01/01/24')",
        "{ |x, y| x + y }", "FIELD->fase + FIELD -> materiale"};
    for (const auto& t : catalogue) {
        texts.push_back(t.key);
        std::string passed = t.key;  // the key text as the maintenance passes it
        for (size_t at = 0; at < passed.size(); ++at)
            if (at == 0 || passed[at - 1] == ' ') {
                if (passed[at] >= 'a' && passed[at] <= 'z') {
                    passed.insert(at, "FIELD -> ");
                    at += 9;
                    while (at < passed.size() && passed[at] != ' ') ++at;
                }
            }
        texts.push_back(passed);
    }
    int n = 0;
    for (const auto& t : texts) put(out / ("seed" + std::to_string(++n) + ".txt"), t);
}

void iniSeeds(const fs::path& out) {
    const std::string path = fs::absolute("SERVER.INI").string();
    struct Entry {
        const char *section, *key, *value;
    };
    const Entry entries[] = {
        {"Command", "Command", "SETVIEW"},      {"Command", "OrdTag", "\"A B\""},
        {"Table", "Table1", "C:\\DATI\\PRODUZIO.DBF"}, {"Table", "Table2", "FASI"},
        {"Index1", "Index1", "PRODUZIO.NTX"},   {"Filter", "Cond", "{ || fase = '0000000001' .and. !Deleted() }"},
        {"Settings", "Percorso", "C:\\KOLU\\"}, {"Settings", "Vuoto", ""},
    };
    for (const auto& e : entries)
        if (!os::WritePrivateProfileString(e.section, e.key, e.value, path)) fail("write INI");
    put(out / "SERVER.INI", slurp("SERVER.INI"));
    put(out / "CRLF.INI", "; note\r\n[Sezione]\r\nChiave = valore con spazi \r\n\r\n[Altra]\r\nA=1\r\nB\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: make_seeds <catalogue> <output folder>");
    SetErrorHandler([](ErrorObject& e) -> Value {
        fail("error " + std::to_string(e.GenCode) + "/" + std::to_string(e.SubCode) + " " + e.Description + " " +
             e.FileName);
    });
    const std::vector<CatalogueTable> catalogue = readCatalogue(argv[1]);
    const fs::path out = fs::absolute(argv[2]);
    const fs::path work = out / "work";
    fs::remove_all(out);
    for (const char* sub : {"cdx", "dbf", "expr", "ini"}) fs::create_directories(out / sub);
    fs::create_directories(work);
    fs::current_path(work);
    cdxSeeds(out / "cdx", catalogue);
    dbfSeeds(out / "dbf");
    exprSeeds(out / "expr", catalogue);
    iniSeeds(out / "ini");
    CloseAll();
    fs::current_path(out);
    fs::remove_all(work);
    return 0;
}
