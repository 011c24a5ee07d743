// Table creation and upgrade from a catalogue, and the data-file guard.
//
// A catalogue is three parallel lists: table names (relative to the data folder, no extension),
// their structures (field rows in order; an empty structure is not compared) and their bag lists
// (index-file base names, ".NTX" appended). CREATEDB creates missing tables, rebuilds tables whose
// declared fields differ (converting each value with CONVDATO) and runs the archive maintenance
// when anything was created or rebuilt or an index file is missing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/orders.h"
#include "engine/table.h"
#include "runtime/value.h"

namespace kolu {

// One table-structure row: name, type ("C", "N", "D", "L", "M"), length, decimals.
using FieldRow = db::FieldDef;
using Structure = db::Structure;

struct TableCatalogue {
    std::vector<std::string> names;
    std::vector<Structure> structures;
    std::vector<std::vector<std::string>> bags;
    // For each table, the orders its bags hold as the program builds them (each in the bag of
    // its name): the start's check of a bag compares them. None: the names alone are checked.
    std::vector<std::vector<db::OrderDefinition>> orders{};
};

// The archive maintenance lives with the farm records, above this library: the program registers
// it here so that CREATEDB can run it (with ask false).
void SetArchiveMaintenance(std::function<void(bool ask)> maintenance);

// What the farmer is told when rows were taken off the end of the table file cTable: how many,
// and where what was left of them is kept.
std::string UncountedRowsText(const std::string& cTable, const db::Uncounted& gone);

}  // namespace kolu

// The value conversion of a rebuild, from the old field's row to the new one (exposed for tests).
kolu::Value CONVDATO(const kolu::Value& value, const kolu::FieldRow& oldRow, const kolu::FieldRow& newRow);
// An Italian number text ("1.234,5") as a plain one ("1234.5"); texts without "," unchanged.
std::string ADJNUM(const std::string& text);

// True when every step succeeded; the caller ends the program on false.
bool CREATEDB(const std::vector<std::string>& names, const std::vector<kolu::Structure>& structures,
              const std::vector<std::vector<std::string>>& bags, bool force = false,
              const std::vector<std::vector<kolu::db::OrderDefinition>>& orders = {});
inline bool CREATEDB(const kolu::TableCatalogue& c, bool force = false) {
    return CREATEDB(c.names, c.structures, c.bags, force, c.orders);
}

// The data-file guard: keeps the listed tables open and hidden while the program runs.
bool LOCKDBF(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& bags,
             const std::vector<std::string>& exclude, const std::vector<std::string>& folders = {},
             bool open = true);
bool UNLOCKDBF();
