// The catalogue check: creating missing tables, rebuilding changed ones with their values
// converted, leaving alone what another copy holds, and replacing a table in one step.
#include <fcntl.h>
#include <sys/wait.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/createdb.h"
#include "core/taso.h"
#include "core_fixture.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "platform/os/file.h"
#include "platform/os/syscall.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Structure;
using kolu::Value;

namespace {

const Structure kProduzio = {{"CODICE", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"PRODUZIONE", 'C', 30, 0},
                             {"TERRENO", 'N', 2, 0}, {"VENDITA", 'N', 9, 2}};

class CreateDb : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        format = kolu::DateFormat();
        kolu::SetDateFormat("dd/mm/yy");
        kolu::SetArchiveMaintenance([this](bool ask) {
            EXPECT_FALSE(ask);
            ++maintenance;
        });
    }
    void TearDown() override {
        kolu::SetArchiveMaintenance(nullptr);
        kolu::SetDateFormat(format);
        CLOSEALL();
        ScratchData::TearDown();
    }

    // A table with the given fields and rows (each row: one value per field, Nil left empty);
    // rows listed in `deleted` (1-based) are marked deleted.
    static void Make(const std::string& name, const Structure& s, const std::vector<std::vector<Value>>& rows,
                     const std::vector<int>& deleted = {}) {
        ASSERT_TRUE(db::Table::Create(db::TableFileName(name), s));
        ASSERT_TRUE(db::Use(name, "", true, false, false));
        db::WorkArea& a = db::Current();
        for (const auto& row : rows) {
            ASSERT_TRUE(a.append());
            for (size_t i = 0; i < row.size(); ++i) {
                if (!row[i].isNil()) {
                    ASSERT_TRUE(a.fieldPut(int(i), row[i]));
                }
            }
        }
        for (int r : deleted) {
            a.goTo(uint32_t(r));
            a.deleteRecord();
        }
        a.close();
    }
    // The structure and the visible rows of a table, read back through the engine.
    static Structure Fields(const std::string& name) {
        db::Table t;
        EXPECT_TRUE(t.open(db::TableFileName(name), true, true));
        return t.structure();
    }
    static std::vector<Value> Column(const std::string& name, const std::string& field) {
        std::vector<Value> out;
        EXPECT_TRUE(db::Use(name, "", true, true, true));
        db::WorkArea& a = db::Current();
        for (a.goTop(); !a.eof(); a.skip(1)) out.push_back(a.fieldGet(a.fieldPos(field) - 1));
        a.close();
        return out;
    }
    // The bag TABLE.NTX with one order named tag, on the table's first field.
    static void Bag(const std::string& table, const std::string& tag) {
        ASSERT_TRUE(db::Use(table, "", true, false, false));
        db::OrdCondSet(db::Current(), "!DELETED()", Value(), false);
        const std::string field = db::Current().table().fields()[0].name;
        ASSERT_TRUE(db::OrdCreate(db::Current(), table + ".NTX", tag, field, Value(), false));
        db::Current().close();
    }
    bool Check(const std::string& name, const Structure& s, bool force = false) {
        return CREATEDB({name}, {s}, {{}}, force);
    }

    int maintenance = 0;
    std::string format;
};

std::vector<double> Numbers(const std::vector<Value>& v) {
    std::vector<double> out;
    for (auto& x : v) out.push_back(x.num());
    return out;
}

}  // namespace

TEST_F(CreateDb, MissingTablesAreCreatedAndTheMaintenanceRunsOnceAfterTheCheck) {
    const Structure fasi = {{"CODICE", 'C', 10, 0}, {"FASE", 'C', 30, 0}};
    ASSERT_TRUE(CREATEDB({"PRODUZIO", "", "FASI"}, {kProduzio, {}, fasi}, {{"PRODUZIO"}, {}, {"FASI"}}));
    EXPECT_EQ(Fields("PRODUZIO"), kProduzio);
    EXPECT_EQ(Fields("FASI"), fasi);
    EXPECT_EQ(maintenance, 1);

    // Everything current and every index present: nothing to do, unless forced.
    Bag("PRODUZIO", "PRODUZIO");
    Bag("FASI", "FASI");
    ASSERT_TRUE(CREATEDB({"PRODUZIO", "FASI"}, {kProduzio, fasi}, {{"PRODUZIO"}, {"FASI"}}));
    EXPECT_EQ(maintenance, 1);
    ASSERT_TRUE(CREATEDB({"PRODUZIO", "FASI"}, {kProduzio, fasi}, {{"PRODUZIO"}, {"FASI"}}, true));
    EXPECT_EQ(maintenance, 2);

    // A missing index file alone is enough.
    std::filesystem::remove("FASI.NTX");
    ASSERT_TRUE(CREATEDB({"PRODUZIO", "FASI"}, {kProduzio, fasi}, {{"PRODUZIO"}, {"FASI"}}));
    EXPECT_EQ(maintenance, 3);
}

