// The form contract's functions: __VALID and its per-control checks, control lookup, refreshing,
// enabling and disabling, POSTSTRING, MSGGET and INFOS.
//
// __VALID (dialog, ask), asked on every close request of a form:
//   Cargo no value or 2 (cancel, Esc, close box): closes, unless ask and the form (or a page) was
//                        changed: then "Annullo le modifiche?" decides, No keeping the focus
//   any other Cargo (confirm): Cargo cleared (a refused confirm is no confirm later), the focused
//                        control stores its text, every control checked (__VALID2), then every
//                        folder page; the first bad control is reported and the form stays open
// A __VALID that starts while another one runs (it waits for a message box) refuses at once.
#include "core/tasoform.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "core/taso.h"
#include "platform/kit/controls.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/combobox.h"
#include "ui/image.h"
#include "ui/mget.h"
#include "ui/tget.h"

using kolu::Value;

namespace {

// Set through Flag while __VALID runs, so a second __VALID entered during the first one's message
// box returns false at once.
bool g_validating = false;
// Set while REFRESHALL runs, so a REFRESHALL reached again from a bSetGet call or a Refresh
// returns without doing anything.
bool g_refreshing = false;

// Sets the flag when built and clears it when destroyed, so every return path, and an exception
// too, leaves the flag false again.
struct Flag {
    bool& f;
    explicit Flag(bool& flag) : f(flag) { f = true; }
    ~Flag() { f = false; }
};

// Only a logical false counts as "no", so a bWhen that returns Nil or a non-logical value still
// lets the control be checked.
bool SaysNo(const Value& v) { return v.isLogical() && !v.logical(); }

// Shows the control on red with the message, then puts its colour back.
void Report(TDialog* oDlg, TControl* oCtl, const char* cMsg) {
    // The token is taken before the message box, because the control can be destroyed while POPMSG
    // waits; once it has expired, neither the colour nor the focus is touched again.
    std::weak_ptr<int> alive = oCtl->AliveToken();
    oCtl->SetFocus();
    const COLORREF nSaved = oCtl->nClrPane;
    oCtl->SetColor(oCtl->nClrText, RGB(255, 0, 0));
    // The dialog is repainted before POPMSG, so the control already shows on red while the message
    // is up.
    if (oDlg->hWnd) {
        InvalidateRect(oDlg->hWnd, nullptr, false);
        UpdateWindow(oDlg->hWnd);
    }
    POPMSG(Value(cMsg), Value(1));
    if (alive.expired()) return;
    oCtl->SetColor(oCtl->nClrText, nSaved);
    if (oDlg->hWnd) {
        InvalidateRect(oDlg->hWnd, nullptr, false);
        UpdateWindow(oDlg->hWnd);
    }
    oCtl->SetFocus();
}

// Searches depth first in creation order and returns the first match. A folder control is never
// matched itself; only the controls of its pages are tested. A null dialog or page yields null.
TControl* FindIn(TWindow* oDlg, const std::function<bool(TControl*)>& match) {
    if (!oDlg) return nullptr;
    for (TControl* c : oDlg->aControls) {
        if (auto* fld = dynamic_cast<TFolder*>(c)) {
            for (TDialog* page : fld->aDialogs)
                if (TControl* hit = FindIn(page, match)) return hit;
            continue;
        }
        if (match(c)) return c;
    }
    return nullptr;
}

}  // namespace

// nOption is set even when no page has a window yet. For example, n = 2 shows aDialogs[1] and
// hides the rest, and an n outside the pages hides every page that has a window.
void TFolder::SetOption(int n) {
    nOption = n;
    for (size_t i = 0; i < aDialogs.size(); ++i) {
        TDialog* page = aDialogs[i];
        if (!page || !page->hWnd) continue;
        ShowWindow(page->hWnd, int(i) + 1 == n ? SW_SHOW : SW_HIDE);
    }
}

