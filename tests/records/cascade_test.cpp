// The cascade deletes of productions and phases, and the give-back of a usage row.
#include "records/fasi.h"
#include "records/lib.h"
#include "records/produzio.h"
#include "records_fixture.h"

namespace db = kolu::db;
using kolu::Value;
using Texts = std::vector<std::string>;

namespace {

// Two productions: GRANO (4 ha) with ARATURA (8 h) and SEMINA (5 h), MAIS (3 ha) with RACCOLTA
// (6 h); each phase with its machines, materials, labour and a breakdown with materials.
class Cascade : public kolu::test::FarmData {
protected:
    // Starting stocks are TRATTORE 10,000, GASOLIO 1,000, OLIO 100 and SEME 500. Phase n uses n +
    // 2 of fuel and 2.5 of seed. Its breakdown has code n and uses 2 of oil and 5 of fuel.
    void SetUp() override {
        FarmData::SetUp();
        Add("MAGMACC", {{"MACCHINA", "TRATTORE"}, {"COSTO", 12.5}, {"VALORE", 20000.0}, {"RESIDUO", 10000.0}});
        Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 1000}, {"PREZZO", 1.5}, {"SCORTA", 10}});
        Add("MAGCONS", {{"MATERIALE", "OLIO"}, {"GIACENZA", 100}, {"PREZZO", 9.0}, {"SCORTA", 10}});
        Add("MAGPRIM", {{"MATERIALE", "SEME"}, {"GIACENZA", 500.0}, {"PREZZO", 3.0}, {"SCORTA", 5.0}});
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 3, 1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 4}});
        Add("PRODUZIO", {{"CODICE", Code(2)}, {"DATA", MakeDate(2024, 4, 1)}, {"PRODUZIONE", "MAIS"}, {"TERRENO", 3}});
        Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 8}});
        Add("FASI", {{"CODICE", Code(2)}, {"PRODUZIONE", Code(1)}, {"FASE", "SEMINA"}, {"DURATA", 5}});
        Add("FASI", {{"CODICE", Code(3)}, {"PRODUZIONE", Code(2)}, {"FASE", "RACCOLTA"}, {"DURATA", 6}});
        for (int phase : {1, 2, 3}) {
            Add("MACCHINE", {{"FASE", Code(phase)}, {"MACCHINA", "TRATTORE"}});
            Add("MATCONS", {{"FASE", Code(phase)}, {"MATERIALE", "GASOLIO"}, {"QUANTITA", phase + 2}, {"PREZZO", 1.5}});
            Add("MATPRIM", {{"FASE", Code(phase)}, {"MATERIALE", "SEME"}, {"QUANTITA", 2.5}, {"PREZZO", 3.0}});
            Add("MANOD", {{"FASE", Code(phase)}, {"OPERAIO", "MARIO"}, {"PREZZO", 10.0}});
            Add("GUASTI", {{"CODICE", Code(phase)}, {"FASE", Code(phase)}, {"GUASTO", "CINGHIA"}, {"PREZZO", 50.0}});
            Add("MATGUAS", {{"GUASTO", Code(phase)}, {"MATERIALE", "OLIO"}, {"QUANTITA", 2}, {"PREZZO", 9.0}});
            Add("MATGUAS", {{"GUASTO", Code(phase)}, {"MATERIALE", "GASOLIO"}, {"QUANTITA", 5}, {"PREZZO", 1.5}});
        }
    }
    // The productions list with GRANO current, and the phases list on a phase of it.
    void OpenLists(const std::string& phase = "") {
        OpenAt("PRODUZIO", "PRODUZIONE", "GRANO");
        if (!phase.empty()) OpenAt("FASI", "FASE", phase);
    }
    // Stored codes and names are padded, so values are trimmed before they are compared with plain
    // texts.
    static Texts Links(const std::string& table, const std::string& field) {
        Texts out;
        for (const std::string& t : TextColumn(table, field)) out.push_back(ALLTRIM(t));
        return out;
    }
    void ExpectStocks(double residuo, double gasolio, double olio, double seme) {
        EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), residuo);
        EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), gasolio);
        EXPECT_EQ(Stock("MAGCONS", "OLIO"), olio);
        EXPECT_EQ(Stock("MAGPRIM", "SEME"), seme);
    }
    // These are the counts SetUp creates: three rows per phase table and two material rows per
    // breakdown.
    void ExpectUntouched() {
        ExpectStocks(10000, 1000, 100, 500);
        EXPECT_EQ(Rows("PRODUZIO"), 2u);
        EXPECT_EQ(Rows("FASI"), 3u);
        for (const char* t : {"MACCHINE", "MATCONS", "MATPRIM", "MANOD", "GUASTI"}) EXPECT_EQ(Rows(t), 3u) << t;
        EXPECT_EQ(Rows("MATGUAS"), 6u);
    }
};

}  // namespace

