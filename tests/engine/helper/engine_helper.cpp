// A second copy of the program for the engine's multi-process tests.
//   number <folder> <rows>   append <rows> records to NUM, each numbered under the file lock
//   hold <folder>            take the file lock on NUM, say "ready", wait to be killed
//   append <folder>          append and commit rows forever, saying each committed number
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/workarea.h"
#include "runtime/error.h"

using namespace kolu;
using namespace kolu::db;

namespace {

[[noreturn]] void die(const char* what, int code) {
    fprintf(stderr, "helper %d: %s\n", getpid(), what);
    exit(code);
}

void open(WorkArea& a) {
    if (!a.open("NUM.DBF", "", true, false)) die("open", 2);
}

int number(int rows) {
    WorkArea& a = Current();
    open(a);
    int code = a.fieldPos("CODICE") - 1, pid = a.fieldPos("PID") - 1;
    for (int i = 0; i < rows; ++i) {
        while (!a.lockFile()) {
        }
        if (!a.append()) die("append", 4);
        uint32_t mine = a.recNo();
        // The last code given, in record order, plus one.
        a.goBottom();
        while (!a.bof() && a.fieldGet(code).text().find_first_not_of(' ') == std::string::npos) a.skip(-1);
        double last = a.bof() ? 0 : a.fieldGet(code).num();
        if (last == 0 && !a.bof()) last = std::atof(a.fieldGet(code).text().c_str());
        a.goTo(mine);
        char text[16];
        snprintf(text, sizeof text, "%10d", int(last) + 1);
        if (!a.fieldPut(code, Value(std::string(text))) || !a.fieldPut(pid, Value(double(getpid())))) die("write", 5);
        if (!a.commit()) die("commit", 6);
        a.unlockAll();
    }
    a.close();
    return 0;
}

int hold() {
    WorkArea& a = Current();
    open(a);
    if (!a.lockFile()) die("lock", 3);
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
}

int appendForever() {
    WorkArea& a = Current();
    open(a);
    int pid = a.fieldPos("PID") - 1;
    for (int n = 1;; ++n) {
        if (!a.append()) die("append", 4);
        a.fieldPut(pid, Value(n));
        if (!a.commit()) die("commit", 6);
        a.unlockAll();
        printf("%d\n", n);
        fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || chdir(argv[2]) != 0) die("usage", 1);
    SetErrorHandler([](ErrorObject& e) -> Value {
        if (e.CanDefault) return Value(false);
        fprintf(stderr, "helper %d: error %d/%d os %d %s %s\n", getpid(), e.GenCode, e.SubCode, e.OsCode,
                e.Description.c_str(), e.Operation.c_str());
        exit(7);
    });
    std::string mode = argv[1];
    if (mode == "number" && argc == 4) return number(atoi(argv[3]));
    if (mode == "hold") return hold();
    if (mode == "append") return appendForever();
    die("usage", 1);
}
