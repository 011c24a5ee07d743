// TBtnBmp: the bitmap button, drawn entirely by the class through an off-screen buffer. Three uses:
// tool-bar buttons (NewBar, caption under the bitmap), template buttons (ReDefine) and buttons made
// in code (New). It follows the mouse (hover look) and can open a popup menu from an arrow zone of
// 13 pixels on its right.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "platform/kit/control.h"
#include "platform/kit/dc.h"

class TBar;
class TMenu;

class TBtnBmp : public TControl {
public:
    // A menu, or a callback that gives one each time the popup opens.
    using Popup = std::variant<std::monostate, TMenu*, std::function<TMenu*()>>;

    TBtnBmp();
    ~TBtnBmp() override;

    // A button of oBar at position nPos (0: at the end); with both a resource and a file the
    // resource image is used.
    static TBtnBmp* NewBar(const std::string& cResName, const std::string& cBmpFile, kolu::Value bAction, bool lGroup,
                           TBar* oBar, kolu::Value bWhen = {}, const std::string& cToolTip = "", int nPos = 0,
                           const std::string& cCaption = "", TFont* oFont = nullptr, bool lBorder = false,
                           Popup oPopup = {});
    // A button made in code in oWnd (default GETWNDDEFAULT); the resource image wins.
    static TBtnBmp* New(int nTop = 0, int nLeft = 0, int nWidth = 20, int nHeight = 20, const std::string& cResName = "",
                        const std::string& cBmpFile = "", kolu::Value bAction = {}, TWindow* oWnd = nullptr,
                        kolu::Value bWhen = {}, const std::string& cCaption = "", TFont* oFont = nullptr,
                        bool lBorder = true, const std::string& cToolTip = "");
    // Binds the template button nId of oDlg; with both a resource and a file the file image wins.
    // cAlign "RIGHT" draws the caption left-aligned from x 5.
    static TBtnBmp* ReDefine(int nId, const std::string& cResName, const std::string& cBmpFile, kolu::Value bAction,
                             TWindow* oDlg, kolu::Value bWhen = {}, const std::string& cToolTip = "",
                             const std::string& cCaption = "", TFont* oFont = nullptr, bool lBorder = true,
                             const std::string& cAlign = "");

    kolu::Value Click() override;
    void GoUp();
    void GoDown();
    // Replaces both images: files first, then resources (a resource replaces the file of its slot).
    void SetFile(const std::string& cFile1 = "", const std::string& cFile2 = "", const std::string& cRes1 = "",
                 const std::string& cRes2 = "");
    void FreeBitmaps();
    void Disable() override;
    void Enable() override;
    kolu::Value Paint() override;
    kolu::Value EraseBkGnd(HDC hDC) override;
    kolu::Value LButtonUp(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value MouseMove(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value MouseLeave(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value Destroy() override;
    // The keyboard: a button that takes the focus shows it (the dotted mark) and presses on Space
    // and Enter, as a push button does.
    kolu::Value GotFocus(HWND hCtlLost) override;
    kolu::Value LostFocus(HWND hCtlFocus) override;
    kolu::Value GetDlgCode(int nLastKey) override;
    kolu::Value KeyDown(int nKey, long nFlags) override;
    void ShowPopup();

    bool InBar() const;  // the parent is a tool bar ("TBAR")

    bool lGroup = false;
    bool lBorder = false;
    HBITMAP hBitmap1 = 0;
    HBITMAP hBitmap2 = 0;
    bool lMOver = false;
    bool lPressed = false;
    bool lLeft = false;
    bool lRight = false;
    Popup oPopup;
    std::string cGrpLabel;

private:
    // What the three constructors set alike, and the window class.
    void Setup(kolu::Value bAction, kolu::Value bWhen, const std::string& cToolTip, const std::string& cCaption,
               TFont* oFont, bool lBorder);
};

// Draws the bitmap at (nCol, nRow), stretched to nWidth x nHeight (0: its own size): alpha-blended
// when it has an alpha channel, else with its top-left pixel's colour transparent.
void DRAWTRANSBMP(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, int nWidth, int nHeight);
