// TBtnBmp and DRAWTRANSBMP.
//
// Paint, into the off-screen buffer (p = 13 with a popup, else 0; th = the context's font height):
//   background  in a bar: the bar's gradient for the hover state (nothing without one);
//               elsewhere: the button's brush, else the parent's
//   image       in a bar: column (nWidth - p - bw) / 2, row (nHeight - bh) / 2 + 1, or with a
//               caption (nHeight - bh) / 2 - th / 2.2; elsewhere at row 1, column 0
//   caption     in a bar: the bottom line, centred; elsewhere centred or left from x 5
//   arrow       in a bar with a popup: the separator while hovered, and always the black triangle
//   frame       raised, with lBorder
#include "ui/btnbmp.h"

#include <QImage>

#include "ui/drawing.h"
#include "platform/kit/bar.h"
#include "platform/kit/font.h"
#include "platform/kit/resources.h"
#include "runtime/xbase.h"
#include "ui/menu.h"

namespace {

// Width in pixels of the popup arrow zone at the button's right edge. It widens a bar button,
// shifts the image left, holds the separator lines and the triangle, and is where a click opens
// the popup instead of running the action.
constexpr int kArrowZone = 13;

// Only a callback that answers a logical false counts as no. No callback, or an answer of any
// other type, leaves the button enabled.
bool WhenSaysNo(const kolu::Value& bWhen) {
    if (!bWhen.isCallback()) return false;
    const kolu::Value v = bWhen.call({});
    return v.isLogical() && !v.logical();
}

// Deletes the handle already in the slot before storing the new one, so a replaced image is
// released; passing 0 just empties the slot.
void Replace(HBITMAP& slot, HBITMAP h) {
    if (slot) DeleteObject(slot);
    slot = h;
}

}  // namespace

// A null bitmap draws nothing. A width or height of 0 or less means the bitmap's own size. An
// unscaled bitmap without alpha is drawn directly; otherwise a scaled copy is made, drawn and
// deleted at once.
void DRAWTRANSBMP(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, int nWidth, int nHeight) {
    if (!hBitmap) return;
    const int bw = nBmpWidth(hBitmap), bh = nBmpHeight(hBitmap);
    if (nWidth <= 0) nWidth = bw;
    if (nHeight <= 0) nHeight = bh;
    if (HasAlpha(hBitmap)) {
        DrawAlpha(hDC, hBitmap, nRow, nCol, nWidth, nHeight);
        return;
    }
    // The context's background colour is set to white for the transparent draw and restored before
    // returning.
    const COLORREF nOldBk = SetBkColor(hDC, 0xFFFFFF);
    if (nWidth == bw && nHeight == bh) {
        DrawTransparent(hDC, hBitmap, nRow, nCol);
    } else {
        // Nearest-pixel scaling keeps the top-left colour exact, so it stays the transparent one.
        const QImage scaled = kolu::kit::BitmapImage(hBitmap).scaled(nWidth, nHeight, Qt::IgnoreAspectRatio,
                                                                     Qt::FastTransformation);
        HBITMAP hScaled = kolu::kit::BitmapFromImage(scaled);
        DrawTransparent(hDC, hScaled, nRow, nCol);
        DeleteObject(hScaled);
    }
    SetBkColor(hDC, nOldBk);
}

TBtnBmp::TBtnBmp() { cClsName = "TBtnBmp"; }

TBtnBmp::~TBtnBmp() { FreeBitmaps(); }

void TBtnBmp::Setup(kolu::Value bActionIn, kolu::Value bWhenIn, const std::string& cToolTipIn,
                    const std::string& cCaptionIn, TFont* oFontIn, bool lBorderIn) {
    bAction = std::move(bActionIn);
    bWhen = std::move(bWhenIn);
    cToolTip = cToolTipIn;
    cCaption = cCaptionIn;
    oFont = oFontIn;
    lBorder = lBorderIn;
    // The window class repaints the whole button whenever its width or height changes.
    Register("TBtnBmp", CS_VREDRAW | CS_HREDRAW);
}

