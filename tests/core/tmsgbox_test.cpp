// The wait box and the print box as windows: what they show, what closes them, the window behind.
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/taso.h"
#include "core/tmsgbox.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"
#include "ui/progress.h"

using kolu::Value;

namespace {

Value None() { return Value(); }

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
