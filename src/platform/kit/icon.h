// TIcon, TCursor and TTrayIcon. Icons and cursors come from the resources by name (or from a file).
#pragma once

#include <string>

#include "platform/kit/win.h"
#include "runtime/value.h"

class TWindow;

class TIcon {
public:
    // cResName: a resource of the program ("ICONA"); cFile: an .ICO file when no resource is named.
    explicit TIcon(const std::string& cResName, const std::string& cFile = "");
    ~TIcon();
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;
    static TIcon* New(const std::string& cResName, const std::string& cFile = "") { return new TIcon(cResName, cFile); }
    HICON hIcon = 0;
    std::string cResName;
};

class TCursor {
public:
    // A resource cursor by name, or one of the standard shapes "ARROW", "HAND", "IBEAM", "WAIT", "SIZEWE", "SIZENS".
    explicit TCursor(const std::string& cName);
    ~TCursor();
    TCursor(const TCursor&) = delete;
    TCursor& operator=(const TCursor&) = delete;
    static TCursor* New(const std::string& cName) { return new TCursor(cName); }
    HCURSOR hCursor = 0;
    std::string cName;
};

// An icon in the system tray. Without a tray (offscreen, no desktop) it is kept but shows nothing.
class TTrayIcon {
public:
    TTrayIcon(TWindow* oWnd, TIcon* oIcon, const std::string& cToolTip, kolu::Value bLClicked = {},
              kolu::Value bRClicked = {});
    ~TTrayIcon();
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;
    static TTrayIcon* New(TWindow* oWnd, TIcon* oIcon, const std::string& cToolTip, kolu::Value bLClicked = {},
                          kolu::Value bRClicked = {}) {
        return new TTrayIcon(oWnd, oIcon, cToolTip, std::move(bLClicked), std::move(bRClicked));
    }
    void End();
    void SetToolTip(const std::string& cText);
    // What a click does (called by the tray, or by tests): the callbacks with row and column.
    void Clicked(bool lRight, int nRow, int nCol);
    TWindow* oWnd = nullptr;
    TIcon* oIcon = nullptr;
    std::string cToolTip;
    kolu::Value bLClicked, bRClicked;
    bool lVisible = false;  // shown in a system tray

private:
    class Impl;
    Impl* impl_ = nullptr;
};


// Windows' standard cursors and the current cursor.
inline constexpr int IDC_ARROW = 32512;
inline constexpr int IDC_IBEAM = 32513;
inline constexpr int IDC_WAIT = 32514;
inline constexpr int IDC_CROSS = 32515;
inline constexpr int IDC_SIZEWE = 32644;
inline constexpr int IDC_SIZENS = 32645;
inline constexpr int IDC_NO = 32648;
inline constexpr int IDC_HAND = 32649;
HCURSOR LoadCursor(HANDLE hInstance, int nId);
// Sets the cursor shown over the window under the mouse (until the window sets its own again).
HCURSOR SetCursor(HCURSOR hCursor);
void CursorHand();
void CursorArrow();
void CursorWait();
// The cursor a window shows while the mouse is over it.
void SetWindowCursor(HWND hWnd, HCURSOR hCursor);

// Windows' system icons (32 x 32) and drawing an icon.
inline constexpr int IDI_APPLICATION = 32512;
inline constexpr int IDI_HAND = 32513;
inline constexpr int IDI_QUESTION = 32514;
inline constexpr int IDI_EXCLAMATION = 32515;
inline constexpr int IDI_ASTERISK = 32516;
HICON LoadIcon(HANDLE hInstance, int nId);
bool DrawIcon(HDC hDC, int x, int y, HICON hIcon);
