// TWBrowse: construction, table mode, row moves, re-synchronisation, painting, column scrolling
// and input. The geometry, for a font whose character-cell height is h:
//
//   row height r = h + 1; the header band (when there are headers) covers pixel rows 0 .. r;
//   data row k covers y_k + 1 .. y_k + r, y_k = k * r with headers, (k - 1) * r - 1 without;
//   usable width nWidth - 21 (room for the vertical bar and the frame); columns start at x = 1.
//
// The navigation model: the vertical bar's position is the key position of the current row
// (1 .. nMax, nMax the row count), nRowPos the screen row showing it. The rules kept by every
// move: 1 <= nRowPos <= position, nRowPos <= nRowCount, and with at least a screen of rows the
// rows below the current one never pass the last row.
//
// Other copies of the program add and delete rows at any time; the bar is only a cached copy of
// the source. So moves act on what bSkip really moved (a move of 0 changes and draws nothing),
// and painting lowers nRowPos to the rows it could really move up. A paint walks the rows and
// puts the current record back on every exit, also when an error breaks the walk; only a current
// row that vanished from the source meanwhile leaves the row the way back reaches current.
#include "ui/wbrowse.h"

#include "platform/kit/recordset.h"

#include <algorithm>

#include "ui/drawing.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"
#include "ui/scrollbar.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

// kGrey is the pane of the selected row while the control lacks focus, and the dark stroke of the
// order mark; kWhite is that mark's light stroke.
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// Turns a colour setting into a colour. A number is the colour itself. A callback is called with
// args, and its result is used when it is a number. Anything else, or a callback that answers nil
// or text, gives fallback.
COLORREF ColorOf(const Value& v, const std::vector<Value>& args, COLORREF fallback) {
    if (v.isNumber()) return COLORREF(v.num());
    if (v.isCallback()) {
        Value r = v.call(args);
        if (r.isNumber()) return COLORREF(r.num());
    }
    return fallback;
}

// The filler rule and every column loop stop at the length of aColSizes.
int ColumnCount(const std::vector<int>& sizes) { return int(sizes.size()); }

// Column c is 1-based. A column past the end of aJustify, or c below 1, reads as logical false,
// which TRIMDATA leaves untrimmed and FittedText leaves as it is.
Value JustifyOf(const std::vector<Value>& aJustify, int c) {
    return c >= 1 && size_t(c) <= aJustify.size() ? aJustify[size_t(c - 1)] : Value(false);
}

}  // namespace

// The look of one row, taken while its record is current, so it can be painted later after the
// cursor has moved on. valid stays false when there is no bLine or the source is empty, and
// PaintRow then draws nothing. text/pane serve the whole row without lCellColor; cellText/cellPane
// hold one entry per column with it.
struct TWBrowse::RowImage {
    bool valid = false;
    bool selected = false;
    std::vector<Value> values;
    COLORREF text = 0, pane = 0;
    std::vector<COLORREF> cellText, cellPane;  // with lCellColor, by column
};

// ---- module functions ------------------------------------------------------------------------------

std::string TRIMDATA(const Value& uValue, const Value& uJustify) {
    // Text is kept as it is, nil becomes empty, and any other value goes through TRANSFORM with an
    // empty picture.
    std::string text = uValue.isText() ? uValue.text() : uValue.isNil() ? std::string() : TRANSFORM(uValue, "");
    // Trimming happens only for logical true or "C"; logical false or any other justify keeps the
    // padding TRANSFORM produced.
    const bool trim = (uJustify.isLogical() && uJustify.logical()) || (uJustify.isText() && uJustify.text() == "C");
    return trim ? ALLTRIM(text) : text;
}

// Returns a set of draw-text flags. A logical justify picks between two sets by its value, and "C"
// has its own set. Any other justify gets a set that differs between header and data cells.
UINT ALIGN(const Value& uJustify, bool lHeader) {
    if (uJustify.isLogical()) return uJustify.logical() ? 2086 : 2084;
    if (uJustify.isText() && uJustify.text() == "C") return 2085;
    return lHeader ? 2084 : 2064;
}

// Counts the whole data rows that fit in the client area, after the header band of h + 2 when
// there are headers. Example: client height 200, h 15: (200 - 17) / 16 = 11 rows. Without a DC it
// answers 0.
int NWROWS(HWND hWnd, HFONT hFont, bool lHeaders) {
    HDC dc = GetDC(hWnd);
    if (!dc) return 0;
    HGDIOBJ old = hFont ? SelectObject(dc, hFont) : 0;
    RECT rc;
    GetClientRect(hWnd, &rc);
    const int h = GETTEXTHEIGHT(hWnd, dc);
    if (lHeaders) rc.top += h + 2;
    const int rows = (rc.bottom - rc.top) / (h + 1);
    if (old) SelectObject(dc, old);
    ReleaseDC(hWnd, dc);
    return rows;
}

// Scrolls only the data band, trimmed to whole rows, by one row height. nDirection 1 moves the
// content up, which frees the bottom row; -1 moves it down. Example: client height 200, h 15 with
// headers: top 17, band 183 cut to 11 * 16 = 176, so bottom 193. The partial strip below is never
// scrolled.
void WBRWSCROLL(HWND hWnd, int nDirection, HFONT hFont, bool lHeaders) {
    HDC dc = GetDC(hWnd);
    if (!dc) return;
    HGDIOBJ old = hFont ? SelectObject(dc, hFont) : 0;
    const int h = GETTEXTHEIGHT(hWnd, dc);
    const int r = h + 1;
    RECT rc;
    GetClientRect(hWnd, &rc);
    if (lHeaders) rc.top += h + 2;
    rc.bottom = rc.top + std::max(rc.bottom - rc.top, 0) / r * r;
    ScrollWindowEx(hWnd, 0, -r * nDirection, &rc, &rc, 0, nullptr, 0);
    if (old) SelectObject(dc, old);
    ReleaseDC(hWnd, dc);
}

// Counts the rows really moved, one skip at a time: subtracting key numbers gives the same figure
// while the index agrees with the table, but not when another copy deleted the current record (its
// key is gone, its key number 0). The grid moves at most a screen of rows at a time.
int DBFSKIPPER(int n) {
    // Acts on whatever slot is current; bSkip runs it inside EvalInAlias, so that slot is cAlias.
    db::WorkArea& a = db::Current();
    // A closed area and a zero request both report no movement, which callers treat as "nothing
    // changes, nothing is drawn".
    if (!a.isOpen() || n == 0) return 0;
    int moved = 0;
    if (n > 0) {
        while (moved < n) {
            a.skip(1);
            if (a.eof()) break;
            ++moved;
        }
        // The step that hit eof is not counted, and the record is put back on the last row so the
        // cursor never rests past the end. Example: 3 rows below current, n 5: three skips
        // succeed, the fourth hits eof, the result is 3 and the record is the last one.
        if (a.eof()) a.goBottom();
    } else {
        if (a.eof()) {
            // Off the end: the last row is where a move back starts.
            a.goBottom();
            if (a.eof()) return 0;
        }
        // Going back, the step that reaches bof is not counted either, so -n asked at row 3 gives
        // -2.
        while (moved > n) {
            a.skip(-1);
            if (a.bof()) break;
            --moved;
        }
    }
    return moved;
}

// Chooses the focus flag by mode; any non-logical flag counts as true.
void STABILIZE(TWBrowse* oBrw, const Value& uArg1, const Value& uArg2) {
    if (!oBrw) return;
    // In record-set mode the focus flag comes second (the first is the record set).
    const Value& focus = UPPER(oBrw->cAlias) == "ADO" ? uArg2 : uArg1;
    oBrw->Stabilize(focus.isLogical() ? focus.logical() : true);
}

