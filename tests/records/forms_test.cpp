// The list and edit forms of the record areas, driven offscreen with keys, clicks and scripted
// message boxes.
#include "form_driver.h"
#include "records/guasti.h"
#include "records/macchine.h"
#include "records/magcons.h"
#include "records/magmacc.h"
#include "records/magprim.h"
#include "records/manod.h"
#include "records/matcons.h"
#include "records/produzio.h"
#include "records_fixture.h"
#include "runtime/settings.h"

namespace db = kolu::db;
using kolu::Value;
using kolu::test::FormDriver;
using Texts = std::vector<std::string>;

namespace {

// The title text of the dialog window itself, whereas D::Text reads one of its controls by id.
std::string Caption(TDialog* d) {
    return GetWindowText(d->hWnd);
}

// Each test queues its steps on driver and then calls a list function; the driver's timer runs the
// steps while that list is modal, and TearDown fails the test if any step never ran.
class Forms : public kolu::test::FarmData {
protected:
    void SetUp() override {
        FarmData::SetUp();
        // The date format in force is kept before dd/mm/yy is set, so that TearDown can put it
        // back.
        format_ = kolu::DateFormat();
        kolu::SetDateFormat("dd/mm/yy");
    }
    void TearDown() override {
        // Done also needs no step still running, so a form left open or a template that never
        // appeared is reported here, naming the first step not run.
        EXPECT_TRUE(driver.Done()) << "steps left for " << (driver.Left().empty() ? "" : driver.Left().front());
        // Restored before the base TearDown, the reverse of the order in SetUp.
        kolu::SetDateFormat(format_);
        FarmData::TearDown();
    }
    // Constructed with the fixture, so its polling timer is already running when a test body
    // starts.
    FormDriver driver;
    std::string format_;
};

using D = FormDriver;

}  // namespace

// The steps run in the order the templates become active: list, add form, list again, edit form,
// list again, all inside the single PRODUZIONI() call below.
TEST_F(Forms, AProductionIsAddedModifiedAndDeleted) {
    driver
        .On("PRODUZIONI",
            [](TDialog* d) {
                EXPECT_EQ(Caption(d), "Produzioni");
                // On an empty list only add and close are enabled; Click(202) returns only after
                // the add form has closed, so the next check sees the list with one row and 203 to
                // 205 enabled.
                for (int id : {203, 204, 205}) EXPECT_FALSE(D::Enabled(d, id)) << id;
                D::Click(d, 202);
                for (int id : {203, 204, 205}) EXPECT_TRUE(D::Enabled(d, id)) << id;
            })
        .On("PRODUZIONE",
            [](TDialog* d) {
                EXPECT_EQ(Caption(d), "Aggiungi");
                // The proposed date uses the dd/mm/yy format set in SetUp.
                EXPECT_EQ(D::Text(d, 101), DTOC(DATE()));  // today proposed
                D::Type(d, 102, "grano");
                // With no land typed the save is refused with "Campo non valido.", the first text
                // in Shown(), and the form stays open for the next lines of this step.
                D::Click(d, 201);  // no land: refused
                D::Type(d, 103, "4");
                // The decimal comma is typed; the stored value is checked as 1234.5 below.
                D::Type(d, 104, "1234,5");
                D::Click(d, 201);
            })
        .On("PRODUZIONI",
            [this](TDialog* d) {
                // This step waits until the first list step has returned and its dialog has left
                // busy_; the name is stored upper-case and the first row gets Code(1).
                EXPECT_EQ(TextColumn("PRODUZIO", "PRODUZIONE"), Texts{"GRANO"});
                EXPECT_EQ(TextColumn("PRODUZIO", "CODICE"), Texts{Code(1)});
                EXPECT_EQ(Column("PRODUZIO", "VENDITA").at(0).num(), 1234.5);
                // Button 203 opens the same template with the caption "Modifica".
                D::Click(d, 203);
            })
        .On("PRODUZIONE",
            [](TDialog* d) {
                EXPECT_EQ(Caption(d), "Modifica");
                EXPECT_EQ(RTRIM(D::Text(d, 102)), "GRANO");
                D::Type(d, 102, "grano duro");
                D::Click(d, 201);
            })
        .On("PRODUZIONI", [this](TDialog* d) {
            EXPECT_EQ(TextColumn("PRODUZIO", "PRODUZIONE"), Texts{"GRANO DURO"});
            // The confirmation of the delete is the second text in Shown(); once the only row is
            // gone, 203 to 205 are disabled again.
            D::Click(d, 204);
            for (int id : {203, 204, 205}) EXPECT_FALSE(D::Enabled(d, id)) << id;
            D::Click(d, 201);
        });
    // Returns once the list is closed, after every queued step has run inside it.
    PRODUZIONI();
    EXPECT_EQ(Shown(), (Texts{"Campo non valido.", "Confermi la cancellazione?"}));
    EXPECT_EQ(Rows("PRODUZIO"), 0u);
    // After the list closes, the current slot is 1 again and it has no table open.
    EXPECT_EQ(db::CurrentSlot(), 1);
    EXPECT_FALSE(db::Current().isOpen());
}

