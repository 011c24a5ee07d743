// What every benchmark shares: timing, SQLite checks and set-ups, the best-of-three runner, the
// device flush counter, and one printed line per measure with its ratio (SQLite time / our time
// against SQLite's fastest set-up in the same run: the goal is met at or above it).
#pragma once

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine/workarea.h"

namespace bench {

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        exit(1);
    }
}

inline void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

// Our engine's memory for one open table: the index page cache (131,072 pages of 512 bytes) and
// the exclusive open's table block cache (64 blocks of 64 KiB).
constexpr long kOurIndexCacheKiB = 131072L * 512 / 1024;
constexpr long kOurTableCacheKiB = 64L * 64;
constexpr long kOurCacheKiB = kOurIndexCacheKiB + kOurTableCacheKiB;
// A map of the whole file (SQLite's own ceiling): reads without a copy wherever mapping helps it.
constexpr long long kPeerMmapBytes = 0x7fff0000LL;

// The ways SQLite is set up; every line compares with the fastest of them in the same run, so a
// setting that slows SQLite on some work (a large cache, a map) never makes us look better.
struct PeerSetup {
    const char* name;
    bool ourCache;  // a page cache as large as our engine's caches (else SQLite's default, 2,000 KiB)
    bool mmap;      // the file mapped (else read with copies)
};

inline const std::vector<PeerSetup>& PeerSetups() {
    static const std::vector<PeerSetup> setups{
        {"defaults", false, false}, {"defaults+mmap", false, true}, {"our cache", true, false}, {"our cache+mmap", true, true}};
    return setups;
}

inline void Configure(sqlite3* db, const PeerSetup& s) {
    if (s.ourCache) exec(db, "PRAGMA cache_size = -" + std::to_string(kOurCacheKiB));
    if (s.mmap) exec(db, "PRAGMA mmap_size = " + std::to_string(kPeerMmapBytes));
}

inline void PrintBudgets() {
    printf("SQLite set-ups, each line against the fastest in this run: defaults (cache_size 2000 KiB, no mmap); "
           "defaults+mmap; our cache (cache_size %ld KiB = our index pages %ld + table blocks %ld); our cache+mmap "
           "(mmap_size %lld MiB)\n",
           kOurCacheKiB, kOurIndexCacheKiB, kOurTableCacheKiB, kPeerMmapBytes >> 20);
}

// Stops the benchmark when SQLite would not run the query as meant (a full scan or a sort in
// place of the index): the comparison would be unfair to it. Prints the plan when asked.
inline void ExpectPlan(sqlite3* db, const char* sql, const std::string& want, bool print = false) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + std::string(sql)).c_str(), -1, &st, nullptr), db);
    std::string plan;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(st, 3);
        plan += std::string(detail ? reinterpret_cast<const char*>(detail) : "") + "; ";
    }
    sqlite3_finalize(st);
    if (print) printf("SQLite plan: %s\n", plan.c_str());
    if (plan != want + "; ") {
        fprintf(stderr, "SQLite plan for \"%s\": %s (wanted %s)\n", sql, plan.c_str(), want.c_str());
        exit(3);
    }
}

// ---- rows ----

// The rows of the index and save benchmarks: a 10-character code, a 30-character name (together
// the key) and a value.
struct KeyedRow {
    std::string code, name;
    double value;
};

// Ours: appended to the current work area (CODICE, NOME, VALORE), no commit.
inline void AppendRows(kolu::db::WorkArea& a, const std::vector<KeyedRow>& rows) {
    for (const KeyedRow& r : rows) {
        a.append();
        a.fieldPut(0, kolu::Value(r.code));
        a.fieldPut(1, kolu::Value(r.name));
        a.fieldPut(2, kolu::Value(r.value));
    }
}

// SQLite's: inserted into table (codice, nome, valore) in one transaction.
inline void InsertRows(sqlite3* db, const std::string& table, const std::vector<KeyedRow>& rows) {
    exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?, ?, ?)").c_str(), -1, &insert, nullptr), db);
    for (const KeyedRow& r : rows) {
        sqlite3_bind_text(insert, 1, r.code.c_str(), 10, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, r.name.c_str(), 30, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, r.value);
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
}

// ---- rounds ----

constexpr int kRounds = 3;
using Times = std::vector<double>;

