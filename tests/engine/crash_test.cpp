// A copy stopped at each of its changes to the disk in turn (the N-th write, truncation, creating
// open, rename or unlink, for every N) while it changes, deletes, recalls and appends rows of a
// table with long keys and runs the archive maintenance: killed before the change, or losing its
// power there (the disk keeping any subset of what was not synced, names included: powercut.h).
// At the next open, read-only and read-write (after the start's check when the power went), the
// table holds every change whose commit returned and nothing else but the change under way, no row
// is blank or zero, every order holds exactly the keys of its rows, and the engine's key count
// equals its walk. The change under way is not atomic after a power cut: a row is rewritten in
// place with no journal, so it may hold the old bytes on one side of a 4 KiB page boundary of the
// file and the new ones on the other (see tornBetween). The same again with live copies beside it, which lock rows before it dies and
// commit after.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "engine/cdx_page.h"
#include "engine/orders.h"
#include "kill_at.h"
#include "platform/os/file.h"
#include "platform/os/syscall.h"
#include "powercut.h"
#include "runtime/settings.h"
#include "support.h"

namespace kolu::db::test {
namespace {

constexpr int kRows = 300;
constexpr int kKeyLength = 40;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spill(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A key of 40 letters from a number: random-looking, so that keys spread over every leaf.
std::string longKey(uint32_t seed) {
    std::mt19937 rng(seed);
    std::string k(kKeyLength, ' ');
    for (char& c : k) c = char('A' + rng() % 26);
    return k;
}

std::string code(int n) {
    std::string s = std::to_string(n);
    return std::string(10 - s.size(), ' ') + s;
}

struct Row {
    std::string codice, nome;
    bool deleted = false;
    friend bool operator==(const Row&, const Row&) = default;
};
using Rows = std::vector<Row>;

// One change of the copy under test, committed on its own. Pack: the table packed exclusively
// with its bag open; Maintain: as the archive maintenance, the bag erased, the table packed and
// its orders built into a fresh bag.
struct Step {
    enum Kind { Modify, Delete, Recall, Append, Pack, Maintain } kind;
    uint32_t row = 0;  // Modify, Delete, Recall
    std::string key;   // Modify, Append
};

// A row rewritten in place may reach the disk torn at a 4 KiB page of the file: the bytes before
// the page's start from one version, the rest from the other. Whether rows are `was` with the
// change to `now` torn so in its names.
bool tornBetween(const Rows& rows, const Rows& was, const Rows& now) {
    constexpr size_t kHeader = 32 + 32 * 3 + 1, kRow = 1 + 10 + kKeyLength + 20, kNome = 1 + 10;
    if (rows.size() != was.size() || rows.size() != now.size()) return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == was[i] || rows[i] == now[i]) continue;
        const Row& a = was[i];
        const Row& b = now[i];
        if (rows[i].codice != a.codice || rows[i].deleted != a.deleted || a.codice != b.codice || a.deleted != b.deleted)
            return false;
        bool mixed = false;
        for (size_t k = 1; k < size_t(kKeyLength) && !mixed; ++k)
            mixed = (kHeader + i * kRow + kNome + k) % 4096 == 0 &&
                    (rows[i].nome == a.nome.substr(0, k) + b.nome.substr(k) || rows[i].nome == b.nome.substr(0, k) + a.nome.substr(k));
        if (!mixed) return false;
    }
    return true;
}

Rows after(Rows rows, const Step& s) {
    switch (s.kind) {
    case Step::Modify: rows[s.row - 1].nome = s.key; break;
    case Step::Delete: rows[s.row - 1].deleted = true; break;
    case Step::Recall: rows[s.row - 1].deleted = false; break;
    case Step::Append: rows.push_back({code(int(rows.size()) + 1), s.key, false}); break;
    case Step::Pack:
    case Step::Maintain: std::erase_if(rows, [](const Row& r) { return r.deleted; }); break;
    }
    return rows;
}

const std::vector<std::string> kTags = {"NOME", "CODICE"};

class CrashTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Rows with 40-character keys in two orders of one bag: the names, of live rows only,
        // and the codes of every row. Every fifth row is deleted.
        ASSERT_TRUE(CreateTable("RIGHE", {{"CODICE", 'C', 10, 0}, {"NOME", 'C', kKeyLength, 0}, {"NOTE", 'C', 20, 0}}));
        ASSERT_TRUE(Use("RIGHE", "", false, false, false));
        WorkArea& a = Current();
        for (int i = 1; i <= kRows; ++i) {
            ASSERT_TRUE(a.append());
            a.fieldPut(0, Value(code(i)));
            a.fieldPut(1, Value(longKey(uint32_t(i))));
            a.fieldPut(2, Value(std::string("riga ") + std::to_string(i)));
            if (i % 5 == 0) a.deleteRecord();
            start_.push_back({code(i), longKey(uint32_t(i)), i % 5 == 0});
        }
        ASSERT_TRUE(a.commit());
        buildBag(a);
        CloseAll();
        table_ = slurp(host("RIGHE.DBF"));
        bag_ = slurp(host("RIGHE.NTX"));
    }

    static bool buildBag(WorkArea& a) {
        OrdCondSet(a, "!DELETED()", Value(), false);
        return OrdCreate(a, "RIGHE.NTX", "NOME", "NOME", Value(), false) &&
               OrdCreate(a, "RIGHE.NTX", "CODICE", "CODICE", Value(), false);
    }

    void restore() {
        spill(host("RIGHE.DBF"), table_);
        spill(host("RIGHE.NTX"), bag_);
    }

    std::vector<Rows> statesOf(const std::vector<Step>& steps) const {
        std::vector<Rows> states{start_};
        for (const Step& s : steps) states.push_back(after(states.back(), s));
        return states;
    }

    // Runs the steps in a forked copy, arm() called once its table is open; the steps whose
    // commit returned are counted in `done`. The copy's exit status.
    static int runCopy(const std::vector<Step>& steps, const std::function<void()>& arm, int& done) {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a copy left behind ends with the test
            SetErrorHandler([](ErrorObject& e) -> Value {
                fprintf(stderr, "copy: error %d %s %s\n", e.GenCode, e.Description.c_str(), e.FileName.c_str());
                _exit(3);
            });
            auto openShared = [] {
                if (!Use("RIGHE", "", false, true, false) || !OrdListAdd(Current(), "RIGHE.NTX")) _exit(2);
            };
            openShared();
            arm();
            for (const Step& s : steps) {
                WorkArea& a = Current();
                switch (s.kind) {
                case Step::Append:
                    if (!a.append()) _exit(4);
                    a.fieldPut(0, Value(code(int(a.recNo()))));
                    a.fieldPut(1, Value(s.key));
                    break;
                case Step::Pack:
                    CloseAll();
                    if (!Use("RIGHE", "", false, false, false) || !OrdListAdd(Current(), "RIGHE.NTX") || !Current().pack()) _exit(4);
                    CloseAll();
                    openShared();
                    break;
                case Step::Maintain:
                    CloseAll();
                    if (!Use("RIGHE", "", false, false, false)) _exit(4);
                    os::DeleteFile("RIGHE.NTX");
                    if (!Current().pack() || !buildBag(Current())) _exit(4);
                    CloseAll();
                    openShared();
                    break;
                default:
                    if (!a.goTo(s.row) || !a.lockRecord()) _exit(4);
                    if (s.kind == Step::Modify) a.fieldPut(1, Value(s.key));
                    if (s.kind == Step::Delete) a.deleteRecord();
                    if (s.kind == Step::Recall) a.recall();
                }
                if (!Current().commit()) _exit(5);
                Current().unlockAll();
                const char one = 1;
                if (write(pipeFds[1], &one, 1) != 1) _exit(6);
            }
            CloseAll();
            _exit(0);
        }
        close(pipeFds[1]);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        char buf[64];
        done = 0;
        for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) done += int(n);
        close(pipeFds[0]);
        return status;
    }

    // What the start does: leftovers under scratch names go, and the bag is built again when it
    // is missing or (check: the start's check of the table and its bag) cannot be trusted.
    void startCheck(bool check, const std::string& where) {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().starts_with('\x7F') || e.path().extension() == ".DBR") std::filesystem::remove(e.path());
        BagHealth health = BagHealth::Sound;
        if (check) {
            health = CheckBag("RIGHE.DBF", "RIGHE.NTX", kTags);
        } else {
            // A killed maintenance may leave the bag missing, or without the orders it had not built.
            bool whole = std::filesystem::exists(host("RIGHE.NTX"));
            if (whole) {
                auto bag = CdxFile::Open("RIGHE.NTX", true, true);
                for (const std::string& t : kTags) whole = whole && bag && bag->findTag(t);
            }
            if (!whole) health = BagHealth::Untrusted;
        }
        ASSERT_NE(health, BagHealth::TableDamaged) << where;
        if (health == BagHealth::Sound) return;
        errors.clear();
        ASSERT_TRUE(Use("RIGHE", "", false, false, false)) << where;
        os::DeleteFile("RIGHE.NTX");
        ASSERT_TRUE(buildBag(Current())) << where;
        CloseAll();
    }

    // The table as the steps done left it, or with the next one too; everything else agrees.
    void checkWhole(const std::vector<Rows>& states, int done, bool readOnly, const std::string& where) {
        errors.clear();
        ASSERT_TRUE(Use("RIGHE", "", false, true, readOnly)) << where;
        WorkArea& a = Current();
        ASSERT_TRUE(OrdListAdd(a, "RIGHE.NTX")) << where;
        GlobalSettings().deletedInvisible = false;  // every row is read, and the codes order keys deleted rows too
        struct Visible {
            ~Visible() { GlobalSettings().deletedInvisible = true; }
        } visible;
        OrdSetFocus(a, 0);
        Rows rows;
        for (uint32_t r = 1; r <= a.lastRec(); ++r) {
            ASSERT_TRUE(a.goTo(r)) << where;
            rows.push_back({std::string(a.fieldBytes(0)), std::string(a.fieldBytes(1)), a.deleted()});
            ASSERT_NE(rows.back().codice.find_first_not_of(std::string(" \0", 2)), std::string::npos)
                << where << ": row " << r << " is blank";
        }
        const bool asDone = rows == states[size_t(done)];
        const bool asNext = size_t(done) + 1 < states.size() && rows == states[size_t(done) + 1];
        const bool torn = size_t(done) + 1 < states.size() && tornBetween(rows, states[size_t(done)], states[size_t(done) + 1]);
        EXPECT_TRUE(asDone || asNext || torn) << where << ": the table is not as " << done << " steps left it (" << rows.size()
                                      << " rows, " << states[size_t(done)].size() << " wanted)";
        // Every order holds exactly the keys of its rows, as this open reads them: each row is
        // found by a seek of its key, a walk meets each row once in key order, and the engine's
        // key count equals the walk.
        for (const std::string& name : kTags) {
            ASSERT_TRUE(OrdSetFocus(a, name)) << where;
            const bool names = name == "NOME";
            std::multiset<uint32_t> want;
            for (uint32_t r = 1; r <= rows.size(); ++r) {
                const Row& row = rows[r - 1];
                if (names && row.deleted) continue;
                want.insert(r);
                const std::string& key = names ? row.nome : row.codice;
                bool found = false;
                for (Seek(a, Value(key)); !found && !a.eof() && std::string(a.fieldBytes(names ? 1 : 0)) == key; a.skip())
                    found = a.recNo() == r;
                if (!found) {
                    ADD_FAILURE() << where << ": row " << r << " not found by its key '" << key << "' in " << name;
                    return;
                }
            }
            std::multiset<uint32_t> walked;
            std::string previous;
            for (a.goTop(); !a.eof(); a.skip()) {
                const std::string key(a.fieldBytes(names ? 1 : 0));
                EXPECT_LE(previous, key) << where << ": row " << a.recNo() << " out of key order in " << name;
                previous = key;
                walked.insert(a.recNo());
            }
            EXPECT_EQ(walked, want) << where << ": the walk of " << name;
            EXPECT_EQ(OrdKeyCount(a), walked.size()) << where << ": the key count of " << name;
        }
        a.close();
        EXPECT_TRUE(errors.empty()) << where << ": " << (errors.empty() ? "" : errors.front().Description);
    }

    Rows start_;
    std::string table_, bag_;
};

