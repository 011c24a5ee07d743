// Any text as an expression: compiling and evaluating it against a table must end with a value or
// with an error object, never a crash, a hang or an unbounded allocation.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/expr.h"
#include "engine/workarea.h"
#include "runtime/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kolu::db;
    static bool once = [] {
        kolu::SetErrorHandler([](kolu::ErrorObject&) { return kolu::Value(false); });
        std::string name = "/tmp/kolu_fuzz_expr_" + std::to_string(getpid()) + ".DBF";
        // Fields of the farm tables too, so that the catalogue's keys and conditions resolve.
        CreateTable(name, {{"NOME", 'C', 10, 0},       {"ORE", 'N', 6, 2},        {"GIORNO", 'D', 8, 0},
                           {"FATTO", 'L', 1, 0},       {"CODICE", 'C', 10, 0},    {"PRODUZIONE", 'C', 10, 0},
                           {"FASE", 'C', 30, 0},       {"MATERIALE", 'C', 30, 0}, {"DATA", 'D', 8, 0},
                           {"QUANTITA", 'N', 6, 2},    {"PREZZO", 'N', 7, 2},     {"ESTERNO", 'L', 1, 0},
                           {"GUASTO", 'C', 30, 0},     {"MACCHINA", 'C', 30, 0},  {"OPERAIO", 'C', 30, 0},
                           {"CONTRIBUTO", 'C', 30, 0}, {"RIPARAZ", 'C', 10, 0}});
        Use(name, "FASI", false, false, false);
        Current().append();
        Current().fieldPut(0, kolu::Value("ABC"));
        std::remove(name.c_str());  // the open table lives on without its name
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    ExpressionRef e = Compile(text, EvalMode::Sandboxed);
    if (e) e->call({kolu::Value(1), kolu::Value("x")});
    return 0;
}
