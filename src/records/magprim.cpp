// The raw-materials warehouse: materials with their stock, unit price and minimum stock.
#include "records/magprim.h"

#include "core/trace.h"
#include "records/forms.h"
#include "records/lib.h"

using kolu::records::Warehouse;
using kolu::records::WarehouseField;

namespace magprim {

// Unlike the consumables warehouse, stock and minimum here are amounts with two decimals (@E
// 999.99), as a phase's raw materials are taken as quantity times hectares, which need not be
// whole. Name first, as the form orders them; SCORTA alone may be left empty.
const Warehouse kWarehouse = {
    .cTable = "MAGPRIM",
    .cEditForm = "MAGPRIM2",
    .aFields = {
        {"MATERIALE", {.nId = 101, .cVarName = "mate", .cPicture = "@!"}, "MATERIALE", 283, WarehouseField::Text},
        {"GIACENZA", {.nId = 102, .cVarName = "giac", .cPicture = "@E 999.99"}, "GIAC", 48, WarehouseField::Amount},
        {"PREZZO", {.nId = 103, .cVarName = "prez", .cPicture = "@E 9,999.99"}, "PREZZO", 66, WarehouseField::Amount},
        {"SCORTA", {.nId = 104, .cVarName = "scor", .cPicture = "@E 999.99", .lRequired = false}, "SCORT", 48,
         WarehouseField::Amount},
    },
    .cStock = "GIACENZA",
    .cDuplicate = "Materiale già presente.",
};

void MAGPRIM2(bool lAdd) {
    KOLU_FUNCTION();
    kolu::records::WarehouseDialog(kWarehouse, lAdd);
}

}  // namespace magprim

void MAGPRIM() {
    KOLU_FUNCTION();
    // Table, fields and forms all come from kWarehouse.
    kolu::records::WarehouseList(magprim::kWarehouse);
}
