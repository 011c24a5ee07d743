// The printer object, its printing dialog and the printer-choice functions.
#include "report/printer.h"

#include <algorithm>
#include <utility>
#include <cmath>

#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/metafile.h"
#include "platform/kit/printer.h"
#include "platform/os/file.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"
#include "ui/btnbmp.h"

namespace {

// The text grid's row, shared by every job through SETPROW; nothing in this file resets it, so a
// new job starts from whatever row the last one left.
double g_row = 0;
// The grid's line feed, put back to 1 by each New through PFEED(1).
int g_feed = 1;

// The decimal text of n, with no padding, used for the page counter and the page file names.
std::string NoBlanks(int n) { return std::to_string(n); }

// Wraps a no-argument function as a callback value; any arguments the caller passes are ignored.
kolu::Value Fn(std::function<kolu::Value()> f) {
    return kolu::Value::callback([f = std::move(f)](const std::vector<kolu::Value>&) { return f(); });
}

// A page file that cannot be created or written is a disk error: the handler shows its message
// and abandons the job (a report with silently blank pages would be worse).
[[noreturn]] void PageFileError(const std::string& cFile, int nOsCode) {
    kolu::ErrorObject e;
    e.GenCode = 20;  // create error
    e.SubSystem = "KOLU";
    e.Description = "Create error";
    e.FileName = cFile;
    e.Operation = "CREATEMETAFILE";
    e.OsCode = nOsCode;
    // The disk-full case keeps its code and adds the subcode; any OS code other than the five kept
    // here is reported as 5.
    if (nOsCode == 112) e.SubCode = 2016;  // the disk is full
    else if (nOsCode != 2 && nOsCode != 3 && nOsCode != 19 && nOsCode != 21 && nOsCode != 82) e.OsCode = 5;
    e.sourceFile = __FILE__;
    e.sourceLine = __LINE__;
    kolu::RaiseError(e);
    // RaiseError's handler may return, so throwing Break here keeps the promise of noreturn and
    // stops the job.
    throw kolu::Break{};
}

}  // namespace

TPrinter* TPrinter::New(const std::string& cDocument, bool lPreview, bool lNoPrint, const std::string& cModel) {
    auto* o = new TPrinter;
    o->cDocument = cDocument;
    o->lPreview = lPreview;
    o->lNoPrint = lNoPrint;
    o->cModel = cModel;
    // With no model named, the default printer's name is read back, so cModel and the failure
    // message show a real name.
    if (cModel.empty()) {
        o->hDC = GETPRINTDEFAULT();
        o->cModel = PRNGETNAME();
    } else {
        o->hDC = OpenPrinterByName(cModel);
    }
    // The object is returned with hDC 0 and the caller's window still enabled; every drawing and
    // page method then returns at once.
    if (!o->hDC) {
        POPMSG("Impossibile trovare la stampante " + o->cModel + ".", 1);
        return o;
    }
    // The unprintable margins, subtracted by Cmtr2Pix so centimetres count from the paper's edge.
    const POINT off = PRNOFFSET(o->hDC);
    o->nXOffset = off.x;
    o->nYOffset = off.y;
    PFEED(1);
    // In preview mode no document is started, and hDCOut stays 0 until StartPage creates that
    // page's metafile.
    if (!lPreview) {
        // A cancelled start (the PDF printer's file dialog) leaves a job that prints nothing.
        o->docStarted_ = STARTDOC(o->hDC, cDocument) > 0;
        if (!o->docStarted_) o->lCancel = true;
        o->hDCOut = o->hDC;
    }
    o->hWnd = GetActiveWindow();
    if (!o->hWnd && WNDMAIN()) o->hWnd = WNDMAIN()->hWnd;  // nothing active without a window manager
    // The dialog is opened before the caller's window is disabled, so it can still take the Cancel
    // click.
    o->OpenDialog();
    if (o->hWnd) EnableWindow(o->hWnd, false);
    kolu::db::WorkArea& area = kolu::db::Current();
    // The current record is saved so End can move the work area back to it after the report has
    // walked the table.
    if (area.isOpen()) o->nRec = kolu::Value(double(area.recNo()));
    return o;
}

// Only the dialog is freed here; the printer context and the page files are released by End or
// Abandon.
TPrinter::~TPrinter() { delete oDlg; }

