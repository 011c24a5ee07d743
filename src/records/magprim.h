// The raw-materials warehouse: materials with their stock, unit price and minimum stock.
#pragma once

#include <vector>

#include "runtime/value.h"

void MAGPRIM();

namespace magprim {

void MAGPRIM2(bool lAdd);  // the record dialog, on the current row of the current slot

// The unique-name save of the typed values (MATERIALE, GIACENZA, PREZZO, SCORTA): false when the name is taken (the
// message shown, nothing written). GIACENZA is stored on modify only when lStockChanged.
bool Save(bool lAdd, const std::vector<kolu::Value>& aValues, bool lStockChanged);

}  // namespace magprim
