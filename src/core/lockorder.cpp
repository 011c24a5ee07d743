// The box check and the messages held back while locks stand.
#include "core/lockorder.h"

#include <utility>
#include <vector>

#include "core/taso.h"
#include "engine/lockgate.h"
#include "engine/workarea.h"
#include "runtime/check.h"

namespace db = kolu::db;

namespace {

// Counts open HoldMessages scopes; while it is above zero, ShowHeldMessages shows nothing.
int nHold = 0;
// Texts queued by ShowWhenUnlocked, in the order they arrived.
std::vector<std::string> aHeld;

}  // namespace

namespace kolu {

bool AnyTableLockHeld() { return !db::HeldTableLock().empty(); }

void CheckNoLockHeld(const std::string& cText) {
    const std::string held = db::HeldTableLock();
    if (!held.empty()) CheckFailed("box \"" + cText + "\" shown while holding " + held, __FILE__, __LINE__);
}

HoldMessages::HoldMessages() { ++nHold; }
HoldMessages::~HoldMessages() { --nHold; }

void ShowWhenUnlocked(const std::string& cText) {
    aHeld.push_back(cText);
    // Shown at once when no lock or scope holds it back, after any older queued texts.
    ShowHeldMessages();
}

void ShowHeldMessages() {
    if (nHold > 0 || aHeld.empty() || AnyTableLockHeld()) return;
    std::vector<std::string> aTexts;
    // The queue is emptied before the boxes are shown, so a text queued while a box is up stays
    // for a later call.
    aTexts.swap(aHeld);
    for (const std::string& cText : aTexts) POPMSG(cText, 1);
}

void ReleaseAllTableLocks() {
    for (const int nSlot : db::OpenSlots()) db::Area(nSlot)->unlockAll();
}

}  // namespace kolu
