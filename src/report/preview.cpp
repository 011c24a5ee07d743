// The print preview and its page view. The view plays the page file into its client area with the
// anisotropic mapping: window origin (nXOrig, nYOrig) and extent (nLogWidth, nLogHeight) in the
// recording printer's units, viewport extent the view's pixels. Zoomed, one screen pixel shows
// nHorzRes / nMaxWidth printer dots (1.4 times more for a landscape page).
#include "report/preview.h"

#include <algorithm>
#include <utility>
#include <cmath>

#include "core/taso.h"
#include "platform/kit/bar.h"
#include "platform/kit/font.h"
#include "platform/kit/icon.h"
#include "platform/kit/metafile.h"
#include "platform/kit/printer.h"
#include "core/tasoform.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "report/printer.h"
#include "ui/bind.h"
#include "ui/combobox.h"
#include "ui/tget.h"
#include "runtime/error.h"
#include "ui/btnbmp.h"
#include "ui/msgbar.h"
#include "ui/scrollbar.h"

namespace {

// Wraps an action with no arguments as a callback value that ignores what it is called with and
// returns nil, the form the bar buttons and scroll bars here take.
kolu::Value Fn(std::function<void()> f) {
    return kolu::Value::callback([f = std::move(f)](const std::vector<kolu::Value>&) {
        f();
        return kolu::Value();
    });
}

// Called with the preview once its window has been shown and first sized; empty unless
// SetShownHook set it, and shared by every preview.
std::function<void(TPreview*)> g_shownHook;

// The tool bar writes the page counter after its own painting.
class PreviewBar : public TBar {
public:
    PreviewBar(TWindow* oWnd, TPreview* p) : TBar(oWnd, 33, 33), preview(p) {}
    kolu::Value Paint() override {
        TBar::Paint();
        // The previous font is kept and selected back after the text, so the bar's DC is left as
        // the bar's own painting expects it.
        HGDIOBJ old = SelectObject(hDC, preview->oFont->hFont);
        SetBkMode(hDC, TRANSPARENT);
        SetTextAlign(hDC, TA_LEFT | TA_TOP);
        // The counter is drawn at a fixed point past the buttons, e.g. "Pagina: 3 di 12"; it
        // changes only when the bar repaints, which CheckKey asks for after each move.
        TextOut(hDC, 265, 10,
                "Pagina: " + std::to_string(preview->nPage) + " di " + std::to_string(preview->nPages()));
        SelectObject(hDC, old);
        return {};
    }
    TPreview* preview;
};

// The virtual-key codes of Home, End, Page Up, Page Down and the arrows; CheckKey also takes 0,
// which moves nothing and only clamps and redraws.
constexpr int VK_HOME_ = 36, VK_END_ = 35, VK_PRIOR_ = 33, VK_NEXT_ = 34, VK_LEFT_ = 37, VK_UP_ = 38, VK_RIGHT_ = 39,
              VK_DOWN_ = 40;

}  // namespace

// ---- the page bridge ---------------------------------------------------------------------------

HANDLE WMF2EMF(const std::string& cFile) {
    // Converts a Windows metafile into an enhanced one; 0 when the file cannot be loaded. The
    // caller owns the handle returned and frees it with DeleteEnhMetaFile.
    HANDLE hWmf = GetMetaFile(cFile);
    if (!hWmf) return 0;
    const std::string bits = GetMetaFileBits(hWmf);
    HANDLE hEmf = SetWinMetaFileBits(bits);
    DeleteMetaFile(hWmf);
    return hEmf;
}

void PLAYEMF(HDC hDC, HANDLE hMeta) {
    RECT bounds;
    // A metafile whose bounds cannot be read is not played, so that page shows white.
    if (GetEnhMetaFileBounds(hMeta, &bounds)) PlayEnhMetaFile(hDC, hMeta);
}

void DELETENHMETAFILE(HANDLE hMeta) { DeleteEnhMetaFile(hMeta); }

// ---- the page view -----------------------------------------------------------------------------

