// The text page grid and the printer object: line arithmetic, alignment, justification, wrapping,
// page breaks, the printing dialog, the page files and the failures that abandon a job.
#include <cmath>
#include <memory>

#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/window.h"
#include "report/preview.h"
#include "report/printer.h"
#include "report_fixture.h"

using kolu::Value;
using reporttest::PageText;

namespace {

// Each test starts with a job titled "Prova" already on page 1, a 10-point Arial made on the job's
// own device context, and the page's resolutions cached; Col and Line turn grid positions into the
// device units the recorded page holds.
class Grid : public reporttest::ReportTest {
protected:
    // The base SetUp runs first because it maps drive C: and points ACS_TEMP at the session folder
    // where Page(n) expects the page files.
    void SetUp() override {
        ReportTest::SetUp();
        prn.reset(TPrinter::New("Prova", true));
        // A job whose printer cannot be opened keeps hDC at 0 and records nothing, so every
        // expectation below would fail for an unrelated reason.
        ASSERT_NE(prn->hDC, 0);
        font.reset(DeviceFont(prn->hDC, "Arial", 10));
        // Read once after the job opens; every expected position below is derived from these two
        // numbers rather than from fixed device units.
        hr = prn->nHorzRes();
        vr = prn->nVertRes();
        prn->StartPage();
    }
    void TearDown() override {
        // End deletes the page files; the check skips it where a test has already ended and
        // released the job itself.
        if (prn) prn->End();
        prn.reset();
        font.reset();
        ReportTest::TearDown();
    }
    // Ends the page first so its file is complete; EndPage moves nPage on, so after page 1 ends
    // nPage is 2 and Page(1) is read.
    std::vector<PageText> Recorded() {
        prn->EndPage();
        return reporttest::Texts(Page(prn->nPage - 1));
    }
    // 80 columns across the page width, rounded to the nearest unit: with hr 2400, Col(5) is 150
    // and Col(15) is 450. Fractional columns are allowed.
    int Col(double c) const { return int(std::lround(c * hr / 80)); }
    // 66 lines down the page; the cast keeps the fraction until rounding, so with vr 3300 Line(3)
    // is 150 and Line(6) is 300.
    int Line(int n) const { return int(std::lround(n * double(vr) / 66)); }

