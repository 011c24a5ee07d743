// The archive maintenance: packs every farm table and builds its index file anew.
#pragma once

#include <string>
#include <vector>

#include "engine/orders.h"

namespace kolu {
// One order per farm table, in catalogue order: the key text as handed to ORDBUILD.
struct MaintenanceKey {
    const char* table;
    const char* keyText;
};
const std::vector<MaintenanceKey>& MaintenanceKeys();
// The order the maintenance builds for a table, as its bag stores it.
db::OrderDefinition MaintainedOrder(const MaintenanceKey& k);
std::vector<std::string> MaintainedTables();
// One table's order built anew from its rows (without a pack), the table held exclusively
// meanwhile; leaves the current slot empty.
void RebuildOrder(const std::string& cTable);
}  // namespace kolu

// ask (default true) first asks for confirmation. Leaves the current slot empty.
void MANUTENZIONE(bool ask = true);
