// Shared by the farm-records tests: a scratch data folder with the fifteen farm tables and their
// index files, rows written and read back by field name, scripted message boxes, and second
// copies of the program (records_helper) started as real processes.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "../core/core_fixture.h"
#include "../exec.h"
#include "../gate.h"
#include "core/taso.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "platform/os/syscall.h"
#include "records/kolu.h"
#include "records/manutenz.h"
#include "runtime/xbase.h"

namespace kolu::test {

using Row = std::vector<std::pair<std::string, Value>>;

// While alive, the data folder takes no new file: the platform's open refuses every create as a
// write-protected disk does.
class WriteProtected {
public:
    WriteProtected() : saved_(os::Syscalls().open) {
        real_ = saved_;
        os::Syscalls().open = &Open;
    }
    ~WriteProtected() { os::Syscalls().open = saved_; }

private:
    static int Open(const char* path, int flags, mode_t mode) {
        if (flags & O_CREAT) {
            errno = EROFS;
            return -1;
        }
        return real_(path, flags, mode);
    }
    decltype(os::SyscallTable::open) saved_;
    static inline decltype(os::SyscallTable::open) real_ = nullptr;
};

// While alive, the data drive C: reports that many free bytes.
class FreeSpace {
public:
    explicit FreeSpace(long bytes) { ::setenv("KOLU_FREE_SPACE", ("C=" + std::to_string(bytes)).c_str(), 1); }
    ~FreeSpace() { ::unsetenv("KOLU_FREE_SPACE"); }
};

class FarmData : public ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        const auto& c = FarmCatalogue();
        for (size_t i = 0; i < c.names.size(); ++i) DBGEN(c.names[i], c.structures[i]);
        MANUTENZIONE(false);
        script = std::make_unique<kit::SeamScript>();
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto& e : script->shown) std::printf("shown: %s\n", e.text.c_str());
        script.reset();
        POPMSG();
        CLOSEALL();
        db::Select(1);
        ScratchData::TearDown();
    }

    // Appends a row in a free slot, keeping the index; returns its record number.
    static uint32_t Add(const std::string& table, const Row& fields) {
        db::SlotGuard back;
        db::Select(0);
        DBOPEN(false, "", table, "PEEK", true, false);
        ORDADD(table);
        db::WorkArea& a = db::Current();
        DBAPP();
        for (const auto& [name, value] : fields) a.fieldPut(a.fieldPos(name) - 1, value);
        a.commit();
        const uint32_t recno = a.recNo();
        DBCLOSE();
        return recno;
    }
    // One field of every undeleted row, in key order.
    static std::vector<Value> Column(const std::string& table, const std::string& field) {
        db::SlotGuard back;
        db::Select(0);
        DBOPEN(false, "", table, "PEEK", true, true);
        ORDADD(table);
        db::WorkArea& a = db::Current();
        std::vector<Value> out;
        for (a.goTop(); !a.eof(); a.skip(1)) out.push_back(a.fieldGet(a.fieldPos(field) - 1));
        DBCLOSE();
        return out;
    }
    static std::vector<std::string> TextColumn(const std::string& table, const std::string& field) {
        std::vector<std::string> out;
        for (const Value& v : Column(table, field)) out.push_back(RTRIM(v.text()));
        return out;
    }
    static size_t Rows(const std::string& table) {
        db::SlotGuard back;
        db::Select(0);
        DBOPEN(false, "", table, "PEEK", true, true);
        ORDADD(table);
        const size_t n = db::OrdKeyCount(db::Current());
        DBCLOSE();
        return n;
    }
    // A warehouse field of the item of that name (trailing blanks ignored); -1e9 when not found.
    static double Stock(const std::string& table, const std::string& name, const std::string& field = "") {
        const std::string f = !field.empty() ? field : table == "MAGMACC" ? "RESIDUO" : "GIACENZA";
        db::SlotGuard back;
        db::Select(0);
        DBOPEN(false, "", table, "PEEK", true, true);
        ORDADD(table);
        db::WorkArea& a = db::Current();
        const bool found = db::Seek(a, Value(PADR(name, 30)));
        const double v = found ? a.fieldGet(a.fieldPos(f) - 1).num() : -1e9;
        DBCLOSE();
        return v;
    }
    // Opens a table with its index in a slot of its own, left current, on the row whose text field
    // holds text (trailing blanks ignored), as a list form holds it.
    static int OpenAt(const std::string& table, const std::string& field, const std::string& text,
                      const std::string& alias = "") {
        const int slot = db::Select(0);
        DBOPEN(false, "", table, alias, true, false);
        ORDADD(table);
        db::WorkArea& a = db::Current();
        for (a.goTop(); !a.eof(); a.skip(1))
            if (RTRIM(a.fieldGet(a.fieldPos(field) - 1).text()) == text) break;
        return slot;
    }
    static std::string Code(int n) { return PADL(std::to_string(n), 10); }
    // A child list's slot on an empty row (to add) of the table, left current.
    static int List(const std::string& table) { return OpenAt(table, "", "\x01"); }
    // A warehouse item's stock (or residual value) set in place, as other copies' movements leave it.
    static void SetStock(const std::string& table, const std::string& name, double value) {
        db::SlotGuard back;
        OpenAt(table, table == "MAGMACC" ? "MACCHINA" : "MATERIALE", name, "SET");
        DBLOCK(true);
        db::Current().fieldPut(db::Current().fieldPos(table == "MAGMACC" ? "RESIDUO" : "GIACENZA") - 1, Value(value));
        DBCLOSE();
    }

    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const auto& e : script->shown)
            if (e.kind == "messagebox") texts.push_back(e.text);
        return texts;
    }

    // Starts records_helper in the scratch folder, the gate shut for it; returns its process id.
    pid_t SpawnHelper(std::vector<std::string> args) {
        if (!go.shut()) go.Shut(dir + "/go.lock");
        args.insert(args.begin(), dir);
        args.insert(args.begin(), std::string(KOLU_BIN_DIR) + "/records_helper");
        pid_t pid = ::fork();
        if (pid == 0) {
            kolu::test::ExecOrExit(args);
        }
        return pid;
    }
    // Lets every helper that waits for it go at once.
    void Go() { go.Open(); }

    std::unique_ptr<kit::SeamScript> script;
    Gate go;
};

}  // namespace kolu::test
