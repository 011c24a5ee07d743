// The restore's swap of the tables and its journal: every failure or kill leaves all old or all
// new tables, and the next start settles what a killed restore left.
#include "salva_fixture.h"

namespace {

// The file system has no atomic exchange of two names: a swap takes three renames.
void RefuseTheAtomicExchange() {
    auto& table = kolu::os::Syscalls();
    table.renameExchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    table.renameAt = [](int fromDir, const char* a, int toDir, const char* b, unsigned flags) {
        if (flags & RENAME_EXCHANGE) {
            errno = EINVAL;
            return -1;
        }
        return kolu::os::RealSyscalls().renameAt(fromDir, a, toDir, b, flags);
    };
}

// A data folder before and after a restore of every table: the new tables in the archive, the old
// ones on disk with a bag each, MAGPRIM missing (the restore creates it) and a bag of no restored
// table (which stays).
class Swap : public Backup {
protected:
    void SetUp() override {
        Backup::SetUp();
        MakeTables(5);
        EXPECT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
        after = Snapshot();
        MakeTables(8);
        fs::remove(dir + "/MAGPRIM.DBF");
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".DBF") Spit(fs::path(e.path()).replace_extension(".NTX"), "bag");
        Spit(dir + "/OTHER.NTX", "bag");
        before = Snapshot();
        after["OTHER.NTX"] = "bag";
    }
    // Puts the old data folder back.
    void Reset() {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "ARCH") fs::remove_all(e.path());
        for (const auto& [name, content] : before)
            if (name.rfind("ARCH/", 0) != 0) Spit(dir + "/" + name, content);
    }
    // The data folder holds every old file or every new one, and nothing of the restore beside them.
    void ExpectAllOldOrAllNew(bool restored) {
        auto now = Snapshot();
        for (auto it = now.begin(); it != now.end();)
            it = it->first.rfind("ARCH/", 0) == 0 ? now.erase(it) : std::next(it);
        auto old = before, fresh = after;
        for (auto* m : {&old, &fresh})
            for (auto it = m->begin(); it != m->end();) it = it->first.rfind("ARCH/", 0) == 0 ? m->erase(it) : std::next(it);
        EXPECT_EQ(now, restored ? fresh : old);
        for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '\x7F');
    }

    std::map<std::string, std::string> before, after;
};

}  // namespace

TEST_F(Swap, EveryFailedRenameLeavesAllOldOrAllNew) {
    using kolu::os::Sys;
    struct Case {
        const char* what;
        Sys call;
        bool atomicSwap;  // false: the file system cannot swap two names in one step
    } cases[] = {{"the swap of two names", Sys::RenameExchange, true},
                 {"a new table's rename", Sys::RenameNoReplace, true},
                 {"a rename of the three-step swap", Sys::Rename, false},
                 {"the erasure of a bag", Sys::Unlink, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.atomicSwap) RefuseTheAtomicExchange();
        // How many such calls a whole restore makes.
        Reset();
        kolu::os::ClearSyscallFaults();
        ASSERT_TRUE(UNZIP(Arch("X.ZIP")));
        const long calls = kolu::os::SyscallCount(c.call);
        ExpectAllOldOrAllNew(true);
        ASSERT_GT(calls, 0);
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
            Reset();
            kolu::os::ClearSyscallFaults();
            kolu::os::FailSyscall(c.call, int(n), EIO);
            kolu::kit::SeamScript s;
            const bool restored = UNZIP(Arch("X.ZIP"));
            kolu::os::ClearSyscallFaults();
            // A bag that cannot be erased is left to the next start, which erases it.
            if (c.call == Sys::Unlink) {
                EXPECT_TRUE(kolu::PurgeScratchFolders("").empty());
            }
            ExpectAllOldOrAllNew(restored);
            if (!restored) {
                EXPECT_EQ(Boxes(s), std::vector<std::string>{kRestoreError});
            }
        }
        kolu::os::RestoreSyscalls();
    }
}