// The focus is read first, so a refused cancel can hand it back to the control that had it before
// the question.
bool __VALID(TDialog* oDlg, bool lAsk) {
    const HWND hFocus = GetFocus();
    if (g_validating || !oDlg) return false;
    Flag running(g_validating);
    // Kept as a copy, because oDlg->Cargo is cleared below before the checks run.
    const Value cargo = oDlg->Cargo;
    if (cargo.isNil() || (cargo.isNumber() && cargo.num() == 2)) {
        if (!lAsk) return true;
        // Folds the pages' lModify into the form's own flag, so a change made only on a folder
        // page still triggers the question.
        UPDATEMODIFY(oDlg);
        if (!oDlg->lModify) return true;
        // Type 5 is Yes/No with No as the default button; the answer is true only on Yes.
        const bool yes = POPMSG(Value("Annullo le modifiche?"), Value(5)).logical();
        if (!yes && IsWindow(hFocus)) SetFocus(hFocus);
        return yes;
    }
    oDlg->Cargo = Value();
    // The field being edited stores its text first.
    if (TWindow* w = TWindow::FromHandle(hFocus)) w->LostFocus(0);
    if (!__VALID2(oDlg)) return false;
    // The loop runs over a copy of aControls, so it stays valid if a check adds or removes
    // controls.
    std::vector<TControl*> list = oDlg->aControls;
    for (TControl* c : list) {
        auto* fld = dynamic_cast<TFolder*>(c);
        if (!fld) continue;
        for (size_t i = 0; i < fld->aDialogs.size(); ++i) {
            // Each page is shown before its checks, so a reported control is on the visible page.
            // When every check passes, each folder is left on its last page.
            fld->SetOption(int(i) + 1);
            if (!__VALID2(fld->aDialogs[i])) return false;
        }
    }
    return true;
}

// The checks run in this order: TSay skipped, combo text stored, bWhen, date, number, then the
// Cargo rule. The first failure is reported and ends the check with false.
bool __VALID2(TDialog* oDlg) {
    if (!oDlg) return true;
    std::vector<TControl*> list = oDlg->aControls;
    for (TControl* c : list) {
        if (dynamic_cast<TSay*>(c)) continue;
        // The combo box's window text becomes its value first, so text that was typed but never
        // picked from the list is what gets checked.
        if (auto* cb = dynamic_cast<TComboBox*>(c); cb && cb->hWnd) cb->SetValue(Value(GetWindowText(cb->hWnd)));
        // A control whose bWhen answers false is skipped entirely.
        if (c->bWhen.isCallback() && SaysNo(c->bWhen.call({}))) continue;
        const Value v = c->bSetGet.isCallback() ? c->bSetGet.call({}) : Value();
        auto* g = dynamic_cast<TGet*>(c);
        // A text that starts with the blank mask "  /  /  " is an empty date and is not checked. A
        // text such as "31/02/24" is not blank, so BadDate decides it.
        if (g && v.isDate() && GetWindowText(g->hWnd).rfind("  /  /  ", 0) != 0 && g->BadDate()) {
            Report(oDlg, c, "Data non valida.");
            return false;
        }
        if (g && v.isNumber() && g->BadNumber()) {
            Report(oDlg, c, "Numero troppo grande.");
            return false;
        }
        // The rule receives the control itself as its one argument, and only a true result passes.
        if (c->Cargo.isCallback() && !c->Cargo.call({kolu::AsArg(c)}).logical()) {
            Report(oDlg, c, "Campo non valido.");
            return false;
        }
    }
    return true;
}

// Only ever sets the form's flag; it never clears it. The form's own lModify stays true if it
// already was.
void UPDATEMODIFY(TDialog* oDlg) {
    if (!oDlg) return;
    for (TControl* c : oDlg->aControls)
        if (auto* fld = dynamic_cast<TFolder*>(c))
            for (TDialog* page : fld->aDialogs)
                if (page && page->lModify) oDlg->lModify = true;
}

// Clears only the pages, not the dialog that holds the folder.
void RESETMODIFY(TFolder* oFld) {
    if (!oFld) return;
    for (TDialog* page : oFld->aDialogs)
        if (page) page->lModify = false;
}

