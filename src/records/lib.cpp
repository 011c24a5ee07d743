// The farm records' shared module.
//
// Lock order between copies, outermost first: a production's row, a phase's row, a breakdown's or
// a repair's row (WithParents, the cascades), a usage table's row or file lock (MACCHINE, MATCONS,
// MATPRIM, MATGUAS, RIPGUAS), the warehouse rows (StockHold; MAGMACC before MAGCONS when one write
// holds both). Each lock is asked for only while nothing later in the order is held, apart from
// the index locks a commit takes for a moment; so no cycle of waits can form.
#include "records/lib.h"

#include <cassert>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "core/taso.h"
#include "core/tasoform.h"
#include "core/trace.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "runtime/error.h"
#include "runtime/numtext.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/combobox.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

// Releases the locks of the area when an operation is abandoned half-way (a break or an end).
class UnlockOnThrow {
public:
    explicit UnlockOnThrow(db::WorkArea& area) : area_(area), count_(std::uncaught_exceptions()) {}
    ~UnlockOnThrow() {
        if (std::uncaught_exceptions() > count_) area_.unlockAll();
    }

private:
    db::WorkArea& area_;
    int count_;
};

struct Movement {
    const char* table;
    const char* nameField;
    const char* field;  // the field the movement changes
    const char* unit;   // the item's field each unit of quantity times factor is worth; none: 1
    const char* what;   // the item's kind in the refusal message
};

const Movement kMacc{"MAGMACC", "MACCHINA", "RESIDUO", "COSTO", "il valore residuo della macchina"};
const Movement kCons{"MAGCONS", "MATERIALE", "GIACENZA", nullptr, "la giacenza del materiale"};
const Movement kPrim{"MAGPRIM", "MATERIALE", "GIACENZA", nullptr, "la giacenza della materia prima"};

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

}  // namespace