// The record-set form: oRs is not passed on, and the flag defaults to true the same way.
void STABILIZE(TWBrowse* oBrw, kolu::kit::RecordSet& oRs, const Value& lFocus) {
    if (!oBrw) return;
    oBrw->Stabilize(oRs, lFocus.isLogical() ? lFocus.logical() : true);
}

// ---- construction -----------------------------------------------------------------------------------

TWBrowse::TWBrowse() = default;
TWBrowse::~TWBrowse() = default;

// Shared by New and ReDefine. aColSizes is defaulted before aJustify is sized from it. cAlias is
// taken from the current work area before SetTableMode, whose callbacks read cAlias each time they
// run.
void TWBrowse::InitCommon(TWindow* oWndArg, Value bLineArg, std::vector<std::string> aHeadersArg,
                          std::vector<int> aColSizesArg, Value bChangeArg, Value bLDblClickArg, Value bRClickedArg,
                          TFont* oFontArg, TCursor* oCursorArg, Value nClrFore, Value nClrBack,
                          const std::string& cMsgArg, bool lUpdateArg, const std::string& cAliasArg, Value bWhenArg,
                          Value bValidArg, Value bLClickedArg, std::vector<Value> aActionsArg) {
    oWnd = oWndArg;
    bLine = std::move(bLineArg);
    aHeaders = std::move(aHeadersArg);
    aColSizes = std::move(aColSizesArg);
    SetCommon(oCursorArg, cMsgArg, lUpdateArg, std::move(bWhenArg), std::move(bValidArg), std::move(bChangeArg));
    bLDblClick = std::move(bLDblClickArg);
    bRClicked = std::move(bRClickedArg);
    cAlias = cAliasArg;
    bLClicked = std::move(bLClickedArg);
    aActions = std::move(aActionsArg);
    // An empty width list becomes one filler column of width 0, which ApplyFiller later widens to
    // the usable width.
    if (aColSizes.empty()) aColSizes = {0};
    // With no font given the control makes one and owns it through ownFont_, so oFont stays valid
    // for the control's life.
    if (!oFontArg) {
        ownFont_ = std::make_unique<TFont>("Arial", 0, -12);
        oFontArg = ownFont_.get();
    }
    oFont = oFontArg;
    // With no justify list set, every column gets logical false.
    if (aJustify.empty()) aJustify.assign(aColSizes.size(), Value(false));
    if (cAlias.empty()) cAlias = db::Current().alias();
    SetTableMode();
    nRowPos = 1;
    nColPos = 1;
    nColAct = 1;
    nFreeze = 0;
    lCellStyle = false;
    lCellColor = false;
    lCellLines = true;
    // Stored as numeric Values, the form ColorOf takes as a fixed colour.
    nClrForeHead = double(GetSysColor(COLOR_BTNTEXT));
    nClrForeFocus = double(GetSysColor(COLOR_HIGHLIGHTTEXT));
    nClrBackFocus = double(GetSysColor(COLOR_HIGHLIGHT));
    // A numeric argument becomes the fixed colour. A callback leaves the system colour as the
    // base, and the next two lines keep the callback so rows ask it on every paint.
    TWindow::SetColor(nClrFore.isNumber() ? COLORREF(nClrFore.num()) : GetSysColor(COLOR_WINDOWTEXT),
                      nClrBack.isNumber() ? COLORREF(nClrBack.num()) : GetSysColor(COLOR_WINDOW));
    if (nClrFore.isCallback()) bClrText = nClrFore;
    if (nClrBack.isCallback()) bClrPane = nClrBack;
    cClsName = "TWBrowse";
    Register("TWBrowse", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS);
    // Enter runs the double-click action; other keys go on to the parent.
    bKeyDown = Value::callback([this](const std::vector<Value>& a) -> Value {
        // Missing arguments read as key 0 and flags 0.
        const int nKey = a.empty() ? 0 : int(a[0].num());
        const long nFlags = a.size() > 1 ? long(a[1].num()) : 0;
        // The double-click action gets three zeros where LDblClick passes the mouse row, column
        // and key flags.
        if (nKey == VK_RETURN && bLDblClick.isCallback()) return bLDblClick.call({0, 0, 0});
        if (oWnd) return oWnd->KeyDown(nKey, nFlags);
        return {};
    });
}

// Installs the four callbacks through which the rest of the class reaches a table source: row
// count, top, bottom and skip.
void TWBrowse::SetTableMode() {
    // Each runs in the slot of cAlias, whatever slot is current, and selects that one again.
    bLogicLen = Value::callback([this](const std::vector<Value>&) -> Value {
        // The count is the key count of the active order, so the bar's range follows the index
        // rather than the raw record count.
        return db::EvalInAlias(cAlias, [] { return Value(double(db::OrdKeyCount(db::Current()))); });
    });
    bGoTop = Value::callback([this](const std::vector<Value>&) -> Value {
        return db::EvalInAlias(cAlias, [] {
            db::Current().goTop();
            return Value();
        });
    });
    bGoBottom = Value::callback([this](const std::vector<Value>&) -> Value {
        return db::EvalInAlias(cAlias, [] {
            db::Current().goBottom();
            return Value();
        });
    });
    // Returns the rows DBFSKIPPER really moved, which is the figure every move and paint acts on.
    bSkip = Value::callback([this](const std::vector<Value>& a) -> Value {
        const int n = a.empty() ? 0 : int(a[0].num());
        return db::EvalInAlias(cAlias, [n] { return Value(double(DBFSKIPPER(n))); });
    });
}

// For a grid built in code. The horizontal column bar is enabled only when the parent already has
// a window handle; the id comes from the parent before JoinParent.
TWBrowse* TWBrowse::New(int nTop, int nLeft, int nWidthArg, int nHeightArg, Value bLineArg,
                        std::vector<std::string> aHeadersArg, std::vector<int> aColSizesArg, TWindow* oWndArg,
                        Value bChangeArg, Value bLDblClickArg, Value bRClickedArg, TFont* oFontArg,
                        TCursor* oCursorArg, Value nClrFore, Value nClrBack, const std::string& cMsgArg,
                        bool lUpdateArg, const std::string& cAliasArg, Value bWhenArg, Value bValidArg,
                        Value bLClickedArg, std::vector<Value> aActionsArg) {
    if (!oWndArg) oWndArg = GETWNDDEFAULT();
    auto* o = new TWBrowse;
    o->PlaceAt(nTop, nLeft, nWidthArg, nHeightArg);
    o->InitCommon(oWndArg, std::move(bLineArg), std::move(aHeadersArg), std::move(aColSizesArg), std::move(bChangeArg),
                  std::move(bLDblClickArg), std::move(bRClickedArg), oFontArg, oCursorArg, std::move(nClrFore),
                  std::move(nClrBack), cMsgArg, lUpdateArg, cAliasArg, std::move(bWhenArg), std::move(bValidArg),
                  std::move(bLClickedArg), std::move(aActionsArg));
    o->lHScroll = oWndArg && oWndArg->hWnd;
    o->nStyle = WS_CHILD | WS_BORDER | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL;
    o->nId = oWndArg ? oWndArg->GetNewId() : 0;
    o->JoinParent("TWBrowse");
    return o;
}

