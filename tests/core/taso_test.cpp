// Start-up, session and shut-down: unique names, the purge of leftovers, the session folder and
// its lock file, the semaphore table.
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "core/scratch.h"
#include "core/taso.h"
#include "core_fixture.h"
#include "../tree.h"
#include "engine/workarea.h"
#include "platform/os/syscall.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
namespace fs = std::filesystem;

namespace {

void Spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

using kolu::test::Tree;

bool Gone(const fs::path& p) { return !fs::exists(fs::symlink_status(p)); }

class Session : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        std::filesystem::create_directory(dir + "/TEMP");
        ::setenv("TEMP", "C:\\TEMP", 1);
    }
    void TearDown() override {
        CLOSEALL();
        SETUSER(std::string(8, ' '));
        SETTEMP("");
        ScratchData::TearDown();
    }
    void Touch(const std::string& name) { std::ofstream(dir + "/" + name) << "x"; }
    bool Exists(const std::string& name) { return std::filesystem::exists(dir + "/" + name); }
};

}  // namespace

TEST(Getnewfname, TwoNamesInARowDifferByAtLeastAHundredth) {
    const std::string a = GETNEWFNAME();
    const std::string b = GETNEWFNAME();
    ASSERT_GE(a.size(), 10u);
    EXPECT_EQ(a[0], '\x7F');
    EXPECT_EQ(a.substr(1, 8), DTOS(DATE()));
    const std::string hundredths = a.substr(9);
    EXPECT_LE(hundredths.size(), 7u);
    EXPECT_TRUE(hundredths == "0" || hundredths[0] != '0');
    EXPECT_EQ(hundredths.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(a, b);
    if (a.substr(1, 8) == b.substr(1, 8)) {
        EXPECT_GE(std::stol(b.substr(9)), std::stol(hundredths) + 1);
    }
}

TEST_F(Session, StartUpAppliesTheSettingsAndPurgesWhatEarlierRunsLeft) {
    Touch("\x7F" "VIEW1.NTX");
    Touch("PRODUZIO.DBF");
    Touch("PRODUZIO.DBR");  // bytes a settle cut off the table, kept aside
    std::filesystem::create_directory(dir + "/TEMP/\x7F" "1");
    Touch("TEMP/\x7F" "1/USER");
    Touch("TEMP/\x7F" "1/\x7F" "VIEW2.NTX");
    kolu::test::Gate release;
    release.Shut(dir + "/session.release");
    pid_t pid = Spawn({"holdsession", "gate"});  // a live session of another copy
    ASSERT_TRUE(WaitReady("session", pid));
    std::string liveName;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/TEMP"))
        if (e.path().filename() != "\x7F" "1") liveName = e.path().filename();
    ASSERT_FALSE(liveName.empty());
    Touch("TEMP/" + liveName + "/\x7F" "PAGE1.WMF");

    kolu::SetCentury(false);
    INIT$();
    EXPECT_EQ(kolu::DateFormat(), "dd/mm/yyyy");
    EXPECT_EQ(kolu::Epoch(), 1980);
    EXPECT_EQ(ACS_USER, "USER");
    EXPECT_EQ(ACS_TEMP, "");
    EXPECT_EQ(ACS_LEVEL, 1);
    EXPECT_FALSE(Exists("\x7F" "VIEW1.NTX"));
    EXPECT_TRUE(Exists("PRODUZIO.DBF"));
    EXPECT_TRUE(Exists("PRODUZIO.DBR"));
    EXPECT_FALSE(Exists("TEMP/\x7F" "1"));
    EXPECT_TRUE(Exists("TEMP/" + liveName + "/USER"));
    EXPECT_TRUE(Exists("TEMP/" + liveName + "/\x7F" "PAGE1.WMF"));
    release.Open();
    EXPECT_EQ(Join(pid), 0);
}

// Scratch folders of the data folder (a restore's): a dead copy's goes, a live copy's stays whole.
TEST_F(Session, StartUpRemovesTheScratchFoldersNoLiveCopyHolds) {
    std::filesystem::create_directory(dir + "/\x7F" "1");
    Touch("\x7F" "1/USER");
    Touch("\x7F" "1/\x7F" "PRODUZIO.DBF");
    std::filesystem::create_directory(dir + "/\x7F" "2");  // killed before its lock file was made
    kolu::test::Gate release;
    release.Shut(dir + "/scratch.release");
    pid_t pid = Spawn({"holdscratch", "gate"});
    ASSERT_TRUE(WaitReady("scratch", pid));
    std::string live;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (e.is_directory() && name[0] == '\x7F' && name.size() > 2) live = name;
    }
    ASSERT_FALSE(live.empty());
    INIT$();
    EXPECT_FALSE(Exists("\x7F" "1"));
    EXPECT_FALSE(Exists("\x7F" "2"));
    EXPECT_TRUE(Exists(live + "/USER"));
    EXPECT_TRUE(Exists(live + "/\x7F" "PRODUZIO.DBF"));
    release.Open();
    EXPECT_EQ(Join(pid), 0);
}

