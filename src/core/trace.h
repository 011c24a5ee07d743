// Where the application is: the farm-records and report modules mark each of their functions, so
// that the error report can name the innermost application function that was running and the
// line it had reached. The core library, the control classes and the kit mark nothing.
//
//   void PRODUZIONI() {
//       KOLU_FUNCTION();      // enters the chain under the C++ function's name
//       ...
//       KOLU_LINE();          // records the line reached (cheap: one store)
//   }
//
// The program's trace is its standard error: a fault the farmer's build goes on past (a lock taken
// out of order, a box under a lock: runtime/check.h) is written there, with the innermost marked
// function and its line, so that a copy that hung can be told why.
#pragma once

#include <string>

namespace kolu {

class TraceFrame {
public:
    TraceFrame(const char* function, int line) : function_(function), line_(line), outer_(innermost_) { innermost_ = this; }
    ~TraceFrame() { innermost_ = outer_; }
    TraceFrame(const TraceFrame&) = delete;
    TraceFrame& operator=(const TraceFrame&) = delete;

    void at(int line) { line_ = line; }
    const char* function() const { return function_; }
    int line() const { return line_; }

    // The innermost marked function still running, or null.
    static const TraceFrame* innermost() { return innermost_; }

private:
    const char* function_;
    int line_;
    TraceFrame* outer_;
    static inline thread_local TraceFrame* innermost_ = nullptr;
};

// Writes a line to the program's trace, naming where the application was; ERRORSYS makes it the
// writer of the checks' faults.
void TraceLine(const std::string& text);

}  // namespace kolu

#define KOLU_FUNCTION() ::kolu::TraceFrame kolu_trace_frame_(__func__, __LINE__)
#define KOLU_LINE() kolu_trace_frame_.at(__LINE__)
