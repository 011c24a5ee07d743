/*
 * Formats numbers by building a TRANSFORM picture from a count of integer digits, taken from the
 * value's field width or given, written as grouped nines. The "@E" flag is added, "@Z" when zero
 * should blank, and ".99" for amounts. Signed formats the absolute value and appends the sign.
 * Calendar functions work on Date's day number, where (julian + 1) % 7 is 0 on Sunday, splitting
 * and building dates with SplitDate and MakeDate. MKSTR writes values back as expression text.
 * Only constant tables are shared.
 */
#include "runtime/numtext.h"

#include <algorithm>
#include <cmath>

#include "runtime/xbase.h"

using kolu::Date;
using kolu::Value;

namespace {

// Integer digit positions of a number as the table field it came from has them.
int IntegerWidth(const Value& v) {
    const kolu::Number& n = v.numberInfo();
    // A field of width 10 with 2 decimals leaves 10 - 2 - 1 = 7 integer positions. A value with no
    // width counts as 10.
    if (n.width <= 0) return 10;
    return n.decimals > 0 ? n.width - n.decimals - 1 : n.width;
}

// d nines grouped by three with ",", as the European pictures write them before swapping.
std::string GroupedNines(int d) {
    std::string s;
    for (int i = 0; i < d; ++i) {
        // A comma goes before each group of three counted from the right: d = 7 gives "9,999,999".
        if (i > 0 && (d - i) % 3 == 0) s += ',';
        s += '9';
    }
    return s;
}

int WholeDigits(const Value& v, int digits) {
    int d = digits < 0 ? IntegerWidth(v) : digits;
    // The 20 is mapped before clamping. 16 to 19 and anything above 20 become 15, and 0 becomes 1.
    if (d == 20) d = 10;
    return std::clamp(d, 1, 15);
}

int AmountDigits(const Value& v, int width) {
    if (width < 0) {
        int w = IntegerWidth(v);
        // Width 10 with 2 decimals gives w = 7, so width 9 and 7 digits: "9,999,999.99". A value
        // with no field width gives w = 10, so width 10 and 8 digits.
        width = w == 10 ? 10 : w + 2;
    }
    return std::clamp(width - 2, 1, 15);
}

std::string Signed(double value, const std::string& mask, bool showZero) {
    // The sign follows the digits as "-" or a blank, so positive and negative amounts line up in a
    // column.
    std::string text = TRANSFORM(Value(std::fabs(value)), (showZero ? "@E " : "@ZE ") + mask);
    return text + (value < 0 ? "-" : " ");
}

}  // namespace

std::string NSTR(const Value& value, int digits) {
    // Only the number is passed on, while the digit count comes from the original value's field
    // width.
    return TRANSFORM(Value(value.num()), "@E " + GroupedNines(WholeDigits(value, digits)));
}

std::string NSTR(kolu::Decimal value, int digits) {
    return TRANSFORM(value, "@E " + GroupedNines(WholeDigits(Value(), digits)));
}

std::string ZSTR(const Value& value, int digits) {
    return TRANSFORM(Value(value.num()), "@ZE " + GroupedNines(WholeDigits(value, digits)));
}

std::string SSTR(const Value& value, int digits, bool showZero) {
    return Signed(value.num(), GroupedNines(WholeDigits(value, digits)), showZero);
}

std::string ENSTR(const Value& value, int width) {
    return TRANSFORM(Value(value.num()), "@E " + GroupedNines(AmountDigits(value, width)) + ".99");
}

std::string EZSTR(const Value& value, int width) {
    return TRANSFORM(Value(value.num()), "@ZE " + GroupedNines(AmountDigits(value, width)) + ".99");
}

std::string ESSTR(const Value& value, int width, bool showZero) {
    return Signed(value.num(), GroupedNines(AmountDigits(value, width)) + ".99", showZero);
}

std::string O2A(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        switch (static_cast<unsigned char>(c)) {
            case 0x85: c = '\xE0'; break;  // a grave
            case 0x8A: c = '\xE8'; break;  // e grave
            case 0x82: c = '\xE9'; break;  // e acute
            case 0x8D: c = '\xEC'; break;  // i grave
            case 0x95: c = '\xF2'; break;  // o grave
            case 0x97: c = '\xF9'; break;  // u grave
            default: break;
        }
    }
    return out;
}

