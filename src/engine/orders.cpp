// Orders of a work area over CDX bags. The work area calls back through OrderHooks for moves in
// key order and for upkeep: the keys of every order are taken before the first change of a record
// (old keys) and after it reached the file (new keys); where they differ the index changes under
// its writer lock. Keys of plain field lists are cut straight from the record image; any other
// key or condition goes through the evaluator.
#include "engine/orders.h"
#include "engine/rowflags.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <typeinfo>

#include "engine/dberror.h"
#include "engine/expr.h"
#include "platform/os/dir.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace kolu::db {

namespace {

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// Bags open in this process, by upper-cased full path: a build into a bag that none holds
// writes a fresh file. Never destroyed: work areas close their bags at exit after statics go.
std::map<std::string, int>& openBags() {
    static auto* bags = new std::map<std::string, int>;
    return *bags;
}

// A key made of fields only ("A", "A + B" of text fields, or one date or number field).
struct FastKey {
    bool on = false;
    char type = 'C';
    std::vector<std::pair<uint32_t, uint32_t>> parts;  // offset in the record image, length
};

FastKey fastKeyFor(const Table& table, std::string_view text) {
    FastKey fk;
    std::string t = upper(text);
    // FIELD->name and FIELD -> name name the field itself.
    for (size_t at; (at = t.find("FIELD")) != std::string::npos;) {
        size_t arrow = t.find_first_not_of(" \t", at + 5);
        if (arrow == std::string::npos || t.compare(arrow, 2, "->") != 0) break;
        t.erase(at, arrow + 2 - at);
    }
    size_t start = 0;
    for (;;) {
        size_t plus = t.find('+', start);
        std::string name = trim(std::string_view(t).substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
            return {};
        int idx = table.fieldIndex(name);
        if (idx < 0) return {};
        const Field& f = table.fields()[size_t(idx)];
        if (f.type != 'C' && !(plus == std::string::npos && start == 0 && (f.type == 'D' || f.type == 'N'))) return {};
        fk.type = f.type;
        fk.parts.push_back({f.offset, uint32_t(f.length)});
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    fk.on = true;
    return fk;
}

enum class CondKind { None, NotDeleted, Expr };

CondKind condKindFor(std::string_view text) {
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t') t += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (t.empty()) return CondKind::None;
    if (t == "!DELETED()" || t == ".NOT.DELETED()") return CondKind::NotDeleted;
    return CondKind::Expr;
}

KeyType typeOf(const Value& v) {
    if (v.isNumber()) return KeyType::Numeric;
    if (v.isDate()) return KeyType::Date;
    return KeyType::Character;
}

// The key length a build takes from a key value: texts as long as they are, other types 8 bytes.
int keyLengthOf(const Value& v) {
    if (typeOf(v) != KeyType::Character) return 8;
    return v.isLogical() ? 1 : int(v.text().size());
}

}  // namespace

std::string KeyBytes(const Value& value, KeyType type, int keyLength) {
    std::string k;
    switch (type) {
    case KeyType::Numeric: k = NumberKey(value.num()); break;
    case KeyType::Date: k = DateKey(value.date().julian); break;
    case KeyType::Character:
        if (value.isLogical())
            k.assign(1, value.logical() ? 'T' : 'F');
        else
            k = value.text();
        break;
    }
    k.resize(size_t(keyLength), type == KeyType::Character ? ' ' : '\0');
    return k;
}

namespace {

// A value sought or scoped: texts keep their length (a prefix), other types their full key.
std::string probeBytes(const Value& value, KeyType type, int keyLength) {
    if (type == KeyType::Character && value.isText()) return value.text().substr(0, size_t(keyLength));
    if (type == KeyType::Character && value.isLogical()) return std::string(1, value.logical() ? 'T' : 'F');
    if (type == KeyType::Numeric && value.isDate()) return NumberKey(double(value.date().julian));
    if (type == KeyType::Date && value.isNumber()) return NumberKey(value.num());
    return KeyBytes(value, type, keyLength);
}

// Gives back, at the end of its scope, a row lock that Table::holdRow took (and only one it took).
struct RowRelease {
    Table& table;
    uint32_t row;
    bool taken;
    ~RowRelease() {
        if (taken) table.releaseRow(row);
    }
};

struct Bag {
    std::unique_ptr<CdxFile> file;
    std::string path;  // full path as given to the bag
    std::string id;    // upper-cased, for the registry
    Bag() = default;
    Bag(const Bag&) = delete;
    ~Bag() {
        if (id.empty()) return;
        auto& m = openBags();
        if (--m[id] <= 0) m.erase(id);
    }
};

// The writer lock of one bag across several changes, let go also when a raised error breaks out.
struct WriteHold {
    CdxFile* file = nullptr;
    WriteHold() = default;
    WriteHold(const WriteHold&) = delete;
    ~WriteHold() {
        if (file) file->abandonWrite();  // only when a break leaves early
    }
    void take(CdxFile& f) {
        if (file) return;
        f.beginWrite();
        file = &f;
    }
    void end() {
        if (!file) return;
        CdxFile* f = file;
        file = nullptr;
        f->endWrite();
    }
};

struct Order {
    Bag* bag = nullptr;
    CdxTag* tag = nullptr;
    ExpressionRef key;
    ExpressionRef cond;
    CondKind condKind = CondKind::None;
    FastKey fast;
    KeyType type = KeyType::Character;
    int keyLen = 0;
    KeyRange range;
    Value top, bottom;
    std::optional<std::string> oldKey;
};

class Orders : public OrderHooks {
public:
    std::vector<std::unique_ptr<Bag>> bags;
    std::vector<Order> orders;
    int focus = 0;
    CdxCursor cursor;
    std::vector<CdxFile*> pendingSync;  // the bags of the commit under way, as unsyncedFiles listed them
    bool found = false;
    struct {
        std::string text;
        Value block;
        bool current = false;
    } cond;

    Order* focused() { return focus > 0 ? &orders[size_t(focus - 1)] : nullptr; }
    Order* order(int n) {
        if (n == 0) return focused();
        return n >= 1 && n <= int(orders.size()) ? &orders[size_t(n - 1)] : nullptr;
    }

    void setUp(Order& o, const Table& table) {
        o.key = Compile(o.tag->keyExpr());
        o.condKind = condKindFor(o.tag->forExpr());
        o.cond = o.condKind == CondKind::Expr ? Compile(o.tag->forExpr()) : nullptr;
        o.fast = fastKeyFor(table, o.tag->keyExpr());
        o.type = o.tag->keyType();
        o.keyLen = o.tag->keyLength();
    }

    // Orders again from the bags' tags, in bag order; known orders keep their scopes and focus.
    void relist(const Table& table) {
        CdxTag* focusTag = focused() ? focused()->tag : nullptr;
        std::vector<Order> list;
        for (auto& bag : bags)
            for (size_t i = 0; i < bag->file->tagCount(); ++i) {
                CdxTag* t = &bag->file->tag(i);
                auto known = std::find_if(orders.begin(), orders.end(), [&](const Order& x) { return x.tag == t; });
                if (known != orders.end()) {
                    list.push_back(std::move(*known));
                } else {
                    Order o;
                    o.bag = bag.get();
                    o.tag = t;
                    setUp(o, table);
                    list.push_back(std::move(o));
                }
            }
        orders = std::move(list);
        focus = 0;
        for (size_t i = 0; i < orders.size(); ++i)
            if (orders[i].tag == focusTag) focus = int(i) + 1;
    }

    void addBag(std::unique_ptr<Bag> bag, const Table& table) {
        for (size_t i = 0; i < bag->file->tagCount(); ++i) {
            Order o;
            o.bag = bag.get();
            o.tag = &bag->file->tag(i);
            setUp(o, table);
            orders.push_back(std::move(o));
        }
        bags.push_back(std::move(bag));
    }

    bool condTrue(WorkArea& area, const Order& o) {
        switch (o.condKind) {
        case CondKind::None: return true;
        case CondKind::NotDeleted: return !area.deleted();
        case CondKind::Expr: return o.cond && o.cond->evaluate(&area).logical();
        }
        return true;
    }

    std::string keyFromImage(const char* image, const Order& o) {
        const int kl = o.keyLen;
        if (o.fast.type == 'D') {
            return DateKey(STOD(std::string_view(image + o.fast.parts[0].first, o.fast.parts[0].second)).julian);
        }
        if (o.fast.type == 'N') {
            std::string s(image + o.fast.parts[0].first, o.fast.parts[0].second);
            return NumberKey(std::strtod(s.c_str(), nullptr));
        }
        std::string k;
        k.reserve(size_t(kl));
        for (auto& [off, len] : o.fast.parts) k.append(image + off, len);
        k.resize(size_t(kl), ' ');
        return k;
    }

    std::string keyOf(WorkArea& area, const Order& o) {
        if (o.fast.on) return keyFromImage(area.record(), o);
        Value v = o.key ? o.key->evaluate(&area) : Value();
        return KeyBytes(v, o.type, o.keyLen);
    }

    std::optional<std::string> entryOf(WorkArea& area, const Order& o) {
        if (!condTrue(area, o)) return std::nullopt;
        return keyOf(area, o);
    }

    // Whether the current row has the key `key` in the order (its condition admits it too), from
    // the record image where the key is made of text fields.
    bool keyMatches(WorkArea& area, const Order& o, const std::string& key) {
        if (!condTrue(area, o)) return false;
        if (!o.fast.on || o.fast.type != 'C' || key.size() != size_t(o.keyLen)) return keyOf(area, o) == key;
        const char* image = area.record();
        size_t at = 0;
        for (const auto& [off, len] : o.fast.parts) {
            const size_t take = std::min<size_t>(len, key.size() - at);
            if (std::memcmp(key.data() + at, image + off, take) != 0) return false;
            at += take;
        }
        return key.find_first_not_of(' ', at) == std::string::npos;
    }

    // A read reached the row the entry at `read` names (the area on it, or at end of file past the
    // rows): false after the corruption error, when the row does not have the entry's key. A change
    // another copy made meanwhile sets `changed` (the read is made again); one a dead copy left is
    // not damage either: the area then holds the row as it is now.
    bool checkReached(WorkArea& area, const Order& o, const CdxCursor& read, bool* changed = nullptr) {
        if (changed) *changed = false;
        if (!area.eof() && area.recNo() != read.entry.recno) return true;
        if (!area.eof() && keyMatches(area, o, read.entry.key)) return true;
        const CdxTag::Confirmed c = o.tag->confirmEntry(read, [&] {
            if (!area.goTo(read.entry.recno)) return false;  // a read error, raised already
            return area.eof() || !keyMatches(area, o, read.entry.key);
        });
        if (changed) *changed = c == CdxTag::Confirmed::Changed;
        return c != CdxTag::Confirmed::Failed;
    }

    // The cursor on the current record, so that moving on starts from it.
    void syncCursor(WorkArea& area, Order& o) {
        if (cursor.tag == o.tag && cursor.entry.recno == area.recNo() && !cursor.entry.key.empty()) return;
        cursor = CdxCursor{};
        cursor.entry = {keyOf(area, o), area.recNo()};
    }

    // ---- OrderHooks ----
    bool hasFocus() const override { return focus > 0; }
    uint32_t first(WorkArea&) override {
        Order* o = focused();
        return o && o->tag->first(o->range, cursor) ? cursor.entry.recno : 0;
    }
    uint32_t last(WorkArea&) override {
        Order* o = focused();
        return o && o->tag->last(o->range, cursor) ? cursor.entry.recno : 0;
    }
    uint32_t next(WorkArea& area) override {
        Order* o = focused();
        if (!o) return 0;
        syncCursor(area, *o);
        return o->tag->next(o->range, cursor) ? cursor.entry.recno : 0;
    }
    uint32_t previous(WorkArea& area) override {
        Order* o = focused();
        if (!o) return 0;
        syncCursor(area, *o);
        return o->tag->prev(o->range, cursor) ? cursor.entry.recno : 0;
    }
    bool reached(WorkArea& area) override {
        Order* o = focused();
        if (!o || cursor.tag != o->tag || !cursor.valid) return true;
        return checkReached(area, *o, cursor);
    }
    void recordWillChange(WorkArea& area) override {
        for (auto& o : orders) o.oldKey = entryOf(area, o);
    }
    struct Change {
        Order* order;
        std::optional<std::string> before, now;
    };
    std::vector<Change> changes;  // of the record being written, from recordWillBeWritten
    bool prepared = false;
    std::vector<CdxFile*> marked;  // bags holding the row mark of the record being written, held

    void releaseMarked() noexcept {
        for (auto it = marked.rbegin(); it != marked.rend(); ++it) (*it)->abandonWrite();
        marked.clear();
    }

    // Every key first (an evaluation may raise). A changed row's keys change in its bags under
    // their writer locks, held from before the row is written until its keys are: each bag holds
    // the row's mark meanwhile, so that a copy killed in between leaves the row to be settled.
    bool recordWillBeWritten(WorkArea& area, bool appended) override {
        releaseMarked();
        changes.clear();
        prepared = false;
        for (auto& o : orders) {
            Change c{&o, appended ? std::nullopt : o.oldKey, entryOf(area, o)};
            if (c.before != c.now) changes.push_back(std::move(c));
        }
        prepared = true;
        for (auto& bag : bags)
            if (!bag->file->markUnsynced()) return false;
        if (appended) return true;  // a new row is counted after it is written: its bags' coverage tells
        std::vector<Bag*> touched;
        for (auto& c : changes)
            if (std::find(touched.begin(), touched.end(), c.order->bag) == touched.end()) touched.push_back(c.order->bag);
        // One order of taking the locks for every copy.
        std::sort(touched.begin(), touched.end(), [](const Bag* a, const Bag* b) { return a->id < b->id; });
        try {
            for (Bag* bag : touched) {
                CdxFile& file = *bag->file;
                file.beginWrite();
                marked.push_back(&file);
                // A mark found under the writer lock is no live change's (a copy holds the lock
                // for as long as its mark stands): its row is settled, and the settle written,
                // before this row's mark goes over it. A mark of this very row is this copy's own
                // from a write that failed: the write about to be made covers it.
                for (uint32_t left = file.rowInFlux(); left && left != area.recNo();) {
                    marked.pop_back();
                    file.endWrite();
                    settleRow(area, *bag);
                    file.beginWrite();
                    marked.push_back(&file);
                    const uint32_t now = file.rowInFlux();
                    if (now == left) {  // the settle could not be made: its error is raised
                        releaseMarked();
                        return false;
                    }
                    left = now;
                }
                if (!file.markRow(area.recNo())) {
                    releaseMarked();
                    return false;
                }
            }
        } catch (...) {
            releaseMarked();
            throw;
        }
        return true;
    }
    void recordNotWritten(WorkArea&) override {
        releaseMarked();  // the marks stay in the files: whatever reached the row is settled later
        changes.clear();  // the old keys stay: the row still has them
        prepared = false;
    }
    void recordWritten(WorkArea& area, bool appended) override {
        const uint32_t recno = area.recNo();
        if (!prepared) recordWillBeWritten(area, appended);
        prepared = false;
        for (auto& o : orders) o.oldKey.reset();
        std::vector<CdxFile*> held;
        held.swap(marked);
        struct EndHolds {
            std::vector<CdxFile*>& files;
            bool done = false;
            ~EndHolds() {
                if (done) return;
                for (auto it = files.rbegin(); it != files.rend(); ++it) (*it)->abandonWrite();
            }
        } endHolds{held};
        for (auto& bag : bags) {
            WriteHold hold;
            for (auto& c : changes) {
                if (c.order->bag != bag.get()) continue;
                hold.take(*bag->file);
                if (c.before) c.order->tag->remove(*c.before, recno);
                if (c.now) c.order->tag->insert(*c.now, recno);
            }
            // A new row with its keys written: the bag covers it, and the rows before it that
            // other copies have finished meanwhile, when it covered every row before them.
            if (appended && bag->file->coverage().state == CdxFile::Coverage::Rows) {
                hold.take(*bag->file);
                extendCoverage(area, *bag, recno);
            }
            hold.end();
            if (auto it = std::find(held.begin(), held.end(), bag->file.get()); it != held.end()) {
                held.erase(it);
                bag->file->endWrite();
            }
        }
        endHolds.done = true;
        for (auto& c : changes) {
            if (c.order != focused()) continue;
            // Moving on continues from the record's new place (or its old one when it left the order).
            cursor = CdxCursor{};
            cursor.entry = {c.now ? *c.now : *c.before, recno};
        }
    }
    bool tableWillBeRebuilt(WorkArea&) override {
        for (auto& bag : bags)
            if (!bag->file->markStale()) return false;
        return true;
    }
    // Every bag is built again from the rows: an exclusive one whole under its scratch name and
    // renamed over its own, so that a copy killed meanwhile leaves the old bag or the new one.
    void tableRebuilt(WorkArea& area) override {
        cursor = CdxCursor{};
        for (auto& bag : bags) {
            std::unique_ptr<CdxFile> fresh;
            const std::string aside = CdxFile::AsideName(bag->file->path());
            if (!bag->file->shared()) {
                fresh = CdxFile::Create(aside, false);
                if (!fresh) return;
            }
            CdxFile& into = fresh ? *fresh : *bag->file;
            for (auto& o : orders) {
                if (o.bag != bag.get()) continue;
                KeyBatch keys(o.keyLen);
                collect(area, o, keys, Value(), false, false);
                if (into.buildTag(o.tag->name(), o.tag->keyExpr(), o.tag->forExpr(), o.type, o.tag->unique(), keys,
                                  area.table().writtenCount()))
                    continue;
                if (fresh) {
                    fresh.reset();
                    os::DeleteFile(aside);
                }
                return;
            }
            if (fresh && !bag->file->replaceWith(*fresh)) {
                fresh.reset();
                os::DeleteFile(aside);
                return;
            }
        }
    }
    void locked(WorkArea& area) override { repair(area); }

    // Rows appended by a copy that died before it wrote their keys: past the rows a bag covers
    // (CdxFile::coverage), each row whose lock no live copy holds gets the keys it lacks, and
    // the bag then covers it. A bag made elsewhere is taken as covering every row. Runs when a
    // bag is added and on every lock, with nothing pending in the record buffer; while the bags
    // cover every row, as they normally do, it costs one look at each bag's first page. A
    // read-only copy does the same in memory (CdxFile keeps its changes until the file changes).
    void repair(WorkArea& area) {
        Table& table = area.table();
        const uint32_t count = table.writtenCount();
        for (auto& bag : bags) {
            CdxFile& file = *bag->file;
            if (file.rowInFlux()) settleRow(area, *bag);
            CdxFile::Coverage c = file.coverage();
            if (c.state == CdxFile::Coverage::Off || (c.state == CdxFile::Coverage::Rows && c.rows == count)) continue;
            bool taken = false;
            if (c.state == CdxFile::Coverage::Rows && c.rows < count) {
                // The next row is still being written by a live copy, which writes its keys itself.
                if (!table.holdRow(c.rows + 1, taken)) continue;
                if (taken) table.releaseRow(c.rows + 1);
            }
            WriteHold hold;
            hold.take(file);
            extendCoverage(area, *bag, 0);
            hold.end();
        }
    }

    // Inside the bag's write hold: the rows past those it covers get the keys they lack, one after
    // the other while no live copy holds a row's lock (that copy writes its keys itself), and the
    // bag then covers them. own: a row this copy has just written the keys of. Keys of rows past
    // the table's count (a count that never reached the disk) go.
    void extendCoverage(WorkArea& area, Bag& bag, uint32_t own) {
        CdxFile& file = *bag.file;
        Table& table = area.table();
        const CdxFile::Coverage c = file.coverage();
        if (c.state == CdxFile::Coverage::Off) return;
        // A row this copy appended and has not written yet gets its keys when it is written.
        uint32_t count = table.writtenCount();
        if (c.state == CdxFile::Coverage::Rows && c.rows > count) {
            // Counts are written before keys: read it again before calling the keys stray.
            table.refreshCount();
            count = table.writtenCount();
            if (c.rows > count) dropRowsPast(bag, count);
        }
        uint32_t rows = c.state == CdxFile::Coverage::Unknown ? count : std::min(c.rows, count);
        bool taken = false;
        for (; rows < count; ++rows) {
            const uint32_t r = rows + 1;
            if (r == own) continue;
            if (!table.holdRow(r, taken)) break;
            const RowRelease release{table, r, taken};
            const bool read = area.visitRecord(r, [&] {
                for (auto& o : orders) {
                    if (o.bag != &bag) continue;
                    const std::optional<std::string> key = entryOf(area, o);
                    if (key && !o.tag->contains({*key, r})) o.tag->insert(*key, r);
                }
            });
            if (!read) break;
        }
        if (c.state != CdxFile::Coverage::Rows || rows != c.rows) file.setCoverage(rows);
    }

    // Inside the bag's write hold: every key of a row past count goes.
    void dropRowsPast(Bag& bag, uint32_t count) {
        for (auto& o : orders) {
            if (o.bag != &bag) continue;
            std::vector<KeyEntry> stray;
            o.tag->forEach([&](const KeyEntry& e) {
                if (e.recno > count) stray.push_back(e);
            });
            for (const KeyEntry& e : stray) o.tag->remove(e.key, e.recno);
        }
    }

    // A row whose change a copy that died left half-done: its keys, whatever they were, are taken
    // out of every order of the bag and its keys as the row now stands are put in. Every row in
    // flux: every order of the bag is built again from the table (a read-only copy in memory).
    void settleRow(WorkArea& area, Bag& bag) {
        CdxFile& file = *bag.file;
        WriteHold hold;
        hold.take(file);
        const uint32_t r = file.rowInFlux();
        if (r == CdxFile::kEveryRow) {
            area.table().refreshCount();
            for (auto& o : orders) {
                if (o.bag != &bag) continue;
                KeyBatch keys(o.keyLen);
                if (!collect(area, o, keys, Value(), false, false)) return;
                if (!file.buildTag(o.tag->name(), o.tag->keyExpr(), o.tag->forExpr(), o.type, o.tag->unique(), keys,
                                   area.table().writtenCount()))
                    return;
            }
            file.clearRow();
        } else if (r) {
            for (auto& o : orders) {
                if (o.bag != &bag) continue;
                std::vector<std::string> stale;
                o.tag->forEach([&](const KeyEntry& e) {
                    if (e.recno == r) stale.push_back(e.key);
                });
                for (const std::string& k : stale) o.tag->remove(k, r);
            }
            // A row appended since this copy last read the count is still a row.
            if (r > area.table().recCount()) area.table().refreshCount();
            if (r <= area.table().recCount())
                area.visitRecord(r, [&] {
                    for (auto& o : orders) {
                        if (o.bag != &bag) continue;
                        if (const std::optional<std::string> key = entryOf(area, o)) o.tag->insert(*key, r);
                    }
                });
            file.clearRow();
        }
        hold.end();
    }
    std::vector<os::File*> unsyncedFiles(std::vector<bool>* coverable) override {
        std::vector<os::File*> files;
        pendingSync.clear();
        if (coverable) coverable->clear();
        for (auto& bag : bags)
            if (os::File* f = bag->file->pendingSync()) {
                files.push_back(f);
                pendingSync.push_back(bag->file.get());
                if (coverable) coverable->push_back(bag->file->overwritesOnly());
            }
        return files;
    }
    bool synced(const std::vector<bool>& outcomes, const std::vector<bool>& covered) override {
        bool ok = true;
        for (size_t i = 0; i < pendingSync.size() && i < outcomes.size(); ++i)
            ok = pendingSync[i]->finishSync(outcomes[i], !(i < covered.size() && covered[i])) && ok;
        pendingSync.clear();
        return ok;
    }
    void closing(WorkArea&) override {
        for (auto& bag : bags) bag->file->sync();
        orders.clear();
        bags.clear();
        focus = 0;
        cursor = CdxCursor{};
    }

    // The keys of the records for a build: every record, or those of the focused order within
    // its scope; the condition is the callback when given, else the order's own.
    bool collect(WorkArea& area, const Order& o, KeyBatch& keys, const Value& condBlock, bool current,
                 bool useKeyBlock, const Value& keyBlock = Value()) {
        Table& table = area.table();
        table.refreshCount();
        std::vector<uint32_t> recnos;
        Order* f = focused();
        if (current && f) {
            CdxCursor c;
            for (bool ok = f->tag->first(f->range, c); ok; ok = f->tag->next(f->range, c)) recnos.push_back(c.entry.recno);
        }
        const uint32_t count = table.writtenCount();
        const bool direct = o.fast.on && !condBlock.isCallback() && o.condKind != CondKind::Expr && !useKeyBlock;
        const int kl = o.keyLen;
        keys.reserve(current && f ? recnos.size() : count);
        std::vector<char> image(table.recordLength());
        auto visit = [&](uint32_t r) -> bool {
            if (direct) {
                if (!table.readRecord(r, image.data())) return false;
                if (o.condKind == CondKind::NotDeleted && image[0] == '*') return true;
                if (o.fast.type == 'C') {
                    char* k = keys.append(r);
                    size_t at = 0;
                    for (auto& [off, len] : o.fast.parts) {
                        size_t take = std::min<size_t>(len, size_t(kl) - at);
                        std::memcpy(k + at, image.data() + off, take);
                        at += take;
                    }
                    std::memset(k + at, ' ', size_t(kl) - at);
                } else {
                    keys.add(keyFromImage(image.data(), o), r);
                }
                return true;
            }
            if (!area.goTo(r) || area.eof()) return false;
            bool in = condBlock.isCallback() ? condBlock.call().logical() : condTrue(area, o);
            if (!in) return true;
            if (useKeyBlock)
                keys.add(KeyBytes(keyBlock.call(), o.type, kl), r);
            else
                keys.add(keyOf(area, o), r);
            return true;
        };
        if (current && f) {
            for (uint32_t r : recnos)
                if (!visit(r)) return false;
        } else {
            for (uint32_t r = 1; r <= count; ++r)
                if (!visit(r)) return false;
        }
        return true;
    }
};

Orders& of(WorkArea& area) {
    // Asked on every scope, seek and move: the exact type, without a cast's walk of the hierarchy.
    if (OrderHooks* h = area.orders(); h && typeid(*h) == typeid(Orders)) return *static_cast<Orders*>(h);
    area.setOrders(std::make_unique<Orders>());
    return *static_cast<Orders*>(area.orders());
}

std::unique_ptr<Bag> openBag(WorkArea& area, std::string_view bagPath, bool fresh) {
    auto bag = std::make_unique<Bag>();
    bag->path = os::FullPathName(bagPath);
    const bool shared = area.table().shared();
    bag->file = fresh ? CdxFile::Create(bag->path, shared) : CdxFile::Open(bag->path, shared, area.table().readOnly());
    if (!bag->file) return nullptr;
    bag->id = upper(bag->path);
    ++openBags()[bag->id];
    return bag;
}

std::string baseName(std::string_view path) {
    size_t slash = path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find('.');
    return upper(name.substr(0, dot));
}

bool notOpen(WorkArea& area, const char* operation) {
    if (area.isOpen()) return false;
    Raise({.gen = EG_NOTABLE, .sub = SC_NOTABLE, .operation = operation, .description = "Workarea not in use"});
    return true;
}

}  // namespace

namespace {

// An order as its definition says: the same texts and flags, and the key type and length its key
// gives on this table (as a build takes them from the current row).
bool AsDefined(WorkArea& area, const Order& o, const OrderDefinition& d) {
    const CdxTag& t = *o.tag;
    if (upper(trim(t.keyExpr())) != upper(trim(d.keyExpr)) || upper(trim(t.forExpr())) != upper(trim(d.forExpr)) ||
        t.unique() != d.unique || !o.key)
        return false;
    const Value sample = o.key->evaluate(&area);
    return t.keyType() == typeOf(sample) && t.keyLength() == keyLengthOf(sample);
}

// A row the order has no entry for: true when its condition leaves it out (or, in a unique order,
// another row holds its key), or when a copy is writing it (that copy writes its keys). Looked at
// again holding the row's lock, so that no copy changes it meanwhile.
bool LacksRightly(WorkArea& area, Orders& list, const Order& o, uint32_t r) {
    if (!area.goTo(r) || area.eof() || !list.entryOf(area, o)) return true;  // a read error is raised already
    bool taken = false;
    if (!area.table().holdRow(r, taken)) return true;
    const RowRelease release{area.table(), r, taken};
    if (!area.goTo(r) || area.eof()) return true;
    const std::optional<std::string> key = list.entryOf(area, o);
    if (!key) return true;
    if (o.tag->unique()) {
        CdxCursor c;
        return o.tag->seek(*key, false, {}, c);
    }
    return o.tag->contains({*key, r});
}

// The record numbers verify met in each tag of the bag: none past the table's rows, none twice
// in a tag, and every row that an order named lacks left out by its condition.
bool RowsSound(WorkArea& area, Orders& list, Bag& bag, const std::vector<TagRows>& rows,
               const std::vector<OrderDefinition>& named) {
    Table& table = area.table();
    // Read after the walk: a copy writes a row's count before its keys, so every row the walk met
    // is counted.
    table.refreshCount();
    const uint32_t count = table.writtenCount();
    // Orders that hold some rows only by design are not asked for the rest.
    const bool whole = bag.file->coverage().state != CdxFile::Coverage::Off;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TagRows& held = rows[i];
        if (held.twice || held.highest > count) return false;
        const CdxTag* tag = &bag.file->tag(i);
        const Order* o = nullptr;
        for (const Order& x : list.orders)
            if (x.tag == tag) o = &x;
        const bool asked = std::any_of(named.begin(), named.end(), [&](const OrderDefinition& d) {
            return upper(trim(d.name)) == tag->name();
        });
        if (!o || !whole || !asked) continue;
        // Whole words of rows held are passed over at once; other rows are looked up one by one, a
        // deleted one (read ahead) left out rightly where the condition leaves deleted rows out.
        const bool outDeleted = upper(trim(tag->forExpr())) == "!DELETED()";
        DeletedFlags flags(table);
        const size_t words = size_t(count) / 64 + 1;
        for (size_t w = 0; w < words; ++w) {
            uint64_t lacking = ~(w < held.bits.size() ? held.bits[w] : 0);
            if (w == 0) lacking &= ~uint64_t(1);  // there is no row 0
            for (; lacking; lacking &= lacking - 1) {
                const uint64_t r = w * 64 + uint64_t(std::countr_zero(lacking));
                if (r > count) break;
                if (outDeleted && flags.deleted(uint32_t(r))) continue;
                if (!LacksRightly(area, list, *o, uint32_t(r))) return false;
            }
        }
    }
    return true;
}

}  // namespace

BagHealth CheckBag(std::string_view tablePath, std::string_view bagPath, const std::vector<std::string>& tags) {
    std::vector<OrderDefinition> orders;
    for (const std::string& t : tags) orders.push_back({t});
    return CheckBag(tablePath, bagPath, orders);
}

BagHealth CheckBag(std::string_view tablePath, std::string_view bagPath, const std::vector<OrderDefinition>& orders) {
    std::vector<ErrorObject> seen;
    const ErrorHandlerScope handler([&](ErrorObject& e) -> Value {
        seen.push_back(e);
        return Value(false);
    });
    const std::string table = os::FullPathName(tablePath);
    auto tableFailed = [&] {
        for (const ErrorObject& e : seen)
            if (upper(e.FileName) == upper(table)) return true;
        return false;
    };
    BagHealth health = BagHealth::Sound;
    if (SettleAfterPowerCut(table, bagPath)) return BagHealth::Untrusted;
    try {
        WorkArea area(0);
        if (!area.open(table, "\x7F" "CHECK", true, false)) {
            const bool busy = !seen.empty() && seen.back().GenCode == EG_OPEN && seen.back().OsCode == os::ERROR_SHARING_VIOLATION;
            return busy ? BagHealth::Sound : BagHealth::TableDamaged;
        }
        if (!OrdListAdd(area, bagPath)) {
            health = tableFailed() ? BagHealth::TableDamaged : BagHealth::Untrusted;
        } else {
            Orders& list = of(area);
            // An order whose key another text has (a header damaged, not by a kill) would be
            // kept up with keys no read expects.
            for (const OrderDefinition& d : orders) {
                const int n = OrdNumber(area, d.name);
                if (n == 0 || (!d.keyExpr.empty() && !AsDefined(area, list.orders[size_t(n - 1)], d)))
                    health = BagHealth::Untrusted;
            }
            // The open reads the directory and the pages of one descent: damage deeper down
            // would stop every later open at its first walk or seek. Each page once, every tag;
            // with the record numbers that walk meets, entries naming no row, or a row twice, and
            // rows without their entry, which would mislead every read without an error.
            if (health == BagHealth::Sound && seen.empty())
                for (auto& bag : list.bags) {
                    std::vector<TagRows> rows;
                    area.table().refreshCount();
                    if (!bag->file->verify(&rows, area.table().writtenCount())) break;
                    if (!RowsSound(area, list, *bag, rows, orders)) {
                        health = BagHealth::Untrusted;
                        break;
                    }
                }
            if (!seen.empty()) health = tableFailed() ? BagHealth::TableDamaged : BagHealth::Untrusted;
        }
        area.close();
    } catch (const Break&) {
        health = tableFailed() ? BagHealth::TableDamaged : BagHealth::Untrusted;
    }
    return health;
}

bool OrdListAdd(WorkArea& area, std::string_view bagPath) {
    if (notOpen(area, "ORDLISTADD")) return false;
    Orders& o = of(area);
    std::string id = upper(os::FullPathName(bagPath));
    for (auto& b : o.bags)
        if (b->id == id) return true;
    if (!area.flush()) return false;
    auto bag = openBag(area, bagPath, false);
    if (!bag) return false;
    bool none = o.focus == 0;
    size_t before = o.orders.size();
    o.addBag(std::move(bag), area.table());
    area.table().refreshCount();
    o.repair(area);
    if (none && o.orders.size() > before) {
        o.focus = int(before) + 1;
        o.cursor = CdxCursor{};
        area.goTop();
    }
    return true;
}

void OrdListClear(WorkArea& area) {
    if (auto* o = dynamic_cast<Orders*>(area.orders())) {
        area.flush();
        o->closing(area);
    }
}

int OrdCount(WorkArea& area) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    return o ? int(o->orders.size()) : 0;
}

