// The raw materials used in a phase: each row takes its quantity times the production's hectares from the raw-materials
// warehouse.
#pragma once

#include "records/lib.h"

// The child list of the MATPRIM rows of the current FASI row; opens nothing without one.
void MATPRIM();

namespace matprim {

void MATPRIM2(bool lAdd);  // the record dialog, on the current row of the list's slot
void ELIMINA();            // the usage-row delete of the current row

// The member's table, parent, warehouse, movement, factor and notice.
extern const kolu::records::MaterialUsage kUsage;

}  // namespace matprim
