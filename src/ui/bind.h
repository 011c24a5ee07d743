// Small helpers that make the callbacks the control classes expect out of plain C++ pieces.
//
// A control reads and writes its variable through a get/set callback (bSetGet): called with no
// argument it returns the value, with one it stores it. Bind makes one over a Value the form owns;
// the Value must outlive the dialog (a local of the modal form's function does).
//
//   kolu::Value cNome = PADR("", 30);
//   TGet::ReDefine(101, kolu::Bind(cNome), oDlg, 0, "@!");
//
// The control classes call their callbacks with the control as a number: its window handle, which
// kolu::ControlOf turns back into the object.
#pragma once

#include <functional>
#include <utility>

#include "platform/kit/dialog.h"
#include "platform/kit/window.h"
#include "runtime/value.h"
#include "runtime/xbase.h"

namespace kolu {

// A get/set callback over a variable kept by reference.
inline Value Bind(Value& var) {
    return Value::callback([&var](const std::vector<Value>& a) {
        if (!a.empty()) var = a[0];
        return var;
    });
}

// A get/set callback from two functions (a table field, a member of a structure, ...).
inline Value SetGet(std::function<Value()> get, std::function<void(const Value&)> set) {
    return Value::callback([get = std::move(get), set = std::move(set)](const std::vector<Value>& a) {
        if (!a.empty()) set(a[0]);
        return get();
    });
}

// The control a callback received as its argument, or null.
template <class T = TWindow>
T* ControlOf(const Value& v) {
    return v.isNumber() ? dynamic_cast<T*>(TWindow::FromHandle(HWND(v.num()))) : nullptr;
}

// The control as a callback argument.
inline Value AsArg(const TWindow* o) { return o ? Value(double(o->hWnd)) : Value(); }

// A callback that runs f and returns no value (button actions, change callbacks).
inline Value Action(std::function<void()> f) {
    return Value::callback([f = std::move(f)](const std::vector<Value>&) {
        f();
        return Value();
    });
}

// A callback that answers f (validity rules in Cargo, when-callbacks).
inline Value Rule(std::function<bool()> f) {
    return Value::callback([f = std::move(f)](const std::vector<Value>&) { return Value(f()); });
}

// A change callback that marks the form changed (lModify), for every field of an edit form.
inline Value SetModify(TDialog* oDlg) {
    return Value::callback([oDlg](const std::vector<Value>&) {
        oDlg->lModify = true;
        return Value();
    });
}

// The usual validity rule: the variable is not empty (a required number refuses 0, a date the empty date).
inline Value NotEmpty(Value& var) {
    return Value::callback([&var](const std::vector<Value>&) { return Value(!EMPTY(var)); });
}

}  // namespace kolu
