// Backup of the data folder's tables to a zip archive and their restore from one.
//
// A backup never destroys the archive it replaces until the new one is complete. A restore first
// inflates and checks every table of the archive into a scratch folder inside the data folder,
// then holds every table it replaces exclusively (waiting while another copy has one open), and
// only then swaps each new file into place; if a swap fails the tables already swapped are put
// back. Entries are restored under their bare names and only when they are tables ("*.DB?").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/value.h"

// Saves every "*.DB?" file of the data folder, then the names of aExtra, into an archive the
// user chooses. True when written ("Salvataggio completato." shown).
bool SALVA(const std::vector<std::string>& aExtra = {});
// Restores the tables from an archive the user chooses, then rebuilds every index. True when
// done ("Ripristino completato." shown).
bool RICARICA();
// The two steps behind them: the file dialog, the wait box and the archive work.
bool SAVE(const std::vector<std::string>& aFiles);
bool LOAD();

// Writes cZip from aFiles (bare names unless lWithPath). lPassword (default false) encrypts with
// cPassword (default the archive password setting); lSevenZip (default false) uses the outside
// archiver; lMsg (default true) shows the failure messages.
bool ZIP(const std::string& cZip, const std::vector<std::string>& aFiles, const kolu::Value& lPassword = {},
         const kolu::Value& cPassword = {}, const kolu::Value& lWithPath = {}, const kolu::Value& lSevenZip = {},
         const kolu::Value& lMsg = {});
// Restores the tables of cZip into the data folder (see above); arguments as for ZIP. Every entry
// takes its bare name whatever lWithPath says: nothing is written outside the data folder.
bool UNZIP(const std::string& cZip, const kolu::Value& lPassword = {}, const kolu::Value& cPassword = {},
           const kolu::Value& lWithPath = {}, const kolu::Value& lSevenZip = {}, const kolu::Value& lMsg = {});

// The outside archiver: the library "7-zip32.dll" and its command language.
bool ZIP7(const std::string& cZip, const std::vector<std::string>& aFiles, const std::string& cPassword);
bool UNZIP7(const std::string& cZip, const kolu::Value& lWithPath, const std::string& cPassword);
// Loads the library and runs the command; its result (0 = success), or no value when the library
// cannot be loaded.
kolu::Value SEVENZIP(long hWnd, const std::string& cCmd, const kolu::Value& cOut = {}, const kolu::Value& nSize = {});

namespace kolu {

// "Salvataggio archivi " + the program's name + " del " + today in the date format without "/"
// + ".zip".
std::string DefaultArchiveName();
// The outside archiver's command lines.
std::string Zip7Command(const std::string& cZip, const std::vector<std::string>& aFiles, const std::string& cPassword);
std::string Unzip7Command(const std::string& cZip, const kolu::Value& lWithPath, const std::string& cPassword);
// Entries of the last UNZIP that were not restored (not tables, folders, unusable names, or an
// earlier entry of the same name).
int LastRestoreSkipped();
// The maintenance RICARICA runs after a restore (the farm records' MANUTENZIONE with false), handed
// in by the program: the administration sits below the records. Unset, none runs.
void SetRestoreMaintenance(std::function<void(bool lAsk)> maintenance);

}  // namespace kolu
