// The consumables used in a phase: each row takes its quantity times the phase's hours from the consumables warehouse.
#include "records/matcons.h"

#include "records/forms.h"

namespace matcons {

const kolu::records::MaterialUsage kUsage = {
    .cTable = "MATCONS",
    .cParentAlias = "FASI",
    .cLinkField = "FASE",
    .cWarehouse = "MAGCONS",
    .Factor = [] { return kolu::records::AliasField("FASI", "DURATA").num(); },
    .cNotice = "Il materiale ",
};

constexpr kolu::records::MaterialLook kLook = {
    .cListForm = "MATCONS",
    .cEditForm = "MATCONS2",
    .cCaption = "FASE",
    .cQuantityHeader = "QTA",
    .nQuantityWidth = 41,
    .lQuantityAmount = false,
    .nNameWidth = 281,
    .nPriceWidth = 55,
    .cQuantityPicture = "@E 9,999",
    .cPricePicture = "@E 999.99",
};

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

void MATCONS2(bool lAdd) {
    kolu::records::MaterialDialog(kUsage, kLook, lAdd);
}

}  // namespace matcons

void MATCONS() {
    kolu::records::MaterialList(matcons::kUsage, matcons::kLook);
}
