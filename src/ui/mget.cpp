// TMultiGet: keys go to the edit control as typed; Delete, cut, paste and clear are refused in a
// read-only field; every focus loss stores the text.
#include "ui/mget.h"

#include "ui/bind.h"

using kolu::Value;

// Sets the window class name the kit uses when New or ReDefine later create or bind the window.
TMultiGet::TMultiGet() { cClsName = "EDIT"; }
TMultiGet::~TMultiGet() = default;

void TMultiGet::Setup(Value bSetGetIn, TFont* oFontIn, bool lReadOnlyIn, std::optional<COLORREF> nClrFore,
                      std::optional<COLORREF> nClrBack) {
    bSetGet = std::move(bSetGetIn);
    oFont = oFontIn;
    lReadOnly = lReadOnlyIn;
    // A colour that is not given falls back to the system window-text and window-background
    // colours, so ReDefine and New get the same defaults.
    SetColor(nClrFore.value_or(GetSysColor(COLOR_WINDOWTEXT)), nClrBack.value_or(GetSysColor(COLOR_WINDOW)));
}

TMultiGet* TMultiGet::New(int nRow, int nCol, Value bSetGet, TWindow* oWnd, int nWidth, int nHeight, TFont* oFont,
                          bool lHScroll, std::optional<COLORREF> nClrFore, std::optional<COLORREF> nClrBack,
                          TCursor* oCursor, const std::string& cMsg, bool lUpdate, Value bWhen, bool lCenter,
                          bool lRight, bool lReadOnly, Value bValid, Value bChange, bool lNoBorder, bool lNoVScroll) {
    auto* o = new TMultiGet;
    // With no owner and no default window, the field is returned without an id and without joining
    // any parent.
    o->oWnd = oWnd ? oWnd : GETWNDDEFAULT();
    o->PlaceAt(nRow, nCol, nWidth, nHeight);
    // Enter inserts a line break because of ES_WANTRETURN. Border and vertical scroll bar are on
    // unless lNoBorder or lNoVScroll turns them off, but WS_EX_CLIENTEDGE is set either way.
    o->nStyle = WS_CHILD | WS_VISIBLE | ES_WANTRETURN | ES_MULTILINE | WS_TABSTOP | (lHScroll ? WS_HSCROLL : 0) |
                (lCenter ? ES_CENTER : 0) | (lRight ? ES_RIGHT : 0) | (lReadOnly ? ES_READONLY : 0) |
                (lNoBorder ? 0 : WS_BORDER) | (lNoVScroll ? 0 : WS_VSCROLL);
    o->nExStyle = WS_EX_CLIENTEDGE;
    o->Setup(std::move(bSetGet), oFont, lReadOnly, nClrFore, nClrBack);
    o->SetCommon(oCursor, cMsg, lUpdate, std::move(bWhen), std::move(bValid), std::move(bChange));
    if (o->oWnd) {
        o->nId = o->oWnd->GetNewId();
        o->defined_ = !o->JoinParent("EDIT");
    }
    return o;
}

TMultiGet* TMultiGet::ReDefine(int nId, Value bSetGet, TWindow* oDlg, int nHelpId, std::optional<COLORREF> nClrFore,
                               std::optional<COLORREF> nClrBack, TFont* oFont, TCursor* oCursor,
                               const std::string& cMsg, bool lUpdate, Value bWhen, bool lReadOnly, Value bValid,
                               Value bChange, int nLen) {
    auto* o = new TMultiGet;
    o->nId = nId;
    o->oWnd = oDlg;
    o->nHelpId = nHelpId;
    o->Setup(std::move(bSetGet), oFont, lReadOnly, nClrFore, nClrBack);
    o->SetCommon(oCursor, cMsg, lUpdate, std::move(bWhen), std::move(bValid), std::move(bChange));
    o->nLen = nLen;
    // The id comes from the dialog template, and no style is set here. With a null oDlg the field
    // is returned unregistered.
    if (oDlg) oDlg->DefControl(o);
    return o;
}

void TMultiGet::Create(const std::string& cls) {
    TControl::Create(cls);
    // Initiate runs only once both the field and its parent have handles. It applies the length
    // limit and loads the bound value.
    if (hWnd && oWnd && oWnd->hWnd) Initiate(oWnd->hWnd);
}

Value TMultiGet::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    if (!hWnd) return {};
    // Must follow TControl::Initiate, which is what gives hWnd a value.
    SendMessage(hWnd, EM_LIMITTEXT, WPARAM(nLen), 0);
    Refresh();
    return {};
}

void TMultiGet::Refresh(bool) {
    // bSetGet is a getter when called with no arguments. A value that is not text shows as an
    // empty field.
    if (!hWnd || !bSetGet.isCallback()) return;
    const Value v = bSetGet.call({});
    SetWindowText(hWnd, v.isText() ? v.text() : std::string());
}

Value TMultiGet::VScroll(WPARAM, LPARAM) { return {}; }
Value TMultiGet::HScroll(WPARAM, LPARAM) { return {}; }

