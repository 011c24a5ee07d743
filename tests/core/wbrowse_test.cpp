// The list grid over a table: navigation edge cases, painting read back from the surface, thumb
// tracking beyond 16 bits, the row count shrinking under it, and rows deleted by another copy
// between paints.
#include <QScrollBar>

#include "core/taso.h"
#include "core_fixture.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "engine/dberror.h"
#include "runtime/xbase.h"
#include "ui/scrollbar.h"
#include "ui/wbrowse.h"
#include "ui_fixture.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

// Names N000001, N000002, ... so that key number k is record k.
std::string NameOf(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "N%06d", i);
    return b;
}

class Grid : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        TFont probe("Arial", 0, -12);
        HDC dc = CreateCompatibleDC(0);
        SelectObject(dc, probe.hFont);
        h = GETTEXTHEIGHT(0, dc);
        DeleteDC(dc);
        r = h + 1;
    }
    void TearDown() override {
        delete dlg;
        CLOSEALL();
        ScratchData::TearDown();
    }

    // The table NOMI with its 40-character name order, open shared in the current slot.
    void MakeTable(int rows, const std::vector<std::string>& names = {}) {
        db::CreateTable("NOMI", {{"NOME", 'C', 40, 0}, {"NOTE", 'C', 20, 0}});
        db::Use("NOMI", "", false, false, false);
        db::WorkArea& a = db::Current();
        const int n = names.empty() ? rows : int(names.size());
        for (int i = 1; i <= n; ++i) {
            a.append();
            a.fieldPut(0, names.empty() ? NameOf(i) : names[size_t(i - 1)]);
        }
        a.commit();
        // As the farm tables' orders are built: deleted rows have no key.
        db::OrdCondSet(a, "!DELETED()", db::CompileBlock("!DELETED()"), false);
        ORDBUILD("NOMI", "", "NOME", Value());
        DBCLOSE();
        DBOPEN(false, "", "NOMI", "", true, false);
        ORDADD("NOMI");
    }

    // A grid of `rows` whole screen rows (with headers) in a dialog built in code.
    void MakeGrid(int rows, int width = 300) {
        TDialog::Options o;
        o.lPixel = true;
        o.nBottom = 599;
        o.nRight = 599;
        o.cTitle = "Prova";
        dlg = new TDialog(o);
        db::WorkArea* a = &db::Current();
        brw = TWBrowse::New(0, 0, width, rows * r + h + 2,
                            Value::callback([a](const std::vector<Value>&) {
                                return Value::array({a->fieldGet(0), ""});
                            }),
                            {"Nome", ""}, {200, 0}, dlg,
                            Value::callback([this](const std::vector<Value>&) {
                                ++changes;
                                return Value();
                            }),
                            Value::callback([this](const std::vector<Value>& args) {
                                doubleClicks.push_back(args);
                                return Value();
                            }));
        TDialog::Activation act;
        act.lModal = false;
        dlg->Activate(act);
        uitest::Pump(50);
        changes = 0;
    }

    uint32_t Key() { return db::OrdKeyNo(db::Current()); }
    std::string Name() { return ALLTRIM(db::Current().fieldGet(0).text()); }
    void GoKey(int k, int rowPos) {
        db::OrdKeyGoto(db::Current(), uint32_t(k));
        brw->nRowPos = rowPos;
        brw->Stabilize(false);
        changes = 0;
    }
    QImage Shown() { return kolu::kit::SurfaceImage(brw->hWnd).convertToFormat(QImage::Format_RGB32); }
    // The pixel rows of screen row k (with headers).
    QRect RowRect(int k, int width = 150) { return QRect(2, k * r + 1, width, r - 1); }

    TDialog* dlg = nullptr;
    TWBrowse* brw = nullptr;
    int h = 0, r = 0;
    int changes = 0;
    std::vector<std::vector<Value>> doubleClicks;
};

struct Expect {
    int key, rowPos;
};

}  // namespace

