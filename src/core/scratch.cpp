// Scratch folders, their purge, and swaps of whole files (the protocol is in scratch.h).
#include "core/scratch.h"

#include <zlib.h>

#include <string_view>

#include "core/taso.h"
#include "core/win32api.h"
#include "platform/kit/files.h"
#include "platform/os/dir.h"
#include "platform/os/path.h"
#include "runtime/error.h"

namespace os = kolu::os;

namespace kolu {

namespace {

const char* const kLockFile = "USER";
const char* const kJournal = "SWAP";
const std::string kHeader = "KOLU SWAP ";  // the state byte follows it
constexpr char kBegun = 'B';
constexpr char kCommitted = 'C';

std::string Child(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "\\" + name;
}

// One file of a swap as the journal records it.
struct Entry {
    std::string name;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool existed = false;
    std::string bag;
};

std::string Encode(char state, const std::vector<Entry>& entries) {
    std::string text = kHeader + state + "\r\n";
    for (const Entry& e : entries)
        text += e.name + "\t" + std::to_string(e.size) + "\t" + std::to_string(e.crc) + "\t" + (e.existed ? "1" : "0") +
                "\t" + e.bag + "\r\n";
    return text + "END\r\n";
}

std::vector<std::string> Split(std::string_view text, std::string_view by) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t at = text.find(by, from);
        parts.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + by.size();
    }
}

bool Number(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

enum class Read { None, Unfinished, Whole, Damaged };

// The journal of a folder. Unfinished: it stops before "END", so no rename was made yet.
// Damaged: it cannot be read, or it is no file of its own (a link, a device).
Read ReadJournal(const os::Folder& folder, char& state, std::vector<Entry>& entries) {
    const std::string name = std::string("\x7F") + kJournal;
    switch (folder.entryType(name)) {
    case os::EntryType::Missing: return Read::None;
    case os::EntryType::File: break;
    default: return Read::Damaged;
    }
    os::File f;
    if (!f.open(folder, name, os::Access::Read, os::Share::DenyWrite)) return Read::Damaged;
    const int64_t size = f.size();
    if (size < 0 || size > (int64_t(1) << 24)) return Read::Damaged;
    std::string text(size_t(size), '\0');
    if (f.readAt(text.data(), text.size(), 0) != size) return Read::Damaged;
    std::vector<std::string> lines = Split(text, "\r\n");
    if (lines.size() < 3 || lines[lines.size() - 2] != "END" || !lines.back().empty()) return Read::Unfinished;
    if (lines[0].size() != kHeader.size() + 1 || lines[0].compare(0, kHeader.size(), kHeader) != 0) return Read::Damaged;
    state = lines[0].back();
    if (state != kBegun && state != kCommitted) return Read::Damaged;
    entries.clear();
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
        const std::vector<std::string> cells = Split(lines[i], "\t");
        uint64_t crc = 0;
        Entry e;
        if (cells.size() != 5 || cells[0].empty() || !Number(cells[1], e.size) || !Number(cells[2], crc) ||
            crc > 0xFFFFFFFFu || (cells[3] != "0" && cells[3] != "1"))
            return Read::Damaged;
        e.name = cells[0];
        e.crc = uint32_t(crc);
        e.existed = cells[3] == "1";
        e.bag = cells[4];
        entries.push_back(std::move(e));
    }
    return Read::Whole;
}

// A name a swap may write: the bare name of a table or memo file of the data folder, as a
// restore takes it from an archive.
bool SwappableName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127 || std::string_view("\\/:<>\"|?*").find(char(c)) != std::string_view::npos) return false;
    return os::MatchesMask(name, "*.DB?");
}

// Whether a swap could have written the entry, and every file settling it may touch is a regular
// file of the data folder or of the scratch folder, or missing: never a link, which could lead out
// of them.
bool Plausible(const os::Folder& folder, const Entry& e) {
    if (!SwappableName(e.name) || e.bag != BagOf(e.name)) return false;
    const std::string parked = "\x7F" + e.name;
    for (const os::EntryType type : {os::GetEntryType(e.name), e.bag.empty() ? os::EntryType::Missing : os::GetEntryType(e.bag),
                                     folder.entryType(parked), folder.entryType(parked + "\x7F")})
        if (type != os::EntryType::Missing && type != os::EntryType::File) return false;
    return true;
}

