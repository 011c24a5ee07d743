// The workshop machinery with its value; tied to neither the machine warehouse nor the repairs.
#include "records/officina.h"

#include "records/lib.h"

using kolu::Value;

namespace officina {

void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(lAdd, {{"MACCHINA", aValues.at(0)}, {"VALORE", aValues.at(1)}}, false);
}

}  // namespace officina
