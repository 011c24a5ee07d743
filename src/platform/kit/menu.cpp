// Menus: each menu handle holds its entries; the kit shows a window's menu bar as a QMenuBar and
// builds each popup's QMenu afresh when it opens, after telling the window (WM_INITMENUPOPUP) so
// that the menu object can refresh its entries. Highlighting an entry sends WM_MENUSELECT; choosing
// one sends WM_COMMAND to the window.
#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <unordered_map>

#include "platform/kit/kit_private.h"
#include "platform/kit/menu.h"
#include "platform/kit/window.h"

using namespace kolu::kit;

namespace {

// The state of one menu handle: its entries in display order, whether CreatePopupMenu made it, and
// the window that SetMenu attached it to as a bar (0 when it is not a bar).
struct MenuRecord {
    bool popup = false;
    std::vector<MenuEntryState> entries;
    HWND owner = 0;  // the window whose menu bar this is
};

// Every live menu handle, keyed by handle; DestroyMenu erases an entry, and a handle missing here
// counts as unknown everywhere.
std::unordered_map<HMENU, MenuRecord> g_menus;
// CreateMenu adds 4 before it hands this value out, so the first handle is 0x80004, the next
// 0x80008, and a handle is never given out twice.
HMENU g_nextMenu = 0x80000;
// Ids queued by ScriptNextPopupChoice. Each call to TrackPopupMenu takes the front one in place of
// showing a menu.
std::deque<int> g_scriptedChoices;

// Null for an unknown or destroyed handle, so callers test the result before using it.
MenuRecord* Menu(HMENU h) {
    auto it = g_menus.find(h);
    return it == g_menus.end() ? nullptr : &it->second;
}

// With MF_BYPOSITION only this menu's own entries are indexed. By id, submenu entries are skipped,
// because their id is not set, and the menu's own commands are searched before any submenu, so an
// id in the menu itself wins.
MenuEntryState* Entry(HMENU h, UINT id, UINT flags) {
    MenuRecord* m = Menu(h);
    if (!m) return nullptr;
    if (flags & MF_BYPOSITION) return id < m->entries.size() ? &m->entries[id] : nullptr;
    for (MenuEntryState& e : m->entries)
        if (!e.popup && e.id == id) return &e;
    // Windows searches the submenus as well.
    for (MenuEntryState& e : m->entries)
        if (e.popup)
            if (MenuEntryState* sub = Entry(e.popup, id, flags)) return sub;
    return nullptr;
}

void Rebuild(HMENU h);

void Fill(QMenu* qm, HMENU h, HWND hwnd);

// Builds the popup's QMenu entries from its handle; submenus are filled when they open.
QMenu* MakePopup(QWidget* parent, HMENU h, HWND hwnd, const QString& title) {
    // The QMenu is parented to parent, so it is deleted with it.
    auto* qm = new QMenu(title, parent);
    // Each time the popup opens, the window gets WM_INITMENUPOPUP first and the entries are
    // rebuilt after it, so that changes the handler makes show in this opening.
    QObject::connect(qm, &QMenu::aboutToShow, qm, [qm, h, hwnd] {
        int pos = 0;
        Guarded([&] { SendMessage(hwnd, WM_INITMENUPOPUP, WPARAM(h), MAKELPARAM(pos, 0)); });
        Fill(qm, h, hwnd);
    });
    // A submenu's action carries no data, so it reports id 0 with MF_POPUP.
    QObject::connect(qm, &QMenu::hovered, qm, [h, hwnd](QAction* a) {
        UINT id = a->data().toUInt();
        UINT flags = a->menu() ? MF_POPUP : 0;
        Guarded([&] { SendMessage(hwnd, WM_MENUSELECT, MAKEWPARAM(int(id), int(flags)), LPARAM(h)); });
    });
    return qm;
}

// A command entry of a menu or menu bar: choosing it posts WM_COMMAND with its id to hwnd.
template <class Menu>
QAction* AddCommand(Menu* menu, const MenuEntryState& e, HWND hwnd) {
    // The same code serves QMenu and QMenuBar, since it needs only addAction.
    QAction* a = menu->addAction(Q(e.text));
    a->setData(e.id);
    a->setEnabled(e.enabled);
    UINT id = e.id;
    // Posted, not sent, so the command runs from the queue once the triggered signal has returned,
    // not inside it.
    QObject::connect(a, &QAction::triggered, a, [hwnd, id] {
        PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(int(id), 0), 0);
    });
    return a;
}

