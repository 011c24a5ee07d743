/*
 * Gives each numbered slot a cursor over one open table: the current record number, a copy of that
 * row in buffer_, and end-of-file and beginning flags. The area moves through rows in file order,
 * or through orders_ when one is active, and skips deleted rows when the setting hides them. Field
 * reads and writes work on buffer_ only. flush writes a changed buffer back, telling the orders
 * before and after the write, and every move, lock, commit, pack, zap and close calls it first so
 * that no change is lost. The first change after a row is loaded is announced to the orders once
 * through changeAnnounced_, so they can take its old keys. The slot list at the end maps slot
 * numbers and aliases to areas and keeps the current slot.
 */
#include "engine/workarea.h"

#include <algorithm>
#include <cstring>

#include "engine/dberror.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace kolu::db {

namespace {

// Shared by every area: each successful open takes the next value as its generation_, so two opens
// never get the same one.
uint64_t nextGeneration = 0;

// ASCII only: bytes outside a-z, code-page letters included, pass through unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string upperText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

// Trims blanks only; tabs and other spacing stay.
std::string trimmed(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return std::string(s);
}

// Drops the folder part first, so a dot in a folder name is never taken for the extension:
// "c:\data.v1\orders.dbf" gives "ORDERS". Only the last extension goes.
std::string baseName(std::string_view path) {
    size_t slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    size_t dot = path.rfind('.');
    if (dot != std::string_view::npos) path = path.substr(0, dot);
    return upperText(path);
}

// Scale factors: index 0 to 20, used for the fraction digits and dropped digits in parseNumber and
// for the decimals in numberText.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10,
                             1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};

