// Dialogs from templates: binding by id, the enabling conditions, the close protocol, scripted
// keys and clicks on the standard controls, exceptions out of nested modal loops.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/resources.h"
#include "runtime/error.h"

using kolu::Value;

namespace {

// Reads the template script into a function-static string on the first call only, so every test in
// one process shares the same text; the path is built from the KOLU_TEST_DATA build setting.
void LoadTemplates() {
    static std::string script = [] {
        std::ifstream in(std::string(KOLU_TEST_DATA) + "/kit/prova.rc", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    // Registers the script as resource PROVA only once per process, however many tests call this,
    // so the same templates are never added twice.
    static bool once = false;
    if (!once) {
        once = true;
        kolu::kit::AddResource("PROVA", "RC", script);
    }
}

// Wraps a callable with no arguments into a Value callback that ignores the arguments it is given;
// f is copied in, so anything it captures by reference must outlive the dialog that calls it.
Value Fn(std::function<Value()> f) {
    return Value::callback([f](const std::vector<Value>&) { return f(); });
}

// Runs f inside the loop that is about to start (and inside the kit's exception boundary).
void Later(std::function<void()> f, int ms = 1) {
    // The single-shot timer fires only once an event loop runs, so work queued before Activate
    // runs inside that dialog's loop; f is copied into the timer's lambda.
    QTimer::singleShot(ms, [f] { kolu::kit::Guarded(f); });
}

// Maps a template id to the Qt widget behind the dialog's control, which QTest needs as the target
// of its scripted clicks and keys.
QWidget* W(TDialog& d, int id) { return kolu::kit::Widget(GetDlgItem(d.hWnd, id)); }

// An edit control bound to a template id that records its key messages.
class KeyEdit : public TControl {
public:
    // Entries are checked in order against the expected Windows order in the keys test below.
    std::vector<std::string> log;
    // When true, KeyChar answers Value(0), and the test shows such a character never reaches the
    // edit's text; an empty Value lets it through.
    bool eatChars = false;
    kolu::Value KeyDown(int nKey, long nFlags) override {
        log.push_back("KeyDown " + std::to_string(nKey));
        // Handing the key on to TControl keeps the default handling, so the Tab logged here still
        // moves the focus to the next tab stop.
        return TControl::KeyDown(nKey, nFlags);
    }
    kolu::Value KeyChar(int nKey, long) override {
        log.push_back("KeyChar " + std::to_string(nKey));
        return eatChars ? kolu::Value(0) : kolu::Value();
    }
    // Asks for every key, which is why Tab shows up here as KeyDown 9 before the focus moves.
    kolu::Value GetDlgCode(int) override { return DLGC_WANTALLKEYS; }
};

}  // namespace

TEST(Template, ParsesControlsStylesAndDefines) {
    LoadTemplates();
    const kolu::kit::DialogTemplate* d = kolu::kit::FindDialog("prova");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->caption, "Prova \xE8");  // Windows-1252
    EXPECT_EQ(d->cx, 220);
    // The template holds 11 controls; the checks below pick out the first STATIC, the EDIT, the
    // combo, the check box, the browse and the last one, id 204.
    ASSERT_EQ(d->controls.size(), 11u);
    EXPECT_EQ(d->controls[0].id, -1);
    EXPECT_EQ(d->controls[0].cls, "STATIC");
    EXPECT_EQ(d->controls[1].cls, "EDIT");
    EXPECT_TRUE(d->controls[1].style & WS_TABSTOP);
    EXPECT_TRUE(d->controls[1].style & WS_BORDER);
    // The low two bits hold the combo-box kind in Win32 styles, so they are masked and compared
    // whole rather than tested as a flag.
    EXPECT_EQ(d->controls[2].style & 3, CBS_DROPDOWNLIST);
    EXPECT_EQ(d->controls[3].style & BS_TYPEMASK, BS_AUTOCHECKBOX);
    EXPECT_EQ(d->controls[6].cls, "TWBROWSE");
    EXPECT_EQ(d->controls[10].id, 204);
    // Base conversions the scaling test relies on: 4 horizontal dialog units give 6 pixels, 8
    // vertical ones give 13.
    EXPECT_EQ(kolu::kit::DluToPixelX(4), 6);
    EXPECT_EQ(kolu::kit::DluToPixelY(8), 13);
    // An unknown control keyword in a template must throw rather than be skipped.
    EXPECT_THROW(kolu::kit::ParseDialogs("X DIALOG 0, 0, 10, 10\nBEGIN\n BOGUS 1, 2\nEND\n"), std::runtime_error);
    // A BEGIN block with no closing END must throw as well.
    EXPECT_THROW(kolu::kit::ParseDialogs("X DIALOG 0, 0, 10, 10\nBEGIN\n PUSHBUTTON \"a\", 1, 2, 3\n"), std::runtime_error);
}

TEST(Dialog, WhenConditionsFollowClicksAndConfirmEnds) {
    LoadTemplates();
    TDialog* dlg = TDialog::New("", "PROVA", nullptr, "oDlg");
    std::unique_ptr<TDialog> own(dlg);
    dlg->lModify = false;
    dlg->lHelpIcon = false;
    bool canDelete = false;
    int asked = 0;
    // The last argument is the bWhen condition: 204 starts disabled because canDelete is false and
    // is enabled again once a click has set it.
    TButton::ReDefine(204, Fn([] { return Value(); }), dlg, 0, "", false, Fn([&] { return Value(canDelete); }));
    TButton::ReDefine(202, Fn([&] { canDelete = true; return Value(); }), dlg);
    // The OK action sets Cargo before ending, so the test can see that a confirmed close keeps
    // what the action wrote.
    TButton::ReDefine(201, Fn([&] {
        dlg->Cargo = 1;
        dlg->End(1);
        return Value();
    }), dlg);
    Later([&] {
        EXPECT_EQ(dlg->GetText(), "Prova \xE8");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg->hWnd, 204)));
        QTest::mouseClick(W(*dlg, 202), Qt::LeftButton);  // its action, then every bWhen
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg->hWnd, 204)));
        QTest::mouseClick(W(*dlg, 201), Qt::LeftButton);
    });
    TDialog::Activation a;
    a.lCentered = true;
    a.lResize16 = true;
    // Counted so the test can prove the single End(1) asked bValid exactly once.
    a.bValid = Fn([&] { ++asked; return Value(true); });
    int r = dlg->Activate(a);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(dlg->nResult, 1);
    EXPECT_EQ(dlg->Cargo.num(), 1);
    EXPECT_EQ(asked, 1);
    // A modal Activate returns only after the window is gone, leaving hWnd at 0.
    EXPECT_EQ(dlg->hWnd, 0);
}

