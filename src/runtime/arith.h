// The language's operators on values, for the expression evaluator. Operands of types an operator
// does not take raise an argument error, and a division by zero raises the zero-divisor error;
// both go through the installed handler, whose answer becomes the operator's result.
#pragma once

#include <string_view>

#include "runtime/value.h"

namespace kolu {

enum class ArithOp { Add, Sub, Mul, Div, Mod, Pow };

// Numbers: + - * / % (remainder with the dividend's sign) and ** (power); the result carries the
// decimals the language gives it (the larger of the two for + and -, their sum for *, at least
// two for / and ** unless the result is whole). Texts: + joins, - joins and moves the left text's
// trailing blanks to the end. Dates: date + number, number + date and date - number give a date
// (an empty date stays empty); date - date gives the days between them.
Value Arith(ArithOp op, const Value& a, const Value& b);
Value Negate(const Value& a);

enum class CompareOp { Equal, ExactEqual, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// A logical, or the handler's answer when the types cannot be compared. Texts compare byte by
// byte; "=" and the orderings look only as far as the right text reaches (so "abc" = "ab" and
// anything = ""), "==" compares the whole texts. Dates, numbers and logicals (false before true)
// compare by value; no value equals only no value; arrays and callbacks take "==" only (the same
// one).
Value Compare(CompareOp op, const Value& a, const Value& b);

// The text comparison of Compare: negative, 0 or positive.
int CompareTexts(std::string_view a, std::string_view b, bool exact);

}  // namespace kolu