namespace kolu::records {

// Seeks each item by its exact name (padded to the field) and locks the row found (two rows: the
// warehouse, as a record lock is one row at a time); then adds each its amount and commits, and
// keeps the lock. A result outside the field's range changes nothing at all: the locks go and the
// refusal is shown once the warehouse is closed again, so no lock is held while the user reads it.
bool StockHold::Take(const std::string& cWarehouse, const std::vector<StockChange>& aChanges, double nFactor) {
    KOLU_FUNCTION();
    assert(nSlot_ == 0);  // one movement per hold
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
        std::map<uint32_t, std::vector<std::pair<std::string, double>>> aRows;  // record: its names and quantities
        for (const auto& c : aChanges)
            if (db::Seek(a, Value(PADR(c.cName, a.table().fields()[nName].length))))
                aRows[a.recNo()].emplace_back(c.cName, c.nQuantity);
        if (aRows.empty()) return;
        KOLU_LINE();
        UnlockOnThrow guard(a);
        a.goTo(aRows.begin()->first);
        DBLOCK(aRows.size() == 1);  // reads the row again: movements of several copies add up
        const int nField = a.fieldPos(m.field) - 1;
        const auto& f = a.table().fields()[nField];
        const double nScale = std::pow(10.0, f.decimals);
        const auto [nLow, nHigh] = FieldRange(f.length, f.decimals);
        std::map<uint32_t, double> aNew;
        for (const auto& [nRecord, aNames] : aRows) {
            a.goTo(nRecord);
            const double nUnit = m.unit ? a.fieldGet(a.fieldPos(m.unit) - 1).num() : 1;
            double nValue = a.fieldGet(nField).num();
            for (const auto& name : aNames) nValue += name.second * nFactor * nUnit;
            const double nNew = std::round(nValue * nScale) / nScale;
            if (std::llround(nNew * nScale) < std::llround(nLow * nScale) ||
                std::llround(nNew * nScale) > std::llround(nHigh * nScale)) {
                a.unlockAll();
                cRefused = std::string("Movimento non eseguito:;") + m.what + " " + ALLTRIM(aNames.front().first) +
                           ";" +
                           (nNew < nLow ? "non può scendere sotto " + Limit(nLow, f.decimals)
                                        : "non può superare " + Limit(nHigh, f.decimals)) +
                           ".";
                return;
            }
            aNew[nRecord] = nNew;
        }
        nField_ = nField;
        std::vector<std::pair<uint32_t, Value>> aOld;
        try {
            for (const auto& [nRecord, nNew] : aNew) {
                a.goTo(nRecord);
                aOld.emplace_back(nRecord, a.fieldGet(nField));
                a.recall();  // a row that another copy deleted after the seek comes back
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
        POPMSG(cRefused, 1);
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

}  // namespace kolu::records

namespace kolu::records {

// The width counts the sign and, with decimals, the point; a negative value gives one digit to
// its sign.
std::pair<double, double> FieldRange(int nWidth, int nDecimals) {
    const int nWhole = nWidth - (nDecimals > 0 ? nDecimals + 1 : 0);
    const double nUnit = std::pow(10.0, -nDecimals);
    return {-(std::pow(10.0, nWhole - 1) - nUnit), std::pow(10.0, nWhole) - nUnit};
}

Value Field(const std::string& cName) {
    db::WorkArea& a = db::Current();
    return a.fieldGet(a.fieldPos(cName) - 1);
}

Value AliasField(const std::string& cAlias, const std::string& cName) {
    const int nSlot = db::SlotOfAlias(cAlias);
    if (nSlot == 0) return Value();
    db::WorkArea& a = *db::Area(nSlot);
    return a.fieldGet(a.fieldPos(cName) - 1);
}

bool DiskTest() {
    const std::string cDrive = kolu::DataDrive();
    if (ISPROTECTED(cDrive)) return false;
    return !ISFULL(cDrive);
}

bool WriteRecord(bool lAdd, const Stores& aStores, const std::function<void()>& keys,
                 const std::function<bool()>& underLock, bool lPutBack) {
    KOLU_FUNCTION();
    db::WorkArea& a = db::Current();
    if (lAdd)
        DBAPP();
    else
        DBLOCK(true);
    UnlockOnThrow guard(a);
    KOLU_LINE();
    if (lAdd && keys) keys();
    if (underLock && !underLock()) {
        a.unlockAll();
        return false;
    }
    const bool lWasDeleted = a.deleted();
    std::vector<Value> aBefore;
    for (const auto& store : aStores) aBefore.push_back(a.fieldGet(a.fieldPos(store.first) - 1));
    try {
        if (!lAdd) a.recall();
        for (const auto& [cName, value] : aStores) a.fieldPut(a.fieldPos(cName) - 1, value);
        if (!a.commit()) throw kolu::Break{};
    } catch (...) {
        // Still under the lock: whatever part of the write reached the file is put back (an
        // appended row is deleted), so the row says what it said before.
        if (lPutBack)
            kolu::RecoveryScope([&] {
                for (size_t i = 0; i < aStores.size(); ++i) a.fieldPut(a.fieldPos(aStores[i].first) - 1, aBefore[i]);
                if (lAdd || lWasDeleted) a.deleteRecord();
                a.commit();
            });
        throw;
    }
    a.skip(0);
    a.unlockAll();
    return true;
}

void PutNextCode() {
    db::WorkArea& a = db::Current();
    a.fieldPut(a.fieldPos("CODICE") - 1, Value(NEXTCODE()));
}

bool GiveBackAndDelete(const std::function<bool(StockHold&)>& giveBack) {
    KOLU_FUNCTION();
    db::WorkArea& a = db::Current();
    if (a.eof()) return true;
    DBLOCK(true);  // reads the row again
    UnlockOnThrow guard(a);
    if (a.deleted()) {  // another copy deleted it and gave it back
        a.unlockAll();
        return true;
    }
    KOLU_LINE();
    StockHold hold;
    if (!giveBack(hold)) {
        a.unlockAll();
        return false;
    }
    const uint32_t nRecord = a.recNo();
    try {
        a.skip(1);
        const uint32_t nNext = a.eof() ? a.lastRec() + 1 : a.recNo();
        a.goTo(nRecord);
        a.deleteRecord();
        if (!a.commit()) throw kolu::Break{};
        a.goTo(nNext);
    } catch (...) {
        // The row stays: it is recalled in case its flag reached the file, and the give-back is
        // taken back while the warehouse rows are still locked, so it always fits.
        kolu::RecoveryScope([&] {
            a.goTo(nRecord);
            a.recall();
            a.commit();
        });
        hold.Undo();
        throw;
    }
    a.unlockAll();
    return true;
}

// Back to the top of the scope after every row: a handled row has left the index, and rows that
// other copies delete meanwhile are never met. A row that stays keyed after being handled (it
// should not) is stepped over, so the walk always ends.
bool EachInScope(const std::string& cTable, const std::string& cCode, const std::function<bool()>& row) {
    KOLU_FUNCTION();
    DBOPEN(false, "", cTable, "", true, false);
    ORDADD(cTable);
    db::WorkArea& a = db::Current();
    db::OrdScope(a, 0, Value(cCode));
    db::OrdScope(a, 1, Value(cCode));
    std::set<uint32_t> handled;
    for (a.goTop(); !a.eof();) {
        KOLU_LINE();
        handled.insert(a.recNo());
        if (!row()) return false;
        a.goTop();
        while (!a.eof() && handled.count(a.recNo())) a.skip(1);
    }
    return true;
}

bool InFreeSlot(const std::function<void()>& body) {
    const int nBack = db::CurrentSlot();
    const int nFree = db::Select(0);
    struct Back {
        int nFree, nBack;
        ~Back() {
            db::Select(nFree);
            DBCLOSE();
            db::Select(nBack);
        }
    } back{nFree, nBack};
    return kolu::RecoveryScope(body);
}

}  // namespace kolu::records

namespace kolu::records {

bool DUP(const std::string& cName) {
    db::WorkArea& a = db::Current();
    const uint32_t nRecord = a.recNo();
    const int nName = 0;  // the name is every warehouse's first field and its key
    const bool lFound = db::Seek(a, Value(PADR(cName, a.table().fields()[nName].length)));
    a.goTo(nRecord);
    return lFound;
}

bool SaveUnique(bool lAdd, const Stores& aStores, const std::string& cStock, bool lStockChanged,
                const std::string& cDuplicate) {
    KOLU_FUNCTION();
    db::WorkArea& a = db::Current();
    DBLOCK(false);  // reads the current row again
    {
        UnlockOnThrow guard(a);
        const std::string& cName = aStores.front().second.text();
        const int nName = a.fieldPos(aStores.front().first) - 1;
        const int nLength = a.table().fields()[nName].length;
        if ((lAdd || PADR(cName, nLength) != a.fieldGet(nName).text()) && DUP(cName)) {
            a.unlockAll();
            POPMSG(cDuplicate, 1);
            return false;
        }
        KOLU_LINE();
        if (lAdd) {
            DBAPP();
        } else {
            DBLOCK(true);
            a.recall();
        }
        for (const auto& [cField, value] : aStores)
            if (lAdd || cField != cStock || lStockChanged) a.fieldPut(a.fieldPos(cField) - 1, value);
        a.commit();
        a.skip(0);
        a.unlockAll();
    }
    return true;
}

}  // namespace kolu::records

namespace kolu::records {

bool WriteUsage(bool lAdd, const Stores& aStores, const std::string& cParentAlias, const std::string& cLinkField,
                const std::string& cQuantity, const std::string& cWarehouse, double nFactor) {
    KOLU_FUNCTION();
    const std::string& cNameField = aStores.front().first;
    const std::string& cName = aStores.front().second.text();
    double nQuantity = 1;
    for (const auto& [cField, value] : aStores)
        if (cField == cQuantity) nQuantity = value.num();
    db::WorkArea& a = db::Current();
    StockHold hold;
    UnlockOnThrow guard(a);
    if (lAdd) {
        // The table's lock before the warehouse's, so the append below waits for nothing while the
        // warehouse rows are held; a refusal appends nothing.
        DBLOCK(false);
        if (!hold.Take(cWarehouse, {{cName, -nQuantity}}, nFactor)) {
            a.unlockAll();
            return false;
        }
    }
    try {
        return WriteRecord(
            lAdd, aStores,
            [&] { a.fieldPut(a.fieldPos(cLinkField) - 1, AliasField(cParentAlias, "CODICE")); },
            [&] {
                if (lAdd) return true;
                std::vector<StockChange> aChanges;
                if (!a.deleted())
                    aChanges.push_back({Field(cNameField).text(), cQuantity.empty() ? 1 : Field(cQuantity).num()});
                aChanges.push_back({cName, -nQuantity});
                return hold.Take(cWarehouse, aChanges, nFactor);
            },
            true);
    } catch (...) {
        hold.Undo();
        throw;
    }
}

namespace {

// How the message names a parent that another copy deleted.
std::string ParentName(const std::string& cAlias) {
    if (cAlias == "PRODUZIO") return "la produzione è stata cancellata";
    if (cAlias == "FASI") return "la fase è stata cancellata";
    if (cAlias == "GUASTI") return "il guasto è stato cancellato";
    if (cAlias == "RIPARAZ") return "la riparazione è stata cancellata";
    return "la registrazione è stata cancellata";
}

}  // namespace

bool WithParents(const std::vector<std::string>& aAliases, const std::function<void()>& body) {
    KOLU_FUNCTION();
    std::vector<int> aLocked;
    struct Unlock {
        std::vector<int>& aSlots;
        ~Unlock() {
            for (auto it = aSlots.rbegin(); it != aSlots.rend(); ++it) db::Area(*it)->unlockAll();
        }
    } unlock{aLocked};
    std::string cGone;
    for (const std::string& cAlias : aAliases) {
        const int nSlot = db::SlotOfAlias(cAlias);
        if (nSlot == 0 || db::Area(nSlot)->eof()) continue;
        {
            db::SlotGuard back;
            db::Select(nSlot);
            DBLOCK(true);  // reads the row again: its factor as every copy now sees it
        }
        aLocked.push_back(nSlot);
        if (db::Area(nSlot)->deleted()) {
            cGone = cAlias;
            break;
        }
    }
    if (!cGone.empty()) {
        for (auto it = aLocked.rbegin(); it != aLocked.rend(); ++it) db::Area(*it)->unlockAll();
        aLocked.clear();
        POPMSG("Operazione non eseguita:;" + ParentName(cGone) + ";da un'altra stazione.", 1);
        return false;
    }
    body();
    return true;
}

}  // namespace kolu::records

namespace kolu::records {

namespace {

bool Confirmed() {
    return POPMSG("Confermi la cancellazione?", 2).logical() && !ISPROTECTED(kolu::DataDrive());
}

// Runs body on the warehouse opened shared with its index in a free slot; false when it could
// not be opened or read (the error handler has shown why).
bool OnWarehouse(const std::string& cWarehouse, const std::function<void(db::WorkArea&)>& body) {
    return InFreeSlot([&] {
        DBOPEN(false, "", cWarehouse, "", true, false);
        ORDADD(cWarehouse);
        body(db::Current());
    });
}

bool SeekItem(db::WorkArea& a, const std::string& cName) {
    return db::Seek(a, Value(PADR(cName, a.table().fields()[0].length)));
}

}  // namespace

bool SOTTOSCORTA(const std::string& cWarehouse, const std::string& cName) {
    bool lBelow = false;
    OnWarehouse(cWarehouse, [&](db::WorkArea& a) {
        SeekItem(a, cName);  // not found: the empty row at the end, 0 < 0
        lBelow = Field("GIACENZA").num() < Field("SCORTA").num();
    });
    return lBelow;
}

std::optional<double> RESIDUO(const std::string& cName) {
    std::optional<double> nValue;
    OnWarehouse("MAGMACC", [&](db::WorkArea& a) {
        SeekItem(a, cName);  // not found: 0, the empty value at the end
        nValue = Field("RESIDUO").num();
    });
    return nValue;
}

std::vector<std::string> ItemNames(const std::string& cWarehouse) {
    std::vector<std::string> aNames;
    OnWarehouse(cWarehouse, [&](db::WorkArea& a) {
        for (a.goTop(); !a.eof(); a.skip(1)) aNames.push_back(RTRIM(a.fieldGet(0).text()));
    });
    return aNames;
}

// The file lock keeps the price from changing while it is read; closing the table releases it.
std::optional<double> ItemPrice(const std::string& cWarehouse, const std::string& cName) {
    std::optional<double> nPrice;
    OnWarehouse(cWarehouse, [&](db::WorkArea& a) {
        DBLOCK(false);
        if (SeekItem(a, cName)) nPrice = Field("PREZZO").num();
    });
    return nPrice;
}

namespace {

// The parents a member's save or delete locks: the one holding the factor first when it is not
// the direct parent (the production of a phase's raw materials).
std::vector<std::string> Parents(const MaterialUsage& m) {
    if (m.cFactorAlias) return {m.cFactorAlias, m.cParentAlias};
    return {m.cParentAlias};
}

}  // namespace

void SaveMaterial(const MaterialUsage& m, bool lAdd, const std::string& cName, const Value& nQuantity,
                  const Value& nPrice) {
    KOLU_FUNCTION();
    bool lSaved = false;
    WithParents(Parents(m), [&] {
        lSaved = WriteUsage(lAdd, {{"MATERIALE", Value(cName)}, {"QUANTITA", nQuantity}, {"PREZZO", nPrice}},
                            m.cParentAlias, m.cLinkField, "QUANTITA", m.cWarehouse, m.Factor());
    });
    if (!lSaved) return;
    if (SOTTOSCORTA(m.cWarehouse, cName))
        POPMSG(std::string(m.cNotice) + ALLTRIM(cName) + " è sotto scorta minima.", 1);
}

void DeleteMaterial(const MaterialUsage& m) {
    KOLU_FUNCTION();
    if (!Confirmed()) return;
    WithParents(Parents(m), [&] {
        GiveBackAndDelete([&](StockHold& hold) {
            return hold.Take(m.cWarehouse, {{Field("MATERIALE").text(), Field("QUANTITA").num()}}, m.Factor());
        });
    });
}

namespace {
double Hours() {
    return AliasField("FASI", "DURATA").num();
}
}  // namespace

void SaveMachine(bool lAdd, const std::string& cName) {
    KOLU_FUNCTION();
    bool lSaved = false;
    WithParents({"FASI"},
                [&] { lSaved = WriteUsage(lAdd, {{"MACCHINA", Value(cName)}}, "FASI", "FASE", "", "MAGMACC", Hours()); });
    if (!lSaved) return;
    const std::optional<double> nResiduo = RESIDUO(cName);
    if (nResiduo && *nResiduo <= 0) POPMSG("La macchina " + ALLTRIM(cName) + " ha esaurito il valore residuo.", 1);
}

void DeleteMachine() {
    KOLU_FUNCTION();
    if (!Confirmed()) return;
    WithParents({"FASI"}, [] {
        GiveBackAndDelete([](StockHold& hold) { return hold.Take("MAGMACC", {{Field("MACCHINA").text(), 1}}, Hours()); });
    });
}

void WritePlain(bool lAdd, const Stores& aStores, bool lCode, const std::string& cParentAlias,
                const std::string& cLinkField) {
    auto write = [&] {
        WriteRecord(lAdd, aStores, [&] {
            if (lCode) PutNextCode();
            if (!cParentAlias.empty()) {
                db::WorkArea& a = db::Current();
                a.fieldPut(a.fieldPos(cLinkField) - 1, AliasField(cParentAlias, "CODICE"));
            }
        });
    };
    if (cParentAlias.empty())
        write();
    else
        WithParents({cParentAlias}, write);
}

std::vector<StockChange> UsageOf(const std::string& cTable, const std::string& cCode, const std::string& cName,
                                 const std::string& cQuantity) {
    std::vector<StockChange> aRows;
    if (!InFreeSlot([&] {
            DBOPEN(false, "", cTable, GETNEWALIAS(), true, false);  // a list may hold the table's own alias
            ORDADD(cTable);
            db::WorkArea& a = db::Current();
            db::OrdScope(a, 0, Value(cCode));
            db::OrdScope(a, 1, Value(cCode));
            for (a.goTop(); !a.eof(); a.skip(1))
                aRows.push_back({Field(cName).text(), cQuantity.empty() ? 1 : Field(cQuantity).num()});
        }))
        throw kolu::Break{};
    return aRows;
}

bool GiveBackMaterials(const std::string& cChild, const std::string& cCode) {
    KOLU_FUNCTION();
    return InFreeSlot([&] {
        if (!EachInScope(cChild, cCode, [] {
                return GiveBackAndDelete([](StockHold& hold) {
                    return hold.Take("MAGCONS", {{Field("MATERIALE").text(), Field("QUANTITA").num()}}, 1);
                });
            }))
            throw kolu::Break{};
    });
}

bool LockedAlive() {
    db::WorkArea& a = db::Current();
    DBLOCK(true);
    if (!a.deleted()) return true;
    a.unlockAll();
    return false;
}

void DeleteWithMaterials(const std::string& cChild, const std::string& cCode) {
    KOLU_FUNCTION();
    if (!Confirmed()) return;
    WithParents({db::Current().alias()}, [&] {
        if (GiveBackMaterials(cChild, cCode)) DBDEL();
    });
}

}  // namespace kolu::records

// ---- Forms ----------------------------------------------------------------------------------------

namespace kolu::records {

namespace {

Value Fn(std::function<void()> f) {
    return Value::callback([f = std::move(f)](const std::vector<Value>&) {
        f();
        return Value();
    });
}

bool AtEnd(int nSlot) {
    return db::Area(nSlot)->eof();
}

}  // namespace

Value TextCell(const std::string& cField) {
    return Field(cField);
}

Value DateCell(const std::string& cField) {
    const kolu::Date d = Field(cField).date();
    return Value(d.empty() ? SPACE(8) : DTOC(d));
}

Value NumCell(const std::string& cField) {
    return Value(NSTR(Field(cField)));
}
Value AmountCell(const std::string& cField) {
    return Value(ENSTR(Field(cField)));
}
Value FlagCell(const std::string& cField) {
    return Value(Field(cField).logical() ? " x " : "");
}

std::vector<Value> Load(const std::vector<std::string>& aNames) {
    std::vector<Value> aValues;
    for (const std::string& cName : aNames) aValues.push_back(Field(cName));
    return aValues;
}

// The list's table stays open in its slot for the life of the form; a break inside (a disk or
// file error already shown) abandons the form, and the slot is closed and given back all the same.
void ListDialog(const ListForm& f) {
    KOLU_FUNCTION();
    const bool lChild = !f.cParent.empty();
    const int nBack = db::CurrentSlot();
    if (lChild) {
        const int nParent = db::SlotOfAlias(f.cParent);
        if (nParent == 0 || AtEnd(nParent)) return;
        db::Select(0);
    }
    const int nSlot = db::CurrentSlot();
    kolu::RecoveryScope([&] {
        KOLU_LINE();
        DBOPEN(false, "", f.cTable, "", true, false);
        ORDADD(f.cTable);
        db::WorkArea& a = db::Current();
        std::string cCaption;
        if (lChild) {
            const Value cCode = AliasField(f.cParent, "CODICE");
            db::OrdScope(a, 0, cCode);
            db::OrdScope(a, 1, cCode);
            a.goTop();
            cCaption = ALLTRIM(AliasField(f.cParent, f.cCaption).text());
        }
        std::unique_ptr<TDialog> oDlg(TDialog::New(cCaption, f.cTemplate, nullptr, "oDlg"));
        oDlg->lModify = false;
        oDlg->lHelpIcon = false;

        std::vector<std::string> aHeaders;
        std::vector<int> aSizes;
        std::vector<Value> aJustify;
        for (const ListColumn& c : f.aColumns) {
            aHeaders.push_back(c.cHeader);
            aSizes.push_back(c.nWidth);
            aJustify.push_back(Value(c.lRight));
        }
        if (f.lBare) {
            aSizes.clear();
        } else {
            aHeaders.push_back("");
            aSizes.push_back(0);
            aJustify.push_back(Value(false));
        }
        const std::vector<ListColumn> aColumns = f.aColumns;
        const bool lBare = f.lBare;
        Value bLine = Value::callback([aColumns, lBare, nSlot](const std::vector<Value>&) {
            db::SlotGuard back;
            db::Select(nSlot);
            kolu::Array aCells;
            for (const ListColumn& c : aColumns) aCells.push_back(c.cell());
            if (!lBare) aCells.push_back(Value(""));
            return Value::array(std::move(aCells));
        });
        TWBrowse* oBrw = nullptr;
        auto resync = [&oBrw] { oBrw->Stabilize(); };
        auto act = [&](const std::function<void()>& action) {
            return Fn([&, action] {
                action();
                resync();
            });
        };
        std::function<void()> drill = f.drill;
        if (!drill) drill = [&f] { f.edit(false); };
        oBrw = TWBrowse::ReDefine(101, bLine, oDlg.get(), aHeaders, aSizes, {}, act(drill));
        KEYSEARCH();
        if (!lBare) oBrw->aJustify = aJustify;

        const Value bRow = Value::callback([nSlot](const std::vector<Value>&) { return Value(!AtEnd(nSlot)); });
        TDialog* d = oDlg.get();
        TButton::ReDefine(201, Fn([d] {
                              d->Cargo = Value(1);
                              d->End(1);
                          }),
                          d);
        TButton::ReDefine(202, act([&] { f.edit(true); }), d);
        TButton::ReDefine(203, act([&] { f.edit(false); }), d, 0, "", false, bRow);
        TButton::ReDefine(204, act(f.remove), d, 0, "", false, bRow);
        if (f.drill) TButton::ReDefine(205, act(f.drill), d, 0, "", false, bRow);
        if (f.more) f.more(d, oBrw);
        KOLU_LINE();
        d->Activate(kolu::FormActivation(d, false));
    });
    db::Select(nSlot);
    DBCLOSE();
    if (lChild) db::Select(nBack);
}

bool RecordDialog(const std::string& cTemplate, bool lAdd, const std::vector<EditField>& aFields,
                  std::vector<Value>& aValues) {
    KOLU_FUNCTION();
    for (;;) {
        std::unique_ptr<TDialog> oDlg(TDialog::New(lAdd ? "Aggiungi" : "Modifica", cTemplate, nullptr, "oDlg"));
        TDialog* d = oDlg.get();
        d->lModify = false;
        d->lHelpIcon = false;
        const Value changed = kolu::SetModify(d);
        for (size_t i = 0; i < aFields.size(); ++i) {
            const EditField& e = aFields[i];
            Value& var = aValues[i];
            TControl* c = nullptr;
            if (e.kind == EditField::Get) {
                TGet* g = TGet::ReDefine(e.nId, kolu::Bind(var), d, 0, e.cPicture, {}, {}, {}, nullptr, nullptr, "",
                                         false, {}, changed);
                if (e.lMinus) g->bGotFocus = Fn([] { TGet::lMinus = true; });
                if (e.lostFocus) g->bLostFocus = Fn([d, lost = e.lostFocus] { lost(d); });
                c = g;
            } else if (e.kind == EditField::Combo) {
                kolu::Array aItems;
                for (const std::string& cItem : e.aItems) aItems.push_back(Value(cItem));
                const auto after = e.changed;
                c = TComboBox::ReDefine(e.nId, kolu::Bind(var), Value::array(std::move(aItems)), d, 0, {},
                                        Value::callback([d, after](const std::vector<Value>& a) {
                                            d->lModify = true;
                                            if (after) after(d, a.size() > 1 ? a[1] : Value());
                                            return Value();
                                        }));
            } else {
                c = TCheckBox::ReDefine(e.nId, kolu::Bind(var), d, 0, changed);
            }
            c->cVarName = e.cVarName;
            if (!e.bRule.isNil())
                c->Cargo = e.bRule;
            else if (e.lRequired)
                c->Cargo = kolu::NotEmpty(var);
        }
        kolu::FormButtons(d);
        KOLU_LINE();
        const int nResult = d->Activate(kolu::FormActivation(d, true));
        if (nResult == 0 || nResult == 2) return false;
        if (DiskTest()) return true;
    }
}

void MaterialDialog(const MaterialUsage& m, bool lAdd) {
    KOLU_FUNCTION();
    if (!lAdd && db::Current().eof()) return;
    std::vector<Value> aValues =
        lAdd ? std::vector<Value>{Value(""), Value(0), Value(0)} : Load({"MATERIALE", "QUANTITA", "PREZZO"});
    EditField material{.kind = EditField::Combo, .nId = 101, .cVarName = "mate"};
    material.aItems = ItemNames(m.cWarehouse);
    const std::string cWarehouse = m.cWarehouse;
    material.changed = [cWarehouse](TDialog* d, const Value& cName) { PREZZO(d, cWarehouse, cName.text()); };
    const std::vector<EditField> aFields = {
        material,
        {.nId = 102, .cVarName = "quan", .cPicture = m.cQuantityPicture},
        {.nId = 103, .cVarName = "prez", .cPicture = m.cPricePicture},
    };
    if (!RecordDialog(m.cEditForm, lAdd, aFields, aValues)) return;
    SaveMaterial(m, lAdd, aValues[0].text(), aValues[1], aValues[2]);
}

void MaterialList(const MaterialUsage& m) {
    ListForm f;
    f.cTable = m.cTable;
    f.cTemplate = m.cListForm;
    f.cParent = m.cParentAlias;
    f.cCaption = m.cCaption;
    const bool lAmount = m.lQuantityAmount;
    f.aColumns = {
        {"MATERIALE", [] { return TextCell("MATERIALE"); }, m.nNameWidth, false},
        {m.cQuantityHeader, [lAmount] { return lAmount ? AmountCell("QUANTITA") : NumCell("QUANTITA"); },
         m.nQuantityWidth, true},
        {"PREZZO", [] { return AmountCell("PREZZO"); }, m.nPriceWidth, true},
    };
    f.edit = [&m](bool lAdd) { MaterialDialog(m, lAdd); };
    f.remove = [&m] { DeleteMaterial(m); };
    ListDialog(f);
}

void PREZZO(TDialog* oDlg, const std::string& cWarehouse, const std::string& cName) {
    if (EMPTY(Value(cName))) return;
    const std::optional<double> nPrice = ItemPrice(cWarehouse, cName);
    if (!nPrice) return;
    if (TGet* g = dynamic_cast<TGet*>(CTL(oDlg, "prez"))) {
        g->SetValue(Value(*nPrice));
        g->Refresh();
    }
}

Value& WarehouseValues::operator[](const std::string& cField) {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (cField == fields_[i].cField) return values_.at(i);
    throw std::out_of_range("no warehouse field " + cField);
}

namespace {

size_t FieldIndex(const Warehouse& w, const std::string& cField) {
    for (size_t i = 0; i < w.aFields.size(); ++i)
        if (cField == w.aFields[i].cField) return i;
    throw std::out_of_range("no warehouse field " + cField);
}

}  // namespace

bool WarehouseSave(const Warehouse& w, bool lAdd, const std::vector<Value>& aValues, bool lStockChanged) {
    Stores aStores;
    for (size_t i = 0; i < w.aFields.size(); ++i) aStores.emplace_back(w.aFields[i].cField, aValues.at(i));
    return SaveUnique(lAdd, aStores, w.cStock, lStockChanged, w.cDuplicate);
}

void WarehouseDialog(const Warehouse& w, bool lAdd) {
    KOLU_FUNCTION();
    if (!lAdd && db::Current().eof()) return;
    std::vector<Value> aValues;
    if (lAdd) {
        aValues.assign(w.aFields.size(), Value(0));
        aValues[0] = Value(SPACE(30));
    } else {
        std::vector<std::string> aNames;
        for (const WarehouseField& f : w.aFields) aNames.push_back(f.cField);
        aValues = Load(aNames);
    }
    const size_t nStock = FieldIndex(w, w.cStock);
    const Value nLoaded = aValues[nStock];
    std::vector<EditField> aFields;
    for (const WarehouseField& f : w.aFields) aFields.push_back(f.edit);
    if (w.rule) {
        const auto rule = w.rule;
        const std::vector<WarehouseField>* fields = &w.aFields;
        aFields[FieldIndex(w, w.cRuleField)].bRule =
            Value::callback([rule, fields, &aValues](const std::vector<Value>&) {
                WarehouseValues v(*fields, aValues);
                return Value(rule(v));
            });
    }
    if (lAdd && w.follow) {
        const auto follow = w.follow;
        const std::vector<WarehouseField>* fields = &w.aFields;
        aFields[FieldIndex(w, w.cFollowField)].lostFocus = [follow, fields, &aValues](TDialog* oDlg) {
            WarehouseValues v(*fields, aValues);
            follow(v);
            REFRESHALL(oDlg);
        };
    }
    while (RecordDialog(w.cEditForm, lAdd, aFields, aValues))
        if (WarehouseSave(w, lAdd, aValues, aValues[nStock].num() != nLoaded.num())) return;
}

void WarehouseList(const Warehouse& w) {
    KOLU_FUNCTION();
    ListForm f;
    f.cTable = w.cTable;
    f.cTemplate = w.cTable;
    for (const WarehouseField& c : w.aFields) {
        const std::string cField = c.cField;
        std::function<Value()> cell;
        switch (c.cell) {
        case WarehouseField::Text: cell = [cField] { return TextCell(cField); }; break;
        case WarehouseField::Num: cell = [cField] { return NumCell(cField); }; break;
        case WarehouseField::Amount: cell = [cField] { return AmountCell(cField); }; break;
        }
        f.aColumns.push_back({c.cHeader, cell, c.nWidth, c.cell != WarehouseField::Text});
    }
    f.edit = [&w](bool lAdd) { WarehouseDialog(w, lAdd); };
    f.remove = [] { DELREC(); };
    ListDialog(f);
}

}  // namespace kolu::records