// Moves the page to the end of aDialogs and drops its prompt. For example, pages [A,B,C] with
// prompts [a,b,c], hiding B, gives [A,C,B] and [a,c], so B sits past the last tab. A page not in
// the folder changes nothing.
void FLDHIDEITEM(TFolder* oFld, TDialog* oPage) {
    if (!oFld) return;
    auto it = std::find(oFld->aDialogs.begin(), oFld->aDialogs.end(), oPage);
    if (it == oFld->aDialogs.end()) return;
    const size_t at = size_t(it - oFld->aDialogs.begin());
    oFld->aDialogs.erase(it);
    if (at < oFld->aPrompts.size()) oFld->aPrompts.erase(oFld->aPrompts.begin() + std::ptrdiff_t(at));
    oFld->aDialogs.push_back(oPage);
}

TControl* ITEM(TWindow* oDlg, int nId) {
    return FindIn(oDlg, [nId](TControl* c) { return c->nId == nId; });
}

TControl* CTL(TWindow* oDlg, int nPos) {
    if (!oDlg || nPos < 1 || size_t(nPos) > oDlg->aControls.size()) return nullptr;
    return oDlg->aControls[size_t(nPos - 1)];
}

TControl* CTL(TWindow* oDlg, const std::string& cName) {
    // This is a prefix test: "nom" finds "nome", and an empty cName finds the first control
    // searched.
    return FindIn(oDlg, [&cName](TControl* c) { return c->cVarName.rfind(cName, 0) == 0; });
}

// Each control is repainted only when the text it would show differs from its window text, with
// trailing blanks ignored on both sides.
void REFRESHALL(TWindow* oDlg) {
    if (g_refreshing || !oDlg) return;
    Flag running(g_refreshing);
    // Walks by position through CTL, so folder pages are not entered; a folder itself falls to the
    // plain Refresh(false) branch.
    for (size_t i = 1; i <= oDlg->aControls.size(); ++i) {
        TControl* c = CTL(oDlg, int(i));
        if (!c || !c->bSetGet.isCallback()) continue;
        const Value v = c->bSetGet.call({});
        std::string text;
        if (auto* g = dynamic_cast<TGet*>(c)) {
            switch (v.type()) {
            case kolu::Type::Text: text = v.text(); break;
            case kolu::Type::Number: text = TRANSFORM(v, g->cPicture); break;
            case kolu::Type::Date:
                // A get holding an invalid date is left unrefreshed, so its window text is not
                // replaced.
                if (g->BadDate()) continue;
                // An empty date compares as eight blanks, which RTRIM turns into an empty string.
                text = v.date().empty() ? SPACE(8) : DTOC(v.date());
                break;
            // A logical field compares as "T" or "F", the text it shows.
            case kolu::Type::Logical: text = v.logical() ? "T" : "F"; break;
            default: continue;
            }
        } else if (dynamic_cast<TMultiGet*>(c)) {
            text = v.text();
        } else if (auto* cb = dynamic_cast<TComboBox*>(c)) {
            // A combo box that has the focus is skipped, so the text being typed into it is kept.
            if (oDlg->oCtlFocus == cb && cb->hWnd && GetFocus() == cb->hWnd) continue;
            text = v.text();
        } else {
            c->Refresh(false);
            continue;
        }
        if (c->hWnd && RTRIM(text) != RTRIM(GetWindowText(c->hWnd))) c->Refresh();
    }
}

// Saves the current value in cTmpItem, blanks the list item at the current position and empties
// the value. CTLENABLE writes the saved text back at that same position.
void CTLDISABLE(TControl* oCtl) {
    if (!oCtl) return;
    if (auto* cb = dynamic_cast<TComboBox*>(oCtl)) {
        cb->cTmpItem = cb->GetValue();
        const int n = cb->nAt();
        cb->Modify("", n);
        cb->Select(n);
        cb->SetValue(Value(std::string()));
    }
    oCtl->Disable();
}

void CTLENABLE(TControl* oCtl) {
    if (!oCtl) return;
    // When cTmpItem holds no text, as for a combo box never disabled, only Enable runs.
    if (auto* cb = dynamic_cast<TComboBox*>(oCtl); cb && cb->cTmpItem.isText()) {
        const int n = cb->nAt();
        cb->Modify(cb->cTmpItem.text(), n);
        cb->Select(n);
        cb->SetValue(cb->cTmpItem);
    }
    oCtl->Enable();
}

