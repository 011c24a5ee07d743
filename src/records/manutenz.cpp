// The archive maintenance: the only place where the farm tables' index keys are defined.
#include "records/manutenz.h"

namespace kolu {

const std::vector<MaintenanceKey>& MaintenanceKeys() {
    static const std::vector<MaintenanceKey> keys = {
        {"PRODUZIO", "FIELD -> data"},
        {"FASI", "FIELD -> produzione + FIELD -> fase"},
        {"MACCHINE", "FIELD -> fase + FIELD -> macchina"},
        {"MATCONS", "FIELD -> fase + FIELD -> materiale"},
        {"MATPRIM", "FIELD -> fase + FIELD -> materiale"},
        {"MANOD", "FIELD -> fase + FIELD -> operaio"},
        {"GUASTI", "FIELD -> fase + FIELD -> guasto"},
        {"MATGUAS", "FIELD -> guasto + FIELD -> materiale"},
        {"CONTRIB", "FIELD -> contributo"},
        {"OFFICINA", "FIELD -> macchina"},
        {"RIPARAZ", "FIELD -> data"},
        {"RIPGUAS", "FIELD -> riparaz + FIELD -> materiale"},
        {"MAGMACC", "FIELD -> macchina"},
        {"MAGCONS", "FIELD -> materiale"},
        {"MAGPRIM", "FIELD -> materiale"},
    };
    return keys;
}

}  // namespace kolu
