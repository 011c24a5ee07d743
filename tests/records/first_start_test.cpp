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
#include <fstream>
#include <iterator>
#include <optional>

#include "core/taso.h"
#include "engine/orders.h"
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

namespace {

// Appends rows to a table file of the current folder as another DBF writer may: texts padded
// with zero bytes.
void AppendZeroPadded(const std::string& file, const std::vector<std::string>& texts, const std::string& number) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    kolu::db::Table t;
    ASSERT_TRUE(t.open(file, false, true));
    const auto fields = t.fields();
    uint32_t count = t.recCount();
    t.close();
    bytes.pop_back();  // the end mark
    for (const std::string& text : texts) {
        std::string row = " ";
        for (const auto& f : fields)
            row += f.type == 'C' ? text + std::string(size_t(f.length) - text.size(), '\0')
                                 : std::string(size_t(f.length) - number.size(), ' ') + number;
        bytes += row;
        ++count;
    }
    bytes += '\x1A';
    for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = char(count >> (8 * i));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// A start with bags missing: whole rows at a table's end stay, whatever bytes they hold (a text
// with a zero byte that a copy wrote with the bag open, texts another writer padded with zeros); a
// row whose bytes never reached the disk is taken off, its bytes kept aside in a file the start's
// tidying leaves, and the farmer is told how many rows of which table.
TEST_F(FirstStart, TheStartKeepsWholeRowsAndSaysWhichItTakesOff) {
    namespace db = kolu::db;
    const kolu::TableCatalogue& c = kolu::FarmCatalogue();
    for (size_t i = 0; i < c.names.size(); ++i) ASSERT_TRUE(db::Table::Create(db::TableFileName(c.names[i]), c.structures[i]));
    const std::string grano("Grano\0duro", 10);
    {
        ASSERT_TRUE(db::Use("PRODUZIO", "", true, true, false));
        db::WorkArea& a = db::Current();
        ASSERT_TRUE(db::OrdCreate(a, "PRODUZIO.NTX", "PRODUZIO", "DATA", kolu::Value(), false));
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(a.append());
            a.fieldPut(0, kolu::Value(std::string(9, ' ') + std::to_string(i)));
            a.fieldPut(2, kolu::Value(grano));
            ASSERT_TRUE(a.commit());
            a.unlockAll();
        }
        a.close();
    }
    AppendZeroPadded("CONTRIB.DBF", {"PAC", "Gasolio", "Giovani", "Bio", "Irrigazione"}, "120.50");
    // MAGCONS: one whole row, then one counted whose bytes never came: the old end mark, zeros.
    AppendZeroPadded("MAGCONS.DBF", {"Gasolio"}, "1");
    std::string magcons;
    {
        std::ifstream in(data + "/MAGCONS.DBF", std::ios::binary);
        magcons.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t row = magcons.size() - 1 - (32 + 32 * 4 + 1);  // the one row's length
    magcons += std::string(row, '\0');
    magcons[4] = 2;
    std::ofstream(data + "/MAGCONS.DBF", std::ios::binary | std::ios::trunc) << magcons;
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().extension() == ".NTX") fs::remove(e.path());

    kolu::kit::SeamScript script;
    bool closed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!closed && !ACS_TEMP.empty() && w->isVisible() && w->windowTitle() == QStringLiteral("KOLU - Velmora")) {
                w->close();
                closed = true;
            }
    });
    poll.start(20);
    EXPECT_EQ(kolu::RunFarmProgram(), 0);
    poll.stop();
    ASSERT_TRUE(closed);

    std::vector<std::string> boxes;
    for (const auto& e : script.shown)
        if (e.kind == "messagebox") boxes.push_back(e.text);
    EXPECT_EQ(boxes, std::vector<std::string>{"Il file MAGCONS.DBF terminava con una riga incompleta,\r\ntolta dall'archivio.\r\n"
                                              "Quanto ne restava è conservato nel file MAGCONS.DBR."});
    const auto rows = [](const std::string& table) {
        std::vector<std::string> texts;
        EXPECT_TRUE(db::Use(table, "", true, true, true)) << table;
        db::WorkArea& a = db::Current();
        const int field = table == "PRODUZIO" ? 2 : 0;
        for (uint32_t r = 1; r <= a.lastRec(); ++r) {
            EXPECT_TRUE(a.goTo(r));
            texts.emplace_back(a.fieldBytes(field));
        }
        a.close();
        return texts;
    };
    EXPECT_EQ(rows("PRODUZIO"), std::vector<std::string>(3, grano + std::string(20, ' ')));
    const auto contrib = rows("CONTRIB");
    ASSERT_EQ(contrib.size(), 5u);
    EXPECT_EQ(contrib[4], "Irrigazione" + std::string(19, '\0'));
    EXPECT_EQ(rows("MAGCONS"), std::vector<std::string>{"Gasolio" + std::string(23, '\0')});
    std::ifstream kept(data + "/MAGCONS.DBR", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), magcons.substr(magcons.size() - 1 - row));
}
