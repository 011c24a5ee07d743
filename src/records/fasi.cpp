// The phases of a production.
#include "records/fasi.h"

#include "core/taso.h"
#include "core/trace.h"
#include "engine/workarea.h"
#include "platform/kit/dialog.h"
#include "records/guasti.h"
#include "records/lib.h"
#include "records/macchine.h"
#include "records/manod.h"
#include "records/matcons.h"
#include "records/matprim.h"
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

void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WriteRecord(lAdd, {{"FASE", aValues.at(0)}, {"DURATA", aValues.at(1)}}, [] {
        kolu::records::PutNextCode();
        kolu::db::Current().fieldPut(kolu::db::Current().fieldPos("PRODUZIONE") - 1, AliasField("PRODUZIO", "CODICE"));
    });
}

namespace {

// Every row of the table in the phase's scope through row(); a failure breaks the cascade.
void Step(const char* cTable, const std::string& cCode, const std::function<bool()>& row) {
    if (!EachInScope(cTable, cCode, row)) throw kolu::Break{};
}

// A usage row given back with its movement and deleted.
void UsageStep(const char* cTable, const std::string& cCode, const std::function<bool()>& giveBack) {
    Step(cTable, cCode, [&] { return GiveBackAndDelete(giveBack); });
}

}  // namespace

// The factors are read at each movement: the phase's hours and the production's hectares as they
// are now, not as they were when the rows were recorded.
bool ELIMFASE(const std::string& cCode) {
    KOLU_FUNCTION();
    return InFreeSlot([&] {
        UsageStep("MACCHINE", cCode,
                  [] { return RESTMACC(Field("MACCHINA").text(), AliasField("FASI", "DURATA").num()); });
        UsageStep("MATCONS", cCode, [] {
            return RESTCONS(Field("MATERIALE").text(), Field("QUANTITA").num(), AliasField("FASI", "DURATA").num());
        });
        UsageStep("MATPRIM", cCode, [] {
            return RESTPRIM(Field("MATERIALE").text(), Field("QUANTITA").num(),
                            AliasField("PRODUZIO", "TERRENO").num());
        });
        Step("MANOD", cCode, [] {
            DBDEL(false);
            return true;
        });
        Step("GUASTI", cCode, [] {
            if (!ELIMGUAS(Field("CODICE").text())) return false;
            DBDEL(false);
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
    if (ELIMFASE(cCode)) DBDEL();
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
