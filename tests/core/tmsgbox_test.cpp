// The wait box and the print box as windows: what they show, what closes them, the window behind.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>


#include "core/taso.h"
#include "core/tmsgbox.h"
#include "platform/kit/dc.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "platform/kit/window.h"
#include "ui/progress.h"

using kolu::Value;

namespace {

Value None() { return Value(); }

// A press and release at the middle of a widget, coming in as the window system hands them over
// (at its top-level window), not sent to the widget itself.
void ClickAsTheScreenDoes(QWidget* w) {
    QWidget* top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

}  // namespace

TEST(WaitBoxWindow, ShowsItsTextDisablesTheWindowBehindAndIgnoresEsc) {
    TWindow::Options o;
    o.cTitle = "Principale";
    std::unique_ptr<TWindow> main(TWindow::New(o));
    main->Show();
    SetActiveWindow(main->hWnd);
    SYSREFRESH();

    POPMSG("Aggiornamento archivi in corso...", None(), None(), None(), 0, 10);
    TMsgBox* box = kolu::OpenMsgBox();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->oDlg, nullptr);
    EXPECT_TRUE(IsWindowVisible(box->oDlg->hWnd));
    EXPECT_EQ(box->oDlg->GetText(), "Attendere");
    EXPECT_EQ(box->hWnd, main->hWnd);
    EXPECT_FALSE(IsWindowEnabled(main->hWnd));
    ASSERT_GE(box->oDlg->aControls.size(), 3u);
    EXPECT_EQ(box->oDlg->aControls[1]->GetText(), "Aggiornamento archivi in corso...");
    ASSERT_NE(box->oPrg, nullptr);
    EXPECT_EQ(box->oPrg->nMax, 10);

    POPMSG("Aggiornamento archivi in corso...", None(), None(), None(), None(), None(), 4);
    EXPECT_EQ(box->oPrg->nPos, 4);
    POPMSG("Compressione in corso...", None(), None(), true);
    EXPECT_EQ(box->oDlg->aControls[1]->GetText(), "Compressione in corso...");

    QWidget* w = kolu::kit::Widget(box->oDlg->hWnd);
    QTest::keyPress(w, Qt::Key_Escape);
    SYSREFRESH();
    EXPECT_TRUE(IsWindowVisible(box->oDlg->hWnd));
    QTest::keyRelease(w, Qt::Key_Escape);

    POPMSG();
    EXPECT_EQ(kolu::OpenMsgBox(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(main->hWnd));
}

TEST(WaitBoxWindow, TheBoxTakesTheSizeOfItsText) {
    POPMSG(std::string(300, ' '));
    TMsgBox* box = kolu::OpenMsgBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->oDlg->nWidth(), 310);
    EXPECT_EQ(box->oDlg->aControls[1]->GetText(), "");
    POPMSG();
}

TEST(PrintBoxWindow, CountsPagesAndClosesOnEsc) {
    POPMSG(Value(), None(), "Stampa", None(), None(), None(), None(), true);
    TMsgBox* box = kolu::OpenMsgBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->oDlg->GetText(), "Attendere");
    HWND page = GetDlgItem(box->oDlg->hWnd, 102);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(box->oDlg->hWnd, 201)));
    // Laid out in its Arial 11's own dialog units: the label holds its text on one line and the
    // number five digits, in the font they are drawn with.
    {
        HDC dc = CreateCompatibleDC(0);
        SelectObject(dc, box->oDlg->oFont->hFont);
        SIZE label{}, digits{};
        GetTextExtentPoint32(dc, "Sto stampando la pagina n.:", &label);
        GetTextExtentPoint32(dc, "99999", &digits);
        DeleteDC(dc);
        int labelWidth = 0;
        for (HWND h : kolu::kit::ChildrenInOrder(box->oDlg->hWnd))
            if (GetWindowText(h) == "Sto stampando la pagina n.:") labelWidth = kolu::kit::Widget(h)->width();
        EXPECT_GE(labelWidth, label.cx);
        EXPECT_GE(kolu::kit::Widget(page)->width(), digits.cx);
    }
    POPMSG(Value(), None(), None(), None(), None(), None(), None(), None(), true);
    EXPECT_EQ(GetWindowText(page), "1");
    POPMSG(Value(), None(), None(), None(), None(), None(), None(), None(), true);
    EXPECT_EQ(GetWindowText(page), "2");

    QTest::keyClick(kolu::kit::Widget(box->oDlg->hWnd), Qt::Key_Escape);
    SYSREFRESH();
    EXPECT_FALSE(IsWindow(box->oDlg->hWnd) && IsWindowVisible(box->oDlg->hWnd));
    POPMSG();
    EXPECT_EQ(kolu::OpenMsgBox(), nullptr);
}