// A failed disk test shows its message and opens the form again with the values as typed, counted
// as unchanged; nothing is written.
TEST_F(Forms, AProtectedOrFullDiskOpensTheFormAgainWithTheTypedValues) {
    // Held outside the steps and captured by reference, so that a condition created in one step
    // lasts until the next step, on the form that opens again, resets it.
    std::unique_ptr<kolu::test::WriteProtected> protect;
    std::unique_ptr<kolu::test::FreeSpace> full;
    driver.On("PRODUZIONI", [](TDialog* d) { D::Click(d, 202); })
        .On("PRODUZIONE",
            [&](TDialog* d) {
                D::Type(d, 102, "orzo");
                D::Type(d, 103, "2");
                // Created just before the save, so the typing above is not affected and only the
                // save's disk test fails.
                protect = std::make_unique<kolu::test::WriteProtected>();
                D::Click(d, 201);
            })
        .On("PRODUZIONE",
            [&](TDialog* d) {
                protect.reset();
                EXPECT_EQ(RTRIM(D::Text(d, 102)), "ORZO");
                EXPECT_EQ(ALLTRIM(D::Text(d, 103)), "2");
                // The form opened again counts as unchanged, so cancelling asks nothing and
                // Shown() holds only the two disk messages.
                D::Click(d, 202);  // unchanged: closes without asking
            })
        .On("PRODUZIONI", [](TDialog* d) { D::Click(d, 202); })
        .On("PRODUZIONE",
            [&](TDialog* d) {
                D::Type(d, 102, "orzo");
                D::Type(d, 103, "2");
                full = std::make_unique<kolu::test::FreeSpace>(100);
                // The save fails with the space message; the next step clears the condition and
                // saves the same values, which gives the single ORZO row.
                D::Click(d, 201);
            })
        .On("PRODUZIONE",
            [&](TDialog* d) {
                full.reset();
                D::Click(d, 201);
            })
        .On("PRODUZIONI", [](TDialog* d) { D::Click(d, 201); });
    PRODUZIONI();
    EXPECT_EQ(Shown(), (Texts{"Disco protetto da scrittura.", "Spazio su disco insufficiente."}));
    EXPECT_EQ(TextColumn("PRODUZIO", "PRODUZIONE"), Texts{"ORZO"});
}

TEST_F(Forms, CancellingAChangedFormAsksFirst) {
    // Questions take these answers in order: the first is answered No, the second Yes.
    script->boxAnswers = {IDNO, IDYES};
    driver.On("PRODUZIONI", [](TDialog* d) { D::Click(d, 202); })
        .On("PRODUZIONE",
            [](TDialog* d) {
                D::Type(d, 102, "mais");
                // Escape on a changed form asks; No keeps it open, so the cancel button then asks
                // a second time.
                D::Key(d, 102, Qt::Key_Escape);  // No: the form stays
                D::Click(d, 202);                // Yes: it closes
            })
        .On("PRODUZIONI", [](TDialog* d) { D::Key(d, 101, Qt::Key_Escape); });
    PRODUZIONI();
    EXPECT_EQ(Shown(), (Texts{"Annullo le modifiche?", "Annullo le modifiche?"}));
    EXPECT_EQ(Rows("PRODUZIO"), 0u);
}