TEST_F(Session, TheSessionFolderLivesFromStartToShutDown) {
    INIT$();
    SCREATE();
    ASSERT_TRUE(Exists("NET"));
    USER();
    const std::string name = SETUSER();
    EXPECT_EQ(ACS_USER, name);
    EXPECT_EQ(ACS_TEMP, "C:\\TEMP\\" + name + "\\");
    EXPECT_EQ(SETTEMP(), ACS_TEMP);
    EXPECT_TRUE(Exists("TEMP/" + name + "/USER"));
    EXPECT_GE(SETHUSER(), 0);
    // The lock file keeps other copies out.
    kolu::os::File other;
    EXPECT_FALSE(other.open(ACS_TEMP + "USER", kolu::os::Access::Read, kolu::os::Share::DenyNone));

    // The semaphore: slot 65534, its one record locked, the current slot untouched.
    const int slot = db::CurrentSlot();
    SLOCK();
    EXPECT_EQ(db::CurrentSlot(), slot);
    ASSERT_TRUE(db::Area(db::kMaxSlot)->isOpen());
    EXPECT_TRUE(db::Area(db::kMaxSlot)->table().recordLocked(1));
    SUNLOCK();
    EXPECT_FALSE(db::Area(db::kMaxSlot)->isOpen());

    Touch("TEMP/" + name + "/\x7F" "VIEW3.NTX");
    EXIT$();
    EXPECT_FALSE(Exists("TEMP/" + name));
}

TEST_F(Session, ACopyStartingInTheSameHundredthTakesANewName) {
    kolu::test::Gate release;
    release.Shut(dir + "/session.release");
    pid_t pid = Spawn({"holdsession", "gate"});
    ASSERT_TRUE(WaitReady("session", pid));
    std::string liveName;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/TEMP")) liveName = e.path().filename();
    ASSERT_FALSE(liveName.empty());
    Touch("TEMP/" + liveName + "/\x7F" "PAGE1.WMF");

    INIT$();
    SCREATE();
    kolu::StartSession(liveName, liveName, true);  // the name the other copy already holds
    const std::string name = SETUSER();
    EXPECT_NE(name, liveName);
    EXPECT_EQ(name[0], '\x7F');
    EXPECT_EQ(ACS_USER, name);
    EXPECT_EQ(ACS_TEMP, "C:\\TEMP\\" + name + "\\");
    EXPECT_TRUE(Exists("TEMP/" + name + "/USER"));
    EXIT$();
    EXPECT_FALSE(Exists("TEMP/" + name));
    EXPECT_TRUE(Exists("TEMP/" + liveName + "/\x7F" "PAGE1.WMF"));
    release.Open();
    EXPECT_EQ(Join(pid), 0);
}

