// TWindow: the object side of a window. HandleEvent maps each message to its event method; the
// defaults here are the kit's own behaviour (focus and status-bar messages, the menu bar, the
// painting bracket and the off-screen buffer, the close validation, the status bar's adjustment).
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QToolTip>
#include <QWidget>

#include "platform/kit/bar.h"
#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "platform/kit/icon.h"
#include <QIcon>
#include "platform/kit/kit_private.h"
#include "platform/kit/menu.h"
#include "platform/kit/window.h"

using namespace kolu::kit;

namespace {
// TWindow is the object bound to a window handle. BindHandle stores the object and its alive token
// in the window record, and HandleEvent turns each message into a virtual event method whose
// default mostly calls the matching callback field. Because any callback may delete the window,
// methods copy alive_ into a weak_ptr before calling out and stop once it has expired. Display
// brackets Paint with BeginPaint and EndPaint, while DispBegin and DispEnd redirect hDC to an
// off-screen bitmap that is copied back at the end. Activate shows the window and, when no loop is
// running, runs one as the main window; End validates through CloseRequest, destroys the handle
// and quits that loop.
TWindow* g_default = nullptr;
std::weak_ptr<int> g_defaultAlive;
TWindow* g_main = nullptr;
std::weak_ptr<int> g_mainAlive;

// Anything that is not a callback evaluates to nil without being called.
kolu::Value Eval(const kolu::Value& b, std::vector<kolu::Value> args = {}) {
    return b.isCallback() ? b.call(args) : kolu::Value();
}
}  // namespace

// The raw pointer is trusted only while its weak token is alive, so a deleted window reads as
// null.
TWindow* GETWNDDEFAULT() { return g_defaultAlive.expired() ? nullptr : g_default; }
TWindow* WNDMAIN() { return g_mainAlive.expired() ? nullptr : g_main; }
void SETWNDDEFAULT(TWindow* oWnd) {
    g_default = oWnd;
    // A null window also drops the token, so GETWNDDEFAULT answers null.
    g_defaultAlive = oWnd ? oWnd->AliveToken() : std::weak_ptr<int>();
}

TWindow::TWindow() { EnsureApp(); }

TWindow::~TWindow() {
    // Controls, ended controls and both bars are deleted before the handle goes.
    for (TControl* c : aControls) delete c;
    aControls.clear();
    for (TControl* c : aEnded_) delete c;
    aEnded_.clear();
    delete oMsgBar;
    oMsgBar = nullptr;
    delete oBar;
    oBar = nullptr;
    if (hWnd) {
        HWND h = hWnd;
        // The record's link to this object is cut first, so the messages DestroyWindow sends no
        // longer refer to a half-destroyed object.
        if (WindowRecord* r = Rec(h)) r->obj = nullptr;
        DestroyWindow(h);
    }
    // The brush is deleted only when SetColor created it; a brush passed in belongs to the caller.
    if (ownedBrush_) delete oBrush;
    // A default window that is being deleted stops being the default.
    if (g_default == this) SETWNDDEFAULT(nullptr);
}

TWindow* TWindow::FromHandle(HWND h) {
    WindowRecord* r = Rec(h);
    // Answers null for an unknown handle or a record without an object.
    return r ? r->Object() : nullptr;
}

void kolu::kit::SetCellRect(TWindow* w, int top, int left, int bottom, int right, bool pixel, int cw, int ch) {
    // Non-pixel values are character cells: rows are multiplied by ch and columns by cw. With 8x16
    // cells, top 2 and left 3 become 32 and 24.
    if (!pixel) {
        top *= ch;
        left *= cw;
        bottom *= ch;
        right *= cw;
    }
    w->nTop = top;
    w->nLeft = left;
    w->nBottom = bottom;
    w->nRight = right;
}

TWindow* TWindow::New(const Options& o) {
    auto* w = new TWindow;
    SetCellRect(w, o.nTop, o.nLeft, o.nBottom, o.nRight, o.lPixel, 8, 16);
    // An empty or inverted rectangle gets default extents from its top-left corner; an all-zero
    // rectangle becomes top 0, left 0, bottom 480, right 640.
    if (w->nBottom <= w->nTop) w->nBottom = w->nTop + 480;
    if (w->nRight <= w->nLeft) w->nRight = w->nLeft + 640;
    w->cCaption = o.cTitle;
    // The scroll options add WS_VSCROLL and WS_HSCROLL to the given style.
    w->nStyle = o.nStyle | (o.lVScroll ? DWORD(WS_VSCROLL) : 0u) | (o.lHScroll ? DWORD(WS_HSCROLL) : 0u);
    w->oIcon = o.oIcon;
    w->oWnd = o.oWnd;
    w->cVarName = o.cVarName;
    w->nClrText = o.nClrFore;
    w->nClrPane = o.nClrBack;
    // The handle must exist before SetColor, whose ApplyColors needs a record, and before
    // SetMenuBar, which attaches the menu to the handle.
    w->CreateWindowOf("TWINDOW", true);
    w->SetColor(o.nClrFore, o.nClrBack);
    if (o.oMenu) w->SetMenuBar(o.oMenu);
    // The newest window built through New becomes the default window.
    SETWNDDEFAULT(w);
    return w;
}

