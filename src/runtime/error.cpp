/*
 * Keeps one installed error handler in a function-local static, so it exists before any static
 * initializer can raise. SetErrorHandler, ErrorHandlerScope and RaiseError all read or replace
 * that single slot, and a scope restores the handler it found when it is destroyed. RecoveryScope
 * turns a thrown Break into a false return, running the optional recover and then the global hook.
 * A file-level flag holds the network-error state.
 */
#include "runtime/error.h"

namespace kolu {

namespace {
ErrorHandler& installed() {
    static ErrorHandler handler;
    return handler;
}
bool netErr = false;
void (*breakCaught)() = nullptr;
}  // namespace

ErrorHandler SetErrorHandler(ErrorHandler handler) {
    // Moving out leaves the slot in a valid but unspecified state until the next line overwrites
    // it.
    ErrorHandler previous = std::move(installed());
    installed() = std::move(handler);
    return previous;
}

// Copies rather than moves, so the current handler stays installed until install is called.
ErrorHandlerScope::ErrorHandlerScope() : previous_(installed()) {}

ErrorHandlerScope::ErrorHandlerScope(ErrorHandler handler) : previous_(SetErrorHandler(std::move(handler))) {}

ErrorHandlerScope::~ErrorHandlerScope() {
    // Restores the handler found at construction even if install replaced the scope's own handler
    // several times.
    installed() = std::move(previous_);
}

void ErrorHandlerScope::install(ErrorHandler handler) {
    installed() = std::move(handler);
}

Value ErrorHandlerScope::passOn(ErrorObject& e) const {
    if (!previous_) throw Unhandled(e);
    return previous_(e);
}

Value RaiseError(ErrorObject& e) {
    // A full disk, whichever component met it (Windows' ERROR_DISK_FULL 112 and
    // ERROR_HANDLE_DISK_FULL 39), is raised with the disk-full sub-code that the handler names.
    if (e.OsCode == 112 || e.OsCode == 39) e.SubCode = kDiskFullSubCode;
    if (!installed()) throw Unhandled(e);
    return installed()(e);
}

Unhandled::Unhandled(const ErrorObject& e)
    : std::runtime_error(e.SubSystem + "/" + std::to_string(e.SubCode) + "  " + e.Description + ": " +
                         (e.FileName.empty() ? e.Operation : e.FileName)),
      error(e) {}

bool RecoveryScope(const std::function<void()>& body, const std::function<void(const Break&)>& recover) {
    try {
        body();
        return true;
    } catch (const Break& b) {
        // Only Break is caught here. Unhandled, Quit and other exceptions pass through, and the
        // hook runs after recover.
        if (recover) recover(b);
        if (breakCaught) breakCaught();
        return false;
    }
}

void SetBreakCaughtHook(void (*hook)()) { breakCaught = hook; }

bool NETERR() { return netErr; }
void NETERR(bool value) { netErr = value; }

}  // namespace kolu
