// The machine warehouse: machines with their hourly cost, value and residual value.
#include "records/magmacc.h"

#include "core/taso.h"
#include "core/tasoform.h"
#include "core/trace.h"
#include "engine/workarea.h"
#include "records/lib.h"
#include "runtime/xbase.h"

using kolu::Value;
using kolu::records::AmountCell;
using kolu::records::EditField;
using kolu::records::ListDialog;
using kolu::records::ListForm;
using kolu::records::NumCell;
using kolu::records::RecordDialog;
using kolu::records::TextCell;

namespace magmacc {

bool Save(bool lAdd, const std::vector<Value>& aValues, bool lStockChanged) {
    return kolu::records::SaveUnique(
        lAdd,
        {{"MACCHINA", aValues.at(0)}, {"COSTO", aValues.at(1)}, {"VALORE", aValues.at(2)}, {"RESIDUO", aValues.at(3)}},
        "RESIDUO", lStockChanged, "Macchina già presente.");
}

}  // namespace magmacc

namespace magmacc {

// A duplicate name opens the form again with the values as typed, as a failed disk test does.
void MAGMACC2(bool lAdd) {
    KOLU_FUNCTION();
    if (!lAdd && kolu::db::Current().eof()) return;
    std::vector<Value> aValues = lAdd ? std::vector<Value>{Value(SPACE(30)), Value(0), Value(0), Value(0)}
                                      : kolu::records::Load({"MACCHINA", "COSTO", "VALORE", "RESIDUO"});
    const Value nLoaded = aValues[3];
    // A residual value above the value is refused; 0 or below is accepted.
    const Value residuo =
        Value::callback([&aValues](const std::vector<Value>&) { return Value(aValues[2].num() >= aValues[3].num()); });
    EditField valore{.nId = 103, .cVarName = "valo", .cPicture = "@E 999,999.99"};
    if (lAdd)  // a new machine starts with its full value as residual value
        valore.lostFocus = [&aValues](TDialog* oDlg) {
            aValues[3] = aValues[2];
            REFRESHALL(oDlg);
        };
    const std::vector<EditField> aFields = {
        {.nId = 101, .cVarName = "macc", .cPicture = "@!"},
        {.nId = 102, .cVarName = "cost", .cPicture = "@E 9,999.99"},
        valore,
        {.nId = 104, .cVarName = "resi", .cPicture = "@E 999,999.99", .bRule = residuo, .lMinus = true},
    };
    while (RecordDialog("MAGMACC2", lAdd, aFields, aValues))
        if (Save(lAdd, aValues, aValues[3].num() != nLoaded.num())) return;
}

}  // namespace magmacc

void MAGMACC() {
    KOLU_FUNCTION();
    ListForm f;
    f.cTable = "MAGMACC";
    f.cTemplate = "MAGMACC";
    f.aColumns = {
        {"MACCHINA", [] { return TextCell("MACCHINA"); }, 281, false},
        {"COSTO", [] { return AmountCell("COSTO"); }, 65, true},
        {"VALORE", [] { return AmountCell("VALORE"); }, 80, true},
        {"RESIDUO", [] { return AmountCell("RESIDUO"); }, 80, true},
    };
    f.edit = magmacc::MAGMACC2;
    f.remove = [] { DELREC(); };
    ListDialog(f);
}
