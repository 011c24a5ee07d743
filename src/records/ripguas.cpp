// The materials used for a repair: each row takes its quantity from the consumables warehouse.
#include "records/ripguas.h"

namespace ripguas {

constexpr kolu::records::MaterialUsage kUsage =
    kolu::records::RepairMaterials("RIPGUAS", "RIPGUAS2", "RIPARAZ", "RIPARAZ");

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

void RIPGUAS2(bool lAdd) {
    kolu::records::MaterialDialog(kUsage, lAdd);
}

}  // namespace ripguas

void RIPGUAS() {
    kolu::records::MaterialList(ripguas::kUsage);
}
