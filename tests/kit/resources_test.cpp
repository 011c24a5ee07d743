// Resources by name, bitmaps and their drawing, text drawing flags, ids and statics.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/icon.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/resources.h"

namespace {

// A 4 x 3 Windows bitmap: magenta background with a blue pixel at (1, 1).
const std::string& TestBmp() {
    // The bytes are built once, on the first call, by encoding a Qt image as BMP in memory; the
    // static keeps them for every later test.
    static std::string data = [] {
        QImage img(4, 3, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255));
        img.setPixelColor(1, 1, QColor(0, 0, 255));
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "BMP");
        return std::string(bytes.constData(), size_t(bytes.size()));
    }();
    return data;
}

// A 20 x 20 memory context with its own bitmap, filled white, so any pixel left untouched reads
// RGB(255, 255, 255); the destructor frees the context before the bitmap.
struct Canvas {
    HDC dc = CreateCompatibleDC(0);
    HBITMAP bmp = CreateCompatibleBitmap(0, 20, 20);
    Canvas() {
        SelectObject(dc, bmp);
        RECT rc{0, 0, 20, 20};
        // The temporary brush is deleted right after the fill.
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &rc, white);
        DeleteObject(white);
    }
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bmp);
    }
};

}  // namespace

TEST(Resources, BitmapsAreFoundByNameIgnoringCaseAndExtension) {
    // Registered as "PROVABMP" of type "BMP", the resource is then found as "provabmp" and
    // "ProvaBmp"/"bmp", but not under type "ICO".
    kolu::kit::AddResource("PROVABMP", "BMP", TestBmp());
    HBITMAP h = LoadBitmap("provabmp");
    ASSERT_NE(h, 0);
    EXPECT_EQ(nBmpWidth(h), 4);
    EXPECT_EQ(nBmpHeight(h), 3);
    EXPECT_EQ(LoadBitmap("NONESISTE"), 0);
    EXPECT_NE(kolu::kit::FindResource("ProvaBmp", "bmp"), nullptr);
    EXPECT_EQ(kolu::kit::FindResource("ProvaBmp", "ICO"), nullptr);
    // The program's own icon is built into the executable.
    TIcon icon("ICONA");
    EXPECT_NE(icon.hIcon, 0);
    DeleteObject(h);
}

TEST(Bitmaps, TransparentGreyedAndStretchedDrawing) {
    kolu::kit::AddResource("PROVABMP", "BMP", TestBmp());
    HBITMAP h = LoadBitmap("PROVABMP");
    Canvas c;
    // Drawn at (2, 2): bitmap pixel (0, 0) is magenta, so canvas (2, 2) stays white, and the blue
    // pixel (1, 1) lands on (3, 3).
    DRAWTRANSBMP(c.dc, h, 2, 2);  // the top-left colour (magenta) stays out
    EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(0, 0, 255));
    // The blue pixel at (11, 11) turns grey with equal channels, and the magenta corner at (10,
    // 10) is still left out.
    DRAWGRAY(c.dc, h, 10, 10);
    COLORREF g = GetPixel(c.dc, 11, 11);
    EXPECT_EQ(GetRValue(g), GetGValue(g));
    EXPECT_EQ(GetGValue(g), GetBValue(g));
    EXPECT_EQ(GetPixel(c.dc, 10, 10), RGB(255, 255, 255));
    // The pixel checks make 0 the top and 12 the left: the blue pixel (1, 1), doubled, covers x
    // 14..15 and y 2..3, while (16, 4) is magenta.
    DrawBitmap(c.dc, h, 0, 12, 8, 6);  // stretched to 8 x 6: the blue pixel covers 2 x 2
    EXPECT_EQ(GetPixel(c.dc, 14, 2), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(c.dc, 15, 3), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(c.dc, 16, 4), RGB(255, 0, 255));
    DeleteObject(h);
}

