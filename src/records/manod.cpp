// The labour of a phase.
#include "records/manod.h"

#include "core/taso.h"
#include "core/trace.h"
#include "engine/workarea.h"
#include "records/forms.h"
#include "records/lib.h"
#include "runtime/xbase.h"

using kolu::Value;

namespace manod {

void Write(bool lAdd, const std::vector<Value>& aValues) {
    // No record code (lCode false) and no movement; on add the FASI row's code goes into FASE.
    // at() throws unless aValues holds both values.
    kolu::records::WritePlain(lAdd, {{"OPERAIO", aValues.at(0)}, {"PREZZO", aValues.at(1)}}, false, "FASI", "FASE");
}

}  // namespace manod

namespace manod {

void MANOD(bool lAdd) {
    KOLU_FUNCTION();
    // No row to modify on an empty list or past its end, so no dialog opens.
    if (!lAdd && kolu::db::Current().eof()) return;
    // A new row starts with a name of 30 blanks and a rate of 0.
    std::vector<Value> aValues =
        lAdd ? std::vector<Value>{Value(SPACE(30)), Value(0)} : kolu::records::Load({"OPERAIO", "PREZZO"});
    const std::vector<kolu::records::EditField> aFields = {
        {.nId = 101, .cVarName = "oper", .cPicture = "@!"},
        {.nId = 102, .cVarName = "prez", .cPicture = "@E 999.99"},
    };
    if (kolu::records::RecordDialog("MANOD", lAdd, aFields, aValues)) Write(lAdd, aValues);
}

}  // namespace manod

void MANODOPERA() {
    KOLU_FUNCTION();
    kolu::records::ListForm f;
    f.cTable = "MANOD";
    f.cTemplate = "MANODOPERA";
    f.cParent = "FASI";
    f.cCaption = "FASE";
    f.aColumns = {
        {"OPERAIO", [] { return kolu::records::TextCell("OPERAIO"); }, 278, false},
        {"PREZZO", [] { return kolu::records::AmountCell("PREZZO"); }, 54, true},
    };
    f.edit = manod::MANOD;
    // A plain DELREC: labour moves no stock, so nothing is given back.
    f.remove = [] { DELREC(); };
    kolu::records::ListDialog(f);
}
