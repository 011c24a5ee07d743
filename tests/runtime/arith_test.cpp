/*
 * Exercises Arith, Negate and Compare on Values. Every test runs under a fixture whose error
 * handler records each raised ErrorObject in errors_ and returns answer_ as the failed operation's
 * result. A test checks both the returned Value and errors_. An unexpected error therefore shows
 * up as a non-empty errors_ even when the result happens to match. Assigning answer_ before a
 * failing call decides what that call returns.
 */
#include <gtest/gtest.h>

#include "runtime/arith.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

using namespace kolu;

namespace {

// Installs a handler that records the errors and answers with a fixed value.
class RecordingHandler : public ::testing::Test {
protected:
    // The lambda captures this and reads answer_ only when an error is raised, so a test can
    // change answer_ between calls and each later error takes the new value.
    void SetUp() override {
        handler_.install([this](ErrorObject& e) {
            errors_.push_back(e);
            return answer_;
        });
    }
    // Destroying an ErrorHandlerScope uninstalls its handler; value_test shows a raise after
    // reset() throwing Unhandled. This scope keeps the handler for the fixture's lifetime.
    ErrorHandlerScope handler_;
    std::vector<ErrorObject> errors_;
    Value answer_ = Value(0);
};

}  // namespace

TEST_F(RecordingHandler, NumbersCarryTheirDecimals) {
    // Add and Sub keep the larger decimals count (1.25 against Value(2) gives 2). Mul adds the
    // counts (1 + 2 = 3). Div gives 2 decimals for a fractional quotient (10/4 = 2.5) and 0 for a
    // whole one (10/2 = 5). Mod takes the dividend's sign (-7 % 3 = -1).
    struct Case { ArithOp op; Value a, b; double value; int decimals; } cases[] = {
        {ArithOp::Add, Value::number(1.25, 5, 2), Value(2), 3.25, 2},
        {ArithOp::Sub, Value::number(1.5, 5, 1), Value::number(0.25, 5, 2), 1.25, 2},
        {ArithOp::Mul, Value::number(1.5, 5, 1), Value::number(0.25, 5, 2), 0.375, 3},
        {ArithOp::Div, Value(10), Value(4), 2.5, 2},
        {ArithOp::Div, Value(10), Value(2), 5, 0},
        {ArithOp::Mod, Value(-7), Value(3), -1, 0},
        {ArithOp::Pow, Value(2), Value(10), 1024, 0},
    };
    for (const Case& c : cases) {
        Value r = Arith(c.op, c.a, c.b);
        EXPECT_DOUBLE_EQ(r.num(), c.value);
        EXPECT_EQ(r.numberInfo().decimals, c.decimals);
    }
    // A valid operand pair must reach the handler zero times.
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(Negate(Value::number(2.5, 6, 1)).num(), -2.5);
}

// With a zero divisor, both Div and Mod raise EG_ZERODIV and return whatever the handler answers
// instead of a computed value.
TEST_F(RecordingHandler, DivisionByZeroTakesTheHandlersAnswer) {
    answer_ = Value(0);
    EXPECT_EQ(Arith(ArithOp::Div, Value(5), Value(0)).num(), 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].GenCode, EG_ZERODIV);
    EXPECT_EQ(errors_[0].SubSystem, "BASE");
    EXPECT_EQ(errors_[0].Operation, "/");
    // Switching answer_ to 42 proves the result comes from the handler, not from a built-in zero.
    answer_ = Value(42);
    EXPECT_EQ(Arith(ArithOp::Mod, Value(5), Value(0)).num(), 42);
    EXPECT_EQ(errors_.back().GenCode, EG_ZERODIV);
    EXPECT_EQ(errors_.back().Operation, "%");
}

