// Printing in the kit: the metafile recorder and player, damaged metafiles, the PDF printer's
// capabilities and jobs, the "Devices" entries, an outside reader (libwmf) of the recorded pages.
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QTimer>
#include <QTreeView>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/kit/kit_private.h"
#include "platform/kit/metafile.h"
#include "platform/kit/printer.h"
#include "platform/kit/seam.h"
#include "platform/kit/wmf.h"
#include "platform/os/path.h"
#include "runtime/xbase.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs cmd through popen and returns its standard output, or an empty string if popen fails; used
// with "command -v", an empty result means the tool is not installed.
std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Each test gets a fresh temporary directory mapped as drive C, so "C:\\P1.WMF" is stored at dir +
// "/P1.WMF", and starts with an empty list of test printers and a reset current printer.
class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the name of the
        // directory it created.
        char pattern[] = "/tmp/kolu_print_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        kolu::os::SetDriveMap("C=" + dir);
        // An empty list, as opposed to the nullopt passed in TearDown, leaves PDF as the only
        // printer, as the PDF test checks.
        kolu::kit::SetTestPrinters(std::vector<kolu::kit::TestPrinter>{});
        kolu::kit::ResetCurrentPrinter();
    }
    void TearDown() override {
        kolu::kit::SetTestPrinters(std::nullopt);
        kolu::kit::ResetCurrentPrinter();
        kolu::os::SetDriveMap("");
        fs::remove_all(dir);
    }
    // A page as TPrinter records one: a printer font, left and right-aligned text, a rule.
    void RecordPage(const std::string& file, const std::string& title) {
        // CREATEMETAFILE opens a recording context for a drive-letter path; 0 means it failed.
        HDC h = CREATEMETAFILE(file);
        ASSERT_NE(h, 0);
        // A negative height asks for a character height of 42 rather than a cell height, following
        // the Win32 convention.
        HFONT f = CreateFont(-42, 0, 0, 0, FW_NORMAL, false, false, false, 0, 0, 0, 0, 0, "Arial");
        HGDIOBJ old = SelectObject(h, f);
        SetBkMode(h, TRANSPARENT);
        SetTextAlign(h, TA_LEFT);
        TextOut(h, 300, 200, title);
        // With TA_UPDATECP the text ignores the (0, 0) passed to TextOut and is placed at the
        // current position (2000, 400) set by MoveToEx, and TA_RIGHT makes it end there.
        SetTextAlign(h, TA_RIGHT | TA_UPDATECP);
        MoveToEx(h, 2000, 400);
        TextOut(h, 0, 0, "1.234.567");
        // A horizontal rule from x 155 to 2300 at y 500, which the playback test looks for.
        MoveToEx(h, 155, 500);
        LineTo(h, 2300, 500);
        // The filled block at x 100..400, y 3000..3100 is where the playback test samples black
        // and white.
        RECT r{100, 3000, 400, 3100};
        ::FillRect(h, &r, GetStockObject(BLACK_BRUSH));
        // The previous font is selected back before closing so the font can be deleted afterwards.
        SelectObject(h, old);
        ASSERT_NE(CLOSEMETAFILE(h), 0);
        DeleteObject(f);
    }
    std::string dir;
};