// For a control defined in a dialog resource. The id is given, column scrolling by bar is off, and
// the dialog creates the window later through Initiate.
TWBrowse* TWBrowse::ReDefine(int nIdArg, Value bLineArg, TWindow* oDlg, std::vector<std::string> aHeadersArg,
                             std::vector<int> aColSizesArg, Value bChangeArg, Value bLDblClickArg,
                             Value bRClickedArg, TFont* oFontArg, TCursor* oCursorArg, Value nClrFore,
                             Value nClrBack, const std::string& cMsgArg, bool lUpdateArg,
                             const std::string& cAliasArg, Value bWhenArg, Value bValidArg, Value bLClickedArg,
                             std::vector<Value> aActionsArg) {
    if (!oDlg) oDlg = GETWNDDEFAULT();
    auto* o = new TWBrowse;
    o->nId = nIdArg;
    o->InitCommon(oDlg, std::move(bLineArg), std::move(aHeadersArg), std::move(aColSizesArg), std::move(bChangeArg),
                  std::move(bLDblClickArg), std::move(bRClickedArg), oFontArg, oCursorArg, std::move(nClrFore),
                  std::move(nClrBack), cMsgArg, lUpdateArg, cAliasArg, std::move(bWhenArg), std::move(bValidArg),
                  std::move(bLClickedArg), std::move(aActionsArg));
    o->lHScroll = false;
    if (oDlg) oDlg->DefControl(o);
    return o;
}

// Binds to the dialog's control first, because Default needs hWnd to make the bars and stabilize.
kolu::Value TWBrowse::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    Default();
    return {};
}

// Also the creation that a dialog makes when it starts, for a grid built in code before it.
void TWBrowse::Create(const std::string& cClsNameArg) {
    TControl::Create(cClsNameArg);
    Default();
}

void TWBrowse::Default() {
    // Until a window exists there are no bars, and defaulted_ stays false, so Stabilize keeps
    // doing nothing.
    if (!hWnd) return;
    vbar_.reset(TScrollBar::WinNew(0, 0, 1, true, this));
    hbar_.reset(TScrollBar::WinNew(0, 0, 1, false, this));
    const size_t last = aColSizes.size();
    // A trailing filler column whose header is empty is dropped. Example: sizes {80, 120, 0} with
    // headers {"A", "B", ""} become {80, 120}; with a third header "C" the filler stays.
    if (last > 0 && aColSizes.back() == 0 && HasHeaders() && last <= aHeaders.size() && aHeaders[last - 1].empty())
        aColSizes.pop_back();
    defaulted_ = true;
    AdjustSize();
    // ADO mode waits for the record-set overload of Stabilize, which supplies the record set.
    if (UPPER(cAlias) != "ADO") Stabilize(false);
}

// ---- data source ---------------------------------------------------------------------------------

int TWBrowse::BarPos() const { return vbar_ ? vbar_->GetPos() : 0; }
int TWBrowse::BarMax() const { return vbar_ ? vbar_->nMax : 0; }
void TWBrowse::SetBarPos(int n) {
    if (vbar_) vbar_->SetPos(n);
}

// A zero request returns 0 without calling bSkip; otherwise the result is the count really moved,
// which can be smaller than n.
int TWBrowse::Skip(int n) {
    if (n == 0) return 0;
    return int(bSkip.call({n}).num());
}

void TWBrowse::Changed() {
    if (bChange.isCallback()) bChange.call({});
}

// Re-reads the row count and current position from the source. It then applies the nRowPos rules,
// redraws, fires bChange and, when asked, takes focus.
void TWBrowse::Stabilize(bool lFocus) {
    if (cAlias.empty() || !vbar_ || !defaulted_) return;
    // The source callbacks, bChange and painting can destroy the control. The token expires then,
    // and every later step checks it before touching members.
    std::weak_ptr<int> alive = AliveToken();
    vbar_->SetRange(1, int(bLogicLen.call().num()));
    const std::string mode = UPPER(cAlias);
    if (mode == "ARRAY") {
        // Array mode takes its position straight from nAt.
        SetBarPos(nAt);
    } else if (mode == "ADO") {
        // In ADO mode the position is the record set's AbsolutePosition, and only while
        // stabilizing_ is set; otherwise the bar keeps its position.
        if (stabilizing_) SetBarPos(int(stabilizing_->AbsolutePosition()));
    } else {
        // Puts the previously selected slot back on every exit, including a Break.
        db::SlotGuard back;
        try {
            if (db::SelectAlias(cAlias)) {
                db::WorkArea& a = db::Current();
                // Read the record again: another copy may have deleted it meanwhile.
                if (!a.eof()) a.skip(0);
                // With deleted records hidden, a current record that another copy deleted moves on
                // to the next one.
                if (kolu::GlobalSettings().deletedInvisible && !a.eof() && a.deleted()) a.skip(1);
                // A cursor past the end goes to the last row, so the bar never points beyond nMax.
                if (a.eof()) a.goBottom();
                SetBarPos(int(db::OrdKeyNo(a)));
            }
        } catch (const kolu::Break&) {
            // A disk or file error shown by the handler: the bar keeps its position.
        }
    }
    if (alive.expired()) return;
    const int pos = BarPos(), nMax = BarMax(), rows = nRowCount();
    // Example for the last rule: rows 10, nMax 50, pos 48, nRowPos 3. The rows below are 7, more
    // than the 2 records left, so nRowPos becomes 8 and screen rows 8..10 show records 48..50 with
    // no blank rows. With nMax below rows, the current row sits at its own position, e.g. pos 4
    // gives nRowPos 4.
    if (nMax == 0)
        nRowPos = 1;
    else if (nRowPos > pos)
        nRowPos = pos;
    else if (nMax < rows)
        nRowPos = pos;
    else if (rows - nRowPos > nMax - pos)
        nRowPos = rows - (nMax - pos);
    // Position 0 from an empty or unsynchronised bar still leaves nRowPos at 1.
    nRowPos = std::max(nRowPos, 1);
    ColumnRangeUpkeep();
    DrawBrowse();
    if (alive.expired()) return;
    Changed();
    if (!alive.expired() && lFocus) SetFocus();
}

// Acts only when the count has changed. If the position now lies past the new end, the bar and the
// record both go to the last row. Example: max 50 to 40 with pos 45 and 10 screen rows gives pos
// 40, nRowPos 10.
void TWBrowse::RefreshRowCount() {
    if (!vbar_) return;
    const int count = int(bLogicLen.call().num());
    if (count == BarMax()) return;
    vbar_->SetRange(1, count);
    if (BarPos() > BarMax()) {
        SetBarPos(BarMax());
        bGoBottom.call();
        nRowPos = std::max(1, std::min(BarMax(), nRowCount()));
    }
}

// Keeps the horizontal bar's range equal to the column count, only when column scrolling is on. A
// position past the new end is pulled back, and the active column (cell style) or the first
// scrolled column follows it.
void TWBrowse::ColumnRangeUpkeep() {
    if (!lHScroll || !hbar_) return;
    const int n = ColumnCount(aColSizes);
    if (hbar_->nMax == n) return;
    hbar_->SetRange(1, n);
    if (hbar_->GetPos() > hbar_->nMax) {
        hbar_->SetPos(hbar_->nMax);
        if (lCellStyle)
            nColAct = hbar_->nMax;
        else
            nColPos = hbar_->nMax;
    }
}

// ---- moves -------------------------------------------------------------------------------------------

void TWBrowse::GoTop() {
    // A back step of zero means the cursor is already on the first row or the source is empty, so
    // nothing changes or redraws.
    if (Skip(-1) == 0) return;
    SetBarPos(1);
    bGoTop.call();
    nRowPos = 1;
    DrawBrowse();
    Changed();
}

void TWBrowse::GoBottom() {
    // A forward step of zero means the cursor is already on the last row or the source is empty.
    if (Skip(1) == 0) return;
    SetBarPos(BarMax());
    bGoBottom.call();
    // The last record goes on the last screen row, or at its own position when fewer rows than a
    // screen exist: nMax 5 with 10 rows gives 5.
    nRowPos = std::max(1, std::min(BarMax(), nRowCount()));
    DrawBrowse();
    Changed();
}

