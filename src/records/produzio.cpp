// The productions.
#include "records/produzio.h"

#include "core/taso.h"
#include "core/trace.h"
#include "engine/workarea.h"
#include "records/fasi.h"
#include "records/lib.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

using kolu::Value;
using kolu::records::AmountCell;
using kolu::records::DateCell;
using kolu::records::EditField;
using kolu::records::Field;
using kolu::records::ListDialog;
using kolu::records::ListForm;
using kolu::records::Load;
using kolu::records::NumCell;
using kolu::records::RecordDialog;
using kolu::records::TextCell;

namespace produzio {

void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WriteRecord(lAdd,
                               {{"DATA", aValues.at(0)},
                                {"PRODUZIONE", aValues.at(1)},
                                {"TERRENO", aValues.at(2)},
                                {"VENDITA", aValues.at(3)}},
                               kolu::records::PutNextCode);
}

// The phases are walked in a free slot under their own alias, so ELIMFASE reads the hours of the
// phase being deleted through FASI.
void ELIMINA(const std::string& cCode) {
    KOLU_FUNCTION();
    if (!POPMSG("Confermi la cancellazione?", 2).logical() || ISPROTECTED(kolu::DataDrive())) return;
    const bool lDone = kolu::records::InFreeSlot([&] {
        if (!kolu::records::EachInScope("FASI", cCode, [] {
                if (!fasi::ELIMFASE(kolu::records::Field("CODICE").text())) return false;
                DBDEL(false);
                return true;
            }))
            throw kolu::Break{};
    });
    if (lDone) DBDEL();
}

}  // namespace produzio

namespace produzio {

void PRODUZIONE(bool lAdd) {
    KOLU_FUNCTION();
    if (!lAdd && kolu::db::Current().eof()) return;
    std::vector<Value> aValues = lAdd ? std::vector<Value>{Value(DATE()), Value(SPACE(30)), Value(0), Value(0)}
                                      : Load({"DATA", "PRODUZIONE", "TERRENO", "VENDITA"});
    const std::vector<EditField> aFields = {
        {.nId = 101, .cVarName = "data"},
        {.nId = 102, .cVarName = "prod", .cPicture = "@!"},
        {.nId = 103, .cVarName = "terr", .cPicture = "99"},
        {.nId = 104, .cVarName = "vend", .cPicture = "@E 999,999.99", .lRequired = false},
    };
    if (RecordDialog("PRODUZIONE", lAdd, aFields, aValues)) Write(lAdd, aValues);
}

}  // namespace produzio

void PRODUZIONI() {
    KOLU_FUNCTION();
    ListForm f;
    f.cTable = "PRODUZIO";
    f.cTemplate = "PRODUZIONI";
    f.aColumns = {
        {"DATA", [] { return DateCell("DATA"); }, 57, false},
        {"PRODUZIONE", [] { return TextCell("PRODUZIONE"); }, 277, false},
        {"TER", [] { return NumCell("TERRENO"); }, 30, true},
        {"VENDITA", [] { return AmountCell("VENDITA"); }, 81, true},
    };
    f.edit = produzio::PRODUZIONE;
    f.remove = [] { produzio::ELIMINA(Field("CODICE").text()); };
    f.drill = FASI;
    ListDialog(f);
}