void TWindow::SetMenuBar(MenuBase* menu) {
    oMenu = menu;
    // A null menu only clears the field; otherwise the menu is bound to this object and attached
    // to the handle.
    if (!menu) return;
    menu->oWnd = this;
    ::SetMenu(hWnd, menu->hMenu);
}

void TWindow::CreateWindowOf(const std::string& cClsName, bool lTopLevel) {
    // The coordinate fields are inclusive, hence the +1: left 0 and right 639 give width 640. A
    // negative extent becomes 0.
    QRect rc(nLeft, nTop, std::max(nRight - nLeft + 1, 0), std::max(nBottom - nTop + 1, 0));
    // Without an owner object, the window is created with no parent handle.
    HWND parent = oWnd ? oWnd->hWnd : 0;
    HWND h = NewWindow(cClsName, nStyle, nId, parent, rc, cCaption, lTopLevel, IsDialog());
    BindHandle(h);
}

void TWindow::BindHandle(HWND h) {
    hWnd = h;
    if (WindowRecord* r = Rec(h)) {
        r->obj = this;
        // The record keeps the object's alive token beside the raw pointer.
        r->objAlive = alive_;
        // Only a top-level window shows an icon; a cursor is applied whenever one is set.
        if (r->topLevel) ApplyIcon();
        if (oCursor) SetWindowCursor(h, oCursor->hCursor);
    }
}

namespace kolu::kit {
QIcon IconOf(HICON h);
}
void TWindow::ApplyIcon() {
    WindowRecord* r = Rec(hWnd);
    // Needs a live record with a frame, an icon object and its handle; otherwise the frame keeps
    // its current icon.
    if (r && r->frame && oIcon && oIcon->hIcon) r->frame->setWindowIcon(kolu::kit::IconOf(oIcon->hIcon));
}

void TWindow::Activate(const std::string& cShow, kolu::Value bInitIn, kolu::Value bValidIn) {
    // Nil arguments keep the callbacks set earlier.
    if (!bInitIn.isNil()) bInit = bInitIn;
    if (!bValidIn.isNil()) bValid = bValidIn;
    if (!hWnd) return;
    std::string show;
    // The show word is compared case-insensitively; any other word shows the window normally.
    for (char c : cShow) show += char(std::toupper((unsigned char)c));
    if (show == "MAXIMIZED") ShowWindow(hWnd, SW_SHOWMAXIMIZED);
    else if (show == "ICONIZED") ShowWindow(hWnd, SW_SHOWMINIMIZED);
    else ShowWindow(hWnd, SW_SHOWNORMAL);
    // Adjust runs after showing. The window is then painted synchronously and repainted by Qt, so
    // the init callback sees it on screen.
    Adjust();
    // The first-show action runs once the window is visible and painted.
    UpdateWindow(hWnd);
    if (QWidget* w = Widget(hWnd)) w->repaint();
    std::weak_ptr<int> alive = alive_;
    // The init callback runs only on the first Activate. If it destroys the object, Activate stops
    // here.
    if (!firstShown_) {
        firstShown_ = true;
        Eval(bInit);
        if (alive.expired()) return;
    }
    if (RunningLoops() > 0) return;  // a further window of a running program: non-modal
    HWND h = hWnd;
    std::shared_ptr<Loop> loop;
    // mainLoop_ points at this local, which lets End quit the loop while it runs. Reset clears it
    // and the main-window globals on every exit, including exceptions, but touches mainLoop_ only
    // if the object still exists.
    mainLoop_ = &loop;
    g_main = this;
    g_mainAlive = alive_;
    struct Reset {
        TWindow* w;
        std::weak_ptr<int> alive;
        ~Reset() {
            if (!alive.expired()) w->mainLoop_ = nullptr;
            g_main = nullptr;
            g_mainAlive.reset();
            ClearQuit();
        }
    } reset{this, alive};
    // The loop runs only if the window survived the init callback.
    if (IsWindow(h)) RunLoop(loop);
}

bool TWindow::CloseRequest() {
    // A close request arriving while validation runs, for example from within the validation
    // callback, is refused.
    if (lValidating) return false;
    lValidating = true;
    std::weak_ptr<int> alive = alive_;
    bool ok = true;
    try {
        kolu::Value v = Eval(bValid);
        // A nil answer, or any answer that is logically true, lets the window close.
        ok = v.isNil() || v.logical();
    } catch (...) {
        // On an exception the flag is reset only if the object still exists, and the exception is
        // rethrown.
        if (!alive.expired()) lValidating = false;
        throw;
    }
    // If validation deleted the object, the answer is false and the members are not touched.
    if (alive.expired()) return false;
    lValidating = false;
    return ok;
}

