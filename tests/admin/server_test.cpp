// The command-file server as its own process on a scratch data folder, with client processes:
// views built there match the local build, the maintenance and the upgrade run, a second server is
// refused, a server that dies or fails leaves no client waiting, and hostile command files change
// nothing. The reader of command files is tested in-process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../exec.h"
#include "../folder_watch.h"
#include "../tree.h"
#include "admin/cmdfile.h"
#include "admin/server.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
#include "platform/os/syscall.h"
#include "runtime/xbase.h"

namespace fs = std::filesystem;
namespace db = kolu::db;
using kolu::Value;
using namespace std::chrono_literals;
using kolu::test::AfterFolderChanges;
using kolu::test::Fd;
using kolu::test::ProcessEnd;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class ServerFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kolu_server_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        dir = root + "/DATI";
        fs::create_directories(dir);
        fs::create_directories(root + "/TEMP");
        oldCwd = fs::current_path();
        kolu::os::SetDriveMap("C=" + root);
        fs::current_path(dir);
        oldTemp = kolu::os::GetEnvironmentVariable("TEMP");
        kolu::os::SetEnvironmentVariable("TEMP", std::string("C:\\TEMP"));
        handler.install(DEFERROR);
        fs::copy_file(std::string(KOLU_BIN_DIR) + "/SERVER", dir + "/SERVER");
    }
    void TearDown() override {
        for (pid_t pid : started)
            if (::kill(pid, 0) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        CLOSEALL();
        kolu::os::SetEnvironmentVariable("TEMP", oldTemp);
        kolu::os::SetDriveMap("");
        fs::current_path(oldCwd);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Pipes to a client's standard input and output, where it tells of its tests of the server.
    struct Meeting {
        int toClient[2] = {-1, -1}, fromClient[2] = {-1, -1};
        Meeting() {
            if (::pipe2(toClient, O_CLOEXEC) != 0 || ::pipe2(fromClient, O_CLOEXEC) != 0) ADD_FAILURE() << "pipes";
        }
        ~Meeting() {
            for (int fd : {toClient[0], toClient[1], fromClient[0], fromClient[1]})
                if (fd >= 0) ::close(fd);
        }
        // The client's next test of the server; false only when it never comes (the client failed).
        bool Heard() {
            struct pollfd in {fromClient[0], POLLIN, 0};
            char byte;
            return ::poll(&in, 1, 60000) == 1 && ::read(fromClient[0], &byte, 1) == 1;
        }
        void Release() {
            const char byte = 'g';
            EXPECT_EQ(::write(toClient[1], &byte, 1), 1);
        }
        void End() {
            ::close(toClient[1]);
            toClient[1] = -1;
        }
    };

    // errors: a file that takes the program's standard error, in a UTF-8 locale. meeting: the
    // client's standard input and output, with its tests of the server told there (KOLU_TELL_PROBES).
    pid_t Run(std::vector<std::string> args, const std::string& errors = "", Meeting* meeting = nullptr,
              const std::string& tell = "") {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            if (meeting) {
                if (::dup2(meeting->toClient[0], 0) < 0 || ::dup2(meeting->fromClient[1], 1) < 0) ::_exit(126);
                ::setenv("KOLU_TELL_PROBES", tell.c_str(), 1);
            }
            if (!errors.empty()) {
                const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
                ::setenv("LC_ALL", "C.UTF-8", 1);
            }
            kolu::test::ExecOrExit(args);
        }
        started.push_back(pid);
        return pid;
    }
    pid_t StartServer() {
        const pid_t pid = Run({dir + "/SERVER"});
        EXPECT_TRUE(ShowsAsRunning(pid));
        return pid;
    }
    // Whether the server started shows as running, or has ended first. Against a deadline that only
    // a failure reaches: a busy machine starts the server slowly. Its copy in the folder is held
    // before its mark is made there, so the mark's coming is when to look again.
    bool ShowsAsRunning(pid_t server) const {
        Fd end(ProcessEnd(server));
        return AfterFolderChanges(dir, IN_CREATE | IN_MOVED_TO, [] { return ISSERVERRUNNING(); }, 60s, end.fd);
    }
    static int Join(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits at most the given time for the process to end; -2 when it is still running.
    static int JoinWithin(pid_t pid, std::chrono::milliseconds limit) {
        Fd end(ProcessEnd(pid));
        struct pollfd ended {end.fd, POLLIN, 0};
        if (end.fd < 0 || ::poll(&ended, 1, int(limit.count())) != 1) return -2;
        return Join(pid);
    }
    pid_t Client(std::vector<std::string> args, Meeting* meeting = nullptr, const std::string& tell = "") {
        args.insert(args.begin(), dir);
        args.insert(args.begin(), std::string(KOLU_BIN_DIR) + "/server_client");
        return Run(args, "", meeting, tell);
    }
    bool NoCommandFiles() const {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("CMD_", 0) == 0) return false;
        return true;
    }
    bool WaitNoCommandFiles(std::chrono::milliseconds limit = 20s) const {
        return AfterFolderChanges(dir, IN_DELETE | IN_MOVED_FROM, [this] { return NoCommandFiles(); }, limit);
    }

    // Who built a client's view of ANAGRAFE (GRUPPO = group, by NOME): "server" or "local".
    std::string ViewBuiltBy(int group, const std::string& out) {
        const pid_t client =
            Client({"setview", "ANAGRAFE", "GRUPPO = " + std::to_string(group), "NOME", "N", "N", root + "/" + out});
        EXPECT_EQ(JoinWithin(client, 30s), 0);
        std::ifstream in(root + "/" + out);
        std::string who;
        std::getline(in, who);
        return who;
    }

    // ANAGRAFE with n rows: codes 1..n, a group out of 7, a name out of 50; every 13th deleted.
    void MakeTable(int n) {
        DBGEN("ANAGRAFE", {{"CODICE", 'C', 10, 0}, {"GRUPPO", 'N', 2, 0}, {"NOME", 'C', 12, 0}});
        DBOPEN(false, "", "ANAGRAFE", "", false, false);
        db::WorkArea& a = db::Current();
        for (int i = 1; i <= n; ++i) {
            a.append();
            a.fieldPut(0, PADL(std::to_string(i), 10));
            a.fieldPut(1, Value(double((i * 5) % 7)));
            a.fieldPut(2, "NOME" + std::to_string((i * 31) % 50));
            if (i % 13 == 0) a.deleteRecord();
        }
        a.commit();
        ORDBUILD("ANAGRAFE", "", "CODICE", Value());
        DBCLOSE();
    }

    std::string root, dir;
    fs::path oldCwd;
    std::optional<std::string> oldTemp;
    kolu::ErrorHandlerScope handler;
    std::vector<pid_t> started;
};

