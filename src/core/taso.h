// The general library: start-up and session, table access with wait-and-retry, record codes and
// order bags, message boxes and the wait box, disk and file checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table.h"
#include "platform/os/file.h"
#include "runtime/value.h"

// ---- Start-up, shut-down and session -------------------------------------------------------

// Session globals, visible to every module.
extern std::string ACS_USER;    // "USER", or the session name
extern std::string ACS_TEMP;    // the session folder with a trailing backslash, "" before the session
extern std::string ACS_PASSWD;  // set by the login
extern int ACS_LEVEL;           // set by the login

void INIT$();  // start-up: global settings, session globals, purge of leftovers
void EXIT$();  // shut-down: close every table, remove the session folder
// Ends the program from anywhere: every message loop ends and the code unwinds to main
// (kolu::Quit), which runs the shut-down.
[[noreturn]] void EndProgram();

// Session start. With a logical argument and no "USER.USR", the login (true: with a password)
// starts the session under the user's id instead.
void USER(const kolu::Value& lAsk = {});
// 0x7F + YYYYMMDD + hundredths of a second since midnight; never the same twice in a process.
std::string GETNEWFNAME();
void SCREATE();  // the semaphore table NET, unless it or the marker file exists
void SLOCK();    // takes the network semaphore (slot 65534), when a session exists
void SUNLOCK();  // releases it, when a session exists

// Accessors of the library's session state: return the value, storing the argument first when given.
std::string SETUSER(const kolu::Value& cUser = {});
std::string SETTEMP(const kolu::Value& cTemp = {});
int SETHUSER(const kolu::Value& nHandle = {});  // the session lock file's handle, -1 when none
// A given password stores the list too (an omitted list clears it: every table).
std::string SETPASSWORD(const kolu::Value& cPassword = {}, const kolu::Value& aFiles = {});

// ---- Table access with wait-and-retry ---------------------------------------------------------
// Failures other than refusals are shown by the error handler and break to the caller's recovery
// scope.

// Opens a table in the current slot (or the lowest free one with lNewSlot), waiting while another
// copy holds it; applies the table password. cDriver and cAlias may be "".
void DBOPEN(bool lNewSlot, const std::string& cDriver, const std::string& cFile, const std::string& cAlias,
            bool lShared, bool lReadOnly);
void DBCLOSE(const std::string& cAlias = "");  // "" : the current slot's table
void CLOSEALL();
bool NETUSED(const std::string& cFile);
std::string GETNEWALIAS();
void DBLOCK(bool lRecord);  // record lock (true) or file lock (false), waiting as long as it takes
void DBAPP();               // a blank record, left current and locked with the file lock
void DBDEL(bool lCommit = true);
bool DELREC();
// Edits the text of the grid's active cell in place and stores it in field 1 of the current
// record of the current slot (the grid's table), appending a blank record first with lAppend.
// True when field 1 holds the edited value at the end. A cancelled edit removes the appended
// record; a write-protected or (before appending) full disk, or a text that field 1 cannot hold,
// is reported and changes nothing.
class TWBrowse;
bool EDCOL(TWBrowse* oBrw, bool lAppend = false, const std::string& cPicture = "");
void DBZAP();
void DBGEN(const std::string& cFile, const kolu::db::Structure& aStruct, const std::string& cDriver = "",
           double nMinimum = 8192);
long TOTREC(bool lOrder1 = true);
bool ISDUP(const std::string& cKey);

// ---- Record codes and order bags --------------------------------------------------------------

std::string NEXTCODE(bool lLock = true);
void ORDADD(const std::string& cBag);
void ORDBUILD(const std::string& cBag, const std::string& cTag, const std::string& cKey, const kolu::Value& bKey,
              const kolu::Value& lUnique = {});
std::string ORDBAGNAME(int nOrder = 0);  // 0: the focused order
std::vector<std::string> ORDLIST();
std::vector<std::string> ORDLIST(const std::string& cBag);
std::vector<std::string> ORDLIST(const std::vector<std::string>& aBags);

