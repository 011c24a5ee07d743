// The top-level window: first-show action, close validation, the loop, the status bar's messages
// from menus and focused controls, accelerators, control colours, scroll-bar controls.
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/menu.h"
#include "platform/kit/timer.h"
#include "runtime/error.h"

using kolu::Value;

namespace {

// Wraps a C++ lambda as a callable kolu Value that ignores whatever arguments it is given, so it
// can stand in for code blocks such as bValid or an Activate init action.
Value Fn(std::function<Value()> f) {
    return Value::callback([f](const std::vector<Value>&) { return f(); });
}
// Queues f on a Qt single-shot timer ms milliseconds ahead, so it runs from inside the event loop
// that Activate enters; the call goes through kolu::kit::Guarded rather than straight from the
// timer.
void Later(std::function<void()> f, int ms = 1) {
    QTimer::singleShot(ms, [f] { kolu::kit::Guarded(f); });
}

// A status bar stand-in: records what the window shows in it and keeps itself at the bottom.
class Bar : public TControl {
public:
    // Every SetMsg text is appended in order, empty strings included, so tests can check both the
    // texts and how many there were.
    std::vector<std::string> shown;
    // Counts Adjust calls; the resize check only needs the count to grow.
    int adjusted = 0;
    void SetMsg(const std::string& t, bool) override { shown.push_back(t); }
    void Adjust() override { ++adjusted; }
};

// Builds a 400 x 300 pixel top-level window, with the given menu object attached when one is
// passed; the returned unique_ptr owns the TWindow object.
std::unique_ptr<TWindow> Main(kolu::kit::MenuBase* menu = nullptr) {
    TWindow::Options o;
    o.lPixel = true;
    o.nBottom = 300;
    o.nRight = 400;
    o.cTitle = "KOLU - Velmora";
    o.oMenu = menu;
    return std::unique_ptr<TWindow>(TWindow::New(o));
}

// Records each command id it receives and gives a status text only for 16384; any other id yields
// nullopt, which the window shows as an empty message.
struct Menu : kolu::kit::MenuBase {
    std::vector<int> commands;
    void Command(int id) override { commands.push_back(id); }
    std::optional<std::string> ItemMessage(int id) override {
        if (id == 16384) return std::string("Gestione produzioni");
        return std::nullopt;
    }
};

}  // namespace

TEST(MainWindow, FirstShowRunsOnceThenTheLoopEndsWhenTheCloseIsAllowed) {
    auto w = Main();
    int inits = 0, asked = 0;
    bool allow = false;
    bool visibleAtInit = false;
    // The close attempts must be queued before Activate, which does not return until the loop
    // ends; the first close is refused because allow is still false.
    Later([&] {
        kolu::kit::Rec(w->hWnd)->frame->close();  // refused
        EXPECT_TRUE(IsWindow(w->hWnd));
        allow = true;
        kolu::kit::Rec(w->hWnd)->frame->close();
    });
    // bValid is asked on each close attempt, so asked reaches 2: one refused close and one allowed
    // close.
    w->bValid = Fn([&] { ++asked; return Value(allow); });
    w->Activate("MAXIMIZED", Fn([&] {
        ++inits;
        visibleAtInit = IsWindowVisible(w->hWnd);
        return Value();
    }));
    // The init block ran exactly once, and only after the window was visible.
    EXPECT_EQ(inits, 1);
    EXPECT_TRUE(visibleAtInit);
    EXPECT_EQ(asked, 2);
    // After the allowed close, the window object's handle is zeroed.
    EXPECT_EQ(w->hWnd, 0);
}

TEST(MainWindow, ABreakInsideTheLoopComesOutOfActivate) {
    auto w = Main();
    // The timer fires inside the window's loop, and its block throws kolu::Break; the exception
    // must come out of Activate and leave no loop counted as running.
    TTimer t(5, Fn([]() -> Value { throw kolu::Break{Value(1)}; }), w.get());
    t.Activate();
    EXPECT_THROW(w->Activate(), kolu::Break);
    EXPECT_EQ(kolu::kit::RunningLoops(), 0);
}

