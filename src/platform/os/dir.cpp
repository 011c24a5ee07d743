// Folders, listings in Windows order, attributes, times, copies and free space.
#include "platform/os/dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/os/path.h"
#include "platform/os/resolve.h"
#include "platform/os/syscall.h"
#include "platform/os/winerror.h"
#include "runtime/cp1252.h"

namespace kolu::os {

namespace {

// Seconds between 1 January 1601 and 1 January 1970.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;

// Only the owner write bit counts, so a file with mode 0444, or 0464 where just the group may
// write, is read-only.
bool readOnly(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

// Directories get DIRECTORY and everything else ARCHIVE. A name starting with a dot is HIDDEN,
// except "." and "..". For example ".profile" with mode 0444 gives ARCHIVE | READONLY | HIDDEN.
uint32_t attributesOf(const struct stat& st, std::string_view name) {
    uint32_t attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (readOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

// Gives the text after the last '/', or the whole string when there is none. For example "/a/b"
// gives "b"; a trailing slash gives an empty name, which attributesOf never marks hidden.
std::string lastName(const std::string& host) {
    size_t slash = host.rfind('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Compares device and inode with those of ".", so any spelling of the working folder is
// recognised. If "." cannot be examined, the answer is false.
bool isCurrentFolder(const struct stat& st) {
    struct stat current;
    return sys::stat(".", &current) == 0 && current.st_dev == st.st_dev && current.st_ino == st.st_ino;
}

// Windows lists a folder by name compared without regard to case: the upper-cased names'
// Unicode code points in order.
std::u32string sortKey(std::string_view name) {
    // Upper-cases in Windows-1252 first, then decodes the UTF-8 of that into code points, so bytes
    // above 0x7F sort by Unicode value rather than by byte. For example 'É' (0xC9) becomes U+00C9,
    // while the euro sign (0x80) becomes U+20AC and sorts after it. One to three bytes per
    // sequence is enough because Windows-1252 stays within the Basic Multilingual Plane.
    std::string utf8 = Cp1252ToUtf8(UpperName(name));
    std::u32string key;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        char32_t cp;
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : 3;
        cp = length == 1 ? c : length == 2 ? (c & 0x1F) : (c & 0x0F);
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        key += cp;
        i += length;
    }
    return key;
}

// Mask tokens, as Windows prepares a find mask: '?' matches one character or nothing at a dot
// or at the end; '*' before a dot stops at the name's last dot; a dot before a wildcard or at the
// end also matches the end of the name.
enum class Token { Literal, Star, DosStar, DosQm, DosDot };
// c is read only for Literal parts.
struct MaskPart {
    Token token;
    char c;
};

// The token depends on the next character. For example "*.txt" gives DosStar followed by Literal
// '.', 't', 'x', 't', since that dot precedes a letter. "*.*" collapses to one Star, so it also
// matches names without a dot. An empty mask gives no parts and matches only an empty name.
std::vector<MaskPart> prepareMask(std::string_view mask) {
    std::vector<MaskPart> parts;
    if (mask == "*.*") return {{Token::Star, 0}};
    for (size_t i = 0; i < mask.size(); ++i) {
        char c = mask[i];
        char next = i + 1 < mask.size() ? mask[i + 1] : '\0';
        if (c == '?') parts.push_back({Token::DosQm, 0});
        else if (c == '*') parts.push_back({next == '.' ? Token::DosStar : Token::Star, 0});
        else if (c == '.' && (next == '?' || next == '*' || next == '\0')) parts.push_back({Token::DosDot, 0});
        else parts.push_back({Token::Literal, c});
    }
    return parts;
}

// Column m is zero except reach[n][m], so running out of parts succeeds only at the end of the
// name. For example "a?" matches both "a" and "ab", because DosQm at the end of the name passes on
// without consuming. DosStar consumes only characters before the last dot: "*.c" matches "x.y.c"
// but not "x.cpp". Literals are compared one character at a time through SameName.
bool matchParts(std::string_view name, const std::vector<MaskPart>& parts) {
    size_t n = name.size(), m = parts.size();
    size_t lastDot = name.rfind('.');
    // reach[i][j]: name from i matches the parts from j. Filled backwards.
    std::vector<std::vector<char>> reach(n + 2, std::vector<char>(m + 1, 0));
    // Seeds the single success state: the empty rest of the name against no parts left.
    reach[n][m] = 1;
    for (size_t j = m; j-- > 0;) {
        for (size_t i = n + 1; i-- > 0;) {
            bool ok = false;
            bool more = i < n;
            switch (parts[j].token) {
            case Token::Star: ok = reach[i][j + 1] || (more && reach[i + 1][j]); break;
            case Token::DosStar:
                ok = reach[i][j + 1] || (more && (lastDot == std::string_view::npos || i < lastDot) && reach[i + 1][j]);
                break;
            case Token::DosQm: ok = more && name[i] != '.' ? reach[i + 1][j + 1] : reach[i][j + 1]; break;
            case Token::DosDot: ok = (more && name[i] == '.' && reach[i + 1][j + 1]) || (!more && reach[i][j + 1]); break;
            case Token::Literal: ok = more && SameName(name.substr(i, 1), std::string_view(&parts[j].c, 1)) && reach[i + 1][j + 1]; break;
            }
            reach[i][j] = ok;
        }
    }
    return reach[0][0];
}

// A listing frozen when FindFirstFile runs; next indexes the entry FindNextFile returns next.
struct Search {
    std::vector<FindData> entries;
    size_t next = 0;
};

// The table is built on first use. Each search stays in it until FindClose erases its handle.
std::map<intptr_t, Search>& searches() {
    static std::map<intptr_t, Search> table;
    return table;
}

// The creation time comes from st_ctim, which POSIX defines as the last status change. Folders
// always report size 0.
FindData findDataOf(const struct stat& st, std::string name) {
    FindData data;
    data.attributes = attributesOf(st, name);
    data.creationTime = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    data.lastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    data.lastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    data.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    data.name = std::move(name);
    return data;
}

// KOLU_FREE_SPACE="C=8192": the free bytes a drive reports, for tests of the disk checks.
bool freeSpaceOverride(char drive, uint64_t& bytes) {
    // Entries are separated by ';' and have the form letter '=' number. The first entry whose
    // letter matches, in any case, wins, and it needs at least one character after '='. strtoull
    // gives 0 for text that is not a number, so "C=8192;d=x" gives 0 for drive D.
    const char* env = getenv("KOLU_FREE_SPACE");
    if (!env) return false;
    std::string spec = env;
    size_t at = 0;
    while (at < spec.size()) {
        size_t end = spec.find(';', at);
        if (end == std::string::npos) end = spec.size();
        std::string entry = spec.substr(at, end - at);
        at = end + 1;
        if (entry.size() >= 3 && toupper(static_cast<unsigned char>(entry[0])) == toupper(static_cast<unsigned char>(drive)) &&
            entry[1] == '=') {
            bytes = std::strtoull(entry.c_str() + 2, nullptr, 10);
            return true;
        }
    }
    return false;
}

}  // namespace

uint64_t FileTimeFromUnix(int64_t seconds, long nanoseconds) {
    // FILETIME counts 100 ns ticks since 1601. For example Unix second 0 gives 116444736000000000.
    return uint64_t(seconds + kFileTimeEpochSeconds) * 10000000ull + uint64_t(nanoseconds / 100);
}

int CreateDirectory(std::string_view path) {
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    // Any existing path, including a file, is reported as already existing before mkdir is tried.
    // EEXIST from mkdir covers a path created in between. The umask further limits the 0777 mode.
    if (r.exists) return ERROR_ALREADY_EXISTS;
    if (sys::mkdir(r.host.c_str(), 0777) != 0) return errno == EEXIST ? ERROR_ALREADY_EXISTS : WinErrorFromErrno(errno);
    return 0;
}

int RemoveDirectory(std::string_view path) {
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    if (!S_ISDIR(r.st.st_mode)) return ERROR_DIRECTORY;
    // Read-only folders and the working folder are refused here rather than left to rmdir. POSIX
    // lets rmdir report a non-empty folder as either EEXIST or ENOTEMPTY, so both map to
    // DIR_NOT_EMPTY.
    if (readOnly(r.st)) return ERROR_ACCESS_DENIED;
    if (isCurrentFolder(r.st)) return ERROR_SHARING_VIOLATION;
    if (sys::rmdir(r.host.c_str()) != 0) {
        return errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : WinErrorFromErrno(errno);
    }
    return 0;
}

int FlushFolder(std::string_view path) {
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    if (!r.exists) return ERROR_PATH_NOT_FOUND;
    if (!S_ISDIR(r.st.st_mode)) return ERROR_DIRECTORY;
    // Opens the folder itself and fsyncs it, so entries created or renamed inside are flushed.
    const int fd = sys::open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return WinErrorFromErrno(errno);
    const int rc = sys::fsync(fd);
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    sys::close(fd);
    return rc == 0 ? 0 : WinErrorFromErrno(err);
}

uint32_t GetFileAttributes(std::string_view path) {
    Resolved r = ResolvePath(path);
    if (r.error || !r.exists) return INVALID_FILE_ATTRIBUTES;
    // The hidden flag is judged from the last component of the host path.
    return attributesOf(r.st, lastName(r.host));
}

int SetFileAttributes(std::string_view path, uint32_t attributes) {
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    // Only READONLY is honoured. Setting it clears all three write bits and clearing it adds only
    // the owner's, so 0664 becomes 0444 and 0444 becomes 0644. chmod is skipped when the mode
    // would not change.
    mode_t mode = r.st.st_mode & 07777;
    mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~mode_t(0222) : mode | S_IWUSR;
    if (wanted != mode && sys::chmod(r.host.c_str(), wanted) != 0) return WinErrorFromErrno(errno);
    return 0;
}

bool GetLastWriteTime(std::string_view path, uint64_t& fileTime) {
    Resolved r = ResolvePath(path);
    if (r.error || !r.exists) return false;
    fileTime = FileTimeFromUnix(r.st.st_mtim.tv_sec, r.st.st_mtim.tv_nsec);
    return true;
}

int SetLastWriteTime(std::string_view path, uint64_t fileTime) {
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    // Splits the ticks into seconds and a remainder of 100 ns units. For example
    // 116444736000000001 gives second 0 and 100 ns.
    times[1].tv_sec = time_t(int64_t(fileTime / 10000000ull) - kFileTimeEpochSeconds);
    times[1].tv_nsec = long(fileTime % 10000000ull) * 100;
    return sys::utimens(r.host.c_str(), times) == 0 ? 0 : WinErrorFromErrno(errno);
}

// The mask is prepared again on every call.
bool MatchesMask(std::string_view name, std::string_view mask) { return matchParts(name, prepareMask(mask)); }

intptr_t FindFirstFile(std::string_view mask, FindData& data, int* error) {
    auto fail = [&](int code) {
        if (error) *error = code;
        return INVALID_HANDLE_VALUE;
    };
    // Either slash separates folder from pattern. "C:*.txt" becomes folder "C:." and pattern
    // "*.txt", and a bare mask searches the current folder.
    size_t cut = mask.find_last_of("\\/");
    std::string folder, pattern;
    if (cut != std::string_view::npos) {
        folder = std::string(mask.substr(0, cut + 1));
        pattern = std::string(mask.substr(cut + 1));
    } else if (mask.size() >= 2 && mask[1] == ':') {
        folder = std::string(mask.substr(0, 2)) + ".";
        pattern = std::string(mask.substr(2));
    } else {
        folder = ".";
        pattern = std::string(mask);
    }
    Resolved r = ResolvePath(folder);
    if (r.error) return fail(r.error);
    if (!r.exists || !S_ISDIR(r.st.st_mode)) return fail(ERROR_PATH_NOT_FOUND);
    // A mask ending in a slash has an empty pattern; it is checked only after the folder is known
    // to exist.
    if (pattern.empty()) return fail(ERROR_FILE_NOT_FOUND);
    std::vector<std::string> names;
    if (sys::readDir(r.host.c_str(), &names) != 0) return fail(WinErrorFromErrno(errno));
    std::string root;
    std::vector<std::string> parts;
    SplitFullPath(r.full, root, parts);
    Search search;
    std::vector<FindData> dots;
    // "." and ".." appear only below a root and only when the pattern matches them. They are
    // placed first, in that order, ahead of the sorted names.
    if (!parts.empty()) {
        for (const char* dot : {".", ".."}) {
            struct stat st;
            if (MatchesMask(dot, pattern) && sys::stat(JoinHost(r.host, dot).c_str(), &st) == 0) {
                dots.push_back(findDataOf(st, dot));
            }
        }
    }
    for (const std::string& entry : names) {
        // Host names are UTF-8 and are matched as the Windows-1252 names that the caller receives.
        std::string name = Utf8ToCp1252(entry);
        if (!MatchesMask(name, pattern)) continue;
        std::string host = JoinHost(r.host, entry);
        struct stat st;
        if (sys::lstat(host.c_str(), &st) != 0) continue;  // gone meanwhile
        const bool link = S_ISLNK(st.st_mode);
        // What a link leads to; a dangling link keeps its own.
        if (struct stat target; link && sys::stat(host.c_str(), &target) == 0) st = target;
        search.entries.push_back(findDataOf(st, std::move(name)));
        if (link) search.entries.back().attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    std::sort(search.entries.begin(), search.entries.end(),
              [](const FindData& a, const FindData& b) { return sortKey(a.name) < sortKey(b.name); });
    search.entries.insert(search.entries.begin(), dots.begin(), dots.end());
    // An empty result takes no handle.
    if (search.entries.empty()) return fail(ERROR_FILE_NOT_FOUND);
    // Handles count up from 1 and are not reused while the program runs.
    static intptr_t lastHandle = 0;
    intptr_t handle = ++lastHandle;
    data = search.entries[0];
    search.next = 1;
    searches()[handle] = std::move(search);
    if (error) *error = 0;
    return handle;
}

bool FindNextFile(intptr_t handle, FindData& data) {
    auto it = searches().find(handle);
    // Gives false for an unknown handle and once the listing is exhausted; the handle stays open
    // until FindClose.
    if (it == searches().end() || it->second.next >= it->second.entries.size()) return false;
    data = it->second.entries[it->second.next++];
    return true;
}

// Gives true only if the handle was open.
bool FindClose(intptr_t handle) { return searches().erase(handle) == 1; }


uint64_t DiskFreeSpace(std::string_view path, int* error) {
    auto fail = [&](int code) {
        if (error) *error = code;
        return uint64_t(0);
    };
    Resolved r = ResolvePath(path);
    if (r.error) return fail(r.error);
    // The override applies only to paths whose full form starts with a drive letter and a colon.
    if (r.full.size() >= 2 && r.full[1] == ':') {
        uint64_t bytes;
        if (freeSpaceOverride(r.full[0], bytes)) {
            if (error) *error = 0;
            return bytes;
        }
    }
    // A path that does not exist yet is measured on its parent.
    std::string probe = r.exists ? r.host : r.parent;
    struct statvfs st;
    if (sys::statvfs(probe.c_str(), &st) != 0) return fail(WinErrorFromErrno(errno));
    if (error) *error = 0;
    // f_bfree includes blocks reserved for the superuser. For example 1000 free blocks of 4096
    // bytes give 4096000.
    return uint64_t(st.f_bfree) * uint64_t(st.f_frsize);
}

}  // namespace kolu::os
