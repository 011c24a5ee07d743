// TBar: the kit's tool bar, a band at the top of its window holding buttons of one size in
// groups separated by a gap. The buttons are controls of the bar (the ui layer's TBtnBmp).
#pragma once

#include <string>
#include <vector>

#include "platform/kit/control.h"

class TBar : public TControl {
public:
    // cMode "TOP" (the only placement the system uses). l2015: the flat look.
    TBar(TWindow* oWnd, int nBtnWidth = 28, int nBtnHeight = 28, bool l3D = false, const std::string& cMode = "TOP",
         bool lBorder = false, bool l2015 = false);
    static TBar* New(TWindow* oWnd, int nBtnWidth = 28, int nBtnHeight = 28, bool l3D = false,
                     const std::string& cMode = "TOP", bool lBorder = false, bool l2015 = false) {
        return new TBar(oWnd, nBtnWidth, nBtnHeight, l3D, cMode, lBorder, l2015);
    }
    // Where the next button goes (nPos 0: at the end), with the group gap before it when lGroup.
    int GetBtnTop(bool lGroup, int nPos = 0) const;
    int GetBtnLeft(bool lGroup, int nPos = 0) const;
    // Appends the button (nPos 0) or inserts it at position nPos (1-based).
    void Add(TControl* oBtn, int nPos = 0, bool lGroup = false);
    void Adjust() override;
    kolu::Value Paint() override;
    kolu::Value EraseBkGnd(HDC) override { return 1; }
    kolu::Value LButtonDown(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value RButtonDown(int nRow, int nCol, int nKeyFlags) override;

    int nBtnWidth = 28, nBtnHeight = 28;
    int nGroupSep = 8;
    bool l3D = false, lBorder = false, l2015 = false;
    std::string cMode = "TOP";
    std::vector<bool> aGroups;  // per button: a gap before it
    kolu::Value bClrGrad;       // given the mouse-over flag: the gradient description of the look
    int nHeightBar() const { return nBtnHeight + 4; }
};

// Paints a gradient description over {top, left, bottom, right}: a colour, or an array of bands
// {fraction, from colour, to colour} stacked vertically (the kit's own reading of the look).
void KitPaintGradient(HDC hDC, const RECT& rc, const kolu::Value& grad);
