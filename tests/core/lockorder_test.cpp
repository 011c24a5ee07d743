// The lock order and box checks of the table access, and the error handler's messages held back
// while a lock stands.
#include "core/lockorder.h"

#include "core_fixture.h"
#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "platform/kit/win.h"
#include "runtime/xbase.h"

namespace db = kolu::db;

namespace {

// ALFA comes before BETA; ZETA is not named, so it comes after both. Each has two rows; slots 1
// to 3 hold ALFA, BETA and ZETA, slot 4 a second open of ALFA; every slot on its first row.
class LockChecks : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        kolu::SetLockOrder({"ALFA", "BETA"});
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
        kolu::SetLockOrder({});
        ScratchData::TearDown();
    }
    static void Lock(int slot, bool lRecord) {
        db::Select(slot);
        DBLOCK(lRecord);
    }
};

struct Wait {
    const char* name;
    int heldSlot;
    bool heldRow;
    int slot;
    bool row;
};

}  // namespace

TEST_F(LockChecks, WaitsInOrderPass) {
    const Wait waits[] = {
        {"an earlier table's row, then a later one", 1, true, 2, true},
        {"a named table, then one not named", 2, false, 3, true},
        {"the file lock, then a row of the same open", 1, false, 1, true},
        {"a row, then another row of the same open", 1, true, 1, true},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.name);
        Lock(w.heldSlot, w.heldRow);
        Lock(w.slot, w.row);
        for (int slot = 1; slot <= 4; ++slot) db::Area(slot)->unlockAll();
    }
}

TEST_F(LockChecks, AWaitOutOfOrderEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const Wait waits[] = {
        {"waiting for a row of ALFA while holding row 1 of BETA", 2, true, 1, true},
        {"waiting for the file lock of ALFA while holding the file lock of ZETA", 3, false, 1, false},
        // A cascade that deletes the row it holds under its table's file lock.
        {"waiting for the file lock of ALFA while holding row 1 of ALFA", 1, true, 1, false},
        // Two opens of one table conflict even within one process.
        {"waiting for a row of ALFA while holding row 1 of ALFA", 4, true, 1, true},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.name);
        EXPECT_DEATH(
            {
                Lock(w.heldSlot, w.heldRow);
                Lock(w.slot, w.row);
            },
            std::string("lock order: ") + w.name);
    }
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
