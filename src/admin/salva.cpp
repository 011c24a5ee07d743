// Backup and restore of the tables.
//
// A restore moves through these states; only the swap changes the tables, as one change that a
// copy starting after a crash completes or undoes (the swap and its journal: core/scratch.h):
//
//   listed     the archive opens and lists consistently; table entries chosen, others counted;
//              an archive without tables is refused, and one whose table entries need more than
//              the free space: what a restore inflates, and so its time, is bounded by the disk
//   settled    a restore left unfinished in the data folder is completed or undone first
//   checked    each inflated into a scratch folder of the data folder (7z: one run for them all),
//              size and CRC checked, and every table opened there by the engine
//   held       every table to replace that exists is open exclusively here
//   swapped    each new file has taken its table's name and the bag it outdates is gone; the old
//              files stand in the scratch folder; or, after a failure, every old file is back
//   done       handles closed; the scratch folder and the old files erased
#include "admin/salva.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "admin/usrconfig.h"
#include "admin/ziparch.h"
#include "core/errorsys.h"
#include "core/scratch.h"
#include "core/taso.h"
#include "core/win32api.h"
#include "core/trace.h"
#include "engine/lockscheme.h"
#include "engine/table.h"
#include "engine/workarea.h"
#include "platform/kit/files.h"
#include "platform/kit/seam.h"
#include "platform/kit/win.h"
#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
#include "runtime/cp1252.h"
#include "runtime/error.h"
#include "runtime/numtext.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace os = kolu::os;
using kolu::Value;

namespace {

const char* const kFilter = "File ZIP (*.zip)|*.zip";

int gSkipped = 0;

bool Logical(const Value& v, bool byDefault) { return v.isLogical() ? v.logical() : byDefault; }
std::string Text(const Value& v, const std::string& byDefault) { return v.isText() ? v.text() : byDefault; }

std::optional<std::string> PasswordFor(const Value& lPassword, const Value& cPassword) {
    if (!Logical(lPassword, false)) return std::nullopt;
    return Text(cPassword, kolu::GlobalSettings().archivePassword);
}

std::string NamePart(const std::string& name) {
    const size_t cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The name an entry is stored under with folders: the path without its drive and leading
// separators, "/" between folders.
std::string StoredPath(const std::string& name) {
    std::string path = name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
    for (char& c : path)
        if (c == '\\') c = '/';
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    return path;
}

// ---- backup ---------------------------------------------------------------------------------

double gLockWindow = 0;
std::vector<std::string> gDamaged;
std::vector<std::string> gLeftOut;
std::string gRestoreNote;
uint64_t gMemoryBudget = kolu::kBackupMemoryBudget;

// The copies a backup compresses, taken from the files at one moment. They lie in the session
// folder (the data folder when there is no session) under temporary names and stay open until
// they are erased with the snapshot, so that no purge of a copy starting meanwhile takes them; a
// copy killed in the middle leaves only temporary files that the next start purges. With bare
// names (for the outside archiver, which stores the names it finds) each copy bears its file's bare
// name in a scratch folder beside the session folder, the second file of a name in a second one.
// Only regular files are read: everything is opened under the plain-files rule.
class Snapshot {
public:
    explicit Snapshot(bool bareNames = false) : bareNames_(bareNames) {}
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
        for (size_t i = 0; i < copies_.size(); ++i) {
            copies_[i]->close();
            os::DeleteFile(paths_[i]);
        }
    }

    // Copies every file of the list: each table as its header counts it (with its memo file when
    // that is listed too) under its file lock, all locks held together; the other files whole.
    // A table the engine cannot read (damaged, or not a table of its kind) is copied whole under
    // its file-lock range, taken with the others. False when a copy cannot be written; other
    // failures break through the error handler after its message.
    bool take(const std::vector<std::string>& aFiles);
    // The copy of the list's i-th file.
    const std::string& copyOf(size_t i) const { return paths_[source_[i]]; }
    // The bare names of the tables copied as their bytes are, in locking order.
    const std::vector<std::string>& unreadable() const { return unreadable_; }

private:
    // A new empty copy of the file, or -1.
    int add(const std::string& file);

    bool bareNames_;
    std::vector<std::unique_ptr<kolu::ScratchFolder>> folders_;  // removed after the copies in them
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<os::File>> copies_;
    std::vector<size_t> source_;  // per listed file, its copy
    std::vector<std::string> unreadable_;
};

int Snapshot::add(const std::string& file) {
    static unsigned counter = 0;
    std::string path;
    if (!bareNames_) {
        path = SETTEMP() + "\x7F" "SNAP" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    } else {
        const std::string name = NamePart(file);
        size_t k = 0;
        for (const std::string& p : paths_) k += os::SameName(NamePart(p), name);
        while (folders_.size() <= k) {
            folders_.push_back(std::make_unique<kolu::ScratchFolder>());
            if (!folders_.back()->Create(SETTEMP().empty() ? std::string() : os::TempFolder())) return -1;
        }
        path = folders_[k]->Path() + "\\" + name;
    }
    auto copy = std::make_unique<os::File>();
    if (!copy->open(path, os::Access::ReadWrite, os::Share::DenyNone, os::Disposition::CreateNew)) return -1;
    paths_.push_back(copy->path().empty() ? path : copy->path());
    copies_.push_back(std::move(copy));
    return int(copies_.size()) - 1;
}

// Opens a table for the snapshot in the current slot; false, without a message, when the engine
// refuses it as damaged. Any other failure goes to the error handler as usual.
bool OpenReadable(const std::string& path, const std::string& alias) {
    bool damaged = false;
    kolu::ErrorHandlerScope handler;
    handler.install([&](kolu::ErrorObject& e) -> Value {
        if (e.GenCode != kolu::EG_CORRUPTION && e.SubCode != 1012) return handler.passOn(e);
        damaged = true;
        throw kolu::Break{};
    });
    try {
        DBOPEN(true, "", path, alias, true, true);
    } catch (const kolu::Break&) {
        if (!damaged) throw;
        DBCLOSE(alias);
        return false;
    }
    return true;
}

// The bytes of a file, whole as far as its size when the copy begins (a file that others keep
// writing has no end): one that no table owns, or a table the engine cannot read.
bool CopyWhole(os::File& in, const kolu::db::Table::CopySink& to) {
    const int64_t size = in.size();
    if (size < 0) return false;
    std::vector<char> buffer(1 << 20);
    for (uint64_t done = 0; done < uint64_t(size);) {
        const int64_t got = in.readAt(buffer.data(), size_t(std::min<uint64_t>(buffer.size(), uint64_t(size) - done)), done);
        if (got < 0) return false;
        if (got == 0) return true;  // cut short meanwhile
        if (!to(buffer.data(), size_t(got), done)) return false;
        done += uint64_t(got);
    }
    return true;
}

bool CopyWhole(const std::string& from, const kolu::db::Table::CopySink& to) {
    os::File in;
    if (!in.open(from, os::Access::Read, os::Share::DenyNone)) return false;
    return CopyWhole(in, to);
}

namespace {

// The distinct full names of the files listed (source: each listed name's place among them), and
// the tables (".DBF") among them in the order of their full names, the order every backup locks them.
std::vector<std::string> DistinctFiles(const std::vector<std::string>& aFiles, std::vector<size_t>& source,
                                       std::vector<size_t>& tables) {
    std::vector<std::string> full;
    for (const std::string& name : aFiles) {
        const std::string path = os::FullPathName(name);
        size_t at = 0;
        while (at < full.size() && !os::SameName(full[at], path)) ++at;
        if (at == full.size()) full.push_back(path);
        source.push_back(at);
    }
    for (size_t i = 0; i < full.size(); ++i)
        if (UPPER(CFILEEXT(full[i])) == "DBF") tables.push_back(i);
    std::sort(tables.begin(), tables.end(),
              [&](size_t a, size_t b) { return os::UpperName(full[a]) < os::UpperName(full[b]); });
    return full;
}

// The tables of a copy, open until it ends: in slots where the engine reads them, else (refused)
// as plain files for their lock and their bytes.
struct CopiedTables {
    std::vector<std::string> aliases;
    std::vector<int> slots;         // per readable table
    std::vector<size_t> readable, raw;
    std::vector<std::unique_ptr<os::File>> rawFiles;  // per raw table
    kolu::db::SlotGuard back;

