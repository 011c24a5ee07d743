// Files: paths, case-insensitive names, sharing modes and locks between handles and processes,
// refusals with their Windows codes, replacement under an exclusive hold, injected faults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/syscall.h"
#include "support.h"

namespace kolu::os::test {
namespace {

using FilePaths = ScratchDrive;

TEST_F(FilePaths, FullPathNamesFollowWindowsRules) {
    fs::create_directories(host("DATI"));
    fs::create_directories(host("d"));
    SetDriveMap("C=" + root_.string() + ";D=" + (root_ / "d").string());
    ASSERT_EQ(SetCurrentFolder("C:\\DATI"), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"PRODUZIO.DBF", "C:\\DATI\\PRODUZIO.DBF"},
        {"..\\X", "C:\\X"},
        {"C:.", "C:\\DATI"},
        {"c:", "C:\\DATI"},
        {"\\X/Y", "C:\\X\\Y"},
        {"C:\\", "C:\\"},
        {"C:/A/../../B", "C:\\B"},
        {"C:\\DATI\\", "C:\\DATI\\"},
        {"FOO. ", "C:\\DATI\\FOO"},
        {"D:FOO", "D:\\FOO"},
        {"\x7F" "20261214", "C:\\DATI\\\x7F" "20261214"},
        {"\\\\SRV\\SHARE\\A\\..\\B", "\\\\SRV\\SHARE\\B"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(FullPathName(in), out) << in;
    EXPECT_EQ(CurrentFolder(), "C:\\DATI");
    EXPECT_EQ(CurrentDrive(), "C");
}

TEST_F(FilePaths, CurrentFolderOfEachDrive) {
    fs::create_directories(host("A/B"));
    fs::create_directories(host("d/SUB"));
    SetDriveMap("C=" + root_.string() + ";D=" + (root_ / "d").string() + ";E=" + (root_ / "missing").string());
    ASSERT_EQ(SetCurrentFolder("C:\\A\\B"), 0);
    ASSERT_EQ(SetCurrentFolder("D:\\SUB"), 0);
    EXPECT_EQ(CurrentFolder(), "D:\\SUB");
    EXPECT_EQ(CurrentFolder('C'), "C:\\A\\B");  // the drive left behind keeps its folder
    EXPECT_EQ(FullPathName("C:X"), "C:\\A\\B\\X");
    EXPECT_EQ(SetCurrentFolder("E:."), ERROR_NOT_READY);
    EXPECT_EQ(SetCurrentFolder("Q:\\"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(SetCurrentFolder("C:\\NONE"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CurrentFolder(), "D:\\SUB");  // failures leave it alone
    EXPECT_EQ(GetDriveType("D:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("E:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("Q:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveType("\\\\SRV\\SHARE\\"), DRIVE_REMOTE);
    // A folder outside every drive is a network path.
    fs::current_path("/");
    SetDriveMap("C=" + root_.string());
    EXPECT_EQ(CurrentDrive(), "\\");
    EXPECT_EQ(WindowsPathOf(root_.parent_path().string()), "\\\\tmp");
}

TEST_F(FilePaths, NamesIgnoreCaseAndNewNamesAreUpperCase) {
    writeHost("dati/produzio.dbf", "lower");
    File f;
    ASSERT_TRUE(f.open("C:\\DATI\\PRODUZIO.DBF", Access::Read, Share::DenyNone)) << f.lastError();
    char buffer[8] = {};
    EXPECT_EQ(f.readAt(buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer), "lower");
    EXPECT_EQ(HostPath("Dati\\Produzio.Dbf"), host("dati/produzio.dbf").string());
    f.close();

    // Created names are upper-cased, and Windows-1252 names are UTF-8 on disk.
    ASSERT_TRUE(f.open("dati\\nuovo.dbf", Access::ReadWrite, Share::Exclusive, Disposition::CreateNew));
    ASSERT_TRUE(f.open("caff\xE8.txt", Access::ReadWrite, Share::Exclusive, Disposition::CreateAlways));
    f.close();
    EXPECT_TRUE(fs::exists(host("dati/NUOVO.DBF")));
    EXPECT_TRUE(fs::exists(host("CAFF\xC3\x88.TXT")));  // UTF-8 on disk
    EXPECT_TRUE(FileExists("CAFF\xC8.TXT"));

    // The exact name wins; two names that differ only in case leave a third spelling unfound.
    writeHost("a.txt", "a");
    writeHost("A.TXT", "A");
    EXPECT_EQ(HostPath("a.txt"), host("a.txt").string());
    EXPECT_EQ(HostPath("A.TXT"), host("A.TXT").string());
    EXPECT_FALSE(FileExists("a.TXT"));
}

TEST_F(FilePaths, RefusalsCarryWindowsCodes) {
    writeHost("RO.DBF", "x");
    fs::permissions(host("RO.DBF"), fs::perms::owner_read | fs::perms::group_read);
    writeHost("OLD.DBF", "x");
    fs::create_directories(host("DIR"));
    SetDriveMap("C=" + root_.string() + ";E=" + (root_ / "missing").string());
    File f;
    struct Case {
        const char* path;
        Access access;
        Disposition disposition;
        int error;
    } cases[] = {
        {"NONE.DBF", Access::Read, Disposition::OpenExisting, ERROR_FILE_NOT_FOUND},
        {"NODIR\\X.DBF", Access::Read, Disposition::OpenAlways, ERROR_PATH_NOT_FOUND},
        {"Q:\\X.DBF", Access::Read, Disposition::OpenExisting, ERROR_PATH_NOT_FOUND},
        {"E:\\X.DBF", Access::Read, Disposition::OpenExisting, ERROR_NOT_READY},
        {"OLD.DBF", Access::ReadWrite, Disposition::CreateNew, ERROR_FILE_EXISTS},
        {"RO.DBF", Access::ReadWrite, Disposition::OpenExisting, ERROR_ACCESS_DENIED},
        {"RO.DBF", Access::Read, Disposition::CreateAlways, ERROR_ACCESS_DENIED},
        {"DIR", Access::Read, Disposition::OpenExisting, ERROR_ACCESS_DENIED},
        {"A*.DBF", Access::Read, Disposition::OpenAlways, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(f.open(c.path, c.access, Share::DenyNone, c.disposition)) << c.path;
        EXPECT_EQ(f.lastError(), c.error) << c.path;
    }
    EXPECT_EQ(DeleteFile("RO.DBF"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeleteFile("NONE.DBF"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteFile("DIR"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(MoveFile("OLD.DBF", "RO.DBF"), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(MoveFile("OLD.DBF", "RO.DBF", true), ERROR_ACCESS_DENIED);

    // A read-only handle neither writes nor truncates; a write-only one does not read.
    ASSERT_TRUE(f.open("RO.DBF", Access::Read, Share::DenyNone));
    EXPECT_FALSE(f.writeAt("y", 1, 0));
    EXPECT_EQ(f.lastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(f.truncate(0));
    ASSERT_TRUE(f.open("OLD.DBF", Access::Write, Share::DenyNone));
    char c;
    EXPECT_EQ(f.readAt(&c, 1, 0), -1);
    EXPECT_EQ(f.lastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilePaths, CreateAlwaysTruncatesOnlyWhenSharingAllows) {
    writeHost("T.DBF", "content");
    File holder, f;
    ASSERT_TRUE(holder.open("T.DBF", Access::Read, Share::DenyWrite));
    EXPECT_FALSE(f.open("T.DBF", Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways));
    EXPECT_EQ(f.lastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(readHost("T.DBF"), "content");
    holder.close();
    ASSERT_TRUE(f.open("T.DBF", Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways));
    EXPECT_EQ(f.size(), 0);
}

// Two handles of this process: Windows sharing rules (the second open against the first).
TEST_F(FilePaths, SharingModesBetweenHandles) {
    writeHost("T.DBF", "x");
    struct Case {
        Access firstAccess;
        Share firstShare;
        Access secondAccess;
        Share secondShare;
        bool admitted;
    } cases[] = {
        {Access::ReadWrite, Share::DenyNone, Access::ReadWrite, Share::DenyNone, true},
        {Access::ReadWrite, Share::Exclusive, Access::Read, Share::DenyNone, false},
        {Access::Read, Share::DenyNone, Access::ReadWrite, Share::Exclusive, false},
        {Access::Read, Share::DenyWrite, Access::Read, Share::DenyWrite, true},
        {Access::Read, Share::DenyWrite, Access::ReadWrite, Share::DenyNone, false},
        {Access::ReadWrite, Share::DenyNone, Access::Read, Share::DenyWrite, false},
        {Access::Read, Share::DenyNone, Access::Read, Share::DenyWrite, true},
        {Access::Write, Share::DenyNone, Access::Read, Share::DenyWrite, false},
        {Access::Read, Share::Exclusive, Access::Read, Share::DenyNone, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        File first, second;
        ASSERT_TRUE(first.open("T.DBF", c.firstAccess, c.firstShare)) << row;
        // The look foretells the open, and a handle never clashes with itself.
        const int foretold = c.admitted ? 0 : ERROR_SHARING_VIOLATION;
        EXPECT_EQ(ShareCheck("T.DBF", c.secondAccess, c.secondShare), foretold) << row;
        EXPECT_EQ(first.shareClash(c.secondAccess, c.secondShare), 0) << row;
        EXPECT_EQ(second.open("t.dbf", c.secondAccess, c.secondShare), c.admitted) << row;
        if (!c.admitted) {
            EXPECT_EQ(second.lastError(), ERROR_SHARING_VIOLATION) << row;
        }
        ++row;
    }
}

// A look at a file's sharing, caught in its middle (at its lock query): another look and an
// exclusive open made then neither see it nor are refused, and it sees none of them after.
TEST_F(FilePaths, ALookAtTheSharingTakesNothingThatAnotherLookOrAnOpenMeets) {
    writeHost("T.DBF", "x");
    static int inner;
    static bool opened, nested;
    inner = -1;
    opened = nested = false;
    Syscalls().fcntlLock = [](int fd, int cmd, struct flock* lock) {
        if (cmd == F_OFD_GETLK && !std::exchange(nested, true)) {
            inner = ShareCheck("T.DBF", Access::Write, Share::Exclusive);
            File f;
            opened = f.open("T.DBF", Access::ReadWrite, Share::Exclusive);
        }
        return RealSyscalls().fcntlLock(fd, cmd, lock);
    };
    const int outer = ShareCheck("T.DBF", Access::Write, Share::Exclusive);
    RestoreSyscalls();
    EXPECT_TRUE(nested);
    EXPECT_EQ(inner, 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(outer, 0);
}

TEST_F(FilePaths, ExclusiveOpenFailsWhileAnotherProcessHasTheFile) {
    writeHost("T.DBF", "x");
    {
        Helper other({"hold", "C:\\T.DBF", "r", "none"});
        ASSERT_EQ(other.line(), "ok");
        File f;
        EXPECT_FALSE(f.open("T.DBF", Access::ReadWrite, Share::Exclusive));
        EXPECT_EQ(f.lastError(), ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(f.open("T.DBF", Access::ReadWrite, Share::DenyNone));
    }
    File mine;
    ASSERT_TRUE(mine.open("T.DBF", Access::ReadWrite, Share::Exclusive));
    Helper other({"hold", "C:\\T.DBF", "r", "none"});
    EXPECT_EQ(other.line(), "err 32");
}

TEST_F(FilePaths, DeleteAndMoveRefusedWhileAnyHandleHoldsTheFile) {
    writeHost("T.DBF", "x");
    writeHost("U.DBF", "u");
    {
        Helper other({"hold", "C:\\T.DBF", "r", "none"});
        ASSERT_EQ(other.line(), "ok");
        EXPECT_EQ(DeleteFile("T.DBF"), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(MoveFile("T.DBF", "V.DBF"), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(MoveFile("U.DBF", "T.DBF", true), ERROR_SHARING_VIOLATION);  // over it
        EXPECT_TRUE(FileExists("T.DBF"));
        EXPECT_EQ(readHost("T.DBF"), "x");
    }
    {
        // Another handle of this very process counts too, whatever its sharing mode.
        File mine;
        ASSERT_TRUE(mine.open("T.DBF", Access::Read, Share::DenyNone));
        EXPECT_EQ(DeleteFile("T.DBF"), ERROR_SHARING_VIOLATION);
        Helper other({"delete", "C:\\T.DBF"});
        EXPECT_EQ(other.line(), "err 32");
    }
    EXPECT_EQ(MoveFile("U.DBF", "T.DBF", true), 0);
    EXPECT_EQ(readHost("T.DBF"), "u");
    EXPECT_EQ(MoveFile("T.DBF", "nuovo.dbf"), 0);
    EXPECT_EQ(hostNames(), std::vector<std::string>{"NUOVO.DBF"});
    EXPECT_EQ(DeleteFile("Nuovo.Dbf"), 0);
    EXPECT_TRUE(hostNames().empty());
}

TEST_F(FilePaths, LocksBelongToTheHandle) {
    writeHost("T.DBF", "x");
    File a, b;
    ASSERT_TRUE(a.open("T.DBF", Access::ReadWrite, Share::DenyNone));
    ASSERT_TRUE(b.open("T.DBF", Access::Read, Share::DenyNone));
    const uint64_t record = 4000000000ull + 7;
    ASSERT_TRUE(a.lock(record, 1));
    EXPECT_FALSE(b.lock(record, 1));  // two handles of one process conflict
    EXPECT_EQ(b.lastError(), ERROR_LOCK_VIOLATION);
    {
        // Closing another handle of the file leaves a's lock in place (the classic POSIX trap).
        File c;
        ASSERT_TRUE(c.open("T.DBF", Access::Read, Share::DenyNone));
    }
    Helper other({"lock", "C:\\T.DBF", std::to_string(record), "1"});
    EXPECT_EQ(other.line(), "err 33");
    EXPECT_TRUE(a.unlock(record, 1));
    EXPECT_TRUE(b.lock(4000000001ull, 4294967295ull - 4000000001ull + 1));  // the whole file lock, to the top byte
    EXPECT_FALSE(b.lock(4294967295ull, 2));  // would reach into the sharing range
    EXPECT_EQ(b.lastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FilePaths, WaitingLockIsGrantedWhenTheOtherProcessLetsGo) {
    writeHost("T.DBF", "x");
    Helper other({"lock", "C:\\T.DBF", "4000000000", "1"});
    ASSERT_EQ(other.line(), "ok");
    File f;
    ASSERT_TRUE(f.open("T.DBF", Access::ReadWrite, Share::DenyNone));
    EXPECT_FALSE(f.lock(4000000000ull, 1));
    // The other lets go as the waiting call goes in (it waits in the system for as long as it takes).
    static Helper* holder;
    static bool waited;
    holder = &other;
    waited = false;
    Syscalls().fcntlLock = [](int fd, int cmd, struct flock* lock) {
        if (cmd == F_OFD_SETLKW && !waited) {
            waited = true;
            holder->release();
        }
        return RealSyscalls().fcntlLock(fd, cmd, lock);
    };
    EXPECT_TRUE(f.lock(4000000000ull, 1, true));
    EXPECT_TRUE(waited);
    Syscalls().fcntlLock = RealSyscalls().fcntlLock;
}

TEST_F(FilePaths, ReplaceKeepsTheExclusiveHold) {
    writeHost("T.DBF", "old content");
    File table;
    ASSERT_TRUE(table.open("T.DBF", Access::ReadWrite, Share::Exclusive));
    Helper hammer({"hammer", "C:\\T.DBF"});
    ASSERT_EQ(hammer.line(), "ok");
    for (int round = 0; round < 20; ++round) {
        File temp;
        ASSERT_TRUE(temp.open("TEMPDBF_.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateAlways));
        std::string content = "new " + std::to_string(round);
        ASSERT_TRUE(temp.writeAt(content.data(), content.size(), 0));
        ASSERT_TRUE(table.replaceWith(temp)) << table.lastError();
        EXPECT_FALSE(temp.isOpen());
        char buffer[16] = {};
        EXPECT_EQ(table.readAt(buffer, sizeof buffer, 0), int64_t(content.size()));
        EXPECT_EQ(std::string(buffer), content);
    }
    hammer.release();
    EXPECT_EQ(hammer.rest(), "0");  // the other process never got in
    EXPECT_EQ(hostNames(), std::vector<std::string>{"T.DBF"});
    table.close();
    EXPECT_EQ(readHost("T.DBF"), "new 19");
}

// A file built under a temporary name takes its name while its handle goes on holding it, never
// over a file another handle holds.
TEST_F(FilePaths, AHeldFileTakesItsNameWithoutLettingGo) {
    writeHost("HELD.DBF", "held");
    writeHost("OLD.DBF", "old");
    Helper other({"hold", "C:\\HELD.DBF", "r", "none"});
    ASSERT_EQ(other.line(), "ok");
    File temp;
    ASSERT_TRUE(temp.open("\x7FT.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateNew));
    ASSERT_TRUE(temp.writeAt("new", 3, 0));
    EXPECT_FALSE(temp.moveTo("HELD.DBF", true));
    EXPECT_EQ(temp.lastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(temp.moveTo("OLD.DBF"));
    EXPECT_EQ(temp.lastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(temp.moveTo("old.dbf", true)) << temp.lastError();
    EXPECT_EQ(DeleteFile("OLD.DBF"), ERROR_SHARING_VIOLATION);  // held under its new name
    ASSERT_TRUE(temp.moveTo("nuovo.dbf"));
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"HELD.DBF", "NUOVO.DBF"}));
    temp.close();
    EXPECT_EQ(readHost("NUOVO.DBF"), "new");
}

// A file opened in a held folder takes its new names and syncs its folder through that folder's
// handle, whatever is put in the folder's place meanwhile: the name it has there stays known from
// one move to the next, and a link to another folder leads nowhere.
TEST_F(FilePaths, AFileOfAHeldFolderMovesAndSyncsThroughItsFolder) {
    fs::create_directory(host("SCRATCH"));
    fs::create_directory(host("OUT"));
    Folder folder;
    ASSERT_EQ(folder.open("C:\\SCRATCH"), 0);
    File f;
    ASSERT_TRUE(f.open(folder, "\x7FT.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateNew));
    ASSERT_TRUE(f.writeAt("new", 3, 0));
    fs::rename(host("SCRATCH"), host("MOVED"));
    fs::create_directory_symlink(host("OUT"), host("SCRATCH"));
    ASSERT_TRUE(f.moveTo("final.dbf")) << f.lastError();
    ASSERT_TRUE(f.moveTo("LAST.DBF")) << f.lastError();
    EXPECT_FALSE(f.moveTo("..\\ESCAPED.DBF"));
    EXPECT_EQ(f.lastError(), ERROR_INVALID_NAME);
    ClearSyscallFaults();
    ASSERT_TRUE(f.syncFolder());
    EXPECT_EQ(SyscallCount(Sys::Open), 0);  // the held folder, not one opened again by its name
    EXPECT_EQ(SyscallCount(Sys::Fsync), 1);
    f.close();
    EXPECT_EQ(hostNames("MOVED"), std::vector<std::string>{"LAST.DBF"});
    EXPECT_EQ(readHost("MOVED/LAST.DBF"), "new");
    EXPECT_EQ(hostNames("OUT"), std::vector<std::string>{});
}

// The data folder may be reached through a link, but none of its entries is followed: a link or
// FIFO under a name is refused, removed as itself, or (for a temporary, made new) replaced; a
// temporary swapped for a link after its creation never takes a farm file's name.
TEST_F(FilePaths, TheDataFolderIsReachedThroughItsLinkButNoEntryOfItIs) {
    fs::create_directories(host("REAL"));
    fs::create_directories(host("OUT"));
    fs::create_directory_symlink(host("REAL"), host("DATI"));
    writeHost("OUT/VICTIM", "outside");
    writeHost("REAL/T.DBF", "table");
    ASSERT_EQ(SetDataFolder("C:\\DATI"), 0);
    struct Forget {
        ~Forget() { SetDataFolder(""); }
    } forget;
    File t;
    ASSERT_TRUE(t.open("C:\\DATI\\T.DBF", Access::ReadWrite, Share::Exclusive));
    fs::create_symlink(host("OUT/VICTIM"), host("REAL/L.DBF"));
    for (Disposition d : {Disposition::OpenExisting, Disposition::CreateAlways, Disposition::OpenAlways}) {
        File l;
        EXPECT_FALSE(l.open("C:\\DATI\\L.DBF", Access::ReadWrite, Share::DenyNone, d));
        EXPECT_EQ(l.lastError(), ERROR_ACCESS_DENIED);
    }
    ASSERT_EQ(::mkfifo(host("REAL/F.DBF").c_str(), 0600), 0);
    File fifo;
    EXPECT_FALSE(fifo.open("C:\\DATI\\F.DBF", Access::Read, Share::DenyNone));
    EXPECT_EQ(DeleteFile("C:\\DATI\\F.DBF"), 0);
    // A temporary takes the planted link's name as a new file.
    fs::create_symlink(host("OUT/VICTIM"), host("REAL/\x7FT.DBF"));
    File temp;
    ASSERT_TRUE(temp.open("C:\\DATI\\\x7FT.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateFresh));
    ASSERT_TRUE(temp.writeAt("new", 3, 0));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(host("REAL/\x7FT.DBF"))));
    // Swapped for a link after its creation: neither the replace nor the move gives it a name.
    fs::rename(host("REAL/\x7FT.DBF"), host("REAL/ORPHAN"));
    fs::create_symlink(host("OUT/VICTIM"), host("REAL/\x7FT.DBF"));
    EXPECT_FALSE(t.replaceWith(temp));
    EXPECT_EQ(t.lastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(temp.moveTo("C:\\DATI\\N.DBF"));
    EXPECT_EQ(temp.lastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(temp.moveTo("C:\\DATI\\L.DBF", true));
    t.close();
    temp.close();
    EXPECT_EQ(readHost("REAL/T.DBF"), "table");
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("REAL/N.DBF"))));
    EXPECT_EQ(DeleteFile("C:\\DATI\\L.DBF"), 0);  // the link itself
    EXPECT_EQ(readHost("OUT/VICTIM"), "outside");
    EXPECT_EQ(hostNames("OUT"), std::vector<std::string>{"VICTIM"});
}

TEST_F(FilePaths, InjectedFaultsReportTheirCodesAndLoseNothing) {
    File f;
    ASSERT_TRUE(f.open("T.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateNew));
    ASSERT_TRUE(f.writeAt("abc", 3, 0));
    FailSyscall(Sys::Pwrite, 1, ENOSPC);
    EXPECT_FALSE(f.writeAt("def", 3, 3));
    EXPECT_EQ(f.lastError(), ERROR_DISK_FULL);
    EXPECT_EQ(f.lastErrno(), ENOSPC);
    EXPECT_TRUE(IsDiskFull(f.lastError()));
    EXPECT_TRUE(f.writeAt("def", 3, 3));  // the fault fired once

    // A failed swap of the names leaves the table as it was and still held.
    File temp;
    ASSERT_TRUE(temp.open("TEMP.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateNew));
    FailSyscall(Sys::RenameExchange, 1, EIO);
    EXPECT_FALSE(f.replaceWith(temp));
    EXPECT_EQ(f.lastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(f.size(), 6);
    File other;
    EXPECT_FALSE(other.open("T.DBF", Access::Read, Share::DenyNone));

    // Each step of an open can fail; none leaves a handle or a hold behind.
    f.close();
    temp.close();
    ClearSyscallFaults();
    {
        File g;
        ASSERT_TRUE(g.open("T.DBF", Access::ReadWrite, Share::Exclusive));
    }
    const long steps = SyscallCount(Sys::Any);
    ASSERT_GT(steps, 5);
    for (long step = 1; step <= steps; ++step) {
        ClearSyscallFaults();
        FailSyscall(Sys::Any, int(step), EROFS);
        {
            File g;
            if (!g.open("T.DBF", Access::ReadWrite, Share::Exclusive)) {
                EXPECT_NE(g.lastError(), 0) << "step " << step;
            }
        }
        ClearSyscallFaults();
        File probe;
        EXPECT_TRUE(probe.open("T.DBF", Access::ReadWrite, Share::Exclusive)) << "step " << step;
    }
    // A create that fails at any step leaves no file behind.
    ClearSyscallFaults();
    {
        File g;
        ASSERT_TRUE(g.open("N.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateNew));
    }
    const long createSteps = SyscallCount(Sys::Any);
    for (long step = 1; step <= createSteps; ++step) {
        ASSERT_EQ(DeleteFile("N.DBF"), 0);
        ClearSyscallFaults();
        FailSyscall(Sys::Any, int(step), EIO);
        File g;
        bool created = g.open("N.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateNew);
        ClearSyscallFaults();
        EXPECT_EQ(FileExists("N.DBF"), created) << "step " << step;
        if (!created) {
            ASSERT_TRUE(g.open("N.DBF", Access::ReadWrite, Share::Exclusive, Disposition::CreateNew)) << "step " << step;
        }
    }
    EXPECT_EQ(readHost("T.DBF"), "abcdef");
}

TEST_F(FilePaths, MoveAndDeleteAreWholeOrNotDoneAtEachFailedStep) {
    writeHost("NEW.DBF", "new");
    writeHost("T.DBF", "old");
    ClearSyscallFaults();
    ASSERT_EQ(MoveFile("NEW.DBF", "T.DBF", true), 0);
    const long steps = SyscallCount(Sys::Any);
    for (long step = 1; step <= steps; ++step) {
        writeHost("NEW.DBF", "new");
        writeHost("T.DBF", "old");
        ClearSyscallFaults();
        FailSyscall(Sys::Any, int(step), EIO);
        int err = MoveFile("NEW.DBF", "T.DBF", true);
        ClearSyscallFaults();
        if (err == 0) {
            EXPECT_EQ(hostNames(), std::vector<std::string>{"T.DBF"}) << "step " << step;
            EXPECT_EQ(readHost("T.DBF"), "new") << "step " << step;
        } else {
            EXPECT_EQ(readHost("NEW.DBF"), "new") << "step " << step;
            EXPECT_EQ(readHost("T.DBF"), "old") << "step " << step;
        }
        File probe;  // no hold left behind
        EXPECT_TRUE(probe.open("T.DBF", Access::ReadWrite, Share::Exclusive)) << "step " << step;
    }
    ClearSyscallFaults();
    ASSERT_EQ(DeleteFile("T.DBF"), 0);
    const long deleteSteps = SyscallCount(Sys::Any);
    for (long step = 1; step <= deleteSteps; ++step) {
        writeHost("T.DBF", "old");
        ClearSyscallFaults();
        FailSyscall(Sys::Any, int(step), EIO);
        int err = DeleteFile("T.DBF");
        ClearSyscallFaults();
        EXPECT_EQ(err == 0, !FileExists("T.DBF")) << "step " << step;
        File probe;
        EXPECT_TRUE(err == 0 || probe.open("T.DBF", Access::ReadWrite, Share::Exclusive)) << "step " << step;
    }
    DeleteFile("T.DBF");
    EXPECT_TRUE(hostNames().empty());
}

// A session folder's listing is kept: filling it lists it once, not once per new file, and names
// are still found without regard to case, also those another program put there.
TEST_F(FilePaths, AKeptFolderIsListedOnceWhileItFillsAndStillFindsEveryName) {
    fs::create_directories(host("SESS"));
    KeepListing("C:\\SESS");
    ClearSyscallFaults();
    for (int i = 1; i <= 300; ++i) {
        File f;
        ASSERT_TRUE(f.open("C:\\SESS\\\x7F" + std::to_string(i) + ".wmf", Access::ReadWrite, Share::DenyWrite,
                           Disposition::CreateAlways));
    }
    EXPECT_LE(SyscallCount(Sys::ReadDir), 1);
    EXPECT_TRUE(FileExists("c:\\sess\\\x7F" "17.wmf"));  // created upper-cased, found in any case
    EXPECT_EQ(hostNames("SESS").size(), 300u);
    ASSERT_EQ(DeleteFile("C:\\SESS\\\x7F" "17.WMF"), 0);
    EXPECT_FALSE(FileExists("c:\\sess\\\x7F" "17.wmf"));
    // A change from outside gives the folder a later time; set here, as the clock's coarse tick
    // may leave it as it was.
    const auto later = [&] {
        static int seconds = 0;
        fs::last_write_time(host("SESS"), fs::last_write_time(host("SESS")) + std::chrono::seconds(++seconds));
    };
    writeHost("SESS/Mixed.Txt", "x");
    later();
    EXPECT_TRUE(FileExists("C:\\SESS\\MIXED.TXT"));
    writeHost("SESS/mixed.txt", "y");  // two spellings: neither is the one entry that matches
    fs::remove(host("SESS/\x7F" "18.WMF"));
    later();
    EXPECT_FALSE(FileExists("C:\\SESS\\MIXED.TXT"));
    EXPECT_FALSE(FileExists("C:\\SESS\\\x7F" "18.wmf"));
}

TEST(WinErrors, ErrnoTranslation) {
    const std::pair<int, int> cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_WRITE_PROTECT},   {ENOSPC, ERROR_DISK_FULL},       {EDQUOT, ERROR_DISK_FULL},
        {EEXIST, ERROR_FILE_EXISTS},    {EAGAIN, ERROR_LOCK_VIOLATION},  {EBUSY, ERROR_SHARING_VIOLATION},
        {EIO, ERROR_GEN_FAILURE},       {ENOTEMPTY, ERROR_DIR_NOT_EMPTY}, {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    };
    for (auto [err, code] : cases) EXPECT_EQ(WinErrorFromErrno(err), code) << err;
}

TEST_F(FilePaths, AViewReadsTheFileAsItIsNowAndFailsPastACut) {
    File f, other;
    ASSERT_TRUE(f.open("V.DBF", Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways));
    ASSERT_TRUE(other.open("V.DBF", Access::ReadWrite, Share::DenyNone));
    const std::string block(65536, 'a');
    ASSERT_TRUE(f.writeAt(block.data(), block.size(), 0));
    FileView view;
    char got[4] = {};
    if (!view.read(f, got, 4, 0)) GTEST_SKIP() << "this file system takes no views";
    EXPECT_EQ(std::string(got, 4), "aaaa");
    // Another handle's writes show at once, past the end the view first saw too.
    ASSERT_TRUE(other.writeAt("BBBB", 4, 100));
    ASSERT_TRUE(view.read(f, got, 4, 100));
    EXPECT_EQ(std::string(got, 4), "BBBB");
    ASSERT_TRUE(other.writeAt("CCCC", 4, 300000));
    ASSERT_TRUE(view.read(f, got, 4, 300000));
    EXPECT_EQ(std::string(got, 4), "CCCC");
    EXPECT_FALSE(view.read(f, got, 4, 300002));  // past the end
    // A program that keeps no locks cuts the file: reads past the cut fail, and nothing crashes.
    ASSERT_EQ(::truncate(host("V.DBF").c_str(), 4096), 0);
    EXPECT_FALSE(view.read(f, got, 4, 40000));
    EXPECT_FALSE(view.read(f, got, 4, 300000));
    ASSERT_TRUE(view.read(f, got, 4, 100));
    EXPECT_EQ(std::string(got, 4), "BBBB");
}

}  // namespace
}  // namespace kolu::os::test
