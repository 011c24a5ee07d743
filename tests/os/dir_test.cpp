// Folders, listings in Windows order, masks, attributes, times, copies and free space.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "platform/os/syscall.h"
#include "support.h"

namespace kolu::os::test {
namespace {

using Folders = ScratchDrive;

// Collects the names one listing yields, reusing one FindData for every entry. A mask that matches
// nothing returns an empty list before any FindClose, because no handle was opened.
std::vector<std::string> listing(const std::string& mask) {
    std::vector<std::string> names;
    FindData data;
    intptr_t handle = FindFirstFile(mask, data);
    if (handle == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(data.name);
    } while (FindNextFile(handle, data));
    EXPECT_TRUE(FindClose(handle));
    return names;
}

TEST_F(Folders, CreateAndRemove) {
    EXPECT_EQ(CreateDirectory("C:\\TASO"), 0);
    // The lower-case relative name still reaches TASO, because names ignore case.
    EXPECT_EQ(CreateDirectory("taso"), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(CreateDirectory("C:\\NONE\\SUB"), ERROR_PATH_NOT_FOUND);
    // A host file inside the folder makes it non-empty, so the next removal must fail.
    writeHost("TASO/NET", "");
    EXPECT_EQ(RemoveDirectory("C:\\TASO"), ERROR_DIR_NOT_EMPTY);
    // Removing a file as if it were a folder gives ERROR_DIRECTORY, not ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RemoveDirectory("C:\\TASO\\NET"), ERROR_DIRECTORY);
    EXPECT_EQ(RemoveDirectory("C:\\NONE"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteFile("C:\\TASO\\NET"), 0);
    ASSERT_EQ(SetCurrentFolder("C:\\TASO"), 0);
    EXPECT_EQ(RemoveDirectory("C:\\TASO"), ERROR_SHARING_VIOLATION);  // the current folder
    ASSERT_EQ(SetCurrentFolder("C:\\"), 0);
    EXPECT_EQ(RemoveDirectory("C:\\TASO"), 0);
    // Nothing is left on the host after the folder goes, so every step above cleaned up after
    // itself.
    EXPECT_TRUE(hostNames().empty());
}

TEST_F(Folders, ListingComesInWindowsOrder) {
    // The session lock file "USER" lists before the 0x7F temporary names, whatever the disk's order.
    for (const char* name : {"\x7F" "20261214123", "USER", "\x7F" "20261214124", "b.dbf", "A.DBF", "_X.DBF", "caff\xC3\xA8.dbt"}) {
        // The names are written raw to the host. The UTF-8 bytes C3 A8 of the last name must come
        // back in the listing as the single byte E8.
        writeHost(std::string("S/") + name, "x");
    }
    fs::create_directories(host("S/SUB"));
    // Entries compare without regard to case, and folders sort among files by name. '_' (0x5F)
    // sorts after the letters, and the 0x7F names sort after everything, so "SUB" falls between
    // "caff\xE8.dbt" and "USER", and "_X.DBF" follows "USER".
    std::vector<std::string> expected = {".", "..", "A.DBF", "b.dbf", "caff\xE8.dbt", "SUB", "USER", "_X.DBF",
                                         "\x7F" "20261214123", "\x7F" "20261214124"};
    EXPECT_EQ(listing("C:\\S\\*.*"), expected);
    // A lower-case folder written with a forward slash still lists. "?" takes the F of "A.DBF" and
    // the t of ".dbt", while "SUB", "USER", "." and ".." have no matching extension.
    EXPECT_EQ(listing("s/*.DB?"), (std::vector<std::string>{"A.DBF", "b.dbf", "caff\xE8.dbt", "_X.DBF"}));
    // A mask without wildcards lists only that one entry, with no "." or "..".
    EXPECT_EQ(listing("C:\\S\\USER"), std::vector<std::string>{"USER"});
    int error = 0;
    FindData data;
    // A folder that exists with no match gives ERROR_FILE_NOT_FOUND. A missing folder gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFile("C:\\S\\*.NTX", data, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFile("C:\\NONE\\*.*", data, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    // A drive root has no "." and "..".
    EXPECT_EQ(listing("C:\\*.*"), std::vector<std::string>{"S"});
}

TEST(Masks, WindowsWildcards) {
    // In these cases "?" also matches nothing at the end ("A" against "A?", "PRODUZIO.DB" against
    // "*.DB?"). "*." matches only names without a dot, and "*.INI" matches "A.B.INI" by its last
    // extension.
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    } cases[] = {
        {"PRODUZIO.DBF", "*.*", true},     {"NET", "*.*", true},          {"NET", "*", true},
        {"PRODUZIO.DBF", "*.DB?", true},   {"PRODUZIO.DBT", "*.db?", true}, {"PRODUZIO.DB", "*.DB?", true},
        {"PRODUZIO.NTX", "*.DB?", false},  {"PRODUZIO.DBFX", "*.DB?", false},
        {"CMD_\x7F" "2026121412.INI", "CMD_*.INI", true}, {"CMD_X.TMP", "CMD_*.INI", false},
        {"XCMD_A.INI", "CMD_*.INI", false}, {"NET", "*.", true},           {"NET.DBF", "*.", false},
        {"NET", "NET.*", true},            {"A.B.INI", "*.INI", true},    {"AB", "A?", true},
        {"A", "A?", true},                 {"ABC", "A?", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
}

TEST_F(Folders, AttributesAndTimes) {
    writeHost("T.DBF", "x");
    writeHost(".HIDDEN", "x");
    fs::create_directories(host("DIR"));
    // A plain file reports only ARCHIVE. A name starting with a dot adds HIDDEN, found here
    // through a lower-case spelling.
    EXPECT_EQ(GetFileAttributes("T.DBF"), uint32_t(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributes(".hidden"), uint32_t(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributes("DIR"), uint32_t(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributes("NONE"), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(SetFileAttributes("T.DBF", FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_EQ(GetFileAttributes("T.DBF") & FILE_ATTRIBUTE_READONLY, uint32_t(FILE_ATTRIBUTE_READONLY));
    // The READONLY attribute alone is enough to refuse the delete.
    EXPECT_EQ(DeleteFile("T.DBF"), ERROR_ACCESS_DENIED);
    // Subtracting the flag is only right because the flag was just shown to be set. This leaves
    // the other bits as they were.
    EXPECT_EQ(SetFileAttributes("T.DBF", GetFileAttributes("T.DBF") - FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_EQ(GetFileAttributes("T.DBF") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(SetFileAttributes("NONE", 0), ERROR_FILE_NOT_FOUND);

    const uint64_t t = FileTimeFromUnix(1700000000, 0);  // 14 November 2023
    // (1700000000 + 11644473600) seconds × 10^7 gives 133444736000000000, the count of
    // 100-nanosecond ticks since 1601.
    EXPECT_EQ(t, 133444736000000000ull);
    // Times can be set on folders too, and are read back under a different case.
    EXPECT_EQ(SetLastWriteTime("DIR", t), 0);
    uint64_t read = 0;
    ASSERT_TRUE(GetLastWriteTime("dir", read));
    EXPECT_EQ(read, t);
    EXPECT_FALSE(GetLastWriteTime("NONE", read));
}

TEST_F(Folders, CopyReplacesTheTargetAndReportsProgress) {
    // 3 << 20 is 3145728 bytes, ending in 'z', so a copy that loses or misplaces its last chunk
    // fails the comparison.
    std::string big(3 << 20, 'a');
    big[big.size() - 1] = 'z';
    writeHost("SRC.DBF", big);
    writeHost("DST.DBF", "old");
    SetLastWriteTime("SRC.DBF", FileTimeFromUnix(1600000000, 0));
    std::vector<uint64_t> steps;
    EXPECT_EQ(CopyFileEx("SRC.DBF", "dst.dbf", [&](uint64_t done, uint64_t total) {
                  EXPECT_EQ(total, big.size());
                  steps.push_back(done);
                  return true;
              }),
              0);
    EXPECT_EQ(readHost("DST.DBF"), big);
    // At least the opening 0, one step in between and the final total.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front(), 0u);
    EXPECT_EQ(steps.back(), big.size());
    uint64_t when = 0;
    GetLastWriteTime("DST.DBF", when);
    // The copy carries over the source's last write time, not the time of the copy.
    EXPECT_EQ(when, FileTimeFromUnix(1600000000, 0));

    EXPECT_EQ(CopyFileEx("SRC.DBF", "nuovo.dbf"), 0);
    // The fourth argument refuses an existing target, found here through another case of the name.
    EXPECT_EQ(CopyFileEx("SRC.DBF", "NUOVO.DBF", {}, true), ERROR_FILE_EXISTS);
    EXPECT_EQ(CopyFileEx("NONE.DBF", "X.DBF"), ERROR_FILE_NOT_FOUND);
    // A progress callback that returns false aborts the copy. The final name list shows that no
    // X.DBF remains.
    EXPECT_EQ(CopyFileEx("SRC.DBF", "X.DBF", [](uint64_t, uint64_t) { return false; }), ERROR_REQUEST_ABORTED);
    {
        // Another process holds the target for reading and shares it with no one, so the copy over
        // it is refused.
        Helper other({"hold", "C:\\DST.DBF", "r", "none"});
        ASSERT_EQ(other.line(), "ok");
        EXPECT_EQ(CopyFileEx("NUOVO.DBF", "DST.DBF"), ERROR_SHARING_VIOLATION);
    }
    // A failed write leaves the old target whole and no temporary file behind.
    writeHost("DST.DBF", "old");
    // The second pwrite fails with ENOSPC, which comes back as ERROR_DISK_FULL.
    FailSyscall(Sys::Pwrite, 2, ENOSPC);
    EXPECT_EQ(CopyFileEx("SRC.DBF", "DST.DBF"), ERROR_DISK_FULL);
    EXPECT_EQ(readHost("DST.DBF"), "old");
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"DST.DBF", "NUOVO.DBF", "SRC.DBF"}));
}

TEST_F(Folders, FreeSpaceOfTheCurrentDisk) {
    int error = -1;
    EXPECT_GT(DiskFreeSpace("C:\\", &error), 0u);
    // On success the error out-parameter is reset to 0, overwriting the -1.
    EXPECT_EQ(error, 0);
    EXPECT_GT(DiskFreeSpace(".", &error), 0u);
    // The variable gives exact per-drive figures. Both C and D map to the same folder, yet they
    // report different values, 8192 and 8191.
    setenv("KOLU_FREE_SPACE", "C=8192;D=8191", 1);
    SetDriveMap("C=" + root_.string() + ";D=" + root_.string() + ";E=" + (root_ / "missing").string());
    EXPECT_EQ(DiskFreeSpace("C:."), 8192u);
    EXPECT_EQ(DiskFreeSpace("D:\\"), 8191u);
    unsetenv("KOLU_FREE_SPACE");
    // E maps to a folder that does not exist, so it gives 0 with ERROR_NOT_READY.
    EXPECT_EQ(DiskFreeSpace("E:\\", &error), 0u);
    EXPECT_EQ(error, ERROR_NOT_READY);
}

}  // namespace
}  // namespace kolu::os::test
