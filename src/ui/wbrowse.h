// TWBrowse: the list grid. It shows the rows of a data source under a header band, keeps one row
// current, and paints everything itself (no list widget) on the window's retained surface: full
// repaints go through the off-screen buffer, a one-row move redraws two rows and scrolls the row
// pixels by one row height.
//
// The data source is reached only through four callbacks, so that other modes can plug in:
//   bLogicLen  the number of rows;      bGoTop / bGoBottom  first / last row current;
//   bSkip(n)   move by up to n rows, returning the signed number of rows really moved.
// Both constructors set them for table mode: the table open under cAlias (default the current
// slot's alias), in its controlling order within the order's scope; the grid's current row is the
// table's current record. The grid never polls: it reads the row count and the rows at every
// paint, the key position at every Stabilize. Other copies may add and delete rows meanwhile;
// moves act on what bSkip really moved.
//
// Where the grid stands: the vertical bar's position is the key position of the current row
// (1 .. row count), nRowPos the screen row (from 1) that shows it.
//
// A list form binds control 101 of its template (class "TWBrowse") and re-synchronises after each
// change it makes:
//
//     TDialog* oDlg = TDialog::New("", "PRODUZIONI");
//     db::WorkArea& a = db::Current();
//     TWBrowse* oBrw = TWBrowse::ReDefine(
//         101,
//         kolu::Value::callback([&a](const std::vector<kolu::Value>&) {
//             return kolu::Value::array({a.fieldGet(0), a.fieldGet(1), ""});  // filler last
//         }),
//         oDlg, {"Data", "Nome", ""}, {57, 277, 0},
//         {}, kolu::Value::callback([&](const std::vector<kolu::Value>&) {
//             PRODUZIONE(false);
//             oBrw->Stabilize();
//             return kolu::Value();
//         }));
//     oBrw->aJustify = {false, false, false};
//     ... button 202: PRODUZIONE(true); oBrw->Stabilize();
//
// A grid made in code (the lookup list) uses New; a child list opens its table in a free slot,
// sets the scope of the order, and binds the grid the same way (the grid follows the slot of
// cAlias whatever slot is current).
//
// Callbacks receive the arguments the grid passes, except the grid itself: a C++ caller captures
// it. bLine returns an array with one value per column: a text, or a number that is a bitmap
// handle. bLDblClick gets (pixel row, pixel column, key flags), and (0, 0, 0) on Enter;
// bLClicked and bRClicked get (pixel row, pixel column, key flags, screen row, column); a header
// action gets (pixel row, pixel column).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/control.h"
#include "runtime/value.h"

class TDialog;
class TFont;
class TScrollBar;
namespace kolu::kit {
class RecordSet;
}

class TWBrowse : public TControl {
public:
    TWBrowse();
    ~TWBrowse() override;

    // A grid built in code in oWnd (default the kit's default window). Sizes in pixels.
    // aColSizes empty: one column filled to the grid's width at the first paint.
    static TWBrowse* New(int nTop = 0, int nLeft = 0, int nWidth = 200, int nHeight = 200, kolu::Value bLine = {},
                         std::vector<std::string> aHeaders = {}, std::vector<int> aColSizes = {},
                         TWindow* oWnd = nullptr, kolu::Value bChange = {}, kolu::Value bLDblClick = {},
                         kolu::Value bRClicked = {}, TFont* oFont = nullptr, TCursor* oCursor = nullptr,
                         kolu::Value nClrFore = {}, kolu::Value nClrBack = {}, const std::string& cMsg = "",
                         bool lUpdate = false, const std::string& cAlias = "", kolu::Value bWhen = {},
                         kolu::Value bValid = {}, kolu::Value bLClicked = {}, std::vector<kolu::Value> aActions = {});
    // Binds the template control nId of the dialog oDlg.
    static TWBrowse* ReDefine(int nId, kolu::Value bLine, TWindow* oDlg, std::vector<std::string> aHeaders = {},
                              std::vector<int> aColSizes = {}, kolu::Value bChange = {},
                              kolu::Value bLDblClick = {}, kolu::Value bRClicked = {}, TFont* oFont = nullptr,
                              TCursor* oCursor = nullptr, kolu::Value nClrFore = {}, kolu::Value nClrBack = {},
                              const std::string& cMsg = "", bool lUpdate = false, const std::string& cAlias = "",
                              kolu::Value bWhen = {}, kolu::Value bValid = {}, kolu::Value bLClicked = {},
                              std::vector<kolu::Value> aActions = {});

    // Life cycle.
    kolu::Value Initiate(HWND hDlg) override;
    void Create(const std::string& cClsName) override;
    void Default() override;
    // Re-synchronises with the data source after a caller moved or changed it: row count, key
    // position, screen row, repaint, bChange, and the focus unless lFocus is false. Does nothing
    // before the grid is initialised or while cAlias is "".
    void Stabilize(bool lFocus = true);

