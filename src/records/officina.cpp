// The workshop machinery with its value; tied to neither the machine warehouse nor the repairs.
#include "records/officina.h"

#include "core/taso.h"
#include "core/trace.h"
#include "engine/workarea.h"
#include "records/forms.h"
#include "records/lib.h"
#include "runtime/xbase.h"

using kolu::Value;

namespace officina {

// Stores MACCHINA and VALORE from the first two typed values, in the order the dialog fills them;
// at() throws when fewer than two are given. The last argument is false where the repairs' write
// passes true.
void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(lAdd, {{"MACCHINA", aValues.at(0)}, {"VALORE", aValues.at(1)}}, false);
}

}  // namespace officina

namespace officina {

void OFFICINA2(bool lAdd) {
    KOLU_FUNCTION();
    // Modify with no current row, at end of file, does nothing: there is no record to load.
    if (!lAdd && kolu::db::Current().eof()) return;
    // The values line up with aFields and with Write: a blank 30-character machine name and a zero
    // value on add, the current row's fields on modify.
    std::vector<Value> aValues =
        lAdd ? std::vector<Value>{Value(SPACE(30)), Value(0)} : kolu::records::Load({"MACCHINA", "VALORE"});
    const std::vector<kolu::records::EditField> aFields = {
        {.nId = 101, .cVarName = "macc", .cPicture = "@!"},
        {.nId = 102, .cVarName = "valo", .cPicture = "@E 999,999.99"},
    };
    // Only a confirmed dialog leads to the write.
    if (kolu::records::RecordDialog("OFFICINA2", lAdd, aFields, aValues)) Write(lAdd, aValues);
}

}  // namespace officina

void OFFICINA() {
    KOLU_FUNCTION();
    kolu::records::ListForm f;
    f.cTable = "OFFICINA";
    f.cTemplate = "OFFICINA";
    f.aColumns = {
        {"MACCHINA", [] { return kolu::records::TextCell("MACCHINA"); }, 278, false},
        {"VALORE", [] { return kolu::records::AmountCell("VALORE"); }, 80, true},
    };
    f.edit = officina::OFFICINA2;
    f.remove = [] { DELREC(); };
    kolu::records::ListDialog(f);
}
