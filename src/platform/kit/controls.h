// The kit's ready controls: push button, static text, check box and radio group.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kit/control.h"

class TButton : public TControl {
public:
    // A template button bound by id.
    static TButton* ReDefine(int nId, kolu::Value bAction, TWindow* oWnd, int nHelpId = 0, const std::string& cMsg = "",
                             bool lUpdate = false, kolu::Value bWhen = {});
    // Built in code at (nRow, nCol) pixels.
    static TButton* New(int nRow, int nCol, const std::string& cCaption, TWindow* oWnd, kolu::Value bAction,
                        int nWidth = 50, int nHeight = 14, bool lDefault = false, kolu::Value bWhen = {});
    kolu::Value Click() override;
    bool lDefault = false;
};

class TSay : public TControl {
public:
    static TSay* ReDefine(int nId, const std::string& cText, TWindow* oWnd);
    static TSay* New(int nRow, int nCol, const std::string& cText, TWindow* oWnd, int nWidth = 100, int nHeight = 14,
                     bool lCentered = false, bool lRight = false, TFont* oFont = nullptr);
    kolu::Value Initiate(HWND hDlg) override;  // a text given to ReDefine replaces the template's
    void SetText(const std::string& cText) override;
};

class TCheckBox : public TControl {
public:
    // bSetGet: called with no argument returns the logical value, with one stores it.
    static TCheckBox* ReDefine(int nId, kolu::Value bSetGet, TWindow* oWnd, int nHelpId = 0, kolu::Value bChange = {},
                               kolu::Value bValid = {}, const std::string& cMsg = "", kolu::Value bWhen = {});
    static TCheckBox* New(int nRow, int nCol, const std::string& cCaption, kolu::Value bSetGet, TWindow* oWnd,
                          int nWidth = 80, int nHeight = 14, kolu::Value bChange = {});
    kolu::Value Initiate(HWND hDlg) override;
    kolu::Value Click() override;  // toggles the value, then runs bChange with it
    void Refresh(bool lErase = true) override;
    bool GetCheck() const;
    void SetCheck(bool lOn);
};

class TRadMenu;

class TRadio : public TControl {
public:
    kolu::Value Initiate(HWND hDlg) override;
    kolu::Value Click() override;
    TRadMenu* oRadMenu = nullptr;
    std::shared_ptr<TRadMenu> keep_;  // the group lives as long as its buttons
    int nPos = 0;  // 1-based
};

// A group of automatic radio buttons bound to a number: the first button gives 1.
class TRadMenu {
public:
    static TRadMenu* ReDefine(kolu::Value bSetGet, TWindow* oWnd, const std::vector<int>& aIds, kolu::Value bChange = {},
                              const std::string& cMsg = "", kolu::Value bWhen = {}, const std::string& cVarName = "");
    void SetOption(int nOption);
    int nOption() const;
    void Refresh();
    std::vector<TRadio*> aItems;
    kolu::Value bSetGet, bChange;
    TWindow* oWnd = nullptr;
};
