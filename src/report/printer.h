// TPrinter: one print job on a printer, printed page by page or recorded as preview page files
// (16-bit Windows metafiles in the session folder) for the print preview; the printing dialog
// that counts the pages and offers "&Annulla"; the printer-choice functions.
//
// Lifecycle: New -> (StartPage, drawing, EndPage)* -> End or Preview. The caller's window is
// disabled and the printing dialog open from New to CloseWnd. A job whose hDC is 0 is inert.
#pragma once

#include <string>
#include <vector>

#include "platform/kit/dc.h"
#include "runtime/value.h"

// The text grid's current row in device units (0: a fresh page) and its line feed (lines per new
// line), each set first when given: one for every job (one job runs at a time), the feed put back
// to 1 as a job starts. The grid itself: printtxt.h.
double SETPROW();
double SETPROW(double nRow);
int PFEED();
int PFEED(int nFeed);

class TDialog;
class TFont;
class TSay;

class TPrinter {
public:
    // Opens the job (the kit's current printer when cModel is ""); also returns the object when no
    // printer could be opened, after the message "Impossibile trovare la stampante ...".
    static TPrinter* New(const std::string& cDocument = "", bool lPreview = false, bool lNoPrint = false,
                         const std::string& cModel = "");
    ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    void End();
    void Preview();  // defined with the preview window (preview.cpp)
    void CloseWnd();
    void StartPage();
    void EndPage();
    // Abandons the job after a failure: the dialog closed, the caller's window enabled again, a
    // started print job thrown away, the printer closed, the recorded pages erased.
    void Abandon();

    // Text at (nRow, nCol) in device units (alignment rules in printer.cpp).
    void Say(const kolu::Value& nRow, const kolu::Value& nCol, const std::string& cText, TFont* oFont,
             const kolu::Value& nWidth = {}, COLORREF nClrText = 0, int nBkMode = 1, const kolu::Value& nPad = {});
    void CmSay(const kolu::Value& nRow, const kolu::Value& nCol, const std::string& cText, TFont* oFont,
               const kolu::Value& nWidth = {}, COLORREF nClrText = 0, int nBkMode = 1, const kolu::Value& nPad = {});
    void SayBitmap(int nRow, int nCol, const std::string& cBitmap, int nWidth = 0, int nHeight = 0, DWORD nRop = 0x00CC0020);
    void SayImage(int nRow, int nCol, const std::string& cBitmap, int nWidth = 0, int nHeight = 0, DWORD nRop = 0x00CC0020);
    // The page header and footer, on the text grid (defined there: printtxt.cpp).
    void SayHeader(const std::string& cTitle, TPrinter* oPrn, TFont* oFont, bool lPageOnly = false);
    void SayFooter(TPrinter* oPrn, TFont* oFont);
    void SetPos(int nRow, int nCol);
    void Line(int nTop, int nLeft, int nBottom, int nRight, HPEN hPen = 0);
    void Box(int nTop, int nLeft, int nBottom, int nRight, HPEN hPen = 0);
    void FillRect(const RECT& rc, HBRUSH hBrush);

    int nHorzRes() const;
    int nVertRes() const;
    int nHorzSize() const;
    int nVertSize() const;
    int GetTextWidth(const std::string& cText, TFont* oFont) const;
    int nLogPixelX() const;
    int nLogPixelY() const;
    // Centimetres to device units of the printable area; both arguments are changed.
    std::vector<double> Cmtr2Pix(double& nRow, double& nCol) const;

    std::string cDocument;
    std::string cModel;
    HDC hDC = 0;
    HDC hDCOut = 0;
    int nXOffset = 0, nYOffset = 0;
    int nPage = 1;
    bool lPreview = false;
    bool lNoPrint = false;
    std::vector<std::string> aMeta;
    HWND hWnd = 0;
    TDialog* oDlg = nullptr;
    bool lCancel = false;
    kolu::Value nRec;

private:
    TPrinter() = default;
    void OpenDialog();
    void ErasePages();
    bool docStarted_ = false;  // print mode: STARTDOC succeeded and ENDDOC has not run
    TSay* oPage_ = nullptr;
};

// A font created for a device: face and height in points, sizes in that device's units.
TFont* DeviceFont(HDC hDC, const std::string& cFace, int nPoints, bool lBold = false);

// The printer set-up entry of the main menu.
bool PSETUP();
// The printer names of the "Devices" section plus the empty name, sorted.
std::vector<std::string> ADEVNAMES();
// A context of the printer named cName, opened through its "Devices" entry; 0 when none.
HDC OpenPrinterByName(const std::string& cName);

// The window-printing entry points: nothing in the system prints a window.
void PRINTBEGIN();
void PRINTEND();
void PAGEBEGIN();
void PAGEEND();
