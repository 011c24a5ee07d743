// A second copy of the program for the table-upgrade tests.
//
//   createdb_helper <folder> holdon <table>   at a line on stdin opens table shared, says "held" (or "failed")
//                                             and holds it until stdin closes
//   createdb_helper <folder> rebuild [n]      bring PRODUZIO to the farm layout, killed before its n-th
//                                             change to the disk (never with 0); says how many it made
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/createdb.h"
#include "core/errorsys.h"
#include "platform/os/file.h"
#include "../../engine/kill_at.h"

int main(int argc, char** argv) {
    if (argc < 3 || ::chdir(argv[1]) != 0) return 2;
    const std::string mode = argv[2];
    ERRORSYS();
    if (mode == "holdon" && argc == 4) {
        char c = 0;
        if (::read(0, &c, 1) != 1) return 1;
        kolu::os::File f;
        const bool held = f.open(argv[3], kolu::os::Access::Read, kolu::os::Share::DenyNone);
        std::printf(held ? "held\n" : "failed\n");
        std::fflush(stdout);
        while (::read(0, &c, 1) > 0) {
        }
        return held ? 0 : 1;
    }
    if (mode == "rebuild") {
        const kolu::Structure s = {{"CODICE", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"PRODUZIONE", 'C', 30, 0},
                                   {"TERRENO", 'N', 2, 0}, {"VENDITA", 'N', 9, 2}};
        kolu::test::KillAt::Arm(argc > 3 ? std::atol(argv[3]) : 0);
        const bool ok = CREATEDB({"PRODUZIO"}, {s}, {{}});
        std::printf("%ld\n", kolu::test::KillAt::steps);
        return ok ? 0 : 1;
    }
    return 2;
}
