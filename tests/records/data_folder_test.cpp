// Someone who can write the data folder and nothing else plants links under the farm program's
// temporary names, and swaps its temporary files for links between their creation and their
// rename, at each of its steps on them in turn: the maintenance and the start write nothing
// outside, no farm file becomes a link, no row is lost, and a step that could not be done is said.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "../bytes.h"
#include "../tree.h"
#include "core/createdb.h"
#include "platform/os/file.h"
#include "records_fixture.h"

namespace fs = std::filesystem;
namespace db = kolu::db;
namespace os = kolu::os;
using kolu::Value;

namespace {

using kolu::test::Slurp;
using kolu::test::Spit;
using kolu::test::Tree;

// The planter: at its nth step on a temporary entry (0x7F name) of the data folder, before the call
// runs, it takes a regular file there away (the program's own, just made) and puts a link to a file
// outside in its place, or plants that link where the name is free.
struct Planter {
    static inline std::string data, victim;
    static inline long steps = 0, at = 0;
    static inline bool done = false;

    static void Step(int dir, const char* name) {
        if (done || dir != AT_FDCWD || !name) return;
        const fs::path p = name;
        if (p.parent_path() != data || p.filename().string()[0] != '\x7F' || ++steps != at) return;
        done = true;
        struct stat st;
        if (::lstat(name, &st) == 0 && S_ISREG(st.st_mode)) ::rename(name, (data + "/ORPHAN").c_str());
        if (::lstat(name, &st) != 0) (void)::symlink(victim.c_str(), name);
    }
    static void Arm(long n) {
        steps = 0;
        at = n;
        done = false;
        auto& t = os::Syscalls();
        t.open = [](const char* path, int flags, mode_t mode) {
            Step(AT_FDCWD, path);
            return os::RealSyscalls().open(path, flags, mode);
        };
        t.stat = [](const char* path, struct stat* st) {
            Step(AT_FDCWD, path);
            return os::RealSyscalls().stat(path, st);
        };
        t.lstat = [](const char* path, struct stat* st) {
            Step(AT_FDCWD, path);
            return os::RealSyscalls().lstat(path, st);
        };
        t.statAt = [](int dir, const char* name, struct stat* st, int flags) {
            Step(dir, name);
            return os::RealSyscalls().statAt(dir, name, st, flags);
        };
        t.unlink = [](const char* path) {
            Step(AT_FDCWD, path);
            return os::RealSyscalls().unlink(path);
        };
        t.rename = [](const char* from, const char* to) {
            Step(AT_FDCWD, from);
            return os::RealSyscalls().rename(from, to);
        };
        t.renameNoReplace = [](const char* from, const char* to) {
            Step(AT_FDCWD, from);
            return os::RealSyscalls().renameNoReplace(from, to);
        };
        t.renameExchange = [](const char* a, const char* b) {
            Step(AT_FDCWD, a);
            return os::RealSyscalls().renameExchange(a, b);
        };
    }
};

// The first field of every row a table file holds, '*' before a deleted one's.
std::vector<std::string> RowsOf(const std::string& file) {
    const std::string b = Slurp(file);
    std::vector<std::string> rows;
    if (b.size() < 32) return rows;
    const uint32_t count = kolu::test::Le32(b, 4), header = kolu::test::Le16(b, 8), length = kolu::test::Le16(b, 10);
    for (uint32_t r = 0; r < count && header + uint64_t(r + 1) * length <= b.size(); ++r) {
        const std::string row = b.substr(header + size_t(r) * length, std::min<size_t>(length, 11));
        rows.push_back((row[0] == '*' ? "*" : "") + row.substr(1));
    }
    return rows;
}

class DataFolderLinks : public kolu::test::FarmData {
protected:
    void SetUp() override {
        FarmData::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 1; i <= 5; ++i) Add("PRODUZIO", {{"CODICE", Value(Code(i))}, {"DATA", MakeDate(2024, 1, 10 - i)}});
        for (int i = 1; i <= 6; ++i)
            Add("FASI", {{"CODICE", Value(Code(i))}, {"PRODUZIONE", Value(Code(i % 3 + 1))},
                         {"FASE", Value("FASE " + std::to_string(i))}});
        for (const char* t : {"PRODUZIO", "FASI"}) {
            DBOPEN(false, "", t, "", true, false);
            for (uint32_t r : {2u, 4u}) {
                db::Current().goTo(r);
                DBDEL();
            }
            DBCLOSE();
        }
        CLOSEALL();
        outside = dir + ".outside";
        fs::create_directory(outside);
        Planter::data = dir;
        Planter::victim = outside + "/victim";
        Spit(Planter::victim, "someone else's file");
    }
    void TearDown() override {
        os::RestoreSyscalls();
        std::error_code ec;
        fs::remove_all(outside, ec);
        FarmData::TearDown();
    }
    std::map<std::string, std::string> Folder() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = Slurp(e.path());
        return files;
    }
    void PutBack(const std::map<std::string, std::string>& files) {
        CLOSEALL();
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        for (const auto& [name, bytes] : files) Spit(dir + "/" + name, bytes);
    }
    // Runs `work` with the planter at each of its steps in turn, until the work takes no more;
    // `whole` checks the tables after a run (done: no box was shown).
    void AtEachStep(const std::function<void()>& work, const std::function<void(bool done)>& whole) {
        const auto before = Folder();
        const auto outsideBefore = Tree(outside);
        long at = 1;
        for (;; ++at) {
            ASSERT_LT(at, 2000) << "the work never ran out of steps";
            SCOPED_TRACE("planted at step " + std::to_string(at));
            script = std::make_unique<kolu::kit::SeamScript>();
            Planter::Arm(at);
            work();
            os::RestoreSyscalls();
            CLOSEALL();
            EXPECT_EQ(Tree(outside), outsideBefore);
            for (const auto& e : fs::directory_iterator(dir)) {
                if (e.path().filename().string()[0] != '\x7F') {
                    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path()))) << e.path().filename();
                }
            }
            whole(Shown().empty());
            const bool planted = Planter::done;
            PutBack(before);
            if (!planted || HasFailure()) break;
        }
        RecordProperty("steps", int(at - 1));
    }
    std::string outside;
};

