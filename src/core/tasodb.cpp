// Table access with wait-and-retry. Several copies of the program share the tables; a copy that
// meets a refusal waits until the other lets go:
//
//   operation   silent phase                  loud phase (no time limit, no pause)
//   DBOPEN      none                          wait box, window messages processed, active window disabled
//   DBLOCK      3 seconds of back-to-back tries  "Il sistema è momentaneamente occupato...", no input
//   DBAPP       3 seconds of back-to-back tries  the same
//
// No input: the windows keep painting, the timers run and the frame rules answer the window system
// (LockWait), but keys and clicks wait for the end of the wait, which has no limit and no cancel.
//
// An open refused by another copy's sharing, and a refused append lock, reach us as the
// network-error flag: the error handler answers those errors quietly.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/taso.h"
#include "core/tasoform.h"
#include "core/win32api.h"
#include "engine/lockgate.h"
#include "engine/lockscheme.h"
#include "engine/workarea.h"
#include "platform/kit/win.h"
#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "runtime/error.h"
#include "runtime/xbase.h"
#include "ui/wbrowse.h"

namespace db = kolu::db;
namespace os = kolu::os;
using kolu::Value;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSilentPhase = std::chrono::seconds(3);
const char* const kBusy = "Il sistema è momentaneamente occupato...";

// The wait box an operation interrupts: a box created with a text is closed for the loud phase
// and opened again afterwards; a box created with a blank text is left alone (and the final close
// closes it); with no box open the operation's own box simply comes and goes.
class LoudPhase {
public:
    LoudPhase() : remembered_(CURMSG()) {}
    void begin(const std::string& text, const Value& title = {}) {
        closeInterrupted();
        open(text, title);
    }
    // The two halves of begin, for DBOPEN, which notes and disables the active window in between.
    void closeInterrupted() {
        if (reopen()) POPMSG();
    }
    void open(const std::string& text, const Value& title = {}) { POPMSG(text, Value(), title); }
    void end() {
        close();
        reopenInterrupted();
    }
    void close() { POPMSG(); }
    void reopenInterrupted() {
        if (reopen()) POPMSG(remembered_.text());
    }

private:
    bool reopen() const { return remembered_.isText() && !remembered_.text().empty(); }
    Value remembered_;
};

// A few milliseconds between two attempts on a table another copy holds: the wait keeps no time
// limit, but ten waiting copies must not load the machine or the file server.
void PauseBeforeRetry() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// The loud phase of a lock or an append: the wait box opens (its opening and closing let the windows
// work), then the attempts go on with the windows painting between them. A grid painting meanwhile
// walks its table and back; the current slot and the record each waiting slot stood on when the
// wait began are put back all the same, since another copy may have deleted rows in between and the
// lock and the write that follow must land on the record they were meant for.
class LockWait {
public:
    explicit LockWait(std::vector<int> aSlots = {}) : current_(db::CurrentSlot()) {
        aSlots.push_back(current_);
        for (int slot : aSlots)
            if (db::WorkArea* a = db::Area(slot); a && a->isOpen()) where_.emplace_back(slot, a->recNo());
    }
    // Between two attempts.
    void operator()() {
        if (Clock::now() < next_) return;
        if (!wait_) wait_.emplace();
        try {
            wait_->Pump();
        } catch (...) {
            PutBack();
            throw;
        }
        PutBack();
        next_ = Clock::now() + std::chrono::milliseconds(40);
    }
    void PutBack() {
        db::Select(current_);
        for (const auto& [slot, rec] : where_)
            if (db::WorkArea* a = db::Area(slot); a && a->isOpen() && a->recNo() != rec) a->goTo(rec);
    }

private:
    int current_;
    std::vector<std::pair<int, uint32_t>> where_;
    std::optional<kolu::kit::InputlessWait> wait_;
    Clock::time_point next_ = Clock::now();
};

bool TryLock(bool lRecord) {
    db::WorkArea& area = db::Current();
    return lRecord ? area.lockRecord() : area.lockFile();
}

// One append attempt: true when the engine did not refuse it.
bool TryAppend() {
    kolu::NETERR(false);
    return db::Current().append() && !kolu::NETERR();
}

void EraseQuietly(const std::string& path) {
    if (os::FileExists(path)) os::DeleteFile(path);
}

}  // namespace

