// The list grid's in-place editor (EditColumn, AdjustEdit) and EDCOL: confirming and cancelling,
// the picture, the editor's place over the cell, and EDCOL's appends and changes against another
// copy holding the record lock, a full or write-protected disk, and a text too long for the field.
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "core/taso.h"
#include "core/tasoform.h"
#include "core_fixture.h"
#include "engine/workarea.h"
#include "form_fixture.h"
#include "platform/kit/font.h"
#include "platform/kit/seam.h"
#include "runtime/xbase.h"
#include "ui/btnbmp.h"
#include "ui/scrollbar.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"
#include "ui_fixture.h"

namespace db = kolu::db;
using kolu::Value;
using Texts = std::vector<std::string>;

namespace {

// Runs f on the in-place editor once it is shown and active (the code under test opens it modally).
void WhenEditing(std::function<void(TDialog*, TGet*)> f) {
    // The retry count lives in shared storage so every rescheduled copy of the step adds to the
    // same count: 500 tries at 10 ms apart give the editor about five seconds to show.
    auto tries = std::make_shared<int>(0);
    // The step is kept in a shared function that captures itself, so each timer it arms runs the
    // same step again.
    auto step = std::make_shared<std::function<void()>>();
    *step = [f, step, tries] {
        // The editor is found as the active window, and only a visible TDialog named "oDlg"
        // counts; any other active window means "not yet".
        auto* d = dynamic_cast<TDialog*>(TWindow::FromHandle(GetActiveWindow()));
        if (!d || d->cVarName != "oDlg" || !IsWindowVisible(d->hWnd)) {
            // On giving up, the test fails and ends whatever dialog is active, so the modal call
            // under test returns instead of blocking the test.
            if (++*tries > 500) {
                ADD_FAILURE() << "the editor did not show";
                if (d) d->End();
                return;
            }
            QTimer::singleShot(10, *step);
            return;
        }
        // The editor's first control is handed over as the TGet; a null there is left for the
        // callback's own ASSERT to report.
        f(d, dynamic_cast<TGet*>(CTL(d, 1)));
    };
    // A zero delay runs the first look from the event loop, which the modal call made right after
    // WhenEditing is already spinning.
    QTimer::singleShot(0, *step);
}

void ClickButton(TControl* b) {
    ASSERT_NE(b, nullptr);
    // The click lands at (8,8) inside the button, then pending messages are pumped so its handler
    // has run.
    QTest::mouseClick(formtest::W(b), Qt::LeftButton, {}, QPoint(8, 8));
    SYSREFRESH();
}

// Keeps only the message-box entries of the seam's record, in the order they were shown, so other
// kinds of shown windows do not disturb the comparisons.
Texts Boxes(const kolu::kit::SeamScript& s) {
    Texts t;
    for (const auto& e : s.shown)
        if (e.kind == "messagebox") t.push_back(e.text);
    return t;
}

// A grid of two text columns and one bitmap column over an array of rows, in a plain window.
class Editor : public ::testing::Test {
protected:
    // The callback reads the row at nAt (1-based) and returns its two padded texts plus 7.0 for
    // the bitmap column; nAt = 2 puts the editor on "beta      ".
    void SetUp() override {
        w = uitest::MakeWindow(400, 300);
        rows = Value::array({Value::array({"alfa      ", "uno  "}), Value::array({"beta      ", "due  "}),
                             Value::array({"gamma     ", "tre  "})});
        brw = TWBrowse::New(10, 10, 380, 200, Value::callback([this](const std::vector<Value>&) {
                                const Value& r = rows.items()[size_t(brw->nAt - 1)];
                                return Value::array({r.items()[0], r.items()[1], 7.0});
                            }),
                            {"Nome", "Numero", "Bmp"}, {150, 80, 40}, w);
        brw->SetArray(rows);
        brw->lCellStyle = true;
        brw->editValid = [](TDialog* d, bool lAsk) { return __VALID(d, lAsk); };  // as EDCOL hands it in
        brw->nAt = 2;
        brw->nRowPos = 2;
        brw->Stabilize();
        // A short pump lets the grid lay itself out before a test measures or edits it.
        uitest::Pump(30);
    }
    void TearDown() override { delete w; }

