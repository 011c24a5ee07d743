// The entry field typed into through the kit: amounts, dates, upper-case texts, logicals, password
// fields, the clipboard filter and the keys that move on.
#include <QClipboard>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QToolTip>

#include <memory>

#include "form_fixture.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/mget.h"
#include "ui/tget.h"

using kolu::Value;
using namespace formtest;

namespace {

class GetForm : public ::testing::Test {
protected:
    void SetUp() override {
        AddTemplates();
        dlg.reset(TDialog::New("Prova", "FORMPROVA"));
    }
    void TearDown() override {
        // The variables the tests bound are gone by now: the closing dialog, whose fields may take
        // the focus in turn as they go, must not reach them.
        for (TControl* c : dlg->aControls) {
            c->bSetGet = Value();
            c->bChange = Value();
        }
        if (dlg->hWnd) dlg->End();
        SYSREFRESH();
        dlg.reset();
        TGet::lMinus = true;
    }
    // Shows the dialog non-modal with the fields bound so far.
    void Show() {
        TDialog::Activation a;
        a.lModal = false;
        dlg->Activate(a);
        SYSREFRESH();
    }
    TGet* Get(int id, Value& var, const std::string& pic = "") {
        return TGet::ReDefine(id, kolu::Bind(var), dlg.get(), 0, pic, {}, {}, {}, nullptr, nullptr, "", false, {},
                              kolu::Action([this] { ++changes; }));
    }
    TwoDigitYears years;
    std::unique_ptr<TDialog> dlg;
    int changes = 0;
};

}  // namespace

TEST_F(GetForm, AmountShowsSeparatorsOnlyWithoutFocusAndStoresWhatWasTyped) {
    Value nImporto = 1234.5, cAltro = PADR("", 10);
    TGet* amount = Get(101, nImporto, "@E 999,999.99");
    TGet* other = Get(103, cAltro);
    Show();
    Focus(other);
    EXPECT_EQ(GetWindowText(amount->hWnd), "1.234,50");
    EXPECT_EQ(SendMessage(amount->hWnd, EM_GETLIMITTEXT, 0, 0), 10);

    Focus(amount);
    EXPECT_EQ(GetWindowText(amount->hWnd), "1234,50");
    EXPECT_EQ(Sel(amount), std::make_pair(0, 7));
    EXPECT_FALSE(TGet::lMinus);
    const struct {
        char key;
        const char* shown;
    } steps[] = {{'5', "5"}, {'.', "5,"}, {'2', "5,2"}, {',', "5,2"}, {'x', "5,2"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        Type(amount, std::string(1, s.key));
        EXPECT_EQ(GetWindowText(amount->hWnd), s.shown);
    }
    EXPECT_EQ(changes, 3);  // refused keys change nothing
    Key(amount, Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg->hWnd, 102));  // the next field of the template
    EXPECT_DOUBLE_EQ(nImporto.num(), 5.2);
    EXPECT_EQ(GetWindowText(amount->hWnd), "5,20");
    EXPECT_TRUE(TGet::lMinus);
}

// The minus sign and the selection a refused key still removes.
TEST_F(GetForm, NumberKeysTable) {
    Value n = 0.0;
    TGet* g = Get(101, n, "@E 99,999.99");
    bool allowMinus = false;
    g->bGotFocus = kolu::Action([&] { TGet::lMinus = allowMinus; });
    Show();
    const struct {
        const char* text;
        int selFrom, selTo;
        bool minus;
        char key;
        const char* after;
    } cases[] = {
        {"12", 0, 2, true, '-', "-"},       // caret at 0 once the selection is gone
        {"12", 0, 2, false, '-', "12"},     // refused before anything: the selection stays
        {"-5", 1, 2, true, '-', "-"},       // refused (one "-" already), the selection removed
        {"12", 1, 2, true, '-', "1"},       // refused (caret not at 0), the selection removed
        {"12", 0, 2, true, 'a', ""},        // refused, the selection removed
        {"1,5", 3, 3, true, ',', "1,5"},    // a second decimal comma
        {"15", 2, 2, true, '.', "15,"},     // the point types the comma
        {"15", 2, 2, true, '7', "157"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " key " + c.key);
        allowMinus = c.minus;
        ::SetFocus(GetDlgItem(dlg->hWnd, 103));
        SYSREFRESH();
        Focus(g);
        EXPECT_EQ(TGet::lMinus, c.minus);  // the focus callback's word
        SetWindowText(g->hWnd, c.text);
        g->SetSel(c.selFrom, c.selTo);
        Type(g, std::string(1, c.key));
        EXPECT_EQ(GetWindowText(g->hWnd), c.after);
    }
}

