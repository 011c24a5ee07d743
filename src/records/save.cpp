// The save protocol: what a save tells is held back until its locks are released.
#include "records/save.h"

#include <cassert>
#include <exception>
#include <vector>

#include "core/taso.h"
#include "engine/table.h"
#include "engine/workarea.h"

namespace db = kolu::db;

namespace {

// How many saves are running one inside the other, and what they were told meanwhile.
int nSaves = 0;
std::vector<std::string> aHeld;

// True when this copy holds a row or file lock of any table open in a slot.
[[maybe_unused]] bool AnyLockHeld() {
    for (const int nSlot : db::OpenSlots()) {
        const db::Table& t = db::Area(nSlot)->table();
        if (t.fileLocked() || !t.lockedRecords().empty()) return true;
    }
    return false;
}

void ShowHeld() {
    std::vector<std::string> aTexts;
    aTexts.swap(aHeld);
    if (aTexts.empty()) return;
    assert(!AnyLockHeld());
    for (const std::string& cText : aTexts) POPMSG(cText, 1);
}

}  // namespace

namespace kolu::records {

void AfterLocks(const std::function<void()>& body) {
    ++nSaves;
    try {
        body();
    } catch (...) {
        if (--nSaves == 0) ShowHeld();
        throw;
    }
    if (--nSaves == 0) ShowHeld();
}

void Tell(const std::string& cText) {
    aHeld.push_back(cText);
    if (nSaves == 0) ShowHeld();
}

UnlockOnThrow::UnlockOnThrow(db::WorkArea& area) : area_(area), count_(std::uncaught_exceptions()) {}

UnlockOnThrow::~UnlockOnThrow() {
    if (std::uncaught_exceptions() > count_) area_.unlockAll();
}

}  // namespace kolu::records
