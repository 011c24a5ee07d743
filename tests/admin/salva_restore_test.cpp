// The restore from archives of every kind, checked by hashing the data folder before and after:
// waiting for other copies, hostile and damaged archives, the maintenance after it, and links
// planted in the data folder.
#include "salva_fixture.h"

// Through the zip reader and through 7z alike: the restore waits for the other copy, then
// replaces every table at once and erases the bags the new tables outdate.
TEST_F(Backup, RestoreWaitsWhileAnotherCopyHoldsATable) {
    MakeTables();
    ASSERT_TRUE(ZIP(Arch("X.ZIP"), WILDEXP({"*.DB?"})));
    ASSERT_TRUE(ZIP(Arch("X7.ZIP"), WILDEXP({"*.DB?"}), {}, {}, {}, true));
    const std::string produzio = Slurp(dir + "/PRODUZIO.DBF"), matcons = Slurp(dir + "/MATCONS.DBF");
    kolu::test::Gate release;
    for (const bool sevenZip : {false, true}) {
        SCOPED_TRACE(sevenZip ? "7z" : "zip reader");
        waits.clear();
        MakeTables(8);
        Spit(dir + "/PRODUZIO.NTX", "bag");
        Spit(dir + "/MATCONS.NTX", "bag");
        fs::remove(dir + "/MATCONS.ready");
        // The other copy lets go only once the restore shows that it waits, whatever the load.
        release.Shut(dir + "/MATCONS.release");
        pid_t pid = Spawn({"holdopen", "MATCONS", "gate"});
        ASSERT_TRUE(WaitReady("MATCONS", pid));
        kolu::SetMsgBoxObserver([this, &release](const std::string& text, const std::string& title) {
            waits.push_back(title + ": " + text);
            if (text == "Spegnere tutti i terminali...") release.Open();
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
