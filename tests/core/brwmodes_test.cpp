// The list grid's array and record-set skippers, the record set over a real SQLite query.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <filesystem>

#include "core/errorsys.h"
#include "platform/kit/seam.h"
#include "ui/brwmodes.h"
#include "platform/kit/win.h"
#include "platform/os/path.h"

using kolu::Value;
namespace kit = kolu::kit;

TEST(ArraySkipper, StaysWithinTheArrayAndTellsHowFarItMoved) {
    const Value five = Value::array({1, 2, 3, 4, 5});
    struct Case {
        int from, n, to, moved;
    } cases[] = {{5, 1, 5, 0}, {5, -10, 1, -4}, {1, 3, 4, 3}, {2, 100, 5, 3}, {3, 0, 3, 0}};
    for (const Case& c : cases) {
        int at = c.from;
        EXPECT_EQ(ARRAYSKIPPER(five, at, c.n), c.moved) << c.from << " " << c.n;
        EXPECT_EQ(at, c.to);
    }
    // The same array object: elements the caller adds count at once.
    int at = 5;
    five.items().push_back(6);
    EXPECT_EQ(ARRAYSKIPPER(five, at, 1), 1);
    int none = 1;
    EXPECT_EQ(ARRAYSKIPPER(Value::array(), none, 1), 0);
    EXPECT_EQ(none, 1);
    EXPECT_EQ(ARRAYSKIPPER(Value::array(), none, -1), 0);
}

namespace {

class Query : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SYSREFRESH();  // the application object the SQL drivers need
        path = std::filesystem::temp_directory_path() / ("kolu_rs_" + std::to_string(::getpid()) + ".db");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
            db.setDatabaseName(QString::fromStdString(path.string()));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            q.exec(QStringLiteral("CREATE TABLE rows (id INTEGER, name TEXT, price REAL)"));
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO rows VALUES (?, ?, ?)"));
            for (int i = 1; i <= 100000; ++i) {
                q.addBindValue(i);
                q.addBindValue(QStringLiteral("riga %1").arg(i));
                q.addBindValue(i / 4.0);
                q.exec();
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    }
    static void TearDownTestSuite() { std::filesystem::remove(path); }
    static std::string Db() { return kolu::os::WindowsPathOf(path.string()); }
    static inline std::filesystem::path path;
};

}  // namespace

TEST_F(Query, ARecordSetOfAHundredThousandRowsMovesAndKnowsItsPosition) {
    std::unique_ptr<kit::RecordSet> rs = kit::OpenSqliteQuery(Db(), "SELECT id, name, price FROM rows ORDER BY id DESC");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->RecordCount(), 100000);
    EXPECT_EQ(rs->AbsolutePosition(), 1);
    EXPECT_EQ(rs->Field(0).num(), 100000);
    EXPECT_EQ(rs->Field(1).text(), "riga 100000");
    EXPECT_EQ(ADOSKIPPER(*rs, 49999), 49999);
    EXPECT_EQ(rs->AbsolutePosition(), 50000);
    EXPECT_EQ(rs->Field(0).num(), 50001);
    EXPECT_DOUBLE_EQ(rs->Field(2).num(), 50001 / 4.0);
    // Past the end: the move itself fails, the skipper ends on the last row.
    EXPECT_EQ(ADOSKIPPER(*rs, 60000), 50000);
    EXPECT_EQ(rs->AbsolutePosition(), 100000);
    EXPECT_EQ(rs->Field(0).num(), 1);
    EXPECT_EQ(ADOSKIPPER(*rs, -200000), -99999);
    EXPECT_EQ(rs->AbsolutePosition(), 1);
    EXPECT_EQ(ADOSKIPPER(*rs, -1), 0);
    rs->MoveLast();
    EXPECT_EQ(rs->AbsolutePosition(), 100000);
    rs->Move(1);
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(rs->AbsolutePosition(), -3);
    EXPECT_TRUE(rs->Field(0).isNil());
}

TEST_F(Query, MovingOffTheEndsRaisesTheAutomationError) {
    std::unique_ptr<kit::RecordSet> rs = kit::OpenSqliteQuery(Db(), "SELECT id FROM rows WHERE id <= 3");
    ASSERT_TRUE(rs);
    std::vector<kolu::ErrorObject> raised;
    kolu::ErrorHandler previous = kolu::SetErrorHandler([&](kolu::ErrorObject& e) {
        raised.push_back(e);
        return Value(false);
    });
    rs->Move(5);
    EXPECT_TRUE(rs->Eof());
    rs->Move(1);  // already at EOF
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].GenCode, kolu::EG_OLEEXCEPTION);
    // An empty set is at both ends.
    std::unique_ptr<kit::RecordSet> none = kit::OpenSqliteQuery(Db(), "SELECT id FROM rows WHERE id < 0");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->RecordCount(), 0);
    EXPECT_TRUE(none->Eof() && none->Bof());
    EXPECT_EQ(ADOSKIPPER(*none, 1), 0);
    kolu::SetErrorHandler(previous);
}

TEST_F(Query, AQueryThatFailsIsShownAndAbandonsTheOperation) {
    kolu::ErrorHandler previous = kolu::SetErrorHandler(DEFERROR);
    kit::SeamScript script;
    EXPECT_THROW(kit::OpenSqliteQuery(Db(), "SELECT id FROM nowhere"), kolu::Break);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_NE(script.shown[0].text.find("no such table"), std::string::npos) << script.shown[0].text;
    EXPECT_NE(script.shown[0].text.find("ADODB.Recordset"), std::string::npos);
    kolu::SetErrorHandler(previous);
}
