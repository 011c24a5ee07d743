// TComboBox: the item list, the value following the selection, the red brush while the form
// validation flags the field, and Esc closing only an open list.
#include "ui/combobox.h"

#include <algorithm>

#include "platform/kit/dc.h"
#include "runtime/xbase.h"
#include "ui/bind.h"

using kolu::Value;

namespace {
std::string TextOf(const Value& v) { return v.isText() ? v.text() : std::string(); }
}  // namespace

TComboBox::TComboBox() { cClsName = "COMBOBOX"; }
TComboBox::~TComboBox() {
    // Destroy zeroes the brushes after deleting them, so here only brushes that Destroy has not
    // released are deleted.
    if (hBkBrush) DeleteObject(hBkBrush);
    if (hRedBrush) DeleteObject(hRedBrush);
}

void TComboBox::Setup(Value bSetGetIn, Value aItemsIn, std::optional<COLORREF> nClrTextIn,
                      std::optional<COLORREF> nClrBack) {
    bSetGet = std::move(bSetGetIn);
    // Anything but an array becomes an empty array. Missing colours fall back to the system
    // window-text and window colours.
    aItems = aItemsIn.isArray() ? aItemsIn : Value::array();
    SetColor(nClrTextIn.value_or(GetSysColor(COLOR_WINDOWTEXT)), nClrBack.value_or(GetSysColor(COLOR_WINDOW)));
}

TComboBox* TComboBox::New(int nRow, int nCol, Value bSetGet, Value aItemsIn, int nWidth, int nHeight, TWindow* oWnd,
                          int nHelpId, Value bChange, Value bValid, std::optional<COLORREF> nClrText,
                          std::optional<COLORREF> nClrBack, TFont* oFontIn, const std::string& cMsg, bool lUpdate,
                          Value bWhen, DWORD nComboStyle, const std::string& cPicture, Value bEChange) {
    auto* o = new TComboBox;
    o->oWnd = oWnd ? oWnd : GETWNDDEFAULT();
    o->Setup(std::move(bSetGet), std::move(aItemsIn), nClrText, nClrBack);
    o->PlaceAt(nRow, nCol, nWidth, nHeight);
    o->nComboStyle = nComboStyle;
    o->nStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | nComboStyle;
    o->nHelpId = nHelpId;
    o->SetCommon(nullptr, cMsg, lUpdate, std::move(bWhen), std::move(bValid), std::move(bChange));
    o->oFont = oFontIn;
    o->cPicture = cPicture;
    o->bEChange = std::move(bEChange);
    if (o->oWnd) {
        o->nId = o->oWnd->GetNewId();
        // When the parent's window already exists, the combo box is initiated at once. Otherwise
        // defined_ marks it for Create to initiate once its own window is made.
        if (o->JoinParent("COMBOBOX"))
            o->Initiate(o->oWnd->hWnd);
        else
            o->defined_ = true;
    }
    return o;
}

TComboBox* TComboBox::ReDefine(int nId, Value bSetGet, Value aItemsIn, TWindow* oDlg, int nHelpId, Value bValid,
                               Value bChange, std::optional<COLORREF> nClrText, std::optional<COLORREF> nClrBack,
                               const std::string& cMsg, bool lUpdate, Value bWhen, DWORD nComboStyle,
                               const std::string& cPicture, Value bEChange, int nLen) {
    auto* o = new TComboBox;
    o->nId = nId;
    o->oWnd = oDlg;
    o->Setup(std::move(bSetGet), std::move(aItemsIn), nClrText, nClrBack);
    o->nHelpId = nHelpId;
    o->SetCommon(nullptr, cMsg, lUpdate, std::move(bWhen), std::move(bValid), std::move(bChange));
    o->nComboStyle = nComboStyle;  // kept only: the template's style applies
    o->cPicture = cPicture;
    o->bEChange = std::move(bEChange);
    o->nLen = nLen;
    if (oDlg) oDlg->DefControl(o);
    return o;
}

// Without a get/set callback the value is an empty Value, and setting it does nothing.
Value TComboBox::GetValue() const { return bSetGet.isCallback() ? bSetGet.call({}) : Value(); }
void TComboBox::SetValue(const Value& v) {
    if (bSetGet.isCallback()) bSetGet.call({v});
}

void TComboBox::Create(const std::string& cls) {
    TControl::Create(cls);
    // A combo box handed to its parent before the parent existed is initiated with it.
    if (defined_ && hWnd && oWnd && oWnd->hWnd) Initiate(oWnd->hWnd);
}