bool TWindow::End(int nRes) {
    if (!hWnd) return false;
    // A refused validation leaves the window open and End answers false.
    if (!CloseRequest()) return false;
    nResult = nRes;
    HWND h = hWnd;
    DestroyWindow(h);
    // The loop is quit only when this window is running one, that is when it is the Activate that
    // started it.
    if (mainLoop_ && *mainLoop_) QuitLoop(*mainLoop_);
    return true;
}

// ---- dispatch ----------------------------------------------------------------------------------------

kolu::Value TWindow::HandleEvent(UINT nMsg, WPARAM w, LPARAM l) {
    // Mouse positions are passed row first (y), then column (x).
    switch (nMsg) {
    case WM_KEYDOWN: return KeyDown(int(w), long(l));
    case WM_KEYUP: return KeyUp(int(w), long(l));
    case WM_CHAR: return KeyChar(int(w), long(l));
    case WM_SYSKEYDOWN: return SysKeyDown(int(w), long(l));
    case WM_SETFOCUS: return GotFocus(HWND(w));
    case WM_KILLFOCUS: return KillFocus(HWND(w));
    case WM_GETDLGCODE: return GetDlgCode(int(w));
    case WM_MOUSEMOVE: return MouseMove(GET_Y_LPARAM(l), GET_X_LPARAM(l), int(w));
    case WM_MOUSELEAVE: return MouseLeave(0, 0, 0);
    case WM_LBUTTONDOWN: return LButtonDown(GET_Y_LPARAM(l), GET_X_LPARAM(l), int(w));
    case WM_LBUTTONUP: return LButtonUp(GET_Y_LPARAM(l), GET_X_LPARAM(l), int(w));
    case WM_LBUTTONDBLCLK: return LDblClick(GET_Y_LPARAM(l), GET_X_LPARAM(l), int(w));
    case WM_RBUTTONDOWN: return RButtonDown(GET_Y_LPARAM(l), GET_X_LPARAM(l), int(w));
    case WM_RBUTTONUP: return RButtonUp(GET_Y_LPARAM(l), GET_X_LPARAM(l), int(w));
    // The wheel delta is the sign-extended high word, so 0xFF88 arrives as -120.
    case WM_MOUSEWHEEL: return MouseWheel(LOWORD(w), int(std::int16_t(HIWORD(w))), GET_X_LPARAM(l), GET_Y_LPARAM(l));
    case WM_VSCROLL:
    case WM_HSCROLL:
        // A nonzero lParam means the message came from a scroll-bar control, and it goes back to
        // that control. Zero means the window's own bar.
        if (l) return ScrollNotify(nMsg, w, HWND(l));
        return nMsg == WM_VSCROLL ? VScroll(w, l) : HScroll(w, l);
    case WM_ERASEBKGND: return EraseBkGnd(HDC(w));
    case WM_PAINT: return Display();
    case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN: case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORDLG:
        // The child's handle is in lParam and its DC in wParam.
        return CtlColor(HWND(l), HDC(w));
    case WM_COMMAND: return Command(w, l);
    case WM_SIZE: {
        // The new client width is in the low word of lParam and the height in the high word.
        kolu::Value v = ReSize(int(w), LOWORD(std::uintptr_t(l)), HIWORD(std::uintptr_t(l)));
        return v;
    }
    case WM_TIMER: return Timer(std::uintptr_t(w));
    case WM_DESTROY: {
        kolu::Value v = Destroy();
        return v;
    }
    // A nonzero high word of lParam marks the system menu.
    case WM_INITMENUPOPUP: return InitMenuPopup(HMENU(w), LOWORD(std::uintptr_t(l)), HIWORD(std::uintptr_t(l)) != 0);
    case WM_MENUSELECT: return MenuSelect(LOWORD(w), HIWORD(w), HMENU(l));
    case FM_CLICK: return Click();
    case FM_CHANGE: return Change();
    default: return {};
    }
}

LRESULT TWindow::CallDefault(UINT nMsg, WPARAM w, LPARAM l) { return DefaultProc(hWnd, nMsg, w, l); }

// The kit's private message for a scroll code, 0 for codes it passes on as none.
static UINT PrivateScrollMessage(int code) {
    // Codes not listed, such as SB_ENDSCROLL, give 0 so that the callers drop them.
    switch (code) {
    case SB_LINEUP: return FM_SCROLLUP;
    case SB_LINEDOWN: return FM_SCROLLDOWN;
    case SB_PAGEUP: return FM_SCROLLPGUP;
    case SB_PAGEDOWN: return FM_SCROLLPGDN;
    case SB_THUMBPOSITION: return FM_THUMBPOS;
    case SB_THUMBTRACK: return FM_THUMBTRACK;
    default: return 0;
    }
}