TEST_F(CreateDb, AnExtraFieldLeavesTheTableAlone) {
    Structure extended = kProduzio;
    extended.insert(extended.begin(), kolu::FieldRow{"NOTA", 'C', 5, 0});
    Make("PRODUZIO", extended, {{Value("abc")}});
    ASSERT_TRUE(Check("PRODUZIO", kProduzio));
    EXPECT_EQ(Fields("PRODUZIO"), extended);
    EXPECT_EQ(maintenance, 0);
}

TEST_F(CreateDb, AFieldNameInAnotherCaseIsNotADifference) {
    Make("PRODUZIO", kProduzio, {{Value("abc")}});
    Structure lower = kProduzio;
    for (auto& row : lower)
        for (char& c : row.name) c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(Check("PRODUZIO", lower));
    EXPECT_EQ(maintenance, 0);
    EXPECT_EQ(Fields("PRODUZIO"), kProduzio);
}

TEST_F(CreateDb, RebuildConvertsValuesAndDropsDeletedRows) {
    const kolu::Date d = MakeDate(2024, 3, 7);
    // TERRENO narrowed from 4 to 2 digits, VENDITA held as Italian text, DATA to become text.
    Make("PRODUZIO",
         {{"CODICE", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"TERRENO", 'N', 4, 0}, {"VENDITA", 'C', 12, 0}},
         {{Value("         1"), Value(d), Value(5), Value("12,5")},
          {Value("         2"), Value(kolu::Date{}), Value(150), Value("1.234,56")},
          {Value("         3"), Value(d), Value(7), Value("1")}},
         {3});
    const Structure target = {{"CODICE", 'C', 10, 0}, {"DATA", 'C', 8, 0}, {"PRODUZIONE", 'C', 30, 0},
                              {"TERRENO", 'N', 2, 0}, {"VENDITA", 'N', 9, 2}};
    ASSERT_TRUE(Check("PRODUZIO", target));
    EXPECT_EQ(maintenance, 1);
    EXPECT_EQ(Fields("PRODUZIO"), target);
    EXPECT_EQ(Numbers(Column("PRODUZIO", "TERRENO")), (std::vector<double>{5, 0}));
    EXPECT_EQ(Numbers(Column("PRODUZIO", "VENDITA")), (std::vector<double>{12.5, 1234.56}));
    auto dates = Column("PRODUZIO", "DATA");
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates[0].text(), "07/03/24");
    EXPECT_EQ(dates[1].text(), "        ");
    EXPECT_TRUE(Column("PRODUZIO", "PRODUZIONE")[0].text() == std::string(30, ' '));
    EXPECT_FALSE(std::filesystem::exists(dir + "/TEMPDBF_.DBF"));

    // Widened again: the values stay.
    Structure wider = target;
    wider[3] = {"TERRENO", 'N', 4, 1};
    ASSERT_TRUE(Check("PRODUZIO", wider));
    EXPECT_EQ(Numbers(Column("PRODUZIO", "TERRENO")), (std::vector<double>{5, 0}));
    EXPECT_EQ(maintenance, 2);
}

