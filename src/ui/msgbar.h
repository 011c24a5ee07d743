// TMsgBar and TMsgItem: the status bar at the bottom of a main window (gradient band, current or
// default message at the left) and its items laid out from the right edge: keyboard states, the
// date and a clock, refreshed by one 200 ms timer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/control.h"

class TMsgBar;
class TTimer;

class TMsgItem {
public:
    // cMsg defaults to "", oFont and nClrText to the bar's; bitmap names are resources (a name the
    // resources lack leaves that bitmap empty). The item adds itself to the bar, which owns it.
    static TMsgItem* New(TMsgBar* oMsgBar, const std::string& cMsg = "", int nSize = 0, TFont* oFont = nullptr,
                         std::optional<COLORREF> nClrText = std::nullopt, const std::string& cBmp1 = "",
                         const std::string& cBmp2 = "", kolu::Value bAction = {}, const std::string& cToolTip = "");
    ~TMsgItem();
    void End();  // frees the bitmaps
    void Click(int nRow, int nCol);
    void Refresh();
    void Paint();
    bool IsOver(int nCol);
    int nLeft();

    TMsgBar* oMsgBar = nullptr;
    std::function<std::string()> bMsg;  // evaluated before every paint; its result becomes cMsg
    std::string cMsg;
    int nSize = 0;
    TFont* oFont = nullptr;
    COLORREF nClrText = 0;
    COLORREF nClrDisabled = 0;
    HBITMAP hBitmap1 = 0;
    HBITMAP hBitmap2 = 0;
    kolu::Value bAction;  // called with (nRow, nCol)
    std::string cToolTip;
    bool lTimer = true;
    bool lActive = true;
};

class TMsgBar : public TControl {
public:
    TMsgBar();
    ~TMsgBar() override;

    // The bar of oWnd (default GETWNDDEFAULT), which becomes the window's oMsgBar; items in the
    // order Num, Caps, date, clock.
    static TMsgBar* New(TWindow* oWnd = nullptr, const std::string& cMsg = "", bool lClock = false,
                        bool lDate = false, bool lKbd = false, TFont* oFont = nullptr,
                        std::optional<COLORREF> nClrText = std::nullopt);
    void ClockOn();
    void DateOn();
    void KeybOn();
    void Adjust() override;
    void SetMsg(const std::string& cText = "", bool lDefault = false) override;
    kolu::Value Paint() override;
    kolu::Value EraseBkGnd(HDC hDC) override;
    void AddItem(TMsgItem* oItem);
    void CheckTimer();
    void TimerEval();
    kolu::Value Destroy() override;
    kolu::Value MouseMove(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value LButtonDown(int nRow, int nCol, int nKeyFlags) override;

    bool lLeft = false;
    bool lBorder = true;
    int nHeight = 0;  // the bar's height, kept as data
    int BarHeight() const override { return nHeight; }
    std::string cMsgDef;
    std::vector<std::unique_ptr<TMsgItem>> aItems;
    TTimer* oTimer = nullptr;

private:
    std::unique_ptr<TFont> ownFont_;
};

// The last bar created; null before the first.
TMsgBar* GETMSGBARDEFAULT();

// A main window of the program (the farm program's, the server's) from o: overlapped, named oWnd,
// on the workspace colour, with a message bar showing the keyboard states, the date and the clock.
std::unique_ptr<TWindow> NewMainWindow(TWindow::Options o);

namespace kolu {
// Where the keyboard items read a key's state (GETKEYTOGGLE unless a test replaces it).
void SetKeyStateSource(std::function<bool(int nVirtKey)> source);
}  // namespace kolu
