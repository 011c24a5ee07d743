// TWindow: the kit's window object. It owns a window handle; the kit turns Qt's events into the
// window messages the system names and delivers each to HandleEvent, which calls the event method.
// A numeric result of an event method ends the message with that result; any other result lets the
// window's default processing run (for the standard controls, the control's own procedure).
//
// Ownership: a window deletes the controls it holds (aControls, oMsgBar, oBar) when it is deleted.
// Top-level windows and dialogs belong to whoever created them. Deleting an object destroys its
// window; destroying the window (End, the close box) leaves the object alive with hWnd 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kit/win.h"
#include "runtime/value.h"

class TWindow;
class TControl;
class TFont;
class TBrush;
class TIcon;
class TCursor;
class TBar;

namespace kolu::kit {
class MenuBase;
class Loop;
struct WindowRecord;
}  // namespace kolu::kit

class TWindow {
public:
    TWindow();
    virtual ~TWindow();
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    // A top-level window. Positions are in the kit's character units (rows of 16, columns of 8
    // pixels) unless lPixel; all zero gives the default size.
    struct Options {
        int nTop = 0, nLeft = 0, nBottom = 0, nRight = 0;
        bool lPixel = false;
        std::string cTitle;
        DWORD nStyle = WS_OVERLAPPEDWINDOW;
        kolu::kit::MenuBase* oMenu = nullptr;
        TIcon* oIcon = nullptr;
        TWindow* oWnd = nullptr;  // owner
        bool lVScroll = false, lHScroll = false;
        COLORREF nClrFore = 0, nClrBack = 0xFFFFFF;
        std::string cVarName;
    };
    static TWindow* New(const Options& o);
    // Shows the window ("NORMAL", "MAXIMIZED", "ICONIZED"), runs bInit once after the first paint
    // and, when no message loop runs yet, runs the loop until the window is closed. bValid is asked
    // on every close request. An exception thrown inside the loop comes out of here.
    virtual void Activate(const std::string& cShow = "NORMAL", kolu::Value bInit = {}, kolu::Value bValid = {});
    // Asks the window to close (validity permitting); true when it closed.
    virtual bool End(int nResult = 2);

