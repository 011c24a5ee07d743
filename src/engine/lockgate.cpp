// The lock order check of every wait, and the record of what this process holds.
#include "engine/lockgate.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/os/file.h"
#include "runtime/check.h"

namespace kolu::db {

namespace {

// Never destroyed: tables and index files held in static objects go after every static of ours.
std::vector<std::string>& Order() {
    static auto* tables = new std::vector<std::string>;
    return *tables;
}

std::mutex& TablesMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<const Table*>& Tables() {
    static auto* all = new std::vector<const Table*>;
    return *all;
}

// The short locks this thread holds, innermost last; they nest a few deep at most. Plain data, so
// that a hold released while the program ends finds it still there.
struct Inner {
    WaitFor kind;
    const os::File* file;
};
struct InnerHeld {
    Inner at[16];
    size_t count = 0;
    const Inner* begin() const { return at; }
    const Inner* end() const { return at + count; }
    bool empty() const { return count == 0; }
    const Inner& back() const { return at[count - 1]; }
};
thread_local InnerHeld tInner;
WaitHook gHook = nullptr;

// 0: table locks, 1: index locks, 2: append bytes.
int Tier(WaitFor kind) {
    switch (kind) {
    case WaitFor::AppendByte: return 2;
    case WaitFor::IndexWriter:
    case WaitFor::IndexReader: return 1;
    default: return 0;
    }
}

using Place = std::pair<size_t, std::string>;

// A table's place in the order: its rank among the named tables, then its name.
Place PlaceOf(std::string_view path) {
    std::string name = LockName(path);
    const auto& order = Order();
    const size_t rank = size_t(std::find(order.begin(), order.end(), name) - order.begin());
    return {rank, std::move(name)};
}

std::string FileName(std::string_view path) {
    const size_t slash = path.find_last_of("\\/");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : name) c = char(std::toupper((unsigned char)c));
    return name;
}

std::string HeldText(const OpenLocks& t) {
    if (t.file) return "the file lock of " + LockName(t.path);
    return "row " + std::to_string(t.rows.front()) + " of " + LockName(t.path);
}

std::string InnerText(WaitFor kind, const os::File& file) {
    const char* what = kind == WaitFor::AppendByte    ? "the append byte of "
                       : kind == WaitFor::IndexWriter ? "the index writer lock of "
                                                      : "the index reader lock of ";
    return what + FileName(file.path());
}

std::string WantedText(WaitFor kind, const std::string& table) {
    switch (kind) {
    case WaitFor::Row: return "a row of " + table;
    case WaitFor::File: return "the file lock of " + table;
    case WaitFor::Append: return "an append to " + table;
    case WaitFor::Open: return "the open of " + table;
    default: return "the file locks of " + table;
    }
}

void Fail(const std::string& wanted, const std::string& held) {
    CheckFailed("lock order: waiting for " + wanted + " while holding " + held, __FILE__, __LINE__);
}

struct Held {
    const Table* open;
    OpenLocks locks;
};

std::vector<Held> Holding() {
    std::vector<Held> held;
    std::lock_guard<std::mutex> hold(TablesMutex());
    for (const Table* t : Tables())
        if (OpenLocks l = LocksOf(*t); l.any()) held.push_back({t, std::move(l)});
    return held;
}

// A wait for table locks at `wanted`: every short lock stands in its way, and every table lock
// but the asking open's own (see the header) and those granted at once (granted()).
template <class Granted>
void CheckTables(const Place& wanted, const std::string& wantedText, const Granted& granted) {
    if (!tInner.empty()) {
        Fail(wantedText, InnerText(tInner.back().kind, *tInner.back().file));
        return;
    }
    for (const Held& h : Holding()) {
        if (h.locks.rows.size() > 1) {
            CheckFailed("lock order: one open holds " + std::to_string(h.locks.rows.size()) + " rows of " +
                            LockName(h.locks.path),
                        __FILE__, __LINE__);
            return;
        }
        if (granted(h) || PlaceOf(h.locks.path) < wanted) continue;
        Fail(wantedText, HeldText(h.locks));
        return;
    }
}

}  // namespace

void SetLockOrder(std::vector<std::string> tables) { Order() = std::move(tables); }

std::string LockName(std::string_view path) {
    std::string name = FileName(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

void SetWaitHook(WaitHook hook) { gHook = hook; }

void CheckWait(WaitFor kind, const Table* open, const os::File* file, std::string_view path) {
    if (gHook) gHook(kind, file);
    if (Tier(kind) > 0) {
        for (const Inner& i : tInner) {
            // The same file's locks in one process never wait for each other.
            if (Tier(i.kind) < Tier(kind) || i.file == file) continue;
            Fail(InnerText(kind, *file), InnerText(i.kind, *i.file));
            return;
        }
        return;
    }
    if (kind == WaitFor::Open) {
        // open: the table the slot lets go for the new one, if any.
        CheckTables(PlaceOf(path), WantedText(kind, LockName(path)), [&](const Held& h) { return h.open == open; });
        return;
    }
    // Exclusive opens and the open's own file lock grant every lock at once (an append under the
    // file lock waits only for the append byte, checked as it is taken).
    if (!open) return;
    const OpenLocks asking = LocksOf(*open);
    if (!asking.shared || asking.file) return;
    CheckTables(PlaceOf(asking.path), WantedText(kind, LockName(asking.path)), [&](const Held& h) {
        // A row wait gives back the open's row first; an append runs under the open's own locks.
        return h.open == open && kind != WaitFor::File;
    });
}

void CheckWaitTogether(const std::vector<const Table*>& opens, const std::vector<const os::File*>& files) {
    std::vector<std::string> paths;
    for (const Table* t : opens) paths.push_back(LocksOf(*t).path);
    for (const os::File* f : files) paths.push_back(f->path());
    if (paths.empty()) return;
    Place first = PlaceOf(paths.front());
    std::string names;
    for (const std::string& p : paths) {
        first = std::min(first, PlaceOf(p));
        names += (names.empty() ? "" : ", ") + LockName(p);
    }
    CheckTables(first, WantedText(WaitFor::Together, names), [&](const Held& h) {
        return h.locks.file && std::find(opens.begin(), opens.end(), h.open) != opens.end();
    });
}

void InnerTaken(WaitFor kind, const os::File& file) {
    if (tInner.count < std::size(tInner.at)) tInner.at[tInner.count++] = {kind, &file};
}

void InnerReleased(WaitFor kind, const os::File& file) {
    for (size_t i = tInner.count; i-- > 0;)
        if (tInner.at[i].kind == kind && tInner.at[i].file == &file) {
            std::copy(tInner.at + i + 1, tInner.at + tInner.count, tInner.at + i);
            --tInner.count;
            return;
        }
}

void TableMade(const Table* table) {
    std::lock_guard<std::mutex> hold(TablesMutex());
    Tables().push_back(table);
}

void TableGone(const Table* table) {
    std::lock_guard<std::mutex> hold(TablesMutex());
    auto& all = Tables();
    all.erase(std::remove(all.begin(), all.end(), table), all.end());
}

std::string HeldTableLock() {
    const std::vector<Held> held = Holding();
    return held.empty() ? std::string() : HeldText(held.front().locks);
}

}  // namespace kolu::db
