// Table creation and upgrade: the catalogue check at start, the rebuild of a table whose declared
// fields changed, and the data-file guard.
#include "core/createdb.h"

#include "runtime/xbase.h"

namespace {

using kolu::FieldRow;
using kolu::Value;

std::function<void(bool)>& Maintenance() {
    static std::function<void(bool)> maintenance;
    return maintenance;
}

// The number written with the field's width and decimals (halves away from zero) and read back;
// 0 when it does not fit.
Value Fit(double n, const FieldRow& row) {
    std::string text = STR(Value(n), row.len, row.dec);
    double v = text.find('*') != std::string::npos ? 0.0 : VAL(text);
    return Value::number(v, row.len, row.dec);
}

bool IsText(char t) { return t == 'C' || t == 'M'; }

}  // namespace

void kolu::SetArchiveMaintenance(std::function<void(bool)> maintenance) { Maintenance() = std::move(maintenance); }

std::string ADJNUM(const std::string& text) {
    if (text.find(',') == std::string::npos) return text;
    return STRTRAN(STRTRAN(text, "."), ",", ".");
}

// The first matching line of the conversion table applies.
Value CONVDATO(const Value& value, const FieldRow& oldRow, const FieldRow& newRow) {
    const char from = oldRow.type, to = newRow.type;
    if (from == 'C' && to == 'M') return Value(RTRIM(value.text()));
    if (IsText(from) && to == 'D') {
        kolu::Date d = CTOD(value.text());
        if (d.empty()) d = STOD(LEFT(ALLTRIM(value.text()), 8));
        return Value(d);
    }
    if (IsText(from) && to == 'N') return Fit(VAL(ADJNUM(value.text())), newRow);
    if (IsText(from) && to == 'L')
        return Value(!(EMPTY(value) || LEFT(UPPER(value.text()), 3) == ".F."));
    if (from == 'D' && to == 'N')
        return Fit(value.date().empty() ? 0.0 : VAL(DTOS(value.date())), newRow);
    if ((from == 'D' || from == 'N') && to == 'L') return Value(!EMPTY(value));
    if (from == 'N' && to == 'N') return Fit(value.num(), newRow);
    if (from == 'M' && to == 'C') return Value(STRTRAN(value.text(), "\r\n", " "));
    if (from == 'D' && IsText(to)) return Value(value.date().empty() ? SPACE(8) : DTOC(value.date()));
    if (from == 'N' && IsText(to))
        return Value(value.num() == 0 ? std::string() : LTRIM(STR(value, oldRow.len, oldRow.dec)));
    if (from == 'L' && IsText(to)) return Value(value.logical() ? ".T." : "");
    if (from == 'N' && to == 'D') return Value(STOD(LEFT(LTRIM(STR(value)), 8)));
    if (from == 'L' && to == 'D') return Value(kolu::Date{});
    if (from == 'L' && to == 'N') return Value::number(value.logical() ? 1 : 0, newRow.len, newRow.dec);
    return value;
}
