// Backup and restore: the archive as other tools read it, the dialogs and messages, and restores
// from archives of every kind, checked by hashing the data folder before and after.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "../core/core_fixture.h"
#include "admin/salva.h"
#include "admin/ziparch.h"
#include "core/taso.h"
#include "core/tmsgbox.h"
#include "engine/orders.h"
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

    std::vector<std::string> waits;
};

const char* const kCompressErrors = "Si è verificato un errore durante la compressione dei file.";
const char* const kCompressError1 = "Si è verificato un errore durante la compressione del file.";
const char* const kRestoreError = "Si è verificato un errore durante la decompressione dei file.";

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
    kolu::os::FailSyscall(kolu::os::Sys::Rename, 1, EIO, true);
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

TEST_F(Backup, RestoreWaitsWhileAnotherCopyHoldsATable) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    const std::string produzio = Slurp(dir + "/PRODUZIO.DBF");
    Spit(dir + "/PRODUZIO.DBF", "changed");
    pid_t pid = Spawn({"holdopen", "MATCONS", "1500"});
    ASSERT_TRUE(WaitReady("MATCONS", pid));
    const std::string matcons = Slurp(dir + "/MATCONS.DBF");
    ASSERT_TRUE(UNZIP(Arch("X.ZIP")));
    EXPECT_EQ(Join(pid), 0);
    EXPECT_NE(std::find(waits.begin(), waits.end(), "Attenzione: Spegnere tutti i terminali..."), waits.end());
    EXPECT_EQ(Slurp(dir + "/PRODUZIO.DBF"), produzio);
    EXPECT_EQ(Slurp(dir + "/MATCONS.DBF"), matcons);
}

TEST_F(Backup, HostileArchivesLeaveTheDataFolderAsItWas) {
    MakeTables();
    ASSERT_EQ(Shell("python3 " KOLU_TEST_SOURCE "/hostile_zips.py " + dir + "/ARCH").second, 0);
    ASSERT_TRUE(ZIP(Arch("SECRET.ZIP"), {"PRODUZIO.DBF"}, true, "segreto"));
    const std::string parent = fs::path(dir).parent_path().string();
    using Files = std::map<std::string, std::string>;
    const Files traversal = {{"EVIL1.DBF", "evil 1"}, {"EVIL2.DBF", "evil 2"}, {"EVIL3.DBF", "evil 3"},
                             {"EVIL4.DBF", "evil 4"}, {"GOOD.DBF", "good table"}};
    const struct {
        std::string archive;
        bool restores;
        Files restored;  // what comes into the data folder; nothing else changes
        int skipped;
        const char* freeSpace;
    } cases[] = {
        {"TRAVERSAL.ZIP", true, traversal, 3, nullptr},  // "sub/dir/", "..", the over-long name
        {"OTHERS.ZIP", true, {{"GOOD.DBF", "good table"}}, 3, nullptr},
        {"TRUNCATED.ZIP", false, {}, 0, nullptr},
        {"NOTZIP.ZIP", false, {}, 0, nullptr},
        {"BOMB.ZIP", false, {}, 0, nullptr},
        {"SECRET.ZIP", false, {}, 0, nullptr},
        {"OTHERS.ZIP", false, {}, 0, "C=100"},  // the table would not fit on the disk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const auto before = Snapshot();
        if (c.freeSpace) setenv("KOLU_FREE_SPACE", c.freeSpace, 1);
        kolu::kit::SeamScript s;
        EXPECT_EQ(UNZIP(Arch(c.archive)), c.restores);
        unsetenv("KOLU_FREE_SPACE");
        auto after = Snapshot();
        if (c.restores) {
            for (const auto& [name, content] : c.restored) {
                EXPECT_EQ(after[name], content) << name;
                after.erase(name);
                fs::remove(dir + "/" + name);
            }
            EXPECT_EQ(kolu::LastRestoreSkipped(), c.skipped);
            EXPECT_EQ(Boxes(s), std::vector<std::string>{});
        } else {
            EXPECT_EQ(Boxes(s), std::vector<std::string>{kRestoreError});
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
    EXPECT_TRUE(UNZIP(Arch("SECRET.ZIP"), true, "segreto"));
    EXPECT_EQ(Slurp(dir + "/PRODUZIO.DBF"), produzio);
    EXPECT_FALSE(UNZIP(Arch("SECRET.ZIP"), true, "sbagliata", {}, {}, false));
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
    EXPECT_EQ(Boxes(s).back(), kRestoreError);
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
    kolu::kit::SeamScript s;
    EXPECT_FALSE(UNZIP(Arch("X.ZIP")));
    kolu::os::RestoreSyscalls();
    EXPECT_EQ(Boxes(s), std::vector<std::string>{kRestoreError});
    EXPECT_GT(calls, 7);
    EXPECT_EQ(Snapshot(), before);
}

TEST(SevenZip, CommandLinesAndTheMissingLibrary) {
    EXPECT_EQ(kolu::Zip7Command("C:\\A B\\X.ZIP", {"PRODUZIO.DBF", "Città.DBF"}, ""),
              "a -hide -mm=PPMd -ssw \"C:\\A B\\X.ZIP\" \"PRODUZIO.DBF\" \"Citt\x85.DBF\"");
    EXPECT_EQ(kolu::Zip7Command("X.ZIP", {"A.DBF"}, "pw"), "a -hide -mm=PPMd -ssw \"X.ZIP\" -p\"pw\" \"A.DBF\"");
    EXPECT_EQ(kolu::Unzip7Command("X.ZIP", {}, ""), "e -hide -y \"X.ZIP\"");
    EXPECT_EQ(kolu::Unzip7Command("X.ZIP", true, "pw"), "x -hide -y \"X.ZIP\" -p\"pw\"");
    EXPECT_TRUE(SEVENZIP(0, "l x.zip").isNil());
    EXPECT_FALSE(ZIP7("X.ZIP", {"A.DBF"}, ""));
    EXPECT_FALSE(UNZIP7("X.ZIP", {}, ""));
}

TEST_F(Backup, TheOutsideArchiverFailsAndKeepsTheOldArchive) {
    MakeTables();
    Spit(HostArch("OLD.ZIP"), "old");
    Spit(dir + "/PRODUZIO.DBF", "changed");
    kolu::kit::SeamScript s;
    EXPECT_FALSE(ZIP(Arch("OLD.ZIP"), {"PRODUZIO.DBF"}, {}, {}, {}, true));
    EXPECT_FALSE(UNZIP(Arch("OLD.ZIP"), {}, {}, {}, true));
    EXPECT_EQ(Boxes(s), (std::vector<std::string>{kCompressError1, kRestoreError}));
    EXPECT_EQ(Slurp(HostArch("OLD.ZIP")), "old");
    EXPECT_EQ(Slurp(dir + "/PRODUZIO.DBF"), "changed");
}
