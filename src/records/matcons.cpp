// The consumables used in a phase: each row takes its quantity times the phase's hours from the consumables warehouse.
#include "records/matcons.h"

namespace matcons {

const kolu::records::MaterialUsage kUsage = {
    "MATCONS",      "FASI",   "FASE",
    "MAGCONS",      RESTCONS, [] { return kolu::records::AliasField("FASI", "DURATA").num(); },
    "Il materiale "};

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

}  // namespace matcons
