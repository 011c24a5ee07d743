// The lock order check of every kind of wait (engine/lockgate.h), the box check, and the error
// handler's messages held back while a lock stands.
#include "core/lockorder.h"

#include <functional>

#include "core_fixture.h"
#include "core/taso.h"
#include "engine/lockgate.h"
#include "engine/lockscheme.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "platform/kit/win.h"
#include "runtime/check.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
namespace os = kolu::os;

namespace {

// ALFA comes before BETA; ZETA is not named, so it comes after both. Each has two rows; slots 1
// to 3 hold ALFA, BETA and ZETA, slot 4 a second open of ALFA; every slot on its first row.
class LockChecks : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        db::SetLockOrder({"ALFA", "BETA"});
        for (const char* table : {"ALFA", "BETA", "ZETA", "ALFA"}) {
            if (!kolu::os::FileExists(std::string(table) + ".DBF")) {
                DBGEN(table, {{"NOME", 'C', 10, 0}});
                db::Select(0);
                DBOPEN(false, "", table, "", true, false);
                for (int i = 0; i < 2; ++i) {
                    DBAPP();
                    db::Current().commit();
                    db::Current().unlockAll();
                }
                DBCLOSE();
            }
            db::Select(0);
            DBOPEN(false, "", table, std::string("S") + std::to_string(db::CurrentSlot()), true, false);
            db::Current().goTop();
        }
    }
    void TearDown() override {
        kolu::SetBreakCaughtHook(nullptr);
        CLOSEALL();
        db::SetLockOrder({});
        ScratchData::TearDown();
    }
    static void Lock(int slot, bool lRecord) {
        db::Select(slot);
        DBLOCK(lRecord);
    }
    static void Append(int slot) {
        db::Select(slot);
        DBAPP();
    }
    // ALFA with an order on NOME (its bag ALFA.NTX) in slot 1.
    static void IndexAlfa() {
        db::Select(1);
        ORDBUILD("ALFA", "", "NOME", kolu::Value());
        db::Current().goTop();
    }
};

// The checks as the farmer's build makes them, for a test's scope: written to a trace kept here.
class TracedChecks {
public:
    TracedChecks() : action_(kolu::CheckAction()) {
        Lines().clear();
        kolu::SetCheckAction(kolu::OnCheck::Trace);
        kolu::SetTraceWriter([](const std::string& line) { Lines().push_back(line); });
    }
    ~TracedChecks() {
        kolu::SetCheckAction(action_);
        kolu::SetTraceWriter(nullptr);
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    kolu::OnCheck action_;
};

// ZETA's append byte, held through a file of its own, as an append or a header update holds it.
struct ZetaAppendByte {
    os::File file;
    db::lockscheme::AppendByteHold hold;
    ZetaAppendByte() {
        file.open("ZETA.DBF", os::Access::ReadWrite, os::Share::DenyNone);
        hold.take(file);
    }
};

struct Wait {
    const char* name;  // what the check says, for the waits out of order
    std::function<void()> held;
    std::function<void()> wait;
};

}  // namespace

TEST_F(LockChecks, WaitsInOrderPass) {
    TracedChecks traced;
    const auto rowHeld = [](int slot) { return db::Area(slot)->table().recordLocked(db::Area(slot)->recNo()); };
    const auto fileHeld = [](int slot) { return db::Area(slot)->table().fileLocked(); };
    const struct {
        const char* name;
        std::function<void()> held, wait;
        std::function<bool()> granted;
    } waits[] = {
        {"an earlier table's row, then a later one", [] { Lock(1, true); }, [] { Lock(2, true); }, [&] { return rowHeld(2); }},
        {"a named table, then one not named", [] { Lock(2, false); }, [] { Lock(3, true); }, [&] { return rowHeld(3); }},
        {"the file lock, then a row of the same open", [] { Lock(1, false); }, [] { Lock(1, true); }, [&] { return fileHeld(1); }},
        {"a row, then another row of the same open", [] { Lock(1, true); },
         [] {
             db::Area(1)->goTo(2);
             Lock(1, true);
         },
         [&] { return db::Area(1)->table().lockedRecords() == std::vector<uint32_t>{2}; }},
        {"an earlier table's row, then an append", [] { Lock(1, true); }, [] { Append(2); },
         [&] { return fileHeld(2) && db::Area(2)->recNo() == 3; }},
        {"an earlier table's row, then an open of a later one", [] { Lock(1, true); },
         [] {
             db::Select(0);
             DBOPEN(false, "", "BETA", "NEW", true, false);
         },
         [] { return db::Current().isOpen() && db::CurrentSlot() == 5; }},
        {"an earlier table's row, then the file locks of later ones together", [] { Lock(1, true); },
         [] { kolu::LockTogether({2, 3}); }, [&] { return fileHeld(2) && fileHeld(3); }},
        {"a row, then the open's index", [] {
             IndexAlfa();
             Lock(1, true);
         },
         [] {
             db::Current().fieldPut(0, kolu::Value("A"));
             db::Current().commit();
         },
         [] { return db::Seek(db::Current(), kolu::Value("A")); }},
    };
    for (const auto& w : waits) {
        SCOPED_TRACE(w.name);
        w.held();
        w.wait();
        EXPECT_TRUE(w.granted());
        for (int slot : db::OpenSlots()) db::Area(slot)->unlockAll();
        if (db::Area(5)->isOpen()) DBCLOSE("NEW");
    }
    EXPECT_EQ(traced.Lines(), std::vector<std::string>{});
}

