// Several copies of the program on the same farm tables, as real processes.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <map>
#include <set>

#include "engine/lockscheme.h"
#include "records/fasi.h"
#include "records/guasti.h"
#include "records/lib.h"
#include "records/magcons.h"
#include "records/magmacc.h"
#include "records/magprim.h"
#include "records/matcons.h"
#include "records/produzio.h"
#include "records/riparaz.h"
#include "records_fixture.h"

namespace db = kolu::db;
using kolu::Value;
using kolu::records::WarehouseSave;

namespace {

class Copies : public kolu::test::FarmData {
protected:
    void SetUp() override {
        FarmData::SetUp();
        Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 1000}, {"PREZZO", 1.5}, {"SCORTA", 10}});
    }
    // Starts one helper per argument list, lets them go at once and waits for them all.
    void RunAll(const std::vector<std::vector<std::string>>& runs) {
        std::vector<pid_t> pids;
        for (const auto& args : runs) pids.push_back(SpawnHelper(args));
        Go();
        for (pid_t pid : pids) EXPECT_EQ(Join(pid), 0);
    }
    // 20 fuel rows of quantity 2 in phase 1, already taken from the stock.
    void UsageRows() {
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 1}});
        Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 1}});
        for (int i = 0; i < 20; ++i) {
            Add("MATCONS", {{"FASE", Code(1)}, {"MATERIALE", "GASOLIO"}, {"QUANTITA", 2}, {"PREZZO", 1.5}});
            RESTCONS("GASOLIO", 2, -1);
        }
        ASSERT_EQ(Stock("MAGCONS", "GASOLIO"), 960);
    }
    // The stock is the start less what the rows still present hold.
    void ExpectStockMatchesTheRows() {
        double held = 0;
        for (const Value& q : Column("MATCONS", "QUANTITA")) held += q.num();
        EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1000 - held);
    }
};

}  // namespace

TEST_F(Copies, TwoAddingAtOnceGetUniqueCodesAndKeepEveryRow) {
    RunAll({{"addprod", "40"}, {"addprod", "40"}});
    std::set<std::string> codes;
    for (const std::string& c : TextColumn("PRODUZIO", "CODICE")) codes.insert(ALLTRIM(c));
    EXPECT_EQ(codes.size(), 80u);
    EXPECT_EQ(*codes.begin(), "1");
    EXPECT_EQ(Rows("PRODUZIO"), 80u);
}

// Each copy moves one item 50 times, 30 times -1 and 20 times +1: none of the additions is lost.
TEST_F(Copies, EightMovingOneItemAddUpExactly) {
    RunAll(std::vector<std::vector<std::string>>(8, {"move", "GASOLIO", "50"}));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1000 - 8 * 10);
}

TEST_F(Copies, TwoDeletingTheSameUsageRowsGiveEachBackOnce) {
    UsageRows();
    RunAll({{"giveback", "MATCONS", "1", "20"}, {"giveback", "MATCONS", "1", "20"}});
    EXPECT_EQ(Rows("MATCONS"), 0u);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1000);
}

TEST_F(Copies, AModifyRacingADeleteKeepsTheStockTrue) {
    UsageRows();
    RunAll({{"modify", "MATCONS", "1", "20", "5"}, {"giveback", "MATCONS", "1", "20"}});
    ExpectStockMatchesTheRows();
}

TEST_F(Copies, TwoDeletingTheSamePhaseGiveEachRowBackOnce) {
    UsageRows();
    RunAll({{"elimfase", "1"}, {"elimfase", "1"}});
    EXPECT_EQ(Rows("MATCONS"), 0u);
    EXPECT_EQ(Rows("FASI"), 0u);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1000);
}

