// The program's own write pattern on a table of 1,000,000 rows with its index: each save is an
// append on a shared open, its fields, the key update, a commit (rows and index on disk) and the
// unlock. 2,000 saves by one process, then 2,000 by 4 processes at once into the same table;
// each timed whole, from starting the processes to their end (open and close included), best of
// three rounds. SQLite
// does the same rows with its index, one transaction per save, in WAL mode with synchronous=FULL
// (each commit on disk, as ours).
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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
constexpr int kSaves = 2000;
constexpr int kCodes = 3000;
constexpr int kRounds = 3;

struct Row {
    std::string code, name;
    double value;
};

Row makeRow(std::mt19937& rng, int i) {
    char code[11], name[31];
    snprintf(code, sizeof code, "%10u", unsigned(rng() % kCodes) + 1);
    snprintf(name, sizeof name, "ARTICOLO %06u LOTTO %u", unsigned(rng() % 1000000), unsigned(i % 97));
    std::string n = name;
    n.resize(30, ' ');
    return {code, n, double(i % 1000) / 4};
}

int ourSaves(int saves, unsigned seed) {
    if (!Use("SALVA", "", false, true, false) || !OrdListAdd(Current(), "SALVA.NTX")) return 1;
    WorkArea& a = Current();
    std::mt19937 rng(seed);
    for (int i = 0; i < saves; ++i) {
        Row r = makeRow(rng, i);
        while (!a.append()) {
        }
        a.fieldPut(0, Value(r.code));
        a.fieldPut(1, Value(r.name));
        a.fieldPut(2, Value(r.value));
        if (!a.commit()) return 2;
        a.unlockAll();
    }
    a.close();
    return 0;
}

// SQLite answers "busy" without calling its busy handler in a few cases (a connection that finds
// the shared WAL index being rebuilt by another): the saver tries again, as ours does on a busy lock.
int untilNotBusy(const std::function<int()>& step) {
    int rc;
    while ((rc = step()) == SQLITE_BUSY) usleep(1000);
    return rc;
}

int peerSaves(const std::string& file, bool equal, long long ourMapped, int saves, unsigned seed) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA busy_timeout = 600000", nullptr, nullptr, nullptr), db);
    check(untilNotBusy([&] { return sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr); }), db);
    if (equal) SetEqualCache(db, ourMapped);
    sqlite3_stmt* insert = nullptr;
    check(untilNotBusy([&] { return sqlite3_prepare_v2(db, "INSERT INTO salva VALUES (?, ?, ?)", -1, &insert, nullptr); }),
          db);
    std::mt19937 rng(seed);
    for (int i = 0; i < saves; ++i) {
        Row r = makeRow(rng, i);
        check(untilNotBusy([&] { return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }), db);
        sqlite3_bind_text(insert, 1, r.code.c_str(), 10, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, r.name.c_str(), 30, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, r.value);
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
        check(untilNotBusy([&] { return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }), db);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return 0;
}

// Runs body in `processes` new processes, each with its share of the saves; the time from the
// first start to the last end. Stops the benchmark when a process failed.
template <class F>
double inProcesses(int processes, F body) {
    fflush(nullptr);
    auto t = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) _exit(body(kSaves / processes, unsigned(1000 + p)));
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    double e = seconds(t);
    if (!ok) {
        fprintf(stderr, "a saving process failed\n");
        exit(1);
    }
    return e;
}

}  // namespace

int main() {
    SetErrorHandler([](ErrorObject& e) -> Value {
        if (e.CanDefault) return Value(false);  // a busy append lock: the saver tries again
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
    for (int i = 0; i < kRows; ++i) rows.push_back(makeRow(rng, i));

    // ---- the tables ----
    CreateTable("SALVA", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 30, 0}, {"VALORE", 'N', 10, 2}});
    Use("SALVA", "", false, false, false);
    {
        WorkArea& a = Current();
        for (const Row& r : rows) {
            a.append();
            a.fieldPut(0, Value(r.code));
            a.fieldPut(1, Value(r.name));
            a.fieldPut(2, Value(r.value));
        }
        OrdCondSet(a, "!DELETED()", Value(), false);
        OrdCreate(a, "SALVA.NTX", "", "CODICE+NOME", Value(), false);
        a.close();
    }
    const std::string peerFile = dir + "/peer.db";
    const long long ourMapped = (long long)std::filesystem::file_size("SALVA.DBF");
    {
        sqlite3* db = nullptr;
        check(sqlite3_open(peerFile.c_str(), &db), db);
        check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE salva (codice TEXT, nome TEXT, valore REAL)",
                           nullptr, nullptr, nullptr),
              db);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO salva VALUES (?, ?, ?)", -1, &insert, nullptr), db);
        for (const Row& r : rows) {
            sqlite3_bind_text(insert, 1, r.code.c_str(), 10, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, r.name.c_str(), 30, SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, r.value);
            check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT; CREATE INDEX chiave ON salva (codice, nome)", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }
    rows.clear();
    rows.shrink_to_fit();

    // ---- the saves ----
    auto ours = [](int saves, unsigned seed) { return ourSaves(saves, seed); };
    auto peerEqual = [&](int saves, unsigned seed) { return peerSaves(peerFile, true, ourMapped, saves, seed); };
    auto peerDefault = [&](int saves, unsigned seed) { return peerSaves(peerFile, false, ourMapped, saves, seed); };
    // Best of three rounds, each side in turn within a round: the load of a shared machine comes
    // and goes, and would otherwise fall on one side only.
    double our1 = 1e9, peer1 = 1e9, peerDef1 = 1e9, our4 = 1e9, peer4 = 1e9, peerDef4 = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        our1 = std::min(our1, inProcesses(1, ours));
        peer1 = std::min(peer1, inProcesses(1, peerEqual));
        peerDef1 = std::min(peerDef1, inProcesses(1, peerDefault));
        our4 = std::min(our4, inProcesses(4, ours));
        peer4 = std::min(peer4, inProcesses(4, peerEqual));
        peerDef4 = std::min(peerDef4, inProcesses(4, peerDefault));
    }

    // Every save is there, with its key.
    Use("SALVA", "", false, true, true);
    OrdListAdd(Current(), "SALVA.NTX");
    const uint32_t ourCount = Current().lastRec(), ourKeys = OrdKeyCount(Current());
    Current().close();
    long peerCount = 0;
    {
        sqlite3* db = nullptr;
        check(sqlite3_open(peerFile.c_str(), &db), db);
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT count(*) FROM salva", -1, &st, nullptr), db);
        if (sqlite3_step(st) == SQLITE_ROW) peerCount = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);

    // Ours: per round one run alone, one by four; SQLite saved twice as often (two cache settings).
    const long want = kRows + 2L * kRounds * kSaves;
    printf("rows: %d, then %d saves alone and by 4 processes, best of %d rounds; rows after: ours %u (keys %u), "
           "SQLite %ld\n",
           kRows, kSaves, kRounds, ourCount, ourKeys, peerCount);
    PrintBudgets(ourMapped);
    line("2,000 saves, one process", our1, peer1, peerDef1);
    line("2,000 saves, 4 processes at once", our4, peer4, peerDef4);
    printf("(ratio = SQLite time / our time; at least 1 meets the goal)\n");
    return long(ourCount) == want && ourKeys == ourCount && peerCount == want + 2L * kRounds * kSaves ? 0 : 2;
}