TEST_F(Swap, AnOldTableThatCannotBePutBackIsKeptAndPutBackAtTheNextStart) {
    // The three-step swap of the third table fails, and so does every rename after it.
    RefuseTheAtomicExchange();
    kolu::os::FailSyscall(kolu::os::Sys::Rename, 8, EIO, true);
    kolu::kit::SeamScript s;
    EXPECT_FALSE(UNZIP(Arch("X.ZIP")));
    kolu::os::ClearSyscallFaults();
    kolu::os::RestoreSyscalls();
    ASSERT_EQ(Boxes(s).size(), 1u);
    EXPECT_EQ(Boxes(s)[0].rfind("Impossibile rimettere a posto ", 0), 0u) << Boxes(s)[0];
    // Every old table is still somewhere: in its place or in the scratch folder that was kept.
    std::string kept;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory() && e.path().filename().string()[0] == '\x7F') kept = e.path().string();
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(Boxes(s)[0].find(fs::path(kept).filename().string()), std::string::npos);
    for (const auto& [name, content] : before) {
        if (name.rfind("ARCH/", 0) == 0) continue;
        bool found = Slurp(dir + "/" + name) == content;
        for (const auto& e : fs::directory_iterator(kept)) found = found || Slurp(e.path()) == content;
        EXPECT_TRUE(found) << name;
    }
    // The next copy that starts puts them back.
    fs::create_directory(dir + "/TEMP");
    setenv("TEMP", "C:\\TEMP", 1);
    kolu::kit::SeamScript start;
    INIT$();
    EXPECT_EQ(Boxes(start), std::vector<std::string>{});
    ExpectAllOldOrAllNew(false);
    fs::remove(dir + "/TEMP");
}

namespace {

// Fills a farm table afresh with rows of texts drawn from the seed, every seventh row deleted;
// written through an exclusive open, committed once.
void FillLarge(const std::string& name, uint32_t rows, unsigned seed) {
    const auto& c = kolu::FarmCatalogue();
    for (size_t i = 0; i < c.names.size(); ++i)
        if (c.names[i] == name) DBGEN(name, c.structures[i]);
    db::Table t;
    ASSERT_TRUE(t.open(name + ".DBF", false, false));
    std::string image(t.recordLength(), ' ');
    for (uint32_t r = 1; r <= rows; ++r) {
        ASSERT_EQ(t.appendBlank(), r);
        image[0] = r % 7 == 0 ? '*' : ' ';
        for (const db::Field& f : t.fields()) {
            if (f.type != 'C') continue;
            const std::string text = PADL(std::to_string((r * 2654435761u) ^ seed), f.length);
            image.replace(f.offset, f.length, text.substr(0, f.length));
        }
        ASSERT_TRUE(t.writeRecord(r, image.data()));
    }
    ASSERT_TRUE(t.commit());
    t.close();
}

}  // namespace