struct ViewCase {
    const char* name;
    const char* forText;
    const char* key;
    const char* unique;
    const char* current;
};

}  // namespace

TEST_F(ServerFolder, ViewsBuiltByTheServerMatchTheLocalBuildForSeveralClientsAtOnce) {
    MakeTable(3000);
    StartServer();
    const ViewCase cases[] = {
        {"condition", "GRUPPO > 2 .AND. NOME < 'NOME3'", "NOME + CODICE", "N", "N"},
        {"unique", "GRUPPO <> 4", "NOME", "S", "N"},
        {"current", "VAL(CODICE) % 3 = 0", "STR(GRUPPO) + NOME", "N", "S"},
        {"unique_current", "GRUPPO < 6", "NOME", "S", "S"},
    };
    std::vector<pid_t> clients;
    for (const ViewCase& c : cases) {
        // All at once: copies starting in the same hundredth of a second still get sessions of their own.
        clients.push_back(Client({"setview", "ANAGRAFE", c.forText, c.key, c.unique, c.current, root + "/" + c.name}));
    }
    for (pid_t pid : clients) EXPECT_EQ(Join(pid), 0) << Slurp(dir + "/boxes.txt");
    for (const ViewCase& c : cases) {
        std::ifstream in(root + "/" + c.name);
        std::string who, server, local;
        std::getline(in, who);
        std::getline(in, server);
        std::getline(in, local);
        EXPECT_EQ(who, "server") << c.name;
        EXPECT_EQ(server, local) << c.name;
        EXPECT_GT(std::count(server.begin(), server.end(), ' '), 40) << c.name;
        // A unique view: the first live row of each name meeting the condition, in record order
        // (which the code order follows), listed by name. Some names' first rows are deleted.
        const std::string name = c.name;
        if (name.rfind("unique", 0) == 0) {
            std::map<std::string, int> first;
            for (int i = 1; i <= 3000; ++i) {
                const int group = (i * 5) % 7;
                if (i % 13 == 0 || (name == "unique" ? group == 4 : group >= 6)) continue;
                first.emplace("NOME" + std::to_string((i * 31) % 50), i);
            }
            std::string expected;
            for (const auto& [n, i] : first) expected += std::to_string(i) + " ";
            EXPECT_EQ(server, expected) << c.name;
        }
    }
    EXPECT_TRUE(NoCommandFiles());
}