// Changes that move keys across the order (with page splits), deletes and recalls, appends, a
// pack and the archive maintenance, one after the other in one copy.
const std::vector<Step> kSteps = {
    {Step::Modify, 7, longKey(1001)}, {Step::Modify, 150, longKey(1002)}, {Step::Delete, 42, ""},
    {Step::Recall, 55, ""},           {Step::Append, 0, longKey(1003)},   {Step::Modify, 299, longKey(1004)},
    {Step::Delete, 1, ""},            {Step::Append, 0, longKey(1005)},   {Step::Recall, 300, ""},
    {Step::Pack, 0, ""},              {Step::Modify, 3, longKey(1006)},   {Step::Delete, 4, ""},
    {Step::Maintain, 0, ""},          {Step::Append, 0, longKey(1007)},
};

TEST_F(CrashTest, ACopyKilledBeforeAnyOfItsChangesLeavesEverythingWhole) {
    const std::vector<Rows> states = statesOf(kSteps);
    int points = 0;
    for (long at = 1;; ++at) {
        restore();
        int done = 0;
        const int status = runCopy(
            kSteps,
            [at] { kolu::test::KillAt::Arm(at); },
            done);
        const bool finished = WIFEXITED(status);
        ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL) << "status " << status << " at " << at;
        const std::string where = "kill before change " + std::to_string(at);
        startCheck(false, where);
        checkWhole(states, done, true, where + ", read-only");
        checkWhole(states, done, false, where + ", read-write");
        checkWhole(states, done, true, where + ", read-only after");
        if (HasFailure() || finished) break;
        ++points;
    }
    std::printf("kill points: %d\n", points);
    EXPECT_GT(points, 100);
}