void TWBrowse::GoUp() { StepRow(-1); }
void TWBrowse::GoDown() { StepRow(1); }

// Moves one row. The current row is repainted unselected at its old screen row, the screen scrolls
// one row when the bar would leave it, and the new current row is painted selected.
void TWBrowse::StepRow(int n) {
    if (BarMax() == 0) return;
    // Captured before the skip, because after it bLine reads the new record.
    RowImage left = CaptureRow(false);
    if (Skip(n) == 0) return;
    SetBarPos(BarPos() + n);
    // With a background bitmap no single row is drawn; the whole grid is redrawn at the end
    // instead.
    if (!hBkgBmp) DrawRowNow(left, nRowPos);
    nRowPos += n;
    if (n < 0 ? nRowPos < 1 : nRowPos > nRowCount()) {
        if (!hBkgBmp) {
            if (n < 0)
                ScrollDown();
            else
                ScrollUp();
        }
        // Example: rows 10, nRowPos 10, n 1 makes 11. The band scrolls up one row and nRowPos
        // returns to 10, where DrawSelect paints the new record.
        nRowPos = n < 0 ? 1 : std::max(nRowPos - 1, 1);
        // Selection in cell style paints only the active cell, so the freshly exposed row first
        // gets all its cells drawn unselected.
        if (lCellStyle && !hBkgBmp) DrawLine();
    }
    if (hBkgBmp)
        DrawBrowse();
    else
        DrawSelect();
    Changed();
}

// Moves up a screen of rows. A partial move means the first record was reached, so both the bar
// and the row go to 1.
void TWBrowse::PageUp() {
    const int n = nRowCount();
    const int moved = Skip(-n);
    if (moved == 0) return;
    if (moved != -n) {
        SetBarPos(1);
        nRowPos = 1;
    } else {
        SetBarPos(BarPos() - n);
        // The screen row may not exceed the position. Example: pos 12, page 10, gives pos 2;
        // nRowPos 5 becomes 2, while nRowPos 1 stays 1.
        if (nRowPos > BarPos()) nRowPos = std::max(BarPos(), 1);
    }
    DrawBrowse();
    Changed();
}

// Moves down a screen of rows. A partial move means the last record was reached.
void TWBrowse::PageDown() {
    const int n = nRowCount();
    const int moved = Skip(n);
    if (moved == 0) return;
    if (moved != n) {
        SetBarPos(BarPos() + moved);
        // The last record lands on the last screen row, or at its own position when the source has
        // fewer rows than a screen.
        nRowPos = std::max(1, std::min(BarMax(), n));
    } else {
        SetBarPos(BarPos() + n);
        // Example: max 30, pos 15 to 25, page 10, nRowPos 3: the 7 rows below are more than the 5
        // records left, so nRowPos becomes 5 and rows 5..10 show records 25..30.
        if (n - nRowPos > BarMax() - BarPos()) nRowPos = std::max(1, n - (BarMax() - BarPos()));
    }
    DrawBrowse();
    Changed();
}

// ---- column scrolling --------------------------------------------------------------------------------

void TWBrowse::GoLeft() {
    // Works only with column scrolling or cell style. Cell style moves the active column;
    // otherwise it moves the first scrolled column.
    if (!lHScroll && !lCellStyle) return;
    if (lCellStyle ? nColAct == 1 : nColPos == 1) return;
    StepColumn(-1);
}

void TWBrowse::GoRight() {
    if (!lHScroll && !lCellStyle) return;
    const int n = ColumnCount(aColSizes);
    const int moving = lCellStyle ? nColAct : nColPos;
    if (moving >= n) return;
    // A last column of width 0 or less is a filler not yet widened, or an empty column, and cannot
    // be reached: with 4 columns the move stops at 3.
    if (moving == n - 1 && aColSizes.back() <= 0) return;
    StepColumn(1);
}

// The horizontal bar steps the same way as the move. Without cell style the grid shifts by one
// column and is redrawn. In cell style a still-visible active column only repaints the row:
// DrawLine clears the old highlighted cell and DrawSelect marks the new one.
void TWBrowse::StepColumn(int n) {
    if (hbar_) {
        if (n < 0)
            hbar_->GoUp();
        else
            hbar_->GoDown();
    }
    if (!lCellStyle) {
        nColPos += n;
        DrawBrowse();
    } else {
        nColAct += n;
        if (IsColVisible(nColAct)) {
            if (hBkgBmp) {
                DrawBrowse();
            } else {
                DrawLine();
                DrawSelect();
            }
        } else {
            if (n < 0)
                nColPos = std::max(nColPos - 1, 1);
            else
                while (!IsColVisible(nColAct) && nColPos < nColAct) ++nColPos;
            DrawBrowse();
        }
    }
    // bColChange fires after every column step, whichever branch ran.
    if (bColChange.isCallback()) bColChange.call({});
}

kolu::Value TWBrowse::HScroll(WPARAM w, LPARAM) {
    // Line and page codes both move one column. A thumb drag sets the column straight from the
    // 16-bit position the message carries.
    const int code = LOWORD(w), pos = HIWORD(w);
    switch (code) {
    case SB_LINEUP:
    case SB_PAGEUP: GoLeft(); break;
    case SB_LINEDOWN:
    case SB_PAGEDOWN: GoRight(); break;
    case SB_THUMBTRACK:
        if (hbar_) hbar_->SetPos(pos);
        if (!lCellStyle) {
            nColPos = std::max(pos, 1);
        } else {
            nColAct = std::max(pos, 1);
            // A dragged active column that is hidden becomes the first column after the frozen
            // ones. Example: nFreeze 1, nColAct 7 gives nColPos 6, and the walk resumes after
            // column 1 at 6 + 1 = 7.
            if (!IsColVisible(nColAct)) nColPos = std::max(nColAct - nFreeze, 1);
        }
        DrawBrowse();
        if (bColChange.isCallback()) bColChange.call({});
        break;
    default: break;
    }
    return 0;
}

// ---- geometry ----------------------------------------------------------------------------------------

int TWBrowse::TextHeight() {
    HDC dc = GetDC();
    HGDIOBJ old = oFont ? SelectObject(dc, oFont->hFont) : 0;
    const int h = GETTEXTHEIGHT(hWnd, dc);
    if (old) SelectObject(dc, old);
    ReleaseDC();
    return h;
}

// Without a window the row count is 0, which also makes every page move a no-op.
int TWBrowse::nRowCount() {
    if (!hWnd) return 0;
    return NWROWS(hWnd, oFont ? oFont->hFont : 0, HasHeaders());
}

// Visits the columns in screen order, calling fn(c, x, e) with e the column's last pixel. Columns
// of width 1 or less are skipped and take no space. The walk stops once x reaches the usable
// width, so the column that crosses it is still drawn. The final call fn(0, x, x) reports the
// right edge.
template <class Fn>
void TWBrowse::WalkColumns(Fn fn) const {
    const int n = ColumnCount(aColSizes);
    const int limit = nWidth() - 21;
    int x = 1;
    // Without frozen columns the walk starts at the first scrolled column; with them it starts at
    // column 1.
    int c = nFreeze == 0 ? nColPos : 1;
    while (c >= 1 && c <= n) {
        const int w = aColSizes[size_t(c - 1)];
        const bool drawn = w > 1;
        if (drawn) {
            fn(c, x, x + w - 1);
            x += w;
            if (x >= limit) break;
        }
        // Example: nFreeze 2, nColPos 1 visits 1, 2, 3, ...; nColPos 3 visits 1, 2, 5, 6. nColPos
        // counts scrolled positions after the frozen columns.
        c = (nFreeze > 0 && c == nFreeze) ? nColPos + nFreeze : c + 1;
    }
    fn(0, x, x);  // where the walk ended
}