    ~CopiedTables() {
        for (const std::string& a : aliases) DBCLOSE(a);
    }
    // False when a table can be opened neither way; unreadable gets the bare names of the raw ones.
    bool open(const std::vector<std::string>& full, const std::vector<size_t>& tables,
              std::vector<std::string>& unreadable) {
        for (size_t t : tables) {
            aliases.push_back(GETNEWALIAS());
            if (OpenReadable(full[t], aliases.back())) {
                slots.push_back(kolu::db::CurrentSlot());
                readable.push_back(t);
                continue;
            }
            auto file = std::make_unique<os::File>();
            if (!file->open(full[t], os::Access::Read, os::Share::DenyNone)) return false;
            raw.push_back(t);
            rawFiles.push_back(std::move(file));
            unreadable.push_back(NamePart(full[t]));
        }
        return true;
    }
    // Per file, the listed file that is its readable table's memo (-1: none); owned marks the files
    // the tables' copies carry, which are then not copied on their own.
    std::vector<int> memos(const std::vector<std::string>& full, std::vector<bool>& owned) const {
        std::vector<int> memoOf(full.size(), -1);
        for (size_t k = 0; k < readable.size(); ++k) {
            owned[readable[k]] = true;
            const kolu::db::MemoFile* memo = kolu::db::Area(slots[k])->table().memo();
            if (!memo) continue;
            for (size_t i = 0; i < full.size(); ++i) {
                if (!owned[i] && os::SameName(full[i], memo->path())) {
                    memoOf[readable[k]] = int(i);
                    owned[i] = true;
                }
            }
        }
        return memoOf;
    }
};

// Where the copies' bytes go under the locks: into memory, up to a budget, since reading is quick
// while writing the copies may have to wait for the disk; past the budget straight to their files.
class HeldBytes {
public:
    explicit HeldBytes(std::vector<std::unique_ptr<os::File>>& copies) : copies_(copies), held_(copies.size()) {
        for (size_t i = 0; i < copies.size(); ++i)
            sinks_.push_back([this, i](const char* data, size_t length, uint64_t offset) { return put(i, data, length, offset); });
    }
    kolu::db::Table::CopySink& sink(size_t i) { return sinks_[i]; }
    // Writes what memory held to the copies, once the locks are given back.
    bool writeOut() {
        bool ok = true;
        for (size_t i = 0; ok && i < held_.size(); ++i) {
            if (!held_[i].direct && !held_[i].bytes.empty()) ok = copies_[i]->writeAt(held_[i].bytes.data(), held_[i].bytes.size(), 0);
            held_[i].bytes = std::string();
        }
        return ok;
    }

private:
    struct Held {
        std::string bytes;
        bool direct = false;  // written to its file as it comes
    };
    bool put(size_t i, const char* data, size_t length, uint64_t offset) {
        Held& h = held_[i];
        if (!h.direct && offset == h.bytes.size() && inMemory_ + length <= gMemoryBudget) {
            h.bytes.append(data, length);
            inMemory_ += length;
            return true;
        }
        if (!h.direct) {
            if (!h.bytes.empty() && !copies_[i]->writeAt(h.bytes.data(), h.bytes.size(), 0)) return false;
            inMemory_ -= h.bytes.size();
            h.bytes = std::string();
            h.direct = true;
        }
        return copies_[i]->writeAt(data, length, offset);
    }

