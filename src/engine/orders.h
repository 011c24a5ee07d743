// The index half of a work area: its bags of orders (CDX files), the controlling order and its
// scope, moving in key order, seek and locate, key positions, and the upkeep of every open order
// on every change of the table. Each function acts on the work area it is given (the upper layers
// pass Current()); orders are numbered from 1 across the bags in the order they were added.
// Every move in key order, seek and key jump checks the row it reaches against the key that led
// there: a row without that key, where no other copy is changing it, raises the corruption error
// and leaves the table at end of file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cdx.h"
#include "engine/workarea.h"
#include "runtime/value.h"

namespace kolu::db {

// Bags. Adding opens the file (shared like the table) and appends its orders; when no order had
// the focus, the bag's first order takes it and the table goes to the top. False after a raised
// error (the open error for a missing file, corruption for a damaged one).
bool OrdListAdd(WorkArea& area, std::string_view bagPath);
void OrdListClear(WorkArea& area);  // closes every bag; record order
int OrdCount(WorkArea& area);

// Focus: by number (0: record order) or tag name (any case). False, focus unchanged, for no such
// order. The record stays where it is.
bool OrdSetFocus(WorkArea& area, int order);
bool OrdSetFocus(WorkArea& area, std::string_view name);
int OrdNumber(WorkArea& area);                         // the focused order, 0 for record order
int OrdNumber(WorkArea& area, std::string_view name);  // 0 for no such order

// About an order (0: the focused one): "" or false when there is no such order.
std::string OrdName(WorkArea& area, int order = 0);
std::string OrdKey(WorkArea& area, int order = 0);
std::string OrdFor(WorkArea& area, int order = 0);
bool OrdIsUnique(WorkArea& area, int order = 0);
std::string OrdBagName(WorkArea& area, int order = 0);  // the bag's full path

// The condition of the next OrdCreate: its text (stored in the order), a callback evaluated
// instead of the text while building (Nil: the text), and whether the build walks only the
// records of the focused order within its scope. Used by the next OrdCreate, then forgotten.
void OrdCondSet(WorkArea& area, std::string_view forText, const Value& forBlock, bool currentOrder);

// Builds an order from every record (or those of OrdCondSet's current order) into the bag:
// replaces a tag of that name in a bag already open here; a bag that no work area has open is
// written as a fresh file. The tag defaults to the bag's base name. The new order takes the focus
// and the table goes to the top. keyBlock, when a callback, gives the keys while building.
// False after a raised error.
bool OrdCreate(WorkArea& area, std::string_view bagPath, std::string_view tag, std::string_view keyText,
               const Value& keyBlock, bool unique);

// Scope of the focused order: which 0 top, 1 bottom; Nil clears. A text shorter than the key
// keeps the keys that begin with it. Each order keeps its own scope.
void OrdScope(WorkArea& area, int which, const Value& value);
Value OrdScopeValue(WorkArea& area, int which);  // Nil when not set

// Positions in the controlling order within its scope (record order: record numbers).
uint32_t OrdKeyNo(WorkArea& area);  // 0 at end of file or when the record has no key in range
uint32_t OrdKeyCount(WorkArea& area);
bool OrdKeyGoto(WorkArea& area, uint32_t n);  // false, record unchanged, when there is no n-th key

// Seek in the controlling order. Exact: the first key beginning with the value (a text may be
// shorter than the key); soft: the first key not less. Without a match the exact seek leaves the
// table at end of file (fields empty) and the soft one on the next key (end of file past the
// last). Returns whether a key matched; Found() tells it again.
bool Seek(WorkArea& area, const Value& key, bool soft = false);
bool Found(WorkArea& area);

// Scans in the controlling order, from the top or from the current record on, for the first
// record where condition (a callback) is true; end of file when none. Returns whether found.
bool Locate(WorkArea& area, const Value& condition, bool fromTop);

// An order as the program builds it: its tag name and, when keyExpr is not empty, the key and
// condition texts it is built with (compared without regard to case) and whether it is unique.
struct OrderDefinition {
    std::string name;
    std::string keyExpr{}, forExpr{};
    bool unique = false;
};

// How a bag stands against its table, found without raising anything: Sound, Untrusted (to be
// built again from its table), or TableDamaged (the table itself does not open or read). Sound:
// it opens, whatever a dead copy left in it settles, every page of it passes CdxFile::verify, no
// record number in a tag is past the table's rows or there twice, and each order named is there,
// as defined (its texts, its flags, and the key type and length its key gives on this table),
// with an entry for every row its condition admits. The check costs the walk of every page and a
// read of each row that a named order lacks (a deleted one, where the condition leaves those
// out); rows an order holds are not read. A table another copy holds exclusively cannot be looked
// at and counts as Sound.
enum class BagHealth { Sound, Untrusted, TableDamaged };
BagHealth CheckBag(std::string_view tablePath, std::string_view bagPath, const std::vector<OrderDefinition>& orders);
// The same with the orders named only (their texts and flags not compared).
BagHealth CheckBag(std::string_view tablePath, std::string_view bagPath, const std::vector<std::string>& tags);

// Whether a bag shows that a write to its table may have been cut off: it is missing (its name
// may have gone with the power), or nobody holds it and a copy left it with changes unsynced.
bool InterruptedWriteShown(std::string_view bagPath);
// The first part of the check, for a table nobody holds, before anything else opens it: where its
// bag shows an interrupted write, the rows at the table's end that never reached the disk whole
// are counted no more, their bytes kept aside (Table::Settle). Whether that was so: the bag is
// then to be built again.
bool SettleAfterPowerCut(std::string_view tablePath, std::string_view bagPath);

// The key bytes of a value as the order of that type stores them (texts cut or padded).
std::string KeyBytes(const Value& value, KeyType type, int keyLength);

}  // namespace kolu::db