Value TComboBox::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    if (!hWnd) return {};
    // A nonzero nLen caps the length of the edit's text; 0 sets no limit.
    if (nLen) SendMessage(hWnd, CB_LIMITTEXT, WPARAM(nLen), 0);
    SetItems(aItems);
    // Only styles with the drop-down bit get the two brushes that CtlColor answers with, each made
    // once. The posted message clears the edit selection when the queue reaches it.
    if (GetWindowLong(hWnd, GWL_STYLE) & CBS_DROPDOWN) {
        if (!hBkBrush) hBkBrush = CreateSolidBrush(nClrPane);
        if (!hRedBrush) hRedBrush = CreateSolidBrush(RGB(255, 0, 0));
        PostMessage(hWnd, CB_SETEDITSEL, 0, MAKELPARAM(0, 0));
    }
    // A picture replaces any bEChange passed in, so every edit change then runs CBPICTURE on the
    // current text. The callback holds this, so it must not run after the combo box is gone.
    if (!cPicture.empty()) {
        const std::string pic = cPicture;
        bEChange = Value::callback([this, pic](const std::vector<Value>&) {
            CBPICTURE(this, pic);
            return Value();
        });
    }
    return {};
}

void TComboBox::Refresh(bool) { Set(GetValue()); }

// CB_GETCURSEL answers -1 when nothing is selected, so the 1-based position is then 0, just as it
// is without a window.
int TComboBox::nAt() const { return hWnd ? int(SendMessage(hWnd, CB_GETCURSEL, 0, 0)) + 1 : 0; }

void TComboBox::Select(int nPos) {
    if (hWnd) SendMessage(hWnd, CB_SETCURSEL, WPARAM(std::intptr_t(nPos - 1)), 0);
}

void TComboBox::CloseUp() {
    if (bCloseUp.isCallback()) bCloseUp.call({kolu::AsArg(this)});
}

void TComboBox::SetItems(Value aNewItems) {
    if (hWnd) SendMessage(hWnd, CB_RESETCONTENT, 0, 0);
    aItems = aNewItems.isArray() ? aNewItems : Value::array();
    kolu::Array& items = aItems.items();
    Value v = GetValue();
    if (!v.isText()) v = Value(std::string());
    // Matching ignores trailing blanks on both sides; a non-text value matches as the empty
    // string.
    const std::string cur = RTRIM(v.text());
    int pos = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (RTRIM(TextOf(items[i])) == cur) {
            pos = int(i) + 1;
            break;
        }
    }
    // Example: items {"A", "B"} and value "C " match nothing, so the array becomes {"C ", "A",
    // "B"} and the first item is selected.
    if (!pos) {
        // The caller's array gets the value as its first item.
        items.insert(items.begin(), v);
        pos = 1;
    }
    // Without a window only the array changes; Initiate calls this again to fill the list.
    if (!hWnd) return;
    for (const Value& item : items) {
        const std::string t = TextOf(item);
        SendMessage(hWnd, CB_ADDSTRING, 0, LPARAM(&t));
    }
    Select(pos);
}

void TComboBox::Set(const Value& cItem) {
    const std::string want = RTRIM(TextOf(cItem));
    const kolu::Array& items = aItems.items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (RTRIM(TextOf(items[i])) == want) {
            Select(int(i) + 1);
            return;
        }
    }
    // A value absent from the items is inserted as the first item and then selected.
    Insert(TextOf(cItem), 1);
    Select(1);
}

void TComboBox::Insert(const std::string& cItem, int nPos) {
    // Positions are 1-based. A position of 0 or less inserts nothing, and one past the end adds
    // the item at the array's end.
    if (nPos <= 0) return;
    kolu::Array& items = aItems.items();
    const size_t at = std::min(items.size(), size_t(nPos - 1));
    items.insert(items.begin() + std::ptrdiff_t(at), Value(cItem));
    if (hWnd) SendMessage(hWnd, CB_INSERTSTRING, WPARAM(nPos - 1), LPARAM(&cItem));
}

void TComboBox::Modify(const std::string& cItem, int nPos) {
    kolu::Array& items = aItems.items();
    // A position outside 1 to the item count changes nothing. The list replaces its text by
    // deleting and reinserting at the same index.
    if (nPos <= 0 || items.empty() || size_t(nPos) > items.size()) return;
    items[size_t(nPos - 1)] = Value(cItem);
    if (!hWnd) return;
    SendMessage(hWnd, CB_DELETESTRING, WPARAM(nPos - 1), 0);
    SendMessage(hWnd, CB_INSERTSTRING, WPARAM(nPos - 1), LPARAM(&cItem));
}

