// The company-value report: for a period, each production's revenue less the cost of its phases
// with the phases' details, then the warehouses, the contributions, the workshop machinery and the
// repairs, and the grand total; recorded for the print preview.
#pragma once

#include <cstdint>

#include "runtime/value.h"

class TPrinter;

// The menu entry: the period form "PERIODO", then the report in the preview.
void VALOREAZ();

namespace kolu {

// Amounts in ten-thousandths of the currency unit: every product the report forms from the fields'
// own decimals (at most two and two) is exact there, so the sums are exact before NSTR rounds them.
using Amount4 = int64_t;

struct CompanyValue {
    int productions = 0;
    Amount4 revenue = 0;       // total revenue of the productions of the period
    Amount4 consumables = 0;   // the five sections
    Amount4 rawMaterials = 0;
    Amount4 machines = 0;
    Amount4 contributions = 0;
    Amount4 workshop = 0;
    Amount4 repairs = 0;
    Amount4 total = 0;         // company value
};

// The report's sums without drawing: the same walks over the same tables, opened shared in free
// work areas and closed again. A failure breaks out after the handler's message.
CompanyValue CompanyValueSums(Date dFrom, Date dTo);

// The report itself on a job opened in preview mode (the caller owns it); the sums are returned.
// Afterwards the tables it opened are closed and the grid's row is 0. On a failure the job is
// abandoned (pages erased, window enabled) and the break goes on to the caller.
CompanyValue CompanyValueReport(Date dFrom, Date dTo, TPrinter* oPrn);

// The whole report for a period: the job, the report, the preview; a failure is shown by the
// handler and leaves everything as before.
void RunCompanyValue(Date dFrom, Date dTo);

}  // namespace kolu
