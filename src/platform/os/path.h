// Windows paths over POSIX folders: drive letters mapped to folders, the current folder of each
// drive, full path names and drive types. Paths are Windows-1252 inside the program.
//
// The drive map is a setting: KOLU_DRIVES="C=/srv/kolu;D=/media/usb" (read at each use, so child
// processes inherit it). C: is "/" unless the map names it; other letters are unmapped. A host
// folder outside every mapped drive shows as a network path: "/home/x" is "\\home\x".
#pragma once

#include <string>
#include <string_view>

namespace kolu::os {

// Sets the drive map for this process and the processes it starts.
void SetDriveMap(std::string_view spec);
// The host folder a drive letter maps to, "" when the letter is unmapped.
std::string DriveFolder(char letter);

// GetDriveType results.
enum DriveType {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
};
// Of a root such as "C:\" or "C:" (a mapped drive is fixed, even when its folder is missing, an
// unmapped letter has no root), "\\server\share\" (remote), or "" (the current folder's drive).
int GetDriveType(std::string_view root);

// The current folder (GetCurrentDirectory): the process's current folder as a full Windows path,
// "C:\" for a drive root, "\\home\x" outside the mapped drives.
std::string CurrentFolder();
// The current folder of a drive: the process's one for the current drive, else the folder last
// made current on that drive, else its root.
std::string CurrentFolder(char drive);
// SetCurrentDirectory: 0 or the Windows error (ERROR_NOT_READY for a drive whose folder is missing).
int SetCurrentFolder(std::string_view path);
// "C" for the current drive, "\" when the current folder is a network path.
std::string CurrentDrive();

// The Windows path of a host path (absolute, UTF-8).
std::string WindowsPathOf(std::string_view hostPath);

// A folder that only this copy writes (its session folder): its listing is kept in memory, so that
// looking up a name it does not hold costs no listing. Lookups still notice any change made from
// outside the copy by the folder's modification time.
void KeepListing(std::string_view folder);

// Windows-1252 upper case, as Windows folds file names.
std::string UpperName(std::string_view name);
// Whether two Windows-1252 names are the same name to Windows.
bool SameName(std::string_view a, std::string_view b);

// GetFullPathName semantics: the full Windows path of a name relative to the current folder.
std::string FullPathName(std::string_view path);
// The on-disk (UTF-8) path for a Windows path, using the existing entry that matches without
// regard to case when there is one.
std::string HostPath(std::string_view path);

}  // namespace kolu::os
