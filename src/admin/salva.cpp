// Backup and restore of the tables.
//
// A restore moves through these states; only the last step changes the tables, and it is undone
// as a whole when any of its swaps fails:
//
//   listed     the archive opens and lists consistently; table entries chosen, others counted
//   checked    their sizes fit the disk; each inflated into the scratch folder, size and CRC checked
//   held       every table to replace is open exclusively here (missing ones created empty)
//   swapped    each new file has taken its table's name; the old ones stand in the scratch folder
//   done       handles closed; the scratch folder and the old files erased
#include "admin/salva.h"

#include <dlfcn.h>
#include <iconv.h>

#include <chrono>
#include <optional>
#include <thread>

#include "admin/usrconfig.h"
#include "admin/ziparch.h"
#include "core/taso.h"
#include "core/win32api.h"
#include "core/trace.h"
#include "platform/kit/files.h"
#include "platform/kit/seam.h"
#include "platform/kit/win.h"
#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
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

// Windows-1252 to the OEM code page (850) for the outside archiver's command line; a character
// the code page lacks becomes "?".
std::string AnsiToOem(const std::string& text) {
    iconv_t cd = iconv_open("IBM850", "CP1252");
    if (cd == iconv_t(-1)) return text;
    std::string out;
    for (char c : text) {
        char in[1] = {c};
        char res[4];
        char* pin = in;
        char* pout = res;
        size_t inLeft = 1, outLeft = sizeof res;
        if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == size_t(-1) || pout == res) {
            out += '?';
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            out.append(res, size_t(pout - res));
        }
    }
    iconv_close(cd);
    return out;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// ---- restore --------------------------------------------------------------------------------

struct Chosen {
    std::string name;  // the bare name, in the data folder
    kolu::ziparch::Entry entry;
};

// Table entries by bare name (a later entry of the same name wins); the others are counted.
std::vector<Chosen> ChooseTables(const std::vector<kolu::ziparch::Entry>& entries, int& skipped) {
    std::vector<Chosen> chosen;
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
        if (!replaced) chosen.push_back(Chosen{name, e});
    }
    return chosen;
}

// The scratch folder and what lies in it: erased on the way out, whatever happened.
class Scratch {
public:
    explicit Scratch(std::string folder) : folder_(std::move(folder)) {}
    ~Scratch() {
        for (const os::FindData& f : kolu::ListFiles(folder_ + "\\*.*")) os::DeleteFile(folder_ + "\\" + f.name);
        os::RemoveDirectory(folder_);
    }
    std::string file(size_t i) const { return folder_ + "\\" + std::to_string(i) + ".TMP"; }

private:
    std::string folder_;
};

enum class Hold { Held, Busy, Failed };

// Opens every target exclusively, creating the missing ones empty; all or nothing, so that two
// copies restoring at once cannot each hold half and wait for the other.
Hold TryHold(const std::vector<Chosen>& chosen, std::vector<os::File>& held, std::vector<bool>& created) {
    held = std::vector<os::File>(chosen.size());
    created.assign(chosen.size(), false);
    auto release = [&](int error) {
        for (size_t i = 0; i < held.size(); ++i) {
            held[i].close();
            if (created[i]) os::DeleteFile(chosen[i].name);
        }
        return error == os::ERROR_SHARING_VIOLATION ? Hold::Busy : Hold::Failed;
    };
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (held[i].open(chosen[i].name, os::Access::Read, os::Share::Exclusive, os::Disposition::OpenExisting))
            continue;
        if (held[i].lastError() == os::ERROR_FILE_NOT_FOUND &&
            held[i].open(chosen[i].name, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateNew)) {
            created[i] = true;
            continue;
        }
        return release(held[i].lastError());
    }
    return Hold::Held;
}

// As the table opens do: while another copy has a table open, "Spegnere tutti i terminali..." with
// the active window disabled, until every table is free.
bool HoldTables(const std::vector<Chosen>& chosen, std::vector<os::File>& held, std::vector<bool>& created) {
    Hold state = TryHold(chosen, held, created);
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
        state = TryHold(chosen, held, created);
    } while (state == Hold::Busy);
    POPMSG();
    if (reopen) POPMSG(remembered.text());
    EnableWindow(hActive, true);
    return state == Hold::Held;
}

bool RestoreTables(const std::string& cZip, const std::optional<std::string>& password, int& skipped) {
    const std::optional<std::vector<kolu::ziparch::Entry>> entries = kolu::ziparch::ListArchive(cZip);
    if (!entries) return false;
    const std::vector<Chosen> chosen = ChooseTables(*entries, skipped);
    if (chosen.empty()) return true;

    uint64_t need = 0;
    for (const Chosen& c : chosen) {
        if (c.entry.encrypted && !password) return false;
        need += c.entry.size;
    }
    int error = 0;
    const uint64_t free = os::DiskFreeSpace(os::CurrentFolder(), &error);
    if (error == 0 && need + 8192 > free) return false;

    const std::string folder = GETNEWFNAME();
    if (os::CreateDirectory(folder) != 0) return false;
    Scratch scratch(folder);
    std::vector<os::File> fresh(chosen.size());
    std::vector<kolu::ziparch::Extraction> jobs;
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (!fresh[i].open(scratch.file(i), os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateNew))
            return false;
        jobs.push_back({chosen[i].entry.index, chosen[i].entry.size, chosen[i].entry.crc, fresh[i].nativeHandle()});
    }
    if (!kolu::ziparch::ExtractEntries(cZip, jobs, password)) return false;
    for (os::File& f : fresh)
        if (!f.sync()) return false;

    std::vector<os::File> held;
    std::vector<bool> created;
    if (!HoldTables(chosen, held, created)) return false;
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (held[i].exchangeWith(fresh[i])) continue;
        // Put back what was swapped: the old files return to their names, the new ones to the
        // scratch folder; tables that did not exist before are erased again.
        for (size_t j = 0; j < i; ++j) held[j].exchangeWith(fresh[j]);
        for (size_t j = 0; j < chosen.size(); ++j) {
            held[j].close();
            if (created[j]) os::DeleteFile(chosen[j].name);
        }
        return false;
    }
    return true;
}

}  // namespace

