// The ready controls over the standard BUTTON and STATIC windows.
#include "platform/kit/controls.h"

#include "platform/kit/kit_private.h"

namespace {
// A template control: only its id, parent and class are set here. The parent receives it through
// DefControl and creates or binds it when it starts; with no parent it is handed to nobody.
template <typename T>
T* Bind(T* c, int nId, TWindow* oWnd, const char* cls) {
    c->nId = nId;
    c->oWnd = oWnd ? oWnd : GETWNDDEFAULT();
    c->cClsName = cls;
    if (c->oWnd) c->oWnd->DefControl(c);
    return c;
}
// A control built in code gets its geometry, style, caption and class, plus a fresh id from the
// parent, or 100 when there is no parent.
template <typename T>
T* Place(T* c, int nRow, int nCol, int nWidth, int nHeight, TWindow* oWnd, const char* cls, DWORD style,
         const std::string& caption) {
    c->oWnd = oWnd ? oWnd : GETWNDDEFAULT();
    c->PlaceAt(nRow, nCol, nWidth, nHeight);
    c->nStyle = style;
    c->cCaption = caption;
    c->cClsName = cls;
    c->nId = c->oWnd ? c->oWnd->GetNewId() : 100;
    // Created at once when the parent exists, else when the parent starts.
    if (c->oWnd && c->oWnd->hWnd) {
        c->Create(cls);
        c->oWnd->AddControl(c);
    } else if (c->oWnd) {
        c->oWnd->DefControl(c);
    }
    return c;
}
}  // namespace

// ---- TButton --------------------------------------------------------------------------------------

TButton* TButton::ReDefine(int nId, kolu::Value bAction, TWindow* oWnd, int nHelpId, const std::string& cMsg, bool lUpdate,
                           kolu::Value bWhen) {
    auto* b = new TButton;
    b->bAction = std::move(bAction);
    b->nHelpId = nHelpId;
    b->cMsg = cMsg;
    b->lUpdate = lUpdate;
    b->bWhen = std::move(bWhen);
    return Bind(b, nId, oWnd, "BUTTON");
}

TButton* TButton::New(int nRow, int nCol, const std::string& cCaption, TWindow* oWnd, kolu::Value bAction, int nWidth,
                      int nHeight, bool lDefault, kolu::Value bWhen) {
    auto* b = new TButton;
    b->bAction = std::move(bAction);
    b->bWhen = std::move(bWhen);
    b->lDefault = lDefault;
    // BS_DEFPUSHBUTTON marks the button that TControl::KeyChar clicks when Return is pressed in
    // another control of the same parent.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (lDefault ? DWORD(BS_DEFPUSHBUTTON) : DWORD(BS_PUSHBUTTON));
    return Place(b, nRow, nCol, nWidth, nHeight, oWnd, "BUTTON", style, cCaption);
}

kolu::Value TButton::Click() {
    // A disabled button ignores the click. The result is always 0, so the click counts as handled
    // even when there is no action.
    if (hWnd && !IsWindowEnabled(hWnd)) return 0;
    if (bAction.isCallback()) bAction.call({});
    return 0;
}

// ---- TSay -------------------------------------------------------------------------------------------

TSay* TSay::ReDefine(int nId, const std::string& cText, TWindow* oWnd) {
    auto* s = new TSay;
    // The text waits in cCaption until Initiate puts it on the bound window, and only if it is not
    // empty.
    s->cCaption = cText;
    return Bind(s, nId, oWnd, "STATIC");
}

TSay* TSay::New(int nRow, int nCol, const std::string& cText, TWindow* oWnd, int nWidth, int nHeight, bool lCentered,
                bool lRight, TFont* oFont) {
    auto* s = new TSay;
    s->oFont = oFont;
    DWORD style = WS_CHILD | WS_VISIBLE | (lCentered ? DWORD(SS_CENTER) : lRight ? DWORD(SS_RIGHT) : DWORD(SS_LEFT));
    return Place(s, nRow, nCol, nWidth, nHeight, oWnd, "STATIC", style, cText);
}

kolu::Value TSay::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    if (hWnd && !cCaption.empty()) SetWindowText(hWnd, cCaption);
    return {};
}

void TSay::SetText(const std::string& cText) {
    cCaption = cText;
    if (hWnd) SetWindowText(hWnd, cText);
}

// ---- TCheckBox -------------------------------------------------------------------------------------

