// The program's first start in an empty data folder: the farm tables and their index files, the
// semaphore table, and the session folder that lives exactly as long as the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <optional>

#include "core/taso.h"
#include "engine/table.h"
#include "engine/workarea.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "records/kolu.h"
#include "runtime/error.h"
#include "runtime/settings.h"

namespace fs = std::filesystem;

namespace {
// An environment variable that gets its old value (or absence) back.
struct EnvScope {
    explicit EnvScope(const char* n) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
    }
    ~EnvScope() {
        if (old) ::setenv(name, old->c_str(), 1);
        else ::unsetenv(name);
    }
    const char* name;
    std::optional<std::string> old;
};

// The program started in a fresh data folder C:\DATI, TEMP C:\TEMP, drive C: a scratch folder;
// the folder, the environment, the drive map and the date format go back at the end.
class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kolu_start_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        data = root + "/DATI";
        fs::create_directories(data);
        fs::create_directories(root + "/TEMP");
        kolu::os::SetDriveMap("C=" + root);
        ::setenv("TEMP", "C:\\TEMP", 1);
        fs::current_path(data);
        kolu::kit::EnsureApp();
    }
    void TearDown() override {
        fs::current_path(oldCwd);
        kolu::SetDateFormat(oldFormat);
        kolu::kit::ClearQuit();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    const EnvScope drives{"KOLU_DRIVES"}, tempVar{"TEMP"};
    const fs::path oldCwd = fs::current_path();
    const std::string oldFormat = kolu::DateFormat();
    kolu::ErrorHandlerScope handler;  // the program installs its own
    std::string root, data;
};
}  // namespace

TEST_F(FirstStart, CreatesTheFarmTablesAndRunsASession) {
    // Once the session has started, look at it and close the main window as a user would.
    bool sessionSeen = false, closed = false;
    std::string session;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (closed || ACS_TEMP.empty()) return;
        session = kolu::os::HostPath(ACS_TEMP.substr(0, ACS_TEMP.size() - 1));
        sessionSeen = fs::is_directory(session) && fs::exists(session + "/USER");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("KOLU - Velmora")) {
                EXPECT_TRUE(w->isMaximized());
                w->close();  // the kit turns it into the close request that ends the loop
                closed = true;
            }
    });
    poll.start(20);
    EXPECT_EQ(kolu::RunFarmProgram(), 0);
    poll.stop();

    EXPECT_TRUE(closed);
    EXPECT_TRUE(sessionSeen);
    EXPECT_FALSE(session.empty());
    EXPECT_FALSE(fs::exists(session));

    // The tables and their orders, read by a standard DBF reader and an independent index reader.
    const std::string check = std::string("/usr/bin/python3 ") + KOLU_TEST_DATA + "/../records/farm_files.py " +
                              data + " " + KOLU_TEST_DATA + "/records/farm_tables.txt";
    EXPECT_EQ(std::system(check.c_str()), 0);
    int dbf = 0;
    for (auto& e : fs::directory_iterator(data)) dbf += e.path().extension() == ".DBF";
    EXPECT_EQ(dbf, 15);

    // NET: one field LOCK C 1 and exactly one blank record.
    {
        kolu::db::Table net;
        ASSERT_TRUE(net.open("NET.", true, true));
        EXPECT_EQ(net.structure(), (kolu::db::Structure{{"LOCK", 'C', 1, 0}}));
        EXPECT_EQ(net.recCount(), 1u);
        std::vector<char> image(net.recordLength());
        ASSERT_TRUE(net.readRecord(1, image.data()));
        EXPECT_EQ(std::string(image.begin(), image.end()), "  ");
    }
}

TEST_F(FirstStart, AnExceptionThatIsNotAnErrorIsReportedAndTheSessionStillEnds) {
    // Once the session runs, an action fails with a library's exception inside the main loop.
    kolu::kit::SeamScript script;
    script.boxAnswers = {IDCANCEL};
    std::string session;
    bool thrown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (thrown || ACS_TEMP.empty()) return;
        session = kolu::os::HostPath(ACS_TEMP.substr(0, ACS_TEMP.size() - 1));
        if (!fs::exists(session + "/USER")) return;
        thrown = true;
        kolu::kit::Guarded([] { throw std::runtime_error("dialog template not found: PRODUZIO"); });
    });
    poll.start(20);
    int status = -1;
    EXPECT_NO_THROW(status = kolu::RunFarmProgram());
    poll.stop();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(thrown);
    const auto report = std::find_if(script.shown.begin(), script.shown.end(), [](const kolu::kit::SeamEvent& e) {
        return e.kind == "messagebox" && e.text.find("dialog template not found: PRODUZIO") != std::string::npos;
    });
    ASSERT_NE(report, script.shown.end());
    EXPECT_NE(report->text.find("Inviare rapporto di errore via email?"), std::string::npos);
    // The normal shut-down ran: the session folder is gone and no table stays open.
    EXPECT_FALSE(session.empty());
    EXPECT_FALSE(fs::exists(session));
    EXPECT_FALSE(kolu::db::Current().isOpen());
}
