// Thin wrappers of the kernel's file functions and the helpers built on them.
#include "core/win32api.h"

#include <algorithm>

#include "core/taso.h"
#include "platform/kit/win.h"
#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "platform/os/ini.h"
#include "platform/os/path.h"
#include "runtime/xbase.h"

namespace os = kolu::os;

namespace {

// The read-only and hidden bits of a file's attributes, as GETFILEATTRIBUTES returns them; the
// helpers below add or subtract them.
constexpr long kReadOnly = 1;
constexpr long kHidden = 2;

// Rebuilds the whole record from one listing entry. The buffer is zeroed first, so the reserved
// words and the short name come out as zeros. Each time is stored as eight raw bytes at offsets 4,
// 12 and 20, and the 64-bit size is split into its high and low words.
void Fill(const os::FindData& f, OWIN32FINDDATA& o) {
    o.cBuffer.assign(OWIN32FINDDATA::kSize, '\0');
    o.nFileAttr(f.attributes);
    // Lays a 64-bit time out least significant byte first; for example 0x0102 gives the bytes
    // 0x02, 0x01 and then six zero bytes.
    auto time = [](uint64_t t) {
        std::string s(8, '\0');
        for (int i = 0; i < 8; ++i) s[i] = char((t >> (8 * i)) & 0xFF);
        return s;
    };
    // The times go into the buffer as raw bytes, not through the text setters, which would pad
    // them with blanks.
    o.cBuffer.replace(4, 8, time(f.creationTime));
    o.cBuffer.replace(12, 8, time(f.lastAccessTime));
    o.cBuffer.replace(20, 8, time(f.lastWriteTime));
    // For example, a size of 5,000,000,000 bytes gives a high word of 1 and a low word of
    // 705,032,704.
    o.nFileSizeH(uint32_t(f.size >> 32));
    o.nFileSizeL(uint32_t(f.size & 0xFFFFFFFFu));
    o.cFileName(f.name);
}

// "folder\name" for a listing entry.
std::string Child(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

}  // namespace

// ---- The find-data record --------------------------------------------------------------------

uint32_t OWIN32FINDDATA::number(size_t at) const {
    // Four bytes read from at, least significant first; for example, the bytes 10 27 00 00 give
    // 0x2710 = 10000. The caller keeps at + 4 within kSize.
    const auto* p = reinterpret_cast<const unsigned char*>(cBuffer.data() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes n back in place in the same byte order, so the record's length never changes.
void OWIN32FINDDATA::number(size_t at, uint32_t n) {
    for (int i = 0; i < 4; ++i) cBuffer[at + i] = char((n >> (8 * i)) & 0xFF);
}

// Reads a fixed-width field. It is cut at the first NUL, as a field the kernel filled ends there,
// then trimmed on both sides, so a field set through the padding setter reads back without its
// blanks.
std::string OWIN32FINDDATA::text(size_t at, size_t width) const {
    std::string s = cBuffer.substr(at, width);
    // A text filled by the kernel ends at its NUL.
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return ALLTRIM(s);
}

// Replaces exactly width bytes with s padded by PADR to the width, so the members at later offsets
// stay where they are.
void OWIN32FINDDATA::text(size_t at, size_t width, const std::string& s) {
    cBuffer.replace(at, width, PADR(s, long(width)));
}

// ---- Wrappers --------------------------------------------------------------------------------

bool COPYFILE(const std::string& cSource, const std::string& cTarget) {
    // The progress routine keeps the windows painted during a long copy and never cancels it.
    return os::CopyFileEx(cSource, cTarget, [](uint64_t, uint64_t) {
               SYSREFRESH();
               return true;
           }) == 0;
}

// The os calls here return 0 on success, and each wrapper turns that 0 into true.
bool CREATEDIR(const std::string& cFolder, long) { return os::CreateDirectory(cFolder) == 0; }
bool DELETEFILE(const std::string& cFile) { return os::DeleteFile(cFile) == 0; }
int64_t DISKFREESPACE(const std::string& cPath) { return int64_t(os::DiskFreeSpace(cPath)); }

// Passes the os call's own true or false straight through, unlike the wrappers around it.
bool FINDCLOSE(long nHandle) { return os::FindClose(nHandle); }

// Returns the os handle as a long, which the caller hands back to FINDNEXTFILE and FINDCLOSE. On
// no match it returns -1 and leaves oData as it was.
long FINDFIRSTFILE(const std::string& cMask, OWIN32FINDDATA& oData) {
    os::FindData f;
    const intptr_t h = os::FindFirstFile(cMask, f);
    if (h == os::INVALID_HANDLE_VALUE) return -1;
    Fill(f, oData);
    return long(h);
}

// False at the end of the listing, with oData left unchanged; the handle stays open until
// FINDCLOSE.
bool FINDNEXTFILE(long nHandle, OWIN32FINDDATA& oData) {
    os::FindData f;
    if (!os::FindNextFile(nHandle, f)) return false;
    Fill(f, oData);
    return true;
}

std::string FULLNAME(const std::string& cFile) { return os::FullPathName(cFile); }
int GETDRIVETYPE(const std::string& cRoot) { return os::GetDriveType(cRoot); }
// The os's invalid-attributes value becomes -1, which the attribute helpers below test for before
// they look at any bit.
long GETFILEATTRIBUTES(const std::string& cFile) {
    const uint32_t attr = os::GetFileAttributes(cFile);
    return attr == os::INVALID_FILE_ATTRIBUTES ? -1 : long(attr);
}

// The buffer is first made nSize NUL bytes (a negative size counts as zero), then filled in place
// by the os call, which gets the buffer's own length; the call's result is returned as it comes.
long GETPRIVATEPROFILESECTIONNAMES(std::string& cBuffer, long nSize, const std::string& cIniFile) {
    cBuffer.assign(size_t(std::max(nSize, 0L)), '\0');
    return long(os::GetPrivateProfileSectionNames(cBuffer.data(), uint32_t(cBuffer.size()), cIniFile));
}

bool MOVEFILE(const std::string& cOld, const std::string& cNew) { return os::MoveFile(cOld, cNew) == 0; }
bool REMOVEDIR(const std::string& cFolder) { return os::RemoveDirectory(cFolder) == 0; }
bool SETCURDIR(const std::string& cFolder) { return os::SetCurrentFolder(cFolder) == 0; }
bool SETFILEATTRIBUTES(const std::string& cFile, long nAttr) { return os::SetFileAttributes(cFile, uint32_t(nAttr)) == 0; }

// ---- Helpers ---------------------------------------------------------------------------------

// Only the last-write time moves; creation and access times stay as they are. Works on folders.
bool SETFILEDATETIME(const std::string& cSource, const std::string& cTarget) {
    // Fails without touching the target when the source's last-write time cannot be read.
    uint64_t time = 0;
    if (!os::GetLastWriteTime(cSource, time)) return false;
    return os::SetLastWriteTime(cTarget, time) == 0;
}

void CLEARREADONLY(const std::string& cFile) {
    // Acts only on an existing file whose bit is set, so subtracting the bit clears it and leaves
    // the others alone; attributes 3 (read-only and hidden) become 2.
    long attr = GETFILEATTRIBUTES(cFile);
    if (attr != -1 && (attr & kReadOnly)) SETFILEATTRIBUTES(cFile, attr - kReadOnly);
}

void CLEARHIDDEN(const std::string& cFile) {
    // As with read-only: attributes 3 become 1, and a file that is not hidden is left alone.
    long attr = GETFILEATTRIBUTES(cFile);
    if (attr != -1 && (attr & kHidden)) SETFILEATTRIBUTES(cFile, attr - kHidden);
}

void SETHIDDEN(const std::string& cFile) {
    // Adds the bit only when it is clear: 1 becomes 3, and a file that is already hidden is not
    // touched.
    long attr = GETFILEATTRIBUTES(cFile);
    if (attr != -1 && !(attr & kHidden)) SETFILEATTRIBUTES(cFile, attr + kHidden);
}

// Stops at the first failure with its message; what was copied before stays.
bool COPYDIR(const std::string& cSource, const std::string& cTarget, bool lCreate) {
    // With lCreate false the target folder must already exist. The top call can therefore copy
    // into an existing folder, while every subfolder below is created.
    if (lCreate && !CREATEDIR(cTarget)) {
        POPMSG("Impossibile creare la cartella " + cTarget + ".", 1);
        return false;
    }
    // The target folder takes the source folder's last-write time before any of its contents are
    // copied.
    if (!SETFILEDATETIME(cSource, cTarget)) {
        POPMSG("Impossibile impostare data e ora della cartella " + cTarget + ".", 1);
        return false;
    }
    // Folders are listed but system files are not, so system files are never copied. Each
    // subfolder recurses with lCreate true, and the first failure at any depth unwinds the whole
    // copy with false.
    for (const os::FindData& f : kolu::ListFiles(Child(cSource, "*.*"), true, false)) {
        if (f.attributes & os::FILE_ATTRIBUTE_DIRECTORY) {
            if (!COPYDIR(Child(cSource, f.name), Child(cTarget, f.name), true)) return false;
        } else if (!COPYFILE(Child(cSource, f.name), Child(cTarget, f.name))) {
            POPMSG("Impossibile copiare il file " + Child(cSource, f.name) + ".", 1);
            return false;
        }
    }
    return true;
}

bool DELETEDIR(const std::string& cFolder, bool lSelf) {
    // Empties the folder depth first, system files included. Read-only and hidden bits are cleared
    // before each delete so that such files can go too. With lSelf false the folder itself is left
    // in place, empty.
    for (const os::FindData& f :
         kolu::ListFiles(Child(cFolder, "*.*"), true, true)) {
        const std::string path = Child(cFolder, f.name);
        if (f.attributes & os::FILE_ATTRIBUTE_DIRECTORY) {
            // A failing subfolder has already shown its own message, so this level only passes the
            // false upward.
            if (!DELETEDIR(path, true)) return false;
            continue;
        }
        CLEARREADONLY(path);
        CLEARHIDDEN(path);
        if (!DELETEFILE(path)) {
            POPMSG("Impossibile cancellare il file " + path + ".", 1);
            return false;
        }
        // Repaints between deletions, so a large tree does not freeze the windows.
        SYSREFRESH();
    }
    if (lSelf) {
        // The folder's own read-only and hidden bits are cleared before it is removed, as for its
        // files.
        CLEARREADONLY(cFolder);
        CLEARHIDDEN(cFolder);
        if (!REMOVEDIR(cFolder)) {
            POPMSG("Impossibile cancellare la cartella " + cFolder + ".", 1);
            return false;
        }
    }
    return true;
}

std::vector<std::string> GETPVPROFSECTION(const std::string& cSection, const std::string& cIniFile) {
    // The key names as the profile function gives them: NUL after each, at most 4,095 characters.
    std::string keys(4096, '\0');
    // A null key name asks the profile function for every key name of the section. The buffer is
    // then cut to the count returned, so only its filled part is kept.
    keys.resize(os::GetPrivateProfileString(cSection.c_str(), nullptr, "", keys.data(), uint32_t(keys.size()), cIniFile));
    // Each NUL becomes CR LF, so WrapLines ends a line at every key. For example "A\0B\0" becomes
    // "A\r\nB\r\n" and then the lines "A" and "B"; a key longer than 79 characters spans several
    // lines.
    return kolu::WrapLines(STRTRAN(keys, std::string(1, '\0'), "\r\n"), 79);
}

std::vector<std::string> GETPVPROFSECTIONNAMES(const std::string& cIniFile) {
    std::string buffer;
    GETPRIVATEPROFILESECTIONNAMES(buffer, 65536, cIniFile);
    std::vector<std::string> names;
    size_t pos = 0;
    // The names come back NUL-terminated, the list ended by one more NUL. The loop stops at that
    // empty name or at the buffer's end, so "X\0YZ\0\0" gives "X" and "YZ".
    while (pos < buffer.size() && buffer[pos] != '\0') {
        size_t nul = buffer.find('\0', pos);
        if (nul == std::string::npos) nul = buffer.size();
        names.push_back(buffer.substr(pos, nul - pos));
        pos = nul + 1;
    }
    return names;
}

namespace kolu {

// A mask that matches nothing gives an empty list. The handle is closed once the listing runs out.
std::vector<os::FindData> ListFiles(const std::string& cMask, bool lFolders, bool lSystem) {
    std::vector<os::FindData> entries;
    os::FindData f;
    const intptr_t h = os::FindFirstFile(cMask, f);
    if (h == os::INVALID_HANDLE_VALUE) return entries;
    do {
        // A continue in a do-while still runs the FindNextFile condition, so a skipped entry moves
        // the listing on like a kept one.
        if (f.name == "." || f.name == "..") continue;
        if (!lFolders && (f.attributes & os::FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (!lSystem && (f.attributes & os::FILE_ATTRIBUTE_SYSTEM)) continue;
        entries.push_back(f);
    } while (os::FindNextFile(h, f));
    os::FindClose(h);
    return entries;
}

std::vector<std::string> WrapLines(const std::string& cText, size_t nWidth) {
    // Works one paragraph at a time, each ended by CR LF. An empty text gives no lines, a trailing
    // CR LF adds no empty line, and an empty paragraph between two CR LFs gives an empty line.
    std::vector<std::string> lines;
    size_t pos = 0;
    const size_t n = cText.size();
    while (pos < n) {
        size_t eol = cText.find("\r\n", pos);
        const bool hard = eol != std::string::npos;
        if (!hard) eol = n;
        // One paragraph: cut at the last blank that keeps the line within the width.
        size_t start = pos;
        // Worked case, width 5, "abc defgh": the blank at 3 is the last one within reach, so the
        // lines are "abc" and "defgh".
        while (eol - start > nWidth) {
            size_t cut = std::string::npos;
            // The search starts at start + nWidth, so a blank just past a full-width line still
            // allows that line. It stops before start, so a cut never gives an empty line.
            for (size_t i = start + nWidth; i > start; --i) {
                if (cText[i] == ' ') {
                    cut = i;
                    break;
                }
            }
            // No blank in reach: a hard cut at the width, so "abcdefgh" at width 5 gives "abcde"
            // and then "fgh".
            if (cut == std::string::npos) {
                lines.push_back(RTRIM(cText.substr(start, nWidth)));
                start += nWidth;
            } else {
                lines.push_back(RTRIM(cText.substr(start, cut - start)));
                // The blank at the cut is dropped; the next line starts after it.
                start = cut + 1;
            }
        }
        lines.push_back(RTRIM(cText.substr(start, eol - start)));
        // Steps over the two bytes of CR LF, or to the text's end after the last paragraph.
        pos = hard ? eol + 2 : n;
    }
    return lines;
}

}  // namespace kolu
