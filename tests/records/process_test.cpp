// Several copies of the program on the same farm tables, as real processes.
#include <set>

#include "records/lib.h"
#include "records/magcons.h"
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