const std::vector<std::string> kLiveProductions = {" 1", " 3", " 5"};

TEST_F(DataFolderLinks, TheMaintenanceNeverFollowsALinkUnderItsTemporaryNames) {
    AtEachStep([] { MANUTENZIONE(false); },
               [](bool done) {
                   std::vector<std::string> live;
                   for (const std::string& r : RowsOf("PRODUZIO.DBF"))
                       if (r[0] != '*') live.push_back(r.substr(8, 2));
                   EXPECT_EQ(live, kLiveProductions);
                   // Done only when every table was packed; otherwise the farmer was told.
                   if (!done) return;
                   for (const char* t : {"PRODUZIO.DBF", "FASI.DBF"})
                       for (const std::string& r : RowsOf(t)) EXPECT_NE(r[0], '*') << t;
               });
}

// The start settles a table a cut-off write left torn (its cut bytes kept aside in a .DBR) and
// builds a missing bag, with the planter at every step: the bytes are in the table still or in a
// kept-aside file of the folder, never only outside or nowhere.
TEST_F(DataFolderLinks, TheStartNeverFollowsALinkUnderItsTemporaryNames) {
    std::string fasi = Slurp(dir + "/FASI.DBF");
    const uint32_t header = kolu::test::Le16(fasi, 8), length = kolu::test::Le16(fasi, 10);
    const uint32_t count = kolu::test::Le32(fasi, 4);
    const std::string cut = " TORN ROW";  // a row the disk took only the start of
    fasi.resize(header + size_t(count) * length);
    fasi += cut;
    fasi[4] = char(count + 1);
    Spit(dir + "/FASI.DBF", fasi);
    fs::remove(dir + "/PRODUZIO.NTX");
    kolu::SetArchiveMaintenance([](bool ask) { MANUTENZIONE(ask); });
    struct Forget {
        ~Forget() { kolu::SetArchiveMaintenance(nullptr); }
    } forget;
    AtEachStep([] { CREATEDB(kolu::FarmCatalogue()); },
               [&](bool) {
                   bool kept = Slurp(dir + "/FASI.DBF").ends_with(cut);
                   for (const auto& e : fs::directory_iterator(dir))
                       if (e.path().extension() == ".DBR" && fs::is_regular_file(fs::symlink_status(e.path())))
                           kept = kept || Slurp(e.path()) == cut;
                   EXPECT_TRUE(kept) << "the cut bytes are gone";
               });
}

// A table, bag or memo file that is a link or a FIFO is refused with the message that names it;
// nothing outside is opened, and the open does not hang on a FIFO.
TEST_F(DataFolderLinks, ATableBagOrMemoThatIsNoPlainFileIsRefusedByName) {
    struct Case {
        const char* file;
        bool fifo;
        std::function<void()> open;
        const char* named;  // as the message names it
    };
    const std::vector<Case> cases = {
        {"PRODUZIO.DBF", false, [] { DBOPEN(false, "", "PRODUZIO", "", true, false); }, "PRODUZIO.DBF"},
        {"PRODUZIO.DBF", true, [] { DBOPEN(false, "", "PRODUZIO", "", true, false); }, "PRODUZIO.DBF"},
        {"PRODUZIO.NTX", false,
         [] {
             DBOPEN(false, "", "PRODUZIO", "", true, false);
             ORDADD("PRODUZIO");
         },
         "C:\\PRODUZIO.NTX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.fifo ? " as a FIFO" : " as a link"));
        const std::string was = Slurp(dir + "/" + c.file);
        fs::remove(dir + "/" + c.file);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo((dir + "/" + c.file).c_str(), 0600), 0);
        } else {
            Spit(outside + "/table", was);
            fs::create_symlink(outside + "/table", dir + "/" + c.file);
        }
        script = std::make_unique<kolu::kit::SeamScript>();
        EXPECT_FALSE(kolu::RecoveryScope(c.open));
        CLOSEALL();
        EXPECT_EQ(Shown(), std::vector<std::string>{"Impossibile accedere al file " + std::string(c.named) + "."});
        if (!c.fifo) {
            EXPECT_EQ(Slurp(outside + "/table"), was);
        }
        fs::remove(dir + "/" + c.file);
        fs::remove(outside + "/table");
        Spit(dir + "/" + c.file, was);
    }
}

}  // namespace
