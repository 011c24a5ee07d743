// The restore of whole backups, by the zip reader and by 7z, and the reasons a restore gives when
// it refuses an archive.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "../core/core_fixture.h"
#include "../tree.h"
#include "salva_fixture.h"
#include "admin/salva.h"
#include "core/createdb.h"
#include "core/taso.h"
#include "platform/kit/seam.h"
#include "records/kolu.h"
#include "runtime/xbase.h"

namespace fs = std::filesystem;
using kolu::Value;

namespace {

class Restore : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        fs::create_directory(dir + "/ARCH");
        const auto& c = kolu::FarmCatalogue();
        for (size_t i = 0; i < c.names.size(); ++i) DBGEN(c.names[i], c.structures[i]);
    }
    void TearDown() override {
        kolu::SetSevenZipProgram(std::nullopt);
        POPMSG();
        CLOSEALL();
        ScratchData::TearDown();
    }
    // Tables beside the farm's until the folder holds `count`, each with a row of its own.
    void MoreTables(int count) {
        const auto& c = kolu::FarmCatalogue();
        for (int i = int(c.names.size()); i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "ALTRA%03d", i);
            DBGEN(name, c.structures[0]);
            DBOPEN(false, "", name, "", true, false);
            DBAPP();
            kolu::db::Current().fieldPut(0, PADL(std::to_string(i), 10));
            kolu::db::Current().commit();
            DBCLOSE();
        }
    }
    // Every table file of the folder and its bytes.
    std::map<std::string, std::string> Tables() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() == ".DBF") files[e.path().filename().string()] = Slurp(e.path());
        return files;
    }
    // 7z through a script that counts its runs in RUNS.
    std::string CountedSevenZip() {
        const std::string runs = dir + "/ARCH/RUNS", wrapper = dir + "/ARCH/7z";
        Spit(wrapper, "#!/bin/sh\necho run >> '" + runs + "'\nexec /usr/bin/7z \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        kolu::SetSevenZipProgram(wrapper);
        return runs;
    }
};

class WholeFolder : public Restore, public ::testing::WithParamInterface<int> {};

}  // namespace

// Whatever the backup writes, the restore takes back, by either archiver: every table as it was,
// and 7z run once for all of them.
TEST_P(WholeFolder, ABackupOfEveryTableIsRestoredByEitherArchiver) {
    MoreTables(GetParam());
    const auto tables = Tables();
    ASSERT_EQ(tables.size(), size_t(GetParam()));
    const std::string runs = CountedSevenZip();
    for (const bool sevenZip : {false, true}) {
        SCOPED_TRACE(sevenZip ? "7z" : "zip");
        const std::string archive = sevenZip ? "C:\\ARCH\\SETTE.ZIP" : "C:\\ARCH\\ZIP.ZIP";
        kolu::kit::SeamScript s;
        if (sevenZip) {
            ASSERT_TRUE(ZIP(archive, WILDEXP({"*.DB?"}), {}, {}, {}, true));
        } else {
            s.fileAnswers = {archive};
            ASSERT_TRUE(SALVA());
            ASSERT_EQ(Boxes(s), std::vector<std::string>{"Salvataggio completato."});
            s.shown.clear();
        }
        for (const auto& [name, bytes] : tables) Spit(dir + "/" + name, "changed");
        fs::remove(runs);
        EXPECT_TRUE(UNZIP(archive, {}, {}, {}, sevenZip));
        EXPECT_EQ(Boxes(s), std::vector<std::string>{});
        EXPECT_TRUE(Tables() == tables);
        if (sevenZip) {
            EXPECT_EQ(Slurp(runs), "run\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Restore, WholeFolder, ::testing::Values(65, 300),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Tables";
                         });

// Each refusal says why, by either archiver, and changes nothing: a link under the name of a table
// the archive restores, and an entry that claims more bytes than a table file can hold.
TEST_F(Restore, ARefusalSaysWhy) {
    ASSERT_TRUE(ZIP("C:\\ARCH\\X.ZIP", {"PRODUZIO.DBF", "MAGCONS.DBF"}));
    {
        // The same two tables, MAGCONS's entry claiming 4,100,000,000 bytes in both its headers.
        const std::string produzio = Slurp(dir + "/PRODUZIO.DBF"), magcons = Slurp(dir + "/MAGCONS.DBF");
        int err = 0;
        zip_t* za = zip_open((dir + "/ARCH/BIG.ZIP").c_str(), ZIP_CREATE | ZIP_EXCL, &err);
        ASSERT_NE(za, nullptr);
        ASSERT_GE(zip_file_add(za, "PRODUZIO.DBF", zip_source_buffer(za, produzio.data(), produzio.size(), 0), 0), 0);
        ASSERT_GE(zip_file_add(za, "MAGCONS.DBF", zip_source_buffer(za, magcons.data(), magcons.size(), 0), 0), 0);
        ASSERT_EQ(zip_close(za), 0);
        std::string raw = Slurp(dir + "/ARCH/BIG.ZIP");
        for (const auto& [sig, sizeAt, nameAt] : {std::tuple{std::string("PK\3\4"), 22, 30}, {std::string("PK\1\2"), 24, 46}})
            for (size_t at = 0; (at = raw.find(sig, at)) != std::string::npos; at += 4)
                if (raw.compare(at + size_t(nameAt), 11, "MAGCONS.DBF") == 0)
                    for (int i = 0; i < 4; ++i) raw[at + size_t(sizeAt + i)] = char((4100000000u >> (8 * i)) & 0xFF);
        Spit(dir + "/ARCH/BIG.ZIP", raw);
    }
    const std::string outside = dir + "/ARCH/VICTIM";
    Spit(outside, "someone else's file");
    const struct {
        const char* archive;
        bool link;  // MAGCONS.DBF of the data folder a link to the file outside
        std::string message;
    } cases[] = {
        {"X.ZIP", true, std::string("Il file MAGCONS.DBF della cartella dei dati è un collegamento: non viene sostituito.") +
                            kAnnulled},
        {"BIG.ZIP", false, std::string("Il file MAGCONS.DBF dell'archivio è troppo grande per essere una tabella.") +
                               kAnnulled},
    };
    const std::string magcons = Slurp(dir + "/MAGCONS.DBF");
    for (const auto& c : cases) {
        fs::remove(dir + "/MAGCONS.DBF");
        if (c.link)
            fs::create_symlink(outside, dir + "/MAGCONS.DBF");
        else
            Spit(dir + "/MAGCONS.DBF", magcons);
        const auto before = Tables();
        for (const bool sevenZip : {false, true}) {
            SCOPED_TRACE(std::string(c.archive) + (sevenZip ? " through 7z" : ""));
            kolu::kit::SeamScript s;
            EXPECT_FALSE(UNZIP(std::string("C:\\ARCH\\") + c.archive, {}, {}, {}, sevenZip));
            EXPECT_EQ(Boxes(s), std::vector<std::string>{c.message});
            EXPECT_TRUE(Tables() == before);
            EXPECT_EQ(fs::is_symlink(dir + "/MAGCONS.DBF"), c.link);
            EXPECT_EQ(Slurp(outside), "someone else's file");
        }
    }
}
