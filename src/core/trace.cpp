// The program's trace.
#include "core/trace.h"

#include <cstdio>

namespace kolu {

// Appends the innermost marked function and the line it last recorded, when this thread has one,
// and flushes so the line reaches the trace even if the program then hangs.
void TraceLine(const std::string& text) {
    const TraceFrame* where = TraceFrame::innermost();
    std::string line = "KOLU trace: " + text;
    if (where) line += " (in " + std::string(where->function()) + ", line " + std::to_string(where->line()) + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace kolu
