// TMenu and TMenuItem, the kit's menu stubs and the Windows menu wrappers.
#include "ui/menu.h"

#include <algorithm>

#include "platform/kit/window.h"

// Menu item command ids start at 16384 and are shared by every item.
int TMenuItem::nNextId = 16384;
// Every menu made by New is pushed here. The front is the first menu made and holds the
// accelerators, and Top returns the back.
std::vector<TMenu*> TMenu::aMenus;

std::unique_ptr<TMenuItem> TMenuItem::New(std::optional<std::string> cPrompt, std::string cMsg, bool lChecked,
                                          Action bAction, Action bAltAction, int nVKState,
                                          std::optional<int> nVirtKey, When bWhen) {
    auto o = std::make_unique<TMenuItem>();
    o->cPrompt = std::move(cPrompt);
    o->cMsg = std::move(cMsg);
    o->lChecked = lChecked;
    // When an alternate action is given, it replaces the main action.
    o->bAction = bAltAction ? std::move(bAltAction) : std::move(bAction);
    o->bWhen = std::move(bWhen);
    // Ids are never given back; past 32767 the counter restarts above the kit's own range.
    if (nNextId == 32768) nNextId = 17408;
    o->nId = nNextId++;
    // The key is registered only in the first menu's accelerator table, and only if some menu
    // already exists. Otherwise it is stored on the item but not registered.
    if (nVirtKey) {
        o->nVKState = nVKState;
        o->nVirtKey = nVirtKey;
        if (!TMenu::aMenus.empty()) TMenu::aMenus.front()->AccTable()->Add(*nVirtKey, nVKState, o->nId);
    }
    return o;
}

void TMenuItem::End() {
    TMenu* m = oMenu;
    if (!m) return;
    // The id and menu are copied to locals first because erasing the entry destroys the unique_ptr
    // that owns this item.
    const int id = nId;
    auto it = std::find_if(m->aItems.begin(), m->aItems.end(), [id](const TMenu::Entry& e) {
        auto* item = std::get_if<std::unique_ptr<TMenuItem>>(&e);
        return item && (*item)->nId == id;
    });
    // The item is always removed from the Windows menu, even when no entry in aItems carries its
    // id.
    REMOVEMENU(m->hMenu, UINT(id), MF_BYCOMMAND);
    if (it != m->aItems.end()) m->aItems.erase(it);  // deletes this item
}

void TMenuItem::SetCheck(bool lOn) {
    // The state is stored even without a menu; Initiate applies it to the Windows menu later.
    lChecked = lOn;
    if (oMenu) CHECKMENUITEM(oMenu->hMenu, UINT(nId), lOn ? MF_CHECKED : MF_UNCHECKED);
}

TMenu* TMenu::New(bool lPopup) {
    auto* o = new TMenu;
    o->hMenu = lPopup ? CREATEPOPUPMENU() : CREATEMENU();
    aMenus.push_back(o);
    return o;
}

TAccTable* TMenu::AccTable() {
    // The table is created on first use, and oAccTable mirrors the owned pointer.
    if (!accTable_) {
        accTable_ = std::make_unique<TAccTable>();
        oAccTable = accTable_.get();
    }
    return accTable_.get();
}

TMenu* TMenu::Top() { return aMenus.empty() ? nullptr : aMenus.back(); }

// Pop only drops the menu from the stack; it does not destroy it.
void TMenu::Pop() {
    if (!aMenus.empty()) aMenus.pop_back();
}

void TMenu::Add(std::unique_ptr<TMenuItem> oItem) {
    if (!oItem) return;
    if (oItem->cPrompt && !oItem->bAction) {
        // The item only asks for a submenu; the submenu object takes its place.
        TMenu* oSub = New(true);
        oSub->cPrompt = *oItem->cPrompt;
        APPENDMENU(hMenu, MF_POPUP, std::uintptr_t(oSub->hMenu), oSub->cPrompt);
        aItems.emplace_back(std::unique_ptr<TMenu>(oSub));
        return;
    }
    oItem->oMenu = this;
    APPENDMENU(hMenu, MF_STRING, std::uintptr_t(oItem->nId), oItem->cPrompt);
    aItems.emplace_back(std::move(oItem));
}

void TMenu::Initiate() {
    for (Entry& e : aItems) {
        if (auto* sub = std::get_if<std::unique_ptr<TMenu>>(&e)) {
            (*sub)->Initiate();
            continue;
        }
        TMenuItem* item = std::get<std::unique_ptr<TMenuItem>>(e).get();
        // bWhen is evaluated on every Initiate. Items without it keep whatever enabled state they
        // have.
        if (item->bWhen) ENABLEMENUITEM(hMenu, UINT(item->nId), UINT(item->bWhen(item) ? MF_ENABLED : MF_DISABLED));
        item->SetCheck(item->lChecked);
    }
}

