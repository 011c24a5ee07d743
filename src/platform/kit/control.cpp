// TControl: creation and binding of a control's window, and the kit's control behaviour for
// keys (Esc to the parent, Tab moving the focus), focus (status-bar message, the parent's focused
// control, the enabling conditions) and clicks.
#include <QWidget>
#include <algorithm>
#include <map>
#include <set>

#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "platform/kit/icon.h"
#include "platform/kit/kit_private.h"

using namespace kolu::kit;

namespace {
// Class names are kept upper-cased, so registration and lookup ignore case.
std::set<std::string>& Registered() {
    static std::set<std::string> classes;
    return classes;
}
std::map<std::string, UINT>& ClassStyles() {
    static std::map<std::string, UINT> styles;
    return styles;
}
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}
// Climbs the oWnd chain from w to the first window whose record is top-level, stopping early at a
// window with no parent or no handle.
TWindow* TopWindow(TWindow* w) {
    while (w && w->oWnd && w->hWnd && !Rec(w->hWnd)->topLevel) w = w->oWnd;
    return w;
}
}  // namespace

TControl::TControl() = default;
TControl::~TControl() = default;

// The class style is stored on every call and replaces an earlier one, but the result is true only
// the first time a name is registered: Register("tbar") after "TBAR" returns false.
bool TControl::Register(const std::string& cls, UINT nClsStyle) {
    std::string u = Upper(cls);
    // The kit adds double clicks and registers each class once per run.
    ClassStyles()[u] = nClsStyle | CS_DBLCLKS | CS_GLOBALCLASS;
    return Registered().insert(u).second;
}
bool TControl::IsRegistered(const std::string& cls) { return Registered().count(Upper(cls)) > 0; }

// Right and bottom are inclusive: PlaceAt(10, 20, 50, 14) gives bottom 23 and right 69.
void TControl::PlaceAt(int nTopIn, int nLeftIn, int nWidth, int nHeight) {
    nTop = nTopIn;
    nLeft = nLeftIn;
    nBottom = nTopIn + nHeight - 1;
    nRight = nLeftIn + nWidth - 1;
}

bool TControl::JoinParent(const std::string& cls) {
    if (!oWnd) return false;
    // Before the parent has a window, the control is handed to DefControl and the result is false.
    if (!oWnd->hWnd) {
        oWnd->DefControl(this);
        return false;
    }
    Create(cls);
    oWnd->AddControl(this);
    return true;
}

void TControl::SetCommon(TCursor* oCursorIn, const std::string& cMsgIn, bool lUpdateIn, kolu::Value bWhenIn,
                         kolu::Value bValidIn, kolu::Value bChangeIn) {
    oCursor = oCursorIn;
    cMsg = cMsgIn;
    lUpdate = lUpdateIn;
    bWhen = std::move(bWhenIn);
    bValid = std::move(bValidIn);
    bChange = std::move(bChangeIn);
}

void TControl::Create(const std::string& cls) {
    if (hWnd) return;
    cClsName = cls;
    if (!oWnd) oWnd = GETWNDDEFAULT();
    if (nStyle == 0) nStyle = WS_CHILD | WS_VISIBLE;
    CreateWindowOf(cls, false);
    if (WindowRecord* r = Rec(hWnd)) {
        auto it = ClassStyles().find(r->cls);
        // The style given to Register for this class reaches the window's record here, as it also
        // does in Initiate.
        if (it != ClassStyles().end()) r->clsStyle = it->second;
        if (!cToolTip.empty() && r->widget) r->widget->setToolTip(Q(cToolTip));
    }
    // The control's own font wins; without one, the parent's font is sent.
    if (TFont* f = oFont ? oFont : (oWnd ? oWnd->GetFont() : nullptr)) {
        SendMessage(hWnd, WM_SETFONT, WPARAM(f->hFont), 0);
    }
    ApplyColors();
}

kolu::Value TControl::Initiate(HWND hDlg) {
    HWND h = GetDlgItem(hDlg, nId);
    // With no child of that id, nothing is bound and the control keeps no window.
    if (!h) return {};
    BindHandle(h);
    nOldProc = 1;
    if (WindowRecord* r = Rec(h)) {
        nStyle = r->style;
        if (r->widget) {
            QRect g = r->widget->geometry();
            nTop = g.top();
            nLeft = g.left();
            nBottom = g.bottom();
            nRight = g.right();
            if (!cToolTip.empty()) r->widget->setToolTip(Q(cToolTip));
        }
        if (cClsName.empty()) cClsName = r->cls;
        auto it = ClassStyles().find(r->cls);
        if (it != ClassStyles().end()) r->clsStyle = it->second;
    }
    // Unlike Create, this applies only a font of the control's own; otherwise the template window
    // keeps its font.
    if (oFont) SetFont(oFont);
    ApplyColors();
    return {};
}

