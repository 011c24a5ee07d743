// The lock order check, the box check and the messages held back while locks stand.
#include "core/lockorder.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/taso.h"
#include "engine/workarea.h"
#include "runtime/check.h"

namespace db = kolu::db;

namespace {

std::vector<std::string>& Order() {
    static std::vector<std::string> tables;
    return tables;
}

int nHold = 0;
std::vector<std::string> aHeld;

[[maybe_unused]] std::string TableName(const db::Table& t) {
    std::string name = t.path();
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    for (char& c : name) c = char(std::toupper((unsigned char)c));
    return name;
}

// A table's place in the order: its rank among the named tables, then its name.
[[maybe_unused]] std::pair<size_t, std::string> Place(const db::Table& t) {
    std::string name = TableName(t);
    const auto& order = Order();
    const size_t rank = size_t(std::find(order.begin(), order.end(), name) - order.begin());
    return {rank, std::move(name)};
}

[[maybe_unused]] std::string Held(const db::Table& t) {
    if (t.fileLocked()) return "the file lock of " + TableName(t);
    return "row " + std::to_string(t.lockedRecords().front()) + " of " + TableName(t);
}

}  // namespace

namespace kolu {

void SetLockOrder(std::vector<std::string> tables) { Order() = std::move(tables); }

bool AnyTableLockHeld() {
    for (const int nSlot : db::OpenSlots()) {
        const db::Table& t = db::Area(nSlot)->table();
        if (t.fileLocked() || !t.lockedRecords().empty()) return true;
    }
    return false;
}

void CheckLockWait([[maybe_unused]] bool lRecord) {
#if !defined(NDEBUG) || defined(KOLU_CHECKS)
    const int nCurrent = db::CurrentSlot();
    const db::Table& wanted = db::Current().table();
    // Granted at once: nothing to wait for.
    if (!wanted.isOpen() || !wanted.shared() || wanted.fileLocked()) return;
    for (const int nSlot : db::OpenSlots()) {
        const db::Table& t = db::Area(nSlot)->table();
        if (!t.fileLocked() && t.lockedRecords().empty()) continue;
        if (nSlot == nCurrent) {
            if (lRecord) continue;  // the slot's row locks go before a row lock is tried
        } else if (Place(t) < Place(wanted)) {
            continue;
        }
        const std::string what = "lock order: waiting for " +
                                 (lRecord ? "a row of " + TableName(wanted) : "the file lock of " + TableName(wanted)) +
                                 " while holding " + Held(t);
        AssertFailed(what.c_str(), __FILE__, __LINE__);
    }
#endif
}

void CheckNoLockHeld([[maybe_unused]] const std::string& cText) {
#if !defined(NDEBUG) || defined(KOLU_CHECKS)
    for (const int nSlot : db::OpenSlots()) {
        const db::Table& t = db::Area(nSlot)->table();
        if (!t.fileLocked() && t.lockedRecords().empty()) continue;
        const std::string what = "box \"" + cText + "\" shown while holding " + Held(t);
        AssertFailed(what.c_str(), __FILE__, __LINE__);
    }
#endif
}

HoldMessages::HoldMessages() { ++nHold; }
HoldMessages::~HoldMessages() { --nHold; }

void ShowWhenUnlocked(const std::string& cText) {
    aHeld.push_back(cText);
    ShowHeldMessages();
}

void ShowHeldMessages() {
    if (nHold > 0 || aHeld.empty() || AnyTableLockHeld()) return;
    std::vector<std::string> aTexts;
    aTexts.swap(aHeld);
    for (const std::string& cText : aTexts) POPMSG(cText, 1);
}

void ReleaseAllTableLocks() {
    for (const int nSlot : db::OpenSlots()) db::Area(nSlot)->unlockAll();
}

}  // namespace kolu