// A new machine starts with its value as residual value; a residual value above the value and a
// name already there are refused.
TEST_F(Forms, TheMachineWarehouseFillsTheResidualValueAndRefusesDuplicates) {
    // An existing RUSPA, so the new RUSPA typed below is refused as a duplicate.
    Add("MAGMACC", {{"MACCHINA", "RUSPA"}, {"COSTO", 10.0}, {"VALORE", 9000.0}, {"RESIDUO", 500.0}});
    driver
        .On("MAGMACC",
            [](TDialog* d) {
                EXPECT_EQ(Caption(d), "Magazzino macchine");
                D::Click(d, 202);
            })
        .On("MAGMACC2",
            [](TDialog* d) {
                D::Type(d, 101, "ruspa");
                D::Type(d, 102, "12,5");
                D::Type(d, 103, "10000");
                // Leaving the value field fills the residual field with the value, shown with two
                // decimals.
                D::Key(d, 103, Qt::Key_Tab);
                EXPECT_EQ(ALLTRIM(D::Text(d, 104)), "10000,00");  // focused: no thousands separators
                D::Type(d, 104, "12000");
                // 12000 is above the value of 10000, so the save is refused; 10000, equal to the
                // value, passes that check and is refused only for the name.
                D::Click(d, 201);  // above the value: refused
                D::Type(d, 104, "10000");
                // The duplicate shows "Macchina già presente." and opens MAGMACC2 again, so the
                // next step finds the typed name and changes it.
                D::Click(d, 201);  // the name is taken: the form again
            })
        .On("MAGMACC2",
            [](TDialog* d) {
                EXPECT_EQ(RTRIM(D::Text(d, 101)), "RUSPA");
                D::Type(d, 101, "trattore");
                D::Click(d, 201);
            })
        .On("MAGMACC", [](TDialog* d) { D::Click(d, 201); });
    MAGMACC();
    EXPECT_EQ(Shown(), (Texts{"Campo non valido.", "Macchina già presente."}));
    EXPECT_EQ(TextColumn("MAGMACC", "MACCHINA"), (Texts{"RUSPA", "TRATTORE"}));
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 10000);
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE", "COSTO"), 12.5);
}

// A consumables stock may be negative, a raw-materials stock may not; a stock of 0 is refused.
TEST_F(Forms, WarehouseStocksAndTheirSigns) {
    // Both warehouses are driven in one test; the driver waits for MAGCONS, then for MAGPRIM when
    // MAGPRIM() is called.
    driver.On("MAGCONS", [](TDialog* d) { D::Click(d, 202); })
        .On("MAGCONS2",
            [](TDialog* d) {
                D::Type(d, 101, "olio");
                D::Type(d, 102, "0");
                D::Type(d, 103, "9");
                D::Click(d, 201);  // stock 0: refused
                D::Type(d, 102, "-5");
                D::Click(d, 201);
            })
        .On("MAGCONS", [](TDialog* d) { D::Click(d, 201); })
        .On("MAGPRIM", [](TDialog* d) { D::Click(d, 202); })
        .On("MAGPRIM2",
            [](TDialog* d) {
                D::Type(d, 101, "seme");
                // The field drops the minus sign, so 5 is stored; the only refusal is the stock of
                // 0 above.
                D::Type(d, 102, "-5");  // the minus sign is not taken
                D::Type(d, 103, "3");
                D::Click(d, 201);
            })
        .On("MAGPRIM", [](TDialog* d) { D::Click(d, 201); });
    MAGCONS();
    MAGPRIM();
    EXPECT_EQ(Shown(), Texts{"Campo non valido."});
    EXPECT_EQ(Stock("MAGCONS", "OLIO"), -5);
    EXPECT_EQ(Stock("MAGPRIM", "SEME"), 5);
}

// The form opened on an item and left open keeps the movements other copies make meanwhile.
TEST_F(Forms, AWarehouseEditSavesTheStockOnlyWhenTheUserChangedIt) {
    // GASOLIO starts with 100 in stock, shown in the form as "100".
    Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 100}, {"PREZZO", 1.5}, {"SCORTA", 10}});
    driver.On("MAGCONS", [](TDialog* d) { D::Click(d, 203); })
        .On("MAGCONS2",
            [this](TDialog* d) {
                EXPECT_EQ(ALLTRIM(D::Text(d, 102)), "100");
                // The helper waits at the gate until Go(); with 3 of every 5 moves at -1, its 50
                // moves are 30 down and 20 up, net -10, so the stock ends at 90.
                const pid_t other = SpawnHelper({"move", "GASOLIO", "50"});  // 30 times -1, 20 times +1
                Go();
                EXPECT_EQ(Join(other), 0);
                D::Type(d, 103, "1,8");
                // Only the price changed, so the save keeps the 90 written meanwhile instead of
                // the 100 the form showed.
                D::Click(d, 201);
            })
        .On("MAGCONS", [](TDialog* d) { D::Click(d, 201); });
    MAGCONS();
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 90);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO", "PREZZO"), 1.8);
}

