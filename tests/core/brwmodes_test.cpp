// The list grid's array and record-set skippers, the record set over a real SQLite query.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <filesystem>

#include "core/errorsys.h"
#include "platform/kit/seam.h"
#include "ui/brwmodes.h"
#include "ui/scrollbar.h"
#include "ui/wbrowse.h"
#include "ui_fixture.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/win.h"
#include "runtime/xbase.h"
#include "platform/os/path.h"

using kolu::Value;
namespace kit = kolu::kit;

// Each case gives a start position, a skip count, the position it should end on and the count the
// skipper should return. For example, {5, -10, 1, -4} starts at 5 and asks for ten rows back; the
// skipper stops at 1 and reports -4. Likewise {2, 100, 5, 3} stops at the fifth and last element
// and reports only 3.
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
    // The element goes into the same array the skipper reads, and nothing is reassigned. So from
    // position 5 a forward skip now finds a sixth element and moves by 1.
    five.items().push_back(6);
    EXPECT_EQ(ARRAYSKIPPER(five, at, 1), 1);
    int none = 1;
    // On an empty array the skipper moves nowhere in either direction and leaves the caller's
    // position untouched.
    EXPECT_EQ(ARRAYSKIPPER(Value::array(), none, 1), 0);
    EXPECT_EQ(none, 1);
    EXPECT_EQ(ARRAYSKIPPER(Value::array(), none, -1), 0);
}

namespace {

// Builds one SQLite file per suite, not per test. Row i holds id i, name "riga i" and price i / 4,
// for i from 1 to 100000.
class Query : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SYSREFRESH();  // the application object the SQL drivers need
        // The process id in the name keeps test processes that run at the same time on separate
        // files.
        path = std::filesystem::temp_directory_path() / ("kolu_rs_" + std::to_string(::getpid()) + ".db");
        {
            // The named connection "fill" keeps this setup away from Qt's default connection. The
            // inner block destroys db and q before removeDatabase, which Qt expects once no object
            // still uses the connection.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
            db.setDatabaseName(QString::fromStdString(path.string()));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            q.exec(QStringLiteral("CREATE TABLE rows (id INTEGER, name TEXT, price REAL)"));
            // One transaction around all the inserts, so SQLite commits once rather than once per
            // row.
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
    // The record set is opened with the path as WindowsPathOf gives it, not with the native form.
    static std::string Db() { return kolu::os::WindowsPathOf(path.string()); }
    static inline std::filesystem::path path;
};

}  // namespace

// With ORDER BY id DESC, position p holds id 100001 - p. Skipping 49999 from row 1 ends at
// position 50000, whose id is 50001 and price 50001 / 4.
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
    // Going back from 100000 can move at most 99999 rows, to position 1. Another step back from
    // there moves 0.
    EXPECT_EQ(ADOSKIPPER(*rs, -200000), -99999);
    EXPECT_EQ(rs->AbsolutePosition(), 1);
    EXPECT_EQ(ADOSKIPPER(*rs, -1), 0);
    rs->MoveLast();
    EXPECT_EQ(rs->AbsolutePosition(), 100000);
    // One step past the last row leaves the set at EOF with no current row: the position is
    // outside 1..100000 and the fields read as nil.
    rs->Move(1);
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(rs->AbsolutePosition(), -3);
    EXPECT_TRUE(rs->Field(0).isNil());
}

