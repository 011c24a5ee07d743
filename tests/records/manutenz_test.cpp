// The archive maintenance: packs every farm table and builds its one order anew.
#include <filesystem>
#include <fstream>
#include <functional>

#include "../core/core_fixture.h"
#include "core/createdb.h"
#include "core/taso.h"
#include "core/tmsgbox.h"
#include "engine/cdx_page.h"
#include "engine/orders.h"
#include "engine/table.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "records/kolu.h"
#include "records/manutenz.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

class Maintenance : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        const auto& c = kolu::FarmCatalogue();
        for (size_t i = 0; i < c.names.size(); ++i) DBGEN(c.names[i], c.structures[i]);
        // PRODUZIO: five rows, dates in reverse order, rows 2 and 4 deleted.
        DBOPEN(false, "", "PRODUZIO", "", true, false);
        db::WorkArea& a = db::Current();
        for (int i = 1; i <= 5; ++i) {
            DBAPP();
            a.fieldPut(0, PADL(std::to_string(i), 10));
            a.fieldPut(1, MakeDate(2024, 1, 10 - i));
            a.commit();
            a.unlockAll();
        }
        for (int r : {2, 4}) {
            a.goTo(uint32_t(r));
            DBDEL();
        }
        DBCLOSE();
        kolu::SetMsgBoxObserver([this](const std::string& text, const std::string& title) {
            boxes.push_back(title + ": " + text);
        });
    }
    void TearDown() override {
        kolu::SetMsgBoxObserver(nullptr);
        POPMSG();
        CLOSEALL();
        ScratchData::TearDown();
    }
    std::vector<std::string> boxes;
};

// Record numbers and codes of PRODUZIO in the order of its index.
std::vector<std::pair<uint32_t, std::string>> ByIndex() {
    std::vector<std::pair<uint32_t, std::string>> out;
    DBOPEN(false, "", "PRODUZIO", "", true, true);
    ORDADD("PRODUZIO");
    db::WorkArea& a = db::Current();
    EXPECT_EQ(db::OrdKey(a), "data");
    EXPECT_EQ(UPPER(db::OrdFor(a)), "!DELETED()");
    EXPECT_EQ(db::OrdKeyCount(a), a.lastRec());
    for (a.goTop(); !a.eof(); a.skip(1)) out.emplace_back(a.recNo(), ALLTRIM(a.fieldGet(0).text()));
    DBCLOSE();
    return out;
}

}  // namespace

TEST_F(Maintenance, PacksEveryTableAndBuildsItsOrder) {
    MANUTENZIONE(false);
    EXPECT_EQ(boxes, std::vector<std::string>{"Attendere: Ricostruzione degli indici in corso."});
    EXPECT_EQ(db::CurrentSlot(), 1);
    EXPECT_FALSE(db::Current().isOpen());
    // Rows 1, 3, 5 remain as records 1 to 3; the index gives them by date (reverse order).
    using Rows = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(ByIndex(), (Rows{{3, "5"}, {2, "3"}, {1, "1"}}));
    for (const auto& k : kolu::MaintenanceKeys()) {
        DBOPEN(false, "", k.table, "", true, true);
        ORDADD(k.table);
        EXPECT_EQ(db::OrdKey(db::Current()), STRTRAN(k.keyText, "FIELD -> ")) << k.table;
        DBCLOSE();
    }
}