    TWindow* w = nullptr;
    TWBrowse* brw = nullptr;
    Value rows;
};

}  // namespace

TEST_F(Editor, ConfirmingReturnsTheTextAndCancellingReturnsNoValue) {
    enum Action { Enter, OkButton, Esc, CancelButton, TypeThenEscYes, TypeThenEscNoThenEnter };
    struct Case {
        bool buttons;
        Action action;
        Value result;
        Texts boxes;
    } cases[] = {
        {true, Enter, Value("NUOVO     "), {}},
        {false, Enter, Value("NUOVO     "), {}},
        {true, OkButton, Value("NUOVO     "), {}},
        {true, Esc, Value(), {}},
        {true, CancelButton, Value(), {}},
        {true, TypeThenEscYes, Value(), {"Annullo le modifiche?"}},
        {false, TypeThenEscNoThenEnter, Value("NUOVO     "), {"Annullo le modifiche?"}},
    };
    // Each case gets its own seam script, so the boxes seen belong to that case alone, and
    // boxAnswers queue the answer given to the "Annullo le modifiche?" question.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        kolu::kit::SeamScript script;
        if (c.action == TypeThenEscYes) script.boxAnswers = {IDYES};
        if (c.action == TypeThenEscNoThenEnter) script.boxAnswers = {IDNO};
        WhenEditing([&](TDialog* dlg, TGet* g) {
            ASSERT_NE(g, nullptr);
            // With buttons the editor holds the get plus the OK and Cancel buttons, three
            // controls; without them, the get alone.
            EXPECT_EQ(dlg->aControls.size(), c.buttons ? 3u : 1u);
            EXPECT_EQ(g->cVarName, "xVar");
            EXPECT_EQ(g->GetValue().text(), "beta      ");
            formtest::Focus(g);
            // Esc and Cancel leave the text unchanged, so no question is asked; every other action
            // first replaces the whole text with "nuovo".
            if (c.action != Esc && c.action != CancelButton) {
                SendMessage(g->hWnd, EM_SETSEL, 0, -1);
                formtest::Type(g, "nuovo");  // "@!" upper-cases it
            }
            switch (c.action) {
            case Enter: formtest::Key(g, Qt::Key_Return); break;
            case OkButton: ClickButton(CTL(dlg, 2)); break;
            case Esc:
            case TypeThenEscYes: formtest::Key(g, Qt::Key_Escape); break;
            case CancelButton: ClickButton(CTL(dlg, 3)); break;
            case TypeThenEscNoThenEnter:
                formtest::Key(g, Qt::Key_Escape);
                EXPECT_TRUE(IsWindowVisible(dlg->hWnd));  // No keeps the editor open
                formtest::Key(g, Qt::Key_Return);
                break;
            }
        });
        // The editor is modal, so WhenEditing must be queued first. A confirmed edit comes back
        // padded to the field's ten characters, "NUOVO     ", and a cancelled one as no value.
        const Value got = brw->EditColumn("@!", c.buttons);
        // Nil-ness is compared first, and the text only when a value is expected.
        EXPECT_EQ(got.isNil(), c.result.isNil());
        if (!c.result.isNil()) {
            EXPECT_EQ(got.text(), c.result.text());
        }
        EXPECT_EQ(Boxes(script), c.boxes);
    }
}

// Delete then Enter on an emptied field keeps the editor open and shows "Campo non valido." once;
// typing "x" then passes, and the padded result is trimmed before comparing.
TEST_F(Editor, AnEmptiedFieldIsRefusedAndABitmapCellOpensNoEditor) {
    kolu::kit::SeamScript script;
    WhenEditing([&](TDialog* dlg, TGet* g) {
        formtest::Focus(g);
        SendMessage(g->hWnd, EM_SETSEL, 0, -1);
        formtest::Key(g, Qt::Key_Delete);
        formtest::Key(g, Qt::Key_Return);
        EXPECT_TRUE(IsWindowVisible(dlg->hWnd));
        EXPECT_EQ(Boxes(script), Texts{"Campo non valido."});
        formtest::Type(g, "x");
        formtest::Key(g, Qt::Key_Return);
    });
    const Value got = brw->EditColumn();
    ASSERT_TRUE(got.isText());
    EXPECT_EQ(RTRIM(got.text()), "x");

    brw->nColAct = 3;  // a bitmap handle
    // No WhenEditing is queued here, because no editor opens; the final check shows that no
    // further box appeared either.
    EXPECT_TRUE(brw->EditColumn().isNil());
    brw->nColAct = 4;  // no such column
    EXPECT_TRUE(brw->EditColumn().isNil());
    EXPECT_EQ(Boxes(script), Texts{"Campo non valido."});
}

