// The drawing helpers the control classes and the general library share, and the kit stubs.
//
// Gradient bands, vertical case (the horizontal one runs along the columns):
//
//   height := bottom - top + 1
//   band i:  top_i    = top (first band) or bottom_{i-1} + 1
//            bottom_i = bottom (last band) or min(bottom, top_i + height * fraction_i - 1)
//   stop when the next band would start below the rectangle.
//
// Edges are kept fractional and truncated only when a band is painted, so two bands of 0.5 over
// 21 rows paint rows 0..9 (edge 9.5) and 10..20 (start 10.5).
#include "ui/drawing.h"

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>

#include "platform/kit/bar.h"
#include "platform/kit/font.h"
#include "platform/kit/window.h"
#include "ui/image.h"

namespace {

// ARGB colours come in GDI+ order: alpha, red, green, blue from the high byte down.
void FillArgb(HDC hDC, const RectTLBR& r, uint32_t argb) {
    const int w = r[3] - r[1], h = r[2] - r[0];
    if (w <= 0 || h <= 0) return;
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(QColor(int((argb >> 16) & 255), int((argb >> 8) & 255), int(argb & 255), int(argb >> 24)));
    HBITMAP hBmp = kolu::kit::BitmapFromImage(img);
    DrawAlpha(hDC, hBmp, r[0], r[1], w, h);
    DeleteObject(hBmp);
}

void FillWithBrush(HDC hDC, const RectTLBR& r, HBRUSH hBrush) {
    RECT rc;
    rc.top = r[0];
    rc.left = r[1];
    rc.bottom = r[2];
    rc.right = r[3];
    FillRect(hDC, &rc, hBrush);
}

}  // namespace

void GRADIENTFILL(HDC hDC, int nTop, int nLeft, int nBottom, int nRight, const kolu::Value& aGrad,
                  bool lVertical) {
    if (!aGrad.isArray() || aGrad.items().empty()) {
        FILLRECTEX(hDC, {nTop, nLeft, nBottom, nRight}, aGrad);
        return;
    }
    const kolu::Array& all = aGrad.items();
    if (all.size() == 2 && all[0].isNumber() && all[1].isNumber()) {
        GradientCircular(hDC, nTop, nLeft, nBottom, nRight, COLORREF(all[0].num()), COLORREF(all[1].num()));
        return;
    }
    // A trailing logical is the direction, not a band; the caller's list stays as it is.
    size_t nBands = all.size();
    if (all.back().isLogical()) {
        lVertical = all.back().logical();
        --nBands;
    }
    const double start = lVertical ? nTop : nLeft;
    const double end = lVertical ? nBottom : nRight;
    const double size = end - start + 1;
    double from = start;
    for (size_t i = 0; i < nBands && from <= end; ++i) {
        const kolu::Array& band = all[i].items();
        const double fraction = band.size() > 0 ? band[0].num() : 0;
        const COLORREF c1 = band.size() > 1 ? COLORREF(band[1].num()) : 0;
        const COLORREF c2 = band.size() > 2 ? COLORREF(band[2].num()) : 0;
        const double to = (i + 1 == nBands) ? end : std::min(end, from + size * fraction - 1);
        if (lVertical)
            GradientLinear(hDC, int(from), nLeft, int(to), nRight, c1, c2, true);
        else
            GradientLinear(hDC, nTop, int(from), nBottom, int(to), c1, c2, false);
        from = to + 1;
    }
}

void FILLRECTEX(HDC hDC, const RectTLBR& aRect, const kolu::Value& uFill) {
    if (uFill.isNil()) return;  // the null brush: nothing to see
    if (uFill.isNumber()) {
        const double n = std::fabs(uFill.num());
        if (n <= 0xFFFFFF) {
            HBRUSH hBrush = CreateSolidBrush(COLORREF(n));
            FillWithBrush(hDC, aRect, hBrush);
            DeleteObject(hBrush);
        } else if (n <= 4294967295.0) {
            FillArgb(hDC, aRect, uint32_t(n));
        }
        return;
    }
    // An empty list would send GRADIENTFILL straight back here: it draws nothing.
    if (uFill.isArray() && !uFill.items().empty())
        GRADIENTFILL(hDC, aRect[0], aRect[1], aRect[2], aRect[3], uFill, true);
}

void FILLRECTEX(HDC hDC, const RectTLBR& aRect, const TBrush* oBrush) {
    if (oBrush) FillWithBrush(hDC, aRect, oBrush->hBrush);
}

void PAINTBGBMP(TWindow* oWnd, HDC hDC, HBITMAP hBitmap) {
    if (!hBitmap || !oWnd) return;
    const RECT rc = oWnd->GetCliRect();
    const int nTop = oWnd->oBar ? oWnd->oBar->nHeight() - 1 : 0;
    // The status bar's own height (its window reaches one row below the client area).
    const int nMsgBar = oWnd->oMsgBar ? oWnd->oMsgBar->BarHeight() : 0;
    PAINTIMG(hDC, hBitmap, nTop, 0, rc.right - rc.left, rc.bottom - rc.top - nTop - nMsgBar);
}

kolu::Value FW_ANGLEARC(const std::vector<kolu::Value>&) { return {}; }
kolu::Value AODATA(const std::vector<kolu::Value>&) { return {}; }
kolu::Value ARRTRANSPOSE(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_AT(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_BOX(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_DECODE(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_DRAWIMAGE(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_DRAWSHAPES(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_DT2STR(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_PIECHART(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_SAVEIMAGE(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_SAYBARCODE(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_SAYHOLLOW(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_SAYTEXT(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FW_STR2DT(const std::vector<kolu::Value>&) { return {}; }
kolu::Value FWBITMAP(const std::vector<kolu::Value>&) { return {}; }
kolu::Value HELPINDEX(const std::vector<kolu::Value>&) { return {}; }
kolu::Value HELPPOPUP(const std::vector<kolu::Value>&) { return {}; }
kolu::Value HELPTOPIC(const std::vector<kolu::Value>&) { return {}; }
kolu::Value HVALTOPEN(const std::vector<kolu::Value>&) { return {}; }
kolu::Value PALBMPNEW(const std::vector<kolu::Value>&) { return {}; }
kolu::Value SOURCEEDIT(const std::vector<kolu::Value>&) { return {}; }
kolu::Value TBITMAP(const std::vector<kolu::Value>&) { return {}; }
kolu::Value TINI(const std::vector<kolu::Value>&) { return {}; }
kolu::Value XBROWSENEW(const std::vector<kolu::Value>&) { return {}; }
bool FW_DOSDIALOG(const std::vector<kolu::Value>&) { return false; }
bool ISENHMETA(const std::vector<kolu::Value>&) { return false; }
kolu::Value GETOBJECTTYPE(const std::vector<kolu::Value>&) { return {}; }
std::string FWSTRING(const std::string& cText) { return cText; }
HBITMAP FW_READIMAGE(const kolu::Value&, const std::string& cFile) { return ReadBitmap(cFile); }
bool PALBMPFREE(HBITMAP hBitmap) { return DeleteObject(hBitmap); }