// Scroll messages of a scroll-bar control become the kit's private messages sent to it.
kolu::Value TWindow::ScrollNotify(UINT, WPARAM w, HWND hCtl) {
    UINT msg = PrivateScrollMessage(LOWORD(w));
    if (!msg) return 0;
    // The high word of wParam carries the thumb position for the thumb codes.
    SendMessage(hCtl, msg, WPARAM(HIWORD(w)), 0);
    return 0;
}

kolu::Value TWindow::KeyDown(int nKey, long nFlags) {
    // Only a numeric callback result is returned; anything else becomes nil.
    if (bKeyDown.isCallback()) {
        kolu::Value v = bKeyDown.call({nKey, double(nFlags)});
        return v.isNumber() ? v : kolu::Value();
    }
    return {};
}
kolu::Value TWindow::KeyUp(int, long) { return {}; }
kolu::Value TWindow::KeyChar(int nKey, long nFlags) {
    if (bKeyChar.isCallback()) {
        kolu::Value v = bKeyChar.call({nKey, double(nFlags)});
        return v.isNumber() ? v : kolu::Value();
    }
    return {};
}
kolu::Value TWindow::SysKeyDown(int, long) { return {}; }
kolu::Value TWindow::GotFocus(HWND) {
    // The flag is set before the callback runs, so the callback sees the window as focused.
    lFocused = true;
    Eval(bGotFocus);
    return {};
}
// Losing focus is routed through LostFocus, so a subclass can override either method.
kolu::Value TWindow::KillFocus(HWND hCtlFocus) { return LostFocus(hCtlFocus); }
kolu::Value TWindow::LostFocus(HWND) {
    lFocused = false;
    Eval(bLostFocus);
    return {};
}
kolu::Value TWindow::GetDlgCode(int) { return {}; }
kolu::Value TWindow::MouseMove(int nRow, int nCol, int nKeyFlags) {
    if (bMMoved.isCallback()) bMMoved.call({nRow, nCol, nKeyFlags});
    return {};
}
kolu::Value TWindow::MouseLeave(int, int, int) { return {}; }
kolu::Value TWindow::LButtonDown(int nRow, int nCol, int nKeyFlags) {
    if (bLClicked.isCallback()) bLClicked.call({nRow, nCol, nKeyFlags});
    return {};
}
kolu::Value TWindow::LButtonUp(int nRow, int nCol, int nKeyFlags) {
    if (bLButtonUp.isCallback()) bLButtonUp.call({nRow, nCol, nKeyFlags});
    return {};
}
kolu::Value TWindow::LDblClick(int nRow, int nCol, int nKeyFlags) {
    if (bLDblClick.isCallback()) bLDblClick.call({nRow, nCol, nKeyFlags});
    return {};
}
kolu::Value TWindow::RButtonDown(int nRow, int nCol, int nKeyFlags) {
    if (bRClicked.isCallback()) bRClicked.call({nRow, nCol, nKeyFlags});
    return {};
}
kolu::Value TWindow::RButtonUp(int, int, int) { return {}; }
kolu::Value TWindow::MouseWheel(int, int, int, int) { return {}; }
namespace {
kolu::Value ToBar(TControl* bar, WPARAM w) {
    // A window without that bar object answers nil; a scroll code with no private message answers
    // 0.
    if (!bar) return {};
    UINT msg = PrivateScrollMessage(LOWORD(w));
    if (!msg) return 0;
    bar->HandleEvent(msg, WPARAM(HIWORD(w)), 0);
    return 0;
}
}  // namespace
kolu::Value TWindow::VScroll(WPARAM w, LPARAM) { return ToBar(oVScroll, w); }
kolu::Value TWindow::HScroll(WPARAM w, LPARAM) { return ToBar(oHScroll, w); }
kolu::Value TWindow::EraseBkGnd(HDC hDCErase) {
    // With a brush, the client area is filled and 1 tells the sender the background is erased.
    // Without one, nil leaves erasing to the default.
    if (oBrush) {
        RECT rc = GetCliRect();
        FillRect(hDCErase, &rc, oBrush->hBrush);
        return 1;
    }
    return {};
}
kolu::Value TWindow::Display() {
    // EndPaint runs on both the normal and the exception path, but only if Paint left the object
    // alive.
    BeginPaint();
    std::weak_ptr<int> alive = alive_;
    try {
        Paint();
    } catch (...) {
        if (!alive.expired()) EndPaint();
        throw;
    }
    if (!alive.expired()) EndPaint();
    return 0;
}
kolu::Value TWindow::Paint() {
    // The current DC handle is passed to the callback as a number.
    if (bPainted.isCallback()) bPainted.call({double(hDC)});
    return {};
}
kolu::Value TWindow::CtlColor(HWND hWndChild, HDC hDCChild) {
    // The child control's own colours.
    if (hWndChild != hWnd) {
        // A child's query goes to the child's own object. A handle without an object answers nil,
        // leaving the system colours.
        TWindow* child = FromHandle(hWndChild);
        return child ? child->CtlColor(hWndChild, hDCChild) : kolu::Value();
    }
    // Colours that were never set leave the control's own (the system's).
    if (!colorsSet_) return {};
    SetTextColor(hDCChild, nClrText);
    SetBkColor(hDCChild, nClrPane);
    // The brush handle goes back as a number. ApplyCtlColor reads that number as a brush and takes
    // its colour for the pane.
    return oBrush ? kolu::Value(double(oBrush->hBrush)) : kolu::Value();
}
kolu::Value TWindow::Command(WPARAM w, LPARAM l) {
    int nId = LOWORD(w), nCode = HIWORD(w);
    HWND hCtl = HWND(l);
    if (hCtl) {
        // Control notifications are told apart by the class name of the sending control.
        std::string cls = GetClassName(hCtl);
        std::weak_ptr<int> alive = alive_;
        if (cls == "BUTTON" && nCode == BN_CLICKED) {
            SendMessage(hCtl, FM_CLICK, WPARAM(nId), 0);
            // A push button's click is followed by the enabling conditions.
            if (!alive.expired() && hWnd) EvalWhen();
            return 0;
        }
        if (cls == "COMBOBOX") {
            // A selection change and an edit update both send FM_CHANGE; an edit update also calls
            // the control object's EditUpdate. Other combo codes are swallowed with 0.
            if (nCode == CBN_SELCHANGE) SendMessage(hCtl, FM_CHANGE, WPARAM(nId), 0);
            else if (nCode == CBN_EDITUPDATE) {
                SendMessage(hCtl, FM_CHANGE, WPARAM(nId), 0);
                if (TWindow* c = FromHandle(hCtl)) c->EditUpdate();
            } else if (nCode == CBN_CLOSEUP) SendMessage(hCtl, FM_CLOSEUP, WPARAM(nId), 0);
            return 0;
        }
        // Only the change notification of an edit is handled; other edit codes answer nil.
        if (cls == "EDIT" && nCode == 0x300 /* EN_CHANGE */) {
            SendMessage(hCtl, FM_CHANGE, WPARAM(nId), 0);
            return 0;
        }
        // Notifications from other classes answer nil.
        return {};
    }
    // A menu command: to the popup being tracked, else to the menu bar.
    if (oPopup) {
        // A popup being tracked takes the command ahead of the menu bar.
        oPopup->Command(nId);
        return 0;
    }
    if (oMenu) {
        oMenu->Command(nId);
        return 0;
    }
    return {};
}
kolu::Value TWindow::ReSize(int, int, int) {
    if (hWnd) {
        // Only child windows copy their Qt geometry back. QRect's bottom and right are inclusive
        // like nBottom and nRight, so no adjustment is needed.
        if (WindowRecord* r = Rec(hWnd); r && !r->topLevel && r->widget) {
            QRect g = r->widget->geometry();
            nTop = g.top();
            nLeft = g.left();
            nBottom = g.bottom();
            nRight = g.right();
        }
    }
    // The status bar and tool bar adjust before the resize callback runs, so the callback sees
    // them in their new places.
    if (oMsgBar) oMsgBar->Adjust();
    if (oBar) oBar->Adjust();
    if (bResized.isCallback()) bResized.call({});
    return {};
}
kolu::Value TWindow::Timer(std::uintptr_t) { return {}; }
kolu::Value TWindow::Destroy() {
    if (oMenu) oMenu->Destroy();
    return {};
}
kolu::Value TWindow::Initiate(HWND) { return {}; }
kolu::Value TWindow::Click() { return {}; }
kolu::Value TWindow::Change() { return {}; }
kolu::Value TWindow::EditUpdate() { return {}; }

