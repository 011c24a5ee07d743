// The tool bar: button geometry, insertion and the flat background.
#include "platform/kit/bar.h"

#include <cmath>

#include "platform/kit/dc.h"
#include "platform/kit/kit_private.h"

// The parent defaults to GETWNDDEFAULT(). The bar spans the parent's client width and is
// nHeightBar() tall. Its window is created only when the parent already has one, but the parent's
// oBar is set either way.
TBar::TBar(TWindow* parent, int btnWidth, int btnHeight, bool three, const std::string& mode, bool border, bool flat)
    : nBtnWidth(btnWidth), nBtnHeight(btnHeight), l3D(three), lBorder(border), l2015(flat), cMode(mode) {
    oWnd = parent ? parent : GETWNDDEFAULT();
    cClsName = "TBAR";
    nStyle = WS_CHILD | WS_VISIBLE | (border ? DWORD(WS_BORDER) : 0u);
    RECT rc = oWnd && oWnd->hWnd ? oWnd->GetCliRect() : RECT{0, 0, 640, 0};
    nTop = 0;
    nLeft = 0;
    nBottom = nHeightBar() - 1;
    nRight = rc.right - 1;
    nClrPane = GetSysColor(COLOR_BTNFACE);
    Register("TBAR", CS_VREDRAW | CS_HREDRAW);
    SetColor(0, nClrPane);
    if (oWnd) {
        if (oWnd->hWnd) Create("TBAR");
        oWnd->oBar = this;
    }
}

// Every button sits 2 pixels from the top, which with the 4 extra pixels of nHeightBar() leaves 2
// below as well.
int TBar::GetBtnTop(bool, int) const { return 2; }

// Starts from a 2-pixel margin and adds the width of each button before the position, plus
// nGroupSep before each one that starts a group other than the first. Example with width 28, gap
// 8, aGroups {false, true}, nPos 0 and lGroup true: 2+28=30, then +8+28=66, then +8=74.
int TBar::GetBtnLeft(bool lGroup, int nPos) const {
    size_t n = nPos <= 0 ? aControls.size() : std::min(size_t(nPos - 1), aControls.size());
    int x = 2;
    for (size_t i = 0; i < n; ++i) x += (aGroups[i] && i > 0 ? nGroupSep : 0) + nBtnWidth;
    if (lGroup && n > 0) x += nGroupSep;
    return x;
}

void TBar::Add(TControl* oBtn, int nPos, bool lGroup) {
    if (!oBtn) return;
    oBtn->oWnd = this;
    if (nPos <= 0 || size_t(nPos) > aControls.size()) {
        aControls.push_back(oBtn);
        aGroups.push_back(lGroup);
    } else {
        aControls.insert(aControls.begin() + (nPos - 1), oBtn);
        aGroups.insert(aGroups.begin() + (nPos - 1), lGroup);
        // The buttons after it move right.
        for (size_t i = 0; i < aControls.size(); ++i) {
            TControl* c = aControls[i];
            int x = GetBtnLeft(false, int(i) + 1) + (aGroups[i] && i > 0 ? nGroupSep : 0);
            if (c->hWnd) c->Move(c->nTop, x, c->nWidth(), c->nHeight());
        }
    }
}

void TBar::Adjust() {
    if (!hWnd || !oWnd || !oWnd->hWnd) return;
    RECT rc = oWnd->GetCliRect();
    Move(0, 0, rc.right, nHeightBar());
}

kolu::Value TBar::Paint() {
    RECT rc = GetCliRect();
    // The gradient callback is given false (no mouse over) and its result goes to
    // KitPaintGradient; without a callback the pane colour fills the bar.
    if (bClrGrad.isCallback()) {
        KitPaintGradient(hDC, rc, bClrGrad.call({false}));
    } else {
        HBRUSH b = CreateSolidBrush(nClrPane);
        FillRect(hDC, &rc, b);
        DeleteObject(b);
    }
    // A line under the bar separates it from the client area.
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ old = SelectObject(hDC, pen);
    MoveToEx(hDC, 0, rc.bottom - 1);
    LineTo(hDC, rc.right, rc.bottom - 1);
    SelectObject(hDC, old);
    DeleteObject(pen);
    return {};
}

kolu::Value TBar::LButtonDown(int nRow, int nCol, int nKeyFlags) {
    if (bLClicked.isCallback()) bLClicked.call({nRow, nCol, nKeyFlags});
    // Returning a number makes Deliver treat the click as handled, so no default processing
    // follows.
    return 0;
}
kolu::Value TBar::RButtonDown(int nRow, int nCol, int nKeyFlags) {
    if (bRClicked.isCallback()) bRClicked.call({nRow, nCol, nKeyFlags});
    return 0;
}

void KitPaintGradient(HDC hDC, const RECT& rc, const kolu::Value& grad) {
    if (grad.isNumber()) {
        HBRUSH b = CreateSolidBrush(COLORREF(grad.num()));
        FillRect(hDC, &rc, b);
        DeleteObject(b);
        return;
    }
    if (!grad.isArray()) return;
    int height = rc.bottom - rc.top;
    int top = rc.top;
    const kolu::Array& bands = grad.items();
    for (size_t i = 0; i < bands.size() && top < rc.bottom; ++i) {
        const kolu::Array& b = bands[i].items();
        if (b.size() < 3) continue;
        // Each band ends at its fraction of the full height below its top, clamped to the last
        // row, and the last band always reaches that row. Example with 32 rows and two bands of
        // 0.5: rows 0 to 15, then 16 to 31. A band with fewer than three entries is skipped and
        // takes no height.
        int bottom = i + 1 == bands.size() ? rc.bottom - 1
                                            : std::min(rc.bottom - 1, int(top + height * b[0].num() - 1));
        GradientLinear(hDC, top, rc.left, bottom, rc.right - 1, COLORREF(b[1].num()), COLORREF(b[2].num()), true);
        top = bottom + 1;
    }
}
