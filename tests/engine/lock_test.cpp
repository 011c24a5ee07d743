#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "engine/dberror.h"
#include "engine/lockgate.h"
#include "engine/lockscheme.h"
#include "support.h"

namespace kolu::db::test {
namespace {

// Looks at the locks of the file from outside, as another copy's lock request would meet them.
class Probe {
public:
    explicit Probe(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {}
    ~Probe() { ::close(fd_); }
    bool locked(uint64_t offset, uint64_t length = 1) const {
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = off_t(offset);
        fl.l_len = off_t(length);
        EXPECT_EQ(fcntl(fd_, F_OFD_GETLK, &fl), 0);
        return fl.l_type != F_UNLCK;
    }

private:
    int fd_;
};

class LockTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateTable("L", {{"N", 'N', 5, 0}}));
        ASSERT_TRUE(Use("L", "", false, false, false));
        for (int i = 1; i <= 3; ++i) {
            Current().append();
            Current().fieldPut(0, Value(i));
        }
        CloseAll();
        // Two copies: each area has its own open file.
        ASSERT_TRUE(Area(1)->open("L.DBF", "UNO", true, false));
        ASSERT_TRUE(Area(2)->open("L.DBF", "DUE", true, false));
        Select(1);
    }
    WorkArea& one() { return *Area(1); }
    WorkArea& two() { return *Area(2); }
};

TEST_F(LockTest, LocksSitAtTheSchemeOffsets) {
    Probe probe(host("L.DBF"));
    using namespace lockscheme;
    ASSERT_TRUE(one().lockRecord(2));
    EXPECT_TRUE(probe.locked(4000000002ULL));
    EXPECT_FALSE(probe.locked(4000000001ULL));
    EXPECT_FALSE(probe.locked(4000000003ULL));
    // Another record lock drops the first.
    ASSERT_TRUE(one().lockRecord(3));
    EXPECT_FALSE(probe.locked(4000000002ULL));
    EXPECT_TRUE(probe.locked(4000000003ULL));
    ASSERT_TRUE(one().lockFile());
    EXPECT_TRUE(probe.locked(4000000001ULL));
    EXPECT_TRUE(probe.locked(4294967295ULL));
    EXPECT_FALSE(probe.locked(4000000000ULL));  // the append byte stays free
    // A record lock under the file lock keeps it whole (no hole at the record's byte).
    ASSERT_TRUE(one().lockRecord(2));
    EXPECT_TRUE(one().table().fileLocked());
    EXPECT_TRUE(probe.locked(4000000002ULL));
    EXPECT_TRUE(probe.locked(4000000001ULL, kFileLength));
    one().unlockAll();
    EXPECT_FALSE(probe.locked(kAppendByte, kFileLength + 1));
    EXPECT_EQ(kIndexWriterStart + kIndexWriterLength, 1ULL << 32);
    EXPECT_EQ(kIndexReaderFirst, 4294901760ULL);
}

TEST_F(LockTest, CopiesExcludeEachOther) {
    ASSERT_TRUE(one().lockRecord(1));
    EXPECT_FALSE(two().lockRecord(1));
    EXPECT_TRUE(two().lockRecord(2));
    EXPECT_FALSE(two().lockFile());
    EXPECT_FALSE(one().lockFile());  // two holds record 2
    two().unlockAll();
    ASSERT_TRUE(one().lockFile());
    EXPECT_FALSE(two().lockRecord(3));
    // The append needs the new record's lock, which the file lock covers: refused, nothing added.
    errors.clear();
    Select(2);
    EXPECT_FALSE(two().append());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].GenCode, EG_APPENDLOCK);
    EXPECT_TRUE(errors[0].CanDefault);
    EXPECT_EQ(two().lastRec(), 3u);
    one().unlockAll();
    // Closing releases everything.
    ASSERT_TRUE(one().lockFile());
    one().close();
    EXPECT_TRUE(two().lockFile());
}

