// What a failed use check does, and the trace it writes to.
#include "runtime/check.h"

namespace {

#if defined(KOLU_CHECKS)
// Where KOLU_CHECKS is defined, a failed check ends the process. Otherwise it is traced and the
// program goes on. SetCheckAction can switch this at run time.
kolu::OnCheck gAction = kolu::OnCheck::End;
#else
kolu::OnCheck gAction = kolu::OnCheck::Trace;
#endif
kolu::TraceWriter gWriter = nullptr;

}  // namespace

namespace kolu {

OnCheck CheckAction() { return gAction; }
void SetCheckAction(OnCheck action) { gAction = action; }

void SetTraceWriter(TraceWriter writer) { gWriter = writer; }

// An installed writer takes the line alone. The stderr fallback is flushed at once, so the line is
// not lost if the process then aborts.
void WriteTrace(const std::string& line) {
    if (gWriter) {
        gWriter(line);
        return;
    }
    std::fprintf(stderr, "KOLU trace: %s\n", line.c_str());
    std::fflush(stderr);
}

void CheckFailed(const std::string& what, const char* file, int line) {
    const std::string text = std::string(file) + ":" + std::to_string(line) + ": check failed: " + what;
    if (gAction == OnCheck::Trace) {
        WriteTrace(text);
        return;
    }
    // For End, the text goes straight to stderr, not through the writer, and abort skips the
    // normal shut-down.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

}  // namespace kolu
