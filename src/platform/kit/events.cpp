// Qt's events turned into window messages: key codes and key states, the dialog manager's keys,
// and the event filter that every window's widgets pass their events through.
//
// Delivery of one Qt event (the dispatch of Qt's QWidget::event that we imitate):
//   Qt event -> Filter::eventFilter -> the handler of its kind -> message(s) -> Deliver ->
//   TWindow::HandleEvent -> event method
//   numeric result: the event is consumed; otherwise Qt's own handling of the event runs, which is
//   the standard control's own window procedure. Messages sent in code (SendMessage) run the
//   emulated default procedure (DefaultProc) instead.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/kit/kit_private.h"
#include "platform/kit/menu.h"
#include "platform/kit/window.h"

namespace kolu::kit {

namespace {
std::map<int, bool> g_keyDown;
bool g_capsToggle = false, g_numToggle = false;
}  // namespace

// ---- key codes --------------------------------------------------------------------------------------

int VirtualKey(int k, Qt::KeyboardModifiers mods) {
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return (mods & Qt::KeypadModifier) ? 96 + (k - Qt::Key_0) : k;
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Asterisk: return (mods & Qt::KeypadModifier) ? 106 : 187;
    case Qt::Key_Plus: return (mods & Qt::KeypadModifier) ? 107 : 187;
    case Qt::Key_Minus: return (mods & Qt::KeypadModifier) ? 109 : 189;
    case Qt::Key_Period: return (mods & Qt::KeypadModifier) ? 110 : 190;
    case Qt::Key_Slash: return (mods & Qt::KeypadModifier) ? 111 : 191;
    case Qt::Key_Semicolon: return 186;
    case Qt::Key_Equal: return 187;
    case Qt::Key_Comma: return 188;
    case Qt::Key_QuoteLeft: return 192;
    case Qt::Key_BracketLeft: return 219;
    case Qt::Key_Backslash: return 220;
    case Qt::Key_BracketRight: return 221;
    case Qt::Key_Apostrophe: return 222;
    default: return 0;
    }
}

namespace {
// The MK_* flags of the buttons and modifiers held.
int KeyFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    int f = 0;
    if (b & Qt::LeftButton) f |= MK_LBUTTON;
    if (b & Qt::RightButton) f |= MK_RBUTTON;
    if (b & Qt::MiddleButton) f |= MK_MBUTTON;
    if (m & Qt::ShiftModifier) f |= MK_SHIFT;
    if (m & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}
}  // namespace

int KeyFlagsNow() { return KeyFlags(QApplication::mouseButtons(), QApplication::keyboardModifiers()); }

