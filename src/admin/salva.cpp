// Backup and restore of the tables.
//
// A restore moves through these states; only the swap changes the tables, as one change that a
// copy starting after a crash completes or undoes (the swap and its journal: core/scratch.h):
//
//   listed     the archive opens and lists consistently; table entries chosen, others counted;
//              an archive without tables, or with far more than a data folder holds, is refused
//   settled    a restore left unfinished in the data folder is completed or undone first
//   checked    their sizes fit the disk; each inflated into a scratch folder of the data folder,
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

bool Snapshot::take(const std::vector<std::string>& aFiles) {
    // The folder's entries are others' to plant: no link is followed, only regular files are read.
    os::PlainFilesScope plain;
    // One copy per distinct file; tables (".DBF") in the order of their full names, the order
    // in which every backup locks them.
    std::vector<std::string> full;
    for (const std::string& name : aFiles) {
        const std::string path = os::FullPathName(name);
        size_t at = 0;
        while (at < full.size() && !os::SameName(full[at], path)) ++at;
        if (at == full.size()) full.push_back(path);
        source_.push_back(at);
    }
    std::vector<size_t> tables;
    for (size_t i = 0; i < full.size(); ++i)
        if (UPPER(CFILEEXT(full[i])) == "DBF") tables.push_back(i);
    std::sort(tables.begin(), tables.end(),
              [&](size_t a, size_t b) { return os::UpperName(full[a]) < os::UpperName(full[b]); });
    for (size_t i = 0; i < full.size(); ++i)
        if (add(full[i]) < 0) return false;

    kolu::db::SlotGuard back;
    std::vector<std::string> aliases;
    struct Close {
        std::vector<std::string>& aliases;
        ~Close() {
            for (const std::string& a : aliases) DBCLOSE(a);
        }
    } close{aliases};
    std::vector<int> slots;
    std::vector<size_t> readable;
    // The tables the engine refuses, open as plain files for their lock and their bytes.
    std::vector<size_t> raw;
    std::vector<std::unique_ptr<os::File>> rawFiles;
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
        unreadable_.push_back(NamePart(full[t]));
    }
    tables = readable;
    // A listed memo file goes with its table, under its lock.
    std::vector<int> memoOf(full.size(), -1);
    std::vector<bool> owned(full.size(), false);
    for (size_t k = 0; k < tables.size(); ++k) {
        owned[tables[k]] = true;
        const kolu::db::MemoFile* memo = kolu::db::Area(slots[k])->table().memo();
        if (!memo) continue;
        for (size_t i = 0; i < full.size(); ++i) {
            if (!owned[i] && os::SameName(full[i], memo->path())) {
                memoOf[tables[k]] = int(i);
                owned[i] = true;
            }
        }
    }

    // Under the locks the files are read into memory, up to a budget: reading is quick, while
    // writing the copies may have to wait for the disk. Past the budget they go straight to
    // their files.
    struct Held {
        std::string bytes;
        bool direct = false;  // written to its file as it comes
    };
    std::vector<Held> held(full.size());
    uint64_t inMemory = 0;
    std::vector<kolu::db::Table::CopySink> sinks;
    for (size_t i = 0; i < full.size(); ++i) {
        sinks.push_back([this, &held, &inMemory, i](const char* data, size_t length, uint64_t offset) {
            Held& h = held[i];
            if (!h.direct && offset == h.bytes.size() && inMemory + length <= gMemoryBudget) {
                h.bytes.append(data, length);
                inMemory += length;
                return true;
            }
            if (!h.direct) {
                if (!h.bytes.empty() && !copies_[i]->writeAt(h.bytes.data(), h.bytes.size(), 0)) return false;
                inMemory -= h.bytes.size();
                h.bytes = std::string();
                h.direct = true;
            }
            return copies_[i]->writeAt(data, length, offset);
        });
    }

    std::vector<os::File*> rawLocks;
    for (const auto& f : rawFiles) rawLocks.push_back(f.get());
    kolu::LockTogether(slots, rawLocks);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (size_t k = 0; ok && k < tables.size(); ++k) {
        const size_t t = tables[k];
        ok = kolu::db::Area(slots[k])->table().copyCounted(sinks[t], memoOf[t] >= 0 ? &sinks[size_t(memoOf[t])] : nullptr);
    }
    for (size_t k = 0; ok && k < raw.size(); ++k) {
        ok = CopyWhole(*rawFiles[k], sinks[raw[k]]);
        owned[raw[k]] = true;
    }
    for (size_t i = 0; ok && i < full.size(); ++i)
        if (!owned[i]) ok = CopyWhole(full[i], sinks[i]);
    for (int slot : slots) kolu::db::Area(slot)->unlockAll();
    for (os::File* f : rawLocks) f->unlock(kolu::db::lockscheme::kFileStart, kolu::db::lockscheme::kFileLength);
    gLockWindow = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 0; ok && i < full.size(); ++i) {
        if (!held[i].direct && !held[i].bytes.empty()) ok = copies_[i]->writeAt(held[i].bytes.data(), held[i].bytes.size(), 0);
        held[i].bytes = std::string();
    }
    if (!ok) return false;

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

