// The archive maintenance: packs every farm table and builds its one order anew.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <tuple>

#include "../bytes.h"
#include "../core/core_fixture.h"
#include "../tree.h"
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

// The key of FillFasi's row r: forty productions of phases.
std::string FasiKey(uint32_t r) {
    return PADL(std::to_string(r % 40 + 1), 10) + PADR("FASE " + std::to_string(r), 30);
}

// FASI with rows 1 to nRows, each of its code and FasiKey, its bag built by the maintenance.
void FillFasi(uint32_t nRows) {
    ASSERT_TRUE(db::Use("FASI", "", true, false, false));
    for (uint32_t r = 1; r <= nRows; ++r) {
        db::WorkArea& a = db::Current();
        ASSERT_TRUE(a.append());
        a.fieldPut(0, PADL(std::to_string(r), 10));
        a.fieldPut(1, FasiKey(r).substr(0, 10));
        a.fieldPut(2, FasiKey(r).substr(10));
    }
    db::Current().close();
    MANUTENZIONE(false);
}

// Puts back the maintenance and bag builder a test handed the start.
struct ForgetMaintenance {
    ~ForgetMaintenance() {
        kolu::SetArchiveMaintenance(nullptr);
        kolu::SetBagBuilder({}, nullptr);
    }
};

struct FasiLook {
    uint32_t walked = 0, found = 0;
    bool corrupt = false, other = false;
};

// FASI opened shared with its bag, as any copy opens it: its walk (given up past limit rows), and a
// seek for the key of every row given (numbered as rows says).
FasiLook LookAtFasi(const std::vector<std::pair<uint32_t, std::string>>& rows, uint32_t limit) {
    FasiLook l;
    kolu::ErrorHandlerScope recording([&](kolu::ErrorObject& e) -> Value {
        (e.GenCode == kolu::EG_CORRUPTION ? l.corrupt : l.other) = true;
        return Value(false);
    });
    if (db::Use("FASI", "", true, true, false) && db::OrdListAdd(db::Current(), "FASI.NTX")) {
        db::WorkArea& a = db::Current();
        for (a.goTop(); !a.eof() && l.walked <= limit; a.skip(1)) ++l.walked;
        for (const auto& [r, k] : rows)
            if (db::Seek(a, Value(k)) && a.recNo() == r) ++l.found;
    }
    db::Current().close();
    return l;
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
    ForgetMaintenance forget;
    constexpr uint32_t kRows = 3000;
    ASSERT_NO_FATAL_FAILURE(FillFasi(kRows));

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
    std::vector<std::pair<uint32_t, std::string>> rows;
    for (uint32_t r = 1; r <= kRows; ++r) rows.emplace_back(r, FasiKey(r));
    auto look = [&] { return LookAtFasi(rows, kRows); };
    for (const auto& [what, spoil] : damages) {
        std::string bad = good;
        spoil(bad);
        write(bad);
        const FasiLook plain = look();
        EXPECT_TRUE(plain.corrupt) << what;
        EXPECT_LE(plain.walked, kRows) << what;

        write(bad);
        boxes.clear();
        AGGIORNADATABASE();
        EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Attendere: Ricostruzione degli indici in corso."), boxes.end())
            << what;
        const FasiLook after = look();
        EXPECT_FALSE(after.corrupt || after.other) << what;
        EXPECT_EQ(after.walked, kRows) << what;
        EXPECT_EQ(after.found, kRows) << what;
    }
}

namespace {

constexpr uint32_t kFasiRows = 300, kFasiKey = 40;
constexpr uint32_t kTagHeader = 1536;  // the one tag's
constexpr uint32_t kForAt = kTagHeader + 512 + 18;  // the condition follows the key expression and its NUL

// FASI filled by FillFasi, then every sixth row deleted, its key gone with it: the live rows.
void FillFasiAndDeleteEverySixth(std::vector<uint32_t>& live) {
    ASSERT_NO_FATAL_FAILURE(FillFasi(kFasiRows));
    ASSERT_TRUE(db::Use("FASI", "", true, true, false));
    ASSERT_TRUE(db::OrdListAdd(db::Current(), "FASI.NTX"));
    for (uint32_t r = 1; r <= kFasiRows; ++r) {
        db::WorkArea& a = db::Current();
        if (r % 6 != 0) {
            live.push_back(r);
            continue;
        }
        ASSERT_TRUE(a.goTo(r) && a.lockRecord());
        ASSERT_TRUE(a.deleteRecord() && a.commit());
        a.unlockAll();
    }
    db::Current().close();
}

// FASI's sound bag and its leaves in key order, and the edits that spoil a copy of it.
struct FasiBag {
    std::string good;
    std::vector<uint32_t> leaves;