TEST(Dialog, TemplateScalingWidensLeftEdgesAndWidthsOnly) {
    LoadTemplates();
    std::unique_ptr<TDialog> dlg(TDialog::New("", "PROVA"));
    QRect edit, client;
    Later([&] {
        edit = W(*dlg, 101)->geometry();
        client = kolu::kit::Widget(dlg->hWnd)->geometry();
        dlg->End(2);
    });
    TDialog::Activation a;
    a.lResize16 = true;
    dlg->Activate(a);
    // The 1.16668 factor, truncated by int, applies to the edit's left edge (45 units) and width
    // (160 units) and to the client width (220 units), while its top (10) and height (13) stay
    // unscaled.
    EXPECT_EQ(edit.left(), int(kolu::kit::DluToPixelX(45) * 1.16668));
    EXPECT_EQ(edit.width(), int(kolu::kit::DluToPixelX(160) * 1.16668));
    EXPECT_EQ(edit.top(), kolu::kit::DluToPixelY(10));
    EXPECT_EQ(edit.height(), kolu::kit::DluToPixelY(13));
    EXPECT_EQ(client.width(), int(kolu::kit::DluToPixelX(220) * 1.16668));
}

TEST(Dialog, EscAndCloseBoxAskValidityAndLeaveCargo) {
    LoadTemplates();
    std::unique_ptr<TDialog> dlg(TDialog::New("Titolo", "PROVA"));
    dlg->Cargo = 7;
    bool allow = false;
    int asked = 0;
    // Three validity questions follow: Esc is refused, End(1) is refused, then the close box is
    // allowed, so Activate returns IDCANCEL with asked equal to 3.
    Later([&] {
        HWND edit = GetDlgItem(dlg->hWnd, 101);
        QTest::keyClick(kolu::kit::Widget(edit), Qt::Key_Escape);  // refused: stays open
        EXPECT_TRUE(IsWindowVisible(dlg->hWnd));
        EXPECT_FALSE(dlg->End(1));  // End asks too
        allow = true;
        kolu::kit::Rec(dlg->hWnd)->frame->close();  // the close box
    });
    TDialog::Activation a;
    a.bValid = Fn([&] { ++asked; return Value(allow); });
    EXPECT_EQ(dlg->Activate(a), IDCANCEL);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(dlg->Cargo.num(), 7);
    // The caption passed to New stays after the close, not the template's own.
    EXPECT_EQ(dlg->GetText(), "Titolo");
}

