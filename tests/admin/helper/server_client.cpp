// A client copy of the program for the command-file server tests, run in a data folder (the
// current folder) with its own session folder.
//
//   server_client <folder> setview <table> <for text> <key> <unique S|N> <current S|N> <out>
//       opens the table with its index, makes the view through the server, writes "server" or
//       "local" (who built it) and the record numbers in view order to <out>, then makes the
//       same view locally and writes its record numbers on a second line
//   server_client <folder> reindex | updatedb | update
//       sends the command and waits for the server
//   server_client <folder> probe
//       tests whether the server runs, back to back, until its standard input ends
// Message boxes are answered at once and their texts appended to boxes.txt.
//
// With KOLU_TELL_PROBES set, each lock query on the folder's server program (a test of whether the
// server runs) writes a byte to standard output; set to "pause", the first one then waits, in the
// middle of its test, for a byte on standard input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "admin/server.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/expr.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "platform/os/syscall.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

std::string Walk() {
    std::string out;
    db::WorkArea& a = db::Current();
    for (a.goTop(); !a.eof(); a.skip()) out += std::to_string(a.recNo()) + " ";
    return out;
}

struct stat gServer;
bool gPause = false;

int TellProbes(int fd, int cmd, struct flock* lock) {
    struct stat st;
    const bool probe = cmd == F_OFD_GETLK && ::fstat(fd, &st) == 0 && st.st_dev == gServer.st_dev &&
                       st.st_ino == gServer.st_ino;
    char byte = 'p';
    if (probe && gPause) {
        gPause = false;
        if (::write(1, &byte, 1) != 1 || ::read(0, &byte, 1) != 1) ::_exit(3);
        return kolu::os::RealSyscalls().fcntlLock(fd, cmd, lock);
    }
    const int rc = kolu::os::RealSyscalls().fcntlLock(fd, cmd, lock);
    if (probe) (void)!::write(1, &byte, 1);  // a test that stopped listening is not this copy's concern
    return rc;
}

bool InputEnded() {
    struct pollfd in {0, POLLIN, 0};
    char byte;
    return ::poll(&in, 1, 0) == 1 && ::read(0, &byte, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || ::chdir(argv[1]) != 0) return 2;
    const std::string mode = argv[2];
    ERRORSYS();
    if (const char* tell = std::getenv("KOLU_TELL_PROBES"); tell && ::stat("SERVER", &gServer) == 0) {
        gPause = std::string(tell) == "pause";
        ::signal(SIGPIPE, SIG_IGN);
        kolu::os::Syscalls().fcntlLock = TellProbes;
    }
    kolu::kit::SeamScript script;
    INIT$();
    USER();
    int code = 0;
    try {
        if (mode == "setview" && argc == 9) {
            DBOPEN(false, "", argv[3], "", true, false);
            ORDADD(argv[3]);
            const std::string forText = argv[4];
            const Value compiled = forText.empty() ? Value() : db::CompileBlock(forText);
            // The callback counts its calls: the server builds from the text and never calls it.
            long calls = 0;
            const Value counting = compiled.isNil() ? Value() : Value::callback([&](const std::vector<Value>&) {
                ++calls;
                return compiled.call();
            });
            // The condition text the server gets may differ from the callback (a text only it fails on).
            const char* serverText = std::getenv("SERVER_FOR");
            const Value text = serverText ? Value(std::string(serverText)) : (forText.empty() ? Value() : Value(forText));
            const bool unique = argv[6][0] == 'S', current = argv[7][0] == 'S';
            DBSETVIEW(counting, text, argv[5], true, unique, current, false, true);
            std::ofstream out(argv[8]);
            out << (calls == 0 && !compiled.isNil() ? "server" : "local") << "\n" << Walk() << "\n";
            DBCLEARVIEW();
            DBSETVIEW(compiled, text, argv[5], true, unique, current, false, false);
            out << Walk() << "\n";
        } else if (mode == "probe" && argc == 3) {
            while (!InputEnded()) ISSERVERRUNNING();
        } else if (mode == "reindex" && argc == 3) {
            CMDREINDEX();
        } else if (mode == "updatedb" && argc == 3) {
            CMDUPDATEDB();
        } else if (mode == "update" && argc == 3) {
            CMDUPDATE();
        } else {
            code = 2;
        }
    } catch (...) {
        code = 1;
    }
    EXIT$();
    std::ofstream boxes("boxes.txt", std::ios::app);
    for (const kolu::kit::SeamEvent& e : script.shown) boxes << e.text << "\n";
    return code;
}
