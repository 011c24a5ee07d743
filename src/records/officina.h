// The workshop machinery with its value; tied to neither the machine warehouse nor the repairs.
#pragma once

#include <vector>

#include "runtime/value.h"

void OFFICINA();

namespace officina {

void OFFICINA2(bool lAdd);  // the record dialog
// The write of the typed values (MACCHINA, VALORE).
void Write(bool lAdd, const std::vector<kolu::Value>& aValues);

}  // namespace officina