// The row height r is the font's text height plus one.
TEST_F(Editor, TheEditorCoversTheActiveCell) {
    int h = 0;
    {
        HDC dc = GetDC(brw->hWnd);
        SelectObject(dc, brw->oFont->hFont);
        h = GETTEXTHEIGHT(brw->hWnd, dc);
        ReleaseDC(brw->hWnd, dc);
    }
    // Case numbers follow from the column widths 150 and 80: column 1 starts at x = 1 with width
    // 149, column 2 at 150 + 1 = 151 with width 79.
    const int r = h + 1;
    struct Case {
        bool headers;
        int colAct;
        bool buttons;
        int x, width;  // the cell's left in client pixels and the editor's width
    } cases[] = {
        {true, 1, true, 1, 149},
        {true, 2, false, 151, 79},
        {false, 2, true, 151, 79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colAct);
        brw->aHeaders = c.headers ? std::vector<std::string>{"Nome", "Numero", "Bmp"} : std::vector<std::string>{};
        brw->nColAct = c.colAct;
        // Stabilize(false) lays the grid out again after the headers change, before the cell's
        // place is measured.
        brw->Stabilize(false);
        // The grid's client origin in screen coordinates, against which the editor's window
        // rectangles are compared.
        POINT origin{0, 0};
        ClientToScreen(brw->hWnd, &origin);
        WhenEditing([&](TDialog* dlg, TGet* g) {
            RECT d, e;
            GetWindowRect(dlg->hWnd, &d);
            GetWindowRect(g->hWnd, &e);
            // A header takes the first row, so with r = 15 and nRowPos = 2 the row starts at
            // 2·15+1 = 31 with headers and at (2−1)·15 = 15 without; the editor sits one pixel
            // below that.
            const int rowTop = c.headers ? brw->nRowPos * r + 1 : (brw->nRowPos - 1) * r;
            EXPECT_EQ(d.left, origin.x + c.x);
            EXPECT_EQ(d.top, origin.y + rowTop + 1);
            EXPECT_EQ(d.right - d.left, c.width);
            EXPECT_EQ(d.bottom - d.top, h);
            // The get starts one pixel left of its dialog. With buttons it gives up 28 pixels to
            // them, and the Cancel button starts 15 pixels before the dialog's right edge and is
            // 16 wide.
            EXPECT_EQ(e.left, d.left - 1);
            EXPECT_EQ(e.right - e.left, c.buttons ? c.width - 28 : c.width);
            if (c.buttons) {
                RECT b;
                GetWindowRect(CTL(dlg, 3)->hWnd, &b);
                EXPECT_EQ(b.left, d.left + c.width - 15);
                EXPECT_EQ(b.right - b.left, 16);
            }
            formtest::Key(g, Qt::Key_Escape);
        });
        // Each case closes its editor with Esc, so EditColumn must come back with no value.
        EXPECT_TRUE(brw->EditColumn("", c.buttons).isNil());
    }
}

