// Backup and restore: the archive as other tools read it, the dialogs and messages, and restores
// from archives of every kind, checked by hashing the data folder before and after.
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

namespace fs = std::filesystem;
namespace db = kolu::db;
using kolu::Value;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// Output and exit status of a shell command.
std::pair<std::string, int> Shell(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class Backup : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        fs::create_directory(dir + "/ARCH");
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
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = Slurp(e.path());
        return files;
    }

    // The message boxes the seam showed, without the tones.
    static std::vector<std::string> Boxes(const kolu::kit::SeamScript& s) {
        std::vector<std::string> texts;
        for (const auto& e : s.shown)
            if (e.kind == "messagebox") texts.push_back(e.text);
        return texts;
    }

    std::string Arch(const std::string& name) const { return "C:\\ARCH\\" + name; }
    std::string HostArch(const std::string& name) const { return dir + "/ARCH/" + name; }

    // Backs up, by either archiver, again and again while two other copies add rows, and checks
    // that every archive holds each table as its header counts it, at one moment.
    void ArchiveWhileOtherCopiesAddRows(bool sevenZip);

    std::vector<std::string> waits;
};

const char* const kCompressErrors = "Si è verificato un errore durante la compressione dei file.";
const char* const kCompressError1 = "Si è verificato un errore durante la compressione del file.";
const char* const kRestoreError = "Si è verificato un errore durante la decompressione dei file.";
const char* const kAnnulled = "\r\nRipristino annullato: nessun archivio è stato modificato.";

}  // namespace

TEST_F(Backup, RoundTripRestoresEveryTableByteForByte) {
    MakeTables();
    Spit(dir + "/NOTES.DBT", std::string(5000, 'm'));
    const auto before = Snapshot();
    {
        kolu::kit::SeamScript s;
        s.fileAnswers = {Arch("copia")};
        ASSERT_TRUE(SALVA());
        EXPECT_EQ(Boxes(s), std::vector<std::string>{"Salvataggio completato."});
        ASSERT_EQ(s.shown[0].kind, "getfile");
        EXPECT_EQ(s.shown[0].title, "Salvataggio dati");
    }
    EXPECT_EQ(waits, std::vector<std::string>{"Attendere: Compressione in corso..."});
    ASSERT_TRUE(fs::exists(HostArch("COPIA.ZIP")));

    // Change every kind of thing the restore puts back: rows, a whole file, a missing file.
    MakeTables(9);
    fs::remove(dir + "/NOTES.DBT");
    Spit(dir + "/MAGPRIM.DBF", "garbage");
    ASSERT_TRUE(UNZIP(Arch("COPIA.ZIP")));
    auto after = Snapshot();
    after.erase("ARCH/COPIA.ZIP");
    EXPECT_EQ(after, before);
    EXPECT_EQ(kolu::LastRestoreSkipped(), 0);
}

TEST_F(Backup, InfoZipReadsOurArchiveInListOrder) {
    MakeTables();
    const std::vector<std::string> files = WILDEXP({"*.DB?"});
    ASSERT_EQ(files.size(), 15u);
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), files));
    auto [test, rc] = Shell("unzip -t " + HostArch("X.ZIP"));
    EXPECT_EQ(rc, 0) << test;
    EXPECT_NE(test.find("No errors detected"), std::string::npos);
    auto [list, rc2] = Shell("unzip -Z1 " + HostArch("X.ZIP"));
    EXPECT_EQ(rc2, 0);
    std::string expected;
    for (const std::string& f : files) expected += f + "\n";
    EXPECT_EQ(list, expected);
    auto [verbose, rc3] = Shell("unzip -v " + HostArch("X.ZIP"));
    EXPECT_NE(verbose.find("Defl:X"), std::string::npos) << verbose;  // deflate, maximum compression
}

TEST_F(Backup, RestoresAnInfoZipArchiveWithFoldersUnderBareNames) {
    MakeTables();
    fs::create_directories(dir + "/SRC/SUB");
    fs::copy_file(dir + "/PRODUZIO.DBF", dir + "/SRC/SUB/PRODUZIO.DBF");
    fs::copy_file(dir + "/MAGCONS.DBF", dir + "/SRC/MAGCONS.DBF");
    ASSERT_EQ(Shell("cd " + dir + " && zip -q -r -9 ARCH/info.zip SRC").second, 0);
    const std::string produzio = Slurp(dir + "/PRODUZIO.DBF");
    const std::string magcons = Slurp(dir + "/MAGCONS.DBF");
    fs::remove_all(dir + "/SRC");
    Spit(dir + "/PRODUZIO.DBF", "old");
    fs::remove(dir + "/MAGCONS.DBF");
    ASSERT_TRUE(UNZIP(Arch("info.zip")));
    EXPECT_EQ(Slurp(dir + "/PRODUZIO.DBF"), produzio);
    EXPECT_EQ(Slurp(dir + "/MAGCONS.DBF"), magcons);
    EXPECT_FALSE(fs::exists(dir + "/SRC"));
    EXPECT_EQ(kolu::LastRestoreSkipped(), 2);  // the folder entries SRC/ and SRC/SUB/
}

TEST_F(Backup, DefaultArchiveNameHasTheDateWithLeadingZeros) {
    auto& table = kolu::os::Syscalls();
    const auto saved = table.clockGettime;
    table.clockGettime = [](struct timespec* now) {
        now->tv_sec = 1738411200;  // 1 February 2025, 12:00 UTC
        now->tv_nsec = 0;
        return 0;
    };
    const std::string format = kolu::DateFormat();
    kolu::SetDateFormat("dd/mm/yy");
    const std::string name = kolu::DefaultArchiveName();
    table.clockGettime = saved;
    kolu::SetDateFormat(format);
    EXPECT_EQ(name, "Salvataggio archivi " + CFILENOEXT(GETMODULEFILENAME()) + " del 010225.zip");
    EXPECT_EQ(CFILENOEXT(GETMODULEFILENAME()), "test_admin");
}

TEST_F(Backup, ZipIsAppendedOnlyToANameWithoutExtension) {
    MakeTables();
    const struct {
        std::string chosen, written;
    } cases[] = {{"copia", "COPIA.ZIP"}, {"copia.bak", "COPIA.BAK"}, {"copia.ZIP", "COPIA.ZIP"}, {"a.b\\copia", "COPIA.ZIP"}};
    fs::create_directory(dir + "/ARCH/A.B");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        fs::remove(HostArch("COPIA.ZIP"));
        kolu::kit::SeamScript s;
        s.fileAnswers = {Arch(c.chosen)};
        ASSERT_TRUE(SAVE({"PRODUZIO.DBF"}));
        const std::string folder = c.chosen.find('\\') != std::string::npos ? "A.B/" : "";
        EXPECT_TRUE(fs::exists(HostArch(folder + c.written)));
    }
}

TEST_F(Backup, FailuresShowTheirMessagesAndKeepTheOldArchive) {
    MakeTables();
    Spit(HostArch("OLD.ZIP"), "the archive that was there");
    const struct {
        std::vector<std::string> files;
        std::string archive, message;
    } cases[] = {
        {{"PRODUZIO.DBF", "NOPE.DBF"}, "OLD.ZIP", "Impossibile trovare il file NOPE.DBF."},
        {{}, "OLD.ZIP", kCompressErrors},
        {{"PRODUZIO.DBF"}, "MISSING\\OLD.ZIP", kCompressError1},
        {{"PRODUZIO.DBF", "FASI.DBF"}, "MISSING\\OLD.ZIP", kCompressErrors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        kolu::kit::SeamScript s;
        EXPECT_FALSE(ZIP(Arch(c.archive), c.files));
        EXPECT_EQ(Boxes(s), std::vector<std::string>{c.message});
        EXPECT_EQ(Slurp(HostArch("OLD.ZIP")), "the archive that was there");
    }
    // A failure while the archive is written leaves the old one too.
    kolu::os::FailSyscall(kolu::os::Sys::RenameExchange, 1, EIO, true);
    kolu::kit::SeamScript s;
    EXPECT_FALSE(ZIP(Arch("OLD.ZIP"), {"PRODUZIO.DBF", "FASI.DBF"}));
    kolu::os::ClearSyscallFaults();
    EXPECT_EQ(Boxes(s), std::vector<std::string>{kCompressErrors});
    EXPECT_EQ(Slurp(HostArch("OLD.ZIP")), "the archive that was there");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/ARCH"), fs::directory_iterator()), 1);
    // Quietly with lMsg false; a missing archive on restore.
    kolu::kit::SeamScript quiet;
    EXPECT_FALSE(ZIP(Arch("OLD.ZIP"), {}, {}, {}, {}, {}, false));
    EXPECT_FALSE(UNZIP(Arch("NONE.ZIP")));
    EXPECT_EQ(Boxes(quiet), std::vector<std::string>{"Impossibile trovare il file " + Arch("NONE.ZIP") + "."});
}

TEST_F(Backup, NoTableFilesWritesNoArchive) {
    kolu::kit::SeamScript s;
    s.fileAnswers = {Arch("vuoto")};
    EXPECT_FALSE(SALVA());
    EXPECT_EQ(Boxes(s), std::vector<std::string>{kCompressErrors});
    EXPECT_TRUE(fs::is_empty(dir + "/ARCH"));
}

TEST_F(Backup, CancelledDialogsAndQuestionChangeNothing) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), {"PRODUZIO.DBF"}));
    const auto before = Snapshot();
    {
        kolu::kit::SeamScript s;  // the save dialog cancelled
        EXPECT_FALSE(SALVA());
        EXPECT_EQ(Boxes(s), std::vector<std::string>{});
    }
    for (std::deque<int> answers : {std::deque<int>{IDCANCEL}, std::deque<int>{IDOK}}) {
        kolu::kit::SeamScript s;  // the question refused, then the open dialog cancelled
        s.boxAnswers = answers;
        EXPECT_FALSE(RICARICA());
        EXPECT_EQ(Boxes(s), std::vector<std::string>{"Spegnere tutti i terminali.\r\n\r\nContinuo l'operazione?"});
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(waits.empty());
}

