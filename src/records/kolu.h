// The farm program's main module: the table catalogue, the main window and its first showing.
#pragma once

#include <functional>
#include <string>

#include "core/createdb.h"

namespace kolu {
// The fifteen farm tables in catalogue order, each with its fields and its one index file.
const TableCatalogue& FarmCatalogue();

// The menu entry or tool-bar button of another module ("VALOREAZ", "PSETUP"): set before MAIN
// runs; an entry with no action does nothing.
void SetModuleAction(const std::string& cName, std::function<void()> action);

// The whole program in the data folder (the current folder): the error handler, the start-up,
// MAIN, the shut-down. Returns the exit code.
int RunFarmProgram();
}  // namespace kolu

// Hands the catalogue to CREATEDB; ends the program (a Quit) when that fails.
void AGGIORNADATABASE(bool force = false);

// Builds the main window with its menu, status bar and tool bar, shows it maximized and runs its
// message loop; on the first showing prepares the tables and starts the session. Returns when the
// main window has been closed.
void MAIN();
