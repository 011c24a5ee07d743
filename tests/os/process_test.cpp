// The executable, its hold, the environment, TEMP and the clock.
#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/process.h"
#include "platform/os/syscall.h"
#include "runtime/xbase.h"
#include "support.h"

namespace kolu::os::test {
namespace {

using ProcessServices = ScratchDrive;

// HoldOwnExecutable returns 0 when the hold is taken. After that, a read-write open that denies
// all sharing fails, but a read open that denies writes succeeds.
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
    // The host environment stores the value in its UTF-8 form, and reading it back through the API
    // returns the single-byte form that was given.
    ASSERT_TRUE(SetEnvironmentVariable("KOLU_X", std::string("caff\xE8")));
    EXPECT_STREQ(getenv("KOLU_X"), "caff\xC3\xA8");
    EXPECT_EQ(GetEnvironmentVariable("KOLU_X"), std::optional<std::string>("caff\xE8"));
    // std::nullopt unsets the variable.
    ASSERT_TRUE(SetEnvironmentVariable("KOLU_X", std::nullopt));
    EXPECT_FALSE(GetEnvironmentVariable("KOLU_X").has_value());

    // TEMP and TMPDIR are saved so the test can put them back at its end. TMPDIR is set again only
    // if it was set before.
    std::optional<std::string> temp = GetEnvironmentVariable("TEMP");
    const char* tmpdir = getenv("TMPDIR");
    std::string savedTmpdir = tmpdir ? tmpdir : "";
    SetEnvironmentVariable("TEMP", std::string("C:\\WINDOWS\\TEMP"));
    EXPECT_EQ(TempFolder(), "C:\\WINDOWS\\TEMP");
    SetEnvironmentVariable("TEMP", std::string());
    EXPECT_EQ(TempFolder(), "");  // set but empty stays empty
    // With TEMP unset, TempFolder uses TMPDIR in drive form. With neither set, it gives C:\tmp.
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
    // 8,640,000 = 24 × 3,600 × 100 hundredths in a day.
    EXPECT_LT(now.hundredths, 8640000);
    EXPECT_EQ(now.date, DATE());
}

// This is a global because the lambda given to clockGettime captures nothing.
time_t gStandAt = 0;

TEST(Process, ClockReadsDateAndHundredthsAtOneInstant) {
    struct tm last {};
    last.tm_year = 2026 - 1900;
    last.tm_mon = 11;
    last.tm_mday = 31;
    last.tm_hour = 23;
    last.tm_min = 59;
    last.tm_sec = 59;
    // A value of -1 lets mktime decide for itself whether daylight saving time applies.
    last.tm_isdst = -1;
    gStandAt = mktime(&last);
    // The clock stands one nanosecond before midnight. The 999,999,999 ns truncate to 99
    // hundredths, giving 8,639,999. The date must be the same day, which shows both values come
    // from this one reading.
    Syscalls().clockGettime = [](struct timespec* now) {
        now->tv_sec = gStandAt;
        now->tv_nsec = 999999999;
        return 0;
    };
    LocalClock clock = Now();
    // The real call is restored right after Now(), before any check, so nothing else sees the
    // stood clock.
    RestoreSyscalls();
    EXPECT_EQ(clock.hundredths, 8639999);
    EXPECT_EQ(clock.date, MakeDate(2026, 12, 31));
}

}  // namespace
}  // namespace kolu::os::test
