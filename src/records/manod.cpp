// The labour of a phase.
#include "records/manod.h"

#include "records/lib.h"

using kolu::Value;

namespace manod {

void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(lAdd, {{"OPERAIO", aValues.at(0)}, {"PREZZO", aValues.at(1)}}, false, "FASI", "FASE");
}

}  // namespace manod