namespace {

// GRANO (4 ha) with ARATURA (8 h) current in their lists, as the phases form keeps them.
class UsageForms : public Forms {
protected:
    // Two warehouse items, one production of 4 ha and one phase of 8 h, each made current in its
    // list by OpenAt.
    void SetUp() override {
        Forms::SetUp();
        Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 100}, {"PREZZO", 1.5}, {"SCORTA", 10}});
        Add("MAGCONS", {{"MATERIALE", "OLIO"}, {"GIACENZA", 20}, {"PREZZO", 9.0}, {"SCORTA", 0}});
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 3, 1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 4}});
        Add("FASI", {{"CODICE", Code(1)}, {"PRODUZIONE", Code(1)}, {"FASE", "ARATURA"}, {"DURATA", 8}});
        OpenAt("PRODUZIO", "PRODUZIONE", "GRANO");
        OpenAt("FASI", "FASE", "ARATURA");
    }
};

}  // namespace

// Choosing a material puts its warehouse price in the price field, also over a price typed before.
TEST_F(UsageForms, ChoosingAMaterialSetsItsPriceAgain) {
    driver
        .On("MATCONS",
            [](TDialog* d) {
                // The usage list is captioned with the current phase's name.
                EXPECT_EQ(Caption(d), "ARATURA");
                D::Click(d, 202);
            })
        .On("MATCONS2",
            [](TDialog* d) {
                EXPECT_EQ(D::Text(d, 101), "");  // the empty first entry
                D::Click(d, 201);                // no material: refused
                D::Choose(d, 101, "GASOLIO");
                // GASOLIO's warehouse price of 1.5, shown with two decimals.
                EXPECT_EQ(ALLTRIM(D::Text(d, 103)), "1,50");
                D::Type(d, 103, "2");
                // Switching away and back puts 1,50 over the typed 2; the stored price is checked
                // as 1.5 below.
                D::Choose(d, 101, "OLIO");
                D::Choose(d, 101, "GASOLIO");
                EXPECT_EQ(ALLTRIM(D::Text(d, 103)), "1,50");
                D::Type(d, 102, "3");
                D::Click(d, 201);
            })
        .On("MATCONS", [](TDialog* d) { D::Click(d, 201); });
    MATCONS();
    EXPECT_EQ(Shown(), Texts{"Campo non valido."});
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 76);
    EXPECT_EQ(Column("MATCONS", "PREZZO").at(0).num(), 1.5);
}

// A row whose material has left the warehouse shows it first in the list; its save is refused, as
// no stock could be moved, and the row keeps what it held.
TEST_F(UsageForms, AMaterialGoneFromTheWarehouseHeadsTheList) {
    // CONCIME is not one of the two warehouse items, so the combo holds it first, then the two
    // items: 3 entries, with no empty one.
    Add("MATCONS", {{"FASE", Code(1)}, {"MATERIALE", "CONCIME"}, {"QUANTITA", 3}, {"PREZZO", 2.0}});
    driver.On("MATCONS", [](TDialog* d) { D::Click(d, 203); })
        .On("MATCONS2",
            [](TDialog* d) {
                auto* c = qobject_cast<QComboBox*>(D::W(d, 101));
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->currentIndex(), 0);
                EXPECT_EQ(c->itemText(0).trimmed().toStdString(), "CONCIME");
                EXPECT_EQ(c->count(), 3);
                D::Type(d, 102, "4");
                // The save is refused, so the row keeps its quantity of 3 and GASOLIO stays at
                // 100.
                D::Click(d, 201);
            })
        .On("MATCONS", [](TDialog* d) { D::Click(d, 201); });
    MATCONS();
    EXPECT_EQ(TextColumn("MATCONS", "MATERIALE"), Texts{"CONCIME"});
    EXPECT_EQ(Column("MATCONS", "QUANTITA").at(0).num(), 3);
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 100);
    EXPECT_EQ(Shown(), Texts{"Movimento non eseguito:\r\nil materiale CONCIME\r\nnon è in magazzino."});
}