// A price corrected in a form that stayed open while another copy moved the stock: the save
// keeps every movement.
TEST_F(Copies, APriceEditKeepsTheMovementsOfAnotherCopy) {
    OpenAt("MAGCONS", "MATERIALE", "GASOLIO", "FORM");
    const std::vector<Value> loaded = {Value("GASOLIO"), Value(1000), Value(1.5), Value(10)};
    const pid_t mover = SpawnHelper({"move", "GASOLIO", "50"});
    Go();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(WarehouseSave(magcons::kWarehouse, false, {loaded[0], loaded[1], Value(1.5 + i / 100.0), loaded[3]},
                                  false));
    EXPECT_EQ(Join(mover), 0);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 990);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO", "PREZZO"), 1.69);
}

namespace {

// A breakdown and a repair, each with 20 materials of quantity 2 already taken from the stock.
class MaterialCopies : public Copies {
protected:
    void SetUp() override {
        Copies::SetUp();
        Add("GUASTI", {{"CODICE", Code(1)}, {"FASE", Code(1)}, {"GUASTO", "CINGHIA"}, {"PREZZO", 50.0}});
        Add("RIPARAZ", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 5, 1)}, {"GUASTO", "MOTORE"}, {"PREZZO", 90.0}});
        for (const char* table : {"MATGUAS", "RIPGUAS"})
            for (int i = 0; i < 20; ++i) {
                Add(table, {{table == std::string("MATGUAS") ? "GUASTO" : "RIPARAZ", Code(1)},
                            {"MATERIALE", "GASOLIO"},
                            {"QUANTITA", 2},
                            {"PREZZO", 1.5}});
                RESTCONS("GASOLIO", 2, -1);
            }
        ASSERT_EQ(Stock("MAGCONS", "GASOLIO"), 920);
    }
    double Held() {
        double held = 0;
        for (const char* table : {"MATGUAS", "RIPGUAS"})
            for (const Value& q : Column(table, "QUANTITA")) held += q.num();
        return held;
    }
};

}  // namespace

TEST_F(MaterialCopies, TwoDeletingTheSameBreakdownGiveEachMaterialBackOnce) {
    RunAll({{"elimguas", "1"}, {"elimguas", "1"}});
    EXPECT_EQ(Rows("GUASTI"), 0u);
    EXPECT_EQ(Rows("MATGUAS"), 0u);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 960);
}

// The materials the other copy changes are either given back by the delete or kept, charged at
// their new quantity: the stock always matches the rows that remain.
TEST_F(MaterialCopies, ARepairDeletedWhileAnotherCopyChangesItsMaterials) {
    RunAll({{"elimrip", "1"}, {"modify", "RIPGUAS", "1", "20", "5"}});
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1000 - Held());
    EXPECT_EQ(Rows("MATGUAS"), 20u);
}

namespace {

// This copy's modify of a row of code 1, on the lists as its forms hold them, and how its refusal
// names the row.
struct Replaced {
    const char* table;
    const char* nameField;  // the field that tells the other copy's new row apart
    const char* message;
    void (*save)();
    const char* note;  // what a row brought back is told, the rows its delete took gone
};
void PrintTo(const Replaced& r, std::ostream* os) {
    *os << r.table;
}

class CodeGivenAgain : public kolu::test::FarmData, public ::testing::WithParamInterface<Replaced> {
protected:
    void SetUp() override {
        FarmData::SetUp();
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 1, 1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 2}});
        Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 8}});
        Add("GUASTI", {{"CODICE", Code(1)}, {"FASE", Code(1)}, {"GUASTO", "CINGHIA"}, {"PREZZO", 50.0}});
        Add("RIPARAZ", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 5, 1)}, {"GUASTO", "MOTORE"}, {"PREZZO", 90.0}});
    }
};

}  // namespace

