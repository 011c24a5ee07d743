/*
 * Runs the expression engine against two small tables: MAG with one row and FASI with one
 * committed row. Texts are compiled or evaluated directly, and show turns each result into a
 * type-tagged string so one comparison checks both type and value. Errors land in the fixture's
 * errors list, which each case clears first. The cases cover operators, functions, value lists,
 * callbacks, compile-time and run-time errors, and procedures reachable only in command mode.
 */
#include "engine/dberror.h"
#include "engine/expr.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"
#include "support.h"

namespace kolu::db::test {
namespace {

// FASI is opened last so it is the current area, while MAG stays reachable through its alias.
class ExprTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // DTOC and CTOD in the cases read and write days first, so 1 March 2024 shows as
        // "01/03/2024".
        SetDateFormat("dd/mm/yyyy");
        ASSERT_TRUE(CreateTable("FASI", {{"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 6, 0}, {"ORE", 'N', 6, 2},
                                         {"GIORNO", 'D', 8, 0}, {"CHIUSA", 'L', 1, 0}}));
        ASSERT_TRUE(CreateTable("MAG", {{"NOME", 'C', 8, 0}}));
        ASSERT_TRUE(Use("MAG", "", true, false, false));
        Current().append();
        Current().fieldPut(0, Value("BULLONE"));
        ASSERT_TRUE(Use("FASI", "", true, false, false));
        WorkArea& a = Current();
        a.append();
        a.fieldPut(0, Value("ABC"));
        a.fieldPut(1, Value("semina"));
        // ORE is numeric with width 6 and 2 decimals, so 12.5 comes back as " 12.50" from
        // STR(ore).
        a.fieldPut(2, Value(12.5));
        a.fieldPut(3, Value(MakeDate(2024, 3, 1)));
        a.fieldPut(4, Value(true));
        a.commit();
    }
};

// Numbers pass through STR and ALLTRIM, so padding drops out but the field's decimals stay: ore *
// 2 shows as "N:25.00". Nil shows as "U", and any other type shows as its type letter alone.
std::string show(const Value& v) {
    switch (v.type()) {
    case Type::Text: return "C:" + v.text();
    case Type::Number: return "N:" + ALLTRIM(STR(v));
    case Type::Date: return "D:" + DTOS(v.date());
    case Type::Logical: return v.logical() ? "L:T" : "L:F";
    case Type::Nil: return "U";
    default: return std::string(1, v.valtype());
    }
}

TEST_F(ExprTest, EvaluatesTheLanguage) {
    struct Case { const char* text; const char* expected; };
    // Worked values: 1 + 2 * 3 - 4 / 2 is 1 + 6 - 2 = 5. 2 ** 3 ^ 2 is 64 because powers group
    // from the left, (2^3)^2, where right grouping would give 512. -2 + 7 % 4 is -2 + 3 = 1.
    // giorno - CTOD('01/01/2024') is 31 + 29 = 60 days in the leap year. 'ab  ' - 'cd' moves the
    // left side's trailing spaces to the end.
    const Case cases[] = {
        // fields in any case, FIELD-> and alias->
        {"produzione + fase", "C:ABC       semina"},
        {"PRODUZIONE+Fase", "C:ABC       semina"},
        {"FIELD->ore * 2", "N:25.00"},
        {"FIELD -> fase", "C:semina"},
        {"mag->nome", "C:BULLONE "},
        {"MAG->(RECNO()) + RECNO()", "N:2"},
        // = compares up to the right operand's length, == exactly
        {"produzione = \"ABC\"", "L:T"},
        {"produzione == \"ABC\"", "L:F"},
        {"produzione == 'ABC       '", "L:T"},
        {"\"AB\" = produzione", "L:F"},
        {"produzione = ''", "L:T"},
        {"produzione != [ABC]", "L:F"},
        {"produzione <> 'ABD'", "L:T"},
        {"fase # 'x'", "L:T"},
        {"'emi' $ fase", "L:T"},
        {"ore >= 12.5 .and. ore < 13", "L:T"},
        {"!chiusa .or. .f.", "L:F"},
        {".NOT. chiusa", "L:F"},
        {"!DELETED()", "L:T"},
        {".T.", "L:T"},
        {"RECNO()", "N:1"},
        // arithmetic and texts
        {"1 + 2 * 3 - 4 / 2", "N:5"},
        {"2 ** 3 ^ 2", "N:64"},
        {"-2 + 7 % 4", "N:1"},
        {"(1 + 2) * 3", "N:9"},
        {"'ab  ' - 'cd'", "C:abcd  "},
        {"giorno + 30", "D:20240331"},
        {"DTOS(giorno + 10000000000000000000)", "C:        "},
        {"giorno - CTOD('01/01/2024')", "N:60"},
        // functions
        {"UPPER(fase) + lower('XY')", "C:SEMINAxy"},
        {"STR(ore)", "C: 12.50"},
        {"STR(ore, 8, 1)", "C:    12.5"},
        // a negative width or decimals count is no width (a huge one once wrapped to a huge string)
        {"STR(ore, -2000000000000)", "C: 12.50"},
        {"STR(ore, 6, -5)", "C:    13"},
        {"VAL('12,5') + VAL(' 3.25')", "N:15.25"},
        {"DTOS(giorno)", "C:20240301"},
        {"DTOC(giorno)", "C:01/03/2024"},
        {"CTOD('31/12/2023')", "D:20231231"},
        {"STOD('20240229')", "D:20240229"},
        {"EMPTY(SPACE(3)) .and. !EMPTY(fase)", "L:T"},
        {"STRTRAN('a,b,c', ',', '; ')", "C:a; b; c"},
        {"CHR(65) + CHR(66)", "C:AB"},
        {"SUBSTR(fase, 2, 3) + LEFT(fase, 1) + RIGHT(fase, 2)", "C:emisna"},
        {"TRIM(produzione) + RTRIM(' x ') + ALLTRIM('  y  ')", "C:ABC xy"},
        {"LEN(produzione)", "N:10"},
        {"PADR('ab', 4) + '|' + PADL('ab', 4) + '|'", "C:ab  |  ab|"},
        {"IF(chiusa, 'si', 'no') + IIF(.F., 1/0, 'ok')", "C:siok"},
        {"IF( EMPTY( giorno ), SPACE( 8 ), DTOC( giorno ) )", "C:01/03/2024"},
        {"STRTRAN( fase, CHR( 13 ) + CHR( 10 ), ' ' )", "C:semina"},
        {"DATE() == DATE()", "L:T"},
        {"1, 2, 'last'", "C:last"},
    };
    // Each case must give its value and raise no error; clearing first keeps an earlier case's
    // error from being blamed on this one.
    for (const Case& c : cases) {
        errors.clear();
        EXPECT_EQ(show(Evaluate(c.text)), c.expected) << c.text;
        EXPECT_TRUE(errors.empty()) << c.text << ": " << (errors.empty() ? "" : errors[0].Description);
    }
}

TEST_F(ExprTest, ListTextsGiveEveryValue) {
    // A comma list evaluated once gives its last value, as the "1, 2, 'last'" case shows;
    // evaluateList gives every value in order, and a single expression gives a list of one.
    ExpressionRef header = Compile("'Fase: ' + fase, ore, DTOC(giorno)");
    ASSERT_TRUE(header);
    std::vector<Value> values = header->evaluateList();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].text(), "Fase: semina");
    EXPECT_EQ(values[1].num(), 12.5);
    EXPECT_EQ(values[2].text(), "01/03/2024");
    EXPECT_EQ(Compile("fase")->evaluateList().size(), 1u);
}

