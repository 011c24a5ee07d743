// Disk and file checks: is the target drive ready, writable, not full; and the small file and
// folder functions of the same family. Each check that shows a message releases the network
// semaphore first, so no other copy waits on us while the user reads it.
#include <algorithm>
#include <string>
#include <vector>

#include "core/taso.h"
#include "core/win32api.h"
#include "platform/kit/seam.h"
#include "platform/kit/win.h"
#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace os = kolu::os;

namespace {

// Tries to enter a folder, leaving the current folder as it was.
bool CanEnter(const std::string& cFolder) {
    const std::string noted = os::CurrentFolder();
    if (os::SetCurrentFolder(cFolder) != 0) return false;
    os::SetCurrentFolder(noted);
    return true;
}

void Warn(const std::string& cText) {
    SUNLOCK();
    POPMSG(cText, 1);
}

}  // namespace

namespace kolu {

std::string DataDrive() {
    const std::string drive = os::CurrentDrive();
    return drive == "\\" ? std::string() : drive + ":";
}

}  // namespace kolu

bool ISREADY(const std::string& cDrive, bool lShow) {
    if (CanEnter(cDrive + ".")) return true;
    SUNLOCK();
    if (lShow) POPMSG("Disco non pronto.", 1);
    return false;
}

// Any failure to create the test file counts as protected, a read-only network folder too, except
// a sharing clash: another copy testing the same drive holds the file for a moment (its erase holds
// it alone), so the drive was written.
bool ISPROTECTED(const std::string& cDrive) {
    if (!ISREADY(cDrive)) return true;
    const std::string test = cDrive + std::string(8, '\x7F') + "." + std::string(3, '\x7F');
    os::File f;
    if (!f.open(test, os::Access::ReadWrite, os::Share::DenyNone, os::Disposition::CreateAlways)) {
        if (f.lastError() == os::ERROR_SHARING_VIOLATION) return false;
        Warn("Disco protetto da scrittura.");
        return true;
    }
    f.close();
    os::DeleteFile(test);
    return false;
}

// A network path ("") is never tested for space.
bool ISFULL(const std::string& cDrive, double nMinimum) {
    if (cDrive.empty()) return false;
    if (!ISREADY(cDrive)) return true;
    if (double(DISKFREESPACE(cDrive)) >= nMinimum) return false;
    Warn("Spazio su disco insufficiente.");
    return true;
}

// A missing file is not read-only.
bool ISREADONLY(const std::string& cFile) {
    os::File f;
    if (f.open(cFile, os::Access::Write, os::Share::DenyNone, os::Disposition::OpenExisting)) return false;
    if (f.lastError() != os::ERROR_ACCESS_DENIED) return false;
    Warn("File non accessibile.");
    return true;
}

std::vector<std::string> ADISK(int nKind) {
    std::vector<std::string> drives;
    if (nKind == 0 || nKind == 1) {
        for (char c : {'A', 'B'}) {
            const std::string d = std::string(1, c) + ":";
            if (GETDRIVETYPE(d + "\\") == os::DRIVE_REMOVABLE) drives.push_back(d);
        }
    }
    if (nKind == 0 || nKind == 2) {
        for (char c = 'C'; c <= 'Z'; ++c) {
            const std::string d = std::string(1, c) + ":";
            const int type = GETDRIVETYPE(d + "\\");
            if (type == os::DRIVE_CDROM || (type != os::DRIVE_UNKNOWN && type != os::DRIVE_NO_ROOT_DIR)) drives.push_back(d);
        }
    }
    return drives;
}

std::string CURPATH(const std::string& cDrive) {
    std::string folder = cDrive.empty() ? os::CurrentFolder() : os::CurrentFolder(char(UPPER(cDrive.substr(0, 1))[0]));
    // Without the drive and its leading backslash.
    if (folder.size() >= 2 && folder[1] == ':') folder = folder.substr(2);
    while (!folder.empty() && folder[0] == '\\') folder.erase(0, 1);
    std::string path = "\\" + folder;
    if (path != "\\") path += "\\";
    return path;
}

std::string FULLPATH(const std::string& cFile) {
    const std::string full = FULLNAME(cFile);
    const long slash = RAT("\\", full);
    std::string folder = slash > 0 ? full.substr(0, size_t(slash - 1)) : std::string();
    if (folder.size() == 2) folder += "\\";
    return folder;
}

bool DIR(const std::string& cFolder) { return CanEnter(cFolder); }

// Stops at the first file that cannot be erased: a live session's lock file keeps its folder whole.
void DELDIR(const std::string& cFolder) {
    for (const os::FindData& f : kolu::ListFiles(cFolder + "\\*.*")) {
        if (!DELETEFILE(cFolder + "\\" + f.name)) break;
    }
}

void DELFILE(const std::string& cFile) {
    const std::string drive = cFile.size() >= 2 && cFile[1] == ':' ? cFile.substr(0, 2) : kolu::DataDrive();
    if (ISPROTECTED(drive)) throw kolu::Break{};
    if (ISREADONLY(cFile)) throw kolu::Break{};
    os::DeleteFile(cFile);
}

kolu::Value FREADLINE(os::File& hFile, uint64_t& nPos, int nMax) {
    std::string buffer(size_t(std::max(nMax, 0)), '\0');
    const int64_t got = hFile.readAt(buffer.data(), buffer.size(), nPos);
    if (got <= 0) return {};
    buffer.resize(size_t(got));
    const size_t cr = buffer.find('\r');
    if (cr == std::string::npos) {
        nPos += uint64_t(got);
        return buffer;
    }
    nPos += cr + 2;  // past the CR and the LF that follows it
    return buffer.substr(0, cr);
}

std::vector<std::string> WILDEXP(const std::vector<std::string>& aMasks) {
    std::vector<std::string> names;
    for (const std::string& mask : aMasks)
        for (const os::FindData& f : kolu::ListFiles(mask)) names.push_back(f.name);
    return names;
}

bool GETASYNCKEYSTATE(int nKey) { return (GetAsyncKeyState(nKey) & 0xFF00) != 0; }