    static uint8_t* at(std::string& b, size_t i) { return reinterpret_cast<uint8_t*>(b.data()) + i; }
    static uint32_t le32(std::string& b, size_t i) { return db::cdx::rd32(at(b, i)); }

    void load(const std::string& bag) {
        good = bag;
        ASSERT_EQ(db::cdx::rd16(at(good, kTagHeader + 12)), kFasiKey);
        ASSERT_EQ(good.substr(kTagHeader + 512, 18), std::string("produzione + fase\0", 18));
        // The leaves in key order, from the leftmost one.
        std::string b = good;
        uint32_t page = le32(b, kTagHeader);
        while (!(db::cdx::rd16(at(b, page)) & 2)) page = db::cdx::rd32be(at(b, page + 12 + kFasiKey + 4));
        for (; page != db::cdx::kNone; page = le32(b, page + 8)) leaves.push_back(page);
        ASSERT_GT(leaves.size(), 2u);
    }
    // Changes one leaf: its entries decoded, edited and written back as the engine writes them.
    static void editLeaf(std::string& b, uint32_t page, const std::function<void(db::LeafData&)>& edit) {
        db::LeafData d;
        db::cdx::decodeLeaf(at(b, page), int(kFasiKey), ' ', d);
        edit(d);
        std::vector<db::cdx::EntryRef> entries;
        for (int i = 0; i < d.n; ++i) entries.push_back({d.key(i), d.recnos[size_t(i)]});
        ASSERT_LE(db::cdx::leafSize(entries.data(), d.n, int(kFasiKey), ' '), db::cdx::kLeafRoom);
        db::cdx::encodeLeaf(entries.data(), d.n, int(kFasiKey), ' ', d.attr, d.left, d.right, at(b, page));
    }
    // The 36th entry in key order: a walk that stops there has shown 35 rows.
    void entry36(std::string& b, const std::function<void(db::LeafData&, int)>& edit) const {
        int left = 35;
        for (uint32_t page : leaves) {
            db::LeafData d;
            db::cdx::decodeLeaf(at(b, page), int(kFasiKey), ' ', d);
            if (left < d.n) return editLeaf(b, page, [&](db::LeafData& e) { edit(e, left); });
            left -= d.n;
        }
        FAIL() << "no 36th entry";
    }
    static void text(std::string& b, size_t from, const std::string& was, const std::string& now) {
        ASSERT_EQ(b.substr(from, was.size()), was);
        b.replace(from, now.size(), now);
    }
};

struct Damage {
    std::string what;
    std::function<void(std::string&)> spoil;
    bool start;  // the start's check finds it
    bool read;   // a walk in key order meets it and raises the corruption error
};

// A record number past the rows, one naming a deleted row or another live row, a row's entry
// gone, a key byte changed, the order's texts or flags not those the maintenance builds.
std::vector<Damage> MisleadingEntries(const FasiBag& bag) {
    auto recno = [&bag](uint32_t r) {
        return [&bag, r](std::string& b) { bag.entry36(b, [r](db::LeafData& d, int i) { d.recnos[size_t(i)] = r; }); };
    };
    return {
        {"an entry naming row 511 of 300", recno(511), true, true},
        {"an entry naming a deleted row", recno(120), true, true},
        {"an entry naming another live row", recno(121), true, true},
        {"a leaf's last entry dropped",
         [&bag](std::string& b) {
             FasiBag::editLeaf(b, bag.leaves[0], [](db::LeafData& d) {
                 --d.n;
                 d.recnos.pop_back();
                 d.keys.resize(size_t(d.n) * kFasiKey);
             });
         },
         true, false},
        // A byte after the phase's name: the key still sorts between its neighbours.
        {"a key byte changed, the order still valid",
         [&bag](std::string& b) {
             FasiBag::editLeaf(b, bag.leaves.back(), [](db::LeafData& d) {
                 char* end = d.keys.data() + size_t(d.n / 2 + 1) * kFasiKey;
                 while (end[-1] == ' ') --end;
                 *end = '!';
             });
         },
         false, true},
        {"the key expression another of the same length",
         [](std::string& b) { FasiBag::text(b, kTagHeader + 512, "produzione + fase", "fase + produzione"); }, true, true},
        {"the condition another of the same length",
         [](std::string& b) { FasiBag::text(b, kForAt, "!DELETED()", " DELETED()"); }, true, true},
        {"the unique flag set", [](std::string& b) { *FasiBag::at(b, kTagHeader + 14) |= 0x01; }, true, false},
    };
}

}  // namespace