    std::unique_ptr<TPrinter> prn;
    std::unique_ptr<TFont> font;
    int hr = 0, vr = 0;
};

TEST_F(Grid, LinesAndColumnsOfAFreshPage) {
    PRINTTXT({"PRIMA"}, {}, false, {}, false, prn.get(), font.get());
    EXPECT_EQ(kolu::GridLine(prn.get()), 3);  // a first new line lands on line 3
    // Back to row 0 so the next piece starts as it would on a fresh page.
    SETPROW(0);
    PRINTTXT({"COLONNA"}, Value(10.0), false, {}, false, prn.get(), font.get());
    EXPECT_EQ(kolu::GridLine(prn.get()), 2);  // a first piece at a column lands on line 2
    // The third argument true right-aligns the piece on the column given.
    PRINTTXT({"1.234.567.890,00"}, Value(48.0), true, {}, false, prn.get(), font.get());
    // The fifth argument true centres the piece.
    PRINTTXT({"MEZZO"}, {}, false, {}, true, prn.get(), font.get());
    PRINTTXT({}, {}, false, {}, false, prn.get(), font.get());  // an empty new line
    // Each piece without a column advances one line: the centred piece goes from 2 to 3 and the
    // empty one to 4.
    EXPECT_EQ(kolu::GridLine(prn.get()), 4);
    // With a feed of 2 each new line advances two, so the next piece lands on 4 + 2 = 6.
    PFEED(2);
    PRINTTXT({"DOPPIA"}, {}, false, {}, false, prn.get(), font.get());
    EXPECT_EQ(kolu::GridLine(prn.get()), 6);
    const auto t = Recorded();
    ASSERT_EQ(t.size(), 5u);
    // The first piece starts at the margin, page column 5.
    EXPECT_EQ(t[0].x, Col(5));
    EXPECT_EQ(t[0].y, Line(3));
    EXPECT_EQ(t[1].x, Col(15));  // column 10 is page column 15 (margin 5)
    EXPECT_EQ(t[1].y, Line(2));
    // Right-aligned: a 16-character amount at 48 ends at grid column 64 (page column 69).
    EXPECT_EQ(t[2].x, Col(48 + 5 + 16));
    EXPECT_EQ(t[2].align, int(TA_RIGHT | TA_UPDATECP));
    // Centred without a length: the page's middle, margins ignored.
    EXPECT_EQ(t[3].x, int(std::lround(hr / 2.0)));
    EXPECT_EQ(t[3].align, int(TA_CENTER | TA_UPDATECP));
    EXPECT_EQ(t[4].y, Line(6));
}

TEST_F(Grid, AnEmptyPieceAtAColumnOnlyMovesToLineTwo) {
    PRINTTXT({}, Value(10.0), false, {}, false, prn.get(), font.get());
    EXPECT_EQ(kolu::GridLine(prn.get()), 2);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(Grid, JustifiedLinesEndOneMarginBeforeTheEdge) {
    // The last argument true asks for justification.
    PRINTTXT({"tre parole qui"}, {}, false, {}, false, prn.get(), font.get(), {}, true);
    // The trailing \x7f ends the paragraph: it is not drawn, as the texts below show, and its line
    // is not stretched.
    PRINTTXT({"fine paragrafo\x7f"}, {}, false, {}, false, prn.get(), font.get(), {}, true);
    // A single word has no blank to share extra width.
    PRINTTXT({"unaparola"}, {}, false, {}, false, prn.get(), font.get(), {}, true);
    prn->EndPage();
    kolu::wmf::Metafile m;
    std::string why;
    // The raw records are read here because Texts keeps no justification settings.
    ASSERT_TRUE(kolu::wmf::Parse(reporttest::Slurp(Page(1)), &m, &why));
    std::vector<std::pair<int, int>> just;  // extra, count of every justification set
    std::vector<std::string> texts;
    for (const auto& op : m.ops) {
        if (op.fn == kolu::wmf::META_SETTEXTJUSTIFICATION) just.emplace_back(op.a[1], op.a[0]);
        if (op.fn == kolu::wmf::META_EXTTEXTOUT) texts.push_back(op.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"tre parole qui", "fine paragrafo", "unaparola"}));
    ASSERT_FALSE(just.empty());
    // The first line: two blanks share what makes it end at page column 75; the reset follows.
    const int width = prn->GetTextWidth("tre parole qui", font.get());
    EXPECT_EQ(just[0].second, 2);
    // One unit of tolerance for rounding in Col and in the extra.
    EXPECT_NEAR(Col(5) + width + just[0].first, Col(75), 1);
    // Every later setting is the reset to zero, so the paragraph-end line and the one-word line
    // print at their natural width.
    for (size_t i = 1; i < just.size(); ++i) EXPECT_EQ(just[i], std::make_pair(0, 0));
}

TEST_F(Grid, WrappingAtTheWidth) {
    // A width that holds "abc de" but not "abc def".
    const double w6 = prn->GetTextWidth("abc de", font.get()), w7 = prn->GetTextWidth("abc def", font.get());
    // Midway between them, converted from device units to grid columns: with w6 300, w7 350 and hr
    // 2400, cols is 325 * 80 / 2400, about 10.8.
    const double cols = (w6 + w7) / 2 * 80 / hr;
    // Only the paragraph's last line carries the \x7f mark.
    EXPECT_EQ(AMEMOLINE("abc def", Value(cols), prn.get(), font.get()),
              (std::vector<std::string>{"abc", "def\x7f"}));
    // A CR LF pair splits paragraphs, and each paragraph's last line is marked.
    EXPECT_EQ(AMEMOLINE("uno\r\ndue", {}, prn.get(), font.get()), (std::vector<std::string>{"uno\x7f", "due\x7f"}));
    // A word longer than the width is cut; a width under one character still ends.
    EXPECT_EQ(AMEMOLINE("abcdefgh", Value(cols), prn.get(), font.get()).size(), 2u);
    EXPECT_FALSE(AMEMOLINE("abc", Value(0.01), prn.get(), font.get()).empty());
    // MEMOADJ marks each paragraph's end, before its line break and at the end of the text.
    EXPECT_EQ(MEMOADJ("uno\r\ndue"), "uno\x7f\r\ndue\x7f");
    EXPECT_EQ(MEMOADJ("fine\x7f"), "fine\x7f");
    // Leading and trailing blanks count too: one each side plus the middle one make 3.
    EXPECT_EQ(SPACES(" a b "), 3);
}

TEST_F(Grid, HeaderAndFooterLines) {
    PRINTTXT({"CORPO"}, {}, false, {}, false, prn.get(), font.get());
    // With no argument SETPROW reads the current row.
    const double row = SETPROW();
    prn->SayHeader("TITOLO", prn.get(), font.get());
    prn->SayFooter(prn.get(), font.get());
    EXPECT_EQ(SETPROW(), row);  // both keep the grid's row
    // The Col(5) and Col(1) expectations rely on the margin staying 5.
    EXPECT_EQ(kolu::GlobalSettings().printMargin, 5);
    // The fourth argument true prints the page number only, as the last text below shows.
    prn->SayHeader("TITOLO", prn.get(), font.get(), true);
    const auto t = Recorded();
    // CORPO, then the header's title, date and page, the footer, and the page-only header.
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[1].text, "TITOLO");
    EXPECT_EQ(t[1].x, Col(1));
    EXPECT_EQ(t[1].y, Line(1));
    EXPECT_EQ(t[2].y, Line(1));  // the date, centred
    EXPECT_EQ(t[3].text, "PAG. 1");
    EXPECT_EQ(t[3].x, Col(79));
    EXPECT_EQ(t[4].text, "- 1 -");
    EXPECT_EQ(t[4].y, Line(64));
    EXPECT_EQ(t[5].text, "PAG. 1");  // page only
}

