// The Windows GUI services the system's code calls by their Windows names: handle types, message
// and style numbers, and the window functions (messages, focus, state, scroll bars, key states).
// Handles are numbers, as the system stores them; they map to the kit's own records.
#pragma once

#include <cstdint>
#include <string>

using HANDLE = std::intptr_t;
using HWND = HANDLE;
using HDC = HANDLE;
using HMENU = HANDLE;
using HBITMAP = HANDLE;
using HFONT = HANDLE;
using HPEN = HANDLE;
using HBRUSH = HANDLE;
using HGDIOBJ = HANDLE;
using HICON = HANDLE;
using HCURSOR = HANDLE;
using HACCEL = HANDLE;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using DWORD = std::uint32_t;
using COLORREF = std::uint32_t;

struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
    int x = 0, y = 0;
};
struct SIZE {
    int cx = 0, cy = 0;
};

constexpr COLORREF RGB(int r, int g, int b) { return COLORREF(r & 255) | (COLORREF(g & 255) << 8) | (COLORREF(b & 255) << 16); }
constexpr int GetRValue(COLORREF c) { return int(c & 255); }
constexpr int GetGValue(COLORREF c) { return int((c >> 8) & 255); }
constexpr int GetBValue(COLORREF c) { return int((c >> 16) & 255); }
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return WPARAM((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)); }
constexpr LPARAM MAKELPARAM(int lo, int hi) { return LPARAM(std::uint32_t((lo & 0xFFFF) | ((hi & 0xFFFF) << 16))); }
constexpr int LOWORD(std::uintptr_t v) { return int(v & 0xFFFF); }
constexpr int HIWORD(std::uintptr_t v) { return int((v >> 16) & 0xFFFF); }
constexpr int GET_X_LPARAM(LPARAM l) { return int(std::int16_t(l & 0xFFFF)); }
constexpr int GET_Y_LPARAM(LPARAM l) { return int(std::int16_t((l >> 16) & 0xFFFF)); }

// Window messages.
enum : UINT {
    WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003, WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E, WM_PAINT = 0x000F, WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018, WM_SETCURSOR = 0x0020,
    WM_SETFONT = 0x0030, WM_GETFONT = 0x0031, WM_GETDLGCODE = 0x0087, WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106, WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115, WM_INITMENUPOPUP = 0x0117,
    WM_MENUSELECT = 0x011F, WM_MENUCHAR = 0x0120, WM_CTLCOLOREDIT = 0x0133, WM_CTLCOLORLISTBOX = 0x0134,
    WM_CTLCOLORBTN = 0x0135, WM_CTLCOLORDLG = 0x0136, WM_CTLCOLORSCROLLBAR = 0x0137,
    WM_CTLCOLORSTATIC = 0x0138, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208, WM_MOUSEWHEEL = 0x020A, WM_MOUSELEAVE = 0x02A3,
    WM_CUT = 0x0300, WM_COPY = 0x0301, WM_PASTE = 0x0302, WM_CLEAR = 0x0303, WM_UNDO = 0x0304,
    WM_USER = 0x0400,
};

// The kit's private notifications, sent to the control object.
enum : UINT {
    FM_CLICK = 2048, FM_SCROLLUP = 2049, FM_SCROLLDOWN = 2050, FM_SCROLLPGUP = 2051,
    FM_SCROLLPGDN = 2052, FM_CHANGE = 2053, FM_THUMBPOS = 2058, FM_THUMBTRACK = 2062, FM_CLOSEUP = 2066,
};