// Entries that mislead where every page is sound: a record number past the rows, one naming a
// deleted row or another live row, a row's entry gone, a key byte changed, the order's texts or
// flags not those the maintenance builds. None is left to give wrong answers in silence: the
// start's check builds the bag again, or a read that meets it raises the corruption error.
TEST_F(Maintenance, EntriesThatMisleadAreFoundByTheStartOrByTheReadThatMeetsThem) {
    ForgetMaintenance forget;
    std::vector<uint32_t> live;
    ASSERT_NO_FATAL_FAILURE(FillFasiAndDeleteEverySixth(live));
    ASSERT_EQ(live.size(), 250u);
    const std::string goodTable = kolu::test::Slurp(dir + "/FASI.DBF");
    FasiBag bag;
    ASSERT_NO_FATAL_FAILURE(bag.load(kolu::test::Slurp(dir + "/FASI.NTX")));
    std::vector<std::pair<uint32_t, std::string>> before, packed;
    for (uint32_t r : live) {
        before.emplace_back(r, FasiKey(r));
        packed.emplace_back(uint32_t(packed.size() + 1), FasiKey(r));
    }
    {
        const FasiLook sound = LookAtFasi(before, kFasiRows);
        ASSERT_FALSE(sound.corrupt || sound.other);
        ASSERT_EQ(sound.walked, live.size());
        ASSERT_EQ(sound.found, live.size());
    }
    for (const Damage& d : MisleadingEntries(bag)) {
        SCOPED_TRACE(d.what);
        std::string bad = bag.good;
        d.spoil(bad);
        ASSERT_NE(bad, bag.good);
        kolu::test::Spit(dir + "/FASI.DBF", goodTable);
        kolu::test::Spit(dir + "/FASI.NTX", bad);
        const FasiLook plain = LookAtFasi(before, kFasiRows);
        if (d.read) {
            EXPECT_TRUE(plain.corrupt);
        }
        EXPECT_FALSE(plain.other);

        kolu::test::Spit(dir + "/FASI.DBF", goodTable);
        kolu::test::Spit(dir + "/FASI.NTX", bad);
        boxes.clear();
        AGGIORNADATABASE();
        const bool rebuilt =
            std::find(boxes.begin(), boxes.end(), "Attendere: Ricostruzione degli indici in corso.") != boxes.end();
        EXPECT_EQ(rebuilt, d.start);
        if (!rebuilt) continue;
        // The maintenance packed the table: the live rows, numbered anew.
        const FasiLook after = LookAtFasi(packed, kFasiRows);
        EXPECT_FALSE(after.corrupt || after.other);
        EXPECT_EQ(after.walked, live.size());
        EXPECT_EQ(after.found, live.size());
    }
}

namespace {

struct WrongRows {
    uint32_t wrong = 0, found = 0;
    bool corrupt = false;
};

// Every seek and every step by key number on FASI as any copy opens it (keys by row, ordered in
// key order): how many landed on a row whose key is not the one sought, with no error raised.
WrongRows LookForWrongRows(const std::vector<std::string>& keys, const std::vector<std::string>& ordered) {
    WrongRows l;
    int raised = 0;
    kolu::ErrorHandlerScope recording([&](kolu::ErrorObject& e) -> Value {
        l.corrupt |= e.GenCode == kolu::EG_CORRUPTION;
        ++raised;
        return Value(false);
    });
    if (db::Use("FASI", "", true, true, false) && db::OrdListAdd(db::Current(), "FASI.NTX")) {
        db::WorkArea& a = db::Current();
        auto rowKey = [&] { return a.fieldGet(1).text() + a.fieldGet(2).text(); };
        for (uint32_t r = 1; r <= kFasiRows; ++r) {
            const int before = raised;
            if (!db::Seek(a, Value(keys[r - 1]))) continue;
            if (rowKey() == keys[r - 1] && a.recNo() == r) ++l.found;
            else if (raised == before) ++l.wrong;
        }
        for (uint32_t n = 1; n <= kFasiRows; ++n) {
            const int before = raised;
            if (db::OrdKeyGoto(a, n) && rowKey() != ordered[n - 1] && raised == before) ++l.wrong;
        }
    }
    db::Current().close();
    return l;
}

}  // namespace

