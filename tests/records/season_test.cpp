// A whole season recorded through the forms, checked against the warehouses, then taken back.
#include <map>

#include "form_driver.h"
#include "records/contrib.h"
#include "records/officina.h"
#include "records/produzio.h"
#include "records/riparaz.h"
#include "records_fixture.h"
#include "runtime/settings.h"

namespace db = kolu::db;
using kolu::Value;
using kolu::test::FormDriver;
using D = kolu::test::FormDriver;
using Texts = std::vector<std::string>;

namespace {

// Returns the dialog window's title. The tests use it to check that a drill-down form shows the
// name of the row it was opened from, in upper case.
std::string Caption(TDialog* d) {
    return GetWindowText(d->hWnd);
}

class Season : public kolu::test::FarmData {
protected:
    // Saves the current date format and switches to dd/mm/yy, so the typed "010524" reads as 1 May
    // 2024 (checked against MakeDate(2024, 5, 1) in the test). Then it seeds two machines, three
    // consumables and one raw material.
    void SetUp() override {
        FarmData::SetUp();
        format_ = kolu::DateFormat();
        kolu::SetDateFormat("dd/mm/yy");
        Add("MAGMACC", {{"MACCHINA", "TRATTORE"}, {"COSTO", 12.5}, {"VALORE", 20000.0}, {"RESIDUO", 10000.0}});
        Add("MAGMACC", {{"MACCHINA", "RUSPA"}, {"COSTO", 20.0}, {"VALORE", 9000.0}, {"RESIDUO", 5000.0}});
        Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 1000}, {"PREZZO", 1.5}, {"SCORTA", 10}});
        Add("MAGCONS", {{"MATERIALE", "OLIO"}, {"GIACENZA", 100}, {"PREZZO", 9.0}, {"SCORTA", 5}});
        Add("MAGCONS", {{"MATERIALE", "FILTRO"}, {"GIACENZA", 50}, {"PREZZO", 4.0}, {"SCORTA", 2}});
        Add("MAGPRIM", {{"MATERIALE", "SEME"}, {"GIACENZA", 500.0}, {"PREZZO", 3.0}, {"SCORTA", 10.0}});
        // The snapshot must follow the seeding Add calls, because Expected() starts from it and
        // the final check compares the warehouses against it after the deletes.
        start_ = Warehouses();
    }
    void TearDown() override {
        // Fails if any step queued on the driver was never used, and names the first one left. The
        // date format is restored afterwards, so later tests see the old format.
        EXPECT_TRUE(driver.Done()) << "steps left for " << (driver.Left().empty() ? "" : driver.Left().front());
        kolu::SetDateFormat(format_);
        FarmData::TearDown();
    }

    // Every item's residual value or stock, by warehouse and name.
    using Values = std::map<std::string, double>;
    // Keys are the table and item name joined by a space, such as "MAGCONS GASOLIO". Machines are
    // looked up by MACCHINA and materials by MATERIALE, and each value is whatever Stock reports
    // for that item.
    static Values Warehouses() {
        Values v;
        for (const char* table : {"MAGMACC", "MAGCONS", "MAGPRIM"}) {
            const auto names = TextColumn(table, table == std::string("MAGMACC") ? "MACCHINA" : "MATERIALE");
            for (const std::string& n : names) v[std::string(table) + " " + n] = Stock(table, n);
        }
        return v;
    }
    // What the warehouses must hold: the start less every usage row times its factor, computed
    // here from the rows themselves.
    Values Expected() {
        // Machines lose COSTO times their phase's hours, consumables lose quantity times hours,
        // raw materials lose quantity times their production's hectares, and breakdown and repair
        // materials lose their quantity once. For example, GASOLIO loses 3×8 for ARATURA and 2×5
        // for SEMINA, giving 966, and RUSPA loses 20×5, giving 4900.
        Values v = start_;
        std::map<std::string, double> hours, hectares, phaseHectares;
        const auto prodCodes = TextColumn("PRODUZIO", "CODICE");
        const auto land = Column("PRODUZIO", "TERRENO");
        for (size_t i = 0; i < prodCodes.size(); ++i) hectares[prodCodes[i]] = land[i].num();
        const auto phaseCodes = TextColumn("FASI", "CODICE");
        const auto owners = TextColumn("FASI", "PRODUZIONE");
        const auto durations = Column("FASI", "DURATA");
        for (size_t i = 0; i < phaseCodes.size(); ++i) {
            hours[phaseCodes[i]] = durations[i].num();
            // A phase whose production code is not in PRODUZIO gets 0 hectares, because operator[]
            // inserts a zero entry.
            phaseHectares[phaseCodes[i]] = hectares[owners[i]];
        }
        // Reads the link, name and quantity columns as parallel vectors indexed by row. When
        // quantity is null, each row counts as 1, which is how machine rows, having no quantity
        // column, contribute only cost × hours.
        auto rows = [](const char* table, const char* link, const char* name, const char* quantity) {
            std::vector<std::tuple<std::string, std::string, double>> out;
            const auto links = TextColumn(table, link);
            const auto names = TextColumn(table, name);
            const auto q = quantity ? Column(table, quantity) : std::vector<Value>(links.size(), Value(1));
            for (size_t i = 0; i < links.size(); ++i) out.emplace_back(links[i], names[i], q[i].num());
            return out;
        };
        for (const auto& [phase, name, q] : rows("MACCHINE", "FASE", "MACCHINA", nullptr))
            v["MAGMACC " + name] -= Stock("MAGMACC", name, "COSTO") * hours[phase];
        for (const auto& [phase, name, q] : rows("MATCONS", "FASE", "MATERIALE", "QUANTITA"))
            v["MAGCONS " + name] -= q * hours[phase];
        for (const auto& [phase, name, q] : rows("MATPRIM", "FASE", "MATERIALE", "QUANTITA"))
            v["MAGPRIM " + name] -= q * phaseHectares[phase];
        // Breakdown materials link through GUASTO and repair materials through RIPARAZ. The link
        // is not used in the sum, because these quantities are taken off once, with no hours or
        // hectares factor.
        for (const char* table : {"MATGUAS", "RIPGUAS"})
            for (const auto& [code, name, q] :
                 rows(table, table == std::string("MATGUAS") ? "GUASTO" : "RIPARAZ", "MATERIALE", "QUANTITA"))
                v["MAGCONS " + name] -= q;
        return v;
    }

    // Adds a material row in the open usage list: the price comes from the warehouse.
    void AddMaterial(const std::string& list, const std::string& material, const std::string& quantity,
                     const std::string& price) {
        // Button 202 (Aggiungi) on the list opens the edit form named list+"2". There, the
        // material is chosen in combo 101, the price that field 103 shows is checked (a
        // comma-decimal string such as "1,50"), the quantity is typed into 102, and 201 confirms.
        driver.On(list, [](TDialog* d) { D::Click(d, 202); }).On(list + "2", [=](TDialog* d) {
            D::Choose(d, 101, material);
            EXPECT_EQ(ALLTRIM(D::Text(d, 103)), price);
            D::Type(d, 102, quantity);
            D::Click(d, 201);
        });
    }
    void AddMachine(const std::string& machine) {
        // Same pattern as AddMaterial, but the edit form is MACCHINA and has only the machine
        // combo.
        driver.On("MACCHINE", [](TDialog* d) { D::Click(d, 202); }).On("MACCHINA", [=](TDialog* d) {
            D::Choose(d, 101, machine);
            D::Click(d, 201);
        });
    }
    void Close(const std::string& form) {
        // Id 201 is Chiudi on list forms and Conferma on edit forms, so the same step closes
        // either kind.
        driver.On(form, [](TDialog* d) { D::Click(d, 201); });
    }
    void Open(const std::string& form, int button) {
        // Ids above 300 are the image buttons 301–305 of the FASI form, which take Press. Ordinary
        // buttons take Click.
        driver.On(form, [button](TDialog* d) {
            if (button > 300)
                D::Press(d, button);
            else
                D::Click(d, button);
        });
    }
    // Adds a phase through FASI's Aggiungi: name into 101, hours into 102, then confirm.
    void Phase(const std::string& name, const std::string& hours) {
        Open("FASI", 202);
        driver.On("FASE", [=](TDialog* d) {
            D::Type(d, 101, name);
            D::Type(d, 102, hours);
            D::Click(d, 201);
        });
    }

    // Holds the steps queued with On; Done and Left report which of them were never used.
    FormDriver driver;
    // The date format that was active before SetUp, put back by TearDown.
    std::string format_;
    Values start_;
};

}  // namespace

