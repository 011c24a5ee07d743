/*
 * Copies a raise request into an error object with severity fixed at 2, hands it to RaiseError and
 * returns the handler's answer unchanged.
 */
#include "engine/dberror.h"

namespace kolu::db {

Value Raise(const RaiseSpec& spec) {
    ErrorObject e;
    e.GenCode = spec.gen;
    e.SubCode = spec.sub;
    e.OsCode = spec.os;
    e.FileName = std::string(spec.file);
    e.Operation = std::string(spec.operation);
    e.Description = std::string(spec.description);
    e.SubSystem = spec.subsystem;
    e.Severity = 2;
    e.CanDefault = spec.canDefault;
    e.sourceFile = spec.sourceFile;
    e.sourceLine = spec.sourceLine;
    return RaiseError(e);
}

}  // namespace kolu::db