bool OrdSetFocus(WorkArea& area, int order) {
    Orders& o = of(area);
    if (order < 0 || order > int(o.orders.size())) return false;
    area.flush();
    o.focus = order;
    o.cursor = CdxCursor{};
    return true;
}

bool OrdSetFocus(WorkArea& area, std::string_view name) {
    int n = OrdNumber(area, name);
    return n > 0 && OrdSetFocus(area, n);
}

int OrdNumber(WorkArea& area) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    return o ? o->focus : 0;
}

int OrdNumber(WorkArea& area, std::string_view name) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    if (!o) return 0;
    std::string up = upper(trim(name));
    for (size_t i = 0; i < o->orders.size(); ++i)
        if (o->orders[i].tag->name() == up) return int(i) + 1;
    return 0;
}

std::string OrdName(WorkArea& area, int order) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->order(order) : nullptr;
    return x ? x->tag->name() : std::string();
}

std::string OrdKey(WorkArea& area, int order) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->order(order) : nullptr;
    return x ? x->tag->keyExpr() : std::string();
}

std::string OrdFor(WorkArea& area, int order) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->order(order) : nullptr;
    return x ? x->tag->forExpr() : std::string();
}

bool OrdIsUnique(WorkArea& area, int order) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->order(order) : nullptr;
    return x && x->tag->unique();
}

