// An edit form with a field of every picture the record forms use and a combo box, run on a real
// X server and typed into with real X input (xdotool). Prints "ready" and then, for each field, its
// id and the screen point at its centre; when the form closes it prints the result and every
// value, one per line.
#include <cstdio>
#include <memory>

#include "core/tasoform.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/resources.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/combobox.h"
#include "ui/tget.h"

using kolu::Value;

namespace {

// One form row: the control id shared by the resource script and the TGet, the label placed left
// of it, the picture handed to the TGet, and the value the TGet is bound to. The value is read
// back from here after the dialog closes.
struct Field {
    int id;
    const char* label;
    const char* picture;
    Value value;
};

}  // namespace

int main() {
    // Set before any control or output uses dates, so the date field and the DTOC in the final
    // printout both follow the dd/mm/yy format.
    kolu::SetDateFormat("dd/mm/yy");
    kolu::SetEpoch(1980);
    std::string rc =
        "FORMTUTTI DIALOG 0, 0, 230, 290\n"
        "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME\n"
        "FONT 8, \"MS Sans Serif\"\n"
        "BEGIN\n";
    Field fields[] = {
        {101, "Nome:", "@!", Value(PADR("", 30))},
        {102, "Data:", "", Value(kolu::Date{})},
        {103, "Vendita:", "@E 999,999.99", Value(1234.5)},
        {104, "Importo:", "@E 99,999.99", Value(0.0)},
        {105, "Prezzo:", "@E 9,999.99", Value(0.0)},
        {106, "Costo:", "@E 999.99", Value(0.0)},
        {107, "Giacenza:", "@E 9,999", Value(0.0)},
        {108, "Scorta:", "@E 999", Value(0.0)},
        {109, "Ettari:", "99", Value(0.0)},
        {110, "Ore:", "@9", Value(0.0)},
    };
    // Rows are 20 dialog units apart from y = 10, so the ten fields end with the combo row at y =
    // 210. That leaves room above the separator at 263 and the buttons at 270 in the 290-high
    // dialog.
    int y = 10;
    for (const Field& f : fields) {
        // Only text values get the wide 160-unit box; numbers and the date get 60. Only numbers
        // are right-aligned, so the date field stays left-aligned.
        const bool text = f.value.isText();
        rc += "  LTEXT \"" + std::string(f.label) + "\", -1, 10, " + std::to_string(y + 1) + ", 45, 10\n";
        rc += "  EDITTEXT " + std::to_string(f.id) + ", 55, " + std::to_string(y) + ", " + (text ? "160" : "60") +
              ", 13, " + (f.value.isNumber() ? "ES_RIGHT | " : "") + "ES_AUTOHSCROLL\n";
        y += 20;
    }
    rc += "  LTEXT \"Macchina:\", -1, 10, " + std::to_string(y + 1) + ", 45, 10\n";
    rc += "  CONTROL \"\", 111, \"COMBOBOX\", 0x50210003, 55, " + std::to_string(y) + ", 170, 60\n";
    rc += "  CONTROL \"\", -1, \"STATIC\", SS_ETCHEDHORZ | WS_CHILD | WS_VISIBLE, 0, 263, 230, 1\n";
    rc += "  PUSHBUTTON \"&Conferma\", 201, 10, 270, 40, 15\n";
    rc += "  PUSHBUTTON \"&Annulla\", 202, 55, 270, 40, 15\n";
    rc += "END\n";
    kolu::kit::AddResource("FORMTUTTI", "RC", rc);

    std::unique_ptr<TDialog> oDlg(TDialog::New("Aggiungi", "FORMTUTTI", nullptr, "oDlg"));
    oDlg->lModify = false;
    oDlg->lHelpIcon = false;
    // One value is handed to every TGet and to the combo as their last argument, so all eleven
    // controls share it.
    const Value changed = kolu::SetModify(oDlg.get());
    for (Field& f : fields) {
        TGet* g = TGet::ReDefine(f.id, kolu::Bind(f.value), oDlg.get(), 0, f.picture, {}, {}, {}, nullptr, nullptr,
                                 "", false, {}, changed);
        // Only the name field and the combo get a Cargo; the other nine fields have none.
        if (f.id == 101) g->Cargo = kolu::NotEmpty(f.value);
    }
    Value cMacchina = std::string();
    // Padded to 30 like the name field, so the combo items and the name share one width.
    Value aItems = Value::array({Value(PADR("TRATTORE", 30)), Value(PADR("MIETITREBBIA", 30)), Value(PADR("ARATRO", 30))});
    TComboBox* cb = TComboBox::ReDefine(111, kolu::Bind(cMacchina), aItems, oDlg.get(), 0, {}, changed);
    cb->Cargo = kolu::NotEmpty(cMacchina);
    kolu::FormButtons(oDlg.get());

    TDialog::Activation a = kolu::FormActivation(oDlg.get(), true);
    TDialog* dlg = oDlg.get();
    // Prints screen coordinates from GetWindowRect, not dialog units. The driver can click the
    // printed centres directly.
    a.bStart = kolu::Action([dlg] {
        std::printf("ready\n");
        for (TControl* c : dlg->aControls) {
            // Skips the labels (id -1), the buttons and any control without a window, so only ids
            // 101 to 111 are printed.
            if (!c->hWnd || c->nId < 101 || c->nId > 111) continue;
            RECT rc;
            GetWindowRect(c->hWnd, &rc);
            std::printf("field %d %d %d\n", c->nId, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        }
        RECT rc;
        // The confirm button is outside the 101 to 111 range, so its centre is looked up
        // separately from the dialog window.
        GetWindowRect(GetDlgItem(dlg->hWnd, 201), &rc);
        std::printf("field 201 %d %d\n", (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        std::fflush(stdout);
    });
    const int n = oDlg->Activate(a);
    std::printf("result %d\n", n);
    for (const Field& f : fields) {
        // Numbers are printed with two decimals and dates through DTOC in the format set above;
        // everything else prints as its text.
        const std::string t = f.value.isNumber() ? kolu::FixedText(f.value.num(), 2)
                              : f.value.isDate() ? DTOC(f.value.date())
                                                 : f.value.text();
        std::printf("value %d [%s]\n", f.id, t.c_str());
    }
    std::printf("value 111 [%s]\n", cMacchina.text().c_str());
    std::fflush(stdout);
    return 0;
}