TEST_F(ExprTest, CompiledOnceEvaluatedPerRecord) {
    // The key is compiled once and reads the current record on every evaluate. After the append it
    // yields "ZZ" padded to 10, then STR(1, 6, 2), which is "  1.00".
    ExpressionRef key = Compile("produzione + STR(ore, 6, 2)");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->evaluate().text(), "ABC        12.50");
    WorkArea& a = Current();
    a.append();
    a.fieldPut(0, Value("ZZ"));
    a.fieldPut(2, Value(1));
    EXPECT_EQ(key->evaluate().text(), "ZZ          1.00");
    // Evaluated for another area than the current one.
    int fasi = CurrentSlot();
    SelectAlias("MAG");
    // With MAG current, passing FASI's area makes the fields resolve there.
    EXPECT_EQ(key->evaluate(Area(fasi)).text(), "ZZ          1.00");
    ExpressionRef nome = Compile("nome");
    EXPECT_EQ(nome->evaluate().text(), "BULLONE ");
    Select(fasi);
    // The same field name, another table: the lookup follows the area.
    errors.clear();
    // nome was compiled with MAG current; evaluated with FASI current, the name is looked up again
    // in FASI, which has no such field, so EG_NOVAR follows.
    nome->evaluate();
    EXPECT_EQ(lastGen(), EG_NOVAR);
}