TEST_F(Season, AWholeSeasonMovesTheWarehousesAndItsDeletesGiveEverythingBack) {
    // Adds the production "grano" on 4 hectares with a sale of 5000. The Data field 101 is left
    // empty.
    Open("PRODUZIONI", 202);
    driver.On("PRODUZIONE", [](TDialog* d) {
        D::Type(d, 102, "grano");
        D::Type(d, 103, "4");
        D::Type(d, 104, "5000");
        D::Click(d, 201);
    });
    // Button 205 on PRODUZIONI is the "&Fasi" drill-down.
    Open("PRODUZIONI", 205);
    driver.On("FASI", [](TDialog* d) {
        EXPECT_EQ(Caption(d), "GRANO");
        D::Click(d, 202);
    });
    driver.On("FASE", [](TDialog* d) {
        D::Type(d, 101, "aratura");
        D::Type(d, 102, "8");
        D::Click(d, 201);
    });
    // ARATURA: a tractor, fuel, seed, a worker, a breakdown with oil and a filter.
    Open("FASI", 301);
    // The machine list opened from the ARATURA phase must carry that phase's name as its caption.
    driver.On("MACCHINE", [](TDialog* d) { EXPECT_EQ(Caption(d), "ARATURA"); });
    AddMachine("TRATTORE");
    Close("MACCHINE");
    Open("FASI", 302);
    AddMaterial("MATCONS", "GASOLIO", "3", "1,50");
    Close("MATCONS");
    Open("FASI", 303);
    AddMaterial("MATPRIM", "SEME", "2,5", "3,00");
    Close("MATPRIM");
    Open("FASI", 304);
    Open("MANODOPERA", 202);
    driver.On("MANOD", [](TDialog* d) {
        D::Type(d, 101, "mario");
        D::Type(d, 102, "10");
        D::Click(d, 201);
    });
    Close("MANODOPERA");
    Open("FASI", 305);
    Open("GUASTI", 202);
    // Id 103 is the "Esterno:" checkbox. Clicking it once sets ESTERNO, which the test checks
    // after the season is recorded.
    driver.On("GUASTO", [](TDialog* d) {
        D::Type(d, 101, "cinghia");
        D::Type(d, 102, "50");
        D::Click(d, 103);
        D::Click(d, 201);
    });
    // Button 205 on GUASTI is "Ma&teriale", which opens the breakdown's material list.
    Open("GUASTI", 205);
    AddMaterial("MATGUAS", "OLIO", "2", "9,00");
    AddMaterial("MATGUAS", "FILTRO", "1", "4,00");
    Close("MATGUAS");
    Close("GUASTI");
    // SEMINA: the excavator and more fuel.
    Phase("semina", "5");
    Open("FASI", 301);
    AddMachine("RUSPA");
    Close("MACCHINE");
    Open("FASI", 302);
    AddMaterial("MATCONS", "GASOLIO", "2", "1,50");
    Close("MATCONS");
    Close("FASI");
    Close("PRODUZIONI");
    // The steps above are only queued. Running the form is what makes the driver answer each
    // dialog as it opens.
    PRODUZIONI();

    Open("RIPARAZIONI", 202);
    driver.On("RIPARAZ2", [](TDialog* d) {
        // With dd/mm/yy this is 01/05/24, stored as 1 May 2024.
        D::Type(d, 101, "010524");
        D::Type(d, 102, "motore");
        D::Type(d, 103, "90");
        D::Click(d, 201);
    });
    Open("RIPARAZIONI", 205);
    AddMaterial("RIPGUAS", "FILTRO", "3", "4,00");
    Close("RIPGUAS");
    Close("RIPARAZIONI");
    RIPARAZIONI();

    Open("CONTRIBUTI", 202);
    driver.On("CONTRIBUTO", [](TDialog* d) {
        D::Type(d, 101, "pac");
        D::Type(d, 102, "1000");
        D::Click(d, 201);
    });
    Close("CONTRIBUTI");
    CONTRIBUTI();
    Open("OFFICINA", 202);
    driver.On("OFFICINA2", [](TDialog* d) {
        D::Type(d, 101, "tornio");
        D::Type(d, 102, "2000");
        D::Click(d, 201);
    });
    Close("OFFICINA");
    OFFICINA();
    // Stops here if any queued step went unused, since the row checks would then be meaningless.
    ASSERT_TRUE(driver.Done());

    // Every row is there, and every warehouse value is what the rows say.
    EXPECT_EQ(TextColumn("FASI", "FASE"), (Texts{"ARATURA", "SEMINA"}));
    EXPECT_EQ(TextColumn("MACCHINE", "MACCHINA"), (Texts{"TRATTORE", "RUSPA"}));
    EXPECT_EQ(Rows("MATCONS"), 2u);
    EXPECT_EQ(TextColumn("MANOD", "OPERAIO"), Texts{"MARIO"});
    EXPECT_TRUE(Column("GUASTI", "ESTERNO").at(0).logical());
    EXPECT_EQ(TextColumn("MATGUAS", "MATERIALE"), (Texts{"FILTRO", "OLIO"}));
    EXPECT_EQ(TextColumn("RIPGUAS", "MATERIALE"), Texts{"FILTRO"});
    EXPECT_EQ(Column("RIPARAZ", "DATA").at(0).date(), MakeDate(2024, 5, 1));
    EXPECT_EQ(TextColumn("CONTRIB", "CONTRIBUTO"), Texts{"PAC"});
    EXPECT_EQ(TextColumn("OFFICINA", "MACCHINA"), Texts{"TORNIO"});
    // The warehouses must match what Expected() recomputes from every usage row now on disk.
    EXPECT_EQ(Warehouses(), Expected());
    // 3 litres × 8 hours for ARATURA plus 2 × 5 for SEMINA.
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1000 - 24 - 10);
    // RUSPA costs 20 an hour and SEMINA lasts 5 hours.
    EXPECT_EQ(Stock("MAGMACC", "RUSPA"), 5000 - 100);
    // No message box was shown while the season was recorded.
    EXPECT_TRUE(Shown().empty());

    // Deleting the production and the repair gives every stock and residual value back.
    Open("PRODUZIONI", 204);
    Close("PRODUZIONI");
    PRODUZIONI();
    Open("RIPARAZIONI", 204);
    Close("RIPARAZIONI");
    RIPARAZIONI();
    // Deleting the production and the repair must restore every stock and residual to its seeded
    // value.
    EXPECT_EQ(Warehouses(), start_);
    // Deleting the production removes its phases and every row under them, and deleting the repair
    // removes its materials.
    for (const char* t :
         {"PRODUZIO", "FASI", "MACCHINE", "MATCONS", "MATPRIM", "MANOD", "GUASTI", "MATGUAS", "RIPARAZ", "RIPGUAS"})
        EXPECT_EQ(Rows(t), 0u) << t;
    EXPECT_EQ(Shown(), (Texts{"Confermi la cancellazione?", "Confermi la cancellazione?"}));
}
