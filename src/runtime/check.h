// Invariant checks (KOLU_ASSERT): kept in debug builds and in the optimised build the tests run
// (where the build defines KOLU_CHECKS), compiled out of any other. A failed check is a fault of
// the program, never of its input: it reports where and ends the process.
#pragma once

#include <cstdio>
#include <cstdlib>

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
