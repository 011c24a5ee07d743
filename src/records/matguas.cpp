// The materials used for a breakdown: each row takes its quantity from the consumables warehouse.
#include "records/matguas.h"

namespace matguas {

const kolu::records::MaterialUsage kUsage = {"MATGUAS", "GUASTI",           "GUASTO",       "MAGCONS",
                                             RESTCONS,  [] { return 1.0; }, "Il materiale "};

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

}  // namespace matguas
