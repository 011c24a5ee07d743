// Every system call of an operation fails in turn: the table must stay whole, keep every
// committed row, and the failure must reach the handler as an error object.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "engine/cdx.h"
#include "engine/dberror.h"
#include "engine/lockscheme.h"
#include "engine/orders.h"
#include "platform/os/syscall.h"
#include "support.h"

namespace kolu::db::test {
namespace {

using os::Sys;

class FaultTest : public EngineTest {
protected:
    void TearDown() override {
        os::ClearSyscallFaults();
        EngineTest::TearDown();
    }
    void fill(int rows) {
        ASSERT_TRUE(CreateTable("F", {{"N", 'N', 6, 0}, {"T", 'M', 10, 0}}));
        ASSERT_TRUE(Use("F", "", false, false, false));
        for (int i = 1; i <= rows; ++i) {
            ASSERT_TRUE(Current().append());
            Current().fieldPut(0, Value(i));
            if (i % 4 == 0) Current().fieldPut(1, Value("nota " + std::to_string(i)));
            if (i % 2 == 0) Current().deleteRecord();
        }
        ASSERT_TRUE(Current().commit());
    }
    // The rows of F as (number, deleted, memo), read by a fresh open.
    std::vector<std::string> rows() {
        WorkArea& a = *Area(9);
        if (!a.open("F.DBF", "CHECK", true, true)) return {"unreadable"};
        std::vector<std::string> out;
        for (uint32_t r = 1; r <= a.lastRec(); ++r) {
            a.goTo(r);
            out.push_back(std::to_string(int(a.fieldGet(0).num())) + (a.deleted() ? "*" : " ") + a.fieldGet(1).text());
        }
        a.close();
        return out;
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void spill(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    bool leftovers() const {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string()[0] == '\x7F') return true;
        return false;
    }
};

TEST_F(FaultTest, APackThatFailsAtAnyStepLeavesTheOldTableWhole) {
    fill(40);
    CloseAll();
    const std::vector<std::string> before = rows();
    ASSERT_EQ(before.size(), 40u);
    const std::string dbf = slurp(host("F.DBF")), dbt = slurp(host("F.DBT"));
    ASSERT_TRUE(Use("F", "", false, false, false));
    os::ClearSyscallFaults();
    ASSERT_TRUE(Current().pack());
    const long steps = os::SyscallCount(Sys::Any);
    CloseAll();
    ASSERT_GT(steps, 5);
    for (long n = 1; n <= steps; ++n) {
        spill(host("F.DBF"), dbf);
        spill(host("F.DBT"), dbt);
        ASSERT_TRUE(Use("F", "", false, false, false));
        errors.clear();
        os::ClearSyscallFaults();
        os::FailSyscall(Sys::Any, int(n), EIO);
        bool packed = Current().pack();
        os::ClearSyscallFaults();
        CloseAll();
        if (!packed) {
            EXPECT_FALSE(errors.empty()) << "step " << n << ": a failure without an error";
        }
        std::vector<std::string> now = rows();
        // The old table or the packed one, never a mix; the packed one only when pack said so.
        if (packed) {
            EXPECT_EQ(now.size(), 20u) << "step " << n;
        } else {
            EXPECT_TRUE(now == before || now.size() == 20u) << "step " << n;
        }
        if (now.size() == 20u) {
            EXPECT_EQ(now[1], "3 ");
            EXPECT_EQ(now[19], "39 ");
        }
        EXPECT_FALSE(leftovers()) << "step " << n;
    }
}

TEST_F(FaultTest, ACommitThatFailsKeepsEveryRowCommittedBefore) {
    fill(10);
    CloseAll();
    for (int n = 1; n < 60; ++n) {
        ASSERT_TRUE(Use("F", "", false, true, false));
        WorkArea& a = Current();
        uint32_t committed = a.lastRec();
        errors.clear();
        os::FailSyscall(Sys::Any, n, ENOSPC);
        bool ok = a.append() && a.fieldPut(0, Value(1000 + n)) && a.fieldPut(1, Value("x")) && a.commit();
        os::ClearSyscallFaults();
        a.unlockAll();
        CloseAll();
        if (!ok) {
            EXPECT_FALSE(errors.empty()) << "step " << n;
        }
        std::vector<std::string> now = rows();
        ASSERT_GE(now.size(), committed) << "step " << n;
        EXPECT_EQ(now[0], "1 ") << "step " << n;
        EXPECT_EQ(now[3], "4*nota 4") << "step " << n;
    }
}

TEST_F(FaultTest, ABreakWhileClosingStillClosesAndUnlocks) {
    fill(2);
    CloseAll();
    ASSERT_TRUE(Area(1)->open("F.DBF", "UNO", true, false));
    ASSERT_TRUE(Area(2)->open("F.DBF", "DUE", true, false));
    Area(1)->goTo(1);
    ASSERT_TRUE(Area(1)->lockRecord());
    ASSERT_TRUE(Area(1)->fieldPut(0, Value(5)));
    std::optional<ErrorHandlerScope> ours(std::in_place, [](ErrorObject&) -> Value { throw Break{}; });
    os::FailSyscall(Sys::Pwrite, 1, EIO, true);
    EXPECT_THROW(Area(1)->close(), Break);
    os::ClearSyscallFaults();
    ours.reset();
    EXPECT_FALSE(Area(1)->isOpen());
    EXPECT_EQ(SlotOfAlias("UNO"), 0);
    EXPECT_TRUE(Area(2)->lockRecord(1));
}

// Closing leaves the same table object whether its last commit succeeded or broke: nothing of
// the table it held (its password included) survives into the next open.
TEST_F(FaultTest, ABreakWhileClosingLeavesWhatANormalCloseLeaves) {
    fill(2);
    CloseAll();
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the commit breaks" : "the commit succeeds");
        Table t;
        ASSERT_TRUE(t.open("F.DBF", true, false));
        t.setPassword("segreto");
        ASSERT_TRUE(t.lockFile());
        ASSERT_NE(t.appendBlank(), 0u);  // its sync is left to the close
        std::optional<ErrorHandlerScope> ours(std::in_place, [](ErrorObject&) -> Value { throw Break{}; });
        if (fails) os::FailSyscall(Sys::Fsync, 1, EIO, true);
        if (fails) EXPECT_THROW(t.close(), Break);
        else t.close();
        os::ClearSyscallFaults();
        ours.reset();
        EXPECT_FALSE(t.isOpen());
        EXPECT_FALSE(t.fileLocked());
        EXPECT_EQ(t.recCount(), 0u);
        EXPECT_TRUE(t.fields().empty());
        EXPECT_EQ(t.password(), "");
        ASSERT_TRUE(t.open("F.DBF", false, false));  // nobody holds it any more
        EXPECT_EQ(t.password(), "");
        t.close();
    }
}

TEST_F(FaultTest, ABreakInsideAnAppendLeavesTheAppendByteFree) {
    fill(2);
    CloseAll();
    ASSERT_TRUE(Use("F", "", false, true, false));
    std::optional<ErrorHandlerScope> ours(std::in_place, [](ErrorObject&) -> Value { throw Break{}; });
    // A shared open writes the appended row, and its count, at the row's first write.
    os::FailSyscall(Sys::Pwrite, 1, EIO);
    EXPECT_THROW(
        {
            Current().append();
            Current().commit();
        },
        Break);
    EXPECT_EQ(Current().table().recCount(), 2u);
    os::ClearSyscallFaults();
    ours.reset();
    int fd = ::open(host("F.DBF").c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(lockscheme::kAppendByte);
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_GETLK, &fl), 0);
    EXPECT_EQ(fl.l_type, F_UNLCK);
    ::close(fd);
}

TEST_F(FaultTest, AFailedBlockReadLeavesNothingToWriteBack) {
    // An exclusive open caches 64 blocks of 64 KB; rows 1, 1 + per and 1 + 2 * per share a slot.
    ASSERT_TRUE(Table::Create("B.DBF", {{"T", 'C', 200, 0}, {"U", 'C', 55, 0}}));
    Table t;
    ASSERT_TRUE(t.open("B.DBF", false, false));
    const uint32_t per = 64 * 65536 / 256, rows = 2 * per + 1;
    std::string row(256, ' ');
    for (uint32_t r = 1; r <= rows; ++r) ASSERT_EQ(t.appendBlank(), r);
    ASSERT_TRUE(t.commit());
    row[1] = 'A';
    ASSERT_TRUE(t.writeRecord(1, row.data()));  // the slot now holds a changed block
    os::FailSyscall(Sys::Pread, 1, EIO);
    EXPECT_FALSE(t.writeRecord(1 + per, row.data()));  // written back, then its reload fails
    os::ClearSyscallFaults();
    errors.clear();
    EXPECT_TRUE(t.writeRecord(1 + 2 * per, row.data()));
    EXPECT_TRUE(errors.empty());
    t.close();
    EXPECT_EQ(std::filesystem::file_size(host("B.DBF")), 32u + 2 * 32 + 1 + uint64_t(rows) * 256 + 1);
}

// A disk with a few bytes left: a write past the limit takes what fits, then fails as a full disk.
off_t g_diskEnd = 0;
ssize_t (*g_realPwrite)(int, const void*, size_t, off_t) = nullptr;
ssize_t PwriteOnASmallDisk(int fd, const void* buffer, size_t length, off_t offset) {
    if (offset + off_t(length) <= g_diskEnd) return g_realPwrite(fd, buffer, length, offset);
    if (offset >= g_diskEnd) {
        errno = ENOSPC;
        return -1;
    }
    return g_realPwrite(fd, buffer, size_t(g_diskEnd - offset), offset);
}
struct SmallDisk {
    explicit SmallDisk(off_t end) {
        g_diskEnd = end;
        g_realPwrite = os::Syscalls().pwrite;
        os::Syscalls().pwrite = PwriteOnASmallDisk;
    }
    ~SmallDisk() { os::RestoreSyscalls(); }
};

// Another copy starting after each file this one closes: its start purges the folder's scratch
// files (0x7F names) that nobody holds, as every start does.
int CloseThenACopyStarts(int fd) {
    const int rc = os::RealSyscalls().close(fd);
    static bool purging = false;
    if (!purging) {
        purging = true;
        for (const auto& e : std::filesystem::directory_iterator("."))
            if (const std::string name = e.path().filename().string(); name[0] == '\x7F') os::DeleteFile(name);
        purging = false;
    }
    return rc;
}
struct CopiesStarting {
    CopiesStarting() { os::Syscalls().close = CloseThenACopyStarts; }
    ~CopiesStarting() { os::RestoreSyscalls(); }
};

// A bag built anew (first built, or over an old file nobody holds) under its scratch name stays
// held until it has its own name, whenever another copy starts meanwhile.
TEST_F(FaultTest, ABagBuiltWhileCopiesStartKeepsItsScratchFileUntilItHasItsName) {
    fill(40);
    for (const char* when : {"first built", "built over the old file"}) {
        SCOPED_TRACE(when);
        errors.clear();
        {
            CopiesStarting starting;
            ASSERT_TRUE(OrdCreate(Current(), "N.CDX", "N", "N", Value(), false));
        }
        EXPECT_TRUE(errors.empty());
        EXPECT_FALSE(leftovers());
        CloseAll();
        ASSERT_TRUE(Use("F", "", false, false, false));
        ASSERT_TRUE(OrdListAdd(Current(), "N.CDX"));
        ASSERT_TRUE(OrdSetFocus(Current(), "N"));
        EXPECT_EQ(OrdKeyCount(Current()), 40u);
        CloseAll();
        ASSERT_TRUE(Use("F", "", false, false, false));
    }
}

TEST_F(FaultTest, AFullDiskIsTheDiskFullCaseAndLeavesNoPartOfARow) {
    ASSERT_TRUE(CreateTable("F", {{"N", 'N', 6, 0}, {"T", 'C', 50, 0}}));
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "exclusive");
        ASSERT_TRUE(Use("F", "", false, shared, false));
        WorkArea& a = Current();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(a.append());
            a.fieldPut(0, Value(i));
        }
        ASSERT_TRUE(a.commit());
        a.unlockAll();
        const uint32_t committed = a.lastRec();
        const uint64_t size = std::filesystem::file_size(host("F.DBF"));
        errors.clear();
        bool ok = true;
        {
            // Room for part of one more row: an exclusive open meets it when its rows are written out.
            SmallDisk disk(off_t(size) + 20);
            for (int i = 0; ok && i < 5; ++i) ok = a.append() && a.fieldPut(0, Value(100 + i));
            ok = ok && a.commit();
        }
        EXPECT_FALSE(ok);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front().OsCode, 112);
        EXPECT_EQ(errors.front().SubCode, kDiskFullSubCode);
        // What the disk holds ends at the last whole row its count covers, and reads back.
        const std::string bytes = slurp(host("F.DBF"));
        const uint32_t onDisk = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
        const uint32_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8, length = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
        EXPECT_GE(onDisk, committed);
        EXPECT_EQ(bytes.size(), header + uint64_t(onDisk) * length + 1);
        EXPECT_EQ(bytes.back(), '\x1A');
        a.unlockAll();
        errors.clear();
        CloseAll();
        WorkArea& check = *Area(9);
        ASSERT_TRUE(check.open("F.DBF", "CHECK", true, true));
        EXPECT_GE(check.lastRec(), committed);
        check.goTo(committed);
        EXPECT_EQ(check.fieldGet(0).num(), 2);  // the last row written before the disk filled
        check.close();
        CloseAll();
    }
}

