// Table access with wait-and-retry, against second copies of the program running as processes.
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <utility>

#include "core/lockorder.h"
#include "core/taso.h"
#include "core/tmsgbox.h"
#include "core_fixture.h"
#include "engine/lockscheme.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "platform/kit/window.h"
#include "platform/os/file.h"
#include "platform/os/syscall.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using Boxes = std::vector<std::pair<std::string, std::string>>;

namespace {

// Text of the busy box that appears once a wait outlasts its silent phase; the tests expect it
// under the title "Attendere", followed by whatever message the wait interrupted.
const char* const kBusy = "Il sistema è momentaneamente occupato...";

// Each test starts with a three-record ANAG table in the scratch folder, and with every message
// box the observer hears recorded in boxes as a (text, title) pair.
class TableAccess : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        // Two character fields: CODICE, 10 wide, and NOME, 20 wide.
        DBGEN("ANAG", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', 20, 0}});
        DBOPEN(false, "", "ANAG", "", true, false);
        // Each appended record is committed and unlocked before the next, so the table is closed
        // with no record lock held; field 0 is left unset here, which the code-numbering test
        // relies on to skip these rows.
        for (int i = 0; i < 3; ++i) {
            DBAPP();
            // '1' + i gives RIGA1, RIGA2 and RIGA3.
            db::Current().fieldPut(1, std::string("RIGA") + char('1' + i));
            db::Current().commit();
            db::Current().unlockAll();
        }
        DBCLOSE();
        // Installed after the table is built, so nothing from the setup reaches boxes.
        kolu::SetMsgBoxObserver([this](const std::string& text, const std::string& title) { boxes.emplace_back(text, title); });
    }
    void TearDown() override {
        // The pushed message is closed before the work areas are closed, and the observer is
        // cleared last so the lambda that captures this cannot outlive the fixture.
        POPMSG();
        CLOSEALL();
        kolu::SetMsgBoxObserver(nullptr);
        ScratchData::TearDown();
    }
    // The processor time this process used since a mark, against the wall-clock time: a copy that
    // waits on another must pause between its attempts, not spin.
    struct Usage {
        // Both marks are taken when a Usage is constructed, so it should be declared right before
        // the call being measured.
        std::clock_t cpu = std::clock();
        std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
        // Processor seconds of this process divided by wall seconds since the marks: for example,
        // 0.3 s of processor time over a 4.5 s wait gives about 0.07, well under the 0.25 limit
        // the tests apply.
        double Share() const {
            const double used = double(std::clock() - cpu) / CLOCKS_PER_SEC;
            return used / std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        }
    };
    double Seconds(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }
    // Filled by the observer installed in SetUp.
    Boxes boxes;
};

}  // namespace

TEST_F(TableAccess, ALockReleasedWithinTheSilentPhaseShowsNoBox) {
    // The second copy holds a lock on record 1 and gives it up before the busy box would appear.
    pid_t pid = Spawn({"holdlock", "ANAG", "record", "1500"});
    // Without this, DBLOCK could succeed before the other copy takes its lock, and the timing
    // check below would fail.
    ASSERT_TRUE(WaitReady("ANAG", pid));
    DBOPEN(false, "", "ANAG", "", true, false);
    db::Current().goTop();
    auto start = std::chrono::steady_clock::now();
    DBLOCK(true);
    // More than half a second shows that DBLOCK waited for the lock rather than failing at once.
    EXPECT_GT(Seconds(start), 0.5);
    EXPECT_TRUE(db::Current().table().recordLocked(1));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Join(pid), 0);
}

TEST_F(TableAccess, ALongerWaitShowsTheBusyBoxThenPutsBackTheInterruptedText) {
    // The message pushed here is the one the wait interrupts; clearing boxes removes its own entry
    // so that only what the wait shows is compared.
    POPMSG("Verifica archivi in corso...");
    boxes.clear();
    pid_t pid = Spawn({"holdlock", "ANAG", "file", "4500"});
    ASSERT_TRUE(WaitReady("ANAG", pid));
    DBOPEN(false, "", "ANAG", "", true, false);
    // The mark is taken just before the wait, so the share covers only the wait.
    Usage usage;
    DBLOCK(false);
    EXPECT_LT(usage.Share(), 0.25);
    EXPECT_TRUE(db::Current().table().fileLocked());
    // First the busy box, then the interrupted text shown again under the same title.
    EXPECT_EQ(boxes, (Boxes{{kBusy, "Attendere"}, {"Verifica archivi in corso...", "Attendere"}}));
    EXPECT_EQ(CURMSG().text(), "Verifica archivi in corso...");
    EXPECT_EQ(Join(pid), 0);
}

