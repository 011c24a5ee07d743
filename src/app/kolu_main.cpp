// The farm program: runs in its data folder, the current folder.
#include "admin/salva.h"
#include "records/kolu.h"

int main() {
    kolu::SetMenuAction("Salvataggio dati...", [] { SALVA(); });
    kolu::SetMenuAction("Ripristino dati...", [] { RICARICA(); });
    return kolu::RunFarmProgram();
}
