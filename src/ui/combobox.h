// TComboBox: the drop-down list of the forms, a COMBOBOX control bound to a text value through a
// get/set callback and filled from an array of item texts. The value is always one of the items:
// a value that no item matches (after trimming trailing blanks) is inserted as the first item.
//
// How an edit form uses it (template COMBOBOX 101, style 0x50210003):
//
//   kolu::Value cMacchina = PADR("", 30);
//   kolu::Value aItems = kolu::Value::array();
//   ... aItems.items().push_back(kolu::Value(name)) for each warehouse row ...
//   TComboBox* cb = TComboBox::ReDefine(101, kolu::Bind(cMacchina), aItems, oDlg, 0, {},
//                                       kolu::Action([oDlg] { oDlg->lModify = true; }));
//   cb->cVarName = "macchina";
//   cb->Cargo = kolu::NotEmpty(cMacchina);
//
// bChange receives (the control as kolu::AsArg, the new value); bEChange and bCloseUp the control.
#pragma once

#include <optional>
#include <string>

#include "platform/kit/control.h"

class TFont;

class TComboBox : public TControl {
public:
    TComboBox();
    ~TComboBox() override;

    static TComboBox* New(int nRow, int nCol, kolu::Value bSetGet, kolu::Value aItems = {}, int nWidth = 200,
                          int nHeight = 200, TWindow* oWnd = nullptr, int nHelpId = 0, kolu::Value bChange = {},
                          kolu::Value bValid = {}, std::optional<COLORREF> nClrText = {},
                          std::optional<COLORREF> nClrBack = {}, TFont* oFont = nullptr, const std::string& cMsg = "",
                          bool lUpdate = false, kolu::Value bWhen = {}, DWORD nComboStyle = CBS_DROPDOWNLIST,
                          const std::string& cPicture = "", kolu::Value bEChange = {});
    // Note the order: the validity callback comes before the change callback here.
    static TComboBox* ReDefine(int nId, kolu::Value bSetGet, kolu::Value aItems, TWindow* oDlg, int nHelpId = 0,
                               kolu::Value bValid = {}, kolu::Value bChange = {},
                               std::optional<COLORREF> nClrText = {}, std::optional<COLORREF> nClrBack = {},
                               const std::string& cMsg = "", bool lUpdate = false, kolu::Value bWhen = {},
                               DWORD nComboStyle = CBS_DROPDOWNLIST, const std::string& cPicture = "",
                               kolu::Value bEChange = {}, int nLen = 0);

    void Create(const std::string& cClsName) override;
    kolu::Value Initiate(HWND hDlg) override;
    kolu::Value EraseBkGnd(HDC hDC) override { (void)hDC; return 1; }
    void Refresh(bool lErase = true) override;  // Set with the current value
    kolu::Value GotFocus(HWND hCtlLost) override;
    kolu::Value CtlColor(HWND hWndChild, HDC hDC) override;
    kolu::Value KeyDown(int nKey, long nFlags) override;
    kolu::Value HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam) override;
    kolu::Value Destroy() override;
    kolu::Value Change() override;
    kolu::Value EditUpdate() override;
    int nAt() const;  // the selected position from 1, 0 when none
    void SetItems(kolu::Value aNewItems);
    void CloseUp();
    void Select(int nPos);
    void Modify(const std::string& cItem, int nPos = 0);
    void Insert(const std::string& cItem, int nPos = 0);
    void Set(const kolu::Value& cItem);

    kolu::Value GetValue() const;
    void SetValue(const kolu::Value& v);

    kolu::Value aItems = kolu::Value::array();  // texts, shared with the caller's array
    std::string cPicture;
    int nLen = 0;
    HBRUSH hBkBrush = 0;
    HBRUSH hRedBrush = 0;
    kolu::Value bEChange;
    kolu::Value bCloseUp;
    kolu::Value cTmpItem;  // the value kept while CTLDISABLE shows the control empty
    DWORD nComboStyle = CBS_DROPDOWNLIST;

private:
    void Setup(kolu::Value bSetGet, kolu::Value aItems, std::optional<COLORREF> nClrText,
               std::optional<COLORREF> nClrBack);
    bool defined_ = false;
};

// The combo box's edit picture ("@!" or "9") applied to its edit text, the caret kept.
void CBPICTURE(TComboBox* oCbx, const std::string& cPicture);
