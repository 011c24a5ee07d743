/*
 * Backs the Value accessors that return references. When another alternative is held, each returns
 * a function-local static empty object, so the returned reference stays valid. valtype maps the
 * variant's index to its letter.
 */
#include "runtime/value.h"

namespace kolu {

const std::string& Value::text() const {
    static const std::string empty;
    return isText() ? std::get<std::string>(v_) : empty;
}

const Number& Value::numberInfo() const {
    static const Number zero;
    return isNumber() ? std::get<Number>(v_) : zero;
}

const ArrayRef& Value::arrayRef() const {
    static const ArrayRef none;
    return isArray() ? std::get<ArrayRef>(v_) : none;
}

Array& Value::items() const {
    if (isArray() && std::get<ArrayRef>(v_)) return *std::get<ArrayRef>(v_);
    // Each call on a non-array, or on a null array, clears and returns this per-thread array, so
    // anything written to it is lost at the next such call.
    thread_local Array scratch;
    scratch.clear();
    return scratch;
}

Value Value::call(const std::vector<Value>& args) const {
    if (!isCallback() || !std::get<CallbackRef>(v_)) return {};
    return (*std::get<CallbackRef>(v_))(args);
}

char Value::valtype() const {
    static constexpr char letters[] = {'U', 'C', 'N', 'D', 'L', 'A', 'B'};
    return letters[v_.index()];
}

}  // namespace kolu