// Two entries that swapped their rows where one of them is the last of its leaf, with the row
// moved to the last place numbered above the one its parent page names: a descent by its key and
// row no longer leads to it. Neither a seek nor a step by key number lands there on a row with
// another key in silence: the read raises the corruption error, and the start's check, which
// finds the last entry and its parent's apart, builds the bag again.
TEST_F(Maintenance, EntriesSwappedAtALeafsEndAreFoundByTheStartAndByTheRead) {
    ForgetMaintenance forget;
    constexpr uint32_t kRows = 300, kKey = 40;
    ASSERT_NO_FATAL_FAILURE(FillFasi(kRows));
    auto write = [&](const std::string& name, const std::string& bytes) { kolu::test::Spit(dir + "/" + name, bytes); };
    const std::string goodTable = kolu::test::Slurp(dir + "/FASI.DBF"), goodBag = kolu::test::Slurp(dir + "/FASI.NTX");
    auto at = [](const std::string& b, size_t i) { return reinterpret_cast<uint8_t*>(const_cast<char*>(b.data())) + i; };
    // The leaves in key order, decoded.
    std::vector<std::pair<uint32_t, db::LeafData>> leaves;
    uint32_t page = db::cdx::rd32(at(goodBag, 1536));
    while (!(db::cdx::rd16(at(goodBag, page)) & 2)) page = db::cdx::rd32be(at(goodBag, page + 12 + kKey + 4));
    for (; page != db::cdx::kNone; page = db::cdx::rd32(at(goodBag, page + 8))) {
        db::LeafData d;
        db::cdx::decodeLeaf(at(goodBag, page), int(kKey), ' ', d);
        leaves.emplace_back(page, d);
    }
    ASSERT_GT(leaves.size(), 2u);
    auto encode = [&](std::string& b, uint32_t p, const db::LeafData& d) {
        std::vector<db::cdx::EntryRef> entries;
        for (int i = 0; i < d.n; ++i) entries.push_back({d.key(i), d.recnos[size_t(i)]});
        db::cdx::encodeLeaf(entries.data(), d.n, int(kKey), ' ', d.attr, d.left, d.right, at(b, p));
    };
    // Swaps the rows of a leaf's last entry and another of a higher row (one of the same leaf, or
    // the first of the next leaf), at the first leaf that has one.
    auto swapAtEnd = [&](bool across) {
        std::string b = goodBag;
        for (size_t i = 0; i + 1 < leaves.size(); ++i) {
            db::LeafData last = leaves[i].second, next = leaves[i + 1].second;
            db::LeafData& other = across ? next : last;
            uint32_t& moved = last.recnos[size_t(last.n - 1)];
            for (int j = 0; j < (across ? 1 : last.n - 1); ++j) {
                if (other.recnos[size_t(j)] < moved) continue;
                std::swap(moved, other.recnos[size_t(j)]);
                encode(b, leaves[i].first, last);
                if (across) encode(b, leaves[i + 1].first, next);
                return b;
            }
        }
        ADD_FAILURE() << "no leaf to swap at";
        return b;
    };
    std::vector<std::string> keys;
    for (uint32_t r = 1; r <= kRows; ++r) keys.push_back(FasiKey(r));
    std::vector<std::string> ordered = keys;
    std::sort(ordered.begin(), ordered.end());
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "with the first entry of the next leaf" : "with the entry before it");
        const std::string bad = swapAtEnd(across);
        ASSERT_TRUE(bad != goodBag);
        write("FASI.DBF", goodTable);
        write("FASI.NTX", bad);
        const WrongRows plain = LookForWrongRows(keys, ordered);
        EXPECT_EQ(plain.wrong, 0u);
        EXPECT_TRUE(plain.corrupt);

        write("FASI.NTX", bad);
        boxes.clear();
        AGGIORNADATABASE();
        EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Attendere: Ricostruzione degli indici in corso."), boxes.end());
        const WrongRows after = LookForWrongRows(keys, ordered);
        EXPECT_FALSE(after.corrupt);
        EXPECT_EQ(after.wrong, 0u);
        EXPECT_EQ(after.found, kRows);
    }
}