TEST(MainWindow, PostQuitMessageEndsTheLoop) {
    auto w = Main();
    int loopsWhenPosted = -1;
    // loopsWhenPosted starts at -1, so if the callback never ran the check fails instead of
    // passing by chance.
    Later([&] {
        loopsWhenPosted = kolu::kit::RunningLoops();
        PostQuitMessage(0);
    });
    w->Activate();
    EXPECT_EQ(loopsWhenPosted, 1);  // posted from inside the window's loop ...
    EXPECT_EQ(kolu::kit::RunningLoops(), 0);  // ... which has ended
}

TEST(MainWindow, StatusBarShowsMenuAndControlMessagesAndFollowsResize) {
    Menu menu;
    menu.hMenu = CreateMenu();
    HMENU pop = CreatePopupMenu();
    AppendMenu(menu.hMenu, MF_POPUP, std::uintptr_t(pop), "&Archivi");
    AppendMenu(pop, MF_STRING, 16384, "&Produzioni...");
    AppendMenu(pop, MF_STRING, 16385, "&Esci");
    auto w = Main(&menu);
    auto* bar = new Bar;
    bar->oWnd = w.get();
    bar->nStyle = WS_CHILD | WS_VISIBLE;
    bar->nTop = 280;
    bar->nBottom = 299;
    bar->nRight = 399;
    TControl::Register("TMSGBAR");
    bar->Create("TMsgBar");
    w->oMsgBar = bar;
    // WM_MENUSELECT carries the item id in the low word of wParam and the menu in lParam; a high
    // word of 0xFFFF with a zero lParam means the menu closed, so three selects give three bar
    // messages.
    SendMessage(w->hWnd, WM_MENUSELECT, MAKEWPARAM(16384, 0), LPARAM(pop));
    SendMessage(w->hWnd, WM_MENUSELECT, MAKEWPARAM(16385, 0), LPARAM(pop));  // no message: the default
    SendMessage(w->hWnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);           // closed
    // Asserting the size first keeps the reads of shown[0] and shown[1] in bounds.
    ASSERT_EQ(bar->shown.size(), 3u);
    EXPECT_EQ(bar->shown[0], "Gestione produzioni");
    EXPECT_EQ(bar->shown[1], "");
    // A menu command goes to the menu object.
    SendMessage(w->hWnd, WM_COMMAND, MAKEWPARAM(16385, 0), 0);
    EXPECT_EQ(menu.commands, std::vector<int>{16385});
    // A focused control shows its cMsg.
    auto* c = new TControl;
    c->oWnd = w.get();
    c->nStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
    c->nBottom = 20;
    c->nRight = 100;
    c->cMsg = "Nome del prodotto";
    c->Create("EDIT");
    w->AddControl(c);
    // The window must be shown and events processed before focus can reach the edit and the bar
    // can react.
    ShowWindow(w->hWnd, SW_SHOW);
    c->SetFocus();
    QApplication::processEvents();
    EXPECT_EQ(bar->shown.back(), "Nome del prodotto");
    // Only adjustments that follow the move are counted.
    int before = bar->adjusted;
    MoveWindow(w->hWnd, 0, 0, 500, 400, true);
    QApplication::processEvents();
    EXPECT_GT(bar->adjusted, before);
}

TEST(MainWindow, AcceleratorsSendTheirCommand) {
    Menu menu;
    menu.hMenu = CreateMenu();
    TAccTable acc;
    // Both entries use Ctrl+F5, so the second replaces the first and a single keypress yields
    // exactly 16401.
    acc.Add(VK_F5, TAccTable::ACC_CONTROL, 16400);
    acc.Add(VK_F5, TAccTable::ACC_CONTROL, 16401);  // replaces the entry with the same key
    menu.oAccTable = &acc;
    auto w = Main(&menu);
    ShowWindow(w->hWnd, SW_SHOW);
    // keyClick sends a press and a release to the main window's widget; commands must still hold
    // one id.
    QTest::keyClick(kolu::kit::Widget(w->hWnd), Qt::Key_F5, Qt::ControlModifier);
    EXPECT_EQ(menu.commands, std::vector<int>{16401});
}

