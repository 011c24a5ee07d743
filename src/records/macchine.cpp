// The machines used in a phase.
#include "records/macchine.h"

#include "core/trace.h"
#include "engine/workarea.h"
#include "records/forms.h"
#include "records/lib.h"

using kolu::Value;
using kolu::records::EditField;

namespace macchine {

void ELIMINA() {
    kolu::records::DeleteMachine();
}

std::vector<std::string> AMACCHINE() {
    return kolu::records::ItemNames("MAGMACC");
}

}  // namespace macchine

namespace macchine {

void MACCHINA(bool lAdd) {
    KOLU_FUNCTION();
    // A modify on an empty list, or past its last row, has no row to load, so nothing opens; an
    // add needs no row.
    if (!lAdd && kolu::db::Current().eof()) return;
    // Either way aValues holds one value, the machine's name, which SaveMachine reads back as
    // aValues[0].
    std::vector<Value> aValues = lAdd ? std::vector<Value>{Value("")} : kolu::records::Load({"MACCHINA"});
    EditField machine{.kind = EditField::Combo, .nId = 101, .cVarName = "macc"};
    // The combo lists the machine warehouse's names, read again each time the dialog opens.
    machine.aItems = AMACCHINE();
    if (kolu::records::RecordDialog("MACCHINA", lAdd, {machine}, aValues))
        kolu::records::SaveMachine(lAdd, aValues[0].text());
}

}  // namespace macchine

// Its one column fills the grid: no widths, no filler, no alignments.
void MACCHINE() {
    KOLU_FUNCTION();
    kolu::records::ListForm f;
    f.cTable = "MACCHINE";
    f.cTemplate = "MACCHINE";
    f.cParent = "FASI";
    f.cCaption = "FASE";
    f.aColumns = {{"MACCHINA", [] { return kolu::records::TextCell("MACCHINA"); }, 0, false}};
    f.lBare = true;
    f.edit = macchine::MACCHINA;
    // Not a plain DELREC: the delete gives back the residual value the row took.
    f.remove = macchine::ELIMINA;
    kolu::records::ListDialog(f);
}
