// The one error handler: disk and file failures become Italian messages and a break, refused
// opens and append locks become the network-error flag, a division by zero gives 0, anything
// else is reported (with an offer to mail the report) and ends the program.
#pragma once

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

// The mailto: link that carries a report: no recipient, the program's path and the report text
// with "&" and the line breaks (";") escaped, nothing else encoded.
std::string ErrorReportLink(const std::string& exePath, const std::string& report);

}  // namespace kolu
