// The raw materials used in a phase: each row takes its quantity times the production's hectares from the raw-materials
// warehouse.
#include "records/matprim.h"

namespace matprim {

const kolu::records::MaterialUsage kUsage = {
    "MATPRIM",          "FASI",   "FASE",
    "MAGPRIM",          RESTPRIM, [] { return kolu::records::AliasField("PRODUZIO", "TERRENO").num(); },
    "La materia prima "};

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

}  // namespace matprim