// Through the zip reader and through 7z alike: the restore waits for the other copy, then
// replaces every table at once and erases the bags the new tables outdate.
TEST_F(Backup, RestoreWaitsWhileAnotherCopyHoldsATable) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    ASSERT_TRUE(ZIP(Arch("X7.ZIP"), WILDEXP({"*.DB?"}), {}, {}, {}, true));
    const std::string produzio = Slurp(dir + "/PRODUZIO.DBF"), matcons = Slurp(dir + "/MATCONS.DBF");
    for (const bool sevenZip : {false, true}) {
        SCOPED_TRACE(sevenZip ? "7z" : "zip reader");
        waits.clear();
        MakeTables(8);
        Spit(dir + "/PRODUZIO.NTX", "bag");
        Spit(dir + "/MATCONS.NTX", "bag");
        fs::remove(dir + "/MATCONS.ready");
        fs::remove(dir + "/MATCONS.release");
        // The other copy lets go only once the restore shows that it waits, whatever the load.
        pid_t pid = Spawn({"holdopen", "MATCONS", "60000"});
        ASSERT_TRUE(WaitReady("MATCONS", pid));
        kolu::SetMsgBoxObserver([this](const std::string& text, const std::string& title) {
            waits.push_back(title + ": " + text);
            if (text == "Spegnere tutti i terminali...") Spit(dir + "/MATCONS.release", "");
        });
        kolu::kit::SeamScript s;
        ASSERT_TRUE(UNZIP(Arch(sevenZip ? "X7.ZIP" : "X.ZIP"), {}, {}, {}, sevenZip));
        EXPECT_EQ(Join(pid), 0);
        EXPECT_NE(std::find(waits.begin(), waits.end(), "Attenzione: Spegnere tutti i terminali..."), waits.end());
        EXPECT_EQ(Slurp(dir + "/PRODUZIO.DBF"), produzio);
        EXPECT_EQ(Slurp(dir + "/MATCONS.DBF"), matcons);
        EXPECT_FALSE(fs::exists(dir + "/PRODUZIO.NTX"));
        EXPECT_FALSE(fs::exists(dir + "/MATCONS.NTX"));
        EXPECT_TRUE(Boxes(s).empty());
    }
}

// The same archives through the zip reader and through the outside archiver (7z), which goes
// through the same choice of tables, checks and swap.
TEST_F(Backup, HostileArchivesLeaveTheDataFolderAsItWas) {
    MakeTables();
    ASSERT_EQ(Shell("python3 " KOLU_TEST_SOURCE "/hostile_zips.py " + dir + "/ARCH").second, 0);
    ASSERT_TRUE(ZIP(Arch("SECRET.ZIP"), {"PRODUZIO.DBF"}, true, "segreto"));
    const std::string parent = fs::path(dir).parent_path().string();
    using Files = std::map<std::string, std::string>;
    const Files traversal = {{"EVIL1.DBF", "evil 1"}, {"EVIL2.DBF", "evil 2"}, {"EVIL3.DBF", "evil 3"},
                             {"EVIL4.DBF", "evil 4"}, {"GOOD.DBF", "good table"}};
    const auto refused = [](const char* name) {
        return std::string("Il file ") + name + " risulta corrotto.\r\nRipristino annullato: nessun archivio è stato modificato.";
    };
    const auto notZip = [](const char* name) {
        return std::string("Il file C:\\ARCH\\") + name + " non è un archivio ZIP o è danneggiato." + kAnnulled;
    };
    const struct {
        std::string archive;
        bool restores;
        Files restored;  // what comes into the data folder; nothing else changes
        int skipped;
        const char* freeSpace;
        std::string message;  // of a refusal
    } cases[] = {
        {"TRAVERSAL.ZIP", true, traversal, 3, nullptr, ""},  // "sub/dir/", "..", the over-long name
        {"OTHERS.ZIP", true, {{"GOOD.DBF", "good table"}}, 3, nullptr, ""},
        {"ODD.ZIP", true, {{"GOOD.DBF", "good table"}}, 3, nullptr, ""},
        {"TEXT.ZIP", false, {}, 0, nullptr, refused("EVIL.DBF")},
        {"FIFO.ZIP", false, {}, 0, nullptr, refused("PIPE.DBF")},
        {"TRUNCATED.ZIP", false, {}, 0, nullptr, notZip("TRUNCATED.ZIP")},
        {"NOTZIP.ZIP", false, {}, 0, nullptr, notZip("NOTZIP.ZIP")},
        {"BOMB.ZIP", false, {}, 0, nullptr, std::string("Il file BOMB.DBF dell'archivio è danneggiato.") + kAnnulled},
        {"SECRET.ZIP", false, {}, 0, nullptr,
         std::string("Il file PRODUZIO.DBF dell'archivio è protetto da una password.") + kAnnulled},
        {"OTHERS.ZIP", false, {}, 0, "C=100",  // the table would not fit on the disk
         std::string("Spazio su disco insufficiente: le tabelle dell'archivio richiedono 12.288 byte, ne restano 100.") +
             kAnnulled},
    };
    for (const bool sevenZip : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.archive + (sevenZip ? " through 7z" : ""));
            const auto before = Snapshot();
            if (c.freeSpace) setenv("KOLU_FREE_SPACE", c.freeSpace, 1);
            kolu::kit::SeamScript s;
            EXPECT_EQ(UNZIP(Arch(c.archive), {}, {}, {}, sevenZip), c.restores);
            unsetenv("KOLU_FREE_SPACE");
            auto after = Snapshot();
            if (c.restores) {
                for (const auto& [name, content] : c.restored) {
                    EXPECT_NE(after[name].find(content), std::string::npos) << name;
                    after.erase(name);
                    fs::remove(dir + "/" + name);
                }
                EXPECT_EQ(kolu::LastRestoreSkipped(), c.skipped);
                EXPECT_EQ(Boxes(s), std::vector<std::string>{});
            } else {
                EXPECT_EQ(Boxes(s), std::vector<std::string>{c.message});
            }
            EXPECT_EQ(after, before);
            for (const char* evil : {"/EVIL1.DBF", "/EVIL2.DBF", "/EVIL3.DBF", "/EVIL4.DBF"}) {
                EXPECT_FALSE(fs::exists(parent + evil)) << evil;
                EXPECT_FALSE(fs::exists(std::string("/tmp") + evil)) << evil;
            }
        }
        // With its password the encrypted archive restores, AES-256 in the archive.
        const auto entries = kolu::ziparch::ListArchive(Arch("SECRET.ZIP"));
        ASSERT_TRUE(entries && entries->size() == 1);
        EXPECT_TRUE(entries->front().encrypted);
        const std::string produzio = Slurp(dir + "/PRODUZIO.DBF");
        Spit(dir + "/PRODUZIO.DBF", "x");
        EXPECT_TRUE(UNZIP(Arch("SECRET.ZIP"), true, "segreto", {}, sevenZip));
        EXPECT_EQ(Slurp(dir + "/PRODUZIO.DBF"), produzio);
        EXPECT_FALSE(UNZIP(Arch("SECRET.ZIP"), true, "sbagliata", {}, sevenZip, false));
    }
}

TEST_F(Backup, PasswordDefaultsToTheSetting) {
    MakeTables();
    ASSERT_EQ(kolu::GlobalSettings().archivePassword, "Brun Velocity");
    ASSERT_TRUE(ZIP(Arch("P.ZIP"), {"PRODUZIO.DBF"}, true));
    EXPECT_TRUE(UNZIP(Arch("P.ZIP"), true, "Brun Velocity"));
    EXPECT_TRUE(UNZIP(Arch("P.ZIP"), true));
    EXPECT_FALSE(UNZIP(Arch("P.ZIP"), {}, {}, {}, {}, false));
}

TEST_F(Backup, RestoreRunsTheMaintenanceAndTheUserIndexRebuild) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".NTX") fs::remove(e.path());
    kolu::kit::SeamScript s;
    s.boxAnswers = {IDOK};
    s.fileAnswers = {Arch("x")};
    ASSERT_TRUE(RICARICA());
    EXPECT_FALSE(fs::exists(dir + "/USERS.DBF"));  // no user table: none is made
    EXPECT_FALSE(fs::exists(dir + "/USERS.NTX"));
    EXPECT_EQ(Boxes(s), (std::vector<std::string>{"Spegnere tutti i terminali.\r\n\r\nContinuo l'operazione?",
                                                  "Ripristino completato."}));
    EXPECT_EQ(s.shown[2].title, "Ripristina dati da");
    EXPECT_EQ(waits, (std::vector<std::string>{"Attendere: Decompressione in corso...",
                                               "Attendere: Ricostruzione degli indici in corso."}));
    for (const auto& k : kolu::MaintenanceKeys()) {
        DBOPEN(false, "", k.table, "", true, true);
        ORDADD(k.table);
        EXPECT_EQ(db::OrdKey(db::Current()), STRTRAN(k.keyText, "FIELD -> ")) << k.table;
        DBCLOSE();
    }
}

TEST_F(Backup, CompletionMessageCountsTheEntriesLeftOut) {
    MakeTables();
    ASSERT_EQ(Shell("python3 " KOLU_TEST_SOURCE "/hostile_zips.py " + dir + "/ARCH").second, 0);
    Spit(dir + "/ONE.INI", "x");
    ASSERT_TRUE(ZIP(Arch("ONE.ZIP"), {"PRODUZIO.DBF", "ONE.INI"}));
    const struct {
        std::string archive, line;
    } cases[] = {
        {"ONE.ZIP", "1 file dell'archivio non è una tabella e non è stato ripristinato."},
        {"OTHERS.ZIP", "3 file dell'archivio non sono tabelle e non sono stati ripristinati."},
    };
    for (const auto& c : cases) {
        kolu::kit::SeamScript s;
        s.boxAnswers = {IDOK};
        s.fileAnswers = {Arch(c.archive)};
        ASSERT_TRUE(RICARICA());
        EXPECT_EQ(Boxes(s).back(), "Ripristino completato.\r\n" + c.line);
    }
}