// Typed searches for a list grid on the current slot. Keys 32 to 126 (and Backspace for
// KEYSEARCH) are handled; any other key moves nothing. The grid is re-synchronised when the
// record changed. KEYSEARCH without a grid clears the typed-key buffer.
class TWBrowse;
void KEYSEARCH(TWBrowse* oBrw = nullptr, int nKey = 0, const std::string& cPrefix = "");
void KEYSEEK(TWBrowse* oBrw, int nKey, const std::string& cPrefix = "");
void KEYLOCATE(TWBrowse* oBrw, int nKey, const std::string& cField);

// ---- Table views ---------------------------------------------------------------------------------
// A view is a temporary order of the current slot (slots 1 to 249) in the session folder's bag
// 0x7F "VIEW" + slot + ".NTX", built here or by the command-file server (lServer, when one runs).
// Nil arguments take their defaults: every record, no condition text, the focused order's key (or
// "RECNO()"), a wait box unless one with a text is open, not unique, all records, the focused
// order remembered, built here. Leaves the view order focused at the top, with the scopes the
// focused order had.
void DBSETVIEW(const kolu::Value& bFor = {}, const kolu::Value& cFor = {}, const kolu::Value& cKey = {},
               const kolu::Value& lNoWait = {}, const kolu::Value& lUnique = {}, const kolu::Value& lCurrent = {},
               const kolu::Value& lKeepOrder = {}, const kolu::Value& lServer = {});
// Removes the current slot's view; focuses the order remembered before the view (or, with
// lKeepFocus, the one focused now). A persisting error is shown a few times, then breaks.
void DBCLEARVIEW(bool lKeepFocus = false);
// True when the command-file server runs on the data folder (it holds its executable there open).
bool ISSERVERRUNNING();

// ---- Lookup list ------------------------------------------------------------------------------
// Drops a list of a table's records under the entry field oGet (opened by the button oBtn): the
// table cFile with the bag cBag, opened privately in a free slot for the list's lifetime, limited
// to the keys that begin with cScope, to the records meeting the condition text cFor, ordered by
// the key text cKey (one row per key value with lUnique). Each row shows the display expression
// cDisplay; moving through the list puts its value into the field, a click on a row takes it (and
// stores cCodeExpr's value in the field's cCode, then runs the field's bChange), leaving the list
// any other way puts the field's value back. Typed keys search incrementally (lKeySearch), jump to
// the next key that begins with the letter, or with cLocate jump to the next record whose field of
// that name begins with it. Nil arguments take their defaults: no scope, no condition, the bag's
// order, not unique, no code, the width from the field's left edge to the button's right edge less
// 5 pixels, 9 rows, right-justified for numbers, no locate field, "MS Sans Serif".
class TGet;
class TWindow;
void DBCOMBO(const std::string& cFile, const std::string& cBag, const kolu::Value& cScope, const kolu::Value& cFor,
             const kolu::Value& cKey, const kolu::Value& lUnique, const std::string& cDisplay,
             const kolu::Value& cCodeExpr, TGet* oGet, TWindow* oBtn, const kolu::Value& nWidth = {},
             const kolu::Value& nRows = {}, const kolu::Value& lRight = {}, bool lKeySearch = true,
             const kolu::Value& cLocate = {}, const kolu::Value& cFont = {});

// ---- Message boxes and the wait box -----------------------------------------------------------

// With a type (1 to 6): a message box, returning its answer. Without: opens, updates or closes
// the wait box (or the print box). See tmsgbox.h for the box itself.
kolu::Value POPMSG(const kolu::Value& cText = {}, const kolu::Value& nType = {}, const kolu::Value& cTitle = {},
                   const kolu::Value& lUpdate = {}, const kolu::Value& nLow = {}, const kolu::Value& nHigh = {},
                   const kolu::Value& nPos = {}, const kolu::Value& lPrint = {}, const kolu::Value& lNextPage = {});
// The text the open wait box was created with; Nil when none is open.
kolu::Value CURMSG();
// Processes window messages until bCond returns true (no sleeping).
void STOPUNTIL(const std::function<bool()>& bCond);
// A beep of nFreq hertz for nTicks * 1000 / 18 milliseconds.
bool TONE(double nFreq, double nTicks);

