/*
 * Turns expression text into a tree of Node values with a recursive-descent parser and evaluates
 * that tree against a work area. Compile runs the Parser and either raises a syntax or
 * undefined-function error or wraps the tree in a shared Expression. evaluate, call and
 * evaluateList then walk the tree with eval, passing a Context that holds the area, the block
 * parameters and the owning expression. Built-in functions are found and their argument counts
 * checked during parsing, so eval calls them through a plain function pointer. Other names become
 * Procedure nodes only in Command mode, and these are looked up in the procedure table at each
 * evaluation.
 */
#include "engine/expr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "engine/dberror.h"
#include "engine/workarea.h"
#include "runtime/arith.h"
#include "runtime/xbase.h"

namespace kolu::db {

namespace {

// Longest text a function of the evaluator builds: the language's string limit.
constexpr size_t kMaxText = 65535;
// Deepest nesting the parser follows (each level is a C++ frame when parsing and evaluating).
constexpr int kMaxDepth = 200;

// Only ASCII a-z change; every other byte stays as written, so names compare byte for byte apart
// from those letters.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
std::string upperText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

// Uses the language's own subsystem with sub-code 1000. The handler's answer becomes the
// built-in's result, so a failing function still returns a Value to eval.
Value argError(const char* function, std::string_view description = "Argument error") {
    return Raise({.gen = EG_ARG, .sub = 1000, .operation = function, .description = description,
                  .subsystem = kExprSubSystem});
}

// Raised when a built text would pass kMaxText; as with argError, the handler's answer is returned
// as the function's value.
Value overflow(const char* function) {
    return Raise({.gen = EG_STROVERFLOW, .sub = 1000, .operation = function, .description = "String overflow",
                  .subsystem = kExprSubSystem});
}

// Procedures keyed by upper-cased name. A function-local static exists before the first
// registration, whatever order static objects are initialised in.
std::map<std::string, Procedure>& procedures() {
    static std::map<std::string, Procedure> table;
    return table;
}

// ---- built-in functions (the sandboxed list) ----

using Args = std::vector<Value>;
using Builtin = Value (*)(const Args&, WorkArea*);

// A null area means the currently selected one, so a built-in run from a block body reads
// whichever slot is current when the callback runs.
WorkArea& areaOf(WorkArea* area) { return area ? *area : Current(); }

// Any number passes; fractions are dropped later by asLong.
bool isInt(const Value& v) { return v.isNumber(); }
// Truncates toward zero and clamps to plus or minus 1e15. NaN fails both tests and, not being
// above zero, becomes -1e15, while infinities land on their own bound rather than reaching an
// undefined conversion.
long asLong(const Value& v) {
    double d = v.num();
    if (!(d > -1e15 && d < 1e15)) return d > 0 ? long(1e15) : long(-1e15);
    return long(d);
}

Value textOrError(const char* fn, std::string s) {
    if (s.size() > kMaxText) return overflow(fn);
    return Value(std::move(s));
}

// Text for the PAD functions: numbers through STR and ALLTRIM, dates through DTOC, logicals as T
// or F, and any other type as empty text.
std::string padSource(const Value& v) {
    if (v.isText()) return v.text();
    if (v.isNumber()) return ALLTRIM(STR(v));
    if (v.isDate()) return DTOC(v.date());
    if (v.isLogical()) return v.logical() ? "T" : "F";
    return {};
}

// Gives every built-in the Builtin signature; the attributes silence warnings in functions that
// ignore their arguments or area.
#define FN(name) Value fn_##name([[maybe_unused]] const Args& a, [[maybe_unused]] WorkArea* area)

// DELETED, RECNO and LASTREC answer false or 0 on a closed area instead of raising.
FN(DELETED) { return Value(areaOf(area).isOpen() && areaOf(area).deleted()); }
FN(RECNO) { return Value(double(areaOf(area).isOpen() ? areaOf(area).recNo() : 0)); }
FN(EOF) { return Value(areaOf(area).eof()); }
FN(BOF) { return Value(areaOf(area).bof()); }
FN(LASTREC) { return Value(double(areaOf(area).isOpen() ? areaOf(area).lastRec() : 0)); }
// The parser has already checked argument counts against builtins(), so indexing below minArgs is
// in range; only the types are checked here.
FN(UPPER) { return a[0].isText() ? Value(UPPER(a[0].text())) : argError("UPPER"); }
FN(LOWER) { return a[0].isText() ? Value(LOWER(a[0].text())) : argError("LOWER"); }
FN(RTRIM) { return a[0].isText() ? Value(RTRIM(a[0].text())) : argError("RTRIM"); }
FN(LTRIM) { return a[0].isText() ? Value(LTRIM(a[0].text())) : argError("LTRIM"); }
FN(ALLTRIM) { return a[0].isText() ? Value(ALLTRIM(a[0].text())) : argError("ALLTRIM"); }
FN(STR) {
    if (!a[0].isNumber() || (a.size() > 1 && !isInt(a[1])) || (a.size() > 2 && !isInt(a[2]))) return argError("STR");
    // Below zero counts as not given: the narrowing to int below must not wrap a huge negative.
    long width = a.size() > 1 ? std::max(asLong(a[1]), -1L) : -1;
    long decimals = a.size() > 2 ? std::max(asLong(a[2]), -1L) : -1;
    // Both caps keep the narrowing to int in range and the built text within the language limit.
    if (width > long(kMaxText) || decimals > 64) return overflow("STR");
    return Value(STR(a[0], int(width), int(decimals)));
}
FN(VAL) {
    if (!a[0].isText()) return argError("VAL");
    // The value carries the decimals written in the text.
    const std::string& s = a[0].text();
    size_t point = s.find('.');
    int decimals = 0;
    if (point != std::string::npos)
        for (size_t i = point + 1; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++decimals;
    return Value::number(VAL(s), 0, decimals);
}
FN(DTOS) { return a[0].isDate() ? Value(DTOS(a[0].date())) : argError("DTOS"); }
FN(DTOC) { return a[0].isDate() ? Value(DTOC(a[0].date())) : argError("DTOC"); }
FN(CTOD) { return a[0].isText() ? Value(CTOD(a[0].text())) : argError("CTOD"); }
// With no argument, or a nil one, returns an empty Date instead of an error.
FN(STOD) { return a.empty() || a[0].isNil() ? Value(Date{}) : a[0].isText() ? Value(STOD(a[0].text())) : argError("STOD"); }
FN(DATE) { return Value(DATE()); }
FN(EMPTY) { return Value(EMPTY(a[0])); }
FN(SPACE) {
    if (!a[0].isNumber()) return argError("SPACE");
    long n = asLong(a[0]);
    // Only counts above kMaxText raise; smaller counts, negative ones included, go to SPACE as
    // they are.
    if (n > long(kMaxText)) return overflow("SPACE");
    return Value(SPACE(n));
}
FN(REPLICATE) {
    if (!a[0].isText() || !a[1].isNumber()) return argError("REPLICATE");
    long n = asLong(a[1]);
    // Checked only for positive counts. Example: "ab" repeated 40000 times is 80000 bytes, above
    // 65535, so this raises overflow.
    if (n > 0 && a[0].text().size() * size_t(n) > kMaxText) return overflow("REPLICATE");
    return Value(REPLICATE(a[0].text(), n));
}
FN(STRTRAN) {
    if (!a[0].isText() || !a[1].isText() || (a.size() > 2 && !a[2].isText() && !a[2].isNil())) return argError("STRTRAN");
    const std::string& s = a[0].text();
    const std::string& search = a[1].text();
    std::string replace = a.size() > 2 ? a[2].text() : std::string();
    // The text can outgrow the limit only when each replacement is longer than the search, so the
    // matches are counted first and the final length worked out. The search steps past each match,
    // so matches never overlap. Example: "aaaa" with "aa" replaced by "xyz" finds 2 matches,
    // giving 4 + 2 * 1 = 6 bytes.
    if (!search.empty() && replace.size() > search.size()) {
        size_t count = 0;
        for (size_t at = s.find(search); at != std::string::npos; at = s.find(search, at + search.size())) ++count;
        if (s.size() + count * (replace.size() - search.size()) > kMaxText) return overflow("STRTRAN");
    }
    return Value(STRTRAN(s, search, replace));
}
FN(CHR) {
    if (!a[0].isNumber()) return argError("CHR");
    // Keeps only the low eight bits, so CHR(321) gives the same byte as CHR(65).
    return Value(std::string(1, char(asLong(a[0]) & 0xFF)));
}
FN(ASC) {
    if (!a[0].isText()) return argError("ASC");
    // Empty text gives 0. The first byte is read unsigned, so bytes above 127 give 128 to 255.
    return Value(double(a[0].text().empty() ? 0 : static_cast<unsigned char>(a[0].text()[0])));
}
FN(SUBSTR) {
    if (!a[0].isText() || !a[1].isNumber() || (a.size() > 2 && !a[2].isNumber())) return argError("SUBSTR");
    // A negative length becomes 0 and a missing one is passed as -1; the start goes to SUBSTR
    // unchanged.
    return Value(SUBSTR(a[0].text(), asLong(a[1]), a.size() > 2 ? std::max(0L, asLong(a[2])) : -1));
}
FN(LEFT) {
    if (!a[0].isText() || !a[1].isNumber()) return argError("LEFT");
    // Negative counts become 0 here and in RIGHT.
    return Value(LEFT(a[0].text(), std::max(0L, asLong(a[1]))));
}
FN(RIGHT) {
    if (!a[0].isText() || !a[1].isNumber()) return argError("RIGHT");
    return Value(RIGHT(a[0].text(), std::max(0L, asLong(a[1]))));
}
FN(LEN) {
    // Text gives its length in bytes and an array its number of items; any other type raises.
    if (a[0].isText()) return Value(double(a[0].text().size()));
    if (a[0].isArray()) return Value(double(a[0].items().size()));
    return argError("LEN");
}
FN(AT) {
    if (!a[0].isText() || !a[1].isText()) return argError("AT");
    return Value(double(AT(a[0].text(), a[1].text())));
}
// Shared by PADR, PADL and PADC. The first argument may be of any type, converted by padSource. A
// count above kMaxText raises overflow and a negative count becomes 0. The fill is the first byte
// of the third argument, or a space when that argument is missing or empty.
template <std::string (*Pad)(std::string_view, long, char)>
Value pad(const Args& a, const char* name) {
    if (!a[1].isNumber() || (a.size() > 2 && !a[2].isText())) return argError(name);
    long n = asLong(a[1]);
    if (n > long(kMaxText)) return overflow(name);
    char fill = a.size() > 2 && !a[2].text().empty() ? a[2].text()[0] : ' ';
    return Value(Pad(padSource(a[0]), std::max(0L, n), fill));
}
FN(PADR) { return pad<PADR>(a, "PADR"); }
FN(PADL) { return pad<PADL>(a, "PADL"); }
FN(PADC) { return pad<PADC>(a, "PADC"); }
FN(YEAR) {
    if (!a[0].isDate()) return argError("YEAR");
    int y, m, d;
    // YEAR, MONTH and DAY each split the date with SplitDate and return one of its parts as a
    // number.
    SplitDate(a[0].date(), y, m, d);
    return Value(y);
}
FN(MONTH) {
    if (!a[0].isDate()) return argError("MONTH");
    int y, m, d;
    SplitDate(a[0].date(), y, m, d);
    return Value(m);
}
FN(DAY) {
    if (!a[0].isDate()) return argError("DAY");
    int y, m, d;
    SplitDate(a[0].date(), y, m, d);
    return Value(d);
}
// Truncates toward zero: INT(-2.7) gives -2.
FN(INT) { return a[0].isNumber() ? Value(std::trunc(a[0].num())) : argError("INT"); }
FN(ABS) {
    if (!a[0].isNumber()) return argError("ABS");
    // Keeps the number's formatting from numberInfo and changes only its value.
    Number n = a[0].numberInfo();
    n.value = std::fabs(n.value);
    return Value(n);
}
FN(ROUND) {
    if (!a[0].isNumber() || !a[1].isNumber()) return argError("ROUND");
    long d = asLong(a[1]);
    // The bound keeps the power of ten finite. The result carries max(0, d) decimals. Example:
    // ROUND(2.345, 1) scales to 23.45, rounds to 23 and gives 2.3 with one decimal. ROUND(1234,
    // -2) scales to 12.34, rounds to 12 and gives 1200 with 0 decimals.
    if (d < -15 || d > 15) return argError("ROUND");
    double scale = std::pow(10.0, double(d));
    double v = std::round(a[0].num() * scale) / scale;
    return Value::number(v, 0, int(std::max(0L, d)));
}
FN(MAX) {
    // Returns the second argument only when Compare reports the first as less, so a tie returns
    // the first; MIN mirrors this with its arguments swapped.
    Value less = Compare(CompareOp::Less, a[0], a[1]);
    return less.logical() ? a[1] : a[0];
}
FN(MIN) {
    Value less = Compare(CompareOp::Less, a[1], a[0]);
    return less.logical() ? a[1] : a[0];
}
FN(TRANSFORM) {
    // The picture must be text, and a result longer than kMaxText raises overflow.
    if (!a[1].isText()) return argError("TRANSFORM");
    return textOrError("TRANSFORM", TRANSFORM(a[0], a[1].text()));
}

// minArgs and maxArgs are inclusive bounds that the parser checks against the number of arguments
// written in a call.
struct BuiltinInfo {
    Builtin fn;
    int minArgs;
    int maxArgs;
};

// Looked up by the parser with upper-cased names. TRIM and RECCOUNT share their functions with
// RTRIM and LASTREC. The transparent comparator lets a lookup use a key that is not a std::string.
const std::map<std::string, BuiltinInfo, std::less<>>& builtins() {
    static const std::map<std::string, BuiltinInfo, std::less<>> table = {
        {"DELETED", {fn_DELETED, 0, 0}}, {"RECNO", {fn_RECNO, 0, 0}},   {"EOF", {fn_EOF, 0, 0}},
        {"BOF", {fn_BOF, 0, 0}},         {"LASTREC", {fn_LASTREC, 0, 0}}, {"RECCOUNT", {fn_LASTREC, 0, 0}},
        {"UPPER", {fn_UPPER, 1, 1}},     {"LOWER", {fn_LOWER, 1, 1}},   {"TRIM", {fn_RTRIM, 1, 1}},
        {"RTRIM", {fn_RTRIM, 1, 1}},     {"LTRIM", {fn_LTRIM, 1, 1}},   {"ALLTRIM", {fn_ALLTRIM, 1, 1}},
        {"STR", {fn_STR, 1, 3}},         {"VAL", {fn_VAL, 1, 1}},       {"DTOS", {fn_DTOS, 1, 1}},
        {"DTOC", {fn_DTOC, 1, 1}},       {"CTOD", {fn_CTOD, 1, 1}},     {"STOD", {fn_STOD, 0, 1}},
        {"DATE", {fn_DATE, 0, 0}},       {"EMPTY", {fn_EMPTY, 1, 1}},   {"SPACE", {fn_SPACE, 1, 1}},
        {"REPLICATE", {fn_REPLICATE, 2, 2}}, {"STRTRAN", {fn_STRTRAN, 2, 3}}, {"CHR", {fn_CHR, 1, 1}},
        {"ASC", {fn_ASC, 1, 1}},         {"SUBSTR", {fn_SUBSTR, 2, 3}}, {"LEFT", {fn_LEFT, 2, 2}},
        {"RIGHT", {fn_RIGHT, 2, 2}},     {"LEN", {fn_LEN, 1, 1}},       {"AT", {fn_AT, 2, 2}},
        {"PADR", {fn_PADR, 2, 3}},       {"PADL", {fn_PADL, 2, 3}},     {"PADC", {fn_PADC, 2, 3}},
        {"YEAR", {fn_YEAR, 1, 1}},       {"MONTH", {fn_MONTH, 1, 1}},   {"DAY", {fn_DAY, 1, 1}},
        {"INT", {fn_INT, 1, 1}},         {"ABS", {fn_ABS, 1, 1}},       {"ROUND", {fn_ROUND, 2, 2}},
        {"MAX", {fn_MAX, 2, 2}},         {"MIN", {fn_MIN, 2, 2}},       {"TRANSFORM", {fn_TRANSFORM, 2, 2}},
    };
    return table;
}

}  // namespace

// ---- the tree ----

struct Expression::Node {
    // One node type serves every kind, and which fields matter depends on kind. Literal uses
    // literal; Field and AliasField use name and alias; Param uses param; Call uses builtin and
    // kids; Compare uses compare; Arith uses arith; Block uses paramCount, with its body in
    // kids[0].
    enum Kind { Literal, Field, AliasField, AliasList, Param, Call, Procedure, If, Not, And, Or, Arith, Negate, Compare, Contains, List, Block };
    Kind kind = Literal;
    Value literal;
    std::string name;   // field, function or procedure name (upper case)
    std::string alias;  // for AliasField and AliasList
    int param = 0;
    ArithOp arith = ArithOp::Add;
    CompareOp compare = CompareOp::Equal;
    Builtin builtin = nullptr;
    std::vector<std::unique_ptr<Node>> kids;
    int paramCount = 0;  // Block
    // Field lookups are cached per work area opening.
    mutable const WorkArea* cachedArea = nullptr;
    mutable uint64_t cachedGeneration = 0;
    mutable int cachedIndex = -1;
    // The slot aliasArea last found for alias. 0 means no area, because Area is never asked for
    // slot 0.
    mutable int cachedSlot = 0;
};

namespace {

using Node = Expression::Node;

// Passed by reference down every eval. params is set only when a block body runs, and owner only
// when the expression contains a block.
struct Context {
    WorkArea* area;
    const std::vector<Value>* params;
    std::shared_ptr<const Expression> owner;  // kept alive by callbacks made from blocks
};

Value eval(const Node& n, const Context& ctx);

// Finds the field index again whenever the area or its generation differs from the cached one. An
// unknown name is cached as -1 until the next change. A closed area or an unknown name raises
// "Variable does not exist", and the handler's answer is returned.
Value fieldOf(const Node& n, WorkArea& area) {
    if (!area.isOpen()) {
        return Raise({.gen = EG_NOVAR, .sub = 1003, .operation = n.name, .description = "Variable does not exist",
                      .subsystem = kExprSubSystem});
    }
    if (n.cachedArea != &area || n.cachedGeneration != area.generation()) {
        n.cachedArea = &area;
        n.cachedGeneration = area.generation();
        n.cachedIndex = area.table().fieldIndex(n.name);
    }
    if (n.cachedIndex < 0) {
        return Raise({.gen = EG_NOVAR, .sub = 1003, .operation = n.name, .description = "Variable does not exist",
                      .subsystem = kExprSubSystem});
    }
    return area.fieldGet(n.cachedIndex);
}

// The area of the node's alias; nullptr with the handler's answer in `answer` when none holds it.
WorkArea* aliasArea(const Node& n, Value& answer) {
    // The cached slot is used only while its area is open and still carries the same alias.
    // Otherwise SlotOfAlias is asked again and its answer cached.
    WorkArea* a = n.cachedSlot ? Area(n.cachedSlot) : nullptr;
    if (!a || !a->isOpen() || a->alias() != n.alias) {
        n.cachedSlot = SlotOfAlias(n.alias);
        a = n.cachedSlot ? Area(n.cachedSlot) : nullptr;
    }
    if (!a) {
        answer = Raise({.gen = EG_NOALIAS, .sub = 1002, .operation = n.alias, .description = "Alias does not exist",
                        .subsystem = kExprSubSystem});
    }
    return a;
}

Value logicalOrError(const Value& v, const char* op) {
    if (v.isLogical()) return v;
    return argError(op);
}

// Evaluates one node and, recursively, its kids. Failures found here come back as the handler's
// answer from Raise and are returned as the node's value.
Value eval(const Node& n, const Context& ctx) {
    switch (n.kind) {
    case Node::Literal: return n.literal;
    // A null context area reads the current one. Block bodies run with a null area, so they see
    // whichever slot is current when they are called.
    case Node::Field: return fieldOf(n, ctx.area ? *ctx.area : Current());
    case Node::AliasField: {
        Value answer;
        WorkArea* a = aliasArea(n, answer);
        return a ? fieldOf(n, *a) : answer;
    }
    case Node::AliasList: {
        Value answer;
        WorkArea* a = aliasArea(n, answer);
        if (!a) return answer;
        SlotGuard guard;
        // Makes the alias's slot current and passes its area down, so fields and area functions
        // inside alias->( ... ) read that area.
        Select(a->slot());
        Context inner{a, ctx.params, ctx.owner};
        return eval(*n.kids[0], inner);
    }
    case Node::Param:
        // No parameters, or an index past the arguments given, gives nil: a block called with
        // fewer arguments than parameters sees nil for the rest.
        return ctx.params && size_t(n.param) < ctx.params->size() ? (*ctx.params)[size_t(n.param)] : Value();
    case Node::Call: {
        std::vector<Value> args;
        args.reserve(n.kids.size());
        // Arguments are evaluated left to right before the call and passed with the context's
        // area, which may be null.
        for (const auto& k : n.kids) args.push_back(eval(*k, ctx));
        return n.builtin(args, ctx.area);
    }
    case Node::Procedure: {
        auto it = procedures().find(n.name);
        if (it == procedures().end()) return {};  // nothing registered under that name: nothing runs
        // The lookup comes before the arguments, so when nothing is registered their side effects
        // never happen.
        std::vector<Value> args;
        for (const auto& k : n.kids) args.push_back(eval(*k, ctx));
        Procedure proc = it->second;  // the procedure may unregister itself
        return proc(args);
    }
    case Node::If: {
        // Only the chosen branch runs; a condition that is not logical yields the answer to the
        // IIF argument error.
        Value c = logicalOrError(eval(*n.kids[0], ctx), "IIF");
        if (!c.isLogical()) return c;
        return eval(*n.kids[c.logical() ? 1 : 2], ctx);
    }
    case Node::Not: {
        Value v = logicalOrError(eval(*n.kids[0], ctx), ".NOT.");
        return v.isLogical() ? Value(!v.logical()) : v;
    }
    case Node::And:
    case Node::Or: {
        const char* op = n.kind == Node::And ? ".AND." : ".OR.";
        Value left = logicalOrError(eval(*n.kids[0], ctx), op);
        if (!left.isLogical()) return left;
        // Short circuit: .AND. stops at a false left side and .OR. at a true one, returning that
        // side. Otherwise the right side decides and must also be logical.
        if (left.logical() == (n.kind == Node::Or)) return left;
        return logicalOrError(eval(*n.kids[1], ctx), op);
    }
    case Node::Arith: return Arith(n.arith, eval(*n.kids[0], ctx), eval(*n.kids[1], ctx));
    case Node::Negate: return Negate(eval(*n.kids[0], ctx));
    case Node::Compare: return Compare(n.compare, eval(*n.kids[0], ctx), eval(*n.kids[1], ctx));
    case Node::Contains: {
        Value a = eval(*n.kids[0], ctx), b = eval(*n.kids[1], ctx);
        if (!a.isText() || !b.isText()) return argError("$");
        // True only when the left text is non-empty and found in the right one: "lo" $ "hello" is
        // true, "" $ "hello" is false.
        return Value(!a.text().empty() && b.text().find(a.text()) != std::string::npos);
    }
    case Node::List: {
        Value last;
        // Every item runs in order for its effects, and the value is the last item's.
        for (const auto& k : n.kids) last = eval(*k, ctx);
        return last;
    }
    case Node::Block: {
        // The callback keeps the compiled expression alive and reads fields in the slot that is
        // current when it is called, as the language's callbacks do.
        auto owner = ctx.owner;
        // body is a raw pointer into the tree; owner keeps the Expression, and with it the tree,
        // alive for as long as the callback exists.
        const Node* body = n.kids[0].get();
        return Value::callback([owner, body](const std::vector<Value>& args) {
            Context inner{nullptr, &args, owner};
            return eval(*body, inner);
        });
    }
    }
    return {};
}

// ---- the lexer and parser ----

enum class Tok { End, Number, Text, Name, True, False, And, Or, NotKw, Op, LParen, RParen, Comma, Arrow, LBrace, RBrace, Bar };

struct Token {
    Tok kind = Tok::End;
    // Text tokens hold the text between the delimiters, without the delimiters themselves.
    std::string text;  // names upper-cased; operators as written
    size_t pos = 0;
};

class Parser {
public:
    Parser(std::string_view src, EvalMode mode) : src_(src), mode_(mode) {}

