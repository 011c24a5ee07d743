// TMultiGet: the multi-line text field, an EDIT control with ES_MULTILINE and ES_WANTRETURN bound
// to a text value through a get/set callback. No picture editing: typed characters, Enter
// included, go to the edit control as they are. No form of the system uses it.
//
//   kolu::Value cNote = std::string();
//   TMultiGet::ReDefine(104, kolu::Bind(cNote), oDlg);
//
// bChange receives (key, flags, the field as kolu::AsArg) after each key, and (nil, nil, field)
// after a cut, paste or clear.
#pragma once

#include <optional>
#include <string>

#include "platform/kit/control.h"

class TFont;
class TCursor;

class TMultiGet : public TControl {
public:
    TMultiGet();
    ~TMultiGet() override;

    static TMultiGet* New(int nRow, int nCol, kolu::Value bSetGet, TWindow* oWnd = nullptr, int nWidth = 200,
                          int nHeight = 80, TFont* oFont = nullptr, bool lHScroll = false,
                          std::optional<COLORREF> nClrFore = {}, std::optional<COLORREF> nClrBack = {},
                          TCursor* oCursor = nullptr, const std::string& cMsg = "", bool lUpdate = false,
                          kolu::Value bWhen = {}, bool lCenter = false, bool lRight = false, bool lReadOnly = false,
                          kolu::Value bValid = {}, kolu::Value bChange = {}, bool lNoBorder = false,
                          bool lNoVScroll = false);
    static TMultiGet* ReDefine(int nId, kolu::Value bSetGet, TWindow* oDlg, int nHelpId = 0,
                               std::optional<COLORREF> nClrFore = {}, std::optional<COLORREF> nClrBack = {},
                               TFont* oFont = nullptr, TCursor* oCursor = nullptr, const std::string& cMsg = "",
                               bool lUpdate = false, kolu::Value bWhen = {}, bool lReadOnly = false,
                               kolu::Value bValid = {}, kolu::Value bChange = {}, int nLen = 0);

    void Create(const std::string& cClsName) override;
    kolu::Value Initiate(HWND hDlg) override;
    void Refresh(bool lErase = true) override;  // the value as window text
    kolu::Value VScroll(WPARAM nWParam, LPARAM nLParam) override;
    kolu::Value HScroll(WPARAM nWParam, LPARAM nLParam) override;
    kolu::Value GotFocus(HWND hCtlLost) override;
    kolu::Value LostFocus(HWND hCtlFocus) override;
    void Assign();
    kolu::Value KeyDown(int nKey, long nFlags) override;
    kolu::Value KeyChar(int nKey, long nFlags) override;
    kolu::Value LButtonDown(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value MouseMove(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam) override;
    void GoBottom();
    int GetPos() const;

    bool lReadOnly = false;
    bool lDelete = false;
    int nLen = 0;  // 0: the edit control's maximum
    DWORD nExStyle = 0;

private:
    // What New and ReDefine set alike besides the control's common settings.
    void Setup(kolu::Value bSetGet, TFont* oFont, bool lReadOnly, std::optional<COLORREF> nClrFore,
               std::optional<COLORREF> nClrBack);
    void Changed(const kolu::Value& nKey, const kolu::Value& nFlags);
    bool defined_ = false;
};
