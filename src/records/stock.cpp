// The stock movements of the three warehouses; they keep the save protocol's lock order.
#include "records/stock.h"

#include <cmath>
#include <exception>
#include <map>
#include <vector>

#include "core/taso.h"
#include "core/trace.h"
#include "engine/orders.h"
#include "engine/table.h"
#include "engine/workarea.h"
#include "records/save.h"
#include "runtime/check.h"
#include "runtime/error.h"
#include "runtime/numtext.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

struct Movement {
    const char* table;
    const char* nameField;
    const char* field;  // the field the movement changes
    const char* unit;   // the item's field each unit of quantity times factor is worth; none: 1
    const char* what;   // the changed field of the item in the refusal message
    const char* item;   // the item's kind in the message of an item not in the warehouse
};

const Movement kMacc{"MAGMACC", "MACCHINA", "RESIDUO", "COSTO", "il valore residuo della macchina", "la macchina"};
const Movement kCons{"MAGCONS", "MATERIALE", "GIACENZA", nullptr, "la giacenza del materiale", "il materiale"};
const Movement kPrim{"MAGPRIM", "MATERIALE", "GIACENZA", nullptr, "la giacenza della materia prima",
                     "la materia prima"};

const Movement& MovementOf(const std::string& cWarehouse) {
    return cWarehouse == "MAGMACC" ? kMacc : cWarehouse == "MAGPRIM" ? kPrim : kCons;
}

// Writes the values back into the field of their rows and commits.
void PutBack(db::WorkArea& a, int nField, const std::vector<std::pair<uint32_t, Value>>& aOld) {
    for (const auto& [nRecord, old] : aOld) {
        a.goTo(nRecord);
        a.fieldPut(nField, old);
    }
    if (!a.commit()) throw kolu::Break{};
    a.skip(0);
}

std::string Limit(double value, int decimals) {
    return ALLTRIM(decimals > 0 ? ENSTR(value) : NSTR(value));
}

using Rows = std::map<uint32_t, std::vector<std::pair<std::string, double>>>;  // record: its names and quantities

// The new value of each row, read under the lock; "" when every one fits its field, else the refusal.
std::string NewValues(kolu::db::WorkArea& a, const Movement& m, const Rows& aRows, double nFactor, int nField,
                      std::map<uint32_t, double>& aNew) {
    const auto& f = a.table().fields()[nField];
    const double nScale = std::pow(10.0, f.decimals);
    const auto [nLow, nHigh] = kolu::records::FieldRange(f.length, f.decimals);
    for (const auto& [nRecord, aNames] : aRows) {
        a.goTo(nRecord);
        const double nUnit = m.unit ? a.fieldGet(a.fieldPos(m.unit) - 1).num() : 1;
        double nValue = a.fieldGet(nField).num();
        for (const auto& name : aNames) nValue += name.second * nFactor * nUnit;
        const double nNew = std::round(nValue * nScale) / nScale;
        if (std::llround(nNew * nScale) < std::llround(nLow * nScale) ||
            std::llround(nNew * nScale) > std::llround(nHigh * nScale))
            return std::string("Movimento non eseguito:;") + m.what + " " + ALLTRIM(aNames.front().first) + ";" +
                   (nNew < nLow ? "non può scendere sotto " + Limit(nLow, f.decimals)
                                : "non può superare " + Limit(nHigh, f.decimals)) +
                   ".";
        aNew[nRecord] = nNew;
    }
    return "";
}

}  // namespace