TEST_F(ExprTest, CallbackTexts) {
    // The `=` compare is a prefix match, so 'semina' = 'sem' is true.
    Value block = CompileBlock("{ || fase = 'sem' .and. !Deleted() }");
    ASSERT_TRUE(block.isCallback());
    EXPECT_TRUE(block.call().logical());
    // Parameter names match without regard to case, so B binds b: 1 + 3 * 2 = 7.
    Value add = CompileBlock("{|a, B| a + b * 2}");
    EXPECT_EQ(add.call({Value(1), Value(3)}).num(), 7);
    // A text without braces still becomes a callable that evaluates it: 12.5 + 1.
    Value plain = CompileBlock("ore + 1");
    EXPECT_EQ(plain.call().num(), 13.5);
    // A callback made by evaluating a text outlives the compiled text.
    Value made;
    {
        // The callback is made inside a scope that drops the compiled text, then called after that
        // scope ends.
        ExpressionRef e = Compile("{|| RECNO() }");
        made = e->evaluate();
    }
    EXPECT_EQ(made.call().num(), 1);
}

TEST_F(ExprTest, ErrorsAreErrorObjects) {
    struct Case { const char* text; int gen; };
    // Each bad text must give no expression and exactly one error. Names outside the allowed set
    // are refused at compile time, even inside a block.
    const Case cases[] = {
        {"fase +", EG_SYNTAX},         {"(fase", EG_SYNTAX},        {"'open", EG_SYNTAX},
        {"fase fase", EG_SYNTAX},      {"{|| 1", EG_SYNTAX},       {"a->", EG_SYNTAX},
        {"IIF(.T., 1)", EG_SYNTAX},    {"SUBSTR('x')", EG_SYNTAX}, {"", EG_SYNTAX},
        {"fase @ 2", EG_SYNTAX},
        // outside the sandbox: no procedure, no file, no shell
        {"Manutenzione(.F.)", EG_NOFUNC}, {"FERASE('X.DBF')", EG_NOFUNC}, {"{|| __RUN('ls') }", EG_NOFUNC},
    };
    for (const Case& c : cases) {
        errors.clear();
        EXPECT_EQ(Compile(c.text), nullptr) << c.text;
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0].GenCode, c.gen) << c.text;
    }
    // Nesting too deep for the parser is refused, not a crash.
    EXPECT_EQ(Compile(std::string(100000, '(') + "1" + std::string(100000, ')')), nullptr);
    EXPECT_EQ(Compile(std::string(100000, '!') + ".T."), nullptr);

    // Run-time errors go through the handler and its answer is the value.
    struct RunCase { const char* text; int gen; };
    const RunCase runs[] = {
        {"nessuno", EG_NOVAR}, {"ALTRO->fase", EG_NOALIAS}, {"fase .and. .T.", EG_ARG},
        {"UPPER(ore)", EG_ARG}, {"1 / 0", EG_ZERODIV}, {"SPACE(100000)", EG_STROVERFLOW},
        {"REPLICATE(REPLICATE('x', 1000), 1000)", EG_STROVERFLOW},
    };
    // A run-time error reaches the fixture's handler, and the handler's answer of .F. becomes the
    // expression's value. The REPLICATE case builds 1000 times 1000 characters.
    for (const RunCase& r : runs) {
        errors.clear();
        Value v = Evaluate(r.text);
        ASSERT_FALSE(errors.empty()) << r.text;
        EXPECT_EQ(errors[0].GenCode, r.gen) << r.text;
        EXPECT_TRUE(v.isLogical() && !v.logical()) << r.text;  // the test handler's answer
    }
}

TEST_F(ExprTest, CommandTextsReachOnlyRegisteredProcedures) {
    int runs = 0;
    // The procedure checks that it receives the single .F. argument, and its true result becomes
    // the block's value.
    RegisterProcedure("Manutenzione", [&](const std::vector<Value>& args) {
        ++runs;
        EXPECT_EQ(args.size(), 1u);
        EXPECT_FALSE(args[0].logical());
        return Value(true);
    });
    // Only command mode lets a block call a registered procedure.
    Value block = CompileBlock("{ || Manutenzione( .F. ) }", EvalMode::Command);
    ASSERT_TRUE(block.isCallback());
    EXPECT_TRUE(block.call().logical());
    EXPECT_EQ(runs, 1);
    // Not registered: nothing runs.
    errors.clear();
    // An unregistered name in command mode still compiles; its call gives Nil and raises no error.
    EXPECT_TRUE(CompileBlock("{ || SincWeb() }", EvalMode::Command).call().isNil());
    EXPECT_TRUE(errors.empty());
    // The same text in a key or condition is refused.
    EXPECT_EQ(Compile("{ || Manutenzione( .F. ) }"), nullptr);
    // Removing the procedure under an upper-case name takes away the mixed-case registration, so
    // the later call runs nothing and runs stays at 1.
    UnregisterProcedure("MANUTENZIONE");
    EXPECT_TRUE(CompileBlock("{ || Manutenzione( .F. ) }", EvalMode::Command).call().isNil());
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kolu::db::test