void Fill(QMenu* qm, HMENU h, HWND hwnd) {
    // Clearing first keeps a popup that is reopened from showing its entries twice.
    qm->clear();
    MenuRecord* m = Menu(h);
    if (!m) return;
    for (const MenuEntryState& e : m->entries) {
        if (e.separator) {
            qm->addSeparator();
            continue;
        }
        if (e.popup) {
            QMenu* sub = MakePopup(qm, e.popup, hwnd, Q(e.text));
            sub->setEnabled(e.enabled);
            qm->addMenu(sub);
            continue;
        }
        QAction* a = AddCommand(qm, e, hwnd);
        // Only a checked entry is made checkable, so an unchecked one shows no check box and Qt
        // does not toggle it when it is chosen.
        a->setCheckable(e.checked);
        a->setChecked(e.checked);
    }
}

// The menu bar of a window is rebuilt whenever its entries change.
void Rebuild(HMENU h) {
    // Does nothing for a menu that is not a window's bar, or whose window has no frame.
    MenuRecord* m = Menu(h);
    if (!m || !m->owner) return;
    WindowRecord* r = Rec(m->owner);
    if (!r || !r->frame) return;
    QMenuBar* bar = r->menuBar;
    // The bar is made once per window, non-native, and set in the frame's layout, so the frame
    // must already have a layout.
    if (!bar) {
        bar = new QMenuBar(r->frame);
        bar->setNativeMenuBar(false);
        r->frame->layout()->setMenuBar(bar);
        r->menuBar = bar;
        HWND hwnd = m->owner;
        QObject::connect(bar, &QMenuBar::hovered, bar, [hwnd](QAction* a) {
            Guarded([&] { SendMessage(hwnd, WM_MENUSELECT, MAKEWPARAM(int(a->data().toUInt()), a->menu() ? MF_POPUP : 0), 0); });
        });
    }
    // Every entry is rebuilt from the handle. Separators are left out, since the bar shows none.
    bar->clear();
    HWND hwnd = m->owner;
    for (const MenuEntryState& e : m->entries) {
        if (e.separator) continue;
        if (e.popup) {
            QMenu* sub = MakePopup(bar, e.popup, hwnd, Q(e.text));
            sub->setEnabled(e.enabled);
            // A zero menu with flags 0xFFFF tells the window that the menu has closed.
            QObject::connect(sub, &QMenu::aboutToHide, sub, [hwnd] {
                Guarded([&] { SendMessage(hwnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0); });
            });
            bar->addMenu(sub);
        } else {
            AddCommand(bar, e, hwnd);
        }
    }
}

// The bar that holds h (directly or through submenus), to rebuild after a change.
HMENU BarOf(HMENU h) {
    // Walks each bar's tree of submenus depth-first and returns the first bar that reaches h, or 0
    // when h hangs under no bar.
    for (auto& [bh, m] : g_menus) {
        if (!m.owner) continue;
        std::vector<HMENU> todo{bh};
        while (!todo.empty()) {
            HMENU x = todo.back();
            todo.pop_back();
            if (x == h) return bh;
            if (MenuRecord* mr = Menu(x))
                for (auto& e : mr->entries)
                    if (e.popup) todo.push_back(e.popup);
        }
    }
    return 0;
}

void Changed(HMENU h) {
    // Only a change to the bar's own handle rebuilds it; a change in a submenu needs nothing,
    // since popups refill when they open.
    if (HMENU bar = BarOf(h); bar == h) Rebuild(bar);
    else if (bar) {
        // Only top-level entries are shown by the bar itself; popups refill when they open.
        (void)bar;
    }
}

}  // namespace

