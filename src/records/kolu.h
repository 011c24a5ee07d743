// The farm program's main module: the table catalogue, the main window and its first showing.
#pragma once

#include <functional>
#include <string>

#include "core/createdb.h"

namespace kolu {
// The fifteen farm tables in catalogue order, each with its fields and its one index file.
const TableCatalogue& FarmCatalogue();

// The modules above the farm records (backup, report) hand in the actions of their menu items,
// named by prompt, before MAIN builds the menu.
void SetMenuAction(const std::string& cPrompt, std::function<void()> action);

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
