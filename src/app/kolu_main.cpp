// The farm program: runs in its data folder, the current folder.
#include "records/kolu.h"
#include "report/printer.h"
#include "report/valoreaz.h"

int main() {
    kolu::SetModuleAction("VALOREAZ", [] { VALOREAZ(); });
    kolu::SetModuleAction("PSETUP", [] { PSETUP(); });
    return kolu::RunFarmProgram();
}
