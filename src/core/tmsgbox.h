// TMsgBox: the one non-modal wait box of the system (an exclamation icon, a text and maybe a
// progress bar), and its printing variant, the print box, which counts the pages being printed.
// Only POPMSG creates and ends boxes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/kit/win.h"
#include "runtime/value.h"

class TDialog;
class TProgress;

class TMsgBox {
public:
    // Opens the box: a wait box, or the print box with lPrint. nLow given (not Nil): with a bar.
    static TMsgBox* New(const std::string& cText, const std::string& cTitle, const kolu::Value& nLow,
                        const kolu::Value& nHigh, bool lPrint);
    ~TMsgBox();
    TMsgBox(const TMsgBox&) = delete;
    TMsgBox& operator=(const TMsgBox&) = delete;

    void End();
    void SetMsg(const std::string& cText);  // the text of a wait box, the page number of the print box
    void SetPos(int nPos);

    TDialog* oDlg = nullptr;
    TProgress* oPrg = nullptr;
    HWND hWnd = 0;  // the window that was active when the box opened, disabled meanwhile
    int nPag = 0;   // print box: the number the next page will show

private:
    struct Parts;
    TMsgBox() = default;
    bool ended_ = false;
    std::shared_ptr<Parts> parts_;
};

namespace kolu {

// The wait box's geometry from its text: the outer size and where the text and bar go.
struct WaitBoxLayout {
    int width = 0, height = 0;          // outer size
    int textLeft = 65, textTop = 20, textWidth = 0, textHeight = 0;
    int barLeft = 15, barTop = 0, barWidth = 0, barHeight = 20;
    bool blank = false;                 // the text counts as empty (CURMSG gives "")
};
// measure: the pixel width of a line in the active window's font; charHeight: the Arial text
// height of the box's font.
WaitBoxLayout WaitBoxGeometry(const std::string& cText, bool lBar, const std::function<int(const std::string&)>& measure,
                              int charHeight);

// No characters, or only blanks, tabs, CR and LF.
bool IsBlankText(const std::string& cText);

// The open box, or null (tests look at it).
TMsgBox* OpenMsgBox();
// Called with the text and title of every box POPMSG opens (tests watch the waits with it).
void SetMsgBoxObserver(std::function<void(const std::string& cText, const std::string& cTitle)> observer);

}  // namespace kolu
