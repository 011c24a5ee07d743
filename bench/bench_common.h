// What every benchmark shares: timing, SQLite checks, the cache budgets both sides get, and one
// printed line per measure with its ratio (SQLite time / our time: 1 or more meets the goal).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Our engine's memory for one open table: the index page cache (131,072 pages of 512 bytes) and
// the exclusive open's table block cache (64 blocks of 64 KiB).
constexpr long kOurIndexCacheKiB = 131072L * 512 / 1024;
constexpr long kOurTableCacheKiB = 64L * 64;
constexpr long kOurCacheKiB = kOurIndexCacheKiB + kOurTableCacheKiB;
// SQLite may also map as much of its file as our caches hold (mapped pages are memory it uses).
constexpr long long kPeerMmapBytes = kOurCacheKiB * 1024LL;

// SQLite with the memory our engine has: a page cache of the same size, and as much of its file
// mapped (where mapping helps it: reads without a copy) as our caches hold plus the table file
// that our engine maps for its row reads (ourMappedBytes, its size).
inline void SetEqualCache(sqlite3* db, long long ourMappedBytes = 0) {
    std::string sql = "PRAGMA cache_size = -" + std::to_string(kOurCacheKiB) +
                      "; PRAGMA mmap_size = " + std::to_string(kPeerMmapBytes + ourMappedBytes);
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

inline void PrintBudgets(long long ourMappedBytes = 0) {
    printf("cache: ours %ld KiB (index pages %ld + table blocks %ld) and the table file mapped (%lld MiB); "
           "SQLite equal: cache_size %ld KiB, mmap_size %lld MiB; SQLite default: cache_size 2000 KiB, no mmap\n",
           kOurCacheKiB, kOurIndexCacheKiB, kOurTableCacheKiB, ourMappedBytes >> 20, kOurCacheKiB,
           (kPeerMmapBytes + ourMappedBytes) >> 20);
}

// Stops the benchmark when SQLite would not run the query as meant (a full scan or a sort in
// place of the index): the comparison would be unfair to it.
inline void ExpectPlan(sqlite3* db, const char* sql, const std::string& want) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + std::string(sql)).c_str(), -1, &st, nullptr), db);
    std::string plan;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(st, 3);
        plan += std::string(detail ? reinterpret_cast<const char*>(detail) : "") + "; ";
    }
    sqlite3_finalize(st);
    if (plan != want + "; ") {
        fprintf(stderr, "SQLite plan for \"%s\": %s (wanted %s)\n", sql, plan.c_str(), want.c_str());
        exit(3);
    }
}

// One line per measure: the ratio against SQLite with equal caches, the default-cache one beside.
inline void line(const char* what, double ours, double peer, double peerDefault) {
    printf("%-34s ours %8.3f s   SQLite %8.3f s   ratio %6.2f   (SQLite default cache %8.3f s: %5.2f)\n", what,
           ours, peer, peer / ours, peerDefault, peerDefault / ours);
}

}  // namespace bench
