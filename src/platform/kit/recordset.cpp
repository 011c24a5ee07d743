// The record set over Qt's SQL module on the SQLite driver. The query is run scrollable, so Qt keeps
// the rows it has read and moves to any of them; the row count is found once by reading to the end.
#include "platform/kit/recordset.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include "platform/kit/kit_private.h"
#include "platform/os/file.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace kolu::kit {

namespace {

// AbsolutePosition's answers off a row; pos_ itself keeps 0 for BOF and count_ + 1 for EOF, and
// these two values never come from pos_ directly.
constexpr long kBof = -2, kEof = -3;

// Builds the error object for every failure here: a failed open, a failed query and a move past
// BOF or EOF all raise it with severity 2 and the Recordset subsystem name.
void RaiseSqlError(const std::string& operation, const std::string& description) {
    ErrorObject e;
    e.GenCode = EG_OLEEXCEPTION;
    e.SubSystem = "ADODB.Recordset";
    e.Operation = operation;
    e.Description = description;
    e.Severity = 2;
    RaiseError(e);
}

class SqliteRecordSet : public RecordSet {
public:
    SqliteRecordSet(QString connection, QSqlDatabase db) : connection_(std::move(connection)), db_(db), query_(db) {}
    ~SqliteRecordSet() override {
        // The query and the database handle are released before removeDatabase, because Qt's
        // connection removal expects no query or database object still using that connection name.
        query_ = QSqlQuery();
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
    }

    bool run(const std::string& sql) {
        query_.setForwardOnly(false);
        if (!query_.exec(Q(sql))) return false;
        // Scrollable mode lets last() read every row; its 0-based index plus one is the count,
        // e.g. last row at index 4 gives 5. An empty result makes last() false and the count 0.
        count_ = query_.last() ? query_.at() + 1 : 0;
        // The query is put back on row 1 so that pos_ and Qt's cursor agree from the start.
        if (count_ > 0) query_.first();
        pos_ = count_ > 0 ? 1 : 0;
        return true;
    }
    QString errorText() const { return query_.lastError().text(); }

    long RecordCount() override { return count_; }
    void MoveFirst() override { go(count_ > 0 ? 1 : 0); }
    // On an empty set the target is 1, which is past a count of 0, so the set ends at EOF.
    void MoveLast() override { go(count_ > 0 ? count_ : count_ + 1); }
    void Move(long n) override {
        if (n == 0) return;
        // Moving toward a side already reached raises and leaves pos_ unchanged; moving away from
        // it is allowed, e.g. Move(-1) from EOF.
        if ((n > 0 && Eof()) || (n < 0 && Bof())) {
            RaiseSqlError("Move", "Either BOF or EOF is True, or the current record has been deleted.");
            return;
        }
        const long target = pos_ + n;
        // Targets past either end are clamped: with 5 rows at row 4, Move(3) gives 7 and lands at
        // 6 (EOF); Move(-9) gives -5 and lands at 0 (BOF).
        go(target < 1 ? 0 : (target > count_ ? count_ + 1 : target));
    }
    bool Eof() override { return count_ == 0 || pos_ > count_; }
    bool Bof() override { return count_ == 0 || pos_ < 1; }
    long AbsolutePosition() override {
        if (count_ == 0) return -1;
        return pos_ < 1 ? kBof : (pos_ > count_ ? kEof : pos_);
    }
    Value Field(int n) override {
        // Off a row, or with a column outside the record, the answer is Nil.
        if (pos_ < 1 || pos_ > count_ || n < 0 || n >= query_.record().count()) return Value();
        const QVariant v = query_.value(n);
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        // Integers of every width come back as plain numbers.
        case QMetaType::ULongLong: return Value(v.toDouble());
        case QMetaType::Double: return Value::number(v.toDouble(), 0, 2);
        case QMetaType::QDate: return Value(STOD(B(v.toDate().toString(QStringLiteral("yyyyMMdd")))));
        default: break;
        }
        // An SQL NULL of any other type gives an empty string rather than Nil.
        return v.isNull() ? Value(std::string()) : Value(B(v.toString()));
    }

private:
    // pos 0 is BOF, count + 1 EOF.
    void go(long pos) {
        pos_ = pos;
        // Only a real row is sought; at BOF or EOF Qt's cursor stays put, and Field refuses reads
        // there by pos_ alone.
        if (pos >= 1 && pos <= count_) query_.seek(int(pos - 1));
    }

    QString connection_;
    QSqlDatabase db_;
    QSqlQuery query_;
    long count_ = 0;
    long pos_ = 0;
};

}  // namespace

std::unique_ptr<RecordSet> OpenSqliteQuery(const std::string& cDatabase, const std::string& cQuery) {
    EnsureApp();
    static int next = 0;
    // Each call takes a fresh connection name from the counter, so several record sets can be open
    // at once, each owning the connection that its destructor removes.
    const QString connection = QStringLiteral("kolu_recordset_%1").arg(++next);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(QString::fromStdString(os::HostPath(cDatabase)));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        const std::string text = B(db.lastError().text());
        // The handle is dropped before removeDatabase, and the error is raised only once the
        // connection is gone.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
        RaiseSqlError("Open", text);
        return nullptr;
    }
    auto set = std::make_unique<SqliteRecordSet>(connection, db);
    if (!set->run(cQuery)) {
        const std::string text = B(set->errorText());
        // Destroying the set first lets its destructor close and remove the connection before the
        // error is raised.
        set.reset();
        RaiseSqlError("Open", text);
        return nullptr;
    }
    return set;
}

}  // namespace kolu::kit
