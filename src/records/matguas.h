// The materials used for a breakdown: each row takes its quantity from the consumables warehouse.
#pragma once

#include "records/lib.h"

// The child list of the MATGUAS rows of the current GUASTI row; opens nothing without one.
void MATGUAS();

namespace matguas {

void MATGUAS2(bool lAdd);  // the record dialog, on the current row of the list's slot
void ELIMINA();            // the usage-row delete of the current row

// The member's table, parent, warehouse, movement, factor and notice.
extern const kolu::records::MaterialUsage kUsage;

}  // namespace matguas