TEST_F(ServerFolder, ASecondServerOnTheFolderIsRefused) {
    const pid_t first = StartServer();
    const pid_t second = Run({dir + "/SERVER"}, root + "/second.err");
    EXPECT_EQ(JoinWithin(second, 20s), 1);
    // Said in the terminal's encoding, not in the program's Windows code page.
    std::ifstream said(root + "/second.err");
    std::string line;
    std::getline(said, line);
    EXPECT_EQ(line, "Il server \xC3\xA8 gi\xC3\xA0 in esecuzione in questa cartella.");
    EXPECT_EQ(::kill(first, 0), 0);
    ::kill(first, SIGTERM);
    EXPECT_EQ(JoinWithin(first, 20s), 0);
    EXPECT_FALSE(ISSERVERRUNNING());
}

// Two servers started together from outside the folder, which holds no copy of the program: one
// runs and the other refuses, every time, and the clients see the one running.
TEST_F(ServerFolder, OneServerPerFolderWhereverItsProgramLies) {
    fs::remove(dir + "/SERVER");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t servers[2] = {Run({std::string(KOLU_BIN_DIR) + "/SERVER"}), Run({std::string(KOLU_BIN_DIR) + "/SERVER"})};
        // The first to end is the refused one, and it ends by itself.
        struct pollfd ends[2];
        for (int i = 0; i < 2; ++i) ends[i] = {int(::syscall(SYS_pidfd_open, servers[i], 0)), POLLIN, 0};
        ASSERT_GE(ends[0].fd, 0);
        ASSERT_GE(ends[1].fd, 0);
        ASSERT_EQ(::poll(ends, 2, 60000), 1) << "none or both refused";
        const int refused = ends[0].revents ? 0 : 1;
        EXPECT_EQ(Join(servers[refused]), 1);
        EXPECT_TRUE(ISSERVERRUNNING());
        EXPECT_EQ(::kill(servers[1 - refused], 0), 0);
        ::kill(servers[1 - refused], SIGTERM);
        EXPECT_EQ(Join(servers[1 - refused]), 0);
        EXPECT_FALSE(ISSERVERRUNNING());
        for (const pollfd& e : ends) ::close(e.fd);
    }
}

// A client caught in the middle of its test of whether the server runs while a server starts:
// the server starts all the same (the client's test holds nothing it could take for a server),
// with the client testing back to back once let go.
TEST_F(ServerFolder, AServerStartsWhileAClientTestsWhetherItRuns) {
    Meeting meeting;
    const pid_t client = Client({"probe"}, &meeting, "pause");
    ASSERT_TRUE(meeting.Heard());  // inside its first test
    const pid_t server = Run({dir + "/SERVER"}, root + "/server.err");
    // Serving once it erases a command file (the client's test, held meanwhile, would show the
    // server as running whatever it did); a refused server ends with 1 first.
    Spit(dir + "/CMD_NONE.INI", "[Command]\r\nCommand=NONE\r\n");
    {
        Fd end(ProcessEnd(server));
        AfterFolderChanges(dir, IN_DELETE | IN_MOVED_FROM, [&] { return !fs::exists(dir + "/CMD_NONE.INI"); }, 60s,
                           end.fd);
    }
    ASSERT_EQ(JoinWithin(server, 0ms), -2) << Slurp(root + "/server.err");
    EXPECT_FALSE(fs::exists(dir + "/CMD_NONE.INI"));
    meeting.Release();
    meeting.End();
    EXPECT_EQ(JoinWithin(client, 30s), 0);
    // Still running: a refused server would have ended with 1.
    ::kill(server, SIGTERM);
    EXPECT_EQ(JoinWithin(server, 20s), 0) << Slurp(root + "/server.err");
}

TEST_F(ServerFolder, AClientWhoseServerDiesBuildsTheViewItself) {
    MakeTable(500);
    const pid_t server = StartServer();
    ::kill(server, SIGSTOP);  // alive, holding its program, but taking nothing
    Meeting meeting;
    const pid_t client = Client({"setview", "ANAGRAFE", "GRUPPO = 1", "NOME", "N", "N", root + "/out"}, &meeting, "tell");
    // Its test before it asks, then two while it waits (at once and 100 ms on): the request is
    // sent, and the stopped server still counts as running.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(meeting.Heard()) << i;
    EXPECT_FALSE(NoCommandFiles());
    EXPECT_EQ(JoinWithin(client, 0ms), -2);  // still waiting for the server
    ::kill(server, SIGKILL);
    Join(server);
    EXPECT_EQ(JoinWithin(client, 20s), 0);
    std::ifstream in(root + "/out");
    std::string who, built, local;
    std::getline(in, who);
    std::getline(in, built);
    std::getline(in, local);
    EXPECT_EQ(who, "local");
    EXPECT_EQ(built, local);
    EXPECT_FALSE(built.empty());
    EXPECT_TRUE(NoCommandFiles());
}

