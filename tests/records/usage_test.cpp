// The usage rows of machines and materials: the movements after each save and delete, the
// notices, the look-ups in the warehouses, and the cascade deletes of breakdowns and repairs.
#include "records/guasti.h"
#include "records/lib.h"
#include "records/macchine.h"
#include "records/matcons.h"
#include "records/matguas.h"
#include "records/matprim.h"
#include "records/riparaz.h"
#include "records/ripguas.h"
#include "records_fixture.h"

namespace db = kolu::db;
using kolu::Value;
using Texts = std::vector<std::string>;
using kolu::records::SaveMachine;
using kolu::records::SaveMaterial;

namespace {

// GRANO (4 ha) with ARATURA (8 h), a breakdown of it and a repair; the warehouses.
class Usage : public kolu::test::FarmData {
protected:
    void SetUp() override {
        FarmData::SetUp();
        Add("MAGMACC", {{"MACCHINA", "TRATTORE"}, {"COSTO", 12.5}, {"VALORE", 20000.0}, {"RESIDUO", 1000.0}});
        Add("MAGMACC", {{"MACCHINA", "RUSPA"}, {"COSTO", 10.0}, {"VALORE", 9000.0}, {"RESIDUO", 500.0}});
        Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 100}, {"PREZZO", 1.5}, {"SCORTA", 10}});
        Add("MAGCONS", {{"MATERIALE", "OLIO"}, {"GIACENZA", 20}, {"PREZZO", 9.0}, {"SCORTA", 0}});
        Add("MAGCONS", {{"MATERIALE", "FILTRO"}, {"GIACENZA", 8}, {"PREZZO", 4.0}, {"SCORTA", 2}});
        Add("MAGPRIM", {{"MATERIALE", "SEME"}, {"GIACENZA", 50.0}, {"PREZZO", 3.0}, {"SCORTA", 45.0}});
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 3, 1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 4}});
        Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 8}});
        Add("GUASTI", {{"CODICE", Code(1)}, {"FASE", Code(1)}, {"GUASTO", "CINGHIA"}, {"PREZZO", 50.0}});
        Add("RIPARAZ", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 5, 1)}, {"GUASTO", "MOTORE"}, {"PREZZO", 90.0}});
        OpenAt("PRODUZIO", "PRODUZIONE", "GRANO");
        OpenAt("FASI", "FASE", "ARATURA");
    }
    // A child list's slot on an empty row (to add) of the table.
    static void List(const std::string& table) { OpenAt(table, "", "\x01"); }
    static void SetHours(int hours) {
        db::SlotGuard back;
        db::SelectAlias("FASI");
        DBLOCK(true);
        db::Current().fieldPut(db::Current().fieldPos("DURATA") - 1, Value(hours));
        db::Current().commit();
        db::Current().unlockAll();
    }
    static void SetStock(const std::string& table, const std::string& name, double value) {
        db::SlotGuard back;
        OpenAt(table, table == "MAGMACC" ? "MACCHINA" : "MATERIALE", name, "SET");
        DBLOCK(true);
        db::Current().fieldPut(db::Current().fieldPos(table == "MAGMACC" ? "RESIDUO" : "GIACENZA") - 1, Value(value));
        DBCLOSE();
    }
};

const char* const kGasolioLow = "Il materiale GASOLIO è sotto scorta minima.";

}  // namespace

TEST_F(Usage, AConsumableRowTakesQuantityTimesHoursAndAModifyRebasesIt) {
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(3), Value(1.5));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 76);
    EXPECT_EQ(TextColumn("MATCONS", "FASE"), Texts{Code(1)});
    SaveMaterial(matcons::kUsage, false, "GASOLIO", Value(5), Value(1.5));  // 24 back, 40 taken
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 60);
    // Both movements of a modify, and a delete's give-back, use the hours as they are now.
    SetHours(10);
    SaveMaterial(matcons::kUsage, false, "GASOLIO", Value(5), Value(1.5));  // 50 back, 50 taken
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 60);
    matcons::ELIMINA();
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 110);
    EXPECT_EQ(Rows("MATCONS"), 0u);
    EXPECT_EQ(Shown(), Texts{"Confermi la cancellazione?"});
}

TEST_F(Usage, ChangingTheMaterialGivesTheOldOneBack) {
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(1), Value(1.5));
    SaveMaterial(matcons::kUsage, false, "OLIO", Value(2), Value(9.0));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 100);
    EXPECT_EQ(Stock("MAGCONS", "OLIO"), 4);
}