TEST(Dialog, KeysReachTheEditInWindowsOrderAndTabMovesTheFocus) {
    LoadTemplates();
    std::unique_ptr<TDialog> dlg(TDialog::New("", "PROVA"));
    auto* edit = new KeyEdit;
    edit->nId = 101;
    edit->oWnd = dlg.get();
    // DefControl binds the object to template id 101 before Activate creates the window.
    dlg->DefControl(edit);
    std::string text;
    int focusAfterTab = 0;
    Later([&] {
        QWidget* w = W(*dlg, 101);
        ::SetFocus(edit->hWnd);
        QTest::keyClicks(w, QStringLiteral("ab"));
        edit->eatChars = true;
        QTest::keyClicks(w, QStringLiteral("c"));  // consumed: never reaches the control
        text = GetWindowText(edit->hWnd);
        // Selects the first character of the edit's text, which is "ab" because the eaten "c"
        // never arrived.
        SendMessage(edit->hWnd, EM_SETSEL, 0, 1);
        std::string repl = "Z";
        // The replacement string is passed by its address; "ab" with its first character replaced
        // gives "Zb".
        SendMessage(edit->hWnd, EM_REPLACESEL, 0, LPARAM(&repl));
        text += "|" + GetWindowText(edit->hWnd);
        QTest::keyClick(w, Qt::Key_Tab);
        focusAfterTab = GetDlgCtrlID(GetFocus());
        dlg->End(2);
    });
    dlg->Activate({});
    std::vector<std::string> want{"KeyDown 65", "KeyChar 97", "KeyDown 66", "KeyChar 98", "KeyDown 67", "KeyChar 99",
                                  "KeyDown 9"};
    // Compares only as many entries as are expected, so keys logged after the Tab do not fail the
    // test.
    std::vector<std::string> got(edit->log.begin(), edit->log.begin() + std::min(edit->log.size(), want.size()));
    EXPECT_EQ(got, want);
    EXPECT_EQ(text, "ab|Zb");
    EXPECT_EQ(focusAfterTab, 102);  // the combo box, next tab stop
}

TEST(Dialog, CheckBoxRadioGroupAndComboNotifications) {
    LoadTemplates();
    std::unique_ptr<TDialog> dlg(TDialog::New("", "PROVA"));
    bool esterno = false;
    int option = 1, changes = 0, radioChanges = 0;
    // A set-get block: called with an argument it stores the value, called without it returns the
    // current one.
    TCheckBox::ReDefine(103, Value::callback([&](const std::vector<Value>& a) {
                            if (!a.empty()) esterno = a[0].logical();
                            return Value(esterno);
                        }),
                        dlg.get(), 0, Fn([&] { ++changes; return Value(); }));
    // Ids 104 and 105 are the options of one group; clicking 105 sets option from 1 to 2 and fires
    // the change block once.
    TRadMenu::ReDefine(Value::callback([&](const std::vector<Value>& a) {
                           if (!a.empty()) option = int(a[0].num());
                           return Value(option);
                       }),
                       dlg.get(), {104, 105}, Fn([&] { ++radioChanges; return Value(); }));
    // Counts the combo's change notifications and its close-up messages, passing every message on
    // to TControl.
    struct Combo : TControl {
        int changed = 0, closedUp = 0;
        kolu::Value Change() override {
            ++changed;
            return 0;
        }
        kolu::Value HandleEvent(UINT m, WPARAM w, LPARAM l) override {
            if (m == FM_CLOSEUP) ++closedUp;
            return TControl::HandleEvent(m, w, l);
        }
    };
    auto* combo = new Combo;
    combo->nId = 102;
    combo->oWnd = dlg.get();
    dlg->DefControl(combo);
    bool check104 = false, check105 = false;
    int sel = -2;
    Later([&] {
        EXPECT_EQ(SendMessage(GetDlgItem(dlg->hWnd, 104), BM_GETCHECK), BST_CHECKED);  // the bound option shows
        QTest::mouseClick(W(*dlg, 103), Qt::LeftButton);
        QTest::mouseClick(W(*dlg, 105), Qt::LeftButton);
        check104 = SendMessage(GetDlgItem(dlg->hWnd, 104), BM_GETCHECK) == BST_CHECKED;
        check105 = SendMessage(GetDlgItem(dlg->hWnd, 105), BM_GETCHECK) == BST_CHECKED;
        std::string a = "Trattore", b = "Aratro";
        SendMessage(combo->hWnd, CB_ADDSTRING, 0, LPARAM(&a));
        SendMessage(combo->hWnd, CB_ADDSTRING, 0, LPARAM(&b));
        // Selecting by message leaves changed at 0; the single change counted comes from the
        // activated signal below.
        SendMessage(combo->hWnd, CB_SETCURSEL, 1);
        sel = int(SendMessage(combo->hWnd, CB_GETCURSEL));
        auto* cb = qobject_cast<QComboBox*>(W(*dlg, 102));
        emit cb->activated(0);  // the person picks the first item
        // Showing and then hiding the drop-down yields exactly one close-up notification.
        SendMessage(combo->hWnd, CB_SHOWDROPDOWN, 1);
        SendMessage(combo->hWnd, CB_SHOWDROPDOWN, 0);
        dlg->End(2);
    });
    dlg->Activate({});
    EXPECT_TRUE(esterno);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(option, 2);
    EXPECT_EQ(radioChanges, 1);
    EXPECT_FALSE(check104);
    EXPECT_TRUE(check105);
    EXPECT_EQ(sel, 1);
    EXPECT_EQ(combo->changed, 1);
    EXPECT_EQ(combo->closedUp, 1);
}

