// GRADIENTFILL band edges and directions, FILLRECTEX's kinds of fill.
#include <gtest/gtest.h>

#include "ui/drawing.h"
#include "platform/kit/bar.h"
#include "platform/kit/font.h"
#include "ui/msgbar.h"
#include "ui_fixture.h"

using kolu::Value;
using uitest::MemoryDC;
using uitest::Pixel;

namespace {

Value Band(double fraction, COLORREF from, COLORREF to) { return Value::array({fraction, double(from), double(to)}); }

QRgb Rgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFF; }

}  // namespace

// Two bands of 0.5 over 21 rows end at 9.5 and 20: rows 0..9 carry the first band, 10..20 the second.
TEST(GradientFill, HalfBandsOverOddHeightSplitAtRowTen) {
    MemoryDC dc(4, 21);
    const COLORREF a1 = RGB(0, 0, 0), a2 = RGB(255, 0, 0), b1 = RGB(0, 255, 0), b2 = RGB(0, 0, 255);
    GRADIENTFILL(dc.hDC, 0, 0, 20, 3, Value::array({Band(0.5, a1, a2), Band(0.5, b1, b2)}));
    const QImage img = dc.Image();
    EXPECT_EQ(Pixel(img, 1, 0), Rgb(a1));
    EXPECT_EQ(Pixel(img, 1, 9), Rgb(a2));
    EXPECT_EQ(Pixel(img, 1, 10), Rgb(b1));
    EXPECT_EQ(Pixel(img, 1, 20), Rgb(b2));
    EXPECT_EQ(Pixel(img, 3, 20), Rgb(b2));  // edges included
}

// Fractions that add up to less than 1: the last band takes the rest.
TEST(GradientFill, LastBandFillsTheRest) {
    MemoryDC dc(4, 40);
    GRADIENTFILL(dc.hDC, 0, 0, 39, 3,
                 Value::array({Band(0.25, RGB(255, 0, 0), RGB(255, 0, 0)), Band(0.25, RGB(0, 0, 255), RGB(0, 0, 255))}));
    const QImage img = dc.Image();
    EXPECT_EQ(Pixel(img, 0, 9), Rgb(RGB(255, 0, 0)));
    EXPECT_EQ(Pixel(img, 0, 10), Rgb(RGB(0, 0, 255)));
    EXPECT_EQ(Pixel(img, 0, 39), Rgb(RGB(0, 0, 255)));
}

// A trailing logical false turns the bands into columns and is not itself a band; the caller's list
// keeps its last element.
TEST(GradientFill, TrailingLogicalSetsDirectionWithoutChangingTheList) {
    MemoryDC dc(20, 3);
    Value bands = Value::array({Band(0.5, RGB(255, 0, 0), RGB(255, 0, 0)), Band(0.5, RGB(0, 255, 0), RGB(0, 255, 0)), false});
    GRADIENTFILL(dc.hDC, 0, 0, 2, 19, bands);
    const QImage img = dc.Image();
    EXPECT_EQ(Pixel(img, 9, 1), Rgb(RGB(255, 0, 0)));
    EXPECT_EQ(Pixel(img, 10, 1), Rgb(RGB(0, 255, 0)));
    EXPECT_EQ(Pixel(img, 19, 2), Rgb(RGB(0, 255, 0)));
    EXPECT_EQ(bands.items().size(), 3u);
}

// A number instead of bands is a plain fill (through FILLRECTEX, right and bottom edges outside).
TEST(GradientFill, NumberFillsSolid) {
    MemoryDC dc(10, 10);
    GRADIENTFILL(dc.hDC, 0, 0, 5, 5, Value(double(RGB(0, 128, 0))));
    const QImage img = dc.Image();
    EXPECT_EQ(Pixel(img, 4, 4), Rgb(RGB(0, 128, 0)));
    EXPECT_EQ(Pixel(img, 5, 5), 0xFFFFFFu);
}