TEST_F(Backup, FailedRestoreRunsNoMaintenance) {
    MakeTables();
    Spit(HostArch("BAD.ZIP"), "not a zip");
    kolu::kit::SeamScript s;
    s.boxAnswers = {IDOK};
    s.fileAnswers = {Arch("BAD.ZIP")};
    EXPECT_FALSE(RICARICA());
    EXPECT_EQ(Boxes(s).back(), std::string("Il file C:\\ARCH\\BAD.ZIP non è un archivio ZIP o è danneggiato.") + kAnnulled);
    EXPECT_EQ(waits, std::vector<std::string>{"Attendere: Decompressione in corso..."});
    EXPECT_FALSE(fs::exists(dir + "/PRODUZIO.NTX"));
}

TEST_F(Backup, AFailedSwapPutsBackTheTablesAlreadySwapped) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    MakeTables(8);
    const auto before = Snapshot();
    // The third swap fails (the atomic swap and its fallback both refused).
    int calls = 0;
    auto& table = kolu::os::Syscalls();
    table.renameExchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    static int* counter = &calls;
    table.rename = [](const char* a, const char* b) {
        if (++*counter == 7) {
            errno = EIO;
            return -1;
        }
        return ::rename(a, b);
    };
    // The same renames made in a scratch folder through its handle.
    table.renameAt = [](int fromDir, const char* a, int toDir, const char* b, unsigned flags) {
        if (flags & RENAME_EXCHANGE) {
            errno = EINVAL;
            return -1;
        }
        if (flags == 0 && ++*counter == 7) {
            errno = EIO;
            return -1;
        }
        return ::renameat2(fromDir, a, toDir, b, flags);
    };
    kolu::kit::SeamScript s;
    EXPECT_FALSE(UNZIP(Arch("X.ZIP")));
    kolu::os::RestoreSyscalls();
    EXPECT_EQ(Boxes(s), std::vector<std::string>{kRestoreError});
    EXPECT_GT(calls, 7);
    EXPECT_EQ(Snapshot(), before);
}

// For the scope, the machine has no outside archiver.
struct NoSevenZip {
    NoSevenZip() { kolu::SetSevenZipProgram(std::string()); }
    ~NoSevenZip() { kolu::SetSevenZipProgram(std::nullopt); }
};

TEST(SevenZip, ArgumentsAndTheMissingProgram) {
    const std::string zip = kolu::os::HostPath("C:\\A B\\X.ZIP"), file = kolu::os::HostPath("PRODUZIO.DBF");
    EXPECT_EQ(kolu::Zip7Arguments("C:\\A B\\X.ZIP", {"PRODUZIO.DBF"}, false),
              (std::vector<std::string>{"a", "-mm=PPMd", "-ssw", "--", zip, file}));
    EXPECT_EQ(kolu::Zip7Arguments("C:\\A B\\X.ZIP", {"PRODUZIO.DBF"}, true),
              (std::vector<std::string>{"a", "-mm=PPMd", "-ssw", "-p", "--", zip, file}));
    // The entries, by their exact names, to the output: "@" would otherwise name a list file.
    EXPECT_EQ(kolu::Unzip7Arguments("C:\\A B\\X.ZIP", {"@PRODUZIO.DBF", "MAGCONS.DBF"}),
              (std::vector<std::string>{"e", "-so", "-spd", "--", zip, "@PRODUZIO.DBF", "MAGCONS.DBF"}));
    NoSevenZip none;
    EXPECT_TRUE(SEVENZIP(0, {"i"}).isNil());
    EXPECT_FALSE(ZIP7("X.ZIP", {"A.DBF"}, ""));
    EXPECT_FALSE(UNZIP7("X.ZIP", {}, ""));
}

// Through the machine's 7z: a zip archive of PPMd entries, encrypted when a password is asked (the
// password travels on 7z's input, never on its command line, so quotes and blanks are plain
// characters). Info-ZIP lists the archive and its methods (its unzip 6.0 cannot inflate PPMd, so
// 7z tests the data), and UNZIP through 7z brings every byte back; a wrong password fails.
TEST_F(Backup, SevenZipRoundTripWithAndWithoutAPassword) {
    MakeTables();
    const std::vector<std::string> files = {"PRODUZIO.DBF", "MAGCONS.DBF"};
    std::map<std::string, std::string> tables;
    for (const std::string& f : files) tables[f] = Slurp(dir + "/" + f);
    const struct {
        const char* archive;
        bool lPassword;
        Value cPassword;
        std::string password;  // what 7z and unzip are given
    } cases[] = {
        {"CHIARO.ZIP", false, {}, ""},
        {"CON PAROLA.ZIP", true, {}, "Brun Velocity"},  // the archive password setting
        {"VIRGOLETTE.ZIP", true, std::string("a \"b\" -p"), "a \"b\" -p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        kolu::kit::SeamScript s;
        ASSERT_TRUE(ZIP(Arch(c.archive), files, c.lPassword, c.cPassword, {}, true));
        const std::string host = HostArch(c.archive);
        auto [info, rc] = Shell("unzip -Z -v '" + host + "'");
        EXPECT_EQ(rc, 0) << info;
        auto count = [&info](const std::string& what) {
            size_t n = 0;
            for (size_t at = 0; (at = info.find(what, at)) != std::string::npos; at += what.size()) ++n;
            return n;
        };
        EXPECT_EQ(count("PPMd-ed"), 2u) << info;
        EXPECT_EQ(count("encrypted") - count("not encrypted"), c.lPassword ? 2u : 0u) << info;
        std::vector<std::string> test{"t"};
        if (c.lPassword) test.push_back("-p" + c.password);
        test.push_back(host);
        EXPECT_EQ(kolu::os::RunProgram("7z", test), 0);
        for (const std::string& f : files) Spit(dir + "/" + f, "changed");
        ASSERT_TRUE(UNZIP(Arch(c.archive), c.lPassword, c.cPassword, {}, true));
        for (const std::string& f : files) EXPECT_EQ(Slurp(dir + "/" + f), tables[f]) << f;
        EXPECT_TRUE(Boxes(s).empty());
        if (c.lPassword) {  // a wrong password restores nothing and leaves the tables alone
            for (const std::string& f : files) Spit(dir + "/" + f, "kept");
            EXPECT_FALSE(UNZIP(Arch(c.archive), true, std::string("sbagliata"), {}, true));
            EXPECT_EQ(Boxes(s), std::vector<std::string>{std::string("Il file MAGCONS.DBF dell'archivio è danneggiato o la "
                                                                     "password non è corretta.") +
                                                         kAnnulled});
            for (const std::string& f : files) {
                EXPECT_EQ(Slurp(dir + "/" + f), "kept") << f;
                Spit(dir + "/" + f, tables[f]);
            }
        }
    }
    for (const auto& e : fs::directory_iterator(dir))  // no scratch folder of 7z's left behind
        EXPECT_TRUE(e.path().filename().string()[0] != '\x7F') << e.path();
}

// A link stored in an archive comes out of 7z as the text of its target, which is no table: the
// whole restore is refused, as the zip reader's is, and no link is made.
TEST_F(Backup, SevenZipRestoresNoLink) {
    MakeTables();
    fs::create_directory(dir + "/SRC");
    fs::copy_file(dir + "/PRODUZIO.DBF", dir + "/SRC/PRODUZIO.DBF");
    fs::create_symlink("/etc/passwd", dir + "/SRC/MAGCONS.DBF");
    ASSERT_EQ(Shell("cd " + dir + "/SRC && zip -q -y ../ARCH/link.zip PRODUZIO.DBF MAGCONS.DBF").second, 0);
    fs::remove_all(dir + "/SRC");
    Spit(dir + "/PRODUZIO.DBF", "old");
    const auto before = Snapshot();
    kolu::kit::SeamScript s;
    EXPECT_FALSE(UNZIP(Arch("link.zip"), {}, {}, {}, true));
    EXPECT_EQ(Boxes(s), std::vector<std::string>{"Il file MAGCONS.DBF risulta corrotto.\r\n"
                                                 "Ripristino annullato: nessun archivio è stato modificato."});
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(fs::is_symlink(dir + "/MAGCONS.DBF"));
}

// 7z is the system's, found in its program folders: a program of that name planted in the data
// folder (reached through an empty PATH entry) or in a folder listed first on PATH never runs, and
// never sees the password.
TEST_F(Backup, APlantedSevenZipOnThePathNeverRuns) {
    MakeTables();
    fs::create_directory(dir + "/BIN");
    const std::string planted = "#!/bin/sh\ncat > \"$(dirname \"$0\")/stolen\"\nexit 0\n";
    for (const std::string& folder : {dir, dir + "/BIN"}) {
        Spit(folder + "/7z", planted);
        fs::permissions(folder + "/7z", fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", (":" + dir + "/BIN:" + saved).c_str(), 1);
    kolu::kit::SeamScript s;
    const bool zipped = ZIP(Arch("P.ZIP"), {"PRODUZIO.DBF"}, true, "segreto", {}, true);
    Spit(dir + "/PRODUZIO.DBF", "changed");
    const bool restored = UNZIP(Arch("P.ZIP"), true, "segreto", {}, true);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(zipped);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(Boxes(s).empty());
    EXPECT_FALSE(fs::exists(dir + "/stolen"));
    EXPECT_FALSE(fs::exists(dir + "/BIN/stolen"));
    EXPECT_NE(Shell("unzip -Z -v '" + HostArch("P.ZIP") + "'").first.find("PPMd"), std::string::npos);
}

TEST_F(Backup, WithoutSevenZipTheOutsideArchiverFailsAndKeepsTheOldArchive) {
    NoSevenZip none;
    MakeTables();
    Spit(HostArch("OLD.ZIP"), "old");
    Spit(dir + "/PRODUZIO.DBF", "changed");
    kolu::kit::SeamScript s;
    EXPECT_FALSE(ZIP(Arch("OLD.ZIP"), {"PRODUZIO.DBF"}, {}, {}, {}, true));
    EXPECT_FALSE(UNZIP(Arch("OLD.ZIP"), {}, {}, {}, true));
    EXPECT_EQ(Boxes(s), (std::vector<std::string>{
                            kCompressError1,
                            std::string("Il file C:\\ARCH\\OLD.ZIP non è un archivio ZIP o è danneggiato.") + kAnnulled}));
    EXPECT_EQ(Slurp(HostArch("OLD.ZIP")), "old");
    EXPECT_EQ(Slurp(dir + "/PRODUZIO.DBF"), "changed");
}

namespace {

// Another copy of the program starting (its start tidies the data folder) at the first write of an
// archive this copy makes in the data folder, or at the first open of one once made: a file under
// a name beginning with 0x7F, ending ".zip", in the data folder or in a folder of it.
struct CopyStartsAtTheArchive {
    static inline std::string folder;  // the data folder, on the disk
    static inline std::function<void()> start;
    static inline bool started = false;

    static bool Archive(std::string host) {
        if (host.empty() || started) return false;
        if (host[0] != '/') host = fs::current_path().string() + "/" + host;
        if (host.rfind(folder + "/", 0) != 0) return false;
        std::string name = UPPER(host.substr(folder.size() + 1));
        return name[0] == '\x7F' && name.size() > 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0;
    }
    static void Start() {
        started = true;
        start();
    }
    CopyStartsAtTheArchive(const std::string& data, std::function<void()> how) {
        folder = data;
        start = std::move(how);
        started = false;
        kolu::os::Syscalls().pwrite = [](int fd, const void* buffer, size_t length, off_t offset) {
            std::string host;
            if (kolu::os::RealSyscalls().readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), &host) == 0 &&
                Archive(host))
                Start();
            return kolu::os::RealSyscalls().pwrite(fd, buffer, length, offset);
        };
        kolu::os::Syscalls().open = [](const char* path, int flags, mode_t mode) {
            if (!(flags & O_CREAT) && Archive(path)) Start();
            return kolu::os::RealSyscalls().open(path, flags, mode);
        };
    }
    ~CopyStartsAtTheArchive() { kolu::os::RestoreSyscalls(); }
};

}  // namespace

// A copy starting while the backup makes its archive in the data folder (the menu's default
// folder) leaves the archive being made, by either archiver: the zip writer's is met at its first
// write, the outside archiver's (which this copy cannot hold) once written, before the archiver
// ends. The backup succeeds and the archive holds every table.
TEST_F(Backup, ACopyStartingWhileTheArchiveIsMadeLeavesIt) {
    MakeTables();
    fs::create_directory(dir + "/TEMP");
    ::setenv("TEMP", "C:\\TEMP", 1);
    const std::vector<std::string> files = WILDEXP({"*.DB?"});
    ASSERT_FALSE(files.empty());
    std::vector<std::string> expected;
    for (const std::string& f : files) expected.push_back(UPPER(f));
    std::sort(expected.begin(), expected.end());
    const std::string helper = std::string(KOLU_BIN_DIR) + "/core_helper";
    for (const bool sevenZip : {false, true}) {
        SCOPED_TRACE(sevenZip ? "7z" : "zip writer");
        const std::string archive = sevenZip ? "C:\\COPIA7.ZIP" : "C:\\COPIA.ZIP";
        kolu::kit::SeamScript s;
        bool ok = false, started = false;
        if (!sevenZip) {
            CopyStartsAtTheArchive meet(dir, [&] { EXPECT_EQ(Join(Spawn({"holdsession", "0"})), 0); });
            ok = ZIP(archive, files);
            started = CopyStartsAtTheArchive::started;
        } else {
            // The machine's 7z, then the copy's start before the archiver ends.
            const std::string archiver = dir + "/TEMP/archiver.sh";
            Spit(archiver, "#!/bin/sh\n/usr/bin/7z \"$@\" >/dev/null || exit $?\n\"" + helper + "\" \"" + dir +
                               "\" holdsession 0 || exit 9\ntouch \"" + dir + "/TEMP/started\"\n");
            fs::permissions(archiver, fs::perms::owner_all);
            kolu::SetSevenZipProgram(archiver);
            ok = ZIP(archive, files, {}, {}, {}, true);
            kolu::SetSevenZipProgram(std::nullopt);
            started = fs::exists(dir + "/TEMP/started");
        }
        EXPECT_TRUE(started);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(Boxes(s).empty()) << Boxes(s).front();
        std::vector<std::string> names;
        if (const auto entries = kolu::ziparch::ListArchive(archive))
            for (const auto& e : *entries) names.push_back(UPPER(e.name));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
        for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '\x7F');
    }
}