TEST_F(CreateDb, AnOldMemoTableIsRebuiltOnce) {
    const Structure s = {{"CODICE", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
    Make("NOTE", s, {{Value("         1")}});
    // Turn it into a dBASE III table with a DBT memo file.
    {
        kolu::os::File f;
        ASSERT_TRUE(f.open("NOTE.DBF", kolu::os::Access::ReadWrite, kolu::os::Share::Exclusive));
        const unsigned char v = 0x83;
        ASSERT_TRUE(f.writeAt(&v, 1, 0));
    }
    ASSERT_TRUE(db::MemoFile::Create("NOTE.DBT", db::MemoFile::Layout::Dbt));
    ASSERT_TRUE(Check("NOTE", s));
    EXPECT_EQ(maintenance, 1);
    EXPECT_EQ(Column("NOTE", "CODICE")[0].text(), "         1");
    {
        std::ifstream in("NOTE.DBF", std::ios::binary);
        EXPECT_NE(in.get(), 0x83);
    }
    ASSERT_TRUE(Check("NOTE", s));
    EXPECT_EQ(maintenance, 1);
}

TEST_F(CreateDb, ATableOpenInAnotherCopyIsNotTouched) {
    Make("PRODUZIO", {{"CODICE", 'C', 10, 0}, {"TERRENO", 'N', 4, 0}}, {{Value("1"), Value(150)}});
    kolu::test::Gate release;
    release.Shut(dir + "/PRODUZIO.release");
    pid_t pid = Spawn({"holdopen", "PRODUZIO", "gate"});
    ASSERT_TRUE(WaitReady("PRODUZIO", pid));
    ASSERT_TRUE(Check("PRODUZIO", kProduzio));
    EXPECT_EQ(maintenance, 0);
    release.Open();
    EXPECT_EQ(Join(pid), 0);
    EXPECT_EQ(Fields("PRODUZIO").size(), 2u);
    // Checked again at the next start.
    ASSERT_TRUE(Check("PRODUZIO", kProduzio));
    EXPECT_EQ(Fields("PRODUZIO"), kProduzio);
}

// Another copy opens the table while it is being rebuilt: the new table cannot take its place,
// the failure is reported and the old table is left whole.
namespace held {
// The other copy is asked to open the table the moment the scratch table is first opened, and the
// rebuild goes on once it says it holds it.
int toHelper = -1, fromHelper = -1;
std::string answer;
void AskOnce(const char* path) {
    const std::string name = path;
    if (toHelper < 0 || name.size() < 12 || name.compare(name.size() - 12, 12, "TEMPDBF_.DBF") != 0) return;
    const int to = std::exchange(toHelper, -1);
    if (::write(to, "\n", 1) != 1) return;
    char c = 0;
    while (::read(fromHelper, &c, 1) == 1 && c != '\n') answer += c;
}
int Open(const char* path, int flags, mode_t mode) {
    const int fd = kolu::os::RealSyscalls().open(path, flags, mode);
    if (fd >= 0) AskOnce(path);
    return fd;
}
int OpenAt(int dir, const char* name, int flags, mode_t mode) {
    const int fd = kolu::os::RealSyscalls().openAt(dir, name, flags, mode);
    if (fd >= 0) AskOnce(name);
    return fd;
}
}  // namespace held

TEST_F(CreateDb, AReplaceRefusedByAnotherCopyKeepsTheOldTable) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 200; ++i) rows.push_back({Value(PADL(std::to_string(i + 1), 10)), Value(i % 90)});
    Make("PRODUZIO", {{"CODICE", 'C', 10, 0}, {"TERRENO", 'N', 4, 0}}, rows);
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        std::string table = std::string(KOLU_BIN_DIR) + "/createdb_helper";
        ::execl(table.c_str(), table.c_str(), dir.c_str(), "holdon", "PRODUZIO.DBF", nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    held::toHelper = in[1];
    held::fromHelper = out[0];
    held::answer.clear();
    kolu::os::Syscalls().open = held::Open;
    kolu::os::Syscalls().openAt = held::OpenAt;
    kolu::kit::SeamScript script;
    EXPECT_FALSE(Check("PRODUZIO", kProduzio));
    kolu::os::RestoreSyscalls();
    held::toHelper = -1;
    ::close(in[1]);  // the other copy ends
    EXPECT_EQ(Join(pid), 0);
    ::close(out[0]);
    EXPECT_EQ(held::answer, "held");
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, "Impossibile rinominare il file TEMPDBF_.DBF in PRODUZIO.DBF.");
    EXPECT_EQ(maintenance, 0);
    EXPECT_EQ(Fields("PRODUZIO").size(), 2u);
    EXPECT_EQ(Column("PRODUZIO", "TERRENO").size(), 200u);
}

