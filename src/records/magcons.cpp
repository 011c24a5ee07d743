// The consumables warehouse: materials with their stock, unit price and minimum stock.
#include "records/magcons.h"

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

namespace magcons {

bool Save(bool lAdd, const std::vector<Value>& aValues, bool lStockChanged) {
    return kolu::records::SaveUnique(lAdd,
                                     {{"MATERIALE", aValues.at(0)},
                                      {"GIACENZA", aValues.at(1)},
                                      {"PREZZO", aValues.at(2)},
                                      {"SCORTA", aValues.at(3)}},
                                     "GIACENZA", lStockChanged, "Materiale già presente.");
}

}  // namespace magcons

namespace magcons {

// A duplicate name opens the form again with the values as typed, as a failed disk test does.
void MAGCONS2(bool lAdd) {
    KOLU_FUNCTION();
    if (!lAdd && kolu::db::Current().eof()) return;
    std::vector<Value> aValues = lAdd ? std::vector<Value>{Value(SPACE(30)), Value(0), Value(0), Value(0)}
                                      : kolu::records::Load({"MATERIALE", "GIACENZA", "PREZZO", "SCORTA"});
    const Value nLoaded = aValues[1];
    const std::vector<EditField> aFields = {
        {.nId = 101, .cVarName = "mate", .cPicture = "@!"},
        {.nId = 102, .cVarName = "giac", .cPicture = "@E 9,999", .lMinus = true},
        {.nId = 103, .cVarName = "prez", .cPicture = "@E 999.99"},
        {.nId = 104, .cVarName = "scor", .cPicture = "@E 9,999", .lRequired = false},
    };
    while (RecordDialog("MAGCONS2", lAdd, aFields, aValues))
        if (Save(lAdd, aValues, aValues[1].num() != nLoaded.num())) return;
}

}  // namespace magcons

void MAGCONS() {
    KOLU_FUNCTION();
    ListForm f;
    f.cTable = "MAGCONS";
    f.cTemplate = "MAGCONS";
    f.aColumns = {
        {"MATERIALE", [] { return TextCell("MATERIALE"); }, 283, false},
        {"GIAC", [] { return NumCell("GIACENZA"); }, 48, true},
        {"PREZZO", [] { return AmountCell("PREZZO"); }, 66, true},
        {"SCORT", [] { return NumCell("SCORTA"); }, 48, true},
    };
    f.edit = magcons::MAGCONS2;
    f.remove = [] { DELREC(); };
    ListDialog(f);
}
