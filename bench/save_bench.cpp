// The program's own write pattern on a table of 1,000,000 rows with its index: each save is an
// append on a shared open, its fields, the key update, a commit (rows and index on disk) and the
// unlock. 2,000 saves by one process, then 2,000 by 4 processes at once into the same table, then
// 10,000 updates of the key field of rows at random, each locked and committed on its own; each
// timed whole, from starting the processes to their end (open and close included), best of three
// rounds. SQLite does the same rows with its index, one transaction per save or update, in WAL
// mode with synchronous=FULL (each commit on disk, as ours), in each of its set-ups. Prints what a
// save costs in device flushes on each side: the floor of a commit.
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
#include "bench_data.h"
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
constexpr int kUpdates = 10000;

using Row = KeyedRow;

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

// Changes the name (a part of the key) of rows at random: the record locked, written, committed with
// its index and unlocked, as the program saves an edit.
int ourUpdates(int updates, unsigned seed) {
    if (!Use("SALVA", "", false, true, false) || !OrdListAdd(Current(), "SALVA.NTX")) return 1;
    WorkArea& a = Current();
    std::mt19937 rng(seed);
    for (int i = 0; i < updates; ++i) {
        Row r = makeRow(rng, i);
        a.goTo(1 + uint32_t(rng() % kRows));
        while (!a.lockRecord()) {
        }
        a.fieldPut(1, Value(r.name));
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

// SQLite's saves (update false) or updates, one transaction each, in one of its set-ups.
int peerWrites(const std::string& file, const PeerSetup& setup, bool update, int count, unsigned seed) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    exec(db, "PRAGMA busy_timeout = 600000");
    check(untilNotBusy([&] { return sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr); }), db);
    Configure(db, setup);
    const char* sql = update ? "UPDATE salva SET nome = ? WHERE rowid = ?" : "INSERT INTO salva VALUES (?, ?, ?)";
    sqlite3_stmt* st = nullptr;
    check(untilNotBusy([&] { return sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }), db);
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        Row r = makeRow(rng, i);
        check(untilNotBusy([&] { return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }), db);
        if (update) {
            sqlite3_bind_text(st, 1, r.name.c_str(), 30, SQLITE_STATIC);
            sqlite3_bind_int64(st, 2, 1 + sqlite3_int64(rng() % kRows));
        } else {
            sqlite3_bind_text(st, 1, r.code.c_str(), 10, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, r.name.c_str(), 30, SQLITE_STATIC);
            sqlite3_bind_double(st, 3, r.value);
        }
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
        check(untilNotBusy([&] { return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }), db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return 0;
}

// Runs body in `processes` new processes, each with its share of the work; the time from the
// first start to the last end. Stops the benchmark when a process failed.
template <class F>
double inProcesses(int processes, int work, F body) {
    fflush(nullptr);
    auto t = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) _exit(body(work / processes, unsigned(1000 + p)));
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
    bench::StopOnErrors(true);  // a busy append lock: the saver tries again
    const std::string dir = bench::EnterScratchFolder("save");

    std::vector<Row> rows;
    rows.reserve(kRows);
    std::mt19937 rng(42);
    for (int i = 0; i < kRows; ++i) rows.push_back(makeRow(rng, i));

    // ---- the tables ----
    CreateTable("SALVA", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 30, 0}, {"VALORE", 'N', 10, 2}});
    Use("SALVA", "", false, false, false);
    {
        WorkArea& a = Current();
        AppendRows(a, rows);
        OrdCondSet(a, "!DELETED()", Value(), false);
        OrdCreate(a, "SALVA.NTX", "", "CODICE+NOME", Value(), false);
        a.close();
    }
    const std::string peerFile = dir + "/peer.db";
    {
        sqlite3* db = nullptr;
        check(sqlite3_open(peerFile.c_str(), &db), db);
        exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE salva (codice TEXT, nome TEXT, valore REAL)");
        InsertRows(db, "salva", rows);
        exec(db, "CREATE INDEX chiave ON salva (codice, nome)");
        ExpectPlan(db, "UPDATE salva SET nome = ? WHERE rowid = ?", "SEARCH salva USING INTEGER PRIMARY KEY (rowid=?)");
        sqlite3_close(db);
    }
    rows.clear();
    rows.shrink_to_fit();

    // ---- the saves and updates ----
    // Measures: 2,000 saves by one process, by four, 10,000 updates; with the flushes each made
    // (the fewest of the rounds: on a shared disk other work adds to the count, never takes away).
    enum { kOne, kFour, kUpdate, kMeasures };
    const int work[kMeasures] = {kSaves, kSaves, kUpdates};
    const FlushCounter flushes(dir);
    std::vector<std::vector<long>> fewest(1 + PeerSetups().size(), std::vector<long>(kMeasures, -1));
    std::vector<std::vector<long>> fewestCalls = fewest;
    auto timed = [&](size_t side, int m, int processes, const std::function<int(int, unsigned)>& body) {
        const long f0 = flushes.now(), c0 = SyncCalls()->load();
        const double t = inProcesses(processes, work[m], body);
        const long f = flushes.now() - f0, c = SyncCalls()->load() - c0;
        if (fewest[side][m] < 0 || f < fewest[side][m]) fewest[side][m] = f;
        if (fewestCalls[side][m] < 0 || c < fewestCalls[side][m]) fewestCalls[side][m] = c;
        return t;
    };
    auto ours = [&]() -> Times {
        auto save = [](int n, unsigned seed) { return ourSaves(n, seed); };
        auto update = [](int n, unsigned seed) { return ourUpdates(n, seed); };
        return {timed(0, kOne, 1, save), timed(0, kFour, 4, save), timed(0, kUpdate, 1, update)};
    };
    auto peer = [&](size_t k) -> Times {
        const PeerSetup& setup = PeerSetups()[k];
        auto save = [&](int n, unsigned seed) { return peerWrites(peerFile, setup, false, n, seed); };
        auto update = [&](int n, unsigned seed) { return peerWrites(peerFile, setup, true, n, seed); };
        return {timed(1 + k, kOne, 1, save), timed(1 + k, kFour, 4, save), timed(1 + k, kUpdate, 1, update)};
    };
    std::vector<std::function<Times()>> sides{ours};
    for (size_t k = 0; k < PeerSetups().size(); ++k) sides.push_back([&peer, k] { return peer(k); });
    const std::vector<Times> best = BestOfRounds(sides);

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

    // Ours: per round one run alone, one by four; SQLite as often in each of its set-ups.
    const long want = kRows + 2L * kRounds * kSaves;
    printf("rows: %d, then %d saves alone and by 4 processes and %d updates, best of %d rounds; rows after: ours %u "
           "(keys %u), SQLite %ld\n",
           kRows, kSaves, kUpdates, kRounds, ourCount, ourKeys, peerCount);
    PrintBudgets();
    Line("2,000 saves, one process", best[0][kOne], PeerTimes(best, kOne), 0.9);
    Line("2,000 saves, 4 processes at once", best[0][kFour], PeerTimes(best, kFour));
    Line("10,000 key updates, a commit each", best[0][kUpdate], PeerTimes(best, kUpdate));
    // The flushes of SQLite's fastest set-up on each measure.
    auto perOp = [&](const std::vector<std::vector<long>>& count, int m) {
        const std::vector<double> peer = PeerTimes(best, size_t(m));
        const size_t fast = size_t(std::min_element(peer.begin(), peer.end()) - peer.begin());
        printf("  %-34s ours %6.2f, SQLite %6.2f (%s)\n",
               m == kOne ? "a save, one process" : m == kFour ? "a save, 4 processes" : "an update",
               double(count[0][size_t(m)]) / work[m], double(count[1 + fast][size_t(m)]) / work[m], PeerSetups()[fast].name);
    };
    printf("%s a write, fewest of the rounds:\n", flushes.what().c_str());
    for (int m = 0; m < kMeasures; ++m) perOp(fewest, m);
    if (flushes.device()) {
        printf("fsync/fdatasync calls a write:\n");
        for (int m = 0; m < kMeasures; ++m) perOp(fewestCalls, m);
    }
    Closing();
    return long(ourCount) == want && ourKeys == ourCount && peerCount == kRows + 2L * kRounds * kSaves * long(PeerSetups().size())
               ? 0
               : 2;
}