TEST_F(Grid, ShortTableKeepsEmptyRowsAndStopsAtItsEnds) {
    MakeTable(3);
    MakeGrid(10);
    EXPECT_EQ(brw->nRowCount(), 10);
    GoKey(2, 7);
    EXPECT_EQ(brw->nRowPos, 2);
    brw->GoDown();
    EXPECT_EQ(Key(), 3u);
    EXPECT_EQ(changes, 1);
    brw->GoDown();  // nothing below: no move, no bChange
    brw->GoBottom();
    EXPECT_EQ(Key(), 3u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(brw->nRowPos, 3);
    brw->GoTop();
    EXPECT_EQ(Key(), 1u);
    EXPECT_EQ(changes, 2);
    brw->GoTop();  // Home on the first row
    brw->GoUp();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(brw->VBar()->GetPos(), 1);
}

TEST_F(Grid, StabilizeKeepsTheScreenRowWithinTheRules) {
    MakeTable(100);
    MakeGrid(10);
    GoKey(95, 3);  // record 100 on the last screen row
    EXPECT_EQ(brw->nRowPos, 5);
    GoKey(4, 7);  // rows deleted above
    EXPECT_EQ(brw->nRowPos, 4);
    GoKey(50, 6);
    EXPECT_EQ(brw->nRowPos, 6);
    EXPECT_EQ(brw->VBar()->GetPos(), 50);
    EXPECT_EQ(brw->VBar()->nMax, 100);
}

TEST_F(Grid, PageMovesFollowWhatTheTableReallyMoved) {
    MakeTable(25);
    MakeGrid(10);
    GoKey(1, 1);
    for (Expect e : {Expect{11, 1}, Expect{21, 6}, Expect{25, 10}}) {
        brw->PageDown();
        EXPECT_EQ(int(Key()), e.key);
        EXPECT_EQ(brw->VBar()->GetPos(), e.key);
        EXPECT_EQ(brw->nRowPos, e.rowPos);
    }
    brw->PageDown();  // at the end: nothing
    EXPECT_EQ(changes, 3);
    GoKey(5, 5);
    brw->PageUp();
    EXPECT_EQ(Key(), 1u);
    EXPECT_EQ(brw->nRowPos, 1);
    EXPECT_EQ(brw->VBar()->GetPos(), 1);
    brw->PageUp();
    EXPECT_EQ(changes, 1);
}

TEST_F(Grid, EmptyTableAndOneKeyScope) {
    MakeTable(0);
    MakeGrid(10);
    EXPECT_EQ(brw->VBar()->nMax, 0);
    EXPECT_EQ(brw->nRowPos, 1);
    auto* rec = kolu::kit::Rec(brw->hWnd);
    EXPECT_FALSE(rec->barWidgets[SB_VERT]->isHidden());  // an empty list: visible, disabled
    EXPECT_FALSE(rec->barWidgets[SB_VERT]->isEnabled());
    for (int vk : {VK_DOWN, VK_UP, VK_NEXT, VK_PRIOR, VK_HOME, VK_END}) brw->KeyDown(vk, 0);
    brw->LButtonDown(3 * r + 2, 20, 0);
    EXPECT_EQ(changes, 0);
    brw->KeyDown(VK_RETURN, 0);  // Enter still runs the double-click action
    ASSERT_EQ(doubleClicks.size(), 1u);
    EXPECT_EQ(doubleClicks[0][0].num(), 0);
    // Only the header band is painted.
    const QImage img = uitest::Surface(brw);
    EXPECT_EQ(uitest::Pixel(img, 50, r), 0u);
    const COLORREF pane = GetSysColor(COLOR_WINDOW);
    EXPECT_EQ(uitest::Pixel(img, 50, 3 * r), QRgb(GetRValue(pane) << 16 | GetGValue(pane) << 8 | GetBValue(pane)));
    EXPECT_EQ(uitest::DarkPixels(img, RowRect(1)), 0);

    delete dlg;
    dlg = nullptr;
    CLOSEALL();
    MakeTable(20);
    db::OrdScope(db::Current(), 0, Value(NameOf(7)));
    db::OrdScope(db::Current(), 1, Value(NameOf(7)));
    db::Current().goTop();
    MakeGrid(10);
    EXPECT_EQ(brw->VBar()->nMax, 1);
    EXPECT_EQ(brw->VBar()->GetPos(), 1);
    for (int vk : {VK_DOWN, VK_UP, VK_NEXT, VK_PRIOR, VK_HOME, VK_END}) brw->KeyDown(vk, 0);
    EXPECT_EQ(Name(), NameOf(7));
    EXPECT_EQ(changes, 0);
}

TEST_F(Grid, MouseAndWheelMoveTheRowTheyReallyReach) {
    MakeTable(30);
    MakeGrid(10);
    GoKey(1, 1);
    brw->LButtonDown(4 * r + 3, 20, 0);  // screen row 4
    EXPECT_EQ(Key(), 4u);
    EXPECT_EQ(brw->nRowPos, 4);
    EXPECT_EQ(brw->VBar()->GetPos(), 4);
    EXPECT_EQ(changes, 1);
    brw->LButtonDown(2, 20, 0);  // the header band: no action, no move
    EXPECT_EQ(Key(), 4u);
    brw->LButtonDown(4 * r + 3, 280, 0);  // right of the columns
    EXPECT_EQ(changes, 1);
    brw->LDblClick(6 * r + 3, 20, 0);
    ASSERT_EQ(doubleClicks.size(), 1u);
    brw->MouseWheel(0, -120, 0, 0);
    EXPECT_EQ(Key(), 5u);
    brw->MouseWheel(MK_MBUTTON, -120, 0, 0);
    EXPECT_EQ(Key(), 15u);
    brw->MouseWheel(MK_MBUTTON, 120, 0, 0);
    EXPECT_EQ(Key(), 5u);
    brw->MouseWheel(0, 120, 0, 0);
    EXPECT_EQ(Key(), 4u);
}

TEST_F(Grid, PaintingGeometryColoursAndTriangle) {
    MakeTable(5);
    MakeGrid(10);
    brw->nColOrder = 1;
    GoKey(2, 2);
    brw->LostFocus(0);
    QImage img = uitest::Surface(brw);
    const QRgb shadow = GetSysColor(COLOR_BTNSHADOW);
    const auto bgr = [](COLORREF c) { return QRgb(GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c)); };
    // Header band: black frame bottom at r, data rows r + 1 high with their bottom lines.
    EXPECT_EQ(uitest::Pixel(img, 50, r), 0u);
    EXPECT_EQ(uitest::Pixel(img, 50, 2 * r), bgr(shadow));
    EXPECT_EQ(uitest::Pixel(img, 50, 3 * r), bgr(shadow));
    EXPECT_EQ(uitest::Pixel(img, 50, 6 * r), bgr(shadow));
    EXPECT_NE(uitest::Pixel(img, 50, 7 * r), bgr(shadow));  // below the 5 rows: background
    // Gradient: blue-tinted band inside the header.
    const QRgb band = uitest::Pixel(img, 50, h / 2);
    EXPECT_GT(qBlue(band), qRed(band));
    // The current row without focus: grey; with focus: the highlight colour.
    EXPECT_EQ(uitest::Pixel(img, 150, 2 * r + r / 2), 0x808080u);
    EXPECT_GT(uitest::DarkPixels(img, RowRect(1)), 5);  // text of row 1
    brw->GotFocus(0);
    img = Shown();
    EXPECT_EQ(uitest::Pixel(img, 150, 2 * r + r / 2), bgr(GetSysColor(COLOR_HIGHLIGHT)));
    // Sort triangle of column 1 (right edge 200): corners (189, 4), (195, 4), (192, 10).
    EXPECT_EQ(uitest::Pixel(img, 189, 4), 0x808080u);
    EXPECT_EQ(uitest::Pixel(img, 192, 4), 0x808080u);
    EXPECT_EQ(uitest::Pixel(img, 195, 4), 0xFFFFFFu);
    EXPECT_EQ(uitest::Pixel(img, 192, 10), 0x808080u);
}