    std::vector<std::unique_ptr<os::File>>& copies_;
    std::vector<Held> held_;
    std::vector<kolu::db::Table::CopySink> sinks_;
    uint64_t inMemory_ = 0;
};

}  // namespace

bool Snapshot::take(const std::vector<std::string>& aFiles) {
    // The folder's entries are others' to plant: no link is followed, only regular files are read.
    os::PlainFilesScope plain;
    std::vector<size_t> order;
    const std::vector<std::string> full = DistinctFiles(aFiles, source_, order);
    for (size_t i = 0; i < full.size(); ++i)
        if (add(full[i]) < 0) return false;
    CopiedTables tables;
    if (!tables.open(full, order, unreadable_)) return false;
    std::vector<bool> owned(full.size(), false);
    const std::vector<int> memoOf = tables.memos(full, owned);
    HeldBytes held(copies_);

    std::vector<os::File*> rawLocks;
    for (const auto& f : tables.rawFiles) rawLocks.push_back(f.get());
    kolu::LockTogether(tables.slots, rawLocks);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (size_t k = 0; ok && k < tables.readable.size(); ++k) {
        const size_t t = tables.readable[k];
        ok = kolu::db::Area(tables.slots[k])->table().copyCounted(held.sink(t), memoOf[t] >= 0 ? &held.sink(size_t(memoOf[t])) : nullptr);
    }
    for (size_t k = 0; ok && k < tables.raw.size(); ++k) {
        ok = CopyWhole(*tables.rawFiles[k], held.sink(tables.raw[k]));
        owned[tables.raw[k]] = true;
    }
    for (size_t i = 0; ok && i < full.size(); ++i)
        if (!owned[i]) ok = CopyWhole(full[i], held.sink(i));
    for (int slot : tables.slots) kolu::db::Area(slot)->unlockAll();
    for (os::File* f : rawLocks) f->unlock(kolu::db::lockscheme::kFileStart, kolu::db::lockscheme::kFileLength);
    gLockWindow = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || !held.writeOut()) return false;

    // The archive keeps the files' own times.
    for (size_t i = 0; i < full.size(); ++i) {
        uint64_t fileTime = 0;
        if (os::GetLastWriteTime(full[i], fileTime)) os::SetLastWriteTime(paths_[i], fileTime);
    }
    return true;
}

// ---- restore --------------------------------------------------------------------------------

struct Chosen {
    std::string name;  // the bare name, in the data folder
    kolu::ziparch::Entry entry;
};

// What a restore takes from an archive: the chosen tables, and every table entry in archive order
// with the chosen table it becomes, or -1 when a later entry of its name replaces it.
struct Choice {
    std::vector<Chosen> chosen;
    std::vector<std::pair<kolu::ziparch::Entry, int>> tables;
};

// Table entries by bare name (a later entry of the same name wins); the others are counted.
Choice ChooseTables(const std::vector<kolu::ziparch::Entry>& entries, int& skipped) {
    Choice c;
    for (const kolu::ziparch::Entry& e : entries) {
        const std::string name = kolu::ziparch::BareName(e.name);
        if (name.empty() || !os::MatchesMask(name, "*.DB?")) {
            ++skipped;
            continue;
        }
        int at = int(c.chosen.size());
        for (size_t i = 0; i < c.chosen.size(); ++i)
            if (os::SameName(c.chosen[i].name, name)) at = int(i);
        if (at < int(c.chosen.size())) {
            ++skipped;
            for (auto& t : c.tables)
                if (t.second == at) t.second = -1;
            c.chosen[size_t(at)] = Chosen{name, e};
        } else {
            c.chosen.push_back(Chosen{name, e});
        }
        c.tables.emplace_back(e, at);
    }
    return c;
}

