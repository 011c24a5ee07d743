// The scroll-bar object in its two modes: a window's own bars and a bar control of its own.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "ui/scrollbar.h"
#include "ui_fixture.h"

using kolu::Value;

namespace {

// Wraps a lambda that bumps the captured counter on each call and returns an empty Value; n is
// held by reference, so it must outlive every bar that keeps the callback.
Value Counter(int& n) {
    return Value::callback([&n](const std::vector<Value>&) {
        ++n;
        return Value();
    });
}

// Each test gets a pixel-sized window that asks for both scroll bars, is shown and refreshed
// before the test, and is deleted after it; Bar reaches the platform widget behind SB_VERT or
// SB_HORZ.
struct WindowBars : ::testing::Test {
    void SetUp() override {
        TWindow::Options o;
        o.lPixel = true;
        o.nBottom = 199;
        o.nRight = 299;
        o.lVScroll = o.lHScroll = true;
        wnd = TWindow::New(o);
        ShowWindow(wnd->hWnd, SW_SHOW);
        SYSREFRESH();
    }
    void TearDown() override { delete wnd; }
    QScrollBar* Bar(int which) { return kolu::kit::Rec(wnd->hWnd)->barWidgets[which].data(); }
    TWindow* wnd = nullptr;
};

}  // namespace

TEST_F(WindowBars, NotNeededVerticalStaysDisabledHorizontalGoes) {
    std::unique_ptr<TScrollBar> v(TScrollBar::WinNew(1, 2, 1, true, wnd));
    std::unique_ptr<TScrollBar> hz(TScrollBar::WinNew(1, 2, 1, false, wnd));
    EXPECT_TRUE(v->lIsChild);
    EXPECT_EQ(v->nOrientation(), 1);
    EXPECT_FALSE(Bar(SB_VERT)->isHidden());
    // With nothing to scroll, the two bars part ways: the vertical one stays shown but disabled,
    // the horizontal one is hidden.
    for (int top : {0, 1}) {  // 1 .. 0 (an empty list) and 1 .. 1
        v->SetRange(1, top);
        hz->SetRange(1, top);
        EXPECT_FALSE(Bar(SB_VERT)->isHidden()) << top;
        EXPECT_FALSE(Bar(SB_VERT)->isEnabled()) << top;
        EXPECT_TRUE(Bar(SB_HORZ)->isHidden()) << top;
    }
    v->SetRange(1, 50);
    EXPECT_TRUE(Bar(SB_VERT)->isEnabled());
    EXPECT_EQ(v->GetRange(), (std::array<int, 2>{1, 50}));
    v->SetPos(70);  // the platform keeps it inside the range
    EXPECT_EQ(v->GetPos(), 50);
    // Position 50 no longer fits in 1..20, so it is pulled down to the new top, 20.
    v->SetRange(1, 20);  // shrinking under the position
    EXPECT_EQ(v->GetPos(), 20);
}

TEST_F(WindowBars, StepsRunTheirCallbacksEvenAtTheEnds) {
    int ups = 0, downs = 0, pages = 0;
    // Range 1..10 with page 4, so the trace runs: GoUp at 1 stays at 1 but still counts, PageDown
    // gives 1+4=5, the line-down message gives 6, GoBottom gives 10, and GoDown stays at 10 but
    // counts.
    std::unique_ptr<TScrollBar> v(TScrollBar::WinNew(1, 10, 4, true, wnd, Counter(ups), Counter(downs), {}, Counter(pages)));
    EXPECT_EQ(wnd->oVScroll, v.get());  // the window's scroll messages reach it
    v->GoUp();
    EXPECT_EQ(v->GetPos(), 1);
    EXPECT_EQ(ups, 1);
    v->PageDown();
    EXPECT_EQ(v->GetPos(), 5);
    EXPECT_EQ(pages, 1);
    SendMessage(wnd->hWnd, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    EXPECT_EQ(v->GetPos(), 6);
    EXPECT_EQ(downs, 1);
    v->GoBottom();
    v->GoDown();
    EXPECT_EQ(v->GetPos(), 10);
    EXPECT_EQ(downs, 2);
}

TEST_F(WindowBars, ControlBarsAndTheirThirtyTwoBitTrackPosition) {
    std::vector<int> tracked;
    // The range 0..100000 does not fit in 16 bits, so the tracked and the stored positions can
    // differ.
    TScrollBar* c = TScrollBar::New(10, 10, 0, 100000, 1, true, wnd);
    c->bTrack = Value::callback([&](const std::vector<Value>& a) {
        tracked.push_back(int(a[0].num()));
        return Value();
    });
    ASSERT_NE(c->hWnd, 0);
    EXPECT_FALSE(c->lIsChild);
    auto* sb = qobject_cast<QScrollBar*>(kolu::kit::Rec(c->hWnd)->widget.data());
    ASSERT_NE(sb, nullptr);
    sb->setSliderPosition(70000);
    ASSERT_EQ(tracked.size(), 1u);
    // 70000 & 0xFFFF is 4464, while the scroll info keeps the full 70000.
    EXPECT_EQ(tracked[0], 70000 & 0xFFFF);  // the message's 16 bits wrap
    EXPECT_EQ(GETSCROLLINFOPOS(c->hWnd, SB_CTL), 70000);
    EXPECT_EQ(GETSCROLLINFOPOS(0, SB_CTL), 0);

    kolu::kit::AddResource("BARRE", "RC",
                           "BARRE DIALOG 0, 0, 100, 100\nSTYLE WS_POPUP | WS_CAPTION\nBEGIN\n"
                           " SCROLLBAR 110, 5, 5, 10, 80, SBS_VERT\nEND\n");
    TDialog* dlg = TDialog::New("", "BARRE");
    // Binds dialog item 110 before activation, so its range and position come from these
    // arguments.
    TScrollBar* t = TScrollBar::ReDefine(110, 1, 5, 1, dlg);
    TDialog::Activation act;
    act.lModal = false;
    dlg->Activate(act);
    EXPECT_EQ(t->nOrientation(), 2);  // whatever the template says
    EXPECT_EQ(t->GetRange(), (std::array<int, 2>{1, 5}));
    EXPECT_EQ(t->GetPos(), 1);
    t->_nOrientation(2);
    EXPECT_EQ(GetWindowLong(t->hWnd, GWL_STYLE) & 1, 0);
    delete dlg;
}