TBtnBmp* TBtnBmp::NewBar(const std::string& cResName, const std::string& cBmpFile, kolu::Value bAction, bool lGroup,
                         TBar* oBar, kolu::Value bWhen, const std::string& cToolTip, int nPos,
                         const std::string& cCaption, TFont* oFont, bool lBorder, Popup oPopup) {
    auto* o = new TBtnBmp;
    const bool lPopup = !std::holds_alternative<std::monostate>(oPopup);
    o->nTop = oBar->GetBtnTop(lGroup, nPos);
    o->nLeft = oBar->GetBtnLeft(lGroup, nPos);
    // One pixel wider and higher than the bar's button size, as the bar has always drawn them.
    o->nBottom = o->nTop + oBar->nBtnHeight;
    // Example: a bar whose buttons are 24 wide gives a popup button a right edge of left + 37, the
    // extra 13 being the arrow zone.
    o->nRight = o->nLeft + oBar->nBtnWidth + (lPopup ? kArrowZone : 0);
    o->nStyle = WS_CHILD | WS_VISIBLE;
    o->oWnd = oBar;
    o->lGroup = lGroup;
    o->Setup(std::move(bAction), std::move(bWhen), cToolTip, cCaption, oFont, lBorder);
    o->oPopup = std::move(oPopup);
    // The window is created before the bar adds it, and the images are loaded afterwards; a
    // resource name replaces any image read from the file.
    o->Create("TBtnBmp");
    oBar->Add(o, nPos, lGroup);
    if (!cBmpFile.empty()) o->hBitmap1 = ReadBitmap(cBmpFile);
    if (!cResName.empty()) Replace(o->hBitmap1, LoadBitmap(cResName));
    if (WhenSaysNo(o->bWhen)) o->Disable();
    return o;
}

TBtnBmp* TBtnBmp::New(int nTop, int nLeft, int nWidth, int nHeight, const std::string& cResName,
                      const std::string& cBmpFile, kolu::Value bAction, TWindow* oWnd, kolu::Value bWhen,
                      const std::string& cCaption, TFont* oFont, bool lBorder, const std::string& cToolTip) {
    if (!oWnd) oWnd = GETWNDDEFAULT();
    auto* o = new TBtnBmp;
    o->PlaceAt(nTop, nLeft, nWidth, nHeight);
    o->nStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (lBorder ? DWORD(WS_BORDER) : DWORD(0));
    o->oWnd = oWnd;
    o->nId = oWnd ? oWnd->GetNewId() : 0;
    o->Setup(std::move(bAction), std::move(bWhen), cToolTip, cCaption, oFont, lBorder);
    o->JoinParent("TBtnBmp");
    if (!cBmpFile.empty()) o->hBitmap1 = ReadBitmap(cBmpFile);
    if (!cResName.empty()) Replace(o->hBitmap1, LoadBitmap(cResName));
    o->lPressed = false;
    return o;
}

TBtnBmp* TBtnBmp::ReDefine(int nId, const std::string& cResName, const std::string& cBmpFile, kolu::Value bAction,
                           TWindow* oDlg, kolu::Value bWhen, const std::string& cToolTip, const std::string& cCaption,
                           TFont* oFont, bool lBorder, const std::string& cAlign) {
    auto* o = new TBtnBmp;
    o->nId = nId;
    o->oWnd = oDlg;
    o->Setup(std::move(bAction), std::move(bWhen), cToolTip, cCaption, oFont, lBorder);
    // Only "RIGHT" sets lLeft; any other alignment keeps the caption centred.
    o->lLeft = cAlign == "RIGHT";
    o->lPressed = false;
    oDlg->DefControl(o);
    // Here the file wins over the resource (the reverse of NewBar and New).
    if (!cResName.empty()) o->hBitmap1 = LoadBitmap(cResName);
    if (!cBmpFile.empty()) Replace(o->hBitmap1, ReadBitmap(cBmpFile));
    return o;
}

// Compares the parent window's class name with "TBAR"; with no parent the answer is false.
bool TBtnBmp::InBar() const { return oWnd && GetClassName(oWnd->hWnd) == "TBAR"; }

kolu::Value TBtnBmp::Click() {
    if (bAction.isCallback()) bAction.call({});
    return {};
}

void TBtnBmp::GoUp() {
    lPressed = false;
    Refresh(false);
}

void TBtnBmp::GoDown() {
    // The pressed look is shown only when a second image exists, so pressing a one-image button
    // never draws an empty slot.
    lPressed = hBitmap2 != 0;
    Refresh(false);
}

void TBtnBmp::SetFile(const std::string& cFile1, const std::string& cFile2, const std::string& cRes1,
                      const std::string& cRes2) {
    // Both slots are emptied first, so an empty argument leaves its slot without an image.
    FreeBitmaps();
    if (!cFile1.empty()) hBitmap1 = ReadBitmap(cFile1);
    if (!cFile2.empty()) hBitmap2 = ReadBitmap(cFile2);
    if (!cRes1.empty()) Replace(hBitmap1, LoadBitmap(cRes1));
    if (!cRes2.empty()) Replace(hBitmap2, LoadBitmap(cRes2));
    Refresh(false);
}

void TBtnBmp::FreeBitmaps() {
    Replace(hBitmap1, 0);
    Replace(hBitmap2, 0);
}

void TBtnBmp::Disable() {
    TControl::Disable();
    Refresh(false);
}