const char* const kAnnulled = ";Ripristino annullato: nessun archivio è stato modificato.";

// A table file ends below the lock bytes every copy locks (engine/lockscheme.h).
constexpr uint64_t kLargestTable = kolu::db::lockscheme::kRecordBase;

// Why an entry was refused, naming it as the archive does.
std::string EntryRefusal(kolu::ziparch::Failure why, const kolu::ziparch::Entry& e) {
    const std::string name = UPPER(kolu::ziparch::BareName(e.name).empty() ? e.name : kolu::ziparch::BareName(e.name));
    if (why == kolu::ziparch::Failure::Write)
        return "Errore di scrittura sul disco durante il ripristino del file " + name + "." + kAnnulled;
    return "Il file " + name + " dell'archivio è danneggiato" + (e.encrypted ? " o la password non è corretta." : ".") +
           kAnnulled;
}

// The bytes the table entries take on the disk, each at least a block; the 7z path inflates the
// replaced ones too. "" when they fit the free space and each fits a table file, else why not.
std::string SpaceRefusal(const Choice& c, const std::optional<std::string>& password) {
    uint64_t need = 8192;
    for (const auto& [e, at] : c.tables) {
        const std::string name = UPPER(kolu::ziparch::BareName(e.name));
        if (e.encrypted && !password) return "Il file " + name + " dell'archivio è protetto da una password." + kAnnulled;
        if (e.size >= kLargestTable)
            return "Il file " + name + " dell'archivio è troppo grande per essere una tabella." + kAnnulled;
        need += (e.size + 4095) / 4096 * 4096;
    }
    int error = 0;
    const uint64_t free = os::DiskFreeSpace(os::CurrentFolder(), &error);
    if (error != 0 || need <= free) return "";
    auto bytes = [](uint64_t n) { return ALLTRIM(NSTR(Value(double(n)))); };
    return "Spazio su disco insufficiente: le tabelle dell'archivio richiedono " + bytes(need) + " byte, ne restano " +
           bytes(free) + "." + kAnnulled;
}

enum class Hold { Held, Busy, Failed };

// Opens every target that exists exclusively (a missing one stays closed); all or nothing, so that
// two copies restoring at once cannot each hold half and wait for the other. Each is reached through
// the data folder's handle: a link planted under a table's name is refused, never followed.
Hold TryHold(const os::Folder& data, const std::vector<Chosen>& chosen, std::vector<os::File>& held,
             std::string& refused) {
    held = std::vector<os::File>(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (held[i].open(data, chosen[i].name, os::Access::Read, os::Share::Exclusive, os::Disposition::OpenExisting) ||
            held[i].lastError() == os::ERROR_FILE_NOT_FOUND)
            continue;
        const int error = held[i].lastError();
        for (os::File& f : held) f.close();
        if (error == os::ERROR_SHARING_VIOLATION) return Hold::Busy;
        refused = chosen[i].name;
        return Hold::Failed;
    }
    return Hold::Held;
}

// Why a table of the data folder could not be held: a link, or anything but a plain file, under
// its name; else it could not be opened.
std::string HoldRefusal(const os::Folder& data, const std::string& name) {
    const os::EntryType type = data.entryType(name);
    if (type == os::EntryType::Link)
        return "Il file " + UPPER(name) + " della cartella dei dati è un collegamento: non viene sostituito." + kAnnulled;
    if (type != os::EntryType::File)
        return "Il file " + UPPER(name) + " della cartella dei dati non è un file ordinario: non viene sostituito." +
               kAnnulled;
    return "Impossibile aprire il file " + UPPER(name) + " della cartella dei dati." + kAnnulled;
}

// As the table opens do: while another copy has a table open, "Spegnere tutti i terminali..." with
// the active window disabled, until every table is free.
bool HoldTables(const os::Folder& data, const std::vector<Chosen>& chosen, std::vector<os::File>& held,
                std::string& message) {
    std::string refused;
    Hold state = TryHold(data, chosen, held, refused);
    if (state == Hold::Failed) message = HoldRefusal(data, refused);
    if (state != Hold::Busy) return state == Hold::Held;
    const Value remembered = CURMSG();
    const bool reopen = remembered.isText() && !remembered.text().empty();
    HWND hActive = GetActiveWindow();
    EnableWindow(hActive, false);
    if (reopen) POPMSG();
    POPMSG("Spegnere tutti i terminali...", Value(), "Attenzione");
    do {
        SYSREFRESH();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = TryHold(data, chosen, held, refused);
    } while (state == Hold::Busy);
    POPMSG();
    if (reopen) POPMSG(remembered.text());
    EnableWindow(hActive, true);
    return state == Hold::Held || (message = HoldRefusal(data, refused), false);
}

