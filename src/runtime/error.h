// The error object and the one installed handler through which every raised error passes.
// The engine, the platform and the evaluator raise; the handler's answer goes back to the
// operation: a value to use as its result, or false to abandon it quietly when it can default.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "runtime/value.h"

namespace kolu {

// The sub-code of a failure that met a full disk, whichever component raised it.
inline constexpr int kDiskFullSubCode = 2016;

// General codes the handler tells apart.
enum GenCodes { EG_ARG = 1, EG_ZERODIV = 5, EG_OPEN = 21, EG_CORRUPTION = 32, EG_APPENDLOCK = 40, EG_OLEEXCEPTION = 1001 };

struct ErrorObject {
    int GenCode = 0;
    int SubCode = 0;
    int OsCode = 0;            // the Windows system error code, 0 when none
    std::string FileName;
    std::string Operation;
    std::string Description;  // English, as the raising component words it
    std::string SubSystem;
    int Severity = 2;
    bool CanDefault = false;
    // Where it was raised, for the developer (not read by the handler).
    const char* sourceFile = "";
    int sourceLine = 0;
};

using ErrorHandler = std::function<Value(ErrorObject&)>;

// Installs the handler (replacing any); returns the previous one so tests can restore it.
ErrorHandler SetErrorHandler(ErrorHandler handler);

// The one guard for a handler swapped in: it puts back the handler it found when its scope ends,
// however the scope ends (a break, an exception). A handler that answers only some errors hands
// the others on with passOn to the handler the scope found.
class ErrorHandlerScope {
public:
    // Keeps the handler in place until install.
    ErrorHandlerScope();
    explicit ErrorHandlerScope(ErrorHandler handler);
    ~ErrorHandlerScope();
    ErrorHandlerScope(const ErrorHandlerScope&) = delete;
    ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;
    void install(ErrorHandler handler);
    // The answer of the handler the scope found; with none, the error is thrown as Unhandled.
    Value passOn(ErrorObject& e) const;

private:
    ErrorHandler previous_;
};

// Hands the error to the installed handler and returns its answer. With no handler installed the
// error is thrown as an Unhandled exception.
Value RaiseError(ErrorObject& e);

// Convenience for raisers: true when the handler answered false (abandon quietly).
inline bool Abandoned(const Value& answer) { return answer.isLogical() && !answer.logical(); }

struct Unhandled : std::runtime_error {
    explicit Unhandled(const ErrorObject& e);
    ErrorObject error;
};

// A break to the enclosing recovery scope: abandons the current operation.
struct Break {
    Value value;
};

// Ends the program; caught in main, which then runs the normal shut-down.
struct Quit {
    int code = 0;
};

// Runs body; a Break thrown inside it is caught here and handed to recover (when given).
// Returns true when body completed without a break.
bool RecoveryScope(const std::function<void()>& body, const std::function<void(const Break&)>& recover = {});
// Called after a recovery scope has caught a break and run its recover (the error handler shows
// then what it held back while locks stood).
void SetBreakCaughtHook(void (*hook)());

// The network-error flag, set by the handler after a refused open or append lock.
bool NETERR();
void NETERR(bool value);

}  // namespace kolu