// The handler records every error raised while the scope lives. Over the two moves below, exactly
// one error is raised, and its kind is EG_OLEEXCEPTION.
TEST_F(Query, MovingOffTheEndsRaisesTheAutomationError) {
    std::unique_ptr<kit::RecordSet> rs = kit::OpenSqliteQuery(Db(), "SELECT id FROM rows WHERE id <= 3");
    ASSERT_TRUE(rs);
    std::vector<kolu::ErrorObject> raised;
    kolu::ErrorHandlerScope recording([&](kolu::ErrorObject& e) {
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
    // A set with no rows is at BOF and EOF together, and the skipper moves 0 in it.
    EXPECT_EQ(ADOSKIPPER(*none, 1), 0);
}

// With DEFERROR handling the error, a query on a missing table throws Break. SeamScript captures
// the one message shown, which carries both SQLite's text and the "ADODB.Recordset" name.
TEST_F(Query, AQueryThatFailsIsShownAndAbandonsTheOperation) {
    kolu::ErrorHandlerScope handler(DEFERROR);
    kit::SeamScript script;
    EXPECT_THROW(kit::OpenSqliteQuery(Db(), "SELECT id FROM nowhere"), kolu::Break);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_NE(script.shown[0].text.find("no such table"), std::string::npos) << script.shown[0].text;
    EXPECT_NE(script.shown[0].text.find("ADODB.Recordset"), std::string::npos);
}

// The row callback reads the grid's nAt and falls back to an empty string outside the array. b is
// captured by reference because it is assigned only when New returns.
TEST_F(Query, AGridShowsAnArrayThatTheCallerChangesAndARecordSet) {
    TWindow* w = uitest::MakeWindow(300, 200);
    const Value items = Value::array({"a", "b", "c", "d", "e"});
    TWBrowse* b = nullptr;
    b = TWBrowse::New(0, 0, 280, 180, Value::callback([&](const std::vector<Value>&) {
                          const auto& v = items.items();
                          return Value::array({b->nAt >= 1 && size_t(b->nAt) <= v.size() ? v[size_t(b->nAt - 1)] : Value("")});
                      }),
                      {"Nome"}, {200}, w);
    b->SetArray(items);
    b->Stabilize();
    // The vertical bar's range follows the array length, here 5.
    EXPECT_EQ(b->VBar()->nMax, 5);
    b->nAt = 5;
    b->Stabilize();
    // At the last element GoDown stays on 5, and PageUp from there goes up to element 1.
    b->GoDown();
    EXPECT_EQ(b->nAt, 5);
    b->PageUp();
    EXPECT_EQ(b->nAt, 1);
    // The grid holds the caller's array itself, so the added element shows up at the next
    // Stabilize: range 6, and GoBottom reaches 6.
    items.items().push_back(Value("f"));
    b->Stabilize();
    EXPECT_EQ(b->VBar()->nMax, 6);
    b->GoBottom();
    EXPECT_EQ(b->nAt, 6);
    // After clearing the array, nAt is set back to 1 by hand before stabilizing, and the range
    // drops to 0.
    items.items().clear();
    b->nAt = 1;
    b->Stabilize();
    EXPECT_EQ(b->VBar()->nMax, 0);

    // The same grid is switched to a record set. SetADO and then Stabilize with the set give a
    // range equal to the set's 100000 rows.
    std::unique_ptr<kit::RecordSet> rs = kit::OpenSqliteQuery(Db(), "SELECT id FROM rows ORDER BY id");
    ASSERT_TRUE(rs);
    b->SetADO(rs.get());
    b->Stabilize(*rs);
    EXPECT_EQ(b->VBar()->nMax, 100000);
    b->GoBottom();
    EXPECT_EQ(rs->AbsolutePosition(), 100000);
    b->PageUp();
    // After PageUp, STABILIZE brings the scroll bar's position into line with the record set's
    // current position, which is now above the last row.
    STABILIZE(b, *rs, Value(false));
    EXPECT_EQ(b->VBar()->GetPos(), int(rs->AbsolutePosition()));
    EXPECT_LT(rs->AbsolutePosition(), 100000);
    delete w;
}

TEST_F(Query, ThumbTrackingSkipsTheRecordSetToTheThumb) {
    TWindow* w = uitest::MakeWindow(300, 200);
    std::unique_ptr<kit::RecordSet> rs = kit::OpenSqliteQuery(Db(), "SELECT id FROM rows ORDER BY id");
    ASSERT_TRUE(rs);
    kit::RecordSet* set = rs.get();
    TWBrowse* b = TWBrowse::New(0, 0, 280, 180, Value::callback([set](const std::vector<Value>&) {
                                    return Value::array({TRANSFORM(set->Field(0), "")});
                                }),
                                {"Id"}, {200}, w);
    b->SetADO(set);
    b->Stabilize(*set);
    // Reaches the Qt scroll bar widget behind the vertical bar through the window's kit record.
    auto* sb = kit::Rec(b->hWnd)->barWidgets[SB_VERT].data();
    ASSERT_NE(sb, nullptr);
    // Holding the slider down while setting the position makes it a drag. On release the record
    // set, its id field and the grid's bar all stand at that position, since ids ascend from 1.
    for (int pos : {70000, 123, 100000}) {
        sb->setSliderDown(true);
        sb->setSliderPosition(pos);  // beyond 16 bits: the track position, not the message's
        sb->setSliderDown(false);
        EXPECT_EQ(set->AbsolutePosition(), pos);
        EXPECT_EQ(set->Field(0).num(), pos);
        EXPECT_EQ(b->VBar()->GetPos(), pos);
    }
    // After the drag to 100000, the grid shows that last row on its last screen row.
    EXPECT_EQ(b->nRowPos, b->nRowCount());  // the last row on the last screen row
    delete w;
}

// This callback indexes the array with nAt unguarded, so the grid must bring nAt back into range
// before it paints a row.
TEST(ArrayGrid, RowsTheCallerAddsOrRemovesCountAtTheNextPaint) {
    TWindow* w = uitest::MakeWindow(300, 200);
    const Value items = Value::array({"a", "b", "c", "d", "e"});
    TWBrowse* b = nullptr;
    b = TWBrowse::New(0, 0, 280, 180, Value::callback([&](const std::vector<Value>&) {
                          return Value::array({items.items()[size_t(b->nAt - 1)]});
                      }),
                      {"Nome"}, {200}, w);
    b->SetArray(items);
    b->nAt = 5;
    b->Stabilize();
    EXPECT_EQ(b->nRowPos, 5);
    // Shrinking to 3 while nAt is 5: the next paint reads the new length, so the range becomes 3
    // and nAt and nRowPos both come back to 3.
    items.items().resize(3);  // the current element went with them
    uitest::Surface(b);
    EXPECT_EQ(b->VBar()->nMax, 3);
    EXPECT_EQ(b->nAt, 3);
    EXPECT_EQ(b->nRowPos, 3);
    // Growing by one keeps nAt on 3 and raises the range to 4, so GoDown can now reach 4.
    items.items().push_back(Value("f"));
    uitest::Surface(b);
    EXPECT_EQ(b->VBar()->nMax, 4);
    EXPECT_EQ(b->nAt, 3);
    b->GoDown();
    EXPECT_EQ(b->nAt, 4);
    delete w;
}