// With the marker file the new files are copied over the old ones.
TEST_F(CreateDb, WithTheMarkerFileTheRebuildCopies) {
    std::filesystem::create_directories(dir + "/TASO");
    std::ofstream(dir + "/TASO/NET").put('x');
    std::filesystem::create_directories(dir + "/DATI");
    std::filesystem::current_path(dir + "/DATI");
    Make("PRODUZIO", {{"CODICE", 'C', 10, 0}, {"TERRENO", 'N', 4, 0}}, {{Value("1"), Value(12)}});
    ASSERT_TRUE(Check("PRODUZIO", kProduzio));
    EXPECT_EQ(Fields("PRODUZIO"), kProduzio);
    EXPECT_EQ(Numbers(Column("PRODUZIO", "TERRENO")), (std::vector<double>{12}));
    EXPECT_FALSE(std::filesystem::exists(dir + "/DATI/TEMPDBF_.DBF"));
}

// A copy killed before any of its changes to the disk in a rebuild leaves the table whole, in its
// old or its new form.
TEST_F(CreateDb, AKilledRebuildLeavesTheTableWhole) {
    const Structure old = {{"CODICE", 'C', 10, 0}, {"TERRENO", 'N', 4, 0}};
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 5000; ++i) rows.push_back({Value(PADL(std::to_string(i + 1), 10)), Value(i % 90)});
    // The helper's rebuild killed before its n-th change (0: none): what it said, and whether it was killed.
    const auto rebuild = [&](long n) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::string helper = std::string(KOLU_BIN_DIR) + "/createdb_helper";
            const std::string at = std::to_string(n);
            ::execl(helper.c_str(), helper.c_str(), dir.c_str(), "rebuild", at.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string said;
        char buffer[64];
        for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return std::make_pair(said, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    };
    Make("PRODUZIO", old, rows);
    const auto [said, killed] = rebuild(0);
    ASSERT_FALSE(killed);
    const long changes = std::atol(said.c_str());
    ASSERT_GT(changes, 2);
    // Every change when they are few, else the first and last fifty and fifty spread between.
    std::vector<long> points;
    for (long n = 1; n <= changes; ++n)
        if (changes <= 150 || n <= 50 || n > changes - 50 || n % std::max(1L, (changes - 100) / 50) == 0) points.push_back(n);
    bool sawOld = false, sawNew = false;
    for (long n : points) {
        Make("PRODUZIO", old, rows);
        ASSERT_TRUE(rebuild(n).second) << n;
        Structure now = Fields("PRODUZIO");
        ASSERT_TRUE(now == old || now == kProduzio) << n;
        (now == old ? sawOld : sawNew) = true;
        auto terreno = Numbers(Column("PRODUZIO", "TERRENO"));
        ASSERT_EQ(terreno.size(), rows.size()) << n;
        EXPECT_EQ(terreno[89], 89) << n;
    }
    EXPECT_TRUE(sawOld);
    std::printf("a rebuild makes %ld changes; killed before %zu of them, the new form left: %d\n", changes,
                points.size(), sawNew);
}