TEST(Dialog, EnterPressesTheDefaultPushButton) {
    LoadTemplates();
    // A second, smaller template added inline, with an edit and a DEFPUSHBUTTON as its only
    // controls.
    kolu::kit::AddResource("PICCOLO2", "RC", "PICCOLO2 DIALOG 0, 0, 100, 60\nSTYLE WS_POPUP | WS_CAPTION\nBEGIN\n"
                                             " EDITTEXT 101, 5, 5, 90, 13\n DEFPUSHBUTTON \"OK\", 201, 30, 30, 40, 15\nEND\n");
    std::unique_ptr<TDialog> dlg(TDialog::New("", "PICCOLO2"));
    int pressed = 0;
    TButton::ReDefine(201, Fn([&] { ++pressed; dlg->End(1); return Value(); }), dlg.get());
    Later([&] {
        ::SetFocus(GetDlgItem(dlg->hWnd, 101));
        // Return in the edit presses DEFPUSHBUTTON 201, whose action ends the dialog with 1.
        QTest::keyClick(W(*dlg, 101), Qt::Key_Return);
    });
    EXPECT_EQ(dlg->Activate({}), 1);
    EXPECT_EQ(pressed, 1);
}

// Enter on a push button that has the focus presses that button, not the default one.
TEST(Dialog, EnterPressesTheFocusedPushButton) {
    LoadTemplates();
    kolu::kit::AddResource("PICCOLO3", "RC", "PICCOLO3 DIALOG 0, 0, 100, 60\nSTYLE WS_POPUP | WS_CAPTION\nBEGIN\n"
                                             " DEFPUSHBUTTON \"OK\", 201, 5, 30, 40, 15\n"
                                             " PUSHBUTTON \"Annulla\", 202, 50, 30, 40, 15\nEND\n");
    std::unique_ptr<TDialog> dlg(TDialog::New("", "PICCOLO3"));
    std::vector<int> pressed;
    TButton::ReDefine(201, Fn([&] { pressed.push_back(201); dlg->End(1); return Value(); }), dlg.get());
    TButton::ReDefine(202, Fn([&] { pressed.push_back(202); dlg->End(2); return Value(); }), dlg.get());
    Later([&] {
        ::SetFocus(GetDlgItem(dlg->hWnd, 202));
        // Return on the focused 202 presses it alone, so Activate returns 2 and 201's action never
        // runs.
        QTest::keyClick(W(*dlg, 202), Qt::Key_Return);
    });
    EXPECT_EQ(dlg->Activate({}), 2);
    EXPECT_EQ(pressed, std::vector<int>{202});
}

