// The xBase language's own functions that the system and the evaluator rely on. Texts are
// Windows-1252 bytes; lengths and positions count bytes (positions are 1-based, as the language has them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/value.h"

// Dates: Julian day numbers (1 January 2000 is 2451545), 0 the empty date.
kolu::Date MakeDate(int year, int month, int day);  // the empty date when impossible
void SplitDate(kolu::Date date, int& year, int& month, int& day);  // 0, 0, 0 for the empty date
std::string DTOS(kolu::Date date);          // "YYYYMMDD", eight blanks for the empty date
kolu::Date STOD(std::string_view text);      // the empty date for blanks or a bad text
std::string DTOC(kolu::Date date);          // in the current date format
kolu::Date CTOD(std::string_view text);      // in the current date format and epoch
kolu::Date DATE();                           // today

// Numbers. STR: width below 0 takes the number's width (or 10, plus the decimals and their point);
// decimals below 0 take the number's decimals when no width is given, else 0, as in the language.
// A number that does not fit the width gives width asterisks. Halves round away from zero.
std::string STR(const kolu::Value& number, int width = -1, int decimals = -1);
// Leading blanks, a sign, digits and one point; reading stops at the first other character.
double VAL(std::string_view text);
// The picture formatter: an optional function part ("@" up to the first blank: "!", "E", "Z", "9")
// and a mask. Texts: one character per mask position; numbers: right-aligned in the mask, "*..."
// when they do not fit, as STR without a mask; dates: DTOC; logicals: "T" or "F".
std::string TRANSFORM(const kolu::Value& value, std::string_view picture);

namespace kolu {
// An exact decimal number: units of 10 to the power of minus scale (0 to 18), as the report keeps
// its sums; formatted without passing through a binary fraction.
struct Decimal {
    int64_t units = 0;
    int scale = 0;
};
}  // namespace kolu
// The picture formatter for an exact decimal: as for a number, rounded once, halves away from zero.
std::string TRANSFORM(kolu::Decimal value, std::string_view picture);

namespace kolu {
// The plain decimal text of a number with the decimals given ("-" only when the rounded value is
// not zero); "*" for infinities and NaN.
std::string FixedText(double value, int decimals);
// The digits of |value| rounded to decimals places: false for infinities and NaN.
bool DecimalDigits(double value, int decimals, bool& negative, std::string& whole, std::string& fraction);
// The same for an exact decimal; false for a scale or decimals past 18.
bool DecimalDigits(Decimal value, int decimals, bool& negative, std::string& whole, std::string& fraction);
}  // namespace kolu

// Texts. Case mapping covers the ASCII letters; trimming removes blanks.
std::string UPPER(std::string_view s);
std::string LOWER(std::string_view s);
std::string ALLTRIM(std::string_view s);
std::string RTRIM(std::string_view s);
std::string LTRIM(std::string_view s);
std::string SUBSTR(std::string_view s, long start, long count = -1);
std::string LEFT(std::string_view s, long count);
std::string RIGHT(std::string_view s, long count);
std::string SPACE(long count);
std::string REPLICATE(std::string_view s, long count);
std::string PADR(std::string_view s, long width, char fill = ' ');
std::string PADL(std::string_view s, long width, char fill = ' ');
std::string PADC(std::string_view s, long width, char fill = ' ');
std::string STRTRAN(std::string_view s, std::string_view search, std::string_view replace = "");
long AT(std::string_view search, std::string_view s);
long RAT(std::string_view search, std::string_view s);
bool EMPTY(const kolu::Value& value);