TEST(Controls, CtlColorAnswerBecomesTheControlsColours) {
    auto w = Main();
    ShowWindow(w->hWnd, SW_SHOW);
    struct Red : TControl {
        std::unique_ptr<TBrush> brush = std::make_unique<TBrush>(RGB(255, 0, 0));
        // The brush handle returned as a double becomes the palette's Base colour, and the text
        // colour set on hDC becomes the palette's Text colour.
        kolu::Value CtlColor(HWND, HDC hDC) override {
            SetTextColor(hDC, RGB(255, 255, 255));
            return double(brush->hBrush);
        }
    };
    auto* c = new Red;
    c->oWnd = w.get();
    c->nStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST;
    c->nBottom = 100;
    c->nRight = 150;
    c->Create("COMBOBOX");
    w->AddControl(c);
    QWidget* cw = kolu::kit::Widget(c->hWnd);
    // grab forces a paint, and the colour answer is taken and applied during that paint.
    cw->grab();  // paints
    EXPECT_EQ(cw->palette().color(QPalette::Base), QColor(255, 0, 0));
    EXPECT_EQ(cw->palette().color(QPalette::Text), QColor(255, 255, 255));
    // A control with no colours of its own keeps the system's.
    auto* plain = new TControl;
    plain->oWnd = w.get();
    plain->nStyle = WS_CHILD | WS_VISIBLE;
    plain->nTop = 120;
    plain->nBottom = 140;
    plain->nRight = 150;
    plain->cCaption = "Etichetta";
    plain->Create("STATIC");
    w->AddControl(plain);
    QWidget* pw = kolu::kit::Widget(plain->hWnd);
    // The Window colour is read before painting so it can be compared afterwards.
    QColor before = pw->palette().color(QPalette::Window);
    pw->grab();
    EXPECT_EQ(pw->palette().color(QPalette::Window), before);
}

TEST(Controls, ScrollBarControlNotificationsBecomePrivateMessages) {
    auto w = Main();
    ShowWindow(w->hWnd, SW_SHOW);
    struct Bar : TControl {
        std::vector<std::pair<UINT, WPARAM>> got;
        kolu::Value HandleEvent(UINT m, WPARAM wp, LPARAM lp) override {
            // Private notifications from FM_CLICK to FM_CLOSEUP are recorded and answered here;
            // every other message goes to the base handler.
            if (m >= FM_CLICK && m <= FM_CLOSEUP) {
                got.emplace_back(m, wp);
                return 0;
            }
            return TControl::HandleEvent(m, wp, lp);
        }
    };
    auto* b = new Bar;
    b->oWnd = w.get();
    b->nStyle = WS_CHILD | WS_VISIBLE | 1;  // SBS_VERT
    b->nBottom = 99;
    b->nRight = 16;
    b->Create("SCROLLBAR");
    w->AddControl(b);
    // The range 0..100 is set first so that thumb position 42 falls inside it.
    SetScrollRange(b->hWnd, SB_CTL, 0, 100, true);
    // WM_VSCROLL goes to the parent with the bar's handle in lParam; the kit turns SB_LINEDOWN
    // into FM_SCROLLDOWN, and the two thumb codes into FM_THUMBTRACK and FM_THUMBPOS, with
    // position 42 carried in wParam.
    SendMessage(w->hWnd, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), LPARAM(b->hWnd));
    SendMessage(w->hWnd, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 42), LPARAM(b->hWnd));
    SendMessage(w->hWnd, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 42), LPARAM(b->hWnd));
    ASSERT_EQ(b->got.size(), 3u);
    EXPECT_EQ(b->got[0].first, FM_SCROLLDOWN);
    EXPECT_EQ(b->got[1], std::make_pair(FM_THUMBTRACK, WPARAM(42)));
    EXPECT_EQ(b->got[2], std::make_pair(FM_THUMBPOS, WPARAM(42)));
}