void TPrinter::OpenDialog() {
    oDlg = TDialog::New(cDocument, "PRINTDLG");
    oDlg->lModify = false;
    oDlg->lHelpIcon = false;
    TBtnBmp::ReDefine(101, "PRINT", "", {}, oDlg, {}, "", "", nullptr, false);
    oPage_ = TSay::ReDefine(102, NoBlanks(nPage), oDlg);
    // Cancel only sets lCancel: StartPage and the drawing methods test it and stop adding output.
    TButton::ReDefine(201, Fn([this] {
                          lCancel = true;
                          return kolu::Value();
                      }),
                      oDlg);
    TDialog::Activation a;
    // Modeless, so printing goes on while the dialog shows; the SYSREFRESH calls let it handle
    // clicks.
    a.lModal = false;
    a.lCentered = true;
    TDialog* dlg = oDlg;
    a.bInit = Fn([dlg] {
        // Escape never closes it: only CloseWnd does.
        dlg->bValid = Fn([] { return kolu::Value(!GETASYNCKEYSTATE(VK_ESCAPE)); });
        return kolu::Value();
    });
    oDlg->Activate(a);
}

void TPrinter::CloseWnd() {
    if (hWnd) EnableWindow(hWnd, true);
    if (oDlg && !oDlg->lEnd) {
        // The Escape check is cleared first so it cannot veto the closing.
        oDlg->bValid = {};
        oDlg->End();
    }
    SYSREFRESH();
}

void TPrinter::StartPage() {
    if (!hDC || lCancel) return;
    if (oPage_) oPage_->SetText(NoBlanks(nPage));
    SYSREFRESH();
    // Tested again because the SYSREFRESH just above may have run the Cancel button.
    if (lCancel) return;
    if (!lPreview) {
        STARTPAGE(hDC);
        return;
    }
    // For page 3 the name is ACS_TEMP, the character 127, then "3.WMF".
    const std::string cFile = ACS_TEMP + char(127) + NoBlanks(nPage) + ".WMF";
    // Listed before creation, so ErasePages also removes a file that was left half-made.
    aMeta.push_back(cFile);
    hDCOut = CREATEMETAFILE(cFile);
    if (!hDCOut) {
        kolu::os::File probe;
        // The file is opened with CreateAlways only to obtain the OS error code for the message.
        probe.open(cFile, kolu::os::Access::ReadWrite, kolu::os::Share::DenyNone, kolu::os::Disposition::CreateAlways);
        PageFileError(cFile, probe.lastError());
    }
}

void TPrinter::EndPage() {
    if (!hDC) return;
    if (!lPreview) {
        if (!lCancel) ENDPAGE(hDC);
    } else if (hDCOut) {
        // hDCOut is zeroed before closing, so a later Abandon does not close the same metafile
        // twice.
        HDC h = std::exchange(hDCOut, 0);
        HANDLE hMeta = CLOSEMETAFILE(h);
        if (!hMeta) PageFileError(aMeta.empty() ? std::string() : aMeta.back(), kolu::kit::MetaFileOsError());
        // Only the handle is freed; the page file stays on disk for the preview.
        DELETEMETAFILE(hMeta);
    }
    // The count rises even after a cancel, so the next StartPage shows the next number.
    ++nPage;
}

void TPrinter::ErasePages() {
    for (const std::string& f : aMeta) kolu::os::DeleteFile(f);
}

// The page files are erased here, so a preview has to play them before End runs.
void TPrinter::End() {
    if (!hDC) return;
    CloseWnd();
    if (!lPreview && docStarted_) ENDDOC(hDC);
    docStarted_ = false;
    DeleteDC(std::exchange(hDC, 0));
    ErasePages();
    kolu::db::WorkArea& area = kolu::db::Current();
    // Goes back to the record saved by New, if a table was open then and is still open now.
    if (!nRec.isNil() && area.isOpen()) area.goTo(uint32_t(nRec.num()));
}

void TPrinter::Abandon() {
    if (!hDC) {
        if (hWnd) EnableWindow(hWnd, true);
        return;
    }
    CloseWnd();
    // A page still being recorded is closed and its handle freed before its file is erased.
    if (lPreview && hDCOut) {
        if (HANDLE h = CLOSEMETAFILE(std::exchange(hDCOut, 0))) DELETEMETAFILE(h);
    }
    if (!lPreview && docStarted_) ABORTDOC(hDC);
    docStarted_ = false;
    hDCOut = 0;
    DeleteDC(std::exchange(hDC, 0));
    ErasePages();
    aMeta.clear();
}

// ---- drawing ---------------------------------------------------------------------------------

