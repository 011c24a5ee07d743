// TProgress: the two-step position move leaves the wanted position and the range it had.
#include <gtest/gtest.h>

#include "ui/progress.h"
#include "ui_fixture.h"

TEST(Progress, SetPosEndsOnThePositionWithTheOriginalRange) {
    TWindow* wnd = uitest::MakeWindow(300, 100);
    SETWNDDEFAULT(wnd);
    TProgress* bar = TProgress::New(10, 10, 200, 20);
    ASSERT_NE(bar->hWnd, 0);
    EXPECT_EQ(bar->nWidth(), 200);
    bar->SetRange(0, 10);
    for (int n : {3, 0, 10}) {
        bar->SetPos(n);
        EXPECT_EQ(bar->nPos, n);
        EXPECT_EQ(bar->nMin, 0);
        EXPECT_EQ(bar->nMax, 10);
        EXPECT_EQ(SendMessage(bar->hWnd, PBM_GETPOS, 0, 0), n);
        EXPECT_EQ(SendMessage(bar->hWnd, PBM_GETRANGE, 1, 0), 0);
        EXPECT_EQ(SendMessage(bar->hWnd, PBM_GETRANGE, 0, 0), 10);  // full at the upper end
    }
    delete wnd;
}