TMetaFile* TMetaFile::New(int nTop, int nLeft, int nWidth, int nHeight, const std::string& cFile, TWindow* oWnd,
                          int nLogWidth, int nLogHeight) {
    // The control loads its first page at once and takes the printer's resolution as its logical
    // extent, so Paint maps the whole page onto the control until Resize sets other extents.
    auto* o = new TMetaFile;
    o->PlaceAt(nTop, nLeft, nWidth, nHeight);
    o->nPixelWidth = nWidth;
    o->nPixelHeight = nHeight;
    o->SetFile(cFile);
    o->nLogWidth = nLogWidth;
    o->nLogHeight = nLogHeight;
    o->oWnd = oWnd;
    o->nStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    o->nClrText = 0;
    o->nClrPane = RGB(255, 255, 255);
    // The class redraws whole on any change of size, since the page is scaled to the client area.
    Register("TMetaFile", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS);
    o->JoinParent("TMetaFile");
    return o;
}

void TMetaFile::End() {
    // exchange clears hMeta before the delete, so no later SetFile or End frees the same handle
    // twice.
    if (hMeta) DeleteEnhMetaFile(std::exchange(hMeta, 0));
    TControl::End();
}

void TMetaFile::SetFile(const std::string& cFile) {
    if (hMeta) DeleteEnhMetaFile(std::exchange(hMeta, 0));
    hMeta = WMF2EMF(cFile);
    // A file that does not exist shows white without a message; only an existing file that will
    // not convert is reported.
    if (!hMeta && kolu::os::FileExists(cFile)) {
        // A damaged page is refused with its reason and shows white.
        POPMSG("Il file " + cFile + " non è una pagina leggibile;(" + kolu::kit::MetaFileError() + ").", 1);
    }
    // Repaints without erasing: Paint fills its own white background.
    Refresh(false);
}

// Reporting the background as erased keeps the system from erasing it before Paint, which fills
// white itself.
kolu::Value TMetaFile::EraseBkGnd(HDC) { return 1; }

kolu::Value TMetaFile::Paint() {
    RECT rc = GetCliRect();
    ::FillRect(hDC, &rc, GetStockObject(WHITE_BRUSH));
    // With no page, or a zero logical extent, which the mapping cannot divide by, only the white
    // area shows.
    if (!hMeta || !nLogWidth || !nLogHeight) return {};
    // The previous mapping mode is restored after playing, so later drawing on this DC is in
    // pixels again.
    const int mode = SetMapMode(hDC, MM_ANISOTROPIC);
    SetWindowOrgEx(hDC, nXOrig, nYOrig);
    SetWindowExtEx(hDC, nLogWidth, nLogHeight);
    SetViewportExtEx(hDC, nPixelWidth, nPixelHeight);
    PLAYEMF(hDC, hMeta);
    SetMapMode(hDC, mode);
    return {};
}

kolu::Value TMetaFile::KeyDown(int nKey, long nFlags) {
    // With a key handler set, every key goes to it and the control's default handling is skipped.
    if (bKeyDown2.isCallback()) {
        bKeyDown2.call({nKey});
        return 0;
    }
    return TControl::KeyDown(nKey, nFlags);
}
kolu::Value TMetaFile::LButtonDown(int nRow, int nCol, int) {
    // The click's row and column, in the view's pixels, are what Zoom centres on.
    if (bClick.isCallback()) bClick.call({nRow, nCol});
    return 0;
}
kolu::Value TMetaFile::MouseWheel(int, int nDelta, int, int) {
    if (bWheel.isCallback()) bWheel.call({nDelta});
    return 0;
}

// ---- the preview -------------------------------------------------------------------------------

int TPreview::nPages() const { return int(oDevice->aMeta.size()); }

void TPreview::SetShownHook(std::function<void(TPreview*)> hook) { g_shownHook = std::move(hook); }

// Hides the window and then each parent up to the top one.
void TPreview::HideAll(HWND h) {
    while (h) {
        ShowWindow(h, SW_HIDE);
        h = GetParent(h);
    }
}

void TPreview::ShowAll(HWND h) {
    while (h) {
        TWindow* w = TWindow::FromHandle(h);
        // A top window with no owner and no message bar is left hidden when the others are shown
        // again.
        const bool mainWithoutBar = w && !w->oWnd && !w->oMsgBar;
        if (!mainWithoutBar) ShowWindow(h, SW_SHOW);
        h = GetParent(h);
    }
}

