// The executable, its hold, the environment, TEMP and the clock.
#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/process.h"
#include "runtime/xbase.h"
#include "support.h"

namespace kolu::os::test {
namespace {

using ProcessServices = ScratchDrive;

TEST(Process, ExecutableIsHeldDenyingWrites) {
    std::string exe = ExecutablePath();
    EXPECT_EQ(exe.substr(0, 3), "C:\\");
    EXPECT_EQ(exe.substr(exe.rfind('\\') + 1), "test_os");
    EXPECT_TRUE(FileExists(exe));
    ASSERT_EQ(HoldOwnExecutable(), 0);
    File f;
    EXPECT_FALSE(f.open(exe, Access::ReadWrite, Share::Exclusive));  // the running-server test
    EXPECT_EQ(f.lastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(f.open(exe, Access::Read, Share::DenyWrite));
}

TEST(Process, EnvironmentAndTemp) {
    EXPECT_FALSE(GetEnvironmentVariable("KOLU_NOT_SET").has_value());
    ASSERT_TRUE(SetEnvironmentVariable("KOLU_X", std::string("caff\xE8")));
    EXPECT_STREQ(getenv("KOLU_X"), "caff\xC3\xA8");
    EXPECT_EQ(GetEnvironmentVariable("KOLU_X"), std::optional<std::string>("caff\xE8"));
    ASSERT_TRUE(SetEnvironmentVariable("KOLU_X", std::nullopt));
    EXPECT_FALSE(GetEnvironmentVariable("KOLU_X").has_value());

    std::optional<std::string> temp = GetEnvironmentVariable("TEMP");
    const char* tmpdir = getenv("TMPDIR");
    std::string savedTmpdir = tmpdir ? tmpdir : "";
    SetEnvironmentVariable("TEMP", std::string("C:\\WINDOWS\\TEMP"));
    EXPECT_EQ(TempFolder(), "C:\\WINDOWS\\TEMP");
    SetEnvironmentVariable("TEMP", std::string());
    EXPECT_EQ(TempFolder(), "");  // set but empty stays empty
    SetEnvironmentVariable("TEMP", std::nullopt);
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(TempFolder(), "C:\\var\\tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "C:\\tmp");
    if (tmpdir) setenv("TMPDIR", savedTmpdir.c_str(), 1);
    SetEnvironmentVariable("TEMP", temp);
}

TEST(Process, ClockAndDate) {
    LocalClock now = Now();
    EXPECT_GE(now.hundredths, 0);
    EXPECT_LT(now.hundredths, 8640000);
    EXPECT_EQ(now.date, DATE());
}

}  // namespace
}  // namespace kolu::os::test
