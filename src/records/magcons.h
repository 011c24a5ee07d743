// The consumables warehouse: materials with their stock, unit price and minimum stock.
#pragma once

#include "records/forms.h"

void MAGCONS();

namespace magcons {

void MAGCONS2(bool lAdd);  // the record dialog, on the current row of the current slot

// The warehouse's table, forms and fields.
extern const kolu::records::Warehouse kWarehouse;

}  // namespace magcons