namespace {

// ---- the dialog manager's keys ----------------------------------------------------------------------

bool IsDialogManaged(WindowRecord* r) {
    // Keys of a control inside a dialog go through the dialog manager first.
    for (HWND p = r->parent; p;) {
        WindowRecord* pr = Rec(p);
        if (!pr) return false;
        if (pr->dialog) return true;
        if (pr->topLevel) return false;
        p = pr->parent;
    }
    return r->dialog;
}

HWND DialogOf(WindowRecord* r) {
    for (WindowRecord* x = r; x;) {
        if (x->dialog) return x->h;
        if (x->topLevel) return 0;
        x = Rec(x->parent);
    }
    return 0;
}

HWND TopOf(HWND h) {
    for (WindowRecord* x = Rec(h); x; x = Rec(x->parent))
        if (x->topLevel) return x->h;
    return 0;
}

// The keys the dialog manager takes before the control (unless its WM_GETDLGCODE wants them).
bool DialogKey(WindowRecord* r, int vk, Qt::KeyboardModifiers mods) {
    // The arrow keys move among the radio buttons of a group, checking an automatic one.
    if (r->kind == Kind::Radio && (vk == VK_UP || vk == VK_DOWN || vk == VK_LEFT || vk == VK_RIGHT) &&
        IsDialogManaged(r)) {
        std::vector<HWND> group;
        for (HWND k : RadioGroupOf(r))
            if (WindowRecord* kr = Rec(k); kr->widget && kr->widget->isVisible() && kr->widget->isEnabled())
                group.push_back(k);
        auto it = std::find(group.begin(), group.end(), r->h);
        if (it == group.end() || group.size() < 2) return true;
        const size_t i = size_t(it - group.begin()), n = group.size();
        HWND next = group[(vk == VK_UP || vk == VK_LEFT) ? (i + n - 1) % n : (i + 1) % n];
        ::SetFocus(next);
        if (WindowRecord* nr = Rec(next); nr && (nr->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessage(next, BM_CLICK, 0, 0);
        return true;
    }
    if (vk != VK_TAB && vk != VK_ESCAPE && vk != VK_RETURN) return false;
    if (!IsDialogManaged(r)) return false;
    const HWND h = r->h;
    LRESULT code = SendMessage(h, WM_GETDLGCODE, WPARAM(vk), 0);
    r = Rec(h);
    if (!r) return true;
    if (code & DLGC_WANTALLKEYS) return false;
    if (vk == VK_TAB && (code & DLGC_WANTTAB)) return false;
    if (r->kind == Kind::MultiEdit && vk == VK_RETURN && (r->style & ES_WANTRETURN)) return false;
    if (r->kind == Kind::Combo && vk != VK_TAB) {
        auto* cb = qobject_cast<QComboBox*>(r->widget.data());
        if (cb && cb->view() && cb->view()->isVisible()) return false;
    }
    HWND hDlg = DialogOf(r);
    if (!hDlg) return false;
    if (vk == VK_TAB) {
        TWindow* dlg = TWindow::FromHandle(hDlg);
        if (dlg) {
            if (mods & Qt::ShiftModifier) dlg->GoPrevCtrl(r->h);
            else dlg->GoNextCtrl(r->h);
        }
        return true;
    }
    if (vk == VK_ESCAPE) {
        SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return true;
    }
    // Enter: the push button that has the focus, else the default push button, else IDOK.
    int defId = r->kind == Kind::Button ? r->id : IDOK;
    for (HWND k : r->kind == Kind::Button ? std::vector<HWND>{} : ChildrenInOrder(hDlg)) {
        if (WindowRecord* kr = Rec(k); kr->kind == Kind::Button && (kr->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            defId = kr->id;
            break;
        }
    }
    HWND hBtn = r->kind == Kind::Button ? r->h : GetDlgItem(hDlg, defId);
    if (hBtn && !IsWindowEnabled(hBtn)) return true;
    SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(defId, BN_CLICKED), LPARAM(hBtn));
    return true;
}

// ---- the event filter: one handler per kind of event ---------------------------------------------

class Filter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override;
};

HWND g_focusLost = 0;  // the window that lost the focus last: WM_SETFOCUS names it

// The accelerators of the top-level window's menu bar.
bool Accelerator(HWND h, int vk, Qt::KeyboardModifiers mods) {
    HWND top = TopOf(h);
    TWindow* tw = top ? TWindow::FromHandle(top) : nullptr;
    if (!tw || !tw->oMenu || !tw->oMenu->oAccTable || !vk) return false;
    int state = ((mods & Qt::ShiftModifier) ? 1 : 0) | ((mods & Qt::ControlModifier) ? 2 : 0) |
                ((mods & Qt::AltModifier) ? 4 : 0);
    int id = tw->oMenu->oAccTable->Find(vk, state);
    if (!id) return false;
    SendMessage(top, WM_COMMAND, MAKEWPARAM(id, 1), 0);
    return true;
}

// A key: the menu bar's accelerators, the dialog manager, then WM_KEYDOWN and WM_CHAR (their
// SYS forms with Alt) to the window, then the menu bar's mnemonics.
bool OnKey(WindowRecord* r, QObject*, QEvent* e) {
    const HWND h = r->h;
    auto* ke = static_cast<QKeyEvent*>(e);
    int vk = VirtualKey(ke->key(), ke->modifiers());
    bool down = e->type() == QEvent::KeyPress;
    // The modifiers as this key found them: a modifier's release that went to another window (one
    // closed, or blocked under a form that had just opened) must not leave it held, or a Tab would
    // be taken for Shift+Tab.
    g_keyDown[VK_SHIFT] = ke->modifiers() & Qt::ShiftModifier;
    g_keyDown[VK_CONTROL] = ke->modifiers() & Qt::ControlModifier;
    g_keyDown[VK_MENU] = ke->modifiers() & Qt::AltModifier;
    if (vk) {
        g_keyDown[vk] = down;
        if (down && !ke->isAutoRepeat()) {
            if (vk == VK_CAPITAL) g_capsToggle = !g_capsToggle;
            if (vk == VK_NUMLOCK) g_numToggle = !g_numToggle;
        }
    }
    bool alt = ke->modifiers() & Qt::AltModifier;
    LPARAM flags = 1 | (ke->isAutoRepeat() ? (1 << 30) : 0) | (down ? 0 : (LPARAM(3) << 30));
    bool consumed = false, eat = false;
    Guarded([&] {
        if (!down) {
            Deliver(h, alt ? WM_SYSKEYUP : WM_KEYUP, WPARAM(vk), flags, true, &consumed);
            eat = consumed;
            return;
        }
        if (Accelerator(h, vk, ke->modifiers()) || DialogKey(r, vk, ke->modifiers())) {
            eat = true;
            return;
        }
        if (vk) {
            Deliver(h, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, WPARAM(vk), flags, true, &consumed);
            if (consumed || !Rec(h)) {
                eat = true;
                return;
            }
        }
        std::string ch = B(ke->text());
        int c = ch.empty() ? 0 : (unsigned char)ch[0];
        if (!c && (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE)) c = vk;
        // Ctrl with a letter types the control character, as on Windows (Ctrl+V is 22).
        if ((ke->modifiers() & Qt::ControlModifier) && !alt && vk >= 'A' && vk <= 'Z') c = vk - 'A' + 1;
        if (c) {
            Deliver(h, alt ? WM_SYSCHAR : WM_CHAR, WPARAM(c), flags, true, &consumed);
            eat = consumed || !Rec(h);
        }
        // The default procedure of WM_SYSCHAR: the menu bar's entry with that mnemonic.
        if (!eat && alt && !(ke->modifiers() & Qt::ControlModifier)) {
            const int mnemonic = vk >= '0' && vk <= 'Z' ? vk : c;
            if (mnemonic > ' ') eat = OpenMenuByMnemonic(TopOf(h), mnemonic);
        }
    });
    return eat;
}

bool OnFocusIn(WindowRecord* r, QObject*, QEvent*) {
    const HWND h = r->h, prev = g_focusLost;
    Guarded([&] { Deliver(h, WM_SETFOCUS, WPARAM(prev), 0, true); });
    return false;
}

bool OnFocusOut(WindowRecord* r, QObject*, QEvent*) {
    const HWND h = r->h, next = HandleOf(QApplication::focusWidget());
    const bool combo = r->kind == Kind::Combo;
    g_focusLost = h;
    Guarded([&] { Deliver(h, WM_KILLFOCUS, WPARAM(next), 0, true); });
    if (combo && Rec(h)) Guarded([&] { NotifyParent(h, CBN_KILLFOCUS); });
    return false;
}

bool OnMouse(WindowRecord* r, QObject* o, QEvent* e) {
    // The frame of a top-level window is its non-client area (caption, menu bar, borders): a
    // mouse event reaches it only when the client area or the menu bar passed it on, and
    // Windows sends no client-area message for it.
    if ((o == r->frame && o != r->widget) || !r->widget) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    // The receiving widget may be an inner part of the window (an edit's viewport, a combo's
    // line edit) or any other widget: the position is taken from the screen, never mapped
    // along a parent chain that the event does not follow.
    QPoint p = o == r->widget ? me->position().toPoint() : r->widget->mapFromGlobal(me->globalPosition().toPoint());
    int flags = KeyFlags(me->buttons(), me->modifiers());
    UINT msg = WM_MOUSEMOVE;
    bool dbl = e->type() == QEvent::MouseButtonDblClick;
    if (dbl && r->kind == Kind::Surface && !(r->clsStyle & CS_DBLCLKS)) dbl = false;
    if (e->type() != QEvent::MouseMove) {
        bool press = e->type() != QEvent::MouseButtonRelease;
        if (me->button() == Qt::LeftButton) msg = !press ? WM_LBUTTONUP : dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
        else if (me->button() == Qt::RightButton) msg = !press ? WM_RBUTTONUP : dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
        else if (me->button() == Qt::MiddleButton) msg = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        else return false;
    } else {
        r->mouseInside = true;
    }
    const HWND h = r->h;
    bool consumed = false;
    Guarded([&] { Deliver(h, msg, WPARAM(flags), MAKELPARAM(p.x(), p.y()), true, &consumed); });
    return consumed;
}

bool OnLeave(WindowRecord* r, QObject*, QEvent*) {
    if (!r->mouseInside) return false;
    r->mouseInside = false;
    const HWND h = r->h;
    Guarded([&] { Deliver(h, WM_MOUSELEAVE, 0, 0, true); });
    return false;
}

bool OnWheel(WindowRecord* r, QObject*, QEvent* e) {
    auto* we = static_cast<QWheelEvent*>(e);
    int delta = we->angleDelta().y();
    int keys = KeyFlags(we->buttons(), we->modifiers());
    QPoint g = we->globalPosition().toPoint();
    const HWND h = r->h;
    bool consumed = false;
    Guarded([&] { Deliver(h, WM_MOUSEWHEEL, MAKEWPARAM(keys, delta), MAKELPARAM(g.x(), g.y()), true, &consumed); });
    return consumed;
}

bool OnResize(WindowRecord* r, QObject* o, QEvent*) {
    if (o != r->widget) return false;
    ResizeSurface(r);
    RECT rc = r->Client();
    const HWND h = r->h;
    const int type = r->frame && r->frame->isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
    Guarded([&] { Deliver(h, WM_SIZE, WPARAM(type), MAKELPARAM(rc.right, rc.bottom), true); });
    return false;
}

bool OnPaint(WindowRecord* r, QObject* o, QEvent*) {
    // A standard control asks its parent for its colours before it paints (WM_CTLCOLOR*).
    if (r->kind != Kind::Surface && o == r->widget && r->parent) ApplyCtlColor(r);
    return false;
}

bool OnClose(WindowRecord* r, QObject* o, QEvent* e) {
    if (o != r->frame) return false;
    e->ignore();
    const HWND h = r->h;
    Guarded([&] { SendMessage(h, WM_CLOSE, 0, 0); });
    return true;
}

// Returns true when the event is eaten (the message was answered with a number).
using Handler = bool (*)(WindowRecord* r, QObject* o, QEvent* e);

Handler HandlerOf(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress: case QEvent::KeyRelease: return OnKey;
    case QEvent::FocusIn: return OnFocusIn;
    case QEvent::FocusOut: return OnFocusOut;
    case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: return OnMouse;
    case QEvent::Leave: return OnLeave;
    case QEvent::Wheel: return OnWheel;
    case QEvent::Resize: return OnResize;
    case QEvent::Paint: return OnPaint;
    case QEvent::Close: return OnClose;
    default: return nullptr;
    }
}

// Keys typed while a modal dialog is being built, kept for it (see TakeTypeAhead).
bool g_takingTypeAhead = false;
std::vector<std::unique_ptr<QKeyEvent>> g_typeAhead;

// Keys typed while a wait box stands, and those of an ended wait not yet handed on (see KeptKeys).
// Clicks on the windows under the wait meanwhile go nowhere, as on the disabled window they were
// made on, also those that the window system hands over only as the wait ends.
int g_keepingKeys = 0;
std::deque<std::unique_ptr<QKeyEvent>> g_keptKeys;

// The windows under each standing wait: those shown when it began, and its own box. A box opened
// later (a question, an error) stands above the wait and takes its input as ever.
std::map<const KeptKeys*, std::vector<QPointer<QWidget>>> g_under;

// Whether an event for this object (a widget, or a top-level window as the window system hands it
// over) belongs to a window under a standing wait.
bool UnderAWait(QObject* o) {
    if (g_keepingKeys == 0) return false;
    QWindow* window = nullptr;
    QWidget* top = nullptr;
    if (o->isWidgetType())
        top = static_cast<QWidget*>(o)->window();
    else if (o->isWindowType())
        window = static_cast<QWindow*>(o);
    else
        return false;
    for (const auto& [wait, under] : g_under)
        for (const QPointer<QWidget>& w : under)
            if (w && (top ? w == top : w->windowHandle() == window)) return true;
    return false;
}

class KeyReplayer : public QObject {
public:
    std::deque<std::unique_ptr<QKeyEvent>> keys;
    HWND hFocus = 0;  // the control to give the focus back to, when no control has it
    void Schedule() {
        if (posted_ || (keys.empty() && !hFocus)) return;
        posted_ = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        posted_ = false;
        if (g_keepingKeys > 0) return true;  // a new wait has taken them over
        // Not inside the work that waited (it may still hold its locks), but from the loop; a
        // moment later, so that a loop of Qt's own (a message box) does not spin meanwhile.
        if (!LoopHandlesEventsItself()) {
            posted_ = true;
            QTimer::singleShot(10, this, [this] {
                posted_ = false;
                Schedule();
            });
            return true;
        }
        if (hFocus) {
            const HWND h = hFocus;
            hFocus = 0;
            // Unless a control has the focus already (the window itself has it after it was
            // enabled again) or another window is the active one.
            WindowRecord* r = Rec(h);
            WindowRecord* now = Rec(GetFocus());
            QWidget* active = QApplication::activeWindow();
            if (r && r->widget && r->widget->isEnabled() && r->widget->isVisible() && (!now || now->topLevel) &&
                (!active || active == r->widget->window()))
                Guarded([&] { ::SetFocus(h); });
        }
        if (keys.empty()) return true;
        std::unique_ptr<QKeyEvent> key = std::move(keys.front());
        keys.pop_front();
        QWidget* to = QApplication::focusWidget();
        if (!to) to = QApplication::activeWindow();
        // The next key waits for the loop to turn, inside whatever this one opens.
        Schedule();
        if (to) QCoreApplication::sendEvent(to, key.get());
        return true;
    }

private:
    bool posted_ = false;
};

KeyReplayer* Replayer() {
    static KeyReplayer* replayer = new KeyReplayer;
    return replayer;
}

// The clicks of a wait, taken at the windows themselves: Qt moves the focus to a clicked control
// before any filter of the control sees the click.
class ClickDropper : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (g_keepingKeys == 0 || !o->isWindowType()) return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            return UnderAWait(o);
        default:
            return false;
        }
    }
};