void TPrinter::Say(const kolu::Value& nRow, const kolu::Value& nCol, const std::string& cText, TFont* oFont,
                   const kolu::Value& nWidth, COLORREF nClrText, int nBkMode, const kolu::Value& nPad) {
    if (!hDC || lCancel) return;
    kolu::Value pad = nPad;
    // A text with a row and no alignment gets alignment 0, which resets the context to left-top
    // alignment.
    if (pad.isNil() && !nRow.isNil()) pad = kolu::Value(0.0);
    HGDIOBJ old = oFont ? SelectObject(hDCOut, oFont->hFont) : 0;
    SetTextColor(hDCOut, nClrText);
    SetBkMode(hDCOut, nBkMode);
    int row = int(std::lround(nRow.num())), col = int(std::lround(nCol.num()));
    if (nWidth.isNil()) {
        if (!pad.isNil()) {
            const int a = int(pad.num());
            if (a == 0) SetTextAlign(hDCOut, TA_LEFT | TA_TOP);
            else if (a == 1) col -= GetTextWidth(cText, oFont);
            else if (a == 2) col -= GetTextWidth(cText, oFont) / 2;
        }
        TextOut(hDCOut, col, row, cText);
    } else {
        const int width = int(std::lround(nWidth.num()));
        const int a = pad.isNil() ? 0 : int(pad.num());
        // With a width, the text is aligned inside col..col+width: col 100, width 400, alignment 2
        // gives x 300 and a clip box from 97 to 502.
        const int x = a == 1 ? col + width : a == 2 ? col + width / 2 : col;
        SetTextAlign(hDCOut, a == 1 ? TA_RIGHT : a == 2 ? TA_CENTER : TA_LEFT);
        const int h = oFont ? std::abs(oFont->nHeight) : 0;
        // The clip box is 1.5 font heights tall; with no font the height is 0.
        RECT rc{col - 3, row, col + width + 2, row + int(std::lround(1.5 * h))};
        ExtTextOut(hDCOut, x, row, ETO_CLIPPED, &rc, cText);
    }
    if (oFont) SelectObject(hDCOut, old);
    // The text colour goes back to black (0) whatever was passed in.
    SetTextColor(hDCOut, 0);
}

void TPrinter::CmSay(const kolu::Value& nRow, const kolu::Value& nCol, const std::string& cText, TFont* oFont,
                     const kolu::Value& nWidth, COLORREF nClrText, int nBkMode, const kolu::Value& nPad) {
    double row = nRow.num(), col = nCol.num();
    Cmtr2Pix(row, col);
    kolu::Value width = nWidth;
    // The width is a length, so it is scaled without the offset: 2 cm with HORZRES 4800 and
    // HORZSIZE 200 mm gives 480.
    if (!nWidth.isNil() && nHorzSize()) width = kolu::Value(nWidth.num() * 10 * nHorzRes() / nHorzSize());
    Say(kolu::Value(row), kolu::Value(col), cText, oFont, width, nClrText, nBkMode, nPad);
}

void TPrinter::SayImage(int nRow, int nCol, const std::string& cBitmap, int nWidth, int nHeight, DWORD nRop) {
    // A missing file or an unreadable bitmap is skipped without any message.
    if (!hDC || lCancel || !kolu::os::FileExists(cBitmap)) return;
    HBITMAP b = ReadBitmap(kolu::os::HostPath(cBitmap));
    if (!b) return;
    DrawBitmap(hDCOut, b, nRow, nCol, nWidth, nHeight, nRop);
    DeleteObject(b);
}
void TPrinter::SayBitmap(int nRow, int nCol, const std::string& cBitmap, int nWidth, int nHeight, DWORD nRop) {
    SayImage(nRow, nCol, cBitmap, nWidth, nHeight, nRop);
}

void TPrinter::SetPos(int nRow, int nCol) { MoveToEx(hDCOut, nCol, nRow); }

void TPrinter::Line(int nTop, int nLeft, int nBottom, int nRight, HPEN hPen) {
    if (!hDC || lCancel) return;
    HGDIOBJ old = hPen ? SelectObject(hDCOut, hPen) : 0;
    MoveToEx(hDCOut, nLeft, nTop);
    LineTo(hDCOut, nRight, nBottom);
    if (hPen) SelectObject(hDCOut, old);
}