TEST_F(ServerFolder, AFailedCommandIsAnsweredAndTheServerGoesOn) {
    MakeTable(300);
    StartServer();
    // The server cannot compile the condition text; the client's own callback is fine.
    kolu::os::SetEnvironmentVariable("SERVER_FOR", std::string("NOSUCHFUNCTION(NOME)"));
    const pid_t client = Client({"setview", "ANAGRAFE", "GRUPPO = 2", "NOME", "N", "N", root + "/failed"});
    kolu::os::SetEnvironmentVariable("SERVER_FOR", std::nullopt);
    EXPECT_EQ(JoinWithin(client, 30s), 0);
    std::ifstream in(root + "/failed");
    std::string who, built, local;
    std::getline(in, who);
    std::getline(in, built);
    std::getline(in, local);
    EXPECT_EQ(who, "local");
    EXPECT_EQ(built, local);
    // REINDEX without the farm tables fails too; the sender is answered all the same.
    EXPECT_EQ(JoinWithin(Client({"reindex"}), 30s), 0);
    // Still polling: the next view is built there.
    const pid_t next = Client({"setview", "ANAGRAFE", "GRUPPO = 2", "NOME", "N", "N", root + "/next"});
    EXPECT_EQ(JoinWithin(next, 30s), 0);
    std::ifstream again(root + "/next");
    std::getline(again, who);
    EXPECT_EQ(who, "server");
    EXPECT_TRUE(NoCommandFiles());
    EXPECT_TRUE(fs::directory_iterator(dir) != fs::directory_iterator());
}

TEST_F(ServerFolder, UpdateDbCreatesTheFarmTablesAndReindexPacksThem) {
    const pid_t server = StartServer();
    EXPECT_EQ(JoinWithin(Client({"updatedb"}), 60s), 0);
    for (const char* t : {"PRODUZIO", "FASI", "MAGCONS", "RIPGUAS"}) {
        EXPECT_TRUE(fs::exists(dir + "/" + t + ".DBF")) << t;
        EXPECT_TRUE(fs::exists(dir + "/" + t + ".NTX")) << t;
    }
    // Two productions, one deleted, and no index file: the maintenance packs and rebuilds.
    DBOPEN(false, "", "PRODUZIO", "", true, false);
    DBAPP();
    db::Current().fieldPut(0, "         1");
    DBAPP();
    db::Current().fieldPut(0, "         2");
    db::Current().commit();
    db::Current().unlockAll();
    DBDEL();
    DBCLOSE();
    fs::remove(dir + "/PRODUZIO.NTX");
    EXPECT_EQ(JoinWithin(Client({"reindex"}), 60s), 0);
    EXPECT_TRUE(fs::exists(dir + "/PRODUZIO.NTX"));
    DBOPEN(false, "", "PRODUZIO", "", true, false);
    EXPECT_EQ(db::Current().lastRec(), 1u);
    DBCLOSE();
    ::kill(server, SIGTERM);
    EXPECT_EQ(JoinWithin(server, 20s), 0);
}

TEST_F(ServerFolder, SendersWithoutAServerSaySoAndLeaveNoFile) {
    const pid_t client = Client({"reindex"});
    EXPECT_EQ(JoinWithin(client, 20s), 0);
    EXPECT_NE(Slurp(dir + "/boxes.txt").find("Il server non è in esecuzione."), std::string::npos);
    EXPECT_TRUE(NoCommandFiles());
}

