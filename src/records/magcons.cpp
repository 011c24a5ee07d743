// The consumables warehouse: materials with their stock, unit price and minimum stock.
#include "records/magcons.h"

#include "core/trace.h"
#include "records/forms.h"
#include "records/lib.h"

using kolu::records::Warehouse;
using kolu::records::WarehouseField;

namespace magcons {

// Fields in form order, name first; stock and minimum are whole numbers (Num, @E 9,999) and the
// price an amount. SCORTA alone may be left empty. cStock names GIACENZA, the field the movements
// change.
const Warehouse kWarehouse = {
    .cTable = "MAGCONS",
    .cEditForm = "MAGCONS2",
    .aFields = {
        {"MATERIALE", {.nId = 101, .cVarName = "mate", .cPicture = "@!"}, "MATERIALE", 283, WarehouseField::Text},
        {"GIACENZA", {.nId = 102, .cVarName = "giac", .cPicture = "@E 9,999", .lMinus = true}, "GIAC", 48,
         WarehouseField::Num},
        {"PREZZO", {.nId = 103, .cVarName = "prez", .cPicture = "@E 999.99"}, "PREZZO", 66, WarehouseField::Amount},
        {"SCORTA", {.nId = 104, .cVarName = "scor", .cPicture = "@E 9,999", .lRequired = false}, "SCORT", 48,
         WarehouseField::Num},
    },
    .cStock = "GIACENZA",
    .cDuplicate = "Materiale già presente.",
};

void MAGCONS2(bool lAdd) {
    KOLU_FUNCTION();
    kolu::records::WarehouseDialog(kWarehouse, lAdd);
}

}  // namespace magcons

void MAGCONS() {
    KOLU_FUNCTION();
    // The list and its dialog both take their table, fields and forms from kWarehouse, so a field
    // changed there changes both.
    kolu::records::WarehouseList(magcons::kWarehouse);
}