TEST_F(Cascade, DeletingAProductionGivesEverythingOfItsPhasesBack) {
    OpenLists();
    // The list's slot stays current. LowestFreeSlot being slot + 1 shows that no slot opened by
    // the cascade is left open above it.
    const int slot = db::CurrentSlot();
    produzio::ELIMINA(Code(1));
    EXPECT_EQ(Shown(), Texts{"Confermi la cancellazione?"});
    EXPECT_EQ(db::CurrentSlot(), slot);
    EXPECT_EQ(db::LowestFreeSlot(), slot + 1);
    // ARATURA 8 h, SEMINA 5 h, on 4 ha: the machine 12,50 x (8 + 5), the fuel 3 x 8 + 4 x 5 and
    // 5 + 5 for the two breakdowns, the oil 2 + 2, the seed 2,50 x 4 twice.
    ExpectStocks(10000 + 162.5, 1000 + 24 + 20 + 10, 100 + 4, 500 + 20);
    // Only MAIS is left, together with phase 3 and every row hanging from phase 3.
    EXPECT_EQ(Links("PRODUZIO", "PRODUZIONE"), Texts{"MAIS"});
    EXPECT_EQ(Links("FASI", "FASE"), Texts{"RACCOLTA"});
    for (const char* t : {"MACCHINE", "MATCONS", "MATPRIM", "MANOD", "GUASTI"})
        EXPECT_EQ(Links(t, "FASE"), Texts{"3"}) << t;
    EXPECT_EQ(Links("MATGUAS", "GUASTO"), (Texts{"3", "3"}));
    // The list's slot is left on the next production.
    EXPECT_EQ(RTRIM(db::Current().fieldGet(2).text()), "MAIS");
}

TEST_F(Cascade, DeletingAPhaseTouchesThatPhaseOnlyWithTheHoursOfNow) {
    OpenLists("SEMINA");
    DBLOCK(true);
    // fieldPut takes an index one less than the position fieldPos returns. The lock, commit and
    // unlockAll put the new duration on disk and free the row before the delete.
    db::Current().fieldPut(db::Current().fieldPos("DURATA") - 1, Value(10));  // was 5 when recorded
    db::Current().commit();
    db::Current().unlockAll();
    fasi::ELIMINA(Code(2));
    // The current 10 hours are used: the machine 12.5 × 10 = 125, the fuel 4 × 10 plus the
    // breakdown's 5, and the oil 2. The seed is 2.5 × 4 ha = 10, so it follows the hectares, not
    // the hours.
    ExpectStocks(10000 + 125, 1000 + 40 + 5, 100 + 2, 500 + 10);
    EXPECT_EQ(Links("FASI", "FASE"), (Texts{"ARATURA", "RACCOLTA"}));
    for (const char* t : {"MACCHINE", "MATCONS", "MATPRIM", "MANOD", "GUASTI"})
        EXPECT_EQ(Links(t, "FASE"), (Texts{"1", "3"})) << t;
    // Only breakdown 2's two material rows go: 6 becomes 4.
    EXPECT_EQ(Rows("MATGUAS"), 4u);
    EXPECT_EQ(Rows("PRODUZIO"), 2u);
}

TEST_F(Cascade, CancelOrAWriteProtectedDiskChangesNothing) {
    OpenLists("ARATURA");
    // Each answer of IDCANCEL stops the delete at the confirmation, before anything is given back.
    script->boxAnswers = {IDCANCEL};
    fasi::ELIMINA(Code(1));
    script->boxAnswers = {IDCANCEL};
    // Selecting the productions list's slot again makes it current before the production is
    // deleted.
    db::Select(db::SlotOfAlias("PRODUZIO"));
    produzio::ELIMINA(Code(1));
    ExpectUntouched();
    {
        kolu::test::WriteProtected protect;
        // The third confirmation is accepted. The write then fails with the write-protection
        // message, and nothing is changed.
        produzio::ELIMINA(Code(1));
    }
    ExpectUntouched();
    EXPECT_EQ(Shown(), (Texts{"Confermi la cancellazione?", "Confermi la cancellazione?", "Confermi la cancellazione?",
                              "Disco protetto da scrittura."}));
}

