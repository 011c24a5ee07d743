// TScrollBar and its two platform routines. Every platform call addresses either the parent's own
// bar (window-bar mode: the parent's handle with SB_VERT or SB_HORZ) or the control (SB_CTL).
#include "ui/scrollbar.h"

namespace {

// A numeric value is taken as the colour itself; any other value (nil included) falls back to the
// given system colour, so New with no nClrText uses GetSysColor(COLOR_WINDOW).
COLORREF ColorOr(const kolu::Value& v, int nSysColor) {
    return v.isNumber() ? COLORREF(v.num()) : GetSysColor(nSysColor);
}

// What the three constructors set alike: the owner, the orientation, the range and page step,
// the five actions and the update, when and valid callbacks.
void SetBarCommon(TScrollBar* o, TWindow* oWnd, bool lVertical, int nMin, int nMax, int nPgStep, kolu::Value bUp,
                  kolu::Value bDown, kolu::Value bPgUp, kolu::Value bPgDn, kolu::Value bPos, bool lUpdate,
                  kolu::Value bWhen, kolu::Value bValid) {
    o->oWnd = oWnd;
    o->lVertical = lVertical;
    // Every mode starts with redraw on; SetPos passes lReDraw to the platform on each move.
    o->lReDraw = true;
    o->nMin = nMin;
    o->nMax = nMax;
    o->nPgStep = nPgStep;
    o->bGoUp = std::move(bUp);
    o->bGoDown = std::move(bDown);
    o->bPageUp = std::move(bPgUp);
    o->bPageDown = std::move(bPgDn);
    o->bPos = std::move(bPos);
    o->lUpdate = lUpdate;
    o->bWhen = std::move(bWhen);
    o->bValid = std::move(bValid);
}

}  // namespace

int SETSCROLLRANGE(HWND hWnd, int nBar, int nMin, int nMax, bool lRedraw, bool lDisable) {
    SCROLLINFO si;
    // 28 is the byte size of SCROLLINFO's seven 32-bit fields; the platform rejects the call when
    // cbSize does not match.
    si.cbSize = 28;
    si.fMask = SIF_RANGE | SIF_PAGE | ((nBar == SB_VERT && lDisable) ? SIF_DISABLENOSCROLL : 0u);
    si.nMin = nMin;
    si.nMax = nMax;
    // With a page of 1 the thumb can reach nMax itself: a range of 0..10 gives positions 0 through
    // 10.
    si.nPage = 1;
    return SetScrollInfo(hWnd, nBar, &si, lRedraw);
}

int GETSCROLLINFOPOS(HWND hWnd, int nBar) {
    SCROLLINFO si;
    si.cbSize = 28;
    // Only nTrackPos is asked for, so the other fields of si stay unset and are not read.
    si.fMask = SIF_TRACKPOS;
    if (!GetScrollInfo(hWnd, nBar, &si)) return 0;
    return si.nTrackPos;
}

TScrollBar* TScrollBar::New(int nTop, int nLeft, int nMin, int nMax, int nPgStep, bool lVertical, TWindow* oWnd,
                            int nWidth, int nHeight, kolu::Value bUp, kolu::Value bDown, kolu::Value bPgUp,
                            kolu::Value bPgDn, kolu::Value bPos, kolu::Value, kolu::Value nClrText,
                            kolu::Value nClrBack, const std::string& cMsg, bool lUpdate, kolu::Value bWhen,
                            kolu::Value bValid) {
    if (!oWnd) oWnd = GETWNDDEFAULT();
    // Zero or negative sizes get defaults: 16x100 pixels for a vertical bar, 100x17 for a
    // horizontal one.
    if (nWidth <= 0) nWidth = lVertical ? 16 : 100;
    if (nHeight <= 0) nHeight = lVertical ? 100 : 17;
    auto* o = new TScrollBar;
    SetBarCommon(o, oWnd, lVertical, nMin, nMax, nPgStep, std::move(bUp), std::move(bDown), std::move(bPgUp),
                 std::move(bPgDn), std::move(bPos), lUpdate, std::move(bWhen), std::move(bValid));
    o->cCaption = "";
    o->cClsName = "SCROLLBAR";
    o->PlaceAt(nTop, nLeft, nWidth, nHeight);
    // Bit 1 is the scroll-bar control's vertical style, the same bit that _nOrientation sets and
    // clears.
    o->nStyle = WS_CHILD | WS_VISIBLE | (lVertical ? 1u : 0u);
    // lIsChild false selects control mode: BarWindow then returns this control's own handle and
    // BarKind returns SB_CTL.
    o->lIsChild = false;
    o->lCaptured = false;
    o->cMsg = cMsg;
    o->nId = oWnd ? oWnd->GetNewId() : 0;
    o->TWindow::SetColor(ColorOr(nClrText, COLOR_WINDOW), ColorOr(nClrBack, COLOR_SCROLLBAR));
    // The platform control is created here, so Create pushes the range and the position of nMin
    // into it.
    o->JoinParent("SCROLLBAR");
    return o;
}

