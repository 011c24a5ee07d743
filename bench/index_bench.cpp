// Index work on 1,000,000 rows with a 40-character key (10-character code + 30-character name),
// against SQLite on the same rows: building the index (CREATE INDEX), 100,000 exact seeks at random
// keys (indexed point lookups), walking the whole order (ORDER BY over the index), and what the
// list grid asks on every paint: ORDKEYNO and ORDKEYCOUNT within a scope of a few hundred keys and
// over the whole table. Prints the times and the ratios (SQLite time / our time: 1 or more meets
// the goal).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "runtime/error.h"

using namespace kolu;
using namespace kolu::db;
using namespace bench;

namespace {

constexpr int kRows = 1000000;
constexpr int kCodes = 3000;  // about 330 rows per code: the scope of one parent
constexpr int kSeeks = 100000;

std::string codeText(int c) {
    char b[11];
    snprintf(b, sizeof b, "%10d", c);
    return b;
}

struct Row {
    std::string code, name;
    double value;
};

Row makeRow(int i, std::mt19937& rng) {
    char name[31];
    snprintf(name, sizeof name, "ARTICOLO %06u LOTTO %u", unsigned(rng() % 1000000), unsigned(i % 97));
    std::string n = name;
    n.resize(30, ' ');
    return {codeText(int(rng() % kCodes) + 1), n, double(i % 1000) / 4};
}

}  // namespace

