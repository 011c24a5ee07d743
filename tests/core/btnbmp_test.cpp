// TBtnBmp: a bar button's window and the places of its bitmap and caption, the popup arrow zone,
// the greyed look, SetFile's pressed image.
#include <gtest/gtest.h>

#include <memory>

#include <QTest>

#include "platform/kit/bar.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/resources.h"
#include "platform/kit/font.h"
#include "ui/btnbmp.h"
#include "ui/menu.h"
#include "ui_fixture.h"

using uitest::BoxOf;
using uitest::Surface;

namespace {

const QRgb kBlue = qRgb(0, 0, 255) & 0xFFFFFF;
const QRgb kGreen = qRgb(0, 160, 0) & 0xFFFFFF;

class BtnBmpTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        uitest::AddSolidBitmap("TESTBLUE32", 32, 32, QColor(0, 0, 255));
        uitest::AddSolidBitmap("TESTGREEN16", 16, 16, QColor(0, 160, 0));
    }
    void SetUp() override {
        wnd = uitest::MakeWindow(640, 240);
        bar = TBar::New(wnd, 70, 60);
        // A plain white look, so that the caption and the image stand out.
        bar->bClrGrad = kolu::Value::callback([](const std::vector<kolu::Value>&) { return kolu::Value(double(0xFFFFFF)); });
    }
    void TearDown() override { delete wnd; }
    TWindow* wnd = nullptr;
    TBar* bar = nullptr;
};

}  // namespace

// 70 x 60 bar: the window is 71 x 61; the caption (font 16 pixels high) takes the rows from 44 down,
// the bitmap's row is (61 - 32) / 2 - th / 2.2 with th the context's default font height.
TEST_F(BtnBmpTest, BarButtonIsOnePixelLargerWithTheCaptionAtTheBottom) {
    TFont font("Arial", 0, 16);
    TBtnBmp* btn = TBtnBmp::NewBar("TESTBLUE32", "", {}, false, bar, {}, "Produzioni", 0, "Produzioni", &font);
    EXPECT_EQ(btn->nWidth(), 71);
    EXPECT_EQ(btn->nHeight(), 61);
    EXPECT_EQ(btn->oWnd, bar);
    ASSERT_TRUE(btn->InBar());

    uitest::MemoryDC probe(4, 4);
    TEXTMETRIC tm;
    GetTextMetrics(probe.hDC, &tm);
    HGDIOBJ old = SelectObject(probe.hDC, font.hFont);
    TEXTMETRIC tmCap;
    GetTextMetrics(probe.hDC, &tmCap);
    SelectObject(probe.hDC, old);
    ASSERT_EQ(tmCap.tmHeight, 16);

    const QImage img = Surface(btn);
    const QRect bmp = BoxOf(img, kBlue);
    EXPECT_EQ(bmp.left(), (71 - 32) / 2);
    EXPECT_EQ(bmp.top(), int((61 - 32) / 2.0 - tm.tmHeight / 2.2));
    EXPECT_EQ(bmp.width(), 32);
    EXPECT_EQ(bmp.height(), 32);
    int top = -1;
    for (int y = 0; y < 61 && top < 0; ++y)
        if (uitest::DarkPixels(img, QRect(0, y, 71, 1)) > 0) top = y;
    EXPECT_GE(top, 44);  // the caption's line starts at 61 - 16 - 1
}

TEST_F(BtnBmpTest, PopupOpensFromTheLastThirteenPixelsOnly) {
    int actions = 0, menuChoices = 0;
    std::unique_ptr<TMenu> popup(TMenu::New(true));
    auto item = TMenuItem::New("Voce", "", false, [&](TMenuItem*) { ++menuChoices; });
    const int id = item->nId;
    popup->Add(std::move(item));
    TMenu::Pop();
    TBtnBmp* btn = TBtnBmp::NewBar("TESTBLUE32", "", kolu::Value::callback([&](const std::vector<kolu::Value>&) {
                                       ++actions;
                                       return kolu::Value();
                                   }),
                                   false, bar, {}, "", 0, "", nullptr, false, popup.get());
    EXPECT_EQ(btn->nWidth(), 71 + 13);
    kolu::kit::ScriptNextPopupChoice(id);
    btn->LButtonUp(10, btn->nWidth() - 13, 0);
    EXPECT_EQ(menuChoices, 1);
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(btn->oPopup.index(), 1u);
    btn->LButtonUp(10, btn->nWidth() - 14, 0);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(menuChoices, 1);
    // The arrow is always drawn: a black triangle around (nWidth - 7, (nHeight - 2) / 2 + 1).
    const QImage img = Surface(btn);
    EXPECT_EQ(uitest::Pixel(img, btn->nWidth() - 7, (btn->nHeight() - 2) / 2 + 1), 0u);
    wnd->oPopup = nullptr;
    btn->oPopup = {};
}