TScrollBar* TScrollBar::WinNew(int nMin, int nMax, int nPgStep, bool lVertical, TWindow* oWnd, kolu::Value bUp,
                               kolu::Value bDown, kolu::Value bPgUp, kolu::Value bPgDn, kolu::Value bPos,
                               kolu::Value, kolu::Value, bool lUpdate, kolu::Value bWhen, kolu::Value bValid) {
    auto* o = new TScrollBar;
    SetBarCommon(o, oWnd, lVertical, nMin, nMax, nPgStep, std::move(bUp), std::move(bDown), std::move(bPgUp),
                 std::move(bPgDn), std::move(bPos), lUpdate, std::move(bWhen), std::move(bValid));
    o->lIsChild = true;
    o->hWnd = 0;
    if (oWnd) {
        // Only the first object made for a given bar becomes the window's hook; a later one still
        // drives the same platform bar through BarWindow but receives no scroll messages.
        TControl*& hook = lVertical ? oWnd->oVScroll : oWnd->oHScroll;
        if (!hook) hook = o;
    }
    // The range is pushed at once because there is no control of its own to be created later; with
    // the defaults 1 and 2 the bar starts at position 1.
    o->SetRange(o->nMin, o->nMax);
    o->SetPos(o->nMin);
    return o;
}

TScrollBar* TScrollBar::ReDefine(int nId, int nMin, int nMax, int nPgStep, TWindow* oWnd, kolu::Value bUp,
                                 kolu::Value bDown, kolu::Value bPgUp, kolu::Value bPgDn, kolu::Value bPos,
                                 kolu::Value nClrText, kolu::Value nClrBack, const std::string& cMsg, bool lUpdate,
                                 kolu::Value bWhen, kolu::Value bValid) {
    if (!oWnd) oWnd = GETWNDDEFAULT();
    auto* o = new TScrollBar;
    // Orientation is fixed to horizontal whatever the template says; nothing here reads the
    // template's style.
    SetBarCommon(o, oWnd, false, nMin, nMax, nPgStep, std::move(bUp), std::move(bDown), std::move(bPgUp),
                 std::move(bPgDn), std::move(bPos), lUpdate, std::move(bWhen), std::move(bValid));
    o->nId = nId;
    o->cClsName = "SCROLLBAR";
    o->lIsChild = false;
    o->lCaptured = false;
    o->cMsg = cMsg;
    o->TWindow::SetColor(ColorOr(nClrText, COLOR_WINDOW), ColorOr(nClrBack, COLOR_SCROLLBAR));
    // The range and position are not set here; Initiate pushes them once the dialog has attached
    // the template control.
    if (oWnd) oWnd->DefControl(o);
    return o;
}

TScrollBar::~TScrollBar() {
    // A window-bar object stops being its window's hook when it goes.
    if (lIsChild && oWnd) {
        if (oWnd->oVScroll == this) oWnd->oVScroll = nullptr;
        if (oWnd->oHScroll == this) oWnd->oHScroll = nullptr;
    }
}

HWND TScrollBar::BarWindow() const {
    // In window-bar mode with no owner window the handle is 0.
    if (lIsChild) return oWnd ? oWnd->hWnd : 0;
    return hWnd;
}
int TScrollBar::BarKind() const {
    if (lIsChild) return lVertical ? SB_VERT : SB_HORZ;
    return SB_CTL;
}

int TScrollBar::GetPos() const { return GetScrollPos(BarWindow(), BarKind()); }