TEST_F(Printing, RecordedPageReadsBackAndPlaysScaled) {
    RecordPage("C:\\P1.WMF", "STAMPA VALORE AZIENDALE");
    std::string bits = Slurp(dir + "/P1.WMF");
    kolu::wmf::Metafile m;
    std::string why;
    // On failure Parse writes its reason into why, which is streamed into the failure message.
    ASSERT_TRUE(kolu::wmf::Parse(bits, &m, &why)) << why;
    std::vector<std::string> texts;
    for (const auto& op : m.ops)
        if (op.fn == kolu::wmf::META_EXTTEXTOUT) texts.push_back(op.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"STAMPA VALORE AZIENDALE", "1.234.567"}));

    // Played into a bitmap a quarter of the page's size: the fill lands where the mapping puts it.
    HANDLE meta = GetMetaFile("C:\\P1.WMF");
    ASSERT_NE(meta, 0);
    HDC mem = CreateCompatibleDC(0);
    // 620 x 877 is a quarter of the 2480 x 3508 page size used in the extents below.
    HBITMAP bmp = CreateCompatibleBitmap(0, 620, 877);
    SelectObject(mem, bmp);
    RECT all{0, 0, 620, 877};
    ::FillRect(mem, &all, GetStockObject(WHITE_BRUSH));
    // Window extent 2480 x 3508 over viewport 620 x 877 divides both axes by 4: the fill at x
    // 100..400, y 3000..3100 maps to x 25..100, y 750..775, so (60, 762) is inside it and (120,
    // 762) is outside.
    SetMapMode(mem, MM_ANISOTROPIC);
    SetWindowExtEx(mem, 2480, 3508);
    SetViewportExtEx(mem, 620, 877);
    // The context's font is taken before playback to check that playing restores it.
    HGDIOBJ font0 = GetCurrentObject(mem, OBJ_FONT);
    EXPECT_TRUE(PlayEnhMetaFile(mem, meta));
    EXPECT_EQ(GetCurrentObject(mem, OBJ_FONT), font0);  // the context's own objects are back
    QImage img = kolu::kit::BitmapImage(bmp);
    EXPECT_EQ(img.pixelColor(60, 762), QColor(Qt::black));   // inside the fill (240..., 750...)
    EXPECT_EQ(img.pixelColor(120, 762), QColor(Qt::white));  // right of it
    int dark = 0;
    // The rule from x 155..2300 at y 500 maps to x 38..575 at y 125; pixels with an HSV value
    // under 128 count as dark.
    for (int x = 40; x < 575; ++x) dark += img.pixelColor(x, 125).value() < 128;
    EXPECT_GT(dark, 400);  // the rule at y 500 / 4
    // The played picture is kept in the build tree for inspection; the result of save is not
    // checked.
    img.save(QString::fromStdString(std::string(KOLU_BIN_DIR) + "/../tests/kit_played_page.png"));
    DeleteEnhMetaFile(meta);
    DeleteDC(mem);
}

TEST_F(Printing, DamagedMetafilesAreRefused) {
    RecordPage("C:\\P1.WMF", "PAGINA");
    const std::string good = Slurp(dir + "/P1.WMF");
    kolu::wmf::Metafile m;
    std::string why;
    // Every truncation, and a few corrupted sizes, are refused without a crash.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(kolu::wmf::Parse(good.substr(0, n), &m, &why)) << n;
    }
    std::string bad = good;
    bad[18] = char(0xFF);  // first record's size
    EXPECT_FALSE(kolu::wmf::Parse(bad, &m, &why));
    bad = good;
    bad[10] = 0;  // no object slots for the font
    EXPECT_FALSE(kolu::wmf::Parse(bad, &m, &why));
    // Zeroing the slot count must be reported with this exact reason.
    EXPECT_EQ(why, "object table overflow");
    bad = good;
    bad[6] = bad[7] = bad[8] = bad[9] = 0;  // a file size shorter than the header (found by fuzzing)
    EXPECT_FALSE(kolu::wmf::Parse(bad, &m, &why));
    // Half the recorded file is written as BAD.WMF; GetMetaFile refuses it with 0 and leaves its
    // reason in MetaFileError, and a missing file also yields 0.
    std::ofstream(dir + "/BAD.WMF", std::ios::binary) << good.substr(0, good.size() / 2);
    EXPECT_EQ(GetMetaFile("C:\\BAD.WMF"), 0);
    EXPECT_EQ(kolu::kit::MetaFileError(), "file truncated");
    EXPECT_EQ(GetMetaFile("C:\\NONE.WMF"), 0);
}

