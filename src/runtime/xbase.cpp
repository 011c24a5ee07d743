// The language's date, number, picture and text functions. Texts are Windows-1252 bytes; case
// mapping touches the ASCII letters only, so index keys built with UPPER never depend on a locale.
#include "runtime/xbase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "runtime/settings.h"

using kolu::Date;
using kolu::Value;

namespace {

// MakeDate returns the empty date for any year outside this range.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: February has 29 days in 2000 and 2024, and 28 in 1900.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

// The pieces of a date format: each field's letter ('d', 'm', 'y') and width, or a literal byte.
struct FormatPiece {
    char field;  // 0 for a literal
    int width;
    char literal;
};

// Splits the format into runs of one field letter, ignoring case, so "dd/MM/yyyy" gives d 2, '/',
// m 2, '/', y 4. "ddd" gives a d field of width 3. Every other byte, letters included, becomes a
// literal piece.
std::vector<FormatPiece> ParseFormat(const std::string& f) {
    std::vector<FormatPiece> pieces;
    for (size_t i = 0; i < f.size();) {
        char c = Lower(f[i]);
        if (c == 'd' || c == 'm' || c == 'y') {
            size_t j = i;
            while (j < f.size() && Lower(f[j]) == c) ++j;
            pieces.push_back({c, int(j - i), 0});
            i = j;
        } else {
            pieces.push_back({0, 0, f[i]});
            ++i;
        }
    }
    return pieces;
}

std::string Digits(int value, int width) {
    std::string s = std::to_string(value);
    // Pads with zeros on the left and then keeps the last width digits, so Digits(7, 2) is "07"
    // and Digits(2024, 2) is "24".
    if (int(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s.substr(s.size() - width);
}

}  // namespace

// --- Dates --------------------------------------------------------------------------------------

kolu::Date MakeDate(int year, int month, int day) {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return {};
    // Counts years from March, so February falls at the end of the year. For 1 January 2000: a=1,
    // y=6799, m=10, giving 307 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
    int a = (14 - month) / 12;
    int y = year + 4800 - a;
    int m = month + 12 * a - 3;
    return {day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045};
}

void SplitDate(kolu::Date date, int& year, int& month, int& day) {
    if (date.empty()) {
        year = month = day = 0;
        return;
    }
    // Reverses MakeDate's formula. b counts 400-year cycles, d counts the years inside one, and m
    // is the month counted from March. m/10 is 1 only for January and February, which moves them
    // back into the next year.
    int a = date.julian + 32044;
    int b = (4 * a + 3) / 146097;
    int c = a - 146097 * b / 4;
    int d = (4 * c + 3) / 1461;
    int e = c - 1461 * d / 4;
    int m = (5 * e + 2) / 153;
    day = e - (153 * m + 2) / 5 + 1;
    month = m + 3 - 12 * (m / 10);
    year = 100 * b + d - 4800 + m / 10;
}

std::string DTOS(kolu::Date date) {
    // Eight blanks keep the same width as a real date's "YYYYMMDD".
    if (date.empty()) return std::string(8, ' ');
    int y, m, d;
    SplitDate(date, y, m, d);
    return Digits(y, 4) + Digits(m, 2) + Digits(d, 2);
}

kolu::Date STOD(std::string_view text) {
    // Only the first eight characters are read; anything after them is ignored. A blank fails the
    // digit test. An impossible day such as "20230230" gets the empty date from MakeDate.
    if (text.size() < 8) return {};
    for (int i = 0; i < 8; ++i)
        if (!IsDigit(text[i])) return {};
    auto num = [&](int from, int len) { return std::atoi(std::string(text.substr(from, len)).c_str()); };
    return MakeDate(num(0, 4), num(4, 2), num(6, 2));
}

std::string DTOC(kolu::Date date) {
    int y, m, d;
    SplitDate(date, y, m, d);
    std::string out;
    // The format is parsed again on every call, so SetDateFormat and SetCentury take effect at
    // once. An empty date keeps the literals and blanks each field, giving "  /  /    " for
    // dd/mm/yyyy.
    for (const FormatPiece& p : ParseFormat(kolu::DateFormat())) {
        if (!p.field) {
            out += p.literal;
        } else if (date.empty()) {
            out.append(p.width, ' ');
        } else {
            int v = p.field == 'd' ? d : p.field == 'm' ? m : y;
            out += Digits(v, p.width);
        }
    }
    return out;
}

// Reads the day, month and year in the order of the date format: each is the next run of digits
// (blanks and separators between them are skipped), at most as many digits as its field has.
kolu::Date CTOD(std::string_view text) {
    int d = 0, m = 0, y = 0, yearDigits = 0;
    size_t pos = 0;
    for (const FormatPiece& p : ParseFormat(kolu::DateFormat())) {
        if (!p.field) continue;
        while (pos < text.size() && !IsDigit(text[pos])) ++pos;
        int value = 0, n = 0;
        // A year always accepts up to four digits, so "01/02/2024" read under dd/mm/yy gives 2024.
        // Day and month accept two digits, or more when their field in the format is wider.
        int most = p.field == 'y' ? std::max(p.width, 4) : std::max(p.width, 2);
        while (pos < text.size() && IsDigit(text[pos]) && n < most) value = value * 10 + (text[pos++] - '0'), ++n;
        // A field with no digits gives the empty date. The format's literals are never matched
        // against the text.
        if (n == 0) return {};
        if (p.field == 'd') d = value;
        else if (p.field == 'm') m = value;
        else y = value, yearDigits = n;
    }
    // One or two year digits are placed after the epoch. With epoch 1980 the century is 1900, so
    // 85 becomes 1985. 05 becomes 1905, which is below 1980, so 100 is added to give 2005.
    if (yearDigits <= 2) {
        int epoch = kolu::Epoch();
        int century = epoch / 100 * 100;
        y += century;
        if (y < epoch) y += 100;
    }
    return MakeDate(y, m, d);
}

kolu::Date DATE() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Takes today's date in the local time zone, through the POSIX localtime_r.
    localtime_r(&now, &local);
    return MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// --- Numbers ------------------------------------------------------------------------------------

namespace kolu {

// The number is first read to 15 significant digits, so that a value written as 2.675 rounds as
// that decimal and not as the binary fraction just below it; halves go away from zero.
bool DecimalDigits(double v, int decimals, bool& negative, std::string& whole, std::string& fraction) {
    negative = false;
    whole.clear();
    fraction.clear();
    if (!std::isfinite(v)) return false;
    if (decimals < 0) decimals = 0;
    char buf[64];
    // "%.14e" writes one digit, the point and 14 more digits, 15 significant digits in all,
    // followed by the exponent.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    std::string mant;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (IsDigit(*p)) mant += *p;
    int exp = *p == 'e' ? std::atoi(p + 1) : 0;
    // mant holds 15 digits, the first one standing for 10^exp.
    int point = exp + 1;  // digits before the decimal point
    std::string digits;
    // For 0.0042 the exponent is -3, so point is -2. Three zeros go before the mantissa and point
    // becomes 1, so the digits read 0.0042...
    if (point <= 0) {
        digits = std::string(1 - point, '0') + mant;  // leading "0" then zeros before the mantissa
        point = 1;
    } else {
        digits = mant;
        if (int(digits.size()) < point) digits.append(point - digits.size(), '0');
    }
    size_t keep = size_t(point + decimals);
    if (digits.size() < keep) digits.append(keep - digits.size(), '0');
    // Only the first dropped digit decides. 2.675 prints as 2.67500000000000e+00, so at 2 decimals
    // digits[3] is '5' and the value rounds up to "268", that is 2.68.
    bool up = digits.size() > keep && digits[keep] >= '5';
    digits.resize(keep);
    if (up) {
        int i = int(keep) - 1;
        for (; i >= 0; --i) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
        }
        // A carry past every kept digit adds a leading 1. For 9.96 at 1 decimal, "99" rounds up to
        // "100" with point 2, giving 10.0.
        if (i < 0) digits.insert(0, 1, '1'), ++point;
    }
    whole = digits.substr(0, point);
    fraction = digits.substr(point);
    size_t nz = whole.find_first_not_of('0');
    whole = nz == std::string::npos ? "0" : whole.substr(nz);
    // A value that rounds to zero loses its sign: -0.004 at 2 decimals gives "0" and "00", with
    // negative false.
    negative = v < 0 && (whole != "0" || fraction.find_first_not_of('0') != std::string::npos);
    return true;
}

std::string FixedText(double value, int decimals) {
    bool negative;
    std::string whole, fraction;
    if (!DecimalDigits(value, decimals, negative, whole, fraction)) return "*";
    std::string s = negative ? "-" + whole : whole;
    if (!fraction.empty()) s += "." + fraction;
    return s;
}

}  // namespace kolu

std::string STR(const kolu::Value& number, int width, int decimals) {
    if (!number.isNumber()) return "";
    const kolu::Number& n = number.numberInfo();
    // As in the language: a width given without decimals means no decimals.
    int dec = decimals >= 0 ? decimals : width >= 0 ? 0 : n.decimals;
    int w = width >= 0 ? width : n.width > 0 ? n.width : 10 + (dec > 0 ? dec + 1 : 0);
    std::string s = kolu::FixedText(n.value, dec);
    // Covers both the "*" for infinities and NaN and a text longer than the width.
    if (s == "*" || int(s.size()) > w) return std::string(w, '*');
    return std::string(w - s.size(), ' ') + s;
}

double VAL(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string s;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) s += text[i++];
    bool point = false;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) s += text[i];
        else if (text[i] == '.' && !point) s += '.', point = true;
        else break;
    }
    // strtod sees only the sign, the digits and one point that were collected. So "  12.5kg" gives
    // 12.5, "1.2.3" gives 1.2, "1e3" gives 1, and text with no digits gives 0.
    return std::strtod(s.c_str(), nullptr);
}

