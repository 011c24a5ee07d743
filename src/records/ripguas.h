// The materials used for a repair: each row takes its quantity from the consumables warehouse.
#pragma once

#include "records/lib.h"

// The child list of the RIPGUAS rows of the current RIPARAZ row; opens nothing without one.
void RIPGUAS();

namespace ripguas {

void RIPGUAS2(bool lAdd);  // the record dialog, on the current row of the list's slot
void ELIMINA();            // the usage-row delete of the current row

// The member's table, parent, warehouse, movement, factor and notice.
extern const kolu::records::MaterialUsage kUsage;

}  // namespace ripguas
