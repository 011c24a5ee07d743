// The farm program's main module.
#include "records/kolu.h"

#include <functional>
#include <map>
#include <string>
#include <memory>

#include "core/errorsys.h"
#include "core/tasoform.h"
#include "core/taso.h"
#include "core/trace.h"
#include "platform/kit/bar.h"
#include "platform/kit/icon.h"
#include "platform/kit/win.h"
#include "platform/kit/window.h"
#include "records/contrib.h"
#include "records/magcons.h"
#include "records/magmacc.h"
#include "records/magprim.h"
#include "records/manutenz.h"
#include "records/officina.h"
#include "records/produzio.h"
#include "records/riparaz.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "ui/btnbmp.h"
#include "ui/menu.h"
#include "ui/msgbar.h"


namespace kolu {

// The catalogue is built once, on the first call, as a function-local static. The table lambda
// appends to names, structures and bags together, so one index i describes the same table in all
// three. Each field is given as name, xBase type letter, width and decimals; for example VENDITA
// is 'N' 9,2, a number nine wide with two decimals.
const TableCatalogue& FarmCatalogue() {
    static const TableCatalogue catalogue = [] {
        TableCatalogue c;
        auto table = [&c](const char* name, Structure fields) {
            c.names.emplace_back(name);
            c.structures.push_back(std::move(fields));
            c.bags.push_back({name});
        };
        table("PRODUZIO", {{"CODICE", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"PRODUZIONE", 'C', 30, 0},
                           {"TERRENO", 'N', 2, 0}, {"VENDITA", 'N', 9, 2}});
        table("FASI", {{"CODICE", 'C', 10, 0}, {"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 30, 0},
                       {"DURATA", 'N', 2, 0}});
        table("MACCHINE", {{"FASE", 'C', 10, 0}, {"MACCHINA", 'C', 30, 0}});
        table("MATCONS", {{"FASE", 'C', 10, 0}, {"MATERIALE", 'C', 30, 0}, {"QUANTITA", 'N', 4, 0},
                          {"PREZZO", 'N', 6, 2}});
        table("MATPRIM", {{"FASE", 'C', 10, 0}, {"MATERIALE", 'C', 30, 0}, {"QUANTITA", 'N', 6, 2},
                          {"PREZZO", 'N', 7, 2}});
        table("MANOD", {{"FASE", 'C', 10, 0}, {"OPERAIO", 'C', 30, 0}, {"PREZZO", 'N', 6, 2}});
        table("GUASTI", {{"CODICE", 'C', 10, 0}, {"FASE", 'C', 10, 0}, {"GUASTO", 'C', 30, 0},
                         {"PREZZO", 'N', 8, 2}, {"ESTERNO", 'L', 1, 0}});
        table("MATGUAS", {{"GUASTO", 'C', 10, 0}, {"MATERIALE", 'C', 30, 0}, {"QUANTITA", 'N', 3, 0},
                          {"PREZZO", 'N', 6, 2}});
        table("CONTRIB", {{"CONTRIBUTO", 'C', 30, 0}, {"IMPORTO", 'N', 9, 2}});
        table("OFFICINA", {{"MACCHINA", 'C', 30, 0}, {"VALORE", 'N', 9, 2}});
        table("RIPARAZ", {{"CODICE", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"GUASTO", 'C', 30, 0},
                          {"PREZZO", 'N', 8, 2}, {"ESTERNO", 'L', 1, 0}});
        table("RIPGUAS", {{"RIPARAZ", 'C', 10, 0}, {"MATERIALE", 'C', 30, 0}, {"QUANTITA", 'N', 3, 0},
                          {"PREZZO", 'N', 6, 2}});
        table("MAGMACC", {{"MACCHINA", 'C', 30, 0}, {"COSTO", 'N', 7, 2}, {"VALORE", 'N', 9, 2},
                          {"RESIDUO", 'N', 9, 2}});
        table("MAGCONS", {{"MATERIALE", 'C', 30, 0}, {"GIACENZA", 'N', 7, 0}, {"PREZZO", 'N', 6, 2},
                          {"SCORTA", 'N', 4, 0}});
        table("MAGPRIM", {{"MATERIALE", 'C', 30, 0}, {"GIACENZA", 'N', 10, 2}, {"PREZZO", 'N', 7, 2},
                          {"SCORTA", 'N', 6, 2}});
        // Each bag holds the one order the maintenance builds for its table.
        c.orders.resize(c.names.size());
        // Each maintenance key adds an order to every table whose name equals k.table. A key that
        // names no catalogued table adds nothing, and several keys on one table append several
        // orders to its entry.
        for (const MaintenanceKey& k : MaintenanceKeys())
            for (size_t i = 0; i < c.names.size(); ++i)
                if (c.names[i] == k.table) c.orders[i].push_back(MaintainedOrder(k));
        return c;
    }();
    return catalogue;
}

}  // namespace kolu

// The maintenance callback and the bag builder are both set before CREATEDB runs. When CREATEDB
// returns false, the program is ended rather than carrying on without its tables.
void AGGIORNADATABASE(bool force) {
    KOLU_FUNCTION();
    kolu::SetArchiveMaintenance([](bool ask) { MANUTENZIONE(ask); });
    kolu::SetBagBuilder(kolu::MaintainedTables(), kolu::RebuildOrder);
    if (!CREATEDB(kolu::FarmCatalogue(), force)) EndProgram();
}

namespace {

// The record areas, the report, printer set-up and backup are reached from the menu and the tool
// bar; an area whose module is not part of the program yet does nothing.
void Nothing() {}

using Action = void (*)();

// A function-local static, so the map already exists when SetMenuAction is called, whatever order
// static set-up runs in.
std::map<std::string, std::function<void()>>& MenuActions() {
    static std::map<std::string, std::function<void()>> actions;
    return actions;
}

// Tool-bar button 8 runs what the menu's "Valore aziendale..." runs.
void RunValoreaz() {
    // The lookup happens at click time, so an action handed in after the tool bar was built still
    // runs. If the prompt is missing or its function is empty, the click does nothing.
    if (auto it = MenuActions().find("Valore aziendale..."); it != MenuActions().end() && it->second) it->second();
}

// An action registered under the same prompt overrides the built-in one. The lookup happens only
// when the menu is built, so SetMenuAction must come before BuildMenu. The item's lambda holds its
// own copy of f.
void Item(const char* cPrompt, const char* cMsg, Action action) {
    std::function<void()> f = action;
    if (auto it = MenuActions().find(cPrompt); it != MenuActions().end()) f = it->second;
    TMenu::Top()->Add(TMenuItem::New(std::string(cPrompt), cMsg, false, [f](TMenuItem*) { f(); }));
}
void Submenu(const char* cPrompt) { TMenu::Top()->Add(TMenuItem::New(std::string(cPrompt))); }
void Separator() { TMenu::Top()->Add(TMenuItem::New()); }

// Each of the four Submenu calls is matched by one TMenu::Pop; the last Pop pairs with TMenu::New.
TMenu* BuildMenu() {
    TMenu* oMenu = TMenu::New();
    Submenu("Modifica");
    Item("Produzioni...", "Gestione produzioni", PRODUZIONI);
    Separator();
    Item("Contributi statali...", "Gestione contributi statali", CONTRIBUTI);
    Separator();
    Item("Macchinari officina...", "Gestione macchinari officina", OFFICINA);
    Item("Riparazioni...", "Gestione macchinari officina", RIPARAZIONI);
    Separator();
    Item("Magazzino macchine...", "Gestione magazzino macchine", MAGMACC);
    Item("Magazzino materiali di consumo...", "Gestione magazzino materiali di consumo", MAGCONS);
    Item("Magazzino materie prime...", "Gestione magazzino materie prime", MAGPRIM);
    TMenu::Pop();
    Submenu("Visualizza");
    // This prompt text must match the key that RunValoreaz looks up exactly, or tool-bar button 8
    // does nothing.
    Item("Valore aziendale...", "Stampa valore aziendale", Nothing);
    TMenu::Pop();
    Submenu("Servizio");
    Item("Manutenzione archivi", "Compatta gli archivi e ricostruisce gli indici", [] { MANUTENZIONE(); });
    Separator();
    Item("Imposta stampante...", "Seleziona la stampante", Nothing);
    Separator();
    Item("Salvataggio dati...", "Salva tutti gli archivi", Nothing);
    Item("Ripristino dati...", "Ricarica tutti gli archivi", Nothing);
    TMenu::Pop();
    Submenu("?");
    Item("Informazioni", "Visualizza informazioni sul programma", [] { INFOS("KOLU - Velmora", "1.10"); });
    TMenu::Pop();
    TMenu::Pop();
    return oMenu;
}

struct ToolButton {
    const char* cBitmap;
    bool lGroup;
    const char* cToolTip;
    const char* cCaption;
    Action action;
};

const ToolButton kToolButtons[] = {
    {"PRODUZIONI", false, "Produzioni", "Produzioni", PRODUZIONI},
    {"CONTRIBUTI", true, "Contributi statali", "Contributi", CONTRIBUTI},
    {"OFFICINA", true, "Macchinari officina", "Macchinari", OFFICINA},
    {"GUASTI", false, "Riparazioni", "Riparazioni", RIPARAZIONI},  // the repairs, under the breakdowns' bitmap
    {"MAGMACC", true, "Magazzino macchine", "Macchine", MAGMACC},
    {"MAGCONS", false, "Magazzino materiali di consumo", "Materiali", MAGCONS},
    {"MAGPRIM", false, "Magazzino materie prime", "Materie", MAGPRIM},
    {"VALOREAZ", true, "Stampa valore aziendale", "Valore", RunValoreaz},
};

// Wraps a no-argument function as a callback Value that ignores its arguments and returns an empty
// Value.
kolu::Value Block(std::function<void()> f) {
    return kolu::Value::callback([f = std::move(f)](const std::vector<kolu::Value>&) {
        f();
        return kolu::Value();
    });
}

}  // namespace

// Setting a prompt a second time replaces its earlier action.
void kolu::SetMenuAction(const std::string& cPrompt, std::function<void()> action) {
    MenuActions()[cPrompt] = std::move(action);
}

void MAIN() {
    KOLU_FUNCTION();
    kolu::SetCentury(false);

    // The menu is owned here and the window gets only a raw pointer. The menu and the stack icon
    // must therefore outlive the window's use of them, which holds because Activate runs inside
    // MAIN.
    std::unique_ptr<TMenu> oMenu(BuildMenu());
    KOLU_LINE();
    TIcon oIcon("ICONA");
    TWindow::Options o;
    o.cTitle = "KOLU - Velmora";
    o.oMenu = oMenu.get();
    o.oIcon = &oIcon;
    std::unique_ptr<TWindow> oWnd = NewMainWindow(o);

    TBar* oBar = TBar::New(oWnd.get(), 70, 60, false, "TOP", true, true);
    // Clicks on the bar's free area do nothing: no menu for moving or floating the bar.
    oBar->bLClicked = Block([] {});
    oBar->bRClicked = Block([] {});
    // One bitmap button is added for each kToolButtons entry, in array order.
    for (const ToolButton& b : kToolButtons)
        TBtnBmp::NewBar(b.cBitmap, "", Block(b.action), b.lGroup, oBar, {}, b.cToolTip, 0, b.cCaption);

    KOLU_LINE();
    // The tables are prepared on the first showing: AGGIORNADATABASE first, then SCREATE, then
    // USER, so the session starts only after the tables exist.
    oWnd->Activate("MAXIMIZED", Block([] {
                       AGGIORNADATABASE();
                       SCREATE();
                       USER();
                   }));
}


int kolu::RunFarmProgram() {
    // ERRORSYS is set up before INIT$, so the start-up, MAIN and the shut-down all run after the
    // error handler is installed.
    ERRORSYS();
    INIT$();
    // A break that no recovery scope caught ends the program; any other exception is reported by
    // the error handler first. Either way the normal shut-down follows.
    kolu::RunMain(MAIN);
    EXIT$();
    // The exit code is always 0, since both the ending break and reported exceptions still come
    // through to here.
    return 0;
}
