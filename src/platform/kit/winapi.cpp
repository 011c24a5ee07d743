// The Windows window functions the program calls by their Windows names: destroying, state,
// focus and activation, geometry, text and style, capture; the retained surface's invalid region
// and paint; the window scroll bars.
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>

#include "platform/kit/dc.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"

namespace kolu::kit {

namespace {
// Implements the Windows window functions over Qt widgets, looking each handle up with Rec and
// looking it up again after any call that can send messages, because a handler may destroy the
// window in between. Surface windows keep a retained image and an invalid region: Invalidate adds
// to the region and asks Qt for an update, and PaintNow delivers WM_ERASEBKGND and WM_PAINT, then
// empties the region. Scroll state lives in the record's bars array. SetScrollInfo clamps that
// state, and SetScrollVisual mirrors it onto QScrollBar widgets, calling ResizeSurface when a bar
// appears or disappears. g_capture holds the handle given to SetCapture until ReleaseCapture runs
// or that window is destroyed.
HWND g_capture = 0;

// A control's own colours give way to the greyed ones while it is disabled by itself.
void GreyOwnColors(QWidget* w, bool lGrey) {
    // Only a palette set explicitly on the widget is changed; a widget without one keeps following
    // the application palette.
    if (!w->testAttribute(Qt::WA_SetPalette)) return;
    QPalette pal = w->palette();
    const QPalette style = QApplication::palette(w);
    // When greying, the Disabled group takes the style's disabled colour for each of the five
    // roles. Otherwise it takes a copy of the widget's own Active colour, so a control disabled
    // only through an ancestor still draws in its own colours.
    for (QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::Base, QPalette::Button})
        pal.setColor(QPalette::Disabled, role, lGrey ? style.color(QPalette::Disabled, role) : pal.color(QPalette::Active, role));
    w->setPalette(pal);
}
}  // namespace

// ---- the retained surface ---------------------------------------------------------------------------

void ApplyCtlColor(WindowRecord* r) {
    // Kinds not listed ask as a static control, and so does a read-only edit. Only a writable edit
    // or a combo asks with the edit message.
    UINT msg = WM_CTLCOLORSTATIC;
    switch (r->kind) {
    case Kind::Edit: case Kind::MultiEdit: msg = (r->style & ES_READONLY) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT; break;
    case Kind::Combo: msg = WM_CTLCOLOREDIT; break;
    case Kind::Button: msg = WM_CTLCOLORBTN; break;
    case Kind::ScrollBar: msg = WM_CTLCOLORSCROLLBAR; break;
    default: break;
    }
    HWND h = r->h;
    HDC dc = GetDC(h);
    // Both DC colours are read before sending, so a handler that only calls SetTextColor or
    // SetBkColor, without returning a brush, is still noticed below.
    COLORREF text = GetTextColor(dc), bk = GetBkColor(dc);
    LRESULT brush = 0;
    // The parent's CtlColor hands the message to the control object's own CtlColor.
    Guarded([&] { brush = SendMessage(r->parent, msg, WPARAM(dc), LPARAM(h)); });
    bool answered = brush != 0;
    // The handler may have destroyed the control, so the record is fetched again. If the record or
    // its widget is gone, only the DC is released.
    WindowRecord* again = Rec(h);
    if (!again || !again->widget) {
        ReleaseDC(h, dc);
        return;
    }
    r = again;
    // When no brush came back and neither DC colour changed, the palette is left as it is.
    if (answered || GetTextColor(dc) != text || GetBkColor(dc) != bk) {
        QPalette pal = again->widget->palette();
        QColor fg = Color(GetTextColor(dc));
        COLORREF paneColor = GetBkColor(dc);
        // When BrushColor can read the returned brush's colour, that colour overrides the DC
        // background colour for the pane.
        if (brush) {
            COLORREF c;
            if (BrushColor(HBRUSH(brush), &c)) paneColor = c;
        }
        QColor bg = Color(paneColor);
        // Edit, multi-line edit and combo fill their field with the Base role; every other kind
        // uses Window.
        QPalette::ColorRole base = (r->kind == Kind::Edit || r->kind == Kind::MultiEdit || r->kind == Kind::Combo) ? QPalette::Base : QPalette::Window;
        // A drop-down list paints its face with the button colour: both must follow.
        const bool faceDiffers = base == QPalette::Base && pal.color(QPalette::Active, QPalette::Button) != bg;
        // The palette is rewritten only when a colour actually differs, so repeated CtlColor
        // rounds with the same answer leave the widget untouched.
        if (pal.color(QPalette::Active, QPalette::Text) != fg || pal.color(QPalette::Active, base) != bg || faceDiffers) {
            SetEnabledColor(again->widget, pal, QPalette::Text, fg);
            SetEnabledColor(again->widget, pal, QPalette::WindowText, fg);
            SetEnabledColor(again->widget, pal, QPalette::ButtonText, fg);
            SetEnabledColor(again->widget, pal, base, bg);
            if (base == QPalette::Base) SetEnabledColor(again->widget, pal, QPalette::Button, bg);
            again->widget->setPalette(pal);
            // A Window-role control gets autoFillBackground so that its Window colour is painted
            // behind it at all.
            if (base == QPalette::Window) again->widget->setAutoFillBackground(true);
        }
    }
    ReleaseDC(h, dc);
}

