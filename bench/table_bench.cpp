// Loading and scanning a production-like table of 1,000,000 rows, against SQLite on the same rows:
// the load commits once at the end (SQLite: one transaction), the scan sums quantity x price.
// Prints the times and the ratios (peer time / our time: above 1 means faster than the peer).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_common.h"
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
    SetErrorHandler([](ErrorObject& e) -> Value {
        fprintf(stderr, "error %d/%d %s %s\n", e.GenCode, e.SubCode, e.Description.c_str(), e.FileName.c_str());
        exit(1);
    });
    char pattern[] = "/tmp/kolu_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = pattern;
    std::filesystem::current_path(dir);

    // ---- ours ----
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
    double ourLoad = seconds(t0);
    a.close();

    double ourSum = 0;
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
    double ourScan = scan(false);
    double ourSharedScan = scan(true);

    // ---- SQLite ----
    const long long ourMapped = (long long)std::filesystem::file_size("MOVIMENT.DBF");
    // Once with the memory our engine has, once with SQLite's default cache, each in a file of its own.
    struct Peer {
        double load = 0, scan = 0, sum = 0;
    };
    auto peerRun = [&](bool equal) {
        Peer r;
        sqlite3* db = nullptr;
        check(sqlite3_open((dir + (equal ? "/peer.db" : "/default.db")).c_str(), &db), db);
        if (equal) SetEqualCache(db, ourMapped);
        auto t = std::chrono::steady_clock::now();
        check(sqlite3_exec(db,
                           "CREATE TABLE moviment (codice TEXT, nome TEXT, data INTEGER, quantita REAL, prezzo REAL, "
                           "fatto INTEGER)",
                           nullptr, nullptr, nullptr),
              db);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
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
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        r.load = seconds(t);

        const char* kScan = "SELECT quantita, prezzo FROM moviment";
        ExpectPlan(db, kScan, "SCAN moviment");
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db, kScan, -1, &select, nullptr), db);
        t = std::chrono::steady_clock::now();
        while (sqlite3_step(select) == SQLITE_ROW) r.sum += sqlite3_column_double(select, 0) * sqlite3_column_double(select, 1);
        r.scan = seconds(t);
        sqlite3_finalize(select);
        sqlite3_close(db);
        return r;
    };
    const Peer def = peerRun(false);
    const Peer eq = peerRun(true);

    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);

    printf("rows: %d (sums: ours %.2f, SQLite %.2f)\n", kRows, ourSum, eq.sum);
    PrintBudgets(ourMapped);
    line("load, one commit", ourLoad, eq.load, def.load);
    line("scan q x p, exclusive", ourScan, eq.scan, def.scan);
    line("scan q x p, shared", ourSharedScan, eq.scan, def.scan);
    printf("(ratio = SQLite time / our time; at least 1 meets the goal)\n");
    return ourSum == eq.sum && ourSum == def.sum ? 0 : 2;
}
