/*
 * Implements the operators that arith.h declares. Arith chooses by operand types among numeric,
 * text and date arithmetic. Compare reduces two values of one type to a sign and maps that sign
 * onto the operator. Any case neither handles goes to ArgumentError, which indexes parallel symbol
 * and sub-code tables by the enum value. The handler's answer to a raised error becomes the
 * operator's result. There is no state.
 */
#include "runtime/arith.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/error.h"

namespace kolu {

namespace {

// The language's sub-codes for the operators.
const char* const kArithSymbol[] = {"+", "-", "*", "/", "%", "**"};
// Indexed by int(ArithOp), so the order must stay Add, Sub, Mul, Div, Mod, Pow, the same as the
// enum and kArithSymbol.
const int kArithSubCode[] = {1081, 1082, 1083, 1084, 1085, 1088};
const char* const kCompareSymbol[] = {"=", "==", "!=", "<", "<=", ">", ">="};
// Indexed by int(CompareOp): Equal, ExactEqual, NotEqual, Less, LessEqual, Greater, GreaterEqual,
// paired with kCompareSymbol.
const int kCompareSubCode[] = {1071, 1070, 1072, 1073, 1074, 1075, 1076};

Value RaiseBase(int genCode, int subCode, const char* description, const char* operation) {
    ErrorObject e;
    e.GenCode = genCode;
    e.SubCode = subCode;
    e.SubSystem = "BASE";
    e.Description = description;
    e.Operation = operation;
    e.sourceFile = __FILE__;
    e.sourceLine = __LINE__;
    return RaiseError(e);
}

Value ArgumentError(ArithOp op) {
    int i = int(op);
    return RaiseBase(EG_ARG, kArithSubCode[i], "Argument error", kArithSymbol[i]);
}

Value ArgumentError(CompareOp op) {
    int i = int(op);
    return RaiseBase(EG_ARG, kCompareSubCode[i], "Argument error", kCompareSymbol[i]);
}

Value DateOffset(Date d, double days) {
    if (d.empty()) return Value(Date{});
    // A day count no date can reach gives the empty date rather than a wrapped one.
    const double julian = double(d.julian) + std::trunc(days);
    // A NaN fails both comparisons, so it also gives the empty date, as does a result at or below
    // day 0.
    if (!(julian > 0 && julian <= double(INT32_MAX))) return Value(Date{});
    return Value(Date{int32_t(julian)});
}

bool IsWhole(double v) { return std::isfinite(v) && v == std::trunc(v); }

Value Numbers(ArithOp op, const Number& a, const Number& b) {
    double r = 0;
    int dec = 0;
    switch (op) {
        case ArithOp::Add: r = a.value + b.value, dec = std::max(a.decimals, b.decimals); break;
        case ArithOp::Sub: r = a.value - b.value, dec = std::max(a.decimals, b.decimals); break;
        // Decimals add: 1.25 (two) times 0.5 (one) carries three.
        case ArithOp::Mul: r = a.value * b.value, dec = a.decimals + b.decimals; break;
        case ArithOp::Div:
        case ArithOp::Mod:
            if (b.value == 0) {
                bool div = op == ArithOp::Div;
                return RaiseBase(EG_ZERODIV, div ? 1340 : 1341, "Zero divisor", div ? "/" : "%");
            }
            if (op == ArithOp::Div) {
                r = a.value / b.value;
                // 7 / 2 = 3.5 is not whole, so it gets at least two decimals. 6.00 / 3 = 2 is
                // whole, so it gets 0 whatever the operands carried.
                dec = IsWhole(r) ? 0 : std::max({2, a.decimals, b.decimals});
            } else {
                // fmod keeps the dividend's sign: -7 % 3 gives -1 and 7 % -3 gives 1.
                r = std::fmod(a.value, b.value);
                dec = std::max(a.decimals, b.decimals);
            }
            break;
        case ArithOp::Pow:
            r = std::pow(a.value, b.value);
            dec = IsWhole(r) ? 0 : std::max({2, a.decimals, b.decimals});
            break;
    }
    return Value::number(r, 0, dec);
}

int Order(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

Value Arith(ArithOp op, const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return Numbers(op, a.numberInfo(), b.numberInfo());
    if (a.isText() && b.isText()) {
        if (op == ArithOp::Add) return Value(a.text() + b.text());
        if (op == ArithOp::Sub) {
            const std::string& s = a.text();
            // The left text's trailing blanks are kept aside: "ab  " - "cd" has keep 2, giving
            // "abcd  ". An all-blank left text has keep 0, so the right text comes first.
            size_t end = s.find_last_not_of(' ');
            size_t keep = end == std::string::npos ? 0 : end + 1;
            return Value(s.substr(0, keep) + b.text() + s.substr(keep));
        }
    }
    // Subtraction passes the negated count, so DateOffset only ever adds.
    if (a.isDate() && b.isNumber() && (op == ArithOp::Add || op == ArithOp::Sub))
        return DateOffset(a.date(), op == ArithOp::Add ? b.num() : -b.num());
    if (a.isNumber() && b.isDate() && op == ArithOp::Add) return DateOffset(b.date(), a.num());
    if (a.isDate() && b.isDate() && op == ArithOp::Sub)
        return Value::number(double(a.date().julian) - double(b.date().julian), 0, 0);
    // Every other pairing reaches here, for example text * text, a number minus a date, or mixed
    // types.
    return ArgumentError(op);
}

Value Negate(const Value& a) {
    // Unary minus has its own sub-code, 1080, which is outside kArithSubCode.
    if (!a.isNumber()) return RaiseBase(EG_ARG, 1080, "Argument error", "-");
    Number n = a.numberInfo();
    n.value = -n.value;
    return Value(n);
}

int CompareTexts(std::string_view a, std::string_view b, bool exact) {
    size_t n = std::min(a.size(), b.size());
    // The n guard keeps memcmp from being called with a zero length. memcmp orders bytes as
    // unsigned, so accented bytes sort after ASCII.
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.size() == b.size()) return 0;
    if (a.size() < b.size()) return -1;
    // Without exact, "abc" = "ab" gives 0. A shorter left text is still less, so "ab" = "abc" is
    // false.
    return exact ? 1 : 0;  // the right text is a prefix of the left one
}

Value Compare(CompareOp op, const Value& a, const Value& b) {
    int c = 0;
    // Between different types only nil takes equality: = and == give false and != gives true.
    // Anything else raises.
    if (a.type() != b.type()) {
        // No value compares with anything for (in)equality: it equals only itself.
        if ((a.isNil() || b.isNil()) &&
            (op == CompareOp::Equal || op == CompareOp::ExactEqual || op == CompareOp::NotEqual))
            return Value(op == CompareOp::NotEqual);
        return ArgumentError(op);
    }
    switch (a.type()) {
        // Two nils give c = 0, so they are equal and <=, >= also hold.
        case Type::Nil: c = 0; break;
        case Type::Text: c = CompareTexts(a.text(), b.text(), op == CompareOp::ExactEqual); break;
        case Type::Number: c = Order(a.num(), b.num()); break;
        case Type::Date: c = Order(a.date().julian, b.date().julian); break;
        case Type::Logical: c = int(a.logical()) - int(b.logical()); break;
        case Type::Array:
        case Type::Callback:
            if (op != CompareOp::ExactEqual) return ArgumentError(op);
            // Arrays are equal only when both refer to the same array. Callbacks never compare
            // equal, even with themselves.
            return Value(a.isArray() ? a.arrayRef() == b.arrayRef() : false);
    }
    switch (op) {
        case CompareOp::Equal:
        case CompareOp::ExactEqual: return Value(c == 0);
        case CompareOp::NotEqual: return Value(c != 0);
        case CompareOp::Less: return Value(c < 0);
        case CompareOp::LessEqual: return Value(c <= 0);
        case CompareOp::Greater: return Value(c > 0);
        case CompareOp::GreaterEqual: return Value(c >= 0);
    }
    // Reached only by an op value outside the enum.
    return Value(false);
}

}  // namespace kolu