// Rows a table counts at its end without having them whole never reached the disk: after a power
// cut, whether the bag was left with changes unsynced or lost with its name, the start's check
// uncounts them before the bag is built again, and keeps the bytes it cut off in RIGHE.DBR. Whole
// rows stay, zero bytes and all: another writer pads its texts with them.
TEST_F(CrashTest, TheStartsCheckUncountsRowsThatNeverReachedTheDiskWhole) {
    constexpr size_t kHeader = 32 + 32 * 3 + 1, kRow = 1 + 10 + kKeyLength + 20;
    const auto row = [](int n) { return " " + code(n) + longKey(uint32_t(n)) + std::string(20, ' '); };
    // Row 345 crosses the page boundary at 24,576, 23 bytes in.
    constexpr int kCrossing = 345;
    constexpr size_t kTear = 4096 * 6 - (kHeader + (kCrossing - 1) * kRow);
    static_assert(kTear == 23);
    std::string upToCrossing;
    for (int n = kRows + 1; n < kCrossing; ++n) upToCrossing += row(n);
    const std::string zeroPadded = row(kRows + 1).substr(0, 1 + 10 + 5) + std::string(kRow - 16, '\0');
    struct Case {
        const char* what;
        uint32_t count;    // in the header
        std::string tail;  // what follows the 300 rows
        uint32_t kept;
    };
    const std::vector<Case> cases = {
        {"its count and size without its bytes", kRows + 1, "\x1A" + std::string(kRow, '\0'), kRows},
        {"zeros", kRows + 1, std::string(kRow + 1, '\0'), kRows},
        {"past the file's end", kRows + 1, "\x1A", kRows},
        {"cut inside a row", kRows + 2, row(kRows + 1) + row(kRows + 2).substr(0, 30), kRows + 1},
        {"torn at a page, its end lost", kCrossing, upToCrossing + row(kCrossing).substr(0, kTear) + std::string(kRow - kTear + 1, '\0'),
         kCrossing - 1},
        {"whole", kRows + 1, row(kRows + 1) + "\x1A", kRows + 1},
        {"whole, zeros from a page boundary to its end", kCrossing,
         upToCrossing + row(kCrossing).substr(0, kTear) + std::string(kRow - kTear, '\0') + "\x1A", kCrossing},
        {"whole, zero-padded, without an end mark", kRows + 1, zeroPadded, kRows + 1},
        {"whole, zero-padded, then a torn one", kRows + 2, zeroPadded + "\x1A" + std::string(kRow, '\0'), kRows + 1},
    };
    const std::string rows = table_.substr(0, table_.size() - 1);  // without its end mark
    for (const bool lost : {false, true}) {
        for (const Case& c : cases) {
            const std::string where = std::string(c.what) + (lost ? ", the bag lost" : ", the bag left unsynced");
            restore();
            std::filesystem::remove(host("RIGHE.DBR"));
            std::string table = rows + c.tail;
            table[4] = char(c.count);
            table[5] = char(c.count >> 8);
            spill(host("RIGHE.DBF"), table);
            if (lost) {
                std::filesystem::remove(host("RIGHE.NTX"));
            } else {
                std::string bag = bag_;
                uint8_t mark[8];
                cdx::putUnsynced(mark, true);
                bag.replace(44, sizeof mark, reinterpret_cast<const char*>(mark), sizeof mark);
                spill(host("RIGHE.NTX"), bag);
            }
            errors.clear();
            EXPECT_EQ(CheckBag("RIGHE.DBF", "RIGHE.NTX", kTags), BagHealth::Untrusted) << where;
            ASSERT_TRUE(Use("RIGHE", "", false, true, true)) << where;
            EXPECT_EQ(Current().lastRec(), c.kept) << where;
            ASSERT_TRUE(Current().goTo(c.kept)) << where;
            EXPECT_EQ(std::string(Current().fieldBytes(0)), code(int(c.kept))) << where;
            Current().close();
            EXPECT_TRUE(errors.empty()) << where;
            // Nothing is lost: the file and what was kept aside are the old bytes (but its end mark).
            const size_t end = kHeader + c.kept * kRow;
            const std::string cut = table.substr(end);
            const std::string now = slurp(host("RIGHE.DBF"));
            const std::string left = c.kept == c.count ? table : table.substr(0, end) + "\x1A";
            EXPECT_TRUE(now.substr(0, 4) == left.substr(0, 4) && now.substr(8) == left.substr(8)) << where << ": the table's bytes";
            if (cut.empty() || cut == "\x1A") {
                EXPECT_FALSE(std::filesystem::exists(host("RIGHE.DBR"))) << where;
            } else {
                EXPECT_TRUE(slurp(host("RIGHE.DBR")) == cut) << where << ": the bytes kept aside";
            }
        }
    }
}