// The engine's verdict on the new tables, each opened where it lies in the scratch folder (beside
// its memo file): "" when every one opens, else the message of the first refusal, naming the file
// as the archive does.
std::string CheckTables(const kolu::ScratchFolder& scratch, const std::vector<Chosen>& chosen) {
    for (const Chosen& c : chosen) {
        if (!os::MatchesMask(c.name, "*.DBF")) continue;
        std::optional<kolu::ErrorObject> refusal;
        {
            const kolu::ErrorHandlerScope handler([&refusal](kolu::ErrorObject& e) {
                if (!refusal) refusal = e;
                return Value(false);
            });
            kolu::db::Table table;
            table.open(scratch.Held(), "\x7F" + c.name, false, true);
            table.close();
        }
        if (!refusal) continue;
        std::string name = NamePart(refusal->FileName);
        if (!name.empty() && name[0] == '\x7F') name.erase(0, 1);
        refusal->FileName = name.empty() ? c.name : name;
        const std::string text = kolu::DiskErrorText(*refusal);
        return text.empty() ? "Il file " + UPPER(refusal->FileName) + " risulta corrotto." : text;
    }
    return "";
}

// Inflates the chosen entries into the new files (open, empty); "" only when each came out whole,
// its stored size and CRC, else why not.
using Extractor = std::function<std::string(const std::string& cZip, const Choice& c, std::vector<os::File>& fresh,
                                            const std::optional<std::string>& password)>;

// The zip reader's extraction.
std::string ExtractWithZipReader(const std::string& cZip, const Choice& c, std::vector<os::File>& fresh,
                                 const std::optional<std::string>& password) {
    std::vector<kolu::ziparch::Extraction> jobs;
    for (size_t i = 0; i < c.chosen.size(); ++i)
        jobs.push_back({c.chosen[i].entry.index, c.chosen[i].entry.size, c.chosen[i].entry.crc, fresh[i].nativeHandle()});
    kolu::ziparch::Failed failed;
    if (kolu::ziparch::ExtractEntries(cZip, jobs, password, &failed)) return "";
    return EntryRefusal(failed.why, c.chosen[failed.job].entry);
}

// Lists the archive, chooses its tables and checks them against the disk; false with the message
// to show when the archive cannot be restored.
bool Plan(const std::string& cZip, const std::optional<std::string>& password, int& skipped, std::string& message,
          Choice& c) {
    const std::optional<std::vector<kolu::ziparch::Entry>> entries = kolu::ziparch::ListArchive(cZip);
    if (!entries) {
        message = "Il file " + cZip + " non è un archivio ZIP o è danneggiato." + kAnnulled;
        return false;
    }
    c = ChooseTables(*entries, skipped);
    if (c.chosen.empty()) {
        message = "Il file " + cZip + " non contiene archivi da ripristinare.";
        return false;
    }
    message = SpaceRefusal(c, password);
    return message.empty();
}

// Restores the tables of an archive, each entry brought out by extract; false with the message to
// show ("" for the general one).
bool RestoreTables(const std::string& cZip, const std::optional<std::string>& password, int& skipped,
                   std::string& message, const Extractor& extract) {
    Choice c;
    if (!Plan(cZip, password, skipped, message, c)) return false;
    const std::vector<Chosen>& chosen = c.chosen;
    // A restore of this copy or of another one left unfinished is settled first.
    if (const std::vector<std::string> problems = kolu::PurgeScratchFolders(""); !problems.empty()) {
        message = problems.front();
        return false;
    }
    const std::string cannotWrite = std::string("Impossibile scrivere nella cartella dei dati.") + kAnnulled;
    kolu::ScratchFolder scratch;
    if (!scratch.Create()) return message = cannotWrite, false;
    std::vector<os::File> fresh(chosen.size());
    // Others can swap the scratch folder for a link at any moment: every file in it is reached
    // through its handle.
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (!scratch.Open(fresh[i], chosen[i].name, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateNew))
            return message = cannotWrite, false;
    }
    message = extract(cZip, c, fresh, password);
    if (!message.empty()) return false;
    for (os::File& f : fresh) {
        if (!f.sync()) return message = cannotWrite, false;
        f.close();
    }
    message = CheckTables(scratch, chosen);
    if (!message.empty()) {
        message += kAnnulled;
        return false;
    }

    for (size_t i = 0; i < chosen.size(); ++i)
        if (!scratch.Open(fresh[i], chosen[i].name, os::Access::Read, os::Share::Exclusive)) return false;
    std::vector<os::File> held;
    os::Folder data;
    if (data.open(os::CurrentFolder()) != 0 || !HoldTables(data, chosen, held, message)) return false;
    std::vector<kolu::SwapFile> swap;
    for (size_t i = 0; i < chosen.size(); ++i)
        swap.push_back({chosen[i].name, &fresh[i], &held[i], chosen[i].entry.size, chosen[i].entry.crc,
                        kolu::BagOf(chosen[i].name)});
    const kolu::SwapOutcome outcome = kolu::SwapFiles(scratch, swap, message);
    for (size_t i = 0; i < chosen.size(); ++i) {
        held[i].close();
        fresh[i].close();
    }
    return outcome == kolu::SwapOutcome::Done;
}

}  // namespace