TCheckBox* TCheckBox::ReDefine(int nId, kolu::Value bSetGet, TWindow* oWnd, int nHelpId, kolu::Value bChange,
                               kolu::Value bValid, const std::string& cMsg, kolu::Value bWhen) {
    auto* c = new TCheckBox;
    c->bSetGet = std::move(bSetGet);
    c->nHelpId = nHelpId;
    c->bChange = std::move(bChange);
    c->bValid = std::move(bValid);
    c->cMsg = cMsg;
    c->bWhen = std::move(bWhen);
    return Bind(c, nId, oWnd, "BUTTON");
}

TCheckBox* TCheckBox::New(int nRow, int nCol, const std::string& cCaption, kolu::Value bSetGet, TWindow* oWnd, int nWidth,
                          int nHeight, kolu::Value bChange) {
    auto* c = new TCheckBox;
    c->bSetGet = std::move(bSetGet);
    c->bChange = std::move(bChange);
    // BS_CHECKBOX does not toggle itself, so Click is the only place the value changes. Refresh
    // shows the bound value at once when the window was created; otherwise SetCheck has nothing to
    // act on and Initiate refreshes later.
    Place(c, nRow, nCol, nWidth, nHeight, oWnd, "BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX, cCaption);
    c->Refresh();
    return c;
}

kolu::Value TCheckBox::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    // The kit toggles the value itself: the window's own toggling is left out.
    if (kolu::kit::WindowRecord* r = kolu::kit::Rec(hWnd)) r->style = (r->style & ~DWORD(BS_TYPEMASK)) | BS_CHECKBOX;
    Refresh();
    return {};
}

// Without a window the box reads as unchecked, and an indeterminate state also counts as
// unchecked.
bool TCheckBox::GetCheck() const { return hWnd && SendMessage(hWnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void TCheckBox::SetCheck(bool lOn) {
    if (hWnd) SendMessage(hWnd, BM_SETCHECK, lOn ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TCheckBox::Refresh(bool) {
    if (bSetGet.isCallback()) SetCheck(bSetGet.call({}).logical());
}

kolu::Value TCheckBox::Click() {
    // The new value is the negation of the stored one, or of the window's state when there is no
    // bSetGet. Example: bSetGet returns true, so it receives false, the box is cleared and bChange
    // gets false.
    bool value = !(bSetGet.isCallback() ? bSetGet.call({}).logical() : GetCheck());
    if (bSetGet.isCallback()) bSetGet.call({value});
    SetCheck(value);
    if (bChange.isCallback()) bChange.call({value});
    return 0;
}

// ---- TRadMenu ---------------------------------------------------------------------------------------

TRadMenu* TRadMenu::ReDefine(kolu::Value bSetGet, TWindow* oWnd, const std::vector<int>& aIds, kolu::Value bChange,
                             const std::string& cMsg, kolu::Value bWhen, const std::string& cVarName) {
    // The group is owned through the keep_ pointers of its buttons, numbered 1, 2, ... in the
    // order of aIds. Every button gets the same message, when callback and variable name, while
    // bChange stays with the group.
    auto group = std::make_shared<TRadMenu>();
    group->bSetGet = std::move(bSetGet);
    group->bChange = std::move(bChange);
    group->oWnd = oWnd ? oWnd : GETWNDDEFAULT();
    int n = 0;
    for (int id : aIds) {
        auto* r = new TRadio;
        r->oRadMenu = group.get();
        r->keep_ = group;
        r->nPos = ++n;
        r->cMsg = cMsg;
        r->bWhen = bWhen;
        r->cVarName = cVarName;
        Bind(r, id, group->oWnd, "BUTTON");
        group->aItems.push_back(r);
    }
    return group.get();
}

// Without bSetGet the option is 0, which matches no button because positions start at 1.
int TRadMenu::nOption() const { return bSetGet.isCallback() ? int(bSetGet.call({}).num()) : 0; }

void TRadMenu::SetOption(int n) {
    if (bSetGet.isCallback()) bSetGet.call({n});
    // Refresh reads the option back from bSetGet, so the checked button shows what the callback
    // holds after the write.
    Refresh();
}

void TRadMenu::Refresh() {
    int n = nOption();
    // At most one button is checked, and none when the option is outside 1..n; buttons that still
    // have no window are skipped.
    for (TRadio* r : aItems)
        if (r->hWnd) SendMessage(r->hWnd, BM_SETCHECK, r->nPos == n ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The group's option shows as soon as the button has its window.
kolu::Value TRadio::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    // Each button refreshes the whole group as it binds, so buttons bound earlier are set again.
    if (oRadMenu) oRadMenu->Refresh();
    return {};
}

kolu::Value TRadio::Click() {
    if (!oRadMenu) return 0;
    // The group's value is set first, and bChange then gets the clicked position.
    oRadMenu->SetOption(nPos);
    if (oRadMenu->bChange.isCallback()) oRadMenu->bChange.call({nPos});
    return 0;
}