// Matches by prefix and selects from 1. Without a match the selection stays as it was, and an
// empty cText selects the first text item.
void LBXSET(TComboBox* oLbx, const std::string& cText) {
    if (!oLbx) return;
    const kolu::Array& items = oLbx->aItems.items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].isText() && items[i].text().rfind(cText, 0) == 0) {
            oLbx->Select(int(i) + 1);
            return;
        }
    }
}

// Characters above the space go as WM_CHAR. The space and control codes go as WM_KEYDOWN, with the
// code as the virtual key: 13 is Enter, 9 is Tab and 32 is the space bar.
void POSTSTRING(HWND hWnd, const std::string& cText) {
    if (!hWnd) hWnd = GetActiveWindow();
    for (char ch : cText) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > ' ') PostMessage(hWnd, WM_CHAR, WPARAM(c), 0);
        else PostMessage(hWnd, WM_KEYDOWN, WPARAM(c), 0);
        SYSREFRESH();
    }
}

// Edits the copy cTemp, so var is written only when the dialog ends with a result other than 0 or
// 2.
bool MSGGET(const std::string& cTitle, const std::string& cPrompt, Value& var, const std::string& cPicture) {
    std::unique_ptr<TDialog> oDlg(TDialog::New(cTitle, "MSGGET"));
    oDlg->lModify = false;
    oDlg->lHelpIcon = false;
    TSay::ReDefine(101, cPrompt, oDlg.get());
    Value cTemp = var;
    TGet* oGet = TGet::ReDefine(102, kolu::Bind(cTemp), oDlg.get(), 0, cPicture, {}, {}, {}, nullptr, nullptr, "",
                                false, {}, kolu::SetModify(oDlg.get()));
    oGet->cVarName = "cTemp";
    oGet->cCode = EMPTY(cTemp) ? Value(std::string()) : Value();
    kolu::FormButtons(oDlg.get());
    const int nRes = oDlg->Activate(kolu::FormActivation(oDlg.get(), false));
    if (nRes == 0 || nRes == 2) return false;
    var = cTemp;
    return true;
}

void INFOS(const std::string& cTitle, const std::string& cVersion) {
    std::unique_ptr<TDialog> oDlg(TDialog::New("", "INFOS"));
    oDlg->lModify = false;
    oDlg->lHelpIcon = false;
    TImage::ReDefine(101, oDlg.get(), "TASO");
    TSay::ReDefine(102, cTitle, oDlg.get());
    TSay::ReDefine(103, "Versione: " + cVersion, oDlg.get());
    TDialog* dlg = oDlg.get();
    // Setting Cargo to 1 makes __VALID take the confirm path and check the box's controls.
    TButton::ReDefine(201, kolu::Action([dlg] {
                          dlg->Cargo = Value(1);
                          dlg->End(1);
                      }),
                      dlg);
    oDlg->Activate(kolu::FormActivation(dlg, false));
}

namespace kolu {

TDialog::Activation FormActivation(TDialog* oDlg, bool lAsk) {
    TDialog::Activation a;
    a.lCentered = true;
    a.lModal = true;
    a.lResize16 = true;
    // The callback keeps the raw dialog pointer, so the dialog must live as long as the
    // activation.
    a.bValid = Value::callback([oDlg, lAsk](const std::vector<Value>&) { return Value(__VALID(oDlg, lAsk)); });
    return a;
}

void FormButtons(TDialog* oDlg) {
    TButton::ReDefine(201, Action([oDlg] {
                          oDlg->Cargo = Value(1);
                          oDlg->End(1);
                      }),
                      oDlg);
    // Cargo 2 sends __VALID down the cancel path; End() is called without a result.
    TButton::ReDefine(202, Action([oDlg] {
                          oDlg->Cargo = Value(2);
                          oDlg->End();
                      }),
                      oDlg);
}

}  // namespace kolu
