// The repairs, each with the materials it used (RIPGUAS).
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

void RIPARAZIONI();

namespace riparaz {

void RIPARAZ2(bool lAdd);  // the record dialog
// The write of the typed values (DATA, GUASTO, PREZZO, ESTERNO), with the record code on add.
void Write(bool lAdd, const std::vector<kolu::Value>& aValues);
// The cascade delete of the current repair: its materials given back and deleted first.
void ELIMINA(const std::string& cCode);

}  // namespace riparaz