// The settle itself stopped before each of its changes in turn, the next start settling again:
// the table keeps its whole rows, and every file kept aside holds the whole of what was cut off.
TEST_F(CrashTest, ASettleKilledAtAnyChangeKeepsWhatItCutsOff) {
    constexpr size_t kHeader = 32 + 32 * 3 + 1;
    const std::string cut = (" " + code(kRows + 1) + longKey(kRows + 1)).substr(0, 30);
    std::string table = table_.substr(0, table_.size() - 1) + cut;  // ends inside row 301
    table[4] = char(kRows + 1);
    table[5] = char((kRows + 1) >> 8);
    const size_t end = kHeader + size_t(kRows) * (1 + 10 + kKeyLength + 20);
    int points = 0;
    for (long at = 1;; ++at) {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().extension() == ".DBR") std::filesystem::remove(e.path());
        spill(host("RIGHE.DBF"), table);
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            kolu::test::KillAt::Arm(at);
            _exit(Table::Settle(os::FullPathName("RIGHE.DBF"), true) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const bool finished = WIFEXITED(status);
        ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL) << "status " << status << " at " << at;
        const std::string where = "kill before change " + std::to_string(at);
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().starts_with('\x7F')) std::filesystem::remove(e.path());
        ASSERT_TRUE(Table::Settle(os::FullPathName("RIGHE.DBF"), true)) << where;
        const std::string now = slurp(host("RIGHE.DBF"));
        EXPECT_EQ(uint8_t(now[4]) | uint8_t(now[5]) << 8, kRows) << where;
        EXPECT_TRUE(now.substr(8, end - 8) == table.substr(8, end - 8)) << where << ": the rows";
        int kept = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().extension() == ".DBR") {
                ++kept;
                EXPECT_EQ(slurp(e.path().string()), cut) << where << ": " << e.path().filename();
            }
        EXPECT_GE(kept, 1) << where;
        if (HasFailure() || finished) break;
        ++points;
    }
    EXPECT_GE(points, 5);
}