void PaintNow(WindowRecord* r) {
    if (r->invalid.isEmpty()) return;
    // A paint handler that leads back into PaintNow for the same window is logged and refused
    // instead of recursing.
    if (r->inPaint) {
        std::fprintf(stderr, "kit: paint re-entered for window %ld\n", long(r->h));
        return;
    }
    HWND h = r->h;
    r->inPaint = true;
    Guarded([&] {
        if (r->eraseNeeded) {
            // The flag is cleared before the message goes out, so a handler that invalidates with
            // erase sets it again for the next pass.
            r->eraseNeeded = false;
            HDC dc = GetDC(h);
            Deliver(h, WM_ERASEBKGND, WPARAM(dc), 0);
            ReleaseDC(h, dc);
        }
        // The erase handler may have destroyed the window, so WM_PAINT is delivered only while the
        // record still exists.
        if (Rec(h)) Deliver(h, WM_PAINT, 0, 0);
    });
    // The region is emptied after both messages. Both fields are reset only on a record that
    // survived them.
    if (WindowRecord* again = Rec(h)) {
        again->invalid = QRegion();
        again->inPaint = false;
    }
}

void ResizeSurface(WindowRecord* r) {
    // Only a Surface record that has a widget has bars to place and an image to resize.
    if (r->kind != Kind::Surface || !r->widget) return;
    // Place the window's own scroll bars along its right and bottom edges.
    int w = r->widget->width(), hgt = r->widget->height();
    QScrollBar* vb = r->barWidgets[SB_VERT];
    QScrollBar* hb = r->barWidgets[SB_HORZ];
    // A bar counts as shown only if it exists and is not hidden.
    bool vv = vb && !vb->isHidden(), hv = hb && !hb->isHidden();
    int bw = GetSystemMetrics(SM_CXVSCROLL), bh = GetSystemMetrics(SM_CYHSCROLL);
    // When both bars show, each is shortened by the other's thickness so they do not overlap in
    // the corner. For example, in a 400x300 widget with both metrics at 16, the vertical bar sits
    // at x 384 with height 284, and the horizontal bar at y 284 with width 384.
    if (vv) vb->setGeometry(w - bw, 0, bw, hgt - (hv ? bh : 0));
    if (hv) hb->setGeometry(0, hgt - bh, w - (vv ? bw : 0), bh);
    RECT rc = r->Client();
    // The client size is clamped to at least 1x1 so the image is never null. An unchanged size
    // returns here, keeping the content and invalidating nothing.
    QSize size(std::max(rc.right, 1), std::max(rc.bottom, 1));
    if (r->surface.size() == size) return;
    // The new image starts in the system window colour and the old content is drawn at its
    // top-left corner. Growing therefore keeps the old pixels and exposes window-coloured margins,
    // while shrinking crops.
    QImage next(size, QImage::Format_RGB32);
    next.fill(Color(GetSysColor(COLOR_WINDOW)));
    if (!r->surface.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, r->surface);
    }
    r->surface = next;
    // The whole new image is marked invalid with erase, so the next PaintNow repaints all of it.
    Invalidate(r, QRect(QPoint(0, 0), size), true);
}

void Invalidate(WindowRecord* r, const QRect& rc, bool erase) {
    // Rectangles accumulate in the region until PaintNow or ValidateRect empties it. The erase
    // request is sticky: a later call without erase does not clear it.
    r->invalid += rc;
    if (erase) r->eraseNeeded = true;
    if (r->widget) r->widget->update(rc);
}

}  // namespace kolu::kit