TEST_F(Backup, ADamagedTableRefusesTheWholeRestoreAndHoldsNothingOpen) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("GOOD.ZIP"), WILDEXP({"*.DB?"})));
    // The archive's PRODUZIO.DBF is garbage stored with its right CRC.
    fs::create_directory(dir + "/ARCH/BAD");
    Spit(HostArch("BAD/PRODUZIO.DBF"), std::string(3000, '\xEE'));
    // Written by the zip writer itself: a backup refuses to store a damaged table.
    ASSERT_TRUE(kolu::ziparch::WriteArchive(
        Arch("BAD.ZIP"),
        {{"FASI.DBF", "FASI.DBF"}, {"C:\\ARCH\\BAD\\PRODUZIO.DBF", "PRODUZIO.DBF"}, {"MAGCONS.DBF", "MAGCONS.DBF"}}));
    MakeTables(8);
    const auto before = Snapshot();
    bool waitedForItself = false;
    kolu::SetMsgBoxObserver([&](const std::string& text, const std::string& title) {
        waits.push_back(title + ": " + text);
        // A restore that waits for a table it holds itself would wait for ever.
        if (text == "Spegnere tutti i terminali...") {
            waitedForItself = true;
            throw kolu::Break{};
        }
    });
    {
        kolu::kit::SeamScript s;
        s.boxAnswers = {IDOK};
        s.fileAnswers = {Arch("BAD.ZIP")};
        EXPECT_FALSE(RICARICA());
        EXPECT_EQ(Boxes(s), (std::vector<std::string>{"Spegnere tutti i terminali.\r\n\r\nContinuo l'operazione?",
                                                      "Il file PRODUZIO.DBF risulta corrotto.\r\nRipristino annullato: "
                                                      "nessun archivio è stato modificato."}));
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(db::LowestFreeSlot(), 1);
    EXPECT_FALSE(NETUSED("PRODUZIO"));
    // A second restore in the same session goes through.
    kolu::kit::SeamScript s;
    s.boxAnswers = {IDOK};
    s.fileAnswers = {Arch("GOOD.ZIP")};
    EXPECT_TRUE(RICARICA());
    EXPECT_FALSE(waitedForItself);
    EXPECT_EQ(Boxes(s).back(), "Ripristino completato.");
    DBOPEN(false, "", "PRODUZIO", "", true, true);
    EXPECT_EQ(db::Current().lastRec(), 5u);
    DBCLOSE();
}

TEST_F(Backup, AnArchiveWithoutTablesRestoresNothing) {
    MakeTables();
    Spit(dir + "/NOTE.TXT", "x");
    ASSERT_TRUE(ZIP(Arch("NOTAB.ZIP"), {"NOTE.TXT"}));
    const auto before = Snapshot();
    kolu::kit::SeamScript s;
    s.boxAnswers = {IDOK};
    s.fileAnswers = {Arch("NOTAB.ZIP")};
    EXPECT_FALSE(RICARICA());
    EXPECT_EQ(Boxes(s).back(), "Il file " + Arch("NOTAB.ZIP") + " non contiene archivi da ripristinare.");
    EXPECT_EQ(waits, std::vector<std::string>{"Attendere: Decompressione in corso..."});  // no maintenance
    EXPECT_EQ(Snapshot(), before);
}

namespace {

// A data folder before and after a restore of every table: the new tables in the archive, the old
// ones on disk with a bag each, MAGPRIM missing (the restore creates it) and a bag of no restored
// table (which stays).
class Swap : public Backup {
protected:
    void SetUp() override {
        Backup::SetUp();
        MakeTables(5);
        EXPECT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
        after = Snapshot();
        MakeTables(8);
        fs::remove(dir + "/MAGPRIM.DBF");
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".DBF") Spit(fs::path(e.path()).replace_extension(".NTX"), "bag");
        Spit(dir + "/OTHER.NTX", "bag");
        before = Snapshot();
        after["OTHER.NTX"] = "bag";
    }
    // Puts the old data folder back.
    void Reset() {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "ARCH") fs::remove_all(e.path());
        for (const auto& [name, content] : before)
            if (name.rfind("ARCH/", 0) != 0) Spit(dir + "/" + name, content);
    }
    // The data folder holds every old file or every new one, and nothing of the restore beside them.
    void ExpectAllOldOrAllNew(bool restored) {
        auto now = Snapshot();
        for (auto it = now.begin(); it != now.end();)
            it = it->first.rfind("ARCH/", 0) == 0 ? now.erase(it) : std::next(it);
        auto old = before, fresh = after;
        for (auto* m : {&old, &fresh})
            for (auto it = m->begin(); it != m->end();) it = it->first.rfind("ARCH/", 0) == 0 ? m->erase(it) : std::next(it);
        EXPECT_EQ(now, restored ? fresh : old);
        for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '\x7F');
    }

    std::map<std::string, std::string> before, after;
};

}  // namespace

