// The machines used in a phase.
#include "records/macchine.h"

#include "records/lib.h"

namespace macchine {

void ELIMINA() {
    kolu::records::DeleteMachine();
}

std::vector<std::string> AMACCHINE() {
    return kolu::records::ItemNames("MAGMACC");
}

}  // namespace macchine
