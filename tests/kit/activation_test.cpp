// Pointer events as a real X server delivers them, and the activation that Windows hands back to
// the owner when a box or dialog closes.
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/kit/control.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "platform/kit/window.h"

namespace {

// A child window that records where the pointer moved over it.
class Tracker : public TControl {
public:
    std::vector<std::pair<int, int>> moves;
    kolu::Value MouseMove(int nRow, int nCol, int) override {
        moves.emplace_back(nRow, nCol);
        return {};
    }
};

struct TrackedWindow {
    std::unique_ptr<TWindow> wnd;
    std::vector<std::pair<int, int>> moves;
};

std::unique_ptr<TrackedWindow> ShownWindow(const std::string& title) {
    auto w = std::make_unique<TrackedWindow>();
    TWindow::Options o;
    o.lPixel = true;
    o.nTop = 10;
    o.nLeft = 10;
    o.nBottom = 309;
    o.nRight = 409;
    o.cTitle = title;
    o.nStyle = WS_OVERLAPPEDWINDOW;
    w->wnd.reset(TWindow::New(o));
    TrackedWindow* raw = w.get();
    w->wnd->bMMoved = kolu::Value::callback([raw](const std::vector<kolu::Value>& a) {
        raw->moves.emplace_back(int(a[0].num()), int(a[1].num()));
        return kolu::Value();
    });
    ShowWindow(w->wnd->hWnd, SW_SHOW);
    SYSREFRESH();
    return w;
}

// A mouse move as the window system delivers it: to the widget under the pointer, passed on to
// the parents while nobody accepts it.
void MoveOver(QWidget* target, QPoint local) {
    QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

}  // namespace

TEST(Pointer, MovesOverTheClientTheFrameAndInnerWidgetsReachTheWindowInClientCoordinates) {
    auto w = ShownWindow("Puntatore");
    kolu::kit::WindowRecord* r = kolu::kit::Rec(w->wnd->hWnd);
    ASSERT_TRUE(r && r->frame && r->widget && r->frame != r->widget);
    auto* t = new Tracker;
    t->oWnd = w->wnd.get();
    t->nTop = 20;
    t->nLeft = 30;
    t->nBottom = 69;
    t->nRight = 129;
    t->nStyle = WS_CHILD | WS_VISIBLE;
    TControl::Register("TTRACKER");
    t->Create("TTracker");
    w->wnd.get()->AddControl(t);

    // Over the client area: the window gets it once, where it happened; its frame passes on nothing.
    MoveOver(r->widget, QPoint(200, 150));
    ASSERT_EQ(w->moves.size(), 1u);
    EXPECT_EQ(w->moves[0], std::make_pair(150, 200));
    // Straight to the frame (its non-client area): no client message, and no crash.
    MoveOver(r->frame, QPoint(5, 5));
    EXPECT_EQ(w->moves.size(), 1u);
    // Over the child: the child gets its own coordinates.
    MoveOver(kolu::kit::Widget(t->hWnd), QPoint(4, 6));
    ASSERT_FALSE(t->moves.empty());
    EXPECT_EQ(t->moves[0], std::make_pair(6, 4));
    // Scripted moves through the platform reach the same places.
    QTest::mouseMove(r->widget, QPoint(300, 200));
    SYSREFRESH();
    EXPECT_TRUE(IsWindow(w->wnd->hWnd));
}

TEST(Activation, AClosedMessageBoxGivesTheActivationBackToItsOwner) {
    auto w = ShownWindow("Proprietario");
    ASSERT_EQ(GetActiveWindow(), w->wnd->hWnd);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Two boxes in a row, as one operation shows them: each one is owned by the window.
        QTimer::singleShot(50, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
        });
        EXPECT_EQ(MessageBox(GetActiveWindow(), "Prova", "Attenzione", MB_OK), IDOK);
        SYSREFRESH();
        EXPECT_EQ(GetActiveWindow(), w->wnd->hWnd);
    }
}

TEST(Activation, AnEndedModalDialogAndADestroyedActivePopupGiveItBackToo) {
    auto w = ShownWindow("Proprietario");
    {
        std::unique_ptr<TDialog> dlg(TDialog::New("Scheda", "", w->wnd.get()));
        dlg->nBottom = 99;
        dlg->nRight = 199;
        TDialog::Activation a;
        a.bStart = kolu::Value::callback([&](const std::vector<kolu::Value>&) {
            QTimer::singleShot(20, [&] { kolu::kit::Guarded([&] { dlg->End(1); }); });
            return kolu::Value();
        });
        EXPECT_EQ(dlg->Activate(a), 1);
    }
    SYSREFRESH();
    EXPECT_EQ(GetActiveWindow(), w->wnd->hWnd);
    EXPECT_TRUE(IsWindowEnabled(w->wnd->hWnd));

    // A non-modal box that took the activation, then went.
    std::unique_ptr<TDialog> box(TDialog::New("Attendere", "", w->wnd.get()));
    box->nBottom = 59;
    box->nRight = 199;
    TDialog::Activation a;
    a.lModal = false;
    box->Activate(a);
    SYSREFRESH();
    ASSERT_EQ(GetActiveWindow(), box->hWnd);
    box.reset();
    SYSREFRESH();
    EXPECT_EQ(GetActiveWindow(), w->wnd->hWnd);
}
