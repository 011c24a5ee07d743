// Start-up, shut-down and the session: the global settings, the session globals, the purge of
// what earlier runs left, the session folder with its lock file, the unique-name generator, the
// network semaphore and the library's session state with its accessors.
//
// A session folder lives in TEMP and holds the lock file "USER", kept open exclusively for the
// whole session, before any other file (the others begin with 0x7F and list after it). A copy
// starting on the same machine purges leftover folders (scratch.h): a live session's folder is left
// whole, as its lock file cannot be taken.
#include <string>
#include <vector>

#include "core/taso.h"
#include "core/scratch.h"
#include "core/win32api.h"
#include "engine/workarea.h"
#include "platform/kit/win.h"
#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
namespace os = kolu::os;
using kolu::Value;

std::string ACS_USER;
std::string ACS_TEMP;
std::string ACS_PASSWD;
int ACS_LEVEL = 0;

namespace {

constexpr int kSemaphoreSlot = db::kMaxSlot;
const char* const kMarker = "C:\\TASO\\NET";

struct SessionState {
    std::string user = std::string(8, ' ');  // blank: no session
    std::string temp;
    os::File lockFile;
    std::string password;
    std::vector<std::string> passwordFiles;  // empty: every table
};

SessionState& State() {
    static SessionState state;
    return state;
}

bool NoSession() { return ALLTRIM(State().user).empty(); }

// The session folder's parent; an empty TEMP puts it at the root of the current drive.
std::string TempFolder() { return os::TempFolder(); }

std::string UniqueName() {
    const os::LocalClock now = os::Now();
    return "\x7F" + DTOS(now.date) + std::to_string(now.hundredths);
}

}  // namespace

// ---- Accessors ---------------------------------------------------------------------------------

std::string SETUSER(const Value& cUser) {
    if (cUser.isText()) State().user = cUser.text();
    return State().user;
}

std::string SETTEMP(const Value& cTemp) {
    if (cTemp.isText()) State().temp = cTemp.text();
    return State().temp;
}

// The lock file is an open file of ours, not a number another module could hand over: a given
// handle of -1 closes it, other numbers are ignored.
int SETHUSER(const Value& nHandle) {
    if (nHandle.isNumber() && nHandle.num() == -1) State().lockFile.close();
    return State().lockFile.isOpen() ? State().lockFile.nativeHandle() : -1;
}

std::string SETPASSWORD(const Value& cPassword, const Value& aFiles) {
    if (cPassword.isText()) {
        State().password = cPassword.text();
        State().passwordFiles.clear();
        if (aFiles.isArray())
            for (const Value& f : aFiles.items()) State().passwordFiles.push_back(f.text());
    }
    return State().password;
}

namespace kolu {

void ApplyTablePassword(const std::string& cFile) {
    const SessionState& s = State();
    if (s.password.empty() || !db::Current().isOpen()) return;
    const size_t slash = cFile.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? cFile : cFile.substr(slash + 1);
    bool applies = s.passwordFiles.empty();
    for (const std::string& entry : s.passwordFiles)
        if (entry.compare(0, name.size(), name) == 0) applies = true;
    if (applies) db::Current().table().setPassword(s.password);
}

}  // namespace kolu

// ---- Start-up and shut-down -------------------------------------------------------------------

void INIT$() {
    kolu::Settings& g = kolu::GlobalSettings();
    g.tableDriver = "DBFCDX";
    g.lockScheme = 4;
    g.memoExtension = ".DBT";
    kolu::SetCentury(true);
    g.confirm = true;
    kolu::SetDateFormat("dd/mm/yyyy");
    g.deletedInvisible = true;
    kolu::SetEpoch(1980);
    g.upperFileNames = true;
    g.printMargin = 5;

    ACS_USER = "USER";
    ACS_TEMP = "";
    ACS_PASSWD = "";
    ACS_LEVEL = 1;

    // The data folder is shared: whoever else can write it may plant links, FIFOs or devices under
    // any name, so no file of it is ever reached through one.
    os::SetDataFolder(".");
    // Temporary files of earlier runs in the data folder (files other copies hold open stay); one
    // that is a link goes as a link, whatever it leads to.
    {
        os::PlainFilesScope plain;
        for (const os::FindData& f : kolu::ListFiles("\x7F*")) os::DeleteFile(f.name);
    }

    // Leftover scratch folders: a restore's in the data folder (its swap settled first, before any
    // table is opened) and the sessions' in TEMP; a running copy's lock file keeps its folder.
    std::vector<std::string> problems = kolu::PurgeScratchFolders("");
    for (std::string& p : kolu::PurgeScratchFolders(TempFolder())) problems.push_back(std::move(p));
    for (const std::string& p : problems) POPMSG(p, 1);
    // Windows' critical-error boxes have no counterpart here: a missing drive is just an error code,
    // which the disk checks and the error handler turn into the system's own messages.
}

