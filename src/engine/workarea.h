// Work areas (slots 1 to 65534): one open table each under an alias, a cursor over it (current
// record, end-of-file and beginning flags, the record buffer) and the hooks through which the
// index half keeps its orders up to date and moves in key order.
//
// The record buffer holds the current record. A change marks it dirty; it reaches the file when
// the cursor moves, on commit, unlock and close. Records marked deleted are skipped by every move
// while the setting that hides them is on; the current record itself stays readable, lockable and
// writable even when another copy deleted it meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table.h"
#include "runtime/value.h"

namespace kolu::db {

class WorkArea;

// What the index half plugs into a work area. Navigation is asked only while hasFocus() is true;
// each returns a record number, 0 when there is none. Moves skip records that the deleted setting
// hides, asking next/previous again from there.
class OrderHooks {
public:
    virtual ~OrderHooks() = default;
    virtual bool hasFocus() const = 0;
    virtual uint32_t first(WorkArea& area) = 0;
    virtual uint32_t last(WorkArea& area) = 0;
    virtual uint32_t next(WorkArea& area) = 0;      // after the current record in key order
    virtual uint32_t previous(WorkArea& area) = 0;  // before the current record in key order
    // After a move in key order read the row it led to (or found it past the rows: end of file):
    // false after the corruption error was raised, when the row lacks the key that led to it.
    virtual bool reached(WorkArea&) { return true; }

    // Maintenance. recordWillChange runs before the first change of the current record (the
    // buffer still holds the record as stored: old keys; not for a record just appended, which
    // has none); recordWritten after the changed or appended record reached the file (the buffer
    // holds the new record). Deleting and recalling are changes of the flag byte.
    virtual void recordWillChange(WorkArea&) {}
    // Right before the record is written: false (after a raised error) keeps it from being
    // written; then either recordWritten or, when the write failed, recordNotWritten follows.
    virtual bool recordWillBeWritten(WorkArea&, bool appended) { (void)appended; return true; }
    virtual void recordNotWritten(WorkArea&) {}
    virtual void recordWritten(WorkArea&, bool appended) { (void)appended; }
    virtual bool tableWillBeRebuilt(WorkArea&) { return true; }  // before pack and zap; false stops them
    virtual void tableRebuilt(WorkArea&) {}  // after pack and zap, positioned nowhere yet
    // After a record or file lock was granted, with nothing pending in the record buffer.
    virtual void locked(WorkArea&) {}
    // A commit brings the index files to disk with the table: those with changes not yet synced
    // (coverable: each one's changes may be written out ahead of the table's sync, see
    // CdxFile::overwritesOnly), then, after the sync, whether each one made it (false after a
    // raised error) and which were written out only.
    virtual std::vector<os::File*> unsyncedFiles(std::vector<bool>* coverable) { (void)coverable; return {}; }
    virtual bool synced(const std::vector<bool>& outcomes, const std::vector<bool>& covered) {
        (void)outcomes;
        (void)covered;
        return true;
    }
    virtual void closing(WorkArea&) {}
};

class WorkArea {
public:
    explicit WorkArea(int slot) : slot_(slot) {}
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    int slot() const { return slot_; }
    const std::string& alias() const { return alias_; }
    bool isOpen() const { return table_.isOpen(); }
    Table& table() { return table_; }
    const Table& table() const { return table_; }
    // Changes whenever another table is opened here (for caches keyed by work area).
    uint64_t generation() const { return generation_; }

    // Opens a table file name (already completed by TableFileName) under the alias (empty: the
    // base name). Closes what was open first. False after a raised error, the area left closed.
    bool open(std::string_view path, std::string_view alias, bool shared, bool readOnly);
    void close();

    // Position.
    uint32_t recNo() const { return recno_; }  // count + 1 at end of file
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    uint32_t lastRec() const { return table_.recCount(); }
    bool goTop();
    bool goBottom();
    bool goTo(uint32_t recno);  // any record, hidden or not; beyond the count: end of file
    bool skip(long count = 1);  // 0 re-reads the current record from the file

