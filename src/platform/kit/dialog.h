// TDialog: a dialog from a named template of the resources (resource-script DIALOG syntax) or
// built in code. Its controls are the objects in aControls: a template control is bound by id
// (Initiate) when the dialog starts; a control with no template counterpart is created then.
//
// Closing: End(n) and every close request (Esc, the close box) ask bValid first; Esc and the
// close box end it with nResult IDCANCEL (2) and leave Cargo as it was.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kit/font.h"
#include "platform/kit/window.h"

class TDialog : public TWindow {
public:
    // Built in code: positions in the kit's dialog rows and columns (rows of 14 and columns of 7
    // pixels, the dialog font's cell) unless lPixel.
    struct Options {
        int nTop = 0, nLeft = 0, nBottom = 0, nRight = 0;
        bool lPixel = false;
        std::string cTitle;
        std::string cResName;  // a template of the resources; its size and controls
        DWORD nStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        TWindow* oWnd = nullptr;  // owner (default: the active window's object)
        TFont* oFont = nullptr;
        COLORREF nClrText = 0;
        COLORREF nClrPane = 0xF0F0F0;  // COLOR_BTNFACE
        std::string cVarName;
    };
    explicit TDialog(const Options& o);
    // The form contract's constructor: caption ("" keeps the template's), template name, variable name.
    static TDialog* New(const std::string& cTitle, const std::string& cResName, TWindow* oWnd = nullptr,
                        const std::string& cVarName = "");
    static TDialog* New(const Options& o) { return new TDialog(o); }

    struct Activation {
        bool lCentered = false;
        bool lModal = true;
        bool lResize16 = false;  // widths and left edges x 1.16668, tops and heights kept
        kolu::Value bValid;      // asked on every close request
        kolu::Value bInit;       // when the controls are bound, before the dialog shows
        kolu::Value bStart;      // once the dialog is shown
        kolu::Value bLClicked, bRClicked, bPainted, bMoved;
    };
    // Modal: returns nResult once the dialog has closed, or throws what an action inside threw.
    // Non-modal: returns 0 once the dialog shows.
    int Activate(const Activation& a);
    bool End(int nResult = IDCANCEL) override;
    kolu::Value Command(WPARAM nWParam, LPARAM nLParam) override;
    kolu::Value KeyDown(int nKey, long nFlags) override;

    bool lModify = true;
    bool lHelpIcon = true;
    bool lModal = true;
    bool lCentered = false;
    bool lResize16 = false;
    bool lEnd = false;     // ended (a non-modal dialog closes on the next message processing)
    std::string cResName;

protected:
    bool IsDialog() const override { return true; }
    std::vector<int> TemplateIds() const override;

    kolu::Value HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam) override;

private:
    void Build();
    std::unique_ptr<TFont> ownFont_;
    HWND pendingFocus_ = 0;
    std::shared_ptr<kolu::kit::Loop> loop_;
    HWND hOwnerDisabled_ = 0;
};

namespace kolu::kit {

// A parsed DIALOG template (dialog units).
struct TemplateControl {
    std::string text;  // Windows-1252
    int id = -1;
    std::string cls;   // "BUTTON", "EDIT", "STATIC", "COMBOBOX", "SCROLLBAR", or the custom class
    DWORD style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
};
struct DialogTemplate {
    std::string name;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    std::string caption;
    int fontSize = 8;
    std::string fontFace = "MS Sans Serif";
    std::vector<TemplateControl> controls;
};
// Parses every DIALOG / DIALOGEX statement of a resource script; throws std::runtime_error with the
// line on a malformed statement.
std::vector<DialogTemplate> ParseDialogs(std::string_view script);
// The template of that name among the resources' scripts (case ignored); null when none.
const DialogTemplate* FindDialog(const std::string& cName);
// Dialog units to pixels with the base units of "MS Sans Serif" 8 at 96 dpi (6 x 13 for 4 x 8).
// Dialog units to pixels with the dialog's base units (6 x 13: the system font's, and "MS Sans
// Serif" 8's, which nearly every template names).
int DluToPixelX(int units, int baseX = 6);
int DluToPixelY(int units, int baseY = 13);

}  // namespace kolu::kit