TEST_F(ServerFolder, HostileCommandFilesAreErasedAndChangeNoTable) {
    MakeTable(200);
    const std::string dbf = Slurp(dir + "/ANAGRAFE.DBF"), ntx = Slurp(dir + "/ANAGRAFE.NTX");
    StartServer();
    const std::string view = "[Command]\r\nCommand=SETVIEW\r\n[Table]\r\nTable1=C:\\DATI\\ANAGRAFE.DBF\r\n"
                             "[Alias]\r\nAlias1=ANAGRAFE\r\n[Index1]\r\nIndex1=C:\\DATI\\ANAGRAFE.NTX\r\n"
                             "[Select]\r\nAlias=ANAGRAFE\r\n";
    const std::string order = "[Order]\r\nOrdTag=\x7FVIEW1\r\nOrdCur=N\r\nOrdUni=N\r\n";
    const std::pair<const char*, std::string> files[] = {
        {"garbage", std::string("\x00\xff\x13[[[=\n\x7f", 10) + std::string(3000, '\xfe')},
        {"huge", "[Command]\r\nCommand=REINDEX\r\n" + std::string(2 << 20, ';')},
        {"unknown", "[Command]\r\nCommand=FORMAT C:\r\n"},
        {"missing_order", view},
        {"missing_key", view + order},
        {"procedure_in_key", view + order + "OrdKey=Manutenzione(.F.)\r\n"},
        {"procedure_in_condition", view + order + "OrdKey=NOME\r\nOrdFor=AggiornaDatabase()\r\n"},
        {"table_is_the_server", std::string(view).replace(view.find("ANAGRAFE.DBF"), 12, "SERVER") + order + "OrdKey=NOME\r\n"},
        {"index_is_the_table", std::string(view).replace(view.find("ANAGRAFE.NTX"), 12, "ANAGRAFE.DBF") + order +
                                   "OrdKey=NOME\r\n"},
        {"outside_folder", std::string(view).replace(view.find("C:\\DATI\\ANAGRAFE.DBF"), 20, "..\\..\\etc\\passwd") +
                               order + "OrdKey=NOME\r\n"},
        {"slot_zero", std::string(view).replace(view.find("Table1"), 6, "Table0") + order + "OrdKey=NOME\r\n"},
    };
    int n = 0;
    for (const auto& [name, bytes] : files) {
        const std::string base = dir + "/CMD_HOSTILE" + std::to_string(n++);
        Spit(base + ".TMP", bytes);
        fs::rename(base + ".TMP", base + ".INI");
        EXPECT_TRUE(WaitNoCommandFiles()) << name;
    }
    EXPECT_EQ(Slurp(dir + "/ANAGRAFE.DBF"), dbf);
    EXPECT_EQ(Slurp(dir + "/ANAGRAFE.NTX"), ntx);
    EXPECT_TRUE(ISSERVERRUNNING());
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string f = e.path().filename().string();
        EXPECT_TRUE(f == "ANAGRAFE.DBF" || f == "ANAGRAFE.NTX" || f == "SERVER" || f == kolu::kServerMark) << f;
    }
    EXPECT_EQ(ViewBuiltBy(3, "after"), "server");  // still serving
}

// Links in the folder may lead anywhere the server's user can write: the server opens only plain
// files there, so nothing outside is written, parsed or read, and it goes on serving.
TEST_F(ServerFolder, LinksInTheFolderAreRefusedAndNothingOutsideIsTouched) {
    MakeTable(200);
    fs::copy_file(dir + "/ANAGRAFE.DBF", root + "/outside.dbf");
    const std::string view = "[Command]\r\nCommand=SETVIEW\r\n[Table]\r\nTable1=C:\\DATI\\ANAGRAFE.DBF\r\n"
                             "[Alias]\r\nAlias1=ANAGRAFE\r\n[Index1]\r\nIndex1=C:\\DATI\\ANAGRAFE.NTX\r\n"
                             "[Select]\r\nAlias=ANAGRAFE\r\n[Order]\r\nOrdTag=\x7FVIEW1\r\nOrdKey=NOME\r\n";
    std::string evil = view;
    evil.replace(evil.find("ANAGRAFE.DBF"), 12, "EVIL.DBF");
    Spit(root + "/outside.bin", std::string(5000, 'k'));
    Spit(root + "/outside.ini", view);
    const std::string outside[] = {root + "/outside.bin", root + "/outside.ini", root + "/outside.dbf"};
    std::vector<std::string> before;
    for (const std::string& f : outside) before.push_back(Slurp(f));
    fs::create_symlink(root + "/outside.bin", dir + "/CMD_SYM.NTX");
    fs::create_symlink(root + "/outside.dbf", dir + "/EVIL.DBF");
    StartServer();
    const auto taken = [&](const std::string& ini) {
        return AfterFolderChanges(
            dir, IN_DELETE | IN_MOVED_FROM, [&] { return !fs::exists(fs::symlink_status(dir + "/" + ini)); }, 20s);
    };
    const auto drop = [&](const std::string& name, const std::string& bytes) {
        Spit(dir + "/" + name + ".TMP", bytes);
        fs::rename(dir + "/" + name + ".TMP", dir + "/" + name + ".INI");
        return taken(name + ".INI");
    };
    ASSERT_TRUE(drop("CMD_SYM", view));  // a good request whose result name is a link
    fs::create_symlink(root + "/outside.ini", dir + "/CMD_LINK.INI");  // a command file that is a link
    ASSERT_TRUE(taken("CMD_LINK.INI"));
    ASSERT_TRUE(drop("CMD_EVIL", evil));  // a table that is a link

    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Slurp(outside[i]), before[i]) << outside[i];
    // The result was made anew as a file of the folder; the linked command file was not run.
    EXPECT_FALSE(fs::is_symlink(dir + "/CMD_SYM.NTX"));
    EXPECT_TRUE(fs::is_regular_file(dir + "/CMD_SYM.NTX"));
    EXPECT_FALSE(fs::exists(dir + "/CMD_LINK.NTX"));
    EXPECT_FALSE(fs::exists(dir + "/CMD_EVIL.NTX"));
    EXPECT_TRUE(fs::exists(root + "/outside.ini"));
    EXPECT_TRUE(ISSERVERRUNNING());
}