TEST_F(GetForm, DateTypesOverTheMaskJumpingTheSlashes) {
    Value dData = Value(kolu::Date{}), cAltro = PADR("", 10);
    TGet* date = Get(102, dData);
    TGet* other = Get(103, cAltro);
    Show();
    Focus(other);
    EXPECT_EQ(date->cPicture, "99/99/9999");
    EXPECT_EQ(GetWindowText(date->hWnd), "  /  /  ");
    EXPECT_FALSE(date->BadDate());

    Focus(date);
    EXPECT_EQ(Sel(date), std::make_pair(0, 8));
    const struct {
        char key;
        const char* shown;
        int caret;
    } steps[] = {{'1', "1 /  /  ", 1}, {'2', "12/  /  ", 3}, {'x', "12/  /  ", 3}, {'0', "12/0 /  ", 4},
                 {'5', "12/05/  ", 6}, {'2', "12/05/2 ", 7}, {'4', "12/05/24", 8}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        Type(date, std::string(1, s.key));
        EXPECT_EQ(GetWindowText(date->hWnd), s.shown);
        EXPECT_EQ(date->GetPos(), s.caret);
    }
    // Backspace after "12/" blanks the 2 and leaves the caret before that blank.
    date->SetPos(3);
    Key(date, Qt::Key_Backspace);
    EXPECT_EQ(GetWindowText(date->hWnd), "1 /05/24");
    EXPECT_EQ(date->GetPos(), 1);
    Type(date, "2");
    // Delete blanks only a selection and puts the slashes back.
    date->SetPos(4);
    Key(date, Qt::Key_Delete);
    EXPECT_EQ(GetWindowText(date->hWnd), "12/05/24");
    date->SetSel(1, 5);
    Key(date, Qt::Key_Delete);
    EXPECT_EQ(GetWindowText(date->hWnd), "1 /  /24");
    EXPECT_EQ(date->GetPos(), 1);
    date->SetSel(0, -1);
    Type(date, "120524");
    Key(date, Qt::Key_Tab);
    EXPECT_EQ(dData.date(), MakeDate(2024, 5, 12));
    EXPECT_EQ(GetWindowText(date->hWnd), "12/05/24");
}

TEST_F(GetForm, AnImpossibleDateStaysOnScreenAndStoresTheEmptyDate) {
    Value dData = Value(MakeDate(2024, 1, 1)), cAltro = PADR("", 10);
    TGet* date = Get(102, dData);
    TGet* other = Get(103, cAltro);
    Show();
    Focus(date);
    Type(date, "310224");
    Focus(other);
    EXPECT_TRUE(dData.date().empty());
    EXPECT_EQ(GetWindowText(date->hWnd), "31/02/24");
    EXPECT_TRUE(date->BadDate());
    date->Refresh();
    EXPECT_EQ(GetWindowText(date->hWnd), "31/02/24");
}

// A stock that movements took past the picture: shown whole, kept through focus in and out, still
// too large for the picture; what is typed then stays as typed.
TEST_F(GetForm, NumberTooLargeForThePictureIsShownWholeAndKept) {
    Value nGiac = -985445.0, cAltro = PADR("", 10);
    TGet* giac = Get(101, nGiac, "@E 9,999");
    TGet* other = Get(103, cAltro);
    Show();
    EXPECT_EQ(GetWindowText(giac->hWnd), "-985445");
    Focus(giac);
    Focus(other);
    EXPECT_DOUBLE_EQ(nGiac.num(), -985445.0);
    EXPECT_EQ(GetWindowText(giac->hWnd), "-985445");
    EXPECT_TRUE(giac->BadNumber());
    Focus(giac);
    Type(giac, "12345");
    Focus(other);
    EXPECT_DOUBLE_EQ(nGiac.num(), 12345.0);
    EXPECT_EQ(GetWindowText(giac->hWnd), "12345");
    EXPECT_TRUE(giac->BadNumber());
}

