// Index work on 1,000,000 rows with a 40-character key (10-character code + 30-character name),
// against SQLite on the same rows: building the index (CREATE INDEX), 100,000 exact seeks at random
// keys (indexed point lookups), walking the whole order (ORDER BY over the index), and what the
// list grid asks on every paint: ORDKEYNO and ORDKEYCOUNT within a scope of a few hundred keys and
// over the whole table, and range scans over a tenth of the rows by the index. Every measure is
// the best of three rounds. Prints the times and the ratios (SQLite's fastest set-up / ours: 1 or
// more meets the goal).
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
#include "bench_data.h"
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
constexpr int kRanges = 10;

std::string codeText(int c) {
    char b[12];
    snprintf(b, sizeof b, "%10d", c);
    return b;
}

using Row = KeyedRow;

Row makeRow(int i, std::mt19937& rng) {
    char name[31];
    snprintf(name, sizeof name, "ARTICOLO %06u LOTTO %u", unsigned(rng() % 1000000), unsigned(i % 97));
    std::string n = name;
    n.resize(30, ' ');
    return {codeText(int(rng() % kCodes) + 1), n, double(i % 1000) / 4};
}

}  // namespace

int main() {
    bench::StopOnErrors();
    const std::string dir = bench::EnterScratchFolder("index");

    std::vector<Row> rows;
    rows.reserve(kRows);
    std::mt19937 rng(42);
    for (int i = 0; i < kRows; ++i) rows.push_back(makeRow(i, rng));
    std::vector<int> probes;
    for (int i = 0; i < kSeeks; ++i) probes.push_back(int(rng() % kRows));

    // Range scans: kRanges spans of a tenth of the codes each (about 100,000 rows), at random.
    std::vector<int> rangeFrom;
    for (int i = 0; i < kRanges; ++i) rangeFrom.push_back(1 + int(rng() % (kCodes - kCodes / 10)));

    // ---- the tables, loaded once (not timed) ----
    CreateTable("ARTICOLI", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 30, 0}, {"VALORE", 'N', 10, 2}});
    Use("ARTICOLI", "", false, false, false);
    AppendRows(Current(), rows);
    Current().commit();
    Current().close();
    const std::string base = dir + "/base.db";
    {
        sqlite3* db = nullptr;
        check(sqlite3_open(base.c_str(), &db), db);
        exec(db, "CREATE TABLE articoli (codice TEXT, nome TEXT, valore REAL)");
        InsertRows(db, "articoli", rows);
        sqlite3_close(db);
    }

    // Measures, in this order on both sides (ours has the exclusive and the shared open of each).
    enum { kBuild, kSeek, kWalk, kKeyWalk, kRange, kMeasures };

    // ---- ours: the index built anew each round, then the reads on it ----
    size_t ourHits = 0, walked = 0, ourRanged = 0;
    double ourRangeSum = 0;
    auto seekAll = [&](bool shared) {
        Use("ARTICOLI", "", false, shared, true);
        WorkArea& s = Current();
        OrdListAdd(s, "ARTICOLI.NTX");
        ourHits = 0;
        auto t = std::chrono::steady_clock::now();
        for (int p : probes)
            if (Seek(s, Value(rows[size_t(p)].code + rows[size_t(p)].name)) && s.fieldGet(2).num() >= 0) ++ourHits;
        double e = seconds(t);
        s.close();
        return e;
    };
    auto walk = [&](bool shared) {
        Use("ARTICOLI", "", false, shared, true);
        WorkArea& s = Current();
        OrdListAdd(s, "ARTICOLI.NTX");
        walked = 0;
        double sum = 0;
        auto t = std::chrono::steady_clock::now();
        for (s.goTop(); !s.eof(); s.skip()) {
            sum += s.fieldGet(2).num();
            ++walked;
        }
        double e = seconds(t);
        s.close();
        return sum >= 0 ? e : e;
    };
    // As the list grid shows a parent's rows: a scope on the code, its rows in key order.
    auto ranges = [&](bool shared) {
        Use("ARTICOLI", "", false, shared, true);
        WorkArea& s = Current();
        OrdListAdd(s, "ARTICOLI.NTX");
        ourRanged = 0;
        ourRangeSum = 0;
        auto t = std::chrono::steady_clock::now();
        for (int from : rangeFrom) {
            OrdScope(s, 0, Value(codeText(from)));
            OrdScope(s, 1, Value(codeText(from + kCodes / 10 - 1)));
            for (s.goTop(); !s.eof(); s.skip()) {
                ourRangeSum += s.fieldGet(2).num();
                ++ourRanged;
            }
        }
        double e = seconds(t);
        s.close();
        return e;
    };
    auto ours = [&]() -> Times {
        std::filesystem::remove("ARTICOLI.NTX");
        Use("ARTICOLI", "", false, false, false);
        WorkArea& a = Current();
        auto t0 = std::chrono::steady_clock::now();
        OrdCondSet(a, "!DELETED()", Value(), false);
        OrdCreate(a, "ARTICOLI.NTX", "", "CODICE+NOME", Value(), false);
        const double build = seconds(t0);
        a.close();
        Times t(2 * kMeasures);
        t[kBuild] = t[kMeasures + kBuild] = build;
        t[kSeek] = seekAll(false);
        t[kMeasures + kSeek] = seekAll(true);
        t[kWalk] = walk(false);
        t[kMeasures + kWalk] = walk(true);
        // The index alone, without the records: the cost of the order itself.
        {
            auto bag = CdxFile::Open("ARTICOLI.NTX", true, true);
            CdxTag& tag = bag->tag(0);
            CdxCursor c;
            size_t n = 0;
            auto tk = std::chrono::steady_clock::now();
            for (bool ok = tag.first({}, c); ok; ok = tag.next({}, c)) ++n;
            t[kKeyWalk] = t[kMeasures + kKeyWalk] = seconds(tk);
            if (n != walked) fprintf(stderr, "key walk %zu of %zu\n", n, walked);
        }
        t[kRange] = ranges(false);
        t[kMeasures + kRange] = ranges(true);
        return t;
    };

    // ---- SQLite: each round and set-up builds its index on a fresh copy of the loaded file (never
    // on one it has just dropped an index from), then the same reads, each query checked to use the
    // index it should ----
    const char* kPoint = "SELECT valore FROM articoli WHERE codice = ? AND nome = ?";
    const char* kOrdered = "SELECT valore FROM articoli ORDER BY codice, nome";
    const char* kKeys = "SELECT codice, nome FROM articoli ORDER BY codice, nome";
    const char* kRangeSql = "SELECT valore FROM articoli WHERE codice BETWEEN ? AND ? ORDER BY codice, nome";
    size_t peerHits = 0, peerWalked = 0, peerRanged = 0;
    double peerRangeSum = 0;
    bool peersAgree = true, peerSeen = false;
    auto peer = [&](size_t setup) -> Times {
        const std::string file = dir + "/peer.db";
        std::filesystem::copy_file(base, file, std::filesystem::copy_options::overwrite_existing);
        sqlite3* db = nullptr;
        check(sqlite3_open(file.c_str(), &db), db);
        Configure(db, PeerSetups()[setup]);
        Times r(kMeasures);
        auto t = std::chrono::steady_clock::now();
        exec(db, "CREATE INDEX chiave ON articoli (codice, nome)");
        r[kBuild] = seconds(t);
        ExpectPlan(db, kPoint, "SEARCH articoli USING INDEX chiave (codice=? AND nome=?)");
        ExpectPlan(db, kOrdered, "SCAN articoli USING INDEX chiave");
        ExpectPlan(db, kKeys, "SCAN articoli USING COVERING INDEX chiave");
        ExpectPlan(db, kRangeSql, "SEARCH articoli USING INDEX chiave (codice>? AND codice<?)");

        sqlite3_stmt* point = nullptr;
        check(sqlite3_prepare_v2(db, kPoint, -1, &point, nullptr), db);
        size_t hits = 0;
        t = std::chrono::steady_clock::now();
        for (int p : probes) {
            sqlite3_bind_text(point, 1, rows[size_t(p)].code.c_str(), 10, SQLITE_STATIC);
            sqlite3_bind_text(point, 2, rows[size_t(p)].name.c_str(), 30, SQLITE_STATIC);
            if (sqlite3_step(point) == SQLITE_ROW && sqlite3_column_double(point, 0) >= 0) ++hits;
            sqlite3_reset(point);
        }
        r[kSeek] = seconds(t);
        sqlite3_finalize(point);

        sqlite3_stmt* ordered = nullptr;
        check(sqlite3_prepare_v2(db, kOrdered, -1, &ordered, nullptr), db);
        double sum = 0;
        size_t n = 0;
        t = std::chrono::steady_clock::now();
        while (sqlite3_step(ordered) == SQLITE_ROW) {
            sum += sqlite3_column_double(ordered, 0);
            ++n;
        }
        r[kWalk] = seconds(t);
        sqlite3_finalize(ordered);
        check(sqlite3_prepare_v2(db, kKeys, -1, &ordered, nullptr), db);
        t = std::chrono::steady_clock::now();
        while (sqlite3_step(ordered) == SQLITE_ROW) {
        }
        r[kKeyWalk] = seconds(t);
        sqlite3_finalize(ordered);

        sqlite3_stmt* range = nullptr;
        check(sqlite3_prepare_v2(db, kRangeSql, -1, &range, nullptr), db);
        size_t ranged = 0;
        double rangeSum = 0;
        t = std::chrono::steady_clock::now();
        for (int from : rangeFrom) {
            const std::string lo = codeText(from), hi = codeText(from + kCodes / 10 - 1);
            sqlite3_bind_text(range, 1, lo.c_str(), 10, SQLITE_STATIC);
            sqlite3_bind_text(range, 2, hi.c_str(), 10, SQLITE_STATIC);
            while (sqlite3_step(range) == SQLITE_ROW) {
                rangeSum += sqlite3_column_double(range, 0);
                ++ranged;
            }
            sqlite3_reset(range);
        }
        r[kRange] = seconds(t);
        sqlite3_finalize(range);
        sqlite3_close(db);
        if (peerSeen)
            peersAgree = peersAgree && hits == peerHits && n == peerWalked && ranged == peerRanged && rangeSum == peerRangeSum;
        peerSeen = true;
        peerHits = hits;
        peerWalked = n;
        peerRanged = ranged;
        peerRangeSum = rangeSum;
        return r;
    };
    std::vector<std::function<Times()>> sides{ours};
    for (size_t k = 0; k < PeerSetups().size(); ++k) sides.push_back([&peer, k] { return peer(k); });
    const std::vector<Times> best = BestOfRounds(sides);

    // Key positions, shared as the list grid has its tables (no peer: what a paint costs).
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

    // The start's check of a bag (its open, then every page walked once), against its open alone,
    // on 100,000 keys, on the whole million, and on the million with every tenth row deleted (the
    // order leaving them out, as the farm's orders do). Best of three, the files in the system's cache.
    struct CheckCost {
        size_t keys, deleted;
        double check, open, megabytes;
    };
    std::vector<CheckCost> checks;
    {
        CreateTable("CENTOMIL", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 30, 0}, {"VALORE", 'N', 10, 2}});
        Use("CENTOMIL", "", false, false, false);
        AppendRows(Current(), std::vector<Row>(rows.begin(), rows.begin() + 100000));
        Current().commit();
        OrdCondSet(Current(), "!DELETED()", Value(), false);
        OrdCreate(Current(), "CENTOMIL.NTX", "", "CODICE+NOME", Value(), false);
        Current().close();
        CreateTable("CANCELLA", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 30, 0}, {"VALORE", 'N', 10, 2}});
        Use("CANCELLA", "", false, false, false);
        AppendRows(Current(), rows);
        Current().commit();
        for (uint32_t r = 10; r <= uint32_t(kRows); r += 10) {
            Current().goTo(r);
            Current().deleteRecord();
        }
        Current().commit();
        OrdCondSet(Current(), "!DELETED()", Value(), false);
        OrdCreate(Current(), "CANCELLA.NTX", "", "CODICE+NOME", Value(), false);
        Current().close();
    }
    const struct {
        std::string table;
        size_t keys, deleted;
    } checked[] = {{"CENTOMIL", 100000, 0}, {"ARTICOLI", size_t(kRows), 0}, {"CANCELLA", size_t(kRows) * 9 / 10, size_t(kRows) / 10}};
    for (const auto& [table, keys, deleted] : checked) {
        CheckCost c{keys, deleted, 1e9, 1e9, double(std::filesystem::file_size(table + ".NTX")) / 1e6};
        for (int round = 0; round < 3; ++round) {
            auto t = std::chrono::steady_clock::now();
            if (CheckBag(table + ".DBF", table + ".NTX", {table}) != BagHealth::Sound) fprintf(stderr, "check: unsound\n");
            c.check = std::min(c.check, seconds(t));
            t = std::chrono::steady_clock::now();
            Use(table, "", false, true, false);
            OrdListAdd(Current(), table + ".NTX");
            Current().close();
            c.open = std::min(c.open, seconds(t));
        }
        checks.push_back(c);
    }

    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);

    printf("rows: %d, key 40 characters; seeks found: ours %zu, SQLite %zu; walked: ours %zu, SQLite %zu; "
           "%d ranges of a tenth: rows ours %zu, SQLite %zu, sums ours %.2f, SQLite %.2f\n",
           kRows, ourHits, peerHits, walked, peerWalked, kRanges, ourRanged, peerRanged, ourRangeSum, peerRangeSum);
    PrintBudgets();
    auto line = [&](const char* what, size_t m, bool shared = false) {
        Line(what, best[0][(shared ? kMeasures : 0) + m], PeerTimes(best, m));
    };
    line("build the index", kBuild);
    line("100,000 exact seeks, exclusive", kSeek);
    line("100,000 exact seeks, shared", kSeek, true);
    line("walk the order with rows, excl.", kWalk);
    line("walk the order with rows, shared", kWalk, true);
    line("walk the keys alone", kKeyWalk);
    line("10 range scans of 10% by index, excl.", kRange);
    line("10 range scans of 10% by index, shared", kRange, true);
    printf("ORDKEYNO in a scope of %u keys     %8.1f us per call\n", scopeSize / scoped, keyNoScope / scoped * 1e6);
    printf("ORDKEYCOUNT in that scope           %8.1f us per call\n", countScope / scoped * 1e6);
    printf("ORDKEYNO over the whole table       %8.1f us per call\n", keyNoAll / whole * 1e6);
    printf("ORDKEYCOUNT over the whole table    %8.1f us per call\n", countAll / whole * 1e6);
    for (const CheckCost& c : checks)
        printf("start's check of a bag of %zu keys (%.1f MB), %zu rows deleted  %8.1f ms, its open alone %6.1f ms\n",
               c.keys, c.megabytes, c.deleted, c.check * 1e3, c.open * 1e3);
    Closing();
    return ourHits == peerHits && walked == peerWalked && ourRanged == peerRanged && ourRangeSum == peerRangeSum &&
                   peersAgree
               ? 0
               : 2;
}
