// The state contributions received, with their amounts.
#pragma once

#include <vector>

#include "runtime/value.h"

void CONTRIBUTI();

namespace contrib {

void CONTRIBUTO(bool lAdd);  // the record dialog
// The write of the typed values (CONTRIBUTO, IMPORTO).
void Write(bool lAdd, const std::vector<kolu::Value>& aValues);

}  // namespace contrib