// After a power cut that took a bag's name with it, and left tables counting rows that never
// reached the disk (one whose bag is gone, one whose bag was left with changes unsynced), the start
// settles every table before the maintenance builds the bags again: the maintenance runs, every
// table opens, only the rows that got to the disk are counted, and the farmer is told which.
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
    std::vector<std::string> told;
    for (const auto& e : script.shown)
        if (e.kind == "messagebox") told.push_back(e.text);
    EXPECT_EQ(told, (std::vector<std::string>{
                        "Il file PRODUZIO.DBF ha perso una riga mai scritta sul disco:\r\nva inserita di nuovo.",
                        "Il file FASI.DBF terminava con una riga incompleta,\r\ntolta dall'archivio.\r\n"
                        "Quanto ne restava è conservato nel file FASI.DBR."}));
    EXPECT_EQ(std::filesystem::file_size(dir + "/FASI.DBR"), rowLength + 1);  // the row and where its end mark was
    EXPECT_EQ(boxes.back(), "Attendere: Ricostruzione degli indici in corso.");
    using Rows = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(ByIndex(), (Rows{{3, "5"}, {2, "3"}, {1, "1"}}));
    DBOPEN(false, "", "FASI", "", true, true);
    ORDADD("FASI");
    EXPECT_EQ(db::Current().lastRec(), 2u);
    EXPECT_EQ(db::OrdKeyCount(db::Current()), 2u);
    DBCLOSE();
}

// A table cut short (its file ends inside a row, or its count names rows past the file's end)
// opens nowhere, so its area could not be opened again: the maintenance keeps its whole rows,
// keeps the bytes of a cut row aside, tells the farmer how many rows of which table it could not
// keep, and packs and indexes it as every other.
TEST_F(Maintenance, RepairsATableCutShort) {
    db::Table t;
    ASSERT_TRUE(t.open("PRODUZIO.DBF", true, true));
    const uint64_t header = t.headerLength(), row = t.recordLength();
    t.close();
    const std::vector<std::tuple<const char*, std::function<void()>, std::string>> cases = {
        {"its file ends inside a row",
         [&] { std::filesystem::resize_file(dir + "/PRODUZIO.DBF", header + 4 * row + 5); },
         "Il file PRODUZIO.DBF terminava con una riga incompleta,\r\ntolta dall'archivio.\r\n"
         "Quanto ne restava è conservato nel file PRODUZIO.DBR."},
        {"its count names rows past the file's end",
         [&] {
             std::fstream f(dir + "/PRODUZIO.DBF", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4);
             f.put(6);
         },
         "Il file PRODUZIO.DBF ha perso una riga mai scritta sul disco:\r\nva inserita di nuovo."},
    };
    std::string whole;
    {
        std::ifstream in(dir + "/PRODUZIO.DBF", std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    using Rows = std::vector<std::pair<uint32_t, std::string>>;
    for (const auto& [what, cut, told] : cases) {
        std::ofstream(dir + "/PRODUZIO.DBF", std::ios::binary | std::ios::trunc) << whole;
        std::filesystem::remove(dir + "/PRODUZIO.DBR");
        cut();
        kolu::kit::SeamScript script;
        MANUTENZIONE(false);
        std::vector<std::string> shown;
        for (const auto& e : script.shown)
            if (e.kind == "messagebox") shown.push_back(e.text);
        EXPECT_EQ(shown, std::vector<std::string>{told}) << what;
        const bool cutRow = std::string(what).find("inside") != std::string::npos;
        EXPECT_EQ(ByIndex(), cutRow ? (Rows{{2, "3"}, {1, "1"}}) : (Rows{{3, "5"}, {2, "3"}, {1, "1"}})) << what;
        if (cutRow) {
            std::ifstream kept(dir + "/PRODUZIO.DBR", std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), whole.substr(header + 4 * row, 5)) << what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir + "/PRODUZIO.DBR")) << what;
        }
    }
}