// Another copy starting at the same moment purges the session folder just made, before its lock
// file is held: the session makes it again and holds it.
TEST_F(Session, ASessionFolderPurgedBeforeItsLockIsHeldIsMadeAgain) {
    static bool purged;
    purged = false;
    auto& calls = kolu::os::Syscalls();
    calls.open = [](const char* path, int flags, mode_t mode) {
        const std::string p = path;
        if (!purged && !(flags & O_CREAT) && p.size() > 5 && p.compare(p.size() - 5, 5, "/USER") == 0) {
            purged = true;
            kolu::os::RealSyscalls().unlink(path);
            kolu::os::RealSyscalls().rmdir(p.substr(0, p.size() - 5).c_str());
        }
        return kolu::os::RealSyscalls().open(path, flags, mode);
    };
    INIT$();
    SCREATE();
    USER();
    kolu::os::RestoreSyscalls();
    ASSERT_TRUE(purged);
    const std::string name = SETUSER();
    EXPECT_EQ(ACS_TEMP, "C:\\TEMP\\" + name + "\\");
    EXPECT_TRUE(Exists("TEMP/" + name + "/USER"));
    kolu::os::File other;
    EXPECT_FALSE(other.open(ACS_TEMP + "USER", kolu::os::Access::Read, kolu::os::Share::DenyNone));
    EXIT$();
}

TEST_F(Session, ASingleUserInstallationKeepsTheNameUser) {
    Touch("USER.USR");
    INIT$();
    USER();
    EXPECT_EQ(ACS_USER, "USER");
    EXPECT_EQ(SETUSER()[0], '\x7F');
    EXIT$();
}

TEST_F(Session, WithoutASessionTheSemaphoreIsNotTouched) {
    INIT$();
    SCREATE();
    DBOPEN(false, "", "NET.", "", true, false);
    EXPECT_EQ(db::Current().lastRec(), 1u);
    EXPECT_EQ(db::Current().fieldCount(), 1);
    SLOCK();
    SUNLOCK();
    EXPECT_FALSE(db::Area(db::kMaxSlot)->isOpen());
    EXPECT_EQ(db::CurrentSlot(), 1);
    EXIT$();  // only the tables are closed
    EXPECT_FALSE(db::Current().isOpen());
    EXPECT_TRUE(Exists("NET"));
}

// Leftovers named like the program's temporary files that are links, in the data folder, in TEMP and
// inside a real leftover folder: each goes as a link, and nothing they lead to is touched.
TEST_F(Session, StartUpRemovesLeftoverLinksAsLinksAndFollowsNone) {
    char pattern[] = "/tmp/kolu_outside_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path out = pattern;
    Spit(out / "USER", "");
    Spit(out / "PRODUZIO.DBF", "a table of someone else's");
    fs::create_directory(out / "SUB");
    Spit(out / "SUB" / "NOTE.TXT", "kept");
    const fs::path data = dir;
    fs::create_directory_symlink(out, data / "\x7F" "1");
    fs::create_symlink(out / "PRODUZIO.DBF", data / "\x7F" "2");
    fs::create_symlink(out / "missing", data / "\x7F" "3");
    fs::create_directory_symlink(out, data / "TEMP" / "\x7F" "4");
    fs::create_directory(data / "\x7F" "5");  // a real leftover folder, links inside it
    Spit(data / "\x7F" "5" / "USER", "");
    fs::create_symlink(out / "PRODUZIO.DBF", data / "\x7F" "5" / "\x7F" "PRODUZIO.DBF");
    fs::create_directory_symlink(out, data / "\x7F" "5" / "\x7F" "SUB");
    const auto before = Tree(out);

    INIT$();
    EXPECT_EQ(Tree(out), before);
    for (const char* left : {"\x7F" "1", "\x7F" "2", "\x7F" "3", "TEMP/\x7F" "4", "\x7F" "5"})
        EXPECT_TRUE(Gone(data / left)) << left;
    fs::remove_all(out);
}

namespace {

// Someone who can write the data folder renames a leftover scratch folder away and puts a link to
// a folder outside in its place, at the first step the start's tidying takes on an entry of it.
struct Swapper {
    static inline std::string entry;        // the entry whose first use triggers it (a host path)
    static inline fs::path folder, moved, outside;
    static inline bool done = false;

