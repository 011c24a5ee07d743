// The raw-materials warehouse: materials with their stock, unit price and minimum stock.
#include "records/magprim.h"

#include "records/lib.h"

using kolu::Value;

namespace magprim {

bool Save(bool lAdd, const std::vector<Value>& aValues, bool lStockChanged) {
    return kolu::records::SaveUnique(lAdd,
                                     {{"MATERIALE", aValues.at(0)},
                                      {"GIACENZA", aValues.at(1)},
                                      {"PREZZO", aValues.at(2)},
                                      {"SCORTA", aValues.at(3)}},
                                     "GIACENZA", lStockChanged, "Materiale già presente.");
}

}  // namespace magprim
