// The expression evaluator: key, condition and display texts, and the program's own command
// texts. A text is compiled once into an Expression and evaluated many times.
//
// Grammar, lowest precedence first (names, keywords and functions in any case):
//   list     := expr { "," expr }                      the value is the last one's
//   expr     := and { ".OR." and }
//   and      := not { ".AND." not }
//   not      := (".NOT." | "!") not | relation
//   relation := sum { ("=" | "==" | "!=" | "<>" | "#" | "<" | "<=" | ">" | ">=" | "$") sum }
//   sum      := product { ("+" | "-") product }
//   product  := power { ("*" | "/" | "%") power }
//   power    := unary { ("**" | "^") unary }
//   unary    := ("-" | "+") unary | ("!" | ".NOT.") unary | primary
//   primary  := number | text ("...", '...', [...]) | .T. | .F. | "(" list ")"
//             | name "(" [expr {"," expr}] ")" | name "->" name | name "->" "(" list ")"
//             | name | "{" "|" [name {"," name}] "|" list "}"
// A name is a field of the work area the expression is evaluated in (FIELD->name as well); alias->
// names another slot's table. Sandboxed texts (anything read from a file) may call only the fixed
// list of side-effect-free functions; command texts may also call the procedures the program
// registered, and a name it did not register does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace kolu::db {

class WorkArea;

enum class EvalMode { Sandboxed, Command };

class Expression : public std::enable_shared_from_this<Expression> {
public:
    struct Node;
    Expression(std::string text, EvalMode mode, std::unique_ptr<Node> root);
    ~Expression();

    const std::string& text() const { return text_; }
    EvalMode mode() const { return mode_; }
    // True when the text is a callback "{ |...| ... }".
    bool isBlock() const;

    // The value, with unqualified names read in area (nullptr: the current slot). A callback text
    // gives its callback. Errors go through the handler, whose answer becomes the value.
    Value evaluate(WorkArea* area = nullptr) const;
    // For a callback text: runs its body with the arguments; for any other text: evaluate().
    Value call(const std::vector<Value>& args, WorkArea* area = nullptr) const;
    // The value of each expression of a list text "a, b, c" (one value for a single expression).
    std::vector<Value> evaluateList(WorkArea* area = nullptr) const;

private:
    std::string text_;
    EvalMode mode_;
    std::unique_ptr<Node> root_;
    bool makesCallbacks_ = false;  // holds a "{ || }" anywhere
};

using ExpressionRef = std::shared_ptr<const Expression>;

// Compiles a text; a syntax error or a function outside the mode's list raises an error object
// and gives nullptr.
ExpressionRef Compile(std::string_view text, EvalMode mode = EvalMode::Sandboxed);

// Compiles and evaluates once; Nil after a compile error.
Value Evaluate(std::string_view text, EvalMode mode = EvalMode::Sandboxed, WorkArea* area = nullptr);

// A callback value from a text: a callback text gives its own callback, any other text a
// callback without parameters that evaluates it. Nil after a compile error.
Value CompileBlock(std::string_view text, EvalMode mode = EvalMode::Sandboxed);

// The program's procedures that command texts may call by name (any case).
using Procedure = std::function<Value(const std::vector<Value>&)>;
void RegisterProcedure(std::string_view name, Procedure procedure);
void UnregisterProcedure(std::string_view name);

}  // namespace kolu::db