// A second copy restoring the farm tables is killed before each of its changes to the disk in turn;
// the next copy that starts finds every table old or every table new, and (once the table creation
// has rebuilt what the restore outdated) each bag holds exactly the live rows of its table.
TEST_F(Backup, ARestoreKilledBeforeEachChangeIsSettledByTheNextStart) {
    // Every table differs between the archive and the folder, so that a mix shows; the two large
    // ones are inflated in several chunks, as real tables are.
    const auto& names = kolu::FarmCatalogue().names;
    auto fill = [&](uint32_t large, uint32_t small, unsigned seed) {
        for (const std::string& t : names) FillLarge(t, t == "PRODUZIO" || t == "FASI" ? large : small, seed);
    };
    MakeTables(0);
    fill(15000, 3, 1);
    ASSERT_TRUE(ZIP(Arch("BIG.ZIP"), WILDEXP({"*.DB?"})));
    auto tables = [this] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".DBF") files[e.path().filename().string()] = Slurp(e.path());
        return files;
    };
    const auto fresh = tables();
    fill(12000, 2, 2);
    kolu::SetArchiveMaintenance([](bool ask) { MANUTENZIONE(ask); });
    MANUTENZIONE(false);  // so that the old tables have their bags
    const auto old = tables();
    std::map<std::string, std::string> oldFolder;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) oldFolder[e.path().filename().string()] = Slurp(e.path());
    auto reset = [&] {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "ARCH") fs::remove_all(e.path());
        for (const auto& [name, content] : oldFolder) Spit(dir + "/" + name, content);
    };

    int oldSeen = 0, newSeen = 0;
    long at = 1;
    for (;; ++at) {
        ASSERT_LT(at, 5000) << "the restore never ended on its own";
        SCOPED_TRACE("killed before change " + std::to_string(at));
        reset();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string helper = std::string(KOLU_BIN_DIR) + "/restore_helper";
            const std::string kill = std::to_string(at);
            ::execl(helper.c_str(), helper.c_str(), dir.c_str(), "C:\\ARCH\\BIG.ZIP", kill.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const bool finished = WIFEXITED(status);
        ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL) << "status " << status;
        // The next start.
        EXPECT_EQ(kolu::PurgeScratchFolders(""), std::vector<std::string>{});
        for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '\x7F');
        const auto now = tables();
        EXPECT_TRUE(finished ? now == fresh : now == old || now == fresh);
        if (!finished) (now == old ? oldSeen : newSeen) += 1;
        ASSERT_TRUE(CREATEDB(kolu::FarmCatalogue()));
        for (const std::string& t : names) {
            std::vector<uint32_t> live, walked;
            {
                db::Table raw;
                ASSERT_TRUE(raw.open(t + ".DBF", true, true));
                std::string image(raw.recordLength(), ' ');
                for (uint32_t r = 1; r <= raw.recCount(); ++r)
                    if (raw.readRecord(r, image.data()) && image[0] != '*') live.push_back(r);
            }
            DBOPEN(false, "", t, "", true, true);
            ORDADD(t);
            db::WorkArea& a = db::Current();
            for (a.goTop(); !a.eof(); a.skip()) walked.push_back(a.recNo());
            DBCLOSE();
            std::sort(walked.begin(), walked.end());
            EXPECT_EQ(walked, live) << t;
        }
        if (HasFailure() || finished) break;
    }
    RecordProperty("kill_points", int(at - 1));
    RecordProperty("old", oldSeen);
    RecordProperty("new", newSeen);
    if (HasFailure()) return;
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

// The disk refuses the flush of the restore's commit, once every table is in place: the restore is
// done all the same, says so naming the failed flush, and the maintenance runs as after any restore.
TEST_F(Backup, AFailedFlushAfterTheSwapStillCompletesTheRestore) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    MakeTables(9);
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".NTX") fs::remove(e.path());
    // The journal's second sync, the commit's, fails.
    static int journalSyncs;
    journalSyncs = 0;
    kolu::os::Syscalls().fsync = [](int fd) {
        char name[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
        if (n > 0 && std::string(name, size_t(n)).ends_with("/\x7F" "SWAP") && ++journalSyncs == 2) {
            errno = EIO;
            return -1;
        }
        return kolu::os::RealSyscalls().fsync(fd);
    };
    kolu::kit::SeamScript s;
    s.boxAnswers = {IDOK};
    s.fileAnswers = {Arch("X.ZIP")};
    const bool restored = RICARICA();
    kolu::os::RestoreSyscalls();
    EXPECT_TRUE(restored);
    EXPECT_EQ(journalSyncs, 2);
    EXPECT_EQ(Boxes(s).back(), "Ripristino completato.\r\nIl disco ha segnalato un errore durante la scrittura finale: "
                               "controllare il disco.");
    EXPECT_EQ(waits, (std::vector<std::string>{"Attendere: Decompressione in corso...",
                                               "Attendere: Ricostruzione degli indici in corso."}));
    DBOPEN(false, "", "PRODUZIO", "", true, true);
    EXPECT_EQ(db::Current().lastRec(), 5u);  // the archive's rows
    DBCLOSE();
    for (const auto& k : kolu::MaintenanceKeys()) EXPECT_TRUE(fs::exists(dir + "/" + k.table + ".NTX")) << k.table;
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '\x7F');
}