using namespace kolu::kit;

// ---- the Windows window functions -------------------------------------------------------------------

bool IsWindow(HWND hWnd) { return Rec(hWnd) != nullptr; }

bool DestroyWindow(HWND hWnd) {
    // An unknown handle answers false; every other path answers true.
    if (!Rec(hWnd)) return false;
    // Children first learn of it after the parent, as Windows sends WM_DESTROY.
    Guarded([&] { Deliver(hWnd, WM_DESTROY, 0, 0); });
    // Then the windows it parents or owns go, in creation order (also any made meanwhile).
    for (WindowRecord* r = Rec(hWnd); r && !r->kids.empty(); r = Rec(hWnd)) DestroyWindow(r->kids.front()->h);
    // The record leaves the table now (its handle finds nothing from here on) and is freed on return.
    std::unique_ptr<WindowRecord> gone = RemoveWindow(hWnd);
    if (!gone) return true;  // a handler destroyed it meanwhile
    WindowRecord* r = gone.get();
    // The object is unhooked only if it still holds this handle, since it may already have been
    // bound to another.
    if (TWindow* obj = r->Object()) {
        if (obj->hWnd == hWnd) obj->hWnd = 0;
    }
    // The frame is the top widget when there is one. The QPointer turns null if Qt has already
    // deleted the widget.
    QPointer<QWidget> top = r->frame ? r->frame : r->widget;
    // Whether the window was active must be read before hide(), which changes activation.
    const bool wasActive = r->topLevel && top && QApplication::activeWindow() == top;
    if (top) {
        top->hide();
        // The handle stored on the widgets is cleared before deletion. deleteLater defers the
        // delete until control is back in the Qt event loop.
        SetHandleProperty(top, 0);
        if (r->widget) SetHandleProperty(r->widget, 0);
        top->deleteLater();
    }
    if (g_capture == hWnd) g_capture = 0;
    KillTimer(hWnd, 0);
    // If the window held activation, it passes to its owner, as in Windows.
    if (wasActive) ActivateOwnerOf(r);
    return true;
}