TEST_F(Cascade, AMachineGoneFromTheWarehouseIsDeletedAllTheSame) {
    // RUSPA has no warehouse row. Its usage row is still deleted, and only TRATTORE's 12.5 × 8 =
    // 100 is given back.
    Add("MACCHINE", {{"FASE", Code(1)}, {"MACCHINA", "RUSPA"}});
    OpenLists("ARATURA");
    fasi::ELIMINA(Code(1));
    EXPECT_EQ(Links("MACCHINE", "FASE"), (Texts{"2", "3"}));
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 10100);
}

TEST_F(Cascade, AProductionWithoutPhasesGoesAtOnce) {
    Add("PRODUZIO", {{"CODICE", Code(3)}, {"DATA", MakeDate(2024, 5, 1)}, {"PRODUZIONE", "ORZO"}, {"TERRENO", 1}});
    OpenAt("PRODUZIO", "PRODUZIONE", "ORZO");
    // With no phases, only the production row goes, and FASI keeps its three rows.
    produzio::ELIMINA(Code(3));
    EXPECT_EQ(Links("PRODUZIO", "PRODUZIONE"), (Texts{"GRANO", "MAIS"}));
    EXPECT_EQ(Rows("FASI"), 3u);
}

// A give-back that fails stops the cascade: what was done stays done, the rest and the parents stay.
TEST_F(Cascade, AFailedGiveBackKeepsTheParentAndTheRowsAfterIt) {
    // The fuel's stock is so high that giving back ARATURA's 24 would pass the field's end.
    OpenAt("MAGCONS", "MATERIALE", "GASOLIO");
    DBLOCK(true);
    // 9,999,990 + 24 would pass the field's maximum of 9,999,999.
    db::Current().fieldPut(db::Current().fieldPos("GIACENZA") - 1, Value(9999990));
    db::Current().commit();
    db::Current().unlockAll();
    // The warehouse list is closed so that the delete opens the tables itself.
    DBCLOSE();
    OpenLists();
    produzio::ELIMINA(Code(1));
    EXPECT_EQ(Shown(),
              (Texts{"Confermi la cancellazione?",
                     "Movimento non eseguito:\r\nla giacenza del materiale GASOLIO\r\nnon può superare 9.999.999."}));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 9999990);
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 10100);  // the machines came first
    EXPECT_EQ(Links("MACCHINE", "FASE"), (Texts{"2", "3"}));
    EXPECT_EQ(Rows("MATCONS"), 3u);
    EXPECT_EQ(Rows("FASI"), 3u);
    EXPECT_EQ(Rows("PRODUZIO"), 2u);
}

TEST_F(Cascade, AUsageRowThatAnotherCopyDeletedIsNotGivenBackAgain) {
    OpenLists("ARATURA");
    // This copy stands on ARATURA's fuel row; "another copy" gives it back and deletes it first.
    const int mine = OpenAt("MATCONS", "FASE", Code(1));
    // A second alias, OTHER, on the same table is moved to this record number, so that both
    // aliases stand on one row.
    const uint32_t recno = db::Current().recNo();
    db::Select(0);
    DBOPEN(false, "", "MATCONS", "OTHER", true, false);
    ORDADD("MATCONS");
    db::Current().goTo(recno);
    using kolu::records::Field;
    auto giveBack = [](kolu::records::StockHold& hold) {
        // The lambda takes ARATURA's 8 hours times the row's quantity of 3. That is 24 of GASOLIO,
        // which brings the stock to 1,024.
        return hold.Take("MAGCONS", {{Field("MATERIALE").text(), Field("QUANTITA").num()}}, 8);
    };
    EXPECT_TRUE(kolu::records::GiveBackAndDelete(giveBack));
    DBCLOSE();
    db::Select(mine);
    int calls = 0;
    // On the first alias the row is already deleted. The call still returns true but never runs
    // the callback, so the fuel is not given back twice.
    EXPECT_TRUE(kolu::records::GiveBackAndDelete([&](kolu::records::StockHold& hold) { return ++calls, giveBack(hold); }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1024);
    EXPECT_EQ(Rows("MATCONS"), 2u);
}
