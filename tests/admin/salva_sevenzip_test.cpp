// The outside archiver (7z): its arguments, round trips with and without a password, and the
// program that runs being the system's.
#include "salva_fixture.h"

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