    // Message dispatch.
    virtual kolu::Value HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam);
    LRESULT CallDefault(UINT nMsg, WPARAM nWParam, LPARAM nLParam);  // the default procedure

    // Event methods. Nil: the message goes on to the default processing.
    virtual kolu::Value KeyDown(int nKey, long nFlags);
    virtual kolu::Value KeyUp(int nKey, long nFlags);
    virtual kolu::Value KeyChar(int nKey, long nFlags);
    virtual kolu::Value SysKeyDown(int nKey, long nFlags);
    virtual kolu::Value GotFocus(HWND hCtlLost);
    virtual kolu::Value KillFocus(HWND hCtlFocus);  // calls LostFocus
    virtual kolu::Value LostFocus(HWND hCtlFocus);
    virtual kolu::Value GetDlgCode(int nLastKey);
    virtual kolu::Value MouseMove(int nRow, int nCol, int nKeyFlags);
    virtual kolu::Value MouseLeave(int nRow, int nCol, int nKeyFlags);
    virtual kolu::Value LButtonDown(int nRow, int nCol, int nKeyFlags);
    virtual kolu::Value LButtonUp(int nRow, int nCol, int nKeyFlags);
    virtual kolu::Value LDblClick(int nRow, int nCol, int nKeyFlags);
    virtual kolu::Value RButtonDown(int nRow, int nCol, int nKeyFlags);
    virtual kolu::Value RButtonUp(int nRow, int nCol, int nKeyFlags);
    virtual kolu::Value MouseWheel(int nKeys, int nDelta, int nXPos, int nYPos);
    virtual kolu::Value VScroll(WPARAM nWParam, LPARAM nLParam);
    virtual kolu::Value HScroll(WPARAM nWParam, LPARAM nLParam);
    virtual kolu::Value EraseBkGnd(HDC hDC);
    virtual kolu::Value Display();  // WM_PAINT: BeginPaint, Paint, EndPaint
    virtual kolu::Value Paint();
    virtual kolu::Value CtlColor(HWND hWndChild, HDC hDC);
    virtual kolu::Value Command(WPARAM nWParam, LPARAM nLParam);
    virtual kolu::Value ReSize(int nSizeType, int nWidth, int nHeight);
    virtual kolu::Value Timer(std::uintptr_t nId);
    virtual kolu::Value Destroy();
    virtual kolu::Value Initiate(HWND hDlg);
    virtual kolu::Value Click();
    virtual kolu::Value Change();
    virtual kolu::Value EditUpdate();
    // Menu side (see kit/menu.h): a popup opening, an entry highlighted.
    virtual kolu::Value InitMenuPopup(HMENU hMenu, int nPos, bool lSysMenu);
    virtual kolu::Value MenuSelect(int nIdItem, int nFlags, HMENU hMenu);

    // Operations.
    void SetMenuBar(kolu::kit::MenuBase* oMenu);  // takes the menu as the window's menu bar
    virtual void SetColor(COLORREF nClrText, COLORREF nClrPane, TBrush* oBrush = nullptr);
    virtual void SetFont(TFont* oFont);
    TFont* GetFont();  // the window's font, else its parent's, else the GUI font
    virtual void SetFocus();
    virtual void Move(int nTop, int nLeft, int nWidth = 0, int nHeight = 0, bool lRepaint = true);
    virtual void SetSize(int nWidth, int nHeight, bool lRepaint = true);
    virtual void Refresh(bool lErase = true);
    virtual void Hide();
    virtual void Show();
    virtual void Enable();
    virtual void Disable();
    bool IsEnabled() const;
    bool IsVisible() const;
    virtual void SetText(const std::string& cText);
    virtual std::string GetText() const;
    // Shows a message in the window's status bar (lDefault: sets the bar's default message).
    virtual void SetMsg(const std::string& cText = "", bool lDefault = false);
    virtual void Adjust();  // the status bar's move to the bottom of its parent
    virtual void Maximize();
    // The smallest size the user may give a top-level window (its outer size, the caption
    // included), told to the window manager; 0 leaves a side free.
    void SetMinTrackSize(int nWidth, int nHeight);
    void Center(TWindow* oWnd = nullptr);
    int nWidth() const;
    int nHeight() const;
    // What a bar (oBar, oMsgBar) takes of its window's height: its own height, unless the bar
    // keeps another.
    virtual int BarHeight() const { return nHeight(); }
    RECT GetCliRect() const;

    // Painting: a device context of the window (counted), the paint bracket, the off-screen buffer.
    HDC GetDC();
    void ReleaseDC();
    HDC BeginPaint();
    void EndPaint();
    void DispBegin();  // from here hDC draws into an off-screen buffer ...
    void DispEnd();    // ... copied to the window in one step

    // Controls.
    void AddControl(TControl* oCtrl);  // a control whose window exists already
    void DefControl(TControl* oCtrl);  // a control created or bound when this window starts
    int GetNewId();
    void GoNextCtrl(HWND hCtrl);
    void GoPrevCtrl(HWND hCtrl);
    TControl* ControlById(int nId) const;
    void EvalWhen();  // every control's bWhen enables or disables it

    // Tooltips.
    void ShowToolTip(int nRow = 0, int nCol = 0, const std::string& cText = "");
    void DestroyToolTip();
    // On a mouse move over this window: closes a tooltip shown for another window and gives this
    // window's own (cToolTip) to Qt's hover tips.
    void CheckToolTip();

    // Window data.
    HWND hWnd = 0;
    HDC hDC = 0;
    TWindow* oWnd = nullptr;  // parent (controls) or owner (top-level)
    int nTop = 0, nLeft = 0, nBottom = 0, nRight = 0;
    DWORD nStyle = 0;
    int nId = 0;
    int nResult = 0;
    COLORREF nClrText = 0, nClrPane = 0xFFFFFF;
    TBrush* oBrush = nullptr;
    TFont* oFont = nullptr;
    TIcon* oIcon = nullptr;
    TCursor* oCursor = nullptr;
    kolu::kit::MenuBase* oMenu = nullptr;   // menu bar
    kolu::kit::MenuBase* oPopup = nullptr;  // the popup being tracked
    TWindow* oMsgBar = nullptr;
    TBar* oBar = nullptr;
    TControl* oCtlFocus = nullptr;
    // The objects that drive the window's own scroll bars (not owned): their scroll messages reach
    // them as the kit's private messages.
    TControl* oVScroll = nullptr;
    TControl* oHScroll = nullptr;
    std::vector<TControl*> aControls;  // in creation order
    std::string cCaption, cMsg, cToolTip, cVarName;
    bool lFocused = false;
    bool lValidating = false;
    kolu::Value Cargo;
    kolu::Value bValid, bWhen, bChange, bInit, bKeyDown, bKeyChar, bGotFocus, bLostFocus, bLClicked,
        bRClicked, bLButtonUp, bLDblClick, bMMoved, bPainted, bResized, bMoved;

    // A window handle's object, or null.
    static TWindow* FromHandle(HWND h);

protected:
    friend struct kolu::kit::WindowRecord;
    friend class TControl;
    // Creates the window of class cClsName (upper-cased) as a child of oWnd, or top-level.
    void CreateWindowOf(const std::string& cClsName, bool lTopLevel);
    void BindHandle(HWND h);  // makes h's messages reach this object
    void OnWindowDestroyed();
    virtual bool CloseRequest();  // asks bValid; false while it is already being asked
    virtual bool IsDialog() const { return false; }
    virtual void ApplyIcon();
    virtual std::vector<int> TemplateIds() const;  // ids a template will create
    void ApplyColors();
    kolu::Value ScrollNotify(UINT nMsg, WPARAM nWParam, HWND hCtl);
    std::shared_ptr<kolu::kit::Loop>* mainLoop_ = nullptr;
    bool ownedBrush_ = false;
    bool colorsSet_ = false;
    HDC hSavedDC_ = 0;
    int nextId_ = 100;
    int nDCCount_ = 0;
    HDC hPaintDC_ = 0;
    HDC hWindowDC_ = 0;
    HDC hBufferDC_ = 0;
    HBITMAP hBuffer_ = 0;
    bool firstShown_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(1);
    std::vector<TControl*> aEnded_;  // controls ended and taken out of aControls, deleted with the window

public:
    std::weak_ptr<int> AliveToken() const { return alive_; }
};

// The kit's default window: the window being built (the last created top-level window or dialog).
TWindow* GETWNDDEFAULT();
void SETWNDDEFAULT(TWindow* oWnd);
// The program's main window: the one whose activation runs the main message loop (none before).
TWindow* WNDMAIN();