kolu::Value TWindow::InitMenuPopup(HMENU hMenu, int, bool lSysMenu) {
    // The system menu is left to the default; otherwise the popup being tracked, or else the menu
    // bar, is initiated.
    if (lSysMenu) return {};
    MenuBase* m = oPopup ? oPopup : oMenu;
    if (!m) return {};
    m->Initiate();
    // The submenu whose handle matches is initiated as well.
    if (MenuBase* sub = m->GetPopup(hMenu)) sub->Initiate();
    return 0;
}
kolu::Value TWindow::MenuSelect(int nIdItem, int nFlags, HMENU hMenu) {
    if (nFlags == 0xFFFF && hMenu == 0) {  // the menu closed
        SetMsg();
        return 0;
    }
    // A submenu header has no message of its own: the bar's default message shows.
    if (nFlags & MF_POPUP) {
        SetMsg();
        return 0;
    }
    MenuBase* m = oPopup ? oPopup : oMenu;
    if (!m) return {};
    // An item without a message of its own shows the bar's default message.
    std::optional<std::string> msg = m->ItemMessage(nIdItem);
    if (msg) SetMsg(*msg);
    else SetMsg();
    return 0;
}

// ---- operations --------------------------------------------------------------------------------------

void TWindow::SetColor(COLORREF text, COLORREF pane, TBrush* brush) {
    // The colours count as explicitly set from now on, so CtlColor and ApplyColors begin to use
    // them.
    nClrText = text;
    nClrPane = pane;
    colorsSet_ = true;
    // The old brush is deleted only if it was created here. A brush passed in is borrowed; with
    // none passed, a new brush of the pane colour is created and owned.
    if (ownedBrush_) delete oBrush;
    ownedBrush_ = brush == nullptr;
    oBrush = brush ? brush : new TBrush(pane);
    ApplyColors();
}

