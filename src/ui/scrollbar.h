// TScrollBar: the system's scroll-bar object, in one of two modes.
//   window-bar mode (WinNew): drives one of the two standard bars of a window (no window of its
//     own); the window's scroll messages reach it through the kit's bar hook (oVScroll, oHScroll);
//   control mode (New, ReDefine): a "SCROLLBAR" control of its own, whose scroll messages the kit
//     turns into its private messages (FM_SCROLLUP ... FM_THUMBTRACK) sent to the control.
// The range lives twice: nMin/nMax here (set only by SetRange and the constructors) and in the
// platform's bar, which GetPos and GetRange read.
//
// Callbacks get no arguments except ThumbPos and ThumbTrack, which get the position.
#pragma once

#include <array>
#include <string>

#include "platform/kit/control.h"
#include "runtime/value.h"

class TScrollBar : public TControl {
public:
    // Control mode, built in code (oWnd default: the kit's default window).
    static TScrollBar* New(int nTop = 0, int nLeft = 0, int nMin = 0, int nMax = 0, int nPgStep = 1,
                           bool lVertical = true, TWindow* oWnd = nullptr, int nWidth = 0, int nHeight = 0,
                           kolu::Value bUp = {}, kolu::Value bDown = {}, kolu::Value bPgUp = {},
                           kolu::Value bPgDn = {}, kolu::Value bPos = {}, kolu::Value uUnused = {},
                           kolu::Value nClrText = {}, kolu::Value nClrBack = {}, const std::string& cMsg = "",
                           bool lUpdate = false, kolu::Value bWhen = {}, kolu::Value bValid = {});
    // Window-bar mode over oWnd's own vertical or horizontal bar. When oWnd has no object for that
    // bar yet, this one becomes it (the kit then routes the window's scroll messages here).
    static TScrollBar* WinNew(int nMin = 1, int nMax = 2, int nPgStep = 1, bool lVertical = true,
                              TWindow* oWnd = nullptr, kolu::Value bUp = {}, kolu::Value bDown = {},
                              kolu::Value bPgUp = {}, kolu::Value bPgDn = {}, kolu::Value bPos = {},
                              kolu::Value nClrText = {}, kolu::Value nClrBack = {}, bool lUpdate = false,
                              kolu::Value bWhen = {}, kolu::Value bValid = {});
    // Control mode over the template control nId of oWnd; always horizontal as far as
    // nOrientation tells, whatever the template.
    static TScrollBar* ReDefine(int nId, int nMin = 0, int nMax = 0, int nPgStep = 1, TWindow* oWnd = nullptr,
                                kolu::Value bUp = {}, kolu::Value bDown = {}, kolu::Value bPgUp = {},
                                kolu::Value bPgDn = {}, kolu::Value bPos = {}, kolu::Value nClrText = {},
                                kolu::Value nClrBack = {}, const std::string& cMsg = "", bool lUpdate = false,
                                kolu::Value bWhen = {}, kolu::Value bValid = {});
    ~TScrollBar() override;

    std::string cToChar() const { return "SCROLLBAR"; }
    int GetPos() const;
    std::array<int, 2> GetRange() const;
    int SetPos(int nPos);
    int SetRange(int nMin, int nMax, bool lDisable = true);
    void SetPage(int nSize, bool lReDraw = false);
    kolu::Value GoUp();
    kolu::Value GoDown();
    kolu::Value GoTop();
    kolu::Value GoBottom();
    kolu::Value PageUp();
    kolu::Value PageDown();
    kolu::Value ThumbPos(int nPos);
    kolu::Value ThumbTrack(int nPos);
    int nOrientation() const { return lVertical ? 1 : 2; }
    void _nOrientation(int n);
    kolu::Value HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam) override;
    kolu::Value Initiate(HWND hDlg) override;
    // Also the creation of a bar that a dialog makes when it starts: the range and position then.
    void Create(const std::string& cClsName) override;
    kolu::Value EraseBkGnd(HDC hDC) override;

    bool lVertical = true;
    bool lReDraw = true;
    bool lIsChild = false;
    int nMin = 0;
    int nMax = 0;
    int nPgStep = 1;
    kolu::Value bGoUp, bGoDown, bGoTop, bGoBottom, bPageUp, bPageDown, bPos, bTrack;

private:
    // The handle and bar that every platform call addresses.
    HWND BarWindow() const;
    int BarKind() const;
};

// SetScrollInfo with the range, a page of 1 and, for a vertical window bar with lDisable, the
// flag that keeps it visible and disabled when it is not needed. Returns the bar's position.
int SETSCROLLRANGE(HWND hWnd, int nBar, int nMin, int nMax, bool lRedraw, bool lDisable);
// The bar's 32-bit thumb-track position (the scroll messages carry only 16 bits); 0 on failure.
int GETSCROLLINFOPOS(HWND hWnd, int nBar);