// Columns 100 and 500 wide in a 200-pixel grid: column 2 starts at client x −1 + 100 and is cut at
// the window's right edge + 1 − 18, short of the bar.
TEST(CellRectangle, TheLastColumnEndsShortOfTheBar) {
    TWindow* w = uitest::MakeWindow(300, 200);
    TWBrowse* brw = TWBrowse::New(0, 0, 200, 100, {}, {"A", "B"}, {100, 500}, w);
    POINT origin{0, 0};
    ClientToScreen(brw->hWnd, &origin);
    RECT win;
    GetWindowRect(brw->hWnd, &win);
    const auto rc = ABRWPOSRECT(brw->hWnd, 1, brw->aColSizes, 1, 2, brw->oFont->hFont);
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->left, origin.x - 1 + 100);
    EXPECT_EQ(rc->right, win.right + 1 - 18);
    // Column 0, and column 3 of a two-column grid, both give no rectangle.
    EXPECT_FALSE(ABRWPOSRECT(brw->hWnd, 1, brw->aColSizes, 1, 0, 0));
    EXPECT_FALSE(ABRWPOSRECT(brw->hWnd, 1, brw->aColSizes, 1, 3, 0));
    delete w;
}

namespace {

// EDCOL over the table PROVA (NOME C 10) with the rows "primo" and "secondo", shown by a grid
// with NOME as it is, NOME padded to 12 characters (so that a text can be too long for the field)
// and a bitmap.
class EditInTable : public kolu::test::ScratchData {
protected:
    // Each appended record is committed and unlocked, so this copy holds no lock when a test
    // starts, and goTop leaves record 1 current.
    void SetUp() override {
        ScratchData::SetUp();
        DBGEN("PROVA", {{"NOME", 'C', 10, 0}});
        DBOPEN(false, "", "PROVA", "", true, false);
        for (const char* name : {"primo", "secondo"}) {
            DBAPP();
            area().fieldPut(0, Value(std::string(name)));
            area().commit();
            area().unlockAll();
        }
        area().goTop();
        w = uitest::MakeWindow(300, 200);
        db::WorkArea* a = &area();
        // The callback reads the current record of the captured work area, so the grid follows
        // whatever record a test moves to.
        brw = TWBrowse::New(0, 0, 280, 180, Value::callback([a](const std::vector<Value>&) {
                                const Value name = a->fieldGet(0);
                                return Value::array({name, PADR(name.text(), 12), 3.0});
                            }),
                            {"Nome", "Largo", "Bmp"}, {100, 100, 40}, w);
        uitest::Pump(30);
    }
    void TearDown() override {
        delete w;
        CLOSEALL();
        ScratchData::TearDown();
    }
    db::WorkArea& area() { return db::Current(); }
    // The record number is saved and restored so a check does not move the work area; a record
    // past the end reads "<eof>", and a blank deleted one reads " (deleted)".
    std::string Name(uint32_t rec) {
        const uint32_t keep = area().recNo();
        area().goTo(rec);
        std::string n = area().eof() ? std::string("<eof>") : RTRIM(area().fieldGet(0).text());
        if (area().deleted()) n += " (deleted)";
        area().goTo(keep);
        return n;
    }
    // Types the text over the whole field and presses Enter ("": Enter alone), or presses Esc when
    // text is null.
    static void Edit(const char* text) {
        WhenEditing([text](TDialog*, TGet* g) {
            formtest::Focus(g);
            if (!text) {
                formtest::Key(g, Qt::Key_Escape);
                return;
            }
            if (*text) {
                SendMessage(g->hWnd, EM_SETSEL, 0, -1);
                formtest::Type(g, text);
            }
            formtest::Key(g, Qt::Key_Return);
        });
    }

    TWindow* w = nullptr;
    TWBrowse* brw = nullptr;
};

}  // namespace

