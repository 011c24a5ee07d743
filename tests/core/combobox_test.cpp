// The combo box over a template COMBOBOX: the value always one of the items, the change
// notification, disabling and enabling, the red brush, Esc with the list open.
#include <QComboBox>

#include <memory>

#include "core/tasoform.h"
#include "form_fixture.h"
#include "platform/kit/dc.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/combobox.h"

using kolu::Value;
using namespace formtest;

namespace {

// Each test gets the FORMPROVA dialog from AddTemplates; control 106 in it is redefined as the
// combo box under test.
class ComboForm : public ::testing::Test {
protected:
    void SetUp() override {
        AddTemplates();
        dlg.reset(TDialog::New("Prova", "FORMPROVA"));
    }
    // The dialog is ended only if it still has a window. SYSREFRESH then lets pending events run
    // before the dialog object is deleted.
    void TearDown() override {
        if (dlg->hWnd) dlg->End();
        SYSREFRESH();
        dlg.reset();
    }
    // A modeless activation returns at once, so the test keeps control while the dialog is shown.
    void Show() {
        TDialog::Activation a;
        a.lModal = false;
        dlg->Activate(a);
        SYSREFRESH();
    }
    // Item i is "VOCE i" padded to 12 characters; "VOCE 1", for example, gets six trailing blanks.
    static Value Items(int n) {
        Value a = Value::array();
        for (int i = 1; i <= n; ++i) a.items().push_back(Value(PADR("VOCE " + std::to_string(i), 12)));
        return a;
    }
    // The item text comes back through a std::string whose address is passed as the message's
    // LPARAM.
    static std::vector<std::string> Listed(const TComboBox* cb) {
        std::vector<std::string> out;
        const int n = int(SendMessage(cb->hWnd, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            std::string t;
            SendMessage(cb->hWnd, CB_GETLBTEXT, WPARAM(i), LPARAM(&t));
            out.push_back(t);
        }
        return out;
    }
    std::unique_ptr<TDialog> dlg;
};

}  // namespace

// Fields: number of items, starting value, expected item count, expected position and expected
// first item. For example, {3, "DEMOLITA"} gets the value put in front of the three items, giving
// 4 items with position 1 selected. The caller's array grows to 4 too.
TEST_F(ComboForm, ValueIsAlwaysOneOfTheItems) {
    const struct {
        int items;
        std::string value;
        int count, at;
        std::string first;
    } cases[] = {
        {0, "", 1, 1, ""},             // no items: the empty value is the only one
        {1, "", 2, 1, ""},             // adding a record: the empty text first, selected
        {1, "VOCE 1", 1, 1, "VOCE 1      "},  // matched after trimming
        {500, "VOCE 250   ", 500, 250, "VOCE 1      "},
        {3, "DEMOLITA", 4, 1, "DEMOLITA"},  // a value no item has (a deleted machine) stays first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        // A fresh dialog for each case, so one case's redefinition does not carry into the next.
        dlg.reset(TDialog::New("Prova", "FORMPROVA"));
        Value var = c.value;
        Value items = Items(c.items);
        TComboBox* cb = TComboBox::ReDefine(106, kolu::Bind(var), items, dlg.get());
        Show();
        EXPECT_EQ(int(SendMessage(cb->hWnd, CB_GETCOUNT, 0, 0)), c.count);
        EXPECT_EQ(cb->nAt(), c.at);
        EXPECT_EQ(Listed(cb)[0], c.first);
        EXPECT_EQ(int(items.items().size()), c.count);  // the caller's array grew when it lacked the value
        dlg->End();
        SYSREFRESH();
    }
}

// The change callback gets the control and the new value. cb is captured by reference, so the
// check sees it only once ReDefine has returned.
TEST_F(ComboForm, ChoosingAnItemStoresItWithItsBlanksAndCallsChange) {
    Value var = std::string();
    Value items = Items(3);
    std::vector<Value> seen;
    TComboBox* cb = TComboBox::ReDefine(106, kolu::Bind(var), items, dlg.get(), 0, {},
                                        Value::callback([&](const std::vector<Value>& a) {
                                            EXPECT_EQ(kolu::ControlOf<TComboBox>(a.at(0)), cb);
                                            seen.push_back(a.at(1));
                                            return Value();
                                        }));
    Show();
    auto* q = qobject_cast<QComboBox*>(W(cb));
    ASSERT_NE(q, nullptr);
    Focus(cb);
    // An empty value puts an empty item first, so Down moves from position 1 to 2, "VOCE 1". The
    // value is stored with its blanks, and the callback fires once.
    Key(cb, Qt::Key_Down);  // the next item, as a user picks it
    EXPECT_EQ(cb->nAt(), 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(var.text(), "VOCE 1      ");
    EXPECT_EQ(seen[0].text(), "VOCE 1      ");
    // The list is now the empty item and VOCE 1..3, so trimmed "VOCE 3" is at 4. "NUOVA" matches
    // nothing, is inserted at position 1, and grows the caller's array to 5.
    cb->Set(Value("VOCE 3"));
    EXPECT_EQ(cb->nAt(), 4);
    cb->Set(Value("NUOVA"));
    EXPECT_EQ(cb->nAt(), 1);
    EXPECT_EQ(Listed(cb)[0], "NUOVA");
    EXPECT_EQ(items.items().size(), 5u);
}

// Disabling blanks both the shown text and the bound variable. Enabling brings back item 250 with
// its padding into both.
TEST_F(ComboForm, DisabledThenEnabledShowsTheSameItem) {
    Value var = PADR("VOCE 250", 12);
    TComboBox* cb = TComboBox::ReDefine(106, kolu::Bind(var), Items(500), dlg.get());
    Show();
    EXPECT_EQ(cb->nAt(), 250);
    CTLDISABLE(cb);
    EXPECT_FALSE(IsWindowEnabled(cb->hWnd));
    EXPECT_EQ(GetWindowText(cb->hWnd), "");
    EXPECT_EQ(var.text(), "");
    CTLENABLE(cb);
    EXPECT_TRUE(IsWindowEnabled(cb->hWnd));
    EXPECT_EQ(cb->nAt(), 250);
    EXPECT_EQ(GetWindowText(cb->hWnd), "VOCE 250    ");
    EXPECT_EQ(var.text(), "VOCE 250    ");
}

// CtlColor returns the brush handle as a number. The pane colour is saved first, and setting it
// back restores hBkBrush.
TEST_F(ComboForm, RedBrushWhileFlagged) {
    Value var = std::string();
    TComboBox* cb = TComboBox::ReDefine(106, kolu::Bind(var), Items(2), dlg.get());
    Show();
    ASSERT_NE(cb->hBkBrush, 0);
    ASSERT_NE(cb->hRedBrush, 0);
    HDC dc = GetDC(cb->hWnd);
    EXPECT_EQ(HBRUSH(cb->CtlColor(cb->hWnd, dc).num()), cb->hBkBrush);
    const COLORREF pane = cb->nClrPane;
    cb->SetColor(cb->nClrText, RGB(255, 0, 0));
    EXPECT_EQ(HBRUSH(cb->CtlColor(cb->hWnd, dc).num()), cb->hRedBrush);
    W(cb)->repaint();
    EXPECT_EQ(W(cb)->palette().color(QPalette::Button), QColor(255, 0, 0));
    cb->SetColor(cb->nClrText, pane);
    EXPECT_EQ(HBRUSH(cb->CtlColor(cb->hWnd, dc).num()), cb->hBkBrush);
    ReleaseDC(cb->hWnd, dc);
}

// With the list open, Esc only closes the list and the dialog keeps running. A second Esc, with
// the list closed, ends the dialog.
TEST_F(ComboForm, EscClosesOnlyTheOpenList) {
    Value var = std::string();
    TComboBox* cb = TComboBox::ReDefine(106, kolu::Bind(var), Items(3), dlg.get());
    Show();
    Focus(cb);
    SendMessage(cb->hWnd, CB_SHOWDROPDOWN, 1, 0);
    SYSREFRESH();
    ASSERT_EQ(SendMessage(cb->hWnd, CB_GETDROPPEDSTATE, 0, 0), 1);
    cb->KeyDown(VK_ESCAPE, 0);
    SYSREFRESH();
    EXPECT_EQ(SendMessage(cb->hWnd, CB_GETDROPPEDSTATE, 0, 0), 0);
    EXPECT_FALSE(dlg->lEnd);
    Key(cb, Qt::Key_Escape);
    EXPECT_TRUE(dlg->lEnd);
}

// An editable drop-down with picture "9": the typed letter is dropped, so "12a" then "3" leaves
// "123" in both the edit and the variable.
TEST_F(ComboForm, EditablePictureAndLookupHelpers) {
    kolu::kit::AddResource("COMBOEDIT", "RC",
                           "COMBOEDIT DIALOG 0, 0, 120, 60\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           "  CONTROL \"\", 101, \"COMBOBOX\", 0x50210042, 5, 5, 100, 60\n"
                           "END\n");
    dlg.reset(TDialog::New("Prova", "COMBOEDIT"));
    Value var = std::string();
    Value items = Value::array({Value("ALFA"), Value("BETA"), Value("BETULLA")});
    TComboBox* cb = TComboBox::ReDefine(101, kolu::Bind(var), items, dlg.get(), 0, {}, {}, {}, {}, "", false, {},
                                        CBS_DROPDOWN, "9");
    Show();
    Focus(cb);
    SendMessage(cb->hWnd, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    Type(cb, "12a");
    Type(cb, "3");
    EXPECT_EQ(GetWindowText(cb->hWnd), "123");
    EXPECT_EQ(var.text(), "123");
    // The picture on its own: 12a3 with the caret after the letter leaves 123, caret after the 2.
    SetWindowText(cb->hWnd, "12a3");
    SendMessage(cb->hWnd, CB_SETEDITSEL, 0, MAKELPARAM(3, 3));
    CBPICTURE(cb, "9");
    EXPECT_EQ(GetWindowText(cb->hWnd), "123");
    EXPECT_EQ(LOWORD(std::uintptr_t(SendMessage(cb->hWnd, CB_GETEDITSEL, 0, 0))), 2);
    SetWindowText(cb->hWnd, "beta");
    CBPICTURE(cb, "@!");
    EXPECT_EQ(GetWindowText(cb->hWnd), "BETA");
    // LBXSET selects by prefix: "BET" lands on position 3. "ZETA" matches nothing and leaves the
    // selection where it was.
    LBXSET(cb, "BET");
    EXPECT_EQ(cb->nAt(), 3);
    LBXSET(cb, "ZETA");
    EXPECT_EQ(cb->nAt(), 3);
}
