// The materials used for a repair: each row takes its quantity from the consumables warehouse.
#include "records/ripguas.h"

namespace ripguas {

const kolu::records::MaterialUsage kUsage = {"RIPGUAS", "RIPARAZ",          "RIPARAZ",      "MAGCONS",
                                             RESTCONS,  [] { return 1.0; }, "Il materiale "};

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

}  // namespace ripguas
