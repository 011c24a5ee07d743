// Several copies append, change keys, delete and recall while others seek and walk the order:
// afterwards the index holds exactly one key per visible record, in order.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "engine/orders.h"
#include "support.h"

namespace kolu::db::test {
namespace {

const std::string kIndexHelper = std::string(KOLU_BIN_DIR) + "/kolu_index_helper";

// A code as the helper writes it: right-aligned in ten characters.
std::string code(int n) {
    std::string s = std::to_string(n);
    return std::string(10 - s.size(), ' ') + s;
}

pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(kIndexHelper.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kIndexHelper.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

class IndexProcessTest : public EngineTest {
protected:
    // FASI with its bag: one order of the key given, on undeleted rows.
    void MakeFasi(const char* key) {
        ASSERT_TRUE(CreateTable("FASI", {{"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 30, 0}}));
        ASSERT_TRUE(Use("FASI", "", false, false, false));
        OrdCondSet(Current(), "!DELETED()", Value(), false);
        ASSERT_TRUE(OrdCreate(Current(), "FASI.NTX", "", key, Value(), false));
        Current().close();
    }
};

TEST_F(IndexProcessTest, CopiesChangingAndReadingTogetherLeaveOneKeyPerVisibleRecord) {
    MakeFasi("PRODUZIONE+FASE");
    if (HasFatalFailure()) return;

    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) children.push_back(spawn({"writer", dir_, "400", std::to_string(i + 1)}));
    for (int i = 0; i < 3; ++i) children.push_back(spawn({"reader", dir_, "250", std::to_string(i + 11)}));
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "copy " << pid << " status " << status;
    }

    ASSERT_TRUE(Use("FASI", "", false, false, false));
    WorkArea& a = Current();
    std::vector<std::pair<std::string, uint32_t>> want;
    for (a.goTop(); !a.eof(); a.skip()) want.push_back({std::string(a.fieldBytes(0)) + std::string(a.fieldBytes(1)), a.recNo()});
    std::sort(want.begin(), want.end());
    EXPECT_GT(a.lastRec(), 100u);
    auto bag = CdxFile::Open("FASI.NTX", false, true);
    ASSERT_TRUE(bag);
    std::vector<std::pair<std::string, uint32_t>> have;
    bag->tag(0).forEach([&](const KeyEntry& e) { have.push_back({e.key, e.recno}); });
    EXPECT_EQ(have, want);
    EXPECT_TRUE(bag->verify());
    EXPECT_TRUE(errors.empty());
}

// Opening a bag while other copies write it never reports a healthy file as damaged: the first
// look at a freshly opened bag always reads its pages under the lock. The start's check, which
// walks every page, finds it sound too.
TEST_F(IndexProcessTest, OpeningABagWhileOthersAppendNeverFindsItCorrupt) {
    MakeFasi("PRODUZIONE+FASE");
    if (HasFatalFailure()) return;

    std::vector<pid_t> appenders, openers;
    for (int i = 0; i < 3; ++i) appenders.push_back(spawn({"appender", dir_, "200000", std::to_string(i + 1)}));
    for (int i = 0; i < 4; ++i) openers.push_back(spawn({"opener", dir_, "1500", std::to_string(i + 21)}));
    for (int i = 0; i < 2; ++i) openers.push_back(spawn({"checker", dir_, "100", std::to_string(i + 41)}));
    for (pid_t pid : openers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "opener " << pid << " status " << status;
    }
    FILE* stop = fopen("STOP", "w");
    ASSERT_NE(stop, nullptr);
    fclose(stop);
    for (pid_t pid : appenders) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "appender " << pid << " status " << status;
    }
    ASSERT_TRUE(Use("FASI", "", false, false, false));
    ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
    EXPECT_EQ(OrdKeyCount(Current()), Current().lastRec());
    EXPECT_TRUE(errors.empty());
}

// Copies appending together keep the rows their bag covers up with the count, so that a lock
// costs one look at the bag's first page: behind only by the rows still being written at the end.
TEST_F(IndexProcessTest, TheCoveredRowsKeepUpWithSeveralAppenders) {
    MakeFasi("PRODUZIONE+FASE");
    if (HasFatalFailure()) return;

    constexpr int kCopies = 4;
    std::vector<pid_t> appenders;
    for (int i = 0; i < kCopies; ++i) appenders.push_back(spawn({"appender", dir_, "150", std::to_string(i + 31)}));
    for (pid_t pid : appenders) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "appender " << pid << " status " << status;
    }
    ASSERT_TRUE(Use("FASI", "", false, true, true));
    const uint32_t count = Current().lastRec();
    EXPECT_EQ(count, uint32_t(kCopies * 150));  // each copy appended all of its rows
    Current().close();
    auto bag = CdxFile::Open("FASI.NTX", true, true);
    ASSERT_TRUE(bag);
    const CdxFile::Coverage covered = bag->coverage();
    ASSERT_EQ(covered.state, CdxFile::Coverage::Rows);
    EXPECT_GE(covered.rows + kCopies, count);
    EXPECT_LE(covered.rows, count);
    bag.reset();
    // The next lock covers the rest.
    ASSERT_TRUE(Use("FASI", "", false, true, false));
    ASSERT_TRUE(OrdListAdd(Current(), "FASI.NTX"));
    ASSERT_TRUE(Current().lockRecord(1));
    Current().close();
    bag = CdxFile::Open("FASI.NTX", true, true);
    EXPECT_EQ(bag->coverage().rows, count);
    EXPECT_TRUE(errors.empty());
}

// A writer killed before any change of an append (the row, its count, its keys) leaves every row
// it counted reachable through its bag at the next open, and the file ending where its count says,
// as other programs read it by its size. Each run appends onto what the runs before it left and is
// killed one change later than the run before.
TEST_F(IndexProcessTest, AWriterKilledDuringAnAppendLeavesEveryRowReachable) {
    MakeFasi("PRODUZIONE");
    if (HasFatalFailure()) return;

    for (int run = 1; run <= 50; ++run) {
        const pid_t pid = spawn({"doomed", dir_, std::to_string(run), std::to_string(run)});
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "run " << run << " status " << status;
    }

    ASSERT_TRUE(Use("FASI", "", false, true, false));
    WorkArea& a = Current();
    ASSERT_TRUE(OrdListAdd(a, "FASI.NTX"));
    const uint32_t count = a.lastRec();
    std::printf("rows left by the killed runs: %u\n", count);
    EXPECT_GT(count, 50u);
    EXPECT_EQ(std::filesystem::file_size(host("FASI.DBF")), a.table().headerLength() + uint64_t(count) * a.table().recordLength() + 1);
    std::vector<std::pair<uint32_t, std::string>> rows;
    OrdSetFocus(a, 0);
    for (a.goTop(); !a.eof(); a.skip()) rows.push_back({a.recNo(), std::string(a.fieldBytes(0))});
    ASSERT_EQ(rows.size(), count);
    OrdSetFocus(a, 1);
    int lost = 0;
    for (const auto& [recno, key] : rows) {
        bool found = false;
        for (Seek(a, Value(key)); !found && !a.eof() && std::string(a.fieldBytes(0)) == key; a.skip())
            found = a.recNo() == recno;
        if (!found && ++lost <= 5) ADD_FAILURE() << "row " << recno << " with key '" << key << "' not found by a seek";
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(OrdKeyCount(a), count);
    EXPECT_TRUE(errors.empty());
}

// Copies saving at once, as the program saves (an append tried again while the append lock is
// busy, fields, commit, unlock): each save gets the very row it locked, so none is refused as
// unlocked, and every row counted is one save's, whole and reachable by its key.
TEST_F(IndexProcessTest, ManyCopiesSavingAtOnceEachWriteTheRowTheyLocked) {
    MakeFasi("PRODUZIONE");
    if (HasFatalFailure()) return;

    constexpr int kCopies = 16, kSaves = 500;
    std::vector<pid_t> savers;
    for (int i = 1; i <= kCopies; ++i) savers.push_back(spawn({"saver", dir_, std::to_string(kSaves), std::to_string(i)}));
    for (pid_t pid : savers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saver " << pid << " status " << status;
    }

    ASSERT_TRUE(Use("FASI", "", false, true, false));
    WorkArea& a = Current();
    ASSERT_TRUE(OrdListAdd(a, "FASI.NTX"));
    EXPECT_EQ(a.lastRec(), uint32_t(kCopies * kSaves));
    std::set<std::string> keys;
    for (uint32_t r = 1; r <= a.lastRec(); ++r) {
        ASSERT_TRUE(a.goTo(r));
        const std::string key(a.fieldBytes(0));
        EXPECT_EQ(a.record()[0], ' ') << "row " << r;
        EXPECT_TRUE(keys.insert(key).second) << "row " << r << " repeats key '" << key << "'";
    }
    for (int i = 1; i <= kCopies; ++i)
        for (int n = 0; n < kSaves; ++n) EXPECT_TRUE(keys.count(code(i * 100000 + n))) << "save " << n << " of copy " << i << " lost";
    OrdSetFocus(a, 1);
    EXPECT_EQ(OrdKeyCount(a), a.lastRec());
    uint32_t walked = 0;
    for (a.goTop(); !a.eof(); a.skip()) ++walked;
    EXPECT_EQ(walked, a.lastRec());
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kolu::db::test
