// The state contributions received, with their amounts.
#include "records/contrib.h"

#include "core/taso.h"
#include "core/trace.h"
#include "engine/workarea.h"
#include "records/forms.h"
#include "records/lib.h"
#include "runtime/xbase.h"

using kolu::Value;

namespace contrib {

// Stores the first two values into CONTRIBUTO and IMPORTO; at() throws when fewer are given.
void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(lAdd, {{"CONTRIBUTO", aValues.at(0)}, {"IMPORTO", aValues.at(1)}}, false);
}

}  // namespace contrib

namespace contrib {

void CONTRIBUTO(bool lAdd) {
    KOLU_FUNCTION();
    // Modify on a slot past its last row has no record to load, so no dialog opens.
    if (!lAdd && kolu::db::Current().eof()) return;
    // An add starts from a 30-blank name and a zero amount, in the order of aFields below.
    std::vector<Value> aValues =
        lAdd ? std::vector<Value>{Value(SPACE(30)), Value(0)} : kolu::records::Load({"CONTRIBUTO", "IMPORTO"});
    const std::vector<kolu::records::EditField> aFields = {
        {.nId = 101, .cVarName = "cont", .cPicture = "@!"},
        {.nId = 102, .cVarName = "impo", .cPicture = "@E 999,999.99"},
    };
    // Nothing is written when the dialog was cancelled.
    if (kolu::records::RecordDialog("CONTRIBUTO", lAdd, aFields, aValues)) Write(lAdd, aValues);
}

}  // namespace contrib

void CONTRIBUTI() {
    KOLU_FUNCTION();
    kolu::records::ListForm f;
    f.cTable = "CONTRIB";
    f.cTemplate = "CONTRIBUTI";
    f.aColumns = {
        {"CONTRIBUTO", [] { return kolu::records::TextCell("CONTRIBUTO"); }, 278, false},
        {"IMPORTO", [] { return kolu::records::AmountCell("IMPORTO"); }, 80, true},
    };
    // Add calls it with true; modify and the double click call it with false.
    f.edit = contrib::CONTRIBUTO;
    f.remove = [] { DELREC(); };
    kolu::records::ListDialog(f);
}
