// The one error handler: disk and file failures become Italian messages and a break, refused
// opens and append locks become the network-error flag, a division by zero gives 0, anything
// else is reported (with an offer to mail the report) and ends the program.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "runtime/error.h"

// Installs DEFERROR as the handler of every raised error; called once, before INIT$.
void ERRORSYS();

// The handler: its answer goes back to the raising operation (a number as its result, false to
// abandon it quietly); a disk or file message ends in a kolu::Break, a report in a kolu::Quit.
kolu::Value DEFERROR(kolu::ErrorObject& e);

// The report text: kind, subsystem/subcode, description, file or operation, and the innermost
// application function with its line (see core/trace.h).
std::string ERRORMESSAGE(const kolu::ErrorObject& e);

namespace kolu {

// The Italian message the handler shows for a disk or file failure, "" for any other error.
std::string DiskErrorText(const ErrorObject& e);

// The mailto: link that carries a report: no recipient, the program's path and the report text
// with "&" and the line breaks (";") escaped, nothing else encoded.
std::string ErrorReportLink(const std::string& exePath, const std::string& report);

// The error object for an exception that is not one (an allocation failure, a library's exception,
// a dialog template the program does not hold): the handler's remaining-errors case, described by
// the exception's own text.
ErrorObject ErrorFromException(const std::exception_ptr& e);

// Runs a program's main function: a quit or a break that no recovery scope caught ends it; any other
// exception goes to the installed handler as the remaining-errors case (the report offer, then the
// end of the program). Returns in every case, so that the caller's normal shut-down runs.
void RunMain(const std::function<void()>& body);

}  // namespace kolu
