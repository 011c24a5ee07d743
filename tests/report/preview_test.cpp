// The print preview: keys, zoom, the page list, printing a range with copies (read back from the
// PDF), the print dialog, a damaged page, and what closing leaves behind.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

#include "platform/kit/bar.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"
#include "report/preview.h"
#include "report/printer.h"
#include "report_fixture.h"
#include "ui/scrollbar.h"

namespace {

void Later(std::function<void()> f, int ms = 1) {
    QTimer::singleShot(ms, [f] { kolu::kit::Guarded(f); });
}

class Preview : public reporttest::ReportTest {
protected:
    // A recorded job of n pages, "PAGINA k" on page k.
    TPrinter* Recorded(int n, const std::string& title = "Prova") {
        TPrinter* p = TPrinter::New(title, true);
        std::unique_ptr<TFont> f(DeviceFont(p->hDC, "Arial", 10));
        for (int k = 1; k <= n; ++k) {
            p->StartPage();
            PRINTTXT({"PAGINA " + std::to_string(k)}, {}, false, {}, false, p, f.get());
            p->EndPage();
            SETPROW(0);
        }
        return p;
    }
    // Runs the preview of p with check inside it; the preview is closed afterwards.
    void Show(TPrinter* p, std::function<void(TPreview&)> check) {
        TPreview::SetShownHook([check](TPreview* v) {
            Later([v, check] {
                check(*v);
                v->oWnd->End();
            });
        });
        p->Preview();
        TPreview::SetShownHook(nullptr);
    }
};

TEST_F(Preview, KeysZoomAndThePageList) {
    std::unique_ptr<TPrinter> p(Recorded(25));
    const int vr = p->nVertRes();
    bool ran = false;
    Show(p.get(), [&](TPreview& v) {
        ran = true;
        EXPECT_EQ(v.nPage, 1);
        EXPECT_EQ(v.oVScroll->GetRange()[1], 25);
        SendMessage(v.oMeta->hWnd, WM_KEYDOWN, 34);  // Page Down on the page
        EXPECT_EQ(v.nPage, 2);
        v.CheckKey(35);  // End from the tool bar
        EXPECT_EQ(v.nPage, 25);
        v.CheckKey(34);
        EXPECT_EQ(v.nPage, 25);
        v.ChkScroll(33);  // a page of the bar: ten pages
        EXPECT_EQ(v.nPage, 15);
        v.ChkScroll(33);
        v.ChkScroll(33);
        EXPECT_EQ(v.nPage, 1);  // clamped
        v.ChkWheel(-120);
        EXPECT_EQ(v.nPage, 2);
        EXPECT_EQ(v.oVScroll->GetPos(), 2);
        // A click zooms with the clicked point in the middle.
        const int row = v.oMeta->nPixelHeight / 2, col = v.oMeta->nPixelWidth / 2;
        v.Zoom(kolu::Value(double(row)), kolu::Value(double(col)));
        EXPECT_TRUE(v.lZoom);
        EXPECT_LT(v.oMeta->nLogHeight, vr);
        EXPECT_NEAR(v.oMeta->nYOrig + v.oMeta->nLogHeight / 2.0, vr / 2.0, vr / 50.0);
        const int y = v.oMeta->nYOrig, x = v.oMeta->nXOrig;
        v.CheckKey(40);  // Down: 100 printer dots
        EXPECT_EQ(v.oMeta->nYOrig, y + 100);
        v.CheckKey(34);  // the next page keeps the zoom and its origin
        EXPECT_EQ(v.nPage, 3);
        EXPECT_EQ(v.oMeta->nYOrig, y + 100);
        EXPECT_EQ(v.oMeta->nXOrig, x);
        v.CheckKey(36, true);  // Home from the keyboard: top of the page
        EXPECT_EQ(v.oMeta->nYOrig, 0);
        EXPECT_EQ(v.nPage, 3);
        v.CheckKey(36);  // from the tool bar: the first page
        EXPECT_EQ(v.nPage, 1);
        v.Zoom();  // back to the whole page
        EXPECT_FALSE(v.lZoom);
        EXPECT_EQ(v.oMeta->nXOrig, 0);
        EXPECT_EQ(v.oMeta->nYOrig, 0);
        EXPECT_EQ(v.oMeta->nLogHeight, vr);
        const QImage shot = kolu::kit::SurfaceImage(v.oMeta->hWnd);
        int dark = 0;
        for (int yy = 0; yy < shot.height(); ++yy)
            for (int xx = 0; xx < shot.width(); ++xx) dark += qGray(shot.pixel(xx, yy)) < 128;
        EXPECT_GT(dark, 10);  // the page's text is drawn
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(p->hDC, 0);  // closing ended the job ...
    EXPECT_FALSE(reporttest::fs::exists(Page(1)));  // ... and erased the pages
}

// The window keeps room for its caption, tool bar, status bar and 100 pixels of page.
TEST_F(Preview, NeverShrinksBelowItsBarsAndAHundredPixels) {
    std::unique_ptr<TPrinter> p(Recorded(2));
    int client = 0, bars = 0, view = 0;
    Show(p.get(), [&](TPreview& v) {
        ShowWindow(v.oWnd->hWnd, SW_RESTORE);
        MoveWindow(v.oWnd->hWnd, 0, 0, 800, 90);
        SYSREFRESH();
        client = v.oWnd->GetCliRect().bottom;
        bars = v.oBar->nHeightBar() + v.oWnd->oMsgBar->nHeight();
        view = v.oMeta->nPixelHeight;
    });
    EXPECT_EQ(client, bars + 100);
    EXPECT_EQ(view, 99);
}

// The preview hides the windows under it, so it offers no minimise, and one asked of the window
// system is undone: the program never leaves the screen empty.
TEST_F(Preview, CannotBeMinimisedOutOfSight) {
    std::unique_ptr<TPrinter> p(Recorded(1));
    bool offered = true, minimised = true;
    Show(p.get(), [&](TPreview& v) {
        QWidget* frame = kolu::kit::Rec(v.oWnd->hWnd)->frame;
        offered = frame->windowFlags() & Qt::WindowMinimizeButtonHint;
        frame->setWindowState(frame->windowState() | Qt::WindowMinimized);
        for (int i = 0; i < 20 && frame->isMinimized(); ++i) SYSREFRESH();
        minimised = frame->isMinimized();
    });
    EXPECT_FALSE(offered);
    EXPECT_FALSE(minimised);
}

TEST_F(Preview, TitledWithTheMainWindowsTitle) {
    std::unique_ptr<TPrinter> p(Recorded(1));
    std::string title;
    Show(p.get(), [&](TPreview& v) { title = GetWindowText(v.oWnd->hWnd); });
    EXPECT_EQ(title, "Prova");  // no main window
    TWindow::Options o;
    o.cTitle = "KOLU - Velmora";
    std::unique_ptr<TWindow> main(TWindow::New(o));
    bool hidden = false;
    main->Activate("", kolu::Value::callback([&](const std::vector<kolu::Value>&) {
        Later([&] {
            QApplication::setActiveWindow(nullptr);  // as when no window manager hands the activation back
            std::unique_ptr<TPrinter> q(Recorded(1));
            Show(q.get(), [&](TPreview& v) {
                title = GetWindowText(v.oWnd->hWnd);
                hidden = !IsWindowVisible(main->hWnd);
            });
            main->End();
        });
        return kolu::Value();
    }));
    EXPECT_EQ(title, "KOLU - Velmora - Prova");
    EXPECT_TRUE(hidden);
}

TEST_F(Preview, OnePageAndADamagedPage) {
    std::unique_ptr<TPrinter> p(Recorded(2));
    // Page 2's file cut in half: refused with a message, shown white, no crash.
    const std::string good = reporttest::Slurp(Page(2));
    std::ofstream(Page(2), std::ios::binary | std::ios::trunc) << good.substr(0, good.size() / 2);
    Show(p.get(), [&](TPreview& v) {
        v.CheckKey(34);
        EXPECT_EQ(v.nPage, 2);
        EXPECT_EQ(v.oMeta->hMeta, 0);
        ASSERT_FALSE(Boxes().empty());
        EXPECT_NE(Boxes().back().find("non è una pagina leggibile"), std::string::npos) << Boxes().back();
        v.CheckKey(34);
        EXPECT_EQ(v.nPage, 2);
    });
}

TEST_F(Preview, PrintingPagesTwoToThreeTwiceIsCollated) {
    std::unique_ptr<TPrinter> p(Recorded(4));
    const std::string pdf = dir + "/copie.pdf";
    Show(p.get(), [&](TPreview& v) {
        script.fileAnswers.push_back(pdf);
        v.PrintPages("PDF", 2, 3, 2);
    });
    if (reporttest::Shell("command -v pdftotext").empty()) GTEST_SKIP();
    EXPECT_EQ(PdfPages(pdf), 4);
    std::vector<std::string> order;
    for (int k = 1; k <= 4; ++k) {
        const std::string t = reporttest::Shell("pdftotext -f " + std::to_string(k) + " -l " + std::to_string(k) + " '" + pdf + "' -");
        order.push_back(t.substr(0, t.find('\n')));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"PAGINA 2", "PAGINA 3", "PAGINA 2", "PAGINA 3"}));
}

TEST_F(Preview, AnotherPrinterGetsThePageStretched) {
    kolu::kit::SetTestPrinters(std::vector<kolu::kit::TestPrinter>{{"Bassa", dir + "/bassa.pdf", 75, false}});
    std::unique_ptr<TPrinter> p(TPrinter::New("Prova", true, false, "PDF"));
    std::unique_ptr<TFont> f(DeviceFont(p->hDC, "Arial", 10));
    p->StartPage();
    PRINTTXT({"IN FONDO A DESTRA"}, {}, true, kolu::Value(75.0), false, p.get(), f.get());
    p->EndPage();
    Show(p.get(), [&](TPreview& v) {
        v.PrintPages("Bassa", 1, 1, 1);
        v.PrintPages("Nessuna", 1, 1, 1);  // cannot be opened: told, nothing printed
    });
    EXPECT_EQ(Boxes().back(), "Impossibile trovare la stampante Nessuna.");
    if (reporttest::Shell("command -v pdftotext").empty()) GTEST_SKIP();
    EXPECT_EQ(PdfPages(dir + "/bassa.pdf"), 1);
    // The text keeps its place on the page: at the right margin, near the top.
    const std::string bbox = reporttest::Shell("pdftotext -bbox '" + dir + "/bassa.pdf' - | grep FONDO");
    const double xMax = std::atof(bbox.substr(bbox.find("xMax=\"") + 6).c_str());
    EXPECT_GT(xMax, 400);  // an A4 page is 595 points wide
}

TEST_F(Preview, TheDialogPrintsTheSelection) {
    std::unique_ptr<TPrinter> p(Recorded(3));
    const std::string pdf = dir + "/scelta.pdf";
    Show(p.get(), [&](TPreview& v) {
        script.fileAnswers.push_back(pdf);
        Later([] {
            HWND d = GetActiveWindow();
            TDialog* dlg = dynamic_cast<TDialog*>(TWindow::FromHandle(d));
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(GetWindowText(d), "Stampa");
            // "Tutte" is checked, and the range waits for "Selezione".
            EXPECT_EQ(SendMessage(GetDlgItem(d, 102), BM_GETCHECK, 0, 0), BST_CHECKED);
            EXPECT_EQ(SendMessage(GetDlgItem(d, 104), BM_GETCHECK, 0, 0), BST_UNCHECKED);
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 105)));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 106)));
            EXPECT_FALSE(kolu::kit::Widget(GetDlgItem(d, 105))->isEnabled());
            QTest::mouseClick(kolu::kit::Widget(GetDlgItem(d, 104)), Qt::LeftButton);
            SYSREFRESH();
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 105)));
            for (auto [id, key] : {std::pair{105, '3'}, {106, '3'}, {107, '2'}}) {
                SetFocus(GetDlgItem(d, id));
                SYSREFRESH();
                QTest::keyClick(kolu::kit::Widget(GetDlgItem(d, id)), key);
                SYSREFRESH();
            }
            QTest::mouseClick(kolu::kit::Widget(GetDlgItem(d, 201)), Qt::LeftButton);
        }, 50);
        v.Print();
    });
    if (reporttest::Shell("command -v pdftotext").empty()) GTEST_SKIP();
    EXPECT_EQ(PdfPages(pdf), 2);  // page 3, twice
    EXPECT_NE(reporttest::Shell("pdftotext '" + pdf + "' -").find("PAGINA 3"), std::string::npos);
}

}  // namespace
