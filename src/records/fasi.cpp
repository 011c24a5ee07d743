// The phases of a production.
#include "records/fasi.h"

#include "core/taso.h"
#include "core/trace.h"
#include "engine/workarea.h"
#include "platform/kit/dialog.h"
#include "records/forms.h"
#include "records/guasti.h"
#include "records/lib.h"
#include "records/macchine.h"
#include "records/manod.h"
#include "records/matcons.h"
#include "records/matprim.h"
#include "records/save.h"
#include "runtime/error.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/btnbmp.h"
#include "ui/wbrowse.h"

using kolu::Value;
using kolu::records::AliasField;
using kolu::records::EachInScope;
using kolu::records::Field;
using kolu::records::GiveBackAndDelete;
using kolu::records::InFreeSlot;

namespace fasi {

namespace {

// A change of the hours moves the phase's machines and consumables by the difference, all or
// none, with the write: under the phase's lock, which every save and delete of those rows takes
// first, so no other copy moves them with the old hours meanwhile.
void WriteUnderLocks(bool lAdd, const std::vector<Value>& aValues) {
    const kolu::records::Stores aStores = {{"FASE", aValues.at(0)}, {"DURATA", aValues.at(1)}};
    if (lAdd) {
        kolu::records::WithParents({"PRODUZIO"}, [&] {
            kolu::records::WriteRecord(true, aStores, [] {
                kolu::records::PutNextCode();
                kolu::db::Current().fieldPut(kolu::db::Current().fieldPos("PRODUZIONE") - 1,
                                             AliasField("PRODUZIO", "CODICE"));
            });
        });
        return;
    }
    kolu::records::StockHold machines, consumables;
    try {
        // The production locked first: a phase another copy deleted comes back only under a
        // production that is still there.
        kolu::records::WithParents({"PRODUZIO"}, [&] {
            kolu::records::WriteRecord(
                false, aStores, {},
                [&] {
                    const double nMore = aValues.at(1).num() - Field("DURATA").num();
                    if (nMore == 0) return true;
                    const std::string cCode = Field("CODICE").text();
                    const auto aMachines = kolu::records::UsageOf("MACCHINE", cCode, "MACCHINA", "");
                    const auto aConsumables = kolu::records::UsageOf("MATCONS", cCode, "MATERIALE", "QUANTITA");
                    if (!machines.Take("MAGMACC", aMachines, -nMore)) return false;
                    if (consumables.Take("MAGCONS", aConsumables, -nMore)) return true;
                    machines.Undo();
                    return false;
                },
                true);
        });
    } catch (...) {
        consumables.Undo();
        machines.Undo();
        throw;
    }
}

}  // namespace

// What the save tells comes once the holds are released as well.
void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::AfterLocks([&] { WriteUnderLocks(lAdd, aValues); });
}

namespace {

// Every row of the table in the phase's scope through row(); a failure breaks the cascade.
void Step(const char* cTable, const std::string& cCode, const std::function<bool()>& row) {
    if (!EachInScope(cTable, cCode, row)) throw kolu::Break{};
}

// A usage row given back with its movement and deleted.
void UsageStep(const char* cTable, const std::string& cCode, const char* cWarehouse, const char* cName,
               const char* cQuantity, const char* cFactorAlias, const char* cFactor) {
    Step(cTable, cCode, [&] {
        return GiveBackAndDelete([&](kolu::records::StockHold& hold) {
            const double nQuantity = *cQuantity ? Field(cQuantity).num() : 1;
            return hold.Take(cWarehouse, {{Field(cName).text(), nQuantity}}, AliasField(cFactorAlias, cFactor).num());
        });
    });
}

}  // namespace

// The factors are read at each movement: the phase's hours and the production's hectares as they
// are now, not as they were when the rows were recorded.
bool ELIMFASE(const std::string& cCode) {
    KOLU_FUNCTION();
    return InFreeSlot([&] {
        UsageStep("MACCHINE", cCode, "MAGMACC", "MACCHINA", "", "FASI", "DURATA");
        UsageStep("MATCONS", cCode, "MAGCONS", "MATERIALE", "QUANTITA", "FASI", "DURATA");
        UsageStep("MATPRIM", cCode, "MAGPRIM", "MATERIALE", "QUANTITA", "PRODUZIO", "TERRENO");
        Step("MANOD", cCode, [] {
            DBDEL(false);
            return true;
        });
        // Each breakdown stays locked from before its materials to its own delete, made under that lock.
        Step("GUASTI", cCode, [] {
            if (!kolu::records::LockedAlive()) return true;
            if (!ELIMGUAS(Field("CODICE").text())) {
                kolu::db::Current().unlockAll();
                return false;
            }
            kolu::records::DeleteLocked(false);
            return true;
        });
    });
}

bool ELIMGUAS(const std::string& cCode) {
    KOLU_FUNCTION();
    return kolu::records::GiveBackMaterials("MATGUAS", cCode);
}

void ELIMINA(const std::string& cCode) {
    KOLU_FUNCTION();
    if (!POPMSG("Confermi la cancellazione?", 2).logical() || ISPROTECTED(kolu::DataDrive())) return;
    // The production (its hectares) and the phase stay locked from before the rows to the delete.
    kolu::records::WithParents({"PRODUZIO", kolu::db::Current().alias()}, [&] {
        if (ELIMFASE(cCode)) kolu::records::DeleteLocked();
    });
}

}  // namespace fasi

namespace fasi {

void FASE(bool lAdd) {
    KOLU_FUNCTION();
    if (!lAdd && kolu::db::Current().eof()) return;
    std::vector<Value> aValues =
        lAdd ? std::vector<Value>{Value(SPACE(30)), Value(0)} : kolu::records::Load({"FASE", "DURATA"});
    const std::vector<kolu::records::EditField> aFields = {
        {.nId = 101, .cVarName = "fase", .cPicture = "@!"},
        {.nId = 102, .cVarName = "dura", .cPicture = "99"},
    };
    if (kolu::records::RecordDialog("FASE", lAdd, aFields, aValues)) Write(lAdd, aValues);
}

}  // namespace fasi

void FASI() {
    KOLU_FUNCTION();
    kolu::records::ListForm f;
    f.cTable = "FASI";
    f.cTemplate = "FASI";
    f.cParent = "PRODUZIO";
    f.cCaption = "PRODUZIONE";
    f.aColumns = {
        {"FASE", [] { return kolu::records::TextCell("FASE"); }, 280, false},
        {"DURATA", [] { return kolu::records::NumCell("DURATA"); }, 51, true},
    };
    f.edit = fasi::FASE;
    f.remove = [] { fasi::ELIMINA(Field("CODICE").text()); };
    // The five lists of the current phase, each followed by re-synchronising the grid.
    f.more = [](TDialog* oDlg, TWBrowse* oBrw) {
        struct Button {
            int nId;
            const char* cBitmap;
            const char* cToolTip;
            void (*list)();
        };
        static const Button aButtons[] = {
            {301, "MAGMACC", "Macchine", MACCHINE},     {302, "MAGCONS", "Materiali di consumo", MATCONS},
            {303, "MAGPRIM", "Materie prime", MATPRIM}, {304, "MANODOPERA", "Manodopera", MANODOPERA},
            {305, "GUASTI", "Guasti", GUASTI},
        };
        for (const Button& b : aButtons)
            TBtnBmp::ReDefine(b.nId, b.cBitmap, "", kolu::Action([oBrw, list = b.list] {
                                  list();
                                  oBrw->Stabilize();
                              }),
                              oDlg, {}, b.cToolTip, "", nullptr, false);
    };
    kolu::records::ListDialog(f);
}
