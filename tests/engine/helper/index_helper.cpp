// A copy of the program for the multi-process index tests, on the table FASI and its bag FASI.NTX.
//   writer <folder> <operations> <seed>   appends, changes keys, deletes and recalls records
//   reader <folder> <operations> <seed>   seeks, walks and counts in the order
//   appender <folder> <limit> <seed>      appends records until the file STOP appears (or limit
//                                         of them, again while the append lock is busy)
//   opener <folder> <opens> <seed>        opens the bag again and again, seeking in it each time
//   saver <folder> <saves> <seed>         saves as the program makes them: append (again while the
//                                         append lock is busy), fields, commit, unlock, without
//                                         syncing; keys of its own as doomed's
//   checker <folder> <checks> <seed>      the start's check of the bag, again and again: sound
//   doomed <folder> <at> <seed>           appends records with keys of its own, without syncing,
//                                         killed before its <at>-th change to the disk once the
//                                         bag is open
// Any error raised (a corrupt index above all) ends the copy with status 7.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "../kill_at.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/os/syscall.h"
#include "runtime/error.h"

using namespace kolu;
using namespace kolu::db;

namespace {

[[noreturn]] void die(const char* what, int code) {
    fprintf(stderr, "index helper %d: %s\n", getpid(), what);
    exit(code);
}

std::string code(int n) {
    std::string s = std::to_string(n);
    return std::string(10 - s.size(), ' ') + s;
}

const char* kNames[] = {"ARATURA", "SEMINA", "", "RACCOLTA", "CONCIMAZIONE", "POTATURA", "\xC0 MANO"};

void open(WorkArea& a) {
    if (!a.open("FASI.DBF", "", true, false)) die("open", 2);
    if (!OrdListAdd(a, "FASI.NTX")) die("bag", 3);
}

void setRow(WorkArea& a, std::mt19937& rng) {
    a.fieldPut(0, Value(code(int(rng() % 50))));
    a.fieldPut(1, Value(std::string(kNames[rng() % 7])));
}

int writer(int operations, std::mt19937& rng) {
    WorkArea& a = Current();
    open(a);
    for (int i = 0; i < operations; ++i) {
        int op = int(rng() % 4);
        if (op == 0 || a.lastRec() == 0) {
            while (!a.append()) {
            }  // the append lock is busy: again, so that every copy appends its share
            setRow(a, rng);
        } else {
            if (!a.goTo(1 + uint32_t(rng() % a.lastRec())) || !a.lockRecord()) continue;
            if (op == 1)
                setRow(a, rng);
            else if (op == 2)
                a.deleteRecord();
            else
                a.recall();
        }
        if (!a.commit()) die("commit", 6);
        a.unlockAll();
    }
    a.close();
    return 0;
}

int reader(int operations, std::mt19937& rng) {
    WorkArea& a = Current();
    open(a);
    for (int i = 0; i < operations; ++i) {
        std::string c = code(int(rng() % 50));
        if (Seek(a, Value(c)) && std::string(a.fieldBytes(0)) != c) {
            // The record may have changed since the index was read; its key must be found again.
        }
        OrdScope(a, 0, Value(c));
        OrdScope(a, 1, Value(c));
        uint32_t n = 0;
        for (a.goTop(); !a.eof() && n < 1000; a.skip()) ++n;
        if (n >= 1000) die("scope walk does not end", 8);
        OrdKeyCount(a);
        OrdScope(a, 0, Value());
        OrdScope(a, 1, Value());
        n = 0;
        for (a.goBottom(); !a.bof() && n < 100; a.skip(-1)) ++n;
    }
    a.close();
    return 0;
}

int appender(int limit, std::mt19937& rng) {
    WorkArea& a = Current();
    open(a);
    for (int i = 0; i < limit && access("STOP", F_OK) != 0;) {
        if (!a.append()) continue;  // the append lock is busy: again
        setRow(a, rng);
        if (!a.commit()) die("commit", 6);
        a.unlockAll();
        ++i;
    }
    a.close();
    return 0;
}

// Keys seed * 100,000 + n, so that every row of every run has a key of its own.
int doomed(int at, int seed) {
    WorkArea& a = Current();
    open(a);
    kolu::test::KillAt::Arm(at);
    for (int i = 0; i < 100000; ++i) {
        if (!a.append()) continue;
        a.fieldPut(0, Value(code(seed * 100000 + i)));
        a.fieldPut(1, Value(std::string(kNames[i % 7])));
        if (!a.commit()) die("commit", 6);
        a.unlockAll();
    }
    return 8;  // never killed
}

int saver(int saves, int seed) {
    os::Syscalls().fsync = [](int) { return 0; };  // nothing is killed: more saves, more races
    WorkArea& a = Current();
    open(a);
    for (int i = 0; i < saves; ++i) {
        while (!a.append()) {
        }
        if (!a.fieldPut(0, Value(code(seed * 100000 + i))) || !a.fieldPut(1, Value(std::string(kNames[i % 7]))))
            die("fields", 5);
        if (!a.commit()) die("commit", 6);
        a.unlockAll();
    }
    a.close();
    return 0;
}

int opener(int opens, std::mt19937& rng) {
    WorkArea& a = Current();
    if (!a.open("FASI.DBF", "", true, false)) die("open", 2);
    for (int i = 0; i < opens; ++i) {
        if (!OrdListAdd(a, "FASI.NTX")) die("bag", 3);
        Seek(a, Value(code(int(rng() % 50))));
        OrdListClear(a);
    }
    a.close();
    return 0;
}

int checker(int checks) {
    for (int i = 0; i < checks; ++i)
        if (CheckBag("FASI.DBF", "FASI.NTX", {"FASI"}) != BagHealth::Sound) die("check", 9);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || chdir(argv[2]) != 0) die("usage", 1);
    SetErrorHandler([](ErrorObject& e) -> Value {
        if (e.CanDefault) return Value(false);
        fprintf(stderr, "index helper %d: error %d/%d os %d %s %s %s\n", getpid(), e.GenCode, e.SubCode, e.OsCode,
                e.Description.c_str(), e.FileName.c_str(), e.Operation.c_str());
        exit(7);
    });
    std::mt19937 rng(unsigned(atoi(argv[4])));
    std::string mode = argv[1];
    if (mode == "writer") return writer(atoi(argv[3]), rng);
    if (mode == "reader") return reader(atoi(argv[3]), rng);
    if (mode == "appender") return appender(atoi(argv[3]), rng);
    if (mode == "opener") return opener(atoi(argv[3]), rng);
    if (mode == "saver") return saver(atoi(argv[3]), atoi(argv[4]));
    if (mode == "checker") return checker(atoi(argv[3]));
    if (mode == "doomed") return doomed(atoi(argv[3]), atoi(argv[4]));
    die("usage", 1);
}