std::string kolu::DefaultArchiveName() {
    return "Salvataggio archivi " + CFILENOEXT(GETMODULEFILENAME()) + " del " + STRTRAN(DTOC(os::Today()), "/") + ".zip";
}

// The switches "-hide" (no progress window) and the quotes around names belong to the library's
// command text and have no place in 7z's arguments; "--" ends the switches, so that no name is
// taken for one. The password is not among them: 7z asks for it on its standard input.
std::vector<std::string> kolu::Zip7Arguments(const std::string& cZip, const std::vector<std::string>& aFiles,
                                             bool lPassword) {
    std::vector<std::string> args{"a", "-mm=PPMd", "-ssw"};
    if (lPassword) args.push_back("-p");
    args.push_back("--");
    args.push_back(os::HostPath(cZip));
    for (const std::string& f : aFiles) args.push_back(os::HostPath(f));
    return args;
}

// The entries to the standard output ("-so"), one after another in archive order, named exactly
// ("-spd": no wildcards, no list files).
// 7z asks for a password only when the entry is encrypted, so none is named here.
std::vector<std::string> kolu::Unzip7Arguments(const std::string& cZip, const std::vector<std::string>& aEntries) {
    std::vector<std::string> args{"e", "-so", "-spd", "--", os::HostPath(cZip)};
    for (const std::string& e : aEntries) args.push_back(kolu::Cp1252ToUtf8(e));
    return args;
}

int kolu::LastRestoreSkipped() { return gSkipped; }

double kolu::LastBackupLockWindow() { return gLockWindow; }

const std::vector<std::string>& kolu::LastBackupDamaged() { return gDamaged; }

const std::vector<std::string>& kolu::LastBackupLeftOut() { return gLeftOut; }

const std::string& kolu::LastRestoreNote() { return gRestoreNote; }

void kolu::SetBackupMemoryBudget(uint64_t bytes) { gMemoryBudget = bytes; }

namespace {
std::function<void(bool)>& RestoreMaintenance() {
    static std::function<void(bool)> maintenance;
    return maintenance;
}
}  // namespace

void kolu::SetRestoreMaintenance(std::function<void(bool lAsk)> maintenance) {
    RestoreMaintenance() = std::move(maintenance);
}

namespace {

// The system's program folders: the archiver is never looked for on PATH, whose entries may be
// empty (the current folder, which is the data folder) or name folders that others can write.
const char* const kProgramFolders[] = {"/usr/local/bin", "/usr/bin", "/bin"};

std::optional<std::string>& SevenZipOverride() {
    static std::optional<std::string> program;
    return program;
}

// The archiver's absolute path, looked for once; "" when the machine has none.
std::string SevenZipProgram() {
    if (SevenZipOverride()) return *SevenZipOverride();
    static const std::string found = [] {
        for (const char* folder : kProgramFolders) {
            const std::string path = std::string(folder) + "/7z";
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0) return path;
        }
        return std::string();
    }();
    return found;
}

// Cuts 7z's output, the entries one after another in archive order, at the listed sizes: each
// piece is held to its entry's size and CRC, and a chosen one written to its new file.
class EntryStream {
public:
    EntryStream(const std::vector<std::pair<kolu::ziparch::Entry, int>>& entries, std::vector<os::File>& fresh)
        : entries_(entries), fresh_(fresh) {}
    // False, with the refusal, at the first entry that does not come out whole.
    bool take(const char* data, size_t length) {
        while (length > 0) {
            if (!ended()) return false;
            if (k_ == entries_.size()) return fail(kolu::ziparch::Failure::Damaged, entries_.size() - 1);
            const auto& [entry, at] = entries_[k_];
            const size_t part = size_t(std::min<uint64_t>(length, entry.size - done_));
            if (at >= 0 && !fresh_[size_t(at)].writeAt(data, part, done_)) return fail(kolu::ziparch::Failure::Write, k_);
            crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), uInt(part));
            done_ += part;
            data += part;
            length -= part;
        }
        return true;
    }
    // After the run: "" when every entry came out whole, else why not.
    std::string finish(bool ran) {
        if (refusal_.empty() && (!ended() || k_ != entries_.size() || !ran))
            fail(kolu::ziparch::Failure::Damaged, std::min(k_, entries_.size() - 1));
        return refusal_;
    }

private:
    // Steps past every entry whose bytes are all in; false when one of them is not whole.
    bool ended() {
        while (k_ < entries_.size() && done_ == entries_[k_].first.size) {
            if (uint32_t(crc_) != entries_[k_].first.crc) return fail(kolu::ziparch::Failure::Damaged, k_);
            ++k_;
            done_ = 0;
            crc_ = crc32(0L, Z_NULL, 0);
        }
        return true;
    }
    bool fail(kolu::ziparch::Failure why, size_t k) {
        if (refusal_.empty()) refusal_ = EntryRefusal(why, entries_[k].first);
        return false;
    }

    const std::vector<std::pair<kolu::ziparch::Entry, int>>& entries_;
    std::vector<os::File>& fresh_;
    size_t k_ = 0;
    uint64_t done_ = 0;
    uLong crc_ = crc32(0L, Z_NULL, 0);
    std::string refusal_;
};

