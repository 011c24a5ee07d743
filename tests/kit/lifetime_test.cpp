// A window's record lives as long as the window: destroyed, it is freed, its handle finds nothing,
// and the child order and dialog lookups see only the live children of their own parent.
#include <QApplication>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"

namespace kit = kolu::kit;

namespace {

// A child window that destroys itself when it gets the message named (and its parent too, when
// asked), answering it as handled.
class Doomed : public TControl {
public:
    UINT on = 0;
    HWND alsoDestroy = 0;
    int seen = 0;
    kolu::Value HandleEvent(UINT nMsg, WPARAM w, LPARAM l) override {
        if (nMsg == on && hWnd) {
            ++seen;
            on = 0;  // once: WM_DESTROY comes again when it destroys itself inside it
            HWND h = hWnd;
            DestroyWindow(h);
            if (alsoDestroy) DestroyWindow(alsoDestroy);
            return 0;
        }
        return TControl::HandleEvent(nMsg, w, l);
    }
};

std::unique_ptr<TWindow> NewTop(TWindow* owner = nullptr) {
    TWindow::Options o;
    o.lPixel = true;
    o.nBottom = 200;
    o.nRight = 300;
    o.cTitle = "Prova";
    o.oWnd = owner;
    return std::unique_ptr<TWindow>(TWindow::New(o));
}

template <class C = TControl>
C* NewChild(TWindow* parent, int id, int left = 0) {
    auto* c = new C;
    c->oWnd = parent;
    c->nLeft = left;
    c->nRight = left + 19;
    c->nBottom = 19;
    c->nStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    c->nId = id;
    TControl::Register("TLIFE");
    c->Create("TLife");
    parent->AddControl(c);
    return c;
}

}  // namespace

TEST(Lifetime, ADestroyedWindowFreesItsRecordAndItsHandleIsRefused) {
    const size_t before = kit::WindowCount();
    auto w = NewTop();
    const HWND top = w->hWnd;
    const HWND a = NewChild(w.get(), 101)->hWnd;
    const HWND b = NewChild(w.get(), 102, 30)->hWnd;
    auto owned = NewTop(w.get());
    const HWND popup = owned->hWnd;
    EXPECT_EQ(kit::WindowCount(), before + 4);
    // Opened and closed many times, the table holds only the live windows.
    for (int i = 0; i < 50; ++i) {
        auto form = NewTop(w.get());
        NewChild(form.get(), 101);
    }
    EXPECT_EQ(kit::WindowCount(), before + 4);

    DestroyWindow(top);  // its children and the windows it owns go with it
    EXPECT_EQ(kit::WindowCount(), before);
    EXPECT_EQ(w->hWnd, 0);
    EXPECT_EQ(owned->hWnd, 0);
    for (HWND h : {top, a, b, popup}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(TWindow::FromHandle(h), nullptr);
        EXPECT_EQ(GetParent(h), 0);
        EXPECT_EQ(GetDlgCtrlID(h), 0);
        EXPECT_EQ(SendMessage(h, WM_SETTEXT, 0, 0), 0);
        EXPECT_FALSE(PostMessage(h, WM_KEYDOWN, 40, 0));
        EXPECT_FALSE(ShowWindow(h, SW_SHOW));
        EXPECT_FALSE(InvalidateRect(h, nullptr, true));
        EXPECT_EQ(GetDC(h), 0);
        EXPECT_EQ(SetTimer(h, 1, 10), 0u);
        EXPECT_TRUE(kit::ChildrenInOrder(h).empty());
        EXPECT_FALSE(DestroyWindow(h));
    }
    EXPECT_EQ(GetDlgItem(top, 101), 0);
    SYSREFRESH();  // the posted and deferred work of the gone windows finds nothing
}