// The server builds views only over the tables of its own folder: a client asking for a view of
// another folder's table is refused with a message it shows, never given a view of the data
// folder's table of the same name.
TEST_F(ServerFolder, AViewOfATableInAnotherFolderIsRefusedAndTheClientShowsWhy) {
    MakeTable(300);
    fs::create_directories(root + "/ALTRO");
    for (const char* f : {"ANAGRAFE.DBF", "ANAGRAFE.NTX"}) fs::rename(dir + "/" + f, root + "/ALTRO/" + f);
    MakeTable(40);
    const std::string dbf = Slurp(dir + "/ANAGRAFE.DBF"), ntx = Slurp(dir + "/ANAGRAFE.NTX");
    StartServer();
    const pid_t client = Client({"setview", "C:\\ALTRO\\ANAGRAFE", "GRUPPO = 1", "NOME", "N", "N", root + "/refused"});
    EXPECT_EQ(JoinWithin(client, 30s), 1);  // the view abandoned
    EXPECT_EQ(Slurp(dir + "/boxes.txt"), "Il server non può costruire la vista: la tabella C:\\ALTRO\\ANAGRAFE.DBF non è "
                                         "nella cartella dei dati.\n");
    EXPECT_FALSE(fs::exists(root + "/refused"));
    EXPECT_TRUE(NoCommandFiles());  // the client took the error result
    EXPECT_EQ(Slurp(dir + "/ANAGRAFE.DBF"), dbf);
    EXPECT_EQ(Slurp(dir + "/ANAGRAFE.NTX"), ntx);
    EXPECT_EQ(ViewBuiltBy(1, "next"), "server");  // the folder's own table is served as ever
}

// Results nobody can collect do not stay: those a killed server left go when the next one starts;
// a request withdrawn while its view is built leaves no result, and the result of a request whose
// client is gone is removed after a while. 100 requests withdrawn at random moments leave nothing.
TEST_F(ServerFolder, ResultsNobodyCanCollectAreRemoved) {
    MakeTable(3000);
    Spit(dir + "/CMD_KILLED1.NTX", "half an index");
    Spit(dir + "/CMD_KILLED2.ERR", "a refusal");
    StartServer();
    EXPECT_TRUE(WaitNoCommandFiles());
    const std::string request = "[Command]\r\nCommand=SETVIEW\r\n[Table]\r\nTable1=ANAGRAFE.DBF\r\n"
                                "[Alias]\r\nAlias1=ANAGRAFE\r\n[Index1]\r\nIndex1=ANAGRAFE.NTX\r\n"
                                "[Select]\r\nAlias=ANAGRAFE\r\n[Order]\r\nOrdTag=\x7FVIEW1\r\n"
                                "OrdKey=NOME + CODICE\r\nOrdFor=GRUPPO > 1\r\n";
    std::mt19937 random(38);
    for (int i = 0; i < 100; ++i) {
        const std::string base = dir + "/CMD_Q" + std::to_string(i);
        Spit(base + ".TMP", request);
        fs::rename(base + ".TMP", base + ".INI");
        // Only spreads the withdrawals over the server's work: nothing here waits for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        fs::remove(base + ".INI");  // withdrawn, or answered already: then its client is gone
    }
    EXPECT_TRUE(WaitNoCommandFiles(30s));
    EXPECT_TRUE(ISSERVERRUNNING());
    EXPECT_EQ(ViewBuiltBy(3, "after"), "server");  // a client that waits gets its view
    EXPECT_TRUE(NoCommandFiles());
}