void TWindow::ApplyColors() {
    WindowRecord* r = Rec(hWnd);
    // A Surface window, a missing widget or colours never set leave the palette as it is.
    if (!r || !r->widget || r->kind == Kind::Surface || !colorsSet_) return;
    QPalette pal = r->widget->palette();
    SetEnabledColor(r->widget, pal, QPalette::Text, Color(nClrText));
    SetEnabledColor(r->widget, pal, QPalette::WindowText, Color(nClrText));
    SetEnabledColor(r->widget, pal, QPalette::ButtonText, Color(nClrText));
    // Only edit-like kinds take the pane colour in their Base role.
    if (r->kind == Kind::Edit || r->kind == Kind::MultiEdit || r->kind == Kind::Combo) {
        SetEnabledColor(r->widget, pal, QPalette::Base, Color(nClrPane));
    }
    r->widget->setPalette(pal);
}

void TWindow::SetFont(TFont* f) {
    oFont = f;
    // The font is stored even without a handle. With a handle, WM_SETFONT is sent with redraw
    // requested.
    if (f && hWnd) SendMessage(hWnd, WM_SETFONT, WPARAM(f->hFont), 1);
}
TFont* TWindow::GetFont() {
    // The window's own font wins, then its owners' fonts up the oWnd chain.
    for (TWindow* w = this; w; w = w->oWnd)
        if (w->oFont) return w->oFont;
    // Windows without a font of their own use the GUI font, not the bold system font.
    static TFont* gui = new TFont("MS Sans Serif", 0, -11);
    return gui;
}
void TWindow::SetFocus() {
    if (hWnd) ::SetFocus(hWnd);
}
void TWindow::Move(int top, int left, int width, int height, bool lRepaint) {
    // A width or height of zero or less keeps the current size. The coordinate fields are
    // inclusive: top 10 with height 20 gives bottom 29.
    if (width <= 0) width = nWidth();
    if (height <= 0) height = nHeight();
    nTop = top;
    nLeft = left;
    nBottom = top + height - 1;
    nRight = left + width - 1;
    if (hWnd) MoveWindow(hWnd, left, top, width, height, lRepaint);
}
void TWindow::SetSize(int width, int height, bool lRepaint) { Move(nTop, nLeft, width, height, lRepaint); }
void TWindow::Refresh(bool lErase) {
    if (hWnd) InvalidateRect(hWnd, nullptr, lErase);
}
void TWindow::Hide() {
    if (hWnd) ShowWindow(hWnd, SW_HIDE);
}
void TWindow::Show() {
    if (hWnd) ShowWindow(hWnd, SW_SHOWNOACTIVATE);
}
void TWindow::Enable() {
    if (hWnd) EnableWindow(hWnd, true);
}
void TWindow::Disable() {
    if (hWnd) EnableWindow(hWnd, false);
}
bool TWindow::IsEnabled() const { return hWnd && IsWindowEnabled(hWnd); }
bool TWindow::IsVisible() const { return hWnd && IsWindowVisible(hWnd); }
void TWindow::SetText(const std::string& t) {
    cCaption = t;
    if (hWnd) SetWindowText(hWnd, t);
}
// Without a handle, the stored caption answers.
std::string TWindow::GetText() const { return hWnd ? GetWindowText(hWnd) : cCaption; }

