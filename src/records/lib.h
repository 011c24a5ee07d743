// The farm records' shared module: the pieces every record area is built from (the save of a
// record dialog, the disk test before it, the give-back and delete of a usage row, the walk of a
// child table scoped to its parent's code). The stock movements are in records/stock.h, the save
// protocol and its lock order in records/save.h, the list and record
// forms in records/forms.h.
#pragma once

#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/stock.h"
#include "runtime/value.h"

namespace kolu::records {

// A field of the current slot's table, and one read through an alias (Nil when no slot holds it).
Value Field(const std::string& cName);
Value AliasField(const std::string& cAlias, const std::string& cName);

// The disk test before every write of a record dialog: the data drive not protected and, only
// then, not full (8,192 bytes; no space test on a network path). False, its message shown, when
// the form must open again with the values as typed.
bool DiskTest();

// The field stores of a save, in the order of the form's fields.
using Stores = std::vector<std::pair<std::string, Value>>;

// The write of a record dialog on the current slot's table.
// Add: DBAPP (the file lock is held from the append to the unlock, so the record code numbered in
// keys() is unique between copies), then keys() writes the record code and the parent link.
// Modify: the current row is locked, read again and recalled (a row another copy deleted while the
// form was open comes back; a production, phase, breakdown or repair comes back without the rows
// its delete took with it, and the user is told so), unless it has a record code that a live row holds again: then, found
// under the file lock an add takes, nothing is written, the locks go, the user reads that the row
// was deleted and the result is false. underLock() runs between the lock and the stores, on the
// row as stored; when it answers false nothing is stored, the locks go and the result is false.
// Then the stores, commit, skip 0 and the release of every lock of the slot. What it tells is
// shown once its locks, and those of the save around it, are released.
// With lPutBack, a write that breaks (the error was shown) first puts back, still under the lock,
// what it changed: an appended row is deleted, a changed row gets its values again.
bool WriteRecord(bool lAdd, const Stores& aStores, const std::function<void()>& keys = {},
                 const std::function<bool()>& underLock = {}, bool lPutBack = false);

// Writes the record code from NEXTCODE into CODICE (for keys() of the tables that have one).
void PutNextCode();

// Gives the current usage row back and deletes it, at most once between copies: the row is
// locked and read again; a row that another copy has deleted meanwhile is left as it is with
// nothing given back. giveBack() runs under the row's lock and takes its movement on the hold it
// is given; when it succeeds the row is deleted and committed before the locks go and the next
// row becomes current. False when giveBack() failed: the row stays. When the delete breaks, the
// row stays and the movement is put back while its warehouse rows are still locked.
bool GiveBackAndDelete(const std::function<bool(StockHold&)>& giveBack);

// The current row of the current slot locked (read again); false, unlocked, when another copy
// deleted it meanwhile. For a cascade, which keeps the row locked until it deletes it.
bool LockedAlive();
// Deletes the current row under the row lock this copy holds on it (LockedAlive, WithParents),
// commits when asked, makes the next row current and releases the slot's locks: as DBDEL, but
// without the file lock, which a copy holding a row of the table must never wait for.
void DeleteLocked(bool lCommit = true);

// Opens cTable shared with its index in the current slot (closing what it held), scopes its order
// to cCode and hands each row in scope to row(), which must remove it from the scope (delete it)
// or fail. True when the scope was emptied, false at the first failure.
bool EachInScope(const std::string& cTable, const std::string& cCode, const std::function<bool()>& row);

// Runs body in the lowest free slot and selects the current slot again afterwards, closing the
// table body left open there. A break inside body (an error the handler has shown) makes it false.
bool InFreeSlot(const std::function<void()>& body);

}  // namespace kolu::records

namespace kolu::records {

// The unique-name save of a warehouse on the current slot's table (in name order): under the
// file lock from the duplicate check to the end of the write. aStores holds the name field first,
// then the numbers in form order. cStock, the field the movements change, is stored on add and on
// modify only when the user changed it, so a form kept open never undoes other copies'
// movements. False, for the form to open again, when the name was typed and another item has it:
// nothing written, the lock released, cDuplicate shown. A row another copy deleted comes back
// unless, its name kept, a live item has that name again: then nothing is written, the user reads
// that the row was deleted, and the result is true, as the form has nothing left to save.
bool SaveUnique(bool lAdd, const Stores& aStores, const std::string& cStock, bool lStockChanged,
                const std::string& cDuplicate);

// True when an item of that exact name is in the current slot's table; the current row is kept.
bool DUP(const std::string& cName);

}  // namespace kolu::records

