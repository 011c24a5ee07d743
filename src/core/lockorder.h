// What may be shown while a table lock stands, and the messages held back until none does.
//
// A message box waits for a person, and every copy that wants a lock this copy holds would wait
// with it; so no box is shown while a table lock stands (checked, as the lock order of every wait
// is checked in engine/lockgate.h). What must be said under a lock (a save's refusal, the error
// handler's message) is held back and shown once this copy holds no table lock and no HoldMessages
// scope is open.
#pragma once

#include <string>

namespace kolu {

// True when this copy holds a row or file lock of any table.
bool AnyTableLockHeld();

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
