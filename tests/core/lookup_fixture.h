// Shared by the lookup-list tests: a small form with an entry field, the button that opens the
// list and a second field, and a driver that acts on the open list (keys and clicks through the
// kit, as a keyboard and a mouse send them) while DBCOMBO waits for it.
#pragma once

#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/taso.h"
#include "platform/kit/controls.h"
#include "platform/kit/dc.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/scrollbar.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"

namespace lookuptest {

// A form at (top, left) on the screen: field 1 at (20, 10) 150 x 21 pixels, the button at
// (20, 165) 20 x 21, field 2 at (60, 10).
struct Form {
    std::unique_ptr<TDialog> dlg;
    TGet* field = nullptr;
    TGet* other = nullptr;
    TButton* button = nullptr;
    kolu::Value value, otherValue = PADR("", 10);
    int changes = 0;

    Form(int top, int left, kolu::Value initial) : value(std::move(initial)) {
        TDialog::Options o;
        o.lPixel = true;
        o.nTop = top;
        o.nLeft = left;
        o.nBottom = top + 119;
        o.nRight = left + 299;
        o.nStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        o.cTitle = "Prova";
        dlg.reset(TDialog::New(o));
        field = TGet::New(20, 10, kolu::Bind(value), dlg.get(), 150, 21, "", {}, {}, {}, nullptr, nullptr, "", false,
                          {}, false, {}, kolu::Action([this] { ++changes; }));
        button = TButton::New(20, 165, "...", dlg.get(), {}, 20, 21);
        other = TGet::New(60, 10, kolu::Bind(otherValue), dlg.get(), 150, 21);
        TDialog::Activation a;
        a.lModal = false;
        dlg->Activate(a);
        SYSREFRESH();
    }
    ~Form() {
        if (dlg->hWnd) DestroyWindow(dlg->hWnd);
        SYSREFRESH();
    }
    std::string Shown() const { return RTRIM(GetWindowText(field->hWnd)); }
};

inline QWidget* W(const TWindow* o) { return kolu::kit::Widget(o->hWnd); }

// The open list: its grid has the keyboard focus in a window other than the form.
inline TWBrowse* OpenGrid(const Form& f) {
    auto* g = dynamic_cast<TWBrowse*>(TWindow::FromHandle(GetFocus()));
    return g && g->oWnd != f.dlg.get() && g->IsVisible() ? g : nullptr;
}

// Runs script on the open list once it has the focus, while DBCOMBO (called by open) waits. A list
// the script leaves open is closed afterwards; a list that never opens fails the test.
inline void WithList(const Form& f, const std::function<void(TWBrowse*)>& script, const std::function<void()>& open) {
    int tries = 0;
    bool ran = false;
    std::function<void()> poll = [&] {
        TWBrowse* g = OpenGrid(f);
        if (!g) {
            if (++tries < 300) {
                QTimer::singleShot(10, poll);
                return;
            }
            ADD_FAILURE() << "the list did not open with the focus";
            if (TWindow* w = TWindow::FromHandle(GetActiveWindow()); w && w != f.dlg.get()) w->End();
            return;
        }
        ran = true;
        script(g);
        if (auto* d = dynamic_cast<TDialog*>(g->oWnd); d && !d->lEnd) d->End();
    };
    QTimer::singleShot(0, poll);
    open();
    EXPECT_TRUE(ran);
}

inline void Key(TWBrowse* g, Qt::Key k) {
    QTest::keyClick(W(g), k);
    SYSREFRESH();
}
inline void Type(TWBrowse* g, const std::string& keys) {
    for (char c : keys) QTest::keyClick(W(g), c);
    SYSREFRESH();
}
// A click on screen row n of the list (no header band: rows of the font's height + 1).
inline void ClickRow(TWBrowse* g, int n) {
    HDC dc = GetDC(g->hWnd);
    SelectObject(dc, g->oFont->hFont);
    const int r = GETTEXTHEIGHT(g->hWnd, dc) + 1;
    ReleaseDC(g->hWnd, dc);
    QTest::mouseClick(W(g), Qt::LeftButton, {}, QPoint(20, (n - 1) * r + r / 2));
    SYSREFRESH();
}
// What the field shows for every row of the list, from the top (the list is left at the bottom).
inline std::vector<std::string> Rows(TWBrowse* g, const TGet* field) {
    std::vector<std::string> out;
    g->GoTop();
    const int n = g->VBar()->nMax;
    for (int i = 0; i < n; ++i) {
        if (i > 0) g->GoDown();
        out.push_back(RTRIM(GetWindowText(field->hWnd)));
    }
    return out;
}

}  // namespace lookuptest