// Tells the error handler of a journal that is left as it stands: the folder stays untouched.
void Refuse(const std::string& cJournal, const char* cWhy) {
    ErrorObject e;
    e.GenCode = EG_CORRUPTION;
    e.SubSystem = "BASE";
    // The temporary names' leading 0x7F is drawn by no font: the path is shown without it.
    std::string shown = os::FullPathName(cJournal);
    std::erase(shown, '\x7F');
    e.FileName = shown;
    e.Operation = "SWAP";
    e.Description = cWhy;
    try {
        RecoveryScope([&e] { RaiseError(e); });
    } catch (const Unhandled&) {
    }
}

// The CRC of an open file's content.
bool Crc(os::File& f, uint32_t& nCrc) {
    std::string buffer(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t offset = 0;;) {
        const int64_t got = f.readAt(buffer.data(), buffer.size(), offset);
        if (got < 0) return false;
        if (got == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(got));
        offset += uint64_t(got);
    }
    nCrc = uint32_t(crc);
    return true;
}

// Whether the file under a name of the data folder (no folder given) or of the scratch folder is
// the new one of the entry.
bool IsNew(const os::Folder* folder, const std::string& name, const Entry& e) {
    os::File f;
    const bool opened = folder ? f.open(*folder, name, os::Access::Read, os::Share::DenyNone)
                               : f.open(name, os::Access::Read, os::Share::DenyNone);
    uint32_t crc = 0;
    return opened && f.size() == int64_t(e.size) && Crc(f, crc) && crc == e.crc;
}

// Trades the names of a file of the data folder and one of the scratch folder, each held
// exclusively meanwhile.
bool Exchange(const std::string& target, const os::Folder& folder, const std::string& parked) {
    os::File fa, fb;
    return fa.open(target, os::Access::Read, os::Share::Exclusive) &&
           fb.open(folder, parked, os::Access::Read, os::Share::Exclusive) && fa.exchangeWith(fb);
}

// Brings one file of a begun swap back to its old state, wherever its swap stood. Safe to repeat.
// The data folder's files go by name, the scratch folder's through its handle.
bool PutBack(const os::Folder& folder, const Entry& e) {
    const std::string target = e.name;
    const std::string parked = "\x7F" + e.name;
    auto here = [&folder](const std::string& name) { return folder.entryType(name) == os::EntryType::File; };
    // A name swap done with three renames may have stopped with one file under a spare name.
    const std::string spare = parked + "\x7F";
    if (here(spare)) {
        const int moved = !os::FileExists(target) ? os::MoveFile({folder, spare}, target)
                          : !here(parked)         ? os::MoveFile({folder, spare}, {folder, parked})
                                                  : -1;
        if (moved != 0) return false;
    }
    const bool targetThere = os::FileExists(target);
    if (!e.existed)
        return !targetThere || !IsNew(nullptr, target, e) || os::MoveFile(target, {folder, parked}) == 0;
    if (!targetThere) return here(parked) && !IsNew(&folder, parked, e) && os::MoveFile({folder, parked}, target) == 0;
    if (!IsNew(nullptr, target, e)) return true;
    return here(parked) && Exchange(target, folder, parked);
}

// The last step of a committed swap: the bags the new files outdate go.
bool EraseBags(const std::vector<Entry>& entries) {
    bool ok = true;
    for (const Entry& e : entries)
        if (!e.bag.empty() && os::FileExists(e.bag) && os::DeleteFile(e.bag) != 0) ok = false;
    return ok;
}

