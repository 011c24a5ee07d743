// TControl: the kit's control base. A control is created in code (Create, then the parent's
// AddControl) or handed to the parent (DefControl), which creates it, or binds the template
// control with the same id, when the parent starts (Initiate).
//
// Window classes: "EDIT", "COMBOBOX", "BUTTON", "STATIC", "SCROLLBAR" and "msctls_progress32" are
// standard controls over Qt widgets; any other class name (registered with Register) is a window
// that the object paints itself on its retained surface.
#pragma once

#include <string>

#include "platform/kit/window.h"

class TControl : public TWindow {
public:
    TControl();
    ~TControl() override;

    // Window-class registration, once per class name (the class-wide lRegistered).
    static bool Register(const std::string& cClsName, UINT nClsStyle = 0);
    static bool IsRegistered(const std::string& cClsName);
    // Creates the control's window from nTop, nLeft, nBottom, nRight, nStyle and nId under oWnd.
    virtual void Create(const std::string& cClsName);
    virtual void Default() {}
    // Where a control built in code sits in its parent: top-left corner and size in pixels.
    void PlaceAt(int nTop, int nLeft, int nWidth, int nHeight);
    // A control built in code joins its parent oWnd: created at once as class cls when the parent's
    // window exists (true), else handed to the parent to be created or bound when it starts (false,
    // also when there is no parent).
    bool JoinParent(const std::string& cClsName);
    // What a control's New and ReDefine take alike: its cursor, status-bar message, whether Refresh
    // updates it, and its when, valid and change callbacks.
    void SetCommon(TCursor* oCursor, const std::string& cMsg, bool lUpdate, kolu::Value bWhen, kolu::Value bValid,
                   kolu::Value bChange);
    // The kit's initialisation of a template control: finds the child window by nId in hDlg,
    // subclasses it so that its messages reach this object, and applies the font.
    kolu::Value Initiate(HWND hDlg) override;
    // The control's own window procedure, as a number for CallWindowProc.
    long nOldProc = 0;

    kolu::Value HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam) override;
    kolu::Value KeyDown(int nKey, long nFlags) override;
    kolu::Value KeyChar(int nKey, long nFlags) override;
    kolu::Value GotFocus(HWND hCtlLost) override;
    kolu::Value LostFocus(HWND hCtlFocus) override;
    kolu::Value MouseMove(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value LButtonDown(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value LButtonUp(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value Click() override;
    bool End(int nResult = 2) override;  // destroys the control's window

    kolu::Value bSetGet;  // the bound value's get/set callback
    kolu::Value bAction;  // the click action
    std::string cClsName;
    bool lUpdate = false;
    bool lCaptured = false;
    int nHelpId = 0;
    bool lDrag = false;
};