TEST_F(BtnBmpTest, DisabledButtonDrawsItsBitmapGreyed) {
    TBtnBmp* btn = TBtnBmp::NewBar("TESTBLUE32", "", {}, false, bar,
                                   kolu::Value::callback([](const std::vector<kolu::Value>&) { return kolu::Value(false); }));
    EXPECT_FALSE(btn->IsEnabled());
    const QImage img = Surface(btn);
    EXPECT_TRUE(BoxOf(img, kBlue).isNull());
    // Where the bitmap stands, the pixels are grey now.
    const QRgb middle = img.pixel(btn->nWidth() / 2, btn->nHeight() / 2);
    EXPECT_EQ(qRed(middle), qBlue(middle));
    EXPECT_EQ(qGreen(middle), qBlue(middle));
    EXPECT_LT(qBlue(middle), 255);
    btn->Enable();
    EXPECT_FALSE(BoxOf(Surface(btn), kBlue).isNull());
}

// While the main window is disabled under a modal form, its tool bar's buttons are still enabled
// themselves: a repaint then draws the normal bitmap, which stays after the form closes.
TEST_F(BtnBmpTest, ButtonUnderADisabledWindowDrawsItsNormalBitmap) {
    TBtnBmp* btn = TBtnBmp::NewBar("TESTBLUE32", "", {}, false, bar);
    EnableWindow(wnd->hWnd, false);
    EXPECT_TRUE(btn->IsEnabled());
    btn->Refresh(false);
    EXPECT_FALSE(BoxOf(Surface(btn), kBlue).isNull());
    EnableWindow(wnd->hWnd, true);
    EXPECT_FALSE(BoxOf(Surface(btn), kBlue).isNull());
}

// Outside a bar: the image at row 1, column 0; SetFile with two resource names gives the pressed
// image, shown between GoDown and GoUp.
TEST_F(BtnBmpTest, SetFileLoadsThePressedImage) {
    SETWNDDEFAULT(wnd);
    TBtnBmp* btn = TBtnBmp::New(100, 10, 40, 40, "TESTBLUE32", "", {}, wnd, {}, "", nullptr, false);
    QImage img = Surface(btn);
    EXPECT_EQ(BoxOf(img, kBlue), QRect(0, 1, 32, 32));
    btn->GoDown();
    EXPECT_FALSE(btn->lPressed);  // no pressed image yet
    btn->SetFile("", "", "TESTBLUE32", "TESTGREEN16");
    ASSERT_NE(btn->hBitmap2, 0);
    btn->GoDown();
    EXPECT_TRUE(btn->lPressed);
    img = Surface(btn);
    EXPECT_TRUE(BoxOf(img, kBlue).isNull());
    EXPECT_EQ(BoxOf(img, kGreen).bottomRight(), QPoint(15, 16));
    btn->GoUp();
    EXPECT_FALSE(BoxOf(Surface(btn), kBlue).isNull());
}

// The bar's look follows the mouse: hovered from the first move until the mouse leaves.
TEST_F(BtnBmpTest, HoverRepaintsWithTheBarsMouseOverLook) {
    bar->bClrGrad = kolu::Value::callback([](const std::vector<kolu::Value>& a) {
        return kolu::Value(double(a.at(0).logical() ? RGB(255, 255, 0) : RGB(255, 255, 255)));
    });
    TBtnBmp* btn = TBtnBmp::NewBar("TESTBLUE32", "", {}, false, bar, {}, "Suggerimento");
    EXPECT_EQ(uitest::Pixel(Surface(btn), 2, 2), 0xFFFFFFu);
    btn->MouseMove(2, 2, 0);
    EXPECT_TRUE(btn->lMOver);
    EXPECT_EQ(uitest::Pixel(Surface(btn), 2, 2), qRgb(255, 255, 0) & 0xFFFFFFu);
    btn->MouseLeave(0, 0, 0);
    EXPECT_FALSE(btn->lMOver);
    EXPECT_EQ(uitest::Pixel(Surface(btn), 2, 2), 0xFFFFFFu);
}

