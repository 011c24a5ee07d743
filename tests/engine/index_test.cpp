// Orders on work areas: building, upkeep on every change, focus, scopes, seek, locate and key
// positions, checked against the records themselves.
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "engine/dberror.h"
#include "engine/orders.h"
#include "runtime/xbase.h"
#include "support.h"

namespace kolu::db::test {
namespace {

const Structure kFasi = {
    {"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 30, 0}, {"DATA", 'D', 8, 0}, {"DURATA", 'N', 8, 2}};

std::string code(int n) {
    std::string s = std::to_string(n);
    return std::string(10 - s.size(), ' ') + s;
}

// Phase names: repeated, empty and accented (Windows-1252 bytes).
const char* kNames[] = {"ARATURA", "SEMINA", "", "RACCOLTA", "CONCIMAZIONE", "IRRIGAZIONE", "POTATURA",
                        "TRINCIATURA", "ERPICATURA \xC8", "\xC0 MANO"};

class IndexTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateTable("FASI", kFasi));
    }
    // rows records: production 1 + i % parents, name from the list, a date, a duration.
    void fill(int rows, int parents = 40) {
        WorkArea& a = Current();
        for (int i = 0; i < rows; ++i) {
            ASSERT_TRUE(a.append());
            a.fieldPut(0, Value(code(1 + i % parents)));
            a.fieldPut(1, Value(std::string(kNames[(i * 7) % 10])));
            a.fieldPut(2, Value(MakeDate(2020 + i % 5, 1 + i % 12, 1 + i % 28)));
            a.fieldPut(3, Value::number((i * 37 % 200) / 4.0 - 10, 8, 2));
        }
        ASSERT_TRUE(a.commit());
    }
    void build(const std::string& bag, const std::string& key, const std::string& tag = "") {
        OrdCondSet(Current(), "!DELETED()", Value(), false);
        ASSERT_TRUE(OrdCreate(Current(), bag, tag, key, Value(), false));
    }
    // (key, recno) of every visible record, in key order, computed from the records.
    std::vector<std::pair<std::string, uint32_t>> expected(const std::function<std::string()>& key) {
        WorkArea& a = Current();
        int focus = OrdNumber(a);
        OrdSetFocus(a, 0);
        std::vector<std::pair<std::string, uint32_t>> out;
        for (a.goTop(); !a.eof(); a.skip()) out.push_back({key(), a.recNo()});
        std::sort(out.begin(), out.end());
        OrdSetFocus(a, focus);
        return out;
    }
    std::vector<std::pair<std::string, uint32_t>> walked(const std::function<std::string()>& key) {
        WorkArea& a = Current();
        std::vector<std::pair<std::string, uint32_t>> out;
        for (a.goTop(); !a.eof(); a.skip()) out.push_back({key(), a.recNo()});
        return out;
    }
    std::string fasiKey() {
        WorkArea& a = Current();
        return std::string(a.fieldBytes(0)) + std::string(a.fieldBytes(1));
    }
    // What the bag holds, read by a handle of its own (the work area lets the bag go meanwhile).
    std::vector<std::pair<std::string, uint32_t>> onDisk(const std::string& bag, const std::string& tag) {
        OrdListClear(Current());
        auto f = CdxFile::Open(bag, false, true);
        std::vector<std::pair<std::string, uint32_t>> out;
        if (f && f->findTag(tag)) f->findTag(tag)->forEach([&](const KeyEntry& e) { out.push_back({e.key, e.recno}); });
        f.reset();
        EXPECT_TRUE(OrdListAdd(Current(), bag));
        return out;
    }
};

TEST_F(IndexTest, BuildAndUpkeepKeepOneKeyPerVisibleRecordInOrder) {
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    fill(3000);
    build("FASI.NTX", "PRODUZIONE+FASE");
    WorkArea& a = Current();
    EXPECT_EQ(OrdNumber(a), 1);
    EXPECT_EQ(OrdName(a), "FASI");
    EXPECT_EQ(OrdKey(a), "PRODUZIONE+FASE");
    EXPECT_EQ(OrdFor(a), "!DELETED()");
    EXPECT_EQ(OrdBagName(a), os::FullPathName("FASI.NTX"));
    auto key = [&] { return fasiKey(); };
    EXPECT_EQ(walked(key), expected(key));

    // Changes of every kind, through the work area.
    std::mt19937 rng(3);
    for (int i = 0; i < 600; ++i) {
        uint32_t r = 1 + rng() % a.lastRec();
        a.goTo(r);
        switch (rng() % 5) {
        case 0: a.fieldPut(1, Value(std::string(kNames[rng() % 10]))); break;
        case 1: a.fieldPut(0, Value(code(int(rng() % 60)))); break;
        case 2: a.deleteRecord(); break;
        case 3: a.recall(); break;
        case 4:
            a.append();
            a.fieldPut(0, Value(code(int(rng() % 60))));
            a.fieldPut(1, Value(std::string(kNames[rng() % 10])));
            break;
        }
        if (i % 50 == 0) a.goTop();  // moving writes the record
    }
    a.commit();
    auto want = expected(key);
    EXPECT_EQ(walked(key), want);
    EXPECT_EQ(onDisk("FASI.NTX", "FASI"), want);
    EXPECT_EQ(OrdKeyCount(a), want.size());

    // Pack and zap rebuild the order.
    ASSERT_TRUE(a.pack());
    want = expected(key);
    EXPECT_EQ(onDisk("FASI.NTX", "FASI"), want);
    EXPECT_EQ(walked(key), want);
    ASSERT_TRUE(a.zap());
    EXPECT_TRUE(onDisk("FASI.NTX", "FASI").empty());
    EXPECT_TRUE(a.eof());
    fill(10);
    EXPECT_EQ(walked(key), expected(key));
}

TEST_F(IndexTest, KeysOfDatesNumbersAndExpressions) {
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    fill(500);
    WorkArea& a = Current();
    build("DATE.NTX", "DATA");
    auto date = [&] { return DateKey(a.fieldGet(2).date().julian); };
    EXPECT_EQ(walked(date), expected(date));
    build("DUR.NTX", "DURATA");
    auto dur = [&] { return NumberKey(a.fieldGet(3).num()); };
    EXPECT_EQ(walked(dur), expected(dur));
    build("UP.NTX", "LOWER(FASE)+DTOS(DATA)");
    auto low = [&] { return LOWER(std::string(a.fieldBytes(1))) + DTOS(a.fieldGet(2).date()); };
    EXPECT_EQ(walked(low), expected(low));
    // Upkeep through the evaluator, too.
    a.goTo(7);
    a.fieldPut(1, Value(std::string("ZZZ")));
    a.goTo(8);
    a.fieldPut(3, Value::number(-99, 8, 2));
    a.deleteRecord();
    a.commit();
    EXPECT_EQ(walked(low), expected(low));
    OrdSetFocus(a, "DUR");
    EXPECT_EQ(walked(dur), expected(dur));
    // Seek a number and a date.
    EXPECT_TRUE(Seek(a, Value(15.25)));
    EXPECT_EQ(a.fieldGet(3).num(), 15.25);
    OrdSetFocus(a, "DATE");
    EXPECT_TRUE(Seek(a, Value(MakeDate(2021, 2, 2))));
    EXPECT_EQ(a.fieldGet(2).date(), MakeDate(2021, 2, 2));
    EXPECT_FALSE(Seek(a, Value(MakeDate(1999, 1, 1))));
    EXPECT_TRUE(a.eof());
}

TEST_F(IndexTest, BagsFocusAndTheFirstOrderTakingTheFocus) {
    ASSERT_TRUE(Use("FASI", "", false, true, false));
    WorkArea& a = Current();
    ASSERT_TRUE(a.lockFile());
    fill(50);
    build("FASI.NTX", "PRODUZIONE+FASE", "CODICE");
    build("FASI.NTX", "FASE", "NOME");
    build("ALTRO.IDX", "DATA");
    a.unlockAll();
    EXPECT_EQ(OrdCount(a), 3);
    EXPECT_EQ(OrdName(a, 1), "CODICE");
    EXPECT_EQ(OrdName(a, 2), "NOME");
    EXPECT_EQ(OrdName(a, 3), "ALTRO");
    EXPECT_EQ(OrdNumber(a), 3);
    EXPECT_EQ(OrdBagName(a, 2), OrdBagName(a, 1));
    EXPECT_EQ(OrdBagName(a, 4), "");
    EXPECT_TRUE(OrdSetFocus(a, "nome"));
    EXPECT_EQ(OrdNumber(a), 2);
    EXPECT_FALSE(OrdSetFocus(a, 9));
    EXPECT_FALSE(OrdSetFocus(a, "NESSUNO"));
    EXPECT_EQ(OrdNumber(a), 2);
    EXPECT_TRUE(OrdSetFocus(a, 0));
    a.goTop();
    EXPECT_EQ(a.recNo(), 1u);

    OrdListClear(a);
    EXPECT_EQ(OrdCount(a), 0);
    EXPECT_EQ(OrdNumber(a), 0);
    a.goBottom();
    ASSERT_TRUE(OrdListAdd(a, "ALTRO.IDX"));  // takes the focus and goes top
    EXPECT_EQ(OrdNumber(a), 1);
    auto date = [&] { return DateKey(a.fieldGet(2).date().julian); };
    uint32_t top = a.recNo();
    a.goTop();
    EXPECT_EQ(a.recNo(), top);
    ASSERT_TRUE(OrdListAdd(a, "FASI.NTX"));  // a focus is held: it stays
    EXPECT_EQ(OrdNumber(a), 1);
    EXPECT_EQ(OrdCount(a), 3);
    EXPECT_EQ(OrdName(a, 2), "CODICE");
    EXPECT_EQ(walked(date), expected(date));
    // A missing bag is an open error.
    EXPECT_FALSE(OrdListAdd(a, "NONE.NTX"));
    EXPECT_EQ(lastGen(), 21);
}

TEST_F(IndexTest, ScopesSeeksAndKeyPositions) {
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    fill(2000, 400);  // five phases per production
    build("FASI.NTX", "PRODUZIONE+FASE");
    WorkArea& a = Current();
    OrdScope(a, 0, Value(code(77)));
    OrdScope(a, 1, Value(code(77)));
    EXPECT_EQ(OrdScopeValue(a, 0).text(), code(77));
    EXPECT_EQ(OrdKeyCount(a), 5u);
    a.goTop();
    std::vector<uint32_t> in;
    for (; !a.eof(); a.skip()) {
        EXPECT_EQ(std::string(a.fieldBytes(0)), code(77));
        in.push_back(a.recNo());
        EXPECT_EQ(OrdKeyNo(a), in.size());
    }
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(OrdKeyNo(a), 0u);  // end of file
    // Skips past either end stop there and the scope stays.
    a.goBottom();
    EXPECT_EQ(a.recNo(), in.back());
    a.skip(1);
    EXPECT_TRUE(a.eof());
    a.skip(-1);
    EXPECT_EQ(a.recNo(), in.back());
    a.goTop();
    a.skip(-1);
    EXPECT_TRUE(a.bof());
    EXPECT_EQ(a.recNo(), in.front());
    a.skip(10);
    EXPECT_TRUE(a.eof());
    EXPECT_EQ(OrdKeyCount(a), 5u);
    ASSERT_TRUE(OrdKeyGoto(a, 3));
    EXPECT_EQ(a.recNo(), in[2]);
    EXPECT_FALSE(OrdKeyGoto(a, 6));
    EXPECT_EQ(a.recNo(), in[2]);
    // A shorter scope keeps the keys beginning with it: productions 70 to 79.
    OrdScope(a, 0, Value(std::string("        7")));
    OrdScope(a, 1, Value(std::string("        7")));
    EXPECT_EQ(OrdKeyCount(a), 50u);
    // Seek stays inside the scope.
    EXPECT_FALSE(Seek(a, Value(code(80))));
    EXPECT_TRUE(a.eof());
    EXPECT_TRUE(std::string(a.fieldBytes(0)).find_first_not_of(' ') == std::string::npos);  // empty fields
    OrdScope(a, 0, Value());
    OrdScope(a, 1, Value());
    EXPECT_TRUE(OrdScopeValue(a, 0).isNil());
    EXPECT_EQ(OrdKeyCount(a), 2000u);

    // Exact seek of a shorter text; soft seek; failure.
    EXPECT_TRUE(Seek(a, Value(code(123))));
    EXPECT_TRUE(Found(a));
    EXPECT_EQ(std::string(a.fieldBytes(0)), code(123));
    EXPECT_FALSE(Seek(a, Value(code(123) + "ZZZ")));
    EXPECT_FALSE(Found(a));
    EXPECT_TRUE(a.eof());
    EXPECT_FALSE(Seek(a, Value(code(123) + "ZZZ"), true));
    EXPECT_FALSE(a.eof());
    EXPECT_EQ(std::string(a.fieldBytes(0)), code(124));
    // Deleted records have no key: a seek skips them.
    Seek(a, Value(code(5)));
    uint32_t first = a.recNo();
    a.deleteRecord();
    a.skip(0);
    a.goTop();
    ASSERT_TRUE(Seek(a, Value(code(5))));
    EXPECT_NE(a.recNo(), first);
    // Positions over the whole order agree with a walk.
    auto all = expected([&] { return fasiKey(); });
    for (size_t i = 0; i < all.size(); i += 311) {
        ASSERT_TRUE(OrdKeyGoto(a, uint32_t(i + 1)));
        EXPECT_EQ(a.recNo(), all[i].second);
        EXPECT_EQ(OrdKeyNo(a), i + 1);
    }
    // Locate from the top and onward.
    auto isSemina = Value::callback([&](const std::vector<Value>&) { return Value(RTRIM(std::string(a.fieldBytes(1))) == "SEMINA"); });
    ASSERT_TRUE(Locate(a, isSemina, true));
    uint32_t r1 = a.recNo();
    a.skip(1);
    ASSERT_TRUE(Locate(a, isSemina, false));
    EXPECT_NE(a.recNo(), r1);
    auto never = Value::callback([](const std::vector<Value>&) { return Value(false); });
    EXPECT_FALSE(Locate(a, never, true));
    EXPECT_TRUE(a.eof());
}

// A report walks one scope after another over an order, each beginning where the last left off
// or a few leaves away (productions by date, their phases' rows by phase code): every walk finds
// exactly its scope's rows, also right after another copy changed the order under it.
TEST_F(IndexTest, ScopedWalksOneAfterAnotherFindEachScopesRows) {
    constexpr int kParents = 600;
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    fill(3000, kParents);  // five rows a production, over many leaves
    build("FASI.NTX", "PRODUZIONE");
    CloseAll();
    std::map<std::string, std::set<uint32_t>> rows;  // what each production's scope must give
    for (int i = 0; i < 3000; ++i) rows[code(1 + i % kParents)].insert(uint32_t(i + 1));
    Select(1);
    ASSERT_TRUE(Use("FASI", "", false, true, false));
    ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
    WorkArea& a = Current();
    Select(2);  // another copy's handle on the same files
    ASSERT_TRUE(Use("FASI", "OTHER", false, true, false));
    ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
    WorkArea& other = Current();
    auto walk = [&](const std::string& scope) {
        OrdScope(a, 0, Value(scope));
        OrdScope(a, 1, Value(scope));
        std::set<uint32_t> got;
        for (a.goTop(); !a.eof(); a.skip()) {
            EXPECT_EQ(std::string(a.fieldBytes(0)).substr(0, scope.size()), scope);
            EXPECT_TRUE(got.insert(a.recNo()).second);
        }
        std::set<uint32_t> want;
        for (const auto& [key, recnos] : rows)
            if (key.compare(0, scope.size(), scope) == 0) want.insert(recnos.begin(), recnos.end());
        EXPECT_EQ(got, want) << "scope '" << scope << "'";
    };
    // Three runs of productions interleaved, each going on from where it was; then each
    // production's neighbours, absent codes (none, between and past the keys) and a prefix.
    for (int k = 0; k < kParents / 3; ++k)
        for (int run = 0; run < 3; ++run) walk(code(1 + run * (kParents / 3) + k));
    for (int p = 1; p <= kParents; p += 37) {
        walk(code(p));
        walk(code(p + 1));
        walk(code(p).substr(0, 9) + "X");  // between keys
        walk(code(p));
    }
    walk(code(0));
    walk(code(kParents + 1));
    walk("        4");
    // The other copy moves a row to the next production, deletes one and appends one; the walks
    // after each change see it, the first one where the change moved the keys it begins at.
    const std::vector<std::pair<int, int>> changes = {{17, 18}, {300, 0}, {0, 451}};
    for (const auto& [from, to] : changes) {
        walk(code(from ? from : to));
        Select(2);
        if (from) {
            const uint32_t r = *rows[code(from)].begin();
            ASSERT_TRUE(other.goTo(r) && other.lockRecord());
            if (to)
                ASSERT_TRUE(other.fieldPut(0, Value(code(to))));
            else
                ASSERT_TRUE(other.deleteRecord());
            rows[code(from)].erase(r);
            if (to) rows[code(to)].insert(r);
        } else {
            ASSERT_TRUE(other.append());
            ASSERT_TRUE(other.fieldPut(0, Value(code(to))));
            rows[code(to)].insert(other.recNo());
        }
        ASSERT_TRUE(other.commit());
        other.unlockAll();
        Select(1);
        walk(code((from ? from : to) + 1));  // the first one after the change: the keys it starts at moved
        for (int p : {from, to})
            if (p) {
                walk(code(p - 1));
                walk(code(p));
                walk(code(p + 1));
            }
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(IndexTest, ConditionalBuildsOverTheFocusedOrderAndUnique) {
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    fill(400, 20);
    build("FASI.NTX", "PRODUZIONE+FASE");
    WorkArea& a = Current();
    OrdScope(a, 0, Value(code(3)));
    OrdScope(a, 1, Value(code(3)));
    // A view: the scoped records whose phase begins with "C".
    auto cond = Value::callback([&](const std::vector<Value>&) { return Value(std::string(a.fieldBytes(1)).substr(0, 1) == "C"); });
    OrdCondSet(a, "!DELETED()", cond, true);
    ASSERT_TRUE(OrdCreate(a, "\x7FVIEW1.NTX", "", "FASE", Value(), false));
    EXPECT_EQ(OrdName(a), "\x7FVIEW1");
    EXPECT_EQ(OrdFor(a), "!DELETED()");
    std::vector<std::string> seen;
    for (a.goTop(); !a.eof(); a.skip()) {
        EXPECT_EQ(std::string(a.fieldBytes(0)), code(3));
        seen.push_back(RTRIM(std::string(a.fieldBytes(1))));
    }
    EXPECT_EQ(seen, std::vector<std::string>(20, "CONCIMAZIONE"));
    // Unique: one record per key value; the key callback gives the keys.
    OrdCondSet(a, "!DELETED()", Value(), false);
    auto key = Value::callback([&](const std::vector<Value>&) { return Value(std::string(a.fieldBytes(1))); });
    ASSERT_TRUE(OrdCreate(a, "\x7FVIEW1.NTX", "", "FASE", key, true));
    EXPECT_TRUE(OrdIsUnique(a));
    std::set<std::string> names;
    size_t n = 0;
    for (a.goTop(); !a.eof(); a.skip(), ++n) names.insert(std::string(a.fieldBytes(1)));
    EXPECT_EQ(n, names.size());
    EXPECT_EQ(n, 10u);
    // A view on no order: record order.
    OrdSetFocus(a, 0);
    OrdCondSet(a, "!DELETED()", Value(), false);
    ASSERT_TRUE(OrdCreate(a, "\x7FVIEW2.NTX", "", "RECNO()", Value(), false));
    a.goTop();
    EXPECT_EQ(a.recNo(), 1u);
    a.skip(399);
    EXPECT_EQ(a.recNo(), 400u);
}

TEST_F(IndexTest, ABuildOverADamagedBagThatNoSlotHoldsWritesAFreshFile) {
    {
        std::ofstream out(host("FASI.NTX"), std::ios::binary);
        out << std::string(3000, '\x55');
    }
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    fill(100);
    WorkArea& a = Current();
    EXPECT_FALSE(OrdListAdd(a, "FASI.NTX"));
    EXPECT_EQ(lastGen(), 32);
    errors.clear();
    build("FASI.NTX", "PRODUZIONE+FASE");
    EXPECT_TRUE(errors.empty());
    auto key = [&] { return fasiKey(); };
    EXPECT_EQ(walked(key), expected(key));
}

}  // namespace
}  // namespace kolu::db::test

namespace kolu::db::test {
namespace {

TEST_F(IndexTest, ABreakOutOfADamagedIndexLetsTheWriterLockGo) {
    ASSERT_TRUE(Use("FASI", "", false, true, false));
    WorkArea& a = Current();
    ASSERT_TRUE(a.lockFile());
    fill(300);
    build("FASI.NTX", "PRODUZIONE+FASE");
    a.unlockAll();
    // Another program spoils the root page and moves the change counter.
    {
        os::File other;
        ASSERT_TRUE(other.open("FASI.NTX", os::Access::ReadWrite, os::Share::DenyNone));
        unsigned char h[16];
        ASSERT_EQ(other.readAt(h, 16, 1536), 16);
        uint32_t root = h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24;
        std::string junk(512, '\x7F');
        ASSERT_TRUE(other.writeAt(junk.data(), junk.size(), root));
        unsigned char counter[4] = {1, 2, 3, 4};
        ASSERT_TRUE(other.writeAt(counter, 4, 8));
    }
    std::optional<ErrorHandlerScope> breaking(std::in_place, [](ErrorObject& e) -> Value { throw Break{Value(e.GenCode)}; });
    int gen = 0;
    try {
        a.goTo(5);
        a.lockRecord();
        a.fieldPut(1, Value(std::string("NUOVA")));
        a.unlockAll();
    } catch (const Break& b) {
        gen = int(b.value.num());
    }
    breaking.reset();
    EXPECT_EQ(gen, 32);
    os::File probe;
    ASSERT_TRUE(probe.open("FASI.NTX", os::Access::ReadWrite, os::Share::DenyNone));
    EXPECT_TRUE(probe.lock(4294901759ull, 65537, false));
}

}  // namespace
}  // namespace kolu::db::test
