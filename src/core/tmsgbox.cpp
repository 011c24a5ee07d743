// The wait box and the print box.
#include "core/tmsgbox.h"

#include <algorithm>

#include "core/win32api.h"

namespace kolu {

bool IsBlankText(const std::string& cText) {
    return std::all_of(cText.begin(), cText.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// A blank text still sizes the box from its length: 300 blanks give a box 310 pixels wide.
WaitBoxLayout WaitBoxGeometry(const std::string& cText, bool lBar, const std::function<int(const std::string&)>& measure,
                              int charHeight) {
    WaitBoxLayout l;
    int lines = 1;
    int width = 0;
    l.blank = IsBlankText(cText);
    if (l.blank) {
        width = int(cText.size()) - 100;
    } else {
        const std::vector<std::string> wrapped = WrapLines(cText, 79);
        lines = int(wrapped.size());
        for (const std::string& line : wrapped) width = std::max(width, measure(line));
    }
    if (lBar) {
        ++lines;
        width += 5;
    }
    l.width = width + 110;
    l.height = (lines + 5) * charHeight;
    l.textWidth = l.width - 90;
    l.textHeight = l.height - 80;
    l.barTop = l.height - 60;
    l.barWidth = l.width - 35;
    return l;
}

}  // namespace kolu

// ---- The box ----------------------------------------------------------------------------------

TMsgBox* TMsgBox::New(const std::string& cText, const std::string& cTitle, const kolu::Value& nLow,
                      const kolu::Value& nHigh, bool lPrint) {
    (void)cText;
    (void)cTitle;
    (void)nLow;
    (void)nHigh;
    TMsgBox* box = new TMsgBox;
    if (lPrint) box->nPag = 1;
    box->hWnd = GetActiveWindow();
    if (box->hWnd) EnableWindow(box->hWnd, false);
    return box;
}

TMsgBox::~TMsgBox() { End(); }

void TMsgBox::End() {
    if (ended_) return;
    ended_ = true;
    if (hWnd) {
        EnableWindow(hWnd, true);
        SYSREFRESH();
    }
}

void TMsgBox::SetMsg(const std::string& cText) { (void)cText; }

void TMsgBox::SetPos(int nPos) { (void)nPos; }
