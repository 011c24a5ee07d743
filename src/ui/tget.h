// TGet: the single-line entry field of every form, an EDIT control bound to one value (text, date,
// number or logical) through a get/set callback, doing its own picture editing key by key.
//
// How an edit form uses it (the dialog template holds EDIT 101..103; see core/tasoform.h for the
// form contract around it):
//
//   kolu::Value cNome = PADR("", 30), dData = kolu::Value(kolu::Date{}), nPrezzo = 0.0;
//   TDialog* oDlg = TDialog::New("Aggiungi", "MAGCONS2", nullptr, "oDlg");
//   oDlg->lModify = false;
//   oDlg->lHelpIcon = false;
//   kolu::Value changed = kolu::SetModify(oDlg);           // the change callback of every field
//   TGet* g = TGet::ReDefine(101, kolu::Bind(cNome), oDlg, 0, "@!", {}, {}, {}, nullptr, nullptr, "",
//                            false, {}, changed);
//   g->cVarName = "nome";
//   g->Cargo = kolu::NotEmpty(cNome);                      // the validity rule checked on confirm
//   TGet::ReDefine(102, kolu::Bind(dData), oDlg, 0, "", {}, {}, {}, nullptr, nullptr, "", false, {}, changed);
//   TGet::ReDefine(103, kolu::Bind(nPrezzo), oDlg, 0, "@E 9,999.99", {}, {}, {}, nullptr, nullptr, "", false,
//                  {}, changed);
//   kolu::FormButtons(oDlg);                               // 201 confirms, 202 cancels
//   int n = oDlg->Activate(kolu::FormActivation(oDlg, true));
//
// Pictures: an optional function part from "@" to the first blank ("@!" upper case, "@E" European
// separators, "@9" digits only), then a mask whose "A", "L", "X" and "9" are input positions and
// every other character a fixed template character. Dates take no picture (the default mask
// "99/99/9999" lines up with the eight characters of dd/mm/yy). A numeric field shows its picture
// with thousands separators, and drops them while it has the focus.
//
// Callbacks receive the field as kolu::AsArg(field) (see ui/bind.h): bChange (key, flags, field)
// after each accepted key, and (nil, nil, field) after an accepted cut, paste or clear.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/kit/control.h"

class TFont;
class TCursor;

class TGet : public TControl {
public:
    TGet();
    ~TGet() override;

    // Built in code at (nRow, nCol) pixels of oWnd (default the window being built). nClrFore and
    // nClrBack default to the system's window text and window colours; lRight defaults to true for
    // numbers; cPict "" is no picture ("99/99/9999" for dates).
    static TGet* New(int nRow, int nCol, kolu::Value bSetGet, TWindow* oWnd = nullptr, int nWidth = 200,
                     int nHeight = 10, const std::string& cPict = "", kolu::Value bValid = {},
                     std::optional<COLORREF> nClrFore = {}, std::optional<COLORREF> nClrBack = {},
                     TFont* oFont = nullptr, TCursor* oCursor = nullptr, const std::string& cMsg = "",
                     bool lUpdate = false, kolu::Value bWhen = {}, bool lCenter = false,
                     std::optional<bool> lRight = {}, kolu::Value bChange = {}, bool lReadOnly = false,
                     bool lNoBorder = false, int nHelpId = 0, bool lPassword = false);
    // Binds the template EDIT control nId of oDlg; the template keeps its own styles.
    static TGet* ReDefine(int nId, kolu::Value bSetGet, TWindow* oDlg, int nHelpId = 0, const std::string& cPict = "",
                          kolu::Value bValid = {}, std::optional<COLORREF> nClrFore = {},
                          std::optional<COLORREF> nClrBack = {}, TFont* oFont = nullptr, TCursor* oCursor = nullptr,
                          const std::string& cMsg = "", bool lUpdate = false, kolu::Value bWhen = {},
                          kolu::Value bChange = {}, bool lReadOnly = false, bool lPassword = false);

    void Create(const std::string& cClsName) override;
    kolu::Value Initiate(HWND hDlg) override;
    void Refresh(bool lErase = true) override;  // DispText
    kolu::Value GotFocus(HWND hCtlLost) override;
    kolu::Value LostFocus(HWND hCtlFocus) override;
    void DispText();
    void Assign();  // the window text into the value
    kolu::Value GetDlgCode(int nLastKey) override;
    kolu::Value KeyDown(int nKey, long nFlags) override;
    kolu::Value KeyChar(int nKey, long nFlags) override;
    kolu::Value MouseMove(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam) override;

    kolu::Value GetValue() const;         // the bound value
    void SetValue(const kolu::Value& v);  // stores through the callback (the window is not refreshed)
    char GetType() const;                 // 'C', 'D', 'N', 'L', or 'U' for others
    kolu::Value GetLen() const;           // no value for other types
    int GetPos() const;
    void SetPos(int nPos);
    void SetSel(int nStart, int nEnd);
    void SkipTemplates(bool lBack = false);
    static bool IsTemplate(char c);
    bool HasTemplates() const;
    void BlankSel();
    std::string GetFunc() const;  // "@!" ... or ""
    std::string GetMask() const;
    bool BadDate() const;
    bool BadNumber() const;

    std::string cPicture;
    std::string cTmpPic;
    bool lReadOnly = false;
    bool lPassword = false;
    bool lDelete = false;
    kolu::Value cCode;  // a code chosen through a lookup list; "" or no value
    static bool lMinus;  // whether the focused field accepts "-"

private:
    void Setup(kolu::Value bSetGet, const std::string& cPict, std::optional<COLORREF> nClrFore,
               std::optional<COLORREF> nClrBack, TFont* oFont);
    void PassChar(int nChar);
    void PassKey(int nKey);
    void ReplaceSel(const std::string& cText);
    void Changed(const kolu::Value& nKey, const kolu::Value& nFlags);
    std::string Text() const;
    char MaskAt(int nPos) const;  // the mask character of the caret position nPos (0 past the end)
    double NumberOfText(std::string text) const;  // a number's window text read as Assign reads it
    bool ReadsBackAs(const kolu::Value& v) const;
    std::string PlainText(const kolu::Value& v) const;
    std::unique_ptr<TFont> ownFont_;
    bool defined_ = false;  // handed to a parent that had no window yet
};