// --- Pictures -----------------------------------------------------------------------------------

namespace {

struct Picture {
    std::string func;  // upper-cased, without the "@"
    std::string mask;
    bool has(char f) const { return func.find(f) != std::string::npos; }
};

Picture SplitPicture(std::string_view picture) {
    Picture p;
    // The function part runs from after the '@' up to the first blank. Without a blank the whole
    // picture is function letters and the mask stays empty. "@! XXX" gives func "!" and mask
    // "XXX".
    if (!picture.empty() && picture[0] == '@') {
        size_t blank = picture.find(' ');
        std::string_view f = picture.substr(1, blank == std::string_view::npos ? std::string_view::npos : blank - 1);
        for (char c : f) p.func += Upper(c);
        if (blank != std::string_view::npos) p.mask = std::string(picture.substr(blank + 1));
    } else {
        p.mask = std::string(picture);
    }
    return p;
}

bool IsTextInput(char c) {
    switch (Upper(c)) {
        case '!': case '#': case '9': case 'A': case 'L': case 'N': case 'X': case 'Y': return true;
        default: return false;
    }
}

// Output stops at the shorter of the value and the mask, so a longer value is cut off. A mask
// literal takes the place of the value's character at the same position, and that character is
// dropped, not shifted.
std::string TransformText(const std::string& value, const Picture& p) {
    bool upper = p.has('!');
    if (p.mask.empty()) return upper ? UPPER(value) : value;
    std::string out;
    size_t n = std::min(value.size(), p.mask.size());
    for (size_t i = 0; i < n; ++i) {
        char m = p.mask[i];
        if (!IsTextInput(m)) out += m;
        else out += (upper || m == '!') ? Upper(value[i]) : value[i];
    }
    return out;
}

bool IsDigitPlace(char c) { return c == '9' || c == '#'; }

// The digits of a number rounded to the decimals asked for (DecimalDigits' contract).
using DigitsOf = std::function<bool(int decimals, bool& negative, std::string& whole, std::string& fraction)>;

// A number under a mask: the integer places are filled from the right, "," shows only with a
// digit to its left, and the minus sign takes the first free place before the first digit.
// plain: the text without a mask.
std::string TransformDigits(const DigitsOf& digitsOf, bool zero, const std::function<std::string()>& plain,
                            const Picture& p) {
    std::string out;
    if (p.mask.empty()) {
        out = plain();
    } else {
        const std::string& mask = p.mask;
        // Everything before the first '.' is the integer mask. The number of 9 and # places after
        // it sets the rounding, so "999.99" rounds to 2 decimals.
        size_t point = mask.find('.');
        std::string intMask = mask.substr(0, point);
        std::string decMask = point == std::string::npos ? "" : mask.substr(point + 1);
        int decPlaces = 0;
        for (char c : decMask) decPlaces += IsDigitPlace(c);
        bool negative;
        std::string whole, fraction;
        bool ok = digitsOf(decPlaces, negative, whole, fraction);
        // A zero integer part shows as "0" only when the mask has a place for it.
        std::string intDigits = whole;
        // Under the mask ".99" the value 0.5 shows as ".50", not "0.50".
        if (intDigits == "0" && std::none_of(intMask.begin(), intMask.end(), IsDigitPlace)) intDigits.clear();
        out.assign(mask.size(), ' ');
        int left = int(intDigits.size());
        bool signDone = !negative;
        // Walks the integer mask from the right. For -12 under "9,999": '2' and '1' fill the last
        // two places, the minus sign takes the next '9', and the ',' with no digit to its left
        // stays blank, giving "  -12".
        for (int i = int(intMask.size()) - 1; i >= 0 && ok; --i) {
            char m = intMask[i];
            if (IsDigitPlace(m)) {
                if (left > 0) out[i] = intDigits[--left];
                else if (!signDone) out[i] = '-', signDone = true;
            } else if (m == ',') {
                if (left > 0) out[i] = ',';
                else if (!signDone) out[i] = '-', signDone = true;
            } else {
                out[i] = m;
            }
        }
        // The whole mask becomes asterisks when digits remain or when no place is left for the
        // sign: -123 under "999" has no place for the minus sign.
        if (!ok || left > 0 || !signDone) return std::string(mask.size(), '*');
        if (point != std::string::npos) {
            out[point] = '.';
            size_t f = 0;
            for (size_t i = 0; i < decMask.size(); ++i)
                out[point + 1 + i] = IsDigitPlace(decMask[i]) ? fraction[f++] : decMask[i];
        }
    }
    // zero tests the value before rounding, so 0.001 under "9.99" shows "0.00" and is not blanked.
    // E swaps the point and the comma, so "1,234.50" becomes "1.234,50".
    if (p.has('Z') && zero) return std::string(out.size(), ' ');
    if (p.has('E'))
        for (char& c : out) c = c == '.' ? ',' : c == ',' ? '.' : c;
    return out;
}

std::string TransformNumber(const kolu::Number& n, const Picture& p) {
    return TransformDigits(
        [&](int decimals, bool& negative, std::string& whole, std::string& fraction) {
            return kolu::DecimalDigits(n.value, decimals, negative, whole, fraction);
        },
        n.value == 0, [&] { return STR(Value(n)); }, p);
}

}  // namespace