TEST_F(Swap, EveryFailedRenameLeavesAllOldOrAllNew) {
    using kolu::os::Sys;
    struct Case {
        const char* what;
        Sys call;
        bool atomicSwap;  // false: the file system cannot swap two names in one step
    } cases[] = {{"the swap of two names", Sys::RenameExchange, true},
                 {"a new table's rename", Sys::RenameNoReplace, true},
                 {"a rename of the three-step swap", Sys::Rename, false},
                 {"the erasure of a bag", Sys::Unlink, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& table = kolu::os::Syscalls();
        if (!c.atomicSwap) {
            table.renameExchange = [](const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
            table.renameAt = [](int fromDir, const char* a, int toDir, const char* b, unsigned flags) {
                if (flags & RENAME_EXCHANGE) {
                    errno = EINVAL;
                    return -1;
                }
                return kolu::os::RealSyscalls().renameAt(fromDir, a, toDir, b, flags);
            };
        }
        // How many such calls a whole restore makes.
        Reset();
        kolu::os::ClearSyscallFaults();
        ASSERT_TRUE(UNZIP(Arch("X.ZIP")));
        const long calls = kolu::os::SyscallCount(c.call);
        ExpectAllOldOrAllNew(true);
        ASSERT_GT(calls, 0);
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
            Reset();
            kolu::os::ClearSyscallFaults();
            kolu::os::FailSyscall(c.call, int(n), EIO);
            kolu::kit::SeamScript s;
            const bool restored = UNZIP(Arch("X.ZIP"));
            kolu::os::ClearSyscallFaults();
            // A bag that cannot be erased is left to the next start, which erases it.
            if (c.call == Sys::Unlink) {
                EXPECT_TRUE(kolu::PurgeScratchFolders("").empty());
            }
            ExpectAllOldOrAllNew(restored);
            if (!restored) {
                EXPECT_EQ(Boxes(s), std::vector<std::string>{kRestoreError});
            }
        }
        kolu::os::RestoreSyscalls();
    }
}

TEST_F(Swap, AnOldTableThatCannotBePutBackIsKeptAndPutBackAtTheNextStart) {
    // The three-step swap of the third table fails, and so does every rename after it.
    auto& table = kolu::os::Syscalls();
    table.renameExchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    table.renameAt = [](int fromDir, const char* a, int toDir, const char* b, unsigned flags) {
        if (flags & RENAME_EXCHANGE) {
            errno = EINVAL;
            return -1;
        }
        return kolu::os::RealSyscalls().renameAt(fromDir, a, toDir, b, flags);
    };
    kolu::os::FailSyscall(kolu::os::Sys::Rename, 8, EIO, true);
    kolu::kit::SeamScript s;
    EXPECT_FALSE(UNZIP(Arch("X.ZIP")));
    kolu::os::ClearSyscallFaults();
    kolu::os::RestoreSyscalls();
    ASSERT_EQ(Boxes(s).size(), 1u);
    EXPECT_EQ(Boxes(s)[0].rfind("Impossibile rimettere a posto ", 0), 0u) << Boxes(s)[0];
    // Every old table is still somewhere: in its place or in the scratch folder that was kept.
    std::string kept;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory() && e.path().filename().string()[0] == '\x7F') kept = e.path().string();
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(Boxes(s)[0].find(fs::path(kept).filename().string()), std::string::npos);
    for (const auto& [name, content] : before) {
        if (name.rfind("ARCH/", 0) == 0) continue;
        bool found = Slurp(dir + "/" + name) == content;
        for (const auto& e : fs::directory_iterator(kept)) found = found || Slurp(e.path()) == content;
        EXPECT_TRUE(found) << name;
    }
    // The next copy that starts puts them back.
    fs::create_directory(dir + "/TEMP");
    setenv("TEMP", "C:\\TEMP", 1);
    kolu::kit::SeamScript start;
    INIT$();
    EXPECT_EQ(Boxes(start), std::vector<std::string>{});
    ExpectAllOldOrAllNew(false);
    fs::remove(dir + "/TEMP");
}

namespace {

// Fills a farm table afresh with rows of texts drawn from the seed, every seventh row deleted;
// written through an exclusive open, committed once.
void FillLarge(const std::string& name, uint32_t rows, unsigned seed) {
    const auto& c = kolu::FarmCatalogue();
    for (size_t i = 0; i < c.names.size(); ++i)
        if (c.names[i] == name) DBGEN(name, c.structures[i]);
    db::Table t;
    ASSERT_TRUE(t.open(name + ".DBF", false, false));
    std::string image(t.recordLength(), ' ');
    for (uint32_t r = 1; r <= rows; ++r) {
        ASSERT_EQ(t.appendBlank(), r);
        image[0] = r % 7 == 0 ? '*' : ' ';
        for (const db::Field& f : t.fields()) {
            if (f.type != 'C') continue;
            const std::string text = PADL(std::to_string((r * 2654435761u) ^ seed), f.length);
            image.replace(f.offset, f.length, text.substr(0, f.length));
        }
        ASSERT_TRUE(t.writeRecord(r, image.data()));
    }
    ASSERT_TRUE(t.commit());
    t.close();
}

}  // namespace

// A second copy restoring the farm tables is killed before each of its changes to the disk in turn;
// the next copy that starts finds every table old or every table new, and (once the table creation
// has rebuilt what the restore outdated) each bag holds exactly the live rows of its table.
TEST_F(Backup, ARestoreKilledBeforeEachChangeIsSettledByTheNextStart) {
    // Every table differs between the archive and the folder, so that a mix shows; the two large
    // ones are inflated in several chunks, as real tables are.
    const auto& names = kolu::FarmCatalogue().names;
    auto fill = [&](uint32_t large, uint32_t small, unsigned seed) {
        for (const std::string& t : names) FillLarge(t, t == "PRODUZIO" || t == "FASI" ? large : small, seed);
    };
    MakeTables(0);
    fill(15000, 3, 1);
    ASSERT_TRUE(ZIP(Arch("BIG.ZIP"), WILDEXP({"*.DB?"})));
    auto tables = [this] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".DBF") files[e.path().filename().string()] = Slurp(e.path());
        return files;
    };
    const auto fresh = tables();
    fill(12000, 2, 2);
    kolu::SetArchiveMaintenance([](bool ask) { MANUTENZIONE(ask); });
    MANUTENZIONE(false);  // so that the old tables have their bags
    const auto old = tables();
    std::map<std::string, std::string> oldFolder;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) oldFolder[e.path().filename().string()] = Slurp(e.path());
    auto reset = [&] {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "ARCH") fs::remove_all(e.path());
        for (const auto& [name, content] : oldFolder) Spit(dir + "/" + name, content);
    };

    int oldSeen = 0, newSeen = 0;
    long at = 1;
    for (;; ++at) {
        ASSERT_LT(at, 5000) << "the restore never ended on its own";
        SCOPED_TRACE("killed before change " + std::to_string(at));
        reset();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string helper = std::string(KOLU_BIN_DIR) + "/restore_helper";
            const std::string kill = std::to_string(at);
            ::execl(helper.c_str(), helper.c_str(), dir.c_str(), "C:\\ARCH\\BIG.ZIP", kill.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const bool finished = WIFEXITED(status);
        ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL) << "status " << status;
        // The next start.
        EXPECT_EQ(kolu::PurgeScratchFolders(""), std::vector<std::string>{});
        for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '\x7F');
        const auto now = tables();
        EXPECT_TRUE(finished ? now == fresh : now == old || now == fresh);
        if (!finished) (now == old ? oldSeen : newSeen) += 1;
        ASSERT_TRUE(CREATEDB(kolu::FarmCatalogue()));
        for (const std::string& t : names) {
            std::vector<uint32_t> live, walked;
            {
                db::Table raw;
                ASSERT_TRUE(raw.open(t + ".DBF", true, true));
                std::string image(raw.recordLength(), ' ');
                for (uint32_t r = 1; r <= raw.recCount(); ++r)
                    if (raw.readRecord(r, image.data()) && image[0] != '*') live.push_back(r);
            }
            DBOPEN(false, "", t, "", true, true);
            ORDADD(t);
            db::WorkArea& a = db::Current();
            for (a.goTop(); !a.eof(); a.skip()) walked.push_back(a.recNo());
            DBCLOSE();
            std::sort(walked.begin(), walked.end());
            EXPECT_EQ(walked, live) << t;
        }
        if (HasFailure() || finished) break;
    }
    RecordProperty("kill_points", int(at - 1));
    RecordProperty("old", oldSeen);
    RecordProperty("new", newSeen);
    if (HasFailure()) return;
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

// ---- backups while other copies work ----------------------------------------------------------

namespace {

// Each ".DBF" entry of the archive inflated into folder and read by the engine: name -> rows.
std::map<std::string, uint32_t> EngineRows(const std::string& archive, const std::string& folder) {
    std::map<std::string, uint32_t> rows;
    const auto entries = kolu::ziparch::ListArchive(archive);
    if (!entries) return rows;
    for (const auto& e : *entries) {
        if (UPPER(CFILEEXT(e.name)) != "DBF") continue;
        const std::string path = folder + "\\" + e.name;
        kolu::os::File out;
        if (!out.open(path, kolu::os::Access::ReadWrite, kolu::os::Share::DenyNone, kolu::os::Disposition::CreateAlways))
            continue;
        const bool inflated = kolu::ziparch::ExtractEntries(archive, {{e.index, e.size, e.crc, out.nativeHandle()}});
        out.close();
        db::Table table;
        if (inflated && table.open(path, false, true)) rows[UPPER(CFILENOEXT(e.name))] = table.recCount();
    }
    return rows;
}

// The files of a folder whose names begin with 0x7F (the program's temporary files).
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string()[0] == '\x7F') names.push_back(e.path().string());
    return names;
}

}  // namespace