// Runs the preview until its window closes, then ends the printer job and frees the window, font
// and cursor. p lives on this stack frame and every callback holds its address, so none may run
// after New returns; the wait below keeps it alive that long.
void TPreview::New(TPrinter* oDevice, bool lNoPrint) {
    TPreview p;
    p.oDevice = oDevice;
    // The caller's window: the one the job disabled while it ran, else the active one, else the
    // main window (with no window manager nothing may be active once the period form has closed).
    TWindow* oMain = WNDMAIN();
    p.hWndCaller = oDevice->hWnd ? oDevice->hWnd : GetActiveWindow();
    if (!p.hWndCaller && oMain) p.hWndCaller = oMain->hWnd;
    p.oFont = new TFont(GETSYSFONT(), 0, -12);
    p.oCursor = new TCursor("ZOOM");

    TWindow::Options o;
    o.cTitle = oMain ? oMain->GetText() + " - " + oDevice->cDocument : oDevice->cDocument;
    // The caller's windows are hidden while the preview runs, so it is all of the program on the
    // screen: like a form, it cannot be minimised out of sight.
    o.nStyle = WS_OVERLAPPEDWINDOW & ~DWORD(WS_MINIMIZEBOX);
    o.lPixel = true;
    o.nBottom = 599;
    o.nRight = 799;
    p.oWnd = TWindow::New(o);
    p.oWnd->SetColor(0, RGB(86, 86, 86));
    TMsgBar::New(p.oWnd, "Anteprima di stampa", true, true, true);

    p.oBar = new PreviewBar(p.oWnd, &p);
    // Empty click actions, so a click on the bar's free area does nothing.
    p.oBar->bLClicked = Fn([] {});
    p.oBar->bRClicked = Fn([] {});
    TPreview* self = &p;
    TBtnBmp::NewBar("TOP", "", Fn([self] { self->CheckKey(VK_HOME_); }), false, p.oBar, {}, "Prima pagina");
    TBtnBmp::NewBar("PREVIOUS", "", Fn([self] { self->CheckKey(VK_PRIOR_); }), false, p.oBar, {}, "Pagina precedente");
    TBtnBmp::NewBar("NEXT", "", Fn([self] { self->CheckKey(VK_NEXT_); }), false, p.oBar, {}, "Pagina successiva");
    TBtnBmp::NewBar("BOTTOM", "", Fn([self] { self->CheckKey(VK_END_); }), false, p.oBar, {}, "Ultima pagina");
    TBtnBmp::NewBar("ZOOM", "", Fn([self] { self->Zoom(); }), true, p.oBar, {}, "Zoom");
    // With lNoPrint there is no print button, so Print cannot be reached from the bar.
    if (!lNoPrint)
        TBtnBmp::NewBar("PRINTER", "", Fn([self] { self->Print(); }), true, p.oBar, {}, "Stampa documento");
    TBtnBmp::NewBar("EXIT", "", Fn([self] { self->oWnd->End(); }), true, p.oBar, {}, "Esci dall'anteprima di stampa");

    // Resize and CheckKey set this bar's range and position later: pages unzoomed, printer units
    // zoomed. Its four actions go through ChkScroll.
    p.oVScroll = TScrollBar::New(0, 0, 1, p.nPages(), 1, true, p.oWnd, GetSystemMetrics(SM_CXVSCROLL), 100,
                                 Fn([self] { self->ChkScroll(VK_UP_); }), Fn([self] { self->ChkScroll(VK_DOWN_); }),
                                 Fn([self] { self->ChkScroll(VK_PRIOR_); }), Fn([self] { self->ChkScroll(VK_NEXT_); }));
    // Dragging sets the page unzoomed or the window's top zoomed; CheckKey(0) then clamps it into
    // range and redraws.
    p.oVScroll->bTrack = kolu::Value::callback([self](const std::vector<kolu::Value>& a) {
        const int pos = a.empty() ? 0 : int(a[0].num());
        if (self->lZoom) self->oMeta->nYOrig = pos;
        else self->nPage = pos;
        self->CheckKey(0);
        return kolu::Value();
    });
    // The horizontal bar works only zoomed: both its line and page actions move the window 100
    // printer units.
    p.oHScroll = TScrollBar::New(0, 0, 0, 0, 1, false, p.oWnd, 100, GetSystemMetrics(SM_CYHSCROLL),
                                 Fn([self] { self->CheckKey(VK_LEFT_); }), Fn([self] { self->CheckKey(VK_RIGHT_); }),
                                 Fn([self] { self->CheckKey(VK_LEFT_); }), Fn([self] { self->CheckKey(VK_RIGHT_); }));
    p.oHScroll->bTrack = kolu::Value::callback([self](const std::vector<kolu::Value>& a) {
        // Unzoomed a horizontal drag changes no value; CheckKey(0) only redraws.
        if (self->lZoom) self->oMeta->nXOrig = a.empty() ? 0 : int(a[0].num());
        self->CheckKey(0);
        return kolu::Value();
    });

    // The view starts on the first page at 200 by 200 pixels until Resize places it; aMeta must
    // not be empty, which TPrinter::Preview makes sure of.
    p.oMeta = TMetaFile::New(40, 2, 200, 200, oDevice->aMeta.front(), p.oWnd, oDevice->nHorzRes(), oDevice->nVertRes());
    p.oMeta->bKeyDown2 = kolu::Value::callback([self](const std::vector<kolu::Value>& a) {
        // Keys from the view count as keyboard input, so Home and End move within a zoomed page
        // instead of to the first or last page.
        self->CheckKey(int(a[0].num()), true);
        return kolu::Value();
    });
    p.oMeta->bWheel = kolu::Value::callback([self](const std::vector<kolu::Value>& a) {
        self->ChkWheel(int(a[0].num()));
        return kolu::Value();
    });
    p.oMeta->bClick = kolu::Value::callback([self](const std::vector<kolu::Value>& a) {
        // A click toggles the zoom, centred on the point clicked when zooming in.
        self->Zoom(a[0], a[1]);
        return kolu::Value();
    });
    p.oMeta->oCursor = p.oCursor;

    p.oWnd->bResized = Fn([self] { self->Resize(); });
    HWND caller = p.hWndCaller;
    try {
        // On show, the caller's windows are hidden, the view is sized and the hook runs; on close
        // they are shown again and lClosed is set, and true lets the window close.
        p.oWnd->Activate("MAXIMIZED", Fn([self, caller] {
                             HideAll(caller);
                             self->Resize();
                             if (g_shownHook) g_shownHook(self);
                         }),
                         kolu::Value::callback([self, caller](const std::vector<kolu::Value>&) {
                             ShowAll(caller);
                             self->lClosed = true;
                             return kolu::Value(true);
                         }));
        // Runs events until the window has closed. A throw meanwhile shows the caller's windows
        // again, abandons the job and frees what New allocated before passing on.
        STOPUNTIL([self] { return self->lClosed; });
    } catch (...) {
        ShowAll(caller);
        oDevice->Abandon();
        delete p.oWnd;
        delete p.oFont;
        delete p.oCursor;
        throw;
    }
    // After a normal close the view lets go of its page handle before the printer job is ended.
    p.oMeta->End();
    oDevice->End();
    // Focus goes back to the caller's window, which was hidden while the preview ran.
    SendMessage(caller, WM_SETFOCUS);
    delete p.oWnd;
    delete p.oFont;
    delete p.oCursor;
}

