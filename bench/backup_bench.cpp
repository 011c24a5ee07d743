// Backup and restore of the fifteen farm tables, 132,000 rows each (about 100 MB), against the
// usual tools on the same files in the same run: our ZIP against Info-ZIP's "zip -9 -j" (one
// thread) and 7-Zip's "7z a -tzip -mx=9 -mmt" (a thread per core), our UNZIP (which inflates into
// a scratch folder, checks and swaps every table in) against "unzip -o" over the same tables.
// Each side runs once a round, in turn, best of three rounds. Prints the times, the ratios
// (theirs / ours: 1 or more meets the goal), the threads each side ran and the cores it kept busy
// (its processor time over its time), the archive sizes, and the backup's lock window: how long
// it held the tables' locks (the copy of the files; other copies wait only for that), the longest
// of its runs.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "admin/salva.h"
#include "bench_common.h"
#include "bench_data.h"
#include "core/taso.h"
#include "engine/workarea.h"
#include "records/kolu.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

using namespace kolu;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 132000;

const char* const kWords[] = {"Grano duro", "Mais", "Orzo", "Trattore", "Aratro", "Concime azotato", "Seme",
                              "Gasolio", "Olio motore", "Filtro", "Rossi Mario", "Bianchi Luca", "Vendemmia",
                              "Potatura", "Irrigazione", "Mietitrebbia"};

// A value for one field of row i, of the kind the farm tables hold.
Value FieldValue(const db::FieldDef& f, int i, int column) {
    const unsigned h = unsigned(i) * 2654435761u + unsigned(column) * 40503u;
    switch (f.type) {
    case 'C':
        if (f.length == 10) return Value(PADL(std::to_string(i / (column + 1) + 1), 10));
        return Value(std::string(kWords[h % 16]) + " " + std::to_string(h % 500));
    case 'N': {
        double max = 1;
        for (int d = 0; d < f.length - f.decimals - 1 - (f.decimals ? 1 : 0); ++d) max *= 10;
        return Value::number(double(h % unsigned(max)) + (f.decimals ? double(h % 100) / 100 : 0), f.length, f.decimals);
    }
    case 'D':
        return Value(Date{2451545 + int(h % 3650)});
    case 'L':
        return Value(h % 3 == 0);
    default:
        return Value();
    }
}

// Processor time, user and system, of this process (every thread) or of its ended children.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

}  // namespace