    // Whether a call names the entry: by path, or by a name in a folder held open.
    static void Check(int at, const char* name) {
        if (done) return;
        std::string path = name;
        if (at != AT_FDCWD) {
            char held[PATH_MAX];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(at)).c_str(), held, sizeof held);
            if (n <= 0) return;
            path = std::string(held, size_t(n)) + "/" + name;
        }
        if (path != entry) return;
        done = true;
        fs::rename(folder, moved);
        fs::create_directory_symlink(outside, folder);
    }
    static int Open(const char* path, int flags, mode_t mode) {
        Check(AT_FDCWD, path);
        return kolu::os::RealSyscalls().open(path, flags, mode);
    }
    static int Stat(const char* path, struct stat* st) {
        Check(AT_FDCWD, path);
        return kolu::os::RealSyscalls().stat(path, st);
    }
    static int Lstat(const char* path, struct stat* st) {
        Check(AT_FDCWD, path);
        return kolu::os::RealSyscalls().lstat(path, st);
    }
    static int OpenAt(int at, const char* name, int flags, mode_t mode) {
        Check(at, name);
        return kolu::os::RealSyscalls().openAt(at, name, flags, mode);
    }
    static int StatAt(int at, const char* name, struct stat* st, int flags) {
        Check(at, name);
        return kolu::os::RealSyscalls().statAt(at, name, st, flags);
    }
    static void Arm() {
        done = false;
        auto& table = kolu::os::Syscalls();
        table.open = Open;
        table.stat = Stat;
        table.lstat = Lstat;
        table.openAt = OpenAt;
        table.statAt = StatAt;
    }
};

}  // namespace

// A leftover scratch folder swapped for a link to a folder outside while the start tidies it, at its
// lock file or at its swap journal: the tidying works on in the folder it found (a begun swap in it
// is put back), and nothing outside is read, moved or erased.
TEST_F(Session, AScratchFolderSwappedForALinkMidwayIsNeverFollowed) {
    const fs::path data = fs::canonical(dir), out = data.parent_path() / (data.filename().string() + "_OUT");
    const struct {
        const char* what;
        const char* at;  // the entry of the folder whose first use brings the link
        bool journal;
    } cases[] = {{"at its lock file", "USER", false}, {"at its journal", "\x7F" "SWAP", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out / "SUB");
        Spit(out / "USER", "");
        Spit(out / "PRODUZIO.DBF", "someone else's table");
        Spit(out / "\x7F" "PRODUZIO.DBF", "someone else's file");
        Spit(out / "SUB" / "NOTE.TXT", "kept");
        const fs::path folder = data / "\x7F" "9", moved = data / "MOVED";
        fs::remove_all(moved);
        fs::create_directory(folder);
        Spit(folder / "USER", "");
        Spit(folder / "\x7F" "PRODUZIO.DBF", "old");
        Spit(data / "PRODUZIO.DBF", "new");
        uint32_t crc = 0;
        ASSERT_TRUE(kolu::FileCrc("PRODUZIO.DBF", crc));
        // A restore begun: the new table in place, the old one kept in the folder.
        if (c.journal)
            Spit(folder / "\x7F" "SWAP", "KOLU SWAP B\r\nPRODUZIO.DBF\t3\t" + std::to_string(crc) + "\t1\tPRODUZIO.NTX\r\nEND\r\n");
        const auto outside = Tree(out);
        Swapper::entry = (folder / c.at).string();
        Swapper::folder = folder;
        Swapper::moved = moved;
        Swapper::outside = out;
        Swapper::Arm();
        kolu::PurgeScratchFolders("");
        kolu::os::RestoreSyscalls();
        EXPECT_TRUE(Swapper::done);
        EXPECT_EQ(Tree(out), outside);
        EXPECT_TRUE(Gone(folder) || fs::is_symlink(folder));
        // The folder it took over was tidied where it went: a begun swap put back, then erased.
        EXPECT_EQ(Tree(data / "MOVED"), (std::map<std::string, std::string>{}));
        std::ifstream table(data / "PRODUZIO.DBF");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(table), {}), c.journal ? "old" : "new");
        fs::remove(folder);
    }
    fs::remove_all(out);
}

