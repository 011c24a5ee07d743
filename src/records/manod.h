// The labour of a phase: workers with their hourly rate; moves no stock.
#pragma once

#include <vector>

#include "runtime/value.h"

// The child list of the labour of the phase current in the FASI slot; opens nothing without one.
void MANODOPERA();

namespace manod {

void MANOD(bool lAdd);  // the record dialog
// The write of the typed values (OPERAIO, PREZZO), with the phase's code on add.
void Write(bool lAdd, const std::vector<kolu::Value>& aValues);

}  // namespace manod
