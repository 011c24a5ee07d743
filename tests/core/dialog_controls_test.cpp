// The control classes inside dialogs: template controls bound by id, and a bar made in code while
// its dialog is being built.
#include <gtest/gtest.h>

#include "platform/kit/dialog.h"
#include "ui/btnbmp.h"
#include "ui/image.h"
#include "ui/progress.h"
#include "ui_fixture.h"

namespace {

// Registers two solid bitmaps and the TESTINFO template. The static flag makes every later call
// return at once, so a second test in the same process does not add the same resources again.
void AddTemplate() {
    static bool done = false;
    if (done) return;
    done = true;
    uitest::AddSolidBitmap("TESTLOGO", 20, 16, QColor(0, 0, 255));
    uitest::AddSolidBitmap("TESTBTN", 12, 12, QColor(0, 160, 0));
    kolu::kit::AddResource("TESTINFO", "RC",
                           "TESTINFO DIALOG 0, 0, 160, 90\n"
                           "STYLE WS_POPUP | WS_CAPTION\n"
                           "FONT 9, \"Arial\"\n"
                           "BEGIN\n"
                           "  CONTROL \"\", 101, \"TImage\", WS_CHILD | WS_VISIBLE, 10, 10, 40, 30\n"
                           "  CONTROL \"\", 102, \"TImage\", WS_CHILD | WS_VISIBLE, 60, 10, 40, 30\n"
                           "  CONTROL \"\", 103, \"TBtnBmp\", WS_CHILD | WS_VISIBLE, 10, 50, 20, 20\n"
                           "  CONTROL \"\", 104, \"msctls_progress32\", WS_CHILD | WS_VISIBLE, 40, 55, 100, 10\n"
                           "END\n");
}

}  // namespace

TEST(DialogControls, TemplateImageButtonAndBarAreBoundById) {
    AddTemplate();
    // The dialog is built from the TESTINFO template. Controls 101 to 104 are then bound to their
    // template ids before Activate, and their windows are checked only after activation.
    TDialog* dlg = TDialog::New("", "TESTINFO");
    TImage* logo = TImage::ReDefine(101, dlg, "TESTLOGO");
    // This control gets no resource name, only a file path. The test expects no image handle and
    // no blue drawn.
    TImage* missing = TImage::ReDefine(102, dlg, "", std::string(KOLU_TEST_DATA) + "/MANCA.BMP");
    int clicks = 0;
    // The callback captures clicks by reference, so every action call shows up in the counter that
    // is checked below.
    TBtnBmp* btn = TBtnBmp::ReDefine(103, "TESTBTN", "", kolu::Value::callback([&](const std::vector<kolu::Value>&) {
                                         ++clicks;
                                         return kolu::Value();
                                     }),
                                     dlg, {}, "", "", nullptr, false);
    // Asks for position 4 in the range 0 to 8, which the two PBM queries below read back.
    TProgress* bar = TProgress::Redefine(104, dlg, 4, 0, 8);
    TDialog::Activation a;
    // Activating the dialog non-modally lets Activate return, so the test can inspect the
    // controls. SYSREFRESH then processes the pending events.
    a.lModal = false;
    dlg->Activate(a);
    SYSREFRESH();

    ASSERT_NE(logo->hWnd, 0);
    QImage img = uitest::Surface(logo);
    // BoxOf gives the bounding rectangle of pixels of one colour. The 20 x 16 bitmap sits at (0,
    // 0) and is not stretched to the control.
    EXPECT_EQ(uitest::BoxOf(img, qRgb(0, 0, 255)), QRect(0, 0, 20, 16));  // at its own size, top-left
    const COLORREF window = GetSysColor(COLOR_WINDOW);  // over the window colour
    // (30, 20) lies outside the 20 x 16 bitmap. The mask drops the alpha byte that qRgb sets, so
    // the value compares with the 24-bit pixel.
    EXPECT_EQ(uitest::Pixel(img, 30, 20), qRgb(GetRValue(window), GetGValue(window), GetBValue(window)) & 0xFFFFFFu);
    EXPECT_EQ(missing->hImg, 0);
    img = uitest::Surface(missing);
    EXPECT_TRUE(uitest::BoxOf(img, qRgb(0, 0, 255)).isNull());

    img = uitest::Surface(btn);
    // The 12 x 12 green bitmap is expected one row down, starting at y 1.
    EXPECT_EQ(uitest::BoxOf(img, qRgb(0, 160, 0)), QRect(0, 1, 12, 12));
    // A button-up at (2, 2), inside the bitmap, runs the action exactly once.
    btn->LButtonUp(2, 2, 0);
    EXPECT_EQ(clicks, 1);

    EXPECT_EQ(SendMessage(bar->hWnd, PBM_GETPOS, 0, 0), 4);
    // PBM_GETRANGE with a wParam of 0 returns the upper limit, here 8.
    EXPECT_EQ(SendMessage(bar->hWnd, PBM_GETRANGE, 0, 0), 8);

    // End on one control destroys its window and clears hWnd while the dialog stays open.
    missing->End();
    EXPECT_EQ(missing->hWnd, 0);
    // The dialog is closed and its events processed before it is deleted.
    dlg->End(1);
    SYSREFRESH();
    delete dlg;
}

// A bar made with New while its dialog is still being built: 0 to 0 until a range is set.
TEST(DialogControls, BarMadeInCodeStartsWithAnEmptyRange) {
    // With lPixel set, nBottom 99 and nRight 299 are read as pixel coordinates.
    TDialog::Options o;
    o.lPixel = true;
    o.nBottom = 99;
    o.nRight = 299;
    o.cTitle = "Attendere";
    TDialog* dlg = TDialog::New(o);
    SETWNDDEFAULT(dlg);
    // New is given no parent. The test relies on the default window set just above to place the
    // bar in this dialog.
    TProgress* bar = TProgress::New(40, 15, 250, 20);
    // No window exists yet. It is created only when the dialog is activated.
    EXPECT_EQ(bar->hWnd, 0);
    TDialog::Activation a;
    a.lModal = false;
    dlg->Activate(a);
    SYSREFRESH();
    ASSERT_NE(bar->hWnd, 0);
    // A bar created in code reports an upper limit of 0 until a range is set.
    EXPECT_EQ(SendMessage(bar->hWnd, PBM_GETRANGE, 0, 0), 0);
    // The range is set before the position, because a progress bar keeps its position inside its
    // range. Under 0 to 0, SetPos(50) could not hold 50.
    bar->SetRange(0, 50);
    bar->SetPos(50);
    EXPECT_EQ(SendMessage(bar->hWnd, PBM_GETPOS, 0, 0), 50);
    EXPECT_EQ(SendMessage(bar->hWnd, PBM_GETRANGE, 0, 0), 50);
    dlg->End(1);
    SYSREFRESH();
    delete dlg;
}