// Lays out the scroll bars and the page view between the tool bar and the status bar. Unzoomed the
// whole page is fitted with the printer's aspect ratio and centred; zoomed the view fills the area
// and shows a part of the page whose size follows nMaxWidth.
void TPreview::Resize() {
    // Skipped before the window exists and while it is minimised, when the client area has no
    // size.
    if (!oWnd || !oWnd->hWnd || IsIconic(oWnd->hWnd)) return;
    const RECT rc = oWnd->GetCliRect();
    const int B = oBar ? oBar->nHeightBar() : 0;
    const int S = oWnd->oMsgBar ? oWnd->oMsgBar->nHeight() : 0;
    // The smallest window: caption, tool bar, status bar and 100 pixels of page (the bars' heights
    // as they are now: the status bar takes its height from its font once shown).
    oWnd->SetMinTrackSize(0, GetSystemMetrics(SM_CYCAPTION) + B + S + 100);
    const double hr = oDevice->nHorzRes(), vr = oDevice->nVertRes();
    // The page's width over its height: 4800 by 6800 dots gives about 0.706; a landscape page
    // gives more than 1.
    const double A = vr ? hr / vr : 1;
    const int W = rc.right - GetSystemMetrics(SM_CXVSCROLL) - 4;
    // Zoomed, room is left for the horizontal bar; unzoomed it is moved to the right edge of the
    // client area, out of sight.
    int H = rc.bottom - B - S - (lZoom ? GetSystemMetrics(SM_CYHSCROLL) : 1);
    // nMaxWidth is fixed at the first width seen, the maximised window's, so the zoom scale stays
    // the same when the window is resized later.
    if (nMaxWidth == 0) nMaxWidth = W;
    if (!lZoom || H <= 0) {
        oVScroll->Move(B, W + 4, GetSystemMetrics(SM_CXVSCROLL), std::max(H, 1));
        oHScroll->Move(H + B, rc.right, std::max(W, 1), GetSystemMetrics(SM_CYHSCROLL));
    } else {
        oVScroll->Move(B, W + 4, GetSystemMetrics(SM_CXVSCROLL), std::max(H - 2, 1));
        oHScroll->Move(H + B, 2, std::max(W, 1), GetSystemMetrics(SM_CYHSCROLL));
    }
    if (!lZoom) {
        oMeta->nLogWidth = int(hr);
        oMeta->nLogHeight = int(vr);
        // With W 800, H 500 and A 0.706 the area is wider than the page: it is 353 pixels wide by
        // 500 high, placed 2 + 223 = 225 pixels from the left.
        if (H > 0 && double(W) / H >= A) {
            const int w = int(std::lround(H * A));
            oMeta->nPixelWidth = w;
            oMeta->nPixelHeight = H;
            oMeta->Move(B, 2 + (W - w) / 2, std::max(w, 1), std::max(H, 1));
        } else {
            // An area narrower than the page gets the full width and a height of W/A, centred
            // vertically.
            const int h = int(std::lround(W / A));
            oMeta->nPixelWidth = W;
            oMeta->nPixelHeight = h;
            oMeta->Move(B + (H - h) / 2, 2, std::max(W, 1), std::max(h, 1));
        }
    } else {
        // The zoomed view loses the two pixels left beside the bars.
        H -= 2;
        // Each pixel shows hr/nMaxWidth dots: with hr 4800 and nMaxWidth 800 that is 6, so an area
        // of 800 by 500 pixels shows 4800 by 3000 dots of the page.
        double lw = std::round(W * hr / nMaxWidth), lh = std::round(H * hr / nMaxWidth);
        // For a page wider than high the logical window is divided by 1.4 on both sides.
        if (A > 1) {
            lw /= 1.4;
            lh /= 1.4;
        }
        oMeta->nLogWidth = int(lw);
        oMeta->nLogHeight = int(lh);
        oMeta->nPixelWidth = W;
        oMeta->nPixelHeight = H;
        oMeta->Move(B, 2, std::max(W, 1), std::max(H, 1));
        // The origins are pulled back so the window never runs past the page's right or bottom
        // edge; the bars then span the origins still possible.
        oMeta->nXOrig = std::min(oMeta->nXOrig, int(hr) - oMeta->nLogWidth);
        oMeta->nYOrig = std::min(oMeta->nYOrig, int(vr) - oMeta->nLogHeight);
        oVScroll->SetRange(1, int(vr) - oMeta->nLogHeight);
        oVScroll->SetPos(oMeta->nYOrig);
        oHScroll->SetRange(1, int(hr) - oMeta->nLogWidth);
        oHScroll->SetPos(oMeta->nXOrig);
    }
    oMeta->Refresh(false);
    // Focus goes to the view so that keys reach CheckKey through its key handler.
    oMeta->SetFocus();
    oVScroll->SetPage(1);
    oHScroll->SetPage(1);
}