bool Filter::eventFilter(QObject* o, QEvent* e) {
    if (g_keepingKeys > 0) {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (!RecOf(o) || !UnderAWait(o)) break;
            g_keptKeys.emplace_back(static_cast<QKeyEvent*>(e)->clone());
            return true;
        case QEvent::ShortcutOverride:
            if (!RecOf(o) || !UnderAWait(o)) break;
            e->accept();  // no mnemonic or shortcut acts on a key kept for later
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            if (!RecOf(o) || !UnderAWait(o)) break;
            return true;  // on windows that were disabled when it was made
        default:
            break;
        }
    }
    if (g_takingTypeAhead && RecOf(o)) {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            g_typeAhead.emplace_back(static_cast<QKeyEvent*>(e)->clone());
            return true;
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            return true;  // meant for a window the dialog is about to block
        default:
            break;
        }
    }
    // A combo box's list window: its showing and hiding are the drop-down and close-up.
    if (QVariant combo = o->property("koluComboOf"); combo.isValid()) {
        HWND hc = HWND(combo.toLongLong());
        if (Rec(hc) && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
            Guarded([&] { NotifyParent(hc, e->type() == QEvent::Show ? CBN_DROPDOWN : CBN_CLOSEUP); });
        return false;
    }
    // A button's mnemonic (Alt and its letter) presses it at once, as the dialog manager does, and
    // not a moment later as Qt animates it: the keys typed after it must find the form it opens.
    if (e->type() == QEvent::Shortcut) {
        WindowRecord* r = RecOf(o);
        if (r && o == r->widget && !r->bypass && (r->kind == Kind::Button || r->kind == Kind::Check || r->kind == Kind::Radio)) {
            const HWND h = r->h;
            Guarded([&] { SendMessage(h, BM_CLICK, 0, 0); });
            return true;
        }
        return false;
    }
    Handler handle = HandlerOf(e->type());
    WindowRecord* r = handle ? RecOf(o) : nullptr;
    return r && !r->bypass && handle(r, o, e);
}

}  // namespace

