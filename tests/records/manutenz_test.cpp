// The archive maintenance: packs every farm table and builds its one order anew.
#include <filesystem>
#include <fstream>
#include <functional>

#include "../bytes.h"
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

// Damage deep in a farm bag, where opening it (its directory and one descent) does not look: the
// start's check finds it and the maintenance builds the bag again, so that the table opens with
// every row found by its key. A plain open of the same bag ends in the corruption error, never a
// crash or a hang.
TEST_F(Maintenance, TheStartFindsDamageDeepInABag) {
    struct Forget {
        ~Forget() {
            kolu::SetArchiveMaintenance(nullptr);
            kolu::SetBagBuilder({}, nullptr);
        }
    } forget;
    constexpr uint32_t kRows = 3000;
    auto key = [](uint32_t r) { return PADL(std::to_string(r % 40 + 1), 10) + PADR("FASE " + std::to_string(r), 30); };
    ASSERT_TRUE(db::Use("FASI", "", true, false, false));
    for (uint32_t r = 1; r <= kRows; ++r) {
        db::WorkArea& a = db::Current();
        ASSERT_TRUE(a.append());
        a.fieldPut(0, PADL(std::to_string(r), 10));
        a.fieldPut(1, key(r).substr(0, 10));
        a.fieldPut(2, key(r).substr(10));
    }
    db::Current().close();
    MANUTENZIONE(false);

    const std::string file = dir + "/FASI.NTX";
    auto read = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto le16 = kolu::test::Le16<std::string>, le32 = kolu::test::Le32<std::string>,
               be32 = kolu::test::Be32<std::string>;
    const std::string good = read();
    const uint32_t header = 1536;  // the one tag's, after the directory's header and its root
    ASSERT_EQ(le16(good, header + 12), 40u);
    const uint32_t root = le32(good, header);
    const uint32_t first = be32(good, root + 12 + 44);  // the root's first child
    ASSERT_EQ(le16(good, first), 0u);                   // an interior page: three levels
    const uint32_t firstLeaf = be32(good, first + 12 + 44);
    // The last child of that page: off the descents to the first and to the last key.
    const size_t pointer = first + 12 + (le16(good, first + 2) - 1) * 48 + 44;
    const uint32_t leaf = be32(good, pointer);
    ASSERT_EQ(le16(good, leaf), 2u);
    auto point = [&](std::string& b, uint32_t to) {
        for (int i = 0; i < 4; ++i) b[pointer + size_t(i)] = char(to >> (24 - 8 * i));
    };
    const std::vector<std::pair<std::string, std::function<void(std::string&)>>> damages = {
        {"an interior page pointing to the root", [&](std::string& b) { point(b, root); }},
        {"an interior page pointing past the end", [&](std::string& b) { point(b, uint32_t(b.size()) + 4096); }},
        {"an interior page pointing off the page grid", [&](std::string& b) { point(b, leaf + 3); }},
        {"an interior page pointing to page 0", [&](std::string& b) { point(b, 0); }},
        {"a leaf key count of 0xFFFF", [&](std::string& b) { b[leaf + 2] = b[leaf + 3] = '\xFF'; }},
        {"a leaf whose right sibling leads back",
         [&](std::string& b) {
             for (int i = 0; i < 4; ++i) b[leaf + 8 + size_t(i)] = char(firstLeaf >> (8 * i));
         }},
        {"a bag cut to half its size", [&](std::string& b) { b.resize(b.size() / 2); }},
    };
    auto write = [&](const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; };
    // The table opened shared with the bag, as a plain open: its walk and a seek for every row.
    struct Look {
        uint32_t walked = 0, found = 0;
        bool corrupt = false, other = false;
    };
    auto look = [&] {
        Look l;
        kolu::ErrorHandlerScope recording([&](kolu::ErrorObject& e) -> Value {
            (e.GenCode == kolu::EG_CORRUPTION ? l.corrupt : l.other) = true;
            return Value(false);
        });
        if (db::Use("FASI", "", true, true, false) && db::OrdListAdd(db::Current(), "FASI.NTX")) {
            db::WorkArea& a = db::Current();
            for (a.goTop(); !a.eof() && l.walked <= kRows; a.skip(1)) ++l.walked;
            for (uint32_t r = 1; r <= kRows; ++r)
                if (db::Seek(a, Value(key(r))) && a.recNo() == r) ++l.found;
        }
        db::Current().close();
        return l;
    };
    for (const auto& [what, spoil] : damages) {
        std::string bad = good;
        spoil(bad);
        write(bad);
        const Look plain = look();
        EXPECT_TRUE(plain.corrupt) << what;
        EXPECT_LE(plain.walked, kRows) << what;

        write(bad);
        boxes.clear();
        AGGIORNADATABASE();
        EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Attendere: Ricostruzione degli indici in corso."), boxes.end())
            << what;
        const Look after = look();
        EXPECT_FALSE(after.corrupt || after.other) << what;
        EXPECT_EQ(after.walked, kRows) << what;
        EXPECT_EQ(after.found, kRows) << what;
    }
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