TEST_F(Grid, PageFilesLiveUntilEnd) {
    PRINTTXT({"UNO"}, {}, false, {}, false, prn.get(), font.get());
    // Each new page starts from row 0 again, as a report does after a break.
    for (int n = 2; n <= 3; ++n) {
        prn->EndPage();
        SETPROW(0);
        prn->StartPage();
        PRINTTXT({"PAGINA " + std::to_string(n)}, {}, false, {}, false, prn.get(), font.get());
    }
    prn->EndPage();
    EXPECT_EQ(prn->aMeta.size(), 3u);
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(reporttest::fs::exists(Page(n))) << n;
    EXPECT_EQ(reporttest::Texts(Page(3))[0].text, "PAGINA 3");
    prn->End();
    // End deletes every page file of the job.
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(reporttest::fs::exists(Page(n))) << n;
    // Released here so TearDown does not end the job a second time.
    prn.reset();
}

// ---- the printer object's dialog and failures -------------------------------------------------

class Job : public reporttest::ReportTest {};

TEST_F(Job, CancelKeepsTheEndedPagesAndCountsOn) {
    std::unique_ptr<TPrinter> p(TPrinter::New("Conteggio", true));
    std::unique_ptr<TFont> f(DeviceFont(p->hDC, "Arial", 10));
    // With the second argument true the job opens a progress dialog titled with the job's name.
    ASSERT_NE(p->oDlg, nullptr);
    EXPECT_EQ(GetWindowText(p->oDlg->hWnd), "Conteggio");
    p->StartPage();
    // Control 102 shows the number of the page being printed.
    EXPECT_EQ(GetWindowText(GetDlgItem(p->oDlg->hWnd, 102)), "1");
    PRINTTXT({"UNO"}, {}, false, {}, false, p.get(), f.get());
    p->EndPage();
    SETPROW(0);
    p->StartPage();
    EXPECT_EQ(GetWindowText(GetDlgItem(p->oDlg->hWnd, 102)), "2");
    // "&Annulla": seen at the next page, and the dialog stays open.
    SendMessage(GetDlgItem(p->oDlg->hWnd, 201), BM_CLICK);
    EXPECT_TRUE(p->lCancel);
    EXPECT_TRUE(IsWindow(p->oDlg->hWnd));
    // The page open at the cancel is ended and kept, as aMeta shows; page 3 starts after it and is
    // not recorded.
    p->EndPage();
    SETPROW(0);
    p->StartPage();
    PRINTTXT({"MAI"}, {}, false, {}, false, p.get(), f.get());
    p->EndPage();
    // Three pages started and ended, so nPage points at 4.
    EXPECT_EQ(p->nPage, 4);                // pages are still counted
    EXPECT_EQ(p->aMeta.size(), 2u);        // the page started before the cancel is kept
    EXPECT_EQ(reporttest::Texts(Page(1))[0].text, "UNO");
    EXPECT_FALSE(reporttest::fs::exists(Page(3)));
    p->End();
}

