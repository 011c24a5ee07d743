// The lookup list over a small table of names: where it drops, what the field shows while the
// user moves, searches and jumps, taking a row with a click, cancelling, and an abandoned list.
#include <filesystem>

#include "core/tasoform.h"
#include "core_fixture.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "lookup_fixture.h"
#include "platform/kit/seam.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;
using lookuptest::Form;
using lookuptest::WithList;

namespace {

const char* const kNames[] = {"ALBERTI", "BIANCHI", "BRUNO",  "CARLI", "COSTA", "DONATI", "FERRI",
                              "GALLI",   "LEONE",   "MARINI", "ROSSI", "RUSSO", "VERDI"};

class Lookup : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        std::filesystem::create_directory(dir + "/SESS");
        SETTEMP("C:\\SESS\\");
        DBGEN("CLIENTI", {{"CODICE", 'C', 4, 0}, {"NOME", 'C', 20, 0}, {"PREZZO", 'N', 8, 2}});
        DBOPEN(false, "", "CLIENTI", "", false, false);
        // Stored out of name order, so that the list's order is the key's.
        for (int i = 12; i >= 0; --i) {
            DBAPP();
            db::Current().fieldPut(0, PADL(std::to_string(i + 1), 4));
            db::Current().fieldPut(1, std::string(kNames[i]));
            db::Current().fieldPut(2, Value(double(i + 1) * 10.5));
            db::Current().commit();
        }
        ORDBUILD("CLIENTI", "", "NOME", Value());
        DBCLOSE();
        // The caller works in a slot of its own.
        DBGEN("ALTRO", {{"X", 'C', 1, 0}});
        DBOPEN(false, "", "ALTRO", "", true, false);
        callerSlot = db::CurrentSlot();
    }
    void TearDown() override {
        CLOSEALL();
        SETTEMP("");
        ScratchData::TearDown();
    }
    // The list over the names, key search on unless told.
    void Drop(Form& f, bool keySearch = true, const Value& locate = {}, const Value& code = Value("CODICE")) {
        DBCOMBO("CLIENTI", "CLIENTI", {}, {}, {}, {}, "NOME", code, f.field, f.button, {}, {}, {}, keySearch, locate);
    }
    static std::string Padded(const std::string& s) { return PADR(s, 20); }
    int callerSlot = 0;
    kolu::kit::SeamScript script;
};

}  // namespace

