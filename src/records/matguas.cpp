// The materials used for a breakdown: each row takes its quantity from the consumables warehouse.
#include "records/matguas.h"

namespace matguas {

constexpr kolu::records::MaterialUsage kUsage =
    kolu::records::RepairMaterials("MATGUAS", "MATGUAS2", "GUASTI", "GUASTO");

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

void MATGUAS2(bool lAdd) {
    kolu::records::MaterialDialog(kUsage, lAdd);
}

}  // namespace matguas

void MATGUAS() {
    kolu::records::MaterialList(matguas::kUsage);
}