// The clicked point is turned into printer units with the scale before the toggle, then the window
// is centred on it: a click at column 100 of a page 353 pixels wide for 4800 dots is at 1360 dots,
// so a zoomed window 2400 wide starts at 1360 − 1200 = 160.
void TPreview::Zoom(const kolu::Value& nRow, const kolu::Value& nCol) {
    const double across = oMeta->nPixelWidth ? double(oMeta->nLogWidth) / oMeta->nPixelWidth : 0;
    const double down = oMeta->nPixelHeight ? double(oMeta->nLogHeight) / oMeta->nPixelHeight : 0;
    lZoom = !lZoom;
    Resize();
    // Zooming out, or zooming by the button, which gives no point, starts at the top-left corner.
    if (lZoom && !nRow.isNil()) {
        oMeta->nYOrig = int(std::lround(nRow.num() * down - oMeta->nLogHeight / 2.0));
        oMeta->nXOrig = int(std::lround(nCol.num() * across - oMeta->nLogWidth / 2.0));
    } else {
        oMeta->nYOrig = 0;
        oMeta->nXOrig = 0;
    }
    CheckKey(0);
    // The zoom cursor shows only unzoomed, where a click zooms in.
    oMeta->oCursor = lZoom ? nullptr : oCursor;
}

// Moves the page or the zoomed window for a key; then, only when something changed or for key 0,
// reloads the page file, repaints the counter and the view, and sets the scroll bars to match.
void TPreview::CheckKey(int nKey, bool lKeyboard) {
    const int last = nPages();
    const int hr = oDevice->nHorzRes(), vr = oDevice->nVertRes();
    // The largest origins that keep the window on the page; 0 unzoomed, where the window is the
    // whole page.
    const int maxY = std::max(vr - oMeta->nLogHeight, 0), maxX = std::max(hr - oMeta->nLogWidth, 0);
    const int page0 = nPage, x0 = oMeta->nXOrig, y0 = oMeta->nYOrig;
    switch (nKey) {
    case VK_HOME_:
        // Home and End from the keyboard move within a zoomed page; from the bar buttons they go
        // to the first or last page even zoomed.
        if (lZoom && lKeyboard) oMeta->nYOrig = 0;
        else nPage = 1;
        break;
    case VK_END_:
        if (lZoom && lKeyboard) oMeta->nYOrig = maxY;
        else nPage = last;
        break;
    // Page Up and Page Down always change pages, zoomed or not.
    case VK_PRIOR_: nPage = std::max(nPage - 1, 1); break;
    case VK_NEXT_: nPage = std::min(nPage + 1, last); break;
    case VK_UP_:
        // Zoomed, the arrows move the window 100 printer units, stopping at the page's edges.
        if (lZoom) oMeta->nYOrig = std::max(oMeta->nYOrig - 100, 0);
        else nPage = std::max(nPage - 1, 1);
        break;
    case VK_DOWN_:
        if (lZoom) oMeta->nYOrig = std::min(oMeta->nYOrig + 100, maxY);
        else nPage = std::min(nPage + 1, last);
        break;
    case VK_LEFT_:
        if (lZoom) oMeta->nXOrig = std::max(oMeta->nXOrig - 100, 0);
        break;
    case VK_RIGHT_:
        if (lZoom) oMeta->nXOrig = std::min(oMeta->nXOrig + 100, maxX);
        break;
    case 0:
        if (lZoom) {
            oMeta->nXOrig = std::clamp(oMeta->nXOrig, 0, maxX);
            oMeta->nYOrig = std::clamp(oMeta->nYOrig, 0, maxY);
        } else {
            // With no pages the upper bound would be 0; max keeps it at least 1, as clamp needs.
            nPage = std::clamp(nPage, 1, std::max(last, 1));
        }
        break;
    // Any other key is ignored, with nothing redrawn.
    default: return;
    }
    const bool pageChanged = nPage != page0;
    // A key that moved nothing, such as Page Down on the last page, returns without reloading or
    // repainting.
    if (nKey != 0 && !pageChanged && x0 == oMeta->nXOrig && y0 == oMeta->nYOrig) return;
    // page0 is read after ChkScroll or a drag has already set nPage, so pageChanged misses those
    // moves; key 0 unzoomed therefore always reloads the page.
    if (pageChanged || (nKey == 0 && !lZoom)) oMeta->SetFile(oDevice->aMeta[size_t(nPage - 1)]);
    if (oBar) oBar->Refresh(false);
    oMeta->Refresh(false);
    oMeta->SetFocus();
    if (!lZoom) {
        oVScroll->SetRange(1, last);
        oVScroll->SetPos(nPage);
    } else {
        oVScroll->SetRange(1, vr - oMeta->nLogHeight);
        oVScroll->SetPos(oMeta->nYOrig);
        oHScroll->SetRange(1, hr - oMeta->nLogWidth);
        oHScroll->SetPos(oMeta->nXOrig);
    }
    oVScroll->SetPage(1);
    oHScroll->SetPage(1);
}