void TBtnBmp::Enable() {
    TControl::Enable();
    Refresh(false);
}

kolu::Value TBtnBmp::Paint() {
    DispBegin();
    const int nW = nWidth(), nH = nHeight();
    const bool lBar = InBar();
    const bool lPopup = !std::holds_alternative<std::monostate>(oPopup);
    RECT rc = GetCliRect();

    // Background.
    if (lBar) {
        auto* oBar = static_cast<TBar*>(oWnd);
        if (oBar->bClrGrad.isCallback()) {
            // The bar's gradient callback receives lMOver, so it can answer different colours for
            // the hovered and the plain look.
            GRADIENTFILL(hDC, 0, 0, nH, nW, oBar->bClrGrad.call({lMOver}));
        } else {
            // The buffer starts white: a flat bar's colour must be painted for the button to blend in.
            HBRUSH h = CreateSolidBrush(oBar->nClrPane);
            FillRect(hDC, &rc, h);
            DeleteObject(h);
        }
    } else {
        // Uses the button's own brush, else the parent's. With neither, a temporary brush of the
        // parent's pane colour, or of the system button face, fills the area.
        TBrush* brush = oBrush ? oBrush : (oWnd ? oWnd->oBrush : nullptr);
        if (brush) {
            FillRect(hDC, &rc, brush->hBrush);
        } else {
            HBRUSH h = CreateSolidBrush(oWnd ? oWnd->nClrPane : GetSysColor(COLOR_BTNFACE));
            FillRect(hDC, &rc, h);
            DeleteObject(h);
        }
    }

    // Image.
    const int p = lPopup ? kArrowZone : 0;
    TEXTMETRIC tm;
    // These metrics come from whatever font the context holds before the caption's font is
    // selected, and they only lift the image above a caption.
    GetTextMetrics(hDC, &tm);
    const bool lEnabled = IsEnabled();
    if (lBar) {
        const double bw = hBitmap1 ? nBmpWidth(hBitmap1) : 0, bh = hBitmap1 ? nBmpHeight(hBitmap1) : 0;
        // Example: nW 37 with a popup, nH 24 and a 16 x 16 image give col (37 - 13 - 16) / 2 = 4.
        // Without a caption, row is (24 - 16) / 2 + 1 = 5; with a caption and text height 16, 4 -
        // 7.27 truncates to -3.
        const int col = int((nW - p - bw) / 2);
        const int row = cCaption.empty() ? int((nH - bh) / 2 + 1) : int((nH - bh) / 2 - tm.tmHeight / 2.2);
        if (lEnabled)
            DRAWTRANSBMP(hDC, hBitmap1, row, col, 0, 0);
        else if (hBitmap1)
            DRAWGRAY(hDC, hBitmap1, row, col);
    } else if (lEnabled) {
        // Outside a bar, the pressed state draws the second image. A disabled button shows its
        // first image grayed, or no image at all.
        DRAWTRANSBMP(hDC, lPressed ? hBitmap2 : hBitmap1, 1, 0, 0, 0);
    } else if (hBitmap1) {
        DRAWGRAY(hDC, hBitmap1, 1, 0);
    }

    // Caption.
    if (!cCaption.empty()) {
        TFont* font = oFont ? oFont : GetFont();
        HGDIOBJ hOldFont = SelectObject(hDC, font ? font->hFont : 0);
        SetBkMode(hDC, TRANSPARENT);
        const std::string text = ALLTRIM(cCaption);
        RECT rt;
        if (lBar) {
            TEXTMETRIC tmCap;
            // Measured again after the caption's font is selected, so the bottom band fits that
            // font; in a bar the band stops before the arrow zone.
            GetTextMetrics(hDC, &tmCap);
            rt.top = nH - tmCap.tmHeight - 1;
            rt.left = 0;
            rt.bottom = nH;
            rt.right = nW - p;
            DrawText(hDC, text, &rt, DT_NOPREFIX | DT_SINGLELINE | DT_CENTER);
        } else {
            rt.top = 0;
            rt.left = lLeft ? 5 : 0;
            rt.bottom = nH;
            rt.right = nW;
            DrawText(hDC, text, &rt, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | (lLeft ? DT_LEFT : DT_CENTER));
        }
        SelectObject(hDC, hOldFont);
    }

    // The popup arrow.
    if (lBar && lPopup) {
        if (lMOver) {
            const int x = nW - kArrowZone;
            // Example: nW 37 puts the grey, white and grey lines at x 24, 25 and 36; the first two
            // form the separator.
            const std::pair<int, COLORREF> lines[] = {{x, 0xC0C0C0}, {x + 1, 0xFFFFFF}, {x + 12, 0xC0C0C0}};
            for (const auto& [lx, color] : lines) {
                HPEN pen = CreatePen(PS_SOLID, 1, color);
                HGDIOBJ old = SelectObject(hDC, pen);
                MoveToEx(hDC, lx, 0);
                LineTo(hDC, lx, nH);
                SelectObject(hDC, old);
                DeleteObject(pen);
            }
        }
        // Example: nH 24 and nW 37 give y 11 and x 28. The pen draws from 28 to 32 on row 11, down
        // to (30, 13) and back, a small triangle pointing down.
        const int y = (nH - 2) / 2, x = nW - 9;
        MoveToEx(hDC, x, y);
        LineTo(hDC, x + 4, y);
        LineTo(hDC, x + 2, y + 2);
        LineTo(hDC, x, y);
        SetPixel(hDC, x + 2, y + 1, 0);  // the triangle's inside, filled black
    }

    if (lBorder) WNDBOXRAISED(hDC, 0, 0, rc.bottom - 1, rc.right - 1);
    // The focus, inside the frame.
    if (hWnd && GetFocus() == hWnd) {
        RECT rf{2, 2, rc.right - 2, rc.bottom - 2};
        DrawFocusRect(hDC, &rf);
    }
    DispEnd();
    return {};
}

