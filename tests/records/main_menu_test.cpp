// The real main window's menus and tool bar, read back from the window MAIN builds: every item,
// its status-bar message and the separators, and the eight buttons, against the program's tables.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/taso.h"
#include "platform/kit/bar.h"
#include "platform/kit/dc.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/menu.h"
#include "platform/kit/resources.h"
#include "platform/os/path.h"
#include "records/kolu.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "ui/btnbmp.h"
#include "ui/msgbar.h"

namespace fs = std::filesystem;

namespace {

// One expected submenu entry: the title of its menu, the entry's text, and the status-bar message
// that highlighting it shows. Separators carry an empty message.
struct MenuRow {
    const char* menu;
    std::optional<std::string> item;  // nullopt: a separator
    const char* msg;
};

// Entries appear in the order the submenus hold them, separators included, so index i lines up
// with the i-th element ReadMenus collects. "Riparazioni..." shares its message with the entry
// before it.
const MenuRow kMenus[] = {
    {"Modifica", "Produzioni...", "Gestione produzioni"},
    {"Modifica", std::nullopt, ""},
    {"Modifica", "Contributi statali...", "Gestione contributi statali"},
    {"Modifica", std::nullopt, ""},
    {"Modifica", "Macchinari officina...", "Gestione macchinari officina"},
    {"Modifica", "Riparazioni...", "Gestione macchinari officina"},
    {"Modifica", std::nullopt, ""},
    {"Modifica", "Magazzino macchine...", "Gestione magazzino macchine"},
    {"Modifica", "Magazzino materiali di consumo...", "Gestione magazzino materiali di consumo"},
    {"Modifica", "Magazzino materie prime...", "Gestione magazzino materie prime"},
    {"Visualizza", "Valore aziendale...", "Stampa valore aziendale"},
    {"Servizio", "Manutenzione archivi", "Compatta gli archivi e ricostruisce gli indici"},
    {"Servizio", std::nullopt, ""},
    {"Servizio", "Imposta stampante...", "Seleziona la stampante"},
    {"Servizio", std::nullopt, ""},
    {"Servizio", "Salvataggio dati...", "Salva tutti gli archivi"},
    {"Servizio", "Ripristino dati...", "Ricarica tutti gli archivi"},
    {"?", "Informazioni", "Visualizza informazioni sul programma"},
};

// One expected tool-bar button: the bitmap resource its image must match, whether it starts a
// group, its tooltip and its caption.
struct ButtonRow {
    const char* bitmap;
    bool group;
    const char* tooltip;
    const char* caption;
};

// Buttons are listed in their order on the bar. Four of the eight start a group.
const ButtonRow kButtons[] = {
    {"PRODUZIONI", false, "Produzioni", "Produzioni"},
    {"CONTRIBUTI", true, "Contributi statali", "Contributi"},
    {"OFFICINA", true, "Macchinari officina", "Macchinari"},
    {"GUASTI", false, "Riparazioni", "Riparazioni"},
    {"MAGMACC", true, "Magazzino macchine", "Macchine"},
    {"MAGCONS", false, "Magazzino materiali di consumo", "Materiali"},
    {"MAGPRIM", false, "Magazzino materie prime", "Materie"},
    {"VALOREAZ", true, "Stampa valore aziendale", "Valore"},
};

// Reads the bar back: one row per entry of each submenu, the message as highlighting shows it.
std::vector<MenuRow> ReadMenus(TWindow* w, std::vector<std::string>& texts, std::vector<std::string>& msgs) {
    std::vector<MenuRow> rows;
    // This is null when the window's message bar is not a TMsgBar. Every message is then read as
    // "?", so the message checks fail rather than dereferencing null.
    auto* bar = dynamic_cast<TMsgBar*>(w->oMsgBar);
    for (const auto& top : kolu::kit::MenuEntries(w->oMenu->hMenu)) {
        EXPECT_NE(top.popup, 0) << top.text;
        for (const auto& e : kolu::kit::MenuEntries(top.popup)) {
            // texts, msgs and rows grow together, one element per submenu entry, so the three stay
            // parallel by index.
            texts.push_back(top.text);
            if (e.separator) {
                msgs.push_back("");
                rows.push_back({nullptr, std::nullopt, ""});
                continue;
            }
            // Highlights the item as the pointer would: the low word is the item id, there are no
            // flags, and lParam is the submenu. SendMessage is synchronous, so cMsg is read after
            // the bar has handled it.
            SendMessage(w->hWnd, WM_MENUSELECT, MAKEWPARAM(int(e.id), 0), LPARAM(top.popup));
            msgs.push_back(bar ? bar->cMsg : "?");
            // The menu title and message stay out of the row. The caller compares them through
            // texts and msgs, and the row's menu field stays null.
            rows.push_back({nullptr, e.text, ""});
            EXPECT_TRUE(e.enabled) << e.text;
            EXPECT_FALSE(e.checked) << e.text;
        }
        // Back on a submenu header: the bar's default message.
        SendMessage(w->hWnd, WM_MENUSELECT, MAKEWPARAM(0, MF_POPUP), LPARAM(w->oMenu->hMenu));
        EXPECT_EQ(bar ? bar->cMsg : "?", "") << top.text;
    }
    return rows;
}

}  // namespace