// Another copy deletes the row this copy's form is open on and adds a new one, which takes the
// freed code (the code of a deleted last row is given again). The modify must not bring the
// deleted row back: two live rows would share the code, and the new row's children would show
// under both. It is refused and writes nothing.
TEST_P(CodeGivenAgain, AModifyDoesNotBringBackARowWhoseCodeAnotherCopyGaveAgain) {
    const Replaced& c = GetParam();
    OpenAt("PRODUZIO", "CODICE", Code(1), "PRODUZIO");
    OpenAt("FASI", "CODICE", Code(1), "FASI");
    if (db::SlotOfAlias(c.table) == 0) OpenAt(c.table, "CODICE", Code(1), c.table);
    db::SelectAlias(c.table);
    const pid_t other = SpawnHelper({"replace", c.table, "1"});
    ASSERT_EQ(Join(other), 0);
    ASSERT_EQ(TextColumn(c.table, c.nameField), std::vector<std::string>{"NUOVO"});
    c.save();
    EXPECT_EQ(TextColumn(c.table, "CODICE"), std::vector<std::string>{Code(1)});
    EXPECT_EQ(TextColumn(c.table, c.nameField), std::vector<std::string>{"NUOVO"});
    EXPECT_EQ(Shown(), std::vector<std::string>{std::string("Operazione non eseguita:\r\n") + c.message +
                                               "\r\nda un'altra stazione."});
}