// Finds the column under pixel x by summing widths from nColPos and returning the first c with x <
// sum - 1; pixel 0 and a point past the last column give 0. Example: nColPos 1, sizes {80, 120}: x
// 50 gives 1, x 100 gives 2, x 300 gives 0.
int TWBrowse::nAtCol(int nColPixel) {
    if (nColPixel == 0) return 0;
    int sum = 0;
    for (int c = std::max(nColPos, 1); c <= ColumnCount(aColSizes); ++c) {
        sum += aColSizes[size_t(c - 1)];
        if (nColPixel < sum - 1) return c;
    }
    return 0;
}

// Frozen columns always count as visible, and columns scrolled off before nColPos + nFreeze never
// do. For the others, the widths from nColPos through nCol must fit the usable width. Example:
// nWidth 421, so usable 400, sizes {200, 200, 200}: column 2 sums to 400 and is visible, column 3
// sums to 600 and is not.
bool TWBrowse::IsColVisible(int nCol) {
    if (nCol <= nFreeze) return true;
    if (nCol < nColPos + nFreeze) return false;
    int sum = 0;
    for (int c = nColPos; c <= nCol && c <= ColumnCount(aColSizes); ++c) sum += aColSizes[size_t(c - 1)];
    return sum <= nWidth() - 21;
}

void TWBrowse::ScrollUp() { WBRWSCROLL(hWnd, 1, oFont ? oFont->hFont : 0, HasHeaders()); }
void TWBrowse::ScrollDown() { WBRWSCROLL(hWnd, -1, oFont ? oFont->hFont : 0, HasHeaders()); }

// Snaps the control's height to whole rows. target is rows * r plus the header band, the
// horizontal bar, the measured frame and 2. A target 4 or more pixels above or below the current
// height loses or gains a row. Example: h 15, 11 rows, headers, no bar, frame 4: 176 + 17 + 4 + 2
// = 199.
void TWBrowse::AdjustSize() {
    if (!hWnd) return;
    const int h = TextHeight();
    const int r = h + 1;
    const int rows = nRowCount();
    // Windows' 4 is the 2-pixel border of the control plus 2; measure the frame this platform gives.
    RECT rc = GetCliRect();
    const bool hbarShown = lHScroll && hbar_ && hbar_->nMax > hbar_->nMin;
    const int frame = std::max(nHeight() - rc.bottom - (hbarShown ? GetSystemMetrics(SM_CYHSCROLL) : 0), 0);
    int target = r * rows + (HasHeaders() ? h + 2 : 0) + (lHScroll ? GetSystemMetrics(SM_CYHSCROLL) : 0) + frame + 2;
    if (target - nHeight() >= 4)
        target -= r;
    else if (nHeight() - target >= 4)
        target += r;
    SetSize(nWidth() + 2, target);
}

// ---- painting ------------------------------------------------------------------------------------------

void TWBrowse::ApplyFiller() {
    if (aColSizes.empty() || aColSizes.back() != 0) return;
    const int usable = nWidth() - 21;
    if (aColSizes.size() == 1) {
        aColSizes[0] = usable;
    } else {
        int others = 0;
        for (size_t i = 0; i + 1 < aColSizes.size(); ++i) others += aColSizes[i];
        aColSizes.back() = usable - others;
    }
}

// Before the first paint, widens the filler and brings the row count and the column range up to
// date.
kolu::Value TWBrowse::Display() {
    ApplyFiller();
    RefreshRowCount();
    ColumnRangeUpkeep();
    return TControl::Display();
}

// Draws with the DC of the paint cycle that DispBegin opens; DrawBrowse, used outside WM_PAINT,
// fetches its own DC first.
kolu::Value TWBrowse::Paint() {
    DispBegin();
    _DrawBrowse();
    DispEnd();
    return {};
}

void TWBrowse::DrawBrowse() {
    if (!hWnd) return;
    GetDC();
    DispBegin();
    _DrawBrowse();
    DispEnd();
    ReleaseDC();
}

void TWBrowse::DrawHeader() {
    if (!hWnd) return;
    GetDC();
    _DrawHeader();
    ReleaseDC();
}

void TWBrowse::DrawLine() {
    if (!hWnd) return;
    GetDC();
    _DrawLine(false);
    ReleaseDC();
}

void TWBrowse::DrawSelect() {
    if (!hWnd) return;
    GetDC();
    _DrawLine(true);
    ReleaseDC();
}

// Paints in a fixed order: background, header, the optional bitmap under the data band, the data
// rows, and last the current row selected on top of them.
void TWBrowse::_DrawBrowse() {
    RECT rc = GetCliRect();
    if (oBrush)
        FillRect(hDC, &rc, oBrush->hBrush);
    else
        CallDefault(WM_ERASEBKGND, WPARAM(hDC), 0);
    if (HasHeaders()) _DrawHeader();
    // The bitmap starts below the header band, spans the usable width, and stops above the
    // horizontal bar minus 4 pixels.
    if (hBkgBmp) {
        HGDIOBJ old = oFont ? SelectObject(hDC, oFont->hFont) : 0;
        const int h = GETTEXTHEIGHT(hWnd, hDC);
        const int t = HasHeaders() ? h + 2 : 0;
        const int height = nHeight() - t - (lHScroll ? GetSystemMetrics(SM_CYHSCROLL) : 0) - 4;
        DrawBitmap(hDC, hBkgBmp, t, 0, nWidth() - 21, height);
        if (old) SelectObject(hDC, old);
    }
    _DrawData();
    _DrawLine(true);
}

namespace {

// A header measured with the font it is drawn in: one that is wider than its cell in our font
// (the column widths were chosen for narrower faces) gets a font condensed just enough to hold it
// whole, instead of losing its first or last letter. Null when the text fits.
HFONT NarrowFontFor(HDC hDC, const TFont* font, const std::string& text, int width) {
    // The first guess is the average character width scaled by cell / text width, and narrower
    // widths are tried down to 1. Example: average 7, text 140 wide, cell 100 gives a first try of
    // 5. At width 1 the font is returned even if the text still does not fit. The caller selects
    // the returned font and deletes it.
    SIZE size{};
    if (!font || text.empty() || width <= 0 || !GetTextExtentPoint32(hDC, text, &size) || size.cx <= width) return 0;
    TEXTMETRIC tm{};
    GetTextMetrics(hDC, &tm);
    const double avg = tm.tmAveCharWidth * double(width) / size.cx;
    for (int w = std::max(1, int(avg)); w >= 1; --w) {
        HFONT h = CreateFont(font->nHeight, w, 0, 0, font->nWeight, font->lItalic, false, false,
                             0, 0, 0, 0, 0, font->cFaceName);
        HGDIOBJ old = SelectObject(hDC, h);
        SIZE narrow{};
        GetTextExtentPoint32(hDC, text, &narrow);
        SelectObject(hDC, old);
        if (narrow.cx <= width || w == 1) return h;
        DeleteObject(h);
    }
    return 0;
}

}  // namespace

