// The machine warehouse: machines with their hourly cost, value and residual value.
#pragma once

#include <vector>

#include "runtime/value.h"

void MAGMACC();

namespace magmacc {

void MAGMACC2(bool lAdd);  // the record dialog, on the current row of the current slot

// The unique-name save of the typed values (MACCHINA, COSTO, VALORE, RESIDUO): false when the name is taken (the
// message shown, nothing written). RESIDUO is stored on modify only when lStockChanged.
bool Save(bool lAdd, const std::vector<kolu::Value>& aValues, bool lStockChanged);

}  // namespace magmacc
