// The materials used for a repair: each row takes its quantity from the consumables warehouse.
#include "records/ripguas.h"

namespace ripguas {

const kolu::records::MaterialUsage kUsage = {
    .cTable = "RIPGUAS",
    .cParentAlias = "RIPARAZ",
    .cLinkField = "RIPARAZ",
    .cWarehouse = "MAGCONS",
    .Factor = [] { return 1.0; },
    .cNotice = "Il materiale ",
    .cListForm = "RIPGUAS",
    .cEditForm = "RIPGUAS2",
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

void RIPGUAS2(bool lAdd) {
    kolu::records::MaterialDialog(kUsage, lAdd);
}

}  // namespace ripguas

void RIPGUAS() {
    kolu::records::MaterialList(ripguas::kUsage);
}
