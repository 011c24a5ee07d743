// The raw materials used in a phase: each row takes its quantity times the production's hectares from the raw-materials
// warehouse.
#include "records/matprim.h"

#include "records/forms.h"

namespace matprim {

const kolu::records::MaterialUsage kUsage = {
    .cTable = "MATPRIM",
    .cParentAlias = "FASI",
    .cLinkField = "FASE",
    .cWarehouse = "MAGPRIM",
    .Factor = [] { return kolu::records::AliasField("PRODUZIO", "TERRENO").num(); },
    .cNotice = "La materia prima ",
    .cFactorAlias = "PRODUZIO",
};

constexpr kolu::records::MaterialLook kLook = {
    .cListForm = "MATPRIM",
    .cEditForm = "MATPRIM2",
    .cCaption = "FASE",
    .cQuantityHeader = "QUANT",
    .nQuantityWidth = 48,
    .lQuantityAmount = true,
    .nNameWidth = 280,
    .nPriceWidth = 65,
    .cQuantityPicture = "@E 999.99",
    .cPricePicture = "@E 9,999.99",
};

void ELIMINA() {
    kolu::records::DeleteMaterial(kUsage);
}

void MATPRIM2(bool lAdd) {
    kolu::records::MaterialDialog(kUsage, kLook, lAdd);
}

}  // namespace matprim

void MATPRIM() {
    kolu::records::MaterialList(matprim::kUsage, matprim::kLook);
}
