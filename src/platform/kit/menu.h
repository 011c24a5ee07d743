// Menus at the Windows level (handles, append, enable, check, remove, track) and the kit's side of
// a menu object attached to a TWindow: the window calls the object's Initiate when a popup opens,
// shows the highlighted entry's message in its status bar and routes commands to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/kit/win.h"

class TWindow;
class TAccTable;

inline constexpr UINT MF_STRING = 0;
inline constexpr UINT MF_ENABLED = 0;
inline constexpr UINT MF_UNCHECKED = 0;
inline constexpr UINT MF_BYCOMMAND = 0;
inline constexpr UINT MF_GRAYED = 1;
inline constexpr UINT MF_DISABLED = 2;
inline constexpr UINT MF_CHECKED = 8;
inline constexpr UINT MF_POPUP = 16;
inline constexpr UINT MF_SEPARATOR = 0x800;
inline constexpr UINT MF_BYPOSITION = 0x400;
inline constexpr UINT TPM_LEFTALIGN = 0;
inline constexpr UINT TPM_RIGHTBUTTON = 2;
inline constexpr UINT TPM_CENTERALIGN = 4;
inline constexpr UINT TPM_RIGHTALIGN = 8;
inline constexpr UINT TPM_TOPALIGN = 0;
inline constexpr UINT TPM_VCENTERALIGN = 16;
inline constexpr UINT TPM_BOTTOMALIGN = 32;
inline constexpr UINT TPM_RETURNCMD = 0x100;

HMENU CreateMenu();
HMENU CreatePopupMenu();
bool DestroyMenu(HMENU hMenu);
// cText is Windows-1252 with "&" before the mnemonic; MF_POPUP takes a popup handle as nIdOrSubmenu;
// no text (nullopt) makes a separator.
bool AppendMenu(HMENU hMenu, UINT nFlags, std::uintptr_t nIdOrSubmenu, const std::optional<std::string>& cText);
bool RemoveMenu(HMENU hMenu, UINT nId, UINT nFlags);
bool EnableMenuItem(HMENU hMenu, UINT nId, UINT nFlags);  // previous state, true when it was disabled
bool CheckMenuItem(HMENU hMenu, UINT nId, UINT nFlags);   // previous state, true when it was checked
int GetMenuItemCount(HMENU hMenu);
HMENU GetSubMenu(HMENU hMenu, int nPos);
HMENU GetSystemMenu(HWND hWnd, bool lRevert);
bool SetMenu(HWND hWnd, HMENU hMenu);
HMENU GetMenu(HWND hWnd);
void DrawMenuBar(HWND hWnd);
// Shows the popup at the screen point (x, y) owned by hWnd and tracks it; the chosen command is
// posted to hWnd as WM_COMMAND (or returned with TPM_RETURNCMD).
int TrackPopupMenu(HMENU hMenu, UINT nFlags, int x, int y, int nReserved, HWND hWnd, const RECT* rc = nullptr);

namespace kolu::kit {

// The state of one entry, for tests and the kit's own drawing.
struct MenuEntryState {
    std::string text;  // Windows-1252, with its "&"
    UINT id = 0;
    HMENU popup = 0;
    bool separator = false, enabled = true, checked = false;
};
std::vector<MenuEntryState> MenuEntries(HMENU hMenu);
// Scripts the next TrackPopupMenu: it answers the command id at once (0: dismissed).
void ScriptNextPopupChoice(int nId);

// What a TWindow needs of the menu object attached to it (the ui layer's TMenu derives from this).
class MenuBase {
public:
    virtual ~MenuBase() = default;
    virtual void Initiate() {}
    virtual void Command(int nId) { (void)nId; }
    // The cMsg of the entry with that command id; nullopt when no entry has it.
    virtual std::optional<std::string> ItemMessage(int nId) { (void)nId; return std::nullopt; }
    virtual MenuBase* GetPopup(HMENU hMenu) { (void)hMenu; return nullptr; }
    virtual MenuBase* GetSubMenu(HMENU hMenu) { (void)hMenu; return nullptr; }
    virtual void Destroy() {}
    TWindow* oWnd = nullptr;
    HMENU hMenu = 0;
    TAccTable* oAccTable = nullptr;
};

}  // namespace kolu::kit

// The accelerator table: key and modifier state to a command id, active for the window that takes
// the menu bar. nVKState: the kit's codes (1 Shift, 2 Ctrl, 4 Alt, combined).
class TAccTable {
public:
    static constexpr int ACC_NORMAL = 0;
    static constexpr int ACC_SHIFT = 1;
    static constexpr int ACC_CONTROL = 2;
    static constexpr int ACC_ALT = 4;
    void Add(int nVirtKey, int nVKState, int nId);  // replaces an entry with the same key and state
    int Find(int nVirtKey, int nVKState) const;     // 0 when none
    struct Entry { int nVirtKey, nVKState, nId; };
    std::vector<Entry> aKeys;
};
