// Windows, message delivery, painting on the retained surface and the GDI rules.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QLabel>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <fstream>

#include "platform/kit/bar.h"
#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/menu.h"
#include "platform/kit/resources.h"
#include "platform/kit/seam.h"
#include "platform/kit/timer.h"
#include "platform/kit/window.h"

namespace {

// A child window that records the messages it gets, painting a fixed picture.
class Recorder : public TControl {
public:
    // Entries in the order the event methods ran, so tests can check both content and sequence.
    std::vector<std::string> log;
    // When nil, KeyDown defers to TControl::KeyDown. Any other value is returned as the answer;
    // the key test sets 0 to show that a numeric answer stops the KeyChar.
    kolu::Value answerKeyDown;
    kolu::Value KeyDown(int nKey, long) override {
        log.push_back("KeyDown " + std::to_string(nKey));
        return answerKeyDown.isNil() ? TControl::KeyDown(nKey, 0) : answerKeyDown;
    }
    kolu::Value KeyChar(int nKey, long) override {
        log.push_back("KeyChar " + std::to_string(nKey));
        return 0;
    }
    // Logs the row before the column: a click at x 7, y 3 is written "3,7".
    kolu::Value LButtonDown(int r, int c, int) override {
        log.push_back("LButtonDown " + std::to_string(r) + "," + std::to_string(c));
        return 0;
    }
    kolu::Value LButtonUp(int, int, int) override {
        log.push_back("LButtonUp");
        return 0;
    }
    kolu::Value LDblClick(int, int, int) override {
        log.push_back("LDblClick");
        return 0;
    }
    // The key flags come first, then the signed delta.
    kolu::Value MouseWheel(int keys, int delta, int, int) override {
        log.push_back("MouseWheel " + std::to_string(keys) + " " + std::to_string(delta));
        return 0;
    }
    // The handle GotFocus received, which the focus test compares with the window that lost the
    // focus.
    HWND gotFrom = 0;
    kolu::Value GotFocus(HWND h) override {
        gotFrom = h;
        log.push_back("GotFocus");
        // Passes on to the base after logging so the kit's own focus handling still runs.
        return TControl::GotFocus(h);
    }
    kolu::Value LostFocus(HWND h) override {
        log.push_back("LostFocus");
        return TControl::LostFocus(h);
    }
    // Returning 1 reports the background as erased. The log entry lets the paint test check that
    // erasing comes before painting.
    kolu::Value EraseBkGnd(HDC) override {
        log.push_back("EraseBkGnd");
        return 1;
    }
    kolu::Value Paint() override {
        log.push_back("Paint");
        // The fields are left 2, top 3, right 6, bottom 8. FillRect covers columns 2..5 and rows
        // 3..7, which the FillRect test checks edge by edge.
        RECT rc{2, 3, 6, 8};
        HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(hDC, &rc, b);
        DeleteObject(b);
        return {};
    }
};

// Builds a visible, tab-stop Recorder that is w by h pixels at (top, left). Bottom and right are
// inclusive, so left 10 and w 20 give nRight 29. It registers with CS_DBLCLKS so double clicks
// arrive as LDblClick.
Recorder* NewRecorder(TWindow* parent, int top, int left, int w, int h) {
    auto* c = new Recorder;
    c->oWnd = parent;
    c->nTop = top;
    c->nLeft = left;
    c->nBottom = top + h - 1;
    c->nRight = left + w - 1;
    c->nStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    // Each recorder takes a fresh id from its parent.
    c->nId = parent->GetNewId();
    TControl::Register("TRECORDER", CS_DBLCLKS);
    c->Create("TRecorder");
    parent->AddControl(c);
    return c;
}

// A 400 by 300 window at the origin. The unique_ptr destroys it when the test ends, and the handle
// test relies on that.
std::unique_ptr<TWindow> NewWindow(const std::string& title = "Prova") {
    TWindow::Options o;
    o.nTop = 0;
    o.nLeft = 0;
    o.nBottom = 300;
    o.nRight = 400;
    o.lPixel = true;
    o.cTitle = title;
    return std::unique_ptr<TWindow>(TWindow::New(o));
}

// Masking with 0xFFFFFF drops alpha from the QRgb, whose layout is 0xRRGGBB. So red reads back as
// 0xFF0000, unlike RGB(255, 0, 0), which is the COLORREF 0x0000FF.
QRgb Px(HWND h, int x, int y) { return kolu::kit::SurfaceImage(h).pixel(x, y) & 0xFFFFFF; }

}  // namespace

