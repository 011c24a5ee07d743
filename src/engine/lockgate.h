// The one place every lock-and-wait of this process passes, and what this process holds.
//
// Copies wait for one another only where a lock is refused and they try again (DBLOCK, DBAPP,
// DBOPEN, LockTogether) or block in the lock call (a table's or memo's append byte, an index
// file's writer and reader locks). A copy that waits while it holds a lock makes every copy that
// wants that lock wait too; when two copies each hold what the other waits for, both wait for
// good. So every wait takes its lock in one order, and the wait checks it here as it starts:
//
//   1. table locks, by table: the application's tables outermost first (SetLockOrder), a table it
//      does not name after those it names, by name; per table the file lock before its rows;
//   2. index locks (writer or reader), each held for one index operation;
//   3. append bytes, each held for one header or end-of-file update.
//
// A wait is in order when everything held comes before what it waits for; two locks of the same
// kind on different files never nest (an index lock under another file's index lock, an append
// byte under another append byte). Locks of one open never wait for each other (the same file's
// locks in one process): its file lock grants its rows at once, and a row wait gives back the
// open's row first, since an open holds one row at most (Table::lockRecord keeps that rule, and
// the check asserts it). A file lock asked while the same open holds a row is out of order (a
// copy holding another row of it would wait for us and we for it).
//
// What an out-of-order wait does is the build's (runtime/check.h's CheckFailed): the tests' build
// ends the process naming both locks; the farmer's writes that to the trace and goes on waiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolu::os {
class File;
}

namespace kolu::db {

class Table;

// The application's tables in lock order, outermost first (base names, upper case).
void SetLockOrder(std::vector<std::string> tables);

// What a wait is for.
enum class WaitFor {
    Row,          // a row of a shared open (DBLOCK)
    File,         // the file lock of a shared open (DBLOCK)
    Append,       // an append to a shared open, under its file lock or for its new row (DBAPP)
    Open,         // an open of a table another copy's sharing refuses (DBOPEN)
    Together,     // the file locks of several tables at once (LockTogether)
    AppendByte,   // a table's or memo's append byte
    IndexWriter,  // an index file's writer lock
    IndexReader,  // an index file's reader byte
};

// Checks a wait as it starts. open: the open that asks (Row, File, Append), or for Open the one
// the slot closes first (or null); file: the file of AppendByte and the index locks; path: the
// table an Open waits for.
void CheckWait(WaitFor kind, const Table* open, const os::File* file = nullptr, std::string_view path = {});
// Checks LockTogether's wait: the opens' file locks and those of files opened raw.
void CheckWaitTogether(const std::vector<const Table*>& opens, const std::vector<const os::File*>& files);

// For tests: called as every wait starts, on the thread that waits (null: none).
// A test's other side lets go there, knowing the wait has begun.
using WaitHook = void (*)(WaitFor kind, const os::File* file);
void SetWaitHook(WaitHook hook);

// The short locks (append bytes, index locks) this thread holds, as the lock calls take and
// release them: a file's lock taken again under a hold of the same file counts once more.
void InnerTaken(WaitFor kind, const os::File& file);
void InnerReleased(WaitFor kind, const os::File& file);

// Every table object of the process, as it is made and goes (Table's constructor and destructor).
void TableMade(const Table* table);
void TableGone(const Table* table);

// What an open holds, as the gate reads it (defined with Table, which this module does not include).
struct OpenLocks {
    std::string path;  // the table's full path
    bool shared = false;
    bool file = false;           // its file lock
    std::vector<uint32_t> rows;  // its row locks
    bool any() const { return shared && (file || !rows.empty()); }
};
OpenLocks LocksOf(const Table& open);

// A table lock this process holds ("row 3 of PRODUZIO", "the file lock of FASI"), "" for none.
std::string HeldTableLock();

// The name a table has in the lock order: its base name in upper case.
std::string LockName(std::string_view path);

}  // namespace kolu::db