TEST_F(Maintenance, AsksFirstAndDoesNothingOnCancel) {
    {
        kolu::kit::SeamScript script;
        script.boxAnswers = {IDCANCEL};
        MANUTENZIONE();
        ASSERT_EQ(script.shown.size(), 2u);  // the tone, then the question
        EXPECT_EQ(script.shown[1].text, "La manutenzione potrebbe\r\nrichiedere del tempo.\r\nConfermi l'operazione?");
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/PRODUZIO.NTX"));
    EXPECT_TRUE(boxes.empty());
    kolu::kit::SeamScript script;
    script.boxAnswers = {IDOK};
    MANUTENZIONE();
    EXPECT_EQ(boxes, std::vector<std::string>{"Attendere: Manutenzione degli archivi in corso."});
    EXPECT_EQ(ByIndex().size(), 3u);
}

TEST_F(Maintenance, WaitsWhileAnotherCopyHoldsATable) {
    pid_t pid = Spawn({"holdopen", "MATCONS", "1500"});
    ASSERT_TRUE(WaitReady("MATCONS", pid));
    MANUTENZIONE(false);
    EXPECT_EQ(Join(pid), 0);
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Attenzione: Spegnere tutti i terminali..."), boxes.end());
    EXPECT_TRUE(std::filesystem::exists(dir + "/MAGPRIM.NTX"));
    EXPECT_EQ(ByIndex().size(), 3u);
}

// A farm table's bag that cannot be trusted when a list opens it is built again from the table,
// with the wait box saying so and no word from the error handler; the list then works on it.
TEST_F(Maintenance, AListOpeningABagThatCannotBeTrustedBuildsItAgain) {
    kolu::SetBagBuilder(kolu::MaintainedTables(), kolu::RebuildOrder);
    struct Forget {
        ~Forget() { kolu::SetBagBuilder({}, nullptr); }
    } forget;
    const std::string bag = dir + "/PRODUZIO.NTX";
    const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
        {"missing", [&] { std::filesystem::remove(bag); }},
        {"empty", [&] { std::ofstream(bag, std::ios::trunc); }},
        {"no bag at all", [&] { std::ofstream(bag, std::ios::trunc) << std::string(2048, 'x'); }},
        {"a half-written first page", [&] { std::filesystem::resize_file(bag, 300); }},
        {"without its order",
         [&] {
             std::filesystem::remove(bag);
             ASSERT_TRUE(db::Use("PRODUZIO", "", true, false, false));
             ASSERT_TRUE(db::OrdCreate(db::Current(), "PRODUZIO.NTX", "ALTRO", "CODICE", Value(), false));
             db::Current().close();
         }},
    };
    using Rows = std::vector<std::pair<uint32_t, std::string>>;
    for (const auto& [what, spoil] : kinds) {
        MANUTENZIONE(false);
        spoil();
        boxes.clear();
        kolu::kit::SeamScript script;
        DBOPEN(false, "", "PRODUZIO", "LISTA", true, false);
        ORDADD("PRODUZIO");
        for (const auto& e : script.shown)
            if (e.kind == "messagebox") ADD_FAILURE() << what << ": " << e.text;
        EXPECT_EQ(boxes, std::vector<std::string>{"Attendere: Ricostruzione degli indici in corso."}) << what;
        db::WorkArea& a = db::Current();
        EXPECT_EQ(a.alias(), "LISTA") << what;
        EXPECT_TRUE(a.table().shared()) << what;
        EXPECT_EQ(db::OrdKey(a), "data") << what;
        DBCLOSE();
        EXPECT_EQ(ByIndex(), (Rows{{3, "5"}, {2, "3"}, {1, "1"}})) << what;
    }

    // This copy holds the table in another list: nothing waits for itself; the handler hears of it.
    std::ofstream(bag, std::ios::trunc);
    DBOPEN(true, "", "PRODUZIO", "ALTRA", true, false);
    DBOPEN(true, "", "PRODUZIO", "LISTA", true, false);
    kolu::kit::SeamScript script;
    kolu::RecoveryScope([] { ORDADD("PRODUZIO"); });
    bool told = false;
    for (const auto& e : script.shown) told = told || e.kind == "messagebox";
    EXPECT_TRUE(told);
    CLOSEALL();
}

// After a power cut that took a bag's name with it, and left tables counting rows that never
// reached the disk (one whose bag is gone, one whose bag was left with changes unsynced), the start
// settles every table before the maintenance builds the bags again: the maintenance runs, every
// table opens, and only the rows that got to the disk are counted.
TEST_F(Maintenance, AStartAfterAPowerCutSettlesTheTablesBeforeItBuildsTheirBags) {
    DBOPEN(false, "", "FASI", "", true, false);
    for (const char* fase : {"SEMINA", "RACCOLTA"}) {
        DBAPP();
        db::Current().fieldPut(1, PADL("1", 10));
        db::Current().fieldPut(2, fase);
        db::Current().commit();
        db::Current().unlockAll();
    }
    DBCLOSE();
    MANUTENZIONE(false);
    boxes.clear();
    auto patch = [](const std::string& file, long at, const std::string& bytes) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    };
    // PRODUZIO counts a fourth row the file does not hold, and its bag is gone.
    patch("PRODUZIO.DBF", 4, std::string("\x04\0\0\0", 4));
    std::filesystem::remove(dir + "/PRODUZIO.NTX");
    // FASI counts a third row whose count and size reached the disk without its bytes, and its bag
    // was left with changes unsynced.
    const auto size = std::filesystem::file_size(dir + "/FASI.DBF");
    db::Table fasi;
    ASSERT_TRUE(fasi.open("FASI.DBF", true, true));
    const uint32_t rowLength = fasi.recordLength();
    fasi.close();
    std::filesystem::resize_file(dir + "/FASI.DBF", size + rowLength);
    patch("FASI.DBF", 4, std::string("\x03\0\0\0", 4));
    uint8_t mark[8];
    db::cdx::putUnsynced(mark, true);
    patch("FASI.NTX", 44, std::string(reinterpret_cast<const char*>(mark), sizeof mark));

    kolu::SetArchiveMaintenance([](bool ask) { MANUTENZIONE(ask); });
    struct Forget {
        ~Forget() { kolu::SetArchiveMaintenance(nullptr); }
    } forget;
    kolu::kit::SeamScript script;
    EXPECT_TRUE(CREATEDB(kolu::FarmCatalogue()));
    for (const auto& e : script.shown)
        if (e.kind == "messagebox") ADD_FAILURE() << e.text;
    EXPECT_EQ(boxes.back(), "Attendere: Ricostruzione degli indici in corso.");
    using Rows = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(ByIndex(), (Rows{{3, "5"}, {2, "3"}, {1, "1"}}));
    DBOPEN(false, "", "FASI", "", true, true);
    ORDADD("FASI");
    EXPECT_EQ(db::Current().lastRec(), 2u);
    EXPECT_EQ(db::OrdKeyCount(db::Current()), 2u);
    DBCLOSE();
}