void TPreview::ChkScroll(int nKey) {
    switch (nKey) {
    // Unzoomed, a line step is one page; zoomed it moves 100 printer units.
    case VK_UP_: CheckKey(lZoom ? VK_UP_ : VK_PRIOR_); break;
    case VK_DOWN_: CheckKey(lZoom ? VK_DOWN_ : VK_NEXT_); break;
    case VK_PRIOR_:
        if (lZoom) {
            CheckKey(VK_UP_);
        } else {
            // Unzoomed, a page step jumps 10 pages: page 5 of 12 goes to 15, and CheckKey(0)
            // clamps it to 12.
            nPage -= 10;
            CheckKey(0);
        }
        break;
    case VK_NEXT_:
        if (lZoom) {
            CheckKey(VK_DOWN_);
        } else {
            nPage += 10;
            CheckKey(0);
        }
        break;
    default: break;
    }
}

void TPreview::ChkWheel(int nDelta) {
    // Wheel up goes back a page, or up 100 units zoomed; any other delta, zero included, goes
    // forward.
    if (nDelta > 0) CheckKey(lZoom ? VK_UP_ : VK_PRIOR_);
    else CheckKey(lZoom ? VK_DOWN_ : VK_NEXT_);
}

// Plays pages nFrom to nTo, nCopies times over, onto the recording printer's DC or onto a DC
// opened for another printer chosen by name and deleted at the end.
void TPreview::PrintPages(const std::string& cPrn, int nFrom, int nTo, int nCopies) {
    HDC hOut = oDevice->hDC;
    HDC hOther = 0;
    POPMSG({}, {}, {}, {}, {}, {}, {}, kolu::Value(true));
    bool started = false;
    try {
        if (cPrn != oDevice->cModel) {
            hOther = OpenPrinterByName(cPrn);
            if (!hOther) {
                // Nothing is printed, and the person is told why (the choice was not available).
                POPMSG();
                POPMSG("Impossibile trovare la stampante " + cPrn + ".", 1);
                return;
            }
            hOut = hOther;
        }
        // Pages go out only when a job was started, and only then does a throw abort it.
        started = STARTDOC(hOut, oDevice->cDocument) > 0;
        if (started) {
            const int hr = oDevice->nHorzRes(), vr = oDevice->nVertRes();
            for (int copy = 1; copy <= nCopies; ++copy) {
                for (int page = nFrom; page <= nTo; ++page) {
                    POPMSG({}, {}, {}, {}, {}, {}, {}, {}, kolu::Value(true));
                    STARTPAGE(hOut);
                    // Each page is converted again from its file for every copy; a page that
                    // cannot be read prints blank.
                    HANDLE hMeta = WMF2EMF(oDevice->aMeta[size_t(page - 1)]);
                    SetMapMode(hOut, MM_ANISOTROPIC);
                    SetWindowExtEx(hOut, hr, vr);
                    // The recording printer's dots are scaled to the output's printable size: 4800
                    // dots onto 2400 makes each unit half a pixel, so a page fills the same area
                    // on a printer of another resolution.
                    SetViewportExtEx(hOut, GetDeviceCaps(hOut, HORZRES), GetDeviceCaps(hOut, VERTRES));
                    if (hMeta) PLAYEMF(hOut, hMeta);
                    DeleteEnhMetaFile(hMeta);
                    ENDPAGE(hOut);
                }
            }
            ENDDOC(hOut);
            // Cleared once the job has ended, so nothing later treats it as open.
            started = false;
        }
        // The recording printer's DC is returned to pixel mapping after the pages.
        SetMapMode(hOut, MM_TEXT);
        if (hOther) DeleteDC(std::exchange(hOther, 0));
        POPMSG();
    } catch (...) {
        // An abandoned print ends the job it started and closes the printer it opened.
        if (started) ABORTDOC(hOut);
        SetMapMode(hOut, MM_TEXT);
        if (hOther) DeleteDC(hOther);
        POPMSG();
        throw;
    }
}