// A bag is derived data: one that cannot be trusted for its table is built again by the
// maintenance, without a word from the error handler; a sound one, or one a killed copy left with
// a change that settles, is kept; a damaged table is left to the error its first open raises.
TEST_F(CreateDb, AnUntrustworthyBagIsRebuiltByTheMaintenance) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 50; ++i) rows.push_back({Value(PADL(std::to_string(i + 1), 10))});
    const Structure codes = {{"CODICE", 'C', 10, 0}};
    auto patch = [](const std::string& file, long at, const std::string& bytes) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    };
    auto word = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
        {"an empty file", [] { std::ofstream("PRODUZIO.NTX", std::ios::trunc); }},
        {"a file that is no bag", [] { std::ofstream("PRODUZIO.NTX", std::ios::trunc) << std::string(2048, 'x'); }},
        {"a bag that holds only a journal",
         [&] {
             std::ofstream("PRODUZIO.NTX", std::ios::trunc) << std::string(1536, '\0') << word(0x4C4E4A4B) << word(1);
         }},
        {"a journal that cannot be read back", [&] { patch("PRODUZIO.NTX", 28, word(1 << 20) + word((1 << 20) ^ 0x4B4A4E4C)); }},
        {"a bag without its order", [&] { Bag("PRODUZIO", "ALTRO"); }},
    };
    for (const auto& [what, spoil] : kinds) {
        Make("PRODUZIO", codes, rows);
        Bag("PRODUZIO", "PRODUZIO");
        ASSERT_TRUE(CREATEDB({"PRODUZIO"}, {codes}, {{"PRODUZIO"}}));
        ASSERT_EQ(maintenance, 0) << "a sound bag";
        spoil();
        kolu::kit::SeamScript script;
        ASSERT_TRUE(CREATEDB({"PRODUZIO"}, {codes}, {{"PRODUZIO"}})) << what;
        EXPECT_EQ(maintenance, 1) << what;
        for (const auto& e : script.shown)
            if (e.kind == "messagebox") ADD_FAILURE() << what << ": " << e.text;
        maintenance = 0;
    }

    // A row whose change a killed copy left half-done settles: the bag is kept, with the row's key.
    Make("PRODUZIO", codes, rows);
    Bag("PRODUZIO", "PRODUZIO");
    patch("PRODUZIO.DBF", 32 + 32 + 1 + 11 + 1, "       999");  // row 2's code, past the header
    patch("PRODUZIO.NTX", 36, word(2) + word(2 ^ 0x4B524F57));
    ASSERT_TRUE(CREATEDB({"PRODUZIO"}, {codes}, {{"PRODUZIO"}}));
    EXPECT_EQ(maintenance, 0);
    ASSERT_TRUE(db::Use("PRODUZIO", "", true, true, true));
    ASSERT_TRUE(db::OrdListAdd(db::Current(), "PRODUZIO.NTX"));
    EXPECT_TRUE(db::Seek(db::Current(), Value("       999")));
    EXPECT_EQ(db::Current().recNo(), 2u);
    EXPECT_FALSE(db::Seek(db::Current(), Value("         2")));
    db::Current().close();

    // A damaged table: its bag is not the maintenance's business.
    patch("PRODUZIO.DBF", 0, "\x77");
    ASSERT_TRUE(CREATEDB({"PRODUZIO"}, {{}}, {{"PRODUZIO"}}));
    EXPECT_EQ(maintenance, 0);
}

// A table cut short (its file ends inside a row, or its count names rows past the file's end)
// opens nowhere. The start keeps its whole rows, keeps the bytes of a cut row aside in a file the
// tidying leaves, says how many rows of which table it took off, and has the bag built again.
TEST_F(CreateDb, ATableCutShortKeepsItsWholeRowsAndTheFarmerIsTold) {
    const Structure codes = {{"CODICE", 'C', 10, 0}};
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back({Value("R" + std::to_string(i))});
    constexpr long kHeader = 32 + 32 + 1, kRow = 11;
    struct Case {
        const char* what;
        std::function<void()> cut;
        uint32_t kept;
        std::string keptAside, told;
    };
    const std::vector<Case> cases = {
        {"its file ends inside a row", [] { std::filesystem::resize_file("PRODUZIO.DBF", kHeader + 4 * kRow + 7); }, 4,
         " R5    ", "Il file PRODUZIO.DBF terminava con una riga incompleta,\r\ntolta dall'archivio.\r\n"
                    "Quanto ne restava è conservato nel file PRODUZIO.DBR."},
        {"its count names rows past the file's end",
         [] {
             std::fstream f("PRODUZIO.DBF", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4);
             f.put(7);
         },
         5, "", "Il file PRODUZIO.DBF ha perso 2 righe mai scritte sul disco:\r\nvanno inserite di nuovo."},
    };
    for (const Case& c : cases) {
        std::filesystem::remove("PRODUZIO.DBR");
        Make("PRODUZIO", codes, rows);
        Bag("PRODUZIO", "PRODUZIO");
        c.cut();
        kolu::kit::SeamScript script;
        ASSERT_TRUE(CREATEDB({"PRODUZIO"}, {codes}, {{"PRODUZIO"}})) << c.what;
        EXPECT_EQ(maintenance, 1) << c.what;
        maintenance = 0;
        std::vector<std::string> told;
        for (const auto& e : script.shown)
            if (e.kind == "messagebox") told.push_back(e.text);
        EXPECT_EQ(told, std::vector<std::string>{c.told}) << c.what;
        ASSERT_TRUE(db::Use("PRODUZIO", "", true, true, true)) << c.what;
        EXPECT_EQ(db::Current().lastRec(), c.kept) << c.what;
        ASSERT_TRUE(db::Current().goTo(c.kept));
        EXPECT_EQ(db::Current().fieldGet(0).text(), PADR("R" + std::to_string(c.kept), 10)) << c.what;
        db::Current().close();
        std::ifstream kept("PRODUZIO.DBR", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.keptAside) << c.what;
    }
}