namespace {

// Each save writes "CAMBIATO" into the name field.
const Replaced kCoded[] = {
    {"PRODUZIO", "PRODUZIONE", "la produzione è stata cancellata",
     [] { produzio::Write(false, {Value(MakeDate(2024, 1, 2)), Value("CAMBIATO"), Value(3), Value(0)}); },
     "La produzione era stata cancellata da un'altra stazione\r\ned è stata ripristinata senza le sue fasi,\r\n"
     "le macchine, i materiali, la manodopera e i guasti."},
    {"FASI", "FASE", "la fase è stata cancellata", [] { fasi::Write(false, {Value("CAMBIATO"), Value(10)}); },
     "La fase era stata cancellata da un'altra stazione\r\ned è stata ripristinata senza le macchine,\r\n"
     "i materiali, la manodopera e i guasti."},
    {"GUASTI", "GUASTO", "il guasto è stato cancellato",
     [] { guasti::Write(false, {Value("CAMBIATO"), Value(60.0), Value(false)}); },
     "Il guasto era stato cancellato da un'altra stazione\r\ned è stato ripristinato senza i suoi materiali."},
    {"RIPARAZ", "GUASTO", "la riparazione è stata cancellata",
     [] { riparaz::Write(false, {Value(MakeDate(2024, 5, 2)), Value("CAMBIATO"), Value(95.0), Value(true)}); },
     "La riparazione era stata cancellata da un'altra stazione\r\ned è stata ripristinata senza i suoi materiali."},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Copies, CodeGivenAgain, ::testing::ValuesIn(kCoded),
                         [](const ::testing::TestParamInfo<Replaced>& info) { return std::string(info.param.table); });

namespace {

// Two rows of each coded table, codes 1 and 2, all under production 1 and phase 1; this copy's
// forms on the row of one code in the table of the case.
class CodeNobodyTook : public kolu::test::FarmData, public ::testing::WithParamInterface<std::tuple<Replaced, bool>> {
protected:
    void SetUp() override {
        FarmData::SetUp();
        for (int code : {1, 2}) {
            auto name = [&](const char* table) { return Value(code == 1 ? kNames.at(table).first : kNames.at(table).second); };
            Add("PRODUZIO", {{"CODICE", Code(code)}, {"DATA", MakeDate(2024, code, 1)}, {"PRODUZIONE", name("PRODUZIO")},
                             {"TERRENO", 2}});
            Add("FASI", {{"CODICE", Code(code)}, {"PRODUZIONE", Code(1)}, {"FASE", name("FASI")}, {"DURATA", 8}});
            Add("GUASTI", {{"CODICE", Code(code)}, {"FASE", Code(1)}, {"GUASTO", name("GUASTI")}, {"PREZZO", 50.0}});
            Add("RIPARAZ", {{"CODICE", Code(code)}, {"DATA", MakeDate(2024, 4 + code, 1)}, {"GUASTO", name("RIPARAZ")},
                            {"PREZZO", 90.0}});
        }
    }
    // The names of the rows of codes 1 and 2.
    static inline const std::map<std::string, std::pair<std::string, std::string>> kNames = {
        {"PRODUZIO", {"GRANO", "ORZO"}},
        {"FASI", {"ARATURA", "SEMINA"}},
        {"GUASTI", {"CINGHIA", "FRIZIONE"}},
        {"RIPARAZ", {"MOTORE", "FRENI"}},
    };
    static void OpenFormsAt(const std::string& table, int code) {
        OpenAt("PRODUZIO", "CODICE", Code(table == "PRODUZIO" ? code : 1), "PRODUZIO");
        OpenAt("FASI", "CODICE", Code(table == "FASI" ? code : 1), "FASI");
        if (db::SlotOfAlias(table) == 0) OpenAt(table, "CODICE", Code(code), table);
        db::SelectAlias(table);
    }
    // The live rows' names by code.
    static std::map<std::string, std::string> Names(const std::string& table, const std::string& field) {
        const std::vector<std::string> codes = TextColumn(table, "CODICE"), names = TextColumn(table, field);
        std::map<std::string, std::string> out;
        for (size_t i = 0; i < codes.size(); ++i) out[ALLTRIM(codes[i])] = names[i];
        return out;
    }
};

}  // namespace

// Another copy deletes the row this copy's form is open on, and either adds a row, which takes the
// next code as the deleted row's is not the last, or adds nothing after deleting the last code.
// No live row holds the code: the modify brings the row back with the new values, and the farmer
// reads that its children did not come back with it.
TEST_P(CodeNobodyTook, AModifyBringsBackARowWhoseCodeIsFree) {
    const auto& [c, last] = GetParam();
    OpenFormsAt(c.table, last ? 2 : 1);
    const pid_t other = SpawnHelper({last ? "remove" : "replace", c.table, last ? "2" : "1"});
    ASSERT_EQ(Join(other), 0);
    c.save();
    const auto& [first, second] = kNames.at(c.table);
    if (last)
        EXPECT_EQ(Names(c.table, c.nameField), (std::map<std::string, std::string>{{"1", first}, {"2", "CAMBIATO"}}));
    else
        EXPECT_EQ(Names(c.table, c.nameField),
                  (std::map<std::string, std::string>{{"1", "CAMBIATO"}, {"2", second}, {"3", "NUOVO"}}));
    EXPECT_EQ(Shown(), std::vector<std::string>{c.note});
}

INSTANTIATE_TEST_SUITE_P(Copies, CodeNobodyTook, ::testing::Combine(::testing::ValuesIn(kCoded), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Replaced, bool>>& info) {
                             return std::string(std::get<0>(info.param).table) +
                                    (std::get<1>(info.param) ? "_LastCode" : "_CodeInTheMiddle");
                         });

// A phase whose production another copy deleted stays deleted, though its code is free: it would
// come back under no production.
TEST_F(CodeNobodyTook, APhaseOfADeletedProductionStaysDeleted) {
    OpenFormsAt("FASI", 1);
    const pid_t other = SpawnHelper({"remove", "PRODUZIO", "1"});
    ASSERT_EQ(Join(other), 0);
    kCoded[1].save();
    EXPECT_EQ(Rows("FASI"), 0u);
    EXPECT_EQ(Shown(), std::vector<std::string>{"Operazione non eseguita:\r\nla produzione è stata cancellata\r\n"
                                                "da un'altra stazione."});
}

namespace {

// A warehouse holding FILTRO, and the modify of its third field (value or price) to 300 in a form
// opened before another copy deleted it.
struct Store {
    const char* table;
    const kolu::records::Warehouse* w;
};
void PrintTo(const Store& s, std::ostream* os) {
    *os << s.table;
}

class ItemDeletedMeanwhile : public kolu::test::FarmData, public ::testing::WithParamInterface<Store> {
protected:
    void SetUp() override {
        FarmData::SetUp();
        const Store& s = GetParam();
        for (const char* name : {"FILTRO", "OLIO"}) {
            kolu::test::Row row = {{Field(0), Value(name)}};
            for (size_t i = 1; i < 4; ++i) row.emplace_back(Field(i), Value(10.0 * double(i)));
            Add(s.table, row);
        }
        OpenAt(s.table, Field(0), "FILTRO", s.table);
    }
    static std::string Field(size_t i) { return GetParam().w->aFields.at(i).cField; }
    // Saves the form as loaded with the third field changed.
    bool SaveChanged() {
        std::vector<Value> values = {Value("FILTRO"), Value(10.0), Value(300.0), Value(30.0)};
        return kolu::records::WarehouseSave(*GetParam().w, false, values, false);
    }
    // The third field of each live FILTRO.
    static std::vector<double> Filters() {
        std::vector<double> out;
        const std::vector<std::string> names = TextColumn(GetParam().table, Field(0));
        const std::vector<Value> values = Column(GetParam().table, Field(2));
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == "FILTRO") out.push_back(values[i].num());
        return out;
    }
};

}  // namespace