// A change of many index pages (splits all over the tag) whose writing stops at any write: the
// next look at the bag, by this copy or a fresh one, finds it whole as it was before the change,
// and the change can be made again.
TEST_F(FaultTest, AnIndexChangeThatStopsHalfWayIsPutBackWhole) {
    auto key = [](uint32_t n) {
        std::string k = std::to_string(n);
        return std::string(10 - k.size(), '0') + k;
    };
    std::vector<std::pair<std::string, uint32_t>> before, after;
    for (uint32_t r = 1; r <= 3000; ++r) before.push_back({key(r * 2), r});
    after = before;
    for (uint32_t r = 3001; r <= 3400; ++r) after.push_back({key((r - 3000) * 15 + 1), r});
    std::sort(after.begin(), after.end());
    auto entries = [](CdxTag& tag) {
        std::vector<std::pair<std::string, uint32_t>> all;
        tag.forEach([&](const KeyEntry& e) { all.push_back({e.key, e.recno}); });
        return all;
    };
    bool completed = false;
    for (int n = 1; !completed && n < 400; ++n) {
        SCOPED_TRACE("failing write " + std::to_string(n));
        auto bag = CdxFile::Create("B.CDX", true);
        ASSERT_TRUE(bag);
        KeyBatch keys(10);
        for (const auto& [k, r] : before) keys.add(k, r);
        ASSERT_TRUE(bag->buildTag("T", "K", "", KeyType::Character, false, keys));
        errors.clear();
        os::ClearSyscallFaults();
        os::FailSyscall(Sys::Pwrite, n, EIO);
        bag->beginWrite();
        for (uint32_t r = 3001; r <= 3400; ++r) bag->tag(0).insert(key((r - 3000) * 15 + 1), r);
        bag->endWrite();
        completed = errors.empty();
        os::ClearSyscallFaults();
        errors.clear();
        const auto& want = completed ? after : before;
        auto fresh = CdxFile::Open("B.CDX", true);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(entries(fresh->tag(0)), want);
        EXPECT_EQ(entries(bag->tag(0)), want);
        EXPECT_TRUE(errors.empty());
        if (!completed) {
            for (uint32_t r = 3001; r <= 3400; ++r) bag->tag(0).insert(key((r - 3000) * 15 + 1), r);
            EXPECT_EQ(entries(fresh->tag(0)), after);
        }
    }
    EXPECT_TRUE(completed);
}