std::string OrdBagName(WorkArea& area, int order) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->order(order) : nullptr;
    return x ? x->bag->path : std::string();
}

void OrdCondSet(WorkArea& area, std::string_view forText, const Value& forBlock, bool currentOrder) {
    Orders& o = of(area);
    o.cond.text = std::string(forText);
    o.cond.block = forBlock;
    o.cond.current = currentOrder;
}

bool OrdCreate(WorkArea& area, std::string_view bagPath, std::string_view tagName, std::string_view keyText,
               const Value& keyBlock, bool unique) {
    if (notOpen(area, "ORDCREATE")) return false;
    Orders& o = of(area);
    auto cond = o.cond;
    o.cond = {};
    if (!area.flush()) return false;
    const std::string name = trim(tagName).empty() ? baseName(bagPath) : upper(trim(tagName)).substr(0, 10);

    // The key's type and length from its value on the current record (blank at end of file).
    Order draft;
    draft.key = Compile(keyText);
    const bool useBlock = keyBlock.isCallback();
    if (!draft.key && !useBlock) return false;
    Value sample = useBlock ? keyBlock.call() : draft.key->evaluate(&area);
    draft.type = typeOf(sample);
    int keyLength = keyLengthOf(sample);
    if (keyLength < 1 || keyLength > kMaxKeyLength) {
        Raise({.gen = EG_CREATE, .sub = SC_CREATE, .file = bagPath, .operation = "ORDCREATE",
               .description = "Invalid key length"});
        return false;
    }
    draft.keyLen = keyLength;
    draft.condKind = condKindFor(cond.text);
    draft.cond = draft.condKind == CondKind::Expr && !cond.block.isCallback() ? Compile(cond.text) : nullptr;
    draft.fast = fastKeyFor(area.table(), keyText);

    KeyBatch keys(keyLength);
    if (!o.collect(area, draft, keys, cond.block, cond.current, useBlock && !draft.fast.on, keyBlock)) return false;
    // Built over the focused order's records, the order holds some rows only by design.
    const std::optional<uint32_t> covers =
        cond.current && o.focused() ? std::nullopt : std::optional<uint32_t>(area.table().writtenCount());

    // The bag: one of this area's, another area's file, or a fresh one.
    const std::string full = os::FullPathName(bagPath);
    const std::string id = upper(full);
    Bag* bag = nullptr;
    for (auto& b : o.bags)
        if (b->id == id) bag = b.get();
    std::unique_ptr<Bag> added;
    CdxTag* tag = nullptr;
    if (!bag && openBags().count(id) == 0 && os::ShareCheck(full, os::Access::ReadWrite, os::Share::Exclusive) != os::ERROR_SHARING_VIOLATION) {
        // A fresh bag that no copy holds open is built whole under its scratch name and then takes
        // its name: a copy killed meanwhile leaves the old file or none, never half a bag. It is
        // held until it has its name: a copy starting meanwhile purges the scratch files nobody holds.
        const std::string aside = CdxFile::AsideName(full);
        {
            auto fresh = CdxFile::Create(aside, false);
            if (!fresh) return false;
            if (!fresh->buildTag(name, trim(keyText), cond.text, draft.type, unique, keys, covers)) {
                fresh.reset();
                os::DeleteFile(aside);
                return false;
            }
            if (const int err = fresh->takeName(full)) {
                fresh.reset();
                os::DeleteFile(aside);
                Raise({.gen = EG_CREATE, .sub = SC_CREATE, .os = err, .file = full, .operation = "ORDCREATE",
                       .description = "Create error"});
                return false;
            }
        }
        // Later commits write to the bag under its name: the name reaches the disk first.
        if (const int err = os::FlushFolder(full.substr(0, full.find_last_of("\\/") + 1))) {
            Raise({.gen = EG_WRITE, .sub = SC_WRITE, .os = err, .file = full, .operation = "ORDCREATE",
                   .description = "Write error"});
            return false;
        }
        added = openBag(area, bagPath, false);
        if (!added) return false;
        bag = added.get();
        tag = bag->file->findTag(name);
        if (!tag) return false;
    }
    if (!bag) {
        added = openBag(area, bagPath, openBags().count(id) == 0);
        if (!added) return false;
        bag = added.get();
    }
    if (!tag) tag = bag->file->buildTag(name, trim(keyText), cond.text, draft.type, unique, keys, covers);
    if (!tag) return false;
    if (added) o.bags.push_back(std::move(added));
    for (auto& x : o.orders)
        if (x.tag == tag) {  // replaced: set up again, without its old scope
            o.setUp(x, area.table());
            x.range = {};
            x.top = x.bottom = Value();
        }
    o.relist(area.table());
    for (size_t i = 0; i < o.orders.size(); ++i)
        if (o.orders[i].tag == tag) o.focus = int(i) + 1;
    o.cursor = CdxCursor{};
    area.goTop();
    return true;
}

