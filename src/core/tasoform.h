// The form contract: validation of a dialog on close (__VALID, __VALID2), control lookup (ITEM, CTL),
// refreshing, enabling and disabling controls, posting keys, the
// one-field input form MSGGET, the about box INFOS, and the helpers for folder controls.
//
// A form, as every edit form builds it:
//
//   kolu::Value cNome = PADR("", 30), nPrezzo = 0.0;
//   std::unique_ptr<TDialog> oDlg(TDialog::New(lAdd ? "Aggiungi" : "Modifica", "MAGCONS2", nullptr, "oDlg"));
//   oDlg->lModify = false;
//   oDlg->lHelpIcon = false;
//   TGet* g = TGet::ReDefine(101, kolu::Bind(cNome), oDlg.get(), 0, "@!", {}, {}, {}, nullptr, nullptr, "",
//                            false, {}, kolu::SetModify(oDlg.get()));
//   g->cVarName = "nome";
//   g->Cargo = kolu::NotEmpty(cNome);      // checked on confirm: "Campo non valido."
//   ...
//   kolu::FormButtons(oDlg.get());         // 201 "&Conferma": Cargo 1, End(1); 202 "&Annulla": Cargo 2, End()
//   int nRes = oDlg->Activate(kolu::FormActivation(oDlg.get(), true));
//   if (nRes == 0 || nRes == 2) return;    // cancelled
//
// Confirming runs __VALID: it stores the focused field, then checks every control in creation
// order (impossible dates, numbers too large for their picture, the rule in Cargo), reports the
// first bad one on red with "Data non valida.", "Numero troppo grande." or "Campo non valido.",
// and keeps the form open. Cancelling (202, Esc, the close box) a form whose lModify is true asks
// "Annullo le modifiche?" (No preselected) when ask is true. List forms and small boxes pass false.
#pragma once

#include <string>
#include <vector>

#include "platform/kit/control.h"
#include "platform/kit/dialog.h"
#include "runtime/value.h"
#include "ui/bind.h"
#include "ui/combobox.h"


// A folder control: pages (dialogs with their own controls) behind tabs. The system builds none;
// the helpers below search any control derived from this, so that forms with pages validate and
// look up the controls of every page.
class TFolder : public TControl {
public:
    std::vector<TDialog*> aDialogs;  // the pages (not owned)
    std::vector<std::string> aPrompts;
    int nOption = 1;
    // Shows page n (from 1) and hides the others.
    virtual void SetOption(int n);
};

// The validity check every form hands to TDialog::Activate (through kolu::FormActivation).
bool __VALID(TDialog* oDlg, bool lAsk = false);
// The per-control checks of one dialog or folder page.
bool __VALID2(TDialog* oDlg);
void UPDATEMODIFY(TDialog* oDlg);
void RESETMODIFY(TFolder* oFld);
void FLDHIDEITEM(TFolder* oFld, TDialog* oPage);
// The first control whose id is nId, searching folder pages depth first; null when none.
TControl* ITEM(TWindow* oDlg, int nId);
// The control at nPos (from 1) of aControls; null beyond the last. Folders are not entered.
TControl* CTL(TWindow* oDlg, int nPos);
// The first control whose cVarName begins with cName, searching folder pages; null when none.
TControl* CTL(TWindow* oDlg, const std::string& cName);
void REFRESHALL(TWindow* oDlg);
void CTLDISABLE(TControl* oCtl);
void CTLENABLE(TControl* oCtl);
// Selects the first item of the combo box's list that begins with cText.
void LBXSET(TComboBox* oLbx, const std::string& cText);
// Posts cText to hWnd (0: the active window) as key messages, one character at a time.
void POSTSTRING(HWND hWnd, const std::string& cText);
// Asks for one value; var changes only on confirm (true).
bool MSGGET(const std::string& cTitle, const std::string& cPrompt, kolu::Value& var, const std::string& cPicture = "");
// The about box.
void INFOS(const std::string& cTitle, const std::string& cVersion);

namespace kolu {

// The activation of every form: modal, centred, template widths scaled, __VALID(oDlg, lAsk) as its
// validity check.
TDialog::Activation FormActivation(TDialog* oDlg, bool lAsk);
// Binds 201 (confirm: Cargo 1, End(1)) and 202 (cancel: Cargo 2, End()) of an edit form.
void FormButtons(TDialog* oDlg);

}  // namespace kolu