std::string kolu::DefaultArchiveName() {
    return "Salvataggio archivi " + CFILENOEXT(GETMODULEFILENAME()) + " del " + STRTRAN(DTOC(os::Today()), "/") + ".zip";
}

std::string kolu::Zip7Command(const std::string& cZip, const std::vector<std::string>& aFiles, const std::string& cPassword) {
    std::string cmd = "a -hide -mm=PPMd -ssw " + Quoted(cZip);
    if (!cPassword.empty()) cmd += " -p" + Quoted(cPassword);
    for (const std::string& f : aFiles) cmd += " " + Quoted(AnsiToOem(f));
    return cmd;
}

std::string kolu::Unzip7Command(const std::string& cZip, const Value& lWithPath, const std::string& cPassword) {
    const bool withPath = !lWithPath.isNil() && !(lWithPath.isText() && lWithPath.text().empty());
    std::string cmd = std::string(withPath ? "x " : "e ") + "-hide -y " + Quoted(cZip);
    if (!cPassword.empty()) cmd += " -p" + Quoted(cPassword);
    return cmd;
}

int kolu::LastRestoreSkipped() { return gSkipped; }

namespace {
std::function<void(bool)>& RestoreMaintenance() {
    static std::function<void(bool)> maintenance;
    return maintenance;
}
}  // namespace

void kolu::SetRestoreMaintenance(std::function<void(bool lAsk)> maintenance) {
    RestoreMaintenance() = std::move(maintenance);
}

Value SEVENZIP(long hWnd, const std::string& cCmd, const Value&, const Value&) {
    void* library = dlopen("7-zip32.dll", RTLD_NOW | RTLD_LOCAL);
    if (!library) return {};
    using SevenZipFn = int (*)(long, const char*, char*, unsigned long);
    auto fn = reinterpret_cast<SevenZipFn>(dlsym(library, "SevenZip"));
    Value result;
    if (fn) result = Value(fn(hWnd, cCmd.c_str(), nullptr, 0));
    dlclose(library);
    return result;
}

bool ZIP7(const std::string& cZip, const std::vector<std::string>& aFiles, const std::string& cPassword) {
    const Value result = SEVENZIP(0, kolu::Zip7Command(cZip, aFiles, cPassword));
    return result.isNumber() && result.num() == 0;
}

bool UNZIP7(const std::string& cZip, const Value& lWithPath, const std::string& cPassword) {
    const Value result = SEVENZIP(0, kolu::Unzip7Command(cZip, lWithPath, cPassword));
    return result.isNumber() && result.num() == 0;
}

bool ZIP(const std::string& cZip, const std::vector<std::string>& aFiles, const Value& lPassword, const Value& cPassword,
         const Value& lWithPath, const Value& lSevenZip, const Value& lMsg) {
    KOLU_FUNCTION();
    const bool msg = Logical(lMsg, true);
    const std::optional<std::string> password = PasswordFor(lPassword, cPassword);
    if (!ISREADY(kolu::DataDrive())) return false;
    for (const std::string& name : aFiles) {
        if (os::FileExists(name)) continue;
        if (msg) POPMSG("Impossibile trovare il file " + name + ".", 1);
        return false;
    }
    // The archive is written beside its final name and takes that name only when complete.
    bool ok = false;
    if (!Logical(lSevenZip, false)) {
        std::vector<kolu::ziparch::Source> sources;
        for (const std::string& name : aFiles)
            sources.push_back({name, Logical(lWithPath, false) ? StoredPath(name) : NamePart(name)});
        ok = !aFiles.empty() && kolu::ziparch::WriteArchive(cZip, sources, password);
    } else {
        const std::string twin = kolu::ziparch::TwinName(cZip);
        ok = ZIP7(twin, aFiles, password.value_or("")) && os::MoveFile(twin, cZip, true) == 0;
        if (!ok && os::FileExists(twin)) os::DeleteFile(twin);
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
    const bool ok = Logical(lSevenZip, false) ? UNZIP7(cZip, lWithPath, password.value_or(""))
                                              : RestoreTables(cZip, password, gSkipped);
    if (!ok && msg) POPMSG("Si è verificato un errore durante la decompressione dei file.", 1);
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
    POPMSG("Salvataggio completato.", 1);
    return true;
}

bool RICARICA() {
    KOLU_FUNCTION();
    if (!LOAD()) return false;
    if (const auto& maintenance = RestoreMaintenance()) maintenance(false);
    USRCONFIG(true, true);
    std::string text = "Ripristino completato.";
    if (const int n = kolu::LastRestoreSkipped(); n == 1)
        text += ";1 file dell'archivio non è una tabella e non è stato ripristinato.";
    else if (n > 1)
        text += ";" + std::to_string(n) + " file dell'archivio non sono tabelle e non sono stati ripristinati.";
    POPMSG(text, 1);
    return true;
}