// Under the field; above it when it would reach the screen's bottom; on a folder page, straight
// under the field (the page has no frame) and one pixel narrower.
TEST_F(Lookup, TheListDropsUnderTheFieldAboveItNearTheBottomAndOnFolderPages) {
    struct Page : TFolder {};
    const int screen = GetSystemMetrics(SM_CYSCREEN);
    const struct {
        const char* name;
        int formTop;
        bool folder;
        bool above;
    } cases[] = {{"below", 100, false, false}, {"above", screen - 130, false, true}, {"folder", 100, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Form f(c.formTop, 120, Value(PADR("", 20)));
        Page folder;
        if (c.folder) f.dlg->oWnd = &folder;
        RECT form{};
        GetWindowRect(f.dlg->hWnd, &form);
        RECT list{};
        bool buttonDisabled = false;
        WithList(f, [&](TWBrowse* g) {
            GetWindowRect(g->oWnd->hWnd, &list);
            buttonDisabled = !f.button->IsEnabled();
            lookuptest::Key(g, Qt::Key_Escape);
        }, [&] { Drop(f); });
        f.dlg->oWnd = nullptr;
        int top = form.top + 20 + 21 + 26, left = form.left + 10 + 3, width = 165 + 20 - 10 - 5;
        if (c.above) top -= 152 + 25;
        if (c.folder) {
            top -= 26;
            left -= 3;
            width -= 1;
        }
        EXPECT_EQ(list.top, top);
        EXPECT_EQ(list.left, left);
        EXPECT_EQ(list.right - list.left, width);
        EXPECT_EQ(list.bottom - list.top, 152);
        EXPECT_TRUE(buttonDisabled);
        EXPECT_TRUE(f.button->IsEnabled());
    }
}

// Opens on the field's value; the arrows show each row in the field; Esc puts the value back and
// leaves no table, no code and no change behind.
TEST_F(Lookup, MovingShowsEachRowAndEscPutsTheValueBack) {
    Form f(100, 120, Value(Padded("carli")));
    f.field->cCode = Value();
    std::vector<std::string> seen;
    WithList(f, [&](TWBrowse* g) {
        seen.push_back(f.Shown());
        lookuptest::Key(g, Qt::Key_Down);
        seen.push_back(f.Shown());
        lookuptest::Key(g, Qt::Key_Down);
        seen.push_back(f.Shown());
        lookuptest::Key(g, Qt::Key_Up);
        seen.push_back(f.Shown());
        // The list's table is private: a slot of its own, not the caller's.
        EXPECT_NE(db::SlotOfAlias(g->cAlias), callerSlot);
        lookuptest::Key(g, Qt::Key_Escape);
    }, [&] { Drop(f); });
    EXPECT_EQ(seen, (std::vector<std::string>{"CARLI", "COSTA", "DONATI", "COSTA"}));
    EXPECT_EQ(f.value.text(), Padded("carli"));
    EXPECT_EQ(f.Shown(), "carli");
    EXPECT_TRUE(f.field->cCode.isNil());
    EXPECT_EQ(f.changes, 0);
    EXPECT_EQ(db::CurrentSlot(), callerSlot);
    EXPECT_EQ(db::OpenSlots(), std::vector<int>{callerSlot});
}

// A click on a row takes it: its value stays, the code expression goes to cCode, the change
// action runs once. An empty field opens on the first row.
TEST_F(Lookup, AClickTakesTheRowWithItsCode) {
    Form f(100, 120, Value(Padded("")));
    std::string first;
    WithList(f, [&](TWBrowse* g) {
        first = f.Shown();
        lookuptest::ClickRow(g, 3);
    }, [&] { Drop(f); });
    EXPECT_EQ(first, "ALBERTI");
    EXPECT_EQ(f.value.text(), Padded("BRUNO"));
    EXPECT_EQ(f.Shown(), "BRUNO");
    EXPECT_EQ(f.field->cCode.text(), "   3");
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(db::OpenSlots(), std::vector<int>{callerSlot});

    // Enter takes the current row.
    Form g2(100, 120, Value(Padded("verdi")));
    WithList(g2, [&](TWBrowse* g) {
        lookuptest::Key(g, Qt::Key_Up);
        lookuptest::Key(g, Qt::Key_Return);
    }, [&] { Drop(g2); });
    EXPECT_EQ(g2.value.text(), Padded("RUSSO"));
    EXPECT_EQ(g2.field->cCode.text(), "  12");
}

// Typed keys: the incremental search (Backspace takes a letter back), the first-letter jumps of
// the key, and the jumps of a locate field scanning from the next row.
TEST_F(Lookup, TypedSearchAndJumps) {
    const struct {
        const char* name;
        bool keySearch;
        const char* locate;
        std::vector<std::pair<std::string, std::string>> steps;  // keys, then the field
    } cases[] = {
        {"search", true, nullptr, {{"r", "ROSSI"}, {"u", "RUSSO"}, {"\b", "ROSSI"}, {"x", "ROSSI"}, {"b", "ROSSI"}}},
        {"key letters", false, nullptr, {{"b", "BIANCHI"}, {"b", "BRUNO"}, {"c", "CARLI"}, {"z", "CARLI"}}},
        {"locate", false, "NOME", {{"r", "ROSSI"}, {"r", "RUSSO"}, {"r", "ROSSI"}, {"a", "ALBERTI"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Form f(100, 120, Value(Padded("")));
        std::vector<std::string> seen, expected;
        WithList(f, [&](TWBrowse* g) {
            for (const auto& [keys, shown] : c.steps) {
                if (keys == "\b")
                    lookuptest::Key(g, Qt::Key_Backspace);
                else
                    lookuptest::Type(g, keys);
                seen.push_back(f.Shown());
                expected.push_back(shown);
            }
            lookuptest::Key(g, Qt::Key_Return);
        }, [&] { Drop(f, c.keySearch, c.locate ? Value(c.locate) : Value()); });
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(RTRIM(f.value.text()), expected.back());
    }
}

// The list opens on the field's value: a seek of the value, or with a locate field a scan for it.
TEST_F(Lookup, TheListOpensOnTheFieldsValue) {
    for (const bool locate : {false, true}) {
        SCOPED_TRACE(locate);
        Form f(100, 120, Value(Padded("LEONE")));
        std::string first;
        WithList(f, [&](TWBrowse*) { first = f.Shown(); }, [&] {
            Drop(f, false, locate ? Value("NOME") : Value());
        });
        EXPECT_EQ(first, "LEONE");
    }
    // A value not found: the top.
    Form f(100, 120, Value(PADR("zzz", 20)));
    std::string first;
    WithList(f, [&](TWBrowse*) { first = f.Shown(); }, [&] { Drop(f); });
    EXPECT_EQ(first, "ALBERTI");
}

// Activating the form (a click outside the list) takes the focus from the list: a cancel.
TEST_F(Lookup, LosingTheFocusCancels) {
    Form f(100, 120, Value(Padded("BIANCHI")));
    WithList(f, [&](TWBrowse* g) {
        lookuptest::Key(g, Qt::Key_Down);
        EXPECT_EQ(f.Shown(), "BRUNO");
        SetActiveWindow(f.dlg->hWnd);
        ::SetFocus(f.other->hWnd);
        SYSREFRESH();
        EXPECT_TRUE(dynamic_cast<TDialog*>(g->oWnd)->lEnd);
    }, [&] { Drop(f); });
    EXPECT_EQ(f.value.text(), Padded("BIANCHI"));
    EXPECT_EQ(f.changes, 0);
}

// A table or bag that cannot be opened: the error is shown, the list never opens, the table is
// closed, the caller's slot current, the button enabled, the field unchanged.
TEST_F(Lookup, AnOpenErrorAbandonsTheList) {
    Form f(100, 120, Value(Padded("ROSSI")));
    DBCOMBO("CLIENTI", "MANCANTE", {}, {}, {}, {}, "NOME", Value("CODICE"), f.field, f.button, {}, {}, {}, true, {});
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, "Impossibile aprire il file C:\\MANCANTE.NTX.");
    EXPECT_EQ(db::OpenSlots(), std::vector<int>{callerSlot});
    EXPECT_EQ(db::CurrentSlot(), callerSlot);
    EXPECT_TRUE(f.button->IsEnabled());
    EXPECT_EQ(f.value.text(), Padded("ROSSI"));
    EXPECT_EQ(f.changes, 0);
}

// Numbers are listed right-justified through STR and put into the field as numbers.
TEST_F(Lookup, ANumberDisplayIsListedAsTextAndTakenAsANumber) {
    Form f(100, 120, Value(0.0));
    Value justify;
    WithList(f, [&](TWBrowse* g) {
        justify = g->aJustify.at(0);
        lookuptest::ClickRow(g, 2);
    }, [&] {
        DBCOMBO("CLIENTI", "CLIENTI", {}, {}, {}, {}, "PREZZO", {}, f.field, f.button, {}, {}, {}, true, {});
    });
    EXPECT_TRUE(justify.isLogical() && justify.logical());
    ASSERT_TRUE(f.value.isNumber());
    EXPECT_DOUBLE_EQ(f.value.num(), 21.0);  // BIANCHI
}

// A memo is listed on one line (its line breaks as blanks), a date as dd/mm/yy or blanks; the
// field takes the values themselves. A memo value is searched with its line breaks as blanks, as
// the bag's key writes them.
TEST_F(Lookup, MemosAndDatesAreListedOnOneLine) {
    DBGEN("NOTE", {{"CODICE", 'C', 4, 0}, {"NOTA", 'M', 10, 0}, {"DATA", 'D', 8, 0}});
    {
        db::SlotGuard back;
        db::Select(0);
        DBOPEN(false, "", "NOTE", "", false, false);
        const char* notes[] = {"PRIMA\r\nRIGA", "SECONDA\r\nRIGA"};
        for (int i = 0; i < 2; ++i) {
            DBAPP();
            db::Current().fieldPut(0, PADL(std::to_string(i + 1), 4));
            db::Current().fieldPut(1, std::string(notes[i]));
            if (i == 1) db::Current().fieldPut(2, Value(MakeDate(2024, 5, 12)));
            db::Current().commit();
        }
        ORDBUILD("NOTE", "", "PADR(UPPER(STRTRAN(NOTA, CHR(13) + CHR(10), ' ')), 20)", Value());
        DBCLOSE();
    }
    const std::string savedFormat = kolu::DateFormat();
    kolu::SetDateFormat("dd/mm/yy");
    Form f(100, 120, Value(std::string("SECONDA\r\nRIGA")));
    std::vector<std::string> memoRows;
    WithList(f, [&](TWBrowse* g) {
        memoRows.push_back(g->bLine.call().items().at(0).text());
        g->GoTop();
        memoRows.push_back(g->bLine.call().items().at(0).text());
        lookuptest::ClickRow(g, 1);
    }, [&] { DBCOMBO("NOTE", "NOTE", {}, {}, {}, {}, "NOTA", {}, f.field, f.button, {}, {}, {}, true, {}); });
    EXPECT_EQ(memoRows, (std::vector<std::string>{"SECONDA RIGA", "PRIMA RIGA"}));
    EXPECT_EQ(f.value.text(), "PRIMA\r\nRIGA");

    Form d(100, 120, Value(kolu::Date{}));
    std::vector<std::string> dateRows;
    WithList(d, [&](TWBrowse* g) {
        dateRows.push_back(g->bLine.call().items().at(0).text());
        g->GoDown();
        dateRows.push_back(g->bLine.call().items().at(0).text());
    }, [&] { DBCOMBO("NOTE", "NOTE", {}, {}, {}, {}, "DATA", {}, d.field, d.button, {}, {}, {}, true, {}); });
    kolu::SetDateFormat(savedFormat);
    EXPECT_EQ(dateRows, (std::vector<std::string>{SPACE(8), "12/05/24"}));
    EXPECT_TRUE(d.value.isDate() && d.value.date().empty());  // cancelled
}
