// The text page grid: 66 lines by 80 columns per page whatever the printer, a column being one
// eightieth of the printable width and a line one sixty-sixth of its height, in the printer's
// device units. PRINTTXT places text on it through a printer object; the grid keeps the current
// row, the report breaks the pages. Also the word wrap (AMEMOLINE, PLEFT, MEMOADJ, SPACES) and
// MEMOPRT, a long text printed page by page.
#pragma once

#include <string>
#include <vector>

#include "report/printer.h"
#include "runtime/value.h"

class TFont;

// One piece of text on the grid: a new line when nCol is Nil, at grid column nCol of the current
// line, or (nCol 0) after the previous piece; right-aligned to end at nCol + nLen, centred,
// justified, clipped to nClip columns; in colour with an opaque background when nClrBack is given.
void PRINTTXT(const std::vector<std::string>& aText, const kolu::Value& nCol, bool lRight, const kolu::Value& nLen,
              bool lCenter, TPrinter* oPrn, TFont* oFont, const kolu::Value& nClip = {}, bool lJustify = false,
              const kolu::Value& nClrText = {}, const kolu::Value& nClrBack = {});

// The lines of a text wrapped at nWidth columns (default 80 - 2 x margin); paragraph ends carry
// chr(127).
std::vector<std::string> AMEMOLINE(const std::string& cText, const kolu::Value& nWidth, TPrinter* oPrn, TFont* oFont);
std::string PLEFT(const std::string& cText, double nWidth, TPrinter* oPrn, TFont* oFont);
std::string MEMOADJ(const std::string& cText);
int SPACES(const std::string& cText);

// A long text printed (or previewed) page by page under header lines; each header element is an
// expression list evaluated in the evaluator's sandboxed mode ("" prints an empty line).
void MEMOPRT(const std::string& cText, const std::string& cTitle, const std::vector<std::string>& aHeader, bool lFooter,
             bool lPreview = false);

namespace kolu {
// The grid line of the current row: row x 66 / nVertRes rounded half away from zero (0 without a
// printer).
int GridLine(const TPrinter* oPrn);
}  // namespace kolu
