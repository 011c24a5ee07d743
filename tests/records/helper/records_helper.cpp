// A second copy of the farm program for the tests between processes: it waits until the test
// lets every copy go at once (the gate "go.lock", see gate.h), then works on the tables of the
// data folder through the same record functions as the forms.
//
//   records_helper <folder> addprod <count>                 add productions (record codes)
//   records_helper <folder> move <name> <count>             consumables movements, 3 of -1 to 2 of +1
//   records_helper <folder> giveback <table> <from> <to>    give back and delete usage rows by number
//   records_helper <folder> modify <table> <from> <to> <q>  modify usage rows to quantity q, then move
//   records_helper <folder> elimfase <code>                 the cascade delete of a phase
//   records_helper <folder> churn <table> <from> <to>       quantities of rows by number changed, round
//                                                         after round, until the file "stop.ready"
//   records_helper <folder> hours <code> <h>...             the phase's hours changed to each h in turn
//   records_helper <folder> addcons <code> <count> <q>      fuel rows of quantity q added to the phase
//   records_helper <folder> elimguas <code>                 the cascade delete of a breakdown
//   records_helper <folder> elimrip <code>                  the cascade delete of a repair
//   records_helper <folder> hold <table>                    holds the table's file lock (a line "held"
//                                                           on its output says so) until the gate
//                                                           "hold.lock" opens
//   records_helper <folder> replace <table> <code>          deletes the production, phase, breakdown or
//                                                           repair of that code (cascade and all), then
//                                                           adds one named "NUOVO" with the next code
//   records_helper <folder> remove <table> <code>           the same delete, with no add after it
//   records_helper <folder> item <table> <name> [again]     deletes the warehouse item of that name and,
//                                                           with "again", adds an item of that name
//                                                           (7 in every number)
//   records_helper <folder> atonce <meet> <op> <code>       one delete or save (see RunOp) on the lists
//                                                           as the forms hold them; it goes on a byte or
//                                                           the end of fd 3, and at its first lock of the
//                                                           table <meet> it waits (fd 4) until the other
//                                                           copy says (fd 5) that it holds its own first
//                                                           lock there, is refused a lock, or has ended
// replace, remove and item start at once: the test waits for them to end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../../gate.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/lockscheme.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "platform/os/syscall.h"
#include "records/fasi.h"
#include "records/guasti.h"
#include "records/forms.h"
#include "records/lib.h"
#include "records/magcons.h"
#include "records/magmacc.h"
#include "records/magprim.h"
#include "records/matcons.h"
#include "records/produzio.h"
#include "records/riparaz.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

void WaitForGo() { kolu::test::PassGate("go.lock"); }

void Open(const std::string& table) {
    DBOPEN(false, "", table, "", true, false);
    ORDADD(table);
}

void GoToCode(const std::string& code) {
    db::WorkArea& a = db::Current();
    for (a.goTop(); !a.eof(); a.skip(1))
        if (a.fieldGet(a.fieldPos("CODICE") - 1).text() == code) return;
}

// The productions and phases lists on a phase, as the forms hold them; the phases' slot current.
void OpenListsAt(const std::string& code) {
    Open("FASI");
    GoToCode(code);
    const std::string production = kolu::records::Field("PRODUZIONE").text();
    db::Select(0);
    Open("PRODUZIO");
    GoToCode(production);
    db::SelectAlias("FASI");
}

// The meeting of two copies at their first lock of one table, so that each holds what it holds
// there before either goes on: the moment two deletes confirmed at once meet.
std::string meetFile;
bool told = false, met = false;

void Tell() {
    if (told) return;
    told = true;
    (void)!::write(5, "x", 1);
}

