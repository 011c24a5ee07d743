// The stock movements of the three warehouses.
#include "records/lib.h"
#include "records_fixture.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

// Some seeded names begin with another item's name ("TRATTORE" and "TRATTORE GRANDE", "GASOLIO"
// and "GASOLIO AGRICOLO"), so the tests can check that a lookup matches the whole name only.
class Movements : public kolu::test::FarmData {
protected:
    void SetUp() override {
        FarmData::SetUp();
        Add("MAGMACC", {{"MACCHINA", "TRATTORE"}, {"COSTO", 12.5}, {"VALORE", 10000.0}, {"RESIDUO", 10000.0}});
        Add("MAGMACC", {{"MACCHINA", "TRATTORE GRANDE"}, {"COSTO", 20.0}, {"VALORE", 5000.0}, {"RESIDUO", 5000.0}});
        Add("MAGCONS", {{"MATERIALE", "GASOLIO AGRICOLO"}, {"GIACENZA", 50}, {"PREZZO", 1.2}, {"SCORTA", 5}});
        Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 100}, {"PREZZO", 1.5}, {"SCORTA", 10}});
        Add("MAGPRIM", {{"MATERIALE", "SEME"}, {"GIACENZA", 50.0}, {"PREZZO", 3.0}, {"SCORTA", 5.0}});
    }
};

}  // namespace

TEST(FieldRange, CountsTheSignAndThePoint) {
    using R = std::pair<double, double>;
    // The width counts the decimal point, and for the minimum also the sign. For (9, 2), 999999.99
    // fills nine characters and -99999.99 does too. For (7, 0) there is no point, so the maximum
    // has seven digits and the minimum six.
    EXPECT_EQ(kolu::records::FieldRange(9, 2), (R{-99999.99, 999999.99}));
    EXPECT_EQ(kolu::records::FieldRange(7, 0), (R{-999999, 9999999}));
    EXPECT_EQ(kolu::records::FieldRange(10, 2), (R{-999999.99, 9999999.99}));
}

TEST_F(Movements, AddTheSignedAmountToTheNamedItemOnly) {
    // The stock moves by quantity × factor: 100 − 3×8 = 76, and the opposite factor restores 100.
    EXPECT_TRUE(RESTCONS("GASOLIO", 3, -8));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 76);
    EXPECT_TRUE(RESTCONS("GASOLIO", 3, 8));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 100);
    EXPECT_TRUE(RESTMACC("TRATTORE", -10));  // cost 12,50 an hour
    // The residual moves by COSTO × hours: 10000 − 12.5×10 = 9875.
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 9875);
    EXPECT_TRUE(RESTPRIM("SEME", 2.5, -4));
    // 50 − 2.5×4 = 40.
    EXPECT_EQ(Stock("MAGPRIM", "SEME"), 40);
    // Values may go below 0: a movement inside the field's range never refuses.
    EXPECT_TRUE(RESTMACC("TRATTORE", -1000));
    // 9875 − 12.5×1000 = −2625, still within the residual field's range.
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), -2625);
    EXPECT_TRUE(RESTCONS("GASOLIO", 150, -1));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), -50);
    // The items whose names begin with the same text are not touched.
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE GRANDE"), 5000);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO AGRICOLO"), 50);
    EXPECT_TRUE(Shown().empty());
}

TEST_F(Movements, ANameNotInTheWarehouseChangesNothing) {
    // After "GASOLIO" left the warehouse its name finds nothing, not the item it begins.
    const int slot = OpenAt("MAGCONS", "MATERIALE", "GASOLIO");
    // Deletes the GASOLIO row and closes its table. Select(1) then returns to the first slot
    // before the movements run.
    DBDEL();
    DBCLOSE();
    db::Select(1);
    // Names with no row still return true and show no message.
    EXPECT_TRUE(RESTCONS("GASOLIO", 5, -1));
    EXPECT_TRUE(RESTCONS("ACQUA", 5, -1));
    EXPECT_TRUE(RESTMACC("RUSPA", -3));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO AGRICOLO"), 50);
    EXPECT_TRUE(Shown().empty());
    (void)slot;
}