// Paints the gradient band and a raised box per column, then each header centred by its justify. A
// column font from bFont is used as it is; otherwise an overlong header is drawn in a narrowed
// font. The mark goes on column nColOrder.
void TWBrowse::_DrawHeader() {
    HGDIOBJ oldFont = oFont ? SelectObject(hDC, oFont->hFont) : 0;
    const int h = GETTEXTHEIGHT(hWnd, hDC);
    const int r = h + 1;
    // Built once and shared by every header paint.
    static const Value kGradient = Value::array({
        Value::array({0.5, double(RGB(254, 254, 255)), double(RGB(232, 236, 246))}),
        Value::array({0.5, double(RGB(212, 219, 237)), double(RGB(222, 227, 244))}),
    });
    GRADIENTFILL(hDC, 0, 0, r - 1, nWidth(), kGradient);
    SetBkMode(hDC, TRANSPARENT);
    SetTextColor(hDC, ColorOf(nClrForeHead, {}, GetSysColor(COLOR_BTNTEXT)));
    WalkColumns([&](int c, int x, int e) {
        if (c == 0) return;
        WNDBOX(hDC, -1, x - 2, r, e - 1);
        WNDBOXRAISED(hDC, 0, x - 1, r - 1, e - 2);
        // bFont gets the column number; a non-zero number is taken as a font handle for that
        // column, and anything else keeps the control's font.
        HGDIOBJ colFont = 0;
        if (bFont.isCallback()) {
            Value f = bFont.call({c});
            if (f.isNumber() && f.num() != 0) colFont = SelectObject(hDC, HFONT(f.num()));
        }
        RECT cell{x + 1, 0, e - 3, r};
        const std::string text = size_t(c) <= aHeaders.size() ? ALLTRIM(aHeaders[size_t(c - 1)]) : std::string();
        HFONT narrow = colFont ? HFONT(0) : NarrowFontFor(hDC, oFont, text, cell.right - cell.left);
        HGDIOBJ wide = narrow ? SelectObject(hDC, narrow) : 0;
        DrawText(hDC, text, &cell, ALIGN(JustifyOf(aJustify, c), true));
        // The narrowed font is made for this one header, so it is deselected and deleted right
        // after drawing.
        if (narrow) {
            SelectObject(hDC, wide);
            DeleteObject(narrow);
        }
        if (colFont) SelectObject(hDC, colFont);
        if (nColOrder == c) _DrawOrder(0, e);
    });
    if (oldFont) SelectObject(hDC, oldFont);
}

// Draws a small downward triangle with corners (x, y), (x + 6, y) and (x + 3, y + 6): grey top
// edge and left side, white right side. Both pens are made and deleted on each call.
void TWBrowse::_DrawOrder(int nTop, int nRight) {
    HPEN grey = CreatePen(PS_SOLID, 1, kGrey);
    HPEN light = CreatePen(PS_SOLID, 1, kWhite);
    const int y = nTop + 4, x = nRight - 11;
    HGDIOBJ old = SelectObject(hDC, grey);
    MoveToEx(hDC, x, y);
    LineTo(hDC, x + 6, y);
    SelectObject(hDC, light);
    LineTo(hDC, x + 3, y + 6);
    SelectObject(hDC, grey);
    LineTo(hDC, x, y);
    SelectObject(hDC, old);
    DeleteObject(grey);
    DeleteObject(light);
}

// Reads bLine at the current record. A selected row takes the focus colours, with a grey pane
// while the control lacks focus; an unselected row asks the row colour callbacks. With lCellColor
// each column's colour callbacks get (column, nRowPos).
TWBrowse::RowImage TWBrowse::CaptureRow(bool lSelected) {
    RowImage row;
    if (!bLine.isCallback() || BarMax() == 0) return row;
    row.valid = true;
    row.selected = lSelected;
    if (!lCellColor) {
        if (lSelected) {
            row.text = ColorOf(nClrForeFocus, {}, GetSysColor(COLOR_HIGHLIGHTTEXT));
            row.pane = lFocused ? ColorOf(nClrBackFocus, {}, GetSysColor(COLOR_HIGHLIGHT)) : kGrey;
        } else {
            row.text = bClrText.isCallback() ? ColorOf(bClrText, {}, nClrText) : nClrText;
            row.pane = bClrPane.isCallback() ? ColorOf(bClrPane, {}, nClrPane) : nClrPane;
        }
    }
    Value values = bLine.call();
    row.values = values.items();
    if (lCellColor) {
        const int n = ColumnCount(aColSizes);
        for (int c = 1; c <= n; ++c) {
            const std::vector<Value> at{c, nRowPos};
            if (lSelected) {
                row.cellText.push_back(ColorOf(nClrForeFocus, at, GetSysColor(COLOR_HIGHLIGHTTEXT)));
                row.cellPane.push_back(ColorOf(nClrBackFocus, at, GetSysColor(COLOR_HIGHLIGHT)));
            } else {
                // A fixed colour is wrapped as a number so ColorOf returns it unchanged.
                row.cellText.push_back(ColorOf(bClrText.isCallback() ? bClrText : Value(double(nClrText)), at, nClrText));
                row.cellPane.push_back(ColorOf(bClrPane.isCallback() ? bClrPane : Value(double(nClrPane)), at, nClrPane));
            }
        }
    }
    return row;
}

namespace {

// A right-aligned or centred text wider than its cell would lose its sign and leading digits to
// the clip without a trace (-985.445 read as 985.445): it is shown as asterisks across the cell,
// the way the number formats show a value too large for them.
std::string FittedText(HDC hDC, const std::string& text, const Value& justify, int width) {
    // Only right-aligned (logical true) or centred ("C") text is replaced; left-aligned text is
    // simply clipped. Example: asterisk width 7 and cell width 60 give 8 asterisks.
    if (justify.isLogical() && !justify.logical()) return text;
    if (!justify.isLogical() && !(justify.isText() && justify.text() == "C")) return text;
    SIZE size{};
    if (text.empty() || !GetTextExtentPoint32(hDC, text, &size) || size.cx <= width) return text;
    SIZE star{};
    GetTextExtentPoint32(hDC, "*", &star);
    return std::string(size_t(std::max(1, star.cx > 0 ? width / star.cx : 1)), '*');
}

// One cell's text or bitmap in the row whose reference line is y.
void DrawCellValue(HDC hDC, const Value& value, const Value& justify, int x, int e, int y, int r, HGDIOBJ colFont) {
    // A numeric value is drawn as a bitmap handle instead of text, centred vertically: r 16,
    // bitmap height 12, y 16 give top 16 + 2 + 1 = 19. Horizontally, false puts it at the left
    // edge, true at the right with a 2-pixel margin, and anything else centres it.
    if (value.isNumber()) {
        const HBITMAP bmp = HBITMAP(value.num());
        const int bw = nBmpWidth(bmp), bh = nBmpHeight(bmp);
        const int top = int(y + (r - bh) / 2.0 + 1);
        int left;
        if (justify.isLogical() && !justify.logical())
            left = x;
        else if (justify.isLogical())
            left = x + (e - x) - bw - 2;
        else
            left = int(x + ((e - x) - bw) / 2.0 - 1);
        DrawBitmap(hDC, bmp, top, left);
        return;
    }
    HGDIOBJ old = colFont ? SelectObject(hDC, colFont) : 0;
    // The text gets 1 pixel of room after the left edge and stops 3 pixels short of the column's
    // last pixel.
    RECT cell{x + 1, y + 1, e - 3, y + r};
    DrawText(hDC, FittedText(hDC, TRIMDATA(value, justify), justify, cell.right - cell.left), &cell,
             ALIGN(justify, false));
    if (old) SelectObject(hDC, old);
}

}  // namespace

void TWBrowse::PaintCell(HDC dc, int c, int x, int e, int y, int r, const Value& value, bool lFill, int nFillRight) {
    // Filling paints x - 1 .. nFillRight in the current background colour through ExtTextOut with
    // an empty string. Without a fill the text is drawn transparently over the background bitmap.
    if (lFill) {
        SetBkMode(dc, OPAQUE);
        RECT fill{x - 1, y + 1, nFillRight, y + r};
        ExtTextOut(dc, 0, 0, ETO_OPAQUE | ETO_CLIPPED, &fill, "");
    } else {
        SetBkMode(dc, TRANSPARENT);
    }
    HGDIOBJ colFont = 0;
    if (bFont.isCallback()) {
        Value f = bFont.call({c});
        if (f.isNumber() && f.num() != 0) colFont = HGDIOBJ(f.num());
    }
    DrawCellValue(dc, value, JustifyOf(aJustify, c), x, e, y, r, colFont);
}