std::array<int, 2> TScrollBar::GetRange() const {
    int lo = 0, hi = 0;
    // lo and hi start at 0, so a failed read returns {0, 0}.
    GetScrollRange(BarWindow(), BarKind(), &lo, &hi);
    return {lo, hi};
}

int TScrollBar::SetPos(int nPos) { return SetScrollPos(BarWindow(), BarKind(), nPos, lReDraw); }

int TScrollBar::SetRange(int nNewMin, int nNewMax, bool lDisable) {
    // The members are stored before the platform call, so nMin and nMax keep the new range even if
    // the call fails.
    nMin = nNewMin;
    nMax = nNewMax;
    return SETSCROLLRANGE(BarWindow(), BarKind(), nMin, nMax, true, lDisable);
}

void TScrollBar::SetPage(int nSize, bool lReDrawPage) {
    // A bar whose range is still at or below zero at both ends, such as New's default 0..0, is
    // left without a page.
    if (nMin <= 0 && nMax <= 0) return;
    SCROLLINFO si;
    si.cbSize = 28;
    si.fMask = SIF_PAGE | SIF_DISABLENOSCROLL;
    si.nPage = UINT(std::max(nSize, 0));
    // Window-bar mode has hWnd 0 and so addresses the parent's bar; control mode addresses the
    // control with SB_CTL.
    SetScrollInfo(hWnd ? hWnd : BarWindow(), hWnd ? SB_CTL : BarKind(), &si, lReDrawPage);
}

kolu::Value TScrollBar::GoUp() {
    // The step is checked against the stored nMin, not the platform range; the callback runs even
    // when the bar is already at the top.
    if (GetPos() > nMin) SetPos(GetPos() - 1);
    return bGoUp.call();
}
kolu::Value TScrollBar::GoDown() {
    if (GetPos() < nMax) SetPos(GetPos() + 1);
    return bGoDown.call();
}
kolu::Value TScrollBar::GoTop() {
    SetPos(nMin);
    return bGoTop.call();
}
kolu::Value TScrollBar::GoBottom() {
    SetPos(nMax);
    return bGoBottom.call();
}
kolu::Value TScrollBar::PageUp() {
    // The page step is applied without any check against nMin or nMax here.
    SetPos(GetPos() - nPgStep);
    return bPageUp.call();
}
kolu::Value TScrollBar::PageDown() {
    SetPos(GetPos() + nPgStep);
    return bPageDown.call();
}
kolu::Value TScrollBar::ThumbPos(int nPos) { return bPos.call({nPos}); }
kolu::Value TScrollBar::ThumbTrack(int nPos) { return bTrack.call({nPos}); }

void TScrollBar::_nOrientation(int n) {
    long style = GetWindowLong(hWnd, GWL_STYLE);
    // n 2 clears the vertical bit and n 1 sets it; any other value writes the style back
    // unchanged.
    if ((style & 1) && n == 2) style &= ~1L;
    else if (!(style & 1) && n == 1) style |= 1L;
    SetWindowLong(hWnd, GWL_STYLE, style);
}

kolu::Value TScrollBar::HandleEvent(UINT nMsg, WPARAM w, LPARAM l) {
    switch (nMsg) {
    // Every handled message returns 0, and the callback's own result is dropped.
    case FM_SCROLLUP: GoUp(); return 0;
    case FM_SCROLLDOWN: GoDown(); return 0;
    case FM_SCROLLPGUP: PageUp(); return 0;
    case FM_SCROLLPGDN: PageDown(); return 0;
    case FM_THUMBPOS: ThumbPos(int(w)); return 0;
    case FM_THUMBTRACK: ThumbTrack(int(w)); return 0;
    default: return TControl::HandleEvent(nMsg, w, l);
    }
}

kolu::Value TScrollBar::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    // Run after TControl::Initiate so the range and position reach the attached template control.
    SetRange(nMin, nMax);
    SetPos(nMin);
    return {};
}

void TScrollBar::Create(const std::string& cClsName) {
    TControl::Create(cClsName);
    SetRange(nMin, nMax);
    SetPos(nMin);
}

// Returning 1 reports the background as already erased.
kolu::Value TScrollBar::EraseBkGnd(HDC) { return 1; }