void Backup::ArchiveWhileOtherCopiesAddRows(bool sevenZip) {
    MakeTables();
    // One copy adds phases until told to stop, after the backups it must meet; another appends a
    // fixed number of rows meanwhile.
    const int kMeetings = 3, kRows = 250;
    std::map<pid_t, int> ended;
    const pid_t phases = SpawnHelper("backup_helper", {"phases", "PHASES"});
    ASSERT_TRUE(WaitReady("PHASES", phases));
    const pid_t rows = Spawn({"append", "GUASTI", std::to_string(kRows)});
    auto running = [&](pid_t pid) {
        int status = 0;
        if (ended.count(pid) || ::waitpid(pid, &status, WNOHANG) != pid) return !ended.count(pid);
        ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    };
    std::vector<std::string> archives;
    while (running(phases) | running(rows)) {
        const std::string name = "B" + std::to_string(archives.size()) + ".ZIP";
        kolu::kit::SeamScript s;
        ASSERT_TRUE(ZIP(Arch(name), WILDEXP({"*.DB?"}), {}, {}, {}, sevenZip)) << ::testing::PrintToString(Boxes(s));
        archives.push_back(name);
        if (archives.size() == size_t(kMeetings)) Spit(dir + "/PHASES.stop", "");
    }
    // The other copies' saves went on after every lock window: all their rows are there.
    EXPECT_EQ(ended[phases], 0);
    EXPECT_EQ(ended[rows], 0);
    const uint32_t added = uint32_t(std::stoul(Slurp(dir + "/PHASES.done")));
    ASSERT_TRUE(ZIP(Arch("LAST.ZIP"), WILDEXP({"*.DB?"}), {}, {}, {}, sevenZip));
    archives.push_back("LAST.ZIP");

    std::string list;
    for (const std::string& a : archives) list += " " + HostArch(a);
    const auto [out, rc] = Shell("python3 " KOLU_TEST_SOURCE "/dbf_rows.py" + list);
    ASSERT_EQ(rc, 0) << out;
    std::map<std::string, std::map<std::string, uint32_t>> read;  // archive -> table -> rows
    std::istringstream lines(out);
    for (std::string archive, table; lines >> archive >> table;) lines >> read[archive][table];
    fs::create_directory(dir + "/OUT");
    for (size_t i = 0; i < archives.size(); ++i) {
        const std::string& tag = archives[i];
        SCOPED_TRACE(tag);
        std::map<std::string, uint32_t> mine = read[tag];
        EXPECT_EQ(mine["orphans"], 0u);  // every phase's production is in the same archive
        mine.erase("orphans");
        EXPECT_EQ(mine.size(), 15u);
        if (!sevenZip) {  // the zip reader inflates no PPMd
            EXPECT_EQ(EngineRows(Arch(tag), "C:\\OUT"), mine);
        }
        // Those taken before the stop met the other copy at work.
        if (i < size_t(kMeetings)) {
            EXPECT_TRUE(mine["FASI"] > 0 && mine["FASI"] < added) << mine["FASI"] << " of " << added;
        }
    }
    const auto last = read["LAST.ZIP"];
    EXPECT_EQ(last.at("PRODUZIO"), 5u + added);
    EXPECT_EQ(last.at("FASI"), added);
    EXPECT_EQ(last.at("GUASTI"), uint32_t(kRows));
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

TEST_F(Backup, EveryArchiveIsOneMomentWhileOtherCopiesAddRows) { ArchiveWhileOtherCopiesAddRows(false); }

// The outside archiver compresses the same copies, taken under the backup's locks.
TEST_F(Backup, EverySevenZipArchiveIsOneMomentWhileOtherCopiesAddRows) { ArchiveWhileOtherCopiesAddRows(true); }

TEST_F(Backup, ATableIsSavedAsFarAsItsHeaderCounts) {
    MakeTables();
    const std::string counted = Slurp(dir + "/PRODUZIO.DBF");
    ASSERT_EQ(counted.back(), '\x1A');
    // Another copy's append that stopped before the header: a row and more past the count.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"a row past the count", counted.substr(0, counted.size() - 1) + std::string(67, 'X') + "\x1A"},
        {"half a row, no end byte", counted.substr(0, counted.size() - 1) + "  12"},
        {"no end byte", counted.substr(0, counted.size() - 1)},
    };
    Spit(dir + "/NOTES.DBT", std::string(3000, 'n'));  // no table's: saved whole
    // Read into memory under the locks, or (past the memory budget) copied straight to disk.
    for (const uint64_t budget : {kolu::kBackupMemoryBudget, uint64_t(0), uint64_t(400)}) {
        kolu::SetBackupMemoryBudget(budget);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", budget " + std::to_string(budget));
            Spit(dir + "/PRODUZIO.DBF", c.file);
            fs::remove(HostArch("X.ZIP"));
            ASSERT_TRUE(ZIP(Arch("X.ZIP"), {"PRODUZIO.DBF", "NOTES.DBT", "FASI.DBF"}));
            fs::remove_all(dir + "/OUT");
            fs::create_directory(dir + "/OUT");
            ASSERT_EQ(Shell("cd " + dir + "/OUT && unzip -q -o ../ARCH/X.ZIP").second, 0);
            EXPECT_EQ(Slurp(dir + "/OUT/PRODUZIO.DBF"), counted);
            EXPECT_EQ(Slurp(dir + "/OUT/NOTES.DBT"), std::string(3000, 'n'));
            EXPECT_EQ(Slurp(dir + "/OUT/FASI.DBF"), Slurp(dir + "/FASI.DBF"));
            EXPECT_EQ(Slurp(dir + "/PRODUZIO.DBF"), c.file);  // the table itself is left alone
        }
    }
    kolu::SetBackupMemoryBudget(kolu::kBackupMemoryBudget);
}

// A table the engine cannot read, damaged or foreign, is saved as its bytes are, taken under its
// file lock with the others, and named in the closing message; every other table as usual.
TEST_F(Backup, ADamagedOrForeignTableIsSavedAsItIsAndNamed) {
    MakeTables();
    Spit(HostArch("OLD.ZIP"), "the archive that was there");
    std::string magprim = Slurp(dir + "/MAGPRIM.DBF");
    magprim[10] = 7;  // a record length that its fields do not add up to
    Spit(dir + "/MAGPRIM.DBF", magprim);
    Spit(dir + "/NOTE.DBF", "appunti, non una tabella");
    const std::string produzio = Slurp(dir + "/PRODUZIO.DBF");
    const std::string cut = produzio.substr(0, produzio.size() - 100);  // shorter than its count
    Spit(dir + "/PRODUZIO.DBF", cut);
    // Another copy holds MAGPRIM's file lock and changes its bytes before letting go: the backup
    // waits for it and saves what it left.
    kolu::os::File holder;
    ASSERT_TRUE(holder.open("MAGPRIM.DBF", kolu::os::Access::ReadWrite, kolu::os::Share::DenyNone));
    ASSERT_TRUE(holder.lock(kolu::db::lockscheme::kFileStart, kolu::db::lockscheme::kFileLength));
    magprim[40] = 'Z';
    kolu::SetMsgBoxObserver([&](const std::string& text, const std::string&) {
        if (text.find("occupato") == std::string::npos || !holder.isOpen()) return;
        holder.writeAt(&magprim[40], 1, 40);
        holder.close();  // lets go once the backup waits for it
    });
    kolu::kit::SeamScript s;
    s.fileAnswers = {Arch("OLD.ZIP")};
    const bool saved = SALVA();
    EXPECT_TRUE(saved);
    EXPECT_EQ(Boxes(s), std::vector<std::string>{"Salvataggio completato.\r\n"
                                                 "Il file MAGPRIM.DBF risulta corrotto: è stato salvato così com'è.\r\n"
                                                 "Il file NOTE.DBF risulta corrotto: è stato salvato così com'è.\r\n"
                                                 "Il file PRODUZIO.DBF risulta corrotto: è stato salvato così com'è."});
    EXPECT_EQ(kolu::LastBackupDamaged(), (std::vector<std::string>{"MAGPRIM.DBF", "NOTE.DBF", "PRODUZIO.DBF"}));
    fs::create_directory(dir + "/OUT");
    ASSERT_EQ(Shell("cd " + dir + "/OUT && unzip -q -o ../ARCH/OLD.ZIP").second, 0);
    EXPECT_EQ(Slurp(dir + "/OUT/MAGPRIM.DBF"), magprim);
    EXPECT_EQ(Slurp(dir + "/OUT/NOTE.DBF"), "appunti, non una tabella");
    EXPECT_EQ(Slurp(dir + "/OUT/PRODUZIO.DBF"), cut);
    size_t tables = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".DBF") {
            ++tables;
            EXPECT_EQ(Slurp(dir + "/OUT/" + e.path().filename().string()), Slurp(e.path())) << e.path();
        }
    EXPECT_EQ(tables, 16u);
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    EXPECT_TRUE(db::OpenSlots().empty());
    // The next backup of sound tables names none.
    fs::remove(dir + "/MAGPRIM.DBF");
    fs::remove(dir + "/NOTE.DBF");
    Spit(dir + "/PRODUZIO.DBF", produzio);
    kolu::kit::SeamScript again;
    again.fileAnswers = {Arch("NEW.ZIP")};
    EXPECT_TRUE(SALVA());
    EXPECT_EQ(Boxes(again), std::vector<std::string>{"Salvataggio completato."});
}

TEST_F(Backup, ABackupWaitsForATableAnotherCopyHolds) {
    MakeTables();
    // The other copy lets go once the busy box is up, however slowly the machine gets there.
    const pid_t pid = Spawn({"holdlock", "FASI", "file", "60000"});
    ASSERT_TRUE(WaitReady("FASI", pid));
    kolu::SetMsgBoxObserver([this](const std::string& text, const std::string& title) {
        waits.push_back(title + ": " + text);
        if (text.find("occupato") != std::string::npos) Spit(dir + "/FASI.release", "");
    });
    const auto start = std::chrono::steady_clock::now();
    kolu::kit::SeamScript s;
    s.fileAnswers = {Arch("X")};
    ASSERT_TRUE(SALVA());
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(Join(pid), 0);
    EXPECT_EQ(Boxes(s), std::vector<std::string>{"Salvataggio completato."});
    // The wait gives way to the busy box and comes back.
    EXPECT_EQ(waits, (std::vector<std::string>{"Attendere: Compressione in corso...",
                                               "Attendere: Il sistema è momentaneamente occupato...",
                                               "Attendere: Compressione in corso..."}));
    EXPECT_EQ(EngineRows(Arch("X.ZIP"), "C:\\ARCH").size(), 15u);
}

