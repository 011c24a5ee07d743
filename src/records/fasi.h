// The phases of a production: their child list, their record dialog and the cascade delete of a
// phase with everything recorded for it.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

// The phases list of the production current in the PRODUZIO slot; opens nothing without one.
void FASI();

namespace fasi {

void FASE(bool lAdd);  // the record dialog, on the current row of the phases slot

// The record dialog's write of the typed values (FASE, DURATA): on add the record code and the
// production's code (through the PRODUZIO alias) come first, under the production's lock; on
// modify a change of the hours moves the phase's machines and consumables by the difference,
// all or nothing with the write.
void Write(bool lAdd, const std::vector<kolu::Value>& aValues);

// The cascade delete of the current phase after the question; the phase stays when a step broke.
void ELIMINA(const std::string& cCode);

// Gives back and deletes, in a free slot, the machines, consumables, raw materials, labour and
// breakdowns (with their materials) of a phase. Reads DURATA through the FASI alias and TERRENO
// through the PRODUZIO alias. False when a step broke: what was done before it stays done.
bool ELIMFASE(const std::string& cCode);

// Gives back and deletes, in a free slot, the materials of a breakdown. False when one broke.
bool ELIMGUAS(const std::string& cCode);

}  // namespace fasi
