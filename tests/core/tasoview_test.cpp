// Table views built here (the server path is tested with real processes in the admin tests).
#include <filesystem>
#include <map>
#include <set>

#include "core/taso.h"
#include "core_fixture.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

class Views : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        std::filesystem::create_directory(dir + "/SESS");
        SETTEMP("C:\\SESS\\");
        DBGEN("PRODUZIO", {{"CODICE", 'C', 10, 0}, {"GRUPPO", 'C', 4, 0}, {"NOME", 'C', 12, 0}});
        DBOPEN(false, "", "PRODUZIO", "", true, false);
        // Record numbers 1..8: groups A and B, names with repeats.
        const char* rows[][3] = {{"1", "A", "ROSSI"}, {"2", "B", "BIANCHI"}, {"3", "A", "VERDI"},
                                 {"4", "B", "ROSSI"}, {"5", "A", "BIANCHI"}, {"6", "A", "NERI"},
                                 {"7", "B", "GIALLI"}, {"8", "A", "ROSSI"}};
        for (auto& r : rows) Add(r[0], r[1], r[2]);
        db::Current().goTo(6);
        DBDEL();  // NERI is deleted: never in a view
        ORDBUILD("PRODUZIO", "", "FIELD -> GRUPPO + FIELD -> CODICE", Value());
        ORDBUILD("NOMI", "", "NOME", Value());
        db::OrdSetFocus(db::Current(), 1);
    }
    void TearDown() override {
        CLOSEALL();
        SETTEMP("");
        ScratchData::TearDown();
    }
    void Add(const std::string& code, const std::string& group, const std::string& name) {
        DBAPP();
        db::Current().fieldPut(0, PADL(code, 10));
        db::Current().fieldPut(1, group);
        db::Current().fieldPut(2, name);
        db::Current().commit();
        db::Current().unlockAll();
    }
    // The record numbers in the focused order from the top.
    static std::vector<uint32_t> Walk() {
        std::vector<uint32_t> out;
        db::WorkArea& a = db::Current();
        for (a.goTop(); !a.eof(); a.skip()) out.push_back(a.recNo());
        return out;
    }
    static Value Cond(const std::string& text) { return db::CompileBlock(text); }
    std::string ViewBagOnDisk() const { return dir + "/SESS/\x7FVIEW1.NTX"; }
};

using R = std::vector<uint32_t>;

}  // namespace

TEST_F(Views, AViewListsTheRecordsMeetingItsConditionInItsKeyOrder) {
    DBSETVIEW(Cond("GRUPPO = 'A'"), "GRUPPO = 'A'", "NOME", true);
    EXPECT_EQ(db::OrdName(db::Current()), "\x7FVIEW1");
    EXPECT_TRUE(kolu::IsViewOrder(db::OrdName(db::Current())));
    EXPECT_EQ(Walk(), (R{5, 1, 8, 3}));  // BIANCHI, ROSSI, ROSSI, VERDI
    EXPECT_TRUE(std::filesystem::exists(ViewBagOnDisk()));
    // The other bags stay open beside the view; its stored condition is the deleted test alone.
    EXPECT_EQ(db::OrdCount(db::Current()), 3);
    EXPECT_EQ(UPPER(db::OrdFor(db::Current())), "!DELETED()");

    // Unique: one record per key value; a new view replaces the old one in the same bag.
    DBSETVIEW({}, {}, "NOME", true, true);
    EXPECT_EQ(Walk(), (R{2, 7, 1, 3}));  // BIANCHI, GIALLI, ROSSI, VERDI: first of each in record order
    EXPECT_EQ(db::OrdCount(db::Current()), 3);

    // Without a key the focused order's key applies; with no focused order, record order.
    DBCLEARVIEW();
    DBSETVIEW(Cond("NOME = 'ROSSI'"), {}, {}, true);
    EXPECT_EQ(Walk(), (R{1, 8, 4}));  // GRUPPO + CODICE: A 1, A 8, B 4
    DBCLEARVIEW();
    db::OrdSetFocus(db::Current(), 0);
    DBSETVIEW(Cond("GRUPPO = 'B'"), {}, {}, true);
    EXPECT_EQ(db::OrdKey(db::Current()), "RECNO()");
    EXPECT_EQ(Walk(), (R{2, 4, 7}));
}

// A unique view holds one live record per key value, also for the keys whose first record is
// deleted; over the current order the record of a key is its first in that order. Checked against
// a filter of the table walked here, record by record.
TEST_F(Views, AUniqueViewHoldsOneLiveRecordPerKeyValue) {
    db::WorkArea& a = db::Current();
    for (int i = 9; i <= 400; ++i) Add(std::to_string(1000 - i), i % 3 ? "A" : "C", "N" + std::to_string(i * 7 % 23));
    // The first record of every other name in record order is deleted, and then some.
    std::set<std::string> firsts;
    for (uint32_t r = 1; r <= a.lastRec(); ++r) {
        a.goTo(r);
        const std::string name = a.fieldGet(2).text();
        if ((firsts.insert(name).second && firsts.size() % 2 == 0) || r % 11 == 0) DBDEL();
    }
    // The expected records: the first live one of each name meeting the condition, in the walk
    // given, then in name order as the view lists them.
    auto expected = [&](const std::vector<uint32_t>& walk) {
        std::map<std::string, uint32_t> first;
        for (uint32_t r : walk) {
            a.goTo(r);
            if (a.deleted() || RTRIM(a.fieldGet(1).text()) == "C") continue;
            first.emplace(a.fieldGet(2).text(), r);
        }
        R out;
        for (const auto& [name, r] : first) out.push_back(r);
        return out;
    };
    R recordOrder;
    for (uint32_t r = 1; r <= a.lastRec(); ++r) recordOrder.push_back(r);
    const R byRecord = expected(recordOrder);
    ASSERT_GT(byRecord.size(), 15u);

    DBSETVIEW(Cond("GRUPPO <> 'C'"), "GRUPPO <> 'C'", "NOME", true, true);
    EXPECT_EQ(Walk(), byRecord);
    DBCLEARVIEW();

    // Over the current order (group, then code: the codes run backwards).
    db::OrdSetFocus(a, 1);
    const R byOrder = expected(Walk());
    EXPECT_NE(byOrder, byRecord);
    DBSETVIEW(Cond("GRUPPO <> 'C'"), "GRUPPO <> 'C'", "NOME", true, true, true);
    EXPECT_EQ(Walk(), byOrder);
    DBCLEARVIEW();
    // Not unique: every live record meeting the condition.
    DBSETVIEW(Cond("GRUPPO <> 'C'"), "GRUPPO <> 'C'", "NOME + CODICE", true);
    size_t live = 0;
    for (uint32_t r : recordOrder) {
        a.goTo(r);
        live += !a.deleted() && RTRIM(a.fieldGet(1).text()) != "C";
    }
    EXPECT_EQ(Walk().size(), live);
}