// Without a current phase the phase's lists open nothing; an empty list offers only add.
TEST_F(UsageForms, ListsWithoutAParentRowOpenNothing) {
    db::SelectAlias("FASI");
    // One past the last row leaves FASI with no current phase, so no step is queued for the three
    // lists called next.
    db::Current().goTo(db::Current().lastRec() + 1);
    MATCONS();
    MACCHINE();
    GUASTI();
    // Queued before MANODOPERA() and MACCHINE() are called; they run in that order once the phase
    // is current again.
    driver.On("MANODOPERA", [](TDialog* d) { D::Key(d, 101, Qt::Key_Escape); });
    db::Current().goTop();
    driver.On("MACCHINE", [](TDialog* d) {
        for (int id : {203, 204}) EXPECT_FALSE(D::Enabled(d, id)) << id;
        EXPECT_TRUE(D::Enabled(d, 202));
        D::Click(d, 201);
    });
    MANODOPERA();
    MACCHINE();
    // The list functions leave FASI selected, and 3 is the lowest free slot afterwards.
    EXPECT_EQ(db::CurrentSlot(), db::SlotOfAlias("FASI"));
    EXPECT_EQ(db::LowestFreeSlot(), 3);
}

// No form is driven here; the cells are read on the current rows of their tables.
TEST_F(UsageForms, TheListsShowTheirCells) {
    Add("GUASTI",
        {{"CODICE", Code(1)}, {"FASE", Code(1)}, {"GUASTO", "CINGHIA"}, {"PREZZO", 1234.5}, {"ESTERNO", true}});
    Add("GUASTI",
        {{"CODICE", Code(2)}, {"FASE", Code(1)}, {"GUASTO", "FRIZIONE"}, {"PREZZO", 50.0}, {"ESTERNO", false}});
    OpenAt("GUASTI", "GUASTO", "CINGHIA");
    using namespace kolu::records;
    // A true flag shows " x ", a false one an empty text; amounts use a dot for thousands and a
    // comma with two decimals.
    EXPECT_EQ(FlagCell("ESTERNO").text(), " x ");
    EXPECT_EQ(ALLTRIM(AmountCell("PREZZO").text()), "1.234,50");
    db::Current().skip(1);
    EXPECT_EQ(FlagCell("ESTERNO").text(), "");
    db::SelectAlias("PRODUZIO");
    // 1 March 2024 in the dd/mm/yy format of SetUp.
    EXPECT_EQ(DateCell("DATA").text(), "01/03/24");
    EXPECT_EQ(ALLTRIM(NumCell("TERRENO").text()), "4");
    Add("RIPARAZ", {{"CODICE", Code(1)}, {"GUASTO", "MOTORE"}, {"PREZZO", 90.0}});
    OpenAt("RIPARAZ", "GUASTO", "MOTORE");
    // The repair was added with no DATA, so its cell is eight spaces, the width of dd/mm/yy.
    EXPECT_EQ(DateCell("DATA").text(), "        ");
}

// The breakdown form's Tab walks its fields and buttons in order even when the release of a Shift
// held in the list never reached the program (it went to the list while the form was opening):
// Tab stays Tab, Shift+Tab walks back.
TEST_F(UsageForms, TheBreakdownFormTabsInOrderAfterAShiftReleaseWentElsewhere) {
    driver.On("GUASTI",
              [](TDialog* d) {
                  // Shift is pressed on the list's control and never released before the click
                  // opens the breakdown form.
                  QTest::keyPress(D::W(d, 101), Qt::Key_Shift);
                  D::Click(d, 202);
              })
        .On("GUASTO",
            [](TDialog* d) {
                // The id of whichever of the five controls has the focus, or 0 when it is on none
                // of them.
                const auto focused = [d] {
                    for (int id : {101, 102, 103, 201, 202})
                        if (GetFocus() == D::Item(d, id)) return id;
                    return 0;
                };
                ::SetFocus(D::Item(d, 101));
                SYSREFRESH();
                std::vector<int> walk;
                // Five Tabs from field 101 visit the other four controls and wrap around to 101.
                for (int i = 0; i < 5; ++i) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    SYSREFRESH();
                    walk.push_back(focused());
                }
                EXPECT_EQ(walk, (std::vector<int>{102, 103, 201, 202, 101}));
                walk.clear();
                for (int i = 0; i < 2; ++i) {
                    // Shift+Tab from 101 walks back over the buttons: first 202, then 201.
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
                    SYSREFRESH();
                    walk.push_back(focused());
                }
                EXPECT_EQ(walk, (std::vector<int>{202, 201}));
                D::Key(d, 202, Qt::Key_Escape);
            })
        .On("GUASTI", [](TDialog* d) { D::Click(d, 201); });
    GUASTI();
}