void OrdScope(WorkArea& area, int which, const Value& value) {
    Orders& o = of(area);
    Order* x = o.focused();
    if (!x || which < 0 || which > 1) return;
    std::optional<std::string>& end = which == 0 ? x->range.top : x->range.bottom;
    (which == 0 ? x->top : x->bottom) = value;
    if (value.isNil())
        end.reset();
    else
        end = probeBytes(value, x->type, x->tag->keyLength());
}

Value OrdScopeValue(WorkArea& area, int which) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->focused() : nullptr;
    if (!x) return Value();
    return which == 0 ? x->top : x->bottom;
}

uint32_t OrdKeyNo(WorkArea& area) {
    if (!area.isOpen() || area.eof()) return 0;
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->focused() : nullptr;
    if (!x) return area.recNo();
    area.flush();
    return x->tag->keyNo({o->keyOf(area, *x), area.recNo()}, x->range);
}

uint32_t OrdKeyCount(WorkArea& area) {
    if (!area.isOpen()) return 0;
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->focused() : nullptr;
    if (!x) {
        area.table().refreshCount();
        return area.lastRec();
    }
    area.flush();
    return x->tag->keyCount(x->range);
}

bool OrdKeyGoto(WorkArea& area, uint32_t n) {
    if (!area.isOpen()) return false;
    auto* o = dynamic_cast<Orders*>(area.orders());
    Order* x = o ? o->focused() : nullptr;
    if (!x) return n >= 1 && n <= area.lastRec() && area.goTo(n);
    area.flush();
    for (bool changed = true; changed;) {  // a key moved between the step and the check: again
        CdxCursor c;
        if (!x->tag->keyGoto(n, x->range, c)) return false;
        o->cursor = c;
        if (!area.goTo(c.entry.recno)) return false;
        if (!o->checkReached(area, *x, c, &changed)) {
            area.goTo(0);
            return false;
        }
    }
    return true;
}