TEST_F(Grid, OneRowMoveScrollsTheDataPixelsOnly) {
    MakeTable(30);
    MakeGrid(10);
    GoKey(10, 10);
    uitest::Surface(brw);
    const QImage before = Shown();
    brw->GoDown();
    const QImage after = Shown();
    EXPECT_EQ(Key(), 11u);
    EXPECT_EQ(brw->nRowPos, 10);
    // The header did not move; screen rows 1 to 8 now show what rows 2 to 9 showed.
    EXPECT_EQ(after.copy(0, 0, 280, r + 1), before.copy(0, 0, 280, r + 1));
    EXPECT_EQ(after.copy(0, r + 1, 280, 8 * r), before.copy(0, 2 * r + 1, 280, 8 * r));
    EXPECT_NE(after.copy(RowRect(1)), before.copy(RowRect(1)));
    // And a full repaint agrees with the scrolled pixels.
    const QImage full = uitest::Surface(brw);
    EXPECT_EQ(after.copy(0, 0, 280, 11 * r), full.copy(0, 0, 280, 11 * r));
    brw->GoUp();
    brw->GoUp();
    EXPECT_EQ(brw->nRowPos, 8);
}

TEST_F(Grid, ThumbTrackingUsesTheWholePosition) {
    MakeTable(100000);
    MakeGrid(10);
    auto* sb = kolu::kit::Rec(brw->hWnd)->barWidgets[SB_VERT].data();
    ASSERT_NE(sb, nullptr);
    sb->setSliderDown(true);
    sb->setSliderPosition(70000);  // the message carries 70000 & 0xFFFF
    sb->setSliderDown(false);
    EXPECT_EQ(Key(), 70000u);
    EXPECT_EQ(Name(), NameOf(70000));
    EXPECT_EQ(brw->VBar()->GetPos(), 70000);
    EXPECT_EQ(brw->nRowPos, 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(Grid, RowCountShrinkingUnderThePaint) {
    MakeTable(20);
    MakeGrid(10);
    GoKey(20, 10);
    // Another work area (as another copy would) deletes the last ten rows.
    db::Select(0);
    DBOPEN(false, "", "NOMI", "OTHER", true, false);
    ORDADD("NOMI");
    for (int k = 11; k <= 20; ++k) {
        EXPECT_TRUE(db::Seek(db::Current(), Value(NameOf(k))));
        DBDEL();
    }
    DBCLOSE();
    db::SelectAlias("NOMI");
    uitest::Surface(brw);  // the paint reads the new count; the bar keeps within it
    EXPECT_EQ(brw->VBar()->nMax, 10);
    EXPECT_EQ(brw->VBar()->GetPos(), 10);
    EXPECT_GE(brw->nRowPos, 1);
    EXPECT_LE(brw->nRowPos, 10);
    brw->Stabilize(false);
    EXPECT_EQ(Name(), NameOf(10));
    EXPECT_EQ(brw->nRowPos, 10);
    EXPECT_EQ(brw->VBar()->GetPos(), 10);
}

TEST_F(Grid, DeletesByAnotherCopyBetweenPaints) {
    MakeTable(30);
    MakeGrid(10);
    auto deleteKeys = [&](std::vector<int> keys) {
        std::vector<std::string> args{"delete", "NOMI"};
        for (int k : keys) args.push_back(NameOf(k));
        EXPECT_EQ(Join(Spawn(args)), 0);
    };
    // Above the current row, at the top: the current row moves up the screen, the record stays.
    GoKey(4, 4);
    const uint32_t rec4 = db::Current().recNo();
    deleteKeys({1, 2});
    uitest::Surface(brw);
    EXPECT_EQ(db::Current().recNo(), rec4);
    EXPECT_EQ(brw->nRowPos, 2);
    EXPECT_GT(uitest::DarkPixels(Shown(), RowRect(1)), 5);
    // Below it: fewer rows shown; a move down that finds nothing draws and calls nothing.
    GoKey(25, 5);  // N000027 (keys renumbered after the deletes), on screen row 7
    const uint32_t rec = db::Current().recNo();
    const int row = brw->nRowPos;
    deleteKeys({28, 29, 30});
    const QImage img = uitest::Surface(brw);
    EXPECT_EQ(db::Current().recNo(), rec);
    EXPECT_EQ(brw->nRowPos, row);
    EXPECT_EQ(uitest::DarkPixels(img, RowRect(row + 1)), 0);
    brw->GoDown();
    EXPECT_EQ(db::Current().recNo(), rec);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Shown(), img);
    // The current record itself: the next Stabilize moves to the last one.
    deleteKeys({27});
    uitest::Surface(brw);
    brw->Stabilize(false);
    EXPECT_EQ(Name(), NameOf(26));
}

// A read error in the middle of a paint (a row's cells, or a skip to the next row, raised as the
// engine raises it) breaks the paint; the current record is the one the paint found, and the
// next paint draws the same rows again.
TEST_F(Grid, AReadErrorInAPaintPutsTheCursorBack) {
    MakeTable(30);
    MakeGrid(10);
    GoKey(15, 5);
    const uint32_t rec = db::Current().recNo();
    const QImage before = uitest::Surface(brw);
    auto readError = [] {
        db::Raise({.gen = db::EG_READ, .sub = db::SC_READ, .os = 5, .file = "NOMI.DBF", .operation = "READ"});
    };
    const Value line = brw->bLine, skip = brw->bSkip;
    int lines = 0, skips = 0, failLine = 0, failSkip = 0;
    brw->bLine = Value::callback([&](const std::vector<Value>& a) {
        if (++lines == failLine) readError();
        return line.call(a);
    });
    brw->bSkip = Value::callback([&](const std::vector<Value>& a) {
        if (++skips == failSkip) readError();
        return skip.call(a);
    });
    kolu::kit::SeamScript script;  // the error's message
    struct Case {
        int line, skip;
    };
    for (const Case c : {Case{3, 0}, Case{10, 0}, Case{0, 2}, Case{0, 7}}) {
        SCOPED_TRACE(testing::Message() << c.line << " " << c.skip);
        lines = skips = 0;
        failLine = c.line;
        failSkip = c.skip;
        // The break comes out of the paint or, from a paint message, out of the next loop.
        EXPECT_THROW(
            {
                uitest::Surface(brw);
                kolu::kit::RethrowPending();
            },
            kolu::Break);
        EXPECT_EQ(db::Current().recNo(), rec);
        EXPECT_EQ(brw->nRowPos, 5);
    }
    EXPECT_EQ(script.shown.size(), 4u);
    failLine = failSkip = 0;
    EXPECT_EQ(uitest::Surface(brw), before);
    EXPECT_EQ(db::Current().recNo(), rec);
}

// ---- typed searches ----

namespace {

const std::vector<std::string> kSurnames{"VERNA", "ROSSINI", "BIANCHI", "RUSSO", "BIONDI", "VERDI", "ROSSI"};

}  // namespace

TEST_F(Grid, KeySearchGrowsDropsAndRestartsTheTypedText) {
    MakeTable(0, kSurnames);
    MakeGrid(5);
    KEYSEARCH();
    struct Step {
        int key;
        const char* prefix;
        const char* expect;
    };
    const Step steps[] = {
        {'r', "", "ROSSI"},   {'o', "", "ROSSI"},   {'s', "", "ROSSI"},  // three letters
        {'x', "", "ROSSI"},                                          // dropped: nothing continues
        {'s', "", "ROSSI"},   {'i', "", "ROSSI"},   {'n', "", "ROSSINI"},
        {VK_BACK, "", "ROSSI"},                                      // "ROSSI" again
        {200, "", "ROSSI"},   {13, "", "ROSSI"},    {31, "", "ROSSI"},  {127, "", "ROSSI"},
    };
    for (const Step& s : steps) {
        KEYSEARCH(brw, s.key, s.prefix);
        EXPECT_EQ(Name(), s.expect) << "key " << s.key;
        EXPECT_EQ(brw->VBar()->GetPos(), int(Key()));
    }
    // Moving the selection starts a new search.
    brw->GoDown();
    KEYSEARCH(brw, 'v');
    EXPECT_EQ(Name(), "VERDI");
    // Backspace with an empty buffer seeks the prefix alone.
    brw->GoTop();
    KEYSEARCH(brw, VK_BACK, "RU");
    EXPECT_EQ(Name(), "RUSSO");
}

TEST_F(Grid, KeySeekWalksThroughTheRowsOfOneLetter) {
    MakeTable(0, kSurnames);
    MakeGrid(5);
    for (const char* expect : {"ROSSI", "ROSSINI", "RUSSO", "ROSSI"}) {
        KEYSEEK(brw, 'r');
        EXPECT_EQ(Name(), expect);
        EXPECT_EQ(brw->VBar()->GetPos(), int(Key()));
    }
    EXPECT_EQ(brw->nRowPos, 1);
    for (int key : {int('z'), 8, 13, 200}) KEYSEEK(brw, key);
    EXPECT_EQ(Name(), "ROSSI");
}

TEST_F(Grid, KeyLocateScansByFieldAndWrapsAround) {
    MakeTable(0, kSurnames);
    MakeGrid(5);
    for (const char* expect : {"VERDI", "VERNA", "VERDI"}) {
        KEYLOCATE(brw, 'v', "NOME");
        EXPECT_EQ(Name(), expect);
    }
    const int before = changes;
    for (int key : {int('z'), 8, 13, 200}) KEYLOCATE(brw, key, "NOME");
    EXPECT_EQ(Name(), "VERDI");
    EXPECT_EQ(changes, before);
}

TEST_F(Grid, ListFormBindsTemplateControl101) {
    kolu::kit::AddResource("GRIGLIA", "RC",
                           "GRIGLIA DIALOG 0, 0, 250, 200\n"
                           "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           " CONTROL \"\", 101, \"TWBrowse\", WS_BORDER | WS_VSCROLL | WS_TABSTOP, 10, 10, 230, 150\n"
                           " PUSHBUTTON \"&Chiudi\", 201, 10, 175, 40, 15\n"
                           "END\n");
    MakeTable(40);
    db::WorkArea* a = &db::Current();
    dlg = TDialog::New("", "GRIGLIA");
    std::vector<std::vector<Value>> opened;
    brw = TWBrowse::ReDefine(
        101, Value::callback([a](const std::vector<Value>&) { return Value::array({a->fieldGet(0), a->fieldGet(1), ""}); }),
        dlg, {"Nome", "Note", ""}, {120, 60, 0}, {},
        Value::callback([&](const std::vector<Value>& args) {
            opened.push_back(args);
            return Value();
        }));
    brw->aJustify = {false, true, false};
    EXPECT_EQ(brw->VBar(), nullptr);
    brw->Stabilize();  // before the dialog starts: nothing
    TDialog::Activation act;
    act.lModal = false;
    dlg->Activate(act);
    uitest::Pump(50);
    ASSERT_NE(brw->hWnd, 0);
    EXPECT_EQ(brw->aColSizes, (std::vector<int>{120, 60}));  // the filler width is dropped
    EXPECT_FALSE(brw->lHScroll);
    EXPECT_EQ(brw->VBar()->nMax, 40);
    EXPECT_EQ(Key(), 1u);
    // Whole rows: the fitted height leaves less than a row below the last one.
    RECT rc = brw->GetCliRect();
    EXPECT_LT(rc.bottom - (h + 2) - brw->nRowCount() * r, r);
    // Enter and a double click both open the current row; End goes to the last.
    brw->KeyDown(VK_END, 0);
    EXPECT_EQ(Key(), 40u);
    EXPECT_EQ(brw->nRowPos, brw->nRowCount());
    brw->KeyDown(VK_RETURN, 0);
    ASSERT_EQ(opened.size(), 1u);
    // An append by the caller, then Stabilize: the grid follows the new row.
    DBAPP();
    a->fieldPut(0, "N000020A");
    a->commit();
    a->unlockAll();
    brw->Stabilize(false);
    EXPECT_EQ(Name(), "N000020A");
    EXPECT_EQ(brw->VBar()->GetPos(), 21);
    EXPECT_EQ(brw->VBar()->nMax, 41);
}

TEST_F(Grid, ColumnScrollingStopsBeforeANegativeLastColumn) {
    MakeTable(5);
    TWindow* w = uitest::MakeWindow(400, 300);
    db::WorkArea* a = &db::Current();
    // Built under a window that exists: column scrolling is on.
    brw = TWBrowse::New(0, 0, 300, 200, Value::callback([a](const std::vector<Value>&) {
                            return Value::array({a->fieldGet(0), "b", "c", "d"});
                        }),
                        {"A", "B", "C", "D"}, {150, 150, 150, 0}, w);
    int colChanges = 0;
    brw->bColChange = Value::callback([&](const std::vector<Value>&) {
        ++colChanges;
        return Value();
    });
    EXPECT_TRUE(brw->lHScroll);
    uitest::Surface(brw);  // the first paint makes the last width 300 - 21 - 450
    EXPECT_LT(brw->aColSizes.back(), 0);
    for (int i = 0; i < 5; ++i) brw->KeyDown(VK_RIGHT, 0);
    EXPECT_EQ(brw->nColPos, 3);
    EXPECT_EQ(brw->HBar()->GetPos(), 3);
    EXPECT_EQ(colChanges, 2);
    brw->KeyDown(VK_LEFT, 0);
    EXPECT_EQ(brw->nColPos, 2);
    EXPECT_EQ(brw->nAtCol(10), 2);  // counted from the first column shown
    EXPECT_FALSE(brw->IsColVisible(1));
    brw->HScroll(MAKEWPARAM(SB_THUMBTRACK, 1), 0);
    EXPECT_EQ(brw->nColPos, 1);
    EXPECT_EQ(colChanges, 4);
    delete w;
    brw = nullptr;
}

// A right-aligned value one minus sign too wide for its column is not drawn as its positive twin
// with the sign clipped away, but as asterisks; the positive value that fits is drawn as it is.
TEST_F(Grid, ValueTooWideForItsColumnShowsThatItDoesNotFit) {
    MakeTable(2);  // row 2 is drawn in the normal colours
    TFont font("Arial", 0, -12);
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, font.hFont);
    SIZE positive{}, stars{};
    GetTextExtentPoint32(dc, "985.445", &positive);
    GetTextExtentPoint32(dc, "*", &stars);
    DeleteDC(dc);
    const int width = positive.cx + 5;  // the cell's text box is the column less 4 pixels
    const auto cell = [&](const std::string& text) {
        TDialog::Options o;
        o.lPixel = true;
        o.nBottom = 299;
        o.nRight = 299;
        o.cTitle = "Prova";
        std::unique_ptr<TDialog> d(new TDialog(o));
        TWBrowse* b = TWBrowse::New(0, 0, 200, 5 * r + h + 2,
                                    Value::callback([text](const std::vector<Value>&) { return Value::array({text, ""}); }),
                                    {"GIAC", ""}, {width, 0}, d.get());
        b->aJustify = {Value(true), Value(false)};
        TDialog::Activation act;
        act.lModal = false;
        d->Activate(act);
        uitest::Pump(50);
        b->LostFocus(0);
        QImage img = uitest::Surface(b).copy(QRect(1, 2 * r + 1, width - 2, r - 1));
        d->End();
        uitest::Pump(10);
        return img;
    };
    const QImage minus = cell("-985.445"), plus = cell("985.445");
    EXPECT_NE(minus, plus);
    EXPECT_GT(uitest::DarkPixels(plus, plus.rect()), 20);
    // Asterisks across the cell: ink in its left half too, where the clipped digits would start.
    EXPECT_GT(uitest::DarkPixels(minus, QRect(0, 0, stars.cx * 2, r - 1)), 0);
}