// No timer runs here: what they do belongs after the dialog has shown.
void TakeTypeAhead() {
    g_takingTypeAhead = true;
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    g_takingTypeAhead = false;
}

void ReplayTypeAhead(QWidget* frame) {
    std::vector<std::unique_ptr<QKeyEvent>> keys;
    keys.swap(g_typeAhead);
    for (const auto& k : keys) {
        QWidget* to = QApplication::focusWidget();
        if (!frame || !to || to->window() != frame) return;
        QCoreApplication::sendEvent(to, k.get());
    }
}

QObject* EventFilter() {
    static Filter* filter = new Filter;
    return filter;
}

KeptKeys::KeptKeys(HWND hBlocked) {
    EnsureApp();
    KeyReplayer* replayer = Replayer();
    static ClickDropper* dropper = [] {
        auto* d = new ClickDropper;
        QCoreApplication::instance()->installEventFilter(d);
        return d;
    }();
    (void)dropper;
    // Keys of an earlier wait not yet handed on come first.
    if (g_keepingKeys++ == 0)
        while (!replayer->keys.empty()) {
            g_keptKeys.push_front(std::move(replayer->keys.back()));
            replayer->keys.pop_back();
        }
    std::vector<QPointer<QWidget>>& under = g_under[this];
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) under.emplace_back(w);
    const HWND f = GetFocus();
    WindowRecord* b = Rec(hBlocked);
    WindowRecord* fr = Rec(f);
    if (b && fr && !fr->topLevel && fr->widget && b->widget && fr->widget->window() == b->widget->window()) hFocus_ = f;
}

