// The command-file server: runs in its data folder, the current folder, with the farm records'
// maintenance and table catalogue reachable from its command texts.
#include "admin/server.h"
#include "records/kolu.h"
#include "records/manutenz.h"

int main() {
    return kolu::RunServerProgram({[](bool ask) { MANUTENZIONE(ask); }, &kolu::FarmCatalogue()});
}