// The most tables a restore takes from one archive. A data folder holds the fifteen farm tables,
// their memo files and the user table; an archive naming many more is none of its backups, and each
// table costs a file, an engine open and, on the outside archiver's path, a run of 7z.
constexpr size_t kMostTables = 64;

// Table entries by bare name (a later entry of the same name wins); the others are counted. Empty,
// with too many set, for an archive of more than kMostTables tables.
std::vector<Chosen> ChooseTables(const std::vector<kolu::ziparch::Entry>& entries, int& skipped, bool& tooMany) {
    std::vector<Chosen> chosen;
    tooMany = false;
    for (const kolu::ziparch::Entry& e : entries) {
        const std::string name = kolu::ziparch::BareName(e.name);
        if (name.empty() || !os::MatchesMask(name, "*.DB?")) {
            ++skipped;
            continue;
        }
        bool replaced = false;
        for (Chosen& c : chosen) {
            if (os::SameName(c.name, name)) {
                c = Chosen{name, e};
                replaced = true;
                ++skipped;
            }
        }
        if (replaced) continue;
        if (chosen.size() == kMostTables) {
            tooMany = true;
            return {};
        }
        chosen.push_back(Chosen{name, e});
    }
    return chosen;
}

enum class Hold { Held, Busy, Failed };

// Opens every target that exists exclusively (a missing one stays closed); all or nothing, so that
// two copies restoring at once cannot each hold half and wait for the other. Each is reached through
// the data folder's handle: a link planted under a table's name is refused, never followed.
Hold TryHold(const os::Folder& data, const std::vector<Chosen>& chosen, std::vector<os::File>& held) {
    held = std::vector<os::File>(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (held[i].open(data, chosen[i].name, os::Access::Read, os::Share::Exclusive, os::Disposition::OpenExisting) ||
            held[i].lastError() == os::ERROR_FILE_NOT_FOUND)
            continue;
        const int error = held[i].lastError();
        for (os::File& f : held) f.close();
        return error == os::ERROR_SHARING_VIOLATION ? Hold::Busy : Hold::Failed;
    }
    return Hold::Held;
}

// As the table opens do: while another copy has a table open, "Spegnere tutti i terminali..." with
// the active window disabled, until every table is free.
bool HoldTables(const os::Folder& data, const std::vector<Chosen>& chosen, std::vector<os::File>& held) {
    Hold state = TryHold(data, chosen, held);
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
        state = TryHold(data, chosen, held);
    } while (state == Hold::Busy);
    POPMSG();
    if (reopen) POPMSG(remembered.text());
    EnableWindow(hActive, true);
    return state == Hold::Held;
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

// Inflates the chosen entries into the new files (open, empty); true only when each came out whole,
// its stored size and CRC.
using Extractor = std::function<bool(const std::string& cZip, const std::vector<Chosen>& chosen,
                                     std::vector<os::File>& fresh, const std::optional<std::string>& password)>;