TEST_F(CrashTest, APowerCutAtAnyChangeLosesNoCommittedChangeAndInventsNone) {
    const std::vector<Rows> states = statesOf(kSteps);
    int done = 0;
    int points = 0;
    constexpr int kSeeds = 4;
    for (long at = 1;; ++at) {
        bool finished = false;
        for (int seed = 1; seed <= kSeeds && !finished; ++seed) {
            restore();
            const int status =
                runCopy(kSteps, [at, seed] { kolu::test::ArmPowerCut(at, uint32_t(at * 977 + seed)); }, done);
            finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            ASSERT_TRUE(finished || (WIFEXITED(status) && WEXITSTATUS(status) == kolu::test::kPowerCutStatus))
                << "status " << status;
            if (finished) break;
            const std::string where = "power cut at change " + std::to_string(at) + ", seed " + std::to_string(seed);
            startCheck(true, where);
            checkWhole(states, done, true, where + ", read-only");
            checkWhole(states, done, false, where + ", read-write");
            if (HasFailure()) return;
            ++points;
        }
        if (finished) break;
    }
    std::printf("power-cut points: %d\n", points);
    EXPECT_GE(points, 500);
}

// ---- a copy killed beside live writers ----

// Live writer w (1 to 3) changes only rows of its own (w, w + 10, w + 20, ...), its i-th change
// always the same, so that the end state follows from how many changes it committed.
Step writerStep(int w, int i) {
    const uint32_t row = uint32_t(w + 10 * (i % 30));
    switch (i % 3) {
    case 0: return {Step::Modify, row, longKey(uint32_t(10000 * w + i))};
    case 1: return {Step::Delete, row, ""};
    default: return {Step::Recall, row, ""};
    }
}