int main() {
    SetErrorHandler([](ErrorObject& e) -> Value {
        fprintf(stderr, "error %d/%d %s %s\n", e.GenCode, e.SubCode, e.Description.c_str(), e.FileName.c_str());
        exit(1);
    });
    char pattern[] = "/tmp/kolu_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = pattern;
    std::filesystem::current_path(dir);

    std::vector<Row> rows;
    rows.reserve(kRows);
    std::mt19937 rng(42);
    for (int i = 0; i < kRows; ++i) rows.push_back(makeRow(i, rng));
    std::vector<int> probes;
    for (int i = 0; i < kSeeks; ++i) probes.push_back(int(rng() % kRows));

    // ---- ours ----
    CreateTable("ARTICOLI", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 30, 0}, {"VALORE", 'N', 10, 2}});
    Use("ARTICOLI", "", false, false, false);
    WorkArea& a = Current();
    for (const Row& r : rows) {
        a.append();
        a.fieldPut(0, Value(r.code));
        a.fieldPut(1, Value(r.name));
        a.fieldPut(2, Value(r.value));
    }
    a.commit();
    auto t0 = std::chrono::steady_clock::now();
    OrdCondSet(a, "!DELETED()", Value(), false);
    OrdCreate(a, "ARTICOLI.NTX", "", "CODICE+NOME", Value(), false);
    double ourBuild = seconds(t0);
    a.close();

    auto seekAll = [&](bool shared, size_t& hits) {
        Use("ARTICOLI", "", false, shared, true);
        WorkArea& s = Current();
        OrdListAdd(s, "ARTICOLI.NTX");
        hits = 0;
        auto t = std::chrono::steady_clock::now();
        for (int p : probes)
            if (Seek(s, Value(rows[size_t(p)].code + rows[size_t(p)].name)) && s.fieldGet(2).num() >= 0) ++hits;
        double e = seconds(t);
        s.close();
        return e;
    };
    size_t ourHits = 0;
    double ourSeek = seekAll(false, ourHits);
    double ourSharedSeek = seekAll(true, ourHits);

    auto walk = [&](bool shared, size_t& n) {
        Use("ARTICOLI", "", false, shared, true);
        WorkArea& s = Current();
        OrdListAdd(s, "ARTICOLI.NTX");
        n = 0;
        double sum = 0;
        auto t = std::chrono::steady_clock::now();
        for (s.goTop(); !s.eof(); s.skip()) {
            sum += s.fieldGet(2).num();
            ++n;
        }
        double e = seconds(t);
        s.close();
        return sum >= 0 ? e : e;
    };
    size_t walked = 0;
    double ourWalk = walk(false, walked);
    double ourSharedWalk = walk(true, walked);

    // The index alone, without the records: the cost of the order itself. Best of three walks on
    // one open (SQLite likewise), which the noise of a shared machine calls for.
    double ourKeyWalk = 1e9;
    {
        auto bag = CdxFile::Open("ARTICOLI.NTX", true, true);
        CdxTag& tag = bag->tag(0);
        for (int rep = 0; rep < 3; ++rep) {
            CdxCursor c;
            size_t n = 0;
            auto t = std::chrono::steady_clock::now();
            for (bool ok = tag.first({}, c); ok; ok = tag.next({}, c)) ++n;
            ourKeyWalk = std::min(ourKeyWalk, seconds(t));
            if (n != walked) fprintf(stderr, "key walk %zu of %zu\n", n, walked);
        }
    }

    // Key positions, shared as the list grid has its tables.
    Use("ARTICOLI", "", false, true, true);
    WorkArea& g = Current();
    OrdListAdd(g, "ARTICOLI.NTX");
    const int scoped = 2000;
    double keyNoScope = 0, countScope = 0;
    uint32_t scopeSize = 0;
    for (int i = 0; i < scoped; ++i) {
        std::string c = codeText(int(rng() % kCodes) + 1);
        OrdScope(g, 0, Value(c));
        OrdScope(g, 1, Value(c));
        OrdKeyGoto(g, 1 + uint32_t(rng() % 200));
        auto t = std::chrono::steady_clock::now();
        uint32_t no = OrdKeyNo(g);
        keyNoScope += seconds(t);
        t = std::chrono::steady_clock::now();
        scopeSize += OrdKeyCount(g);
        countScope += seconds(t);
        if (no == 0) fprintf(stderr, "no key number in scope\n");
    }
    OrdScope(g, 0, Value());
    OrdScope(g, 1, Value());
    const int whole = 20;
    double keyNoAll = 0, countAll = 0;
    for (int i = 0; i < whole; ++i) {
        OrdKeyGoto(g, 1 + uint32_t(rng() % kRows));
        auto t = std::chrono::steady_clock::now();
        OrdKeyNo(g);
        keyNoAll += seconds(t);
        t = std::chrono::steady_clock::now();
        OrdKeyCount(g);
        countAll += seconds(t);
    }
    g.close();

    // ---- SQLite ----
    const long long ourMapped = (long long)std::filesystem::file_size("ARTICOLI.DBF");
    // Loaded once; then each cache setting on a fresh connection: the index built again, the seeks
    // and the walks, every query checked to use the index it should.
    {
        sqlite3* db = nullptr;
        check(sqlite3_open((dir + "/peer.db").c_str(), &db), db);
        check(sqlite3_exec(db, "CREATE TABLE articoli (codice TEXT, nome TEXT, valore REAL)", nullptr, nullptr, nullptr), db);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO articoli VALUES (?, ?, ?)", -1, &insert, nullptr), db);
        for (const Row& r : rows) {
            sqlite3_bind_text(insert, 1, r.code.c_str(), 10, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, r.name.c_str(), 30, SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, r.value);
            check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }
    const char* kPoint = "SELECT valore FROM articoli WHERE codice = ? AND nome = ?";
    const char* kOrdered = "SELECT valore FROM articoli ORDER BY codice, nome";
    const char* kKeys = "SELECT codice, nome FROM articoli ORDER BY codice, nome";
    struct Peer {
        double build = 0, seek = 0, walk = 0, keyWalk = 0;
        size_t hits = 0, walked = 0;
    };
    auto peerRun = [&](bool equal) {
        Peer r;
        sqlite3* db = nullptr;
        check(sqlite3_open((dir + "/peer.db").c_str(), &db), db);
        if (equal) SetEqualCache(db, ourMapped);
        check(sqlite3_exec(db, "DROP INDEX IF EXISTS chiave", nullptr, nullptr, nullptr), db);
        auto t = std::chrono::steady_clock::now();
        check(sqlite3_exec(db, "CREATE INDEX chiave ON articoli (codice, nome)", nullptr, nullptr, nullptr), db);
        r.build = seconds(t);
        ExpectPlan(db, kPoint, "SEARCH articoli USING INDEX chiave (codice=? AND nome=?)");
        ExpectPlan(db, kOrdered, "SCAN articoli USING INDEX chiave");
        ExpectPlan(db, kKeys, "SCAN articoli USING COVERING INDEX chiave");

        sqlite3_stmt* point = nullptr;
        check(sqlite3_prepare_v2(db, kPoint, -1, &point, nullptr), db);
        t = std::chrono::steady_clock::now();
        for (int p : probes) {
            sqlite3_bind_text(point, 1, rows[size_t(p)].code.c_str(), 10, SQLITE_STATIC);
            sqlite3_bind_text(point, 2, rows[size_t(p)].name.c_str(), 30, SQLITE_STATIC);
            if (sqlite3_step(point) == SQLITE_ROW && sqlite3_column_double(point, 0) >= 0) ++r.hits;
            sqlite3_reset(point);
        }
        r.seek = seconds(t);
        sqlite3_finalize(point);

        sqlite3_stmt* ordered = nullptr;
        check(sqlite3_prepare_v2(db, kOrdered, -1, &ordered, nullptr), db);
        double sum = 0;
        t = std::chrono::steady_clock::now();
        while (sqlite3_step(ordered) == SQLITE_ROW) {
            sum += sqlite3_column_double(ordered, 0);
            ++r.walked;
        }
        r.walk = seconds(t);
        sqlite3_finalize(ordered);
        check(sqlite3_prepare_v2(db, kKeys, -1, &ordered, nullptr), db);
        r.keyWalk = 1e9;
        for (int rep = 0; rep < 3; ++rep) {
            t = std::chrono::steady_clock::now();
            while (sqlite3_step(ordered) == SQLITE_ROW) {
            }
            r.keyWalk = std::min(r.keyWalk, seconds(t));
            sqlite3_reset(ordered);
        }
        sqlite3_finalize(ordered);
        sqlite3_close(db);
        return r;
    };
    const Peer def = peerRun(false);
    const Peer eq = peerRun(true);
    const size_t peerHits = eq.hits, peerWalked = eq.walked;

    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);

    printf("rows: %d, key 40 characters; seeks found: ours %zu, SQLite %zu; walked: ours %zu, SQLite %zu\n", kRows,
           ourHits, peerHits, walked, peerWalked);
    PrintBudgets(ourMapped);
    line("build the index", ourBuild, eq.build, def.build);
    line("100,000 exact seeks, exclusive", ourSeek, eq.seek, def.seek);
    line("100,000 exact seeks, shared", ourSharedSeek, eq.seek, def.seek);
    line("walk the order with rows, excl.", ourWalk, eq.walk, def.walk);
    line("walk the order with rows, shared", ourSharedWalk, eq.walk, def.walk);
    line("walk the keys alone, best of 3", ourKeyWalk, eq.keyWalk, def.keyWalk);
    printf("ORDKEYNO in a scope of %u keys     %8.1f us per call\n", scopeSize / scoped, keyNoScope / scoped * 1e6);
    printf("ORDKEYCOUNT in that scope           %8.1f us per call\n", countScope / scoped * 1e6);
    printf("ORDKEYNO over the whole table       %8.1f us per call\n", keyNoAll / whole * 1e6);
    printf("ORDKEYCOUNT over the whole table    %8.1f us per call\n", countAll / whole * 1e6);
    printf("(ratio = SQLite time / our time; at least 1 meets the goal)\n");
    return ourHits == peerHits && walked == peerWalked && def.hits == eq.hits && def.walked == eq.walked ? 0 : 2;
}
