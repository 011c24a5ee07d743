// The farm program's main module: the table catalogue, the main window and its first showing.
#pragma once

#include "core/createdb.h"

namespace kolu {
// The fifteen farm tables in catalogue order, each with its fields and its one index file.
const TableCatalogue& FarmCatalogue();
}  // namespace kolu