TEST(Dialog, BreakInsideANestedModalDialogComesOutOfTheOuterActivate) {
    LoadTemplates();
    std::unique_ptr<TDialog> outer(TDialog::New("Fuori", "PROVA"));
    std::unique_ptr<TDialog> inner;
    bool afterInner = false;
    TButton::ReDefine(201, Fn([&] {
        inner.reset(TDialog::New("Dentro", "PROVA"));
        // Rebinds id 201 on the inner dialog only, to an action that throws a Break carrying a
        // value.
        TButton::ReDefine(201, Fn([&]() -> Value { throw kolu::Break{Value("interrotto")}; }), inner.get());
        Later([&] { QTest::mouseClick(W(*inner, 201), Qt::LeftButton); });
        inner->Activate({});
        afterInner = true;  // never reached: the break goes on
        return Value();
    }), outer.get());
    Later([&] { QTest::mouseClick(W(*outer, 201), Qt::LeftButton); });
    try {
        outer->Activate({});
        FAIL() << "no break";
    } catch (const kolu::Break& b) {
        EXPECT_EQ(b.value.text(), "interrotto");
    }
    EXPECT_FALSE(afterInner);
    // The Break passing through both loops still destroys both windows and leaves no modal loop
    // running.
    EXPECT_EQ(outer->hWnd, 0);
    EXPECT_EQ(inner->hWnd, 0);
    EXPECT_EQ(kolu::kit::RunningLoops(), 0);
}

TEST(Dialog, NonModalEndsOnTheNextMessageProcessing) {
    LoadTemplates();
    std::unique_ptr<TDialog> dlg(TDialog::New("Attendere", "PICCOLO"));
    TDialog::Activation a;
    a.lModal = false;
    // A non-modal Activate returns 0 at once, with the window shown.
    EXPECT_EQ(dlg->Activate(a), 0);
    HWND h = dlg->hWnd;
    EXPECT_TRUE(IsWindowVisible(h));
    // End accepts at once, but the window is destroyed only when the next message processing runs.
    EXPECT_TRUE(dlg->End(2));
    EXPECT_TRUE(IsWindow(h));
    SYSREFRESH();
    EXPECT_FALSE(IsWindow(h));
}

TEST(Dialog, AnEditThatFiltersCharactersPassesTheAcceptedOnesToItsOwnProcedure) {
    LoadTemplates();
    std::unique_ptr<TDialog> dlg(TDialog::New("", "PROVA"));
    // Digits only, upper-cased letters refused: the way an entry field filters its keys.
    struct Digits : TControl {
        kolu::Value GetDlgCode(int) override { return DLGC_WANTALLKEYS; }
        kolu::Value KeyChar(int nKey, long nFlags) override {
            // Only digits and backspace are forwarded to the edit's own procedure; returning 0
            // drops every other character.
            if ((nKey >= '0' && nKey <= '9') || nKey == VK_BACK) CallWindowProc(nOldProc, hWnd, WM_CHAR, WPARAM(nKey), nFlags);
            return 0;
        }
    };
    auto* e = new Digits;
    e->nId = 101;
    dlg->DefControl(e);
    std::string typed, afterDelete;
    Later([&] {
        QWidget* w = W(*dlg, 101);
        ::SetFocus(e->hWnd);
        // Letters are filtered out, so "1a2b3" leaves "123".
        QTest::keyClicks(w, QStringLiteral("1a2b3"));
        typed = GetWindowText(e->hWnd);
        QTest::keyClick(w, Qt::Key_Home);  // not handled: the edit's own caret move
        // Delete sent straight to the edit's procedure with the caret at the start removes the
        // "1", leaving "23".
        CallWindowProc(e->nOldProc, e->hWnd, WM_KEYDOWN, VK_DELETE, 0);
        QTest::keyClick(w, Qt::Key_End);
        // Backspace passes the filter as VK_BACK and removes the "3" at the end, leaving "2".
        QTest::keyClick(w, Qt::Key_Backspace);
        afterDelete = GetWindowText(e->hWnd);
        dlg->End(2);
    });
    dlg->Activate({});
    EXPECT_EQ(typed, "123");
    EXPECT_EQ(afterDelete, "2");
}

