// The value conversions of a table rebuild.
#include <gtest/gtest.h>

#include "core/createdb.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

using namespace kolu;

namespace {

// Saves the date format and epoch when built and restores them when destroyed. In between it sets
// dd/mm/yy with epoch 1980, so the date cases read "07/03/24" as 7 March 2024 and show that date
// back the same way.
struct DateFormatScope {
    std::string format = DateFormat();
    int epoch = Epoch();
    DateFormatScope() { SetDateFormat("dd/mm/yy"), SetEpoch(1980); }
    ~DateFormatScope() { SetDateFormat(format), SetEpoch(epoch); }
};

// Prefixes the type letter to the value's text, so one string comparison checks both the type a
// conversion gave and its value. Numbers get four decimals, so 12.5 becomes "N:12.5000". An empty
// date shows as eight spaces. Any other type gives "?", which matches no expected text.
std::string Show(const Value& v) {
    switch (v.valtype()) {
        case 'C': return "C:" + v.text();
        case 'N': return "N:" + FixedText(v.num(), 4);
        case 'D': return "D:" + DTOS(v.date());
        case 'L': return v.logical() ? "L:T" : "L:F";
        default: return "?";
    }
}

// One conversion: the value, the field row it is read from and the one it is written to (name,
// type letter, width, decimals), and the Show text expected back.
struct Case {
    const char* name;
    Value value;
    FieldRow from, to;
    const char* expected;
};

}  // namespace

TEST(Convdato, EveryLineOfTheTable) {
    DateFormatScope dates;
    const Date d = MakeDate(2024, 3, 7);
    // The widths matter. A result that does not fit the target width becomes zero: "123456" into a
    // width-4 number, or 1234.5 into 5,2. Narrowing rounds half away from zero, so -2.25 at one
    // decimal gives -2.3.
    const Case cases[] = {
        {"C to M trims", Value("abc   "), {"F", 'C', 6, 0}, {"F", 'M', 10, 0}, "C:abc"},
        {"C to D in the date format", Value("07/03/24"), {"F", 'C', 8, 0}, {"F", 'D', 8, 0}, "D:20240307"},
        {"C to D falls back to YYYYMMDD", Value(" 20240307x"), {"F", 'C', 10, 0}, {"F", 'D', 8, 0}, "D:20240307"},
        {"C to D unreadable", Value("hello"), {"F", 'C', 5, 0}, {"F", 'D', 8, 0}, "D:        "},
        {"C to N Italian form", Value("12,5"), {"F", 'C', 10, 0}, {"F", 'N', 6, 2}, "N:12.5000"},
        {"C to N thousands", Value("1.234,56"), {"F", 'C', 10, 0}, {"F", 'N', 9, 2}, "N:1234.5600"},
        {"C to N plain point", Value("12.5"), {"F", 'C', 10, 0}, {"F", 'N', 6, 1}, "N:12.5000"},
        {"C to N too wide", Value("123456"), {"F", 'C', 10, 0}, {"F", 'N', 4, 0}, "N:0.0000"},
        {"C to L empty", Value("   "), {"F", 'C', 3, 0}, {"F", 'L', 1, 0}, "L:F"},
        {"C to L .f.", Value(".f. "), {"F", 'C', 4, 0}, {"F", 'L', 1, 0}, "L:F"},
        {"C to L other", Value("NO"), {"F", 'C', 2, 0}, {"F", 'L', 1, 0}, "L:T"},
        {"D to N", Value(d), {"F", 'D', 8, 0}, {"F", 'N', 8, 0}, "N:20240307.0000"},
        {"D to N does not fit", Value(d), {"F", 'D', 8, 0}, {"F", 'N', 6, 0}, "N:0.0000"},
        {"D to N empty", Value(Date{}), {"F", 'D', 8, 0}, {"F", 'N', 8, 0}, "N:0.0000"},
        {"D to L", Value(d), {"F", 'D', 8, 0}, {"F", 'L', 1, 0}, "L:T"},
        {"N to L zero", Value::number(0, 5, 0), {"F", 'N', 5, 0}, {"F", 'L', 1, 0}, "L:F"},
        {"N to N widened", Value::number(9999.99, 6, 2), {"F", 'N', 6, 2}, {"F", 'N', 7, 2}, "N:9999.9900"},
        {"N to N narrowed keeps", Value::number(99.5, 6, 2), {"F", 'N', 6, 2}, {"F", 'N', 4, 1}, "N:99.5000"},
        {"N to N narrowed overflows", Value::number(1234.5, 7, 2), {"F", 'N', 7, 2}, {"F", 'N', 5, 2}, "N:0.0000"},
        {"N to N rounds half away", Value::number(-2.25, 6, 2), {"F", 'N', 6, 2}, {"F", 'N', 5, 1}, "N:-2.3000"},
        {"M to C joins lines", Value("a\r\nb"), {"F", 'M', 10, 0}, {"F", 'C', 10, 0}, "C:a b"},
        {"D to C dd/mm/yy", Value(d), {"F", 'D', 8, 0}, {"F", 'C', 10, 0}, "C:07/03/24"},
        {"D to C empty", Value(Date{}), {"F", 'D', 8, 0}, {"F", 'C', 10, 0}, "C:        "},
        {"N to C old width", Value::number(12.5, 6, 2), {"F", 'N', 6, 2}, {"F", 'C', 10, 0}, "C:12.50"},
        {"N to C zero", Value::number(0, 6, 2), {"F", 'N', 6, 2}, {"F", 'C', 10, 0}, "C:"},
        {"L to C", Value(true), {"F", 'L', 1, 0}, {"F", 'C', 3, 0}, "C:.T."},
        {"L to C false", Value(false), {"F", 'L', 1, 0}, {"F", 'C', 3, 0}, "C:"},
        {"N to D", Value::number(20240307, 8, 0), {"F", 'N', 8, 0}, {"F", 'D', 8, 0}, "D:20240307"},
        {"L to D", Value(true), {"F", 'L', 1, 0}, {"F", 'D', 8, 0}, "D:        "},
        {"L to N", Value(true), {"F", 'L', 1, 0}, {"F", 'N', 2, 0}, "N:1.0000"},
        {"same type unchanged", Value("long text"), {"F", 'C', 9, 0}, {"F", 'C', 4, 0}, "C:long text"},
    };
    // The case name goes into the failure message, so a mismatch names its line of the table.
    for (const auto& c : cases) EXPECT_EQ(Show(CONVDATO(c.value, c.from, c.to)), c.expected) << c.name;
}

// Only text with a comma is rewritten: its points are dropped and the comma becomes a point. "1.5"
// has no comma and comes back as it was.
TEST(Convdato, AdjnumOnlyRewritesTextsWithAComma) {
    EXPECT_EQ(ADJNUM("1.234.567,89"), "1234567.89");
    EXPECT_EQ(ADJNUM("1.5"), "1.5");
    EXPECT_EQ(ADJNUM("-0,5"), "-0.5");
}
