// GDI over the kit's retained surfaces: device contexts, pens, brushes, fonts, bitmaps and the
// drawing calls the system makes, with Windows' rules (a filled rectangle leaves out its right and
// bottom edges, a line leaves out its last point, text is positioned by the text alignment).
#pragma once

#include <string>

#include "platform/kit/win.h"

class QImage;

// Device contexts. GetDC/ReleaseDC are counted per window; BeginPaint/EndPaint bracket a paint.
struct PAINTSTRUCT {
    HDC hdc = 0;
    bool fErase = false;
    RECT rcPaint;
};
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
HDC BeginPaint(HWND hWnd, PAINTSTRUCT* ps);
bool EndPaint(HWND hWnd, const PAINTSTRUCT* ps);
HDC CreateCompatibleDC(HDC hDC);  // a memory context; select a bitmap into it to draw
bool DeleteDC(HDC hDC);
HWND WindowFromDC(HDC hDC);

// GDI objects.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_NULL = 5;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int NULL_PEN = 8;
inline constexpr int BLACK_PEN = 7;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int ANSI_FIXED_FONT = 11;
inline constexpr int ANSI_VAR_FONT = 12;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
HPEN CreatePen(int nStyle, int nWidth, COLORREF nColor);
HBRUSH CreateSolidBrush(COLORREF nColor);
HBRUSH GetSysColorBrush(int nIndex);
HGDIOBJ GetStockObject(int nObject);
// Face name in Windows-1252; nHeight negative = character height, positive = cell height (pixels).
HFONT CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, bool lItalic,
                 bool lUnderline, bool lStrikeOut, int nCharSet, int nOutPrecision, int nClipPrecision,
                 int nQuality, int nPitchAndFamily, const std::string& cFaceName);
HGDIOBJ SelectObject(HDC hDC, HGDIOBJ hObject);  // returns the previously selected object of that kind
bool DeleteObject(HGDIOBJ hObject);
HGDIOBJ GetCurrentObject(HDC hDC, int nType);
inline constexpr int OBJ_PEN = 1;
inline constexpr int OBJ_BRUSH = 2;
inline constexpr int OBJ_FONT = 6;
inline constexpr int OBJ_BITMAP = 7;
inline constexpr int OBJ_DC = 3;
inline constexpr int OBJ_MEMDC = 10;
int GetObjectType(HGDIOBJ hObject);  // 0 when the number is no GDI object

// Colours and modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_UPDATECP = 1;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
COLORREF SetTextColor(HDC hDC, COLORREF nColor);
COLORREF GetTextColor(HDC hDC);
COLORREF SetBkColor(HDC hDC, COLORREF nColor);
COLORREF GetBkColor(HDC hDC);
int SetBkMode(HDC hDC, int nMode);
int GetBkMode(HDC hDC);
UINT SetTextAlign(HDC hDC, UINT nAlign);
UINT GetTextAlign(HDC hDC);
bool SetTextJustification(HDC hDC, int nBreakExtra, int nBreakCount);

// Text.
inline constexpr UINT ETO_OPAQUE = 2;
inline constexpr UINT ETO_CLIPPED = 4;
inline constexpr UINT DT_TOP = 0;
inline constexpr UINT DT_LEFT = 0;
inline constexpr UINT DT_CENTER = 1;
inline constexpr UINT DT_RIGHT = 2;
inline constexpr UINT DT_VCENTER = 4;
inline constexpr UINT DT_BOTTOM = 8;
inline constexpr UINT DT_WORDBREAK = 0x10;
inline constexpr UINT DT_SINGLELINE = 0x20;
inline constexpr UINT DT_EXPANDTABS = 0x40;
inline constexpr UINT DT_NOCLIP = 0x100;
inline constexpr UINT DT_CALCRECT = 0x400;
inline constexpr UINT DT_NOPREFIX = 0x800;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;
inline constexpr UINT DT_MODIFYSTRING = 0x10000;
struct TEXTMETRIC {
    int tmHeight = 0, tmAscent = 0, tmDescent = 0, tmInternalLeading = 0, tmExternalLeading = 0;
    int tmAveCharWidth = 0, tmMaxCharWidth = 0, tmWeight = 0;
};
bool TextOut(HDC hDC, int x, int y, const std::string& cText);
bool ExtTextOut(HDC hDC, int x, int y, UINT nOptions, const RECT* rc, const std::string& cText);
int DrawText(HDC hDC, const std::string& cText, RECT* rc, UINT nFormat);  // returns the text height
bool GetTextMetrics(HDC hDC, TEXTMETRIC* tm);
bool GetTextExtentPoint32(HDC hDC, const std::string& cText, SIZE* size);

// Lines and shapes. Coordinates are logical pixels of the context.
bool MoveToEx(HDC hDC, int x, int y, POINT* old = nullptr);
bool LineTo(HDC hDC, int x, int y);
bool Rectangle(HDC hDC, int left, int top, int right, int bottom);
int FillRect(HDC hDC, const RECT* rc, HBRUSH hBrush);
int FrameRect(HDC hDC, const RECT* rc, HBRUSH hBrush);
COLORREF SetPixel(HDC hDC, int x, int y, COLORREF nColor);
// The focus mark: a rectangle of every other pixel, inverted as Windows draws it (a second call
// takes it away).
void DrawFocusRect(HDC hDC, const RECT* rc);
COLORREF GetPixel(HDC hDC, int x, int y);

