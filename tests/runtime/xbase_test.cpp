/*
 * Checks Julian-day dates, DTOS/STOD, CTOD/DTOC, STR, VAL, TRANSFORM pictures, the text helpers
 * and EMPTY. Tests that change the global date format or epoch run under DateSettings, which saves
 * both before the test and restores them after. Later tests therefore see the settings they
 * started with.
 */
#include <gtest/gtest.h>

#include "runtime/settings.h"
#include "runtime/xbase.h"

using namespace kolu;

namespace {

// Runs a test under a date format and epoch and restores the previous ones.
class DateSettings : public ::testing::Test {
protected:
    // The comma operator saves both settings in one statement, and TearDown restores them in the
    // same way.
    void SetUp() override { format_ = DateFormat(), epoch_ = Epoch(); }
    void TearDown() override { SetDateFormat(format_), SetEpoch(epoch_); }
    std::string format_;
    int epoch_ = 0;
};

}  // namespace

TEST(Dates, JulianDayNumbersRoundTrip) {
    // A Date holds its Julian day number (1 Jan 2000 is 2451545). MakeDate returns an empty Date
    // for any impossible day or month.
    EXPECT_EQ(MakeDate(2000, 1, 1).julian, 2451545);
    EXPECT_EQ(MakeDate(1900, 2, 29), Date{});  // not a leap year
    EXPECT_NE(MakeDate(2000, 2, 29), Date{});
    EXPECT_EQ(MakeDate(2024, 13, 1), Date{});
    EXPECT_EQ(MakeDate(2024, 4, 31), Date{});
    EXPECT_EQ(MakeDate(2024, 3, 1).julian - MakeDate(2024, 2, 28).julian, 2);
    // Splitting the 28th of every month across years 1 to 9999 must give back the same year, month
    // and day.
    for (int y : {1, 1582, 1899, 1900, 1999, 2000, 2024, 2079, 9999}) {
        for (int m = 1; m <= 12; ++m) {
            int yy, mm, dd;
            SplitDate(MakeDate(y, m, 28), yy, mm, dd);
            EXPECT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + 28);
        }
    }
    int y = 1, m = 1, d = 1;
    // Splitting an empty date sets all three outputs to 0.
    SplitDate(Date{}, y, m, d);
    EXPECT_EQ(y + m + d, 0);
}

TEST(Dates, DtosAndStod) {
    // DTOS writes yyyymmdd, or eight blanks for an empty date. STOD turns blanks, a wrong length,
    // separators or an impossible day into an empty date.
    EXPECT_EQ(DTOS(MakeDate(2024, 5, 12)), "20240512");
    EXPECT_EQ(DTOS(Date{}), "        ");
    EXPECT_EQ(STOD("20240512"), MakeDate(2024, 5, 12));
    EXPECT_EQ(STOD("        "), Date{});
    EXPECT_EQ(STOD("20240231"), Date{});
    EXPECT_EQ(STOD("2024051"), Date{});
    EXPECT_EQ(STOD("2024-5-1"), Date{});
}