TEST_F(LockTest, WritesNeedALockAndALockRereadsTheRecord) {
    one().goTo(1);
    two().goTo(1);
    errors.clear();
    EXPECT_FALSE(one().fieldPut(0, Value(10)));
    EXPECT_EQ(lastGen(), EG_UNLOCKED);
    ASSERT_TRUE(two().lockRecord());
    ASSERT_TRUE(two().fieldPut(0, Value(77)));
    two().unlockAll();  // flushes
    EXPECT_EQ(one().fieldGet(0).num(), 1);  // the buffer as read before
    ASSERT_TRUE(one().lockRecord());
    EXPECT_EQ(one().fieldGet(0).num(), 77);
    // The current record stays lockable and writable after another copy deleted it.
    one().unlockAll();
    ASSERT_TRUE(two().lockRecord());
    ASSERT_TRUE(two().deleteRecord());
    two().unlockAll();
    ASSERT_TRUE(one().lockRecord());
    EXPECT_TRUE(one().deleted());
    EXPECT_TRUE(one().recall());
    EXPECT_TRUE(one().fieldPut(0, Value(5)));
    one().unlockAll();
}

TEST_F(LockTest, RowsAppendedByAnotherCopyBecomeVisible) {
    one().goBottom();
    EXPECT_EQ(one().recNo(), 3u);
    ASSERT_TRUE(two().append());
    two().fieldPut(0, Value(4));
    two().unlockAll();
    one().skip();
    EXPECT_FALSE(one().eof());
    EXPECT_EQ(one().recNo(), 4u);
    EXPECT_EQ(one().fieldGet(0).num(), 4);
    ASSERT_TRUE(two().append());
    two().unlockAll();
    ASSERT_TRUE(one().lockFile());  // a lock reads the count again
    EXPECT_EQ(one().lastRec(), 5u);
}

// Another copy holds the append byte while the header already counts rows it has not written
// (a torn or early count): opening and re-reading the count wait for that copy instead of
// reporting damage. With no writer, a count past the rows is still corruption.
TEST_F(LockTest, ACountAheadOfTheRowsWaitsForTheWriter) {
    CloseAll();
    int fd = ::open(host("L.DBF").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    auto appendByte = [fd](short type) {
        struct flock fl = {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = off_t(lockscheme::kAppendByte);
        fl.l_len = 1;
        return fcntl(fd, F_OFD_SETLK, &fl) == 0;
    };
    auto putCount = [fd](uint32_t n) {
        unsigned char raw[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        ASSERT_EQ(pwrite(fd, raw, 4, 4), 4);
    };
    // The other copy writes rows from..to and lets the append byte go once this one waits for it.
    static std::function<void()> writeRows;
    auto writeRowsWhenWaitedFor = [&](uint32_t from, uint32_t to) {
        writeRows = [=] {
            for (uint32_t r = from; r <= to; ++r) EXPECT_EQ(pwrite(fd, "    42", 6, 65 + (r - 1) * 6), 6);
            EXPECT_EQ(pwrite(fd, "\x1A", 1, 65 + to * 6), 1);
            EXPECT_TRUE(appendByte(F_UNLCK));
        };
    };
    SetWaitHook([](WaitFor kind, const os::File*) {
        if (kind != WaitFor::AppendByte || !writeRows) return;
        std::function<void()> write;
        write.swap(writeRows);
        write();
    });

    ASSERT_TRUE(appendByte(F_WRLCK));
    putCount(5);
    writeRowsWhenWaitedFor(4, 5);
    Table t;
    errors.clear();
    EXPECT_TRUE(t.open("L.DBF", true, false));
    EXPECT_FALSE(writeRows);  // it waited
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(t.recCount(), 5u);

    ASSERT_TRUE(appendByte(F_WRLCK));
    putCount(7);
    writeRowsWhenWaitedFor(6, 7);
    EXPECT_TRUE(t.refreshCount());
    EXPECT_FALSE(writeRows);
    SetWaitHook(nullptr);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(t.recCount(), 7u);

    putCount(9);
    EXPECT_FALSE(t.refreshCount());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].GenCode, EG_CORRUPTION);
    EXPECT_EQ(t.recCount(), 7u);
    putCount(7);
    t.close();
    ::close(fd);
}

}  // namespace
}  // namespace kolu::db::test
