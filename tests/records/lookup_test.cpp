// The lookup list over a farm table (the consumables of the phases): a scope of a parent code, a
// condition, a key with and without one row per value, and the session folder left clean.
#include <filesystem>

#include "../core/lookup_fixture.h"
#include "records_fixture.h"

namespace db = kolu::db;
using kolu::Value;
using lookuptest::Form;

namespace {

class FarmLookup : public kolu::test::FarmData {
protected:
    void SetUp() override {
        FarmData::SetUp();
        std::filesystem::create_directory(dir + "/SESS");
        SETTEMP("C:\\SESS\\");
        const struct {
            int phase;
            const char* material;
            double quantity, price;
        } rows[] = {{1, "GASOLIO", 10, 1.20}, {1, "CONCIME", 5, 18.50}, {1, "ZOLFO", 3, 0.85}, {1, "RAME", 2, 7.40},
                    {2, "GASOLIO", 20, 1.10}, {2, "SEMENTI", 4, 96.0},  {2, "CONCIME", 1, 19.0}, {3, "OLIO", 2, 4.60},
                    {1, "ANTIGELO", 9, 50.0}};
        for (const auto& r : rows)
            Add("MATCONS", {{"FASE", Code(r.phase)}, {"MATERIALE", std::string(r.material)},
                            {"QUANTITA", r.quantity}, {"PREZZO", r.price}});
        // A deleted row is never listed.
        OpenAt("MATCONS", "MATERIALE", "ANTIGELO");
        DBDEL();
        DBCLOSE();
        db::Select(1);
    }
    void TearDown() override {
        SETTEMP("");
        FarmData::TearDown();
    }
};

}  // namespace

TEST_F(FarmLookup, ScopeConditionKeyAndUniqueViews) {
    using Names = std::vector<std::string>;
    const struct {
        const char* name;
        Value scope, cond, key, unique;
        Names listed;
    } cases[] = {
        {"scope of phase 1", Code(1), {}, {}, {}, Names{"CONCIME", "GASOLIO", "RAME", "ZOLFO"}},
        {"condition, the bag's order", {}, "PREZZO > 5", {}, {}, Names{"CONCIME", "RAME", "CONCIME", "SEMENTI"}},
        {"key", {}, {}, "MATERIALE", {},
         Names{"CONCIME", "CONCIME", "GASOLIO", "GASOLIO", "OLIO", "RAME", "SEMENTI", "ZOLFO"}},
        {"key, unique", {}, {}, "MATERIALE", true, Names{"CONCIME", "GASOLIO", "OLIO", "RAME", "SEMENTI", "ZOLFO"}},
        {"condition and key, unique", {}, "QUANTITA >= 3", "MATERIALE", true,
         Names{"CONCIME", "GASOLIO", "SEMENTI", "ZOLFO"}},
        {"scope and condition", Code(2), "PREZZO > 5", {}, {}, Names{"CONCIME", "SEMENTI"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Form f(100, 120, Value(PADR("", 30)));
        Names listed;
        lookuptest::WithList(f, [&](TWBrowse* g) {
            listed = lookuptest::Rows(g, f.field);
            lookuptest::Key(g, Qt::Key_Escape);
        }, [&] {
            DBCOMBO("MATCONS", "MATCONS", c.scope, c.cond, c.key, c.unique, "MATERIALE", {}, f.field, f.button, {}, {},
                    {}, true, {});
        });
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(db::OpenSlots().size(), 0u);
        EXPECT_FALSE(std::filesystem::exists(dir + "/SESS/\x7FVIEW1.NTX"));
    }
}

// Within a scope the list opens on the field's value searched after the parent code, and typed
// keys search after it too; the row taken gives its code.
TEST_F(FarmLookup, SearchesRunWithinTheScope) {
    Form f(100, 120, Value(PADR("RAME", 30)));
    std::string first, typed;
    lookuptest::WithList(f, [&](TWBrowse* g) {
        first = f.Shown();
        lookuptest::Type(g, "g");
        typed = f.Shown();
        lookuptest::Key(g, Qt::Key_Return);
    }, [&] {
        DBCOMBO("MATCONS", "MATCONS", Code(1), {}, {}, {}, "MATERIALE", Value("FASE + MATERIALE"), f.field, f.button,
                {}, {}, {}, true, {});
    });
    EXPECT_EQ(first, "RAME");
    EXPECT_EQ(typed, "GASOLIO");
    EXPECT_EQ(f.field->cCode.text(), Code(1) + PADR("GASOLIO", 30));
}
