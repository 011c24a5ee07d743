// Swapping two files' names under exclusive holds: atomic where the file system can, through a
// spare name where it cannot; either way each handle keeps its file and no other handle gets in.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os/file.h"
#include "platform/os/syscall.h"
#include "support.h"

namespace kolu::os::test {
namespace {

using Exchange = ScratchDrive;

TEST_F(Exchange, SwapsNamesBothWaysAndKeepsTheHolds) {
    // The second pass forces the fallback through a spare name by making the atomic swap fail with
    // EINVAL.
    for (bool atomic : {true, false}) {
        SCOPED_TRACE(atomic);
        writeHost("T.DBF", "old");
        writeHost("N.TMP", "new");
        if (!atomic) {
            Syscalls().renameExchange = [](const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
        }
        File table, fresh;
        ASSERT_TRUE(table.open("T.DBF", Access::Read, Share::Exclusive));
        ASSERT_TRUE(fresh.open("N.TMP", Access::ReadWrite, Share::Exclusive));
        ASSERT_TRUE(table.exchangeWith(fresh)) << table.lastError();
        // Each handle keeps its own file, so the paths the handles report trade places along with
        // the names.
        EXPECT_EQ(fresh.path(), "C:\\T.DBF");
        EXPECT_EQ(table.path(), "C:\\N.TMP");
        EXPECT_EQ(readHost("T.DBF"), "new");
        EXPECT_EQ(readHost("N.TMP"), "old");
        File other;
        // T.DBF is now the file fresh holds exclusively, so no other handle gets in even during
        // the swap.
        EXPECT_FALSE(other.open("T.DBF", Access::Read, Share::DenyNone));
        EXPECT_EQ(other.lastError(), ERROR_SHARING_VIOLATION);
        ASSERT_TRUE(table.exchangeWith(fresh));  // and back
        EXPECT_EQ(readHost("T.DBF"), "old");
        // No spare name is left on the host after two swaps.
        EXPECT_EQ(hostNames(), (std::vector<std::string>{"N.TMP", "T.DBF"}));
        table.close();
        fresh.close();
        // Restoring here keeps the EINVAL override from reaching later passes or tests.
        RestoreSyscalls();
    }
}

TEST_F(Exchange, AFailedSwapChangesNothing) {
    writeHost("T.DBF", "old");
    writeHost("N.TMP", "new");
    File table, fresh;
    ASSERT_TRUE(table.open("T.DBF", Access::Read, Share::Exclusive));
    ASSERT_TRUE(fresh.open("N.TMP", Access::ReadWrite, Share::Exclusive));
    Syscalls().renameExchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    // With the fallback forced, each of the first three renames fails in turn. Every failure must
    // leave names, contents and the handle's path as they were.
    for (int step = 1; step <= 3; ++step) {
        FailSyscall(Sys::Rename, step, EIO);
        EXPECT_FALSE(table.exchangeWith(fresh)) << step;
        ClearSyscallFaults();
        EXPECT_EQ(readHost("T.DBF"), "old");
        EXPECT_EQ(readHost("N.TMP"), "new");
        EXPECT_EQ(table.path(), "C:\\T.DBF");
    }
    RestoreSyscalls();
    // Unlike EINVAL, EIO counts as a genuine failure, so exchangeWith reports it instead of trying
    // the spare name.
    FailSyscall(Sys::RenameExchange, 1, EIO);  // a real failure of the atomic swap: no fallback
    EXPECT_FALSE(table.exchangeWith(fresh));
    ClearSyscallFaults();
    EXPECT_EQ(readHost("T.DBF"), "old");
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"N.TMP", "T.DBF"}));
}

}  // namespace
}  // namespace kolu::os::test
