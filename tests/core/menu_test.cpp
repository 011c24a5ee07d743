// TMenu and TMenuItem: the build protocol, command ids, lookup through submenus, Initiate, End,
// accelerators, and a popup tracked over a window.
#include <gtest/gtest.h>

#include <memory>

#include "ui/menu.h"
#include "ui/msgbar.h"
#include "ui_fixture.h"

using kolu::kit::MenuEntries;

namespace {

// Reads entry i of a menu's aItems as a submenu; at() throws past the end and std::get throws
// std::bad_variant_access if the entry holds an item, so a wrong layout fails the test instead of
// reading a bad pointer.
TMenu* SubmenuAt(TMenu* menu, size_t i) { return std::get<std::unique_ptr<TMenu>>(menu->aItems.at(i)).get(); }
// The same for an entry that holds a plain item.
TMenuItem* ItemAt(TMenu* menu, size_t i) { return std::get<std::unique_ptr<TMenuItem>>(menu->aItems.at(i)).get(); }

}  // namespace

TEST(Menu, BuildProtocolPushesSubmenusAndGivesEveryEntryAnId) {
    int ran = 0;
    std::unique_ptr<TMenu> bar(TMenu::New());
    // New pushes the bar onto the menu stack, so it is the only menu there until the final Pop.
    ASSERT_EQ(TMenu::aMenus.size(), 1u);
    // nNextId is static and shared by every test, so the ids below are checked relative to its
    // value here.
    const int first = TMenuItem::nNextId;
    // An item given only a prompt opens a submenu: Top() now returns a new menu, which the next
    // Adds fill.
    TMenu::Top()->Add(TMenuItem::New("Modifica"));
    TMenu* sub = TMenu::Top();
    ASSERT_NE(sub, bar.get());
    TMenu::Top()->Add(TMenuItem::New("Produzioni...", "Gestione produzioni", false, [&](TMenuItem*) { ++ran; }));
    TMenu::Top()->Add(TMenuItem::New());  // separator
    TMenu::Top()->Add(TMenuItem::New("Contributi statali...", "", false, [&](TMenuItem*) { ran += 10; }));
    // This Pop closes the submenu and leaves the bar on the stack.
    TMenu::Pop();
    EXPECT_EQ(TMenu::aMenus.size(), 1u);
    EXPECT_EQ(TMenu::Top(), bar.get());

    ASSERT_EQ(bar->aItems.size(), 1u);
    EXPECT_EQ(SubmenuAt(bar.get(), 0), sub);
    EXPECT_EQ(sub->cPrompt, "Modifica");
    ASSERT_EQ(sub->aItems.size(), 3u);
    // The item that asked for the submenu took an id too; the separator has its own.
    EXPECT_EQ(ItemAt(sub, 0)->nId, first + 1);
    EXPECT_EQ(ItemAt(sub, 1)->nId, first + 2);
    EXPECT_EQ(ItemAt(sub, 2)->nId, first + 3);
    EXPECT_EQ(ItemAt(sub, 1)->oMenu, sub);

    // MenuEntries reads the kit menu back: the bar holds one popup entry whose handle is the
    // submenu's own.
    const auto barEntries = MenuEntries(bar->hMenu);
    ASSERT_EQ(barEntries.size(), 1u);
    EXPECT_EQ(barEntries[0].popup, sub->hMenu);
    EXPECT_EQ(barEntries[0].text, "Modifica");
    const auto subEntries = MenuEntries(sub->hMenu);
    ASSERT_EQ(subEntries.size(), 3u);
    EXPECT_EQ(subEntries[0].text, "Produzioni...");
    EXPECT_TRUE(subEntries[1].separator);
    EXPECT_EQ(subEntries[2].id, UINT(first + 3));

    // Lookup and commands reach a submenu's item through the bar.
    EXPECT_EQ(bar->GetMenuItem(first + 1), ItemAt(sub, 0));
    EXPECT_EQ(bar->GetMenuItem(first), nullptr);  // the submenu's own id belongs to no entry
    EXPECT_EQ(bar->ItemMessage(first + 1), std::optional<std::string>("Gestione produzioni"));
    EXPECT_EQ(bar->ItemMessage(99), std::nullopt);
    // The id of the third entry runs the second action (+10), and 12345 matches nothing, so ran
    // ends at 10 and the first action never ran.
    bar->Command(first + 3);
    bar->Command(12345);
    EXPECT_EQ(ran, 10);
    // The bar stays on the stack after being built; this Pop empties it so later tests start with
    // no menus.
    TMenu::Pop();
    EXPECT_TRUE(TMenu::aMenus.empty());
}