// lActiveOnly limits a selected cell-style row to the active column. cellColors(c) sets the cell's
// colours and answers whether the cell has its own pane; that pane, or the absence of a bitmap,
// decides whether the cell is filled. With lLines each cell gets its left edge and bottom line,
// and the walk's end gets a closing edge.
void TWBrowse::PaintCells(HDC dc, const kolu::Array& values, int y, int r, const RowStyle& style) {
    int lastX = 1;
    WalkColumns([&](int c, int x, int e) {
        if (c == 0) {
            lastX = x;
            return;
        }
        if (style.lActiveOnly && c != nColAct) return;
        const bool ownPane = style.cellColors(c);
        const Value value = size_t(c) <= values.size() ? values[size_t(c - 1)] : Value("");
        PaintCell(dc, c, x, e, y, r, value, !hBkgBmp || ownPane, e - style.nFillInset);
        if (style.lLines) {
            MoveToEx(dc, x - 2, y + 1);
            LineTo(dc, x - 2, y + r);
            LineTo(dc, e, y + r);
        }
    });
    if (style.lLines) {
        MoveToEx(dc, lastX - 2, y + 1);
        LineTo(dc, lastX - 2, y + r);
    }
}

// The row's colours are set once, unless cell colours are on, in which case the style's callback
// sets them per cell.
void TWBrowse::PaintRow(HDC dc, const RowImage& row, int nRow) {
    if (!row.valid) return;
    HGDIOBJ oldFont = oFont ? SelectObject(dc, oFont->hFont) : 0;
    const int h = GETTEXTHEIGHT(hWnd, dc);
    const int r = h + 1;
    // Example: h 15, r 16. With headers row 1 has y 16 and covers pixels 17..32 below the header
    // band; without headers it has y -1 and covers 0..15.
    const int y = HasHeaders() ? nRow * r : (nRow - 1) * r - 1;
    if (!lCellColor) {
        SetTextColor(dc, row.text);
        SetBkColor(dc, row.pane);
    }
    // A row redrawn alone keeps the grid lines already there, and its colours are the captured ones.
    const RowStyle style{lCellLines ? 1 : 0, false, row.selected && lCellStyle, [&](int c) {
                             // A captured row with fewer colour entries than columns keeps the
                             // colours already selected for the cells past its end.
                             if (lCellColor && size_t(c) <= row.cellText.size()) {
                                 SetTextColor(dc, row.cellText[size_t(c - 1)]);
                                 SetBkColor(dc, row.cellPane[size_t(c - 1)]);
                             }
                             return lCellColor;
                         }};
    PaintCells(dc, row.values, y, r, style);
    if (oldFont) SelectObject(dc, oldFont);
}

// Paints a captured row outside the paint cycle; StepRow and MoveToClickedRow use it to repaint
// the row that lost the selection.
void TWBrowse::DrawRowNow(const RowImage& row, int nRow) {
    if (!hWnd || !row.valid) return;
    GetDC();
    PaintRow(hDC, row, nRow);
    ReleaseDC();
}

// Always the current record at nRowPos; lSelected picks the focus colours.
void TWBrowse::_DrawLine(bool lSelected) {
    if (!bLine.isCallback() || BarMax() == 0) return;
    PaintRow(hDC, CaptureRow(lSelected), nRowPos);
}

// Walks from the top screen row down to the last screen row or the end of the source, painting
// each row, then returns the cursor to the current record.
void TWBrowse::_DrawData() {
    const int n = nRowCount();
    if (!bLine.isCallback() || BarMax() == 0) return;
    HGDIOBJ oldFont = oFont ? SelectObject(hDC, oFont->hFont) : 0;
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ oldPen = SelectObject(hDC, pen);
    const int h = GETTEXTHEIGHT(hWnd, hDC);
    const int r = h + 1;
    // The reference line of screen row 1, from the file's geometry.
    int y = HasHeaders() ? r : -1;
    if (!lCellColor) {
        SetTextColor(hDC, nClrText);
        SetBkColor(hDC, nClrPane);
    }
    // Rows from the current row to the row being drawn; an error that breaks the walk (a read
    // error in a skip or in a row's cells) still takes the cursor back by them.
    struct Walk {
        // offset is the distance in rows from the current record to the one under the cursor.
        TWBrowse* brw;
        int offset = 0;
        bool back = false;
        int Back() {
            back = true;
            return brw->Skip(-offset);
        }
        // Back() marks the way back as done, so the destructor moves the cursor only when an
        // exception left the walk before that.
        ~Walk() {
            if (back || offset == 0) return;
            try {
                brw->Skip(-offset);
            } catch (...) {  // the error already on its way is the one to report
            }
        }
    } walk{this};
    int& offset = walk.offset;
    // To the top screen row. Fewer rows above than nRowPos (rows deleted by another copy): the
    // current row moves up the screen instead of the grid moving the current record.
    const int up = Skip(1 - nRowPos);
    // Example: nRowPos 5 with only 2 rows above the current one: up is -2 instead of -4, so
    // nRowPos becomes 3.
    if (up != 1 - nRowPos) nRowPos = std::max(1 - up, 1);
    offset = up;
    int k = 1;
    // The whole grid draws its cell lines, and with cell colours asks each cell's colours of row k.
    const RowStyle style{1, lCellLines, false, [&](int c) {
                             // Without cell colours this only answers whether the cell is filled
                             // over a background bitmap: a pane callback that returns non-nil for
                             // (c, k).
                             if (!lCellColor) return bClrPane.isCallback() && hBkgBmp && !bClrPane.call({c, k}).isNil();
                             const std::vector<Value> at{c, k};
                             SetTextColor(hDC, bClrText.isCallback() ? ColorOf(bClrText, at, nClrText) : nClrText);
                             if (!bClrPane.isCallback()) {
                                 SetBkColor(hDC, nClrPane);
                                 return false;
                             }
                             const Value pane = bClrPane.call(at);
                             SetBkColor(hDC, pane.isNumber() ? COLORREF(pane.num()) : nClrPane);
                             return !pane.isNil();
                         }};
    for (; k <= n; ++k) {
        // Row colour callbacks are asked once per row, with no arguments.
        if (!lCellColor) {
            if (bClrText.isCallback()) SetTextColor(hDC, ColorOf(bClrText, {}, nClrText));
            if (bClrPane.isCallback()) SetBkColor(hDC, ColorOf(bClrPane, {}, nClrPane));
        }
        PaintCells(hDC, bLine.call().items(), y, r, style);
        y += r;
        // The last screen row is not followed by a skip, so offset stays the distance to the last
        // drawn row.
        if (k == n) break;
        const int step = Skip(1);
        if (step == 0) break;
        offset += step;
    }
    // Back to the current row. When the way back is shorter than the way down, the current row
    // itself vanished: the row reached is current now, and it is the one drawn there.
    const int back = walk.Back();
    // Example: walked up -2 and down 9, offset 7. A way back of -6 instead of -7 leaves a sum of
    // 1, so nRowPos 3 becomes 4, the screen row of the record now current, clamped to 1..n.
    if (offset + back != 0) nRowPos = std::clamp(nRowPos + offset + back, 1, std::max(n, 1));
    SelectObject(hDC, oldPen);
    DeleteObject(pen);
    if (oldFont) SelectObject(hDC, oldFont);
}

// ---- input -----------------------------------------------------------------------------------------

