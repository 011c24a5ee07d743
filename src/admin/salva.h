// Backup of the data folder's tables to a zip archive and their restore from one.
//
// A backup copies the tables at one moment: it locks every table it saves as a writer would, all
// at once, copies each as far as its header counts (its memo file with it) into the session
// folder, lets go and only then compresses the copies, which go when it ends; a table the engine
// cannot read is saved as its bytes are, under its file lock, and named in the closing message.
// Only regular files are read, each opened without following a link and never past the size it
// had when copied: a link, a FIFO or a device is left out and named in the closing message. The
// outside archiver compresses the same copies. It never destroys the archive it replaces until
// the new one is complete. A restore first
// inflates every table of the archive into a scratch folder inside the data folder and has the
// engine open each one there; only then, holding every table it replaces exclusively (waiting
// while another copy has one open), does it swap the new files in, as one change recorded in a
// journal: a failed swap puts the old tables back, and a copy that starts after a crash completes
// or undoes it. Entries are restored under their bare names and only when they are tables ("*.DB?").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/process.h"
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

// The outside archiver: a zip archive compressed with PPMd, written and read by the machine's 7z.
bool ZIP7(const std::string& cZip, const std::vector<std::string>& aFiles, const std::string& cPassword);
// Restores as UNZIP does, with 7z inflating each table entry; cMessage (when given) receives the
// message to show on failure ("" for the general one).
bool UNZIP7(const std::string& cZip, const kolu::Value& lWithPath, const std::string& cPassword,
            std::string* cMessage = nullptr);
// Runs the system's 7z (Debian's p7zip, by its absolute path in the system's program folders, never
// through PATH) with the arguments, no shell between, the password (when not empty) on its standard
// input and its standard output to cOut (nowhere without one); 7z's exit status (0 = success), or no
// value when 7z cannot be started.
kolu::Value SEVENZIP(long hWnd, const std::vector<std::string>& aArgs, const std::string& cPassword = "",
                     const kolu::os::ProgramOutput& cOut = {});

namespace kolu {

// "Salvataggio archivi " + the program's name + " del " + today in the date format without "/"
// + ".zip".
std::string DefaultArchiveName();
// The outside archiver's arguments: the archive and the files as paths of this machine.
std::vector<std::string> Zip7Arguments(const std::string& cZip, const std::vector<std::string>& aFiles, bool lPassword);
// 7z's arguments that write the entries of cZip of those names, named as the archive lists them, to
// its output.
std::vector<std::string> Unzip7Arguments(const std::string& cZip, const std::vector<std::string>& aEntries);
// The archiver SEVENZIP runs, as a path of this machine: tests name another program, or none ("");
// nullopt goes back to the system's.
void SetSevenZipProgram(std::optional<std::string> hostPath);
// Entries of the last UNZIP that were not restored (not tables, folders, unusable names, or an
// earlier entry of the same name).
int LastRestoreSkipped();
// The tables the last backup saved as their bytes are, because the engine could not read them.
const std::vector<std::string>& LastBackupDamaged();
// The bare names the last backup left out: links, FIFOs, devices, anything but a regular file.
const std::vector<std::string>& LastBackupLeftOut();
// What the last UNZIP that succeeded has to add to its completion ("" for nothing): a flush the
// disk refused once every table was in place.
const std::string& LastRestoreNote();
// How long the last backup held the tables' locks, in seconds (the copy of the files).
double LastBackupLockWindow();
// How many bytes a backup reads into memory while it holds the locks; the rest of the files is
// copied straight to disk. Tests set it lower.
inline constexpr uint64_t kBackupMemoryBudget = uint64_t(256) << 20;
void SetBackupMemoryBudget(uint64_t bytes);
// The maintenance RICARICA runs after a restore (the farm records' MANUTENZIONE with false), handed
// in by the program: the administration sits below the records. Unset, none runs.
void SetRestoreMaintenance(std::function<void(bool lAsk)> maintenance);

}  // namespace kolu