TEST(Lifetime, ChildOrderAndDialogLookupsFollowCreationAndDestruction) {
    auto w = NewTop();
    ShowWindow(w->hWnd, SW_SHOW);
    TControl* a = NewChild(w.get(), 101, 0);
    TControl* b = NewChild(w.get(), 102, 30);
    TControl* c = NewChild(w.get(), 103, 60);
    auto other = NewTop(w.get());  // owned, not a child: neither in the order nor found by id
    TControl* foreign = NewChild(other.get(), 104);
    const HWND hb = b->hWnd;
    EXPECT_EQ(kit::ChildrenInOrder(w->hWnd), (std::vector<HWND>{a->hWnd, hb, c->hWnd}));

    DestroyWindow(hb);
    TControl* d = NewChild(w.get(), 102, 90);  // the freed id taken again by a new control
    EXPECT_EQ(kit::ChildrenInOrder(w->hWnd), (std::vector<HWND>{a->hWnd, c->hWnd, d->hWnd}));
    EXPECT_EQ(GetDlgItem(w->hWnd, 101), a->hWnd);
    EXPECT_EQ(GetDlgItem(w->hWnd, 102), d->hWnd);
    EXPECT_NE(d->hWnd, hb);  // handles are not given again
    EXPECT_EQ(GetDlgItem(w->hWnd, 104), 0);
    EXPECT_EQ(GetDlgItem(other->hWnd, 104), foreign->hWnd);
    EXPECT_EQ(GetDlgItem(w->hWnd, 0), 0);

    // Tab order runs over the live children in creation order.
    a->SetFocus();
    QApplication::processEvents();
    w->GoNextCtrl(a->hWnd);
    EXPECT_EQ(GetFocus(), c->hWnd);
    w->GoNextCtrl(c->hWnd);
    EXPECT_EQ(GetFocus(), d->hWnd);
    w->GoPrevCtrl(a->hWnd);
    EXPECT_EQ(GetFocus(), d->hWnd);
}

// A window may be destroyed by its own handler of any message the kit sends while it works on the
// window: the kit then leaves it alone instead of writing to a record that is gone.
TEST(Lifetime, AWindowDestroyedByItsOwnHandlerIsLeftAlone) {
    struct Case {
        const char* what;
        UINT on;
        std::function<void(TWindow* w, Doomed* c, TControl* other)> act;
    };
    const std::vector<Case> cases = {
        {"paint", WM_PAINT, [](TWindow*, Doomed* c, TControl*) { UpdateWindow(c->hWnd); }},
        {"paint for a picture", WM_PAINT,
         [](TWindow*, Doomed* c, TControl*) { EXPECT_TRUE(kit::SurfaceImage(c->hWnd).isNull()); }},
        {"paint from Qt", WM_PAINT,
         [](TWindow*, Doomed* c, TControl*) {
             QWidget* w = kit::Widget(c->hWnd);
             InvalidateRect(c->hWnd, nullptr, true);
             w->repaint();
         }},
        {"size", WM_SIZE, [](TWindow*, Doomed* c, TControl*) { MoveWindow(c->hWnd, 5, 5, 40, 40, true); }},
        {"focus", WM_SETFOCUS, [](TWindow*, Doomed* c, TControl*) { SetFocus(c->hWnd); }},
        {"focus lost", WM_KILLFOCUS,
         [](TWindow*, Doomed* c, TControl* other) {
             SetFocus(c->hWnd);
             SetFocus(other->hWnd);
         }},
        {"focus lost to disabling", WM_KILLFOCUS,
         [](TWindow*, Doomed* c, TControl*) {
             SetFocus(c->hWnd);
             EnableWindow(c->hWnd, false);
         }},
        {"shown", WM_SIZE,
         [](TWindow*, Doomed* c, TControl*) {
             ShowWindow(c->hWnd, SW_HIDE);
             MoveWindow(c->hWnd, 0, 0, 33, 33, false);
             ShowWindow(c->hWnd, SW_SHOW);
         }},
        {"dialog code", WM_GETDLGCODE,
         [](TWindow* w, Doomed* c, TControl*) {
             kit::Rec(w->hWnd)->dialog = true;  // keys go through the dialog manager
             SetFocus(c->hWnd);
             QTest::keyClick(kit::Widget(c->hWnd), Qt::Key_Tab);
         }},
        {"destroyed, destroying its parent", WM_DESTROY, [](TWindow* w, Doomed*, TControl*) { DestroyWindow(w->hWnd); }},
    };
    const size_t before = kit::WindowCount();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto w = NewTop();
        ShowWindow(w->hWnd, SW_SHOW);
        QApplication::processEvents();
        TControl* other = NewChild(w.get(), 100);
        auto* c = NewChild<Doomed>(w.get(), 101, 30);
        c->on = k.on;
        if (k.on == WM_DESTROY) c->alsoDestroy = w->hWnd;
        const HWND h = c->hWnd;
        k.act(w.get(), c, other);
        QApplication::processEvents();
        EXPECT_EQ(c->seen, 1);
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(c->hWnd, 0);
        if (w->hWnd) {
            EXPECT_EQ(kit::ChildrenInOrder(w->hWnd), std::vector<HWND>{other->hWnd});
        }
        w.reset();
        EXPECT_EQ(kit::WindowCount(), before);
    }
}
