// A list grid on a real X server: the consumables warehouse table (built as the program builds
// it, with accented names) in a list dialog like the record forms'. Prints "ready" and the
// position of the grid's rows in the grid once shown, then "current <name>" after every move of
// the current row, and ends when the dialog closes or the scenario ends it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/taso.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/resources.h"
#include "platform/os/path.h"
#include "records/kolu.h"
#include "runtime/cp1252.h"
#include "runtime/xbase.h"
#include "ui/wbrowse.h"
#include "warehouse.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

const char* const kRows[][3] = {
    {"Concime azotato granulare", "120", "18.50"},   {"Gasolio agricolo", "2500", "1.12"},
    {"Sementi di qualità certificata", "40", "96.00"}, {"Zolfo ventilato", "300", "0.85"},
    {"Rame ossicloruro", "75", "7.40"},              {"Fertilizzante più fogliare", "60", "12.30"},
    {"Diserbante pre-emergenza", "25", "31.00"},     {"Olio idraulico", "80", "4.60"},
    {"Filo per legature", "500", "0.30"},            {"Teli pacciamatura", "12", "55.00"},
    {"Ammendante compostato", "900", "0.09"},        {"Calce viva", "150", "0.40"},
    {"Nitrato ammonico", "400", "0.62"},             {"Perfosfato minerale", "350", "0.48"},
    {"Solfato di potassio", "200", "0.95"},          {"Urea agricola", "600", "0.55"},
    {"Grasso lubrificante", "30", "6.20"},           {"Liquido antigelo", "45", "3.10"},
    {"Spago per rotoballe", "90", "2.75"},           {"Mangime per vitelli età < 6 mesi", "700", "0.71"},
    {"Acaricida però selettivo", "8", "64.00"},      {"Insetticida ad azione rapida", "14", "42.50"},
    {"Trappole cromotropiche", "100", "1.20"},       {"Bacinelle per semina", "250", "0.35"},
    {"Vermicompost città verde", "70", "5.90"},      {"Àncora per tunnel", "64", "2.10"},
    {"Rete antigrandine", "6", "180.00"},            {"Guanti da lavoro", "40", "2.40"},
};

}  // namespace

int main() {
    // The warehouse table with its index as the maintenance builds it.
    const std::string dir = screenshot::ScratchWarehouse("ui_grid", kRows);
    if (dir.empty()) return 1;
    db::WorkArea& a = db::Current();
    db::OrdCondSet(a, "!DELETED()", db::CompileBlock("!DELETED()"), false);
    ORDBUILD("MAGCONS", "", "FIELD -> materiale", Value());
    a.goTop();

    kolu::kit::AddResource("MAGCONS", "RC",
                           "MAGCONS DIALOG 0, 0, 300, 250\n"
                           "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME\n"
                           "CAPTION \"Magazzino materiali di consumo\"\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           " CONTROL \"\", 101, \"TWBrowse\", WS_BORDER | WS_VSCROLL | WS_TABSTOP, 10, 10, 280, 205\n"
                           " CONTROL \"\", -1, \"Static\", SS_ETCHEDHORZ, 0, 222, 300, 1\n"
                           " PUSHBUTTON \"&Chiudi\", 201, 10, 230, 40, 15\n"
                           " PUSHBUTTON \"&Aggiungi\", 202, 55, 230, 40, 15\n"
                           " PUSHBUTTON \"&Modifica\", 203, 100, 230, 40, 15\n"
                           " PUSHBUTTON \"&Elimina\", 204, 145, 230, 40, 15\n"
                           "END\n");
    TDialog* dlg = TDialog::New("", "MAGCONS");
    TWBrowse* brw = nullptr;
    brw = TWBrowse::ReDefine(
        101,
        Value::callback([&a](const std::vector<Value>&) {
            return Value::array({a.fieldGet(0), TRANSFORM(a.fieldGet(1), "@E 9,999,999"),
                                 TRANSFORM(a.fieldGet(2), "@E 9,999.99"), ""});
        }),
        dlg, {"Materiale", "Giacenza", "Prezzo", ""}, {210, 70, 70, 0},
        Value::callback([&a](const std::vector<Value>&) {
            std::printf("current %s\n", kolu::Cp1252ToUtf8(ALLTRIM(a.fieldGet(0).text())).c_str());
            std::fflush(stdout);
            return Value();
        }));
    brw->aJustify = {false, true, true, false};
    brw->nColOrder = 1;
    KEYSEARCH();
    brw->bKeyChar = Value::callback([&brw](const std::vector<Value>& k) {
        KEYSEARCH(brw, int(k[0].num()));
        return Value();
    });
    TDialog::Activation act;
    act.lCentered = true;
    act.lResize16 = true;
    act.bStart = Value::callback([&](const std::vector<Value>&) {
        // Where a driver clicks: the middle of the first column of screen rows 1 and 6.
        int h = 0;
        {
            HDC dc = GetDC(brw->hWnd);
            SelectObject(dc, brw->oFont->hFont);
            h = GETTEXTHEIGHT(brw->hWnd, dc);
            ReleaseDC(brw->hWnd, dc);
        }
        // Offsets in the grid: where the grid stands on the screen is the driver's to read.
        for (int row : {1, 6}) std::printf("row%d %d %d\n", row, 60, row * (h + 1) + (h + 1) / 2);
        std::printf("ready\n");
        std::fflush(stdout);
        return Value();
    });
    TButton::ReDefine(201, Value::callback([&](const std::vector<Value>&) {
                          dlg->End(1);
                          return Value();
                      }),
                      dlg);
    dlg->Activate(act);
    std::printf("closed\n");
    delete dlg;
    CLOSEALL();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