TEST_F(GetForm, UpperCasePictureTypesUpperCaseAndPasteKeepsWhatWasPasted) {
    Value cNome = PADR("", 10), nAltro = 0.0;
    TGet* name = Get(103, cNome, "@!");
    TGet* other = Get(101, nAltro, "999");
    Show();
    Focus(name);
    Type(name, "ab1");
    EXPECT_EQ(GetWindowText(name->hWnd), "AB1");
    QApplication::clipboard()->setText(QStringLiteral("xy"));
    Key(name, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(GetWindowText(name->hWnd), "AB1xy");
    EXPECT_EQ(changes, 5);  // Ctrl+V counts as a key and as a paste
    Focus(other);
    EXPECT_EQ(cNome.text(), "AB1xy     ");
    EXPECT_EQ(GetWindowText(name->hWnd), "AB1XY");
    Focus(name);
    Focus(other);
    EXPECT_EQ(cNome.text(), "AB1XY     ");
}

// Cut, paste and clear only in an editable text field without template characters; copy always.
TEST_F(GetForm, ClipboardFilterTable) {
    Value nImporto = 12.0, dData = Value(MakeDate(2024, 5, 12)), cTesto = PADR("abc", 5);
    TGet* amount = Get(101, nImporto, "@E 9,999");
    TGet* date = Get(102, dData);
    TGet* text = Get(103, cTesto);
    Show();
    const struct {
        TGet* g;
        const char* before;
        bool changes;
    } cases[] = {{amount, "12", false}, {date, "12/05/24", false}, {text, "abc", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Focus(c.g);
        EXPECT_EQ(GetWindowText(c.g->hWnd), c.before);
        QApplication::clipboard()->setText(QStringLiteral("Z"));
        c.g->SetSel(0, 1);
        Key(c.g, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), std::string(c.before, 1));
        c.g->SetSel(0, 1);
        Key(c.g, Qt::Key_X, Qt::ControlModifier);
        SendMessage(c.g->hWnd, WM_CLEAR, 0, 0);
        EXPECT_EQ(GetWindowText(c.g->hWnd) == c.before, !c.changes);
    }
}

TEST_F(GetForm, LogicalTakesOneTOrF) {
    Value lEsterno = true, cAltro = PADR("", 5);
    TGet* flag = Get(104, lEsterno);
    TGet* other = Get(103, cAltro);
    Show();
    Focus(flag);
    EXPECT_EQ(GetWindowText(flag->hWnd), "T");
    flag->SetPos(1);
    Type(flag, "f");
    EXPECT_EQ(GetWindowText(flag->hWnd), "T");
    flag->SetPos(0);
    Type(flag, "x");
    EXPECT_EQ(GetWindowText(flag->hWnd), "T");
    Type(flag, "f");
    EXPECT_EQ(GetWindowText(flag->hWnd), "F");
    Focus(other);
    EXPECT_FALSE(lEsterno.logical());
}

TEST_F(GetForm, PasswordFieldNeverShowsItsText) {
    Value cPassword = PADR("", 8), cAltro = PADR("", 5);
    TGet* pwd = TGet::ReDefine(105, kolu::Bind(cPassword), dlg.get(), 0, "", {}, {}, {}, nullptr, nullptr, "", false,
                               {}, {}, false, true);
    TGet* other = Get(103, cAltro);
    Show();
    Focus(pwd);
    Type(pwd, "segr3to");
    auto* e = qobject_cast<QLineEdit*>(W(pwd));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    EXPECT_EQ(e->displayText().size(), 7);
    EXPECT_FALSE(e->displayText().contains(QStringLiteral("s")));
    EXPECT_TRUE(GetWindowLong(pwd->hWnd, GWL_STYLE) & ES_PASSWORD);
    Focus(other);
    EXPECT_EQ(cPassword.text(), "segr3to ");
    EXPECT_NE(e->displayText(), QStringLiteral("segr3to"));
}

// Tab, Enter and Esc never reach the edit control as characters; Enter moves to the next field.
TEST_F(GetForm, EnterMovesOnAndEscClosesTheDialog) {
    Value a = PADR("", 5), b = PADR("", 5);
    TGet* first = Get(103, a);
    TGet* second = Get(104, b);
    Show();
    Focus(first);
    Type(first, "ab");
    Key(first, Qt::Key_Return);
    EXPECT_EQ(GetFocus(), second->hWnd);
    EXPECT_EQ(GetWindowText(first->hWnd), "ab");
    EXPECT_EQ(a.text(), "ab   ");
    Key(second, Qt::Key_Escape);
    EXPECT_TRUE(dlg->lEnd);
    EXPECT_EQ(dlg->nResult, IDCANCEL);
}

// Built in code on a window that exists: created at once, its text shown from the first focus on.
TEST_F(GetForm, NewOnAWindowThatExists) {
    Show();
    Value n = 42.0;
    TGet* g = TGet::New(5, 5, kolu::Bind(n), dlg.get(), 80, 20, "@E 9,999");
    ASSERT_NE(g->hWnd, 0);
    EXPECT_TRUE(GetWindowLong(g->hWnd, GWL_STYLE) & ES_RIGHT);
    EXPECT_EQ(GetWindowText(g->hWnd), "");
    g->Refresh();
    EXPECT_EQ(GetWindowText(g->hWnd), "42");
    Value none;
    TGet* empty = TGet::New(30, 5, kolu::Bind(none), dlg.get());
    EXPECT_EQ(none.text(), "");
    EXPECT_EQ(empty->GetType(), 'C');
}

// Clearing a read-only field with lDelete stores the empty value of the field's own type.
TEST_F(GetForm, ReadOnlyClearingStoresTheEmptyValueOfItsType) {
    Value n = 12.5, d = Value(MakeDate(2024, 5, 12)), t = PADR("abc", 5);
    TGet* gn = TGet::ReDefine(101, kolu::Bind(n), dlg.get(), 0, "@E 9,999.99", {}, {}, {}, nullptr, nullptr, "", false,
                              {}, {}, true);
    TGet* gd = TGet::ReDefine(102, kolu::Bind(d), dlg.get(), 0, "", {}, {}, {}, nullptr, nullptr, "", false, {}, {},
                              true);
    TGet* gt = TGet::ReDefine(103, kolu::Bind(t), dlg.get(), 0, "", {}, {}, {}, nullptr, nullptr, "", false, {}, {},
                              true);
    Show();
    Focus(gt);
    Type(gt, "x");
    Key(gt, Qt::Key_Delete);
    EXPECT_EQ(GetWindowText(gt->hWnd), "abc");  // read-only: nothing typed, nothing deleted
    for (TGet* g : {gn, gd, gt}) {
        g->lDelete = true;
        g->cCode = Value();
        Focus(g);
        Key(g, Qt::Key_Delete);
        EXPECT_EQ(g->cCode.text(), "");
    }
    EXPECT_EQ(n.num(), 0);
    EXPECT_TRUE(d.date().empty());
    EXPECT_EQ(t.text(), "     ");
}

// The multi-line field: Enter breaks the line, Tab leaves, every focus loss stores the text.
TEST_F(GetForm, MultiLineEditTakesEnterAndLeavesOnTab) {
    Value cNote = std::string("prima"), cAltro = PADR("", 5);
    int keys = 0;
    TGet* before = Get(105, cAltro);
    TMultiGet* m = TMultiGet::ReDefine(107, kolu::Bind(cNote), dlg.get(), 0, {}, {}, nullptr, nullptr, "", false, {},
                                       false, {}, kolu::Action([&] { ++keys; }));
    Show();
    EXPECT_EQ(GetWindowText(m->hWnd), "prima");
    Focus(before);
    Focus(m);
    EXPECT_EQ(GetFocus(), m->hWnd);
    m->GoBottom();
    SYSREFRESH();
    Type(m, "x");
    Key(m, Qt::Key_Return);
    Type(m, "seconda");
    EXPECT_EQ(GetWindowText(m->hWnd), "primax\r\nseconda");
    EXPECT_EQ(keys, 9);
    Key(m, Qt::Key_Tab);
    EXPECT_NE(GetFocus(), m->hWnd);
    EXPECT_EQ(cNote.text(), "primax\r\nseconda");
    EXPECT_EQ(SendMessage(m->hWnd, EM_GETLINECOUNT, 0, 0), 2);
}

// Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+Z act in the multi-line field as in the single-line one; every
// one but Ctrl+C counts as a change, and a cut or paste once more through the clipboard filter.
TEST_F(GetForm, MultiLineEditClipboardKeys) {
    Value cNote = std::string("uno due");
    TMultiGet* m = TMultiGet::ReDefine(107, kolu::Bind(cNote), dlg.get(), 0, {}, {}, nullptr, nullptr, "", false, {},
                                       false, {}, kolu::Action([this] { ++changes; }));
    Show();
    Focus(m);
    SendMessage(m->hWnd, EM_SETSEL, 0, 3);
    Key(m, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "uno");
    EXPECT_EQ(changes, 0);
    SendMessage(m->hWnd, EM_SETSEL, 3, 7);
    Key(m, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(GetWindowText(m->hWnd), "uno");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), " due");
    EXPECT_EQ(changes, 2);
    SendMessage(m->hWnd, EM_SETSEL, 0, 0);
    Key(m, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(GetWindowText(m->hWnd), " dueuno");
    EXPECT_EQ(changes, 4);
    Key(m, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(GetWindowText(m->hWnd), "uno");
    EXPECT_EQ(changes, 5);
}

// nLen limits what is typed, pasted and broken into lines (a line break counts two, as CR LF);
// 0 leaves the text unlimited.
TEST_F(GetForm, MultiLineEditLengthLimit) {
    const std::string longLine(300, 'x');
    const struct {
        int nLen;
        std::string typed, pasted, shown;
    } cases[] = {
        {3, "abcdef", "", "abc"},
        {4, "ab", "1\r\n2345", "ab1"},  // half a line break does not fit
        {6, "ab", "1\r\n2345", "ab1\r\n2"},
        {0, longLine, "yz", longLine + "yz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nLen);
        Value cNote = std::string();
        auto form = std::unique_ptr<TDialog>(TDialog::New("Prova", "FORMPROVA"));
        TMultiGet* m = TMultiGet::ReDefine(107, kolu::Bind(cNote), form.get(), 0, {}, {}, nullptr, nullptr, "",
                                           false, {}, false, {}, {}, c.nLen);
        TDialog::Activation a;
        a.lModal = false;
        form->Activate(a);
        SYSREFRESH();
        Focus(m);
        Type(m, c.typed);
        if (!c.pasted.empty()) {
            QApplication::clipboard()->setText(QString::fromStdString(c.pasted));
            Key(m, Qt::Key_V, Qt::ControlModifier);
        }
        EXPECT_EQ(GetWindowText(m->hWnd), c.shown);
        if (c.nLen == 3) {
            Key(m, Qt::Key_Return);
            EXPECT_EQ(GetWindowText(m->hWnd), "abc");
            Key(m, Qt::Key_Backspace);
            Type(m, "z");
            EXPECT_EQ(GetWindowText(m->hWnd), "abz");
        }
        m->bSetGet = Value();
        form->End();
        SYSREFRESH();
    }
}

// Moving over an entry field closes a tooltip that another window put up.
TEST_F(GetForm, MovingOverAFieldClosesAnotherWindowsTooltip) {
    Value cTesto = PADR("", 5), cNote = std::string();
    TGet* text = Get(103, cTesto);
    TMultiGet* m = TMultiGet::ReDefine(107, kolu::Bind(cNote), dlg.get());
    Show();
    for (TControl* field : std::vector<TControl*>{text, m}) {
        SCOPED_TRACE(field->hWnd);
        dlg->ShowToolTip(0, 0, "Suggerimento");
        ASSERT_TRUE(QToolTip::isVisible());
        SendMessage(field->hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(4, 4));
        // Qt takes the tip down a moment later; it would stay for ten seconds.
        for (QDeadlineTimer deadline(5000); QToolTip::isVisible() && !deadline.hasExpired();) QTest::qWait(10);
        EXPECT_FALSE(QToolTip::isVisible());
    }
}