TEST_F(TableAccess, AWaitInsideABlankBoxShowsNoTextAndClosesTheBox) {
    // A text of 300 blanks reads back as empty.
    POPMSG(std::string(300, ' '));
    EXPECT_EQ(CURMSG().text(), "");
    boxes.clear();
    pid_t pid = Spawn({"holdlock", "ANAG", "file", "4000"});
    ASSERT_TRUE(WaitReady("ANAG", pid));
    DBOPEN(false, "", "ANAG", "", true, false);
    Usage usage;
    // Appending needs the file lock the other copy holds, so this waits too; afterwards the new
    // record is number 4, after the three from SetUp.
    DBAPP();
    EXPECT_LT(usage.Share(), 0.25);
    // No box was recorded and no message remains: the blank box was closed rather than shown
    // again.
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(CURMSG().isNil());
    EXPECT_EQ(db::Current().recNo(), 4u);
    EXPECT_EQ(Join(pid), 0);
}

TEST_F(TableAccess, AnExclusiveOpenWaitsUntilTheOtherCopyClosesTheTable) {
    // The other copy keeps ANAG open until it ends, so NETUSED reports it in use.
    pid_t pid = Spawn({"holdopen", "ANAG", "1500"});
    ASSERT_TRUE(WaitReady("ANAG", pid));
    EXPECT_TRUE(NETUSED("ANAG"));
    Usage usage;
    // The fifth argument false asks for an exclusive open, which cannot succeed while the other
    // copy has the table open.
    DBOPEN(false, "", "ANAG", "", false, false);
    EXPECT_LT(usage.Share(), 0.25);
    EXPECT_TRUE(db::Current().isOpen());
    EXPECT_FALSE(db::Current().table().shared());
    // The warning is shown once for the whole wait and is closed afterwards, since no message
    // remains current.
    EXPECT_EQ(boxes, (Boxes{{"Spegnere tutti i terminali...", "Attenzione"}}));
    EXPECT_TRUE(CURMSG().isNil());
    EXPECT_EQ(Join(pid), 0);
    DBCLOSE();
    EXPECT_FALSE(NETUSED("ANAG"));
    // A table that does not exist is not reported as in use either.
    EXPECT_FALSE(NETUSED("MANCA"));
}

TEST_F(TableAccess, RecordCodesAreNeverGivenTwiceBetweenCopies) {
    std::vector<pid_t> pids;
    // Four copies append 15 records each at the same time, 60 in all.
    for (int i = 0; i < 4; ++i) pids.push_back(Spawn({"append", "ANAG", "15"}));
    for (pid_t pid : pids) EXPECT_EQ(Join(pid), 0);
    DBOPEN(false, "", "ANAG", "", true, false);
    std::multiset<std::string> codes;
    for (db::Current().goTop(); !db::Current().eof(); db::Current().skip())
        if (!ALLTRIM(db::Current().fieldGet(0).text()).empty()) codes.insert(db::Current().fieldGet(0).text());
    // A multiset keeps duplicates, so a code given twice would still count here and would show up
    // below as a gap in the sequence.
    ASSERT_EQ(codes.size(), 60u);
    std::vector<int> numbers;
    for (const std::string& code : codes) {
        // Each code is right-aligned in its 10 characters, for example eight blanks then "12".
        EXPECT_EQ(code, PADL(ALLTRIM(code), 10));
        numbers.push_back(int(VAL(code)));
    }
    std::sort(numbers.begin(), numbers.end());
    // After sorting, the numbers must be exactly 1 to 60.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(numbers[i], i + 1);
}

TEST_F(TableAccess, DeletingMovesToTheNextRecordOrStaysAtTheEnd) {
    DBOPEN(false, "", "ANAG", "", true, false);
    db::WorkArea& area = db::Current();
    area.goTo(2);
    // After record 2 is deleted the area moves to record 3, and the file lock taken for the
    // deletion is given back.
    DBDEL();
    EXPECT_EQ(area.recNo(), 3u);
    EXPECT_FALSE(area.table().fileLocked());
    area.goTo(3);
    DBDEL();
    // Deleting record 3 leaves the area at the end of the table.
    EXPECT_TRUE(area.eof());
    // At the end of the table: a short tone and no question.
    kolu::kit::SeamScript script;
    // At the end of the table DELREC returns false, and the script records only a 440 Hz, 55 ms
    // beep.
    EXPECT_FALSE(DELREC());
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].kind, "beep");
    EXPECT_EQ(script.shown[0].freq, 440);
    EXPECT_EQ(script.shown[0].duration, 55);
    // Confirmed on a writable drive: deleted.
    area.goTop();
    // IDOK answers the confirmation question.
    script.boxAnswers = {IDOK};
    EXPECT_TRUE(DELREC());
    area.goTop();
    // goTop now lands at the end, so no undeleted record remains.
    EXPECT_TRUE(area.eof());
}

