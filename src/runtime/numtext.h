// The general library's number formats, calendar functions and small text tests. Pure: no state,
// no errors.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value.h"
#include "runtime/xbase.h"

// Whole numbers in d integer positions grouped by three ("." between groups), right-aligned.
// Digits below 0: the integer width the value carries (10 for values not read from a field);
// exactly 20 counts as 10, above 15 as 15. NSTR shows 0 as "0", ZSTR as blanks; SSTR formats the
// absolute value and adds a blank or "-" at the end, and shows 0 as blanks unless showZero.
std::string NSTR(const kolu::Value& value, int digits = -1);
// NSTR of an exact decimal, in d integer positions (as above for 20 and above 15).
std::string NSTR(kolu::Decimal value, int digits);
std::string ZSTR(const kolu::Value& value, int digits = -1);
std::string SSTR(const kolu::Value& value, int digits = -1, bool showZero = false);

// Amounts with two decimals ("," before them): width counts the integer digits and the decimals.
// Width below 0: 10 for values carrying an integer width of 10, else that integer width + 2.
std::string ENSTR(const kolu::Value& value, int width = -1);
std::string EZSTR(const kolu::Value& value, int width = -1);
std::string ESSTR(const kolu::Value& value, int width = -1, bool showZero = false);

// DOS code page 850 accented letters to their Windows-1252 forms (the six Italian ones).
std::string O2A(std::string_view text);

// A value written as expression text the evaluator reads back as that value: texts quoted, dates
// as CTOD( "..." ), numbers plain, empty values as "" (two double quotes). Other values (true, arrays)
// are returned unchanged.
kolu::Value MKSTR(const kolu::Value& value);

std::string CDAY(kolu::Date date);             // Italian day name; "" for the empty date
kolu::Value CMNT(const kolu::Value& month);    // Italian month name of a date or a month number
int MDAYS(kolu::Date date);                    // days of the date's month; 0 for the empty date
kolu::Date EASTER(const kolu::Value& year);    // Easter Sunday of a year (or of a date's year)
bool ISFEST(kolu::Date date, bool saturdays = true);  // Italian public holiday, Sunday or Saturday
bool ISLEAP(const kolu::Value& year);          // Gregorian leap year (of a year or a date)
// The date of a date-time held as a Julian day number with the time of day as its fraction.
kolu::Date TTOD(double dateTime);
bool ISTIME(std::string_view text);            // "hh:mm:ss" with a valid time and no blank
bool ISNUMBER(std::string_view text);          // only digits 0-9 (true for "")