void DBOPEN(bool lNewSlot, const std::string& cDriver, const std::string& cFile, const std::string& cAlias,
            bool lShared, bool lReadOnly) {
    (void)cDriver;  // one driver: DBF with CDX orders
    LoudPhase loud;
    db::CheckWait(db::WaitFor::Open, lNewSlot ? nullptr : &db::Current().table(), nullptr, cFile);
    kolu::NETERR(false);
    bool opened = db::Use(cFile, cAlias, lNewSlot, lShared, lReadOnly);
    if (!opened || kolu::NETERR() || !db::Current().isOpen()) {
        // The interrupted box goes first, so that the window noted and disabled is the one the
        // user works in, not the box.
        loud.closeInterrupted();
        HWND hActive = GetActiveWindow();
        EnableWindow(hActive, false);
        struct Restore {
            HWND h;
            bool done = false;
            ~Restore() {
                if (!done) EnableWindow(h, true);
            }
        } restore{hActive};
        loud.open(lShared ? "E' in corso un'operazione di sistema..." : "Spegnere tutti i terminali...",
                  lShared ? Value() : Value("Attenzione"));
        do {
            kolu::NETERR(false);
            PauseBeforeRetry();
            opened = db::Use(cFile, cAlias, lNewSlot, lShared, lReadOnly);
            SYSREFRESH();
        } while (!opened || kolu::NETERR() || !db::Current().isOpen());
        kolu::ApplyTablePassword(cFile);
        loud.close();
        EnableWindow(hActive, true);
        restore.done = true;
        loud.reopenInterrupted();
        return;
    }
    kolu::ApplyTablePassword(cFile);
}

void DBCLOSE(const std::string& cAlias) {
    const std::string alias = cAlias.empty() ? db::Current().alias() : cAlias;
    if (alias.empty()) return;
    const int slot = db::SlotOfAlias(alias);
    if (slot == 0 || !db::Area(slot)->isOpen()) return;
    db::SlotGuard back;
    db::Select(slot);
    db::Current().close();
    if (!SETTEMP().empty()) EraseQuietly(kolu::ViewBagFile(slot));
}

void CLOSEALL() {
    db::CloseAll();
    db::Select(1);
    const std::string folder = SETTEMP();
    if (folder.empty()) return;
    for (const os::FindData& f : kolu::ListFiles(folder + "\x7F" "VIEW*.NTX"))
        os::DeleteFile(folder + f.name);
}

bool NETUSED(const std::string& cFile) {
    std::string name = cFile;
    const size_t slash = name.find_last_of("\\/");
    if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) name += ".DBF";
    if (!os::FileExists(name)) return false;
    os::File f;
    if (!f.open(name, os::Access::Read, os::Share::Exclusive)) return true;
    f.close();
    return false;
}

std::string GETNEWALIAS() { return "ALIAS" + PADL(std::to_string(db::LowestFreeSlot()), 3, '0'); }

void DBLOCK(bool lRecord) {
    db::CheckWait(lRecord ? db::WaitFor::Row : db::WaitFor::File, &db::Current().table());
    LoudPhase loud;
    const auto start = Clock::now();
    while (Clock::now() - start < kSilentPhase) {
        if (TryLock(lRecord)) return;
        PauseBeforeRetry();
    }
    LockWait wait;
    loud.begin(kBusy);
    wait.PutBack();
    while (!TryLock(lRecord)) {
        wait();
        PauseBeforeRetry();
    }
    loud.end();
    wait.PutBack();
}

namespace {

// The moment the earlier locks are kept while a later one is refused.
constexpr auto kHoldWhileRefused = std::chrono::milliseconds(20);
constexpr auto kPauseHoldingNothing = std::chrono::milliseconds(2);

bool TryLockTogether(const std::vector<int>& aSlots, const std::vector<os::File*>& aFiles) {
    using namespace kolu::db::lockscheme;
    const size_t n = aSlots.size() + aFiles.size();
    const auto take = [&](size_t i) {
        return i < aSlots.size() ? db::Area(aSlots[i])->lockFile() : aFiles[i - aSlots.size()]->lock(kFileStart, kFileLength);
    };
    for (size_t i = 0; i < n; ++i) {
        const auto start = Clock::now();
        bool held = take(i);
        while (!held && Clock::now() - start < kHoldWhileRefused) held = take(i);
        if (held) continue;
        for (size_t j = 0; j < i; ++j) {
            if (j < aSlots.size()) db::Area(aSlots[j])->unlockAll();
            else aFiles[j - aSlots.size()]->unlock(kFileStart, kFileLength);
        }
        return false;
    }
    return true;
}

}  // namespace

