// The usage rows of machines and materials: the movements after each save and delete, the
// notices, the look-ups in the warehouses, and the cascade deletes of breakdowns and repairs.
#include <fstream>
#include <iterator>

#include <cerrno>

#include "records/fasi.h"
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
    static void SetHours(int hours) {
        db::SlotGuard back;
        db::SelectAlias("FASI");
        DBLOCK(true);
        db::Current().fieldPut(db::Current().fieldPos("DURATA") - 1, Value(hours));
        db::Current().commit();
        db::Current().unlockAll();
    }
};

const char* const kGasolioLow = "Il materiale GASOLIO è sotto scorta minima.";

// A table's records as the file holds them, read without the engine: each row's deleted flag and
// its fields by name, trailing blanks and leading blanks of numbers cut.
struct FileRow {
    bool deleted;
    std::map<std::string, std::string> fields;
};
std::vector<FileRow> FileRows(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return size_t(uint8_t(b.at(at))) | size_t(uint8_t(b.at(at + 1))) << 8; };
    const size_t count = u16(4) | u16(6) << 16, header = u16(8), length = u16(10);
    std::vector<std::pair<std::string, size_t>> fields;
    for (size_t at = 32; b.at(at) != '\x0D'; at += 32) fields.emplace_back(b.substr(at, b.find('\0', at) - at), uint8_t(b.at(at + 16)));
    std::vector<FileRow> rows;
    for (size_t r = 0; r < count; ++r) {
        const size_t start = header + r * length;
        FileRow row{b.at(start) == '*', {}};
        size_t at = start + 1;
        for (const auto& [name, width] : fields) {
            row.fields[name] = ALLTRIM(b.substr(at, width));
            at += width;
        }
        rows.push_back(row);
    }
    return rows;
}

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

// A material the warehouse does not hold is no usage: the save is refused, as no stock could be
// taken, and a row of it recorded earlier is deleted moving nothing.
TEST_F(Usage, AMaterialGoneFromTheWarehouseIsRefusedAndAnOldRowOfItMovesNothing) {
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "CONCIME", Value(3), Value(2.0));
    EXPECT_EQ(Rows("MATCONS"), 0u);
    EXPECT_EQ(Shown(), Texts{"Movimento non eseguito:\r\nil materiale CONCIME\r\nnon è in magazzino."});
    script->shown.clear();
    Add("MATCONS", {{"FASE", Code(1)}, {"MATERIALE", "CONCIME"}, {"QUANTITA", 3}, {"PREZZO", 2.0}});
    DBCLOSE();
    List("MATCONS");
    db::Current().goTop();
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
    // A machine the warehouse no longer holds is refused, with no notice after it.
    script->shown.clear();
    SaveMachine(true, "CARRO");
    EXPECT_EQ(Rows("MACCHINE"), 2u);
    EXPECT_EQ(Shown(), Texts{"Movimento non eseguito:\r\nla macchina CARRO\r\nnon è in magazzino."});
}

// When the warehouse cannot be opened the movement fails with the error's message and the row is
// not saved: a row with no charge would give back stock it never took.
TEST_F(Usage, AWarehouseThatCannotBeOpenedSavesNothing) {
    std::filesystem::remove(dir + "/MAGCONS.DBF");
    std::filesystem::remove(dir + "/MAGMACC.DBF");
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(3), Value(1.5));
    List("MACCHINE");
    SaveMachine(true, "TRATTORE");
    EXPECT_EQ(Rows("MATCONS"), 0u);
    EXPECT_EQ(Rows("MACCHINE"), 0u);
    EXPECT_EQ(Shown(), (Texts{"Impossibile aprire il file MAGCONS.DBF.", "Impossibile aprire il file MAGMACC.DBF."}));
    // A delete whose give-back fails keeps the row.
    Add("MATCONS", {{"FASE", Code(1)}, {"MATERIALE", "GASOLIO"}, {"QUANTITA", 3}, {"PREZZO", 1.5}});
    db::SelectAlias("MATCONS");
    db::Current().goTop();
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