namespace kolu {

// Integer arithmetic on the units: no step goes through a binary fraction.
bool DecimalDigits(Decimal value, int decimals, bool& negative, std::string& whole, std::string& fraction) {
    if (decimals < 0) decimals = 0;
    if (value.scale < 0 || value.scale > 18 || decimals > 18) return false;
    auto pow10 = [](int n) {
        unsigned __int128 p = 1;
        while (n-- > 0) p *= 10;
        return p;
    };
    // Works on the magnitude in 128 bits, so the most negative int64 negates without overflow.
    // Scaling by up to 10^18 more stays below 2^128.
    unsigned __int128 units = value.units < 0 ? -static_cast<__int128>(value.units) : value.units;
    if (decimals >= value.scale) {
        units *= pow10(decimals - value.scale);
    } else {
        // Dropping places rounds on the remainder: {12345, 2} at 1 decimal has d=10 and rest=5,
        // and 2*5 >= 10, so the result is 1235, that is 123.5.
        const unsigned __int128 d = pow10(value.scale - decimals), rest = units % d;
        units /= d;
        if (2 * rest >= d) ++units;  // halves away from zero
    }
    std::string digits;
    for (unsigned __int128 u = units; u > 0; u /= 10) digits.insert(digits.begin(), char('0' + int(u % 10)));
    // Pads so at least one whole digit remains: units 5 at 2 decimals gives "005", which is whole
    // "0" and fraction "05". Zero units with 0 decimals gives "0".
    if (int(digits.size()) <= decimals) digits.insert(0, size_t(decimals + 1) - digits.size(), '0');
    whole = digits.substr(0, digits.size() - size_t(decimals));
    fraction = digits.substr(digits.size() - size_t(decimals));
    // A value that rounds to zero units is not shown as negative.
    negative = value.units < 0 && units != 0;
    return true;
}

}  // namespace kolu