// No item has the name: the item comes back with the new values.
TEST_P(ItemDeletedMeanwhile, NobodyTookItsNameItComesBack) {
    ASSERT_EQ(Join(SpawnHelper({"item", GetParam().table, "FILTRO"})), 0);
    EXPECT_TRUE(SaveChanged());
    EXPECT_EQ(Filters(), std::vector<double>{300});
    EXPECT_EQ(Shown(), std::vector<std::string>{});
}

// The other copy added the name again: bringing the item back would make two of one name, of
// which the movements find only one. The save is refused and writes nothing.
TEST_P(ItemDeletedMeanwhile, ItsNameTakenAgainTheSaveIsRefused) {
    ASSERT_EQ(Join(SpawnHelper({"item", GetParam().table, "FILTRO", "again"})), 0);
    EXPECT_TRUE(SaveChanged());
    EXPECT_EQ(Filters(), std::vector<double>{7});
    EXPECT_EQ(Shown(), std::vector<std::string>{"Operazione non eseguita:\r\nla registrazione è stata cancellata\r\n"
                                                "da un'altra stazione."});
}

INSTANTIATE_TEST_SUITE_P(Copies, ItemDeletedMeanwhile,
                         ::testing::Values(Store{"MAGMACC", &magmacc::kWarehouse}, Store{"MAGCONS", &magcons::kWarehouse},
                                           Store{"MAGPRIM", &magprim::kWarehouse}),
                         [](const ::testing::TestParamInfo<Store>& info) { return std::string(info.param.table); });

namespace {

// A save whose stock movement is refused, while a second copy waits to save into the same phase
// and warehouses: the second copy goes once the box is open, and must get through while it stays
// open, so no lock of the refused save is held while the user reads it.
class BoxAfterLocks : public kolu::test::FarmData {
protected:
    void SetUp() override {
        FarmData::SetUp();
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 1}});
        OpenAt("PRODUZIO", "CODICE", Code(1), "PRODUZIO");
    }
    // Runs save with the other copy started; true when the other copy ended, with success, while
    // the refusal's box was open.
    bool OtherGetsThroughWhileTheBoxIsOpen(const std::vector<std::string>& other, const std::function<void()>& save) {
        const pid_t pid = SpawnHelper(other);
        int status = -1;
        bool boxShown = false, through = false;
        script->onBox = [&](const kolu::kit::SeamEvent& e) {
            if (e.text.rfind("Movimento non eseguito:", 0) != 0) return IDOK;
            boxShown = true;
            Go();
            // Only a failure waits out the deadline: the other copy then waits for this one's locks.
            struct pollfd end = {int(::syscall(SYS_pidfd_open, pid, 0)), POLLIN, 0};
            EXPECT_GE(end.fd, 0);
            if (end.fd >= 0 && ::poll(&end, 1, 60000) == 1 && ::waitpid(pid, &status, 0) == pid)
                through = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (end.fd >= 0) ::close(end.fd);
            return IDOK;
        };
        save();
        if (!boxShown) Go();
        if (status == -1) Join(pid);
        EXPECT_TRUE(boxShown);
        return through;
    }
};

}  // namespace

