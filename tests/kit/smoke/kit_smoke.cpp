// A window built with the kit, shown on a real X server: a tool bar, a drawn child window, a
// status line and standard controls. Prints "ready" once painted, then waits to be ended.
#include <QApplication>
#include <cstdio>

#include "platform/kit/bar.h"
#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "platform/kit/window.h"

namespace {
// Paint fills the client area with a gradient, writes one centred line of text in dark blue, then
// draws a box on the same corners.
class Picture : public TControl {
public:
    kolu::Value Paint() override {
        RECT rc = GetCliRect();
        // The client rectangle's bottom and right lie one past the area, so the last row and
        // column are passed as bottom - 1 and right - 1.
        GradientLinear(hDC, 0, 0, rc.bottom - 1, rc.right - 1, RGB(255, 254, 254), RGB(237, 219, 212));
        TFont f("Arial", 0, -16, true);
        // Keeps the earlier font so it can be selected back before f leaves scope at the end of
        // Paint.
        HGDIOBJ old = SelectObject(hDC, f.hFont);
        // Transparent mode lets the text lie on the gradient without a filled background behind
        // it.
        SetBkMode(hDC, TRANSPARENT);
        SetTextColor(hDC, RGB(0, 0, 128));
        RECT box = rc;
        DrawText(hDC, "KOLU - Velmora: più qualità", &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(hDC, old);
        WNDBOXIN(hDC, 0, 0, rc.bottom - 1, rc.right - 1);
        return {};
    }
};
}  // namespace

int main() {
    TWindow::Options o;
    o.lPixel = true;
    o.nTop = 20;
    o.nLeft = 20;
    o.nBottom = 420;
    o.nRight = 620;
    o.cTitle = "KOLU - Velmora";
    TWindow* w = TWindow::New(o);
    w->SetColor(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_APPWORKSPACE));
    // The bar test shows 70 as the step between button places.
    TBar::New(w, 70, 60, false, "TOP", true, true);
    auto* pic = new Picture;
    pic->oWnd = w;
    pic->nTop = 100;
    pic->nLeft = 40;
    // Bottom and right are inclusive: rows 100..199 and columns 40..519 give a picture 100 high
    // and 480 wide.
    pic->nBottom = 199;
    pic->nRight = 519;
    pic->nStyle = WS_CHILD | WS_VISIBLE;
    // TControl::Register runs before Create, which names the class.
    TControl::Register("TPICTURE");
    // Create is called with the position, style and parent already set on the object.
    pic->Create("TPicture");
    w->AddControl(pic);
    auto* edit = new TControl;
    edit->oWnd = w;
    edit->nTop = 230;
    edit->nLeft = 40;
    edit->nBottom = 252;
    edit->nRight = 239;
    edit->nStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;
    edit->cCaption = "Produzioni";
    // The caption set above goes into Create with the window class named here.
    edit->Create("EDIT");
    w->AddControl(edit);
    // The callback prints "ready" once the window is painted. The flush pushes the line out at
    // once, so a process reading the pipe sees it while this program is still waiting to be ended.
    w->Activate("NORMAL", kolu::Value::callback([](const std::vector<kolu::Value>&) {
                    std::printf("ready\n");
                    std::fflush(stdout);
                    return kolu::Value();
                }));
    delete w;
    return 0;
}
