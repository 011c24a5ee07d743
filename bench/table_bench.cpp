// Loading and scanning a production-like table of 1,000,000 rows, against SQLite on the same rows:
// the load commits once at the end (SQLite: one transaction), the scan sums quantity x price.
// Each side loads a table of its own every round (best of three). Prints the times and the ratios
// (SQLite's fastest set-up / ours: 1 or more meets the goal).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_common.h"
#include "bench_data.h"
#include "engine/workarea.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

using namespace kolu;
using namespace kolu::db;
using namespace bench;

namespace {

constexpr int kRows = 1000000;

struct Row {
    char code[11];
    char name[31];
    int32_t day;
    double quantity;
    double price;
    bool done;
};

Row makeRow(int i) {
    Row r;
    snprintf(r.code, sizeof r.code, "%10d", i + 1);
    snprintf(r.name, sizeof r.name, "Articolo %06d lotto %d", (i * 7919) % 1000000, i % 97);
    r.day = 2451545 + i % 3650;
    r.quantity = double((i * 37) % 1000) / 4;  // quarters
    r.price = double((i * 13) % 100000) / 100;
    r.done = i % 3 == 0;
    return r;
}

}  // namespace

int main() {
    bench::StopOnErrors();
    const std::string dir = bench::EnterScratchFolder("table");

    // One round: ours loads a new table and scans it exclusively and shared; each SQLite set-up
    // loads a new file of its own and scans it. Times: load, scan (exclusive), scan (shared).
    double ourSum = 0;
    auto ours = [&]() -> Times {
        std::filesystem::remove("MOVIMENT.DBF");
        auto t0 = std::chrono::steady_clock::now();
        CreateTable("MOVIMENT", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 30, 0}, {"DATA", 'D', 8, 0},
                                 {"QUANTITA", 'N', 10, 2}, {"PREZZO", 'N', 10, 2}, {"FATTO", 'L', 1, 0}});
        Use("MOVIMENT", "", false, false, false);
        WorkArea& a = Current();
        for (int i = 0; i < kRows; ++i) {
            Row r = makeRow(i);
            a.append();
            a.fieldPut(0, Value(std::string(r.code)));
            a.fieldPut(1, Value(std::string(r.name)));
            a.fieldPut(2, Value(Date{r.day}));
            a.fieldPut(3, Value(r.quantity));
            a.fieldPut(4, Value(r.price));
            a.fieldPut(5, Value(r.done));
        }
        a.commit();
        const double load = seconds(t0);
        a.close();
        auto scan = [&](bool shared) {
            Use("MOVIMENT", "", false, shared, true);
            WorkArea& s = Current();
            ourSum = 0;
            auto t = std::chrono::steady_clock::now();
            for (s.goTop(); !s.eof(); s.skip()) ourSum += s.fieldGet(3).num() * s.fieldGet(4).num();
            double elapsed = seconds(t);
            s.close();
            return elapsed;
        };
        const double exclusive = scan(false);
        return {load, exclusive, scan(true)};
    };

    std::vector<double> peerSums(PeerSetups().size());
    auto peer = [&](size_t setup) -> Times {
        const std::string file = dir + "/peer" + std::to_string(setup) + ".db";
        std::filesystem::remove(file);
        sqlite3* db = nullptr;
        check(sqlite3_open(file.c_str(), &db), db);
        Configure(db, PeerSetups()[setup]);
        auto t = std::chrono::steady_clock::now();
        exec(db, "CREATE TABLE moviment (codice TEXT, nome TEXT, data INTEGER, quantita REAL, prezzo REAL, fatto INTEGER)");
        exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO moviment VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr), db);
        for (int i = 0; i < kRows; ++i) {
            Row row = makeRow(i);
            sqlite3_bind_text(insert, 1, row.code, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, row.day);
            sqlite3_bind_double(insert, 4, row.quantity);
            sqlite3_bind_double(insert, 5, row.price);
            sqlite3_bind_int(insert, 6, row.done);
            check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
        const double load = seconds(t);
        // The scan on a new connection, as ours opens the table anew: no rows left in the cache.
        sqlite3_close(db);
        check(sqlite3_open(file.c_str(), &db), db);
        Configure(db, PeerSetups()[setup]);

        const char* kScan = "SELECT quantita, prezzo FROM moviment";
        ExpectPlan(db, kScan, "SCAN moviment");
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db, kScan, -1, &select, nullptr), db);
        double sum = 0;
        t = std::chrono::steady_clock::now();
        while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 0) * sqlite3_column_double(select, 1);
        const double scan = seconds(t);
        sqlite3_finalize(select);
        sqlite3_close(db);
        peerSums[setup] = sum;
        return {load, scan};
    };
    std::vector<std::function<Times()>> sides{ours};
    for (size_t k = 0; k < PeerSetups().size(); ++k) sides.push_back([&peer, k] { return peer(k); });
    const std::vector<Times> best = BestOfRounds(sides);

    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);

    bool sumsAgree = true;
    for (double s : peerSums) sumsAgree = sumsAgree && s == ourSum;
    printf("rows: %d (sums: ours %.2f, SQLite %.2f, %s)\n", kRows, ourSum, peerSums[0],
           sumsAgree ? "every set-up the same" : "NOT THE SAME");
    PrintBudgets();
    Line("load, one commit", best[0][0], PeerTimes(best, 0));
    Line("scan q x p, exclusive", best[0][1], PeerTimes(best, 1));
    Line("scan q x p, shared", best[0][2], PeerTimes(best, 1));
    Closing();
    return sumsAgree ? 0 : 2;
}