TEST_F(Printing, OutsideReaderFindsTheTexts) {
    // The test is skipped, not failed, when wmf2svg is absent.
    if (Shell("command -v wmf2svg").empty()) GTEST_SKIP() << "libwmf's wmf2svg is not installed";
    // A few recorded pages stay in the build tree as test output.
    const std::string out = std::string(KOLU_BIN_DIR) + "/../tests/wmf_pages";
    fs::create_directories(out);
    // The title also carries bytes outside ASCII, and the reader must still cope; only the ASCII
    // part is searched for below.
    RecordPage("C:\\P1.WMF", "STAMPA VALORE AZIENDALE \xE8 \xE0");
    fs::copy_file(dir + "/P1.WMF", out + "/kit_page.wmf", fs::copy_options::overwrite_existing);
    // libwmf needs the PostScript base fonts: the Liberation twins stand in.
    const std::string lib = "/usr/share/fonts/truetype/liberation/";
    // Each line written maps a PostScript font name to a TrueType file path in Ghostscript's
    // Fontmap syntax.
    std::ofstream map(dir + "/Fontmap");
    for (auto [ps, ttf] : std::vector<std::pair<const char*, const char*>>{
             {"Times-Roman", "LiberationSerif-Regular"}, {"Times-Italic", "LiberationSerif-Italic"},
             {"Times-Bold", "LiberationSerif-Bold"}, {"Times-BoldItalic", "LiberationSerif-BoldItalic"},
             {"Helvetica", "LiberationSans-Regular"}, {"Helvetica-Oblique", "LiberationSans-Italic"},
             {"Helvetica-Bold", "LiberationSans-Bold"}, {"Helvetica-BoldOblique", "LiberationSans-BoldItalic"},
             {"Courier", "LiberationMono-Regular"}, {"Courier-Oblique", "LiberationMono-Italic"},
             {"Courier-Bold", "LiberationMono-Bold"}, {"Courier-BoldOblique", "LiberationMono-BoldItalic"},
             {"Symbol", "LiberationSans-Regular"}})
        map << "/" << ps << " (" << lib << ttf << ".ttf) ;\n";
    // Closing flushes the map before wmf2svg reads it.
    map.close();
    // 2>&1 puts any error output into svg, so a failure shows in the message; cat runs only if the
    // conversion succeeded.
    std::string svg = Shell("wmf2svg --wmf-gs-fontmap=" + dir + "/Fontmap -o " + dir + "/p.svg " + dir + "/P1.WMF 2>&1 && cat " + dir + "/p.svg");
    EXPECT_NE(svg.find("STAMPA VALORE AZIENDALE"), std::string::npos) << svg;
    EXPECT_NE(svg.find("1.234.567"), std::string::npos);
    // The rule drawn with LineTo must come out as an SVG line element.
    EXPECT_NE(svg.find("<line"), std::string::npos);
}

TEST_F(Printing, PdfPrinterIsAlwaysThereAndAsksForItsFile) {
    // With the test printer list empty, PDF is the only printer and also the current one.
    EXPECT_EQ(PRNGETNAME(), "PDF");
    EXPECT_EQ(PrinterNames(), std::vector<std::string>{"PDF"});
    EXPECT_EQ(GETPROFSTRING("Devices", "PDF", ""), "PDF,FILE:");
    // Section names match regardless of case, and a missing entry gives back the supplied default.
    EXPECT_EQ(GETPROFSTRING("devices", "Nessuna", "x"), "x");
    HDC h = GETPRINTDEFAULT();
    ASSERT_NE(h, 0);
    // A4 at 300 dpi: 210 mm / 25.4 x 300 is about 2480 and 297 mm about 3508, so rounding may move
    // each by one.
    EXPECT_EQ(GetDeviceCaps(h, LOGPIXELSX), 300);
    EXPECT_NEAR(GetDeviceCaps(h, HORZRES), 2480, 1);
    EXPECT_NEAR(GetDeviceCaps(h, VERTRES), 3508, 1);
    EXPECT_EQ(GetDeviceCaps(h, HORZSIZE), 210);
    EXPECT_EQ(GetDeviceCaps(h, VERTSIZE), 297);
    EXPECT_EQ(PRNOFFSET(h).x, 0);

    // Each dialog the kit shows is recorded in shown; with no file answer queued, the file dialog
    // counts as cancelled and STARTDOC returns 0.
    kolu::kit::SeamScript script;
    // Cancelling the file dialog cancels the job.
    EXPECT_EQ(STARTDOC(h, "Prova"), 0);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].kind, "getfile");
    // A job of two pages.
    script.fileAnswers.push_back(dir + "/out.pdf");
    // The document name is cut to its first 31 characters, as PrinterDocName shows.
    ASSERT_GT(STARTDOC(h, "Un titolo lungo piu' di trentuno caratteri"), 0);
    EXPECT_EQ(kolu::kit::PrinterDocName(h), "Un titolo lungo piu' di trentun");
    HFONT f = CreateFont(-42, 0, 0, 0, FW_NORMAL, false, false, false, 0, 0, 0, 0, 0, "Arial");
    for (const char* t : {"PRIMA", "SECONDA"}) {
        ASSERT_GT(STARTPAGE(h), 0);
        // The font is selected again after each STARTPAGE, before any text is drawn.
        SelectObject(h, f);
        TextOut(h, 300, 300, t);
        ASSERT_GT(ENDPAGE(h), 0);
    }
    ASSERT_GT(ENDDOC(h), 0);
    DeleteDC(h);
    DeleteObject(f);
    // The PDF's contents are checked only when the poppler tools are installed: two pages, with
    // PRIMA found before SECONDA.
    if (!Shell("command -v pdfinfo").empty()) {
        EXPECT_EQ(Shell("pdfinfo " + dir + "/out.pdf | awk '/^Pages:/ {print $2}'"), "2\n");
        std::string text = Shell("pdftotext " + dir + "/out.pdf -");
        EXPECT_LT(text.find("PRIMA"), text.find("SECONDA"));
    }
}