TEST_F(Job, APrinterThatCannotBeOpenedIsInert) {
    // The fourth argument names a printer that is not among the test printers.
    std::unique_ptr<TPrinter> p(TPrinter::New("X", true, false, "Nessuna"));
    EXPECT_EQ(p->hDC, 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Impossibile trovare la stampante Nessuna."});
    EXPECT_EQ(p->oDlg, nullptr);
    // Each later call must run on hDC 0 without effect: no page file, resolution 0, no preview.
    p->StartPage();
    p->EndPage();
    EXPECT_TRUE(p->aMeta.empty());
    EXPECT_EQ(p->nHorzRes(), 0);
    p->Preview();
    p->End();
}

TEST_F(Job, APageFileThatCannotBeWrittenAbandonsTheJob) {
    // An active main window, so the job attaches to it and disables it while running.
    std::unique_ptr<TWindow> main(TWindow::New(TWindow::Options{}));
    ShowWindow(main->hWnd, SW_SHOW);
    SetActiveWindow(main->hWnd);
    SYSREFRESH();
    // Page file 1 cannot be created there, so StartPage breaks.
    ACS_TEMP = "C:\\MANCA\\";  // a folder that is not there
    std::unique_ptr<TPrinter> p(TPrinter::New("Disco", true));
    ASSERT_EQ(p->hWnd, main->hWnd);
    EXPECT_FALSE(IsWindowEnabled(main->hWnd));
    // RecoveryScope runs the first function and, on a Break, the second, returning false when the
    // break happened; Abandon must re-enable the main window and drop the device context.
    const bool done = kolu::RecoveryScope([&] { p->StartPage(); }, [&](const kolu::Break&) { p->Abandon(); });
    EXPECT_FALSE(done);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("MANCA"), std::string::npos) << Boxes()[0];
    EXPECT_TRUE(IsWindowEnabled(main->hWnd));
    EXPECT_EQ(p->hDC, 0);
    EXPECT_TRUE(p->aMeta.empty());
}

TEST_F(Job, PrintModeOnThePdfPrinter) {
    // The scripted file dialog answers with the PDF's path.
    script.fileAnswers.push_back(dir + "/stampa.pdf");
    // Without the second argument the job prints directly, on the output device context itself.
    std::unique_ptr<TPrinter> p(TPrinter::New("Diretta"));
    std::unique_ptr<TFont> f(DeviceFont(p->hDC, "Courier New", 10));
    EXPECT_EQ(p->hDCOut, p->hDC);
    for (const char* t : {"PRIMA PAGINA", "SECONDA PAGINA"}) {
        p->StartPage();
        PRINTTXT({t}, {}, false, {}, false, p.get(), f.get());
        p->EndPage();
        SETPROW(0);
    }
    p->End();
    // The job runs whether or not pdftotext is there; only the checks of the PDF are skipped.
    if (reporttest::Shell("command -v pdftotext").empty()) GTEST_SKIP();
    EXPECT_EQ(PdfPages(dir + "/stampa.pdf"), 2);
    const std::string text = reporttest::Shell("pdftotext '" + dir + "/stampa.pdf' -");
    EXPECT_LT(text.find("PRIMA PAGINA"), text.find("SECONDA PAGINA"));
}

// No scripted file answer means the file dialog is cancelled, which sets lCancel at creation.
TEST_F(Job, PrintModeWithTheFileDialogCancelledPrintsNothing) {
    std::unique_ptr<TPrinter> p(TPrinter::New("Annullata"));
    EXPECT_TRUE(p->lCancel);
    p->StartPage();
    p->EndPage();
    p->End();
    // No PDF of any name appears in the data folder.
    EXPECT_TRUE(reporttest::Shell("ls " + dir + "/*.pdf 2>/dev/null").empty());
}

TEST_F(Job, AdevnamesSortsWithTheEmptyNameFirst) {
    kolu::kit::SetTestPrinters(std::vector<kolu::kit::TestPrinter>{{"Zeta", dir + "/z.pdf"}, {"Alfa", dir + "/a.pdf"}});
    // The empty name comes first, then all names sorted, the PDF printer among them.
    EXPECT_EQ(ADEVNAMES(), (std::vector<std::string>{"", "Alfa", "PDF", "Zeta"}));
    script.printerAnswers.push_back("Alfa");
    EXPECT_TRUE(PSETUP());
    EXPECT_EQ(PRNGETNAME(), "Alfa");
    // With no answer left the dialog is cancelled, PSETUP returns false and the choice stays.
    EXPECT_FALSE(PSETUP());  // cancelled
    EXPECT_EQ(PRNGETNAME(), "Alfa");
}

}  // namespace