// Edit control messages and styles.
enum : UINT {
    EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_SCROLL = 0x00B5, EM_LINESCROLL = 0x00B6,
    EM_SCROLLCARET = 0x00B7, EM_GETMODIFY = 0x00B8, EM_SETMODIFY = 0x00B9, EM_GETLINECOUNT = 0x00BA,
    EM_LINEINDEX = 0x00BB, EM_LINELENGTH = 0x00C1, EM_REPLACESEL = 0x00C2, EM_GETLINE = 0x00C4,
    EM_LIMITTEXT = 0x00C5, EM_CANUNDO = 0x00C6, EM_UNDO = 0x00C7, EM_LINEFROMCHAR = 0x00C9,
    EM_SETPASSWORDCHAR = 0x00CC, EM_EMPTYUNDOBUFFER = 0x00CD, EM_GETFIRSTVISIBLELINE = 0x00CE,
    EM_SETREADONLY = 0x00CF, EM_GETLIMITTEXT = 0x00D5, EM_POSFROMCHAR = 0x00D6, EM_CHARFROMPOS = 0x00D7,
};
enum : DWORD {
    ES_LEFT = 0x0000, ES_CENTER = 0x0001, ES_RIGHT = 0x0002, ES_MULTILINE = 0x0004, ES_UPPERCASE = 0x0008,
    ES_LOWERCASE = 0x0010, ES_PASSWORD = 0x0020, ES_AUTOVSCROLL = 0x0040, ES_AUTOHSCROLL = 0x0080,
    ES_NOHIDESEL = 0x0100, ES_READONLY = 0x0800, ES_WANTRETURN = 0x1000, ES_NUMBER = 0x2000,
};

// Combo box messages, styles and notifications.
enum : UINT {
    CB_GETEDITSEL = 0x0140, CB_LIMITTEXT = 0x0141, CB_SETEDITSEL = 0x0142, CB_ADDSTRING = 0x0143,
    CB_DELETESTRING = 0x0144, CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148,
    CB_GETLBTEXTLEN = 0x0149, CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B, CB_FINDSTRING = 0x014C,
    CB_SELECTSTRING = 0x014D, CB_SETCURSEL = 0x014E, CB_SHOWDROPDOWN = 0x014F, CB_GETDROPPEDSTATE = 0x0157,
    CB_FINDSTRINGEXACT = 0x0158, CB_ERR = UINT(-1),
};
enum : DWORD { CBS_SIMPLE = 1, CBS_DROPDOWN = 2, CBS_DROPDOWNLIST = 3, CBS_AUTOHSCROLL = 0x40, CBS_SORT = 0x100 };
enum : int { CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4, CBN_EDITCHANGE = 5,
             CBN_EDITUPDATE = 6, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8 };

// Buttons and statics.
enum : UINT { BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTYLE = 0x00F4, BM_CLICK = 0x00F5 };
enum : DWORD {
    BS_PUSHBUTTON = 0, BS_DEFPUSHBUTTON = 1, BS_CHECKBOX = 2, BS_AUTOCHECKBOX = 3, BS_RADIOBUTTON = 4,
    BS_3STATE = 5, BS_AUTO3STATE = 6, BS_GROUPBOX = 7, BS_AUTORADIOBUTTON = 9, BS_OWNERDRAW = 0xB,
    BS_LEFTTEXT = 0x20, BS_TYPEMASK = 0xF,
};
enum : int { BN_CLICKED = 0, BST_UNCHECKED = 0, BST_CHECKED = 1 };
enum : DWORD {
    SS_LEFT = 0, SS_CENTER = 1, SS_RIGHT = 2, SS_ICON = 3, SS_BLACKRECT = 4, SS_GRAYRECT = 5,
    SS_BLACKFRAME = 7, SS_GRAYFRAME = 8, SS_NOPREFIX = 0x80, SS_BITMAP = 0x0E, SS_ETCHEDHORZ = 0x10,
    SS_SUNKEN = 0x1000, SS_TYPEMASK = 0x1F,
};

// Progress bar.
enum : UINT { PBM_SETRANGE = WM_USER + 1, PBM_SETPOS = WM_USER + 2, PBM_DELTAPOS = WM_USER + 3,
              PBM_SETSTEP = WM_USER + 4, PBM_STEPIT = WM_USER + 5, PBM_SETRANGE32 = WM_USER + 6,
              PBM_GETRANGE = WM_USER + 7, PBM_GETPOS = WM_USER + 8 };