TEST_F(Printing, SystemPrintersAndSetUp) {
    // Zeta, listed first, becomes the default; Alfa, at 600 dpi with the flag set, is checked
    // below as landscape.
    kolu::kit::SetTestPrinters(std::vector<kolu::kit::TestPrinter>{{"Zeta", dir + "/z.pdf", 150, false},
                                                                   {"Alfa", dir + "/a.pdf", 600, true}});
    EXPECT_EQ(PRNGETNAME(), "Zeta");  // the system's default
    EXPECT_EQ(GETPROFSTRING("Devices", "Alfa"), "CUPS,Alfa");
    // An unknown printer name gives no context.
    EXPECT_EQ(PRINTERDCFROMNAME("CUPS", "Nessuna", "Nessuna"), 0);
    HDC a = PRINTERDCFROMNAME("CUPS", "Alfa", "Alfa");
    ASSERT_NE(a, 0);
    EXPECT_EQ(GetDeviceCaps(a, LOGPIXELSY), 600);
    EXPECT_GT(GetDeviceCaps(a, HORZRES), GetDeviceCaps(a, VERTRES));  // landscape
    // Unlike the PDF printer, this system printer reports a nonzero printable offset.
    EXPECT_GT(PRNOFFSET(a).x, 0);
    DeleteDC(a);

    kolu::kit::SeamScript script;
    // With no printer answer queued, the set-up dialog counts as cancelled, returns 0 and leaves
    // the current printer alone.
    EXPECT_EQ(PRINTERSETUP(), 0);  // cancelled: nothing changes
    EXPECT_EQ(PRNGETNAME(), "Zeta");
    script.printerAnswers.push_back("PDF");
    // Answering "PDF" makes it the current printer and returns a context for it.
    HDC h = PRINTERSETUP();
    EXPECT_NE(h, 0);
    EXPECT_EQ(PRNGETNAME(), "PDF");
    EXPECT_EQ(kolu::kit::PrinterDcName(h), "PDF");
    DeleteDC(h);
}

}  // namespace

// The printer set-up dialog speaks Italian all through, also where Qt's translations lack the text.
TEST_F(Printing, TheSetUpDialogHasNoEnglishLeft) {
    // A QApplication must exist before any dialog widget is built.
    kolu::kit::EnsureApp();
    QPrinter printer;
    QPrintDialog dlg(&printer);
    QStringList texts;
    // The texts of every button, group-box title and label are gathered so that no English text
    // shows anywhere.
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
    }
    for (const char* english : {"Pages", "Double Sided Printing", "Off", "Long side binding", "Short side binding",
                                "Collate", "Copies:"})
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english;
    // The gathered texts are joined with "|" into the message, so a missing translation shows what
    // appeared instead.
    EXPECT_TRUE(texts.contains(QStringLiteral("Stampa fronte/retro"))) << texts.join(QLatin1Char('|')).toStdString();
}

