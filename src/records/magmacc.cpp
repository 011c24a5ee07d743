// The machine warehouse: machines with their hourly cost, value and residual value.
#include "records/magmacc.h"

#include "core/trace.h"
#include "records/forms.h"
#include "records/lib.h"

using kolu::records::Warehouse;
using kolu::records::WarehouseField;
using kolu::records::WarehouseValues;

namespace magmacc {

const Warehouse kWarehouse = {
    .cTable = "MAGMACC",
    .cEditForm = "MAGMACC2",
    .aFields = {
        {"MACCHINA", {.nId = 101, .cVarName = "macc", .cPicture = "@!"}, "MACCHINA", 281, WarehouseField::Text},
        {"COSTO", {.nId = 102, .cVarName = "cost", .cPicture = "@E 9,999.99"}, "COSTO", 65, WarehouseField::Amount},
        {"VALORE", {.nId = 103, .cVarName = "valo", .cPicture = "@E 999,999.99"}, "VALORE", 80,
         WarehouseField::Amount},
        {"RESIDUO", {.nId = 104, .cVarName = "resi", .cPicture = "@E 999,999.99", .lMinus = true}, "RESIDUO", 80,
         WarehouseField::Amount},
    },
    .cStock = "RESIDUO",
    .cDuplicate = "Macchina già presente.",
    // A residual value above the value is refused; 0 or below is accepted.
    .cRuleField = "RESIDUO",
    .rule = [](WarehouseValues& v) { return v["VALORE"].num() >= v["RESIDUO"].num(); },
    // A new machine starts with its full value as residual value.
    .cFollowField = "VALORE",
    .follow = [](WarehouseValues& v) { v["RESIDUO"] = v["VALORE"]; },
};

void MAGMACC2(bool lAdd) {
    KOLU_FUNCTION();
    kolu::records::WarehouseDialog(kWarehouse, lAdd);
}

}  // namespace magmacc

void MAGMACC() {
    KOLU_FUNCTION();
    kolu::records::WarehouseList(magmacc::kWarehouse);
}