TEST(Window, HandlesMapToObjectsAndTitleIsConverted) {
    auto w = NewWindow("Qualità");
    ASSERT_NE(w->hWnd, 0);
    EXPECT_EQ(TWindow::FromHandle(w->hWnd), w.get());
    EXPECT_EQ(GetWindowText(w->hWnd), "Qualità");
    // The frame's Qt title is compared with the UTF-8 bytes, so the kit's text must reach Qt
    // decoded as UTF-8.
    EXPECT_EQ(kolu::kit::Rec(w->hWnd)->frame->windowTitle(), QString::fromUtf8("Qualit\xC3\xA0"));
    HWND h = w->hWnd;
    // Destroying the window must remove its handle from the map, which the two checks below
    // confirm.
    w.reset();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(TWindow::FromHandle(h), nullptr);
}

TEST(Paint, FillRectLeavesOutRightAndBottomEdges) {
    auto w = NewWindow();
    ShowWindow(w->hWnd, SW_SHOW);
    Recorder* c = NewRecorder(w.get(), 10, 10, 20, 20);
    // The pixel checks come right after UpdateWindow, so they rely on it painting before it
    // returns.
    UpdateWindow(c->hWnd);
    EXPECT_EQ(Px(c->hWnd, 2, 3), 0xFF0000u);
    EXPECT_EQ(Px(c->hWnd, 5, 7), 0xFF0000u);
    // Column 6 is the first past right and row 8 the first past bottom; (1, 3) lies just left of
    // the fill.
    EXPECT_NE(Px(c->hWnd, 6, 7), 0xFF0000u);
    EXPECT_NE(Px(c->hWnd, 5, 8), 0xFF0000u);
    EXPECT_NE(Px(c->hWnd, 1, 3), 0xFF0000u);
    // Erase comes before paint.
    auto e = std::find(c->log.begin(), c->log.end(), "EraseBkGnd");
    auto p = std::find(c->log.begin(), c->log.end(), "Paint");
    EXPECT_LT(e, p);
}

TEST(Paint, LinesRectanglesAndScrolling) {
    auto w = NewWindow();
    ShowWindow(w->hWnd, SW_SHOW);
    Recorder* c = NewRecorder(w.get(), 0, 0, 40, 40);
    UpdateWindow(c->hWnd);
    // A DC taken outside Paint draws straight onto the retained surface, and it is released at the
    // end.
    HDC dc = GetDC(c->hWnd);
    // Right and bottom are excluded, so {0, 0, 40, 40} covers exactly the 40 by 40 client area.
    RECT all{0, 0, 40, 40};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &all, white);
    HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ old = SelectObject(dc, blue);
    MoveToEx(dc, 0, 20);
    LineTo(dc, 10, 20);  // the end point stays out
    EXPECT_EQ(GetPixel(dc, 9, 20), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 10, 20), RGB(255, 255, 255));
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    SelectObject(dc, green);
    // The outline uses the selected blue pen and the inside uses the selected green brush. Right
    // 30 and bottom 10 fall outside, as with FillRect.
    Rectangle(dc, 20, 0, 30, 10);  // outline on 20..29, 0..9, inside green
    EXPECT_EQ(GetPixel(dc, 29, 9), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 30, 9), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 25, 5), RGB(0, 255, 0));
    SelectObject(dc, old);
    // Scrolling moves the surface pixels up by 10 and invalidates the band uncovered.
    RECT upd;
    // Moving up by 10 brings the line at row 20 to row 10. Row 20 now holds the white that was at
    // row 30, and upd receives rows 30..39 as top 30, bottom 40.
    ScrollWindowEx(c->hWnd, 0, -10, nullptr, nullptr, 0, &upd, 0);
    EXPECT_EQ(GetPixel(dc, 9, 10), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 9, 20), RGB(255, 255, 255));
    EXPECT_EQ(upd.top, 30);
    EXPECT_EQ(upd.bottom, 40);
    ReleaseDC(c->hWnd, dc);
    DeleteObject(white);
    DeleteObject(blue);
    DeleteObject(green);
}