int main() {
    bench::StopOnErrors();
    char pattern[] = "/tmp/kolu_bench_backup_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    fs::create_directories(root + "/data");
    fs::create_directories(root + "/peer");
    fs::current_path(root + "/data");

    const TableCatalogue& c = FarmCatalogue();
    std::string names;
    for (size_t t = 0; t < c.names.size(); ++t) {
        db::CreateTable(c.names[t], c.structures[t]);
        db::Use(c.names[t], "", false, false, false);
        db::WorkArea& a = db::Current();
        for (int i = 0; i < kRows; ++i) {
            a.append();
            for (size_t f = 0; f < c.structures[t].size(); ++f) a.fieldPut(f, FieldValue(c.structures[t][f], i, int(f)));
        }
        a.commit();
        a.close();
        names += " " + c.names[t] + ".DBF";
    }
    Shell("cp " + root + "/data/*.DBF " + root + "/peer/");
    uintmax_t tables = 0;
    for (const auto& e : fs::directory_iterator(root + "/data")) tables += e.file_size();

    const std::vector<std::string> files = WILDEXP({"*.DB?"});
    double lockWindow = 0;
    // Each side's time and its processor time over that time (the cores it kept busy), of its
    // best run.
    enum { kOurZip, kZip, kSevenZip, kOurUnzip, kUnzip, kSides };
    double busy[kSides] = {}, fastest[kSides] = {1e9, 1e9, 1e9, 1e9, 1e9};
    auto timed = [&](int side, int who, const std::function<void()>& run) -> bench::Times {
        const double cpu0 = CpuSeconds(who);
        const auto t = std::chrono::steady_clock::now();
        run();
        const double e = bench::seconds(t);
        if (e < fastest[side]) {
            fastest[side] = e;
            busy[side] = (CpuSeconds(who) - cpu0) / e;
        }
        return {e};
    };
    const std::vector<std::function<bench::Times()>> sides{
        [&] {
            return timed(kOurZip, RUSAGE_SELF, [&] {
                if (!ZIP(root + "/OURS.ZIP", files, {}, {}, {}, {}, false)) exit(1);
                lockWindow = std::max(lockWindow, LastBackupLockWindow());
            });
        },
        [&] {
            return timed(kZip, RUSAGE_CHILDREN, [&] {
                fs::remove(root + "/theirs.zip");
                Shell("cd " + root + "/peer && zip -q -9 -j ../theirs.zip" + names);
            });
        },
        [&] {
            return timed(kSevenZip, RUSAGE_CHILDREN, [&] {
                fs::remove(root + "/theirs7.zip");
                Shell("cd " + root + "/peer && 7z a -tzip -mx=9 -mmt -bso0 -bsp0 ../theirs7.zip" + names);
            });
        },
        [&] {
            return timed(kOurUnzip, RUSAGE_SELF, [&] {
                if (!UNZIP(root + "/OURS.ZIP", {}, {}, {}, {}, false)) exit(1);
            });
        },
        [&] { return timed(kUnzip, RUSAGE_CHILDREN, [&] { Shell("cd " + root + "/peer && unzip -q -o ../OURS.ZIP"); }); },
    };
    // The archives first (the restores need ours), then the restores, each set in turn.
    const std::vector<bench::Times> zips = bench::BestOfRounds({sides[kOurZip], sides[kZip], sides[kSevenZip]});
    const std::vector<bench::Times> unzips = bench::BestOfRounds({sides[kOurUnzip], sides[kUnzip]});
    const uintmax_t ourSize = fs::file_size(root + "/OURS.ZIP");
    const uintmax_t theirSize = fs::file_size(root + "/theirs.zip");
    const uintmax_t sevenSize = fs::file_size(root + "/theirs7.zip");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t ourThreads = std::min<size_t>({files.size(), cores, 8});

    printf("tables: 15 x %d rows, %.1f MB; %u cores\n", kRows, double(tables) / 1e6, cores);
    const double ourZip = zips[0][0], zip = zips[1][0], sevenZip = zips[2][0];
    const double ourUnzip = unzips[0][0], unzip = unzips[1][0];
    auto line = [](const char* what, double ours, const char* peer, double theirs) {
        const bool met = theirs / ours >= 1.0;
        if (!met) ++bench::Unmet();
        printf("%-9s ours %7.3f s, %-26s %7.3f s, ratio theirs/ours %5.2f  goal 1.0 %s\n", what, ours, peer, theirs,
               theirs / ours, met ? "met" : "NOT MET");
    };
    line("backup:", ourZip, "zip -9 -j", zip);
    line("backup:", ourZip, "7z a -tzip -mx=9 -mmt", sevenZip);
    line("restore:", ourUnzip, "unzip -o", unzip);
    printf("threads: our ZIP and UNZIP %zu (a table each, at most one a core and 8), zip 1, 7z %u (-mmt: one a core), "
           "unzip 1\n",
           ourThreads, cores);
    printf("cores kept busy (processor time / time): our ZIP %.1f, zip %.1f, 7z %.1f; our UNZIP %.1f, unzip %.1f\n",
           busy[kOurZip], busy[kZip], busy[kSevenZip], busy[kOurUnzip], busy[kUnzip]);
    printf("archive: ours %ju bytes, zip's %ju bytes (ratio %.4f), 7z's %ju bytes (ratio %.4f)\n", ourSize, theirSize,
           double(ourSize) / double(theirSize), sevenSize, double(ourSize) / double(sevenSize));
    printf("lock window: %.1f ms for %.1f MB of tables (%.1f%% of the backup)\n", lockWindow * 1000,
           double(tables) / 1e6, 100 * lockWindow / ourZip);
    bench::Closing("the tool's time / our time");
    fs::current_path("/");
    fs::remove_all(root);
    return 0;
}