TEST(WaitBoxWindow, ShowsTheExclamationIconAtItsPlace) {
    POPMSG("Verifica archivi in corso...");
    TMsgBox* box = kolu::OpenMsgBox();
    ASSERT_NE(box, nullptr);
    ASSERT_GE(box->oDlg->aControls.size(), 2u);
    TControl* icon = box->oDlg->aControls[0];
    EXPECT_EQ(icon->nLeft, 8);
    EXPECT_EQ(icon->nTop, 7);
    EXPECT_EQ(icon->nWidth(), 32);
    EXPECT_EQ(icon->nHeight(), 32);
    InvalidateRect(icon->hWnd, nullptr, true);
    UpdateWindow(icon->hWnd);
    // The system's exclamation icon drawn on the box: a yellow sign with a dark mark on it.
    const QImage img = kolu::kit::SurfaceImage(icon->hWnd);
    ASSERT_EQ(img.size(), QSize(32, 32));
    int yellow = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c(img.pixel(x, y));
            if (c.red() > 200 && c.green() > 180 && c.blue() < 100) ++yellow;
            if (c.red() < 60 && c.green() < 60 && c.blue() < 60) ++dark;
        }
    EXPECT_GT(yellow, 150);
    EXPECT_GT(dark, 40);
    POPMSG();
}

TEST(MessageBoxes, ABoxAfterABoxInOneOperationIsOwnedByTheWindowToo) {
    TWindow::Options o;
    o.cTitle = "Principale";
    std::unique_ptr<TWindow> main(TWindow::New(o));
    main->Show();
    SetActiveWindow(main->hWnd);
    SYSREFRESH();
    kolu::kit::SeamScript script;
    // The real sequence of an operation: its wait box, then two messages.
    POPMSG("Verifica archivi in corso...");
    EXPECT_FALSE(IsWindowEnabled(main->hWnd));
    POPMSG("Primo messaggio", 1);
    POPMSG("Secondo messaggio", 1);
    ASSERT_EQ(script.shown.size(), 2u);
    EXPECT_EQ(script.shown[0].owner, main->hWnd);
    EXPECT_EQ(script.shown[1].owner, main->hWnd);
    EXPECT_TRUE(IsWindowEnabled(main->hWnd));
    EXPECT_EQ(GetActiveWindow(), main->hWnd);
}

// Only the windows under a wait box are deaf: a question opened while it stands (an error
// handler's, say) takes a click on its button and answers with it, and a window that stood there
// when the wait began takes none until the wait ends.
TEST(WaitBoxWindow, ABoxOpenedDuringTheWaitTakesClicksTheWindowsUnderItNone) {
    TWindow::Options o;
    o.cTitle = "Principale";
    std::unique_ptr<TWindow> main(TWindow::New(o));
    main->Show();
    QPushButton other(QStringLiteral("Altro"));
    int pressed = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++pressed; });
    other.show();
    SetActiveWindow(main->hWnd);
    SYSREFRESH();

    POPMSG("Verifica archivi in corso...");
    ASSERT_NE(kolu::OpenMsgBox(), nullptr);
    ClickAsTheScreenDoes(&other);
    EXPECT_EQ(pressed, 0);

    // No is the default and the answer of a box closed without a button: only the click gives Yes.
    QString clicked;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QMessageBox::YesRole) {
                clicked = b->text();
                ClickAsTheScreenDoes(b);
            }
        if (box->isVisible()) box->reject();
    });
    EXPECT_EQ(MessageBox(GetActiveWindow(), "Continuo?", "Attenzione", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDYES);
    EXPECT_FALSE(clicked.isEmpty());
    ASSERT_NE(kolu::OpenMsgBox(), nullptr);
    ClickAsTheScreenDoes(&other);
    EXPECT_EQ(pressed, 0);

    POPMSG();
    SYSREFRESH();
    ClickAsTheScreenDoes(&other);
    EXPECT_EQ(pressed, 1);
}