// A disk error in the middle of a deletion breaks off the operation and gives back the file lock:
// every other copy would otherwise wait for it until this one ends.
TEST_F(TableAccess, ADeletionBrokenByADiskErrorGivesBackItsFileLock) {
    DBOPEN(false, "", "ANAG", "", true, false);
    db::WorkArea& area = db::Current();
    area.goTo(2);
    kolu::kit::SeamScript script;
    // The next pwrite fails with EIO, so the deletion breaks off partway through.
    kolu::os::FailSyscall(kolu::os::Sys::Pwrite, 1, EIO, true);
    EXPECT_THROW(DBDEL(), kolu::Break);
    // The fault is cleared before the checks, so later writes work again.
    kolu::os::ClearSyscallFaults();
    EXPECT_FALSE(area.table().fileLocked());
    EXPECT_TRUE(area.table().lockedRecords().empty());
    // An independent handle can lock the file-lock range, which shows that no lock is left at the
    // operating-system level, not only in the table's own records.
    kolu::os::File other;
    ASSERT_TRUE(other.open("ANAG.DBF", kolu::os::Access::ReadWrite, kolu::os::Share::DenyNone));
    EXPECT_TRUE(other.lock(kolu::db::lockscheme::kFileStart, kolu::db::lockscheme::kFileLength));
    kolu::ShowHeldMessages();  // the handler's message waited for the lock to go
    // Exactly one message was held and then shown.
    ASSERT_EQ(script.shown.size(), 1u);
}

TEST_F(TableAccess, AliasesAndClosing) {
    // Three areas on ANAG: one with the default alias and two with the aliases A2 and A3.
    DBOPEN(true, "", "ANAG", "", true, false);
    DBOPEN(true, "", "ANAG", "A2", true, false);
    DBOPEN(true, "", "ANAG", "A3", true, false);
    // With slots 1 to 3 in use, the generated alias takes the next number, 004.
    EXPECT_EQ(GETNEWALIAS(), "ALIAS004");
    EXPECT_EQ(db::CurrentSlot(), 3);
    DBCLOSE("A2");
    // Closing another area by its alias leaves the current slot selected.
    EXPECT_EQ(db::CurrentSlot(), 3);
    // The slot A2 freed is the lowest free one, so the generated alias becomes 002.
    EXPECT_EQ(GETNEWALIAS(), "ALIAS002");
    // Closing an alias that does not exist does not throw.
    DBCLOSE("NESSUNO");
    CLOSEALL();
    // CLOSEALL selects slot 1 again, now closed.
    EXPECT_EQ(db::CurrentSlot(), 1);
    EXPECT_FALSE(db::Current().isOpen());
}

TEST_F(TableAccess, AFullDiskStopsTheCreation) {
    kolu::kit::SeamScript script;
    // The last argument of 1e18 makes the creation report a full disk; the creation then stops
    // with a Break.
    EXPECT_THROW(DBGEN("NUOVA", {{"A", 'C', 1, 0}}, "", 1e18), kolu::Break);
    // No partial file is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/NUOVA.DBF"));
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, "Spazio su disco insufficiente.");
}

TEST_F(TableAccess, OpenFailuresOtherThanRefusalsAreShownAndAbandonTheOperation) {
    kolu::kit::SeamScript script;
    // A missing file: the name is reported uppercased and with .DBF added.
    EXPECT_THROW(DBOPEN(false, "", "manca", "", true, false), kolu::Break);
    // Owner read-only, so the read-write open of an existing file is refused with a different
    // message.
    std::filesystem::permissions(dir + "/ANAG.DBF", std::filesystem::perms::owner_read);
    EXPECT_THROW(DBOPEN(false, "", "anag", "", true, false), kolu::Break);
    ASSERT_EQ(script.shown.size(), 2u);
    EXPECT_EQ(script.shown[0].text, "Impossibile aprire il file MANCA.DBF.");
    EXPECT_EQ(script.shown[1].text, "Impossibile accedere al file ANAG.DBF.");
    // Both failures went through the script's messages; no wait box was recorded.
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(db::Current().isOpen());
}

