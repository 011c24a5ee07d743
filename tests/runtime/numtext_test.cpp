/*
 * Checks the runtime's text conversions: the NSTR family of number pictures, the ENSTR amount
 * pictures and exact Decimal rounding. It also covers O2A, MKSTR expression text, day and month
 * names, month lengths, Easter and holidays, and the ISTIME and ISNUMBER tests. In NSTR, ZSTR and
 * SSTR, the digits argument counts integer digits. A '.' is added for each full group of three
 * after the first, and on overflow the whole width fills with asterisks. The Z variants blank a
 * zero, and the S variants put the sign after the number unless the extra argument asks for the
 * zero to be shown. Only MkstrWritesExpressionText touches a global setting, the date format,
 * which it restores.
 */
#include <gtest/gtest.h>

#include "runtime/numtext.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

using namespace kolu;

namespace {
// Builds an expected run of n blanks so widths in the cases can be counted.
std::string Blanks(int n) { return std::string(n, ' '); }
}  // namespace

TEST(NumberFormats, WholeNumbers) {
    // Width equals digits plus separators: 12 digits with 3 separators gives 15 characters, so
    // "1.234.567" gets 6 leading blanks. A minus takes a digit place (" -1.234"). SSTR adds one
    // trailing character for the sign. Without a digits argument, a computed value uses 10, and an
    // N(w,d) field uses w-d-1 (8-2-1 = 5). A digits argument of 20 falls back to 10, and any other
    // above 15 to 15.
    struct Case { std::string got, expected; } cases[] = {
        {NSTR(Value(1234567), 12), Blanks(6) + "1.234.567"},
        {NSTR(Value(0), 12), Blanks(14) + "0"},
        {ZSTR(Value(0), 5), Blanks(6)},
        {NSTR(Value(1234.5), 4), "1.235"},
        {NSTR(Value(12345), 4), "*****"},
        {NSTR(Value(-1234), 6), " -1.234"},
        {NSTR(Value(-123), 6), "   -123"},
        {NSTR(Value(123), 3), "123"},
        {NSTR(Value(7)), Blanks(12) + "7"},                   // a computed value: 10 digits
        {NSTR(Value::number(42, 5, 0)), "    42"},             // a field N(5,0): 5 digits
        {NSTR(Value::number(42, 8, 2)), "    42"},             // a field N(8,2): 5 digits
        {NSTR(Value(1), 20), Blanks(12) + "1"},                // 20 counts as 10
        {NSTR(Value(1), 18), Blanks(18) + "1"},                // above 15 counts as 15
        {ZSTR(Value(1234), 5), " 1.234"},
        {SSTR(Value(-1234), 6), "  1.234-"},
        {SSTR(Value(1234), 6), "  1.234 "},
        {SSTR(Value(0), 3), Blanks(4)},
        {SSTR(Value(0), 3, true), "  0 "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(NumberFormats, Amounts) {
    // The digits argument less two gives the integer digits, followed by ',' and two decimals: 10
    // gives 8 digits, 2 separators and 13 characters. Rounding goes half away from zero on the
    // decimal as written, so -0.005 gives -0,01 and 2.675 gives 2,68. Five integer digits in a
    // width of 6 overflow into 8 asterisks.
    struct Case { std::string got, expected; } cases[] = {
        {ENSTR(Value(1234.5), 10), Blanks(5) + "1.234,50"},
        {ENSTR(Value(1234.5), 9), Blanks(4) + "1.234,50"},
        {ENSTR(Value::number(1234.5, 10, 2)), Blanks(4) + "1.234,50"},  // width 9 from the field
        {ENSTR(Value(1234.5)), Blanks(5) + "1.234,50"},                 // default width 10
        {ENSTR(Value(0), 10), Blanks(9) + "0,00"},
        {ENSTR(Value(-0.005), 6), "   -0,01"},
        {ENSTR(Value(2.675), 6), "    2,68"},
        {ENSTR(Value(12345.5), 6), "********"},
        {EZSTR(Value(0), 6), Blanks(8)},
        {EZSTR(Value(3), 6), "    3,00"},
        {ESSTR(Value(0), 6), Blanks(9)},
        {ESSTR(Value(0), 6, true), Blanks(4) + "0,00 "},
        {ESSTR(Value(-1234.5), 6), "1.234,50-"},
        {ESSTR(Value(1234.5), 6), "1.234,50 "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Exact decimals (the report's sums in ten-thousandths) round once, halves away from zero, up to
// the widest value the picture holds; only past it come the asterisks.
TEST(NumberFormats, ExactDecimalsRoundOnce) {
    // A case stands for units / 10^scale, printed with the given integer digits; 12 digits make a
    // 15-character field.
    struct Case {
        int64_t units;
        int scale, digits;
        const char* text;
    };
    // 1862318557634999 at scale 4 is 186231855763.4999 and stays 763, and ...5000 rounds up to
    // 764. 9999999999995000 rounds to 10^12, which needs 13 digits, so it overflows. A negative
    // number gives one digit place to the sign. -4999 shows as 0 with no minus, and -5000 as -1.
    const Case cases[] = {
        {1999997998004997, 4, 12, "199.999.799.800"},  // through a double: ...801
        {1862318557634999, 4, 12, "186.231.855.763"},  // through a double: ...764
        {1862318557635000, 4, 12, "186.231.855.764"},
        {9999999999994999, 4, 12, "999.999.999.999"},
        {9999999999995000, 4, 12, "***************"},
        {-999999999994999, 4, 12, "-99.999.999.999"},
        {-1862318557635000, 4, 12, "***************"},  // no place left for the sign
        {-4999, 4, 12, "              0"},
        {-5000, 4, 12, "             -1"},
        {0, 4, 12, "              0"},
        {12345, 1, 4, "1.235"},
        {-12345, 1, 5, "-1.235"},
        {12345, 0, 4, "*****"},
        {999999999999999, 0, 15, "999.999.999.999.999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NSTR(Decimal{c.units, c.scale}, c.digits), c.text) << c.units << " / 10^" << c.scale;
    // An @E picture rounds -123.4567 to -123,46. An empty picture prints every scale digit with
    // '.' as the point.
    EXPECT_EQ(TRANSFORM(Decimal{-1234567, 4}, "@E 9,999.99"), " -123,46");
    EXPECT_EQ(TRANSFORM(Decimal{-1234567, 4}, ""), "-123.4567");
}

TEST(Texts, O2aConvertsOnlyTheSixLetters) {
    // Only the six listed bytes change. Every other byte from 1 to 255 passes through unchanged,
    // and O2A on its own output changes nothing more.
    EXPECT_EQ(O2A("\x85\x8A\x82\x8D\x95\x97"), "àèéìòù");
    std::string all;
    for (int c = 1; c < 256; ++c)
        if (c != 0x85 && c != 0x8A && c != 0x82 && c != 0x8D && c != 0x95 && c != 0x97) all += char(c);
    EXPECT_EQ(O2A(all), all);
    EXPECT_EQ(O2A(O2A("citt\x85")), "città");
}

TEST(Texts, MkstrWritesExpressionText) {
    // MKSTR wraps text in double quotes. Each run of embedded quotes becomes a bracketed literal
    // joined by " + ", with no empty "" piece at either end. Blank or empty text gives "".
    struct Case { const char* text; const char* expected; } cases[] = {
        {"abc", R"("abc")"},
        {R"(a"b)", R"("a" + ["] + "b")"},
        {R"("ab)", R"(["] + "ab")"},
        {R"(ab")", R"("ab" + ["])"},
        {R"(")", R"(["])"},
        {R"(a""b)", R"("a" + [""] + "b")"},
        {R"("a"b")", R"(["] + "a" + ["] + "b" + ["])"},
        {R"(x] + [y)", R"("x] + [y")"},   // text that looks like the joints stays whole
        {"", R"("")"},
        {"   ", R"("")"},
    };
    for (const Case& c : cases) EXPECT_EQ(MKSTR(Value(c.text)).text(), c.expected) << c.text;

    // A date becomes a CTOD call in the current format, so the global format is saved first and
    // restored after.
    std::string format = DateFormat();
    SetDateFormat("dd/mm/yy");
    EXPECT_EQ(MKSTR(Value(MakeDate(2024, 5, 12))).text(), R"(CTOD( "12/05/24" ))");
    SetDateFormat(format);
    EXPECT_EQ(MKSTR(Value(Date{})).text(), R"("")");
    // A number field prints its declared decimals, and a plain double prints as many as it has.
    // Zero, false, nil and an empty date all give "", while true stays a logical value.
    EXPECT_EQ(MKSTR(Value::number(12.5, 10, 2)).text(), "12.50");
    EXPECT_EQ(MKSTR(Value(-3)).text(), "-3");
    EXPECT_EQ(MKSTR(Value(2.5)).text(), "2.5");      // carries no decimals, but has one
    EXPECT_EQ(MKSTR(Value(0.1)).text(), "0.1");
    EXPECT_EQ(MKSTR(Value(0)).text(), R"("")");
    EXPECT_EQ(MKSTR(Value(false)).text(), R"("")");
    EXPECT_EQ(MKSTR(Value()).text(), R"("")");
    EXPECT_TRUE(MKSTR(Value(true)).logical());
}

TEST(Calendar, NamesAndMonthLengths) {
    // CDAY and CMNT return Italian names. CMNT takes a date or a month number: 0 or an empty date
    // gives empty text, and 13 or -1 gives nil.
    EXPECT_EQ(CDAY(MakeDate(2024, 4, 1)), "Lunedì");
    EXPECT_EQ(CDAY(MakeDate(2024, 3, 31)), "Domenica");
    EXPECT_EQ(CDAY(MakeDate(2000, 1, 1)), "Sabato");
    EXPECT_EQ(CDAY(Date{}), "");
    EXPECT_EQ(CMNT(Value(MakeDate(2024, 12, 1))).text(), "Dicembre");
    EXPECT_EQ(CMNT(Value(1)).text(), "Gennaio");
    EXPECT_EQ(CMNT(Value(0)).text(), "");
    EXPECT_TRUE(CMNT(Value(0)).isText());
    EXPECT_EQ(CMNT(Value(Date{})).text(), "");
    EXPECT_TRUE(CMNT(Value(13)).isNil());
    EXPECT_TRUE(CMNT(Value(-1)).isNil());
    // MDAYS follows the Gregorian leap rule, so 2000 has a 29-day February and 1900 does not. An
    // empty date gives 0.
    EXPECT_EQ(MDAYS(MakeDate(2000, 2, 10)), 29);
    EXPECT_EQ(MDAYS(MakeDate(1900, 2, 10)), 28);
    EXPECT_EQ(MDAYS(MakeDate(2024, 12, 31)), 31);
    EXPECT_EQ(MDAYS(MakeDate(2024, 4, 1)), 30);
    EXPECT_EQ(MDAYS(Date{}), 0);
    EXPECT_TRUE(ISLEAP(Value(2000)));
    EXPECT_FALSE(ISLEAP(Value(1900)));
    EXPECT_TRUE(ISLEAP(Value(MakeDate(2024, 1, 1))));
    EXPECT_FALSE(ISLEAP(Value(2023)));
    // TTOD drops the day fraction of a Julian value, and 0 gives an empty date.
    EXPECT_EQ(TTOD(MakeDate(2024, 5, 12).julian + 0.75), MakeDate(2024, 5, 12));
    EXPECT_TRUE(TTOD(0).empty());
}

TEST(Calendar, EasterAndHolidays) {
    // The cases include the earliest possible Easter (22 March 1818) and the latest (25 April
    // 2038).
    struct Case { int year, month, day; } easter[] = {
        {2024, 3, 31}, {2025, 4, 20}, {2019, 4, 21}, {2000, 4, 23}, {1818, 3, 22}, {2038, 4, 25}, {1954, 4, 18},
    };
    for (const Case& c : easter) EXPECT_EQ(EASTER(Value(c.year)), MakeDate(c.year, c.month, c.day)) << c.year;
    // Given a date, EASTER uses that date's year.
    EXPECT_EQ(EASTER(Value(MakeDate(2024, 8, 15))), MakeDate(2024, 3, 31));

    // ISFEST counts Easter Monday, Sundays and the ten fixed days below as holidays. Saturdays
    // count unless the second argument is false; 19 March is not a holiday.
    EXPECT_TRUE(ISFEST(MakeDate(2024, 4, 1)));        // Easter Monday
    EXPECT_FALSE(ISFEST(MakeDate(2024, 4, 2)));
    EXPECT_TRUE(ISFEST(MakeDate(2024, 5, 4)));        // a Saturday
    EXPECT_FALSE(ISFEST(MakeDate(2024, 5, 4), false));
    EXPECT_TRUE(ISFEST(MakeDate(2024, 5, 5), false)); // a Sunday
    for (auto [d, m] : {std::pair{1, 1}, {6, 1}, {25, 4}, {1, 5}, {2, 6}, {15, 8}, {1, 11}, {8, 12}, {25, 12}, {26, 12}})
        EXPECT_TRUE(ISFEST(MakeDate(2025, m, d), false)) << d << "/" << m;
    EXPECT_FALSE(ISFEST(MakeDate(2025, 3, 19), false));
    EXPECT_FALSE(ISFEST(Date{}));
}

TEST(Texts, TimeAndNumberTests) {
    // Hours must be below 24 and minutes and seconds below 60, and a blank inside a field or a
    // trailing blank fails. Letters, an empty text and a two-part "12:30" still pass.
    struct Case { const char* text; bool expected; } times[] = {
        {"23:59:59", true}, {"24:00:00", false}, {"12:5 :00", false}, {"ab:cd:ef", true},
        {"12:60:00", false}, {"12:00:60", false}, {"00:00:00", true}, {"", true}, {"12:30", true},
        {"12:30:00 ", false},
    };
    for (const Case& c : times) EXPECT_EQ(ISTIME(c.text), c.expected) << c.text;
    // ISNUMBER accepts only digits and an empty text: a sign, point or blank fails.
    EXPECT_TRUE(ISNUMBER("0123456789"));
    EXPECT_TRUE(ISNUMBER(""));
    EXPECT_FALSE(ISNUMBER("12 "));
    EXPECT_FALSE(ISNUMBER("-1"));
    EXPECT_FALSE(ISNUMBER("1.5"));
}
