// The productions.
#include "records/produzio.h"

#include "core/taso.h"
#include "core/trace.h"
#include "engine/workarea.h"
#include "records/fasi.h"
#include "records/forms.h"
#include "records/lib.h"
#include "records/save.h"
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

namespace {

// A change of the hectares moves the raw materials of every phase of the production by the
// difference, all or none, with the write: under the production's lock, which every save and
// delete of those rows takes first.
void WriteUnderLocks(bool lAdd, const std::vector<Value>& aValues) {
    const kolu::records::Stores aStores = {
        {"DATA", aValues.at(0)}, {"PRODUZIONE", aValues.at(1)}, {"TERRENO", aValues.at(2)}, {"VENDITA", aValues.at(3)}};
    if (lAdd) {
        kolu::records::WriteRecord(true, aStores, kolu::records::PutNextCode);
        return;
    }
    kolu::records::StockHold rawMaterials;
    try {
        kolu::records::WriteRecord(
            false, aStores, {},
            [&] {
                const double nMore = aValues.at(2).num() - Field("TERRENO").num();
                if (nMore == 0) return true;
                std::vector<kolu::records::StockChange> aRows;
                for (const auto& phase : kolu::records::UsageOf("FASI", Field("CODICE").text(), "CODICE", ""))
                    for (const auto& row : kolu::records::UsageOf("MATPRIM", phase.cName, "MATERIALE", "QUANTITA"))
                        aRows.push_back(row);
                return rawMaterials.Take("MAGPRIM", aRows, -nMore);
            },
            true);
    } catch (...) {
        rawMaterials.Undo();
        throw;
    }
}

}  // namespace

// What the save tells comes once the hold is released as well.
void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::AfterLocks([&] { WriteUnderLocks(lAdd, aValues); });
}

// The phases are walked in a free slot under their own alias, so ELIMFASE reads the hours of the
// phase being deleted through FASI. The production stays locked from before its phases to its
// own delete, and each phase from before its rows to its delete; each is deleted under that row
// lock, never under its table's file lock, which another copy's cascade may be waiting for while
// it holds a row of the table too.
void ELIMINA(const std::string& cCode) {
    KOLU_FUNCTION();
    if (!POPMSG("Confermi la cancellazione?", 2).logical() || ISPROTECTED(kolu::DataDrive())) return;
    kolu::records::WithParents({kolu::db::Current().alias()}, [&] {
        const bool lDone = kolu::records::InFreeSlot([&] {
            if (!kolu::records::EachInScope("FASI", cCode, [] {
                    if (!kolu::records::LockedAlive()) return true;
                    if (!fasi::ELIMFASE(kolu::records::Field("CODICE").text())) {
                        kolu::db::Current().unlockAll();
                        return false;
                    }
                    kolu::records::DeleteLocked(false);
                    return true;
                }))
                throw kolu::Break{};
        });
        if (lDone) kolu::records::DeleteLocked();
    });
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
