// TGet: the picture editing of the entry field.
//
// The field filters and places every typed character itself and passes only the accepted ones to
// the edit control's own procedure ("passing on"). By the value's type:
//   text, date  a mask with template characters: typing overwrites one input position and the
//               caret jumps the template characters; Backspace blanks the position before it
//   number      free typing of digits, one "," (a "." becomes ",") and a leading "-"; the focus
//               picture has no thousands separators, the display picture has them
//   logical     one character, "T" or "F"
// Positions count from 0 (caret, selection); mask characters from 1, so the mask character at the
// caret p is mask[p] here.
#include "ui/tget.h"

#include "platform/kit/font.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"
#include "ui/bind.h"

using kolu::Value;

bool TGet::lMinus = true;

namespace {

bool IsDigitChar(int c) { return c >= '0' && c <= '9'; }

// ASCII letters and the letters of Windows-1252's upper half.
bool IsLetter(int c) {
    c &= 0xFF;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

int UpperChar(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool Contains(const std::string& s, char c) { return s.find(c) != std::string::npos; }

}  // namespace

TGet::TGet() { cClsName = "EDIT"; }
TGet::~TGet() = default;

void TGet::Setup(Value bSetGetIn, const std::string& cPict, std::optional<COLORREF> nClrFore,
                 std::optional<COLORREF> nClrBack, TFont* oFontIn) {
    bSetGet = std::move(bSetGetIn);
    if (GetValue().isNil()) SetValue(Value(std::string()));
    cPicture = cPict.empty() && GetType() == 'D' ? std::string("99/99/9999") : cPict;
    oFont = oFontIn;
    if (lPassword && !oFont) {
        ownFont_ = std::make_unique<TFont>("Arial", 0, -14, true);
        oFont = ownFont_.get();
    }
    cTmpPic.clear();
    lDelete = false;
    SetColor(nClrFore.value_or(GetSysColor(COLOR_WINDOWTEXT)), nClrBack.value_or(GetSysColor(COLOR_WINDOW)));
}

TGet* TGet::New(int nRow, int nCol, Value bSetGet, TWindow* oWnd, int nWidth, int nHeight, const std::string& cPict,
                Value bValid, std::optional<COLORREF> nClrFore, std::optional<COLORREF> nClrBack, TFont* oFont,
                TCursor* oCursor, const std::string& cMsg, bool lUpdate, Value bWhen, bool lCenter,
                std::optional<bool> lRight, Value bChange, bool lReadOnly, bool lNoBorder, int nHelpId,
                bool lPassword) {
    auto* o = new TGet;
    o->oWnd = oWnd ? oWnd : GETWNDDEFAULT();
    o->lPassword = lPassword;
    o->lReadOnly = lReadOnly;
    o->Setup(std::move(bSetGet), cPict, nClrFore, nClrBack, oFont);
    const bool right = lRight.value_or(o->GetType() == 'N');
    o->PlaceAt(nRow, nCol, nWidth, nHeight);
    o->nStyle = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | WS_TABSTOP | (lCenter ? ES_CENTER : 0) |
                (right ? ES_RIGHT : 0) | (lReadOnly ? ES_READONLY : 0) | (lNoBorder ? 0 : WS_BORDER) |
                (lPassword ? ES_PASSWORD : 0);
    o->SetCommon(oCursor, cMsg, lUpdate, std::move(bWhen), std::move(bValid), std::move(bChange));
    o->nHelpId = nHelpId;
    if (o->oWnd) {
        o->nId = o->oWnd->GetNewId();
        // Created at once, its text shows from the first focus or Refresh on.
        o->defined_ = !o->JoinParent("EDIT");
    }
    return o;
}

TGet* TGet::ReDefine(int nId, Value bSetGet, TWindow* oDlg, int nHelpId, const std::string& cPict, Value bValid,
                     std::optional<COLORREF> nClrFore, std::optional<COLORREF> nClrBack, TFont* oFont,
                     TCursor* oCursor, const std::string& cMsg, bool lUpdate, Value bWhen, Value bChange,
                     bool lReadOnly, bool lPassword) {
    auto* o = new TGet;
    o->nId = nId;
    o->oWnd = oDlg;
    o->lPassword = lPassword;
    o->lReadOnly = lReadOnly;
    o->Setup(std::move(bSetGet), cPict, nClrFore, nClrBack, oFont);
    o->nHelpId = nHelpId;
    o->SetCommon(oCursor, cMsg, lUpdate, std::move(bWhen), std::move(bValid), std::move(bChange));
    if (oDlg) oDlg->DefControl(o);
    return o;
}

void TGet::Create(const std::string& cls) {
    TControl::Create(cls);
    // A field handed to its parent before the parent existed is initiated with it.
    if (defined_ && hWnd && oWnd && oWnd->hWnd) Initiate(oWnd->hWnd);
}

Value TGet::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    if (!hWnd) return {};
    if (lPassword) {
        SetWindowLong(hWnd, GWL_STYLE, GetWindowLong(hWnd, GWL_STYLE) | long(ES_PASSWORD));
        SendMessage(hWnd, EM_SETPASSWORDCHAR, 149, 0);
    }
    const Value len = GetLen();
    if (len.isNumber()) SendMessage(hWnd, EM_LIMITTEXT, WPARAM(len.num()), 0);
    DispText();
    return {};
}

void TGet::Refresh(bool) { DispText(); }

Value TGet::GetValue() const { return bSetGet.isCallback() ? bSetGet.call({}) : Value(); }
void TGet::SetValue(const Value& v) {
    if (bSetGet.isCallback()) bSetGet.call({v});
}

char TGet::GetType() const {
    switch (GetValue().type()) {
    case kolu::Type::Text: return 'C';
    case kolu::Type::Date: return 'D';
    case kolu::Type::Number: return 'N';
    case kolu::Type::Logical: return 'L';
    default: return 'U';
    }
}

Value TGet::GetLen() const {
    const Value v = GetValue();
    switch (GetType()) {
    case 'C': return Value(double(v.text().size()));
    case 'D': return Value(double(DTOC(kolu::Date{}).size()));
    case 'N': return Value(double(TRANSFORM(v, ALLTRIM(cPicture)).size()));
    case 'L': return Value(1);
    default: return {};
    }
}

std::string TGet::Text() const { return hWnd ? GetWindowText(hWnd) : std::string(); }

int TGet::GetPos() const { return hWnd ? LOWORD(std::uintptr_t(SendMessage(hWnd, EM_GETSEL, 0, 0))) : 0; }
void TGet::SetPos(int nPos) { SetSel(nPos, nPos); }
void TGet::SetSel(int nStart, int nEnd) {
    if (hWnd) SendMessage(hWnd, EM_SETSEL, WPARAM(std::intptr_t(nStart)), LPARAM(nEnd));
}

std::string TGet::GetFunc() const {
    if (cPicture.empty() || cPicture[0] != '@') return "";
    return cPicture.substr(0, cPicture.find(' '));
}

std::string TGet::GetMask() const {
    const std::string func = GetFunc();
    if (func.empty()) return cPicture;
    return func.size() < cPicture.size() ? cPicture.substr(func.size() + 1) : std::string();
}

bool TGet::IsTemplate(char c) { return c != 'A' && c != 'L' && c != 'X' && c != '9'; }

bool TGet::HasTemplates() const {
    for (char c : GetMask())
        if (IsTemplate(c)) return true;
    return false;
}

char TGet::MaskAt(int nPos) const {
    const std::string mask = GetMask();
    return nPos >= 0 && size_t(nPos) < mask.size() ? mask[size_t(nPos)] : '\0';
}

bool TGet::BadDate() const {
    const std::string t = Text();
    return !t.empty() && t != DTOC(kolu::Date{}) && CTOD(t).empty();
}

bool TGet::BadNumber() const {
    const std::string t = TRANSFORM(GetValue(), cPicture);
    return !t.empty() && t[0] == '*';
}

void TGet::DispText() {
    if (!hWnd) return;
    const Value v = GetValue();
    const std::string pic = ALLTRIM(cPicture);
    std::string text = TRANSFORM(v, pic);
    switch (GetType()) {
    case 'C':
        if (!HasTemplates()) text = RTRIM(text);
        break;
    case 'D':
        if (BadDate()) return;  // an impossible date stays on screen as typed
        break;
    case 'N':
        if (BadNumber()) {
            // So does a number too large for the picture. One that was never typed (a stock that
            // movements took past the picture) is shown whole, so that leaving the field keeps it
            // and the form names it too large instead of storing the empty text as 0.
            if (!ReadsBackAs(v)) SetWindowText(hWnd, PlainText(v));
            return;
        }
        text = lFocused ? ALLTRIM(TRANSFORM(v, STRTRAN(pic, "Z", ""))) : ALLTRIM(text);
        break;
    default: break;
    }
    SetWindowText(hWnd, text);
}

// What Assign would store from the window text, compared with the value it holds.
bool TGet::ReadsBackAs(const Value& v) const {
    return NumberOfText(Text()) == v.num();
}

// A number's own digits, with the decimal comma when the picture exchanges the separators.
std::string TGet::PlainText(const Value& v) const {
    const std::string t = ALLTRIM(STR(v));
    return Contains(UPPER(GetFunc()), 'E') ? STRTRAN(t, ".", ",") : t;
}

double TGet::NumberOfText(std::string text) const {
    if (Contains(text, '.')) text = Contains(UPPER(GetFunc()), 'E') ? STRTRAN(text, ".") : STRTRAN(text, ",");
    return VAL(STRTRAN(text, ",", "."));
}

// A "." can reach a number's text only from the display picture (typing turns it into ","): with
// "E" it separates thousands, without "E" it is the decimal point and the "," separate thousands.
// Dropping the separators first keeps a second store of a shown amount from reading 1.234,50 as
// 1.234.
void TGet::Assign() {
    if (!hWnd) return;
    std::string text = Text();
    const Value v = GetValue();
    switch (GetType()) {
    case 'C': SetValue(Value(PADR(text, long(GetLen().num())))); break;
    case 'D': SetValue(Value(CTOD(text))); break;
    case 'N': {
        kolu::Number n = v.numberInfo();
        n.value = NumberOfText(text);
        SetValue(Value(n));
        break;
    }
    case 'L': SetValue(Value(!text.empty() && text[0] == 'T')); break;
    default: break;
    }
}

Value TGet::GotFocus(HWND hCtlLost) {
    cTmpPic = cPicture;
    cPicture = STRTRAN(cPicture, ",");
    if (GetType() == 'N') lMinus = false;
    std::weak_ptr<int> alive = AliveToken();
    TControl::GotFocus(hCtlLost);
    if (alive.expired()) return {};
    DispText();
    SetSel(0, -1);
    return {};
}

Value TGet::LostFocus(HWND hCtlFocus) {
    Assign();
    std::weak_ptr<int> alive = AliveToken();
    TControl::LostFocus(hCtlFocus);
    if (alive.expired()) return {};
    if (!cTmpPic.empty()) cPicture = cTmpPic;
    if (GetType() == 'N') lMinus = true;
    DispText();
    return {};
}

Value TGet::GetDlgCode(int) { return Value(DLGC_WANTALLKEYS); }

void TGet::PassChar(int nChar) { CallWindowProc(nOldProc, hWnd, WM_CHAR, WPARAM(nChar & 0xFF), 0); }
void TGet::PassKey(int nKey) { CallWindowProc(nOldProc, hWnd, WM_KEYDOWN, WPARAM(nKey), 0); }
void TGet::ReplaceSel(const std::string& cText) { CallWindowProc(nOldProc, hWnd, EM_REPLACESEL, 0, LPARAM(&cText)); }

void TGet::Changed(const Value& nKey, const Value& nFlags) {
    if (bChange.isCallback()) bChange.call({nKey, nFlags, kolu::AsArg(this)});
}

void TGet::BlankSel() {
    const auto sel = std::uintptr_t(SendMessage(hWnd, EM_GETSEL, 0, 0));
    const int a = LOWORD(sel), b = HIWORD(sel);
    if (a == b) return;
    ReplaceSel(SPACE(b - a));
    // The template characters go back to their places.
    SetWindowText(hWnd, TRANSFORM(Value(Text()), GetMask()));
    SetPos(a);
}

void TGet::SkipTemplates(bool lBack) {
    const std::string mask = GetMask();
    int p = GetPos();
    const int n = int(mask.size());
    if (!lBack) {
        while (p < n && IsTemplate(mask[size_t(p)])) ++p;
    } else {
        while (p > 0 && p <= n && IsTemplate(mask[size_t(p - 1)])) --p;
    }
    SetPos(p);
}

Value TGet::KeyDown(int nKey, long nFlags) {
    std::weak_ptr<int> alive = AliveToken();
    if (bKeyDown.isCallback()) {
        bKeyDown.call({nKey, double(nFlags), kolu::AsArg(this)});
        if (alive.expired() || !hWnd) return 0;
    }
    switch (nKey) {
    case VK_DELETE: {
        if (lReadOnly && !lDelete) return 0;
        if (lReadOnly && lDelete) {
            // Clearing stores the empty value of the field's own type.
            cCode = Value(std::string());
            const Value v = GetValue();
            switch (GetType()) {
            case 'C': SetValue(Value(SPACE(long(GetLen().num())))); break;
            case 'D': SetValue(Value(kolu::Date{})); break;
            case 'N': {
                kolu::Number n = v.numberInfo();
                n.value = 0;
                SetValue(Value(n));
                break;
            }
            case 'L': SetValue(Value(false)); break;
            default: break;
            }
            SetSel(0, -1);
        }
        if (HasTemplates() && GetType() != 'N') BlankSel();
        else PassKey(VK_DELETE);
        Changed(nKey, double(nFlags));
        return 0;
    }
    case VK_RETURN: {
        if (oWnd) oWnd->GoNextCtrl(hWnd);
        if (alive.expired()) return 0;
        // The dialog's default push button, without running bKeyChar a second time.
        Value keep = std::move(bKeyChar);
        bKeyChar = Value();
        Value r = TControl::KeyChar(VK_RETURN, nFlags);
        if (!alive.expired()) bKeyChar = std::move(keep);
        return r;
    }
    case VK_ESCAPE:
        if (oWnd) oWnd->KeyDown(nKey, nFlags);
        return 0;
    case VK_TAB:
        if (oWnd) {
            if (GetKeyState(VK_SHIFT) & 0x8000) oWnd->GoPrevCtrl(hWnd);
            else oWnd->GoNextCtrl(hWnd);
        }
        return 0;
    case VK_F1: return 0;
    default: return {};  // arrows, Home, End: the edit control's own
    }
}

Value TGet::KeyChar(int nKey, long nFlags) {
    if (nKey == '-' && !lMinus) return 0;
    std::weak_ptr<int> alive = AliveToken();
    if (bKeyChar.isCallback()) {
        bKeyChar.call({nKey, double(nFlags), kolu::AsArg(this)});
        if (alive.expired() || !hWnd) return 0;
    }
    if (nKey < 32 && (GetKeyState(VK_CONTROL) & 0x8000)) {
        if (nKey == 3 || nKey == 22 || nKey == 24 || nKey == 26) {
            PassChar(nKey);
            if (nKey != 3 && !alive.expired()) Changed(nKey, double(nFlags));
        }
        return 0;
    }
    if (nKey == VK_BACK && lReadOnly && lDelete) {
        KeyDown(VK_DELETE, nFlags);
        return 0;
    }
    if (lReadOnly || nKey == VK_TAB || nKey == VK_RETURN || nKey == VK_ESCAPE) return 0;

    int c = nKey & 0xFF;
    const std::string func = UPPER(GetFunc());
    switch (GetType()) {
    case 'C':
    case 'D': {
        if (Contains(func, '!')) c = UpperChar(c);
        const std::string mask = GetMask();
        if (mask.empty()) {
            if (Contains(func, '9') && !IsDigitChar(c)) return 0;
            PassChar(c);
        } else if (c == VK_BACK) {
            const bool templates = HasTemplates();
            if (templates) {
                BlankSel();
                SkipTemplates(true);
            }
            const int p = GetPos();
            if (p == 0) return 0;
            if (templates) {
                SetSel(p - 1, p);
                PassChar(' ');
                SetPos(p - 1);
            } else {
                PassChar(VK_BACK);
            }
        } else {
            const char m = MaskAt(GetPos());
            bool ok = true;
            if (Contains(func, '9')) ok = IsDigitChar(c);
            else if (m == 'A') ok = IsLetter(c);
            else if (m == '9') ok = IsDigitChar(c);
            if (!ok) return 0;
            if (HasTemplates()) {
                BlankSel();
                SkipTemplates(false);
                const int p = GetPos();
                SetSel(p, p + 1);
                PassChar(c);
                SkipTemplates(false);
            } else {
                PassChar(c);
            }
        }
        break;
    }
    case 'N': {
        if (c == VK_BACK) {
            PassChar(VK_BACK);
            break;
        }
        // A refused key still removes the selection.
        ReplaceSel("");
        if (c == '.') c = ',';
        const std::string text = Text();
        if (c == ',' && Contains(text, ',')) return 0;
        if (c == '-' && (Contains(text, '-') || GetPos() != 0)) return 0;
        if (!IsDigitChar(c) && c != ',' && c != '-') return 0;
        PassChar(c);
        break;
    }
    case 'L': {
        c = UpperChar(c);
        if (c == VK_BACK) {
            ReplaceSel("");
            PassChar(VK_BACK);
            break;
        }
        if (GetPos() >= int(GetLen().num())) return 0;
        if (c != 'T' && c != 'F') return 0;
        SetSel(0, 1);
        PassChar(c);
        break;
    }
    default: return 0;  // other types take no character
    }
    if (!alive.expired()) Changed(nKey, double(nFlags));
    return 0;
}

Value TGet::MouseMove(int nRow, int nCol, int nKeyFlags) {
    CheckToolTip();
    if (bMMoved.isCallback()) return bMMoved.call({nRow, nCol, nKeyFlags});
    return {};
}

Value TGet::HandleEvent(UINT nMsg, WPARAM w, LPARAM l) {
    if (nMsg == WM_CUT || nMsg == WM_PASTE || nMsg == WM_CLEAR) {
        if (GetType() != 'C' || HasTemplates() || lReadOnly) return 0;
        std::weak_ptr<int> alive = AliveToken();
        CallWindowProc(nOldProc, hWnd, nMsg, 0, 0);
        if (!alive.expired()) Changed(Value(), Value());
        return 0;
    }
    return TControl::HandleEvent(nMsg, w, l);
}