std::string TRANSFORM(kolu::Decimal value, std::string_view picture) {
    return TransformDigits(
        [&](int decimals, bool& negative, std::string& whole, std::string& fraction) {
            return kolu::DecimalDigits(value, decimals, negative, whole, fraction);
        },
        value.units == 0,
        [&] {
            bool negative;
            std::string whole, fraction;
            // Without a mask the value is shown at its own scale, so {12345, 2} gives "123.45" and
            // {-5, 0} gives "-5".
            kolu::DecimalDigits(value, value.scale, negative, whole, fraction);
            return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
        },
        SplitPicture(picture));
}

std::string TRANSFORM(const kolu::Value& value, std::string_view picture) {
    Picture p = SplitPicture(picture);
    switch (value.type()) {
        case kolu::Type::Text: return TransformText(value.text(), p);
        case kolu::Type::Number: return TransformNumber(value.numberInfo(), p);
        // For a date the picture is ignored and the text follows the current date format.
        case kolu::Type::Date: return DTOC(value.date());
        case kolu::Type::Logical: return value.logical() ? "T" : "F";
        // Nil, arrays and callbacks give an empty text.
        default: return "";
    }
}

// --- Texts --------------------------------------------------------------------------------------

std::string UPPER(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Upper(c);
    return r;
}

