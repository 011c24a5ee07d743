// The breakdowns met during a phase.
#include "records/guasti.h"

#include "records/lib.h"

using kolu::Value;

namespace guasti {

void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(lAdd, {{"GUASTO", aValues.at(0)}, {"PREZZO", aValues.at(1)}, {"ESTERNO", aValues.at(2)}},
                              true, "FASI", "FASE");
}

void ELIMINA(const std::string& cCode) {
    kolu::records::DeleteWithMaterials("MATGUAS", cCode);
}

}  // namespace guasti