// Links named like the program's leftovers, in the folder and in TEMP, leading to a folder outside:
// the server's start removes them as links and leaves the outside folder as it was.
TEST_F(ServerFolder, AtItsStartLeftoverLinksGoAsLinksAndNothingOutsideIsTouched) {
    fs::create_directories(root + "/OUT/SUB");
    Spit(root + "/OUT/USER", "");
    Spit(root + "/OUT/ANAGRAFE.DBF", "someone else's table");
    Spit(root + "/OUT/SUB/NOTE.TXT", "kept");
    fs::create_directory_symlink(root + "/OUT", dir + "/\x7F" "1");
    fs::create_symlink(root + "/OUT/ANAGRAFE.DBF", dir + "/\x7F" "2");
    fs::create_directory_symlink(root + "/OUT", root + "/TEMP/\x7F" "3");
    const auto before = kolu::test::Tree(root + "/OUT");
    const pid_t server = StartServer();
    EXPECT_EQ(kolu::test::Tree(root + "/OUT"), before);
    for (const std::string& link : {dir + "/\x7F" "1", dir + "/\x7F" "2", root + "/TEMP/\x7F" "3"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
    ::kill(server, SIGTERM);
    EXPECT_EQ(JoinWithin(server, 20s), 0);
}

namespace {

// Another copy starting after each file the server closes: its start purges the folder's
// temporary files (0x7F names) that nobody holds.
int CloseThenACopyStarts(int fd) {
    const int rc = kolu::os::RealSyscalls().close(fd);
    static bool purging = false;
    if (!purging) {
        purging = true;
        for (const auto& e : fs::directory_iterator("."))
            if (const std::string name = e.path().filename().string(); name[0] == '\x7F') kolu::os::DeleteFile(name);
        purging = false;
    }
    return rc;
}

}  // namespace

// The server's results are made under temporary names: copies starting while it makes them
// leave them whole, so its clients get the view or the refusal, never a reason to build locally.
TEST_F(ServerFolder, ResultsMadeWhileCopiesStartReachTheirClients) {
    MakeTable(300);
    fs::create_directories(root + "/ALTRO");
    fs::copy_file(dir + "/ANAGRAFE.DBF", root + "/ALTRO/ANAGRAFE.DBF");
    const std::string rest = "[Alias]\r\nAlias1=ANAGRAFE\r\n[Select]\r\nAlias=ANAGRAFE\r\n"
                             "[Order]\r\nOrdTag=\x7FVIEW1\r\nOrdKey=NOME + CODICE\r\nOrdFor=GRUPPO > 1\r\n";
    Spit(dir + "/CMD_HERE.INI", "[Command]\r\nCommand=SETVIEW\r\n[Table]\r\nTable1=ANAGRAFE.DBF\r\n" + rest);
    Spit(dir + "/CMD_AWAY.INI", "[Command]\r\nCommand=SETVIEW\r\n[Table]\r\nTable1=C:\\ALTRO\\ANAGRAFE.DBF\r\n" + rest);
    kolu::os::Syscalls().close = CloseThenACopyStarts;
    SERVERGO("SERVER");
    SERVERGO("SERVER");
    kolu::os::RestoreSyscalls();
    EXPECT_FALSE(fs::exists(dir + "/CMD_HERE.INI"));
    EXPECT_FALSE(fs::exists(dir + "/CMD_AWAY.INI"));
    EXPECT_TRUE(fs::exists(dir + "/CMD_HERE.NTX"));
    EXPECT_EQ(Slurp(dir + "/CMD_AWAY.ERR"), "Il server non può costruire la vista: la tabella C:\\ALTRO\\ANAGRAFE.DBF "
                                            "non è nella cartella dei dati.");
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '\x7F');
}

// ---- the reader ----------------------------------------------------------------------------------

namespace {

class Reader : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kolu_cmdfile_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        oldCwd = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(oldCwd);
        fs::remove_all(dir);
    }
    std::optional<kolu::CommandRequest> Read(const std::string& text, std::string* why = nullptr) {
        Spit(dir + "/CMD_T.INI", text);
        return kolu::ReadCommandFile(".\\CMD_T.INI", why);
    }
    std::string dir;
    fs::path oldCwd;
};

}  // namespace