kolu::Value TWBrowse::EraseBkGnd(HDC) { return 1; }
// All keys, including arrows and Enter, reach KeyDown instead of being taken by the dialog.
kolu::Value TWBrowse::GetDlgCode(int) { return DLGC_WANTALLKEYS; }

kolu::Value TWBrowse::KeyDown(int nKey, long nFlags) {
    switch (nKey) {
    case VK_HOME: GoTop(); return 0;
    case VK_END: GoBottom(); return 0;
    case VK_UP: GoUp(); return 0;
    case VK_DOWN: GoDown(); return 0;
    case VK_PRIOR: PageUp(); return 0;
    case VK_NEXT: PageDown(); return 0;
    case VK_LEFT: GoLeft(); return 0;
    case VK_RIGHT: GoRight(); return 0;
    default: return TControl::KeyDown(nKey, nFlags);
    }
}

namespace {

// The screen row under a pixel row: 0 is the header band, 1 the first data row.
int ClickedRow(TWBrowse* b, int nPixRow) {
    int row = NWROW(b->hWnd, 0, nPixRow, b->oFont ? b->oFont->hFont : 0);
    // Without headers there is no row 0 band, so the count shifts by one to make the first data
    // row 1.
    if (b->aHeaders.empty()) ++row;
    return row;
}

}  // namespace

// Jumps straight to the clicked row, like StepRow but by the distance between rows.
void TWBrowse::MoveToClickedRow(int nRow) {
    RowImage left = CaptureRow(false);
    // When rows vanished, fewer rows than asked may move, and both the bar and nRowPos follow the
    // count really moved.
    const int moved = Skip(nRow - nRowPos);
    if (moved == 0) return;
    SetBarPos(BarPos() + moved);
    if (!hBkgBmp) DrawRowNow(left, nRowPos);
    nRowPos += moved;
    if (hBkgBmp)
        DrawBrowse();
    else
        DrawSelect();
    Changed();
}

// Used only in cell style. The row is repainted unselected to clear the old active cell before the
// new one is marked.
void TWBrowse::MoveToClickedColumn(int nCol) {
    if (!lCellStyle || nCol == nColAct) return;
    if (hbar_) hbar_->SetPos(nCol);
    DrawLine();
    nColAct = nCol;
    DrawSelect();
}

kolu::Value TWBrowse::LButtonDown(int nRow, int nCol, int nKeyFlags) {
    std::weak_ptr<int> alive = AliveToken();
    const int row = ClickedRow(this, nRow);
    const int col = nAtCol(nCol);
    // A screen row past BarMax holds no record, so clicks there do nothing but take focus.
    // Example: 3 records, click on screen row 5.
    if (row <= BarMax() && col > 0) {
        if (row > 0 && row != nRowPos) {
            MoveToClickedRow(row);
        } else if (row == 0 && size_t(col) <= aActions.size() && aActions[size_t(col - 1)].isCallback()) {
            // A header click runs that column's action with the pixel coordinates. The action may
            // destroy the control, which the next check catches.
            aActions[size_t(col - 1)].call({nRow, nCol});
        }
        if (alive.expired()) return 0;
        MoveToClickedColumn(col);
        // Data rows only: bLClicked gets the pixel coordinates, the key flags, and the screen row
        // and column.
        if (bLClicked.isCallback() && row > 0) bLClicked.call({nRow, nCol, nKeyFlags, row, col});
    }
    if (!alive.expired()) SetFocus();
    return 0;
}

kolu::Value TWBrowse::RButtonDown(int nRow, int nCol, int nKeyFlags) {
    std::weak_ptr<int> alive = AliveToken();
    // Focus comes first, and its handlers may destroy the control, hence the check right after.
    SetFocus();
    if (alive.expired()) return 0;
    const int row = ClickedRow(this, nRow);
    const int col = nAtCol(nCol);
    if (row <= BarMax() && col > 0) {
        if (row > 0 && row != nRowPos) MoveToClickedRow(row);
        if (alive.expired()) return 0;
        MoveToClickedColumn(col);
        if (bRClicked.isCallback() && row > 0) bRClicked.call({nRow, nCol, nKeyFlags, row, col});
    }
    return 0;
}

kolu::Value TWBrowse::LDblClick(int nRow, int nCol, int nKeyFlags) {
    const int row = ClickedRow(this, nRow);
    const int col = nAtCol(nCol);
    // Only a click on a data row that holds a record and on a column runs the action, with the
    // pixel coordinates and key flags.
    if (row > 0 && row <= BarMax() && col > 0 && bLDblClick.isCallback()) bLDblClick.call({nRow, nCol, nKeyFlags});
    return 0;
}

kolu::Value TWBrowse::MouseWheel(int nKeys, int nDelta, int, int) {
    // With the middle button held the wheel pages; otherwise it moves one row. A positive delta
    // goes up.
    if (nKeys & MK_MBUTTON) {
        if (nDelta > 0)
            PageUp();
        else
            PageDown();
    } else {
        if (nDelta > 0)
            GoUp();
        else
            GoDown();
    }
    return 0;
}

kolu::Value TWBrowse::VScroll(WPARAM w, LPARAM) {
    switch (LOWORD(w)) {
    case SB_LINEUP: GoUp(); break;
    case SB_LINEDOWN: GoDown(); break;
    case SB_PAGEUP: PageUp(); break;
    case SB_PAGEDOWN: PageDown(); break;
    case SB_THUMBTRACK: {
        // The 32-bit track position: the message carries only 16 bits.
        const int pos = GETSCROLLINFOPOS(hWnd, SB_VERT);
        const std::string mode = UPPER(cAlias);
        if (mode == "ARRAY" || mode == "ADO") {
            // Array and record-set sources move by the distance through bSkip; tables jump
            // straight to the key number in the active order.
            Skip(pos - BarPos());
        } else {
            db::EvalInAlias(cAlias, [pos] {
                db::OrdKeyGoto(db::Current(), uint32_t(std::max(pos, 0)));
                return Value();
            });
        }
        SetBarPos(pos);
        const int nMax = BarMax(), rows = nRowCount();
        // The same nRowPos rules as Stabilize. Example: nMax 50, 10 rows, pos 45, nRowPos 2: 8
        // rows below is more than the 5 records left, so nRowPos becomes 5.
        if (nRowPos > pos || nMax <= rows)
            nRowPos = std::max(pos, 1);
        else if (rows - nRowPos > nMax - pos)
            nRowPos = std::max(rows - (nMax - pos), 1);
        DrawBrowse();
        Changed();
        break;
    }
    default: break;
    }
    return 0;
}

// ---- focus and size ----------------------------------------------------------------------------------

kolu::Value TWBrowse::GotFocus(HWND hCtlLost) {
    std::weak_ptr<int> alive = AliveToken();
    TControl::GotFocus(hCtlLost);
    if (!alive.expired()) DrawSelect();
    return {};
}

// Only with an alias is the current row repainted to show its unfocused pane.
kolu::Value TWBrowse::LostFocus(HWND hCtlFocus) {
    std::weak_ptr<int> alive = AliveToken();
    TControl::LostFocus(hCtlFocus);
    if (!alive.expired() && !cAlias.empty()) DrawSelect();
    return {};
}

kolu::Value TWBrowse::ReSize(int nSizeType, int nWidthArg, int nHeightArg) {
    // nRowPos is clamped to the new row count before the base resize, so it never points below the
    // last screen row.
    nRowPos = std::min(nRowPos, std::max(1, nRowCount()));
    if (lCellStyle) {
        while (!IsColVisible(nColAct) && nColAct > nColPos) --nColAct;
    }
    return TControl::ReSize(nSizeType, nWidthArg, nHeightArg);
}
