// The machines used in a phase: each row lowers the machine's residual value by its hourly cost
// times the phase's hours.
#pragma once

#include <string>
#include <vector>

// The child list of the machines of the phase current in the FASI slot; opens nothing without one.
void MACCHINE();

namespace macchine {

void MACCHINA(bool lAdd);  // the record dialog, on the current row of the list's slot
void ELIMINA();            // the usage-row delete of the current row
std::vector<std::string> AMACCHINE();

}  // namespace macchine
