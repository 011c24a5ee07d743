// The drawing helpers that the control classes and the general library share (they live with the
// classes, the lower of the two): banded gradients, a rectangle fill from whatever the caller holds,
// the main window's background bitmap, and the functions that stand where the GUI kit expects some
// of its own (each with a trivial result, so those kit features are simply absent).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/kit/dc.h"
#include "runtime/value.h"

class TWindow;
class TBrush;

// A rectangle as the library passes it: {top, left, bottom, right}.
using RectTLBR = std::array<int, 4>;

// Paints the rectangle with a list of bands {fraction, from colour, to colour}, top to bottom
// (vertical) or left to right; a logical last element sets the direction. A list of two numbers is
// a circular gradient; anything that is not a list goes to FILLRECTEX.
void GRADIENTFILL(HDC hDC, int nTop, int nLeft, int nBottom, int nRight, const kolu::Value& aGrad,
                  bool lVertical = true);

// Fills the rectangle (right and bottom edges outside, as Windows fills) with: no value (nothing
// visible), a number (RGB up to 0xFFFFFF, ARGB above it, a negative number taken as its absolute
// value), or a list of gradient bands. Anything else draws nothing.
void FILLRECTEX(HDC hDC, const RectTLBR& aRect, const kolu::Value& uFill);
// A kit brush fills with that brush.
void FILLRECTEX(HDC hDC, const RectTLBR& aRect, const TBrush* oBrush);

// Paints the bitmap stretched over the window's client area between its tool bar and status bar.
void PAINTBGBMP(TWindow* oWnd, HDC hDC, HBITMAP hBitmap);

// Functions the GUI kit calls by name; their arguments are ignored.
kolu::Value FW_ANGLEARC(const std::vector<kolu::Value>& = {});
kolu::Value AODATA(const std::vector<kolu::Value>& = {});
kolu::Value ARRTRANSPOSE(const std::vector<kolu::Value>& = {});
kolu::Value FW_AT(const std::vector<kolu::Value>& = {});
kolu::Value FW_BOX(const std::vector<kolu::Value>& = {});
kolu::Value FW_DECODE(const std::vector<kolu::Value>& = {});
kolu::Value FW_DRAWIMAGE(const std::vector<kolu::Value>& = {});
kolu::Value FW_DRAWSHAPES(const std::vector<kolu::Value>& = {});
kolu::Value FW_DT2STR(const std::vector<kolu::Value>& = {});
kolu::Value FW_PIECHART(const std::vector<kolu::Value>& = {});
kolu::Value FW_SAVEIMAGE(const std::vector<kolu::Value>& = {});
kolu::Value FW_SAYBARCODE(const std::vector<kolu::Value>& = {});
kolu::Value FW_SAYHOLLOW(const std::vector<kolu::Value>& = {});
kolu::Value FW_SAYTEXT(const std::vector<kolu::Value>& = {});
kolu::Value FW_STR2DT(const std::vector<kolu::Value>& = {});
kolu::Value FWBITMAP(const std::vector<kolu::Value>& = {});
kolu::Value HELPINDEX(const std::vector<kolu::Value>& = {});
kolu::Value HELPPOPUP(const std::vector<kolu::Value>& = {});
kolu::Value HELPTOPIC(const std::vector<kolu::Value>& = {});
kolu::Value HVALTOPEN(const std::vector<kolu::Value>& = {});
kolu::Value PALBMPNEW(const std::vector<kolu::Value>& = {});
kolu::Value SOURCEEDIT(const std::vector<kolu::Value>& = {});
kolu::Value TBITMAP(const std::vector<kolu::Value>& = {});
kolu::Value TINI(const std::vector<kolu::Value>& = {});
kolu::Value XBROWSENEW(const std::vector<kolu::Value>& = {});
bool FW_DOSDIALOG(const std::vector<kolu::Value>& = {});  // false: the kit builds its text itself
bool ISENHMETA(const std::vector<kolu::Value>& = {});
kolu::Value GETOBJECTTYPE(const std::vector<kolu::Value>& = {});  // no number is a font or brush
std::string FWSTRING(const std::string& cText);  // the kit's texts are not translated
HBITMAP FW_READIMAGE(const kolu::Value& uIgnored, const std::string& cFile);
bool PALBMPFREE(HBITMAP hBitmap);