// The notice follows every save that leaves the stock below its minimum, none follows a delete.
TEST_F(Usage, TheUnderMinimumNoticeFollowsEverySaveBelowTheMinimum) {
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(11), Value(1.5));  // 100 - 88 = 12: above 10
    EXPECT_TRUE(Shown().empty());
    SetStock("MAGCONS", "GASOLIO", 98);
    SaveMaterial(matcons::kUsage, false, "GASOLIO", Value(12), Value(1.5));  // 98 + 88 - 96 = 90
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(10), Value(1.5));   // 90 - 80 = 10: at the minimum
    EXPECT_TRUE(Shown().empty());
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(1), Value(1.5));  // 2: below
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(1), Value(1.5));  // -6: still below
    EXPECT_EQ(Shown(), (Texts{kGasolioLow, kGasolioLow}));
    // A minimum of 0 warns only below 0.
    db::Select(db::SlotOfAlias("FASI"));
    OpenAt("GUASTI", "GUASTO", "CINGHIA");
    OpenAt("MATGUAS", "", "\x01");
    SaveMaterial(matguas::kUsage, true, "OLIO", Value(20), Value(9.0));  // 0
    EXPECT_EQ(Shown().size(), 2u);
    SaveMaterial(matguas::kUsage, true, "OLIO", Value(1), Value(9.0));  // -1
    EXPECT_EQ(Shown().back(), "Il materiale OLIO è sotto scorta minima.");
    script->shown.clear();
    matguas::ELIMINA();
    EXPECT_EQ(Shown(), Texts{"Confermi la cancellazione?"});
    EXPECT_EQ(Stock("MAGCONS", "OLIO"), 0);
}

TEST_F(Usage, RawMaterialsTakeQuantityTimesHectaresAndRepairsTheirQuantity) {
    List("MATPRIM");
    SaveMaterial(matprim::kUsage, true, "SEME", Value(2.5), Value(3.0));
    EXPECT_EQ(Stock("MAGPRIM", "SEME"), 40);
    EXPECT_EQ(Shown(), Texts{"La materia prima SEME è sotto scorta minima."});
    OpenAt("RIPARAZ", "GUASTO", "MOTORE");
    List("RIPGUAS");
    SaveMaterial(ripguas::kUsage, true, "FILTRO", Value(3), Value(4.0));
    EXPECT_EQ(Stock("MAGCONS", "FILTRO"), 5);
    EXPECT_EQ(TextColumn("RIPGUAS", "RIPARAZ"), Texts{Code(1)});
}

TEST_F(Usage, AMaterialGoneFromTheWarehouseMovesNothingAndRaisesNoNotice) {
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "CONCIME", Value(3), Value(2.0));
    matcons::ELIMINA();
    EXPECT_EQ(Rows("MATCONS"), 0u);
    EXPECT_EQ(Shown(), Texts{"Confermi la cancellazione?"});
}

TEST_F(Usage, AMachineRowTakesCostTimesHoursAndWarnsWhenTheValueIsUsedUp) {
    List("MACCHINE");
    SaveMachine(true, "TRATTORE");  // 12,50 x 8
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 900);
    SaveMachine(false, "TRATTORE");  // 100 back, 100 taken
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 900);
    SetHours(10);
    SaveMachine(false, "TRATTORE");  // 125 back, 125 taken
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 900);
    SaveMachine(false, "RUSPA");  // 125 back to the tractor, 100 from the excavator
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 1025);
    EXPECT_EQ(Stock("MAGMACC", "RUSPA"), 400);
    EXPECT_TRUE(Shown().empty());
    SetStock("MAGMACC", "RUSPA", 100);
    SaveMachine(true, "RUSPA");  // exactly 0
    SaveMachine(true, "RUSPA");  // below
    EXPECT_EQ(Shown(), (Texts{"La macchina RUSPA ha esaurito il valore residuo.",
                              "La macchina RUSPA ha esaurito il valore residuo."}));
    script->shown.clear();
    macchine::ELIMINA();  // the current row: the last added
    EXPECT_EQ(Stock("MAGMACC", "RUSPA"), 0);
    EXPECT_EQ(Rows("MACCHINE"), 2u);
    EXPECT_EQ(Shown(), Texts{"Confermi la cancellazione?"});
    // A machine the warehouse no longer holds has no residual value: the notice shows.
    script->shown.clear();
    SaveMachine(true, "CARRO");
    EXPECT_EQ(Shown(), Texts{"La macchina CARRO ha esaurito il valore residuo."});
}

