// The list grid's in-place cell editor on a real X server: the consumables warehouse table in a
// list dialog whose double-click (and Enter) edits the name of the current row with EDCOL.
// Prints "ready" and the position of the name cells of rows 1 and 2 in the grid once shown, "current
// <name>" after every move of the current row, and "edcol <true|false> <name>" after each edit;
// ends when the dialog closes or the scenario ends it.
#include <cstdio>
#include <filesystem>

#include "ui/drawing.h"
#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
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
    {"Concime azotato granulare", "120", "18.50"}, {"Gasolio agricolo", "2500", "1.12"},
    {"Sementi di qualità", "40", "96.00"},        {"Zolfo ventilato", "300", "0.85"},
    {"Rame ossicloruro", "75", "7.40"},           {"Olio idraulico", "80", "4.60"},
};

void Say(const std::string& line) {
    std::printf("%s\n", kolu::Cp1252ToUtf8(line).c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    const std::string dir = screenshot::ScratchWarehouse("ui_celledit", kRows);
    if (dir.empty()) return 1;
    db::WorkArea& a = db::Current();
    a.goTop();

    kolu::kit::AddResource("CELLEDIT", "RC",
                           "CELLEDIT DIALOG 0, 0, 300, 160\n"
                           "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME\n"
                           "CAPTION \"Magazzino materiali di consumo\"\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           " CONTROL \"\", 101, \"TWBrowse\", WS_BORDER | WS_VSCROLL | WS_TABSTOP, 10, 10, 280, 115\n"
                           " PUSHBUTTON \"&Chiudi\", 201, 10, 135, 40, 15\n"
                           "END\n");
    TDialog* dlg = TDialog::New("", "CELLEDIT");
    TWBrowse* brw = nullptr;
    brw = TWBrowse::ReDefine(
        101,
        Value::callback([&a](const std::vector<Value>&) {
            return Value::array({a.fieldGet(0), TRANSFORM(a.fieldGet(1), "@E 9,999,999"),
                                 TRANSFORM(a.fieldGet(2), "@E 9,999.99"), ""});
        }),
        dlg, {"Materiale", "Giacenza", "Prezzo", ""}, {210, 70, 70, 0},
        Value::callback([&a](const std::vector<Value>&) {
            Say("current " + ALLTRIM(a.fieldGet(0).text()));
            return Value();
        }),
        Value::callback([&](const std::vector<Value>&) {
            const bool done = EDCOL(brw, false, "@!");
            Say(std::string("edcol ") + (done ? "true " : "false ") + ALLTRIM(a.fieldGet(0).text()));
            return Value();
        }));
    brw->aJustify = {false, true, true, false};
    brw->lCellStyle = true;
    TDialog::Activation act;
    act.lCentered = true;
    act.lResize16 = true;
    act.bStart = Value::callback([&](const std::vector<Value>&) {
        // Where a driver double-clicks: the name cells of screen rows 1 and 2.
        int h = 0;
        {
            HDC dc = GetDC(brw->hWnd);
            SelectObject(dc, brw->oFont->hFont);
            h = GETTEXTHEIGHT(brw->hWnd, dc);
            ReleaseDC(brw->hWnd, dc);
        }
        // Offsets in the grid: a window manager may still move the dialog after this.
        for (int row : {1, 2}) std::printf("row%d %d %d\n", row, 60, row * (h + 1) + (h + 1) / 2);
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
