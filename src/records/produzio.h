// The productions: their list (the top of the farm records), their record dialog and the cascade
// delete of a production with its phases.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

void PRODUZIONI();

namespace produzio {

void PRODUZIONE(bool lAdd);  // the record dialog, on the current row of the current slot

// The record dialog's write of the typed values (DATA, PRODUZIONE, TERRENO, VENDITA); on add the
// record code comes first; on modify a change of the hectares moves the raw materials of all its
// phases by the difference, all or nothing with the write.
void Write(bool lAdd, const std::vector<kolu::Value>& aValues);

// The cascade delete of the current production after the question: every phase through
// fasi::ELIMFASE, then the production; the production stays when a phase's cascade broke.
void ELIMINA(const std::string& cCode);

}  // namespace produzio