// A consumable's add refused at the bottom of its stock: the usage table's file lock and the
// phase's row lock are released before the box.
TEST_F(BoxAfterLocks, ARefusedUsageAdd) {
    Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 1}});
    Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", -999990}, {"PREZZO", 1.5}, {"SCORTA", 0}});
    OpenAt("FASI", "CODICE", Code(1), "FASI");
    List("MATCONS");
    EXPECT_TRUE(OtherGetsThroughWhileTheBoxIsOpen({"addcons", "1", "1", "5"}, [] {
        kolu::records::SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(100), Value(1.5));
    }));
    const std::vector<Value> quantities = Column("MATCONS", "QUANTITA");
    ASSERT_EQ(quantities.size(), 1u);
    EXPECT_EQ(quantities[0].num(), 5);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), -999995);
}

// An hours change whose machines are moved and whose consumables are refused: the machine's row
// and the phase are released before the box, and the other copy's change of the hours goes
// through with the hours as they stayed.
TEST_F(BoxAfterLocks, ARefusedHoursChange) {
    Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 10}});
    Add("MACCHINE", {{"FASE", Code(1)}, {"MACCHINA", "TRATTORE"}});
    Add("MATCONS", {{"FASE", Code(1)}, {"MATERIALE", "GASOLIO"}, {"QUANTITA", 100}, {"PREZZO", 1.5}});
    Add("MAGMACC", {{"MACCHINA", "TRATTORE"}, {"COSTO", 1.0}, {"VALORE", 5000.0}, {"RESIDUO", 1000.0}});
    Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", -999000}, {"PREZZO", 1.5}, {"SCORTA", 0}});
    OpenAt("FASI", "CODICE", Code(1), "FASI");
    EXPECT_TRUE(OtherGetsThroughWhileTheBoxIsOpen({"hours", "1", "11"},
                                                  [] { fasi::Write(false, {Value("ARATURA"), Value(20)}); }));
    const std::vector<Value> hours = Column("FASI", "DURATA");
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].num(), 11);
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 999);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), -999100);
}