    // The record buffer.
    int fieldCount() const { return int(table_.fields().size()); }
    int fieldPos(std::string_view name) const { return table_.fieldIndex(name) + 1; }  // 1-based, 0 none
    // The field's value: texts as stored (padded), numbers with the field's width and decimals,
    // dates, logicals, memo texts. Nil for a bad index.
    Value fieldGet(int index) const;  // 0-based
    // Stores a value: texts cut or padded; numbers rounded half away from zero to the field's
    // decimals. A number that does not fit, a value of the wrong type, a write without the lock a
    // shared open needs, or a read-only table raise an error and leave the field as it was.
    bool fieldPut(int index, const Value& value);
    bool deleted() const { return !buffer_.empty() && buffer_[0] == '*'; }
    bool deleteRecord();
    bool recall();
    const char* record() const { return buffer_.data(); }  // flag byte + fields
    std::string_view fieldBytes(int index) const;

    // Appends a blank record and makes it current (locked unless the file lock is held).
    // False after a raised error (40, the append lock, when another copy holds the file lock).
    bool append();
    bool flush();   // the changed record to the file
    bool commit();  // flush, then data, header and the orders' index files to disk

    // Locks; each flushes first. lockRecord re-reads the record from the file.
    bool lockRecord();  // the current record
    bool lockRecord(uint32_t recno);
    bool lockFile();
    void unlockAll();

    // Runs body with record recno read into the buffer as the current record, and puts the
    // cursor back as it was afterwards, also when body throws (for index repairs, which take the
    // keys of rows the cursor is not on). Flushes first; false when the record cannot be read.
    bool visitRecord(uint32_t recno, const std::function<void()>& body);

    bool pack();  // exclusive; ends at the top
    bool zap();

    OrderHooks* orders() const { return orders_.get(); }
    void setOrders(std::unique_ptr<OrderHooks> hooks) { orders_ = std::move(hooks); }

private:
    bool load(uint32_t recno, bool next = false);  // flush, then read; beyond the count: end of file
    bool loadInOrder(uint32_t recno);
    void toEof();
    bool hidden() const;
    bool ordered() const { return orders_ && orders_->hasFocus(); }
    bool mayChange(const char* operation);
    bool badMemoReference(const Field& f) const;  // raises the corruption error; false
    bool stepForward();
    bool stepBack();

    int slot_;
    std::string alias_;
    Table table_;
    uint64_t generation_ = 0;
    uint32_t recno_ = 0;
    bool eof_ = true;
    bool bof_ = true;
    bool dirty_ = false;
    bool appended_ = false;
    bool appendPending() const { return appended_ && dirty_; }  // appended, not written yet
    bool changeAnnounced_ = false;
    std::vector<char> buffer_;
    std::unique_ptr<OrderHooks> orders_;
};

// ---- slots ----

inline constexpr int kMaxSlot = 65534;

// The area of a slot (created on first use); nullptr outside 1..65534.
WorkArea* Area(int slot);
int CurrentSlot();
WorkArea& Current();
// Selects a slot; 0 selects the lowest free one. Returns the selected slot (the current one is
// kept for a number outside the range).
int Select(int slot);
int LowestFreeSlot();
// The slot holding the alias (any case), 0 when none.
int SlotOfAlias(std::string_view alias);
// Selects the alias's slot; false (nothing changed) when no slot holds it.
bool SelectAlias(std::string_view alias);
// The slots that hold an open table, in increasing order.
std::vector<int> OpenSlots();

// Opens a table: in the current slot (closing its table) or, with newArea, in the lowest free
// slot, which becomes current. The name gets ".DBF" without an extension; the alias defaults to
// the base name. A failure leaves the slot empty; false after a raised error.
bool Use(std::string_view name, std::string_view alias, bool newArea, bool shared, bool readOnly);
void CloseAll();
// Creates a table from its structure rows; the name gets ".DBF" as Use gives it.
bool CreateTable(std::string_view name, const Structure& structure);

// Runs body with the alias's slot current and selects the previous slot again, also when body
// throws. Raises the alias error when no slot holds the alias.
Value EvalInAlias(std::string_view alias, const std::function<Value()>& body);

// Restores the current slot when it goes out of scope.
class SlotGuard {
public:
    SlotGuard() : saved_(CurrentSlot()) {}
    ~SlotGuard() { Select(saved_); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;

private:
    int saved_;
};

}  // namespace kolu::db