    std::unique_ptr<Node> parseAll() {
        advance();
        auto root = list();
        // Tokens left after a complete list are a syntax error. A lexer error also ends the text,
        // so it reaches here as End with error already set.
        if (root && tok_.kind != Tok::End) return fail("unexpected " + describe());
        return root;
    }

    std::string error;

private:
    // Keeps only the first message, so the first cause is reported and not the failures of callers
    // unwinding after it.
    std::unique_ptr<Node> fail(const std::string& why) {
        if (error.empty()) error = why;
        return nullptr;
    }

    std::string describe() const { return tok_.kind == Tok::End ? std::string("end of text") : "'" + tok_.text + "'"; }

    static bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }
    static bool digitChar(char c) { return c >= '0' && c <= '9'; }

    // Compares case-insensitively against an upper-case word and consumes input only on a full
    // match, so ".and." reads as .AND.
    bool matchDotted(const char* word) {
        size_t n = strlen(word);
        if (p_ + n > src_.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (upper(src_[p_ + i]) != word[i]) return false;
        p_ += n;
        return true;
    }

    // Skips whitespace, then tries dotted words, numbers, quoted text, names, two-character
    // operators and single characters, in that order. Each step returns as soon as it has filled
    // tok_.
    void advance() {
        while (p_ < src_.size() && (src_[p_] == ' ' || src_[p_] == '\t' || src_[p_] == '\r' || src_[p_] == '\n')) ++p_;
        tok_ = Token{};
        tok_.pos = p_;
        if (p_ >= src_.size()) return;
        char c = src_[p_];
        if (c == '.') {
            static const struct { const char* word; Tok kind; } dotted[] = {
                {".AND.", Tok::And}, {".OR.", Tok::Or}, {".NOT.", Tok::NotKw},
                {".T.", Tok::True},  {".F.", Tok::False}, {".Y.", Tok::True}, {".N.", Tok::False}};
            for (const auto& d : dotted) {
                if (matchDotted(d.word)) {
                    tok_.kind = d.kind;
                    tok_.text = d.word;
                    return;
                }
            }
        }
        // A number may begin with a point, as in ".5". A point belongs to the number only when a
        // digit follows it.
        if (digitChar(c) || (c == '.' && p_ + 1 < src_.size() && digitChar(src_[p_ + 1]))) {
            size_t start = p_;
            while (p_ < src_.size() && digitChar(src_[p_])) ++p_;
            if (p_ < src_.size() && src_[p_] == '.' && p_ + 1 < src_.size() && digitChar(src_[p_ + 1])) {
                ++p_;
                while (p_ < src_.size() && digitChar(src_[p_])) ++p_;
            }
            tok_.kind = Tok::Number;
            tok_.text = std::string(src_.substr(start, p_ - start));
            return;
        }
        // Text may be delimited by double quotes, single quotes or square brackets. There are no
        // escapes, and the text ends at the first closer: [it's] gives it's.
        if (c == '"' || c == '\'' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t end = src_.find(close, p_ + 1);
            if (end == std::string_view::npos) {
                tok_.kind = Tok::End;
                error = "unterminated text";
                // Moving to the end of the source stops the lexer; the parser then sees End and
                // Compile sees the error.
                p_ = src_.size();
                return;
            }
            tok_.kind = Tok::Text;
            tok_.text = std::string(src_.substr(p_ + 1, end - p_ - 1));
            p_ = end + 1;
            return;
        }
        if (nameStart(c)) {
            size_t start = p_;
            while (p_ < src_.size() && nameChar(src_[p_])) ++p_;
            tok_.kind = Tok::Name;
            // Names are upper-cased here, so fields, functions and block parameters match whatever
            // case was written.
            tok_.text = upperText(src_.substr(start, p_ - start));
            return;
        }
        auto two = [&](const char* op) { return src_.substr(p_, 2) == op; };
        // Two-character operators are tried before single ones, so "<=" is not read as "<"
        // followed by "=".
        for (const char* op : {"->", "**", "==", "!=", "<>", "<=", ">="}) {
            if (two(op)) {
                p_ += 2;
                tok_.kind = std::string_view(op) == "->" ? Tok::Arrow : Tok::Op;
                tok_.text = op;
                return;
            }
        }
        ++p_;
        tok_.text = std::string(1, c);
        switch (c) {
        case '(': tok_.kind = Tok::LParen; return;
        case ')': tok_.kind = Tok::RParen; return;
        case ',': tok_.kind = Tok::Comma; return;
        case '{': tok_.kind = Tok::LBrace; return;
        case '}': tok_.kind = Tok::RBrace; return;
        case '|': tok_.kind = Tok::Bar; return;
        case '+': case '-': case '*': case '/': case '%': case '^': case '=': case '<': case '>': case '#':
        case '$': case '!':
            tok_.kind = Tok::Op;
            return;
        default:
            tok_.kind = Tok::End;
            // Any other character ends the text with an error. Example: in "A @", A parses as a
            // field, and Compile rejects the text because error is set.
            error = "unexpected character";
            p_ = src_.size();
        }
    }

    bool isOp(const char* op) const { return tok_.kind == Tok::Op && tok_.text == op; }

    // Counts nesting while it lives. expr, unary and each .NOT. in notExpr add a level, so deep
    // parentheses or long chains of unary operators stop at kMaxDepth instead of exhausting the
    // stack.
    struct Depth {
        explicit Depth(int& d) : d_(d) { ++d_; }
        ~Depth() { --d_; }
        int& d_;
    };

    static std::unique_ptr<Node> make(Node::Kind kind) {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        return n;
    }
    static std::unique_ptr<Node> binary(Node::Kind kind, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
        auto n = make(kind);
        n->kids.push_back(std::move(a));
        n->kids.push_back(std::move(b));
        return n;
    }

    std::unique_ptr<Node> list() {
        auto first = expr();
        if (!first) return nullptr;
        // A single expression is returned as it is. A List node appears only after a comma, so it
        // always holds two or more items.
        if (tok_.kind != Tok::Comma) return first;
        auto n = make(Node::List);
        n->kids.push_back(std::move(first));
        while (tok_.kind == Tok::Comma) {
            advance();
            auto next = expr();
            if (!next) return nullptr;
            n->kids.push_back(std::move(next));
        }
        return n;
    }

    // Precedence from loosest to tightest is .OR., .AND., .NOT., comparisons and $, + and -, * /
    // and %, ** and ^, then unary signs. Every binary level joins its operands from left to right.
    std::unique_ptr<Node> expr() {
        Depth d(depth_);
        if (depth_ > kMaxDepth) return fail("expression too complex");
        auto left = andExpr();
        while (left && tok_.kind == Tok::Or) {
            advance();
            auto right = andExpr();
            if (!right) return nullptr;
            left = binary(Node::Or, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> andExpr() {
        auto left = notExpr();
        while (left && tok_.kind == Tok::And) {
            advance();
            auto right = notExpr();
            if (!right) return nullptr;
            left = binary(Node::And, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> notExpr() {
        // At this level .NOT. covers the whole comparison: .NOT. a = b negates a = b. unary
        // handles a .NOT. or ! that follows an arithmetic operator.
        if (tok_.kind == Tok::NotKw || isOp("!")) {
            Depth d(depth_);
            if (depth_ > kMaxDepth) return fail("expression too complex");
            advance();
            auto inner = notExpr();
            if (!inner) return nullptr;
            auto n = make(Node::Not);
            n->kids.push_back(std::move(inner));
            return n;
        }
        return relation();
    }

    std::unique_ptr<Node> relation() {
        auto left = sum();
        // Comparisons chain from left to right: a < b < c compares the logical result of a < b
        // with c.
        while (left && tok_.kind == Tok::Op) {
            static const struct { const char* op; CompareOp cmp; } ops[] = {
                {"=", CompareOp::Equal},  {"==", CompareOp::ExactEqual}, {"!=", CompareOp::NotEqual},
                {"<>", CompareOp::NotEqual}, {"#", CompareOp::NotEqual}, {"<", CompareOp::Less},
                {"<=", CompareOp::LessEqual}, {">", CompareOp::Greater}, {">=", CompareOp::GreaterEqual}};
            bool contains = isOp("$");
            const CompareOp* found = nullptr;
            for (const auto& o : ops)
                if (isOp(o.op)) found = &o.cmp;
            if (!found && !contains) break;
            advance();
            auto right = sum();
            if (!right) return nullptr;
            if (contains) {
                left = binary(Node::Contains, std::move(left), std::move(right));
            } else {
                left = binary(Node::Compare, std::move(left), std::move(right));
                left->compare = *found;
            }
        }
        return left;
    }

    std::unique_ptr<Node> sum() {
        auto left = product();
        while (left && (isOp("+") || isOp("-"))) {
            ArithOp op = isOp("+") ? ArithOp::Add : ArithOp::Sub;
            advance();
            auto right = product();
            if (!right) return nullptr;
            left = binary(Node::Arith, std::move(left), std::move(right));
            left->arith = op;
        }
        return left;
    }

    std::unique_ptr<Node> product() {
        auto left = power();
        while (left && (isOp("*") || isOp("/") || isOp("%"))) {
            ArithOp op = isOp("*") ? ArithOp::Mul : isOp("/") ? ArithOp::Div : ArithOp::Mod;
            advance();
            auto right = power();
            if (!right) return nullptr;
            left = binary(Node::Arith, std::move(left), std::move(right));
            left->arith = op;
        }
        return left;
    }

    std::unique_ptr<Node> power() {
        auto left = unary();
        // Left-associative, so 2 ** 3 ** 2 is (2 ** 3) ** 2 = 64. Operands come from unary, so -2
        // ** 2 is (-2) ** 2 = 4.
        while (left && (isOp("**") || isOp("^"))) {
            advance();
            auto right = unary();
            if (!right) return nullptr;
            left = binary(Node::Arith, std::move(left), std::move(right));
            left->arith = ArithOp::Pow;
        }
        return left;
    }

    std::unique_ptr<Node> unary() {
        Depth d(depth_);
        if (depth_ > kMaxDepth) return fail("expression too complex");
        if (isOp("-") || isOp("+")) {
            bool negate = isOp("-");
            advance();
            auto inner = unary();
            // A unary plus adds no node; the operand is returned unchanged.
            if (!inner || !negate) return inner;
            auto n = make(Node::Negate);
            n->kids.push_back(std::move(inner));
            return n;
        }
        if (tok_.kind == Tok::NotKw || isOp("!")) {
            advance();
            auto inner = unary();
            if (!inner) return nullptr;
            auto n = make(Node::Not);
            n->kids.push_back(std::move(inner));
            return n;
        }
        return primary();
    }

    std::unique_ptr<Node> primary() {
        switch (tok_.kind) {
        case Tok::Number: {
            auto n = make(Node::Literal);
            size_t point = tok_.text.find('.');
            // The literal keeps the decimals it was written with: "12.50" gives 12.5 with 2
            // decimals.
            int decimals = point == std::string::npos ? 0 : int(tok_.text.size() - point - 1);
            n->literal = Value::number(VAL(tok_.text), 0, decimals);
            advance();
            return n;
        }
        case Tok::Text: {
            auto n = make(Node::Literal);
            n->literal = Value(tok_.text);
            advance();
            return n;
        }
        case Tok::True:
        case Tok::False: {
            auto n = make(Node::Literal);
            n->literal = Value(tok_.kind == Tok::True);
            advance();
            return n;
        }
        case Tok::LParen: {
            advance();
            // Parentheses may hold a comma list: (a, b) evaluates both items and gives b.
            auto inner = list();
            if (!inner) return nullptr;
            if (tok_.kind != Tok::RParen) return fail("')' expected, found " + describe());
            advance();
            return inner;
        }
        case Tok::LBrace: return block();
        case Tok::Name: return named();
        default: return fail("unexpected " + describe());
        }
    }

    // Parses {|a, b| body}; an empty parameter list {||} is accepted. While the body is parsed,
    // params_ holds only this block's names. An inner block therefore does not see an outer
    // block's parameters, which parse there as fields. Restoring params_ afterwards keeps these
    // names out of the text that follows.
    std::unique_ptr<Node> block() {
        advance();  // {
        if (tok_.kind != Tok::Bar) return fail("'|' expected after '{'");
        advance();
        std::vector<std::string> names;
        if (tok_.kind != Tok::Bar) {
            for (;;) {
                if (tok_.kind != Tok::Name) return fail("parameter name expected");
                names.push_back(tok_.text);
                advance();
                if (tok_.kind == Tok::Comma) {
                    advance();
                    continue;
                }
                break;
            }
            if (tok_.kind != Tok::Bar) return fail("'|' expected");
        }
        advance();
        auto saved = params_;
        params_ = names;
        auto body = list();
        params_ = saved;
        if (!body) return nullptr;
        if (tok_.kind != Tok::RBrace) return fail("'}' expected, found " + describe());
        advance();
        auto n = make(Node::Block);
        n->paramCount = int(names.size());
        n->kids.push_back(std::move(body));
        return n;
    }

    // After a name, "(" makes a call. "->" makes an alias field or an alias list, with FIELD->x
    // and _FIELD->x read as a plain field of the context area and FIELD->( ... ) as the bare list.
    // Any other name is a block parameter if one matches, and otherwise a field.
    std::unique_ptr<Node> named() {
        std::string name = tok_.text;
        advance();
        if (tok_.kind == Tok::LParen) return call(name);
        if (tok_.kind == Tok::Arrow) {
            advance();
            if (tok_.kind == Tok::LParen) {
                advance();
                auto inner = list();
                if (!inner) return nullptr;
                if (tok_.kind != Tok::RParen) return fail("')' expected, found " + describe());
                advance();
                if (name == "FIELD") return inner;
                auto n = make(Node::AliasList);
                n->alias = name;
                n->kids.push_back(std::move(inner));
                return n;
            }
            if (tok_.kind != Tok::Name) return fail("field name expected after '->'");
            auto n = make(name == "FIELD" || name == "_FIELD" ? Node::Field : Node::AliasField);
            n->alias = name;
            n->name = tok_.text;
            advance();
            return n;
        }
        // Parameters are checked before fields, so a parameter hides a field with the same name.
        for (size_t i = 0; i < params_.size(); ++i) {
            if (params_[i] == name) {
                auto n = make(Node::Param);
                n->param = int(i);
                return n;
            }
        }
        auto n = make(Node::Field);
        n->name = name;
        return n;
    }

    std::unique_ptr<Node> call(const std::string& name) {
        advance();  // (
        std::vector<std::unique_ptr<Node>> args;
        if (tok_.kind != Tok::RParen) {
            for (;;) {
                // An empty argument is no value: f( a, , b ).
                if (tok_.kind == Tok::Comma || tok_.kind == Tok::RParen) {
                    args.push_back(make(Node::Literal));
                } else {
                    auto a = expr();
                    if (!a) return nullptr;
                    args.push_back(std::move(a));
                }
                if (tok_.kind == Tok::Comma) {
                    advance();
                    continue;
                }
                break;
            }
            if (tok_.kind != Tok::RParen) return fail("')' expected, found " + describe());
        }
        advance();
        // IF and IIF are checked before the built-in table and need exactly three arguments,
        // because eval reads kids[0] to kids[2].
        if (name == "IF" || name == "IIF") {
            if (args.size() != 3) return fail(name + " takes three arguments");
            auto n = make(Node::If);
            n->kids = std::move(args);
            return n;
        }
        auto it = builtins().find(name);
        if (it != builtins().end()) {
            if (int(args.size()) < it->second.minArgs || int(args.size()) > it->second.maxArgs)
                return fail("wrong number of arguments for " + name);
            auto n = make(Node::Call);
            n->name = name;
            n->builtin = it->second.fn;
            n->kids = std::move(args);
            return n;
        }
        // Outside Command mode an unknown name is a compile error. In Command mode it becomes a
        // Procedure node that does nothing if nothing is registered under that name when it runs.
        if (mode_ == EvalMode::Command) {
            auto n = make(Node::Procedure);
            n->name = name;
            n->kids = std::move(args);
            return n;
        }
        // Compile reads this to raise an undefined-function error instead of a syntax error.
        unknownFunction = name;
        return fail("undefined function " + name);
    }

    std::string_view src_;
    EvalMode mode_;
    size_t p_ = 0;
    Token tok_;
    int depth_ = 0;
    std::vector<std::string> params_;

public:
    std::string unknownFunction;
};

}  // namespace

// ---- Expression ----

namespace {
// Used by the constructor so that only expressions containing a block lock the weak reference on
// each evaluation.
bool hasBlock(const Node& n) {
    if (n.kind == Node::Block) return true;
    for (const auto& k : n.kids)
        if (hasBlock(*k)) return true;
    return false;
}
}  // namespace

// root must not be null, because hasBlock dereferences it; Compile constructs an Expression only
// after a successful parse.
Expression::Expression(std::string text, EvalMode mode, std::unique_ptr<Node> root)
    : text_(std::move(text)), mode_(mode), root_(std::move(root)), makesCallbacks_(hasBlock(*root_)) {}
Expression::~Expression() = default;

bool Expression::isBlock() const { return root_->kind == Node::Block; }

Value Expression::evaluate(WorkArea* area) const {
    // Callbacks made here keep the expression alive (Compile makes every expression shared).
    Context ctx{area, nullptr, makesCallbacks_ ? weak_from_this().lock() : nullptr};
    return eval(*root_, ctx);
}

// A non-block expression ignores the arguments and evaluates as usual. A block binds the arguments
// to its parameters by position and runs its body directly.
Value Expression::call(const std::vector<Value>& args, WorkArea* area) const {
    if (!isBlock()) return evaluate(area);
    Context ctx{area, &args, makesCallbacks_ ? weak_from_this().lock() : nullptr};
    return eval(*root_->kids[0], ctx);
}

// A top-level comma list, with or without parentheses around it, gives one value per item; any
// other expression gives a vector of one value.
std::vector<Value> Expression::evaluateList(WorkArea* area) const {
    Context ctx{area, nullptr, makesCallbacks_ ? weak_from_this().lock() : nullptr};
    std::vector<Value> values;
    if (root_->kind != Node::List) {
        values.push_back(eval(*root_, ctx));
        return values;
    }
    for (const auto& k : root_->kids) values.push_back(eval(*k, ctx));
    return values;
}

ExpressionRef Compile(std::string_view text, EvalMode mode) {
    Parser parser(text, mode);
    auto root = parser.parseAll();
    // Rejects the text when there is no tree or when any error was recorded, since a lexer error
    // can still leave a tree. The operation shown holds at most the first 200 bytes of the text,
    // and the handler's answer is dropped in favour of null.
    if (!root || !parser.error.empty()) {
        bool noFunction = !parser.unknownFunction.empty();
        std::string operation(text.substr(0, 200));
        Raise({.gen = noFunction ? EG_NOFUNC : EG_SYNTAX, .sub = noFunction ? 1001 : 1449, .operation = operation,
               .description = (noFunction ? "Undefined function: " + parser.unknownFunction : "Syntax error: " + parser.error),
               .subsystem = kExprSubSystem});
        return nullptr;
    }
    return std::make_shared<const Expression>(std::string(text), mode, std::move(root));
}

Value Evaluate(std::string_view text, EvalMode mode, WorkArea* area) {
    ExpressionRef e = Compile(text, mode);
    // Compiles on every call. After a failed compile, which has already raised, returns nil. Block
    // text is called with no arguments.
    if (!e) return {};
    if (e->isBlock()) return e->call({}, area);
    return e->evaluate(area);
}

Value CompileBlock(std::string_view text, EvalMode mode) {
    ExpressionRef e = Compile(text, mode);
    if (!e) return {};
    // The callback holds the shared expression, so the compiled tree lives as long as the returned
    // Value; non-block text ignores the arguments it is given.
    return Value::callback([e](const std::vector<Value>& args) { return e->call(args); });
}

void RegisterProcedure(std::string_view name, Procedure procedure) {
    // Upper-cased to match the parser's names; registering a name again replaces the earlier
    // procedure.
    procedures()[upperText(name)] = std::move(procedure);
}

// Erasing a name that was never registered does nothing.
void UnregisterProcedure(std::string_view name) { procedures().erase(upperText(name)); }

}  // namespace kolu::db
