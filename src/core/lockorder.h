// The order in which every copy takes its table locks, and what may be shown while one stands.
//
// Copies wait for one another only in the lock-and-wait calls (DBLOCK, DBAPP). A copy that waits
// while it holds a lock makes every copy that wants that lock wait too; when two copies each hold
// what the other waits for, both wait for good. So all copies take their table locks in one order
// (set by the application: its tables outermost first; a table it does not name comes after those
// it names, by name), and per table the file lock before its row locks. The check below ends the
// process, naming the locks, when a lock-and-wait call starts while this copy holds a lock that
// does not come before the one asked for. Where the build keeps the checks (KOLU_CHECKS).
//
// A message box waits for a person, and every copy that wants a lock this copy holds would wait
// with it; so no box is shown while a table lock stands (also checked). What must be said under a
// lock (a save's refusal, the error handler's message) is held back and shown once this copy
// holds no table lock and no HoldMessages scope is open.
#pragma once

#include <string>
#include <vector>

namespace kolu {

// The application's tables in lock order, outermost first.
void SetLockOrder(std::vector<std::string> tables);

// True when this copy holds a row or file lock of any table open in a slot.
bool AnyTableLockHeld();

// The lock order check, called as a lock-and-wait call starts on the current slot's table: a
// row lock (lRecord) or the file lock.
void CheckLockWait(bool lRecord);
// The box check, called as a box that waits for a person is about to be shown.
void CheckNoLockHeld(const std::string& cText);

// While a scope is alive, what ShowWhenUnlocked is given waits even when no lock stands (a save
// takes its locks inside one, and shows what was held once it ends, in order).
class HoldMessages {
public:
    HoldMessages();
    ~HoldMessages();
    HoldMessages(const HoldMessages&) = delete;
    HoldMessages& operator=(const HoldMessages&) = delete;
};

// An information message (POPMSG type 1), shown now when nothing holds it back, else queued.
void ShowWhenUnlocked(const std::string& cText);
// Shows the queued messages, in order, when no lock stands and no HoldMessages scope is open.
void ShowHeldMessages();
// Releases every table lock of every slot (the program is ending).
void ReleaseAllTableLocks();

}  // namespace kolu
