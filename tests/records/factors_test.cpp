// Stock that stays true while the farmer works: a phase's hours and a production's hectares
// changed after rows exist, rows saved for a parent that another copy deleted, and deletes and
// writes that fail half way.
#include <functional>

#include "platform/os/syscall.h"
#include "records/fasi.h"
#include "records/guasti.h"
#include "records/lib.h"
#include "records/macchine.h"
#include "records/manod.h"
#include "records/matcons.h"
#include "records/matguas.h"
#include "records/matprim.h"
#include "records/produzio.h"
#include "records/ripguas.h"
#include "records_fixture.h"

namespace db = kolu::db;
namespace os = kolu::os;
using kolu::Value;
using Texts = std::vector<std::string>;
using kolu::records::SaveMachine;
using kolu::records::SaveMaterial;

namespace {

// GRANO (5 ha) with ARATURA (8 h), a breakdown of it and a repair; the warehouses of the issue's
// measure: fuel 100, a tractor worth 10.000 at 12,50 an hour, urea 100.
class Factors : public kolu::test::FarmData {
protected:
    void SetUp() override {
        FarmData::SetUp();
        Add("MAGMACC", {{"MACCHINA", "TRATTORE"}, {"COSTO", 12.5}, {"VALORE", 10000.0}, {"RESIDUO", 10000.0}});
        Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 100}, {"PREZZO", 1.5}, {"SCORTA", 0}});
        Add("MAGPRIM", {{"MATERIALE", "UREA"}, {"GIACENZA", 100.0}, {"PREZZO", 3.0}, {"SCORTA", 0.0}});
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 3, 1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 5}});
        Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 8}});
        Add("GUASTI", {{"CODICE", Code(1)}, {"FASE", Code(1)}, {"GUASTO", "CINGHIA"}, {"PREZZO", 50.0}});
        Add("RIPARAZ", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 5, 1)}, {"GUASTO", "MOTORE"}, {"PREZZO", 90.0}});
        productions = OpenAt("PRODUZIO", "PRODUZIONE", "GRANO");
        phases = OpenAt("FASI", "FASE", "ARATURA");
    }
    static void CloseList(int slot) {
        db::Select(slot);
        DBCLOSE();
    }
    // The rows of the phase: a machine, 5 fuel an hour and 2,50 urea a hectare.
    void Rows() {
        const int m = List("MACCHINE");
        SaveMachine(true, "TRATTORE");
        CloseList(m);
        const int c = List("MATCONS");
        SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(5), Value(1.5));
        CloseList(c);
        const int p = List("MATPRIM");
        SaveMaterial(matprim::kUsage, true, "UREA", Value(2.5), Value(3.0));
        CloseList(p);
    }
    void Hours(int hours) {
        db::Select(phases);
        fasi::Write(false, {Value("ARATURA"), Value(hours)});
    }
    void Hectares(int hectares) {
        db::Select(productions);
        produzio::Write(false, {Value(MakeDate(2024, 3, 1)), Value("GRANO"), Value(hectares), Value(0)});
    }
    void ExpectStocks(double residuo, double gasolio, double urea, const std::string& step) {
        EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), residuo) << step;
        EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), gasolio) << step;
        EXPECT_EQ(Stock("MAGPRIM", "UREA"), urea) << step;
    }
    int productions = 0, phases = 0;
};

}  // namespace

// The measure: every change of hours or hectares moves the difference, and deleting the
// production then gives back exactly what is held, so every stock ends where it started.
TEST_F(Factors, ChangedHoursAndHectaresMoveTheDifferenceAndTheDeleteGivesAllBack) {
    Rows();
    ExpectStocks(9900, 60, 87.5, "rows of an 8-hour phase on 5 ha");
    struct Step {
        const char* what;
        bool hours;  // else hectares
        int value;
        double residuo, gasolio, urea;
    };
    const Step steps[] = {
        {"8 to 10 hours", true, 10, 9875, 50, 87.5},
        {"5 to 6 ha", false, 6, 9875, 50, 85},
        {"10 to 4 hours", true, 4, 9950, 80, 85},
        {"6 to 2 ha", false, 2, 9950, 80, 95},
        {"the same hours again", true, 4, 9950, 80, 95},
    };
    for (const Step& s : steps) {
        if (s.hours)
            Hours(s.value);
        else
            Hectares(s.value);
        ExpectStocks(s.residuo, s.gasolio, s.urea, s.what);
    }
    EXPECT_EQ(Column("FASI", "DURATA").at(0).num(), 4);
    EXPECT_EQ(Column("PRODUZIO", "TERRENO").at(0).num(), 2);
    CloseList(phases);  // back in the productions list
    db::Select(productions);
    produzio::ELIMINA(Code(1));
    ExpectStocks(10000, 100, 100, "production deleted");
    EXPECT_EQ(Shown(), Texts{"Confermi la cancellazione?"});
}