int MeetingLock(int fd, int cmd, struct flock* lock) {
    const int result = kolu::os::RealSyscalls().fcntlLock(fd, cmd, lock);
    using namespace kolu::db::lockscheme;
    if (met || (cmd != F_OFD_SETLK && cmd != F_OFD_SETLKW) || lock->l_type == F_UNLCK ||
        uint64_t(lock->l_start) < kFileStart || uint64_t(lock->l_start) >= (1ULL << 32))
        return result;
    char path[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    if (n <= 0) return result;
    std::string name(path, size_t(n));
    name = UPPER(name.substr(name.find_last_of('/') + 1));
    // Refused a table's lock: this copy waits for the other, which must not wait for it.
    if (result != 0 && name.size() > 4 && name.substr(name.size() - 4) == ".DBF") Tell();
    if (result == 0 && name == meetFile) {
        Tell();
        met = true;
        char c;
        (void)!::read(4, &c, 1);
    }
    return result;
}

// One delete or save of the farm records on the row of that code, started as the forms start it.
void Prepare(const std::string& op, const std::string& code) {
    if (op == "delprod" || op == "hectares" || op == "addfase") {
        Open("PRODUZIO");
        GoToCode(code);
        if (op == "addfase") {
            db::Select(0);
            Open("FASI");
        }
    } else if (op == "delguas") {
        Open("GUASTI");
        GoToCode(code);
        const std::string phase = kolu::records::Field("FASE").text();
        db::Select(0);
        OpenListsAt(phase);
        db::SelectAlias("GUASTI");
    } else if (op == "delrip") {
        Open("RIPARAZ");
        GoToCode(code);
    } else if (op == "price") {
        Open("MAGCONS");
        db::WorkArea& a = db::Current();
        for (a.goTop(); !a.eof() && RTRIM(kolu::records::Field("MATERIALE").text()) != "GASOLIO";) a.skip(1);
    } else if (op != "stock") {
        OpenListsAt(code);
        const char* child = op == "addguas" ? "GUASTI" : op == "addcons" || op == "delcons" ? "MATCONS" : nullptr;
        if (child) {
            db::Select(0);
            Open(child);
            db::WorkArea& a = db::Current();
            a.goTop();
            while (op == "delcons" && !a.eof() && kolu::records::Field("FASE").text() != code) a.skip(1);
        }
    }
}

bool RunOp(const std::string& op, const std::string& code) {
    using kolu::records::Field;
    if (op == "delprod") {
        produzio::ELIMINA(code);
    } else if (op == "hectares") {
        produzio::Write(false, {Field("DATA"), Field("PRODUZIONE"), Value(Field("TERRENO").num() + 1), Field("VENDITA")});
    } else if (op == "addfase") {
        fasi::Write(true, {Value("NUOVA"), Value(3)});
    } else if (op == "delfase") {
        fasi::ELIMINA(code);
    } else if (op == "hours") {
        fasi::Write(false, {Field("FASE"), Value(Field("DURATA").num() + 1)});
    } else if (op == "addcons") {
        kolu::records::SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(1), Value(1.5));
    } else if (op == "delcons") {
        kolu::records::DeleteMaterial(matcons::kUsage);
    } else if (op == "addguas") {
        guasti::Write(true, {Value("NUOVO"), Value(10.0), Value(false)});
    } else if (op == "delguas") {
        guasti::ELIMINA(code);
    } else if (op == "delrip") {
        riparaz::ELIMINA(code);
    } else if (op == "stock") {
        return RESTCONS("GASOLIO", 1, -1);
    } else if (op == "price") {
        return kolu::records::WarehouseSave(
            magcons::kWarehouse, false, {Field("MATERIALE"), Field("GIACENZA"), Value(2.5), Field("SCORTA")}, false);
    } else {
        return false;
    }
    return true;
}

// Each mode below works on the arguments after the mode's name; it answers 0 when done, or the
// exit status of its failure (the tables are then left as they are).
using kolu::records::Field;

int AddProductions(int, char** argv) {
    Open("PRODUZIO");
    WaitForGo();
    for (int i = 0, n = std::stoi(argv[3]); i < n; ++i)
        produzio::Write(true, {Value(DATE()), Value("P" + std::to_string(::getpid())), Value(1), Value(0)});
    return 0;
}

int Move(int, char** argv) {
    WaitForGo();
    for (int i = 0, n = std::stoi(argv[4]); i < n; ++i)
        if (!RESTCONS(argv[3], 1, i % 5 < 3 ? -1 : 1)) return 3;
    return 0;
}

int GiveBack(int, char** argv) {
    Open(argv[3]);
    WaitForGo();
    for (long r = std::stol(argv[4]); r <= std::stol(argv[5]); ++r) {
        db::Current().goTo(uint32_t(r));
        kolu::records::GiveBackAndDelete([](kolu::records::StockHold& hold) {
            return hold.Take("MAGCONS", {{Field("MATERIALE").text(), Field("QUANTITA").num()}}, 1);
        });
    }
    return 0;
}

int Modify(int, char** argv) {
    Open(argv[3]);
    WaitForGo();
    const double q = std::stod(argv[6]);
    for (long r = std::stol(argv[4]); r <= std::stol(argv[5]); ++r) {
        db::Current().goTo(uint32_t(r));
        const std::string name = Field("MATERIALE").text();
        kolu::records::WriteUsage(false, {{"MATERIALE", Value(name)}, {"QUANTITA", Value(q)}}, "FASI", "FASE",
                                  "QUANTITA", "MAGCONS", 1);
    }
    return 0;
}

int EliminatePhase(int, char** argv) {
    const std::string code = PADL(argv[3], 10);
    OpenListsAt(code);
    WaitForGo();
    fasi::ELIMINA(code);
    return 0;
}

int Churn(int, char** argv) {
    Open(argv[3]);
    WaitForGo();
    for (int round = 0; ::access("stop.ready", F_OK) != 0; ++round)
        for (long r = std::stol(argv[4]); r <= std::stol(argv[5]); ++r) {
            db::Current().goTo(uint32_t(r));
            kolu::records::WriteRecord(false, {{"QUANTITA", Value(int(1 + (round + r) % 3))}});
        }
    return 0;
}

int Hours(int argc, char** argv) {
    OpenListsAt(PADL(argv[3], 10));
    WaitForGo();
    for (int i = 4; i < argc; ++i) fasi::Write(false, {Field("FASE"), Value(std::stoi(argv[i]))});
    return 0;
}