TEST(Text, DrawTextFlagsAndOpaqueBackground) {
    Canvas c;
    TFont f("MS Sans Serif", 0, -11);
    SelectObject(c.dc, f.hFont);
    RECT calc{0, 0, 0, 0};
    // DT_CALCRECT only measures: it fills calc and returns the height, and with prefix handling
    // on, the "&" marks the mnemonic and adds no width.
    int h = DrawText(c.dc, "&Chiudi", &calc, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_GT(h, 8);
    EXPECT_GT(calc.right, 10);
    RECT calc2{0, 0, 0, 0};
    DrawText(c.dc, "&Chiudi", &calc2, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_GT(calc2.right, calc.right);  // the "&" is drawn too
    // ExtTextOut with ETO_OPAQUE fills the rectangle with the background colour, clipped to it.
    SetBkColor(c.dc, RGB(0, 255, 0));
    RECT box{2, 2, 6, 6};
    // The text is empty, so only the opaque fill shows; the box's right and bottom edges are
    // exclusive, so (5, 5) is green and (6, 5) is white.
    ExtTextOut(c.dc, 2, 2, ETO_OPAQUE | ETO_CLIPPED, &box, "");
    EXPECT_EQ(GetPixel(c.dc, 5, 5), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(c.dc, 6, 5), RGB(255, 255, 255));
    // Right alignment puts the text's end at x.
    SetTextAlign(c.dc, TA_RIGHT);
    SetBkMode(c.dc, OPAQUE);
    SetBkColor(c.dc, RGB(255, 0, 0));
    // Right-aligned at x 19, the blanks end before column 19: pixel 18 is painted red and 19 is
    // untouched.
    TextOut(c.dc, 19, 10, "  ");  // blanks: only the opaque background shows
    EXPECT_EQ(GetPixel(c.dc, 19, 12), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(c.dc, 18, 12), RGB(255, 0, 0));
}

TEST(Gradients, LinearRunsFromColourToColourWithEdgesIncluded) {
    Canvas c;
    // The checks show the filled area spans x 0..3 and y 0..9 with both edges included; the
    // vertical gradient steps 10 per row from 0 to 90, so y 5 gives 50.
    GradientLinear(c.dc, 0, 0, 9, 3, RGB(0, 0, 0), RGB(90, 90, 90), true);
    EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 3, 9), RGB(90, 90, 90));
    EXPECT_EQ(GetPixel(c.dc, 4, 9), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(c.dc, 1, 5), RGB(50, 50, 50));
}

TEST(Dialog, MissingTemplateIsReportedAndNewIdsAvoidTemplateIds) {
    std::unique_ptr<TDialog> none(TDialog::New("", "NONESISTE"));
    // Activating a dialog whose template does not exist throws instead of showing an empty window.
    EXPECT_THROW(none->Activate({}), std::runtime_error);
    // The template text declares controls 101 and 102, which new ids must avoid.
    kolu::kit::AddResource("IDS", "RC", "IDS DIALOG 0,0,50,50\nBEGIN\n PUSHBUTTON \"&Ok\", 101, 1, 1, 20, 10\n"
                                        " LTEXT \"&Nome && cognome\", 102, 1, 20, 40, 10\nEND\n");
    std::unique_ptr<TDialog> dlg(TDialog::New("", "IDS"));
    EXPECT_NE(dlg->GetNewId(), 101);
    int a = dlg->GetNewId(), b = dlg->GetNewId();
    EXPECT_NE(a, b);
    EXPECT_NE(a, 102);
    std::string label;
    TDialog::Activation act;
    act.lModal = false;
    dlg->Activate(act);
    // On the label "&&" shows as a single "&" and the mnemonic "&" is gone, while GetWindowText
    // returns the text as written.
    label = kolu::kit::B(static_cast<QLabel*>(kolu::kit::Widget(GetDlgItem(dlg->hWnd, 102)))->text());
    EXPECT_EQ(label, "Nome & cognome");
    EXPECT_EQ(GetWindowText(GetDlgItem(dlg->hWnd, 102)), "&Nome && cognome");
    // End closes the modeless dialog that Activate opened.
    dlg->End();
}

TEST(Icons, SystemIconsDrawAndWindowsTakeTheirCursor) {
    HICON h = LoadIcon(0, IDI_EXCLAMATION);
    ASSERT_NE(h, 0);
    // Loading the same system icon twice gives back the same handle.
    EXPECT_EQ(LoadIcon(0, IDI_EXCLAMATION), h);
    Canvas c;
    EXPECT_TRUE(DrawIcon(c.dc, 0, 0, h));
    bool drawn = false;
    // Any non-white pixel on the canvas proves the icon was drawn.
    for (int y = 0; y < 20 && !drawn; ++y)
        for (int x = 0; x < 20 && !drawn; ++x) drawn = GetPixel(c.dc, x, y) != RGB(255, 255, 255);
    EXPECT_TRUE(drawn);
    TCursor wait("WAIT");
    TDialog::Options o;
    o.lPixel = true;
    o.nBottom = 50;
    o.nRight = 50;
    std::unique_ptr<TDialog> dlg(TDialog::New(o));
    // The cursor is set before Activate, so the dialog's widget shows it from the start.
    dlg->oCursor = &wait;
    TDialog::Activation a;
    a.lModal = false;
    dlg->Activate(a);
    EXPECT_EQ(kolu::kit::Widget(dlg->hWnd)->cursor().shape(), Qt::WaitCursor);
    dlg->End();
    // Pending work left by the closed dialog is run before the test ends.
    SYSREFRESH();
}
