// Windows paths over POSIX: the drive map, full path names, case-insensitive lookup and the
// current folder of each drive.
#include "platform/os/path.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/os/resolve.h"
#include "platform/os/syscall.h"
#include "platform/os/winerror.h"
#include "runtime/cp1252.h"

namespace kolu::os {

namespace {

constexpr const char* kDriveVariable = "KOLU_DRIVES";

// spec is the raw setting the folders were parsed from. It is compared at each use to tell when to
// parse again.
struct DriveMap {
    std::string spec;
    bool unresolved = false;  // a folder was missing when parsed: resolve again next time
    std::map<char, std::string> folders;
};

std::string trimSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Parsed once per value of the setting. Folders are taken through realpath so that they compare
// with what getcwd reports.
const DriveMap& driveMap() {
    static DriveMap map;
    static bool parsed = false;
    const char* env = getenv(kDriveVariable);
    std::string spec = env ? env : "";
    // Parsed again when the setting has changed or when a folder did not resolve last time, so a
    // drive folder created later gets its real path.
    if (parsed && spec == map.spec && !map.unresolved) return map;
    map = DriveMap{};
    map.spec = spec;
    // C: is "/" unless an entry for C replaces it.
    map.folders['C'] = "/";
    size_t at = 0;
    // <= makes the text after the last ';' an entry too. "C=/srv/kolu;D=/media/usb" yields the
    // entries C=/srv/kolu and D=/media/usb. An empty setting yields one empty entry, which is
    // skipped.
    while (at <= spec.size()) {
        size_t end = spec.find(';', at);
        if (end == std::string::npos) end = spec.size();
        std::string entry = spec.substr(at, end - at);
        at = end + 1;
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0 || !isalpha(static_cast<unsigned char>(entry[0]))) continue;
        std::string key = entry.substr(0, eq);
        // The key is one letter, optionally followed by ':'. "d=/x" and "D:=/x" both map D, while
        // "DD=/x" is skipped.
        if (key.size() > 2 || (key.size() == 2 && key[1] != ':')) continue;
        std::string folder = entry.substr(eq + 1);
        if (folder.empty() || folder[0] != '/') continue;
        std::string resolved;
        if (sys::realpath(folder.c_str(), &resolved) == 0) {
            folder = resolved;
        } else {
            // The folder is kept as written, and the map is parsed again at the next use.
            map.unresolved = true;
        }
        // Trailing slashes go but "/" stays, so "/media/usb/" maps as "/media/usb".
        map.folders[char(toupper(static_cast<unsigned char>(entry[0])))] = trimSlashes(folder);
    }
    parsed = true;
    return map;
}

// Folders made current on drives other than the current one (Windows keeps one per drive).
std::map<char, std::string>& driveCurrents() {
    static std::map<char, std::string> currents;
    return currents;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0]));
}

bool isUnc(std::string_view p) { return p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]); }

std::vector<std::string> splitNames(std::string_view text) {
    std::vector<std::string> names;
    std::string current;
    for (char c : text) {
        if (isSeparator(c)) {
            if (!current.empty()) names.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) names.push_back(std::move(current));
    return names;
}

std::string joinFull(const std::string& root, const std::vector<std::string>& names) {
    std::string out = root;
    for (const std::string& name : names) out += "\\" + name;
    if (names.empty()) out += "\\";
    return out;
}

unsigned char upperByte(unsigned char c) {
    // ASCII a to z, and the bytes 0xE0 to 0xFE other than 0xF7, move down by 32. The few
    // lower-case bytes whose upper case lies elsewhere are listed below, and every other byte is
    // its own upper case.
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
    }
}

bool invalidName(std::string_view name) {
    for (unsigned char c : name) {
        // Names arrive already split at separators, so only control bytes and the listed
        // characters are refused.
        if (c < 0x20 || strchr("<>:\"|?*", c)) return true;
    }
    return false;
}

}  // namespace

// An empty map is no map: the variable goes, as it was before any map was set.
void SetDriveMap(std::string_view spec) {
    if (spec.empty()) unsetenv(kDriveVariable);
    else setenv(kDriveVariable, std::string(spec).c_str(), 1);
}

std::string DriveFolder(char letter) {
    const DriveMap& map = driveMap();
    auto it = map.folders.find(char(toupper(static_cast<unsigned char>(letter))));
    return it == map.folders.end() ? std::string() : it->second;
}

