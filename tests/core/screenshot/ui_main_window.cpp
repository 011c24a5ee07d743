// The main window's controls on a real X server: the menu bar, the eight tool-bar buttons with
// their captions and the status bar with its keyboard, date and clock items. Prints "ready" once
// the window has been shown and painted, then waits to be ended.
#include <cstdio>

#include "platform/kit/bar.h"
#include "platform/kit/window.h"
#include "ui/btnbmp.h"
#include "ui/menu.h"
#include "ui/msgbar.h"

namespace {

// Adds an item with a do-nothing action to whatever menu TMenu::Top() is at that moment. A null
// prompt passes no prompt at all, as the separating calls below do, and a null message becomes an
// empty string.
void Item(const char* prompt, const char* msg) {
    TMenu::Top()->Add(TMenuItem::New(prompt ? std::optional<std::string>(prompt) : std::nullopt, msg ? msg : "", false,
                                     [](TMenuItem*) {}));
}

// Each title added to Top() is followed by its items and then a Pop. The last Pop closes the bar
// itself, so the Pops must stay paired with the titles or later items go into the wrong menu.
TMenu* BuildMenu() {
    TMenu* bar = TMenu::New();
    TMenu::Top()->Add(TMenuItem::New("Modifica"));
    Item("Produzioni...", "Gestione produzioni");
    Item(nullptr, nullptr);
    Item("Contributi statali...", "Gestione contributi statali");
    Item(nullptr, nullptr);
    Item("Macchinari officina...", "Gestione macchinari officina");
    Item("Riparazioni...", "Gestione macchinari officina");
    Item(nullptr, nullptr);
    Item("Magazzino macchine...", "Gestione magazzino macchine");
    Item("Magazzino materiali di consumo...", "Gestione magazzino materiali di consumo");
    Item("Magazzino materie prime...", "Gestione magazzino materie prime");
    TMenu::Pop();
    TMenu::Top()->Add(TMenuItem::New("Visualizza"));
    Item("Valore aziendale...", "Stampa valore aziendale");
    TMenu::Pop();
    TMenu::Top()->Add(TMenuItem::New("Servizio"));
    Item("Manutenzione archivi", "Compatta gli archivi e ricostruisce gli indici");
    TMenu::Pop();
    TMenu::Top()->Add(TMenuItem::New("?"));
    Item("Informazioni", "Visualizza informazioni sul programma");
    TMenu::Pop();
    TMenu::Pop();
    return bar;
}

}  // namespace

int main() {
    TMenu* menu = BuildMenu();
    TWindow::Options o;
    // The window spans 760 by 400 from the screen's top-left corner.
    o.lPixel = true;
    o.nTop = 0;
    o.nLeft = 0;
    o.nBottom = 400;
    o.nRight = 760;
    o.cTitle = "KOLU - Velmora";
    o.oMenu = menu;
    TWindow* w = TWindow::New(o);
    w->SetColor(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_APPWORKSPACE));
    TMsgBar::New(w, "", true, true, true);
    TBar* bar = TBar::New(w, 70, 60, false, "TOP", true, true);
    const struct {
        const char *bmp, *tip, *caption;
        bool group;
    } buttons[] = {
        {"PRODUZIONI", "Produzioni", "Produzioni", false},
        {"CONTRIBUTI", "Contributi statali", "Contributi", true},
        {"OFFICINA", "Macchinari officina", "Macchinari", true},
        {"GUASTI", "Riparazioni", "Riparazioni", false},
        {"MAGMACC", "Magazzino macchine", "Macchine", true},
        {"MAGCONS", "Magazzino materiali di consumo", "Materiali", false},
        {"MAGPRIM", "Magazzino materie prime", "Materie", false},
        {"VALOREAZ", "Stampa valore aziendale", "Valore", true},
    };
    // Every button gets the same do-nothing action. The group flag is set on four of the eight:
    // the second, third, fifth and eighth.
    for (const auto& b : buttons)
        TBtnBmp::NewBar(b.bmp, "", kolu::Value::callback([](const std::vector<kolu::Value>&) { return kolu::Value(); }),
                        b.group, bar, {}, b.tip, 0, b.caption);
    // The status bar starts with the same text as the first menu item's message.
    w->SetMsg("Gestione produzioni");
    // Returns only when the window ends; the callback prints "ready" once the window is up.
    w->Activate("NORMAL", kolu::Value::callback([](const std::vector<kolu::Value>&) {
                    std::printf("ready\n");
                    std::fflush(stdout);
                    return kolu::Value();
                }));
    // The window goes first because it was built with the menu in its options; the menu is deleted
    // after it.
    delete w;
    delete menu;
    return 0;
}