// Answers the previous disabled state, as Windows does, or false for an unknown handle.
bool EnableWindow(HWND hWnd, bool lEnable) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    // A top-level window's client area and menu bar: its owned windows (Qt children of the frame)
    // keep their own state, as in Windows.
    QWidget* w = r->widget.data();
    bool wasDisabled = !w->isEnabled();
    // Only the client widget is switched. The frame is left alone, so owned windows parented to
    // the frame keep their own state.
    w->setEnabled(lEnable);
    r = Rec(hWnd);  // moving the focus away sends messages
    if (!r) return wasDisabled;
    // Only child controls regrey their explicitly set colours; a top-level window keeps its
    // palette.
    if (!r->topLevel) GreyOwnColors(w, !lEnable);
    if (r->menuBar) r->menuBar->setEnabled(lEnable);
    if (lEnable) r->style &= ~DWORD(WS_DISABLED);
    else r->style |= WS_DISABLED;
    // WM_ENABLE goes out only on a real change. Enabling a disabled window gives wasDisabled true
    // equal to lEnable true, so it is sent; enabling an already enabled window gives false against
    // true, so nothing is sent.
    if (wasDisabled == lEnable) Guarded([&] { SendMessage(hWnd, WM_ENABLE, lEnable, 0); });
    return wasDisabled;
}
// The window's own state, as Windows answers it: a control under a disabled window (a tool bar
// while a modal form is open) is still enabled itself, and draws itself so.
bool IsWindowEnabled(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    // WA_ForceDisabled is set only when setEnabled(false) was called on this widget itself.
    // isEnabled would also be false under a disabled ancestor.
    return r && r->widget && !r->widget->testAttribute(Qt::WA_ForceDisabled);
}
bool ShowWindow(HWND hWnd, int nCmdShow) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    // A framed window is shown and hidden through its frame. The answer is always its visibility
    // before the call.
    QWidget* w = r->frame ? r->frame.data() : r->widget.data();
    const bool was = w->isVisible(), topLevel = r->topLevel;
    // Showing and hiding send messages: the record is looked up again after.
    if (nCmdShow == SW_HIDE) {
        // Activation is read before hide(), which changes it.
        const bool wasActive = topLevel && QApplication::activeWindow() == w;
        w->hide();
        // The style bit and the owner activation are updated only if the record survived hide().
        if ((r = Rec(hWnd))) {
            r->style &= ~DWORD(WS_VISIBLE);
            if (wasActive) ActivateOwnerOf(r);
        }
        return was;
    }
    const bool minimized = nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_MINIMIZE;
    // Plain means any command other than minimize, maximize or restore.
    const bool plain = !minimized && nCmdShow != SW_SHOWMAXIMIZED && nCmdShow != SW_RESTORE;
    if (topLevel && r->frame) {
        const bool out = w->windowFlags() & Qt::X11BypassWindowManagerHint;
        // For a plain show of an already visible frame, the current bypass hint decides. A frame
        // being newly shown is passed true when its geometry lies off every screen.
        KeepOutOfSight(w, plain && (was ? out : OffEveryScreen(w->geometry())));
    }
    switch (nCmdShow) {
    case SW_SHOWMAXIMIZED:
        // Without a window manager nobody honours the maximized state: fill the work area ourselves.
        if (topLevel) {
            // Falls back to the primary screen. With no screen at all, the geometry is left
            // unchanged before showMaximized.
            QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
            if (s) w->setGeometry(s->availableGeometry());
        }
        w->showMaximized();
        break;
    case SW_SHOWMINIMIZED: case SW_MINIMIZE: w->showMinimized(); break;
    case SW_RESTORE: w->showNormal(); break;
    default: w->show(); break;
    }
    if ((r = Rec(hWnd))) r->style |= WS_VISIBLE;
    if (topLevel && nCmdShow != SW_SHOWNOACTIVATE) {
        // A window manager restores a minimised window it is asked to bring forward, and a window out
        // of sight does not take the keyboard from the window the user works in.
        if (!minimized && !(w->windowFlags() & Qt::X11BypassWindowManagerHint)) {
            w->raise();
            w->activateWindow();
        }
        // Qt's active window is set even for a minimized or bypass frame, so GetActiveWindow
        // reports it afterwards.
        QApplication::setActiveWindow(w);
    }
    return was;
}
bool IsWindowVisible(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    // Reflects the client widget, not the frame.
    return r && r->widget && r->widget->isVisible();
}
bool IsZoomed(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    // Only a framed window can report maximized; child controls always answer false.
    return r && r->frame && r->frame->isMaximized();
}
bool IsIconic(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r && r->frame && r->frame->isMinimized();
}
HWND SetFocus(HWND hWnd) {
    // The previous focus is returned even when the handle is unknown and nothing changes.
    HWND prev = GetFocus();
    WindowRecord* r = Rec(hWnd);
    if (!r || !r->widget) return prev;
    // A QPointer is used because activating the top window sends focus messages that may delete
    // this widget.
    QPointer<QWidget> w = r->widget;
    if (QWidget* top = w->window(); top && !top->isActiveWindow()) {
        top->activateWindow();
        QApplication::setActiveWindow(top);  // sends focus messages
    }
    // Focus is set only if both the widget and its record survived the activation.
    if (w && Rec(hWnd)) w->setFocus(Qt::OtherFocusReason);
    return prev;
}
HWND GetFocus() { return HandleOf(QApplication::focusWidget()); }
HWND GetActiveWindow() {
    QWidget* w = QApplication::activeWindow();
    // When Qt reports no active window, the active modal widget answers instead.
    if (!w) w = QApplication::activeModalWidget();
    return HandleOf(w);
}
HWND SetActiveWindow(HWND hWnd) {
    HWND prev = GetActiveWindow();
    if (WindowRecord* r = Rec(hWnd); r && r->frame) {
        // A frame with the bypass hint skips activateWindow; Qt's active window is still set for
        // every framed window.
        if (!(r->frame->windowFlags() & Qt::X11BypassWindowManagerHint)) r->frame->activateWindow();
        QApplication::setActiveWindow(r->frame);
    }
    return prev;
}
HWND GetParent(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r ? r->parent : 0;
}
HWND GetDlgItem(HWND hDlg, int nId) {
    for (WindowRecord* k : KidsOf(hDlg))
        if (k->id == nId && k->parent == hDlg && !k->topLevel) return k->h;
    return 0;
}
int GetDlgCtrlID(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r ? r->id : 0;
}
HWND GetWindow(HWND, int) { return 0; }