// Answering 1 reports the background as erased. Paint fills the whole client area itself, so the
// default erase is skipped.
kolu::Value TBtnBmp::EraseBkGnd(HDC) { return 1; }

kolu::Value TBtnBmp::LButtonUp(int, int nCol, int) {
    // Any button with a popup, in a bar or not, opens it when the release falls in the rightmost
    // 13 columns (width 37: column 24 and up). A release anywhere else runs the action.
    if (!std::holds_alternative<std::monostate>(oPopup) && nCol >= nWidth() - kArrowZone)
        ShowPopup();
    else if (bAction.isCallback())
        bAction.call({});
    return {};
}

kolu::Value TBtnBmp::MouseMove(int nRow, int nCol, int nKeyFlags) {
    // Every move sets the hover flag and repaints, so the hover look appears at once; MouseLeave
    // clears the flag again.
    lMOver = true;
    Refresh(false);
    // The kit reports the mouse's leaving to every window (WM_MOUSELEAVE): no tracking request.
    return TControl::MouseMove(nRow, nCol, nKeyFlags);
}

kolu::Value TBtnBmp::MouseLeave(int nRow, int nCol, int nKeyFlags) {
    lMOver = false;
    Refresh(false);
    return TControl::MouseLeave(nRow, nCol, nKeyFlags);
}

kolu::Value TBtnBmp::Destroy() {
    // The images are freed as the window goes away. Their handles are zeroed, so the destructor's
    // later FreeBitmaps deletes nothing twice.
    FreeBitmaps();
    return TControl::Destroy();
}

kolu::Value TBtnBmp::GotFocus(HWND hCtlLost) {
    // The token expires if the button is destroyed during the base handler, and the repaint that
    // would show the focus mark is then skipped.
    std::weak_ptr<int> alive = AliveToken();
    kolu::Value v = TControl::GotFocus(hCtlLost);
    if (!alive.expired()) Refresh(false);
    return v;
}

kolu::Value TBtnBmp::LostFocus(HWND hCtlFocus) {
    std::weak_ptr<int> alive = AliveToken();
    kolu::Value v = TControl::LostFocus(hCtlFocus);
    if (!alive.expired()) Refresh(false);
    return v;
}

// Enter stays with the button instead of going to the dialog's default button.
kolu::Value TBtnBmp::GetDlgCode(int nLastKey) {
    if (nLastKey == VK_RETURN) return kolu::Value(DLGC_WANTALLKEYS);
    return TControl::GetDlgCode(nLastKey);
}

kolu::Value TBtnBmp::KeyDown(int nKey, long nFlags) {
    // A key held down presses once.
    const bool lRepeat = nFlags & (1L << 30);
    // Space and Enter are consumed with 0 even when repeated, so a held key neither clicks again
    // nor reaches the base handler. A disabled button passes them on.
    if ((nKey == VK_SPACE || nKey == VK_RETURN) && IsEnabled()) {
        if (!lRepeat) Click();
        return 0;
    }
    return TControl::KeyDown(nKey, nFlags);
}

void TBtnBmp::ShowPopup() {
    TMenu* menu = nullptr;
    // A stored menu is used as it is, while a factory is called on each opening. An empty
    // function, or no popup at all, opens nothing.
    if (auto* m = std::get_if<TMenu*>(&oPopup))
        menu = *m;
    else if (auto* f = std::get_if<std::function<TMenu*()>>(&oPopup); f && *f)
        menu = (*f)();
    if (menu) menu->Activate(nHeight(), 0, this, false);
}
