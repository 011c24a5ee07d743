// A small form with an entry field and the button that drops its lookup list over the consumables
// warehouse table (built as the program builds it, with accented names), on a real X server.
// Prints "ready" once the form shows; "list <x> <y> <w> <h> <row height>" each time a list opens
// with its grid's screen rectangle; "field [<text>] [<price>]" each time what the two fields show
// changes; "change [<field>] [<code>]" each time the field's change action runs; ends when the
// form closes or the scenario ends it.
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "core/taso.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/resources.h"
#include "platform/os/path.h"
#include "records/kolu.h"
#include "runtime/cp1252.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"
#include "warehouse.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

const char* const kRows[][3] = {
    {"Concime azotato granulare", "120", "18.50"}, {"Gasolio agricolo", "2500", "1.12"},
    {"Sementi di qualità certificata", "40", "96.00"}, {"Zolfo ventilato", "300", "0.85"},
    {"Rame ossicloruro", "75", "7.40"},            {"Fertilizzante più fogliare", "60", "12.30"},
    {"Diserbante pre-emergenza", "25", "31.00"},   {"Olio idraulico", "80", "4.60"},
    {"Filo per legature", "500", "0.30"},          {"Teli pacciamatura", "12", "55.00"},
    {"Ammendante compostato", "900", "0.09"},      {"Calce viva", "150", "0.40"},
    {"Nitrato ammonico", "400", "0.62"},           {"Perfosfato minerale", "350", "0.48"},
    {"Solfato di potassio", "200", "0.95"},        {"Urea agricola", "600", "0.55"},
    {"Grasso lubrificante", "30", "6.20"},         {"Liquido antigelo", "45", "3.10"},
    {"Spago per rotoballe", "90", "2.75"},         {"Àncora per tunnel", "64", "2.10"},
};

std::string Utf8(const std::string& s) { return kolu::Cp1252ToUtf8(s); }

}  // namespace

int main() {
    // The warehouse table, its names upper-cased as the forms store them.
    const std::string dir = screenshot::ScratchWarehouse("ui_lookup", kRows, [](const std::string& n) { return UPPER(n); });
    if (dir.empty()) return 1;
    std::filesystem::create_directory(dir + "/SESS");
    SETTEMP("C:\\SESS\\");
    db::WorkArea& a = db::Current();
    db::OrdCondSet(a, "!DELETED()", db::CompileBlock("!DELETED()"), false);
    ORDBUILD("MAGCONS", "", "FIELD -> materiale", Value());
    DBCLOSE();

    kolu::kit::AddResource("SCELTA", "RC",
                           "SCELTA DIALOG 0, 0, 230, 80\n"
                           "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME\n"
                           "CAPTION \"Scelta del materiale\"\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           " LTEXT \"Materiale:\", -1, 10, 12, 40, 10\n"
                           " EDITTEXT 101, 50, 10, 150, 13, ES_AUTOHSCROLL\n"
                           " PUSHBUTTON \"...\", 102, 202, 10, 14, 13\n"
                           " LTEXT \"Prezzo:\", -1, 10, 32, 40, 10\n"
                           " EDITTEXT 103, 50, 30, 50, 13, ES_RIGHT | ES_AUTOHSCROLL\n"
                           " CONTROL \"\", -1, \"Static\", SS_ETCHEDHORZ, 0, 52, 230, 1\n"
                           " PUSHBUTTON \"&Conferma\", 201, 10, 60, 40, 15\n"
                           " PUSHBUTTON \"&Annulla\", 202, 55, 60, 40, 15\n"
                           "END\n");
    TDialog* dlg = TDialog::New("", "SCELTA");
    Value cMateriale = PADR("", 30), nPrezzo = 0.0;
    TGet* field = nullptr;
    TGet* price = nullptr;
    field = TGet::ReDefine(101, kolu::Bind(cMateriale), dlg, 0, "@!", {}, {}, {}, nullptr, nullptr, "", false, {},
                           kolu::Action([&] {
                               const Value code = field->cCode;
                               if (code.isNumber()) {
                                   nPrezzo = code;
                                   price->Refresh();
                               }
                               std::printf("change [%s] [%s]\n", Utf8(RTRIM(cMateriale.text())).c_str(),
                                           code.isNumber() ? STR(code, 7, 2).c_str() : "");
                               std::fflush(stdout);
                           }));
    price = TGet::ReDefine(103, kolu::Bind(nPrezzo), dlg, 0, "@E 9,999.99");
    TButton* button = nullptr;
    button = TButton::ReDefine(102, kolu::Action([&] {
                                   DBCOMBO("MAGCONS", "MAGCONS", {}, {}, {}, {}, "MATERIALE", Value("PREZZO"), field,
                                           button, {}, {}, {}, true, {});
                               }),
                               dlg);
    TButton::ReDefine(201, kolu::Action([&] { dlg->End(1); }), dlg);
    TButton::ReDefine(202, kolu::Action([&] { dlg->End(2); }), dlg);

    // Reports each list that opens: the grid that has the focus in a window other than the form.
    QTimer watch;
    HWND reported = 0;
    std::string shown = "\x01", shownPrice = "\x01";
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // What the two fields show, whenever it changed.
        if (field->hWnd && price->hWnd &&
            (GetWindowText(field->hWnd) != shown || GetWindowText(price->hWnd) != shownPrice)) {
            shown = GetWindowText(field->hWnd);
            shownPrice = GetWindowText(price->hWnd);
            std::printf("field [%s] [%s]\n", Utf8(shown).c_str(), Utf8(shownPrice).c_str());
            std::fflush(stdout);
        }
        auto* g = dynamic_cast<TWBrowse*>(TWindow::FromHandle(GetFocus()));
        if (!g || g->oWnd == dlg || g->hWnd == reported || !g->IsVisible()) return;
        if (g->nWidth() != g->oWnd->nWidth() - 2) return;  // not yet fitted to the list
        reported = g->hWnd;
        HDC dc = GetDC(g->hWnd);
        SelectObject(dc, g->oFont->hFont);
        const int r = GETTEXTHEIGHT(g->hWnd, dc) + 1;
        ReleaseDC(g->hWnd, dc);
        RECT rc{};
        GetWindowRect(g->hWnd, &rc);
        std::printf("list %ld %ld %ld %ld %d\n", long(rc.left), long(rc.top), long(rc.right - rc.left),
                    long(rc.bottom - rc.top), r);
        std::fflush(stdout);
    });
    watch.start(50);

    TDialog::Activation act;
    act.lCentered = true;
    act.lResize16 = true;
    act.bStart = kolu::Action([] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int result = dlg->Activate(act);
    std::printf("closed %d\n", result);
    delete dlg;
    CLOSEALL();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
