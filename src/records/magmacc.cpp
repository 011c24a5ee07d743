// The machine warehouse: machines with their hourly cost, value and residual value.
#include "records/magmacc.h"

#include "records/lib.h"

using kolu::Value;

namespace magmacc {

bool Save(bool lAdd, const std::vector<Value>& aValues, bool lStockChanged) {
    return kolu::records::SaveUnique(
        lAdd,
        {{"MACCHINA", aValues.at(0)}, {"COSTO", aValues.at(1)}, {"VALORE", aValues.at(2)}, {"RESIDUO", aValues.at(3)}},
        "RESIDUO", lStockChanged, "Macchina già presente.");
}

}  // namespace magmacc