void EndProgram() {
    PostQuitMessage(0);
    throw kolu::Quit{0};
}

void EXIT$() {
    CLOSEALL();
    if (NoSession()) return;
    SessionState& s = State();
    s.lockFile.close();
    std::string folder = s.temp;
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    for (const os::FindData& f : kolu::ListFiles(folder + "\\*.*"))
        os::DeleteFile(folder + "\\" + f.name);
    REMOVEDIR(folder);
    if (os::FileExists(kMarker)) os::DeleteFile(ALLTRIM(s.user) + ".USR");
}

// ---- Session --------------------------------------------------------------------------------------

void USER(const Value& lAsk) {
    if (lAsk.isLogical()) {
        if (!os::FileExists("USER.USR")) {
            kolu::Login(lAsk.logical());
            return;
        }
        // A single-user installation: an empty marker becomes a variables file first.
        os::File marker;
        if (marker.open("USER.USR", os::Access::Read, os::Share::DenyNone) && marker.size() == 0) {
            marker.close();
            if (!kolu::WriteVariablesFile("USER.USR")) EndProgram();
        }
    }
    const std::string name = GETNEWFNAME();
    kolu::StartSession(name, name, !os::FileExists("USER.USR"));
}

void kolu::StartSession(const std::string& cName, const std::string& cFolder, bool lPublish) {
    SessionState& s = State();
    SLOCK();
    std::string name = cName;
    std::string folder = cFolder;
    // Two copies starting in the same hundredth of a second get the same name: the one that finds
    // the folder's lock file held by a live copy takes a new name rather than share its files. A
    // copy starting meanwhile may purge the folder before its lock file is held: it is made again.
    for (int attempt = 0;; ++attempt) {
        s.temp = TempFolder() + "\\" + folder;
        // Failures here are not reported: the session goes on with that path.
        CREATEDIR(s.temp);
        {
            os::File create;
            if (create.open(s.temp + "\\USER", os::Access::Write, os::Share::DenyNone, os::Disposition::CreateAlways)) create.close();
        }
        if (s.lockFile.open(s.temp + "\\USER", os::Access::Read, os::Share::Exclusive)) break;
        if (attempt == 20) break;
        if (!os::FileExists(s.temp + "\\USER")) continue;
        const bool sameName = name == folder;
        folder = GETNEWFNAME();
        if (sameName) name = folder;
    }
    // Only this copy writes its session folder: page files and temporary orders are made there
    // without listing it each time.
    os::KeepListing(s.temp);
    s.user = name;
    if (lPublish) ACS_USER = s.user;
    s.temp += "\\";
    ACS_TEMP = s.temp;
    SUNLOCK();
}

// No variable of the session's own is defined, so the file is the end byte alone.
bool kolu::WriteVariablesFile(const std::string& cFile) {
    os::File f;
    if (!f.open(cFile, os::Access::Write, os::Share::DenyWrite, os::Disposition::CreateAlways)) return false;
    return f.writeAt("\x1A", 1, 0);
}

// Waits for the clock to move on, so the next call cannot give the same name.
std::string GETNEWFNAME() {
    const std::string first = UniqueName();
    while (UniqueName() == first) {
    }
    return first;
}

void SCREATE() {
    if (os::FileExists("NET") || os::FileExists(kMarker)) return;
    const bool made = kolu::RecoveryScope([] {
        DBGEN("NET.", {{"LOCK", 'C', 1, 0}});
        DBOPEN(false, "", "NET.", "", true, false);
        DBAPP();
        DBCLOSE();
    });
    if (!made) EndProgram();
}

void SLOCK() {
    if (NoSession()) return;
    db::SlotGuard back;
    db::Select(kSemaphoreSlot);
    DBOPEN(false, "", os::FileExists(kMarker) ? std::string(kMarker) + "." : std::string("NET."), "", true, false);
    DBLOCK(true);
}

void SUNLOCK() {
    if (NoSession()) return;
    db::SlotGuard back;
    db::Select(kSemaphoreSlot);
    DBCLOSE();
}