// Window styles.
enum : DWORD {
    WS_OVERLAPPED = 0x00000000, WS_TABSTOP = 0x00010000, WS_MAXIMIZEBOX = 0x00010000,
    WS_GROUP = 0x00020000, WS_MINIMIZEBOX = 0x00020000, WS_THICKFRAME = 0x00040000,
    WS_SYSMENU = 0x00080000, WS_HSCROLL = 0x00100000, WS_VSCROLL = 0x00200000, WS_DLGFRAME = 0x00400000,
    WS_BORDER = 0x00800000, WS_CAPTION = 0x00C00000, WS_MAXIMIZE = 0x01000000, WS_CLIPCHILDREN = 0x02000000,
    WS_CLIPSIBLINGS = 0x04000000, WS_DISABLED = 0x08000000, WS_VISIBLE = 0x10000000,
    WS_MINIMIZE = 0x20000000, WS_CHILD = 0x40000000, WS_POPUP = 0x80000000u,
    WS_OVERLAPPEDWINDOW = 0x00CF0000,
    DS_MODALFRAME = 0x80, DS_SETFONT = 0x40, DS_CENTER = 0x800,
    WS_EX_CLIENTEDGE = 0x200,
};
enum : UINT { CS_VREDRAW = 1, CS_HREDRAW = 2, CS_DBLCLKS = 8, CS_GLOBALCLASS = 0x4000 };

// WM_GETDLGCODE answers.
enum : int { DLGC_WANTARROWS = 1, DLGC_WANTTAB = 2, DLGC_WANTALLKEYS = 4, DLGC_WANTMESSAGE = 4,
             DLGC_HASSETSEL = 8, DLGC_DEFPUSHBUTTON = 0x10, DLGC_UNDEFPUSHBUTTON = 0x20,
             DLGC_RADIOBUTTON = 0x40, DLGC_WANTCHARS = 0x80, DLGC_STATIC = 0x100, DLGC_BUTTON = 0x2000 };

// Virtual keys and mouse-key flags.
enum : int {
    VK_LBUTTON = 1, VK_RBUTTON = 2, VK_MBUTTON = 4, VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13,
    VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18, VK_PAUSE = 19, VK_CAPITAL = 20, VK_ESCAPE = 27,
    VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38,
    VK_RIGHT = 39, VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46, VK_F1 = 112, VK_F2 = 113, VK_F3 = 114,
    VK_F4 = 115, VK_F5 = 116, VK_F6 = 117, VK_F7 = 118, VK_F8 = 119, VK_F9 = 120, VK_F10 = 121,
    VK_F11 = 122, VK_F12 = 123, VK_NUMLOCK = 144, VK_SCROLL = 145,
    MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 16,
};

// Scroll bars.
enum : int { SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3 };
enum : int { SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
             SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8 };
enum : UINT { SIF_RANGE = 1, SIF_PAGE = 2, SIF_POS = 4, SIF_DISABLENOSCROLL = 8, SIF_TRACKPOS = 16, SIF_ALL = 23 };
struct SCROLLINFO {
    UINT cbSize = sizeof(SCROLLINFO);
    UINT fMask = 0;
    int nMin = 0, nMax = 0;
    UINT nPage = 0;
    int nPos = 0, nTrackPos = 0;
};

// ShowWindow commands and sizes.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_NORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
             SW_MAXIMIZE = 3, SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_RESTORE = 9 };
enum : int { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };

// System colour indices.
enum : int {
    COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11, COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22, COLOR_INFOTEXT = 23, COLOR_INFOBK = 24,
};
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4,
             SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CYMENU = 15, SM_CXFULLSCREEN = 16, SM_CYFULLSCREEN = 17 };