TEST_F(Reader, ASetViewRequestIsReadWithBareNamesInSlotOrder) {
    const auto r = Read("[Command]\nCommand=SETVIEW\n[Table]\nTable1=C:\\DATI\\PRODUZIO.DBF\nTable3=\\\\SRV\\X\\FASI.DBF\n"
                        "[Alias]\nAlias1=PRODUZIO\nAlias3=ALIAS003\n[Index1]\nIndex1=C:\\DATI\\PRODUZIO.NTX\n"
                        "Index2=C:\\TEMP\\S\\\x7FVIEW1.NTX\n[Index3]\n[Select]\nAlias=alias003\n"
                        "[Order]\nOrdTag=\x7FVIEW3\nOrdKey=FIELD -> FASE\nOrdCur=Si\nOrdUni=N\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, kolu::ServerCommand::SetView);
    ASSERT_EQ(r->slots.size(), 2u);
    EXPECT_EQ(r->slots[0].slot, 1);
    EXPECT_EQ(r->slots[0].table, "PRODUZIO.DBF");
    EXPECT_EQ(r->slots[0].indexes, (std::vector<std::string>{"PRODUZIO.NTX", "\x7FVIEW1.NTX"}));
    EXPECT_EQ(r->slots[1].slot, 3);
    EXPECT_EQ(r->slots[1].table, "FASI.DBF");
    EXPECT_EQ(r->slots[1].alias, "ALIAS003");
    EXPECT_TRUE(r->slots[1].indexes.empty());
    EXPECT_EQ(r->tag, "\x7FVIEW3");
    EXPECT_EQ(r->key, "FIELD -> FASE");
    EXPECT_EQ(r->condition, "");
    EXPECT_TRUE(r->current);
    EXPECT_FALSE(r->unique);
    // Both tables lie outside this folder: the request is read, and refused for its client.
    EXPECT_EQ(r->refusal,
              "Il server non può costruire la vista: la tabella C:\\DATI\\PRODUZIO.DBF non è nella cartella dei dati.");
}

TEST_F(Reader, OnlyTablesOfTheDataFolderAreTaken) {
    const std::string here = kolu::os::CurrentFolder();
    const std::string last = here.substr(here.find_last_of('\\') + 1);
    const std::pair<std::string, bool> cases[] = {
        {"PRODUZIO.DBF", true},
        {here + "\\PRODUZIO.DBF", true},
        {UPPER(here) + "\\produzio.dbf", true},
        {here + "\\..\\" + last + "\\PRODUZIO.DBF", true},
        {here + "\\SUB\\PRODUZIO.DBF", false},
        {"..\\PRODUZIO.DBF", false},
        {"C:\\ALTRO\\PRODUZIO.DBF", false},
        {"\\\\SRV\\X\\PRODUZIO.DBF", false},
    };
    for (const auto& [path, taken] : cases) {
        const auto r = Read("[Command]\nCommand=SETVIEW\n[Table]\nTable1=" + path +
                            "\n[Alias]\nAlias1=P\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW1\nOrdKey=NOME\n");
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(UPPER(r->slots.at(0).table), "PRODUZIO.DBF") << path;
        EXPECT_EQ(r->refusal.empty(), taken) << path;
    }
}

TEST_F(Reader, CommandsAreMatchedAsPrefixesAndUpdateDbBeforeUpdate) {
    const std::pair<const char*, kolu::ServerCommand> cases[] = {
        {"REINDEX", kolu::ServerCommand::Reindex},   {"UPDATEDB", kolu::ServerCommand::UpdateDb},
        {"UPDATE", kolu::ServerCommand::Update},     {"SINCWEB now", kolu::ServerCommand::SincWeb},
        {"reindex", kolu::ServerCommand::None},      {"", kolu::ServerCommand::None},
    };
    for (const auto& [text, command] : cases) {
        const auto r = Read(std::string("[Command]\nCommand=") + text + "\n");
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->command, command) << text;
    }
}

TEST_F(Reader, MalformedRequestsAreRefusedWithAReason) {
    const std::string head = "[Command]\nCommand=SETVIEW\n";
    const std::string good = "[Table]\nTable2=PRODUZIO.DBF\n[Alias]\nAlias2=P\n[Select]\nAlias=P\n"
                             "[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n";
    ASSERT_TRUE(Read(head + good));
    const char* bad[] = {
        "[Table]\n[Alias]\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=PRODUZIO.DBF\n[Alias]\nAlias3=P\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable02=PRODUZIO.DBF\n[Alias]\nAlias02=P\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable70000=PRODUZIO.DBF\n[Alias]\nAlias70000=P\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=C:\\DATI\\..\n[Alias]\nAlias2=P\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=PASSWD\n[Alias]\nAlias2=P\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=*.DBF\n[Alias]\nAlias2=P\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=PRODUZIO.DBF\n[Alias]\nAlias2=P;Q\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=PRODUZIO.DBF\n[Alias]\nAlias2=P\n[Index2]\nIndex1=C:\\X\\\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=PRODUZIO.DBF\n[Alias]\nAlias2=P\n[Select]\nAlias=Q\n[Order]\nOrdTag=\x7FVIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=PRODUZIO.DBF\n[Alias]\nAlias2=P\n[Select]\nAlias=P\n[Order]\nOrdTag=VIEW2\nOrdKey=NOME\n",
        "[Table]\nTable2=PRODUZIO.DBF\n[Alias]\nAlias2=P\n[Select]\nAlias=P\n[Order]\nOrdTag=\x7FVIEW2\n",
    };
    for (const char* b : bad) {
        std::string why;
        EXPECT_FALSE(Read(head + b, &why)) << b;
        EXPECT_FALSE(why.empty()) << b;
    }
    // A list of tables longer than the reader takes is refused, not cut.
    std::string many = head + "[Table]\n";
    for (int i = 1; i < 600; ++i) many += "Table" + std::to_string(i) + "=T.DBF\n";
    std::string why;
    EXPECT_FALSE(Read(many + good, &why));
    EXPECT_EQ(why, "elenco delle tabelle troppo lungo");
    EXPECT_FALSE(Read("[Command]\nCommand=REINDEX\n" + std::string(kolu::kMaxCommandFileSize, ';'), &why));
    EXPECT_EQ(why, "file troppo grande");
}