int AddConsumables(int, char** argv) {
    OpenListsAt(PADL(argv[3], 10));
    db::Select(0);
    Open("MATCONS");
    WaitForGo();
    for (int i = 0, n = std::stoi(argv[4]); i < n; ++i)
        kolu::records::SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(std::stod(argv[5])), Value(1.5));
    return 0;
}

// The cascade delete of the breakdown or repair of the code given.
int EliminateAt(const char* table, void (*eliminate)(const std::string&), char** argv) {
    const std::string code = PADL(argv[3], 10);
    Open(table);
    GoToCode(code);
    WaitForGo();
    eliminate(code);
    return 0;
}

// The delete of the production, phase, breakdown or repair of the code given, and with add one
// named "NUOVO" added after it.
int ReplaceOrRemove(char** argv, bool add) {
    const std::string table = argv[3], code = PADL(argv[4], 10);
    if (table == "FASI") {
        OpenListsAt(code);
    } else {
        Open(table);
        GoToCode(code);
        if (table == "GUASTI") {
            const std::string phase = Field("FASE").text();
            db::Select(0);
            OpenListsAt(phase);
            db::SelectAlias("GUASTI");
        }
    }
    if (table == "PRODUZIO") {
        produzio::ELIMINA(code);
        if (add) produzio::Write(true, {Value(DATE()), Value("NUOVO"), Value(1), Value(0)});
    } else if (table == "FASI") {
        fasi::ELIMINA(code);
        if (add) fasi::Write(true, {Value("NUOVO"), Value(4)});
    } else if (table == "GUASTI") {
        guasti::ELIMINA(code);
        if (add) guasti::Write(true, {Value("NUOVO"), Value(10.0), Value(false)});
    } else {
        riparaz::ELIMINA(code);
        if (add) riparaz::Write(true, {Value(DATE()), Value("NUOVO"), Value(10.0), Value(false)});
    }
    return 0;
}

int Item(int argc, char** argv) {
    const std::string table = argv[3];
    const kolu::records::Warehouse& w = table == "MAGMACC"   ? magmacc::kWarehouse
                                        : table == "MAGCONS" ? magcons::kWarehouse
                                                             : magprim::kWarehouse;
    Open(table);
    if (!db::Seek(db::Current(), Value(PADR(argv[4], 30)))) return 4;
    if (!DELREC()) return 4;
    if (argc == 6 && !kolu::records::WarehouseSave(w, true, {Value(argv[4]), Value(7), Value(7), Value(7)}, true))
        return 4;
    return 0;
}

int AtOnce(int, char** argv) {
    const std::string op = argv[4], code = PADL(argv[5], 10);
    meetFile = UPPER(std::string(argv[3])) + ".DBF";
    Prepare(op, code);
    kolu::os::Syscalls().fcntlLock = &MeetingLock;
    char c;
    (void)!::read(3, &c, 1);
    const bool done = RunOp(op, code);
    Tell();  // a copy that met nobody lets the other go all the same
    return done ? 0 : 3;
}

int Hold(int, char** argv) {
    Open(argv[3]);
    DBLOCK(false);
    std::puts("held");
    std::fflush(stdout);
    kolu::test::PassGate("hold.lock");
    return 0;
}

struct Mode {
    const char* name;
    bool (*takes)(int argc, char** argv);  // the count of arguments it takes
    int (*run)(int argc, char** argv);
};

template <int N>
bool Exactly(int argc, char**) {
    return argc == N;
}

const Mode kModes[] = {
    {"addprod", Exactly<4>, AddProductions},
    {"move", Exactly<5>, Move},
    {"giveback", Exactly<6>, GiveBack},
    {"modify", Exactly<7>, Modify},
    {"elimfase", Exactly<4>, EliminatePhase},
    {"churn", Exactly<6>, Churn},
    {"hours", [](int argc, char**) { return argc >= 4; }, Hours},
    {"addcons", Exactly<6>, AddConsumables},
    {"elimguas", Exactly<4>, [](int, char** argv) { return EliminateAt("GUASTI", guasti::ELIMINA, argv); }},
    {"elimrip", Exactly<4>, [](int, char** argv) { return EliminateAt("RIPARAZ", riparaz::ELIMINA, argv); }},
    {"replace", Exactly<5>, [](int, char** argv) { return ReplaceOrRemove(argv, true); }},
    {"remove", Exactly<5>, [](int, char** argv) { return ReplaceOrRemove(argv, false); }},
    {"item", [](int argc, char** argv) { return argc == 5 || (argc == 6 && std::string(argv[5]) == "again"); }, Item},
    {"atonce", Exactly<6>, AtOnce},
    {"hold", Exactly<4>, Hold},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || ::chdir(argv[1]) != 0) return 2;
    const std::string mode = argv[2];
    ERRORSYS();
    kolu::kit::EnsureApp();
    kolu::kit::SeamScript script;  // every question answered with its default button (OK)
    try {
        for (const Mode& m : kModes) {
            if (mode != m.name) continue;
            if (!m.takes(argc, argv)) return 2;
            if (const int failed = m.run(argc, argv)) return failed;
            CLOSEALL();
            return 0;
        }
    } catch (...) {
        return 1;
    }
    return 2;
}
