// The breakdowns met during a phase, each with the materials it used (MATGUAS).
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

// The child list of the breakdowns of the phase current in the FASI slot; opens nothing without one.
void GUASTI();

namespace guasti {

void GUASTO(bool lAdd);  // the record dialog
// The write of the typed values (GUASTO, PREZZO, ESTERNO): on add the record code, then the
// phase's code.
void Write(bool lAdd, const std::vector<kolu::Value>& aValues);
// The cascade delete of the current breakdown: its materials given back and deleted first.
void ELIMINA(const std::string& cCode);

}  // namespace guasti
