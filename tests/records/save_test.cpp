// The saves of the record dialogs: record codes and parent links on add, a modify of a row that
// another copy deleted, the usage rows' old values, the warehouses' unique names, the disk test.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include "../engine/kill_at.h"
#include "records/contrib.h"
#include "records/fasi.h"
#include "records/lib.h"
#include "records/magcons.h"
#include "records/magmacc.h"
#include "records/magprim.h"
#include "records/produzio.h"
#include "records_fixture.h"

namespace db = kolu::db;
using kolu::Value;
using kolu::records::WarehouseSave;
using Texts = std::vector<std::string>;

namespace {

class Saves : public kolu::test::FarmData {};

// A copy of a table in another slot under another alias, as another copy of the program sees it.
void DeleteElsewhere(const std::string& table, uint32_t recno) {
    db::SlotGuard back;
    db::Select(0);
    DBOPEN(false, "", table, "OTHER", true, false);
    ORDADD(table);
    db::Current().goTo(recno);
    DBDEL();
    DBCLOSE();
}

}  // namespace

TEST_F(Saves, AnAddNumbersTheRecordAndWritesTheParentsCode) {
    Add("PRODUZIO", {{"CODICE", Code(7)}, {"DATA", MakeDate(2024, 1, 1)}, {"PRODUZIONE", "ORZO"}, {"TERRENO", 2}});
    OpenAt("PRODUZIO", "PRODUZIONE", "ORZO");
    produzio::Write(true, {Value(MakeDate(2024, 2, 1)), Value("GRANO"), Value(4), Value(1234.5)});
    db::WorkArea& p = db::Current();
    EXPECT_EQ(p.fieldGet(0).text(), Code(8));
    EXPECT_EQ(RTRIM(p.fieldGet(2).text()), "GRANO");
    EXPECT_EQ(p.fieldGet(3).num(), 4);
    EXPECT_EQ(p.fieldGet(4).num(), 1234.5);
    EXPECT_TRUE(p.lockFile());  // every lock was released
    p.unlockAll();

    // Phases are numbered over the whole table, not per production.
    Add("FASI", {{"CODICE", Code(3)}, {"PRODUZIONE", Code(7)}, {"FASE", "ARATURA"}, {"DURATA", 8}});
    OpenAt("FASI", "FASE", "ARATURA");
    fasi::Write(true, {Value("SEMINA"), Value(5)});
    db::WorkArea& f = db::Current();
    EXPECT_EQ(f.fieldGet(0).text(), Code(4));
    EXPECT_EQ(f.fieldGet(1).text(), Code(8));
    EXPECT_EQ(RTRIM(f.fieldGet(2).text()), "SEMINA");
    EXPECT_EQ(f.fieldGet(3).num(), 5);
}

// A row without a record code comes back with the new values; one with a code stays deleted (the
// tests between processes show why).
TEST_F(Saves, AModifyBringsBackARowWithoutACodeThatAnotherCopyDeleted) {
    Add("CONTRIB", {{"CONTRIBUTO", "PAC"}, {"IMPORTO", 100.0}});
    OpenAt("CONTRIB", "CONTRIBUTO", "PAC");
    DeleteElsewhere("CONTRIB", 1);
    contrib::Write(false, {Value("PAC 2024"), Value(120.0)});
    EXPECT_EQ(TextColumn("CONTRIB", "CONTRIBUTO"), Texts{"PAC 2024"});
    EXPECT_TRUE(Shown().empty());
}

