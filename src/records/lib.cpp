// The farm records' shared module: the saves of the record dialogs, the usage rows' give-backs
// and deletes, the parents' locks and the cascades' walks (lock order in records/save.h).
#include "records/lib.h"

#include <set>

#include "core/taso.h"
#include "core/trace.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "records/save.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;

namespace kolu::records {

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

namespace {

// What a row that another copy deleted comes back without: the rows its delete took with it.
std::string BroughtBackNote(const std::string& cAlias) {
    if (cAlias == "PRODUZIO")
        return "La produzione era stata cancellata da un'altra stazione;ed è stata ripristinata senza le sue fasi,;"
               "le macchine, i materiali, la manodopera e i guasti.";
    if (cAlias == "FASI")
        return "La fase era stata cancellata da un'altra stazione;ed è stata ripristinata senza le macchine,;"
               "i materiali, la manodopera e i guasti.";
    if (cAlias == "GUASTI")
        return "Il guasto era stato cancellato da un'altra stazione;ed è stato ripristinato senza i suoi materiali.";
    if (cAlias == "RIPARAZ")
        return "La riparazione era stata cancellata da un'altra stazione;ed è stata ripristinata senza i suoi "
               "materiali.";
    return "";
}

// True when a live row other than the current one holds the current row's record code. Read in
// record order without moving the area: the tables have no order on the code.
bool CodeHeldElsewhere(db::WorkArea& a) {
    const int nCode = a.fieldPos("CODICE") - 1;
    const std::string cCode = a.fieldGet(nCode).text();
    const uint32_t nRecord = a.recNo();
    bool lHeld = false;
    for (uint32_t r = 1; r <= a.table().writtenCount() && !lHeld; ++r) {
        if (r == nRecord) continue;
        // A row that cannot be read (the error was shown) may hold it: nothing is written then.
        if (!a.visitRecord(r, [&] { lHeld = !a.deleted() && a.fieldGet(nCode).text() == cCode; }))
            throw kolu::Break{};
    }
    return lHeld;
}

bool WriteUnderLock(bool lAdd, const Stores& aStores, const std::function<void()>& keys,
                    const std::function<bool()>& underLock, bool lPutBack) {
    KOLU_FUNCTION();
    db::WorkArea& a = db::Current();
    if (lAdd)
        DBAPP();
    else
        DBLOCK(true);
    UnlockOnThrow guard(a);
    KOLU_LINE();
    // A row with a record code that another copy deleted comes back only while no live row holds
    // its code (NEXTCODE gives a deleted last row's code again): two rows with one code would
    // share the new row's children. The code is looked for under the file lock an add takes, so
    // no add gives it out meanwhile; the row's lock goes first, as a copy that holds the file lock
    // may be waiting for this row.
    if (!lAdd && a.deleted() && a.fieldPos("CODICE") > 0) {
        a.unlockAll();
        DBLOCK(false);  // reads the row again
        if (a.deleted() && CodeHeldElsewhere(a)) {
            a.unlockAll();
            Tell(DeletedRefusal(a.alias()));
            return false;
        }
    }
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
    // Its children went with the other copy's delete and do not come back with it.
    if (!lAdd && lWasDeleted && !BroughtBackNote(a.alias()).empty()) Tell(BroughtBackNote(a.alias()));
    return true;
}

}  // namespace

bool WriteRecord(bool lAdd, const Stores& aStores, const std::function<void()>& keys,
                 const std::function<bool()>& underLock, bool lPutBack) {
    KOLU_FUNCTION();
    bool lDone = false;
    AfterLocks([&] { lDone = WriteUnderLock(lAdd, aStores, keys, underLock, lPutBack); });
    return lDone;
}

void PutNextCode() {
    db::WorkArea& a = db::Current();
    a.fieldPut(a.fieldPos("CODICE") - 1, Value(NEXTCODE()));
}

namespace {

bool GiveBackAndDeleteUnderLock(const std::function<bool(StockHold&)>& giveBack) {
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

}  // namespace

bool GiveBackAndDelete(const std::function<bool(StockHold&)>& giveBack) {
    KOLU_FUNCTION();
    bool lDone = false;
    AfterLocks([&] { lDone = GiveBackAndDeleteUnderLock(giveBack); });
    return lDone;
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
            Tell(cDuplicate);
            return false;
        }
        // The item was deleted meanwhile and another of its name added: bringing it back would
        // make two items that the movements cannot tell apart.
        if (!lAdd && a.deleted() && DUP(cName)) {
            a.unlockAll();
            Tell(DeletedRefusal(a.alias()));
            return true;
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

namespace {

bool WriteUsageUnderLocks(bool lAdd, const Stores& aStores, const std::string& cParentAlias,
                          const std::string& cLinkField, const std::string& cQuantity, const std::string& cWarehouse,
                          double nFactor) {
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
        if (!hold.Take(cWarehouse, {{cName, -nQuantity, true}}, nFactor)) {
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
                aChanges.push_back({cName, -nQuantity, true});
                return hold.Take(cWarehouse, aChanges, nFactor);
            },
            true);
    } catch (...) {
        hold.Undo();
        throw;
    }
}

}  // namespace

bool WriteUsage(bool lAdd, const Stores& aStores, const std::string& cParentAlias, const std::string& cLinkField,
                const std::string& cQuantity, const std::string& cWarehouse, double nFactor) {
    KOLU_FUNCTION();
    bool lDone = false;
    AfterLocks([&] {
        lDone = WriteUsageUnderLocks(lAdd, aStores, cParentAlias, cLinkField, cQuantity, cWarehouse, nFactor);
    });
    return lDone;
}

namespace {

bool LockParentsAndRun(const std::vector<std::string>& aAliases, const std::function<void()>& body) {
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
        Tell(DeletedRefusal(cGone));
        return false;
    }
    body();
    return true;
}

}  // namespace

bool WithParents(const std::vector<std::string>& aAliases, const std::function<void()>& body) {
    KOLU_FUNCTION();
    bool lRan = false;
    AfterLocks([&] { lRan = LockParentsAndRun(aAliases, body); });
    return lRan;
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

void DeleteLocked(bool lCommit) {
    db::WorkArea& a = db::Current();
    if (a.eof()) return;
    UnlockOnThrow guard(a);
    const uint32_t nRecord = a.recNo();
    a.skip(1);
    const uint32_t nNext = a.eof() ? a.lastRec() + 1 : a.recNo();
    a.goTo(nRecord);
    a.deleteRecord();
    if (lCommit) {
        if (!a.commit()) throw kolu::Break{};
        a.skip(0);
    }
    a.goTo(nNext);
    a.unlockAll();
}

void DeleteWithMaterials(const std::string& cChild, const std::string& cCode) {
    KOLU_FUNCTION();
    if (!Confirmed()) return;
    WithParents({db::Current().alias()}, [&] {
        if (GiveBackMaterials(cChild, cCode)) DeleteLocked();
    });
}

}  // namespace kolu::records