Rows withWriter(Rows rows, int w, int changes) {
    for (int i = 0; i < changes; ++i) rows = after(rows, writerStep(w, i));
    return rows;
}

// A live writer in a forked copy: locks a row of its own, changes it, holds it a while (or, with
// `go`, until a byte comes there) and commits, until the file STOP appears or `limit` changes.
// A byte on `report` after each lock ('L') and each commit ('C').
struct Writer {
    pid_t pid = 0;
    int report = -1, go = -1;
    int committed = 0;

    static Writer Start(int w, int limit, bool handshake) {
        int up[2], down[2];
        EXPECT_EQ(pipe(up), 0);
        EXPECT_EQ(pipe(down), 0);
        fflush(nullptr);
        Writer writer;
        writer.pid = fork();
        if (writer.pid == 0) {
            close(up[0]);
            close(down[1]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a copy left behind ends with the test
            SetErrorHandler([](ErrorObject& e) -> Value {
                fprintf(stderr, "writer: error %d %s %s\n", e.GenCode, e.Description.c_str(), e.FileName.c_str());
                _exit(3);
            });
            if (!Use("RIGHE", "", false, true, false) || !OrdListAdd(Current(), "RIGHE.NTX")) _exit(2);
            WorkArea& a = Current();
            std::mt19937 rng{uint32_t(w)};
            for (int i = 0; (limit == 0 || i < limit) && access("STOP", F_OK) != 0; ++i) {
                const Step s = writerStep(w, i);
                if (!a.goTo(s.row) || !a.lockRecord()) _exit(4);
                if (s.kind == Step::Modify) a.fieldPut(1, Value(s.key));
                if (s.kind == Step::Delete) a.deleteRecord();
                if (s.kind == Step::Recall) a.recall();
                char byte = 'L';
                if (write(up[1], &byte, 1) != 1) _exit(6);
                if (handshake) {
                    if (read(down[0], &byte, 1) != 1) _exit(6);
                } else {
                    usleep(useconds_t(rng() % 2000));  // as a user holds a row while typing
                }
                if (!a.commit()) _exit(5);
                a.unlockAll();
                byte = 'C';
                if (write(up[1], &byte, 1) != 1) _exit(6);
            }
            CloseAll();
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        writer.report = up[0];
        writer.go = down[1];
        return writer;
    }

    // Reads the reports until the next one of that kind; false when the copy has ended.
    bool awaitReport(char kind) {
        for (char byte; read(report, &byte, 1) == 1;) {
            committed += byte == 'C';
            if (byte == kind) return true;
        }
        return false;
    }
    // Reads every report already sent.
    void drain() {
        for (pollfd p{report, POLLIN, 0}; poll(&p, 1, 0) == 1 && (p.revents & POLLIN);) {
            char byte;
            if (read(report, &byte, 1) != 1) return;
            committed += byte == 'C';
        }
    }
    void letCommit() {
        const char byte = 1;
        EXPECT_EQ(write(go, &byte, 1), 1);
    }
    // Waits for the copy to end and counts the changes it committed.
    void finish(const std::string& where) {
        while (awaitReport('C')) {
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << where << ": writer status " << status;
        close(report);
        close(go);
    }
};

void expectKilledOrDone(int status, const std::string& where) {
    EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL) << where << ": status " << status;
}

// A live copy locks its row and changes it; another copy then changes a row and is killed before
// each of its writes in turn; the live copy commits after. The killed copy's change is whole or
// absent, its keys as the row has them, and the live copy's change is whole.
TEST_F(CrashTest, ACopyKilledWhileALiveCopyHoldsARowLeavesItsRowToBeSettled) {
    const std::vector<Step> cases = {{Step::Modify, 7, longKey(2001)}, {Step::Delete, 17, ""}, {Step::Recall, 25, ""}};
    int points = 0;
    for (const Step& step : cases) {
        const std::vector<Rows> states = {withWriter(start_, 1, 1), withWriter(after(start_, step), 1, 1)};
        for (long at = 1;; ++at) {
            restore();
            const std::string where = "change of row " + std::to_string(step.row) + ", kill before write " + std::to_string(at);
            Writer live = Writer::Start(1, 1, true);
            ASSERT_TRUE(live.awaitReport('L')) << where;
            int done = 0;
            const int status = runCopy({step}, [at] { kolu::test::KillAt::Arm(at); }, done);
            expectKilledOrDone(status, where);
            live.letCommit();
            live.finish(where);
            ASSERT_EQ(live.committed, 1) << where;
            checkWhole(states, done, true, where + ", read-only");
            checkWhole(states, done, false, where + ", read-write");
            if (HasFailure() || WIFEXITED(status)) break;
            ++points;
        }
        if (HasFailure()) break;
    }
    std::printf("kill points: %d\n", points);
    EXPECT_GT(points, 20);
}

// A copy that had the table open before another was killed half-way through a row's change meets
// the row before any lock settles it, written without its keys or its keys without it. Its walks
// in either direction take that for a change left to settle, never for damage, at every kill point.
TEST_F(CrashTest, AReaderMeetingARowAKilledCopyLeftHalfChangedIsNotToldOfDamage) {
    const std::vector<Step> cases = {{Step::Modify, 7, longKey(3001)}, {Step::Delete, 17, ""}};
    int points = 0;
    for (const Step& step : cases) {
        for (long at = 1;; ++at) {
            restore();
            errors.clear();
            const std::string where = "change of row " + std::to_string(step.row) + ", kill before write " + std::to_string(at);
            // The reader in a slot of its own: the killed copy opens in slot 1.
            Select(2);
            ASSERT_TRUE(Use("RIGHE", "LETTORE", false, true, true)) << where;
            WorkArea& reader = Current();
            ASSERT_TRUE(OrdListAdd(reader, "RIGHE.NTX")) << where;
            Select(1);
            int done = 0;
            const int status = runCopy({step}, [at] { kolu::test::KillAt::Arm(at); }, done);
            expectKilledOrDone(status, where);
            for (const std::string& name : kTags) {
                ASSERT_TRUE(OrdSetFocus(reader, name)) << where;
                int n = 0;
                for (reader.goTop(); !reader.eof() && n <= kRows; reader.skip()) ++n;
                for (reader.goBottom(); !reader.bof() && n <= 2 * kRows; reader.skip(-1)) ++n;
            }
            reader.close();
            EXPECT_TRUE(errors.empty()) << where << ": " << (errors.empty() ? "" : errors.front().Description);
            if (HasFailure() || WIFEXITED(status)) break;
            ++points;
        }
        if (HasFailure()) break;
    }
    std::printf("kill points: %d\n", points);
}

// Three live writers change rows of their own all along, holding each a while; meanwhile another
// copy changes, deletes, recalls and appends rows (and changes the row it appended, which the
// writers have not counted yet), killed before each of its writes in turn. After
// the writers have each committed again, every change committed is there and the orders hold
// exactly the keys of the rows.
TEST_F(CrashTest, ACopyKilledAmongLiveWritersLeavesEveryOrderWhole) {
    const std::vector<Step> steps = {{Step::Modify, 7, longKey(3001)}, {Step::Delete, 17, ""}, {Step::Recall, 25, ""},
                                     {Step::Append, 0, longKey(3002)}, {Step::Modify, 301, longKey(3003)}, {Step::Modify, 297, longKey(3004)}};
    constexpr int kWriters = 3;
    const std::vector<Rows> states = statesOf(steps);
    int points = 0;
    for (long at = 1;; ++at) {
        restore();
        const std::string where = "kill before write " + std::to_string(at);
        std::vector<Writer> writers;
        for (int w = 1; w <= kWriters; ++w) writers.push_back(Writer::Start(w, 0, false));
        for (Writer& w : writers) ASSERT_TRUE(w.awaitReport('L')) << where;
        int done = 0;
        const int status = runCopy(steps, [at] { kolu::test::KillAt::Arm(at); }, done);
        expectKilledOrDone(status, where);
        // Every writer commits a change it locked after the copy died, and so whatever it held then.
        for (Writer& w : writers) {
            w.drain();
            ASSERT_TRUE(w.awaitReport('L') && w.awaitReport('C')) << where;
        }
        spill(host("STOP"), "");
        for (Writer& w : writers) w.finish(where);
        std::filesystem::remove(host("STOP"));
        std::vector<Rows> expected;
        for (size_t k = size_t(done); k < states.size() && k <= size_t(done) + 1; ++k) {
            Rows rows = states[k];
            for (int w = 1; w <= kWriters; ++w) rows = withWriter(rows, w, writers[size_t(w - 1)].committed);
            expected.push_back(rows);
        }
        checkWhole(expected, 0, true, where + ", read-only");
        checkWhole(expected, 0, false, where + ", read-write");
        if (HasFailure() || WIFEXITED(status)) break;
        ++points;
    }
    std::printf("kill points: %d\n", points);
    EXPECT_GT(points, 20);
}

}  // namespace
}  // namespace kolu::db::test