TEST_F(Backup, ACopyHoldingOneTableAndWantingAnotherIsNotDeadlocked) {
    MakeTables();
    // Backups lock FASI before PRODUZIO; this copy takes them the other way round.
    const pid_t pid = SpawnHelper("backup_helper", {"crosslock", "PRODUZIO", "FASI"});
    ASSERT_TRUE(WaitReady("PRODUZIO", pid));
    kolu::kit::SeamScript s;
    EXPECT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    EXPECT_EQ(Join(pid), 0);
    EXPECT_EQ(waits, std::vector<std::string>{});  // the other copy got on within the silent wait
}

// The bytes a settle cut off a table (kept aside as .DBR) go into the backup as they are.
TEST_F(Backup, TheBytesKeptAsideGoIntoTheBackup) {
    MakeTables();
    const std::string kept = "PRODUZIO.DBR";
    ASSERT_EQ(db::KeptAsideName("C:\\PRODUZIO.DBF", 1), "C:\\" + kept);
    Spit(dir + "/" + kept, std::string(700, '\x1A') + "righe tagliate");
    kolu::kit::SeamScript s;
    s.fileAnswers = {Arch("X.ZIP")};
    ASSERT_TRUE(SALVA());
    fs::create_directory(dir + "/OUT");
    ASSERT_EQ(Shell("cd " + dir + "/OUT && unzip -q -o ../ARCH/X.ZIP").second, 0);
    EXPECT_EQ(Slurp(dir + "/OUT/" + kept), Slurp(dir + "/" + kept));
    EXPECT_EQ(Boxes(s), std::vector<std::string>{"Salvataggio completato."});
}

TEST_F(Backup, TheCopiesLieInTheSessionFolderOnlyWhileTheBackupRuns) {
    MakeTables();
    fs::create_directory(dir + "/SESSION");
    const std::string previous = SETTEMP();
    SETTEMP("C:\\SESSION\\");
    std::string magprim = Slurp(dir + "/MAGPRIM.DBF");
    const struct {
        const char* what;
        std::string archive;
        bool damaged, written;
    } cases[] = {
        {"written", "X.ZIP", false, true},
        {"the archive cannot be written", "MISSING\\X.ZIP", false, false},
        {"a damaged table", "Y.ZIP", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = magprim;
        if (c.damaged) file[10] = 7;
        Spit(dir + "/MAGPRIM.DBF", file);
        kolu::kit::SeamScript s;
        EXPECT_EQ(ZIP(Arch(c.archive), WILDEXP({"*.DB?"})), c.written);
        EXPECT_TRUE(fs::is_empty(dir + "/SESSION"));
    }
    SETTEMP(previous);
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

TEST_F(Backup, ACopyKilledInTheMiddleLeavesOnlyWhatTheNextStartPurges) {
    MakeTables();
    fs::create_directory(dir + "/TEMP");
    ::setenv("TEMP", "C:\\TEMP", 1);
    // The copy stops itself once it has made its first snapshot copy, and is killed there.
    const pid_t pid = SpawnHelper("backup_helper", {"backup", "C:\\ARCH\\X.ZIP", "SNAP"});
    int status = 0;
    const bool caught = ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    ::kill(pid, SIGKILL);
    Join(pid);
    ASSERT_TRUE(caught);
    // The next copy to start purges the dead session's folder, copies and all.
    EXPECT_EQ(Join(Spawn({"holdsession", "0"})), 0);
    EXPECT_TRUE(fs::is_empty(dir + "/TEMP"));
    EXPECT_FALSE(fs::exists(HostArch("X.ZIP")));
}

// ---- what others may plant in the data folder -----------------------------------------------------

namespace {

// A folder outside the data folder, for what links lead to; removed with the object.
struct Outside {
    Outside() {
        char pattern[] = "/tmp/kolu_outside_XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~Outside() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::map<std::string, std::string> Files() const { return kolu::test::Tree(path); }
    fs::path path;
};

// The names an archive holds, as zipinfo lists them.
std::vector<std::string> EntryNames(const std::string& archive) {
    std::vector<std::string> names;
    std::istringstream lines(Shell("unzip -Z1 '" + archive + "'").first);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

}  // namespace

// A link named like a restore's leftover scratch folder, leading to a folder outside: the restore's
// tidying removes it as a link, and the outside folder stays as it was.
TEST_F(Backup, ARestoreRemovesALeftoverLinkAsALinkAndTouchesNothingOutside) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    Outside out;
    Spit(out.path / "USER", "");
    Spit(out.path / "PRODUZIO.DBF", "someone else's table");
    fs::create_directory_symlink(out.path, dir + "/\x7F" "1");
    const auto before = out.Files();
    kolu::kit::SeamScript s;
    EXPECT_TRUE(UNZIP(Arch("X.ZIP")));
    EXPECT_EQ(Boxes(s), std::vector<std::string>{});
    EXPECT_EQ(out.Files(), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/\x7F" "1")));
}

// Only the folder's regular files are saved, by either archiver: links (to a file outside, to
// /dev/zero, to a FIFO), a FIFO and a dangling link are left out and named, nothing outside is read,
// and no copy is left behind. Reading any of them would hang the backup or fill the disk: an open
// that reaches one is refused and named instead, so that the test fails rather than hangs.
namespace strays {
std::vector<std::string> opened;
// Never blocks on a FIFO; anything but a file or a folder is closed again and named.
int Checked(int fd, const char* name) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return fd;
    kolu::os::RealSyscalls().close(fd);
    opened.push_back(name);
    errno = EACCES;
    return -1;
}
int Open(const char* path, int flags, mode_t mode) {
    return Checked(kolu::os::RealSyscalls().open(path, flags | O_NONBLOCK, mode), path);
}
int OpenAt(int dir, const char* name, int flags, mode_t mode) {
    return Checked(kolu::os::RealSyscalls().openAt(dir, name, flags | O_NONBLOCK, mode), name);
}
}  // namespace strays

TEST_F(Backup, OnlyRegularFilesAreSavedAndTheOthersAreNamed) {
    MakeTables();
    std::vector<std::string> tables;
    for (const std::string& name : WILDEXP({"*.DB?"})) tables.push_back(CFILENOEXT(name) + "." + CFILEEXT(name));
    std::sort(tables.begin(), tables.end());
    Outside out;
    Spit(out.path / "secret", "the neighbour's secret");
    ASSERT_EQ(::mkfifo((out.path / "fifo").c_str(), 0600), 0);
    fs::create_symlink(out.path / "secret", dir + "/SECRET.DBF");
    fs::create_symlink("/dev/zero", dir + "/ZERO.DBF");
    fs::create_symlink(out.path / "fifo", dir + "/LFIFO.DBF");
    ASSERT_EQ(::mkfifo((dir + "/FIFO.DBF").c_str(), 0600), 0);
    fs::create_symlink(out.path / "gone", dir + "/GONE.DBT");
    const std::vector<std::string> leftOut = {"FIFO.DBF", "GONE.DBT", "LFIFO.DBF", "SECRET.DBF", "ZERO.DBF"};
    const auto outside = out.Files();
    strays::opened.clear();
    kolu::os::Syscalls().open = strays::Open;
    kolu::os::Syscalls().openAt = strays::OpenAt;
    {
        kolu::kit::SeamScript s;
        s.fileAnswers = {Arch("A")};
        ASSERT_TRUE(SALVA());
        std::string text = "Salvataggio completato.";
        for (const std::string& name : leftOut) text += "\r\nIl file " + name + " non è un file ordinario: non è stato salvato.";
        EXPECT_EQ(Boxes(s), std::vector<std::string>{text});
    }
    {
        kolu::kit::SeamScript s;
        ASSERT_TRUE(ZIP(Arch("B.ZIP"), WILDEXP({"*.DB?"}), {}, {}, {}, true));
        EXPECT_EQ(kolu::LastBackupLeftOut(), leftOut);
        EXPECT_EQ(Boxes(s), std::vector<std::string>{});
    }
    kolu::os::RestoreSyscalls();
    EXPECT_EQ(strays::opened, std::vector<std::string>{});
    for (const char* archive : {"A.ZIP", "B.ZIP"}) {
        SCOPED_TRACE(archive);
        std::vector<std::string> names = EntryNames(HostArch(archive));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, tables);
    }
    EXPECT_EQ(out.Files(), outside);
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

// The disk refuses the flush of the restore's commit, once every table is in place: the restore is
// done all the same, says so naming the failed flush, and the maintenance runs as after any restore.
TEST_F(Backup, AFailedFlushAfterTheSwapStillCompletesTheRestore) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    MakeTables(9);
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".NTX") fs::remove(e.path());
    // The journal's second sync, the commit's, fails.
    static int journalSyncs;
    journalSyncs = 0;
    kolu::os::Syscalls().fsync = [](int fd) {
        char name[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
        if (n > 0 && std::string(name, size_t(n)).ends_with("/\x7F" "SWAP") && ++journalSyncs == 2) {
            errno = EIO;
            return -1;
        }
        return kolu::os::RealSyscalls().fsync(fd);
    };
    kolu::kit::SeamScript s;
    s.boxAnswers = {IDOK};
    s.fileAnswers = {Arch("X.ZIP")};
    const bool restored = RICARICA();
    kolu::os::RestoreSyscalls();
    EXPECT_TRUE(restored);
    EXPECT_EQ(journalSyncs, 2);
    EXPECT_EQ(Boxes(s).back(), "Ripristino completato.\r\nIl disco ha segnalato un errore durante la scrittura finale: "
                               "controllare il disco.");
    EXPECT_EQ(waits, (std::vector<std::string>{"Attendere: Decompressione in corso...",
                                               "Attendere: Ricostruzione degli indici in corso."}));
    DBOPEN(false, "", "PRODUZIO", "", true, true);
    EXPECT_EQ(db::Current().lastRec(), 5u);  // the archive's rows
    DBCLOSE();
    for (const auto& k : kolu::MaintenanceKeys()) EXPECT_TRUE(fs::exists(dir + "/" + k.table + ".NTX")) << k.table;
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '\x7F');
}

namespace {

// Someone who can write the data folder watches for the restore's scratch folder to be made and,
// at the restore's nth step in it, renames it away and puts a link to a folder outside in its place.
struct ScratchSwapper {
    static inline std::string data;     // the data folder's host path
    static inline std::string folder;   // the scratch folder, once made
    static inline fs::path moved, outside;
    static inline long steps = 0, at = 0;
    static inline bool done = false;

    static bool Inside(const std::string& path) {
        return !folder.empty() && (path == folder || path.starts_with(folder + "/"));
    }
    // A call on an entry: by path, or by a name in a folder held open (at).
    static void Step(int at_, const char* name) {
        if (done || folder.empty()) return;
        std::string path = name ? name : "";
        if (at_ != AT_FDCWD) {
            char held[PATH_MAX];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(at_)).c_str(), held, sizeof held);
            if (n <= 0) return;
            path = std::string(held, size_t(n)) + (path.empty() ? "" : "/" + path);
        }
        if (!Inside(path) || ++steps != at) return;
        done = true;
        fs::rename(folder, moved);
        fs::create_directory_symlink(outside, folder);
    }
    static void Arm(long n) {
        folder.clear();
        steps = 0;
        at = n;
        done = false;
        auto& t = kolu::os::Syscalls();
        t.mkdir = [](const char* path, mode_t mode) {
            const fs::path p = path;
            if (folder.empty() && p.parent_path() == data && p.filename().string()[0] == '\x7F') folder = path;
            return kolu::os::RealSyscalls().mkdir(path, mode);
        };
        t.open = [](const char* path, int flags, mode_t mode) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().open(path, flags, mode);
        };
        t.stat = [](const char* path, struct stat* st) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().stat(path, st);
        };
        t.lstat = [](const char* path, struct stat* st) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().lstat(path, st);
        };
        t.unlink = [](const char* path) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().unlink(path);
        };
        t.rename = [](const char* from, const char* to) {
            Step(AT_FDCWD, from);
            return kolu::os::RealSyscalls().rename(from, to);
        };
        t.renameNoReplace = [](const char* from, const char* to) {
            Step(AT_FDCWD, from);
            return kolu::os::RealSyscalls().renameNoReplace(from, to);
        };
        t.renameExchange = [](const char* a, const char* b) {
            Step(AT_FDCWD, a);
            return kolu::os::RealSyscalls().renameExchange(a, b);
        };
        t.readDir = [](const char* path, std::vector<std::string>* names) {
            Step(AT_FDCWD, path);
            return kolu::os::RealSyscalls().readDir(path, names);
        };
        t.openAt = [](int dir, const char* name, int flags, mode_t mode) {
            Step(dir, name);
            return kolu::os::RealSyscalls().openAt(dir, name, flags, mode);
        };
        t.statAt = [](int dir, const char* name, struct stat* st, int flags) {
            Step(dir, name);
            return kolu::os::RealSyscalls().statAt(dir, name, st, flags);
        };
        t.renameAt = [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
            Step(fromDir, from);
            return kolu::os::RealSyscalls().renameAt(fromDir, from, toDir, to, flags);
        };
        t.unlinkAt = [](int dir, const char* name, int flags) {
            Step(dir, name);
            return kolu::os::RealSyscalls().unlinkAt(dir, name, flags);
        };
        t.readDirAt = [](int dir, std::vector<std::string>* names) {
            Step(dir, nullptr);
            return kolu::os::RealSyscalls().readDirAt(dir, names);
        };
    }
};

}  // namespace