// Message box flags and answers.
enum : UINT {
    MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4,
    MB_RETRYCANCEL = 5, MB_ICONHAND = 0x10, MB_ICONSTOP = 0x10, MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40, MB_DEFBUTTON1 = 0, MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200, MB_APPLMODAL = 0, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The Windows window functions. A handle that names no window makes them do nothing and return 0.
LRESULT SendMessage(HWND hWnd, UINT nMsg, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostMessage(HWND hWnd, UINT nMsg, WPARAM wParam = 0, LPARAM lParam = 0);
// The control's own window procedure (the one in place before the kit subclassed it).
LRESULT CallWindowProc(long nOldProc, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
bool IsWindow(HWND hWnd);
bool DestroyWindow(HWND hWnd);
bool EnableWindow(HWND hWnd, bool lEnable);  // true when the window was disabled before
bool IsWindowEnabled(HWND hWnd);
bool ShowWindow(HWND hWnd, int nCmdShow);
bool IsWindowVisible(HWND hWnd);
bool IsZoomed(HWND hWnd);
bool IsIconic(HWND hWnd);
HWND SetFocus(HWND hWnd);
HWND GetFocus();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hWnd);
HWND GetParent(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nId);
int GetDlgCtrlID(HWND hWnd);
HWND GetWindow(HWND hWnd, int nCmd);
bool GetClientRect(HWND hWnd, RECT* rc);
bool GetWindowRect(HWND hWnd, RECT* rc);
bool MoveWindow(HWND hWnd, int x, int y, int nWidth, int nHeight, bool lRepaint = true);
bool ClientToScreen(HWND hWnd, POINT* pt);
bool ScreenToClient(HWND hWnd, POINT* pt);
bool InvalidateRect(HWND hWnd, const RECT* rc, bool lErase);
bool ValidateRect(HWND hWnd, const RECT* rc);
bool UpdateWindow(HWND hWnd);
bool SetWindowText(HWND hWnd, const std::string& cText);
std::string GetWindowText(HWND hWnd);
enum : int { GWL_STYLE = -16, GWL_ID = -12, GWL_EXSTYLE = -20 };
long GetWindowLong(HWND hWnd, int nIndex);
long SetWindowLong(HWND hWnd, int nIndex, long nValue);
std::string GetClassName(HWND hWnd);
HWND SetCapture(HWND hWnd);
bool ReleaseCapture();
bool GetCursorPos(POINT* pt);
bool MessageBeep(UINT nType);

// Keyboard state: bit 15 set while the key is down, bit 0 the toggle state.
short GetKeyState(int nVirtKey);
short GetAsyncKeyState(int nVirtKey);
bool GETKEYTOGGLE(int nVirtKey);

// Scroll bars of a window (SB_VERT, SB_HORZ) or of a scroll-bar control (SB_CTL).
int SetScrollInfo(HWND hWnd, int nBar, const SCROLLINFO* si, bool lRedraw);
bool GetScrollInfo(HWND hWnd, int nBar, SCROLLINFO* si);
int SetScrollPos(HWND hWnd, int nBar, int nPos, bool lRedraw);
int GetScrollPos(HWND hWnd, int nBar);
bool SetScrollRange(HWND hWnd, int nBar, int nMin, int nMax, bool lRedraw);
bool GetScrollRange(HWND hWnd, int nBar, int* nMin, int* nMax);
bool ShowScrollBar(HWND hWnd, int nBar, bool lShow);

// Timers delivered as WM_TIMER to the window (or to the callback's owner).
std::uintptr_t SetTimer(HWND hWnd, std::uintptr_t nIdEvent, UINT nElapse);
bool KillTimer(HWND hWnd, std::uintptr_t nIdEvent);

// System colours and metrics.
COLORREF GetSysColor(int nIndex);
int GetSystemMetrics(int nIndex);

// Processes every pending window message, then returns (the kit's message pump).
void SYSREFRESH();