// The value of a numeric field: blanks, a sign, digits and one point; anything else ends it.
double parseNumber(const char* p, size_t n) {
    // "  -12.50" is read like this: two blanks are skipped, then the sign, and the mantissa
    // becomes 1250 with fraction 2, so the value is -12.5. A blank field gives 0, and so does one
    // filled with '*'.
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0, dropped = 0;
    bool point = false;
    for (; i < n; ++i) {
        char c = p[i];
        if (c >= '0' && c <= '9') {
            if (digits < 19) {
                mantissa = mantissa * 10 + uint64_t(c - '0');
                // Leading zeros are not counted, so up to 19 significant digits are kept whatever
                // zeros come before them.
                if (mantissa) ++digits;
                if (point) ++fraction;
            } else if (!point) {
                // An integer digit past the 19th still scales the value by ten. Fraction digits
                // past it are ignored.
                ++dropped;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    double v = double(mantissa);
    if (fraction) v /= kPow10[fraction];
    if (dropped) v *= kPow10[dropped];
    return negative ? -v : v;
}

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// The block number a memo field refers to: digits with blanks around them, or nothing at all
// (no memo, 0). A sign, a point or any other byte is a damaged reference, and false.
bool memoBlock(const char* p, size_t n, uint32_t& block) {
    // "      42" gives 42 and true. An all-blank or all-NUL field gives 0 and true. "4 2" stops
    // with '2' unread and gives false. A value above UINT32_MAX gives false before it can wrap.
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
    uint64_t value = 0;
    for (; i < n && digit(p[i]) >= 0; ++i) {
        value = value * 10 + uint64_t(digit(p[i]));
        if (value > UINT32_MAX) return false;
    }
    while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
    block = uint32_t(value);
    return i == n;
}

// The field text of a number rounded half away from zero to decimals, as FixedText writes it.
// Values well clear of a rounding half are done here in integers; the rest go to FixedText,
// which rounds on the decimal digits.
std::string numberText(double value, int decimals) {
    // Example: 3.14159 with 2 decimals scales to 314.159. Its fraction .159 is clear of a half, so
    // units is 314 and the text is "3.14". NaN and infinity fail the magnitude < 1e12 test and go
    // to FixedText too.
    double scaled = value * kPow10[decimals];
    double magnitude = scaled < 0 ? -scaled : scaled;
    double fraction = magnitude - double(int64_t(magnitude));
    if (!(magnitude < 1e12) || (fraction > 0.499 && fraction < 0.501)) return FixedText(value, decimals);
    int64_t units = int64_t(magnitude + 0.5);
    char digits[32];
    int n = 0;
    do {
        digits[n++] = char('0' + units % 10);
        units /= 10;
    } while (units > 0 || n <= decimals);
    std::string out;
    bool zero = true;
    for (int i = 0; i < n; ++i) zero = zero && digits[i] == '0';
    // A negative value that rounds to zero gets no sign: -0.001 with 2 decimals gives "0.00".
    if (scaled < 0 && !zero) out += '-';
    for (int i = n - 1; i >= 0; --i) {
        out += digits[i];
        if (i == decimals && decimals > 0) out += '.';
    }
    return out;
}

void dateDigits(Date date, char* out) {
    int y = 0, m = 0, d = 0;
    SplitDate(date, y, m, d);
    // An empty date, or a year outside 0..9999, is stored as eight blanks. Any other date is
    // written as YYYYMMDD with leading zeros, so year 987 is written "0987".
    if (date.empty() || y < 0 || y > 9999) {
        memset(out, ' ', 8);
        return;
    }
    const int parts[] = {y / 1000, y / 100 % 10, y / 10 % 10, y % 10, m / 10, m % 10, d / 10, d % 10};
    for (int i = 0; i < 8; ++i) out[i] = char('0' + parts[i]);
}

}  // namespace

WorkArea::~WorkArea() {
    // close can raise through flush. The destructor swallows any exception so that destroying an
    // area never throws.
    try {
        close();
    } catch (...) {
    }
}

bool WorkArea::open(std::string_view path, std::string_view alias, bool shared, bool readOnly) {
    // The old table is closed first, so a failed open leaves the area closed rather than on its
    // old table.
    close();
    std::string name = alias.empty() ? baseName(path) : upperText(trimmed(alias));
    int holder = SlotOfAlias(name);
    // An alias held by another open slot is refused. The default alias is the file's base name; a
    // given alias is trimmed and uppercased.
    if (holder != 0 && holder != slot_) {
        Raise({.gen = EG_DUPALIAS, .sub = SC_DUPALIAS, .file = path, .operation = "DBUSEAREA",
               .description = "Alias already in use: " + name});
        return false;
    }
    if (!table_.open(path, shared, readOnly)) return false;
    alias_ = name;
    generation_ = ++nextGeneration;
    // The buffer must have the record length before goTop, because load reads straight into
    // buffer_.data().
    buffer_.assign(table_.recordLength(), ' ');
    dirty_ = appended_ = changeAnnounced_ = false;
    goTop();
    return true;
}

void WorkArea::close() {
    if (!table_.isOpen()) return;
    // Whatever a handler does with a failed write here (a break), the area ends closed and its
    // locks released.
    struct Finish {
        // Finish is declared before flush, so its destructor runs after flush however flush ends.
        // The orders hear of the closing before the table closes, and the area's fields are reset
        // last.
        WorkArea& area;
        ~Finish() {
            try {
                if (area.orders_) area.orders_->closing(area);
            } catch (...) {
            }
            area.orders_.reset();
            try {
                area.table_.close();
            } catch (...) {
            }
            area.alias_.clear();
            area.recno_ = 0;
            area.eof_ = area.bof_ = true;
            area.dirty_ = area.appended_ = area.changeAnnounced_ = false;
            area.buffer_.clear();
        }
    } finish{*this};
    flush();
}

// ---- moving ----

bool WorkArea::hidden() const {
    // An empty buffer, as on a closed area, is never hidden.
    return GlobalSettings().deletedInvisible && !buffer_.empty() && buffer_[0] == '*';
}

void WorkArea::toEof() {
    // The phantom row just past the count, with a blank buffer; bof_ is left as it was.
    recno_ = table_.recCount() + 1;
    eof_ = true;
    std::fill(buffer_.begin(), buffer_.end(), ' ');
}

bool WorkArea::load(uint32_t recno, bool next) {
    // Any pending change is written before the buffer is overwritten by another row.
    if (!flush()) return false;
    changeAnnounced_ = false;  // the buffer is the file's row now: its keys are the orders' old ones
    // A number past the known count makes the count be read again once, because another copy may
    // have appended the row.
    if (recno >= 1 && recno > table_.recCount()) table_.refreshCount();
    if (recno == 0 || recno > table_.recCount()) {
        toEof();
        return true;
    }
    if (!(next ? table_.readNextRecord(recno, buffer_.data()) : table_.readRecord(recno, buffer_.data()))) {
        // A failed read leaves the area at end of file, so the buffer never holds a partly read
        // row.
        toEof();
        return false;
    }
    recno_ = recno;
    eof_ = false;
    return true;
}

// A row an order led to: its key is checked against the row once read (end of file after damage).
bool WorkArea::loadInOrder(uint32_t recno) {
    // Only called when ordered(), so orders_ is set.
    if (!load(recno)) return false;
    if (orders_->reached(*this)) return true;
    toEof();
    return false;
}

bool WorkArea::goTop() {
    if (!isOpen()) return false;
    if (!flush()) return false;
    bof_ = false;
    // When no row is visible, the area ends at end of file with both eof_ and bof_ set.
    if (ordered()) {
        for (uint32_t r = orders_->first(*this); r != 0; r = orders_->next(*this)) {
            if (!loadInOrder(r)) return false;
            if (!hidden()) return true;
        }
    } else {
        for (uint32_t r = 1;; ++r) {
            if (r > table_.recCount() && (!table_.refreshCount() || r > table_.recCount())) break;
            if (!load(r, r > 1)) return false;  // the first record fresh from the file
            if (!hidden()) return true;
        }
    }
    toEof();
    bof_ = true;
    return true;
}

bool WorkArea::goBottom() {
    if (!isOpen()) return false;
    if (!flush()) return false;
    bof_ = false;
    if (ordered()) {
        for (uint32_t r = orders_->last(*this); r != 0; r = orders_->previous(*this)) {
            if (!loadInOrder(r)) return false;
            if (!hidden()) return true;
        }
    } else {
        // The count is read again first, so rows another copy appended are reached. With a count
        // of 0 the loop does not run.
        table_.refreshCount();
        for (uint32_t r = table_.recCount(); r >= 1; --r) {
            if (!load(r)) return false;
            if (!hidden()) return true;
        }
    }
    toEof();
    bof_ = true;
    return true;
}

// No visibility filter: a deleted row is loaded even while deleted rows are hidden. A number out
// of range gives end of file and true.
bool WorkArea::goTo(uint32_t recno) {
    if (!isOpen()) return false;
    bof_ = false;
    return load(recno);
}

// Returns false when no visible row follows. skip then moves to end of file.
bool WorkArea::stepForward() {
    if (ordered()) {
        for (uint32_t r = orders_->next(*this); r != 0; r = orders_->next(*this)) {
            if (!loadInOrder(r)) return false;
            if (!hidden()) return true;
        }
        return false;
    }
    for (uint32_t r = recno_ + 1;; ++r) {
        // The end of the rows known: another copy may have appended since.
        if (r > table_.recCount() && (!table_.refreshCount() || r > table_.recCount())) return false;
        if (!load(r, true)) return false;
        if (!hidden()) return true;
    }
}

bool WorkArea::stepBack() {
    uint32_t r;
    // From end of file, stepping back starts at the last row, either the order's last or the
    // refreshed count. A false return may leave the area on a hidden earlier row; skip then moves
    // it with goTop.
    if (eof_) {
        table_.refreshCount();
        r = ordered() ? orders_->last(*this) : table_.recCount();
    } else {
        r = ordered() ? orders_->previous(*this) : recno_ - 1;
    }
    while (r != 0) {
        if (!(ordered() ? loadInOrder(r) : load(r))) return false;
        if (!hidden()) return true;
        r = ordered() ? orders_->previous(*this) : r - 1;
    }
    return false;
}

bool WorkArea::skip(long count) {
    if (!isOpen()) return false;
    if (!flush()) return false;
    // skip(0) reads the current row again from the file, dropping nothing, since the buffer was
    // just flushed. At end of file it does nothing.
    if (count == 0) {
        if (!eof_ && !table_.readRecord(recno_, buffer_.data())) return false;
        return true;
    }
    // Running off the end is not a failure: the area goes to end of file and true is returned.
    if (count > 0) {
        bof_ = false;
        for (long i = 0; i < count && !eof_; ++i) {
            if (!stepForward()) {
                toEof();
                break;
            }
        }
        return true;
    }
    // Example: skip(-3) with one visible row before the current one. The first step succeeds and
    // the second fails, so the area goes to the top with bof_ set.
    for (long i = 0; i < -count; ++i) {
        if (!stepBack()) {
            // Past the first record: stay on it, with the beginning flag.
            goTop();
            bof_ = true;
            break;
        }
        bof_ = false;
    }
    return true;
}

// ---- the record buffer ----

std::string_view WorkArea::fieldBytes(int index) const {
    const auto& fields = table_.fields();
    // Raw field bytes. An empty view is returned for a bad index or a closed area, whose buffer is
    // empty.
    if (index < 0 || size_t(index) >= fields.size() || buffer_.empty()) return {};
    return std::string_view(buffer_.data() + fields[index].offset, size_t(fields[index].length));
}

Value WorkArea::fieldGet(int index) const {
    const auto& fields = table_.fields();
    if (index < 0 || size_t(index) >= fields.size() || buffer_.empty()) return {};
    const Field& f = fields[index];
    const char* p = buffer_.data() + f.offset;
    switch (f.type) {
    case 'C': return Value(std::string(p, size_t(f.length)));
    case 'N': return Value::number(parseNumber(p, size_t(f.length)), f.length, f.decimals);
    // Eight digits YYYYMMDD. Any non-digit, as in a blank date, gives an empty Date.
    case 'D': {
        int y = 0, m = 0, d = 0;
        for (int i = 0; i < 4; ++i) {
            int v = digit(p[i]);
            if (v < 0) return Value(Date{});
            y = y * 10 + v;
        }
        for (int i = 4; i < 6; ++i) {
            int v = digit(p[i]);
            if (v < 0) return Value(Date{});
            m = m * 10 + v;
        }
        for (int i = 6; i < 8; ++i) {
            int v = digit(p[i]);
            if (v < 0) return Value(Date{});
            d = d * 10 + v;
        }
        return Value(MakeDate(y, m, d));
    }
    // T, t, Y or y is true. Anything else, blank or '?' included, is false.
    case 'L': return Value(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
    case 'M': {
        std::string text;
        uint32_t block = 0;
        // A damaged reference raises corruption and gives empty text. Block 0, or a table with no
        // open memo file, also gives empty text, without an error.
        if (!memoBlock(p, size_t(f.length), block)) {
            badMemoReference(f);
            return Value(std::move(text));
        }
        auto* memo = const_cast<Table&>(table_).memo();
        if (block != 0 && memo) memo->read(block, text);
        return Value(std::move(text));
    }
    }
    return {};
}

// Returns false so that fieldPut can return its result directly.
bool WorkArea::badMemoReference(const Field& f) const {
    Raise({.gen = EG_CORRUPTION, .sub = SC_CORRUPTION, .file = table_.path(), .operation = f.name,
           .description = "Corruption detected"});
    return false;
}

bool WorkArea::mayChange(const char* operation) {
    if (!isOpen()) {
        Raise({.gen = EG_NOTABLE, .sub = SC_NOTABLE, .operation = operation, .description = "Workarea not in use"});
        return false;
    }
    // The checks run in this order. Only a closed area, a read-only table or a missing lock
    // raises; end of file refuses silently.
    if (eof_) return false;  // the phantom record at end of file takes no changes
    if (table_.readOnly()) {
        Raise({.gen = EG_READONLY, .sub = SC_READONLY, .file = table_.path(), .operation = operation,
               .description = "Table is read-only"});
        return false;
    }
    if (!table_.mayWrite(recno_)) {
        Raise({.gen = EG_UNLOCKED, .sub = SC_UNLOCKED, .file = table_.path(), .operation = operation,
               .description = "Record not locked"});
        return false;
    }
    // The orders hear of the change once per loaded row, before any byte of the buffer changes.
    // load, lockRecord and lockFile clear the flag when they reread the row.
    if (!changeAnnounced_) {
        changeAnnounced_ = true;
        if (orders_) orders_->recordWillChange(*this);
    }
    return true;
}

bool WorkArea::fieldPut(int index, const Value& value) {
    const auto& fields = table_.fields();
    if (index < 0 || size_t(index) >= fields.size()) {
        Raise({.gen = EG_ARG, .sub = SC_DATATYPE, .file = table_.path(), .operation = "FIELDPUT",
               .description = "Field number out of range"});
        return false;
    }
    const Field& f = fields[index];
    auto typeError = [&] {
        Raise({.gen = EG_DATATYPE, .sub = SC_DATATYPE, .file = table_.path(), .operation = f.name,
               .description = "Data type error"});
        return false;
    };
    std::string image;
    uint32_t oldMemo = 0;
    // Every check and every formatting step runs before mayChange, so a type or width error leaves
    // both the buffer and the orders' announcement untouched.
    switch (f.type) {
    case 'C':
        if (!value.isText()) return typeError();
        break;
    case 'M':
        if (!value.isText()) return typeError();
        if (!memoBlock(buffer_.data() + f.offset, size_t(f.length), oldMemo)) return badMemoReference(f);
        break;
    case 'N': {
        if (!value.isNumber()) return typeError();
        image = numberText(value.num(), f.decimals);
        // Example: length 5 with 2 decimals and 123.456 gives "123.46". That is 6 characters, so
        // the width error is raised.
        if (image.size() > size_t(f.length) || image == "*") {
            // Never asterisks or a cut number on disk: the field keeps its value.
            Raise({.gen = EG_DATAWIDTH, .sub = SC_DATAWIDTH, .file = table_.path(), .operation = f.name,
                   .description = "Data width error"});
            return false;
        }
        // Right-aligned in the field: "12.50" in a field of length 8 becomes "   12.50".
        image.insert(0, size_t(f.length) - image.size(), ' ');
        break;
    }
    case 'D':
        if (!value.isDate()) return typeError();
        image.assign(8, ' ');
        dateDigits(value.date(), image.data());
        break;
    case 'L':
        if (!value.isLogical()) return typeError();
        image.assign(1, value.logical() ? 'T' : 'F');
        break;
    }
    if (!mayChange(f.name.c_str())) return false;
    char* p = buffer_.data() + f.offset;
    if (f.type == 'C') {
        const std::string& s = value.text();
        // Longer text is cut at the field length, and shorter text is padded with blanks.
        size_t n = std::min(s.size(), size_t(f.length));
        memcpy(p, s.data(), n);
        memset(p + n, ' ', size_t(f.length) - n);
    } else if (f.type == 'M') {
        MemoFile* memo = table_.memo();
        if (!memo) return typeError();
        // The old block is passed along with the new text. A negative result is a failed write;
        // the buffer still has the old reference.
        int64_t block = memo->write(oldMemo, value.text());
        if (block < 0) return false;
        // Block 0 leaves the field all blanks. Otherwise the number is right-aligned: block 42 in
        // a field of length 10 is "        42".
        std::string ref = block == 0 ? std::string() : std::to_string(block);
        memset(p, ' ', size_t(f.length));
        memcpy(p + f.length - ref.size(), ref.data(), ref.size());
    } else {
        memcpy(p, image.data(), size_t(f.length));
    }
    dirty_ = true;
    return true;
}

bool WorkArea::deleteRecord() {
    if (!mayChange("DBDELETE")) return false;
    // Only the buffer's flag byte changes; the file gets it at the next flush.
    buffer_[0] = '*';
    dirty_ = true;
    return true;
}

bool WorkArea::recall() {
    if (!mayChange("DBRECALL")) return false;
    buffer_[0] = ' ';
    dirty_ = true;
    return true;
}

bool WorkArea::append() {
    if (!isOpen()) {
        Raise({.gen = EG_NOTABLE, .sub = SC_NOTABLE, .operation = "DBAPPEND", .description = "Workarea not in use"});
        return false;
    }
    if (!flush()) return false;
    // appendBlank locks the new row unless the file lock is held, and returns 0 after raising.
    uint32_t recno = table_.appendBlank();
    if (recno == 0) return false;
    recno_ = recno;
    eof_ = bof_ = false;
    std::fill(buffer_.begin(), buffer_.end(), ' ');
    // dirty_ is set so that the blank row is written at the next flush even when no field is set.
    dirty_ = appended_ = true;
    changeAnnounced_ = true;  // a new record has no old keys
    return true;
}

bool WorkArea::flush() {
    if (!dirty_) return true;
    // The flags are cleared before the write. A failed write is therefore not tried again by the
    // next move; NotWritten puts the area and the orders back in line with the file instead.
    dirty_ = false;
    bool appended = appended_;
    appended_ = changeAnnounced_ = false;
    // However the write stops (false, or a raised error breaking out), the area and its orders
    // are left as the file is.
    struct NotWritten {
        WorkArea& area;
        bool appended;
        bool armed = true;
        ~NotWritten() {
            if (!armed) return;
            if (area.orders_) area.orders_->recordNotWritten(area);
            if (appended) {
                // A new row whose first write failed was never counted: the area stands past the end.
                area.table_.dropAppended(area.recno_);
                area.eof_ = true;
                std::fill(area.buffer_.begin(), area.buffer_.end(), ' ');
            } else {
                area.changeAnnounced_ = true;  // the orders keep the keys the file still has
            }
        }
    } notWritten{*this, appended};
    // The orders are told before the row is written and again after it succeeds. The guard is
    // disarmed only once writeRecord has succeeded.
    if (orders_ && !orders_->recordWillBeWritten(*this, appended)) return false;
    if (!table_.writeRecord(recno_, buffer_.data())) return false;
    notWritten.armed = false;
    if (orders_) orders_->recordWritten(*this, appended);
    return true;
}

bool WorkArea::commit() {
    if (!isOpen()) return false;
    if (!flush()) return false;
    if (!orders_) return table_.commit();
    // The index files the orders have not synced are synced together with the table. Whether each
    // one reached the disk goes back to the orders through synced.
    std::vector<bool> covered;
    std::vector<os::File*> bags = orders_->unsyncedFiles(&covered);
    std::vector<bool> outcomes;
    if (!table_.commit(bags, &outcomes, &covered)) return false;
    return orders_->synced(outcomes, covered);
}

// ---- locks ----

bool WorkArea::lockRecord() { return lockRecord(recno_); }

bool WorkArea::lockRecord(uint32_t recno) {
    // A row this area has just appended is locked already and holds nothing another copy wrote:
    // it is written once, with its values, at the commit.
    if (isOpen() && appendPending() && recno == recno_ && table_.mayWrite(recno)) return true;
    if (!isOpen() || !flush()) return false;
    if (recno == 0) return false;
    // Table::lockRecord gives back any other row lock this open holds. The orders then hear of the
    // new lock.
    if (!table_.lockRecord(recno)) return false;
    if (orders_) orders_->locked(*this);
    // Another copy may have written the record before the lock: read it again.
    if (recno == recno_ && !eof_) {
        changeAnnounced_ = false;
        return table_.readRecord(recno_, buffer_.data());
    }
    return true;
}

bool WorkArea::lockFile() {
    // A row this area has just appended stays unwritten until its commit, values and all.
    const bool pending = appendPending();
    if (!isOpen() || (!pending && !flush())) return false;
    if (!table_.lockFile()) return false;
    if (orders_) orders_->locked(*this);
    if (pending) return true;
    if (!eof_) {
        changeAnnounced_ = false;
        return table_.readRecord(recno_, buffer_.data());
    }
    // table_.lockFile reads the count again, so the phantom row moves to the new count + 1.
    recno_ = table_.recCount() + 1;
    return true;
}

void WorkArea::unlockAll() {
    if (!isOpen()) return;
    // flush's result is ignored: the locks are released even when the write failed.
    flush();
    table_.unlockAll();
}

// Runs body with row recno in the buffer. Restore puts back the buffer, the number and the flag
// afterwards, even when body throws. A pending append is not flushed, so its unwritten row
// survives in the saved copy.
bool WorkArea::visitRecord(uint32_t recno, const std::function<void()>& body) {
    if (!isOpen() || (!appendPending() && !flush())) return false;
    struct Restore {
        WorkArea& area;
        std::vector<char> buffer;
        uint32_t recno;
        bool eof;
        ~Restore() {
            area.buffer_.swap(buffer);
            area.recno_ = recno;
            area.eof_ = eof;
        }
    } restore{*this, buffer_, recno_, eof_};
    if (!table_.readRecord(recno, buffer_.data())) return false;
    recno_ = recno;
    eof_ = false;
    body();
    return true;
}

bool WorkArea::pack() {
    if (!isOpen() || !flush()) return false;
    // The orders are warned only for an exclusive, writable open. In other cases table_.pack
    // decides, and a refusal returns false before the orders hear of anything.
    if (orders_ && !table_.shared() && !table_.readOnly() && !orders_->tableWillBeRebuilt(*this)) return false;
    if (!table_.pack()) return false;
    if (orders_) orders_->tableRebuilt(*this);
    return goTop();
}

bool WorkArea::zap() {
    if (!isOpen() || !flush()) return false;
    if (orders_ && !table_.shared() && !table_.readOnly() && !orders_->tableWillBeRebuilt(*this)) return false;
    if (!table_.zap()) return false;
    if (orders_) orders_->tableRebuilt(*this);
    return goTop();
}

// ---- slots ----

namespace {

// Index 0 stays unused, so a slot number indexes the list directly. Areas are created on first use
// by Area.
std::vector<std::unique_ptr<WorkArea>>& areas() {
    static std::vector<std::unique_ptr<WorkArea>> list(kMaxSlot + 1);
    return list;
}
int currentSlot = 1;
// Scans stop at this slot, because slots above it hold no area.
int highestCreated = 0;  // slots above it were never used

}  // namespace

// An out-of-range slot gives null. A slot's area is created the first time it is asked for.
WorkArea* Area(int slot) {
    if (slot < 1 || slot > kMaxSlot) return nullptr;
    auto& a = areas()[size_t(slot)];
    if (!a) {
        a = std::make_unique<WorkArea>(slot);
        highestCreated = std::max(highestCreated, slot);
    }
    return a.get();
}

int CurrentSlot() { return currentSlot; }

WorkArea& Current() { return *Area(currentSlot); }

// The first slot that was never created or holds no open table. 0 when every slot is open.
int LowestFreeSlot() {
    auto& list = areas();
    for (int i = 1; i <= kMaxSlot; ++i)
        if (!list[size_t(i)] || !list[size_t(i)]->isOpen()) return i;
    return 0;
}

int Select(int slot) {
    // With no free slot, LowestFreeSlot gives 0 and the current slot stays. Numbers out of range
    // are ignored too, and the current slot is returned.
    if (slot == 0) slot = LowestFreeSlot();
    if (slot >= 1 && slot <= kMaxSlot) currentSlot = slot;
    return currentSlot;
}

int SlotOfAlias(std::string_view alias) {
    std::string name = upperText(trimmed(alias));
    // An alias that trims to nothing matches no slot. Only open areas are compared.
    if (name.empty()) return 0;
    auto& list = areas();
    for (int i = 1; i <= highestCreated; ++i) {
        const auto& a = list[size_t(i)];
        if (a && a->isOpen() && a->alias() == name) return i;
    }
    return 0;
}

bool SelectAlias(std::string_view alias) {
    int slot = SlotOfAlias(alias);
    if (slot == 0) return false;
    currentSlot = slot;
    return true;
}

bool Use(std::string_view name, std::string_view alias, bool newArea, bool shared, bool readOnly) {
    // With no free slot the current one is used, and open closes whatever table it had.
    if (newArea) Select(0);
    return Current().open(TableFileName(name), alias, shared, readOnly);
}

bool CreateTable(std::string_view name, const Structure& structure) {
    return Table::Create(TableFileName(name), structure);
}

std::vector<int> OpenSlots() {
    std::vector<int> open;
    auto& list = areas();
    for (int i = 1; i <= highestCreated; ++i)
        if (list[size_t(i)] && list[size_t(i)]->isOpen()) open.push_back(i);
    return open;
}

void CloseAll() {
    // Every created area is closed; the current slot does not change.
    for (auto& a : areas())
        if (a) a->close();
}

Value EvalInAlias(std::string_view alias, const std::function<Value()>& body) {
    int slot = SlotOfAlias(alias);
    // An unknown alias raises, and what Raise gives back is returned without running body.
    if (slot == 0) {
        return Raise({.gen = EG_NOALIAS, .sub = SC_NOALIAS, .operation = alias,
                      .description = "Alias does not exist", .subsystem = kExprSubSystem});
    }
    SlotGuard guard;
    // body runs with the alias's slot selected.
    Select(slot);
    return body();
}

}  // namespace kolu::db