// The most bytes of entry names one run of 7z is given, well within what a program's arguments
// may hold; a real folder's tables take a small part of it.
constexpr size_t kArgumentBytes = 1 << 20;

// 7z's extraction: one run brings out every table entry, named exactly, on its output, in archive
// order (an archive whose names are too many for one command line takes one run per share of them).
std::string ExtractWithSevenZip(const std::string& cZip, const Choice& c, std::vector<os::File>& fresh,
                                const std::optional<std::string>& password) {
    for (size_t from = 0; from < c.tables.size();) {
        std::vector<std::string> names;
        std::set<std::string> named;
        size_t bytes = 0;
        for (; from < c.tables.size() && (names.empty() || bytes + c.tables[from].first.name.size() < kArgumentBytes);
             ++from) {
            const std::string& name = c.tables[from].first.name;
            if (named.insert(name).second) names.push_back(name);
            bytes += name.size() + 1;
        }
        // Every entry of a name given comes out, wherever it lies.
        std::vector<std::pair<kolu::ziparch::Entry, int>> run;
        for (const auto& t : c.tables)
            if (named.count(t.first.name)) run.push_back(t);
        EntryStream stream(run, fresh);
        const Value status = SEVENZIP(0, kolu::Unzip7Arguments(cZip, names), password.value_or(""),
                                      [&](const char* data, size_t length) { return stream.take(data, length); });
        if (status.isNil()) return std::string("Impossibile avviare il programma di decompressione 7z.") + kAnnulled;
        if (std::string refusal = stream.finish(status.num() == 0); !refusal.empty()) return refusal;
    }
    return "";
}

}  // namespace

void kolu::SetSevenZipProgram(std::optional<std::string> hostPath) { SevenZipOverride() = std::move(hostPath); }

Value SEVENZIP(long, const std::vector<std::string>& aArgs, const std::string& cPassword,
               const kolu::os::ProgramOutput& cOut) {
    // 7z reads the password as one line of UTF-8; a line break could not be part of it.
    if (cPassword.find_first_of("\r\n") != std::string::npos) return Value(7.0);
    const std::string program = SevenZipProgram();
    if (program.empty()) return {};
    const std::optional<int> status = os::RunProgram(
        program, aArgs, cPassword.empty() ? "" : kolu::Cp1252ToUtf8(cPassword) + "\n", {"LC_ALL=C.UTF-8"}, cOut);
    if (!status) return {};
    return Value(double(*status));
}

bool ZIP7(const std::string& cZip, const std::vector<std::string>& aFiles, const std::string& cPassword) {
    const Value result = SEVENZIP(0, kolu::Zip7Arguments(cZip, aFiles, !cPassword.empty()), cPassword);
    return result.isNumber() && result.num() == 0;
}

// The internal restore with 7z bringing the entries out: the same choice of tables, checks and
// swap. Every entry takes its bare name, whatever lWithPath says.
bool UNZIP7(const std::string& cZip, const Value& lWithPath, const std::string& cPassword, std::string* cMessage) {
    (void)lWithPath;
    gSkipped = 0;
    std::string message;
    const std::optional<std::string> password = cPassword.empty() ? std::nullopt : std::optional<std::string>(cPassword);
    const bool ok = RestoreTables(cZip, password, gSkipped, message, ExtractWithSevenZip);
    if (cMessage) *cMessage = message;
    return ok;
}