TEST_F(EditInTable, ChangesAndAppendsWaitForTheOtherCopysRecordLock) {
    kolu::kit::SeamScript script;
    // The helper copy takes the record lock on PROVA and keeps it for the given time; WaitReady
    // returns only once it holds the lock.
    pid_t pid = Spawn({"holdlock", "PROVA", "record", "1500"});
    ASSERT_TRUE(WaitReady("PROVA", pid));
    const auto held = std::chrono::steady_clock::now();

    // The same text: nothing to write, so no lock to wait for.
    area().goTo(1);
    // Enter alone keeps "primo", so EDCOL writes nothing and succeeds while the lock is still
    // held.
    Edit("");
    EXPECT_TRUE(EDCOL(brw, false));
    EXPECT_EQ(Name(1), "primo");
    // WNOHANG returning 0 means the helper is still running.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);  // the other copy still holds the lock
    Edit("uno");
    EXPECT_TRUE(EDCOL(brw, false, "@!"));
    // The change can only be written after the helper lets go, so at least a second has passed
    // since it took the lock.
    EXPECT_GE(std::chrono::steady_clock::now() - held, std::chrono::milliseconds(1000));
    EXPECT_EQ(Name(1), "UNO");
    EXPECT_EQ(Join(pid), 0);

    pid = Spawn({"holdlock", "PROVA", "record", "800"});
    ASSERT_TRUE(WaitReady("PROVA", pid));
    Edit("terzo");
    // The append also waits for the lock; the new record 3 becomes current and the scroll bar
    // moves to it.
    EXPECT_TRUE(EDCOL(brw, true));
    EXPECT_EQ(Join(pid), 0);
    EXPECT_EQ(area().lastRec(), 3u);
    EXPECT_EQ(area().recNo(), 3u);
    EXPECT_EQ(Name(3), "terzo");
    EXPECT_EQ(brw->VBar()->GetPos(), 3);
    EXPECT_TRUE(Boxes(script).empty());  // each wait ended within its silent phase
}

TEST_F(EditInTable, ACancelledOrRefusedEditChangesNothing) {
    struct Case {
        bool append;
        const char* typed;     // null: Esc
        int column;            // 2: NOME padded to 12; 3: the bitmap column, no editor
        Texts boxes;
    } cases[] = {
        {true, nullptr, 1, {}},
        {true, nullptr, 3, {}},
        {true, "undicilettere", 2, {"Campo non valido."}},
        {false, "undicilettere", 2, {"Campo non valido."}},
        {false, nullptr, 1, {}},
    };
    // Each cancelled or refused append still leaves one blank, deleted record at the end, so the
    // record count grows by one per append case.
    int appended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "Esc");
        kolu::kit::SeamScript script;
        area().goTo(2);
        brw->Stabilize(false);
        brw->nColAct = c.column;
        // The bitmap column opens no editor, so nothing is queued for it.
        if (c.column != 3) Edit(c.typed);
        EXPECT_FALSE(EDCOL(brw, c.append));
        if (c.append) ++appended;
        EXPECT_EQ(area().lastRec(), 2u + appended);
        if (c.append) {
            // The newest record is the blank deleted one left by this case's append.
            EXPECT_EQ(Name(2 + appended), " (deleted)");
        }
        EXPECT_EQ(Name(2), "secondo");
        EXPECT_EQ(Boxes(script), c.boxes);
        // After every case the work area still stands on a record, not at the end.
        EXPECT_FALSE(area().eof());
    }
}

TEST_F(EditInTable, AFullOrWriteProtectedDiskIsReported) {
    {
        kolu::kit::SeamScript script;
        ::setenv("KOLU_FREE_SPACE", "C=0", 1);
        // With KOLU_FREE_SPACE set to "C=0", the append is refused before any editor opens, so
        // none is queued.
        EXPECT_FALSE(EDCOL(brw, true));  // no editor: the disk is tested first
        EXPECT_EQ(area().lastRec(), 2u);
        EXPECT_EQ(Boxes(script), Texts{"Spazio su disco insufficiente."});
        ::unsetenv("KOLU_FREE_SPACE");
    }
    // The write test's file cannot be created where a folder of its name stands.
    const std::string probe = dir + "/" + std::string(8, '\x7F') + "." + std::string(3, '\x7F');
    std::filesystem::create_directory(probe);
    {
        kolu::kit::SeamScript script;
        area().goTo(1);
        Edit("nuovo");
        EXPECT_FALSE(EDCOL(brw, false));
        EXPECT_EQ(Name(1), "primo");
        EXPECT_EQ(Boxes(script), Texts{"Disco protetto da scrittura."});
    }
    // The folder is removed so the tests that follow can write again.
    std::filesystem::remove(probe);

    // At the end of the table there is no record to change.
    area().goTo(3);
    // Record 3 does not exist in a two-record table, so goTo leaves the work area at the end.
    ASSERT_TRUE(area().eof());
    EXPECT_FALSE(EDCOL(brw, false));
}