// A header wider than its cell in our font ("DURATA" over 51 pixels) is drawn whole, condensed to
// fit, not with its first letter cut off at the cell's left edge; one that fits is untouched.
TEST_F(Grid, HeaderWiderThanItsCellIsDrawnWhole) {
    MakeTable(2);
    TDialog::Options o;
    o.lPixel = true;
    o.nBottom = 299;
    o.nRight = 299;
    o.cTitle = "Prova";
    dlg = new TDialog(o);
    brw = TWBrowse::New(0, 0, 250, 5 * r + h + 2,
                        Value::callback([](const std::vector<Value>&) { return Value::array({"8", "ARATURA", ""}); }),
                        {"DURATA", "FASE", ""}, {51, 120, 0}, dlg);
    brw->aJustify = {Value(true), Value(false), Value(false)};
    TDialog::Activation act;
    act.lModal = false;
    dlg->Activate(act);
    uitest::Pump(50);
    const QImage img = uitest::Surface(brw);
    // The first column's text box runs from x 2 to 47; its left edge stays clear of ink.
    EXPECT_EQ(uitest::DarkPixels(img, QRect(2, 1, 1, h - 1)), 0);
    EXPECT_GT(uitest::DarkPixels(img, QRect(3, 1, 44, h - 1)), 20);
}