void TMenu::Activate(int nRow, int nCol, TWindow* oWnd, bool lEnd) {
    if (!oWnd) return;
    // A negative row opens the menu upward, bottom-aligned at the top of the client area.
    const bool lAbove = nRow < 0;
    POINT pt;
    pt.x = nCol;
    pt.y = lAbove ? 0 : nRow;
    ClientToScreen(oWnd->hWnd, &pt);
    // With lEnd, a different popup remembered on the window is destroyed before this one replaces
    // it.
    if (lEnd && oWnd->oPopup && oWnd->oPopup != this) DESTROYMENU(oWnd->oPopup->hMenu);
    oWnd->oPopup = this;
    // TRACKPOPUP takes row before column; the wrapper swaps them into x, y order.
    TRACKPOPUP(hMenu, UINT(TPM_RIGHTBUTTON) | (lAbove ? UINT(TPM_BOTTOMALIGN) : 0u), pt.y, pt.x, 0, oWnd->hWnd);
    // The chosen entry's command is pending: it reaches Command while this is still the popup.
    SYSREFRESH();
    if (lEnd) {
        // oPopup is cleared only if the command handling did not install another popup.
        if (oWnd->oPopup == this) oWnd->oPopup = nullptr;
        DESTROYMENU(hMenu);
        hMenu = 0;
    }
}

void TMenu::Command(int nId) {
    // An unknown id, or an item without an action, does nothing.
    if (TMenuItem* item = GetMenuItem(nId); item && item->bAction) item->bAction(item);
}

// Searches depth-first in insertion order, descending into each submenu before the entries that
// follow it, and returns the first item with the id.
TMenuItem* TMenu::GetMenuItem(int nId) {
    for (Entry& e : aItems) {
        if (auto* sub = std::get_if<std::unique_ptr<TMenu>>(&e)) {
            if (TMenuItem* found = (*sub)->GetMenuItem(nId)) return found;
        } else if (auto& item = std::get<std::unique_ptr<TMenuItem>>(e); item->nId == nId) {
            return item.get();
        }
    }
    return nullptr;
}

std::optional<std::string> TMenu::ItemMessage(int nId) {
    // An unknown id gives nullopt, as distinct from an item whose message is empty.
    if (TMenuItem* item = GetMenuItem(nId)) return item->cMsg;
    return std::nullopt;
}

// The kit's handle lookups never find a menu object.
kolu::kit::MenuBase* TMenu::GetPopup(HMENU) { return nullptr; }
kolu::kit::MenuBase* TMenu::GetSubMenu(HMENU) { return nullptr; }

int GETMENUHEIGHT() { return 1; }
void FW_MENUDRAW() {}
void FW_MEASUREITEM() {}
void MENUBEGIN() {}
void MENUADDITEM() {}
void MENUEND() {}
bool ISUTF8() { return false; }
void SETINITITEMSCHILDS() {}

HMENU CREATEPOPUPMENU() { return CreatePopupMenu(); }
HMENU CREATEMENU() { return CreateMenu(); }
bool TRACKPOPUP(HMENU hMenu, UINT nFlags, int nRow, int nCol, int nReserved, HWND hWnd) {
    // Converts the row/column order to the x, y order that TrackPopupMenu expects.
    return TrackPopupMenu(hMenu, nFlags, nCol, nRow, nReserved, hWnd, nullptr) != 0;
}
bool ENABLEMENUITEM(HMENU hMenu, UINT nId, UINT nFlags) { return EnableMenuItem(hMenu, nId, nFlags); }
bool CHECKMENUITEM(HMENU hMenu, UINT nId, UINT nFlags) { return CheckMenuItem(hMenu, nId, nFlags); }
HMENU GETSYSTEMMENU(HWND hWnd, bool lRevert) { return GetSystemMenu(hWnd, lRevert); }
bool DESTROYMENU(HMENU hMenu) { return DestroyMenu(hMenu); }
HMENU GETSUBMENU(HMENU hMenu, int nPos) { return ::GetSubMenu(hMenu, nPos); }
bool SETMENU(HWND hWnd, HMENU hMenu) { return SetMenu(hWnd, hMenu); }
void DRAWMENUBAR(HWND hWnd) { DrawMenuBar(hWnd); }
bool APPENDMENU(HMENU hMenu, UINT nFlags, std::uintptr_t nIdOrSubmenu, const std::optional<std::string>& cText) {
    return AppendMenu(hMenu, nFlags, nIdOrSubmenu, cText);
}
bool REMOVEMENU(HMENU hMenu, UINT nId, UINT nFlags) { return RemoveMenu(hMenu, nId, nFlags); }
