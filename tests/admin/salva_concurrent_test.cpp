// Backups while other copies of the program work: one moment per archive, waits for tables held
// elsewhere, and the copies the backup takes in its session folder.
#include "../gate.h"
#include "salva_fixture.h"

namespace {

// Each ".DBF" entry of the archive inflated into folder and read by the engine: name -> rows.
std::map<std::string, uint32_t> EngineRows(const std::string& archive, const std::string& folder) {
    std::map<std::string, uint32_t> rows;
    const auto entries = kolu::ziparch::ListArchive(archive);
    if (!entries) return rows;
    for (const auto& e : *entries) {
        if (UPPER(CFILEEXT(e.name)) != "DBF") continue;
        const std::string path = folder + "\\" + e.name;
        kolu::os::File out;
        if (!out.open(path, kolu::os::Access::ReadWrite, kolu::os::Share::DenyNone, kolu::os::Disposition::CreateAlways))
            continue;
        const bool inflated = kolu::ziparch::ExtractEntries(archive, {{e.index, e.size, e.crc, out.nativeHandle()}});
        out.close();
        db::Table table;
        if (inflated && table.open(path, false, true)) rows[UPPER(CFILENOEXT(e.name))] = table.recCount();
    }
    return rows;
}

}  // namespace

void kolu::test::Backup::ArchiveWhileOtherCopiesAddRows(bool sevenZip) {
    MakeTables();
    // One copy adds phases until told to stop, after the backups it must meet; another appends a
    // fixed number of rows meanwhile.
    const int kMeetings = 3, kRows = 250;
    std::map<pid_t, int> ended;
    const pid_t phases = SpawnHelper("backup_helper", {"phases", "PHASES"});
    ASSERT_TRUE(WaitReady("PHASES", phases));
    const pid_t rows = Spawn({"append", "GUASTI", std::to_string(kRows)});
    auto running = [&](pid_t pid) {
        int status = 0;
        if (ended.count(pid) || ::waitpid(pid, &status, WNOHANG) != pid) return !ended.count(pid);
        ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    };
    std::vector<std::string> archives;
    while (running(phases) | running(rows)) {
        const std::string name = "B" + std::to_string(archives.size()) + ".ZIP";
        kolu::kit::SeamScript s;
        ASSERT_TRUE(ZIP(Arch(name), WILDEXP({"*.DB?"}), {}, {}, {}, sevenZip)) << ::testing::PrintToString(Boxes(s));
        archives.push_back(name);
        if (archives.size() == size_t(kMeetings)) Spit(dir + "/PHASES.stop", "");
    }
    // The other copies' saves went on after every lock window: all their rows are there.
    EXPECT_EQ(ended[phases], 0);
    EXPECT_EQ(ended[rows], 0);
    const uint32_t added = uint32_t(std::stoul(Slurp(dir + "/PHASES.done")));
    ASSERT_TRUE(ZIP(Arch("LAST.ZIP"), WILDEXP({"*.DB?"}), {}, {}, {}, sevenZip));
    archives.push_back("LAST.ZIP");

    std::string list;
    for (const std::string& a : archives) list += " " + HostArch(a);
    const auto [out, rc] = Shell("python3 " KOLU_TEST_SOURCE "/dbf_rows.py" + list);
    ASSERT_EQ(rc, 0) << out;
    std::map<std::string, std::map<std::string, uint32_t>> read;  // archive -> table -> rows
    std::istringstream lines(out);
    for (std::string archive, table; lines >> archive >> table;) lines >> read[archive][table];
    fs::create_directory(dir + "/OUT");
    for (size_t i = 0; i < archives.size(); ++i) {
        const std::string& tag = archives[i];
        SCOPED_TRACE(tag);
        std::map<std::string, uint32_t> mine = read[tag];
        EXPECT_EQ(mine["orphans"], 0u);  // every phase's production is in the same archive
        mine.erase("orphans");
        EXPECT_EQ(mine.size(), 15u);
        if (!sevenZip) {  // the zip reader inflates no PPMd
            EXPECT_EQ(EngineRows(Arch(tag), "C:\\OUT"), mine);
        }
        // Those taken before the stop met the other copy at work.
        if (i < size_t(kMeetings)) {
            EXPECT_TRUE(mine["FASI"] > 0 && mine["FASI"] < added) << mine["FASI"] << " of " << added;
        }
    }
    const auto last = read["LAST.ZIP"];
    EXPECT_EQ(last.at("PRODUZIO"), 5u + added);
    EXPECT_EQ(last.at("FASI"), added);
    EXPECT_EQ(last.at("GUASTI"), uint32_t(kRows));
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

TEST_F(Backup, EveryArchiveIsOneMomentWhileOtherCopiesAddRows) { ArchiveWhileOtherCopiesAddRows(false); }

// The outside archiver compresses the same copies, taken under the backup's locks.
TEST_F(Backup, EverySevenZipArchiveIsOneMomentWhileOtherCopiesAddRows) { ArchiveWhileOtherCopiesAddRows(true); }

TEST_F(Backup, ABackupWaitsForATableAnotherCopyHolds) {
    MakeTables();
    // The other copy lets go once the busy box is up, however slowly the machine gets there.
    kolu::test::Gate release;
    release.Shut(dir + "/FASI.release");
    const pid_t pid = Spawn({"holdlock", "FASI", "file", "gate"});
    ASSERT_TRUE(WaitReady("FASI", pid));
    kolu::SetMsgBoxObserver([this, &release](const std::string& text, const std::string& title) {
        waits.push_back(title + ": " + text);
        if (text.find("occupato") != std::string::npos) release.Open();
    });
    const auto start = std::chrono::steady_clock::now();
    kolu::kit::SeamScript s;
    s.fileAnswers = {Arch("X")};
    ASSERT_TRUE(SALVA());
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(Join(pid), 0);
    EXPECT_EQ(Boxes(s), std::vector<std::string>{"Salvataggio completato."});
    // The wait gives way to the busy box and comes back.
    EXPECT_EQ(waits, (std::vector<std::string>{"Attendere: Compressione in corso...",
                                               "Attendere: Il sistema è momentaneamente occupato...",
                                               "Attendere: Compressione in corso..."}));
    EXPECT_EQ(EngineRows(Arch("X.ZIP"), "C:\\ARCH").size(), 15u);
}

TEST_F(Backup, ACopyHoldingOneTableAndWantingAnotherIsNotDeadlocked) {
    MakeTables();
    // Backups lock FASI before PRODUZIO; this copy takes them the other way round, asking for FASI
    // once the backup holding FASI has been refused PRODUZIO.
    static kolu::test::Gate refused;
    refused.Shut(dir + "/FASI.gate");
    const pid_t pid = SpawnHelper("backup_helper", {"crosslock", "PRODUZIO", "FASI"});
    ASSERT_TRUE(WaitReady("PRODUZIO", pid));
    kolu::os::Syscalls().fcntlLock = [](int fd, int cmd, struct flock* lock) {
        const int result = kolu::os::RealSyscalls().fcntlLock(fd, cmd, lock);
        char path[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        if (result != 0 && n > 0 && UPPER(std::string(path, size_t(n))).ends_with("/PRODUZIO.DBF")) refused.Open();
        return result;
    };
    kolu::kit::SeamScript s;
    EXPECT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    kolu::os::RestoreSyscalls();
    EXPECT_FALSE(refused.shut());  // the backup met the copy's lock
    refused.Open();
    EXPECT_EQ(Join(pid), 0);
    EXPECT_EQ(waits, std::vector<std::string>{});  // the other copy got on within the silent wait
}

TEST_F(Backup, TheCopiesLieInTheSessionFolderOnlyWhileTheBackupRuns) {
    MakeTables();
    fs::create_directory(dir + "/SESSION");
    const std::string previous = SETTEMP();
    SETTEMP("C:\\SESSION\\");
    std::string magprim = Slurp(dir + "/MAGPRIM.DBF");
    const struct {
        const char* what;
        std::string archive;
        bool damaged, written;
    } cases[] = {
        {"written", "X.ZIP", false, true},
        {"the archive cannot be written", "MISSING\\X.ZIP", false, false},
        {"a damaged table", "Y.ZIP", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = magprim;
        if (c.damaged) file[10] = 7;
        Spit(dir + "/MAGPRIM.DBF", file);
        kolu::kit::SeamScript s;
        EXPECT_EQ(ZIP(Arch(c.archive), WILDEXP({"*.DB?"})), c.written);
        EXPECT_TRUE(fs::is_empty(dir + "/SESSION"));
    }
    SETTEMP(previous);
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

TEST_F(Backup, ACopyKilledInTheMiddleLeavesOnlyWhatTheNextStartPurges) {
    MakeTables();
    fs::create_directory(dir + "/TEMP");
    ::setenv("TEMP", "C:\\TEMP", 1);
    // The copy stops itself once it has made its first snapshot copy, and is killed there.
    const pid_t pid = SpawnHelper("backup_helper", {"backup", "C:\\ARCH\\X.ZIP", "SNAP"});
    int status = 0;
    const bool caught = ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    ::kill(pid, SIGKILL);
    Join(pid);
    ASSERT_TRUE(caught);
    // The next copy to start purges the dead session's folder, copies and all.
    EXPECT_EQ(Join(Spawn({"holdsession", "0"})), 0);
    EXPECT_TRUE(fs::is_empty(dir + "/TEMP"));
    EXPECT_FALSE(fs::exists(HostArch("X.ZIP")));
}