// The vertical bar's thumb stands at the current row's place among the rows (the first row at the
// top of the track, the last at its bottom) and is drawn darker than the track, so that it reads
// as the thumb: after opening, after rows added as the list forms add them (all with one key, so
// the order keeps them as added), and after key moves. A single row leaves the bar disabled,
// without a thumb.
TEST_F(Grid, ThumbStandsAtTheCurrentRowsPlace) {
    MakeTable(0, {"RACCOLTO"});
    db::WorkArea* a = &db::Current();
    const auto add = [&](int n) {
        return [&, n] {
            for (int i = 0; i < n; ++i) {
                DBAPP();
                a->fieldPut(0, "RACCOLTO");
                a->commit();
                a->unlockAll();
                brw->Stabilize(false);
            }
        };
    };
    const auto press = [&](int vk) { return [&, vk] { brw->KeyDown(vk, 0); }; };
    struct Step {
        const char* what;
        std::function<void()> act;
        int key, count;
    };
    const Step steps[] = {
        {"opened on one row", [] {}, 1, 1},
        {"a second row added", add(1), 2, 2},
        {"opened again",
         [&] {
             delete dlg;
             dlg = nullptr;
             a->goTop();
             MakeGrid(10);
         },
         1, 2},
        {"a third row added", add(1), 3, 3},
        {"Up", press(VK_UP), 2, 3},
        {"Up again", press(VK_UP), 1, 3},
        {"End", press(VK_END), 3, 3},
        {"Home", press(VK_HOME), 1, 3},
        {"Down", press(VK_DOWN), 2, 3},
        {"22 rows more added", add(22), 25, 25},
        {"Home among 25", press(VK_HOME), 1, 25},
        {"Page Down", press(VK_NEXT), 11, 25},
        {"Page Down again", press(VK_NEXT), 21, 25},
    };
    MakeGrid(10);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        ASSERT_EQ(int(Key()), s.key);
        QScrollBar* sb = kolu::kit::Rec(brw->hWnd)->barWidgets[SB_VERT];
        ASSERT_TRUE(sb && sb->isVisible());
        QRect track;
        const QRect thumb = kolu::kit::ScrollThumb(sb, &track);
        const QImage img = sb->grab().toImage();
        const int x = track.center().x();
        if (s.count == 1) {
            EXPECT_FALSE(sb->isEnabled());
            for (int y = track.top(); y <= track.bottom(); ++y) ASSERT_EQ(img.pixel(x, y), img.pixel(x, track.top())) << y;
            continue;
        }
        EXPECT_TRUE(sb->isEnabled());
        const int room = track.height() - thumb.height();
        EXPECT_NEAR(thumb.top(), track.top() + ((s.key - 1) * room + (s.count - 1) / 2) / (s.count - 1), 1);
        if (s.key == 1) {
            EXPECT_EQ(thumb.top(), track.top());
        }
        if (s.key == s.count) {
            EXPECT_EQ(thumb.bottom(), track.bottom());
        }
        // The middle of the larger stretch of track beside the thumb.
        const int free = thumb.top() - track.top() > track.bottom() - thumb.bottom() ? (track.top() + thumb.top()) / 2
                                                                                       : (thumb.bottom() + track.bottom()) / 2;
        EXPECT_LT(qGray(img.pixel(x, thumb.center().y())) + 20, qGray(img.pixel(x, free)));
    }
}