// A change whose movement is refused saves nothing: the hours or hectares stay, a movement of the
// other warehouse already made is put back, and the user reads which item and why.
TEST_F(Factors, ARefusedMovementKeepsTheOldHoursOrHectares) {
    Rows();
    SetStock("MAGCONS", "GASOLIO", -999990);
    Hours(10);  // the tractor's 25 first, then the fuel's 10: refused
    EXPECT_EQ(Shown(), Texts{"Movimento non eseguito:\r\nla giacenza del materiale GASOLIO\r\n"
                             "non può scendere sotto -999.999."});
    EXPECT_EQ(Column("FASI", "DURATA").at(0).num(), 8);
    ExpectStocks(9900, -999990, 87.5, "hours refused");
    script->shown.clear();
    SetStock("MAGPRIM", "UREA", -999999);
    Hectares(6);
    EXPECT_EQ(Shown(), Texts{"Movimento non eseguito:\r\nla giacenza della materia prima UREA\r\n"
                             "non può scendere sotto -999.999,99."});
    EXPECT_EQ(Column("PRODUZIO", "TERRENO").at(0).num(), 5);
    ExpectStocks(9900, -999990, -999999, "hectares refused");
    // Fewer hours give back: accepted.
    Hours(2);
    ExpectStocks(9975, -999960, -999999, "fewer hours");
}

// Another copy changes the phase's hours again and again while this one adds fuel rows to it: each
// row is taken at the hours its save read under the phase's lock, so after everything the stock
// is the start less every row at the final hours, and deleting the phase gives all of it back.
TEST_F(Factors, AnotherCopyChangingTheHoursWhileRowsAreAddedKeepsTheSum) {
    SetStock("MAGCONS", "GASOLIO", 100000);
    db::Select(phases);
    const pid_t hours = SpawnHelper({"hours", "1", "10", "3", "12", "1", "7", "9", "2", "11", "5", "6"});
    const pid_t adder = SpawnHelper({"addcons", "1", "40", "3"});
    Go();
    EXPECT_EQ(Join(hours), 0);
    EXPECT_EQ(Join(adder), 0);
    ASSERT_EQ(Column("MATCONS", "QUANTITA").size(), 40u);
    EXPECT_EQ(Column("FASI", "DURATA").at(0).num(), 6);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 100000 - 40 * 3 * 6);
    db::Select(phases);
    db::Current().skip(0);
    fasi::ELIMINA(Code(1));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 100000);
    EXPECT_EQ(FarmData::Rows("MATCONS"), 0u);
}

namespace {

// One kind of child row, saved after "another copy" deleted its parent.
struct Orphan {
    const char* name;
    const char* parent;       // the parent's table, deleted by the other copy
    const char* parentField;  // how the parent row is found
    const char* parentText;
    const char* child;        // the child's table
    const char* message;
    std::function<void()> save;
};

class Orphans : public Factors, public ::testing::WithParamInterface<Orphan> {};

const Orphan kOrphans[] = {
    {"Machine", "FASI", "FASE", "ARATURA", "MACCHINE", "la fase è stata cancellata", [] { SaveMachine(true, "TRATTORE"); }},
    {"Consumable", "FASI", "FASE", "ARATURA", "MATCONS", "la fase è stata cancellata",
     [] { SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(5), Value(1.5)); }},
    {"RawMaterial", "FASI", "FASE", "ARATURA", "MATPRIM", "la fase è stata cancellata",
     [] { SaveMaterial(matprim::kUsage, true, "UREA", Value(2), Value(3.0)); }},
    {"RawMaterialOfADeletedProduction", "PRODUZIO", "PRODUZIONE", "GRANO", "MATPRIM",
     "la produzione è stata cancellata", [] { SaveMaterial(matprim::kUsage, true, "UREA", Value(2), Value(3.0)); }},
    {"Labour", "FASI", "FASE", "ARATURA", "MANOD", "la fase è stata cancellata",
     [] { manod::Write(true, {Value("MARIO"), Value(10.0)}); }},
    {"Breakdown", "FASI", "FASE", "ARATURA", "GUASTI", "la fase è stata cancellata",
     [] { guasti::Write(true, {Value("TUBO"), Value(10.0), Value(false)}); }},
    {"BreakdownMaterial", "GUASTI", "GUASTO", "CINGHIA", "MATGUAS", "il guasto è stato cancellato",
     [] { SaveMaterial(matguas::kUsage, true, "GASOLIO", Value(5), Value(1.5)); }},
    {"RepairMaterial", "RIPARAZ", "GUASTO", "MOTORE", "RIPGUAS", "la riparazione è stata cancellata",
     [] { SaveMaterial(ripguas::kUsage, true, "GASOLIO", Value(5), Value(1.5)); }},
    {"Phase", "PRODUZIO", "PRODUZIONE", "GRANO", "FASI", "la produzione è stata cancellata",
     [] { fasi::Write(true, {Value("SEMINA"), Value(3)}); }},
};

}  // namespace