TEST(Menu, IdsRestartAt17408AfterTheLastOne) {
    // From 32766 the ids go 32766, 32767 and then wrap to 17408 instead of going on to 32768.
    TMenuItem::nNextId = 32766;
    EXPECT_EQ(TMenuItem::New("a")->nId, 32766);
    EXPECT_EQ(TMenuItem::New("b")->nId, 32767);
    EXPECT_EQ(TMenuItem::New("c")->nId, 17408);
    EXPECT_EQ(TMenuItem::New("d")->nId, 17409);
}

TEST(Menu, AlternativeActionWins) {
    std::string which;
    std::unique_ptr<TMenu> bar(TMenu::New(true));
    // With two actions given, Command runs the second, which receives the item itself, so its
    // prompt "x" reaches the text.
    auto item = TMenuItem::New("x", "", false, [&](TMenuItem*) { which = "first"; },
                               [&](TMenuItem* i) { which = "second " + *i->cPrompt; });
    const int id = item->nId;
    bar->Add(std::move(item));
    TMenu::Pop();
    bar->Command(id);
    EXPECT_EQ(which, "second x");
}

TEST(Menu, InitiateAppliesWhenAndChecksRecursively) {
    bool allowed = false;
    std::unique_ptr<TMenu> bar(TMenu::New());
    TMenu::Top()->Add(TMenuItem::New("Servizio"));
    // The last argument is the item's condition: Initiate disables the entry while it returns
    // false.
    auto gated = TMenuItem::New("Gated", "", false, [](TMenuItem*) {}, {}, 0, std::nullopt,
                                [&](TMenuItem*) { return allowed; });
    // The third argument true is the item's check mark, seen as entries[1].checked after Initiate.
    auto plain = TMenuItem::New("Plain", "", true, [](TMenuItem*) {});
    TMenuItem* g = gated.get();
    TMenuItem* p = plain.get();
    TMenu::Top()->Add(std::move(gated));
    TMenu::Top()->Add(std::move(plain));
    TMenu* sub = TMenu::Top();
    TMenu::Pop();
    // Two Pops: the first closes the "Servizio" submenu, the second the bar.
    TMenu::Pop();

    // Initiate on the bar reaches into the submenu: the gated entry is disabled and the plain one
    // checked.
    bar->Initiate();
    auto entries = MenuEntries(sub->hMenu);
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_TRUE(entries[1].enabled);
    EXPECT_TRUE(entries[1].checked);
    allowed = true;
    p->lChecked = false;  // Initiate re-applies each item's own check
    bar->Initiate();
    entries = MenuEntries(sub->hMenu);
    EXPECT_TRUE(entries[0].enabled);
    EXPECT_FALSE(entries[1].checked);
    // SetCheck updates the kit entry at once, without another Initiate.
    g->SetCheck(true);
    EXPECT_TRUE(MenuEntries(sub->hMenu)[0].checked);
}

TEST(Menu, EndRemovesTheItemAndKeepsTheOrder) {
    std::unique_ptr<TMenu> menu(TMenu::New(true));
    std::vector<TMenuItem*> items;
    for (const char* p : {"uno", "due", "tre"}) {
        auto i = TMenuItem::New(p, "", false, [](TMenuItem*) {});
        items.push_back(i.get());
        menu->Add(std::move(i));
    }
    TMenu::Pop();
    // The last item's id is kept to show that End does not renumber the items that remain.
    const int last = items[2]->nId;
    // End on the middle item removes it both from aItems and from the kit menu, with "uno" and
    // "tre" kept in order.
    items[1]->End();
    ASSERT_EQ(menu->aItems.size(), 2u);
    EXPECT_EQ(*ItemAt(menu.get(), 0)->cPrompt, "uno");
    EXPECT_EQ(ItemAt(menu.get(), 1)->nId, last);
    const auto entries = MenuEntries(menu->hMenu);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].text, "tre");
}