void TWindow::SetMsg(const std::string& text, bool lDefault) {
    // The status bar of this window or of the nearest window that has one.
    for (TWindow* w = this; w; w = w->oWnd) {
        // A window whose status bar is this object itself is skipped, so a status bar does not
        // pass its message to itself. When no window in the chain has a bar, nothing happens.
        if (w->oMsgBar && w->oMsgBar != this) {
            w->oMsgBar->SetMsg(text, lDefault);
            return;
        }
    }
}
void TWindow::Adjust() {}
void TWindow::Maximize() {
    if (hWnd) ShowWindow(hWnd, SW_SHOWMAXIMIZED);
}
void TWindow::Center(TWindow* around) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return;
    QWidget* f = r->frame ? r->frame.data() : r->widget.data();
    QRect area;
    // Centres over the given window only if its record is live. Otherwise it uses the primary
    // screen's available area, or 1024x768 when there is no screen.
    if (around && around->hWnd && Rec(around->hWnd)) {
        WindowRecord* ar = Rec(around->hWnd);
        QWidget* af = ar->frame ? ar->frame.data() : ar->widget.data();
        area = QRect(af->mapToGlobal(QPoint(0, 0)), af->size());
    } else {
        QScreen* s = QGuiApplication::primaryScreen();
        area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    }
    QSize sz = f->size();
    // With an area of 0,0,1024,768 and a 400x300 window, the window moves to 312,234. The fields
    // are then updated to match.
    f->move(area.left() + (area.width() - sz.width()) / 2, area.top() + (area.height() - sz.height()) / 2);
    nTop = f->y();
    nLeft = f->x();
    nBottom = nTop + sz.height() - 1;
    nRight = nLeft + sz.width() - 1;
}
int TWindow::nWidth() const {
    // A live widget's size wins over the stored fields.
    if (WindowRecord* r = Rec(hWnd); r && r->widget) return (r->frame ? r->frame : r->widget)->width();
    return nRight - nLeft + 1;
}
int TWindow::nHeight() const {
    if (WindowRecord* r = Rec(hWnd); r && r->widget) return (r->frame ? r->frame : r->widget)->height();
    return nBottom - nTop + 1;
}
RECT TWindow::GetCliRect() const {
    RECT rc;
    if (hWnd) GetClientRect(hWnd, &rc);
    return rc;
}

// ---- painting ------------------------------------------------------------------------------------------

HDC TWindow::GetDC() {
    // Calls are counted. Only the first opens a window DC, and only when no paint or buffer DC is
    // current; nested calls return the same hDC.
    if (nDCCount_++ == 0 && !hDC) {
        hWindowDC_ = ::GetDC(hWnd);
        hDC = hWindowDC_;
    }
    return hDC;
}
void TWindow::ReleaseDC() {
    if (nDCCount_ == 0) return;
    // The window DC is released on the last matching call. hDC is cleared only if it still refers
    // to that DC.
    if (--nDCCount_ == 0 && hWindowDC_) {
        if (hDC == hWindowDC_) hDC = 0;
        ::ReleaseDC(hWnd, hWindowDC_);
        hWindowDC_ = 0;
    }
}
HDC TWindow::BeginPaint() {
    PAINTSTRUCT ps;
    // Painting takes over hDC until EndPaint.
    hPaintDC_ = ::BeginPaint(hWnd, &ps);
    hDC = hPaintDC_;
    return hDC;
}
void TWindow::EndPaint() {
    PAINTSTRUCT ps;
    ps.hdc = hPaintDC_;
    ::EndPaint(hWnd, &ps);
    // After painting, hDC returns to a window DC held through GetDC, or to 0.
    if (hDC == hPaintDC_) hDC = hWindowDC_;
    hPaintDC_ = 0;
}
void TWindow::DispBegin() {
    // A second DispBegin while buffering, or a call without a handle, does nothing.
    if (hBufferDC_ || !hWnd) return;
    RECT rc = GetCliRect();
    hSavedDC_ = hDC;
    hBufferDC_ = CreateCompatibleDC(0);
    // The buffer starts as a copy of the surface image at the client size (at least 1x1), so areas
    // the code does not redraw keep their content.
    hBuffer_ = BitmapFromImage(SurfaceImage(hWnd).copy(0, 0, std::max(rc.right, 1), std::max(rc.bottom, 1)));
    SelectObject(hBufferDC_, hBuffer_);
    hDC = hBufferDC_;
}
void TWindow::DispEnd() {
    if (!hBufferDC_) return;
    RECT rc = GetCliRect();
    // The buffer is copied to the DC that was current at DispBegin, or to a temporary window DC
    // when there was none.
    HDC target = hSavedDC_ ? hSavedDC_ : ::GetDC(hWnd);
    BitBlt(target, 0, 0, rc.right, rc.bottom, hBufferDC_, 0, 0, SRCCOPY);
    if (!hSavedDC_) ::ReleaseDC(hWnd, target);
    DeleteDC(hBufferDC_);
    DeleteObject(hBuffer_);
    hBufferDC_ = 0;
    hBuffer_ = 0;
    // hDC goes back to what it was before DispBegin.
    hDC = hSavedDC_;
    hSavedDC_ = 0;
}

// ---- controls --------------------------------------------------------------------------------------------