TEST(Paint, TextMetricsAndAlignment) {
    auto w = NewWindow();
    ShowWindow(w->hWnd, SW_SHOW);
    Recorder* c = NewRecorder(w.get(), 0, 0, 200, 40);
    HDC dc = GetDC(c->hWnd);
    // A height of -12 asks for a 12 pixel font. Ascent and leading can add to it, hence the range
    // 12..16.
    TFont f("Arial", 0, -12);
    SelectObject(dc, f.hFont);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(dc, &tm));
    EXPECT_GE(tm.tmHeight, 12);
    EXPECT_LE(tm.tmHeight, 16);
    SIZE s1, s2;
    GetTextExtentPoint32(dc, "Prova", &s1);
    // Ten extra pixels are spread over one break. "Pro va" has one space, so it must exceed
    // "Prova" by more than the 10 added pixels alone.
    SetTextJustification(dc, 10, 1);
    GetTextExtentPoint32(dc, "Pro va", &s2);
    EXPECT_GT(s2.cx, s1.cx + 10);
    // Switched off so the later "Ab" measurement is not widened.
    SetTextJustification(dc, 0, 0);
    // With TA_UPDATECP, TextOut ignores its (0, 0) and draws at the current position (5, 5), then
    // advances that position by the text width. MoveToEx returns it in cur: 5 plus the width of
    // "Ab".
    SetTextAlign(dc, TA_UPDATECP);
    MoveToEx(dc, 5, 5);
    TextOut(dc, 0, 0, "Ab");
    POINT cur;
    MoveToEx(dc, 0, 0, &cur);
    GetTextExtentPoint32(dc, "Ab", &s1);
    EXPECT_EQ(cur.x, 5 + s1.cx);
    ReleaseDC(c->hWnd, dc);
}