struct FillCase {
    const char* name;
    Value fill;
    QRgb inside;  // expected colour at (2, 2); white = nothing drawn
    bool edges = false;  // gradients include the right and bottom edges
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class FillRectEx : public testing::TestWithParam<FillCase> {};

TEST_P(FillRectEx, FillsTheRectangleOnly) {
    MemoryDC dc(10, 10);
    FILLRECTEX(dc.hDC, {1, 1, 6, 6}, GetParam().fill);
    const QImage img = dc.Image();
    const QRgb got = Pixel(img, 2, 2);
    EXPECT_NEAR(qRed(got), qRed(GetParam().inside), 2);
    EXPECT_NEAR(qGreen(got), qGreen(GetParam().inside), 2);
    EXPECT_NEAR(qBlue(got), qBlue(GetParam().inside), 2);
    EXPECT_EQ(Pixel(img, 6, 6), GetParam().edges ? Pixel(img, 2, 2) : 0xFFFFFFu);
    EXPECT_EQ(Pixel(img, 0, 0), 0xFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    Fills, FillRectEx,
    testing::Values(FillCase{"Red255", Value(255), qRgb(255, 0, 0)},
                    FillCase{"NegativeIsAbsolute", Value(-255), qRgb(255, 0, 0)},
                    FillCase{"ArgbOpaqueBlue", Value(double(0xFF0000FFu)), qRgb(0, 0, 255)},
                    FillCase{"ArgbHalfRedOverWhite", Value(double(0x80FF0000u)), qRgb(255, 127, 127)},
                    FillCase{"TooLargeDrawsNothing", Value(4294967296.0), qRgb(255, 255, 255)},
                    FillCase{"NoValueDrawsNothing", Value(), qRgb(255, 255, 255)},
                    FillCase{"TextDrawsNothing", Value("rosso"), qRgb(255, 255, 255)},
                    FillCase{"EmptyListDrawsNothing", Value::array(), qRgb(255, 255, 255)},
                    FillCase{"BandsFillVertically",
                             Value::array({Value::array({1.0, double(RGB(0, 0, 255)), double(RGB(0, 0, 255))})}),
                             qRgb(0, 0, 255), true}),
    [](const testing::TestParamInfo<FillCase>& i) { return std::string(i.param.name); });

TEST(FillRectExBrush, KitBrushFillsWithItsColour) {
    MemoryDC dc(10, 10);
    TBrush brush(RGB(0, 200, 0));
    FILLRECTEX(dc.hDC, {0, 0, 5, 5}, &brush);
    EXPECT_EQ(Pixel(dc.Image(), 4, 4), Rgb(RGB(0, 200, 0)));
}

// The background bitmap fills the client area between the tool bar and the status bar.
TEST(PaintBgBmp, StretchesBetweenToolBarAndStatusBar) {
    TWindow* wnd = uitest::MakeWindow(300, 200);
    TMsgBar* msgBar = TMsgBar::New(wnd);
    TBar* bar = TBar::New(wnd, 28, 28);
    QImage green(4, 4, QImage::Format_RGB32);
    green.fill(QColor(0, 160, 0));
    HBITMAP hBmp = kolu::kit::BitmapFromImage(green);
    const RECT rc = wnd->GetCliRect();
    MemoryDC dc(rc.right, rc.bottom);
    PAINTBGBMP(wnd, dc.hDC, 0);
    EXPECT_TRUE(uitest::BoxOf(dc.Image(), qRgb(0, 160, 0)).isNull());
    PAINTBGBMP(wnd, dc.hDC, hBmp);
    const int top = bar->nHeight() - 1;
    EXPECT_EQ(uitest::BoxOf(dc.Image(), qRgb(0, 160, 0)),
              QRect(0, top, rc.right, rc.bottom - top - msgBar->nHeight));
    DeleteObject(hBmp);
    delete wnd;
}

// DRAWGRAY: pixels unlike the top-left one become grey R/3 + G/3 + B/3 (thirds truncated) + 20,
// at most 255, black staying black; pixels of the top-left colour leave the context untouched.
TEST(DrawGray, GreysEveryPixelButTheTopLeftColour) {
    QImage src(3, 2, QImage::Format_RGB32);
    src.setPixel(0, 0, qRgb(255, 0, 255));  // the key
    src.setPixel(1, 0, qRgb(100, 50, 20));  // 33 + 16 + 6 + 20 = 75
    src.setPixel(2, 0, qRgb(0, 0, 0));
    src.setPixel(0, 1, qRgb(250, 250, 250));  // 249 + 20, capped
    src.setPixel(1, 1, qRgb(255, 0, 255));
    src.setPixel(2, 1, qRgb(2, 2, 2));  // thirds of 0: black
    HBITMAP bmp = kolu::kit::BitmapFromImage(src);
    MemoryDC dc(3, 2, QColor(10, 120, 10));
    DRAWGRAY(dc.hDC, bmp, 0, 0);
    DeleteObject(bmp);
    const QImage img = dc.Image();
    const QRgb field = qRgb(10, 120, 10) & 0xFFFFFF;
    EXPECT_EQ(Pixel(img, 0, 0), field);
    EXPECT_EQ(Pixel(img, 1, 0), qRgb(75, 75, 75) & 0xFFFFFFu);
    EXPECT_EQ(Pixel(img, 2, 0), 0u);
    EXPECT_EQ(Pixel(img, 0, 1), 0xFFFFFFu);
    EXPECT_EQ(Pixel(img, 1, 1), field);
    EXPECT_EQ(Pixel(img, 2, 1), 0u);
}