// Each kind of wait, taken out of order, ends the tests' process naming both locks.
TEST_F(LockChecks, AWaitOutOfOrderEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const Wait waits[] = {
        {"a row of ALFA while holding row 1 of BETA", [] { Lock(2, true); }, [] { Lock(1, true); }},
        {"the file lock of ALFA while holding the file lock of ZETA", [] { Lock(3, false); }, [] { Lock(1, false); }},
        // A cascade that deletes the row it holds under its table's file lock.
        {"the file lock of ALFA while holding row 1 of ALFA", [] { Lock(1, true); }, [] { Lock(1, false); }},
        // Two opens of one table conflict even within one process.
        {"a row of ALFA while holding row 1 of ALFA", [] { Lock(4, true); }, [] { Lock(1, true); }},
        {"an append to ALFA while holding row 1 of BETA", [] { Lock(2, true); }, [] { Append(1); }},
        {"the open of ALFA while holding row 1 of BETA", [] { Lock(2, true); },
         [] {
             db::Select(0);
             DBOPEN(false, "", "ALFA", "NEW", true, false);
         }},
        {"the file locks of ALFA, BETA while holding row 1 of ZETA", [] { Lock(3, true); },
         [] { kolu::LockTogether({1, 2}); }},
        {"a row of ALFA while holding the append byte of ZETA.DBF", [] { new ZetaAppendByte; }, [] { Lock(1, true); }},
        {"the append byte of ALFA.DBF while holding the append byte of ZETA.DBF", [] { new ZetaAppendByte; },
         [] { db::Area(1)->append(); }},
        {"the index writer lock of ALFA.NTX while holding the append byte of ZETA.DBF",
         [] {
             IndexAlfa();
             db::Current().lockRecord();
             db::Current().fieldPut(0, kolu::Value("A"));
             new ZetaAppendByte;
         },
         [] { db::Current().commit(); }},
        {"the index reader lock of ALFA.NTX while holding the append byte of ZETA.DBF",
         [] {
             IndexAlfa();
             db::Select(4);
             ORDADD("ALFA");
             db::Seek(db::Current(), kolu::Value("B"));
             // Another open's change, so that the next look must read the file under the lock.
             db::Select(1);
             db::Current().lockRecord();
             db::Current().fieldPut(0, kolu::Value("A"));
             db::Current().commit();
             db::Current().unlockAll();
             db::Select(4);
             new ZetaAppendByte;
         },
         [] { db::Seek(db::Current(), kolu::Value("B")); }},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.name);
        EXPECT_DEATH(
            {
                w.held();
                w.wait();
            },
            std::string("lock order: waiting for ") + w.name);
    }
}

// The farmer's build writes the fault to its trace and goes on: the wait takes its lock.
TEST_F(LockChecks, TheFarmersBuildTracesAWaitOutOfOrderAndGoesOn) {
    TracedChecks traced;
    kolu::kit::SeamScript script;
    Lock(2, true);
    Lock(1, true);
    EXPECT_TRUE(db::Area(1)->table().recordLocked(1));
    POPMSG("Prova", 1);
    EXPECT_EQ(script.shown.size(), 1u);
    ASSERT_EQ(traced.Lines().size(), 2u) << ::testing::PrintToString(traced.Lines());
    EXPECT_NE(traced.Lines()[0].find("check failed: lock order: waiting for a row of ALFA while holding row 1 of BETA"),
              std::string::npos);
    EXPECT_NE(traced.Lines()[1].find("check failed: box \"Prova\" shown while holding row 1 of "), std::string::npos);
}

TEST_F(LockChecks, ABoxUnderALockEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    kolu::kit::SeamScript script;
    EXPECT_DEATH(
        {
            Lock(2, true);
            POPMSG("Prova", 1);
        },
        "box \"Prova\" shown while holding row 1 of BETA");
    POPMSG("Prova", 1);  // with nothing held
    EXPECT_EQ(script.shown.size(), 1u);
}

// A disk error in the middle of a write under a lock: its message comes once the recovery has
// released the lock, and the program's end lets go of what is still held before the report.
TEST_F(LockChecks, TheErrorHandlersBoxesWaitForTheLocksToGo) {
    kolu::SetBreakCaughtHook(kolu::ShowHeldMessages);
    kolu::kit::SeamScript script;
    script.boxAnswers = {IDCANCEL};
    std::vector<bool> heldAtBox;
    script.onBox = [&](const kolu::kit::SeamEvent&) {
        heldAtBox.push_back(kolu::AnyTableLockHeld());
        return IDCANCEL;
    };
    kolu::ErrorObject notReady;
    notReady.OsCode = 21;
    notReady.FileName = "c:\\alfa.dbf";
    EXPECT_FALSE(kolu::RecoveryScope(
        [&] {
            Lock(1, true);
            Lock(2, true);
            kolu::RaiseError(notReady);
        },
        [&](const kolu::Break&) {
            db::Area(2)->unlockAll();
            EXPECT_TRUE(script.shown.empty());  // ALFA's row still stands
            db::Area(1)->unlockAll();
        }));
    const auto boxes = [&] {
        std::vector<std::string> texts;
        for (const auto& e : script.shown)
            if (e.kind == "messagebox") texts.push_back(e.text);
        return texts;
    };
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Disco C:\\ALFA.DBF non pronto.");

    kolu::RunMain([] {
        Lock(1, false);
        kolu::ErrorObject other;
        other.GenCode = 1;
        other.Severity = 2;
        other.SubSystem = "BASE";
        kolu::RaiseError(other);
    });
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].rfind("Error BASE/0", 0), 0u);
    EXPECT_TRUE(kolu::kit::QuitRequested());
    kolu::kit::ClearQuit();
    EXPECT_EQ(heldAtBox, std::vector<bool>({false, false}));
}
