// A second copy of the program for the table-upgrade tests.
//
//   createdb_helper <folder> holdwhen <trigger> <table>   signals holdwhen.ready; once trigger exists, opens table shared and holds it
//   createdb_helper <folder> rebuild                      bring PRODUZIO to the farm layout (to be killed)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/createdb.h"
#include "core/errorsys.h"
#include "platform/os/file.h"

int main(int argc, char** argv) {
    if (argc < 3 || ::chdir(argv[1]) != 0) return 2;
    const std::string mode = argv[2];
    ERRORSYS();
    if (mode == "holdwhen" && argc == 5) {
        if (FILE* f = std::fopen("holdwhen.ready", "w")) std::fclose(f);
        while (!kolu::os::FileExists(argv[3])) std::this_thread::sleep_for(std::chrono::microseconds(200));
        kolu::os::File f;
        if (!f.open(argv[4], kolu::os::Access::Read, kolu::os::Share::DenyNone)) return 1;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "rebuild") {
        const kolu::Structure s = {{"CODICE", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"PRODUZIONE", 'C', 30, 0},
                                   {"TERRENO", 'N', 2, 0}, {"VENDITA", 'N', 9, 2}};
        return CREATEDB({"PRODUZIO"}, {s}, {{}}) ? 0 : 1;
    }
    return 2;
}