// A usage row's save gives back the row as stored under the lock: nothing for an add, nothing
// for a row that another copy deleted (it gave it back already).
TEST_F(Saves, AUsageRowGivesBackWhatWasStoredUnderTheLock) {
    Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 100}, {"PREZZO", 1.5}, {"SCORTA", 0}});
    Add("MAGCONS", {{"MATERIALE", "OLIO"}, {"GIACENZA", 100}, {"PREZZO", 9.0}, {"SCORTA", 0}});
    Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 8}});
    OpenAt("FASI", "FASE", "ARATURA");
    OpenAt("MATCONS", "MATERIALE", "");
    auto write = [](bool lAdd, const char* name, int quantity) {
        return kolu::records::WriteUsage(lAdd, {{"MATERIALE", Value(name)}, {"QUANTITA", Value(quantity)}}, "FASI",
                                         "FASE", "QUANTITA", "MAGCONS", 1);
    };
    EXPECT_TRUE(write(true, "GASOLIO", 3));
    EXPECT_EQ(db::Current().fieldGet(0).text(), Code(1));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 97);

    // Another copy changed the quantity meanwhile: that is what is given back.
    {
        db::SlotGuard back;
        const uint32_t recno = db::Current().recNo();
        db::Select(0);
        DBOPEN(false, "", "MATCONS", "OTHER", true, false);
        db::Current().goTo(recno);
        DBLOCK(true);
        db::Current().fieldPut(2, Value(7));
        db::Current().commit();
        DBCLOSE();
    }
    EXPECT_TRUE(write(false, "OLIO", 4));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 104);
    EXPECT_EQ(Stock("MAGCONS", "OLIO"), 96);

    DeleteElsewhere("MATCONS", db::Current().recNo());
    EXPECT_TRUE(write(false, "OLIO", 5));
    EXPECT_EQ(Stock("MAGCONS", "OLIO"), 91);
    EXPECT_EQ(TextColumn("MATCONS", "MATERIALE"), Texts{"OLIO"});
    EXPECT_EQ(Column("MATCONS", "QUANTITA").at(0).num(), 5);
}

TEST_F(Saves, AWarehouseNameIsUniqueUnderTheFileLock) {
    OpenAt("MAGCONS", "MATERIALE", "");
    EXPECT_TRUE(WarehouseSave(magcons::kWarehouse, true, {Value("GASOLIO"), Value(100), Value(1.5), Value(10)}, true));
    EXPECT_TRUE(WarehouseSave(magcons::kWarehouse, true, {Value("OLIO"), Value(-5), Value(9.0), Value(0)}, true));
    EXPECT_FALSE(WarehouseSave(magcons::kWarehouse, true, {Value("GASOLIO"), Value(1), Value(1.0), Value(1)}, true));
    EXPECT_EQ(Shown(), Texts{"Materiale già presente."});
    EXPECT_EQ(TextColumn("MAGCONS", "MATERIALE"), (Texts{"GASOLIO", "OLIO"}));
    EXPECT_TRUE(db::Current().lockFile());  // the refusal let the lock go
    db::Current().unlockAll();

    // OLIO is current: keeping its name makes no check, taking GASOLIO's is refused.
    EXPECT_EQ(RTRIM(db::Current().fieldGet(0).text()), "OLIO");
    EXPECT_TRUE(WarehouseSave(magcons::kWarehouse, false, {Value("OLIO"), Value(-5), Value(9.5), Value(0)}, false));
    EXPECT_FALSE(WarehouseSave(magcons::kWarehouse, false, {Value("GASOLIO"), Value(-5), Value(9.5), Value(0)}, false));
    EXPECT_EQ(Stock("MAGCONS", "OLIO", "PREZZO"), 9.5);

    OpenAt("MAGMACC", "MACCHINA", "");
    EXPECT_TRUE(WarehouseSave(magmacc::kWarehouse, true,
                              {Value("TRATTORE"), Value(12.5), Value(10000.0), Value(10000.0)}, true));
    EXPECT_FALSE(
        WarehouseSave(magmacc::kWarehouse, true, {Value("TRATTORE"), Value(1.0), Value(1.0), Value(1.0)}, true));
    OpenAt("MAGPRIM", "MATERIALE", "");
    EXPECT_TRUE(WarehouseSave(magprim::kWarehouse, true, {Value("SEME"), Value(50.0), Value(3.0), Value(0.0)}, true));
    EXPECT_FALSE(WarehouseSave(magprim::kWarehouse, true, {Value("SEME"), Value(1.0), Value(1.0), Value(0.0)}, true));
    EXPECT_EQ(Shown(), (Texts{"Materiale già presente.", "Materiale già presente.", "Macchina già presente.",
                              "Materiale già presente."}));
}

