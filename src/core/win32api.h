// Thin wrappers of the kernel's file functions (the Windows "A" calls, through kolu::os), plus the
// helpers built on them: attribute bits, a folder's time, recursive copy and delete that say in
// Italian what failed, and INI key and section lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/dir.h"

// The find-data record, laid out as WIN32_FIND_DATA: numbers are 4 bytes, least significant
// first; a text member is padded with blanks when set and read back trimmed.
class OWIN32FINDDATA {
public:
    static constexpr int kSize = 4 + 8 * 3 + 4 * 4 + 260 + 14;

    OWIN32FINDDATA() : cBuffer(kSize, '\0') {}

    uint32_t nFileAttr() const { return number(0); }
    std::string cCreatTime() const { return text(4, 8); }
    std::string cLastATime() const { return text(12, 8); }
    std::string cLastWTime() const { return text(20, 8); }
    uint32_t nFileSizeH() const { return number(28); }
    uint32_t nFileSizeL() const { return number(32); }
    uint32_t nReserved0() const { return number(36); }
    uint32_t nReserved1() const { return number(40); }
    std::string cFileName() const { return text(44, 260); }
    std::string cShortName() const { return text(304, 14); }

    void nFileAttr(uint32_t n) { number(0, n); }
    void cCreatTime(const std::string& s) { text(4, 8, s); }
    void cLastATime(const std::string& s) { text(12, 8, s); }
    void cLastWTime(const std::string& s) { text(20, 8, s); }
    void nFileSizeH(uint32_t n) { number(28, n); }
    void nFileSizeL(uint32_t n) { number(32, n); }
    void cFileName(const std::string& s) { text(44, 260, s); }
    void cShortName(const std::string& s) { text(304, 14, s); }

    std::string cBuffer;  // the record itself

private:
    uint32_t number(size_t at) const;
    void number(size_t at, uint32_t n);
    std::string text(size_t at, size_t width) const;
    void text(size_t at, size_t width, const std::string& s);
};

bool COPYFILE(const std::string& cSource, const std::string& cTarget);
bool CREATEDIR(const std::string& cFolder, long nSecurity = 0);
bool DELETEFILE(const std::string& cFile);
int64_t DISKFREESPACE(const std::string& cPath);
bool FINDCLOSE(long nHandle);
long FINDFIRSTFILE(const std::string& cMask, OWIN32FINDDATA& oData);  // -1 when nothing matches
bool FINDNEXTFILE(long nHandle, OWIN32FINDDATA& oData);
std::string FULLNAME(const std::string& cFile);
int GETDRIVETYPE(const std::string& cRoot);
long GETFILEATTRIBUTES(const std::string& cFile);  // -1 when the file does not exist
long GETPRIVATEPROFILESECTIONNAMES(std::string& cBuffer, long nSize, const std::string& cIniFile);
bool MOVEFILE(const std::string& cOld, const std::string& cNew);
bool REMOVEDIR(const std::string& cFolder);
bool SETCURDIR(const std::string& cFolder);
bool SETFILEATTRIBUTES(const std::string& cFile, long nAttr);

bool SETFILEDATETIME(const std::string& cSource, const std::string& cTarget);
void CLEARREADONLY(const std::string& cFile);
void CLEARHIDDEN(const std::string& cFile);
void SETHIDDEN(const std::string& cFile);
bool COPYDIR(const std::string& cSource, const std::string& cTarget, bool lCreate = true);
bool DELETEDIR(const std::string& cFolder, bool lSelf = true);
std::vector<std::string> GETPVPROFSECTION(const std::string& cSection, const std::string& cIniFile);
std::vector<std::string> GETPVPROFSECTIONNAMES(const std::string& cIniFile);

namespace kolu {

// The entries of a folder listing (a mask such as "C:\\X\\*.*") in Windows order, read-only and
// hidden ones included, "." and ".." left out; folders and system files only when asked.
std::vector<os::FindData> ListFiles(const std::string& cMask, bool lFolders = false, bool lSystem = false);

// A text split as the system wraps it: lines of at most nWidth characters broken at word
// boundaries (a word longer than the width is cut), CR LF always ending a line; each line without
// its trailing blanks.
std::vector<std::string> WrapLines(const std::string& cText, size_t nWidth);

}  // namespace kolu
