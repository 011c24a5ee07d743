// The state contributions received, with their amounts.
#include "records/contrib.h"

#include "records/lib.h"

using kolu::Value;

namespace contrib {

void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(lAdd, {{"CONTRIBUTO", aValues.at(0)}, {"IMPORTO", aValues.at(1)}}, false);
}

}  // namespace contrib