KeptKeys::~KeptKeys() {
    KeyReplayer* replayer = Replayer();
    g_under.erase(this);
    if (hFocus_) replayer->hFocus = hFocus_;
    if (--g_keepingKeys > 0) return;
    while (!g_keptKeys.empty()) {
        replayer->keys.push_back(std::move(g_keptKeys.front()));
        g_keptKeys.pop_front();
    }
    replayer->Schedule();
}

void KeptKeys::Include(HWND hBox) {
    if (QWidget* w = Widget(hBox)) g_under[this].emplace_back(w->window());
}

}  // namespace kolu::kit

using namespace kolu::kit;

short GetKeyState(int nVirtKey) {
    short s = 0;
    Qt::KeyboardModifiers m = QCoreApplication::instance() ? QApplication::queryKeyboardModifiers() : Qt::NoModifier;
    bool down = g_keyDown[nVirtKey];
    if (nVirtKey == VK_SHIFT) down = down || (m & Qt::ShiftModifier);
    if (nVirtKey == VK_CONTROL) down = down || (m & Qt::ControlModifier);
    if (nVirtKey == VK_MENU) down = down || (m & Qt::AltModifier);
    if (nVirtKey == VK_LBUTTON) down = QApplication::mouseButtons() & Qt::LeftButton;
    if (nVirtKey == VK_RBUTTON) down = QApplication::mouseButtons() & Qt::RightButton;
    if (down) s |= short(0x8000);
    if (nVirtKey == VK_CAPITAL && g_capsToggle) s |= 1;
    if (nVirtKey == VK_NUMLOCK && g_numToggle) s |= 1;
    return s;
}
short GetAsyncKeyState(int nVirtKey) { return short(GetKeyState(nVirtKey) & short(0x8000)); }
bool GETKEYTOGGLE(int nVirtKey) { return GetKeyState(nVirtKey) != 0; }