// Runs the whole program in a scratch folder and inspects its main window from a timer while the
// program's event loop runs. It then closes that window so the run can return.
TEST(MainMenu, MenusAndToolBarAreTheProgramsTables) {
    char pattern[] = "/tmp/kolu_menu_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // data becomes the working directory, and temp is where the TEMP variable resolves through the
    // drive map set below.
    const std::string root = pattern, data = root + "/DATI", temp = root + "/TEMP";
    fs::create_directories(data);
    fs::create_directories(temp);
    const fs::path oldCwd = fs::current_path();
    const std::string oldFormat = kolu::DateFormat();
    kolu::ErrorHandlerScope handler;  // the program installs its own
    const char* temp0 = std::getenv("TEMP");
    const std::optional<std::string> oldTemp = temp0 ? std::optional<std::string>(temp0) : std::nullopt;
    // Maps drive C to the scratch root, so "C:\TEMP" names root/TEMP.
    kolu::os::SetDriveMap("C=" + root);
    ::setenv("TEMP", "C:\\TEMP", 1);
    fs::current_path(data);

    kolu::kit::EnsureApp();
    bool checked = false;
    std::vector<std::string> menuOf, msgs;
    std::vector<MenuRow> rows;
    std::vector<std::string> menuTitles;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer keeps firing until it is stopped after the run. checked limits the inspection
        // to one pass, and the poll waits until ACS_TEMP has been set.
        if (checked || ACS_TEMP.empty()) return;
        for (QWidget* q : QApplication::topLevelWidgets()) {
            if (!q->isVisible() || q->windowTitle() != QStringLiteral("KOLU - Velmora")) continue;
            TWindow* w = TWindow::FromHandle(kolu::kit::HandleOf(q));
            // When the top-level widget carries no TWindow, the window behind its first child
            // widget is tried instead.
            if (!w) w = TWindow::FromHandle(kolu::kit::HandleOf(q->findChild<QWidget*>()));
            if (!w || !w->oMenu) continue;
            checked = true;
            for (const auto& top : kolu::kit::MenuEntries(w->oMenu->hMenu)) menuTitles.push_back(top.text);
            rows = ReadMenus(w, menuOf, msgs);
            ASSERT_NE(w->oBar, nullptr);
            std::vector<TBtnBmp*> buttons;
            // Only TBtnBmp controls count, taken in the bar's control order; any other control
            // between them is skipped.
            for (TControl* c : w->oBar->aControls)
                if (auto* b = dynamic_cast<TBtnBmp*>(c)) buttons.push_back(b);
            ASSERT_EQ(buttons.size(), std::size(kButtons));
            for (size_t i = 0; i < buttons.size(); ++i) {
                SCOPED_TRACE(kButtons[i].caption);
                EXPECT_EQ(buttons[i]->cCaption, kButtons[i].caption);
                EXPECT_EQ(buttons[i]->cToolTip, kButtons[i].tooltip);
                EXPECT_EQ(buttons[i]->lGroup, kButtons[i].group);
                // Compares decoded images rather than handles. The resource is loaded afresh and
                // freed after the comparison.
                HBITMAP h = LoadBitmap(kButtons[i].bitmap);
                EXPECT_EQ(kolu::kit::BitmapImage(buttons[i]->hBitmap1), kolu::kit::BitmapImage(h));
                DeleteObject(h);
            }
            // Closing the main window is what lets RunFarmProgram return below.
            q->close();
        }
    });
    // Polls every 20 ms, within the program's own event loop.
    poll.start(20);
    EXPECT_EQ(kolu::RunFarmProgram(), 0);
    poll.stop();
    ASSERT_TRUE(checked);

    EXPECT_EQ(menuTitles, (std::vector<std::string>{"Modifica", "Visualizza", "Servizio", "?"}));
    // Separators compare as nullopt against nullopt. A missing or extra separator therefore shifts
    // every later index and shows at the first mismatch, e.g. index 1, the first Modifica
    // separator.
    ASSERT_EQ(rows.size(), std::size(kMenus));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menuOf[i], kMenus[i].menu);
        EXPECT_EQ(rows[i].item, kMenus[i].item);
        EXPECT_EQ(msgs[i], kMenus[i].msg);
    }

    // Puts back the working directory, date format, drive map and TEMP value recorded before the
    // run.
    fs::current_path(oldCwd);
    kolu::SetDateFormat(oldFormat);
    kolu::os::SetDriveMap("");
    if (oldTemp) ::setenv("TEMP", oldTemp->c_str(), 1);
    else ::unsetenv("TEMP");
    std::error_code ec;
    fs::remove_all(root, ec);
}
