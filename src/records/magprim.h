// The raw-materials warehouse: materials with their stock, unit price and minimum stock.
#pragma once

#include "records/forms.h"

void MAGPRIM();

namespace magprim {

void MAGPRIM2(bool lAdd);  // the record dialog, on the current row of the current slot

// The warehouse's table, forms and fields.
extern const kolu::records::Warehouse kWarehouse;

}  // namespace magprim