namespace kolu::kit {
// Alt with a letter opens the menu-bar entry whose mnemonic it is: the letter after "&", or the
// first letter when the text has no "&", as Windows reads a menu without mnemonics.
bool OpenMenuByMnemonic(HWND hTop, int nChar) {
    WindowRecord* r = Rec(hTop);
    if (!r || !r->menuBar || !r->menuBar->isEnabled() || !r->menuBar->isVisible()) return false;
    const QChar wanted = QChar(nChar).toUpper();
    for (QAction* a : r->menuBar->actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        const QString text = a->text();
        QChar key;
        // A doubled "&" is a literal ampersand and is stepped over, so "Ta&&glia" has no mnemonic
        // and falls back to "T".
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != QLatin1Char('&')) continue;
            if (text[i + 1] != QLatin1Char('&')) {
                key = text[i + 1];
                break;
            }
            ++i;
        }
        if (key.isNull() && !text.isEmpty()) key = text[0];
        if (key.toUpper() != wanted) continue;
        // The first entry with the letter decides: if it is disabled, the search stops with false
        // and later entries are not tried.
        if (!a->isEnabled()) return false;
        r->menuBar->setActiveAction(a);
        // As on Windows, the popup opened from the keyboard has its first entry highlighted, so that
        // Enter chooses it and the arrows start from it.
        if (QMenu* popup = a->menu()) {
            QPointer<QMenu> p = popup;
            // Deferred because the popup opened by setActiveAction becomes visible only later. An
            // entry the user has already highlighted is kept.
            QTimer::singleShot(0, popup, [p] {
                if (!p || !p->isVisible() || p->activeAction()) return;
                for (QAction* e : p->actions())
                    if (!e->isSeparator() && e->isVisible() && e->isEnabled()) {
                        p->setActiveAction(e);
                        break;
                    }
            });
        }
        return true;
    }
    return false;
}

std::vector<MenuEntryState> MenuEntries(HMENU hMenu) {
    MenuRecord* m = Menu(hMenu);
    // Returns a copy, which is empty for an unknown handle.
    return m ? m->entries : std::vector<MenuEntryState>{};
}
void ScriptNextPopupChoice(int nId) { g_scriptedChoices.push_back(nId); }
}  // namespace kolu::kit

HMENU CreateMenu() {
    HMENU h = g_nextMenu += 4;
    g_menus[h] = MenuRecord{};
    return h;
}
HMENU CreatePopupMenu() {
    HMENU h = CreateMenu();
    g_menus[h].popup = true;
    return h;
}
bool DestroyMenu(HMENU hMenu) {
    MenuRecord* m = Menu(hMenu);
    if (!m) return false;
    // The submenu handles are gathered before the erase, which would leave m dangling; each
    // submenu is then destroyed recursively.
    std::vector<HMENU> subs;
    for (auto& e : m->entries)
        if (e.popup) subs.push_back(e.popup);
    g_menus.erase(hMenu);
    for (HMENU s : subs) DestroyMenu(s);
    return true;
}
bool AppendMenu(HMENU hMenu, UINT nFlags, std::uintptr_t nIdOrSubmenu, const std::optional<std::string>& cText) {
    MenuRecord* m = Menu(hMenu);
    if (!m) return false;
    MenuEntryState e;
    // An entry given no text becomes a separator.
    e.separator = (nFlags & MF_SEPARATOR) || !cText;
    e.text = cText.value_or(std::string());
    if (nFlags & MF_POPUP) e.popup = HMENU(nIdOrSubmenu);
    else e.id = UINT(nIdOrSubmenu);
    e.enabled = !(nFlags & (MF_GRAYED | MF_DISABLED));
    e.checked = nFlags & MF_CHECKED;
    m->entries.push_back(e);
    Changed(hMenu);
    return true;
}
bool RemoveMenu(HMENU hMenu, UINT nId, UINT nFlags) {
    MenuRecord* m = Menu(hMenu);
    if (!m) return false;
    if (nFlags & MF_BYPOSITION) {
        if (nId >= m->entries.size()) return false;
        m->entries.erase(m->entries.begin() + nId);
    } else {
        auto it = std::find_if(m->entries.begin(), m->entries.end(), [&](auto& e) { return !e.popup && e.id == nId; });
        if (it == m->entries.end()) return false;
        m->entries.erase(it);
    }
    Changed(hMenu);
    return true;
}
bool EnableMenuItem(HMENU hMenu, UINT nId, UINT nFlags) {
    MenuEntryState* e = Entry(hMenu, nId, nFlags);
    if (!e) return false;
    // Returns whether the entry was disabled before. An unknown entry also gives false, so a
    // caller cannot tell the two apart.
    bool wasDisabled = !e->enabled;
    e->enabled = !(nFlags & (MF_GRAYED | MF_DISABLED));
    Changed(hMenu);
    return wasDisabled;
}
bool CheckMenuItem(HMENU hMenu, UINT nId, UINT nFlags) {
    MenuEntryState* e = Entry(hMenu, nId, nFlags);
    if (!e) return false;
    // Returns the earlier check state.
    bool was = e->checked;
    e->checked = nFlags & MF_CHECKED;
    Changed(hMenu);
    return was;
}
int GetMenuItemCount(HMENU hMenu) {
    MenuRecord* m = Menu(hMenu);
    // -1 marks an unknown handle.
    return m ? int(m->entries.size()) : -1;
}
HMENU GetSubMenu(HMENU hMenu, int nPos) {
    MenuRecord* m = Menu(hMenu);
    // 0 for a bad position or for a command entry.
    if (!m || nPos < 0 || size_t(nPos) >= m->entries.size()) return 0;
    return m->entries[size_t(nPos)].popup;
}
HMENU GetSystemMenu(HWND, bool) { return 0; }
bool SetMenu(HWND hWnd, HMENU hMenu) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    // The old menu is detached, so later edits to it no longer rebuild this window's bar. An
    // unknown or zero hMenu just empties the bar.
    if (MenuRecord* old = Menu(r->hMenu)) old->owner = 0;
    r->hMenu = hMenu;
    if (MenuRecord* m = Menu(hMenu)) {
        m->owner = hWnd;
        Rebuild(hMenu);
    } else if (r->menuBar) {
        r->menuBar->clear();
    }
    return true;
}
HMENU GetMenu(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r ? r->hMenu : 0;
}
void DrawMenuBar(HWND hWnd) {
    if (WindowRecord* r = Rec(hWnd)) Rebuild(r->hMenu);
}