// The zip reader's extraction.
bool ExtractWithZipReader(const std::string& cZip, const std::vector<Chosen>& chosen, std::vector<os::File>& fresh,
                          const std::optional<std::string>& password) {
    std::vector<kolu::ziparch::Extraction> jobs;
    for (size_t i = 0; i < chosen.size(); ++i)
        jobs.push_back({chosen[i].entry.index, chosen[i].entry.size, chosen[i].entry.crc, fresh[i].nativeHandle()});
    return kolu::ziparch::ExtractEntries(cZip, jobs, password);
}

// Restores the tables of an archive, each entry brought out by extract; false with the message to
// show ("" for the general one).
bool RestoreTables(const std::string& cZip, const std::optional<std::string>& password, int& skipped,
                   std::string& message, const Extractor& extract) {
    const std::optional<std::vector<kolu::ziparch::Entry>> entries = kolu::ziparch::ListArchive(cZip);
    if (!entries) return false;
    bool tooMany = false;
    const std::vector<Chosen> chosen = ChooseTables(*entries, skipped, tooMany);
    if (tooMany) return false;
    if (chosen.empty()) {
        message = "Il file " + cZip + " non contiene archivi da ripristinare.";
        return false;
    }

    uint64_t need = 0;
    for (const Chosen& c : chosen) {
        if (c.entry.encrypted && !password) return false;
        need += c.entry.size;
    }
    int error = 0;
    const uint64_t free = os::DiskFreeSpace(os::CurrentFolder(), &error);
    if (error == 0 && need + 8192 > free) return false;

    // A restore of this copy or of another one left unfinished is settled first.
    if (const std::vector<std::string> problems = kolu::PurgeScratchFolders(""); !problems.empty()) {
        message = problems.front();
        return false;
    }
    kolu::ScratchFolder scratch;
    if (!scratch.Create()) return false;
    std::vector<os::File> fresh(chosen.size());
    // Others can swap the scratch folder for a link at any moment: every file in it is reached
    // through its handle.
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (!scratch.Open(fresh[i], chosen[i].name, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateNew))
            return false;
    }
    if (!extract(cZip, chosen, fresh, password)) return false;
    for (os::File& f : fresh) {
        if (!f.sync()) return false;
        f.close();
    }
    message = CheckTables(scratch, chosen);
    if (!message.empty()) {
        message += ";Ripristino annullato: nessun archivio è stato modificato.";
        return false;
    }

    for (size_t i = 0; i < chosen.size(); ++i)
        if (!scratch.Open(fresh[i], chosen[i].name, os::Access::Read, os::Share::Exclusive)) return false;
    std::vector<os::File> held;
    os::Folder data;
    if (data.open(os::CurrentFolder()) != 0 || !HoldTables(data, chosen, held)) return false;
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

// One entry to the standard output ("-so"), named exactly ("-spd": no wildcards, no list files).
// 7z asks for a password only when the entry is encrypted, so none is named here.
std::vector<std::string> kolu::Unzip7Arguments(const std::string& cZip, const std::string& cEntry) {
    return {"e", "-so", "-spd", "--", os::HostPath(cZip), kolu::Cp1252ToUtf8(cEntry)};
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

// 7z's extraction: each chosen entry through 7z's output into its new file, refused as soon as it
// runs past its stored size, then held to that size and CRC as the zip reader's are.
bool ExtractWithSevenZip(const std::string& cZip, const std::vector<Chosen>& chosen, std::vector<os::File>& fresh,
                         const std::optional<std::string>& password) {
    for (size_t i = 0; i < chosen.size(); ++i) {
        const kolu::ziparch::Entry& entry = chosen[i].entry;
        uint64_t done = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        bool written = true;
        const Value status = SEVENZIP(0, kolu::Unzip7Arguments(cZip, entry.name), password.value_or(""),
                                      [&](const char* data, size_t length) {
                                          if (length > entry.size - done || !fresh[i].writeAt(data, length, done))
                                              return written = false;
                                          crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(length));
                                          done += length;
                                          return true;
                                      });
        if (!written || !status.isNumber() || status.num() != 0 || done != entry.size || uint32_t(crc) != entry.crc)
            return false;
    }
    return true;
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
