// The materials used for a repair: each row takes its quantity from the consumables warehouse.
#include "records/ripguas.h"

#include "records/forms.h"

namespace ripguas {

constexpr kolu::records::MaterialUsage kUsage =
    kolu::records::RepairMaterials("RIPGUAS", "RIPARAZ", "RIPARAZ");
constexpr kolu::records::MaterialLook kLook = kolu::records::RepairMaterialsLook("RIPGUAS", "RIPGUAS2");

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

void RIPGUAS2(bool lAdd) {
    kolu::records::MaterialDialog(kUsage, kLook, lAdd);
}

}  // namespace ripguas

void RIPGUAS() {
    kolu::records::MaterialList(ripguas::kUsage, ripguas::kLook);
}
