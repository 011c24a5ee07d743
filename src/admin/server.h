// The command-file server and its clients' senders. The server runs as "SERVER" in the data folder
// (its current folder), polls it every 100 ms for "CMD_*.INI" and runs one command file per tick
// with the poll stopped; erasing the file tells the waiting client that the job is done.
//
//   idle --tick, a CMD_*.INI--> running (poll off) --file erased--> idle
//   idle --"Chiudi" in the tray menu, closing the window, SIGTERM--> ended
//
// Each command runs in its own recovery scope: a failure closes its tables, erases a partial
// result and the command file and leaves a line in the status bar; the server goes on. A SETVIEW
// request for a table outside the data folder is refused with an error result ("CMD_x.ERR") that
// its client shows. A result nobody can collect (its command file withdrawn, its client gone, its
// server killed) is removed.
#pragma once

#include <functional>
#include <string>

#include "core/createdb.h"

class TWindow;
class TTrayIcon;

namespace kolu {

// What the server reaches by name from its command texts; the farm records provide both.
struct ServerProcedures {
    std::function<void(bool ask)> maintenance;  // "Manutenzione"
    const TableCatalogue* catalogue = nullptr;  // "AggiornaDatabase" creates and upgrades these
};
// Registers "Manutenzione" and "AggiornaDatabase" with the evaluator's command mode.
void RegisterServerProcedures(const ServerProcedures& procedures);

// The whole server program in the data folder: refuses to start (exit code 1, a line on the
// standard error) where a server runs already; otherwise runs until closed and returns 0.
int RunServerProgram(const ServerProcedures& procedures);

// The last line the server wrote to its status bar ("" when none yet).
std::string ServerStatus();

}  // namespace kolu

void SERVER();
void MENUSERVER(TWindow* oWnd, TTrayIcon* oTray, int nRow, int nCol);
// Runs the first command file of the data folder, if any; cExe is the server's base name.
void SERVERGO(const std::string& cExe);

// Clients: write the command file and wait until the server has erased it. When no server runs
// (or it stops while they wait) the file is erased and a message says so.
void CMDREINDEX();
void CMDUPDATEDB();
void CMDUPDATE();
// Writes the SINCWEB command file and returns at once.
void CMDSINCWEB();