// The restore's scratch folder swapped for a link to a folder outside at each of the restore's steps
// in it in turn, on both archivers' paths: the restore works on in the folder it made (or gives up
// before it holds it), nothing outside is read, made, moved or erased, and the tables are all old
// or, whenever the restore says it succeeded, all new.
TEST_F(Backup, ARestoresScratchFolderSwappedForALinkAtAnyStepIsNeverFollowed) {
    MakeTables();
    std::vector<std::string> files = {"PRODUZIO.DBF", "MAGCONS.DBF"};
    for (const std::string& name : WILDEXP({"*.DBT"})) files.push_back(name);
    auto tables = [&] {
        std::map<std::string, std::string> content;
        for (const std::string& f : files) content[f] = Slurp(dir + "/" + f);
        return content;
    };
    const auto fresh = tables();
    ASSERT_TRUE(ZIP(Arch("Z.ZIP"), files));
    ASSERT_TRUE(ZIP(Arch("7.ZIP"), files, {}, {}, {}, true));
    MakeTables(9);
    const auto old = tables();
    ASSERT_NE(old, fresh);
    std::map<std::string, std::string> oldFolder;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) oldFolder[e.path().filename().string()] = Slurp(e.path());

    Outside out;
    for (const std::string& f : files) {
        Spit(out.path / f, "someone else's table");
        Spit(out.path / ("\x7F" + f), "someone else's file");
    }
    Spit(out.path / "USER", "");
    const auto outside = out.Files();
    ScratchSwapper::data = dir;
    ScratchSwapper::moved = dir + "/MOVED";
    ScratchSwapper::outside = out.path;
    for (const bool sevenZip : {false, true}) {
        long at = 1;
        for (;; ++at) {
            ASSERT_LT(at, 2000) << "the restore never ran out of steps";
            SCOPED_TRACE(std::string(sevenZip ? "7z" : "zip") + ", swapped at step " + std::to_string(at));
            ScratchSwapper::Arm(at);
            const bool restored = UNZIP(Arch(sevenZip ? "7.ZIP" : "Z.ZIP"), {}, {}, {}, sevenZip, false);
            kolu::os::RestoreSyscalls();
            ASSERT_FALSE(ScratchSwapper::folder.empty());
            EXPECT_EQ(out.Files(), outside);
            const auto now = tables();
            EXPECT_TRUE(restored ? now == fresh : now == old);
            const bool swapped = ScratchSwapper::done;
            // Put the folder back as it was.
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename() != "ARCH") fs::remove_all(e.path());
            for (const auto& [name, content] : oldFolder) Spit(dir + "/" + name, content);
            if (!swapped) {
                EXPECT_TRUE(restored);
                break;
            }
            if (HasFailure()) return;
        }
        RecordProperty(sevenZip ? "steps_7z" : "steps_zip", int(at - 1));
    }
}

// An archive of thousands of tables whose files would not fit the free space (each takes at least a
// block): both archivers' restores refuse it, saying why, before they make a file or run 7z once,
// so that what a restore inflates is bounded by the disk.
TEST_F(Backup, AnArchiveOfTablesBeyondTheFreeSpaceIsRefusedBeforeAnyIsInflated) {
    MakeTables();
    {
        int err = 0;
        zip_t* za = zip_open(HostArch("MANY.ZIP").c_str(), ZIP_CREATE | ZIP_EXCL, &err);
        ASSERT_NE(za, nullptr);
        static const char kBytes[] = "not a table";
        for (int i = 0; i < 2000; ++i) {
            zip_source_t* src = zip_source_buffer(za, kBytes, sizeof kBytes - 1, 0);
            ASSERT_GE(zip_file_add(za, ("T" + std::to_string(i) + ".DBF").c_str(), src, 0), 0);
        }
        ASSERT_EQ(zip_close(za), 0);
    }
    // A 7z that counts its runs.
    const std::string runs = HostArch("RUNS"), fake = HostArch("7z");
    Spit(fake, "#!/bin/sh\necho run >> '" + runs + "'\nexit 2\n");
    fs::permissions(fake, fs::perms::owner_all);
    kolu::SetSevenZipProgram(fake);
    const auto before = Snapshot();
    for (const bool sevenZip : {false, true}) {
        SCOPED_TRACE(sevenZip ? "7z" : "zip");
        kolu::os::ClearSyscallFaults();
        kolu::kit::SeamScript s;
        setenv("KOLU_FREE_SPACE", "C=4000000", 1);
        EXPECT_FALSE(UNZIP(Arch("MANY.ZIP"), {}, {}, {}, sevenZip));
        unsetenv("KOLU_FREE_SPACE");
        EXPECT_EQ(Boxes(s), std::vector<std::string>{std::string("Spazio su disco insufficiente: le tabelle dell'archivio "
                                                                 "richiedono 8.200.192 byte, ne restano 4.000.000.") +
                                                     kAnnulled});
        EXPECT_EQ(kolu::os::SyscallCount(kolu::os::Sys::Mkdir), 0);  // no scratch folder made
        EXPECT_FALSE(fs::exists(runs));
        EXPECT_EQ(Snapshot(), before);
    }
    kolu::SetSevenZipProgram(std::nullopt);
}

// A link planted under the name of a table the archive restores, leading to a file outside: the
// restore reaches the data folder's tables through its handle, so it refuses the link and never
// opens what it leads to; the link and the file outside stay as they were.
TEST_F(Backup, ARestoreFollowsNoLinkPlantedUnderATablesName) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), {"PRODUZIO.DBF", "MAGCONS.DBF"}));
    Outside out;
    Spit(out.path / "VICTIM", "someone else's file");
    fs::remove(dir + "/MAGCONS.DBF");
    fs::create_symlink(out.path / "VICTIM", dir + "/MAGCONS.DBF");
    const auto before = Snapshot();
    const auto outside = out.Files();
    static std::string link;
    static int followed;
    link = dir + "/MAGCONS.DBF";
    followed = 0;
    kolu::os::Syscalls().open = [](const char* path, int flags, mode_t mode) {
        if (path == link && !(flags & O_NOFOLLOW)) ++followed;
        return kolu::os::RealSyscalls().open(path, flags, mode);
    };
    kolu::kit::SeamScript s;
    const bool restored = UNZIP(Arch("X.ZIP"), {}, {}, {}, {}, false);
    kolu::os::RestoreSyscalls();
    EXPECT_FALSE(restored);
    EXPECT_EQ(followed, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(out.Files(), outside);
}