// Runs every side once a round, in turn, the first side moving on by one each round (the load of a
// shared machine comes and goes, and would otherwise fall on one side or one position), and keeps
// each side's best time of each of its measures. Side 0 is ours, then one side per SQLite set-up.
inline std::vector<Times> BestOfRounds(const std::vector<std::function<Times()>>& sides, int rounds = kRounds) {
    std::vector<Times> best(sides.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t side = (k + size_t(round)) % sides.size();
            const Times t = sides[side]();
            if (best[side].empty()) best[side] = t;
            for (size_t m = 0; m < t.size(); ++m) best[side][m] = std::min(best[side][m], t[m]);
        }
    return best;
}

// Measure m of every SQLite side (sides 1..n of BestOfRounds), in the order of PeerSetups().
inline std::vector<double> PeerTimes(const std::vector<Times>& best, size_t m) {
    std::vector<double> t;
    for (size_t side = 1; side < best.size(); ++side) t.push_back(best[side][m]);
    return t;
}

// Unmet goals so far, for the closing line.
inline int& Unmet() {
    static int n = 0;
    return n;
}

// One line per measure: ours against SQLite's fastest set-up (named), the ratio SQLite / ours and
// whether it reaches the goal; the other set-ups' times on the line below.
inline void Line(const char* what, double ours, const std::vector<double>& peer, double goal = 1.0) {
    const size_t fast = size_t(std::min_element(peer.begin(), peer.end()) - peer.begin());
    const double ratio = peer[fast] / ours;
    const bool met = ratio >= goal;
    if (!met) ++Unmet();
    printf("%-40s ours %8.3f s  SQLite %8.3f s (%-14s)  ratio %5.2f  goal %.1f %s\n", what, ours, peer[fast],
           PeerSetups()[fast].name, ratio, goal, met ? "met" : "NOT MET");
    std::string rest;
    for (size_t i = 0; i < peer.size(); ++i) {
        char b[64];
        snprintf(b, sizeof b, "%s%s %.3f", rest.empty() ? "" : ", ", PeerSetups()[i].name, peer[i]);
        rest += b;
    }
    printf("%-40s   SQLite set-ups: %s\n", "", rest.c_str());
}

inline void Closing(const char* ratio = "SQLite's fastest set-up time / our time") {
    printf("(ratio = %s, best of %d rounds each; %d goal(s) not met)\n", ratio, kRounds, Unmet());
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) printf("load average now: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

// ---- flushes ----

// fsync and fdatasync calls made by this process and the processes it forks (a counter in memory
// they share), counted by standing in for the C library's calls: our engine and SQLite both go
// through them.
inline std::atomic<long>* SyncCalls() {
    static std::atomic<long>* counter = [] {
        void* p = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : new (p) std::atomic<long>(0);
    }();
    return counter;
}
inline const bool kSyncCallsReady = SyncCalls() != nullptr;  // mapped before any fork

// The device's flush requests (the disk's cache written out: what a commit waits for), from the
// kernel's statistics of the disk that holds a folder: /sys/dev/block/MAJ:MIN/stat, field 16 (after
// the four of discards) on kernels from 5.5. Where there is no such count (a memory or overlay file
// system, an older kernel) it counts fsync/fdatasync calls instead, and says so.
class FlushCounter {
public:
    explicit FlushCounter(const std::string& folder) {
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || major(st.st_dev) == 0) return;
        std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        std::ifstream isPart(dev + "/partition");
        if (isPart) dev += "/..";  // a partition: the flushes are the whole disk's
        statFile_ = dev + "/stat";
        std::ifstream name(dev + "/uevent");
        for (std::string l; std::getline(name, l);)
            if (l.rfind("DEVNAME=", 0) == 0) device_ = l.substr(8);
        if (read() < 0) statFile_.clear();
    }
    bool device() const { return !statFile_.empty(); }
    long now() const { return device() ? read() : SyncCalls()->load(); }
    std::string what() const {
        return device() ? "device flushes (" + device_ + ", the whole disk: other work on it counts too)"
                        : "fsync/fdatasync calls (no flush count for this file system's device)";
    }

private:
    long read() const {
        std::ifstream f(statFile_);
        std::vector<long> fields{std::istream_iterator<long>(f), std::istream_iterator<long>()};
        return fields.size() >= 17 ? fields[15] : -1;
    }
    std::string statFile_, device_;
};

}  // namespace bench

// The stand-ins that count: weak, so a program of several files holds them once.
extern "C" __attribute__((weak)) int fsync(int fd) {
    if (bench::SyncCalls()) ++*bench::SyncCalls();
    return int(syscall(SYS_fsync, fd));
}
extern "C" __attribute__((weak)) int fdatasync(int fd) {
    if (bench::SyncCalls()) ++*bench::SyncCalls();
    return int(syscall(SYS_fdatasync, fd));
}