// Bitmaps (raster operations: SRCCOPY only is honoured; SRCAND/SRCPAINT combine as Windows does).
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
struct BITMAP {
    int bmWidth = 0, bmHeight = 0, bmBitsPixel = 32;
};
HBITMAP CreateCompatibleBitmap(HDC hDC, int nWidth, int nHeight);
bool GetBitmapSize(HBITMAP hBitmap, BITMAP* bm);
bool BitBlt(HDC hDest, int x, int y, int w, int h, HDC hSrc, int xs, int ys, DWORD nRop);
bool StretchBlt(HDC hDest, int x, int y, int w, int h, HDC hSrc, int xs, int ys, int ws, int hs, DWORD nRop);
// Scrolls the window's surface pixels by (dx, dy) inside rcScroll (whole client when null); the
// uncovered band is invalidated (and erased when SW_ERASE is given).
inline constexpr UINT SW_SCROLLCHILDREN = 1;
inline constexpr UINT SW_INVALIDATE = 2;
inline constexpr UINT SW_ERASE = 4;
int ScrollWindowEx(HWND hWnd, int dx, int dy, const RECT* rcScroll, const RECT* rcClip, HANDLE hRgnUpdate,
                   RECT* rcUpdate, UINT nFlags);

// Bitmap helpers of the kit (handles from the resources, from files or CreateCompatibleBitmap).
HBITMAP ReadBitmap(const std::string& cFile);  // a Windows .BMP file (or any image Qt reads); 0 on failure
int nBmpWidth(HBITMAP hBitmap);
int nBmpHeight(HBITMAP hBitmap);
void DrawBitmap(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, int nWidth = 0, int nHeight = 0, DWORD nRop = SRCCOPY);
// Transparent colour: the given colour, or the top-left pixel's when nClrTrans is -1 (CLR_INVALID).
void DrawTransparent(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, long nClrTrans = -1);
void DRAWTRANSBMP(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, long nClrTrans = -1);
void DRAWMASKED(HDC hDC, HBITMAP hBitmap, int nRow, int nCol);  // top-left pixel's colour transparent
// Greyed: each pixel differing from the top-left one becomes the grey of its level.
void DRAWGRAY(HDC hDC, HBITMAP hBitmap, int nRow, int nCol);
void DrawAlpha(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, int nWidth = 0, int nHeight = 0);
bool HasAlpha(HBITMAP hBitmap);

// The kit's gradients over {top, left, bottom, right}, edges included.
void GradientLinear(HDC hDC, int nTop, int nLeft, int nBottom, int nRight, COLORREF nFrom, COLORREF nTo, bool lVertical = true);
void GradientCircular(HDC hDC, int nTop, int nLeft, int nBottom, int nRight, COLORREF nFrom, COLORREF nTo);

// The kit's frames over {top, left, bottom, right}: black box, raised and sunken 3-D boxes.
void WNDBOX(HDC hDC, int nTop, int nLeft, int nBottom, int nRight);
void WNDBOXRAISED(HDC hDC, int nTop, int nLeft, int nBottom, int nRight);
void WNDBOXIN(HDC hDC, int nTop, int nLeft, int nBottom, int nRight);

// Mapping modes: MM_TEXT (one logical unit is one device pixel) and the scaled modes, where
// device = (logical - window origin) x viewport extent / window extent + viewport origin.
inline constexpr int MM_TEXT = 1;
inline constexpr int MM_ISOTROPIC = 7;
inline constexpr int MM_ANISOTROPIC = 8;
int SetMapMode(HDC hDC, int nMode);
int GetMapMode(HDC hDC);
bool SetWindowOrgEx(HDC hDC, int x, int y, POINT* old = nullptr);
bool SetWindowExtEx(HDC hDC, int x, int y, SIZE* old = nullptr);
bool SetViewportOrgEx(HDC hDC, int x, int y, POINT* old = nullptr);
bool SetViewportExtEx(HDC hDC, int x, int y, SIZE* old = nullptr);

// The character-cell height of the font selected in hDC; with no hDC, of the window's own font
// (WM_GETFONT) in a device context of the window.
int GETTEXTHEIGHT(HWND hWnd, HDC hDC = 0);
// The row under a pixel row for rows one pixel taller than hFont's text (the font selected in hDC,
// or in a device context of the window when hDC is 0).
int NWROW(HWND hWnd, HDC hDC, int nPixRow, HFONT hFont = 0);

namespace kolu::kit {

// The window's retained surface as shown (tests read pixels back from it).
QImage SurfaceImage(HWND hWnd);
// The bitmap's pixels.
QImage BitmapImage(HBITMAP hBitmap);
HBITMAP BitmapFromImage(const QImage& image);

}  // namespace kolu::kit