namespace {

// A journal planted in a scratch folder of the data folder C:\DATI, beside the folder OUT outside
// it (also drive D:): the files it names, and the files planted for it.
struct Planted {
    const char* path;    // under DATI
    const char* bytes;   // the content, or with link what it leads to, under the test's folder
    bool link = false;
};

struct JournalCase {
    const char* what;
    const char* name;
    const char* bag;
    int existed;
    const char* sizeOf;  // the file under DATI whose size and CRC the journal gives, or none
    std::vector<Planted> planted;
};

}  // namespace

// Whatever state it is in, a journal naming something no restore writes changes nothing inside or
// outside the data folder, and the error handler is told of it.
TEST_F(Session, APlantedJournalChangesNothingAndIsReported) {
    const fs::path top = dir, data = top / "DATI", out = top / "OUT";
    kolu::os::SetDriveMap("C=" + dir + ";D=" + dir + "/OUT");
    const JournalCase cases[] = {
        {"a name that climbs out", "..\\OUT\\NEW.DBF", "", 1, nullptr,
         {{"\x7F" "9/\x7F" "../OUT/NEW.DBF", "planted"}}},
        {"a bag that climbs out", "PRODUZIO.DBF", "..\\OUT\\VICTIM.NTX", 1, nullptr, {}},
        {"a bag on another drive", "PRODUZIO.DBF", "D:\\VICTIM.NTX", 1, nullptr, {}},
        {"a name in a folder", "SUB\\PRODUZIO.DBF", "SUB\\PRODUZIO.NTX", 1, nullptr,
         {{"SUB/PRODUZIO.NTX", "bag"}, {"\x7F" "9/\x7F" "SUB/PRODUZIO.DBF", "planted"}}},
        {"links", "PRODUZIO.DBF", "PRODUZIO.NTX", 1, nullptr,
         {{"\x7F" "9/\x7F" "PRODUZIO.DBF", "OUT/VICTIM.DBF", true}, {"PRODUZIO.NTX", "OUT/VICTIM.NTX", true}}},
        {"a file no restore writes", "NET", "", 0, "NET", {{"NET", "the semaphore table"}}},
        {"a table with another bag", "PRODUZIO.DBF", "CLIENTI.NTX", 1, nullptr, {{"CLIENTI.NTX", "bag"}}},
    };
    for (const JournalCase& c : cases) {
        for (const char state : {'B', 'C'}) {
            SCOPED_TRACE(std::string(c.what) + ", state " + state);
            fs::remove_all(data);
            fs::remove_all(out);
            fs::create_directories(data / "\x7F" "9");
            fs::create_directories(out);
            fs::current_path(data);
            Spit(out / "VICTIM.DBF", "outside table");
            Spit(out / "VICTIM.NTX", "outside bag");
            Spit(data / "\x7F" "9" / "USER", "");
            for (const Planted& p : c.planted) {
                fs::create_directories((data / p.path).parent_path());
                if (p.link) fs::create_symlink(top / p.bytes, data / p.path);
                else Spit(data / p.path, p.bytes);
            }
            uint64_t size = 0;
            uint32_t crc = 0;
            if (c.sizeOf) {
                size = fs::file_size(data / c.sizeOf);
                ASSERT_TRUE(kolu::FileCrc(c.sizeOf, crc));
            }
            Spit(data / "\x7F" "9" / "\x7F" "SWAP", std::string("KOLU SWAP ") + state + "\r\n" + c.name + "\t" +
                                                        std::to_string(size) + "\t" + std::to_string(crc) + "\t" +
                                                        std::to_string(c.existed) + "\t" + c.bag + "\r\nEND\r\n");
            const auto inside = Tree(data), outside = Tree(out);
            std::vector<kolu::ErrorObject> told;
            std::optional<kolu::ErrorHandlerScope> recording(std::in_place, [&told](kolu::ErrorObject& e) {
                told.push_back(e);
                return kolu::Value(false);
            });
            INIT$();
            recording.reset();
            EXPECT_EQ(Tree(out), outside);
            EXPECT_EQ(Tree(data), inside);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].GenCode, kolu::EG_CORRUPTION);
            EXPECT_EQ(told[0].FileName, "C:\\DATI\\9\\SWAP");  // no byte that no font draws
        }
    }
}
