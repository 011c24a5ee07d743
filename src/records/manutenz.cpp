// The archive maintenance: the only place where the farm tables' index keys are defined.
#include "records/manutenz.h"

#include "core/createdb.h"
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

namespace kolu {

// The table held exclusively only while it is packed (when asked) and its order built. Its index
// file is erased before the pack, so that a crash between the pack and the build leaves the index
// missing (and rebuilt at the next start) rather than pointing at the old record numbers.
db::OrderDefinition MaintainedOrder(const MaintenanceKey& k) {
    return {k.table, ALLTRIM(STRTRAN(k.keyText, "FIELD -> ")), "!DELETED()", false};
}

void BuildOrder(const MaintenanceKey& k, bool lPack) {
    KOLU_FUNCTION();
    const std::string table = k.table;
    const db::OrderDefinition order = MaintainedOrder(k);
    DBOPEN(false, "", table, table, false, false);
    if (os::FileExists(table + ".NTX")) os::DeleteFile(table + ".NTX");
    if (lPack && !db::Current().pack()) throw Break{};
    KOLU_LINE();
    db::OrdCondSet(db::Current(), order.forExpr, db::CompileBlock(order.forExpr), false);
    ORDBUILD(table, "", k.keyText, db::CompileBlock(order.keyExpr), order.unique);
    DBCLOSE();
}

void RebuildOrder(const std::string& cTable) {
    for (const MaintenanceKey& k : MaintenanceKeys())
        if (cTable == k.table) RecoveryScope([&] { BuildOrder(k, false); }, [](const Break&) { DBCLOSE(); });
}

std::vector<std::string> MaintainedTables() {
    std::vector<std::string> tables;
    for (const MaintenanceKey& k : MaintenanceKeys()) tables.push_back(k.table);
    return tables;
}

}  // namespace kolu

void MANUTENZIONE(bool ask) {
    KOLU_FUNCTION();
    if (ask && !POPMSG("La manutenzione potrebbe;richiedere del tempo.;Confermi l'operazione?", 2).logical()) return;
    KOLU_LINE();
    POPMSG(ask ? "Manutenzione degli archivi in corso." : "Ricostruzione degli indici in corso.");
    std::vector<std::string> told;
    kolu::RecoveryScope(
        [&] {
            for (const kolu::MaintenanceKey& k : kolu::MaintenanceKeys()) {
                // A table cut short (its file ends before the rows its count names) opens nowhere:
                // its whole rows are kept and the bytes of a cut row kept aside. One another copy
                // holds is left to the open, which waits for it.
                kolu::db::Uncounted gone;
                const bool settled = kolu::db::Table::Settle(kolu::os::FullPathName(std::string(k.table) + ".DBF"), false, &gone);
                if ((settled && gone.rows > 0) || gone.notKept)
                    told.push_back(kolu::UncountedRowsText(std::string(k.table) + ".DBF", gone));
                kolu::BuildOrder(k, true);
            }
        },
        [](const kolu::Break&) { DBCLOSE(); });
    POPMSG();
    for (const std::string& text : told) POPMSG(text, 1);
}