// After letting go, a short pause holding nothing: a copy that waits for one of them, trying back
// to back, takes it then instead of having to hit the moment between two rounds.
void kolu::LockTogether(const std::vector<int>& aSlots, const std::vector<os::File*>& aFiles) {
    std::vector<const db::Table*> tables;
    for (int slot : aSlots) tables.push_back(&db::Area(slot)->table());
    db::CheckWaitTogether(tables, {aFiles.begin(), aFiles.end()});
    LoudPhase loud;
    const auto start = Clock::now();
    while (Clock::now() - start < kSilentPhase) {
        if (TryLockTogether(aSlots, aFiles)) return;
        std::this_thread::sleep_for(kPauseHoldingNothing);
    }
    LockWait wait(aSlots);
    loud.begin(kBusy);
    wait.PutBack();
    while (!TryLockTogether(aSlots, aFiles)) {
        wait();
        std::this_thread::sleep_for(kPauseHoldingNothing);
    }
    loud.end();
    wait.PutBack();
}

// Leaves the table file-locked with the new blank record current; the caller writes, commits and
// unlocks.
void DBAPP() {
    db::CheckWait(db::WaitFor::Append, &db::Current().table());
    LoudPhase loud;
    DBLOCK(false);
    const auto start = Clock::now();
    while (Clock::now() - start < kSilentPhase) {
        if (TryAppend()) {
            DBLOCK(true);
            return;
        }
        PauseBeforeRetry();
    }
    {
        LockWait wait;
        loud.begin(kBusy);
        wait.PutBack();
        while (!TryAppend()) {
            wait();
            PauseBeforeRetry();
        }
    }
    DBLOCK(true);
    loud.end();
}

void DBDEL(bool lCommit) {
    db::WorkArea& area = db::Current();
    if (area.eof()) return;
    DBLOCK(false);
    try {
        area.skip(1);
        const uint32_t next = area.eof() ? area.lastRec() + 1 : area.recNo();
        area.skip(-1);
        area.deleteRecord();
        if (lCommit) {
            area.commit();
            area.skip(0);
        }
        area.goTo(next);
    } catch (...) {
        // A disk error: the handler's message waits for the lock to go.
        area.unlockAll();
        throw;
    }
    area.unlockAll();
}

bool DELREC() {
    if (db::Current().eof()) {
        TONE(440, 1);
        return false;
    }
    if (POPMSG("Confermi la cancellazione?", 2).logical() && !ISPROTECTED(kolu::DataDrive())) {
        DBDEL();
        return true;
    }
    return false;
}

void DBGEN(const std::string& cFile, const kolu::db::Structure& aStruct, const std::string& cDriver, double nMinimum) {
    (void)cDriver;
    const std::string drive = cFile.size() >= 2 && cFile[1] == ':' ? cFile.substr(0, 2) : kolu::DataDrive();
    if (ISFULL(drive, nMinimum)) throw kolu::Break{};
    db::Table::Create(db::TableFileName(cFile), aStruct);
}

namespace {

// Whether field 1 can hold the text as it is: a character field as long as the text without its
// trailing blanks, or a memo.
bool FieldHolds(const db::WorkArea& area, const Value& value) {
    if (area.fieldCount() < 1 || !value.isText()) return false;
    const kolu::db::Field& f = area.table().fields()[0];
    if (f.type == 'M') return true;
    return f.type == 'C' && RTRIM(value.text()).size() <= size_t(f.length);
}

}  // namespace

bool EDCOL(TWBrowse* oBrw, bool lAppend, const std::string& cPicture) {
    db::WorkArea& area = db::Current();
    const std::string drive = kolu::DataDrive();
    if (lAppend) {
        if (ISPROTECTED(drive) || ISFULL(drive)) return false;
        DBAPP();
        area.commit();
        area.skip(0);
        area.unlockAll();
        STABILIZE(oBrw);
    } else if (area.eof()) {
        return false;
    }
    // What a cancelled or refused edit leaves: no appended record, when the disk lets us remove it.
    auto abandon = [&] {
        if (lAppend) {
            if (ISPROTECTED(drive)) return false;
            DBDEL();
        }
        STABILIZE(oBrw);
        return false;
    };
    oBrw->editValid = [](TDialog* oDlg, bool lAsk) { return __VALID(oDlg, lAsk); };
    const Value value = oBrw->EditColumn(cPicture, true);
    if (value.isNil()) return abandon();
    const Value current = area.fieldGet(0);
    if (current.isText() && current.text() == value.text()) return true;
    if (!FieldHolds(area, value)) {
        // Stored, the text would lose its end (or could not be stored at all).
        POPMSG("Campo non valido.", 1);
        return abandon();
    }
    if (ISPROTECTED(drive)) return false;
    DBLOCK(true);
    try {
        area.recall();
        area.fieldPut(0, value);
        area.commit();
        area.skip(0);
    } catch (...) {
        // A disk error shown by the handler: the record is not left locked.
        area.unlockAll();
        throw;
    }
    area.unlockAll();
    STABILIZE(oBrw);
    return true;
}
