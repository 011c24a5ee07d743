// Start-up, session and shut-down: unique names, the purge of leftovers, the session folder and
// its lock file, the semaphore table.
#include <fstream>

#include "core/taso.h"
#include "core_fixture.h"
#include "engine/workarea.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace db = kolu::db;

namespace {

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
    std::filesystem::create_directory(dir + "/TEMP/\x7F" "1");
    Touch("TEMP/\x7F" "1/USER");
    Touch("TEMP/\x7F" "1/\x7F" "VIEW2.NTX");
    pid_t pid = Spawn({"holdsession", "4000"});  // a live session of another copy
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
    EXPECT_FALSE(Exists("TEMP/\x7F" "1"));
    EXPECT_TRUE(Exists("TEMP/" + liveName + "/USER"));
    EXPECT_TRUE(Exists("TEMP/" + liveName + "/\x7F" "PAGE1.WMF"));
    EXPECT_EQ(Join(pid), 0);
}

// Scratch folders of the data folder (a restore's): a dead copy's goes, a live copy's stays whole.
TEST_F(Session, StartUpRemovesTheScratchFoldersNoLiveCopyHolds) {
    std::filesystem::create_directory(dir + "/\x7F" "1");
    Touch("\x7F" "1/USER");
    Touch("\x7F" "1/\x7F" "PRODUZIO.DBF");
    std::filesystem::create_directory(dir + "/\x7F" "2");  // killed before its lock file was made
    pid_t pid = Spawn({"holdscratch", "4000"});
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
    pid_t pid = Spawn({"holdsession", "4000"});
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
    EXPECT_EQ(Join(pid), 0);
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
