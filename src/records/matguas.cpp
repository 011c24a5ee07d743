// The materials used for a breakdown: each row takes its quantity from the consumables warehouse.
#include "records/matguas.h"

namespace matguas {

const kolu::records::MaterialUsage kUsage = {
    .cTable = "MATGUAS",
    .cParentAlias = "GUASTI",
    .cLinkField = "GUASTO",
    .cWarehouse = "MAGCONS",
    .Factor = [] { return 1.0; },
    .cNotice = "Il materiale ",
    .cListForm = "MATGUAS",
    .cEditForm = "MATGUAS2",
    .cCaption = "GUASTO",
    .cQuantityHeader = "QTA",
    .nQuantityWidth = 41,
    .lQuantityAmount = false,
    .nNameWidth = 281,
    .nPriceWidth = 55,
    .cQuantityPicture = "@E 999",
    .cPricePicture = "@E 999.99",
};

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
