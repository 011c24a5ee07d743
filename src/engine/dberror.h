// Raising the engine's failures as error objects through the one installed handler.
#pragma once

#include <string>
#include <string_view>

#include "runtime/error.h"

namespace kolu::db {

// General codes beyond the ones the handler tells apart (runtime/error.h).
enum EngineGenCodes {
    EG_ARG = 1,
    EG_STROVERFLOW = 3,
    EG_SYNTAX = 7,
    EG_COMPLEXITY = 8,
    EG_NOFUNC = 12,
    EG_NOVAR = 14,
    EG_NOALIAS = 15,
    EG_CREATE = 20,
    EG_READ = 23,
    EG_WRITE = 24,
    EG_DUPALIAS = 18,
    EG_DATATYPE = 33,
    EG_DATAWIDTH = 34,
    EG_NOTABLE = 35,
    EG_SHARED = 37,
    EG_UNLOCKED = 38,
    EG_READONLY = 39,
};

// The driver's sub-codes.
enum EngineSubCodes {
    SC_OPEN = 1001,
    SC_CREATE = 1004,
    SC_READ = 1010,
    SC_WRITE = 1011,
    SC_CORRUPTION = 1012,
    SC_DATATYPE = 1020,
    SC_DATAWIDTH = 1021,
    SC_UNLOCKED = 1022,
    SC_APPENDLOCK = 1024,
    SC_READONLY = 1025,
    SC_SHARED = 1023,
    SC_NOTABLE = 1030,
    SC_NOALIAS = 1031,
    SC_DUPALIAS = 1032,
};

inline constexpr const char* kSubSystem = "DBFCDX";
// Expression errors are the language's own.
inline constexpr const char* kExprSubSystem = "BASE";

struct RaiseSpec {
    int gen = 0;
    int sub = 0;
    int os = 0;
    std::string_view file{};
    std::string_view operation{};
    std::string_view description{};
    bool canDefault = false;
    const char* subsystem = kSubSystem;
    const char* sourceFile = "";
    int sourceLine = 0;
};

// Builds the error object and hands it to the handler; returns the handler's answer.
Value Raise(const RaiseSpec& spec);

}  // namespace kolu::db