bool GetClientRect(HWND hWnd, RECT* rc) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !rc) return false;
    *rc = r->Client();
    return true;
}
bool GetWindowRect(HWND hWnd, RECT* rc) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !rc) return false;
    QWidget* w = r->frame ? r->frame.data() : r->widget.data();
    // A top-level window reports its frame position and frame-geometry size. A child reports its
    // screen position and widget size. Right and bottom are exclusive, as in a Windows RECT: a
    // child at 10,20 sized 30x40 gives {10,20,40,60}.
    QPoint g = r->topLevel ? w->pos() : w->mapToGlobal(QPoint(0, 0));
    QSize s = r->topLevel ? w->frameGeometry().size() : w->size();
    *rc = RECT{g.x(), g.y(), g.x() + s.width(), g.y() + s.height()};
    return true;
}
bool MoveWindow(HWND hWnd, int x, int y, int nWidth, int nHeight, bool lRepaint) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    QWidget* w = r->frame ? r->frame.data() : r->widget.data();
    // Negative sizes become 0. Setting the geometry delivers WM_SIZE, which may resize the surface
    // or destroy the window, so the record is fetched again.
    w->setGeometry(x, y, std::max(nWidth, 0), std::max(nHeight, 0));  // sends WM_SIZE
    r = Rec(hWnd);
    // With repaint, the whole surface is invalidated at the size it has after the resize.
    if (r && lRepaint && r->kind == Kind::Surface) Invalidate(r, QRect(QPoint(0, 0), r->surface.size()), true);
    return true;
}
bool ClientToScreen(HWND hWnd, POINT* pt) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !pt) return false;
    // Coordinates are relative to the client widget, not the frame.
    QPoint g = r->widget->mapToGlobal(QPoint(pt->x, pt->y));
    *pt = POINT{g.x(), g.y()};
    return true;
}
bool ScreenToClient(HWND hWnd, POINT* pt) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !pt) return false;
    QPoint g = r->widget->mapFromGlobal(QPoint(pt->x, pt->y));
    *pt = POINT{g.x(), g.y()};
    return true;
}
bool InvalidateRect(HWND hWnd, const RECT* rc, bool lErase) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !r->widget) return false;
    // A non-surface widget is simply repainted whole; the rectangle and erase flag play no part.
    if (r->kind != Kind::Surface) {
        r->widget->update();
        return true;
    }
    // A RECT's right and bottom are exclusive and QRect's corner form is inclusive, hence the
    // minus one: {0,0,10,5} becomes a 10x5 QRect at the origin. A null rect means the whole
    // surface.
    QRect q = rc ? QRect(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1))
                 : QRect(QPoint(0, 0), r->surface.size());
    Invalidate(r, q, lErase);
    return true;
}
bool ValidateRect(HWND hWnd, const RECT* rc) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    // This only shrinks the invalid region; a Qt update already scheduled by Invalidate still
    // happens.
    if (!rc) r->invalid = QRegion();
    else r->invalid -= QRect(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1));
    return true;
}
bool UpdateWindow(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    // A surface is painted synchronously into its image first; the Qt update then puts the result
    // on screen.
    if (r->kind == Kind::Surface) PaintNow(r);
    if ((r = Rec(hWnd)) && r->widget) r->widget->update();
    return true;
}
bool SetWindowText(HWND hWnd, const std::string& cText) {
    // The text travels as a pointer to the std::string. The call reports success when the handler
    // answers nonzero.
    return SendMessage(hWnd, WM_SETTEXT, 0, LPARAM(&cText)) != 0;
}
std::string GetWindowText(HWND hWnd) {
    std::string out;
    // The WM_GETTEXT handler fills the string through the pointer. When no handler writes to it,
    // the result stays empty.
    SendMessage(hWnd, WM_GETTEXT, 0, LPARAM(&out));
    return out;
}
long GetWindowLong(HWND hWnd, int nIndex) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return 0;
    // Only the style and the id are kept; any other index answers 0.
    if (nIndex == GWL_STYLE) return long(r->style);
    if (nIndex == GWL_ID) return r->id;
    return 0;
}
long SetWindowLong(HWND hWnd, int nIndex, long nValue) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return 0;
    // The old value is read before the change, and it is the value returned.
    long prev = GetWindowLong(hWnd, nIndex);
    if (nIndex == GWL_STYLE) {
        r->style = DWORD(nValue);
        // A line edit takes its password echo, read-only state and alignment from the new style
        // bits.
        if (auto* e = qobject_cast<QLineEdit*>(r->widget.data())) {
            e->setEchoMode((r->style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
            e->setReadOnly(r->style & ES_READONLY);
            e->setAlignment(EditAlign(r->style));
        }
        // For a scroll bar, the lowest style bit selects vertical orientation.
        if (auto* s = qobject_cast<QScrollBar*>(r->widget.data()))
            s->setOrientation((r->style & 1) ? Qt::Vertical : Qt::Horizontal);
    } else if (nIndex == GWL_ID) {
        r->id = int(nValue);
    }
    return prev;
}
std::string GetClassName(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r ? r->cls : std::string();
}
HWND SetCapture(HWND hWnd) {
    // The handle is recorded even when it has no widget; the mouse is grabbed only when one
    // exists.
    HWND prev = g_capture;
    g_capture = hWnd;
    if (QWidget* w = Widget(hWnd)) w->grabMouse();
    return prev;
}
bool ReleaseCapture() {
    // Releases whichever window holds the capture, then clears it. The call always reports
    // success.
    if (QWidget* w = Widget(g_capture)) w->releaseMouse();
    g_capture = 0;
    return true;
}
bool GetCursorPos(POINT* pt) {
    if (!pt) return false;
    QPoint p = QCursor::pos();
    *pt = POINT{p.x(), p.y()};
    return true;
}
bool MessageBeep(UINT) {
    // Every beep type gives the same application beep.
    QApplication::beep();
    return true;
}

// ---- scroll bars ----------------------------------------------------------------------------------------

namespace kolu::kit {
void SetScrollVisual(WindowRecord* r, int bar) {
    QScrollBar* sb = nullptr;
    ScrollState* st = nullptr;
    // A scroll-bar control is its own widget and keeps its state in the SB_HORZ slot, matching
    // StateOf.
    if (bar == SB_CTL) {
        sb = qobject_cast<QScrollBar*>(r->widget.data());
        st = &r->bars[SB_HORZ];
    } else {
        sb = r->barWidgets[bar];
        st = &r->bars[bar];
    }
    if (!sb) return;
    int page = int(st->nPage);
    // Qt's maximum is the last position at which a whole page still fits. For example, nMin 0,
    // nMax 99 and nPage 10 give 90. The result is never below nMin.
    int maxPos = st->nMax - std::max(page - 1, 0);
    if (maxPos < st->nMin) maxPos = st->nMin;
    // With a page, the bar is needed when the range holds more positions than one page (0..99 with
    // page 10 is 100 > 10). Without a page, any range where nMax exceeds nMin needs it.
    bool needed = page > 0 ? (st->nMax - st->nMin + 1 > page) : (st->nMax > st->nMin);
    // Signals are blocked so these programmatic changes do not come back as scroll notifications.
    sb->blockSignals(true);
    sb->setRange(st->nMin, maxPos);
    sb->setPageStep(std::max(page, 1));
    // The fixed-thumb property follows whether there is no page. It is written, and the bar
    // repainted, only when it changes.
    if (sb->property(kFixedThumb).toBool() != (page == 0)) {
        sb->setProperty(kFixedThumb, page == 0);
        sb->update();
    }
    // The position is not pushed while the user is dragging, so the thumb is not pulled from under
    // the mouse.
    if (!st->tracking) sb->setSliderPosition(st->nPos);
    sb->blockSignals(false);
    // A control's visibility is its own business; only window bars are shown or hidden below.
    if (bar == SB_CTL) return;
    bool wasVisible = !sb->isHidden();
    if (needed) {
        sb->setEnabled(true);
        sb->show();
    } else if (st->disableNoScroll) {
        sb->setEnabled(false);
        sb->show();
    } else {
        sb->hide();
    }
    // The surface and bars are laid out again only when this bar's visibility actually changed.
    if (wasVisible != !sb->isHidden()) ResizeSurface(r);
}
}  // namespace kolu::kit

// Answers null for any bar value other than SB_CTL, SB_VERT or SB_HORZ, including SB_BOTH.
static ScrollState* StateOf(WindowRecord* r, int nBar) {
    if (nBar == SB_CTL) return &r->bars[SB_HORZ];
    if (nBar == SB_VERT || nBar == SB_HORZ) return &r->bars[nBar];
    return nullptr;
}

// Answers the clamped position, or 0 when the handle, the info or the bar is unknown.
int SetScrollInfo(HWND hWnd, int nBar, const SCROLLINFO* si, bool) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !si) return 0;
    ScrollState* st = StateOf(r, nBar);
    if (!st) return 0;
    if (si->fMask & SIF_RANGE) {
        st->nMin = si->nMin;
        st->nMax = si->nMax;
    }
    if (si->fMask & SIF_PAGE) st->nPage = si->nPage;
    if (si->fMask & SIF_POS) st->nPos = si->nPos;
    // The flag is recomputed from every call's mask, so a call that sets only the position must
    // pass it again; SetScrollPos and SetScrollRange do.
    st->disableNoScroll = si->fMask & SIF_DISABLENOSCROLL;
    // Windows keeps the position inside the range less the page.
    int maxPos = st->nMax - std::max(int(st->nPage) - 1, 0);
    // With range 0..99 and page 10, position 95 becomes 90 and position -5 becomes 0. The minimum
    // is applied last, so it wins when the range is smaller than a page.
    if (st->nPos > maxPos) st->nPos = maxPos;
    if (st->nPos < st->nMin) st->nPos = st->nMin;
    SetScrollVisual(r, nBar);
    return st->nPos;
}
bool GetScrollInfo(HWND hWnd, int nBar, SCROLLINFO* si) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !si) return false;
    ScrollState* st = StateOf(r, nBar);
    if (!st) return false;
    if (si->fMask & SIF_RANGE) {
        si->nMin = st->nMin;
        si->nMax = st->nMax;
    }
    if (si->fMask & SIF_PAGE) si->nPage = st->nPage;
    if (si->fMask & SIF_POS) si->nPos = st->nPos;
    if (si->fMask & SIF_TRACKPOS) si->nTrackPos = st->nTrackPos;
    return true;
}
int SetScrollPos(HWND hWnd, int nBar, int nPos, bool lRedraw) {
    // The previous position is read before the change, and it is what the call returns.
    int prev = GetScrollPos(hWnd, nBar);
    SCROLLINFO si;
    si.fMask = SIF_POS;
    si.nPos = nPos;
    WindowRecord* r = Rec(hWnd);
    if (r) {
        if (ScrollState* st = StateOf(r, nBar)) {
            // The stored disable-no-scroll choice is carried along so that this position-only
            // update does not clear it.
            si.fMask |= st->disableNoScroll ? UINT(SIF_DISABLENOSCROLL) : 0u;
        }
    }
    SetScrollInfo(hWnd, nBar, &si, lRedraw);
    return prev;
}
int GetScrollPos(HWND hWnd, int nBar) {
    SCROLLINFO si;
    si.fMask = SIF_POS;
    return GetScrollInfo(hWnd, nBar, &si) ? si.nPos : 0;
}
bool SetScrollRange(HWND hWnd, int nBar, int nMin, int nMax, bool lRedraw) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE;
    si.nMin = nMin;
    si.nMax = nMax;
    WindowRecord* r = Rec(hWnd);
    if (r) {
        if (ScrollState* st = StateOf(r, nBar)) si.fMask |= st->disableNoScroll ? UINT(SIF_DISABLENOSCROLL) : 0u;
    }
    return SetScrollInfo(hWnd, nBar, &si, lRedraw) >= 0;
}
bool GetScrollRange(HWND hWnd, int nBar, int* nMin, int* nMax) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE;
    // An unknown handle or bar answers false. Either output pointer may be null and is then
    // skipped.
    if (!GetScrollInfo(hWnd, nBar, &si)) return false;
    if (nMin) *nMin = si.nMin;
    if (nMax) *nMax = si.nMax;
    return true;
}
bool ShowScrollBar(HWND hWnd, int nBar, bool lShow) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    for (int b : {SB_HORZ, SB_VERT}) {
        // SB_BOTH handles both bars; otherwise only the named bar. A bar that has no widget is
        // skipped.
        if (nBar != SB_BOTH && nBar != b) continue;
        if (QScrollBar* sb = r->barWidgets[b]) sb->setVisible(lShow);
    }
    // Laid out again unconditionally, so the surface follows the bars' new visibility.
    ResizeSurface(r);
    return true;
}

