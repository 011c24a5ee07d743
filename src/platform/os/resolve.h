// Inside the os layer: a Windows path resolved to its host path.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace kolu::os {

struct Resolved {
    int error = 0;          // ERROR_PATH_NOT_FOUND, ERROR_NOT_READY, ERROR_INVALID_NAME; 0 when usable
    std::string host;       // UTF-8 host path (the existing entry's name when one matches)
    std::string parent;     // the host folder holding it
    std::string full;       // the full Windows path
    bool exists = false;
    struct stat st {};      // valid when exists
};

// Resolves a Windows path: each name is found as written, else as the folder's one entry that
// matches it without regard to case. A missing last name stays as written, or upper-cased with
// upperIfNew (the name a file gets when it is created).
Resolved ResolvePath(std::string_view path, bool upperIfNew = false);

// The folder entry matching `name` without regard to case: the exact one first, else the single
// entry that matches. "" when none (or when several match and none exactly).
std::string FindEntry(const std::string& folder, std::string_view name);

// A create or delete of the entry at a host path, applied to its folder's kept listing (see
// KeepListing) when that listing was current just before the change; otherwise the folder's new
// modification time makes the next lookup list it again.
class ListingChange {
public:
    explicit ListingChange(const std::string& host);
    void done(bool present);

private:
    std::string folder_, entry_;
    bool current_ = false;
};

// Splits a full Windows path into its root ("C:" or "\\server\share") and names.
void SplitFullPath(std::string_view full, std::string& root, std::vector<std::string>& names);

std::string JoinHost(const std::string& folder, const std::string& name);

// A descriptor that proves no handle holds a file open, for as long as it lives: it holds the
// sharing emulation's open byte exclusively (or, on a file it cannot open for writing, has
// checked it). Deletes and renames run under it.
class SoleHold {
public:
    SoleHold() = default;
    ~SoleHold();
    SoleHold(const SoleHold&) = delete;
    SoleHold& operator=(const SoleHold&) = delete;
    // 0, or ERROR_SHARING_VIOLATION while another handle has the file open, or another error.
    // With dir, host is the file's name in that folder held open, and is never followed as a link.
    int take(const std::string& host, int dir = AT_FDCWD);
    int fd() const { return fd_; }  // the file held, -1 when none was (a link)

private:
    int fd_ = -1;
};

}  // namespace kolu::os