// A save whose movement is refused saves nothing: no row is added, a modified row keeps its old
// values and its old charge, and no notice follows the refusal. Deleting what stays gives back
// only what was charged.
TEST_F(Usage, ARefusedMachineMovementAddsNoRow) {
    Add("MAGMACC", {{"MACCHINA", "ESCAVATORE"}, {"COSTO", 9999.99}, {"VALORE", 999999.99}, {"RESIDUO", 0.0}});
    SetHours(99);
    List("MACCHINE");
    SaveMachine(true, "ESCAVATORE");  // 989.999,01 would take it below the field's end
    EXPECT_EQ(Shown(), Texts{"Movimento non eseguito:\r\nil valore residuo della macchina ESCAVATORE\r\n"
                             "non può scendere sotto -99.999,99."});
    EXPECT_TRUE(FileRows(dir + "/MACCHINE.DBF").empty());
    EXPECT_EQ(Rows("MACCHINE"), 0u);
    macchine::ELIMINA();  // nothing to delete
    EXPECT_EQ(Stock("MAGMACC", "ESCAVATORE"), 0);

    // A row of another machine, changed to the excavator: refused, the tractor keeps its charge.
    script->shown.clear();
    SaveMachine(true, "TRATTORE");  // 12,50 x 99
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), -237.5);
    SaveMachine(false, "ESCAVATORE");
    EXPECT_EQ(Shown().size(), 2u);  // the exhausted notice of the tractor, then the refusal
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), -237.5);
    EXPECT_EQ(Stock("MAGMACC", "ESCAVATORE"), 0);
    const auto rows = FileRows(dir + "/MACCHINE.DBF");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields.at("MACCHINA"), "TRATTORE");
    macchine::ELIMINA();
    EXPECT_EQ(Stock("MAGMACC", "TRATTORE"), 1000);
    EXPECT_EQ(Stock("MAGMACC", "ESCAVATORE"), 0);
}

TEST_F(Usage, ARefusedConsumableMovementAddsNoRowAndThePhaseGivesBackWhatWasTaken) {
    SetStock("MAGCONS", "GASOLIO", 4456);
    SetHours(99);
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(9999), Value(1.5));  // 4.456 - 989.901
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), -985445);
    script->shown.clear();
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(9999), Value(1.5));  // refused
    EXPECT_EQ(Shown(), Texts{"Movimento non eseguito:\r\nla giacenza del materiale GASOLIO\r\n"
                             "non può scendere sotto -999.999."});
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), -985445);
    const auto rows = FileRows(dir + "/MATCONS.DBF");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields.at("QUANTITA"), "9999");
    // Deleting the phase (its list closed) gives back the one row it has.
    script->shown.clear();
    DBCLOSE();
    db::Select(db::SlotOfAlias("FASI"));
    fasi::ELIMINA(Code(1));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 4456);
    EXPECT_EQ(Rows("FASI"), 0u);
}

TEST_F(Usage, ARefusedModifyKeepsTheRowAndItsCharge) {
    SetHours(99);
    List("MATCONS");
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(1), Value(1.5));  // 100 - 99
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1);
    SetStock("MAGCONS", "GASOLIO", -20000);
    SetStock("MAGCONS", "OLIO", -20000);
    script->shown.clear();
    SaveMaterial(matcons::kUsage, false, "GASOLIO", Value(9999), Value(2.5));  // refused: + 99 - 989.901
    SaveMaterial(matcons::kUsage, false, "OLIO", Value(9999), Value(2.5));     // refused: OLIO - 989.901
    EXPECT_EQ(Shown(), (Texts{"Movimento non eseguito:\r\nla giacenza del materiale GASOLIO\r\n"
                              "non può scendere sotto -999.999.",
                              "Movimento non eseguito:\r\nla giacenza del materiale OLIO\r\n"
                              "non può scendere sotto -999.999."}));
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), -20000);
    EXPECT_EQ(Stock("MAGCONS", "OLIO"), -20000);
    auto rows = FileRows(dir + "/MATCONS.DBF");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields.at("MATERIALE"), "GASOLIO");
    EXPECT_EQ(rows[0].fields.at("QUANTITA"), "1");
    EXPECT_EQ(rows[0].fields.at("PREZZO"), "1.50");
    matcons::ELIMINA();
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), -20000 + 99);
    EXPECT_EQ(Rows("MATCONS"), 0u);
    // A modify whose give-back alone would pass the field's end, but whose result fits, is made.
    SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(1), Value(1.5));
    SetStock("MAGCONS", "GASOLIO", 9999950);
    SaveMaterial(matcons::kUsage, false, "GASOLIO", Value(2), Value(1.5));  // + 99 - 198
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 9999851);
    EXPECT_EQ(Column("MATCONS", "QUANTITA").at(0).num(), 2);
}

// A disk error while the row is written, after its movement was made, takes the movement back.
TEST_F(Usage, ARowWriteThatBreaksTakesItsMovementBack) {
    namespace os = kolu::os;
    List("MATCONS");
    static int table = -1;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::error_code ec; std::filesystem::read_symlink(e.path(), ec).filename() == "MATCONS.DBF")
            table = std::stoi(e.path().filename().string());
    ASSERT_GE(table, 0);
    const auto saved = os::Syscalls().pwrite;
    os::Syscalls().pwrite = [](int fd, const void* buffer, size_t length, off_t offset) -> ssize_t {
        if (fd == table) {
            errno = EIO;
            return -1;
        }
        return os::RealSyscalls().pwrite(fd, buffer, length, offset);
    };
    EXPECT_ANY_THROW(SaveMaterial(matcons::kUsage, true, "GASOLIO", Value(3), Value(1.5)));
    os::Syscalls().pwrite = saved;
    EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 100);
    EXPECT_FALSE(Shown().empty());  // the error was shown
}