// Brings a folder's swap to rest: a begun one undone, a committed one finished. False, with the
// names of the files that could not be put back, when it cannot; false with none when the journal
// cannot be read or names what no swap could have written: then nothing is changed and the error
// handler is told. The journal itself stays for the caller to erase.
bool Settle(const os::Folder& folder, std::string& cStuck) {
    os::PlainFilesScope plain;
    char state = 0;
    std::vector<Entry> entries;
    const std::string journal = folder.path() + "\\\x7F" + kJournal;
    switch (ReadJournal(folder, state, entries)) {
    case Read::None:
    case Read::Unfinished: return true;
    case Read::Damaged: Refuse(journal, "Swap journal unreadable"); return false;
    case Read::Whole: break;
    }
    for (const Entry& e : entries) {
        if (Plausible(folder, e)) continue;
        Refuse(journal, "Swap journal names a file no swap writes");
        return false;
    }
    if (state == kCommitted) return EraseBags(entries);
    for (size_t i = entries.size(); i-- > 0;)
        if (!PutBack(folder, entries[i])) cStuck += (cStuck.empty() ? "" : ", ") + entries[i].name;
    return cStuck.empty();
}

// What the user is told of a swap that could not be put back.
std::string StuckText(const std::string& cFolder, const std::string& cNames) {
    return "Impossibile rimettere a posto " + cNames + ".;La copia precedente è conservata nella cartella " +
           os::FullPathName(cFolder) + ";e sarà rimessa a posto al prossimo avvio del programma.";
}

// Erases the files of a folder that this copy holds through lock (a link as a link, of a file or
// a folder), then the lock file and the folder.
void Erase(os::Folder& folder, os::File& lock) {
    std::vector<std::string> names;
    folder.list(names);
    for (const std::string& name : names)
        if (folder.entryType(name) != os::EntryType::Folder && !os::SameName(name, kLockFile)) folder.deleteFile(name);
    lock.close();
    folder.deleteFile(kLockFile);
    folder.remove();
}

// The folder holding a folder (the current one for a bare name).
std::string Parent(const std::string& cFolder) {
    const std::string full = os::FullPathName(cFolder);
    return full.substr(0, full.find_last_of('\\') + 1);
}

// The journal, its name in its folder and the folder's in its own, all on the disk.
bool WriteJournal(os::File& f, os::Folder& folder, const std::string& text) {
    return f.open(folder, std::string("\x7F") + kJournal, os::Access::ReadWrite, os::Share::Exclusive,
                  os::Disposition::CreateNew) &&
           f.writeAt(text.data(), text.size(), 0) && f.sync() && folder.flush() == 0 &&
           os::FlushFolder(Parent(folder.path())) == 0;
}

}  // namespace

// ---- scratch folders ---------------------------------------------------------------------------

bool ScratchFolder::Create(const std::string& cParent) {
    Remove();
    // A starting copy may purge a folder made a moment ago, before its lock file exists: try anew.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string path = Child(cParent, GETNEWFNAME());
        const int made = os::CreateDirectory(path);
        if (made == os::ERROR_ALREADY_EXISTS) continue;
        if (made != 0) return false;
        if (const int opened = folder_.open(path); opened != 0) {
            if (opened == os::ERROR_PATH_NOT_FOUND) continue;  // purged already
            return false;
        }
        if (lock_.open(folder_, kLockFile, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateNew)) {
            path_ = path;
            return true;
        }
        const int error = lock_.lastError();
        folder_.remove();
        if (error != os::ERROR_PATH_NOT_FOUND && error != os::ERROR_FILE_EXISTS) return false;
    }
    return false;
}

void ScratchFolder::Remove() {
    if (path_.empty()) return;
    Erase(folder_, lock_);
    path_.clear();
}

void ScratchFolder::Leave() {
    lock_.close();
    folder_.close();
    path_.clear();
}

