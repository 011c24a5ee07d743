// The repairs.
#include "records/riparaz.h"

#include "core/trace.h"
#include "engine/workarea.h"
#include "records/forms.h"
#include "records/lib.h"
#include "records/ripguas.h"
#include "runtime/xbase.h"

using kolu::Value;
using kolu::records::EditField;

namespace riparaz {

// The four typed values map, in the dialog's order, onto DATA, GUASTO, PREZZO and ESTERNO; at()
// throws when fewer are given.
void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(
        lAdd,
        {{"DATA", aValues.at(0)}, {"GUASTO", aValues.at(1)}, {"PREZZO", aValues.at(2)}, {"ESTERNO", aValues.at(3)}},
        true);
}

// The repair is found by its CODICE, and its RIPGUAS rows go with it through DeleteWithMaterials.
void ELIMINA(const std::string& cCode) {
    kolu::records::DeleteWithMaterials("RIPGUAS", cCode);
}

}  // namespace riparaz

namespace riparaz {

// A repair starts with the empty date, which must be filled in.
void RIPARAZ2(bool lAdd) {
    KOLU_FUNCTION();
    // Modify with no current row, at end of file, does nothing.
    if (!lAdd && kolu::db::Current().eof()) return;
    // The order here is the order of aFields and of Write: date, fault text of 30 blanks, zero
    // price, outside flag false.
    std::vector<Value> aValues = lAdd
                                     ? std::vector<Value>{Value(kolu::Date{}), Value(SPACE(30)), Value(0), Value(false)}
                                     : kolu::records::Load({"DATA", "GUASTO", "PREZZO", "ESTERNO"});
    const std::vector<EditField> aFields = {
        {.nId = 101, .cVarName = "data"},
        {.nId = 102, .cVarName = "inte", .cPicture = "@!"},
        {.nId = 103, .cVarName = "prez", .cPicture = "@E 99,999.99"},
        {.kind = EditField::Check, .nId = 104, .cVarName = "este", .lRequired = false},
    };
    if (kolu::records::RecordDialog("RIPARAZ2", lAdd, aFields, aValues)) Write(lAdd, aValues);
}

}  // namespace riparaz

void RIPARAZIONI() {
    KOLU_FUNCTION();
    kolu::records::ListForm f;
    f.cTable = "RIPARAZ";
    f.cTemplate = "RIPARAZIONI";
    f.aColumns = {
        {"DATA", [] { return kolu::records::DateCell("DATA"); }, 58, false},
        {"INTERVENTO", [] { return kolu::records::TextCell("GUASTO"); }, 282, false},
        {"PREZZO", [] { return kolu::records::AmountCell("PREZZO"); }, 72, true},
        {"E", [] { return kolu::records::FlagCell("ESTERNO"); }, 17, false},
    };
    f.edit = riparaz::RIPARAZ2;
    // The CODICE is read from the list's current row only when a delete is asked for.
    f.remove = [] { riparaz::ELIMINA(kolu::records::Field("CODICE").text()); };
    // Opening a repair shows its RIPGUAS rows, the materials it used.
    f.drill = RIPGUAS;
    kolu::records::ListDialog(f);
}
