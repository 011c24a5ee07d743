// The repairs.
#include "records/riparaz.h"

#include "records/lib.h"

using kolu::Value;

namespace riparaz {

void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(
        lAdd,
        {{"DATA", aValues.at(0)}, {"GUASTO", aValues.at(1)}, {"PREZZO", aValues.at(2)}, {"ESTERNO", aValues.at(3)}},
        true);
}

void ELIMINA(const std::string& cCode) {
    kolu::records::DeleteWithMaterials("RIPGUAS", cCode);
}

}  // namespace riparaz