namespace kolu::records {

// The write of a usage row's record dialog on the current slot's table, with the movement it
// needs, all or nothing: WriteRecord with the parent's record code (through cParentAlias) into
// cLinkField on add. aStores holds the name field first; cQuantity is "" for rows without a
// quantity (the machines: one unit each). The movement, in cWarehouse with nFactor, gives back
// what the row held under its lock (nothing for an appended row, nor for a row that another copy
// deleted and gave back while the form was open) and takes the new amount, of an item that must be
// in the warehouse. On add it is made before the append, on modify under the row's lock; when it
// is refused or fails, the row is not added or keeps its values, and the result is false. A write that breaks after the movement
// takes the movement back.
bool WriteUsage(bool lAdd, const Stores& aStores, const std::string& cParentAlias, const std::string& cLinkField,
                const std::string& cQuantity, const std::string& cWarehouse, double nFactor);

// Runs body with the current rows of the parents' slots (by alias, outermost first: production,
// phase, breakdown or repair) locked and read again, and unlocks them afterwards. A child row is
// saved, and a factor read, only under these locks, and a cascade delete holds the row it deletes
// the same way from before its children to its own delete: so no row is saved for a parent that
// another copy is deleting, and every copy's movements of a phase's rows use the same hours and
// hectares. When another copy deleted one of them, body does not run, the user reads which, and
// the result is false. An alias that no slot holds is passed over. What body tells is shown once
// these locks are released (AfterLocks).
bool WithParents(const std::vector<std::string>& aAliases, const std::function<void()>& body);

// The name and quantity (1 without cQuantity) of each row of cTable linked to cCode, read in a free
// slot; a break when it cannot be read.
std::vector<StockChange> UsageOf(const std::string& cTable, const std::string& cCode, const std::string& cName,
                                 const std::string& cQuantity);

}  // namespace kolu::records

namespace kolu::records {

// ---- Usage rows ----------------------------------------------------------------------------------

// One member of the material usage family: its table, its parent, its warehouse with the movement
// and the consumption factor, and the beginning of its under-minimum notice. Its forms are
// described apart (records/forms.h).
struct MaterialUsage {
    const char* cTable;        // MATCONS, MATPRIM, MATGUAS, RIPGUAS
    const char* cParentAlias;  // FASI, FASI, GUASTI, RIPARAZ
    const char* cLinkField;    // FASE, FASE, GUASTO, RIPARAZ
    const char* cWarehouse;    // MAGCONS or MAGPRIM
    double (*Factor)();   // read through the parent's alias at each movement
    const char* cNotice;  // "Il materiale " or "La materia prima "
    const char* cFactorAlias = nullptr;  // the parent holding the factor when not cParentAlias (PRODUZIO)
};

// The materials of a breakdown or of a repair: consumables taken at factor 1; only the table, the
// parent and its link differ.
constexpr MaterialUsage RepairMaterials(const char* cTable, const char* cParentAlias, const char* cLinkField) {
    return {
        .cTable = cTable,
        .cParentAlias = cParentAlias,
        .cLinkField = cLinkField,
        .cWarehouse = "MAGCONS",
        .Factor = [] { return 1.0; },
        .cNotice = "Il materiale ",
    };
}

// The save of a usage row: the write with its movements, then the notice (AGGIORNA) when the
// stock is below its minimum. A refused movement saves nothing and is followed by no notice.
void SaveMaterial(const MaterialUsage& m, bool lAdd, const std::string& cName, const Value& nQuantity,
                  const Value& nPrice);
// The usage-row delete of the current row: the question, the protection test, the give-back and
// the delete, at most once between copies. No notice follows.
void DeleteMaterial(const MaterialUsage& m);

// The machines of a phase: the same with the hours of the phase and the machine's hourly cost;
// the notice when the residual value is used up.
void SaveMachine(bool lAdd, const std::string& cName);
void DeleteMachine();

// The stock of an item below its minimum. False when the name is not there (0 < 0) and when the
// warehouse cannot be opened (the error was shown; no notice can be trusted then).
bool SOTTOSCORTA(const std::string& cWarehouse, const std::string& cName);
// The residual value of a machine: 0 when the name is not there (so the exhausted notice shows),
// nothing when MAGMACC cannot be opened (the error was shown; no notice then).
std::optional<double> RESIDUO(const std::string& cName);
// The names of a warehouse's items in name order, without trailing blanks.
std::vector<std::string> ItemNames(const std::string& cWarehouse);
// The unit price of an item, read under the warehouse's file lock; nothing when not found or when
// the warehouse cannot be opened.
std::optional<double> ItemPrice(const std::string& cWarehouse, const std::string& cName);

// A record dialog's write of a row with no movement: the record code (when the table has one) and
// the parent link (when cParentAlias is given) on add, then the stores.
void WritePlain(bool lAdd, const Stores& aStores, bool lCode, const std::string& cParentAlias = "",
                const std::string& cLinkField = "");

// Gives back (to the consumables warehouse, factor 1) and deletes, in a free slot, the rows of
// cChild linked to cCode. False when one broke: the rows before it stay given back and deleted.
bool GiveBackMaterials(const std::string& cChild, const std::string& cCode);

// The cascade delete of a row whose materials (cChild, linked by cCode) go back to the consumables
// warehouse one by one with factor 1: the question, the protection test, the give-backs, then the
// current row of the current slot. The row stays when a give-back failed.
void DeleteWithMaterials(const std::string& cChild, const std::string& cCode);

}  // namespace kolu::records