namespace {

// Wraps a condition as a callback value returning a logical, the form the dialog's field rules
// take.
kolu::Value Rule(std::function<bool()> f) {
    return kolu::Value::callback([f = std::move(f)](const std::vector<kolu::Value>&) { return kolu::Value(f()); });
}

// The print dialog "PRINT": printer, range ("Tutte", "Pagina corrente", "Selezione"), copies.
// False when cancelled.
bool PrintDialog(TPreview& p, std::string& cPrnOut, int& nFrom, int& nTo, int& nCopies) {
    const int last = p.nPages();
    // The values start at the recording printer, option 1 ("Tutte"), pages 1 to the last and one
    // copy; the controls edit them through Bind.
    kolu::Value cPrn{p.oDevice->cModel}, nOpt{1.0}, nSta{1.0}, nEnd{double(last)}, nCop{1.0};
    std::unique_ptr<TDialog> oDlg(TDialog::New("Stampa", "PRINT", p.oWnd, "oDlg"));
    TDialog* dlg = oDlg.get();
    dlg->lModify = false;
    dlg->lHelpIcon = false;
    kolu::Array names;
    for (const std::string& n : ADEVNAMES()) names.emplace_back(n);
    TComboBox* cb = TComboBox::ReDefine(101, kolu::Bind(cPrn), kolu::Value::array(names), dlg, 0, {},
                                        kolu::SetModify(dlg));
    // Each control's Cargo holds a check: a printer must be chosen, the start lie in 1 to the last
    // page, and the end lie between the start and the last page; with 12 pages, 3 to 2 fails.
    cb->Cargo = kolu::NotEmpty(cPrn);
    TRadMenu* rad = TRadMenu::ReDefine(kolu::Bind(nOpt), dlg, {102, 103, 104}, Fn([dlg] {
                           // A change of option marks the dialog modified and evaluates the
                           // fields' conditions again, so the page fields follow the choice at
                           // once.
                           dlg->lModify = true;
                           dlg->EvalWhen();
                       }));
    // The page fields are editable only with the third option, "Selezione".
    const kolu::Value selection = Rule([&nOpt] { return nOpt.num() == 3; });
    TGet* from = TGet::ReDefine(105, kolu::Bind(nSta), dlg, 0, "@9", {}, {}, {}, nullptr, nullptr, "", false, selection,
                                kolu::SetModify(dlg));
    from->Cargo = Rule([&] { return nSta.num() >= 1 && nSta.num() <= last; });
    TGet* to = TGet::ReDefine(106, kolu::Bind(nEnd), dlg, 0, "@9", {}, {}, {}, nullptr, nullptr, "", false, selection,
                              kolu::SetModify(dlg));
    to->Cargo = Rule([&] { return nEnd.num() >= nSta.num() && nEnd.num() >= 1 && nEnd.num() <= last; });
    TGet::ReDefine(107, kolu::Bind(nCop), dlg, 0, "@9", {}, {}, {}, nullptr, nullptr, "", false, {},
                   kolu::SetModify(dlg));
    kolu::FormButtons(dlg);
    TDialog::Activation a = kolu::FormActivation(dlg, false);
    // Not centred: on opening the dialog moves 50 pixels right and down from the preview's
    // top-left corner and keeps its own size.
    a.lCentered = false;
    HWND hPreview = p.oWnd->hWnd;
    a.bInit = Fn([dlg, hPreview, rad] {
        rad->Refresh();  // "Tutte" shows checked from the start
        RECT rc, own;
        GetWindowRect(hPreview, &rc);
        GetWindowRect(dlg->hWnd, &own);
        MoveWindow(dlg->hWnd, rc.left + 50, rc.top + 50, own.right - own.left, own.bottom - own.top);
    });
    const int nRes = dlg->Activate(a);
    // Results 0 and 2 count as cancelled, and the values given by reference stay as they were.
    if (nRes == 0 || nRes == 2) return false;
    cPrnOut = cPrn.isText() ? cPrn.text() : std::string();
    while (!cPrnOut.empty() && cPrnOut.back() == ' ') cPrnOut.pop_back();
    switch (int(nOpt.num())) {
    // "Pagina corrente" prints only the page shown.
    case 2: nFrom = nTo = p.nPage; break;
    case 3:
        nFrom = int(nSta.num());
        nTo = int(nEnd.num());
        break;
    default:
        nFrom = 1;
        nTo = last;
        break;
    }
    nCopies = int(nCop.num());
    return true;
}

}  // namespace

// The defaults given are replaced by the dialog's choice; nothing prints when it is cancelled.
void TPreview::Print() {
    std::string cPrn = oDevice->cModel;
    int nFrom = 1, nTo = nPages(), nCopies = 1;
    if (!PrintDialog(*this, cPrn, nFrom, nTo, nCopies)) return;
    PrintPages(cPrn, nFrom, nTo, nCopies);
}

// The printer object's preview: the pages recorded, shown in the preview window.
void TPrinter::Preview() {
    // Only a printer that recorded for preview and still has its DC shows a preview.
    if (!hDC || !lPreview) return;
    CloseWnd();
    // With no page recorded nothing is shown, which TPreview::New relies on when it opens the
    // first page.
    if (aMeta.empty()) return;
    TPreview::New(this, lNoPrint);
}