namespace {

// FILTRO in the consumables warehouse (stock 100) and a row of it (quantity 5, taken) in phase 1,
// on this copy's lists. The other copy deletes FILTRO (and, "again", adds a FILTRO of 7) while
// this copy's movement has found the item and not yet locked its row, or before the save begins.
struct ItemRace {
    const char* name;
    bool add;         // a usage add of FILTRO, else the delete of the row
    bool again;       // the other copy adds FILTRO again
    bool beforeSeek;  // the other copy runs before the save, not between its seek and its lock
    const char* message;
};
void PrintTo(const ItemRace& r, std::ostream* os) {
    *os << r.name;
}

class ItemGoneUnderTheMovement : public kolu::test::FarmData, public ::testing::WithParamInterface<ItemRace> {
protected:
    void SetUp() override {
        FarmData::SetUp();
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 1}});
        Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 1}});
        Add("MAGCONS", {{"MATERIALE", "FILTRO"}, {"GIACENZA", 100}, {"PREZZO", 1.5}, {"SCORTA", 0}});
        Add("MATCONS", {{"FASE", Code(1)}, {"MATERIALE", "FILTRO"}, {"QUANTITA", 5}, {"PREZZO", 1.5}});
        OpenAt("PRODUZIO", "CODICE", Code(1), "PRODUZIO");
        OpenAt("FASI", "CODICE", Code(1), "FASI");
        if (GetParam().add)
            List("MATCONS");
        else
            OpenAt("MATCONS", "MATERIALE", "FILTRO", "MATCONS");
        std::vector<std::string> item = {"item", "MAGCONS", "FILTRO"};
        if (GetParam().again) item.push_back("again");
        other = [this, item] { ASSERT_EQ(Join(SpawnHelper(item)), 0); };
    }
    void TearDown() override {
        kolu::os::RestoreSyscalls();
        FarmData::TearDown();
    }
    // Runs the other copy at this copy's first lock of a row of MAGCONS, before the lock is had.
    static int LockAfterTheOther(int fd, int cmd, struct flock* lock) {
        using namespace kolu::db::lockscheme;
        if (other && (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) && lock->l_type != F_UNLCK && lock->l_len == 1 &&
            uint64_t(lock->l_start) > kRecordBase && uint64_t(lock->l_start) < kIndexWriterStart) {
            char path[4096];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
            if (n > 0 && UPPER(std::string(path, size_t(n))).ends_with("/MAGCONS.DBF")) RunOther();
        }
        return kolu::os::RealSyscalls().fcntlLock(fd, cmd, lock);
    }
    static void RunOther() {
        auto run = std::move(other);
        other = nullptr;
        run();
    }
    // The stock of each live FILTRO.
    static std::vector<double> Filters() {
        std::vector<double> out;
        const std::vector<std::string> names = TextColumn("MAGCONS", "MATERIALE");
        const std::vector<Value> stocks = Column("MAGCONS", "GIACENZA");
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == "FILTRO") out.push_back(stocks[i].num());
        return out;
    }
    static inline std::function<void()> other;
};

}  // namespace

// The movement looks at the item's row under its lock: a row the other copy deleted is not
// written back (beside the FILTRO that replaced it, or undoing the delete), and an item no longer
// there is no movement at all; the save or delete is refused and writes nothing.
TEST_P(ItemGoneUnderTheMovement, TheSaveIsRefusedAndWritesNothing) {
    const ItemRace& r = GetParam();
    if (r.beforeSeek)
        RunOther();
    else
        kolu::os::Syscalls().fcntlLock = &LockAfterTheOther;
    if (r.add)
        kolu::records::SaveMaterial(matcons::kUsage, true, "FILTRO", Value(5), Value(1.5));
    else
        kolu::records::DeleteMaterial(matcons::kUsage);
    kolu::os::RestoreSyscalls();
    EXPECT_FALSE(other) << "the other copy never ran";
    EXPECT_EQ(Filters(), r.again ? std::vector<double>{7} : std::vector<double>{});
    const std::vector<Value> rows = Column("MATCONS", "QUANTITA");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].num(), 5);
    std::vector<std::string> shown = Shown();
    std::erase(shown, std::string("Confermi la cancellazione?"));
    EXPECT_EQ(shown, std::vector<std::string>{r.message});
}

namespace {

const char* const kItemDeleted = "Operazione non eseguita:\r\nla registrazione è stata cancellata\r\nda un'altra stazione.";

const ItemRace kItemRaces[] = {
    {"AddItsNameTakenAgain", true, true, false, kItemDeleted},
    {"AddItemDeleted", true, false, false, kItemDeleted},
    {"DeleteItsNameTakenAgain", false, true, false, kItemDeleted},
    {"DeleteItemDeleted", false, false, false, kItemDeleted},
    {"AddOfAnItemDeletedBefore", true, false, true, "Movimento non eseguito:\r\nil materiale FILTRO\r\nnon è in magazzino."},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Copies, ItemGoneUnderTheMovement, ::testing::ValuesIn(kItemRaces),
                         [](const ::testing::TestParamInfo<ItemRace>& info) { return std::string(info.param.name); });