TEST(Menu, AcceleratorGoesToTheBottomMenuOfTheStack) {
    std::unique_ptr<TMenu> bar(TMenu::New());
    TMenu::Top()->Add(TMenuItem::New("File"));
    // ACC_CONTROL with VK_F4 makes Ctrl+F4; the table ends up on the bar at the bottom of the
    // stack, not on the submenu holding the item, and Find maps the key back to the item's id.
    auto item = TMenuItem::New("Esci", "", false, [](TMenuItem*) {}, {}, TAccTable::ACC_CONTROL, VK_F4);
    const int id = item->nId;
    TMenu::Top()->Add(std::move(item));
    TMenu* sub = TMenu::Top();
    TMenu::Pop();
    TMenu::Pop();
    ASSERT_NE(bar->oAccTable, nullptr);
    EXPECT_EQ(sub->oAccTable, nullptr);
    EXPECT_EQ(bar->oAccTable->Find(VK_F4, TAccTable::ACC_CONTROL), id);
}

// The chosen entry's action runs inside Activate, while the menu is still the window's popup; with
// lEnd the popup is forgotten and its handle destroyed afterwards.
TEST(Menu, ActivateRunsTheChosenActionBeforeReturning) {
    TWindow* wnd = uitest::MakeWindow(200, 120);
    std::unique_ptr<TMenu> popup(TMenu::New(true));
    kolu::kit::MenuBase* popupDuringAction = nullptr;
    auto item = TMenuItem::New("Chiudi", "", false, [&](TMenuItem*) { popupDuringAction = wnd->oPopup; });
    const int id = item->nId;
    popup->Add(std::move(item));
    TMenu::Pop();
    // The next popup tracked by the kit returns this id as if the user had chosen it.
    kolu::kit::ScriptNextPopupChoice(id);
    popup->Activate(-5, 10, wnd);
    EXPECT_EQ(popupDuringAction, popup.get());
    // Once Activate returns with the default lEnd, the window no longer points to the popup and
    // its handle is zero.
    EXPECT_EQ(wnd->oPopup, nullptr);
    EXPECT_EQ(popup->hMenu, 0);

    // lEnd false: the menu stays the window's popup.
    std::unique_ptr<TMenu> kept(TMenu::New(true));
    kept->Add(TMenuItem::New("x", "", false, [](TMenuItem*) {}));
    TMenu::Pop();
    // A choice of 0 picks no entry, so no action runs.
    kolu::kit::ScriptNextPopupChoice(0);
    kept->Activate(3, 3, wnd, false);
    EXPECT_EQ(wnd->oPopup, kept.get());
    // Cleared by hand before the window is deleted, as Activate with lEnd false left it pointing
    // to the menu.
    wnd->oPopup = nullptr;
    delete wnd;
}

// With the menu as a window's menu bar: a highlighted entry's message shows in the status bar (the
// default message for an id no entry has), and a command reaches the entry's action.
TEST(Menu, WindowShowsTheEntryMessageAndRunsTheCommand) {
    int ran = 0;
    std::unique_ptr<TMenu> bar(TMenu::New());
    TMenu::Top()->Add(TMenuItem::New("Visualizza"));
    auto item = TMenuItem::New("Valore aziendale...", "Stampa valore aziendale", false, [&](TMenuItem*) { ++ran; });
    const int id = item->nId;
    TMenu::Top()->Add(std::move(item));
    TMenu::Pop();
    TMenu::Pop();
    TWindow::Options o;
    o.lPixel = true;
    o.nBottom = 199;
    o.nRight = 299;
    // Passing the bar as oMenu makes it the window's menu bar; New sets the bar's oWnd to the
    // window.
    o.oMenu = bar.get();
    TWindow* wnd = TWindow::New(o);
    EXPECT_EQ(bar->oWnd, wnd);
    TMsgBar* msgBar = TMsgBar::New(wnd, "Pronto");
    // The item's id goes in the low word of wParam and the bar's handle in lParam, so the window
    // finds the entry and puts its message in the status bar.
    SendMessage(wnd->hWnd, WM_MENUSELECT, MAKEWPARAM(id, 0), LPARAM(bar->hMenu));
    EXPECT_EQ(msgBar->cMsg, "Stampa valore aziendale");
    // Id 9 belongs to no entry, so the bar's message is emptied rather than kept from the previous
    // select.
    SendMessage(wnd->hWnd, WM_MENUSELECT, MAKEWPARAM(9, 0), LPARAM(bar->hMenu));
    EXPECT_EQ(msgBar->cMsg, "");
    // WM_COMMAND with the id in the low word runs the entry's action once.
    SendMessage(wnd->hWnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    EXPECT_EQ(ran, 1);
    delete wnd;
}
