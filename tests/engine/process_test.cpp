// Several copies of the program are several processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "engine/dberror.h"
#include "support.h"

namespace kolu::db::test {
namespace {

// Built from KOLU_BIN_DIR, so the helper program must sit in that folder.
const std::string kHelper = std::string(KOLU_BIN_DIR) + "/kolu_engine_helper";

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;  // the child's standard output
};

// Forks a child whose standard output is the pipe's write end and execs the helper with args after
// its own path; a failed execv exits with 127. The parent closes its copy of the write end, so
// reading reaches end of file once the child has gone.
Child start(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kHelper.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kHelper.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    c.out = fdopen(fds[0], "r");
    return c;
}

// Waits for the child and closes its pipe, returning the raw wait status for WIFEXITED and
// WEXITSTATUS.
int finish(Child& c) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    if (c.out) fclose(c.out);
    c.out = nullptr;
    return status;
}

// One line of the child's output, newline included, at most 63 characters; an empty string means
// end of file.
std::string line(Child& c) {
    char buffer[64] = {};
    if (!fgets(buffer, sizeof buffer, c.out)) return {};
    return buffer;
}

class ProcessTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateTable("NUM", {{"CODICE", 'C', 10, 0}, {"PID", 'N', 10, 0}}));
    }
};

// Eight processes append 60 rows each at once: codes must run 1 to 480 with no gap or repeat, each
// PID must own 60 rows, and the size is 32 + 64 for two descriptors + 1 terminator + 480 rows of
// 21 bytes (flag, 10, 10) + 1 end mark.
TEST_F(ProcessTest, EightCopiesNumberTheirRowsThroughTheFileLock) {
    const int copies = 8, rows = 60;
    std::vector<Child> children;
    for (int i = 0; i < copies; ++i) children.push_back(start({"number", dir_, std::to_string(rows)}));
    for (auto& c : children) {
        int status = finish(c);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_TRUE(Use("NUM", "", false, false, true));
    WorkArea& a = Current();
    EXPECT_EQ(a.lastRec(), uint32_t(copies * rows));
    std::set<int> codes;
    std::map<int, int> perCopy;
    for (a.goTop(); !a.eof(); a.skip()) {
        int code = std::atoi(a.fieldGet(0).text().c_str());
        EXPECT_TRUE(codes.insert(code).second) << "code " << code << " given twice";
        ++perCopy[int(a.fieldGet(1).num())];
    }
    EXPECT_EQ(codes.size(), size_t(copies * rows));
    EXPECT_EQ(*codes.begin(), 1);
    EXPECT_EQ(*codes.rbegin(), copies * rows);
    EXPECT_EQ(perCopy.size(), size_t(copies));
    for (auto [pid, n] : perCopy) EXPECT_EQ(n, rows) << pid;
    EXPECT_EQ(std::filesystem::file_size(host("NUM.DBF")), 32u + 64 + 1 + uint64_t(copies * rows) * 21 + 1);
}

TEST_F(ProcessTest, AKilledLockHolderLetsTheOthersGoOn) {
    Child holder = start({"hold", dir_});
    // Waiting for ready makes the checks below run while the holder has the table.
    ASSERT_EQ(line(holder), "ready\n");
    ASSERT_TRUE(Use("NUM", "", false, true, false));
    WorkArea& a = Current();
    EXPECT_FALSE(a.lockFile());
    errors.clear();
    EXPECT_FALSE(a.append());
    EXPECT_EQ(lastGen(), EG_APPENDLOCK);
    // The killed holder does no cleanup of its own, yet this area must then lock and append.
    kill(holder.pid, SIGKILL);
    finish(holder);
    EXPECT_TRUE(a.lockFile());
    EXPECT_TRUE(a.append());
    EXPECT_TRUE(a.fieldPut(0, Value("1")));
    EXPECT_TRUE(a.commit());
    a.unlockAll();
    EXPECT_EQ(a.lastRec(), 1u);
}

TEST_F(ProcessTest, ACopyKilledWhileAppendingLosesNoCommittedRow) {
    for (int round = 0; round < 5; ++round) {
        Child writer = start({"append", dir_});
        int committed = 0;
        // Kill it at a different moment each round.
        for (int i = 0; i < 20 + round * 37; ++i) {
            std::string l = line(writer);
            if (l.empty()) break;
            // The last number printed counts as committed; reading stops early if the writer has
            // ended.
            committed = std::atoi(l.c_str());
        }
        kill(writer.pid, SIGKILL);
        finish(writer);
        errors.clear();
        ASSERT_TRUE(Use("NUM", "", false, true, false)) << "round " << round;
        WorkArea& a = Current();
        std::set<int> found;
        for (a.goTop(); !a.eof(); a.skip()) found.insert(int(a.fieldGet(1).num()));
        // Every row up to the last reported one must survive the kill, and reopening must raise no
        // error.
        for (int n = 1; n <= committed; ++n) EXPECT_TRUE(found.count(n)) << "round " << round << " lost row " << n;
        EXPECT_TRUE(errors.empty());
        a.close();
        ASSERT_TRUE(Use("NUM", "", false, false, false));
        // Zapping makes each round start again from an empty table.
        ASSERT_TRUE(Current().zap());
        Current().close();
    }
}

}  // namespace
}  // namespace kolu::db::test
