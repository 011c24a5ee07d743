// The backup and restore tests' fixture: scratch data folder with the farm tables, an archive
// folder, the message boxes seen, and the helpers the backup, restore and swap tests share.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "../core/core_fixture.h"
#include "../tree.h"
#include "admin/salva.h"
#include "admin/ziparch.h"
#include "core/createdb.h"
#include "core/scratch.h"
#include "core/taso.h"
#include "core/tmsgbox.h"
#include "engine/lockscheme.h"
#include "engine/orders.h"
#include "engine/table.h"
#include "engine/workarea.h"
#include "platform/kit/files.h"
#include "platform/kit/seam.h"
#include "platform/os/process.h"
#include "platform/os/syscall.h"
#include "records/kolu.h"
#include "records/manutenz.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace kolu::test {

// Output and exit status of a shell command.
inline std::pair<std::string, int> Shell(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The message boxes the seam showed, without the tones.
inline std::vector<std::string> Boxes(const kolu::kit::SeamScript& s) {
    std::vector<std::string> texts;
    for (const auto& e : s.shown)
        if (e.kind == "messagebox") texts.push_back(e.text);
    return texts;
}

class Backup : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        std::filesystem::create_directory(dir + "/ARCH");
        kolu::SetRestoreMaintenance([](bool ask) { MANUTENZIONE(ask); });  // as the farm program does
        kolu::SetMsgBoxObserver([this](const std::string& text, const std::string& title) {
            waits.push_back(title + ": " + text);
        });
    }
    void TearDown() override {
        kolu::SetRestoreMaintenance(nullptr);
        kolu::SetMsgBoxObserver(nullptr);
        POPMSG();
        CLOSEALL();
        ScratchData::TearDown();
    }

    // The fifteen farm tables, PRODUZIO and MAGCONS with a few rows.
    void MakeTables(int rows = 5) {
        const auto& c = kolu::FarmCatalogue();
        for (size_t i = 0; i < c.names.size(); ++i) DBGEN(c.names[i], c.structures[i]);
        for (const char* table : {"PRODUZIO", "MAGCONS"}) {
            DBOPEN(false, "", table, "", true, false);
            db::WorkArea& a = db::Current();
            for (int i = 1; i <= rows; ++i) {
                DBAPP();
                a.fieldPut(0, PADL(std::to_string(i), 10));
                a.commit();
                a.unlockAll();
            }
            DBCLOSE();
        }
    }

    // Every file under the scratch folder (archives included) and its content.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file()) files[std::filesystem::relative(e.path(), dir).string()] = Slurp(e.path());
        return files;
    }

    std::string Arch(const std::string& name) const { return "C:\\ARCH\\" + name; }
    std::string HostArch(const std::string& name) const { return dir + "/ARCH/" + name; }

    // Backs up, by either archiver, again and again while two other copies add rows, and checks
    // that every archive holds each table as its header counts it, at one moment.
    void ArchiveWhileOtherCopiesAddRows(bool sevenZip);

    std::vector<std::string> waits;
};

inline constexpr const char* kCompressErrors = "Si è verificato un errore durante la compressione dei file.";
inline constexpr const char* kCompressError1 = "Si è verificato un errore durante la compressione del file.";
inline constexpr const char* kRestoreError = "Si è verificato un errore durante la decompressione dei file.";
inline constexpr const char* kAnnulled = "\r\nRipristino annullato: nessun archivio è stato modificato.";

// For the scope, the machine has no outside archiver.
struct NoSevenZip {
    NoSevenZip() { kolu::SetSevenZipProgram(std::string()); }
    ~NoSevenZip() { kolu::SetSevenZipProgram(std::nullopt); }
};

// A folder outside the data folder, for what links lead to; removed with the object.
struct Outside {
    Outside() {
        char pattern[] = "/tmp/kolu_outside_XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~Outside() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::map<std::string, std::string> Files() const { return kolu::test::Tree(path); }
    std::filesystem::path path;
};

// The files of a folder whose names begin with 0x7F (the program's temporary files).
inline std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string()[0] == '\x7F') names.push_back(e.path().string());
    return names;
}

}  // namespace kolu::test

namespace fs = std::filesystem;
namespace db = kolu::db;
using kolu::Value;
using kolu::test::Backup;
using kolu::test::Boxes;
using kolu::test::kAnnulled;
using kolu::test::kCompressError1;
using kolu::test::kCompressErrors;
using kolu::test::kRestoreError;
using kolu::test::NoSevenZip;
using kolu::test::Outside;
using kolu::test::Shell;
using kolu::test::Slurp;
using kolu::test::Spit;
using kolu::test::Temporaries;
