// The breakdowns met during a phase.
#include "records/guasti.h"

#include "core/trace.h"
#include "engine/workarea.h"
#include "records/forms.h"
#include "records/lib.h"
#include "records/matguas.h"
#include "runtime/xbase.h"

using kolu::Value;
using kolu::records::EditField;

namespace guasti {

// The values come in the order GUASTO, PREZZO, ESTERNO, the same order that GUASTO builds its
// defaults and loads a row in. Passing true with FASI and FASE means that on add the row gets the
// next record code and its FASE field takes the CODICE of the phase current in FASI, all while
// that phase's row is locked.
void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WritePlain(lAdd, {{"GUASTO", aValues.at(0)}, {"PREZZO", aValues.at(1)}, {"ESTERNO", aValues.at(2)}},
                              true, "FASI", "FASE");
}

// cCode is the breakdown's record code; it scopes the MATGUAS rows whose materials are given back
// and deleted before the breakdown row itself goes.
void ELIMINA(const std::string& cCode) {
    kolu::records::DeleteWithMaterials("MATGUAS", cCode);
}

}  // namespace guasti

namespace guasti {

void GUASTO(bool lAdd) {
    KOLU_FUNCTION();
    // An edit with no current row has nothing to load, so the dialog is not opened.
    if (!lAdd && kolu::db::Current().eof()) return;
    // On add, the description is 30 spaces (the width of the GUASTO field), the price is 0 and the
    // breakdown is not external.
    std::vector<Value> aValues = lAdd ? std::vector<Value>{Value(SPACE(30)), Value(0), Value(false)}
                                      : kolu::records::Load({"GUASTO", "PREZZO", "ESTERNO"});
    const std::vector<EditField> aFields = {
        {.nId = 101, .cVarName = "inte", .cPicture = "@!"},
        {.nId = 102, .cVarName = "prez", .cPicture = "@E 99,999.99"},
        {.kind = EditField::Check, .nId = 103, .cVarName = "este", .lRequired = false},
    };
    if (kolu::records::RecordDialog("GUASTO", lAdd, aFields, aValues)) Write(lAdd, aValues);
}

}  // namespace guasti

void GUASTI() {
    KOLU_FUNCTION();
    kolu::records::ListForm f;
    f.cTable = "GUASTI";
    f.cTemplate = "GUASTI";
    f.cParent = "FASI";
    f.cCaption = "FASE";
    f.aColumns = {
        {"INTERVENTO", [] { return kolu::records::TextCell("GUASTO"); }, 280, false},
        {"PREZZO", [] { return kolu::records::AmountCell("PREZZO"); }, 71, true},
        {" E", [] { return kolu::records::FlagCell("ESTERNO"); }, 16, false},
    };
    f.edit = guasti::GUASTO;
    // The current row's CODICE is the key that MATGUAS rows are scoped by.
    f.remove = [] { guasti::ELIMINA(kolu::records::Field("CODICE").text()); };
    f.drill = MATGUAS;
    kolu::records::ListDialog(f);
}