TEST_F(RecordingHandler, TextsAndDates) {
    EXPECT_EQ(Arith(ArithOp::Add, Value("ab "), Value("cd")).text(), "ab cd");
    // Sub on texts joins them with the left operand's trailing blanks moved to the end: "ab  " -
    // "cd" gives "abcd  ".
    EXPECT_EQ(Arith(ArithOp::Sub, Value("ab  "), Value("cd")).text(), "abcd  ");
    Date d = MakeDate(2024, 2, 28);
    // Adding days works with the date on either side and crosses the 2024 leap day: 28 Feb + 2 is
    // 1 Mar. Going back 59 days gives 28 days to 31 Jan, then 31 days to 31 Dec 2023.
    EXPECT_EQ(Arith(ArithOp::Add, Value(d), Value(2)).date(), MakeDate(2024, 3, 1));
    EXPECT_EQ(Arith(ArithOp::Add, Value(2), Value(d)).date(), MakeDate(2024, 3, 1));
    EXPECT_EQ(Arith(ArithOp::Sub, Value(d), Value(59)).date(), MakeDate(2023, 12, 31));
    // Date minus date gives a day count: 2024 is a leap year, so the span is 366.
    EXPECT_EQ(Arith(ArithOp::Sub, Value(MakeDate(2025, 1, 1)), Value(MakeDate(2024, 1, 1))).num(), 366);
    // An empty date plus a number stays empty and raises nothing.
    EXPECT_TRUE(Arith(ArithOp::Add, Value(Date{}), Value(1)).date().empty());
    EXPECT_TRUE(errors_.empty());
    // Each mismatched pair raises EG_ARG and yields answer_. Number minus date counts as a
    // mismatch even though date minus number is allowed.
    answer_ = Value("substituted");
    EXPECT_EQ(Arith(ArithOp::Add, Value("a"), Value(1)).text(), "substituted");
    EXPECT_EQ(Arith(ArithOp::Mul, Value("a"), Value("b")).text(), "substituted");
    EXPECT_EQ(Arith(ArithOp::Sub, Value(1), Value(d)).text(), "substituted");
    ASSERT_EQ(errors_.size(), 3u);
    EXPECT_EQ(errors_[0].GenCode, EG_ARG);
    EXPECT_EQ(errors_[0].Operation, "+");
}

TEST_F(RecordingHandler, Comparisons) {
    // Text Equal compares only up to the right text's length, so an empty right text equals
    // anything. ExactEqual needs the same length, trailing blanks included. NotEqual negates the
    // prefix Equal. Less and Greater see "abc" and "ab" as equal, so Greater is false and
    // GreaterEqual true. N(10,2) 2 equals whole 2. Nil equals only nil, with no error.
    struct Case { CompareOp op; Value a, b; bool expected; } cases[] = {
        {CompareOp::Equal, Value("abc"), Value("ab"), true},       // up to the right text's length
        {CompareOp::Equal, Value("ab"), Value("abc"), false},
        {CompareOp::Equal, Value("abc"), Value(""), true},
        {CompareOp::ExactEqual, Value("abc"), Value("ab"), false},
        {CompareOp::ExactEqual, Value("ab "), Value("ab"), false},
        {CompareOp::ExactEqual, Value("ab"), Value("ab"), true},
        {CompareOp::NotEqual, Value("abc"), Value("ab"), false},
        {CompareOp::Less, Value("ab"), Value("abc"), true},
        {CompareOp::Greater, Value("abc"), Value("ab"), false},
        {CompareOp::GreaterEqual, Value("abc"), Value("ab"), true},
        {CompareOp::Less, Value("Z"), Value("\xE8"), true},        // bytes compare unsigned
        {CompareOp::Less, Value(1), Value(2), true},
        {CompareOp::Equal, Value::number(2, 10, 2), Value(2), true},
        {CompareOp::LessEqual, Value(MakeDate(2024, 1, 1)), Value(MakeDate(2023, 1, 1)), false},
        {CompareOp::Less, Value(false), Value(true), true},
        {CompareOp::Equal, Value(), Value(), true},
        {CompareOp::Equal, Value(), Value(1), false},
        {CompareOp::NotEqual, Value("x"), Value(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Compare(c.op, c.a, c.b).logical(), c.expected) << c.a.text() << " " << int(c.op);
    EXPECT_TRUE(errors_.empty());
    // ExactEqual on arrays compares identity: the same array matches itself, but two distinct
    // empty arrays do not.
    Value arr = Value::array();
    EXPECT_TRUE(Compare(CompareOp::ExactEqual, arr, arr).logical());
    EXPECT_FALSE(Compare(CompareOp::ExactEqual, arr, Value::array()).logical());
    // Comparing text with a number raises EG_ARG with Operation "<", and the handler's true
    // becomes the result.
    answer_ = Value(true);
    EXPECT_TRUE(Compare(CompareOp::Less, Value("1"), Value(1)).logical());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].GenCode, EG_ARG);
    EXPECT_EQ(errors_[0].Operation, "<");
}