std::vector<std::string> PurgeScratchFolders(const std::string& cParent) {
    // Others can plant entries here: a link is removed as a link, never entered or followed.
    os::PlainFilesScope plain;
    // Only a restore swaps, and only in the data folder; a journal found elsewhere is not ours.
    const bool swaps = cParent.empty();
    std::vector<std::string> problems;
    for (const os::FindData& f : ListFiles(Child(cParent, "\x7F*"), true)) {
        if (!(f.attributes & os::FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::string folder = Child(cParent, f.name);
        if (f.attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) {
            os::DeleteFile(folder);
            continue;
        }
        // Others may swap the folder for a link at any moment: every step inside it goes through
        // its handle, so it works in the folder listed or in none.
        os::Folder held;
        if (held.open(folder) != 0) continue;
        if (!swaps && held.entryType(std::string("\x7F") + kJournal) != os::EntryType::Missing) continue;
        // Taking the lock file makes the folder ours; a live copy's cannot be taken.
        os::File lock;
        if (!lock.open(held, kLockFile, os::Access::Read, os::Share::Exclusive) &&
            held.entryType(kLockFile) != os::EntryType::Missing)
            continue;
        std::string stuck;
        if (Settle(held, stuck)) Erase(held, lock);
        else if (!stuck.empty()) problems.push_back(StuckText(folder, stuck));
    }
    return problems;
}

// ---- swaps ---------------------------------------------------------------------------------------

SwapOutcome SwapFiles(ScratchFolder& oFolder, std::vector<SwapFile>& aFiles, std::string& cMessage) {
    std::vector<Entry> entries;
    for (const SwapFile& s : aFiles) entries.push_back({s.name, s.size, s.crc, s.old->isOpen(), s.bag});
    // A journal the next start would refuse is never written.
    for (const SwapFile& s : aFiles) {
        if (SwappableName(s.name) && s.bag == BagOf(s.name)) continue;
        for (SwapFile& f : aFiles) {
            f.old->close();
            f.fresh->close();
        }
        return SwapOutcome::Undone;
    }
    const std::string journal = std::string("\x7F") + kJournal;
    os::File j;
    if (!WriteJournal(j, oFolder.folder_, Encode(kBegun, entries))) {
        j.close();
        oFolder.folder_.deleteFile(journal);
        return SwapOutcome::Undone;
    }
    size_t swapped = 0;
    for (; swapped < aFiles.size(); ++swapped) {
        SwapFile& s = aFiles[swapped];
        if (s.old->isOpen()) {
            if (!s.old->exchangeWith(*s.fresh)) break;
        } else {
            s.fresh->close();
            if (os::MoveFile({oFolder.folder_, "\x7F" + s.name}, s.name) != 0) break;
        }
    }
    auto rest = [&oFolder, &journal](SwapOutcome outcome) {
        if (oFolder.folder_.deleteFile(journal) != 0) oFolder.Leave();  // the next purge settles it again
        return outcome;
    };
    // The renames reach the disk before the commit does.
    if (swapped == aFiles.size() && os::FlushFolder(Parent(oFolder.Path())) == 0 &&
        j.writeAt(&kCommitted, 1, kHeader.size())) {
        // Once written, the commit is what every copy reads and settles to: the swap is done even
        // when the disk then fails to confirm it, and the user is told of the failed flush.
        if (!j.sync()) cMessage = "Il disco ha segnalato un errore durante la scrittura finale: controllare il disco.";
        j.close();
        if (EraseBags(entries)) return rest(SwapOutcome::Done);
        oFolder.Leave();  // the next start erases the bags left
        return SwapOutcome::Done;
    }
    // Every file is put back by name, as a copy that starts would: the same steps whatever failed.
    j.close();
    for (SwapFile& s : aFiles) {
        s.old->close();
        s.fresh->close();
    }
    std::string stuck;
    if (Settle(oFolder.folder_, stuck)) return rest(SwapOutcome::Undone);
    cMessage = StuckText(oFolder.Path(), stuck);
    oFolder.Leave();
    return SwapOutcome::Stuck;
}

std::string BagOf(const std::string& cTable) {
    return os::MatchesMask(cTable, "*.DBF") ? CFILENOEXT(cTable) + ".NTX" : std::string();
}

bool FileCrc(const std::string& cFile, uint32_t& nCrc) {
    os::File f;
    return f.open(cFile, os::Access::Read, os::Share::DenyNone) && Crc(f, nCrc);
}

}  // namespace kolu