// The set-up's output file chooser (Qt's own file dialog, opened by the "..." beside the file name)
// speaks Italian too, sizes and kinds of file included, and shows the files' dates as the program
// writes dates.
TEST_F(Printing, TheSetUpFileChooserSpeaksItalianAndWritesDatesAsTheProgram) {
    kolu::kit::EnsureApp();
    fs::create_directory(dir + "/ARCHIVIO");
    std::ofstream(dir + "/STAMPA.PDF") << "x";
    const QDateTime when(QDate(2026, 12, 15), QTime(16, 36));
    // Both entries get the same whole-second time: the first is the access time and the second the
    // modification time passed to utimes.
    const timeval times[2] = {{time_t(when.toSecsSinceEpoch()), 0}, {time_t(when.toSecsSinceEpoch()), 0}};
    for (const char* name : {"/ARCHIVIO", "/STAMPA.PDF"}) ASSERT_EQ(::utimes((dir + name).c_str(), times), 0);
    QPrinter printer;
    printer.setOutputFileName(QString::fromStdString(dir + "/STAMPA.PDF"));
    QPrintDialog dlg(&printer);
    // Print to file makes the output-file row and its "fileBrowser" button available.
    dlg.setOptions(QAbstractPrintDialog::PrintToFile);
    dlg.show();
    auto* browse = dlg.findChild<QAbstractButton*>(QStringLiteral("fileBrowser"));
    ASSERT_NE(browse, nullptr);

    QStringList texts;
    QString folderType, folderDate, fileSize, fileType, fileDate;
    // The chooser is modal, so browse->click() does not return until it closes; this zero timer
    // runs inside that modal loop, and if the active modal widget is not a QFileDialog, every
    // string stays empty and the checks below fail.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser) return;
        chooser->setDirectory(QString::fromStdString(dir));
        QAbstractItemModel* model = nullptr;
        // The file-system model fills in the background, so events are pumped in 20 ms slices
        // until both rows appear or 20 seconds pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        QModelIndex folder, file;
        while (std::chrono::steady_clock::now() < deadline && (!folder.isValid() || !file.isValid())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            auto* view = chooser->findChild<QTreeView*>();
            model = view ? view->model() : nullptr;
            if (!model) continue;
            const QModelIndex root = view->rootIndex();
            for (int i = 0; i < model->rowCount(root); ++i) {
                const QModelIndex name = model->index(i, 0, root);
                if (name.data().toString() == QLatin1String("ARCHIVIO")) folder = name;
                if (name.data().toString() == QLatin1String("STAMPA.PDF")) file = name;
            }
        }
        if (folder.isValid()) {
            // Column 0 is the name, 1 the size, 2 the kind and 3 the date, as read below.
            folderType = folder.siblingAtColumn(2).data().toString();
            folderDate = folder.siblingAtColumn(3).data().toString();
        }
        if (file.isValid()) {
            fileSize = file.siblingAtColumn(1).data().toString();
            fileType = file.siblingAtColumn(2).data().toString();
            fileDate = file.siblingAtColumn(3).data().toString();
        }
        for (int c = 0; model && c < model->columnCount(); ++c) texts << model->headerData(c, Qt::Horizontal).toString();
        for (QWidget* w : chooser->findChildren<QWidget*>()) {
            if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text() << b->toolTip();
            if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        }
        // Rejecting the chooser ends its modal loop so click() returns, and the print dialog is
        // then rejected.
        chooser->reject();
    });
    browse->click();
    dlg.reject();

    // The expected date is the program's own DTOC text of the day followed by hours and minutes,
    // matching the time set with utimes.
    const QString date = QString::fromStdString(DTOC(MakeDate(2026, 12, 15))) + QStringLiteral(" 16:36");
    EXPECT_EQ(folderType.toStdString(), "Cartella");
    EXPECT_EQ(folderDate.toStdString(), date.toStdString());
    EXPECT_EQ(fileDate.toStdString(), date.toStdString());
    EXPECT_EQ(fileType.toStdString(), "Documento PDF");
    // The file holds the single character "x", so its size reads as one byte.
    EXPECT_EQ(fileSize.toStdString(), "1 byte");
    // Empty texts are dropped so the list printed on failure stays readable.
    texts.removeAll(QString());
    for (const char* english : {"Folder", "Name", "Size", "Type", "Date Modified", "Look in:", "File name:",
                                "Files of type:", "Back", "Forward", "Parent Directory", "Create New Folder",
                                "List View", "Detail View", "&Open", "&Save", "Cancel"})
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english << ": " << texts.join(QLatin1Char('|')).toStdString();
}
