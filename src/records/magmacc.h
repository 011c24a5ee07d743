// The machine warehouse: machines with their hourly cost, value and residual value.
#pragma once

#include "records/forms.h"

void MAGMACC();

namespace magmacc {

void MAGMACC2(bool lAdd);  // the record dialog, on the current row of the current slot

// The warehouse's table, forms and fields.
extern const kolu::records::Warehouse kWarehouse;

}  // namespace magmacc