// A flat bar (no gradient look): the buttons show the bar's colour, not the white of their buffer.
TEST_F(BtnBmpTest, FlatBarButtonShowsTheBarsColour) {
    bar->bClrGrad = {};
    bar->nClrPane = RGB(200, 180, 40);
    TBtnBmp* btn = TBtnBmp::NewBar("TESTBLUE32", "", {}, false, bar, {}, "Macchinari", 0, "Macchinari");
    EXPECT_EQ(uitest::Pixel(Surface(btn), 2, 2), qRgb(200, 180, 40) & 0xFFFFFFu);
}

// With no font anywhere up the chain, the caption uses the normal-weight GUI font, in which
// "Macchinari" fits in 70 pixels (the bold system font overflows them).
TEST_F(BtnBmpTest, CaptionWithoutAFontUsesTheGuiFont) {
    TBtnBmp* btn = TBtnBmp::NewBar("", "", {}, false, bar, {}, "Macchinari", 0, "Macchinari");
    ASSERT_EQ(btn->oFont, nullptr);
    TFont* font = btn->GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(font->lBold);
    const QImage img = Surface(btn);
    QRect ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isNull());
    EXPECT_GT(ink.left(), 0);  // not clipped at either side
    EXPECT_LT(ink.right(), 70);
}

// In a dialog, Tab brings the focus to a picture button, which draws the dotted mark and presses
// on Space and on Enter (Enter no longer goes to the dialog's default button); leaving takes the
// mark away.
TEST_F(BtnBmpTest, TemplateButtonTakesTheFocusVisiblyAndPressesOnSpaceAndEnter) {
    kolu::kit::AddResource("TESTKEYS", "RC",
                           "TESTKEYS DIALOG 0, 0, 160, 60\n"
                           "STYLE WS_POPUP | WS_CAPTION\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           "  CONTROL \"\", 301, \"TBtnBmp\", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 5, 18, 18\n"
                           "  CONTROL \"\", 302, \"TBtnBmp\", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 30, 5, 18, 18\n"
                           "  DEFPUSHBUTTON \"OK\", 1, 10, 35, 40, 15\n"
                           "END\n");
    TDialog* dlg = TDialog::New("", "TESTKEYS");
    std::vector<int> pressed;
    for (int id : {301, 302})
        TBtnBmp::ReDefine(id, "TESTGREEN16", "", kolu::Value::callback([&pressed, id](const std::vector<kolu::Value>&) {
                              pressed.push_back(id);
                              return kolu::Value();
                          }),
                          dlg, {}, "", "", nullptr, false);
    int oks = 0;
    dlg->bValid = kolu::Value::callback([&](const std::vector<kolu::Value>&) {
        ++oks;
        return kolu::Value(false);
    });
    TDialog::Activation a;
    a.lModal = false;
    dlg->Activate(a);
    SYSREFRESH();
    auto* first = dynamic_cast<TBtnBmp*>(TWindow::FromHandle(GetDlgItem(dlg->hWnd, 301)));
    auto* second = dynamic_cast<TBtnBmp*>(TWindow::FromHandle(GetDlgItem(dlg->hWnd, 302)));
    ASSERT_TRUE(first && second);
    ::SetFocus(first->hWnd);
    SYSREFRESH();
    // The mark: every other pixel of a rectangle two pixels inside the button, over the green image.
    const auto marked = [](TBtnBmp* b) {
        const QImage img = Surface(b);
        return uitest::Pixel(img, 2, 2) != kGreen && uitest::Pixel(img, 3, 2) == kGreen;
    };
    EXPECT_TRUE(marked(first));
    EXPECT_FALSE(marked(second));

    QTest::keyClick(kolu::kit::Widget(first->hWnd), Qt::Key_Tab);
    SYSREFRESH();
    EXPECT_EQ(GetFocus(), second->hWnd);
    EXPECT_FALSE(marked(first));
    EXPECT_TRUE(marked(second));

    QTest::keyClick(kolu::kit::Widget(second->hWnd), Qt::Key_Space);
    QTest::keyClick(kolu::kit::Widget(second->hWnd), Qt::Key_Return);
    SYSREFRESH();
    EXPECT_EQ(pressed, (std::vector<int>{302, 302}));
    EXPECT_EQ(oks, 0);
    dlg->bValid = {};
    dlg->End(2);
    delete dlg;
}
