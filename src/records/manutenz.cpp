// The archive maintenance: the only place where the farm tables' index keys are defined.
#include "records/manutenz.h"

#include "core/taso.h"
#include "core/trace.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/os/file.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace kolu {

const std::vector<MaintenanceKey>& MaintenanceKeys() {
    static const std::vector<MaintenanceKey> keys = {
        {"PRODUZIO", "FIELD -> data"},
        {"FASI", "FIELD -> produzione + FIELD -> fase"},
        {"MACCHINE", "FIELD -> fase + FIELD -> macchina"},
        {"MATCONS", "FIELD -> fase + FIELD -> materiale"},
        {"MATPRIM", "FIELD -> fase + FIELD -> materiale"},
        {"MANOD", "FIELD -> fase + FIELD -> operaio"},
        {"GUASTI", "FIELD -> fase + FIELD -> guasto"},
        {"MATGUAS", "FIELD -> guasto + FIELD -> materiale"},
        {"CONTRIB", "FIELD -> contributo"},
        {"OFFICINA", "FIELD -> macchina"},
        {"RIPARAZ", "FIELD -> data"},
        {"RIPGUAS", "FIELD -> riparaz + FIELD -> materiale"},
        {"MAGMACC", "FIELD -> macchina"},
        {"MAGCONS", "FIELD -> materiale"},
        {"MAGPRIM", "FIELD -> materiale"},
    };
    return keys;
}

}  // namespace kolu

// Each table is held exclusively only while it is packed and its order built. Its index file is
// erased before the pack, so that a crash between the pack and the build leaves the index missing
// (and rebuilt at the next start) rather than pointing at the old record numbers.
void MANUTENZIONE(bool ask) {
    KOLU_FUNCTION();
    if (ask && !POPMSG("La manutenzione potrebbe;richiedere del tempo.;Confermi l'operazione?", 2).logical()) return;
    KOLU_LINE();
    POPMSG(ask ? "Manutenzione degli archivi in corso." : "Ricostruzione degli indici in corso.");
    kolu::RecoveryScope(
        [&] {
            for (const kolu::MaintenanceKey& k : kolu::MaintenanceKeys()) {
                KOLU_LINE();
                const std::string table = k.table;
                DBOPEN(false, "", table, table, false, false);
                if (kolu::os::FileExists(table + ".NTX")) kolu::os::DeleteFile(table + ".NTX");
                if (!kolu::db::Current().pack()) throw kolu::Break{};
                KOLU_LINE();
                kolu::db::OrdCondSet(kolu::db::Current(), "!DELETED()", kolu::db::CompileBlock("!DELETED()"), false);
                const std::string key = STRTRAN(k.keyText, "FIELD -> ");
                ORDBUILD(table, "", k.keyText, kolu::db::CompileBlock(key), false);
                DBCLOSE();
            }
        },
        [](const kolu::Break&) { DBCLOSE(); });
    POPMSG();
}