bool ZIP(const std::string& cZip, const std::vector<std::string>& aFiles, const Value& lPassword, const Value& cPassword,
         const Value& lWithPath, const Value& lSevenZip, const Value& lMsg) {
    KOLU_FUNCTION();
    const bool msg = Logical(lMsg, true);
    const std::optional<std::string> password = PasswordFor(lPassword, cPassword);
    gDamaged.clear();
    gLeftOut.clear();
    if (!ISREADY(kolu::DataDrive())) return false;
    // Only regular files are saved: a link (which may lead anywhere), a FIFO or a device is left out.
    std::vector<std::string> files, leftOut;
    for (const std::string& name : aFiles) {
        const os::EntryType type = os::GetEntryType(name);
        if (type == os::EntryType::File) {
            files.push_back(name);
        } else if (type == os::EntryType::Link || type == os::EntryType::Other) {
            leftOut.push_back(NamePart(name));
        } else {
            if (msg) POPMSG("Impossibile trovare il file " + name + ".", 1);
            return false;
        }
    }
    // The files are copied at one moment and the copies compressed, by either archiver, so that
    // other copies of the program wait only for the copy.
    const bool sevenZip = Logical(lSevenZip, false);
    Snapshot snapshot(sevenZip);
    bool ok = false;
    try {
        ok = !files.empty() && snapshot.take(files);
    } catch (const kolu::Break&) {
        return false;  // the handler has shown why (a damaged table)
    }
    // The archive is written beside its final name and takes that name only when complete.
    if (!sevenZip) {
        std::vector<kolu::ziparch::Source> sources;
        for (size_t i = 0; ok && i < files.size(); ++i)
            sources.push_back({snapshot.copyOf(i), Logical(lWithPath, false) ? StoredPath(files[i]) : NamePart(files[i])});
        ok = ok && kolu::ziparch::WriteArchive(cZip, sources, password);
    } else if (ok) {
        std::vector<std::string> copies;
        for (size_t i = 0; i < files.size(); ++i) copies.push_back(snapshot.copyOf(i));
        // The archiver's output is a file this copy cannot hold while the archiver writes it: it is
        // written in a scratch folder beside the final name, whose held lock file keeps another
        // copy's start from purging it, and taken out only when complete.
        kolu::ScratchFolder beside;
        const std::string full = os::FullPathName(cZip);
        ok = beside.Create(full.substr(0, full.find_last_of('\\')));
        const std::string made = ok ? beside.File("ARCHIVE.zip") : std::string();
        ok = ok && ZIP7(made, copies, password.value_or("")) && os::MoveFile(made, cZip, true) == 0;
    }
    if (ok) {
        gDamaged = snapshot.unreadable();
        gLeftOut = leftOut;
    }
    if (!ok && msg)
        POPMSG(std::string("Si è verificato un errore durante la compressione de") + (aFiles.size() == 1 ? "l" : "i") +
                   " file.",
               1);
    return ok;
}

bool UNZIP(const std::string& cZip, const Value& lPassword, const Value& cPassword, const Value& lWithPath,
           const Value& lSevenZip, const Value& lMsg) {
    KOLU_FUNCTION();
    const bool msg = Logical(lMsg, true);
    const std::optional<std::string> password = PasswordFor(lPassword, cPassword);
    gSkipped = 0;
    if (!ISREADY(kolu::DataDrive())) return false;
    if (!os::FileExists(cZip)) {
        if (msg) POPMSG("Impossibile trovare il file " + cZip + ".", 1);
        return false;
    }
    std::string message;
    const bool ok = Logical(lSevenZip, false) ? UNZIP7(cZip, lWithPath, password.value_or(""), &message)
                                              : RestoreTables(cZip, password, gSkipped, message, ExtractWithZipReader);
    gRestoreNote = ok ? message : std::string();
    if (!ok && msg) POPMSG(message.empty() ? "Si è verificato un errore durante la decompressione dei file." : message, 1);
    return ok;
}

bool SAVE(const std::vector<std::string>& aFiles) {
    std::string cZip = CGETFILE(kFilter, "Salvataggio dati", 0, os::CurrentFolder(), true, kolu::DefaultArchiveName());
    if (cZip.empty()) return false;
    if (CFILEEXT(cZip).empty()) cZip += ".zip";
    POPMSG("Compressione in corso...");
    const bool ok = ZIP(cZip, aFiles);
    POPMSG();
    return ok;
}

bool LOAD() {
    if (!POPMSG("Spegnere tutti i terminali.;;Continuo l'operazione?", 2).logical()) return false;
    std::string cZip = CGETFILE(kFilter, "Ripristina dati da", 0, os::CurrentFolder());
    if (cZip.empty()) return false;
    if (CFILEEXT(cZip).empty()) cZip += ".zip";
    POPMSG("Decompressione in corso...");
    const bool ok = UNZIP(cZip);
    POPMSG();
    return ok;
}

bool SALVA(const std::vector<std::string>& aExtra) {
    KOLU_FUNCTION();
    std::vector<std::string> files = WILDEXP({"*.DB?"});
    files.insert(files.end(), aExtra.begin(), aExtra.end());
    if (!SAVE(files)) return false;
    std::string text = "Salvataggio completato.";
    for (const std::string& name : kolu::LastBackupDamaged())
        text += ";Il file " + UPPER(name) + " risulta corrotto: è stato salvato così com'è.";
    for (const std::string& name : kolu::LastBackupLeftOut())
        text += ";Il file " + UPPER(name) + " non è un file ordinario: non è stato salvato.";
    POPMSG(text, 1);
    return true;
}

bool RICARICA() {
    KOLU_FUNCTION();
    if (!LOAD()) return false;
    if (const auto& maintenance = RestoreMaintenance()) maintenance(false);
    USRCONFIG(true, true);
    std::string text = "Ripristino completato.";
    if (!kolu::LastRestoreNote().empty()) text += ";" + kolu::LastRestoreNote();
    if (const int n = kolu::LastRestoreSkipped(); n == 1)
        text += ";1 file dell'archivio non è una tabella e non è stato ripristinato.";
    else if (n > 1)
        text += ";" + std::to_string(n) + " file dell'archivio non sono tabelle e non sono stati ripristinati.";
    POPMSG(text, 1);
    return true;
}
