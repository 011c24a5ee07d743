// The dynamic item of the xBase language: what bound variables, row callbacks, Cargo and evaluated
// expressions hold. Plain C++ types are used everywhere the system is not dynamic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kolu {

class Value;
using Array = std::vector<Value>;
using ArrayRef = std::shared_ptr<Array>;  // arrays are shared by reference, as in the language
using Callback = std::function<Value(const std::vector<Value>&)>;
using CallbackRef = std::shared_ptr<const Callback>;

// A number remembers the width and decimals it was read or computed with; the number formats
// (STR, the pictures) use them. Width 0 means "not set": the default width applies.
struct Number {
    double value = 0;
    int width = 0;
    int decimals = 0;
};

// A date is its Julian day number; 0 is the empty date.
struct Date {
    int32_t julian = 0;
    bool empty() const { return julian == 0; }
    friend bool operator==(Date, Date) = default;
    friend auto operator<=>(Date, Date) = default;
};

enum class Type { Nil, Text, Number, Date, Logical, Array, Callback };

class Value {
public:
    Value() = default;
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(double d) : v_(Number{d, 0, 0}) {}
    Value(int i) : v_(Number{double(i), 0, 0}) {}
    Value(Number n) : v_(n) {}
    Value(Date d) : v_(d) {}
    Value(bool b) : v_(b) {}
    Value(ArrayRef a) : v_(std::move(a)) {}
    Value(CallbackRef c) : v_(std::move(c)) {}

    static Value number(double d, int width, int decimals) { return Value(Number{d, width, decimals}); }
    static Value array(Array items = {}) { return Value(std::make_shared<Array>(std::move(items))); }
    static Value callback(Callback f) { return Value(std::make_shared<const Callback>(std::move(f))); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNil() const { return type() == Type::Nil; }
    bool isText() const { return type() == Type::Text; }
    bool isNumber() const { return type() == Type::Number; }
    bool isDate() const { return type() == Type::Date; }
    bool isLogical() const { return type() == Type::Logical; }
    bool isArray() const { return type() == Type::Array; }
    bool isCallback() const { return type() == Type::Callback; }

    // The accessors give the type's empty value when the value is of another type.
    const std::string& text() const;
    double num() const { return isNumber() ? std::get<Number>(v_).value : 0.0; }
    const Number& numberInfo() const;
    Date date() const { return isDate() ? std::get<Date>(v_) : Date{}; }
    bool logical() const { return isLogical() && std::get<bool>(v_); }
    const ArrayRef& arrayRef() const;
    Array& items() const;  // the referenced array; an empty scratch one for non-arrays
    Value call(const std::vector<Value>& args = {}) const;  // Nil for non-callbacks

    // The language's single-letter type: "U", "C", "N", "D", "L", "A", "B".
    char valtype() const;

private:
    std::variant<std::monostate, std::string, Number, Date, bool, ArrayRef, CallbackRef> v_;
};

}  // namespace kolu
