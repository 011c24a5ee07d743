// The stock movements of the three warehouses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/value.h"

// Each adds a signed amount to one warehouse item found by its exact name: negative consumes,
// positive gives back. True when the movement ran to its end, also when the name is not in the
// warehouse (nothing changes then). False when a disk or file error broke it (the error handler
// showed it), when the result would not fit the field, or when another copy deleted the item's
// row after it was found: then nothing changes and a message says so. Only the item's row is locked, from just before the addition to just
// after the commit; the caller's slots and current rows are untouched.

bool RESTMACC(const std::string& cName, double nHours);                     // RESIDUO += COSTO * nHours
bool RESTCONS(const std::string& cName, double nQuantity, double nFactor);  // MAGCONS GIACENZA
bool RESTPRIM(const std::string& cName, double nQuantity, double nFactor);  // MAGPRIM GIACENZA

namespace kolu::records {

// One item of a movement: its name and its signed quantity (negative consumes). A needed item
// (the one a usage row being saved names) must be in the warehouse, or the movement is refused;
// any other item that is not there is passed over.
struct StockChange {
    std::string cName;
    double nQuantity;
    bool lNeeded = false;
};
// Moves items of one warehouse (MAGMACC, MAGCONS, MAGPRIM) together, each by its quantity times
// nFactor (and, for a machine, times its hourly cost), all or none: one result outside its field,
// a needed item not in the warehouse, or an item row that another copy deleted between the seek
// and the lock refuses the whole movement (false, nothing written, a message says why). The rows
// are locked in record order. Results otherwise as RESTCONS.
bool MoveStock(const std::string& cWarehouse, const std::vector<StockChange>& aChanges, double nFactor);

// A movement whose warehouse rows stay locked until the hold ends, so that it can still be put
// back exactly when the write it belongs to fails. Lock order: the usage table's row or file lock
// is taken before the hold, and a hold never waits for a usage table's row or file lock.
class StockHold {
public:
    StockHold() = default;
    StockHold(const StockHold&) = delete;
    StockHold& operator=(const StockHold&) = delete;
    ~StockHold() { Release(); }
    // Moves as MoveStock, once per hold; the rows changed stay locked. Results as MoveStock (a
    // refusal is told with Tell once the rows are unlocked).
    bool Take(const std::string& cWarehouse, const std::vector<StockChange>& aChanges, double nFactor);
    // Puts the rows back as they were before Take and ends the hold; false when that write broke
    // (the error handler showed it).
    bool Undo();
    // Ends the hold: the rows are unlocked and the warehouse closed.
    void Release();

private:
    int nSlot_ = 0;
    int nField_ = 0;
    std::vector<std::pair<uint32_t, Value>> aOld_;  // each changed row and its value before
};

// The lowest and highest value a numeric field of that width and decimals can hold.
std::pair<double, double> FieldRange(int nWidth, int nDecimals);


}  // namespace kolu::records
