// The materials used for a breakdown: each row takes its quantity from the consumables warehouse.
#include "records/matguas.h"

#include "records/forms.h"

namespace matguas {

constexpr kolu::records::MaterialUsage kUsage =
    kolu::records::RepairMaterials("MATGUAS", "GUASTI", "GUASTO");
constexpr kolu::records::MaterialLook kLook = kolu::records::RepairMaterialsLook("MATGUAS", "MATGUAS2");

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

void MATGUAS2(bool lAdd) {
    kolu::records::MaterialDialog(kUsage, kLook, lAdd);
}

}  // namespace matguas

void MATGUAS() {
    kolu::records::MaterialList(matguas::kUsage, matguas::kLook);
}