std::string UpperName(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = char(upperByte(static_cast<unsigned char>(c)));
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    // Names of different lengths never match, as the folding is byte for byte.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upperByte(static_cast<unsigned char>(a[i])) != upperByte(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string JoinHost(const std::string& folder, const std::string& name) {
    // No slash is added after "/": JoinHost("/", "x") gives "/x".
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string WindowsPathOf(std::string_view hostPath) {
    std::string host = trimSlashes(std::string(hostPath));
    char best = 0;
    size_t bestLength = 0;
    // The longest mapped folder holding the path wins, and "/" holds every path. Between equal
    // folders, the earlier letter in map order wins. With C=/ and D=/media/usb, "/media/usb/a/b"
    // is D with length 10, giving D:\a\b, while "/home/x" gives C:\home\x.
    for (const auto& [letter, folder] : driveMap().folders) {
        bool inside = folder == "/" || host == folder ||
                      (host.compare(0, folder.size(), folder) == 0 && host.size() > folder.size() &&
                       host[folder.size()] == '/');
        if (inside && (best == 0 || folder.size() > bestLength)) {
            best = letter;
            bestLength = folder.size();
        }
    }
    // min covers a host that is the drive folder itself, which leaves an empty rest and so gives
    // "D:\".
    std::string rest = best ? (bestLength == 1 ? host.substr(1) : host.substr(std::min(host.size(), bestLength + 1)))
                            : host.substr(1);
    std::vector<std::string> names = splitNames(Utf8ToCp1252(rest));
    if (best) return joinFull(std::string(1, best) + ":", names);
    // Outside every drive: a network path; its first two names are the server and the share.
    std::string out = "\\";
    for (const std::string& name : names) out += "\\" + name;
    return out.size() == 1 ? std::string("\\\\") : out;
}

std::string CurrentFolder() {
    std::string cwd;
    if (sys::getcwd(&cwd) != 0) return "C:\\";
    return WindowsPathOf(cwd);
}

std::string CurrentDrive() {
    std::string current = CurrentFolder();
    return hasDrive(current) ? current.substr(0, 1) : std::string("\\");
}

std::string CurrentFolder(char drive) {
    drive = char(toupper(static_cast<unsigned char>(drive)));
    std::string current = CurrentFolder();
    // The live current folder wins over the one remembered for its drive.
    if (hasDrive(current) && current[0] == drive) return current;
    auto it = driveCurrents().find(drive);
    if (it != driveCurrents().end()) return it->second;
    return std::string(1, drive) + ":\\";
}

void SplitFullPath(std::string_view full, std::string& root, std::vector<std::string>& names) {
    // A network path keeps its first two names, server and share, in the root: \\srv\share\a gives
    // the root \\srv\share and the name a. A drive path's root is its first two characters.
    if (isUnc(full)) {
        std::vector<std::string> all = splitNames(full);
        root = "\\";
        size_t shareNames = std::min<size_t>(2, all.size());
        for (size_t i = 0; i < shareNames; ++i) root += "\\" + all[i];
        names.assign(all.begin() + long(shareNames), all.end());
    } else {
        root = std::string(full.substr(0, 2));
        names = splitNames(full.substr(2));
    }
}

std::string FullPathName(std::string_view path) {
    std::string root;
    std::vector<std::string> names;
    std::string_view rest;
    if (isUnc(path)) {
        SplitFullPath(path, root, names);
        rest = path;
    } else {
        std::string base;
        if (hasDrive(path)) {
            char drive = char(toupper(static_cast<unsigned char>(path[0])));
            rest = path.substr(2);
            // "D:\x" starts at D's root, while "D:x" starts at D's current folder.
            base = !rest.empty() && isSeparator(rest[0]) ? std::string(1, drive) + ":\\" : CurrentFolder(drive);
        } else {
            rest = path;
            base = CurrentFolder();
            // A leading separator without a drive starts at the root of the current folder's drive
            // or share.
            if (!rest.empty() && isSeparator(rest[0])) {
                std::string baseRoot;
                std::vector<std::string> ignored;
                SplitFullPath(base, baseRoot, ignored);
                base = baseRoot + "\\";
            }
        }
        SplitFullPath(base, root, names);
        for (std::string& name : splitNames(rest)) names.push_back(std::move(name));
    }
    // "." and ".." fold away; ".." never climbs above the root.
    std::vector<std::string> folded;
    // With current folder C:\a\b, "..\..\..\x" gives the names a, b, .., .., .., x. These fold to
    // just x, giving C:\x.
    for (std::string& name : names) {
        if (name == ".") continue;
        if (name == "..") {
            if (!folded.empty()) folded.pop_back();
            continue;
        }
        folded.push_back(std::move(name));
    }
    // A trailing separator is kept and spares the last name its trim. "C:\" ends with no names,
    // and joinFull already supplies its one backslash.
    bool trailing = !rest.empty() && isSeparator(rest.back());
    if (!trailing && !folded.empty()) {
        // Windows drops the trailing dots and blanks of the last name.
        std::string& last = folded.back();
        // "file. ." becomes "file"; a name made only of dots and blanks is left as it is.
        size_t keep = last.find_last_not_of(". ");
        if (keep != std::string::npos) last.resize(keep + 1);
    }
    std::string full = joinFull(root, folded);
    if (trailing && !folded.empty()) full += "\\";
    return full;
}

int GetDriveType(std::string_view root) {
    std::string full = root.empty() ? CurrentFolder() : std::string(root);
    if (isUnc(full)) return DRIVE_REMOTE;
    if (!hasDrive(full)) return DRIVE_NO_ROOT_DIR;
    return DriveFolder(full[0]).empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
}

namespace {

// The listings of the folders only this copy writes. A listing is taken again whenever the folder's
// modification time is not the one it was taken at, and this copy's own creates, deletes and
// renames are applied to it as they happen, so filling such a folder never lists it again.
struct KeptListing {
    bool listed = false;
    struct timespec mtime {};
    // An empty entry marks a key that two spellings share, so a lookup treats it as no unique
    // match.
    std::unordered_map<std::string, std::string> byKey;  // upper-cased Windows name -> entry
};

std::mutex gKeptMutex;
// Keyed by the host folder path as ResolvePath reports it; gKeptMutex guards the map and every
// listing in it.
std::unordered_map<std::string, KeptListing> gKept;

// Host entries are UTF-8. The key is their Windows-1252 form upper-cased, the same form UpperName
// gives a looked-up name.
std::string keyOf(const std::string& entry) { return UpperName(Utf8ToCp1252(entry)); }

bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Lists the folder into the kept listing; false when it cannot be listed (the caller lists as usual).
bool relist(const std::string& folder, KeptListing& k, const struct stat& st) {
    std::vector<std::string> entries;
    // On failure the old entries and time stay as they were.
    if (sys::readDir(folder.c_str(), &entries) != 0) return false;
    k.byKey.clear();
    for (std::string& entry : entries) {
        // Two entries that differ only in case match neither way: keep the key, with no entry.
        auto [at, added] = k.byKey.try_emplace(keyOf(entry), entry);
        if (!added) at->second.clear();
    }
    k.mtime = st.st_mtim;
    k.listed = true;
    return true;
}

// The kept listing's answer for a name whose exact spelling is missing: nullopt when the folder's
// listing is not kept.
std::optional<std::string> keptLookup(const std::string& folder, std::string_view name) {
    std::lock_guard lock(gKeptMutex);
    auto it = gKept.find(folder);
    if (it == gKept.end()) return std::nullopt;
    struct stat st;
    // A folder that can no longer be stat'ed is dropped from the kept set.
    if (sys::stat(folder.c_str(), &st) != 0) {
        gKept.erase(it);
        return std::nullopt;
    }
    KeptListing& k = it->second;
    // Listed lazily at the first lookup, and again whenever the folder's modification time differs
    // from the one recorded.
    if ((!k.listed || !sameTime(k.mtime, st.st_mtim)) && !relist(folder, k, st)) return std::nullopt;
    auto hit = k.byKey.find(UpperName(name));
    // An empty string answers "no unique entry" without reading the directory. nullopt tells
    // FindEntry to list the folder itself.
    return hit == k.byKey.end() ? std::string() : hit->second;
}

}  // namespace

void KeepListing(std::string_view folder) {
    Resolved r = ResolvePath(folder);
    if (r.error || !r.exists || !S_ISDIR(r.st.st_mode)) return;
    std::lock_guard lock(gKeptMutex);
    // try_emplace keeps an existing listing; the first listing is taken at the first lookup.
    gKept.try_emplace(r.host);
}

ListingChange::ListingChange(const std::string& host) {
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return;
    folder_ = slash == 0 ? std::string("/") : host.substr(0, slash);
    entry_ = host.substr(slash + 1);
    std::lock_guard lock(gKeptMutex);
    auto it = gKept.find(folder_);
    struct stat st;
    // Taken before the change. The listing counts as current only when it was taken and the
    // folder's time is still the recorded one, so done never adopts a new time over an outside
    // change made since.
    current_ = it != gKept.end() && it->second.listed && sys::stat(folder_.c_str(), &st) == 0 &&
               sameTime(it->second.mtime, st.st_mtim);
}

void ListingChange::done(bool present) {
    // done must follow the change that the constructor preceded. A listing that was stale is left
    // for the next lookup to list again.
    if (!current_) return;
    std::lock_guard lock(gKeptMutex);
    auto it = gKept.find(folder_);
    struct stat st;
    if (it == gKept.end() || sys::stat(folder_.c_str(), &st) != 0) return;
    KeptListing& k = it->second;
    if (present) {
        auto [at, added] = k.byKey.try_emplace(keyOf(entry_), entry_);
        // A second spelling of a present key makes that key ambiguous.
        if (!added && at->second != entry_) at->second.clear();
    } else if (auto at = k.byKey.find(keyOf(entry_)); at != k.byKey.end() && at->second == entry_) {
        k.byKey.erase(at);
    } else {
        return;  // the listing did not hold it as such: the changed time makes the next lookup list again
    }
    // Adopting the new time keeps this copy's own change from forcing a relist.
    k.mtime = st.st_mtim;
}

std::string FindEntry(const std::string& folder, std::string_view name) {
    std::string exact = Cp1252ToUtf8(name);
    struct stat st;
    // The exact spelling is tried first with lstat, so a dangling link by that name still counts.
    if (sys::lstat(JoinHost(folder, exact).c_str(), &st) == 0) return exact;
    if (std::optional<std::string> kept = keptLookup(folder, name)) return *kept;
    std::vector<std::string> entries;
    if (sys::readDir(folder.c_str(), &entries) != 0) return "";
    std::string found;
    int matches = 0;
    for (const std::string& entry : entries) {
        if (SameName(Utf8ToCp1252(entry), name)) {
            found = entry;
            ++matches;
        }
    }
    // Zero matches and several matches that differ only in case both give "", so an ambiguous name
    // is treated as absent.
    return matches == 1 ? found : std::string();
}

Resolved ResolvePath(std::string_view path, bool upperIfNew) {
    Resolved r;
    r.full = FullPathName(path);
    std::string root;
    std::vector<std::string> names;
    SplitFullPath(r.full, root, names);
    // \\srv\share maps to the host folder /srv/share.
    if (isUnc(root)) {
        r.host = "/";
        for (const std::string& part : splitNames(root)) r.host = JoinHost(r.host, Cp1252ToUtf8(part));
    } else {
        r.host = DriveFolder(root[0]);
        if (r.host.empty()) {
            // An unmapped letter is a missing path, while a mapped one whose folder is missing or
            // not a folder is a drive that is not ready.
            r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
        struct stat st;
        if (sys::stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            r.error = ERROR_NOT_READY;
            return r;
        }
    }
    r.parent = r.host;
    if (names.empty()) {
        r.exists = sys::stat(r.host.c_str(), &r.st) == 0;
        return r;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        bool last = i + 1 == names.size();
        if (invalidName(names[i])) {
            r.error = ERROR_INVALID_NAME;
            return r;
        }
        r.parent = r.host;
        std::string entry = FindEntry(r.host, names[i]);
        if (entry.empty()) {
            if (!last) {
                r.error = ERROR_PATH_NOT_FOUND;
                return r;
            }
            // A missing last name is no error. host gets the name to create, upper-cased when
            // upperIfNew, with exists false and parent the folder that would hold it.
            r.host = JoinHost(r.host, Cp1252ToUtf8(upperIfNew ? UpperName(names[i]) : names[i]));
            return r;
        }
        r.host = JoinHost(r.host, entry);
        if (sys::stat(r.host.c_str(), &r.st) != 0) {
            // A dangling link: the name is taken but leads nowhere.
            if (!last) r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
        if (!last && !S_ISDIR(r.st.st_mode)) {
            r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
    }
    r.exists = true;
    return r;
}

std::string HostPath(std::string_view path) { return ResolvePath(path).host; }

int SetCurrentFolder(std::string_view path) {
    Resolved r = ResolvePath(path);
    if (r.error) return r.error;
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    if (!S_ISDIR(r.st.st_mode)) return ERROR_DIRECTORY;
    std::string before = CurrentFolder();
    if (sys::chdir(r.host.c_str()) != 0) return WinErrorFromErrno(errno);
    // The drive left behind keeps its folder, as Windows keeps one per drive.
    if (hasDrive(before)) driveCurrents()[before[0]] = before;
    std::string now = CurrentFolder();
    if (hasDrive(now)) driveCurrents()[now[0]] = now;
    return 0;
}

}  // namespace kolu::os