TEST_F(Movements, LeaveTheCallersSlotAndRowAsTheyWere) {
    Add("PRODUZIO", {{"CODICE", Code(1)}, {"PRODUZIONE", "GRANO"}});
    Add("PRODUZIO", {{"CODICE", Code(2)}, {"PRODUZIONE", "MAIS"}});
    const int slot = OpenAt("PRODUZIO", "PRODUZIONE", "MAIS");
    const uint32_t recno = db::Current().recNo();
    EXPECT_TRUE(RESTCONS("GASOLIO", 1, -1));
    // The movement must leave the caller's slot and record where they were, and release the slot
    // it used for the warehouse.
    EXPECT_EQ(db::CurrentSlot(), slot);
    EXPECT_EQ(db::Current().recNo(), recno);
    EXPECT_EQ(db::LowestFreeSlot(), slot + 1);
}

// A result the field cannot hold is refused: the row keeps its value, a message names the item,
// and the caller learns that the movement failed.
TEST_F(Movements, AResultOutsideTheFieldIsRefusedAndChangesNothing) {
    // Each case writes a start value straight into the field, then attempts a move that crosses
    // the range. TRATTORE goes from −99900 − 100 to −100000 and from 999950 + 100 to 1000050,
    // GASOLIO goes from 9999990 + 20 to 10000010, and SEME goes from −999999.5 − 0.5 to −1000000.
    struct Case {
        const char* table;
        const char* item;
        double start;
        std::function<bool()> move;
        const char* message;
    };
    const Case cases[] = {
        {"MAGMACC", "TRATTORE", -99900.0, [] { return RESTMACC("TRATTORE", -8); },
         "Movimento non eseguito:\r\nil valore residuo della macchina TRATTORE\r\nnon può scendere sotto -99.999,99."},
        {"MAGMACC", "TRATTORE", 999950.0, [] { return RESTMACC("TRATTORE", 8); },
         "Movimento non eseguito:\r\nil valore residuo della macchina TRATTORE\r\nnon può superare 999.999,99."},
        {"MAGCONS", "GASOLIO", 9999990, [] { return RESTCONS("GASOLIO", 20, 1); },
         "Movimento non eseguito:\r\nla giacenza del materiale GASOLIO\r\nnon può superare 9.999.999."},
        {"MAGPRIM", "SEME", -999999.5, [] { return RESTPRIM("SEME", 0.5, -1); },
         "Movimento non eseguito:\r\nla giacenza della materia prima SEME\r\nnon può scendere sotto -999.999,99."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string field = std::string(c.table) == "MAGMACC" ? "RESIDUO" : "GIACENZA";
        OpenAt(c.table, std::string(c.table) == "MAGMACC" ? "MACCHINA" : "MATERIALE", c.item);
        DBLOCK(true);
        // fieldPos is one-based, while fieldPut here takes a zero-based index.
        db::Current().fieldPut(db::Current().fieldPos(field) - 1, Value(c.start));
        db::Current().commit();
        db::Current().unlockAll();
        DBCLOSE();
        db::Select(1);
        // Clears earlier messages, so each case sees only its own.
        script->shown.clear();
        EXPECT_FALSE(c.move());
        EXPECT_EQ(Stock(c.table, c.item), c.start);
        EXPECT_EQ(Shown(), std::vector<std::string>{c.message});
    }
    // The ends themselves are reached.
    EXPECT_TRUE(RESTPRIM("SEME", 0.49, -1));
    EXPECT_EQ(Stock("MAGPRIM", "SEME"), -999999.99);
}

TEST_F(Movements, AWarehouseThatCannotBeOpenedBreaksTheMovement) {
    // Without its file the warehouse cannot be opened. The movement must fail with a message,
    // leave the current slot alone and keep no slot in use.
    std::filesystem::remove(dir + "/MAGCONS.DBF");
    const int slot = db::CurrentSlot();
    EXPECT_FALSE(RESTCONS("GASOLIO", 1, -1));
    EXPECT_EQ(Shown(), std::vector<std::string>{"Impossibile aprire il file MAGCONS.DBF."});
    EXPECT_EQ(db::CurrentSlot(), slot);
    EXPECT_EQ(db::LowestFreeSlot(), 1);
}
