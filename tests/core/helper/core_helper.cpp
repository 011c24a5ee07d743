// A second copy of the program for the wait-and-retry tests: it works on the tables of a data
// folder through the same library and tells the test when it holds what it was asked to hold.
// A hold lasts <ms>; given "gate" in place of a time, it lasts until the test opens the gate
// <table>.release (scratch.release, session.release), which it shut before starting the copy.
//
//   core_helper <folder> holdlock <table> record|file <ms>|gate   lock, signal, hold, exit
//   core_helper <folder> holdopen <table> <ms>|gate                open shared, signal, hold, exit
//   core_helper <folder> append <table> <count>               add rows numbered by NEXTCODE
//   core_helper <folder> holdsession <ms>|gate                start a session, signal, hold, exit
//   core_helper <folder> holdscratch <ms>|gate                make a scratch folder of the data
//                                                             folder with a file, signal, hold, exit
//   core_helper <folder> delete <table> <key>...              delete the rows of those keys (its
//                                                             index file named after the table)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "../../gate.h"
#include "core/errorsys.h"
#include "core/scratch.h"
#include "core/taso.h"
#include "engine/orders.h"
#include "engine/workarea.h"

namespace {

void Signal(const std::string& name) {
    FILE* f = std::fopen((name + ".ready").c_str(), "w");
    if (f) std::fclose(f);
}

// Holds for the time given: the other copy's hold whose length the test measures its waits
// against. A test that needs the hold for as long as its side takes under any load passes "gate"
// and lets go by opening the gate (see gate.h).
void Hold(const std::string& name, const std::string& how) {
    if (how == "gate") kolu::test::PassGate((name + ".release").c_str());
    else std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(how)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || ::chdir(argv[1]) != 0) return 2;
    const std::string mode = argv[2];
    ERRORSYS();
    try {
        if (mode == "holdlock" && argc == 6) {
            DBOPEN(false, "", argv[3], "", true, false);
            kolu::db::Current().goTop();
            DBLOCK(std::string(argv[4]) == "record");
            Signal(argv[3]);
            Hold(argv[3], argv[5]);
        } else if (mode == "holdopen" && argc == 5) {
            DBOPEN(false, "", argv[3], "", true, false);
            Signal(argv[3]);
            Hold(argv[3], argv[4]);
        } else if (mode == "append" && argc == 5) {
            DBOPEN(false, "", argv[3], "", true, false);
            kolu::db::WorkArea& area = kolu::db::Current();
            for (int i = 0, n = std::stoi(argv[4]); i < n; ++i) {
                DBAPP();
                area.fieldPut(area.fieldPos("CODICE") - 1, NEXTCODE());
                area.commit();
                area.unlockAll();
            }
        } else if (mode == "delete" && argc >= 5) {
            DBOPEN(false, "", argv[3], "", true, false);
            ORDADD(argv[3]);
            for (int i = 4; i < argc; ++i) {
                if (kolu::db::Seek(kolu::db::Current(), kolu::Value(std::string(argv[i])))) DBDEL();
            }
        } else if (mode == "holdscratch" && argc == 4) {
            kolu::ScratchFolder scratch;
            if (!scratch.Create()) return 1;
            kolu::os::File f;
            if (!f.open(scratch.File("PRODUZIO.DBF"), kolu::os::Access::Write, kolu::os::Share::DenyNone,
                        kolu::os::Disposition::CreateNew))
                return 1;
            f.close();
            Signal("scratch");
            Hold("scratch", argv[3]);
        } else if (mode == "holdsession" && argc == 4) {
            INIT$();
            USER();
            Signal("session");
            Hold("session", argv[3]);
            EXIT$();
        } else {
            return 2;
        }
        CLOSEALL();
    } catch (...) {
        return 1;
    }
    return 0;
}