kolu::Value TControl::HandleEvent(UINT nMsg, WPARAM w, LPARAM l) {
    switch (nMsg) {
    case FM_CLICK: return Click();
    case FM_CHANGE: return Change();
    // An empty result is not a number, so Deliver goes on to the default processing.
    case FM_CLOSEUP: return {};
    default: return TWindow::HandleEvent(nMsg, w, l);
    }
}

kolu::Value TControl::KeyDown(int nKey, long nFlags) {
    // Esc goes to the parent, Tab moves the focus (backwards while Shift is held, the high bit of
    // GetKeyState), and F1 is swallowed; each returns 0, which marks the message handled.
    if (nKey == VK_ESCAPE) {
        if (oWnd) oWnd->KeyDown(nKey, nFlags);
        return 0;
    }
    if (nKey == VK_TAB && oWnd) {
        if (GetKeyState(VK_SHIFT) & 0x8000) oWnd->GoPrevCtrl(hWnd);
        else oWnd->GoNextCtrl(hWnd);
        return 0;
    }
    if (nKey == VK_F1) return 0;
    if (bKeyDown.isCallback()) {
        kolu::Value v = bKeyDown.call({nKey, double(nFlags)});
        // Only a numeric result from bKeyDown counts as handling the key; anything else lets the
        // default processing run.
        return v.isNumber() ? v : kolu::Value();
    }
    return {};
}

kolu::Value TControl::KeyChar(int nKey, long nFlags) {
    if (nKey == VK_ESCAPE || nKey == VK_TAB) return 0;  // handled as keys
    if (nKey == VK_RETURN && oWnd) {
        // The dialog's default push button, when there is one other than this control.
        for (HWND k : ChildrenInOrder(oWnd->hWnd)) {
            WindowRecord* r = Rec(k);
            if (k != hWnd && r && r->kind == Kind::Button && (r->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                if (IsWindowEnabled(k)) SendMessage(k, BM_CLICK, 0, 0);
                return 0;
            }
        }
    }
    if (bKeyChar.isCallback()) {
        kolu::Value v = bKeyChar.call({nKey, double(nFlags)});
        return v.isNumber() ? v : kolu::Value();
    }
    return {};
}

kolu::Value TControl::GotFocus(HWND) {
    lFocused = true;
    // The token is taken before the parent runs SetMsg and EvalWhen, so bGotFocus is skipped if
    // the control was destroyed in the meantime.
    std::weak_ptr<int> alive = AliveToken();
    if (oWnd) {
        oWnd->oCtlFocus = this;
        if (!cMsg.empty()) oWnd->SetMsg(cMsg);
        // The enabling conditions follow the focus.
        oWnd->EvalWhen();
    }
    if (!alive.expired() && bGotFocus.isCallback()) bGotFocus.call({});
    return {};
}

kolu::Value TControl::LostFocus(HWND) {
    lFocused = false;
    // SetMsg is called with no argument only when this control had a message of its own.
    if (oWnd && !cMsg.empty()) oWnd->SetMsg();
    if (bLostFocus.isCallback()) bLostFocus.call({});
    return {};
}

kolu::Value TControl::MouseMove(int nRow, int nCol, int nKeyFlags) {
    CheckToolTip();
    if (oCursor) SetWindowCursor(hWnd, oCursor->hCursor);
    if (!cMsg.empty() && oWnd) {
        // Hovering shows the message on the top-level window found by TopWindow, while gaining
        // focus shows it on the direct parent.
        if (TWindow* top = TopWindow(oWnd)) top->SetMsg(cMsg);
    }
    return TWindow::MouseMove(nRow, nCol, nKeyFlags);
}

kolu::Value TControl::LButtonDown(int nRow, int nCol, int nKeyFlags) {
    return TWindow::LButtonDown(nRow, nCol, nKeyFlags);
}
kolu::Value TControl::LButtonUp(int nRow, int nCol, int nKeyFlags) {
    return TWindow::LButtonUp(nRow, nCol, nKeyFlags);
}

kolu::Value TControl::Click() {
    if (bAction.isCallback()) bAction.call({});
    return {};
}

// Ending a control asks its validity callback, then takes it out of its parent's controls (the
// parent keeps the object until it goes itself: a handler of the control may still be running).
bool TControl::End(int) {
    if (bValid.isCallback()) {
        // The callback gets the window handle as a number. Only an explicit logical false keeps
        // the control; any other result lets it end.
        const kolu::Value v = bValid.call({kolu::Value(double(hWnd))});
        if (v.isLogical() && !v.logical()) return false;
    }
    if (oWnd) {
        auto& list = oWnd->aControls;
        if (auto it = std::find(list.begin(), list.end(), this); it != list.end()) {
            list.erase(it);
            oWnd->aEnded_.push_back(this);
        }
        if (oWnd->oCtlFocus == this) oWnd->oCtlFocus = nullptr;
    }
    // Without a window the control still leaves its parent's lists, but the result is false.
    if (!hWnd) return false;
    DestroyWindow(hWnd);
    return true;
}