void TPrinter::Box(int nTop, int nLeft, int nBottom, int nRight, HPEN hPen) {
    if (!hDC || lCancel) return;
    HGDIOBJ oldPen = hPen ? SelectObject(hDCOut, hPen) : 0;
    // A null brush draws only the outline and leaves the inside as it was.
    HGDIOBJ oldBrush = SelectObject(hDCOut, GetStockObject(NULL_BRUSH));
    Rectangle(hDCOut, nLeft, nTop, nRight, nBottom);
    SelectObject(hDCOut, oldBrush);
    if (hPen) SelectObject(hDCOut, oldPen);
}

void TPrinter::FillRect(const RECT& rc, HBRUSH hBrush) {
    if (!hDC || lCancel) return;
    ::FillRect(hDCOut, &rc, hBrush);
}

// ---- the text grid's row and feed ----

double SETPROW() { return g_row; }
double SETPROW(double nRow) { return g_row = nRow; }
int PFEED() { return g_feed; }
int PFEED(int nFeed) { return g_feed = nFeed; }

// ---- measures ----------------------------------------------------------------------------------

int TPrinter::nHorzRes() const { return hDC ? GetDeviceCaps(hDC, HORZRES) : 0; }
int TPrinter::nVertRes() const { return hDC ? GetDeviceCaps(hDC, VERTRES) : 0; }
int TPrinter::nHorzSize() const { return hDC ? GetDeviceCaps(hDC, HORZSIZE) : 0; }
int TPrinter::nVertSize() const { return hDC ? GetDeviceCaps(hDC, VERTSIZE) : 0; }
int TPrinter::nLogPixelX() const { return hDC ? GetDeviceCaps(hDC, LOGPIXELSX) : 0; }
int TPrinter::nLogPixelY() const { return hDC ? GetDeviceCaps(hDC, LOGPIXELSY) : 0; }

int TPrinter::GetTextWidth(const std::string& cText, TFont* oFont) const {
    // Without a printer context the text is measured on a screen-compatible context, so the width
    // is in screen units.
    HDC h = hDC ? hDC : CreateCompatibleDC(0);
    HGDIOBJ old = oFont ? SelectObject(h, oFont->hFont) : 0;
    SIZE sz;
    GetTextExtentPoint32(h, cText, &sz);
    if (oFont) SelectObject(h, old);
    if (!hDC) DeleteDC(h);
    return sz.cx;
}

std::vector<double> TPrinter::Cmtr2Pix(double& nRow, double& nCol) const {
    const double vs = nVertSize(), hs = nHorzSize();
    // The sizes are in millimetres: 2.5 cm with VERTRES 6600, VERTSIZE 280 and YOffset 100 gives
    // 25*6600/280-100 = 489.29.
    nRow = vs ? nRow * 10 * nVertRes() / vs - nYOffset : 0;
    nCol = hs ? nCol * 10 * nHorzRes() / hs - nXOffset : 0;
    return {nRow, nCol};
}

TFont* DeviceFont(HDC hDC, const std::string& cFace, int nPoints, bool lBold) {
    const int dpi = hDC ? GetDeviceCaps(hDC, LOGPIXELSY) : 96;
    // The negative height asks for character height: 10 points at 600 dpi gives -83; with no
    // context 96 dpi is assumed.
    return new TFont(cFace, 0, -int(std::lround(nPoints * dpi / 72.0)), lBold);
}

// ---- printer choice ----------------------------------------------------------------------------

HDC OpenPrinterByName(const std::string& cName) {
    // An entry is read as "driver,port"; without a comma the whole entry is the driver and the
    // port is empty.
    const std::string entry = GETPROFSTRING("Devices", cName, "");
    const size_t comma = entry.find(',');
    const std::string driver = entry.substr(0, comma);
    const std::string port = comma == std::string::npos ? std::string() : entry.substr(comma + 1);
    return PRINTERDCFROMNAME(driver, cName, port);
}

bool PSETUP() {
    // The context returned by the set-up dialog only signals that a printer was chosen, and it is
    // released at once.
    HDC h = PRINTERSETUP();
    if (!h) return false;
    DeleteDC(h);
    return true;
}

std::vector<std::string> ADEVNAMES() {
    // The empty name goes in first and sorts to the front; names lose trailing spaces before
    // sorting.
    std::vector<std::string> names{""};
    for (std::string n : PrinterNames()) {
        while (!n.empty() && n.back() == ' ') n.pop_back();
        names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void PRINTBEGIN() {}
void PRINTEND() {}
void PAGEBEGIN() {}
void PAGEEND() {}
