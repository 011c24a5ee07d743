// LOADIMG, PAINTIMG and SAVEIMG: decoding with alpha, blending, the encoder chosen by extension.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "platform/os/file.h"
#include "ui/image.h"
#include "ui_fixture.h"

namespace {

// Gives each test a temporary directory. SetUp fails the test at once if the directory could not
// be made.
class ImageTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string Path(const char* name) const { return (dir.path() + QStringLiteral("/") + QString::fromLatin1(name)).toStdString(); }
    // Returns the first n bytes of a file, found through HostPath, so the encoder can be told by
    // its magic bytes. It returns empty when the file cannot be opened.
    QByteArray Head(const std::string& path, int n) const {
        QFile f(QString::fromStdString(kolu::os::HostPath(path)));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.read(n);
    }
    // A 6 x 4 image: left half red, right half blue, with a half-transparent green column.
    std::string WriteSample(const char* name, bool alpha) {
        // Columns 0 to 2 are red and 3 to 5 blue. With alpha, column 5 is overwritten by green at
        // alpha 128. The file is always PNG, whatever its name.
        QImage img(6, 4, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        img.fill(QColor(255, 0, 0));
        for (int y = 0; y < 4; ++y)
            for (int x = 3; x < 6; ++x) img.setPixelColor(x, y, QColor(0, 0, 255));
        if (alpha)
            for (int y = 0; y < 4; ++y) img.setPixelColor(5, y, QColor(0, 255, 0, 128));
        const std::string path = Path(name);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG"));
        return path;
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(ImageTest, LoadKeepsAlphaAndPaintBlendsIt) {
    // A missing file gives a null handle.
    EXPECT_EQ(LOADIMG(Path("MANCA.PNG")), 0);
    HBITMAP opaque = LOADIMG(WriteSample("OPACO.PNG", false));
    HBITMAP blended = LOADIMG(WriteSample("ALFA.PNG", true));
    ASSERT_NE(opaque, 0);
    ASSERT_NE(blended, 0);
    // Only the image saved with an alpha channel reports alpha after loading.
    EXPECT_FALSE(HasAlpha(opaque));
    EXPECT_TRUE(HasAlpha(blended));

    uitest::MemoryDC dc(24, 10);
    // The six source columns spread over 12: red covers x 0 to 5, blue x 6 to 11, and x 12 stays
    // white.
    PAINTIMG(dc.hDC, opaque, 0, 0, 12, 4);  // stretched twice as wide
    // Drawn at top 5, left 10, at its own size. Pixel (10, 5) is its red column 0 and (15, 6) its
    // green column 5.
    PAINTIMG(dc.hDC, blended, 5, 10);
    const QImage img = dc.Image();
    EXPECT_EQ(uitest::Pixel(img, 0, 0), qRgb(255, 0, 0) & 0xFFFFFFu);
    EXPECT_EQ(uitest::Pixel(img, 11, 3), qRgb(0, 0, 255) & 0xFFFFFFu);
    EXPECT_EQ(uitest::Pixel(img, 12, 0), 0xFFFFFFu);
    EXPECT_EQ(uitest::Pixel(img, 10, 5), qRgb(255, 0, 0) & 0xFFFFFFu);
    // Green at alpha 128 over white: red and blue come to about 255 × (1 − 128/255) ≈ 127, and
    // green stays 255.
    const QColor mix = QColor(img.pixel(15, 6));  // half-transparent green over white
    EXPECT_NEAR(mix.green(), 255, 2);
    EXPECT_NEAR(mix.red(), 127, 3);
    EXPECT_NEAR(mix.blue(), 127, 3);
    DeleteObject(opaque);
    DeleteObject(blended);
}

TEST_F(ImageTest, SaveChoosesTheEncoderByExtension) {
    const std::string src = WriteSample("SORGENTE.PNG", false);
    struct Case {
        const char* target;
        bool saved;
        const char* magic;
    };
    // The extension is matched regardless of case. No extension writes BMP and ".jp" writes JPEG,
    // while "JPEG" and "TIFF" are not saved at all.
    for (const Case& c : {Case{"A.png", true, "\x89PNG"}, Case{"B.PnG", true, "\x89PNG"}, Case{"C", true, "BM"},
                          Case{"D.jp", true, "\xFF\xD8"}, Case{"E.GIF", true, "GIF89a"}, Case{"F.tif", true, "II*"},
                          Case{"G.JPEG", false, ""}, Case{"H.TIFF", false, ""}}) {
        const std::string target = Path(c.target);
        EXPECT_EQ(SAVEIMG(src, target), c.saved) << c.target;
        const QByteArray head = Head(target, 6);
        if (c.saved) {
            EXPECT_TRUE(head.startsWith(c.magic)) << c.target;
            // Reads each written file back and checks its width of 6.
            HBITMAP back = LOADIMG(target);  // and every format written reads back
            EXPECT_EQ(nBmpWidth(back), 6) << c.target;
            DeleteObject(back);
        }
    }
    // A missing source makes SAVEIMG fail.
    EXPECT_FALSE(SAVEIMG(Path("MANCA.PNG"), Path("X.PNG")));
    // Icons decode too: the program's own, with its transparent corners.
    HBITMAP icon = LOADIMG(std::string(KOLU_TEST_DATA) + "/../../resources/bitmaps/ICONA.ico");
    ASSERT_NE(icon, 0);
    EXPECT_TRUE(HasAlpha(icon));
    DeleteObject(icon);
}

// The GIF writer round-trips an image of few colours exactly, also past the 12-bit code limit.
TEST_F(ImageTest, GifRoundTrip) {
    // Each channel takes at most 5, 4 and 3 values, so there are no more than 60 colours. The
    // 60,000 pixels give the writer more than the 4096 codes that GIF's 12-bit limit allows.
    QImage img(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 7 + y * 3) % 5 * 60, (x / 3) % 4 * 80, (y * 11) % 3 * 120));
    const std::string src = Path("MOLTI.PNG");
    ASSERT_TRUE(img.save(QString::fromStdString(src), "PNG"));
    const std::string gif = Path("MOLTI.GIF");
    ASSERT_TRUE(SAVEIMG(src, gif));
    QImage back(QString::fromStdString(gif));
    ASSERT_FALSE(back.isNull());
    // Converted so that each pixel compares as RGB32 with the source.
    back = back.convertToFormat(QImage::Format_RGB32);
    int differ = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (back.pixel(x, y) != img.pixel(x, y)) ++differ;
    EXPECT_EQ(differ, 0);
}

// The control paints its image at its own size at the top-left corner over the window colour, or
// stretched with lAdjust; without an image only the background; End frees the image.
TEST(ImageControl, PaintsAtOwnSizeOrStretched) {
    uitest::AddSolidBitmap("TESTIMAGE8", 8, 8, QColor(0, 0, 255));
    TWindow* wnd = uitest::MakeWindow(200, 100);
    // The control is built by hand: its rectangle, style and image are set before Create. The
    // 10..49 by 10..29 rectangle gives the 40 x 20 area that lAdjust fills.
    auto* ctl = new TImage;
    ctl->oWnd = wnd;
    ctl->nTop = 10;
    ctl->nLeft = 10;
    ctl->nBottom = 29;
    ctl->nRight = 49;
    ctl->nStyle = WS_CHILD | WS_VISIBLE;
    ctl->hImg = LoadBitmap("TESTIMAGE8");
    // The window class is registered before Create uses it.
    TControl::Register("TImage", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS);
    ctl->Create("TImage");
    wnd->AddControl(ctl);

    QImage img = uitest::Surface(ctl);
    EXPECT_EQ(uitest::BoxOf(img, qRgb(0, 0, 255)), QRect(0, 0, 8, 8));
    // The magenta corner is drawn as it is, not treated as a transparent key.
    EXPECT_EQ(uitest::Pixel(img, 0, 0), qRgb(255, 0, 255) & 0xFFFFFFu);  // drawn opaque
    EXPECT_EQ(uitest::Pixel(img, 8, 8), 0xFFFFFFu);
    ctl->lAdjust = true;
    img = uitest::Surface(ctl);
    EXPECT_EQ(uitest::BoxOf(img, qRgb(0, 0, 255)), QRect(0, 0, 40, 20));
    // A failed load leaves hImg at 0, and only the background is painted.
    ctl->LoadImage(std::string(KOLU_TEST_DATA) + "/no such image.png");
    EXPECT_EQ(ctl->hImg, 0);
    img = uitest::Surface(ctl);
    EXPECT_TRUE(uitest::BoxOf(img, qRgb(0, 0, 255)).isNull());
    EXPECT_EQ(uitest::Pixel(img, 5, 5), 0xFFFFFFu);
    ctl->End();
    EXPECT_EQ(ctl->hWnd, 0);
    delete wnd;
}

// Every bitmap of the program is built in, 24 x 24 (the logo larger, the cell editor's OK and
// CANCEL 16 x 16), its top-left pixel magenta.
TEST(ProgramBitmaps, AreBuiltInAndKeyedOnMagenta) {
    for (const char* name : {"PRODUZIONI", "CONTRIBUTI", "OFFICINA", "GUASTI", "MAGMACC", "MAGCONS", "MAGPRIM",
                             "VALOREAZ", "MANODOPERA", "PRINT", "OK", "CANCEL", "TOP", "PREVIOUS", "NEXT", "BOTTOM",
                             "ZOOM", "PRINTER", "EXIT"}) {
        HBITMAP h = LoadBitmap(name);
        ASSERT_NE(h, 0) << name;
        // OK and CANCEL are expected at 16 x 16, every other name at 24 x 24.
        const int side = std::string(name) == "OK" || std::string(name) == "CANCEL" ? 16 : 24;
        EXPECT_EQ(nBmpWidth(h), side) << name;
        EXPECT_EQ(nBmpHeight(h), side) << name;
        // The alpha byte is masked off before comparing with magenta.
        EXPECT_EQ(kolu::kit::BitmapImage(h).pixel(0, 0) & 0xFFFFFF, 0xFF00FFu) << name;
        DeleteObject(h);
    }
    HBITMAP logo = LoadBitmap("TASO");
    EXPECT_GE(nBmpWidth(logo), 24);
    DeleteObject(logo);
    // The icon and the cursor must also be found as resources.
    EXPECT_NE(kolu::kit::FindResource("ICONA", "ICO"), nullptr);
    EXPECT_NE(kolu::kit::FindResource("ZOOM", "CUR"), nullptr);
}
