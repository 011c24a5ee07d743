// The save protocol every save and delete of the farm records keeps: the order in which it takes
// its locks, and what may be shown while one stands.
//
// Lock order between copies, outermost first, by table: PRODUZIO, FASI, GUASTI, RIPARAZ (the rows
// WithParents and the cascades hold), the usage and plain child tables (MACCHINE, MATCONS, MATPRIM,
// MANOD, MATGUAS, RIPGUAS, CONTRIB, OFFICINA), the warehouses (MAGMACC, MAGCONS, MAGPRIM; StockHold).
// Within a table the file lock comes before its row locks: a copy holding a row never waits for
// its table's file lock (a cascade deletes the rows it holds under their row locks). Each lock is
// waited for only while nothing later in the order is held, apart from the index locks a commit
// takes for a moment; so no cycle of waits can form. The order is registered with the engine
// (engine/lockgate.h), which checks every wait for a lock against it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kolu::db {
class WorkArea;
}

namespace kolu::records {

// The farm tables in lock order, outermost first; registered with the table access before main
// runs in every program that holds the saves.
const std::vector<std::string>& FarmLockOrder();

// What may be shown while a lock stands: nothing. A message box waits for a person, and every
// copy that wants a lock this copy holds would wait with it, behind "Il sistema è momentaneamente
// occupato...", for as long as the box stays open. So every save and delete takes its locks inside
// AfterLocks: what Tell (and the error handler) is given meanwhile is held back and shown, in
// order, when the outermost AfterLocks ends (also by a break), once this copy holds no table lock.
// Outside AfterLocks, with no lock held, Tell shows at once. A box opened under a lock ends the
// tests' process and goes to the farmer's trace (core/lockorder.h).
void AfterLocks(const std::function<void()>& body);
// An information message (POPMSG type 1) of a save.
void Tell(const std::string& cText);

// The refusal of a write on a row that another copy deleted: the row itself (of the table cAlias)
// or the parent the row belongs to.
std::string DeletedRefusal(const std::string& cAlias);

// Releases the locks of the area when an operation is abandoned half-way (a break or an end).
class UnlockOnThrow {
public:
    explicit UnlockOnThrow(db::WorkArea& area);
    ~UnlockOnThrow();
    UnlockOnThrow(const UnlockOnThrow&) = delete;
    UnlockOnThrow& operator=(const UnlockOnThrow&) = delete;

private:
    db::WorkArea& area_;
    int count_;
};

}  // namespace kolu::records