int TrackPopupMenu(HMENU hMenu, UINT nFlags, int x, int y, int, HWND hWnd, const RECT*) {
    if (!Menu(hMenu)) return 0;
    int chosen = 0;
    // A scripted choice still sends WM_INITMENUPOPUP, so the window's handler runs as it would for
    // a real menu.
    if (!g_scriptedChoices.empty()) {
        chosen = g_scriptedChoices.front();
        g_scriptedChoices.pop_front();
        Guarded([&] { SendMessage(hWnd, WM_INITMENUPOPUP, WPARAM(hMenu), 0); });
    } else {
        QMenu* qm = MakePopup(Widget(hWnd), hMenu, hWnd, QString());
        // The triggered actions post their command; with TPM_RETURNCMD the id is returned instead.
        QPoint at(x, y);
        // Filled early only to measure: the menu is lifted by its height, so its bottom sits at y.
        // For example, y = 500 with a height of 120 shows it at 380.
        if (nFlags & TPM_BOTTOMALIGN) {
            Guarded([&] { SendMessage(hWnd, WM_INITMENUPOPUP, WPARAM(hMenu), 0); });
            Fill(qm, hMenu, hWnd);
            at.ry() -= qm->sizeHint().height();
        }
        // Without this, exec would send WM_INITMENUPOPUP and fill the menu again; here both are
        // done by hand just before exec.
        QObject::disconnect(qm, &QMenu::aboutToShow, nullptr, nullptr);
        Guarded([&] { SendMessage(hWnd, WM_INITMENUPOPUP, WPARAM(hMenu), 0); });
        Fill(qm, hMenu, hWnd);
        if (nFlags & TPM_RETURNCMD)
            for (QAction* a : qm->actions()) QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
        // Blocks until the menu closes. Dismissing it gives a null action and so 0.
        QAction* a = qm->exec(at);
        chosen = a ? int(a->data().toUInt()) : 0;
        qm->deleteLater();
        if (!(nFlags & TPM_RETURNCMD)) return chosen != 0;
        return chosen;
    }
    if (nFlags & TPM_RETURNCMD) return chosen;
    // No action exists on the scripted path, so the command is posted here as a choice would post
    // it.
    if (chosen) PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return chosen != 0;
}

// One entry per key and state pair: adding the pair again replaces its id.
void TAccTable::Add(int nVirtKey, int nVKState, int nId) {
    for (Entry& e : aKeys) {
        if (e.nVirtKey == nVirtKey && e.nVKState == nVKState) {
            e.nId = nId;
            return;
        }
    }
    aKeys.push_back(Entry{nVirtKey, nVKState, nId});
}
int TAccTable::Find(int nVirtKey, int nVKState) const {
    for (const Entry& e : aKeys)
        if (e.nVirtKey == nVirtKey && e.nVKState == nVKState) return e.nId;
    // 0 means no match, so a command id of 0 cannot be told from a key that is not in the table.
    return 0;
}