// The parent's list still shows it; the save finds it deleted under its lock and saves nothing.
TEST_P(Orphans, AreNotSavedAndMoveNothing) {
    const Orphan& o = GetParam();
    if (std::string(o.parent) == "GUASTI") OpenAt("GUASTI", "GUASTO", "CINGHIA");
    if (std::string(o.parent) == "RIPARAZ") OpenAt("RIPARAZ", "GUASTO", "MOTORE");
    const size_t before = FarmData::Rows(o.child);
    {
        db::SlotGuard back;
        OpenAt(o.parent, o.parentField, o.parentText, "OTHER");
        DBDEL();
        DBCLOSE();
    }
    if (std::string(o.child) != "FASI") List(o.child);
    else db::Select(phases);
    o.save();
    EXPECT_EQ(Shown(), Texts{std::string("Operazione non eseguita:\r\n") + o.message + "\r\nda un'altra stazione."});
    EXPECT_EQ(FarmData::Rows(o.child), before);
    ExpectStocks(10000, 100, 100, o.name);
}

INSTANTIATE_TEST_SUITE_P(Children, Orphans, ::testing::ValuesIn(kOrphans),
                         [](const auto& info) { return std::string(info.param.name); });

// A real second copy deletes the phase while this one keeps adding fuel rows to it from its open
// list: each row is either given back by the delete or refused; none is left behind.
TEST_F(Factors, APhaseDeletedByAnotherCopyWhileRowsAreAddedLeavesNoOrphan) {
    const int list = List("MATCONS");
    const pid_t other = SpawnHelper({"elimfase", "1"});
    Go();
    const std::string gone = "Operazione non eseguita:\r\nla fase è stata cancellata\r\nda un'altra stazione.";
    int saves = 0;
    for (; saves < 2000 && (Shown().empty() || Shown().back() != gone); ++saves) {
        db::Select(list);
        SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(1), Value(1.5));
    }
    EXPECT_EQ(Join(other), 0);
    ASSERT_FALSE(Shown().empty());
    EXPECT_EQ(Shown().back(), gone);
    EXPECT_EQ(FarmData::Rows("FASI"), 0u);
    EXPECT_EQ(FarmData::Rows("MATCONS"), 0u);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 100);
}

namespace {

// Every write of an operation fails in turn (EIO), and after each the fuel held by the
// phase's rows, at the phase's hours as stored, is what left the warehouse.
class HalfDone : public Factors {
protected:
    void ExpectRowsAndStockAgree(const std::string& step) {
        double held = 0;
        for (const Value& q : Column("MATCONS", "QUANTITA")) held += q.num();
        const double hours = Column("FASI", "DURATA").at(0).num();
        EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 100 - held * hours) << step;
    }
    // Runs op with its n-th write failing, for n = 1, 2, ... until op gets through; the writes are
    // the data written and the flushes to the device.
    void FailEachWrite(const std::string& what, const std::function<void()>& before, const std::function<void()>& op) {
        for (os::Sys kind : {os::Sys::Pwrite, os::Sys::Fsync}) {
            const std::string name = what + (kind == os::Sys::Pwrite ? ", write " : ", flush ");
            for (int n = 1;; ++n) {
                ASSERT_LT(n, 200) << name << ": still failing";
                before();
                script->shown.clear();
                os::ClearSyscallFaults();
                os::FailSyscall(kind, n, EIO);
                try {
                    op();
                } catch (...) {
                }
                const bool reached = os::SyscallCount(kind) >= n;
                os::ClearSyscallFaults();
                ExpectRowsAndStockAgree(name + std::to_string(n));
                if (HasFailure() || !reached) break;
            }
        }
    }
    // The fuel list on its first row, read again.
    void OnFirstRow(int list) {
        db::Select(list);
        db::Current().goTop();
    }
};

}  // namespace

TEST_F(HalfDone, AUsageRowDeleteThatFailsKeepsRowsAndStockAgreeing) {
    const int list = List("MATCONS");
    FailEachWrite(
        "delete",
        [&] {
            OnFirstRow(list);
            if (db::Current().eof()) SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(3), Value(1.5));
            OnFirstRow(list);
        },
        [] { matcons::ELIMINA(); });
}

TEST_F(HalfDone, AUsageRowWriteThatFailsKeepsRowsAndStockAgreeing) {
    const int list = List("MATCONS");
    FailEachWrite("add", [&] { db::Select(list); },
                 [] { SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(2), Value(1.5)); });
    int q = 1;
    FailEachWrite("modify", [&] { OnFirstRow(list); },
                 [&] { SaveMaterial(matcons::kUsage, false, "GASOLIO", Value(q++ % 4 + 1), Value(1.5)); });
}

TEST_F(HalfDone, AnHoursChangeThatFailsKeepsRowsAndStockAgreeing) {
    const int list = List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(2), Value(1.5));
    CloseList(list);
    int hours = 8;
    FailEachWrite("hours", [] {}, [&] {
        hours = hours == 8 ? 3 : 8;
        Hours(hours);
    });
}
