// Folders, folder listings, file attributes and times, copies and free disk space, with the
// Windows kernel's semantics over POSIX. Paths are Windows paths (path.h). Functions returning
// int give 0 on success or the Windows error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolu::os {

// CreateDirectory: ERROR_ALREADY_EXISTS when the name is taken, ERROR_PATH_NOT_FOUND when the
// folder above is missing.
int CreateDirectory(std::string_view path);
// RemoveDirectory: the folder must be empty (ERROR_DIR_NOT_EMPTY); a read-only folder is refused
// (ERROR_ACCESS_DENIED), and so is the current folder (ERROR_SHARING_VIOLATION), as on Windows.
int RemoveDirectory(std::string_view path);

// Makes the folder's own entries durable (the names created, renamed or erased in it): a sync of
// the folder. 0 or the Windows error code.
int FlushFolder(std::string_view path);

// File attribute bits (the Windows FILE_ATTRIBUTE values). Read-only is the owner's write
// permission; a name beginning with "." is hidden; there are no system files. Files carry the
// archive bit. In a folder listing a symbolic link carries the reparse-point bit, beside the bits
// of what it leads to (the directory bit for a link to a folder), as Windows lists its links.
enum FileAttribute : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x01,
    FILE_ATTRIBUTE_HIDDEN = 0x02,
    FILE_ATTRIBUTE_SYSTEM = 0x04,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
};
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// GetFileAttributes: INVALID_FILE_ATTRIBUTES when the name does not exist.
uint32_t GetFileAttributes(std::string_view path);
// SetFileAttributes: sets or clears read-only. The hidden bit follows the name and cannot be
// changed here: it is ignored, as is the directory bit.
int SetFileAttributes(std::string_view path, uint32_t attributes);

// Times are Windows FILETIME values: 100-nanosecond units since 1 January 1601 (UTC).
uint64_t FileTimeFromUnix(int64_t seconds, long nanoseconds);
// Last-write time of a file or folder; false when the name does not exist.
bool GetLastWriteTime(std::string_view path, uint64_t& fileTime);
int SetLastWriteTime(std::string_view path, uint64_t fileTime);

// One entry of a folder listing (the WIN32_FIND_DATA fields the program reads).
struct FindData {
    uint32_t attributes = 0;
    uint64_t creationTime = 0;  // the status-change time: POSIX keeps no creation time
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t size = 0;
    std::string name;           // Windows-1252
};

constexpr intptr_t INVALID_HANDLE_VALUE = -1;

// FindFirstFile: lists the entries of the mask's folder whose names match its last part
// ("*.*", "CMD_*.INI", "*.DB?"; "?" also matches nothing at the end of a name or before a
// dot; case is ignored), "." and ".." included outside a drive root, in the order Windows lists
// them on its disks: by name without regard to case. Returns a search handle, or
// INVALID_HANDLE_VALUE with *error set (ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the folder is missing). The listing is taken at the first call.
intptr_t FindFirstFile(std::string_view mask, FindData& data, int* error = nullptr);
// FindNextFile: false at the end (ERROR_NO_MORE_FILES) or for a bad handle.
bool FindNextFile(intptr_t handle, FindData& data);
bool FindClose(intptr_t handle);
// Whether a name matches a mask by the rules above.
bool MatchesMask(std::string_view name, std::string_view mask);


// The disk's total number of free bytes (GetDiskFreeSpaceEx's total free, not the caller's share)
// for the disk holding a path; 0 with *error set when it cannot be asked. Test seam: the setting
// KOLU_FREE_SPACE="C=8192;D=0" makes a drive report that many free bytes.
uint64_t DiskFreeSpace(std::string_view path, int* error = nullptr);

}  // namespace kolu::os
