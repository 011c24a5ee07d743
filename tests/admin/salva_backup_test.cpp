// The backup: the archive as other tools read it, its name, the dialogs and messages, a copy
// starting while it is made, and which files of the data folder it saves and how.
#include "salva_fixture.h"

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

TEST_F(Backup, PasswordDefaultsToTheSetting) {
    MakeTables();
    ASSERT_EQ(kolu::GlobalSettings().archivePassword, "Brun Velocity");
    ASSERT_TRUE(ZIP(Arch("P.ZIP"), {"PRODUZIO.DBF"}, true));
    EXPECT_TRUE(UNZIP(Arch("P.ZIP"), true, "Brun Velocity"));
    EXPECT_TRUE(UNZIP(Arch("P.ZIP"), true));
    EXPECT_FALSE(UNZIP(Arch("P.ZIP"), {}, {}, {}, {}, false));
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

namespace {

// The names an archive holds, as zipinfo lists them.
std::vector<std::string> EntryNames(const std::string& archive) {
    std::vector<std::string> names;
    std::istringstream lines(Shell("unzip -Z1 '" + archive + "'").first);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

}  // namespace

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