// ---- Disk and file checks ----------------------------------------------------------------------

bool ISREADY(const std::string& cDrive, bool lShow = true);
bool ISPROTECTED(const std::string& cDrive);
bool ISFULL(const std::string& cDrive, double nMinimum = 8192);
bool ISREADONLY(const std::string& cFile);
std::vector<std::string> ADISK(int nKind = 0);
std::string CURPATH(const std::string& cDrive);
std::string FULLPATH(const std::string& cFile);
bool DIR(const std::string& cFolder);
void DELDIR(const std::string& cFolder);
void DELFILE(const std::string& cFile);  // breaks when the file may not be deleted
// The next line of an open file from nPos (the file's position, moved past the line's CR LF);
// Nil at end of file. A line with no CR among the nMax bytes read is returned as read.
kolu::Value FREADLINE(kolu::os::File& hFile, uint64_t& nPos, int nMax = 128);
std::vector<std::string> WILDEXP(const std::vector<std::string>& aMasks);
bool GETASYNCKEYSTATE(int nKey);

namespace kolu {

// The login of USER with an argument: the form again after every refusal; cancelling ends the
// program (a Quit), as does a missing, empty or unreadable user table when a password is asked.
void Login(bool lPassword);
// Starts the session named cName in a new folder cFolder of TEMP, with its lock file;
// lPublish: ACS_USER takes the name.
void StartSession(const std::string& cName, const std::string& cFolder, bool lPublish);
// Writes a variables file of the session's USR_ variables; false when it cannot be written.
bool WriteVariablesFile(const std::string& cFile);

// The drive the forms hand to the disk checks: "" on a network path, else the current drive + ":".
std::string DataDrive();
// Takes the file locks of the tables open in the slots all at once, trying them in the order given,
// with DBLOCK's wait (3 seconds of tries, then "Il sistema è momentaneamente occupato..." until
// every one is held). While one is refused the earlier ones are kept only for a moment: then all
// are let go and taken again from the first, so a copy that holds one of them and wants another
// never waits on this one for long. aFiles: table files the engine cannot open, whose file-lock
// range is taken on the handle given, after the slots'; the caller unlocks them.
void LockTogether(const std::vector<int>& aSlots, const std::vector<kolu::os::File*>& aFiles = {});
// Sets the table password on the table just opened when the library's password applies to it.
void ApplyTablePassword(const std::string& cFile);
// The index-file naming rule: ".NTX" when the file-name part has no extension.
std::string BagName(const std::string& cBag);
// How ORDADD builds a farm table's bag again when it cannot be trusted: the tables named (each bag
// named after its table, holding the order of that name) and the build, which leaves the current
// slot empty.
void SetBagBuilder(std::vector<std::string> aTables, std::function<void(const std::string& cTable)> build);

// The command-file server's executable in the data folder.
inline constexpr const char* kServerProgram = "SERVER";
// The file a running server holds in its data folder wherever its program lies (denying writes,
// as it holds the executable): one server per folder, and clients see it running. A temporary
// name, so a start tidies it away once no server holds it.
inline constexpr const char* kServerMark = "\x7F" "SERVER";
// Views: whether an order's name is a view order's; a slot's view bag; the order remembered for a
// slot (0: none).
bool IsViewOrder(const std::string& cName);
std::string ViewBagFile(int nSlot);
int RememberedOrder(int nSlot);
// The condition a view is built under, here and on the server: live records that meet bFor (none:
// every live record) and, for a unique view, only the first record of each key value (bKey) in
// the order the build walks them, so that no key is won by a record the view leaves out. Nil
// when the engine's own deleted test is all there is to it.
Value ViewCondition(const Value& bFor, const Value& bKey, bool lUnique);
// Command files in the data folder: creates "CMD_" + a unique name + cExt, a name no other file
// of the folder has (cBase gets the name without extension); false when it cannot be created.
bool CreateCommandFile(const std::string& cExt, std::string& cBase);
// Waits, processing window messages, while the command file exists and a server runs. True when
// the server erased it; false when the server stopped first (the file is erased here).
bool AwaitCommand(const std::string& cFile);

}  // namespace kolu