    // Array and record-set modes (ui/brwmodes.cpp). SetArray shows the elements of the array (the
    // same object: elements the caller adds or removes later count at once), nAt the current one;
    // SetADO the rows of a record set that the caller owns and keeps open. Neither repaints: the
    // caller calls Stabilize (for a record set, the overload that takes it).
    void SetArray(const kolu::Value& aArray);
    void SetADO(kolu::kit::RecordSet* oRs);
    void Stabilize(kolu::kit::RecordSet& oRs, bool lFocus = true);

    // The in-place editor (ui/wbrowse_edit.cpp): a borderless popup over the active cell of the
    // current row holding an entry field with the picture and, with lButtons, the confirm and
    // cancel buttons. Enter or the confirm button returns the edited text (an empty one is refused
    // and the editor stays); Esc or the cancel button returns no value, after "Annullo le
    // modifiche?" when the text was changed. No value at once when the cell holds no text.
    kolu::Value EditColumn(const std::string& cPicture = "", bool lButtons = true);
    // The form check the editor closes through (the general library's __VALID, with the discard
    // question), handed in from above: the control classes do not reach up into the library.
    // Unset, the editor closes unchecked.
    std::function<bool(TDialog* oDlg, bool lAsk)> editValid;
    // Places the editor's dialog over the active cell, the field across it and the buttons (null
    // without buttons) at its right end.
    void AdjustEdit(TDialog* oDlg, TControl* oGet, TControl* oBtnOk, TControl* oBtnCancel);