std::string LOWER(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

std::string RTRIM(std::string_view s) {
    // Only the blank character is removed, not tabs or line ends. A text made only of blanks
    // becomes "".
    size_t end = s.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

std::string LTRIM(std::string_view s) {
    size_t start = s.find_first_not_of(' ');
    return std::string(start == std::string_view::npos ? std::string_view{} : s.substr(start));
}

std::string ALLTRIM(std::string_view s) { return LTRIM(RTRIM(s)); }

// As in the language: a start of 0 is 1, a negative start counts from the end.
std::string SUBSTR(std::string_view s, long start, long count) {
    long len = long(s.size());
    // On "abcdef" a start of -3 becomes 6-3+1 = 4, giving "def". A negative start that reaches
    // past the front is clamped to 1.
    if (start < 0) start = std::max(1L, len + start + 1);
    if (start == 0) start = 1;
    // A start past the end gives "" whatever the count. A negative count, or one too large, takes
    // the rest of the text.
    if (start > len) return "";
    std::string_view rest = s.substr(start - 1);
    if (count < 0 || count >= long(rest.size())) return std::string(rest);
    return std::string(rest.substr(0, count));
}

std::string LEFT(std::string_view s, long count) {
    if (count <= 0) return "";
    return std::string(s.substr(0, size_t(count)));
}

std::string RIGHT(std::string_view s, long count) {
    if (count <= 0) return "";
    if (size_t(count) >= s.size()) return std::string(s);
    return std::string(s.substr(s.size() - size_t(count)));
}

std::string SPACE(long count) { return count > 0 ? std::string(size_t(count), ' ') : ""; }

std::string REPLICATE(std::string_view s, long count) {
    std::string r;
    // A count of zero or below gives "".
    for (long i = 0; i < count; ++i) r += s;
    return r;
}

std::string PADR(std::string_view s, long width, char fill) {
    if (width <= 0) return "";
    // A text longer than width is cut to width. PADL and PADC cut the same way, keeping the left
    // part.
    std::string r(s.substr(0, size_t(width)));
    r.append(size_t(width) - r.size(), fill);
    return r;
}

std::string PADL(std::string_view s, long width, char fill) {
    if (width <= 0) return "";
    std::string r(s.substr(0, size_t(width)));
    r.insert(0, size_t(width) - r.size(), fill);
    return r;
}

std::string PADC(std::string_view s, long width, char fill) {
    if (width <= 0) return "";
    std::string r(s.substr(0, size_t(width)));
    size_t pad = size_t(width) - r.size();
    // An odd amount of padding puts the extra fill on the right: "ab" padded to 5 gives " ab  ".
    r.insert(0, pad / 2, fill);
    r.append(pad - pad / 2, fill);
    return r;
}

std::string STRTRAN(std::string_view s, std::string_view search, std::string_view replace) {
    if (search.empty()) return std::string(s);
    std::string r;
    size_t from = 0;
    // Searching resumes after each replaced match, so matches never overlap: replacing "aa" with
    // "b" in "aaa" gives "ba".
    for (size_t at; (at = s.find(search, from)) != std::string_view::npos; from = at + search.size()) {
        r += s.substr(from, at - from);
        r += replace;
    }
    r += s.substr(from);
    return r;
}

long AT(std::string_view search, std::string_view s) {
    if (search.empty()) return 0;
    size_t at = s.find(search);
    // Positions are 1-based; 0 means not found, and an empty search is never found.
    return at == std::string_view::npos ? 0 : long(at) + 1;
}

long RAT(std::string_view search, std::string_view s) {
    if (search.empty()) return 0;
    size_t at = s.rfind(search);
    return at == std::string_view::npos ? 0 : long(at) + 1;
}

bool EMPTY(const kolu::Value& value) {
    switch (value.type()) {
        case kolu::Type::Nil: return true;
        // A text of blanks, tabs, carriage returns and line feeds counts as empty.
        case kolu::Type::Text: return value.text().find_first_not_of(" \t\r\n") == std::string::npos;
        case kolu::Type::Number: return value.num() == 0;
        case kolu::Type::Date: return value.date().empty();
        case kolu::Type::Logical: return !value.logical();
        // An array value with a null reference reads as the empty scratch array, so it counts as
        // empty.
        case kolu::Type::Array: return value.items().empty();
        case kolu::Type::Callback: return false;
    }
    // Reached only for a type value outside the enum's listed cases.
    return true;
}