int TMultiGet::GetPos() const { return hWnd ? LOWORD(std::uintptr_t(SendMessage(hWnd, EM_GETSEL, 0, 0))) : 0; }

Value TMultiGet::GotFocus(HWND hCtlLost) {
    if (!lReadOnly) {
        // An editable field entered with Tab selects its whole text. The message is posted, so it
        // is handled after the current focus message.
        if (GetKeyState(VK_TAB) & 0x8000) PostMessage(hWnd, EM_SETSEL, 0, -1);
    } else {
        // In a read-only field the selection collapses to its start, so no text stays highlighted.
        const int p = GetPos();
        PostMessage(hWnd, EM_SETSEL, WPARAM(p), LPARAM(p));
    }
    return TControl::GotFocus(hCtlLost);
}

void TMultiGet::Assign() {
    // Called with one argument, bSetGet stores the window text.
    if (hWnd && bSetGet.isCallback()) bSetGet.call({Value(GetWindowText(hWnd))});
}

Value TMultiGet::LostFocus(HWND hCtlFocus) {
    // Stores the text before the base focus handling runs.
    Assign();
    return TControl::LostFocus(hCtlFocus);
}

void TMultiGet::Changed(const Value& nKey, const Value& nFlags) {
    if (bChange.isCallback()) bChange.call({nKey, nFlags, kolu::AsArg(this)});
}

Value TMultiGet::KeyDown(int nKey, long nFlags) {
    // Delete is handled here only when no bKeyDown callback is set. A read-only field refuses it
    // unless lDelete is set.
    if (!bKeyDown.isCallback() && nKey == VK_DELETE) {
        if (lReadOnly && !lDelete) return 0;
        CallWindowProc(nOldProc, hWnd, WM_KEYDOWN, WPARAM(nKey), 0);
        Changed(nKey, double(nFlags));
        return 0;
    }
    return TControl::KeyDown(nKey, nFlags);
}

Value TMultiGet::KeyChar(int nKey, long nFlags) {
    // If the control is destroyed while the edit control handles the key, this token expires and
    // bChange is not called.
    std::weak_ptr<int> alive = AliveToken();
    if (nKey < 32 && (GetKeyState(VK_CONTROL) & 0x8000)) {
        // Passes through Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z and swallows every other Ctrl
        // character. Ctrl+C leaves the text as it was, so it raises no change.
        if (nKey == 3 || nKey == 22 || nKey == 24 || nKey == 26) {
            CallWindowProc(nOldProc, hWnd, WM_CHAR, WPARAM(nKey), 0);
            if (nKey != 3 && !alive.expired()) Changed(nKey, double(nFlags));
        }
        return 0;
    }
    // A read-only field drops every typed character. Tab and Escape never reach the edit control.
    if (lReadOnly || nKey == VK_TAB || nKey == VK_ESCAPE) return 0;
    CallWindowProc(nOldProc, hWnd, WM_CHAR, WPARAM(nKey & 0xFF), 0);
    if (!alive.expired()) Changed(nKey, double(nFlags));
    return 0;
}

Value TMultiGet::LButtonDown(int nRow, int nCol, int nKeyFlags) {
    // EM_CHARFROMPOS takes the x (column) in the low word and the y (row) in the high word. The
    // low word of the result is the character index.
    const int p = LOWORD(std::uintptr_t(SendMessage(hWnd, EM_CHARFROMPOS, 0, MAKELPARAM(nCol, nRow))));
    PostMessage(hWnd, EM_SETSEL, WPARAM(p), LPARAM(p));
    return TControl::LButtonDown(nRow, nCol, nKeyFlags);
}

Value TMultiGet::MouseMove(int nRow, int nCol, int nKeyFlags) {
    // The base MouseMove is not called. Only the tooltip check and bMMoved run.
    CheckToolTip();
    if (bMMoved.isCallback()) return bMMoved.call({nRow, nCol, nKeyFlags});
    return {};
}

Value TMultiGet::HandleEvent(UINT nMsg, WPARAM w, LPARAM l) {
    // These are refused in a read-only field. Otherwise they pass to the original procedure, and
    // bChange gets nil key and flags.
    if (nMsg == WM_CUT || nMsg == WM_PASTE || nMsg == WM_CLEAR) {
        if (lReadOnly) return 0;
        std::weak_ptr<int> alive = AliveToken();
        CallWindowProc(nOldProc, hWnd, nMsg, 0, 0);
        if (!alive.expired()) Changed(Value(), Value());
        return 0;
    }
    return TControl::HandleEvent(nMsg, w, l);
}

void TMultiGet::GoBottom() {
    if (!hWnd || !bSetGet.isCallback()) return;
    const Value v = bSetGet.call({});
    // The caret goes one past the bound value's length, not the window text's length, so text that
    // has not been stored yet is not counted.
    const int n = int(v.text().size()) + 1;
    SendMessage(hWnd, EM_SETSEL, WPARAM(n), LPARAM(n));
    // Scrolls by the full line count, which is at least the distance to the last line.
    SendMessage(hWnd, EM_LINESCROLL, 0, LPARAM(SendMessage(hWnd, EM_GETLINECOUNT, 0, 0)));
}