void TWindow::AddControl(TControl* c) {
    if (!c) return;
    // Adding the same control twice keeps a single entry, but oWnd is set in either case.
    if (std::find(aControls.begin(), aControls.end(), c) == aControls.end()) aControls.push_back(c);
    c->oWnd = this;
}
void TWindow::DefControl(TControl* c) { AddControl(c); }
int TWindow::GetNewId() {
    // The next id that no child window, control object or template control of this window uses.
    std::vector<int> used;
    for (TControl* c : aControls) used.push_back(c->nId);
    for (HWND k : ChildrenInOrder(hWnd)) used.push_back(GetDlgCtrlID(k));
    for (int id : TemplateIds()) used.push_back(id);
    // nextId_ only grows, so an id is never handed out twice. With nextId_ at 5 and 6 and 7 in
    // use, the answer is 8.
    int n = ++nextId_;
    while (std::find(used.begin(), used.end(), n) != used.end()) n = ++nextId_;
    return n;
}
std::vector<int> TWindow::TemplateIds() const { return {}; }

namespace {
bool Tabbable(HWND h) {
    WindowRecord* r = Rec(h);
    // A control can take the tab stop when it has WS_TABSTOP and is enabled and visible relative
    // to its parent, whether or not the window itself is shown yet.
    return r && (r->style & WS_TABSTOP) && r->widget && r->widget->isVisibleTo(r->widget->parentWidget()) &&
           r->widget->isEnabled();
}
}  // namespace

void TWindow::GoNextCtrl(HWND hCtrl) {
    std::vector<HWND> kids = ChildrenInOrder(hWnd);
    if (kids.empty()) return;
    auto it = std::find(kids.begin(), kids.end(), hCtrl);
    // An unknown control starts from the last child, so the search begins with the first. The loop
    // wraps around and tries hCtrl itself last.
    size_t start = it == kids.end() ? kids.size() - 1 : size_t(it - kids.begin());
    for (size_t i = 1; i <= kids.size(); ++i) {
        HWND k = kids[(start + i) % kids.size()];
        if (Tabbable(k)) {
            ::SetFocus(k);
            return;
        }
    }
}
void TWindow::GoPrevCtrl(HWND hCtrl) {
    std::vector<HWND> kids = ChildrenInOrder(hWnd);
    if (kids.empty()) return;
    auto it = std::find(kids.begin(), kids.end(), hCtrl);
    // An unknown control starts from the first child, so the search begins with the last, again
    // wrapping around to hCtrl itself.
    size_t start = it == kids.end() ? 0 : size_t(it - kids.begin());
    for (size_t i = 1; i <= kids.size(); ++i) {
        HWND k = kids[(start + kids.size() - i) % kids.size()];
        if (Tabbable(k)) {
            ::SetFocus(k);
            return;
        }
    }
}
TControl* TWindow::ControlById(int id) const {
    for (TControl* c : aControls)
        if (c->nId == id) return c;
    return nullptr;
}
void TWindow::EvalWhen() {
    std::weak_ptr<int> alive = alive_;
    // The list is copied because callbacks may add or remove controls while it is walked.
    std::vector<TControl*> list = aControls;
    for (TControl* c : list) {
        if (alive.expired()) return;
        // Controls without a condition, or without a handle, are skipped.
        if (!c->bWhen.isCallback() || !c->hWnd) continue;
        kolu::Value v = c->bWhen.call({});
        if (alive.expired()) return;
        if (v.logical()) c->Enable();
        else c->Disable();
    }
}

void TWindow::SetMinTrackSize(int nWidth, int nHeight) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !r->topLevel || !r->frame) return;
    // The window manager draws the caption; Qt's frame is the window below it.
    r->frame->setMinimumSize(std::max(nWidth, 0), std::max(nHeight - GetSystemMetrics(SM_CYCAPTION), 0));
}

namespace {
HWND g_tipOwner = 0;  // the window whose ShowToolTip put up the tooltip shown
}  // namespace

void TWindow::ShowToolTip(int nRow, int nCol, const std::string& cText) {
    QWidget* w = Widget(hWnd);
    if (!w) return;
    // An empty text falls back to the window's stored tip; when both are empty, any tip is hidden.
    const std::string& t = cText.empty() ? cToolTip : cText;
    if (t.empty()) {
        DestroyToolTip();
        return;
    }
    // The tip appears 20 pixels below the given point, in screen coordinates.
    QToolTip::showText(w->mapToGlobal(QPoint(nCol, nRow + 20)), Q(t), w);
    g_tipOwner = hWnd;
}
void TWindow::DestroyToolTip() {
    g_tipOwner = 0;
    QToolTip::hideText();
}

void TWindow::CheckToolTip() {
    WindowRecord* r = Rec(hWnd);
    if (!r || !r->widget) return;
    const QString tip = Q(cToolTip);
    // A tip put up for another window, or Qt's hover tip of another widget, goes.
    if (QToolTip::isVisible() && (g_tipOwner ? g_tipOwner != hWnd : QToolTip::text() != tip)) DestroyToolTip();
    // The widget's hover tip is rewritten only when it differs.
    if (r->widget->toolTip() != tip) r->widget->setToolTip(tip);
}