bool Seek(WorkArea& area, const Value& key, bool soft) {
    if (notOpen(area, "DBSEEK")) return false;
    Orders& o = of(area);
    o.found = false;
    Order* x = o.focused();
    if (!area.flush()) return false;
    if (!x) {
        area.goTo(area.lastRec() + 1);
        return false;
    }
    const std::string v = probeBytes(key, x->type, x->tag->keyLength());
    for (bool changed = true; changed;) {  // a key moved between the search and the check: again
        CdxCursor c;
        if (!x->tag->seek(v, soft, x->range, c)) {
            area.goTo(0);
            return false;
        }
        o.cursor = c;
        area.goTo(c.entry.recno);
        if (!o.checkReached(area, *x, c, &changed)) {
            area.goTo(0);
            return false;
        }
    }
    // A hidden record (deleted, in an order without the condition): on to the next visible one.
    if (GlobalSettings().deletedInvisible && area.deleted()) {
        area.skip(1);  // the hooks keep the cursor on the record reached
    }
    o.found = !area.eof() && o.cursor.entry.recno == area.recNo() &&
              o.cursor.entry.key.compare(0, v.size(), v) == 0;
    if (!o.found && !soft) area.goTo(0);
    return o.found;
}

bool Found(WorkArea& area) {
    auto* o = dynamic_cast<Orders*>(area.orders());
    return o && o->found;
}

bool Locate(WorkArea& area, const Value& condition, bool fromTop) {
    if (notOpen(area, "__DBLOCATE")) return false;
    Orders& o = of(area);
    o.found = false;
    if (fromTop) area.goTop();
    for (; !area.eof(); area.skip(1)) {
        if (condition.call().logical()) {
            o.found = true;
            return true;
        }
    }
    return false;
}

}  // namespace kolu::db