// Texts are cut at their double quotes: the runs without quotes are quoted with double quotes,
// each run of quotes is enclosed in square brackets, and the parts are joined with " + ". Built
// part by part, so that a text holding "] + [" or similar comes back unchanged.
Value MKSTR(const Value& value) {
    // Nil and empty scalar values of every kind give the two-quote literal before any per-type
    // writing.
    if (value.isNil() || ((value.isText() || value.isNumber() || value.isDate() || value.isLogical()) &&
                          EMPTY(value)))
        return Value("\"\"");
    if (value.isText()) {
        const std::string& s = value.text();
        std::string out;
        for (size_t i = 0; i < s.size();) {
            bool quotes = s[i] == '"';
            size_t j = i;
            while (j < s.size() && (s[j] == '"') == quotes) ++j;
            if (!out.empty()) out += " + ";
            out += quotes ? "[" + s.substr(i, j - i) + "]" : "\"" + s.substr(i, j - i) + "\"";
            i = j;
        }
        return Value(out);
    }
    if (value.isDate()) return Value("CTOD( \"" + DTOC(value.date()) + "\" )");
    if (value.isNumber()) {
        // A computed number may carry fewer decimals than it has: write enough to read it back.
        double v = value.num();
        int dec = std::max(0, value.numberInfo().decimals);
        std::string text = kolu::FixedText(v, dec);
        while (dec < 15 && VAL(text) != v) text = kolu::FixedText(v, ++dec);
        return Value(text);
    }
    return value;
}

std::string CDAY(Date date) {
    static const char* const names[] = {"Domenica", "Luned\xEC", "Marted\xEC", "Mercoled\xEC",
                                        "Gioved\xEC", "Venerd\xEC", "Sabato"};
    if (date.empty()) return "";
    return names[(date.julian + 1) % 7];
}

Value CMNT(const Value& month) {
    static const char* const names[] = {"Gennaio", "Febbraio", "Marzo",     "Aprile",  "Maggio",   "Giugno",
                                        "Luglio",  "Agosto",   "Settembre", "Ottobre", "Novembre", "Dicembre"};
    int m = 0;
    if (month.isDate()) {
        int y, d;
        SplitDate(month.date(), y, m, d);
    } else if (month.isNumber()) {
        double n = month.num();
        // 0 is accepted and yields "" below. Negative values, values above 12 and fractions give
        // nil.
        if (n < 0 || n > 12 || n != std::trunc(n)) return {};
        m = int(n);
    } else {
        return {};
    }
    return Value(m == 0 ? "" : names[m - 1]);
}

int MDAYS(Date date) {
    if (date.empty()) return 0;
    int y, m, d;
    SplitDate(date, y, m, d);
    Date first = MakeDate(y, m, 1);
    Date next = m == 12 ? MakeDate(y + 1, 1, 1) : MakeDate(y, m + 1, 1);
    // When the following month's first day cannot be built, the month is taken as 31 days.
    return next.empty() ? 31 : next.julian - first.julian;
}

namespace {
int YearOf(const Value& v) {
    if (v.isDate()) {
        int y, m, d;
        SplitDate(v.date(), y, m, d);
        return y;
    }
    return int(v.num());
}
}  // namespace

// The anonymous Gregorian algorithm (Meeus/Jones/Butcher).
Date EASTER(const Value& year) {
    // For 2024: a=10, b=20, c=24, h=4, l=5, m=0, n=123, giving month 123/31 = 3 and day 123%31 + 1
    // = 31, which is 31 March.
    int y = YearOf(year);
    if (y <= 0) return {};
    int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25;
    int g = (b - f + 1) / 3;
    int h = (19 * a + b - d - g + 15) % 30;
    int i = c / 4, k = c % 4;
    int l = (32 + 2 * e + 2 * i - h - k) % 7;
    int m = (a + 11 * h + 22 * l) / 451;
    int n = h + l - 7 * m + 114;
    return MakeDate(y, n / 31, n % 31 + 1);
}

bool ISFEST(Date date, bool saturdays) {
    if (date.empty()) return false;
    int dow = (date.julian + 1) % 7;  // 0 Sunday
    if (dow == 0 || (dow == 6 && saturdays)) return true;
    int y, m, d;
    SplitDate(date, y, m, d);
    // Pairs are {day, month}.
    static const int fixed[][2] = {{1, 1}, {6, 1}, {25, 4}, {1, 5}, {2, 6}, {15, 8}, {1, 11}, {8, 12}, {25, 12}, {26, 12}};
    for (const auto& f : fixed)
        if (f[0] == d && f[1] == m) return true;
    Date easter = EASTER(Value(y));
    // The day after Easter Sunday.
    return !easter.empty() && date.julian == easter.julian + 1;
}

bool ISLEAP(const Value& year) {
    // An empty date is answered first, before YearOf splits it.
    if (year.isDate() && year.date().empty()) return false;
    int y = YearOf(year);
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

Date TTOD(double dateTime) {
    if (!std::isfinite(dateTime) || dateTime <= 0) return {};
    // floor drops the time of day. A zero, negative or non-finite input gives the empty date.
    return Date{int32_t(std::floor(dateTime))};
}

bool ISTIME(std::string_view text) {
    // Only the digits at offsets 0, 3 and 6 are read, up to two each and stopping at a non-digit.
    // An absent field counts as 0, so "" passes and "25:00:00" fails.
    if (text.find(' ') != std::string_view::npos) return false;
    auto part = [&](size_t from) {
        int v = 0;
        for (size_t i = from; i < from + 2 && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    return part(0) <= 23 && part(3) <= 59 && part(6) <= 59;
}

bool ISNUMBER(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