TEST_F(TableAccess, DuringAnOpenWaitTheWindowUnderneathIsDisabledAndTheInterruptedBoxComesBack) {
    TWindow::Options o;
    o.cTitle = "Principale";
    std::unique_ptr<TWindow> main(TWindow::New(o));
    main->Show();
    // The window is made active so there is a window underneath the wait to disable.
    SetActiveWindow(main->hWnd);
    SYSREFRESH();
    POPMSG("Verifica archivi in corso...");
    boxes.clear();
    // Held until the wait has been looked at a few times, however slow the machine.
    kolu::test::Gate release;
    release.Shut(dir + "/ANAG.release");
    pid_t pid = Spawn({"holdopen", "ANAG", "gate"});
    ASSERT_TRUE(WaitReady("ANAG", pid));
    // Looked at from inside the wait, while it processes window messages.
    std::vector<bool> enabled;
    HWND h = main->hWnd;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // Samples are taken only while the wait's warning is the current message, so moments
        // before or after the wait are not counted.
        if (CURMSG().isText() && CURMSG().text() == "Spegnere tutti i terminali...") enabled.push_back(IsWindowEnabled(h));
        if (enabled.size() == 3) release.Open();
    });
    // Ticks every 100 ms; they run inside DBOPEN's wait because the wait processes messages.
    look.start(100);
    DBOPEN(false, "", "ANAG", "", false, false);
    look.stop();
    EXPECT_TRUE(db::Current().isOpen());
    ASSERT_FALSE(enabled.empty());
    // The window was disabled in every sample.
    EXPECT_EQ(std::count(enabled.begin(), enabled.end(), true), 0);
    // The warning, then the interrupted text put back with its own title.
    EXPECT_EQ(boxes, (Boxes{{"Spegnere tutti i terminali...", "Attenzione"}, {"Verifica archivi in corso...", "Attendere"}}));
    EXPECT_EQ(CURMSG().text(), "Verifica archivi in corso...");
    POPMSG();
    // Once the message is closed, the window is enabled again.
    EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_EQ(Join(pid), 0);
}

namespace {

// A window whose timer runs during the wait: each tick moves the table's record, as a grid painting
// its rows does, and posts the window a message of the program's own.
class Ticker : public TWindow {
public:
    Ticker() {
        // Gives the window a size before it is created.
        nRight = 200;
        nBottom = 100;
        CreateWindowOf("TWINDOW", true);
    }
    // Counts every tick; during the wait it also moves the record away to 3 and posts WM_USER + 1,
    // so the test can see whether the record and the posted messages survive the wait.
    kolu::Value Timer(std::uintptr_t) override {
        ++ticks;
        if (waiting) {
            ++ticksWaiting;
            db::Current().goTo(3);
            PostMessage(hWnd, WM_USER + 1, 0, 0);
        }
        return 0;
    }
    // Each posted message is counted by whether the wait was still running when it was handled,
    // not when it was posted.
    kolu::Value HandleEvent(UINT nMsg, WPARAM w, LPARAM l) override {
        if (nMsg == WM_USER + 1) {
            (waiting ? postedWaiting : postedAfter)++;
            return 0;
        }
        return TWindow::HandleEvent(nMsg, w, l);
    }
    // Set by the test around the wait.
    bool waiting = false;
    int ticks = 0, ticksWaiting = 0, postedWaiting = 0, postedAfter = 0;
};

}  // namespace

// During the busy box the timers run (the status bar's clock, the paints), but the program's own
// posted messages wait for the lock (only the box's opening and closing let them through), and the
// record the lock is asked for is the one locked and current after it.
TEST_F(TableAccess, TheBusyWaitKeepsTheTimersRunningAndTheRecordItWaitsFor) {
    // Plain new: the window is deleted at the end, after its timer is killed.
    auto* w = new Ticker;
    // Timer 1 fires every 100 ms, so a wait of about 4.5 s gives many ticks.
    SetTimer(w->hWnd, 1, 100);
    pid_t pid = Spawn({"holdlock", "ANAG", "file", "4500"});
    ASSERT_TRUE(WaitReady("ANAG", pid));
    DBOPEN(false, "", "ANAG", "", true, false);
    // Record 2 is the one the lock is asked for.
    db::Current().goTo(2);
    w->waiting = true;
    DBLOCK(true);
    w->waiting = false;
    // The ticks moved the record to 3, yet after the wait the area is back on 2, and record 2
    // holds the lock.
    EXPECT_EQ(db::Current().recNo(), 2u);
    EXPECT_TRUE(db::Current().table().recordLocked(2));
    EXPECT_GE(w->ticksWaiting, 3);
    // Only the opening and closing of the busy box let posted messages through, so at most two are
    // handled during the wait.
    EXPECT_LE(w->postedWaiting, 2);
    // Delivers the posted messages held during the wait; after that, each tick's message has been
    // handled exactly once.
    SYSREFRESH();
    EXPECT_EQ(w->postedWaiting + w->postedAfter, w->ticksWaiting);
    KillTimer(w->hWnd, 1);
    EXPECT_EQ(Join(pid), 0);
    delete w;
}
