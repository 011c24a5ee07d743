// Printers: the system's printers (CUPS, through Qt) and one PDF printer that is always present,
// listed as the "Devices" section of the system profile ("driver,port" per printer name), device
// contexts opened by name, device capabilities, print jobs and pages, the printer set-up dialog and
// the kit's current printer.
//
// A printer context measures in the printer's device units (dots of the printable area, origin at
// its top-left corner) whether or not a job runs; it draws only between STARTPAGE and ENDPAGE.
// The PDF printer (A4 portrait, 300 dots per inch, no unprintable margin) asks for the file's name
// through the file-dialog seam when a job starts; a cancelled dialog cancels the job.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/kit/dc.h"

// Device capabilities.
inline constexpr int HORZSIZE = 4;     // printable width in millimetres
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;      // printable width in dots
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;  // dots per inch
inline constexpr int LOGPIXELSY = 90;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int PHYSICALOFFSETX = 112;
inline constexpr int PHYSICALOFFSETY = 113;
// A printer context's capability; a screen, memory or recording context answers for the screen.
int GetDeviceCaps(HDC hDC, int nIndex);

// The system profile's entries, as far as printing reads them: section "Devices", one entry per
// printer name; anything else gives the default.
std::string GETPROFSTRING(const std::string& cSection, const std::string& cEntry, const std::string& cDefault = "");
// The printer names of the "Devices" section (system printers and the PDF printer), unsorted.
std::vector<std::string> PrinterNames();

// A context of the printer named cName (driver and port as its "Devices" entry gives them); 0 when
// there is no such printer.
HDC PRINTERDCFROMNAME(const std::string& cDriver, const std::string& cName, const std::string& cPort);
// A context of the kit's current printer with its settings (paper, orientation); 0 when none.
HDC GETPRINTDEFAULT();
// The current printer's name, "" when there is none.
std::string PRNGETNAME();
// {physical x offset, physical y offset} of a printer context in its device units.
POINT PRNOFFSET(HDC hDC);
// The printer set-up dialog on the current printer's settings: the chosen printer becomes the
// current one. A context of it, 0 when cancelled.
HDC PRINTERSETUP();

// Jobs and pages. STARTDOC: > 0 when the job started, <= 0 when it was cancelled (the PDF file's
// dialog) or refused; the job name is cut to 31 characters. ENDDOC prints the pages ended so far;
// ABORTDOC throws the job away. Results: > 0 on success.
int STARTDOC(HDC hDC, const std::string& cDocName);
int STARTPAGE(HDC hDC);
int ENDPAGE(HDC hDC);
int ENDDOC(HDC hDC);
int ABORTDOC(HDC hDC);

namespace kolu::kit {

// The PDF printer's name and its "Devices" entry's driver.
inline const char* const kPdfPrinterName = "PDF";
inline const char* const kPdfDriver = "PDF";

// The context's printer name and job name ("" for other contexts or outside a job).
bool IsPrinterDc(HDC hDC);
std::string PrinterDcName(HDC hDC);
std::string PrinterDocName(HDC hDC);

// Tests: printers standing in for the system's (each prints to its own PDF file, at its own
// resolution); nullopt gives the system's list back.
struct TestPrinter {
    std::string name;
    std::string pdfPath;  // host path
    int dpi = 300;
    bool landscape = false;
};
void SetTestPrinters(std::optional<std::vector<TestPrinter>> printers);
// Tests: the current printer back to the system default.
void ResetCurrentPrinter();

}  // namespace kolu::kit