// A form opened on an item and saved later keeps the movements other copies made meanwhile,
// unless its user typed a new stock.
TEST_F(Saves, AWarehouseEditKeepsTheStockUnlessTheUserChangedIt) {
    Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 100}, {"PREZZO", 1.5}, {"SCORTA", 10}});
    Add("MAGMACC", {{"MACCHINA", "TRATTORE"}, {"COSTO", 12.5}, {"VALORE", 10000.0}, {"RESIDUO", 10000.0}});
    OpenAt("MAGCONS", "MATERIALE", "GASOLIO", "FORM");
    EXPECT_TRUE(RESTCONS("GASOLIO", 3, -8));
    EXPECT_TRUE(
        WarehouseSave(magcons::kWarehouse, false, {Value("GASOLIO"), Value(100), Value(1.8), Value(10)}, false));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 76);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO", "PREZZO"), 1.8);
    EXPECT_TRUE(WarehouseSave(magcons::kWarehouse, false, {Value("GASOLIO"), Value(200), Value(1.8), Value(10)}, true));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 200);

    OpenAt("MAGMACC", "MACCHINA", "TRATTORE", "FORM2");
    EXPECT_TRUE(RESTMACC("TRATTORE", -8));
    EXPECT_TRUE(WarehouseSave(magmacc::kWarehouse, false,
                              {Value("TRATTORE"), Value(15.0), Value(10000.0), Value(10000.0)}, false));
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 9900);
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE", "COSTO"), 15);
}

TEST_F(Saves, TheDiskTestRefusesAProtectedOrFullDataDrive) {
    EXPECT_TRUE(kolu::records::DiskTest());
    {
        kolu::test::WriteProtected protect;
        EXPECT_FALSE(kolu::records::DiskTest());
    }
    {
        kolu::test::FreeSpace full(8191);
        EXPECT_FALSE(kolu::records::DiskTest());
    }
    {
        kolu::test::FreeSpace enough(8192);
        EXPECT_TRUE(kolu::records::DiskTest());
    }
    EXPECT_EQ(Shown(), (Texts{"Disco protetto da scrittura.", "Spazio su disco insufficiente."}));
}

// A copy killed before each change to the disk of a production's add in turn (the N-th write,
// truncation, creating open, rename or unlink, for every N) leaves the productions as they were or
// with the new one, code and all: never a blank row, and the index holds exactly the rows.
TEST_F(Saves, AnAddKilledBeforeAnyOfItsChangesLeavesNoBlankRow) {
    Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 1, 1)}, {"PRODUZIONE", "ORZO"}, {"TERRENO", 2}});
    Add("PRODUZIO", {{"CODICE", Code(2)}, {"DATA", MakeDate(2024, 3, 1)}, {"PRODUZIONE", "MAIS"}, {"TERRENO", 3}});
    CLOSEALL();
    const auto slurp = [](const std::string& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string table = slurp("PRODUZIO.DBF"), bag = slurp("PRODUZIO.NTX");
    int points = 0;
    for (long at = 1;; ++at) {
        std::ofstream("PRODUZIO.DBF", std::ios::binary | std::ios::trunc) << table;
        std::ofstream("PRODUZIO.NTX", std::ios::binary | std::ios::trunc) << bag;
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a copy left behind ends with the test
            OpenAt("PRODUZIO", "PRODUZIONE", "ORZO");
            kolu::test::KillAt::Arm(at);
            produzio::Write(true, {Value(MakeDate(2024, 2, 1)), Value("GRANO"), Value(4), Value(0)});
            CLOSEALL();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const bool finished = WIFEXITED(status);
        ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL) << "status " << status;
        const std::string where = "killed before change " + std::to_string(at);
        // Every row in record order, then the index's walk (by date).
        Texts rows;
        {
            db::SlotGuard back;
            db::Select(0);
            DBOPEN(false, "", "PRODUZIO", "PEEK", true, true);
            db::WorkArea& a = db::Current();
            for (uint32_t r = 1; r <= a.lastRec(); ++r) {
                a.goTo(r);
                rows.push_back(ALLTRIM(a.fieldGet(0).text()) + " " + RTRIM(a.fieldGet(2).text()));
            }
            DBCLOSE();
        }
        const Texts before = {"1 ORZO", "2 MAIS"}, after = {"1 ORZO", "2 MAIS", "3 GRANO"};
        EXPECT_TRUE(rows == before || rows == after) << where << ": " << rows.size() << " rows, the last '" << rows.back() << "'";
        EXPECT_EQ(TextColumn("PRODUZIO", "PRODUZIONE"), rows == after ? Texts({"ORZO", "GRANO", "MAIS"}) : Texts({"ORZO", "MAIS"}))
            << where;
        if (HasFailure() || finished) break;
        ++points;
    }
    EXPECT_GT(points, 2);
}
