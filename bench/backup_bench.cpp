// Backup and restore of the fifteen farm tables, 132,000 rows each (about 100 MB), against
// Info-ZIP on the same files in the same run: our ZIP against "zip -9 -j", our UNZIP (which
// inflates into a scratch folder, checks and swaps every table in) against "unzip -o" over the same
// tables. Each side is timed twice and its best time kept. Prints the times, the ratios (ours /
// theirs: at or under 1 means at least as fast), the archive sizes, and the backup's lock window:
// how long it held the tables' locks (the copy of the files; other copies wait only for that),
// the longer of its two runs.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "admin/salva.h"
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

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <class F>
double Best(F run) {
    double best = 1e9;
    for (int round = 0; round < 2; ++round) {
        auto t = std::chrono::steady_clock::now();
        run();
        best = std::min(best, Seconds(t));
    }
    return best;
}

void Shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

}  // namespace

int main() {
    SetErrorHandler([](ErrorObject& e) -> Value {
        fprintf(stderr, "error %d/%d %s %s\n", e.GenCode, e.SubCode, e.Description.c_str(), e.FileName.c_str());
        exit(1);
    });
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
    const double ourZip = Best([&] {
        if (!ZIP(root + "/OURS.ZIP", files, {}, {}, {}, {}, false)) exit(1);
        lockWindow = std::max(lockWindow, LastBackupLockWindow());
    });
    const double theirZip = Best([&] {
        fs::remove(root + "/theirs.zip");
        Shell("cd " + root + "/peer && zip -q -9 -j ../theirs.zip" + names);
    });
    const double ourUnzip = Best([&] {
        if (!UNZIP(root + "/OURS.ZIP", {}, {}, {}, {}, false)) exit(1);
    });
    const double theirUnzip = Best([&] { Shell("cd " + root + "/peer && unzip -q -o ../OURS.ZIP"); });
    const uintmax_t ourSize = fs::file_size(root + "/OURS.ZIP");
    const uintmax_t theirSize = fs::file_size(root + "/theirs.zip");

    printf("tables: 15 x %d rows, %.1f MB\n", kRows, double(tables) / 1e6);
    printf("backup:  ours %.3f s, zip -9 -j %.3f s, ratio ours/theirs %.3f\n", ourZip, theirZip, ourZip / theirZip);
    printf("restore: ours %.3f s, unzip -o  %.3f s, ratio ours/theirs %.3f\n", ourUnzip, theirUnzip,
           ourUnzip / theirUnzip);
    printf("archive: ours %ju bytes, zip's %ju bytes, ratio %.4f\n", ourSize, theirSize,
           double(ourSize) / double(theirSize));
    printf("lock window: %.1f ms for %.1f MB of tables (%.1f%% of the backup)\n", lockWindow * 1000,
           double(tables) / 1e6, 100 * lockWindow / ourZip);
    fs::current_path("/");
    fs::remove_all(root);
    return 0;
}