// A key change whose writing fails at any write leaves the orders as the file has the row: the
// row is changed again after the failure, or another row is changed instead, and every order then
// holds each row once, under the key the row has.
TEST_F(FaultTest, AKeyChangeThatFailsLeavesTheOrdersAsTheFileHasTheRow) {
    for (bool sameRow : {true, false}) {
        bool completed = false;
        for (int n = 1; !completed && n < 50; ++n) {
            SCOPED_TRACE(std::string(sameRow ? "the same row" : "another row") + ", failing write " + std::to_string(n));
            CloseAll();
            std::filesystem::remove(host("K.DBF"));
            std::filesystem::remove(host("K.CDX"));
            ASSERT_TRUE(CreateTable("K", {{"K", 'C', 10, 0}}));
            ASSERT_TRUE(Use("K", "", false, false, false));
            for (const char* k : {"B", "D", "F"}) {
                ASSERT_TRUE(Current().append());
                Current().fieldPut(0, Value(k));
            }
            ASSERT_TRUE(OrdCreate(Current(), "K.CDX", "K", "K", Value(), false));
            CloseAll();
            ASSERT_TRUE(Use("K", "", false, true, false));
            WorkArea& a = Current();
            ASSERT_TRUE(OrdListAdd(a, "K.CDX"));
            errors.clear();
            ASSERT_TRUE(a.goTo(1) && a.lockRecord());
            a.fieldPut(0, Value("X"));
            os::FailSyscall(Sys::Pwrite, n, EIO);
            try {
                completed = a.commit();
            } catch (const Break&) {
                completed = false;
            }
            os::ClearSyscallFaults();
            a.unlockAll();
            ASSERT_TRUE(a.goTo(sameRow ? 1 : 2) && a.lockRecord());
            a.fieldPut(0, Value("A"));
            ASSERT_TRUE(a.commit());
            a.unlockAll();
            // The rows as the file has them, in key order, against a walk of the order.
            std::vector<std::pair<std::string, uint32_t>> rows;
            OrdSetFocus(a, 0);
            for (uint32_t r = 1; r <= 3; ++r) {
                ASSERT_TRUE(a.goTo(r));
                rows.push_back({std::string(a.fieldBytes(0)), r});
            }
            EXPECT_EQ(rows[sameRow ? 0 : 1].first.substr(0, 1), "A");
            std::sort(rows.begin(), rows.end());
            ASSERT_TRUE(OrdSetFocus(a, "K"));
            std::vector<std::pair<std::string, uint32_t>> walk;
            for (a.goTop(); !a.eof(); a.skip()) walk.push_back({std::string(a.fieldBytes(0)), a.recNo()});
            EXPECT_EQ(walk, rows);
            EXPECT_EQ(OrdKeyCount(a), 3u);
        }
        EXPECT_TRUE(completed);
    }
}

}  // namespace
}  // namespace kolu::db::test
