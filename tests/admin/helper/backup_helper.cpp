// Another copy of the program for the backup tests, run in a data folder:
//
//   backup_helper <folder> phases <what>     adds productions, each followed by a phase of it, as
//                                            the record forms save them: signals "<what>.ready"
//                                            after the first, goes on until the file "<what>.stop"
//                                            appears, adds one more and writes how many it added
//                                            to "<what>.done"
//   backup_helper <folder> backup <archive> [<text>]
//                                            starts a session and saves every "*.DB?" table; with
//                                            a text, stops itself (SIGSTOP) once it has created a
//                                            file whose path holds the text
//   backup_helper <folder> crosslock <first> <second>
//                                            file-locks <first>, signals "<first>.ready", then
//                                            once the gate "<second>.gate" opens (see gate.h)
//                                            file-locks <second> as well (waiting as long as it
//                                            takes) and lets both go
//
// Exit status 0 when everything was done, 1 after a failure.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../../gate.h"
#include "admin/salva.h"
#include "records/save.h"
#include "core/errorsys.h"
#include "core/lockorder.h"
#include "core/taso.h"
#include "engine/lockgate.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "platform/os/syscall.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

// Appends a row as the forms do: under the file lock, its code numbered, committed, unlocked.
std::string Add(const std::string& alias, const std::string& parent) {
    db::SelectAlias(alias);
    db::WorkArea& area = db::Current();
    DBAPP();
    const std::string code = NEXTCODE();
    area.fieldPut(area.fieldPos("CODICE") - 1, Value(code));
    if (!parent.empty()) area.fieldPut(area.fieldPos("PRODUZIONE") - 1, Value(parent));
    area.commit();
    area.unlockAll();
    return code;
}

void Touch(const std::string& name) {
    if (FILE* f = std::fopen(name.c_str(), "w")) std::fclose(f);
}

// The text a created file's path must hold for the copy to stop there, for the test to kill it.
const char* gStopAt = nullptr;
int StopAfter(int fd, const char* path, int flags) {
    if (fd >= 0 && (flags & O_CREAT) && gStopAt && std::string(path).find(gStopAt) != std::string::npos) ::raise(SIGSTOP);
    return fd;
}
int OpenStopping(const char* path, int flags, mode_t mode) {
    return StopAfter(kolu::os::RealSyscalls().open(path, flags, mode), path, flags);
}
int OpenAtStopping(int dir, const char* name, int flags, mode_t mode) {
    return StopAfter(kolu::os::RealSyscalls().openAt(dir, name, flags, mode), name, flags);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || ::chdir(argv[1]) != 0) return 2;
    const std::string mode = argv[2];
    ERRORSYS();
    kolu::db::SetLockOrder(kolu::records::FarmLockOrder());  // a copy of the farm program
    kolu::kit::SeamScript script;
    int code = 0;
    try {
        if (mode == "phases") {
            DBOPEN(true, "", "PRODUZIO", "", true, false);
            DBOPEN(true, "", "FASI", "", true, false);
            const std::string what = argv[3];
            int added = 0;
            auto add = [&] {
                Add("FASI", Add("PRODUZIO", ""));
                ++added;
            };
            add();
            Touch(what + ".ready");
            while (::access((what + ".stop").c_str(), F_OK) != 0) add();
            // One more after the stop: every archive taken before it lacks a phase.
            add();
            if (FILE* f = std::fopen((what + ".done").c_str(), "w")) {
                std::fprintf(f, "%d\n", added);
                std::fclose(f);
            }
        } else if (mode == "backup") {
            USER();
            if (argc > 4) {
                gStopAt = argv[4];
                kolu::os::Syscalls().open = OpenStopping;
                kolu::os::Syscalls().openAt = OpenAtStopping;
            }
            code = ZIP(argv[3], WILDEXP({"*.DB?"})) ? 0 : 1;
            EXIT$();
        } else if (mode == "crosslock" && argc == 5) {
            DBOPEN(true, "", argv[4], "", true, false);
            DBOPEN(true, "", argv[3], "", true, false);
            DBLOCK(false);
            Touch(std::string(argv[3]) + ".ready");
            kolu::test::PassGate((std::string(argv[4]) + ".gate").c_str());
            db::SelectAlias(argv[4]);
            DBLOCK(false);
        } else {
            code = 2;
        }
        CLOSEALL();
    } catch (...) {
        code = 1;
    }
    return code;
}
