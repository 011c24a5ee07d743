// Invariant checks (KOLU_ASSERT): kept in debug builds and in the optimised build the tests run
// (where the build defines KOLU_CHECKS), compiled out of any other. A failed check is a fault of
// the program, never of its input: it reports where and ends the process.
//
// The checks of how the program uses its locks and boxes (engine/lockgate.h, core/lockorder.h)
// stay in every build and report through CheckFailed: the tests' build ends the process there; the
// farmer's program writes the fault to its trace and goes on, for an end half-way through a save
// (phases gone, production kept) costs more than the wait the fault risks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kolu {

enum class OnCheck {
    End,    // report on standard error and end the process (the tests' build)
    Trace,  // write to the program's trace and go on (the farmer's build)
};
// The build sets the default (End where it defines KOLU_CHECKS); a test may change it.
OnCheck CheckAction();
void SetCheckAction(OnCheck action);

// Where the trace lines go; null puts back the default (standard error).
using TraceWriter = void (*)(const std::string& line);
void SetTraceWriter(TraceWriter writer);
void WriteTrace(const std::string& line);

// A failed use check: "<file>:<line>: check failed: <what>", then the action.
void CheckFailed(const std::string& what, const char* file, int line);

}  // namespace kolu

#if !defined(NDEBUG) || defined(KOLU_CHECKS)
namespace kolu {
[[noreturn]] inline void AssertFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
}  // namespace kolu
#define KOLU_ASSERT(cond) ((cond) ? void(0) : ::kolu::AssertFailed(#cond, __FILE__, __LINE__))
#else
#define KOLU_ASSERT(cond) ((void)0)
#endif