TEST(Dialog, ABreakTakenByARecoveryScopeInsideAnActionLeavesTheOuterDialogOpen) {
    LoadTemplates();
    std::unique_ptr<TDialog> outer(TDialog::New("Fuori", "PROVA"));
    std::unique_ptr<TDialog> inner;
    bool recovered = false, outerStillOpen = false;
    TButton::ReDefine(201, Fn([&] {
        // RecoveryScope returns false when it took a Break, so recovered becomes true and the
        // action returns normally.
        recovered = !kolu::RecoveryScope([&] {
            inner.reset(TDialog::New("Dentro", "PROVA"));
            TButton::ReDefine(201, Fn([&]() -> Value { throw kolu::Break{}; }), inner.get());
            Later([&] { QTest::mouseClick(W(*inner, 201), Qt::LeftButton); });
            inner->Activate({});
        });
        // Looked at once the action is over, whatever the timing of the clicks.
        Later([&] {
            outerStillOpen = IsWindowVisible(outer->hWnd);
            outer->End(1);
        });
        return Value();
    }), outer.get());
    Later([&] { QTest::mouseClick(W(*outer, 201), Qt::LeftButton); });
    // The outer dialog ends only through the End(1) queued after the action, proving the recovered
    // Break did not close it.
    EXPECT_EQ(outer->Activate({}), 1);
    EXPECT_TRUE(recovered);
    EXPECT_TRUE(outerStillOpen);
}

// A click that the client area leaves unanswered goes on to the dialog's frame, which is the
// client's parent: its position is mapped through the screen, not down from a non-ancestor.
TEST(DialogMouse, AClickReachingTheFrameIsMappedSafely) {
    TDialog::Options o;
    // lPixel makes the coordinates below plain pixels instead of dialog units.
    o.lPixel = true;
    o.nBottom = 99;
    o.nRight = 199;
    TDialog dlg(o);
    TDialog::Activation act;
    act.lModal = false;
    int clicks = 0;
    act.bLClicked = kolu::Value::callback([&](const std::vector<kolu::Value>&) {
        ++clicks;
        return kolu::Value();
    });
    dlg.Activate(act);
    kolu::kit::WindowRecord* r = kolu::kit::Rec(dlg.hWnd);
    ASSERT_NE(r, nullptr);
    // Clicks on both the frame and the client area; only the client click is sure to count, hence
    // at least one.
    QTest::mouseClick(r->frame, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(r->widget, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_GE(clicks, 1);
    dlg.End();  // a non-modal dialog outlives the test otherwise, with its callback's captures
}

// Keys typed while a wait box stands over a form: none reaches it during the wait nor while the work
// that waited goes on (it may still hold its locks); then, from the form's loop, each in its order,
// the first to the control that had the focus before the wait took it away.
TEST(Dialog, KeysTypedDuringAWaitReachTheFormAfterTheWorkThatWaited) {
    LoadTemplates();
    std::unique_ptr<TDialog> dlg(TDialog::New("", "PROVA"));
    std::string during, afterWork, atEnd;
    int focusAtEnd = 0;
    // A ten-second limit so the polling below ends the dialog even when the keys never arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::function<void()> check = [&] {
        atEnd = GetWindowText(GetDlgItem(dlg->hWnd, 101));
        focusAtEnd = GetDlgCtrlID(GetFocus());
        // Polls every 10 ms until the edit shows "ab" with the focus on 102, then ends the dialog.
        if ((atEnd == "ab" && focusAtEnd == 102) || std::chrono::steady_clock::now() > deadline)
            dlg->End(2);
        else
            Later(check, 10);
    };
    Later([&] {
        const HWND hEdit = GetDlgItem(dlg->hWnd, 101);
        ::SetFocus(hEdit);
        {
            // Keys typed while this object lives, with the form disabled, must not reach the edit;
            // the checks after its scope show they are still held after two refreshes.
            kolu::kit::KeptKeys kept(dlg->hWnd);
            EnableWindow(dlg->hWnd, false);
            QTest::keyClicks(W(*dlg, 101), QStringLiteral("ab"));
            QTest::keyClick(W(*dlg, 101), Qt::Key_Tab);
            EnableWindow(dlg->hWnd, true);
            SYSREFRESH();
            during = GetWindowText(hEdit);
        }
        SYSREFRESH();
        SYSREFRESH();
        afterWork = GetWindowText(hEdit);
        Later(check);
    });
    dlg->Activate({});
    EXPECT_EQ(during, "");
    EXPECT_EQ(afterWork, "");
    EXPECT_EQ(atEnd, "ab");
    EXPECT_EQ(focusAtEnd, 102);  // the Tab typed after the letters
}