TEST_F(Views, TheCurrentOrderVariantTakesOnlyTheScopedRecordsAndKeepsTheScope) {
    db::OrdScope(db::Current(), 0, Value("A"));
    db::OrdScope(db::Current(), 1, Value("A"));
    DBSETVIEW(Cond("NOME <> 'VERDI'"), {}, "NOME + GRUPPO", true, false, true);
    EXPECT_EQ(db::OrdName(db::Current()), "\x7FVIEW1");
    // The scope is set again, on the view order: its keys begin with the name, so none is in range.
    EXPECT_EQ(db::OrdScopeValue(db::Current(), 0).text(), "A");
    EXPECT_EQ(db::OrdScopeValue(db::Current(), 1).text(), "A");
    EXPECT_TRUE(Walk().empty());
    db::OrdScope(db::Current(), 0, Value());
    db::OrdScope(db::Current(), 1, Value());
    EXPECT_EQ(Walk(), (R{5, 1, 8}));
    DBCLEARVIEW(true);
    // The view order was focused: no order has its name, so the first bag's order has the focus.
    EXPECT_EQ(db::OrdName(db::Current()), "PRODUZIO");
}

TEST_F(Views, ClearingReturnsToTheRememberedOrderOrToTheFocusJustBefore) {
    db::OrdSetFocus(db::Current(), 2);  // NOMI
    DBSETVIEW({}, {}, "CODICE", true);
    EXPECT_EQ(kolu::RememberedOrder(1), 2);
    // A view over a view, and a keep-order view, do not change what is remembered.
    DBSETVIEW({}, {}, "NOME", true);
    db::OrdSetFocus(db::Current(), 1);
    DBSETVIEW({}, {}, "GRUPPO", true, false, false, true);
    EXPECT_EQ(kolu::RememberedOrder(1), 2);

    DBCLEARVIEW();
    EXPECT_EQ(db::OrdName(db::Current()), "NOMI");
    EXPECT_EQ(db::OrdCount(db::Current()), 2);
    EXPECT_FALSE(std::filesystem::exists(ViewBagOnDisk()));

    DBSETVIEW({}, {}, "CODICE", true);
    db::OrdSetFocus(db::Current(), "PRODUZIO");
    DBCLEARVIEW(true);
    EXPECT_EQ(db::OrdName(db::Current()), "PRODUZIO");
    EXPECT_EQ(Walk().front(), 1u);
}

TEST_F(Views, ClosingTheTableRemovesTheViewBag) {
    DBSETVIEW({}, {}, "NOME", true);
    ASSERT_TRUE(std::filesystem::exists(ViewBagOnDisk()));
    DBCLOSE();
    EXPECT_FALSE(std::filesystem::exists(ViewBagOnDisk()));
}

TEST_F(Views, ASlotAbove249RaisesAnErrorAndChangesNothing) {
    std::vector<kolu::ErrorObject> raised;
    kolu::ErrorHandlerScope recording([&](kolu::ErrorObject& e) {
        raised.push_back(e);
        return Value(false);
    });
    db::Select(250);
    DBOPEN(false, "", "PRODUZIO", "P250", true, false);
    ORDADD("PRODUZIO");
    DBSETVIEW({}, {}, "NOME", true);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].GenCode, kolu::EG_ARG);
    EXPECT_EQ(raised[0].Operation, "DBSETVIEW");
    EXPECT_EQ(db::OrdName(db::Current()), "PRODUZIO");
    EXPECT_FALSE(std::filesystem::exists(dir + "/SESS/\x7FVIEW250.NTX"));
    DBCLOSE();
    db::Select(1);
}

TEST_F(Views, APersistingErrorWhileClearingIsShownAFewTimesThenAbandonsTheClear) {
    DBSETVIEW({}, {}, "NOME", true);
    // A view bag that cannot be erased: every attempt shows the error again.
    std::filesystem::permissions(ViewBagOnDisk(), std::filesystem::perms::owner_read);
    {
        kolu::kit::SeamScript script;
        EXPECT_THROW(DBCLEARVIEW(), kolu::Break);
        ASSERT_EQ(script.shown.size(), 3u);
        for (const auto& box : script.shown) EXPECT_EQ(box.text, "File non accessibile.");
    }
    // The table keeps its own bags.
    EXPECT_EQ(db::OrdCount(db::Current()), 2);
    std::filesystem::permissions(ViewBagOnDisk(), std::filesystem::perms::owner_all);
    DBCLEARVIEW();
    EXPECT_FALSE(std::filesystem::exists(ViewBagOnDisk()));
}
