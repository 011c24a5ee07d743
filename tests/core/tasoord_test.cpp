// Record codes and order bags.
#include "core/taso.h"
#include "core_fixture.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

class Orders : public kolu::test::ScratchData {
protected:
    // The table has a 10-character code field and a 20-character name field; the fields are
    // written by index, code 0 and name 1.
    void SetUp() override {
        ScratchData::SetUp();
        DBGEN("PRODUZIO", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 20, 0}});
        DBOPEN(false, "", "PRODUZIO", "", true, false);
    }
    void TearDown() override {
        // The work areas are closed before the base teardown removes the scratch data.
        CLOSEALL();
        ScratchData::TearDown();
    }
    void Add(const std::string& code, const std::string& name) {
        DBAPP();
        db::Current().fieldPut(0, code);
        db::Current().fieldPut(1, name);
        // Committing and unlocking after each append means every record starts unlocked.
        db::Current().commit();
        db::Current().unlockAll();
    }
};

}  // namespace

TEST_F(Orders, TheNextCodeFollowsTheLastNonEmptyCodeInRecordOrder) {
    // On an empty table the first code is 1, padded on the left to the field's ten characters.
    EXPECT_EQ(NEXTCODE(false), "         1");
    Add("        41", "B");
    Add("         7", "A");  // not the highest, but the last
    Add("        41", "C");
    ORDBUILD("PRODUZIO", "", "FIELD -> NOME", Value());
    db::Current().goTop();  // A, in name order
    // With the name order focused, record order and key order differ, so the result can only come
    // from record order: record 4 is blank, record 3 holds 41, and the code becomes 42.
    DBAPP();  // the blank new record is skipped
    EXPECT_EQ(NEXTCODE(), "        42");
    // The call leaves the current record, the focused order and, with its default argument, a file
    // lock; passing false at 186 leaves the file unlocked.
    EXPECT_EQ(db::Current().recNo(), 4u);
    EXPECT_EQ(db::OrdNumber(db::Current()), 1);
    EXPECT_TRUE(db::Current().table().fileLocked());
    db::Current().unlockAll();

    // The code of a deleted last record is given again.
    db::Current().goTo(3);
    DBDEL();
    db::Current().goTo(1);
    // Record 4 is blank and record 3 is deleted, so record 2 with code 7 gives 8.
    EXPECT_EQ(NEXTCODE(false), "         8");
    EXPECT_FALSE(db::Current().table().fileLocked());
    EXPECT_EQ(db::Current().recNo(), 1u);
}

TEST_F(Orders, BagsAreNamedAddedAndListed) {
    EXPECT_EQ(kolu::BagName("PRODUZIO"), "PRODUZIO.NTX");
    // A dot in a directory name does not count as an extension; only a bag name without one gets
    // .NTX.
    EXPECT_EQ(kolu::BagName("C:\\DATI.2024\\PRODUZIO"), "C:\\DATI.2024\\PRODUZIO.NTX");
    EXPECT_EQ(kolu::BagName("C:\\DATI\\PRODUZIO.CDX"), "C:\\DATI\\PRODUZIO.CDX");
    Add("         1", "ROSSI");
    Add("         2", "BIANCHI");
    ORDBUILD("PRODUZIO", "", "NOME", Value());
    ORDBUILD("CODICI", "", "CODICE", Value());
    EXPECT_EQ(ORDBAGNAME(1), "C:\\PRODUZIO.NTX");
    EXPECT_EQ(ORDLIST(), (std::vector<std::string>{"C:\\PRODUZIO.NTX", "C:\\CODICI.NTX"}));
    // The named bag, matched regardless of case, is left out of the result, while the next line
    // shows that both bags stay open.
    EXPECT_EQ(ORDLIST("codici"), std::vector<std::string>{"C:\\PRODUZIO.NTX"});
    EXPECT_EQ(ORDLIST().size(), 2u);
    EXPECT_EQ(ORDBAGNAME(3), "");

    DBCLOSE();
    DBOPEN(false, "", "PRODUZIO", "", true, false);
    // Opening both bags by name returns an empty list.
    EXPECT_TRUE(ORDLIST(std::vector<std::string>{"PRODUZIO", "CODICI"}).empty());
    EXPECT_EQ(db::OrdCount(db::Current()), 2);
    EXPECT_EQ(db::OrdKey(db::Current(), 1), "NOME");
    // The first bag's order took the focus.
    EXPECT_EQ(ALLTRIM(db::Current().fieldGet(1).text()), "BIANCHI");

    // The search matches regardless of case and counts the table's records.
    EXPECT_TRUE(ISDUP("bianchi"));
    EXPECT_FALSE(ISDUP("VERDI"));
    EXPECT_EQ(TOTREC(), 2);
}

TEST_F(Orders, CountsAndDuplicatesWorkOnOrderOneWhateverTheFocus) {
    for (const char* name : {"ANNA", "ANDREA", "BRUNO", "CARLO"}) Add("", name);
    ORDBUILD("PRODUZIO", "", "NOME", Value());
    ORDBUILD("CODICI", "", "CODICE", Value());
    // The focus is on the code order and the position on record 3; ISDUP searches the names of
    // order 1 and then restores both.
    db::OrdSetFocus(db::Current(), 2);
    db::Current().goTo(3);
    EXPECT_TRUE(ISDUP("carlo"));
    EXPECT_EQ(db::OrdNumber(db::Current()), 2);
    EXPECT_EQ(db::Current().recNo(), 3u);

    // The focused order's scope moves to order 1, which keeps it.
    db::OrdScope(db::Current(), 0, Value(std::string("          ")));
    db::OrdScope(db::Current(), 1, Value(std::string("          ")));
    EXPECT_EQ(TOTREC(false), 4);
    db::OrdSetFocus(db::Current(), 1);
    // The scope "AN" takes ANNA and ANDREA.
    db::OrdScope(db::Current(), 0, Value("AN"));
    db::OrdScope(db::Current(), 1, Value("AN"));
    EXPECT_EQ(TOTREC(), 2);
    EXPECT_TRUE(ISDUP("CARLO"));  // scopes are lifted for the search ...
    EXPECT_EQ(db::OrdScopeValue(db::Current(), 0).text(), "AN");  // ... and set again
}

TEST_F(Orders, EmptyingKeepsTheOrdersTheFocusAndTheScopes) {
    for (const char* name : {"ANNA", "BRUNO"}) Add("", name);
    ORDBUILD("PRODUZIO", "", "NOME", Value());
    ORDBUILD("CODICI", "", "CODICE", Value());
    DBCLOSE();
    DBOPEN(false, "", "PRODUZIO", "", false, false);
    ORDLIST(std::vector<std::string>{"PRODUZIO", "CODICI"});
    db::OrdSetFocus(db::Current(), 2);
    db::OrdScope(db::Current(), 0, Value("1"));
    // Zapping empties the table but keeps the bags, the focus on order 2 and the top scope; the
    // bottom scope, never set, stays nil.
    DBZAP();
    EXPECT_EQ(db::Current().lastRec(), 0u);
    EXPECT_EQ(ORDLIST().size(), 2u);
    EXPECT_EQ(db::OrdNumber(db::Current()), 2);
    EXPECT_EQ(db::OrdScopeValue(db::Current(), 0).text(), "1");
    EXPECT_TRUE(db::OrdScopeValue(db::Current(), 1).isNil());
    EXPECT_TRUE(db::Current().eof());
}
