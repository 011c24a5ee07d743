// The farm program: runs in its data folder, the current folder.
#include "admin/salva.h"
#include "records/kolu.h"
#include "records/manutenz.h"
#include "report/printer.h"
#include "report/valoreaz.h"

int main() {
    kolu::SetRestoreMaintenance([](bool ask) { MANUTENZIONE(ask); });
    kolu::SetMenuAction("Salvataggio dati...", [] { SALVA(); });
    kolu::SetMenuAction("Ripristino dati...", [] { RICARICA(); });
    kolu::SetMenuAction("Valore aziendale...", [] { VALOREAZ(); });
    kolu::SetMenuAction("Imposta stampante...", [] { PSETUP(); });
    return kolu::RunFarmProgram();
}