// The cut bytes are kept aside once: a start stopped after it kept them, before it cut them off,
// finds them kept already and names that file. Where no name is left to keep them under, the
// table stays as it was and the farmer is told.
TEST_F(CreateDb, CutBytesAreKeptAsideOnceAndNeverCutWithoutBeingKept) {
    const Structure codes = {{"CODICE", 'C', 10, 0}};
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back({Value("R" + std::to_string(i))});
    constexpr long kHeader = 32 + 32 + 1, kRow = 11;
    auto cutShort = [&] {
        Make("PRODUZIO", codes, rows);
        Bag("PRODUZIO", "PRODUZIO");
        std::filesystem::resize_file("PRODUZIO.DBF", kHeader + 4 * kRow + 7);
    };
    auto start = [&] {
        kolu::kit::SeamScript script;
        EXPECT_TRUE(CREATEDB({"PRODUZIO"}, {codes}, {{"PRODUZIO"}}));
        maintenance = 0;
        std::vector<std::string> told;
        for (const auto& e : script.shown)
            if (e.kind == "messagebox") told.push_back(e.text);
        return told;
    };
    auto slurp = [](const std::string& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    cutShort();
    std::ofstream("PRODUZIO.DBR", std::ios::binary) << " R5    ";
    EXPECT_EQ(start(), std::vector<std::string>{"Il file PRODUZIO.DBF terminava con una riga incompleta,\r\n"
                                                "tolta dall'archivio.\r\nQuanto ne restava è conservato nel file PRODUZIO.DBR."});
    EXPECT_FALSE(std::filesystem::exists("PRODUZIO_2.DBR"));

    cutShort();
    for (int n = 1; n <= 9999; ++n)
        std::ofstream(db::KeptAsideName("PRODUZIO.DBF", n), std::ios::binary) << "another settle's bytes";
    const std::string before = slurp("PRODUZIO.DBF");
    // The table opens nowhere as it is: the error of its open, then why it was left so.
    EXPECT_EQ(start(), (std::vector<std::string>{"Il file C:\\PRODUZIO.DBF risulta corrotto.",
                                                 "Il file PRODUZIO.DBF termina con righe incomplete,\r\n"
                                                "ma non è stato possibile conservarne i dati\r\n"
                                                 "in un file .DBR: l'archivio è rimasto com'era."}));
    EXPECT_EQ(slurp("PRODUZIO.DBF"), before);
}

// The data-file guard keeps every listed table open under its own alias until it is switched off.
TEST_F(CreateDb, TheDataFileGuardHoldsTheTablesOpen) {
    for (const char* t : {"PRODUZIO", "FASI", "FASI2"}) Make(t, {{"CODICE", 'C', 10, 0}}, {});
    std::filesystem::create_directories(dir + "/ARCH");
    Make("ARCH\\VECCHIO", {{"CODICE", 'C', 10, 0}}, {});
    EXPECT_FALSE(LOCKDBF({"PRODUZIO", "", "FASI"}, {{"PRODUZIO"}}, {"FASI2"}, {"ARCH"}, false));
    EXPECT_EQ(db::SlotOfAlias("TASOLOCK001"), 0);
    ASSERT_TRUE(LOCKDBF({}, {}, {}));  // the lists built by the first call are kept
    EXPECT_NE(db::SlotOfAlias("TASOLOCK001"), 0);  // PRODUZIO
    EXPECT_NE(db::SlotOfAlias("TASOLOCK002"), 0);  // ARCH\VECCHIO.DBF
    EXPECT_EQ(db::SlotOfAlias("TASOLOCK003"), 0);  // FASI: the entry "FASI2" begins with its name
    EXPECT_TRUE(NETUSED("PRODUZIO"));
    EXPECT_TRUE(NETUSED("ARCH\\VECCHIO"));
    EXPECT_FALSE(NETUSED("FASI"));
    EXPECT_TRUE(UNLOCKDBF());
    EXPECT_EQ(db::SlotOfAlias("TASOLOCK001"), 0);
    EXPECT_FALSE(NETUSED("PRODUZIO"));
}