Value TComboBox::Change() {
    const std::string text = GetWindowText(hWnd);
    SetValue(Value(text));
    const kolu::Array& items = aItems.items();
    const int at = nAt();
    if (!items.empty() && at > 0 && size_t(at) <= items.size()) {
        // Example: typed "Ab", items {"Abc  "} and selection 1. "Ab" starts an item, so the
        // selected item replaces the typed text as the value. An empty text always counts as a
        // match.
        bool match = text.empty();
        for (size_t i = 0; !match && i < items.size(); ++i) match = TextOf(items[i]).rfind(text, 0) == 0;
        // The item itself, with its own trailing blanks.
        if (match) SetValue(items[size_t(at - 1)]);
    }
    // bChange receives the control as a number (see AsArg) and the value just stored.
    if (bChange.isCallback()) bChange.call({kolu::AsArg(this), GetValue()});
    return {};
}

Value TComboBox::EditUpdate() {
    // bEChange may destroy the combo box; the expired token then stops the call to bChange.
    std::weak_ptr<int> alive = AliveToken();
    SetValue(Value(GetWindowText(hWnd)));
    if (bEChange.isCallback()) bEChange.call({kolu::AsArg(this)});
    if (alive.expired()) return {};
    if (bChange.isCallback()) bChange.call({kolu::AsArg(this), GetValue()});
    return {};
}

Value TComboBox::GotFocus(HWND hCtlLost) {
    // Posted so that the whole edit text gets selected after the base focus handling has run.
    PostMessage(hWnd, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    return TControl::GotFocus(hCtlLost);
}

Value TComboBox::CtlColor(HWND hWndChild, HDC hDC) {
    if (!hWnd || !(GetWindowLong(hWnd, GWL_STYLE) & CBS_DROPDOWN)) return TControl::CtlColor(hWndChild, hDC);
    SetTextColor(hDC, nClrText);
    SetBkColor(hDC, nClrPane);
    // A pane colour of pure red, the flagged field, answers the red brush. Any other colour
    // answers the background brush made from the pane colour at Initiate.
    return Value(double(nClrPane == RGB(255, 0, 0) ? hRedBrush : hBkBrush));
}

Value TComboBox::KeyDown(int nKey, long nFlags) {
    // Esc closes an open list and is consumed; with the list closed, Esc goes to the base handler.
    if (nKey == VK_ESCAPE && SendMessage(hWnd, CB_GETDROPPEDSTATE, 0, 0) == 1) {
        SendMessage(hWnd, CB_SHOWDROPDOWN, 0, 0);
        return 0;
    }
    return TControl::KeyDown(nKey, nFlags);
}

Value TComboBox::HandleEvent(UINT nMsg, WPARAM w, LPARAM l) {
    if (nMsg == FM_CLOSEUP) {
        CloseUp();
        return {};
    }
    return TControl::HandleEvent(nMsg, w, l);
}

Value TComboBox::Destroy() {
    if (hBkBrush) DeleteObject(hBkBrush);
    if (hRedBrush) DeleteObject(hRedBrush);
    hBkBrush = hRedBrush = 0;
    return TControl::Destroy();
}

void CBPICTURE(TComboBox* oCbx, const std::string& cPicture) {
    if (!oCbx || !oCbx->hWnd) return;
    const HWND h = oCbx->hWnd;
    // The caret is the low word of the edit selection, read before the text changes so it can be
    // put back afterwards.
    int pos = LOWORD(std::uintptr_t(SendMessage(h, CB_GETEDITSEL, 0, 0)));
    std::string text = GetWindowText(h);
    // Only "@!" (upper case) and "9" (digits) are handled; any other picture only resets the
    // caret.
    if (cPicture == "@!") {
        SetWindowText(h, UPPER(text));
    } else if (cPicture == "9") {
        const size_t bad = text.find_first_not_of("0123456789");
        if (bad != std::string::npos) {
            // Only the first non-digit is removed, and the caret steps back one. Example: "12a"
            // with the caret at 3 becomes "12" with the caret at 2.
            text.erase(bad, 1);
            SetWindowText(h, text);
            pos = std::max(pos - 1, 0);
        }
    }
    SendMessage(h, CB_SETEDITSEL, 0, MAKELPARAM(pos, pos));
}