TEST_F(DateSettings, TwoDigitYearsFollowTheEpoch) {
    SetDateFormat("dd/mm/yy");
    // With epoch 1980, a two-digit year below 80 goes to 20yy and any other to 19yy, so "79" gives
    // 2079 and "80" gives 1980. Single-digit fields are accepted. A day of 00, a missing year or
    // an empty text gives an empty date.
    SetEpoch(1980);
    struct Case { const char* text; int y, m, d; } cases[] = {
        {"31/12/79", 2079, 12, 31}, {"01/01/80", 1980, 1, 1}, {"12/05/24", 2024, 5, 12},
        {"31/12/99", 1999, 12, 31}, {"01/01/00", 2000, 1, 1}, {"1/2/3", 2003, 2, 1},
        {"29/02/2100", 0, 0, 0},    // four digits are taken as they stand (2100 is no leap year)
        {"29/02/2000", 2000, 2, 29}, {"31/02/24", 0, 0, 0}, {"  /  /  ", 0, 0, 0}, {"", 0, 0, 0},
        {"00/01/24", 0, 0, 0},      {"12/05/", 0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CTOD(c.text), MakeDate(c.y, c.m, c.d)) << c.text;
    // With epoch 1900, the same "79" lands in 1979.
    SetEpoch(1900);
    EXPECT_EQ(CTOD("31/12/79"), MakeDate(1979, 12, 31));
}

TEST_F(DateSettings, DtocFollowsFormatAndCentury) {
    Date d = MakeDate(2024, 5, 2);
    // A yyyy format turns Century on. SetCentury(false) rewrites the format to yy and true
    // restores yyyy. An empty date keeps the separators at the format's width.
    SetDateFormat("dd/mm/yyyy");
    EXPECT_TRUE(Century());
    EXPECT_EQ(DTOC(d), "02/05/2024");
    EXPECT_EQ(DTOC(Date{}), "  /  /    ");
    SetCentury(false);
    EXPECT_EQ(DateFormat(), "dd/mm/yy");
    EXPECT_EQ(DTOC(d), "02/05/24");
    EXPECT_EQ(DTOC(Date{}), "  /  /  ");
    EXPECT_EQ(CTOD(DTOC(d)), d);
    SetCentury(true);
    EXPECT_EQ(DateFormat(), "dd/mm/yyyy");
    // Format letters are accepted in upper case, and CTOD reads the same layout back.
    SetDateFormat("YYYY.MM.DD");
    EXPECT_EQ(DTOC(d), "2024.05.02");
    EXPECT_EQ(CTOD("2024.05.02"), d);
}

TEST(Numbers, Str) {
    // A width of -1 uses 10, or an N field's own width. A field of width 0 uses 10 plus point and
    // decimals, giving 13. A width alone means no decimals, with halves rounded away from zero
    // (12.5 to 13, -12.5 to -13). A value shown as zero loses its minus. 99.999 rounds to 100.00,
    // six characters, which overflows width 5. Text gives "".
    struct Case { Value v; int width, decimals; const char* expected; } cases[] = {
        {Value(7), -1, -1, "         7"},
        {Value::number(12.5, 10, 2), -1, -1, "     12.50"},
        {Value::number(12.5, 0, 2), -1, -1, "        12.50"},  // default width 10 + point + decimals
        {Value(12.5), 5, -1, "   13"},                         // a width alone means no decimals
        {Value(-12.5), 5, -1, "  -13"},
        {Value(2.675), 6, 2, "  2.68"},                        // rounded as the decimal it was written as
        {Value(-2.675), 6, 2, " -2.68"},
        {Value(0.5), 4, 2, "0.50"},
        {Value(-0.001), 5, 2, " 0.00"},                        // no minus for a value shown as zero
        {Value(12345), 4, 0, "****"},
        {Value(99.999), 5, 2, "*****"},                        // rounding carries it past the width
        {Value(1e20), 22, 0, " 100000000000000000000"},
        {Value("12"), 5, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(STR(c.v, c.width, c.decimals), c.expected) << c.v.num() << " " << c.width;
}

TEST(Numbers, Val) {
    // VAL skips leading blanks, takes a sign, digits and one point, and stops at the first other
    // character. A ',' ends the number, and no digits gives 0.
    struct Case { const char* text; double expected; } cases[] = {
        {"12.50", 12.5}, {"  -3", -3}, {"+4.5x", 4.5}, {"1.2.3", 1.2}, {"", 0}, {"abc", 0}, {"1,5", 1}, {".5", 0.5},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(VAL(c.text), c.expected) << c.text;
}

TEST_F(DateSettings, TransformWithEveryPictureTheFormsUse) {
    SetDateFormat("dd/mm/yy");
    // @E swaps '.' and ',' in the output, and the output width is the mask's length ("999,999.99"
    // is 10). A minus needs a free place, a leading 9 or an unused separator, or the whole field
    // overflows. On text, a literal in the mask replaces a text character, and output stops when
    // the text ends ("12345678" gives "12/45/78"). A date first becomes DTOC text. "@9" with no
    // mask formats as STR does.
    struct Case { Value v; const char* picture; const char* expected; } cases[] = {
        {Value("abc x1 \xE8"), "@!", "ABC X1 \xE8"},
        {Value(1234.5), "@E 999,999.99", "  1.234,50"},
        {Value(0), "@E 999,999.99", "      0,00"},
        {Value(-5.2), "@E 999,999.99", "     -5,20"},
        {Value(-12345.5), "@E 999,999.99", "-12.345,50"},
        {Value(999999.99), "@E 999,999.99", "999.999,99"},
        {Value(1234567), "@E 999,999.99", "**********"},
        {Value(-999999), "@E 999,999.99", "**********"},      // no place left for the sign
        {Value(12345.678), "@E 99,999.99", "12.345,68"},
        {Value(0.5), "@E 99,999.99", "     0,50"},
        {Value(999.995), "@E 9,999.99", "1.000,00"},
        {Value(-1.5), "@E 9,999.99", "   -1,50"},
        {Value(12.3), "@E 999.99", " 12,30"},
        {Value(1000), "@E 999.99", "******"},
        {Value(1234), "@E 9,999", "1.234"},
        {Value(-123), "@E 9,999", " -123"},                   // the sign takes the unused separator's place
        {Value(-1234), "@E 9,999", "*****"},
        {Value(999), "@E 9,999", "  999"},
        {Value(12.5), "@E 999", " 13"},
        {Value(-99), "@E 999", "-99"},
        {Value(5), "99", " 5"},
        {Value(-5), "99", "-5"},
        {Value(100), "99", "**"},
        {Value(1234.5), "99", "**"},
        {Value::number(12.5, 10, 2), "@9", "     12.50"},     // no mask: as STR formats it
        {Value::number(1234, 6, 0), "@9", "  1234"},
        {Value(7), "@9", "         7"},
        {Value(0), "@Z 999", "   "},
        {Value(0), "@ZE 9,999.99", "        "},
        {Value(1234.5), "@E 999999.99", "  1234,50"},        // the focus picture: no separators
        {Value("12345678"), "99/99/9999", "12/45/78"},
        {Value("abc"), "X!X", "aBc"},
        {Value("abcdef"), "@! XXX", "ABC"},
        {Value(MakeDate(2024, 5, 12)), "99/99/9999", "12/05/24"},
        {Value(Date{}), "", "  /  /  "},
        {Value(true), "", "T"},
        {Value(false), "@!", "F"},
        {Value(), "@!", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRANSFORM(c.v, c.picture), c.expected) << c.picture << " " << c.v.num();
}

TEST(Texts, TrimPadAndSearch) {
    // UPPER and LOWER change only ASCII letters.
    EXPECT_EQ(UPPER("abc\xE8z"), "ABC\xE8Z");
    EXPECT_EQ(LOWER("ABC\xC8Z"), "abc\xC8z");
    EXPECT_EQ(ALLTRIM("  a b  "), "a b");
    EXPECT_EQ(RTRIM("  a  "), "  a");
    EXPECT_EQ(LTRIM("  a  "), "a  ");
    EXPECT_EQ(RTRIM("   "), "");
    // SUBSTR treats start 0 as 1, counts a negative start from the end, and returns "" past the
    // end.
    EXPECT_EQ(SUBSTR("abcdef", 2, 3), "bcd");
    EXPECT_EQ(SUBSTR("abcdef", 0, 2), "ab");
    EXPECT_EQ(SUBSTR("abcdef", -2), "ef");
    EXPECT_EQ(SUBSTR("abcdef", 7), "");
    EXPECT_EQ(SUBSTR("abcdef", 5, 10), "ef");
    EXPECT_EQ(LEFT("abc", 5), "abc");
    EXPECT_EQ(LEFT("abc", -1), "");
    EXPECT_EQ(RIGHT("abc", 2), "bc");
    EXPECT_EQ(SPACE(3), "   ");
    EXPECT_EQ(SPACE(-3), "");
    EXPECT_EQ(REPLICATE("ab", 3), "ababab");
    // PADR and PADL truncate longer text, and PADC puts the odd extra pad on the right.
    EXPECT_EQ(PADR("abc", 5, '.'), "abc..");
    EXPECT_EQ(PADR("abcdef", 3), "abc");
    EXPECT_EQ(PADL("abc", 5), "  abc");
    EXPECT_EQ(PADL("abcdef", 3), "abc");
    EXPECT_EQ(PADC("ab", 5, '*'), "*ab**");
    // STRTRAN replaces with "" by default, leaves text unchanged for an empty search, and does not
    // rescan inserted text, so "aaa" becomes six a's.
    EXPECT_EQ(STRTRAN("a,b,,c", ","), "abc");
    EXPECT_EQ(STRTRAN("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(STRTRAN("abc", ""), "abc");
    // AT and RAT return 1-based positions, and 0 when the search text is absent or empty.
    EXPECT_EQ(AT("b", "abcb"), 2);
    EXPECT_EQ(RAT("b", "abcb"), 4);
    EXPECT_EQ(AT("x", "abc"), 0);
    EXPECT_EQ(AT("", "abc"), 0);
}

TEST(Texts, Empty) {
    // EMPTY holds for nil, text made only of blanks, tabs, CR and LF, zero, an empty date, false
    // and an empty array. An array holding one nil is not empty.
    EXPECT_TRUE(EMPTY(Value()));
    EXPECT_TRUE(EMPTY(Value("  \t\r\n")));
    EXPECT_FALSE(EMPTY(Value(" x")));
    EXPECT_TRUE(EMPTY(Value(0)));
    EXPECT_FALSE(EMPTY(Value(0.01)));
    EXPECT_TRUE(EMPTY(Value(Date{})));
    EXPECT_TRUE(EMPTY(Value(false)));
    EXPECT_TRUE(EMPTY(Value::array()));
    EXPECT_FALSE(EMPTY(Value::array({Value()})));
}
