// TMenu and TMenuItem: a menu bar or popup over a Windows menu handle, and one command entry.
// Plain objects, not windows: the kit's TWindow calls the menu attached to it (kit/menu.h MenuBase).
//
// Build protocol (the class-wide stack aMenus):
//   TMenu::New()                 pushes a new bar (New(true): a popup)
//   TMenu::Top()->Add(item)      an entry with a prompt and no action opens a submenu, which is
//                                pushed and receives the following entries; any other entry is a
//                                command (no prompt: a separator, which still takes an id)
//   TMenu::Pop()                 after each submenu, and at the end after the bar itself
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/kit/menu.h"

class TMenu;

class TMenuItem {
public:
    using Action = std::function<void(TMenuItem*)>;
    using When = std::function<bool(TMenuItem*)>;

    // All optional. bAltAction, when given, is the action. Takes the next command id; with nVirtKey,
    // registers the accelerator on the bottom menu of the build stack.
    static std::unique_ptr<TMenuItem> New(std::optional<std::string> cPrompt = std::nullopt, std::string cMsg = "",
                                          bool lChecked = false, Action bAction = {}, Action bAltAction = {},
                                          int nVKState = 0, std::optional<int> nVirtKey = std::nullopt,
                                          When bWhen = {});
    // Removes the item from its menu and from the Windows menu. The item is deleted with its entry.
    void End();
    void SetCheck(bool lOn);

    std::optional<std::string> cPrompt;
    std::string cMsg;
    bool lChecked = false;
    Action bAction;
    When bWhen;
    int nId = 0;
    int nVKState = 0;
    std::optional<int> nVirtKey;
    TMenu* oMenu = nullptr;

    static int nNextId;  // the next command id: 16384 upward, 17408 again after 32767
};

class TMenu : public kolu::kit::MenuBase {
public:
    using Entry = std::variant<std::unique_ptr<TMenuItem>, std::unique_ptr<TMenu>>;

    // A menu bar (or a popup) pushed on the build stack. A top menu belongs to the caller; a submenu
    // to its parent's aItems.
    static TMenu* New(bool lPopup = false);
    static TMenu* Top();  // the menu that receives the next entries; null when the stack is empty
    static void Pop();    // the caller's pop of a finished menu

    void Add(std::unique_ptr<TMenuItem> oItem);
    void Initiate() override;
    // Shows the menu as a popup at (nRow, nCol) of oWnd's client area and tracks it; a negative row
    // puts the menu's bottom edge at row 0. The chosen entry's action runs before this returns.
    void Activate(int nRow, int nCol, TWindow* oWnd, bool lEnd = true);
    void Command(int nId) override;
    TMenuItem* GetMenuItem(int nId);  // depth first through the submenus
    std::optional<std::string> ItemMessage(int nId) override;
    kolu::kit::MenuBase* GetPopup(HMENU hMenu) override;
    kolu::kit::MenuBase* GetSubMenu(HMENU hMenu) override;
    void Destroy() override {}
    void End() {}

    // The menu's accelerator table (oAccTable), made on first use.
    TAccTable* AccTable();

    std::vector<Entry> aItems;
    bool lMenuBar = false;
    std::string cPrompt;

    static std::vector<TMenu*> aMenus;  // the build stack; the last element is the top

private:
    std::unique_ptr<TAccTable> accTable_;
};

// What the kit calls by name; the arguments are ignored.
int GETMENUHEIGHT();
void FW_MENUDRAW();
void FW_MEASUREITEM();
void MENUBEGIN();
void MENUADDITEM();
void MENUEND();
bool ISUTF8();
void SETINITITEMSCHILDS();

// The Windows menu functions under their library names; handles travel as numbers.
HMENU CREATEPOPUPMENU();
HMENU CREATEMENU();
bool TRACKPOPUP(HMENU hMenu, UINT nFlags, int nRow, int nCol, int nReserved, HWND hWnd);
bool ENABLEMENUITEM(HMENU hMenu, UINT nId, UINT nFlags);
bool CHECKMENUITEM(HMENU hMenu, UINT nId, UINT nFlags);
HMENU GETSYSTEMMENU(HWND hWnd, bool lRevert);
bool DESTROYMENU(HMENU hMenu);
HMENU GETSUBMENU(HMENU hMenu, int nPos);
bool SETMENU(HWND hWnd, HMENU hMenu);
void DRAWMENUBAR(HWND hWnd);
bool APPENDMENU(HMENU hMenu, UINT nFlags, std::uintptr_t nIdOrSubmenu, const std::optional<std::string>& cText);
bool REMOVEMENU(HMENU hMenu, UINT nId, UINT nFlags);
