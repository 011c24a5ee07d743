// A commit, a build and a close bring the index file to disk with its table, so that a power cut
// after a commit cannot leave an index older than the rows it indexes.
#include <errno.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "engine/dberror.h"
#include "engine/orders.h"
#include "platform/os/syscall.h"
#include "runtime/xbase.h"
#include "support.h"

namespace kolu::db::test {
namespace {

// Names of the files synced since the last clear (base names, upper case as on disk).
std::multiset<std::string>& synced() {
    static std::multiset<std::string> names;
    return names;
}

// Index files whose sync fails (as a failing disk would have it), when set.
bool failIndexSyncs = false;

// Syncs may come from helper threads: a commit syncs its files together.
std::mutex syncedMutex;

// Index files written out (with waiting) ahead of a sync that covers them.
std::multiset<std::string>& writtenOut() {
    static std::multiset<std::string> names;
    return names;
}

std::string nameOf(int fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, size_t(n));
    return path.substr(path.find_last_of('/') + 1);
}

int recordingSyncRange(int fd, bool wait) {
    const std::string name = nameOf(fd);
    if (wait && failIndexSyncs && name.ends_with(".NTX")) {
        errno = EIO;
        return -1;
    }
    if (wait) {
        std::lock_guard<std::mutex> hold(syncedMutex);
        writtenOut().insert(name);
    }
    return os::RealSyscalls().syncRange(fd, wait);
}

int recordingFsync(int fd) {
    const std::string name = nameOf(fd);
    if (failIndexSyncs && name.ends_with(".NTX")) {
        errno = EIO;
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(syncedMutex);
        synced().insert(name);
    }
    return os::RealSyscalls().fsync(fd);
}

class DurabilityTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        os::Syscalls().fsync = recordingFsync;
        os::Syscalls().syncRange = recordingSyncRange;
        synced().clear();
        writtenOut().clear();
    }
    void TearDown() override {
        failIndexSyncs = false;
        os::ClearSyscallFaults();
        os::RestoreSyscalls();
        EngineTest::TearDown();
    }
    // FASI with its bag, open shared in the current slot.
    void openShared() {
        ASSERT_TRUE(CreateTable("FASI", {{"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 30, 0}}));
        ASSERT_TRUE(Use("FASI", "", false, false, false));
        ASSERT_TRUE(OrdCreate(Current(), "FASI.NTX", "", "PRODUZIONE", Value(), false));
        Current().close();
        ASSERT_TRUE(Use("FASI", "", false, true, false));
        ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
        synced().clear();
        writtenOut().clear();
    }
    // Whether this folder's file system lets a table's sync cover its index written out.
    bool coverable() {
        os::File table, index;
        return table.open("FASI.DBF", os::Access::Read, os::Share::DenyNone) &&
               index.open("FASI.NTX", os::Access::Read, os::Share::DenyNone) && table.syncCovers(index);
    }
    void save(const std::string& code) {
        WorkArea& a = Current();
        ASSERT_TRUE(a.append());
        ASSERT_TRUE(a.fieldPut(0, Value(code)));
        ASSERT_TRUE(a.commit());
        a.unlockAll();
    }
};

TEST_F(DurabilityTest, ABuildSyncsTheIndexBeforeItReturns) {
    ASSERT_TRUE(CreateTable("FASI", {{"PRODUZIONE", 'C', 10, 0}}));
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    ASSERT_TRUE(Current().append());
    synced().clear();
    ASSERT_TRUE(OrdCreate(Current(), "FASI.NTX", "", "PRODUZIONE", Value(), false));
    // A fresh bag is built under its scratch name and synced before it takes its own.
    EXPECT_EQ(synced().count("FASI.NTX") + synced().count("\x7F" "FASI.NTX"), 1u);
}

TEST_F(DurabilityTest, ACommitSyncsTheTableAndTheIndexItChanged) {
    openShared();
    // The first change of a bag with nothing unsynced syncs its mark first, once.
    save("P1");
    EXPECT_EQ(synced().count("FASI.DBF"), 1u);
    EXPECT_EQ(synced().count("FASI.NTX"), 2u);

    // A change that leaves every key as it was has nothing of the index to sync.
    synced().clear();
    ASSERT_TRUE(Current().lockRecord());
    ASSERT_TRUE(Current().fieldPut(1, Value("SEMINA")));
    ASSERT_TRUE(Current().commit());
    EXPECT_EQ(synced().count("FASI.DBF"), 1u);
    EXPECT_EQ(synced().count("FASI.NTX"), 0u);
}

// A table opened to be read (its structure checked at start-up, a list shown and closed) costs the
// disk no flush; a commit with nothing written since the last one flushes nothing either.
TEST_F(DurabilityTest, WhatThisCopyDidNotWriteIsNotSyncedAgain) {
    openShared();
    WorkArea& a = Current();
    a.goTop();
    a.close();
    EXPECT_EQ(synced().count("FASI.DBF"), 0u);
    EXPECT_EQ(synced().count("FASI.NTX"), 0u);

    ASSERT_TRUE(Use("FASI", "", false, true, false));
    ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
    save("P4");
    EXPECT_EQ(synced().count("FASI.DBF"), 1u);
    ASSERT_TRUE(Current().commit());
    Current().close();
    EXPECT_EQ(synced().count("FASI.DBF"), 1u);
}

TEST_F(DurabilityTest, ClosingSyncsAnIndexChangedSinceTheLastCommit) {
    openShared();
    WorkArea& a = Current();
    ASSERT_TRUE(a.append());
    ASSERT_TRUE(a.fieldPut(0, Value("P2")));
    ASSERT_TRUE(a.flush());
    EXPECT_EQ(synced().count("FASI.NTX"), 1u);  // the unsynced mark only
    a.close();
    EXPECT_EQ(synced().count("FASI.NTX"), 2u);
}

TEST_F(DurabilityTest, AFailedIndexSyncFailsTheCommit) {
    openShared();
    save("P2");  // the bag's unsynced mark is set
    synced().clear();
    WorkArea& a = Current();
    ASSERT_TRUE(a.append());
    ASSERT_TRUE(a.fieldPut(0, Value("P3")));
    failIndexSyncs = true;
    EXPECT_FALSE(a.commit());
    EXPECT_EQ(synced().count("FASI.DBF"), 1u);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().GenCode, EG_WRITE);
    EXPECT_NE(errors.back().FileName.find("FASI.NTX"), std::string::npos);
    // The next commit tries again.
    failIndexSyncs = false;
    synced().clear();
    EXPECT_TRUE(a.commit());
    EXPECT_EQ(synced().count("FASI.NTX"), 1u);
}

TEST_F(DurabilityTest, ALoneWritersIndexIsWrittenOutAheadOfTheTablesSync) {
    openShared();
    if (!coverable()) GTEST_SKIP() << "this file system's syncs do not cover another file";
    // The first commit of an open syncs the index itself: it learns the file is whole on disk
    // (after the sync of its unsynced mark).
    save("P1");
    EXPECT_EQ(synced().count("FASI.NTX"), 2u);
    // While this copy alone changes pages the index has, they are written out before the table's
    // sync, which brings them to disk with it.
    synced().clear();
    save("P2");
    EXPECT_EQ(synced().count("FASI.DBF"), 1u);
    EXPECT_EQ(synced().count("FASI.NTX"), 0u);
    EXPECT_EQ(writtenOut().count("FASI.NTX"), 1u);

    // Another copy's change in between: this copy cannot vouch for the file, which is synced.
    ASSERT_TRUE(Use("FASI", "ALTRA", true, true, false));
    ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
    save("X1");
    ASSERT_TRUE(SelectAlias("FASI"));
    synced().clear();
    writtenOut().clear();
    save("P3");
    EXPECT_EQ(synced().count("FASI.NTX"), 1u);
    EXPECT_EQ(writtenOut().count("FASI.NTX"), 0u);
    // The same when the other copy's change comes after this copy's last change, before its commit.
    {
        WorkArea& mine = Current();
        ASSERT_TRUE(mine.append());
        ASSERT_TRUE(mine.fieldPut(0, Value(std::string("P3B"))));
        ASSERT_TRUE(mine.flush());
        ASSERT_TRUE(SelectAlias("ALTRA"));
        save("X2");
        ASSERT_TRUE(SelectAlias("FASI"));
        synced().clear();
        ASSERT_TRUE(mine.commit());
        mine.unlockAll();
        EXPECT_EQ(synced().count("FASI.NTX"), 1u);
    }

    // A failed write-out fails the commit as a failed sync does; the next commit syncs in full.
    WorkArea& a = Current();
    ASSERT_TRUE(a.append());
    ASSERT_TRUE(a.fieldPut(0, Value(std::string("P4"))));
    failIndexSyncs = true;
    EXPECT_FALSE(a.commit());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().GenCode, EG_WRITE);
    EXPECT_NE(errors.back().FileName.find("FASI.NTX"), std::string::npos);
    failIndexSyncs = false;
    synced().clear();
    EXPECT_TRUE(a.commit());
    EXPECT_EQ(synced().count("FASI.NTX"), 1u);
}

// A lone writer's commits of changes to several pages only overwrite what the index file has on
// disk, so the table's sync brings them there: each is journaled in the room the file keeps after
// its pages, and a split takes a page the file already has (it grows by several at a time).
TEST_F(DurabilityTest, ALoneWritersChangesOfSeveralPagesOnlyOverwriteTheIndex) {
    constexpr int kRows = 4000;
    auto code = [](int n) { return PADL(std::to_string(n), 10); };
    ASSERT_TRUE(CreateTable("FASI", {{"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 30, 0}}));
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    for (int i = 0; i < kRows; ++i) {
        ASSERT_TRUE(Current().append());
        ASSERT_TRUE(Current().fieldPut(0, Value(code(2 * i))));
    }
    ASSERT_TRUE(OrdCreate(Current(), "FASI.NTX", "", "PRODUZIONE", Value(), false));
    Current().close();
    ASSERT_TRUE(Use("FASI", "", false, true, false));
    ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
    if (!coverable()) GTEST_SKIP() << "this file system's syncs do not cover another file";
    auto move = [&](int row, int to) {
        WorkArea& a = Current();
        ASSERT_TRUE(a.goTo(uint32_t(row)));
        ASSERT_TRUE(a.lockRecord());
        ASSERT_TRUE(a.fieldPut(0, Value(code(to))));
        ASSERT_TRUE(a.commit());
        a.unlockAll();
    };
    const std::vector<std::pair<const char*, std::function<void(int)>>> cases = {
        {"a new key splitting a built page", [&](int i) { save(code(2 * (i * 397 % kRows) + 1)); }},
        {"a key moved to another page", [&](int i) { move(1 + i * 211 % kRows, 2 * ((i * 211 + kRows / 2) % kRows) + 1); }},
    };
    int i = 0;
    for (const auto& [what, change] : cases) {
        change(i++);  // the first: the file learns it is whole on disk, or makes its room
        synced().clear();
        writtenOut().clear();
        const auto size = std::filesystem::file_size("FASI.NTX");
        for (int n = 0; n < 20; ++n) change(i++);
        EXPECT_EQ(synced().count("FASI.NTX"), 0u) << what;
        EXPECT_EQ(writtenOut().count("FASI.NTX"), 20u) << what;
        EXPECT_EQ(std::filesystem::file_size("FASI.NTX"), size) << what;
    }
    EXPECT_EQ(OrdKeyCount(Current()), uint32_t(kRows + 21));
}

// A name that later commits write to (a table created, a bag put in place, a packed table taking
// its name) reaches the disk with a sync of its folder before the call returns; saves never sync
// the folder.
TEST_F(DurabilityTest, ANameCommitsRelyOnIsSyncedWithItsFolderAndASaveSyncsNone) {
    const std::string folder = dir_.substr(dir_.find_last_of('/') + 1);
    ASSERT_TRUE(CreateTable("FASI", {{"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 30, 0}, {"NOTE", 'M', 10, 0}}));
    EXPECT_EQ(synced().count(folder), 1u) << "a table created";
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    ASSERT_TRUE(Current().append());
    synced().clear();
    ASSERT_TRUE(OrdCreate(Current(), "FASI.NTX", "", "PRODUZIONE", Value(), false));
    EXPECT_EQ(synced().count(folder), 1u) << "a fresh bag put in place";
    synced().clear();
    ASSERT_TRUE(Current().pack());
    EXPECT_EQ(synced().count(folder), 2u) << "a packed table and its rebuilt bag";
    Current().close();

    ASSERT_TRUE(Use("FASI", "", false, true, false));
    ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
    synced().clear();
    save("P1");
    save("P2");
    Current().close();
    EXPECT_EQ(synced().count(folder), 0u) << "saves";
}

TEST_F(DurabilityTest, ACopyForkedAfterCommitsCommitsToo) {
    // The threads that sync files together are not inherited: a child must start its own, not wait
    // for the parent's.
    openShared();
    save("P4");
    synced().clear();
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        WorkArea& a = Current();
        bool ok = a.append() && a.fieldPut(0, Value(std::string("P5"))) && a.commit();
        a.unlockAll();
        _exit(ok && synced().count("FASI.NTX") + writtenOut().count("FASI.NTX") == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    save("P6");
    EXPECT_EQ(Current().table().recCount(), 3u);
}

}  // namespace
}  // namespace kolu::db::test