namespace kolu::records {

// Seeks each item by its exact name (padded to the field) and locks the row found (two rows: the
// warehouse, as a record lock is one row at a time); then adds each its amount and commits, and
// keeps the lock. A result outside the field's range, an item that must be there and is not, or
// a row another copy deleted after the seek changes nothing at all: the locks go and the refusal
// is told once the warehouse is closed again. A deleted row is never written back: the other
// copy may have added another item of its name, which would stand beside it.
bool StockHold::Take(const std::string& cWarehouse, const std::vector<StockChange>& aChanges, double nFactor) {
    KOLU_FUNCTION();
    KOLU_ASSERT(nSlot_ == 0);  // one movement per hold
    const Movement& m = MovementOf(cWarehouse);
    std::string cRefused;
    const int nBack = db::CurrentSlot();
    nSlot_ = db::Select(0);
    const bool lDone = kolu::RecoveryScope([&] {
        KOLU_LINE();
        DBOPEN(false, "", m.table, "", true, false);
        ORDADD(m.table);
        db::WorkArea& a = db::Current();
        const int nName = a.fieldPos(m.nameField) - 1;
        Rows aRows;
        for (const auto& c : aChanges) {
            if (db::Seek(a, Value(PADR(c.cName, a.table().fields()[nName].length))))
                aRows[a.recNo()].emplace_back(c.cName, c.nQuantity);
            else if (c.lNeeded)
                cRefused = std::string("Movimento non eseguito:;") + m.item + " " + ALLTRIM(c.cName) +
                           ";non è in magazzino.";
        }
        if (aRows.empty() || !cRefused.empty()) return;
        KOLU_LINE();
        UnlockOnThrow guard(a);
        a.goTo(aRows.begin()->first);
        DBLOCK(aRows.size() == 1);  // reads the row again: movements of several copies add up
        for (const auto& row : aRows) {
            a.goTo(row.first);
            if (a.deleted()) cRefused = DeletedRefusal(m.table);
        }
        const int nField = a.fieldPos(m.field) - 1;
        std::map<uint32_t, double> aNew;
        if (cRefused.empty()) cRefused = NewValues(a, m, aRows, nFactor, nField, aNew);
        if (!cRefused.empty()) {
            a.unlockAll();
            return;
        }
        nField_ = nField;
        const auto& f = a.table().fields()[nField];
        std::vector<std::pair<uint32_t, Value>> aOld;
        try {
            for (const auto& [nRecord, nNew] : aNew) {
                a.goTo(nRecord);
                aOld.emplace_back(nRecord, a.fieldGet(nField));
                a.fieldPut(nField, Value::number(nNew, f.length, f.decimals));
            }
            if (!a.commit()) throw kolu::Break{};
        } catch (...) {
            // Part of the write may have reached the file: the old values go back under the lock.
            kolu::RecoveryScope([&] { PutBack(a, nField, aOld); });
            throw;
        }
        aOld_ = std::move(aOld);
        a.skip(0);
    });
    db::Select(nBack);
    if (!lDone || !cRefused.empty() || aOld_.empty()) Release();
    if (!cRefused.empty()) {
        Tell(cRefused);
        return false;
    }
    return lDone;
}

// The rows stayed locked since the movement, so the values put back are those no other copy could
// have changed meanwhile, and they fit their field.
bool StockHold::Undo() {
    KOLU_FUNCTION();
    if (nSlot_ == 0) return true;
    db::SlotGuard back;
    db::Select(nSlot_);
    const bool lDone = kolu::RecoveryScope([&] { PutBack(db::Current(), nField_, aOld_); });
    aOld_.clear();
    Release();
    return lDone;
}

void StockHold::Release() {
    if (nSlot_ == 0) return;
    db::SlotGuard back;
    db::Select(nSlot_);
    db::Current().unlockAll();
    DBCLOSE();
    nSlot_ = 0;
    aOld_.clear();
}

}  // namespace kolu::records

namespace {

bool Move(const std::string& cWarehouse, const std::vector<kolu::records::StockChange>& aChanges, double nFactor) {
    kolu::records::StockHold hold;
    return hold.Take(cWarehouse, aChanges, nFactor);
}

}  // namespace

bool RESTMACC(const std::string& cName, double nHours) {
    return Move("MAGMACC", {{cName, 1}}, nHours);
}

bool RESTCONS(const std::string& cName, double nQuantity, double nFactor) {
    return Move("MAGCONS", {{cName, nQuantity}}, nFactor);
}

bool RESTPRIM(const std::string& cName, double nQuantity, double nFactor) {
    return Move("MAGPRIM", {{cName, nQuantity}}, nFactor);
}

namespace kolu::records {

bool MoveStock(const std::string& cWarehouse, const std::vector<StockChange>& aChanges, double nFactor) {
    return Move(cWarehouse, aChanges, nFactor);
}


// The width counts the sign and, with decimals, the point; a negative value gives one digit to
// its sign.
std::pair<double, double> FieldRange(int nWidth, int nDecimals) {
    const int nWhole = nWidth - (nDecimals > 0 ? nDecimals + 1 : 0);
    const double nUnit = std::pow(10.0, -nDecimals);
    return {-(std::pow(10.0, nWhole - 1) - nUnit), std::pow(10.0, nWhole) - nUnit};
}

}  // namespace kolu::records