    // Events.
    kolu::Value ReSize(int nSizeType, int nWidth, int nHeight) override;
    kolu::Value GotFocus(HWND hCtlLost) override;
    kolu::Value LostFocus(HWND hCtlFocus) override;
    kolu::Value Display() override;
    kolu::Value Paint() override;
    kolu::Value EraseBkGnd(HDC hDC) override;
    kolu::Value GetDlgCode(int nLastKey) override;
    kolu::Value KeyDown(int nKey, long nFlags) override;
    kolu::Value LButtonDown(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value RButtonDown(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value LDblClick(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value MouseWheel(int nKeys, int nDelta, int nXPos, int nYPos) override;
    kolu::Value VScroll(WPARAM nWParam, LPARAM nLParam) override;
    kolu::Value HScroll(WPARAM nWParam, LPARAM nLParam) override;

    // Painting.
    void AdjustSize();
    void DrawBrowse();
    void DrawHeader();
    void DrawLine();
    void DrawSelect();
    void _DrawBrowse();
    void _DrawData();
    void _DrawHeader();
    void _DrawLine(bool lSelected);
    void _DrawOrder(int nTop, int nRight);

    // Moves.
    int Skip(int n);
    void GoTop();
    void GoBottom();
    void GoUp();
    void GoDown();
    void PageUp();
    void PageDown();
    void GoLeft();
    void GoRight();

    // Geometry.
    int nRowCount();
    int nAtCol(int nColPixel);
    bool IsColVisible(int nCol);
    void ScrollUp();
    void ScrollDown();

    TScrollBar* VBar() const { return vbar_.get(); }
    TScrollBar* HBar() const { return hbar_.get(); }

    // The data source and the columns.
    std::string cAlias;
    std::vector<std::string> aHeaders;  // empty: no header band
    std::vector<int> aColSizes{0};
    std::vector<kolu::Value> aJustify;  // false left, true right, "C" centred, else word-wrapped
    std::vector<kolu::Value> aActions;
    kolu::Value bLine, bLogicLen, bGoTop, bGoBottom, bSkip, bColChange, bFont;
    int nRowPos = 1;
    int nAt = 1;
    bool lHScroll = false;
    int nColPos = 1;
    int nColAct = 1;
    int nColOrder = 0;  // 0: no sort triangle
    int nFreeze = 0;
    bool lCellStyle = false;
    bool lCellColor = false;
    bool lCellLines = true;
    // Colours: a number (RGB) or a callback returning one.
    kolu::Value nClrForeHead, nClrForeFocus, nClrBackFocus;
    // Text and background colour callbacks, used in place of nClrText and nClrPane when set.
    kolu::Value bClrText, bClrPane;
    HBITMAP hBkgBmp = 0;

private:
    struct RowImage;
    // What New and ReDefine set alike: their shared arguments, the font, colours, table mode and
    // the defaults of every grid.
    void InitCommon(TWindow* oWnd, kolu::Value bLine, std::vector<std::string> aHeaders, std::vector<int> aColSizes,
                    kolu::Value bChange, kolu::Value bLDblClick, kolu::Value bRClicked, TFont* oFont,
                    TCursor* oCursor, kolu::Value nClrFore, kolu::Value nClrBack, const std::string& cMsg,
                    bool lUpdate, const std::string& cAlias, kolu::Value bWhen, kolu::Value bValid,
                    kolu::Value bLClicked, std::vector<kolu::Value> aActions);
    void SetTableMode();
    bool HasHeaders() const { return !aHeaders.empty(); }
    int BarPos() const;
    int BarMax() const;
    void SetBarPos(int n);
    void RefreshRowCount();
    void ColumnRangeUpkeep();
    void ApplyFiller();
    void Changed();
    // One row up (n = -1) or down (n = 1): the row left is redrawn as it was, and the data scroll
    // a row when the current row would leave the screen.
    void StepRow(int n);
    // One column left (n = -1) or right (n = 1), once the caller found there is one: in cell style
    // the active column moves, the columns scrolling to show it; else the columns scroll.
    void StepColumn(int n);
    // The current row as it would be drawn now (values and colours), and its painting on screen row
    // nRow: a move captures the row it leaves before moving, so that it redraws that row even
    // though it is no longer current.
    RowImage CaptureRow(bool lSelected);
    void PaintRow(HDC hDC, const RowImage& row, int nRow);
    void DrawRowNow(const RowImage& row, int nRow);
    // What differs between painting a row in the whole grid and redrawing one row alone: how far
    // short of a cell's right edge its fill stops, whether the cell lines are drawn (with the pen
    // selected), whether only the active column nColAct is painted (the selected row in cell
    // style), and the cell's colours, set by cellColors(nCol), which says whether the cell has a
    // pane of its own (one that covers the background picture).
    struct RowStyle {
        int nFillInset;
        bool lLines;
        bool lActiveOnly;
        std::function<bool(int nCol)> cellColors;
    };
    // The cells of one row whose reference line is y, in the order the columns are drawn.
    void PaintCells(HDC hDC, const kolu::Array& values, int y, int r, const RowStyle& style);
    // One cell of a row, for every row painter: its background filled with the current colour up
    // to nFillRight (or left transparent over the background picture), then its text or bitmap in
    // the column's font.
    void PaintCell(HDC hDC, int nCol, int x, int e, int y, int r, const kolu::Value& value, bool lFill,
                   int nFillRight);
    // A click's moves: to the clicked data row (screen row from 1, not the current one), and in
    // cell style to the clicked column.
    void MoveToClickedRow(int nRow);
    void MoveToClickedColumn(int nCol);
    // Calls fn for each drawn column with its number, left x and right edge.
    template <class Fn>
    void WalkColumns(Fn fn) const;
    int TextHeight();

    kolu::kit::RecordSet* stabilizing_ = nullptr;  // the record set of the Stabilize running now
    std::unique_ptr<TScrollBar> vbar_, hbar_;
    std::unique_ptr<TFont> ownFont_;
    bool defaulted_ = false;
};

// Sends Stabilize to the grid (table and array mode: lFocus, default true; record-set mode: the
// record set, then lFocus).
void STABILIZE(TWBrowse* oBrw, const kolu::Value& uArg1 = {}, const kolu::Value& uArg2 = {});
void STABILIZE(TWBrowse* oBrw, kolu::kit::RecordSet& oRs, const kolu::Value& lFocus = {});

// The screen rectangle of a grid cell: row nRow (0 the header band, or the first data row of a grid
// without one) and column nColAct among the columns shown from nColPos, for rows of hFont's text
// height + 1. The last column, and any column reaching the grid's right edge, end 18 pixels
// short of it (the vertical bar). No value when nColAct is 0 or beyond the last column.
std::optional<RECT> ABRWPOSRECT(HWND hWnd, int nRow, const std::vector<int>& aColSizes, int nColPos, int nColAct,
                                HFONT hFont);

// The table skipper of the current slot: moves up to n rows in the controlling order, never onto
// the end-of-file position, and returns the rows really moved (0 at either end).
int DBFSKIPPER(int n);

// Number of whole data rows of the window's client area for rows of the font's text height + 1,
// under a header band of height + 2 when lHeaders.
int NWROWS(HWND hWnd, HFONT hFont, bool lHeaders);
// Moves the pixels of the data rows one row up (nDirection 1) or down (-1), inside the data area.
void WBRWSCROLL(HWND hWnd, int nDirection, HFONT hFont, bool lHeaders);
// The text a cell shows and the DrawText flags of its alignment element.
std::string TRIMDATA(const kolu::Value& uValue, const kolu::Value& uJustify);
UINT ALIGN(const kolu::Value& uJustify, bool lHeader);