// When the warehouse cannot be opened the movement fails with the error's message, the row
// stays saved, and no notice claims anything about a stock that could not be read.
TEST_F(Usage, AWarehouseThatCannotBeOpenedGivesNoNotice) {
    std::filesystem::remove(dir + "/MAGCONS.DBF");
    std::filesystem::remove(dir + "/MAGMACC.DBF");
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(3), Value(1.5));
    List("MACCHINE");
    SaveMachine(true, "TRATTORE");
    EXPECT_EQ(Rows("MATCONS"), 1u);
    EXPECT_EQ(Rows("MACCHINE"), 1u);
    for (const std::string& s : Shown()) EXPECT_EQ(s.find("esaurito"), std::string::npos) << s;
    for (const std::string& s : Shown()) EXPECT_EQ(s.find("scorta"), std::string::npos) << s;
    // A delete whose give-back fails keeps the row.
    matcons::ELIMINA();
    EXPECT_EQ(Rows("MATCONS"), 1u);
}

TEST_F(Usage, TheWarehouseLookUps) {
    OpenAt("MAGCONS", "MATERIALE", "FILTRO", "OTHER");
    DBDEL();
    DBCLOSE();
    EXPECT_EQ(kolu::records::ItemNames("MAGCONS"), (Texts{"GASOLIO", "OLIO"}));
    EXPECT_EQ(kolu::records::ItemNames("MAGMACC"), (Texts{"RUSPA", "TRATTORE"}));
    EXPECT_EQ(kolu::records::ItemPrice("MAGCONS", "OLIO"), 9.0);
    EXPECT_EQ(kolu::records::ItemPrice("MAGPRIM", "SEME"), 3.0);
    EXPECT_EQ(kolu::records::ItemPrice("MAGCONS", "FILTRO"), std::nullopt);
    EXPECT_EQ(kolu::records::RESIDUO("RUSPA"), 500.0);
    EXPECT_EQ(kolu::records::RESIDUO("CARRO"), 0.0);
    EXPECT_FALSE(kolu::records::SOTTOSCORTA("MAGCONS", "CARRO"));
    EXPECT_EQ(db::LowestFreeSlot(), 3);
}

TEST_F(Usage, DeletingABreakdownOrARepairGivesItsMaterialsBack) {
    OpenAt("GUASTI", "GUASTO", "CINGHIA");
    for (auto [name, q] : {std::pair{"GASOLIO", 2}, {"OLIO", 5}, {"FILTRO", 1}})
        Add("MATGUAS", {{"GUASTO", Code(1)}, {"MATERIALE", name}, {"QUANTITA", q}, {"PREZZO", 1.0}});
    Add("MATGUAS", {{"GUASTO", Code(2)}, {"MATERIALE", "OLIO"}, {"QUANTITA", 7}, {"PREZZO", 1.0}});
    guasti::ELIMINA(Code(1));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 102);
    EXPECT_EQ(Stock("MAGCONS", "OLIO"), 25);
    EXPECT_EQ(Stock("MAGCONS", "FILTRO"), 9);
    EXPECT_EQ(Rows("GUASTI"), 0u);
    EXPECT_EQ(TextColumn("MATGUAS", "GUASTO"), Texts{Code(2)});

    const int slot = OpenAt("RIPARAZ", "GUASTO", "MOTORE");
    Add("RIPGUAS", {{"RIPARAZ", Code(1)}, {"MATERIALE", "FILTRO"}, {"QUANTITA", 4}, {"PREZZO", 4.0}});
    script->boxAnswers = {IDCANCEL};
    riparaz::ELIMINA(Code(1));
    EXPECT_EQ(Rows("RIPARAZ"), 1u);
    riparaz::ELIMINA(Code(1));
    EXPECT_EQ(Stock("MAGCONS", "FILTRO"), 13);
    EXPECT_EQ(Rows("RIPARAZ"), 0u);
    EXPECT_EQ(Rows("RIPGUAS"), 0u);
    EXPECT_EQ(db::CurrentSlot(), slot);
}