TEST(Messages, KeysReachEventMethodsInWindowsOrder) {
    auto w = NewWindow();
    ShowWindow(w->hWnd, SW_SHOW);
    Recorder* a = NewRecorder(w.get(), 0, 0, 20, 20);
    Recorder* b = NewRecorder(w.get(), 0, 30, 20, 20);
    a->SetFocus();
    // Lets the focus change be delivered before any key is sent.
    QApplication::processEvents();
    QWidget* wa = kolu::kit::Widget(a->hWnd);
    // The key message carries the virtual key 65 of A, and the character message carries lowercase
    // 97. Focus entries come earlier, so only the last two are checked.
    QTest::keyClick(wa, Qt::Key_A, Qt::NoModifier);  // text "a"
    ASSERT_GE(a->log.size(), 2u);
    EXPECT_EQ(a->log[a->log.size() - 2], "KeyDown 65");
    EXPECT_EQ(a->log.back(), "KeyChar 97");
    // A numeric KeyDown ends the message: no KeyChar follows.
    a->answerKeyDown = 0;
    a->log.clear();
    QTest::keyClick(wa, Qt::Key_B);
    EXPECT_EQ(a->log, std::vector<std::string>{"KeyDown 66"});
    // Tab moves the focus (the kit's control key handling) with KillFocus before SetFocus.
    a->answerKeyDown = kolu::Value();
    a->log.clear();
    b->log.clear();
    QTest::keyClick(wa, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(GetFocus(), b->hWnd);
    EXPECT_EQ(a->log.back(), "LostFocus");
    EXPECT_EQ(b->log.back(), "GotFocus");
    EXPECT_EQ(b->gotFrom, a->hWnd);  // WM_SETFOCUS names the window that lost the focus
}

TEST(Messages, MouseClicksDoubleClicksAndWheel) {
    auto w = NewWindow();
    ShowWindow(w->hWnd, SW_SHOW);
    Recorder* a = NewRecorder(w.get(), 0, 0, 50, 50);
    QWidget* wa = kolu::kit::Widget(a->hWnd);
    // QPoint is (x, y), so this clicks column 7, row 3.
    QTest::mouseClick(wa, Qt::LeftButton, Qt::NoModifier, QPoint(7, 3));
    QTest::mouseDClick(wa, Qt::LeftButton, Qt::NoModifier, QPoint(7, 3));
    ASSERT_GE(a->log.size(), 3u);
    EXPECT_EQ(a->log[0], "LButtonDown 3,7");  // row before column
    EXPECT_EQ(a->log[1], "LButtonUp");
    EXPECT_NE(std::find(a->log.begin(), a->log.end(), "LDblClick"), a->log.end());
    a->log.clear();
    // MAKEWPARAM puts the key flags in the low word and the delta in the high word. MK_MBUTTON is
    // 16, and SendMessage runs the handler before returning.
    SendMessage(a->hWnd, WM_MOUSEWHEEL, MAKEWPARAM(MK_MBUTTON, -120), 0);
    EXPECT_EQ(a->log, std::vector<std::string>{"MouseWheel 16 -120"});
}

TEST(Messages, PostedMessagesArriveOnRefresh) {
    auto w = NewWindow();
    Recorder* a = NewRecorder(w.get(), 0, 0, 10, 10);
    // A posted message waits in the queue; only SYSREFRESH delivers it, as the two checks around
    // it show.
    PostMessage(a->hWnd, WM_KEYDOWN, 40, 0);
    EXPECT_TRUE(a->log.empty());
    SYSREFRESH();
    EXPECT_EQ(a->log, std::vector<std::string>{"KeyDown 40"});
}

TEST(Timers, RunFromTheLoopUntilDeactivated) {
    auto w = NewWindow();
    int ticks = 0;
    // A 10-period timer on w whose callback counts ticks into the captured variable.
    TTimer t(10, kolu::Value::callback([&](const std::vector<kolu::Value>&) { return kolu::Value(++ticks); }), w.get());
    t.Activate();
    // Waits in 5 ms slices until two ticks arrive or 10 seconds pass, so slow machines still pass
    // and fast ones stop early.
    for (QDeadlineTimer deadline(10000); ticks < 2 && !deadline.hasExpired();) QTest::qWait(5);
    EXPECT_GE(ticks, 2);
    t.DeActivate();
    int seen = ticks;
    QTest::qWait(40);  // four periods with no tick: nothing to wait for but time
    EXPECT_EQ(ticks, seen);
}

// A 200 x 200 pixel window with its own vertical scroll bar.
static std::unique_ptr<TWindow> WindowWithVerticalBar() {
    TWindow::Options o;
    o.lPixel = true;
    o.nBottom = 200;
    o.nRight = 200;
    o.lVScroll = true;
    return std::unique_ptr<TWindow>(TWindow::New(o));
}

TEST(Scroll, WindowBarsKeepRangePageAndTrackPosition) {
    std::unique_ptr<TWindow> w = WindowWithVerticalBar();
    SCROLLINFO si;
    // The mask tells SetScrollInfo which fields to read; range, page and position are all set
    // here.
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 1;
    si.nMax = 100000;
    si.nPage = 10;
    si.nPos = 70000;
    SetScrollInfo(w->hWnd, SB_VERT, &si, true);
    EXPECT_EQ(GetScrollPos(w->hWnd, SB_VERT), 70000);  // beyond 16 bits
    // A range that fits the page hides the bar, unless SIF_DISABLENOSCROLL keeps it.
    si.fMask = SIF_RANGE | SIF_PAGE;
    // With nMin 1 and nMax 5, the range holds 5 positions, which a page of 10 covers entirely.
    si.nMax = 5;
    SetScrollInfo(w->hWnd, SB_VERT, &si, true);
    auto* rec = kolu::kit::Rec(w->hWnd);
    EXPECT_TRUE(rec->barWidgets[SB_VERT]->isHidden());
    // The flag keeps the bar on screen but disabled, as the next two checks show.
    si.fMask |= SIF_DISABLENOSCROLL;
    SetScrollInfo(w->hWnd, SB_VERT, &si, true);
    EXPECT_FALSE(rec->barWidgets[SB_VERT]->isHidden());
    EXPECT_FALSE(rec->barWidgets[SB_VERT]->isEnabled());
}

// A range without a page (a list of 2 or 3 rows) has the square thumb Windows draws, not one that
// covers half the track; a page still sizes the thumb by the share it shows.
TEST(Scroll, ThumbWithoutAPageIsSquare) {
    std::unique_ptr<TWindow> w = WindowWithVerticalBar();
    ShowWindow(w->hWnd, SW_SHOW);
    QScrollBar* sb = kolu::kit::Rec(w->hWnd)->barWidgets[SB_VERT];
    const auto thumb = [&] { return kolu::kit::ScrollThumb(sb); };
    // SetScrollRange sets no page. For 2, 3 and 500 rows alike, the thumb must be one bar width
    // tall and sit at the track's end after the last position, before a bottom arrow one bar width
    // high, with 2 pixels of slack.
    for (int rows : {2, 3, 500}) {
        SCOPED_TRACE(rows);
        SetScrollRange(w->hWnd, SB_VERT, 1, rows, true);
        SetScrollPos(w->hWnd, SB_VERT, rows, true);
        const QRect t = thumb();
        EXPECT_EQ(t.height(), sb->width());
        EXPECT_GE(t.bottom(), sb->height() - sb->width() - 2);  // at the end of the track
    }
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = 99;
    si.nPage = 50;
    si.nPos = 0;
    SetScrollInfo(w->hWnd, SB_VERT, &si, true);
    // A page of 50 over 100 values shows half the range, so the thumb outgrows the square.
    EXPECT_GT(thumb().height(), 2 * sb->width());
}

// Qt's own dialogs speak Italian in this program: the file dialog's buttons and labels.
TEST(Look, QtsOwnFileDialogSpeaksItalian) {
    // The kit's application must exist before any QWidget such as the dialog is built.
    kolu::kit::EnsureApp();
    QFileDialog dlg(nullptr, QStringLiteral("Ripristina dati da"));
    // The non-native dialog is made of Qt widgets, which findChildren can then search.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList texts;
    for (QAbstractButton* b : dlg.findChildren<QAbstractButton*>()) texts << b->text();
    for (QLabel* l : dlg.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("&Apri"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Annulla"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Cancel")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Look in:")));
}

// Qt sizes the file dialog's detail columns for English words: in Italian every column after the
// name holds its whole title and whatever the folder puts in it (a table is a "Documento Xbase", an
// index of ours of a kind unknown, "Sconosciuto"), however narrow it started (Qt's widths, or those
// kept from an earlier dialog), and the columns stay in sight.
TEST(Look, FileDialogColumnsHoldTheirItalianWords) {
    kolu::kit::EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir(QStringLiteral("STAMPE"));
    std::ofstream((dir.path() + QStringLiteral("/MAGCONS.DBF")).toStdString()) << "x";
    std::ofstream((dir.path() + QStringLiteral("/MAGCONS.NTX")).toStdString(), std::ios::binary) << std::string("\0\1\2\3", 4);
    QFileDialog dlg(nullptr, QStringLiteral("Stampa su file"), dir.path());
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setViewMode(QFileDialog::Detail);
    auto* view = dlg.findChild<QTreeView*>();
    auto* files = dlg.findChild<QFileSystemModel*>();
    ASSERT_TRUE(view && files);
    QHeaderView* header = view->header();
    // Starts every column after the name at 30 pixels, narrower than any of the words checked
    // below.
    for (int c = 1; c < header->count(); ++c) header->resizeSection(c, 30);
    bool loaded = false;
    // QFileSystemModel reads the folder in the background and signals directoryLoaded when done.
    // The loop polls for it for up to 20 seconds.
    QObject::connect(files, &QFileSystemModel::directoryLoaded, &dlg, [&] { loaded = true; });
    dlg.show();
    QDeadlineTimer deadline(20000);
    while (!loaded && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(loaded);
    QCoreApplication::processEvents();

    QStringList shown;
    // Cells are measured with the view's font and titles with the header's, and each section must
    // be strictly wider than its text.
    const QFontMetrics cells(view->font()), titles(header->font());
    for (int c = 1; c < header->count(); ++c) {
        const QString title = header->model()->headerData(c, Qt::Horizontal).toString();
        shown << title;
        EXPECT_GT(header->sectionSize(c), titles.horizontalAdvance(title)) << title.toStdString();
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QString text = view->model()->index(row, c, view->rootIndex()).data().toString();
            shown << text;
            EXPECT_GT(header->sectionSize(c), cells.horizontalAdvance(text)) << text.toStdString();
        }
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("Dimensione"))) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Sconosciuto"))) << shown.join(QLatin1Char('|')).toStdString();
    // Total header length within the viewport means no column is pushed out of sight.
    EXPECT_LE(header->length(), view->viewport()->width());
}

TEST(Menus, EntriesEnableCheckRemoveAndTrackScripted) {
    HMENU bar = CreateMenu();
    HMENU pop = CreatePopupMenu();
    // The popup's handle travels as the entry's id.
    AppendMenu(bar, MF_POPUP, std::uintptr_t(pop), "&Archivi");
    AppendMenu(pop, MF_STRING, 16384, "&Produzioni...");
    // An entry with no text becomes the separator that e[1] checks.
    AppendMenu(pop, MF_STRING, 16385, std::nullopt);
    AppendMenu(pop, MF_STRING, 16386, "&Esci");
    // EnableMenuItem returns the previous state. The entry was enabled (0) when reached through
    // the bar's submenu, and it reads as true once it has been disabled.
    EXPECT_FALSE(EnableMenuItem(bar, 16386, MF_DISABLED));  // found through the submenu
    EXPECT_TRUE(EnableMenuItem(pop, 16386, MF_ENABLED));
    CheckMenuItem(pop, 16384, MF_CHECKED);
    auto e = kolu::kit::MenuEntries(pop);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_TRUE(e[0].checked);
    EXPECT_TRUE(e[1].separator);
    // Removing by command id drops the separator and leaves 2 entries.
    EXPECT_TRUE(RemoveMenu(pop, 16385, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(pop), 2);

    // The window routes commands to its menu object and shows entry messages.
    struct Menu : kolu::kit::MenuBase {
        std::vector<int> commands;
        int inits = 0;
        void Command(int id) override { commands.push_back(id); }
        void Initiate() override { ++inits; }
        std::optional<std::string> ItemMessage(int id) override {
            // Only 16384 has a status message; every other id yields none.
            if (id == 16384) return std::string("Gestione produzioni");
            return std::nullopt;
        }
    } menu;
    menu.hMenu = bar;
    TWindow::Options o;
    o.oMenu = &menu;
    o.lPixel = true;
    // Creating the window with oMenu set links menu.oWnd to it and attaches the bar.
    std::unique_ptr<TWindow> w(TWindow::New(o));
    EXPECT_EQ(menu.oWnd, w.get());
    EXPECT_EQ(GetMenu(w->hWnd), bar);
    // The scripted choice answers the next TrackPopupMenu without a user. Initiate runs once
    // during tracking, and the command arrives only through SYSREFRESH.
    kolu::kit::ScriptNextPopupChoice(16386);
    TrackPopupMenu(pop, TPM_RIGHTBUTTON, 10, 10, 0, w->hWnd);
    EXPECT_EQ(menu.inits, 1);
    SYSREFRESH();
    EXPECT_EQ(menu.commands, std::vector<int>{16386});
    DestroyMenu(bar);
}

TEST(Seam, ScriptedAnswersAndRecords) {
    kolu::kit::SeamScript s;
    // Each MessageBox takes one answer from the front of the queue.
    s.boxAnswers = {IDNO};
    EXPECT_EQ(MessageBox(0, "Annullo le modifiche?", "Attenzione", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBox(0, "x", "y", MB_YESNO | MB_DEFBUTTON2), IDNO);  // empty queue: the default button
    // With nothing queued and no default flag, the first button, OK, is returned.
    EXPECT_EQ(MessageBox(0, "x", "y", MB_OKCANCEL), IDOK);
    s.fileAnswers = {"/tmp/a.zip"};
    EXPECT_EQ(CGETFILE("File ZIP (*.zip)|*.zip", "Salva", 0, "", true), "/tmp/a.zip");
    // The file answers are used up, so this call returns "".
    EXPECT_EQ(CGETFILE("File ZIP (*.zip)|*.zip", "Apri"), "");
    EXPECT_TRUE(Beep(440, 55));
    // A ShellExecute result above 32 means success. The target is recorded exactly as given.
    EXPECT_GT(SHELLEXECUTE(0, "open", "mailto:a@b.it?subject=x;rm -rf"), 32);
    // Seven records: three boxes, two file requests (indices 3 and 4), the beep and the shell
    // call.
    ASSERT_EQ(s.shown.size(), 7u);
    EXPECT_EQ(s.shown[0].text, "Annullo le modifiche?");
    EXPECT_EQ(s.shown[4].kind, "getfile");
    EXPECT_EQ(s.shown[6].text, "mailto:a@b.it?subject=x;rm -rf");
}

TEST(Bar, ButtonPlacesFollowGroups) {
    auto w = NewWindow();
    auto* bar = TBar::New(w.get(), 70, 60, false, "TOP", true, true);
    EXPECT_EQ(w->oBar, bar);
    // With true, GetBtnLeft starts a new group: after one button of 70, the place moves by 70 plus
    // nGroupSep, or by 70 alone without a group.
    int x1 = bar->GetBtnLeft(false);
    auto* b1 = new TControl;
    bar->Add(b1, 0, false);
    int x2 = bar->GetBtnLeft(true);
    EXPECT_EQ(x2, x1 + 70 + bar->nGroupSep);
    int x2n = bar->GetBtnLeft(false);
    EXPECT_EQ(x2n, x1 + 70);
    EXPECT_EQ(bar->GetBtnTop(false), 2);
}

TEST(Paint, APaintAfterScrollingRedrawsOnlyTheUncoveredBand) {
    auto w = NewWindow();
    ShowWindow(w->hWnd, SW_SHOW);
    struct Fill : TControl {
        COLORREF colour = RGB(255, 0, 0);
        // Reporting the background as erased leaves the moved pixels untouched.
        kolu::Value EraseBkGnd(HDC) override { return 1; }
        kolu::Value Paint() override {
            RECT rc = GetCliRect();
            HBRUSH b = CreateSolidBrush(colour);
            FillRect(hDC, &rc, b);
            DeleteObject(b);
            return {};
        }
    };
    auto* c = new Fill;
    c->oWnd = w.get();
    c->nStyle = WS_CHILD | WS_VISIBLE;
    c->nBottom = 39;
    c->nRight = 39;
    TControl::Register("TFILL");
    c->Create("TFill");
    w->AddControl(c);
    UpdateWindow(c->hWnd);
    EXPECT_EQ(Px(c->hWnd, 5, 35), 0xFF0000u);
    // The new colour tells repainted pixels apart from moved ones.
    c->colour = RGB(0, 0, 255);
    // SW_INVALIDATE marks the uncovered rows 30..39. Paint fills the whole client rectangle, so
    // red surviving at row 25 (moved up from 35) shows the drawing is clipped to that band.
    ScrollWindowEx(c->hWnd, 0, -10, nullptr, nullptr, 0, nullptr, SW_INVALIDATE);
    UpdateWindow(c->hWnd);
    EXPECT_EQ(Px(c->hWnd, 5, 25), 0xFF0000u);  // moved pixels kept
    EXPECT_EQ(Px(c->hWnd, 5, 30), 0x0000FFu);  // the band below is painted again
    EXPECT_EQ(Px(c->hWnd, 5, 39), 0x0000FFu);
}
