// The kit's core: the application object, the handle table, the translation of Qt's events into
// window messages, delivery to the objects, the default procedures and the nested loops.
//
// Delivery of one Qt event (the dispatch of Qt's QWidget::event that we imitate):
//   Qt event -> Filter::eventFilter -> message(s) -> Deliver -> TWindow::HandleEvent -> event method
//   numeric result: the event is consumed; otherwise Qt's own handling of the event runs, which is
//   the standard control's own window procedure. Messages sent in code (SendMessage) run the
//   emulated default procedure (DefaultProc) instead.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QFrame>
#include <QAbstractItemView>
#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/menu.h"
#include "runtime/cp1252.h"

namespace kolu::kit {

QString Q(const std::string& text) {
    std::string u = Cp1252ToUtf8(text);
    return QString::fromUtf8(u.data(), qsizetype(u.size()));
}
std::string B(const QString& text) {
    QByteArray u = text.toUtf8();
    return Utf8ToCp1252(std::string_view(u.constData(), size_t(u.size())));
}
QString QLines(const std::string& text) {
    QString q = Q(text);
    q.remove(QLatin1Char('\r'));
    return q;
}
QColor Color(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
void SetEnabledColor(const QWidget* w, QPalette& pal, QPalette::ColorRole role, const QColor& c) {
    pal.setColor(QPalette::Active, role, c);
    pal.setColor(QPalette::Inactive, role, c);
    if (!w->testAttribute(Qt::WA_ForceDisabled)) pal.setColor(QPalette::Disabled, role, c);
}

namespace {
// A control's own colours give way to the greyed ones while it is disabled by itself.
void GreyOwnColors(QWidget* w, bool lGrey) {
    if (!w->testAttribute(Qt::WA_SetPalette)) return;
    QPalette pal = w->palette();
    const QPalette style = QApplication::palette(w);
    for (QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::Base, QPalette::Button})
        pal.setColor(QPalette::Disabled, role, lGrey ? style.color(QPalette::Disabled, role) : pal.color(QPalette::Active, role));
    w->setPalette(pal);
}
}  // namespace
COLORREF FromColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// ---- application ----------------------------------------------------------------------------------

void EnsureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "KOLU";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDoubleClickInterval(500);
    StartProbe();
}

// ---- exception boundary and loops -----------------------------------------------------------------

class Loop {
public:
    QEventLoop loop;
    bool quit = false;
};

namespace {
bool g_quitRequested = false;
std::exception_ptr g_pending;
std::vector<Loop*> g_loops;
std::vector<size_t> g_starting;  // how many loops ran when each modal window began showing
}  // namespace

StartingLoop::StartingLoop() { g_starting.push_back(g_loops.size()); }
StartingLoop::~StartingLoop() { g_starting.pop_back(); }

void Guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        if (!g_pending) g_pending = std::current_exception();
        // The innermost loop ends and its Activate throws again; the exception then crosses the
        // next event boundary out, which ends the next loop, unless a recovery scope takes it.
        const bool starting = !g_starting.empty() && g_starting.back() == g_loops.size();
        if (!g_loops.empty() && !starting) {
            g_loops.back()->quit = true;
            g_loops.back()->loop.quit();
        }
    }
}
bool HasPending() { return bool(g_pending); }
void RethrowPending() {
    if (g_pending) {
        std::exception_ptr e = g_pending;
        g_pending = nullptr;
        std::rethrow_exception(e);
    }
}
void RunLoop(std::shared_ptr<Loop>& handle) {
    EnsureApp();
    handle = std::make_shared<Loop>();
    std::shared_ptr<Loop> keep = handle;
    if (!g_pending && !g_quitRequested) {
        g_loops.push_back(keep.get());
        if (!keep->quit) keep->loop.exec();
        std::erase(g_loops, keep.get());
    }
    RethrowPending();
}
void QuitLoop(const std::shared_ptr<Loop>& handle) {
    if (!handle) return;
    handle->quit = true;
    handle->loop.quit();
}
int RunningLoops() { return int(g_loops.size()); }
void QuitAll() {
    g_quitRequested = true;
    for (Loop* l : g_loops) {
        l->quit = true;
        l->loop.quit();
    }
}
bool QuitRequested() { return g_quitRequested; }
void ClearQuit() { g_quitRequested = false; }

// ---- handle table -----------------------------------------------------------------------------------

namespace {
std::unordered_map<HWND, std::unique_ptr<WindowRecord>> g_windows;
std::vector<WindowRecord*> g_roots;  // the windows made with no parent or owner, in creation order
HWND g_nextHandle = 0x10000;  // handles only grow: one is never given to a second window
const char* const kHandleProperty = "koluHwnd";
std::map<int, bool> g_keyDown;
bool g_capsToggle = false, g_numToggle = false;
HWND g_capture = 0;

// The windows a window parents or owns; for 0 (or a handle with no window) the parentless ones.
std::vector<WindowRecord*>& KidsOf(HWND parent) {
    WindowRecord* p = parent ? Rec(parent) : nullptr;
    return p ? p->kids : g_roots;
}
}  // namespace

WindowRecord* Rec(HWND h) {
    auto it = g_windows.find(h);
    return it == g_windows.end() ? nullptr : it->second.get();
}
HWND HandleOf(const QObject* widget) {
    if (!widget) return 0;
    QVariant v = widget->property(kHandleProperty);
    return v.isValid() ? HWND(v.toLongLong()) : 0;
}
WindowRecord* RecOf(const QObject* widget) { return widget ? Rec(HandleOf(widget)) : nullptr; }
QWidget* Widget(HWND h) {
    WindowRecord* r = Rec(h);
    return r ? r->widget.data() : nullptr;
}
size_t WindowCount() { return g_windows.size(); }

std::vector<HWND> ChildrenInOrder(HWND parent) {
    std::vector<HWND> out;
    for (WindowRecord* k : KidsOf(parent))
        if (k->parent == parent && !k->topLevel) out.push_back(k->h);
    return out;
}

RECT WindowRecord::Client() const {
    RECT rc;
    if (!widget) return rc;
    rc.right = widget->width();
    rc.bottom = widget->height();
    if (kind == Kind::Surface) {
        if (barWidgets[SB_VERT] && barWidgets[SB_VERT]->isVisibleTo(widget)) rc.right -= barWidgets[SB_VERT]->width();
        if (barWidgets[SB_HORZ] && barWidgets[SB_HORZ]->isVisibleTo(widget)) rc.bottom -= barWidgets[SB_HORZ]->height();
    }
    if (rc.right < 0) rc.right = 0;
    if (rc.bottom < 0) rc.bottom = 0;
    return rc;
}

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

int KeyFlagsNow() {
    int f = 0;
    Qt::MouseButtons b = QApplication::mouseButtons();
    Qt::KeyboardModifiers m = QApplication::keyboardModifiers();
    if (b & Qt::LeftButton) f |= MK_LBUTTON;
    if (b & Qt::RightButton) f |= MK_RBUTTON;
    if (b & Qt::MiddleButton) f |= MK_MBUTTON;
    if (m & Qt::ShiftModifier) f |= MK_SHIFT;
    if (m & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

static int MouseFlags(const QMouseEvent* e) {
    int f = 0;
    if (e->buttons() & Qt::LeftButton) f |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) f |= MK_RBUTTON;
    if (e->buttons() & Qt::MiddleButton) f |= MK_MBUTTON;
    if (e->modifiers() & Qt::ShiftModifier) f |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

// ---- the event filter ------------------------------------------------------------------------------

namespace {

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

class Filter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override;
};

Filter* g_filter = nullptr;
HWND g_focusLost = 0;  // the window that lost the focus last: WM_SETFOCUS names it

Filter* TheFilter() {
    if (!g_filter) g_filter = new Filter;
    return g_filter;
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
    // Enter: the default push button, else IDOK.
    int defId = IDOK;
    for (HWND k : ChildrenInOrder(hDlg)) {
        if (WindowRecord* kr = Rec(k); kr->kind == Kind::Button && (kr->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            defId = kr->id;
            break;
        }
    }
    HWND hBtn = GetDlgItem(hDlg, defId);
    if (hBtn && !IsWindowEnabled(hBtn)) return true;
    SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(defId, BN_CLICKED), LPARAM(hBtn));
    return true;
}

bool Filter::eventFilter(QObject* o, QEvent* e) {
    if (QVariant combo = o->property("koluComboOf"); combo.isValid()) {
        HWND hc = HWND(combo.toLongLong());
        if (Rec(hc) && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
            Guarded([&] { NotifyParent(hc, e->type() == QEvent::Show ? CBN_DROPDOWN : CBN_CLOSEUP); });
        return false;
    }
    WindowRecord* r = RecOf(o);
    if (!r || r->bypass) return false;
    HWND h = r->h;
    bool consumed = false;
    bool eat = false;
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* ke = static_cast<QKeyEvent*>(e);
        int vk = VirtualKey(ke->key(), ke->modifiers());
        bool down = e->type() == QEvent::KeyPress;
        if (vk) {
            g_keyDown[vk] = down;
            if (down && !ke->isAutoRepeat()) {
                if (vk == VK_CAPITAL) g_capsToggle = !g_capsToggle;
                if (vk == VK_NUMLOCK) g_numToggle = !g_numToggle;
            }
        }
        bool alt = ke->modifiers() & Qt::AltModifier;
        LPARAM flags = 1 | (ke->isAutoRepeat() ? (1 << 30) : 0) | (down ? 0 : (LPARAM(3) << 30));
        Guarded([&] {
            if (!down) {
                Deliver(h, alt ? WM_SYSKEYUP : WM_KEYUP, WPARAM(vk), flags, true, &consumed);
                eat = consumed;
                return;
            }
            // Accelerators of the top-level window's menu bar.
            if (HWND top = TopOf(h)) {
                TWindow* tw = TWindow::FromHandle(top);
                if (tw && tw->oMenu && tw->oMenu->oAccTable && vk) {
                    int state = ((ke->modifiers() & Qt::ShiftModifier) ? 1 : 0) |
                                ((ke->modifiers() & Qt::ControlModifier) ? 2 : 0) | (alt ? 4 : 0);
                    if (int id = tw->oMenu->oAccTable->Find(vk, state)) {
                        SendMessage(top, WM_COMMAND, MAKEWPARAM(id, 1), 0);
                        eat = true;
                        return;
                    }
                }
            }
            if (DialogKey(r, vk, ke->modifiers())) {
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
    case QEvent::FocusIn: {
        HWND prev = g_focusLost;
        Guarded([&] { Deliver(h, WM_SETFOCUS, WPARAM(prev), 0, true); });
        return false;
    }
    case QEvent::FocusOut: {
        HWND next = HandleOf(QApplication::focusWidget());
        g_focusLost = h;
        const bool combo = r->kind == Kind::Combo;
        Guarded([&] { Deliver(h, WM_KILLFOCUS, WPARAM(next), 0, true); });
        if (combo && Rec(h)) Guarded([&] { NotifyParent(h, CBN_KILLFOCUS); });
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        // The frame of a top-level window is its non-client area (caption, menu bar, borders): a
        // mouse event reaches it only when the client area or the menu bar passed it on, and
        // Windows sends no client-area message for it.
        if ((o == r->frame && o != r->widget) || !r->widget) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        // The receiving widget may be an inner part of the window (an edit's viewport, a combo's
        // line edit) or any other widget: the position is taken from the screen, never mapped
        // along a parent chain that the event does not follow.
        QPoint p = o == r->widget ? me->position().toPoint() : r->widget->mapFromGlobal(me->globalPosition().toPoint());
        int flags = MouseFlags(me);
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
        Guarded([&] { Deliver(h, msg, WPARAM(flags), MAKELPARAM(p.x(), p.y()), true, &consumed); });
        return consumed;
    }
    case QEvent::Leave: {
        if (!r->mouseInside) return false;
        r->mouseInside = false;
        Guarded([&] { Deliver(h, WM_MOUSELEAVE, 0, 0, true); });
        return false;
    }
    case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        int delta = we->angleDelta().y();
        int keys = 0;
        if (we->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
        if (we->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
        if (we->buttons() & Qt::MiddleButton) keys |= MK_MBUTTON;
        if (we->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
        if (we->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
        QPoint g = we->globalPosition().toPoint();
        Guarded([&] { Deliver(h, WM_MOUSEWHEEL, MAKEWPARAM(keys, delta), MAKELPARAM(g.x(), g.y()), true, &consumed); });
        return consumed;
    }
    case QEvent::Resize: {
        if (o != r->widget) return false;
        ResizeSurface(r);
        RECT rc = r->Client();
        Guarded([&] {
            int type = SIZE_RESTORED;
            if (r->frame && r->frame->isMaximized()) type = SIZE_MAXIMIZED;
            Deliver(h, WM_SIZE, WPARAM(type), MAKELPARAM(rc.right, rc.bottom), true);
        });
        return false;
    }
    case QEvent::Paint: {
        // A standard control asks its parent for its colours before it paints (WM_CTLCOLOR*).
        if (r->kind == Kind::Surface || o != r->widget || !r->parent) return false;
        ApplyCtlColor(r);
        return false;
    }
    case QEvent::Close: {
        if (o != r->frame) return false;
        e->ignore();
        Guarded([&] { SendMessage(h, WM_CLOSE, 0, 0); });
        return true;
    }
    default:
        return false;
    }
}

// The retained-surface widget: shows the surface, running the erase and paint dispatch first
// when part of it is invalid.
class SurfaceWidget : public QWidget {
public:
    explicit SurfaceWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
        // A window takes the focus from the keyboard or from SetFocus, not by itself on a click.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (WindowRecord* r = RecOf(this)) PaintNow(r);
        // The paint may have destroyed the window.
        if (WindowRecord* r = RecOf(this)) {
            QPainter p(this);
            p.drawImage(0, 0, r->surface);
        }
    }
};

// The frame of a top-level window: menu bar above the client area.
class FrameWidget : public QWidget {
public:
    FrameWidget() {
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
    }
};

}  // namespace

// A static's text shows "&x" as x (the mnemonic) and "&&" as "&".
std::string StripMnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

namespace {

Qt::Alignment EditAlign(DWORD style) {
    if (style & ES_RIGHT) return Qt::AlignRight | Qt::AlignVCenter;
    if (style & ES_CENTER) return Qt::AlignHCenter | Qt::AlignVCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

void ApplyCtlColor(WindowRecord* r) {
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
    COLORREF text = GetTextColor(dc), bk = GetBkColor(dc);
    LRESULT brush = 0;
    // The parent's CtlColor hands the message to the control object's own CtlColor.
    Guarded([&] { brush = SendMessage(r->parent, msg, WPARAM(dc), LPARAM(h)); });
    bool answered = brush != 0;
    WindowRecord* again = Rec(h);
    if (!again || !again->widget) {
        ReleaseDC(h, dc);
        return;
    }
    r = again;
    if (answered || GetTextColor(dc) != text || GetBkColor(dc) != bk) {
        QPalette pal = again->widget->palette();
        QColor fg = Color(GetTextColor(dc));
        COLORREF paneColor = GetBkColor(dc);
        if (brush) {
            COLORREF c;
            if (BrushColor(HBRUSH(brush), &c)) paneColor = c;
        }
        QColor bg = Color(paneColor);
        QPalette::ColorRole base = (r->kind == Kind::Edit || r->kind == Kind::MultiEdit || r->kind == Kind::Combo) ? QPalette::Base : QPalette::Window;
        // A drop-down list paints its face with the button colour: both must follow.
        const bool faceDiffers = base == QPalette::Base && pal.color(QPalette::Active, QPalette::Button) != bg;
        if (pal.color(QPalette::Active, QPalette::Text) != fg || pal.color(QPalette::Active, base) != bg || faceDiffers) {
            SetEnabledColor(again->widget, pal, QPalette::Text, fg);
            SetEnabledColor(again->widget, pal, QPalette::WindowText, fg);
            SetEnabledColor(again->widget, pal, QPalette::ButtonText, fg);
            SetEnabledColor(again->widget, pal, base, bg);
            if (base == QPalette::Base) SetEnabledColor(again->widget, pal, QPalette::Button, bg);
            again->widget->setPalette(pal);
            if (base == QPalette::Window) again->widget->setAutoFillBackground(true);
        }
    }
    ReleaseDC(h, dc);
}

void PaintNow(WindowRecord* r) {
    if (r->invalid.isEmpty()) return;
    if (r->inPaint) {
        std::fprintf(stderr, "kit: paint re-entered for window %ld\n", long(r->h));
        return;
    }
    HWND h = r->h;
    r->inPaint = true;
    Guarded([&] {
        if (r->eraseNeeded) {
            r->eraseNeeded = false;
            HDC dc = GetDC(h);
            Deliver(h, WM_ERASEBKGND, WPARAM(dc), 0);
            ReleaseDC(h, dc);
        }
        if (Rec(h)) Deliver(h, WM_PAINT, 0, 0);
    });
    if (WindowRecord* again = Rec(h)) {
        again->invalid = QRegion();
        again->inPaint = false;
    }
}

void ResizeSurface(WindowRecord* r) {
    if (r->kind != Kind::Surface || !r->widget) return;
    // Place the window's own scroll bars along its right and bottom edges.
    int w = r->widget->width(), hgt = r->widget->height();
    QScrollBar* vb = r->barWidgets[SB_VERT];
    QScrollBar* hb = r->barWidgets[SB_HORZ];
    bool vv = vb && !vb->isHidden(), hv = hb && !hb->isHidden();
    int bw = GetSystemMetrics(SM_CXVSCROLL), bh = GetSystemMetrics(SM_CYHSCROLL);
    if (vv) vb->setGeometry(w - bw, 0, bw, hgt - (hv ? bh : 0));
    if (hv) hb->setGeometry(0, hgt - bh, w - (vv ? bw : 0), bh);
    RECT rc = r->Client();
    QSize size(std::max(rc.right, 1), std::max(rc.bottom, 1));
    if (r->surface.size() == size) return;
    QImage next(size, QImage::Format_RGB32);
    next.fill(Color(GetSysColor(COLOR_WINDOW)));
    if (!r->surface.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, r->surface);
    }
    r->surface = next;
    Invalidate(r, QRect(QPoint(0, 0), size), true);
}

void Invalidate(WindowRecord* r, const QRect& rc, bool erase) {
    r->invalid += rc;
    if (erase) r->eraseNeeded = true;
    if (r->widget) r->widget->update(rc);
}

// The scroll code a slider action stands for, or -1 for actions that send none.
static int ScrollCodeOf(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return SB_LINEUP;
    case QAbstractSlider::SliderSingleStepAdd: return SB_LINEDOWN;
    case QAbstractSlider::SliderPageStepSub: return SB_PAGEUP;
    case QAbstractSlider::SliderPageStepAdd: return SB_PAGEDOWN;
    case QAbstractSlider::SliderToMinimum: return SB_TOP;
    case QAbstractSlider::SliderToMaximum: return SB_BOTTOM;
    case QAbstractSlider::SliderMove: return SB_THUMBTRACK;
    default: return -1;
    }
}

HWND NewWindow(const std::string& clsIn, DWORD style, int id, HWND parent, QRect rc, const std::string& text,
               bool topLevel, bool dialog) {
    EnsureApp();
    std::string cls = clsIn;
    for (char& c : cls) c = char(std::toupper((unsigned char)c));
    auto rec = std::make_unique<WindowRecord>();
    WindowRecord* r = rec.get();
    r->h = g_nextHandle += 4;
    r->cls = cls;
    r->style = style;
    r->id = id;
    r->parent = parent;
    r->topLevel = topLevel;
    r->dialog = dialog;
    r->text = text;
    QWidget* parentWidget = topLevel ? nullptr : Widget(parent);
    QWidget* w = nullptr;
    if (topLevel) {
        auto* frame = new FrameWidget;
        if (WindowRecord* owner = Rec(parent); owner && owner->frame) {
            frame->setParent(owner->frame, dialog ? Qt::Dialog : Qt::Window);
        }
        if (dialog) frame->setWindowFlags(frame->windowFlags() | Qt::Dialog);
        frame->setWindowTitle(Q(text));
        auto* client = new SurfaceWidget(frame);
        frame->layout()->addWidget(client);
        frame->setGeometry(rc);
        frame->setMouseTracking(true);
        r->frame = frame;
        w = client;
        r->kind = Kind::Surface;
    } else if (cls == "EDIT") {
        if (style & ES_MULTILINE) {
            auto* e = new QPlainTextEdit(parentWidget);
            e->setPlainText(Q(text));
            e->setReadOnly(style & ES_READONLY);
            e->setTabChangesFocus(true);
            e->setLineWrapMode((style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
            e->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            e->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            e->viewport()->installEventFilter(TheFilter());
            e->viewport()->setProperty(kHandleProperty, QVariant::fromValue<qlonglong>(r->h));
            w = e;
            r->kind = Kind::MultiEdit;
        } else {
            auto* e = new QLineEdit(parentWidget);
            e->setText(Q(text));
            e->setAlignment(EditAlign(style));
            e->setReadOnly(style & ES_READONLY);
            e->setFrame(style & (WS_BORDER | WS_EX_CLIENTEDGE));
            if (style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
            w = e;
            r->kind = Kind::Edit;
        }
    } else if (cls == "COMBOBOX") {
        auto* c = new QComboBox(parentWidget);
        c->setEditable((style & 3) != CBS_DROPDOWNLIST);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(std::max(1, rc.height() / 16));
        w = c;
        r->kind = Kind::Combo;
        rc.setHeight(std::min(rc.height(), 21));
    } else if (cls == "BUTTON") {
        DWORD t = style & BS_TYPEMASK;
        if (t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE) {
            auto* b = new QCheckBox(Q(text), parentWidget);
            if (style & BS_LEFTTEXT) b->setLayoutDirection(Qt::RightToLeft);
            w = b;
            r->kind = Kind::Check;
        } else if (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON) {
            auto* b = new QRadioButton(Q(text), parentWidget);
            b->setAutoExclusive(false);
            if (style & BS_LEFTTEXT) b->setLayoutDirection(Qt::RightToLeft);
            w = b;
            r->kind = Kind::Radio;
        } else if (t == BS_GROUPBOX) {
            auto* g = new QGroupBox(Q(text), parentWidget);
            g->setFocusPolicy(Qt::NoFocus);
            w = g;
            r->kind = Kind::Group;
        } else {
            auto* b = new QPushButton(Q(text), parentWidget);
            b->setAutoDefault(false);
            b->setDefault(t == BS_DEFPUSHBUTTON);
            w = b;
            r->kind = Kind::Button;
        }
        if (auto* ab = qobject_cast<QAbstractButton*>(w)) {
            HWND h = r->h;
            QObject::connect(ab, &QAbstractButton::clicked, ab, [h] {
                WindowRecord* br = Rec(h);
                if (!br) return;
                DWORD bt = br->style & BS_TYPEMASK;
                if (bt == BS_CHECKBOX || bt == BS_RADIOBUTTON) {
                    // Not automatic: the owner sets the check.
                    auto* b = qobject_cast<QAbstractButton*>(br->widget.data());
                    b->blockSignals(true);
                    b->setChecked(!b->isChecked());
                    b->blockSignals(false);
                }
                if (bt == BS_AUTORADIOBUTTON) {
                    // Automatic radio buttons clear the others of their group.
                    SendMessage(h, BM_SETCHECK, BST_CHECKED, 0);
                }
                Guarded([&] { NotifyParent(h, BN_CLICKED); });
            });
        }
    } else if (cls == "STATIC") {
        DWORD t = style & SS_TYPEMASK;
        if (t == SS_ETCHEDHORZ || t == SS_BLACKFRAME || t == SS_GRAYFRAME || t == SS_BLACKRECT || t == SS_GRAYRECT ||
            ((style & SS_SUNKEN) && text.empty())) {
            auto* f = new QFrame(parentWidget);
            f->setFrameShape(t == SS_ETCHEDHORZ || rc.height() <= 2 ? QFrame::HLine : QFrame::Box);
            f->setFrameShadow(QFrame::Sunken);
            w = f;
        } else {
            auto* l = new QLabel(QLines((style & SS_NOPREFIX) ? text : StripMnemonic(text)), parentWidget);
            l->setTextFormat(Qt::PlainText);
            Qt::Alignment a = Qt::AlignTop | (t == SS_CENTER ? Qt::AlignHCenter : t == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
            l->setAlignment(a);
            l->setWordWrap(t == SS_LEFT || t == SS_CENTER || t == SS_RIGHT);
            if (style & SS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            w = l;
        }
        r->kind = Kind::Static;
    } else if (cls == "SCROLLBAR") {
        auto* s = new QScrollBar((style & 1) ? Qt::Vertical : Qt::Horizontal, parentWidget);
        w = s;
        r->kind = Kind::ScrollBar;
    } else if (cls == "MSCTLS_PROGRESS32") {
        auto* p = new QProgressBar(parentWidget);
        p->setTextVisible(false);
        p->setRange(0, 100);
        p->setValue(0);
        w = p;
        r->kind = Kind::Progress;
    } else {
        w = new SurfaceWidget(parentWidget);
        r->kind = Kind::Surface;
    }
    r->widget = w;
    if (!topLevel) {
        r->frame = w;
        w->setGeometry(rc);
    }
    w->setProperty(kHandleProperty, QVariant::fromValue<qlonglong>(r->h));
    w->installEventFilter(TheFilter());
    w->setMouseTracking(true);
    if (r->frame && r->frame != w) {
        r->frame->setProperty(kHandleProperty, QVariant::fromValue<qlonglong>(r->h));
        r->frame->installEventFilter(TheFilter());
    }
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        HWND h = r->h;
        if (cb->lineEdit()) {
            cb->lineEdit()->setProperty(kHandleProperty, QVariant::fromValue<qlonglong>(r->h));
            cb->lineEdit()->installEventFilter(TheFilter());
            QObject::connect(cb->lineEdit(), &QLineEdit::textEdited, cb, [h] {
                Guarded([&] { NotifyParent(h, CBN_EDITUPDATE); });
                Guarded([&] { NotifyParent(h, CBN_EDITCHANGE); });
            });
        }
        QObject::connect(cb, qOverload<int>(&QComboBox::activated), cb, [h](int) {
            Guarded([&] { NotifyParent(h, CBN_SELCHANGE); });
        });
        // The list's own window: its showing and hiding are the drop-down and close-up.
        if (QWidget* popup = cb->view() ? cb->view()->window() : nullptr) {
            popup->setProperty("koluComboOf", QVariant::fromValue<qlonglong>(r->h));
            popup->installEventFilter(TheFilter());
        }
    }
    if (auto* sb = qobject_cast<QScrollBar*>(w)) {
        HWND h = r->h;
        QObject::connect(sb, &QAbstractSlider::actionTriggered, sb, [h, sb](int action) {
            WindowRecord* sr = Rec(h);
            if (!sr) return;
            int code = ScrollCodeOf(action);
            if (code < 0) return;
            int pos = sb->sliderPosition();
            ScrollState& st = sr->bars[SB_HORZ];  // a scroll-bar control keeps its state here
            st.nTrackPos = pos;
            if (code != SB_THUMBTRACK) sb->setSliderPosition(st.nPos);
            UINT msg = sb->orientation() == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL;
            Guarded([&] { SendMessage(sr->parent, msg, MAKEWPARAM(code, pos), LPARAM(h)); });
        });
        QObject::connect(sb, &QAbstractSlider::sliderReleased, sb, [h, sb] {
            WindowRecord* sr = Rec(h);
            if (!sr) return;
            UINT msg = sb->orientation() == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL;
            int pos = sb->sliderPosition();
            const HWND parent = sr->parent;
            Guarded([&] {
                SendMessage(parent, msg, MAKEWPARAM(SB_THUMBPOSITION, pos), LPARAM(h));
                SendMessage(parent, msg, MAKEWPARAM(SB_ENDSCROLL, 0), LPARAM(h));
            });
        });
    }
    if (style & WS_DISABLED) w->setEnabled(false);
    if (style & (WS_VSCROLL | WS_HSCROLL)) {
        if (r->kind == Kind::Surface) {
            for (int bar : {SB_HORZ, SB_VERT}) {
                if (!(style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) continue;
                auto* sb = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, w);
                sb->setFocusPolicy(Qt::NoFocus);
                sb->hide();
                r->barWidgets[bar] = sb;
                HWND h = r->h;
                UINT msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
                QObject::connect(sb, &QAbstractSlider::actionTriggered, sb, [h, sb, bar, msg](int action) {
                    WindowRecord* sr = Rec(h);
                    if (!sr) return;
                    int code = ScrollCodeOf(action);
                    if (code < 0) return;
                    int pos = sb->sliderPosition();
                    sr->bars[bar].nTrackPos = pos;
                    sr->bars[bar].tracking = code == SB_THUMBTRACK;
                    if (code != SB_THUMBTRACK) sb->setSliderPosition(sr->bars[bar].nPos);
                    Guarded([&] { SendMessage(h, msg, MAKEWPARAM(code, pos), 0); });
                });
                QObject::connect(sb, &QAbstractSlider::sliderReleased, sb, [h, sb, bar, msg] {
                    WindowRecord* sr = Rec(h);
                    if (!sr) return;
                    int pos = sb->sliderPosition();
                    sr->bars[bar].tracking = false;
                    Guarded([&] {
                        SendMessage(h, msg, MAKEWPARAM(SB_THUMBPOSITION, pos), 0);
                        SendMessage(h, msg, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
                    });
                    if (WindowRecord* again = Rec(h)) sb->setSliderPosition(again->bars[bar].nPos);
                });
            }
        }
    }
    HWND h = r->h;
    g_windows[h] = std::move(rec);
    KidsOf(parent).push_back(r);
    if (r->kind == Kind::Surface) ResizeSurface(r);
    if (!topLevel && (style & WS_VISIBLE)) w->show();
    if (!topLevel && !(style & WS_VISIBLE)) w->hide();
    if (!topLevel && (style & WS_TABSTOP) == 0 && r->kind != Kind::Surface && r->kind != Kind::Edit &&
        r->kind != Kind::MultiEdit && r->kind != Kind::Combo)
        w->setFocusPolicy(Qt::ClickFocus);
    return h;
}

// ---- delivery ------------------------------------------------------------------------------------------

LRESULT Deliver(HWND h, UINT nMsg, WPARAM w, LPARAM l, bool fromQt, bool* consumed) {
    if (consumed) *consumed = false;
    WindowRecord* r = Rec(h);
    if (!r) return 0;
    if (TWindow* obj = r->Object()) {
        std::weak_ptr<int> alive = obj->AliveToken();
        kolu::Value v = obj->HandleEvent(nMsg, w, l);
        if (v.isNumber()) {
            if (consumed) *consumed = true;
            return LRESULT(v.num());
        }
        if (alive.expired() || !Rec(h)) {
            if (consumed) *consumed = true;
            return 0;
        }
    }
    if (fromQt) return 0;
    return DefaultProc(h, nMsg, w, l);
}

void NotifyParent(HWND hCtl, int nCode) {
    WindowRecord* r = Rec(hCtl);
    if (!r || !r->parent) return;
    SendMessage(r->parent, WM_COMMAND, MAKEWPARAM(r->id, nCode), LPARAM(hCtl));
}

}  // namespace kolu::kit

using namespace kolu::kit;

// ---- the Windows window functions -------------------------------------------------------------------

namespace kolu::kit {

void ActivateTop(QWidget* top) {
    if (!top || !top->isVisible()) return;
    top->activateWindow();
    QApplication::setActiveWindow(top);
}

// When the active window is hidden or destroyed, Windows activates its owner. Qt leaves that to
// the window manager, and with none (or offscreen) no window would be active afterwards, so the
// next message box would have no owner to disable.
void ActivateOwnerOf(WindowRecord* r) {
    for (WindowRecord* o = Rec(r->parent); o; o = Rec(o->parent)) {
        QWidget* f = o->frame ? o->frame->window() : nullptr;
        if (f && f->isVisible() && f != (r->frame ? r->frame.data() : nullptr)) {
            ActivateTop(f);
            return;
        }
    }
}

}  // namespace kolu::kit

namespace {

// A message posted with PostMessage, delivered by the loop.
class PostedEvent : public QEvent {
public:
    PostedEvent(HWND h, UINT m, WPARAM w, LPARAM l) : QEvent(QEvent::User), h(h), m(m), w(w), l(l) {}
    HWND h;
    UINT m;
    WPARAM w;
    LPARAM l;
};

class PostTarget : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        auto* pe = static_cast<PostedEvent*>(e);
        if (pe->m == WM_QUIT) return true;
        Guarded([&] { SendMessage(pe->h, pe->m, pe->w, pe->l); });
        return true;
    }
};

PostTarget* ThePostTarget() {
    EnsureApp();
    static PostTarget* t = new PostTarget;
    return t;
}

}  // namespace

LRESULT SendMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    return Deliver(hWnd, nMsg, wParam, lParam, false, nullptr);
}

bool PostMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_QUIT) {
        PostQuitMessage(int(wParam));
        return true;
    }
    if (!Rec(hWnd)) return false;
    QCoreApplication::postEvent(ThePostTarget(), new PostedEvent(hWnd, nMsg, wParam, lParam));
    return true;
}

LRESULT CallWindowProc(long, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    return DefaultProc(hWnd, nMsg, wParam, lParam);
}
LRESULT DefWindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    return DefaultProc(hWnd, nMsg, wParam, lParam);
}

void PostQuitMessage(int) {
    // Ends every running loop of the kit: the program's main loop returns.
    kolu::kit::QuitAll();
}

bool IsWindow(HWND hWnd) { return Rec(hWnd) != nullptr; }

bool DestroyWindow(HWND hWnd) {
    if (!Rec(hWnd)) return false;
    // Children first learn of it after the parent, as Windows sends WM_DESTROY.
    Guarded([&] { Deliver(hWnd, WM_DESTROY, 0, 0); });
    // Then the windows it parents or owns go, in creation order (also any made meanwhile).
    for (WindowRecord* r = Rec(hWnd); r && !r->kids.empty(); r = Rec(hWnd)) DestroyWindow(r->kids.front()->h);
    auto it = g_windows.find(hWnd);
    if (it == g_windows.end()) return true;  // a handler destroyed it meanwhile
    // The record leaves the table now (its handle finds nothing from here on) and is freed on return.
    std::unique_ptr<WindowRecord> gone = std::move(it->second);
    g_windows.erase(it);
    WindowRecord* r = gone.get();
    // (a parent named by a number that had no window then is among the parentless)
    if (std::erase(KidsOf(r->parent), r) == 0) std::erase(g_roots, r);
    if (TWindow* obj = r->Object()) {
        if (obj->hWnd == hWnd) obj->hWnd = 0;
    }
    QPointer<QWidget> top = r->frame ? r->frame : r->widget;
    const bool wasActive = r->topLevel && top && QApplication::activeWindow() == top;
    if (top) {
        top->hide();
        top->setProperty(kHandleProperty, QVariant());
        if (r->widget) r->widget->setProperty(kHandleProperty, QVariant());
        top->deleteLater();
    }
    if (g_capture == hWnd) g_capture = 0;
    KillTimer(hWnd, 0);
    if (wasActive) ActivateOwnerOf(r);
    return true;
}

bool EnableWindow(HWND hWnd, bool lEnable) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    // A top-level window's client area and menu bar: its owned windows (Qt children of the frame)
    // keep their own state, as in Windows.
    QWidget* w = r->widget.data();
    bool wasDisabled = !w->isEnabled();
    w->setEnabled(lEnable);
    r = Rec(hWnd);  // moving the focus away sends messages
    if (!r) return wasDisabled;
    if (!r->topLevel) GreyOwnColors(w, !lEnable);
    if (r->menuBar) r->menuBar->setEnabled(lEnable);
    if (lEnable) r->style &= ~DWORD(WS_DISABLED);
    else r->style |= WS_DISABLED;
    if (wasDisabled == lEnable) Guarded([&] { SendMessage(hWnd, WM_ENABLE, lEnable, 0); });
    return wasDisabled;
}
bool IsWindowEnabled(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r && r->widget && r->widget->isEnabled();
}
bool ShowWindow(HWND hWnd, int nCmdShow) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    QWidget* w = r->frame ? r->frame.data() : r->widget.data();
    const bool was = w->isVisible(), topLevel = r->topLevel;
    // Showing and hiding send messages: the record is looked up again after.
    if (nCmdShow == SW_HIDE) {
        const bool wasActive = topLevel && QApplication::activeWindow() == w;
        w->hide();
        if ((r = Rec(hWnd))) {
            r->style &= ~DWORD(WS_VISIBLE);
            if (wasActive) ActivateOwnerOf(r);
        }
        return was;
    }
    switch (nCmdShow) {
    case SW_SHOWMAXIMIZED:
        // Without a window manager nobody honours the maximized state: fill the work area ourselves.
        if (topLevel) {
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
        w->raise();
        w->activateWindow();
        QApplication::setActiveWindow(w);
    }
    return was;
}
bool IsWindowVisible(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r && r->widget && r->widget->isVisible();
}
bool IsZoomed(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r && r->frame && r->frame->isMaximized();
}
bool IsIconic(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    return r && r->frame && r->frame->isMinimized();
}
HWND SetFocus(HWND hWnd) {
    HWND prev = GetFocus();
    WindowRecord* r = Rec(hWnd);
    if (!r || !r->widget) return prev;
    QPointer<QWidget> w = r->widget;
    if (QWidget* top = w->window(); top && !top->isActiveWindow()) {
        top->activateWindow();
        QApplication::setActiveWindow(top);  // sends focus messages
    }
    if (w && Rec(hWnd)) w->setFocus(Qt::OtherFocusReason);
    return prev;
}
HWND GetFocus() { return HandleOf(QApplication::focusWidget()); }
HWND GetActiveWindow() {
    QWidget* w = QApplication::activeWindow();
    if (!w) w = QApplication::activeModalWidget();
    return HandleOf(w);
}
HWND SetActiveWindow(HWND hWnd) {
    HWND prev = GetActiveWindow();
    if (WindowRecord* r = Rec(hWnd); r && r->frame) {
        r->frame->activateWindow();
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
    QPoint g = r->topLevel ? w->pos() : w->mapToGlobal(QPoint(0, 0));
    QSize s = r->topLevel ? w->frameGeometry().size() : w->size();
    *rc = RECT{g.x(), g.y(), g.x() + s.width(), g.y() + s.height()};
    return true;
}
bool MoveWindow(HWND hWnd, int x, int y, int nWidth, int nHeight, bool lRepaint) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    QWidget* w = r->frame ? r->frame.data() : r->widget.data();
    w->setGeometry(x, y, std::max(nWidth, 0), std::max(nHeight, 0));  // sends WM_SIZE
    r = Rec(hWnd);
    if (r && lRepaint && r->kind == Kind::Surface) Invalidate(r, QRect(QPoint(0, 0), r->surface.size()), true);
    return true;
}
bool ClientToScreen(HWND hWnd, POINT* pt) {
    WindowRecord* r = Rec(hWnd);
    if (!r || !pt) return false;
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
    if (r->kind != Kind::Surface) {
        r->widget->update();
        return true;
    }
    QRect q = rc ? QRect(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1))
                 : QRect(QPoint(0, 0), r->surface.size());
    Invalidate(r, q, lErase);
    return true;
}
bool ValidateRect(HWND hWnd, const RECT* rc) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    if (!rc) r->invalid = QRegion();
    else r->invalid -= QRect(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1));
    return true;
}
bool UpdateWindow(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    if (r->kind == Kind::Surface) PaintNow(r);
    if ((r = Rec(hWnd)) && r->widget) r->widget->update();
    return true;
}
bool SetWindowText(HWND hWnd, const std::string& cText) {
    return SendMessage(hWnd, WM_SETTEXT, 0, LPARAM(&cText)) != 0;
}
std::string GetWindowText(HWND hWnd) {
    std::string out;
    SendMessage(hWnd, WM_GETTEXT, 0, LPARAM(&out));
    return out;
}
long GetWindowLong(HWND hWnd, int nIndex) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return 0;
    if (nIndex == GWL_STYLE) return long(r->style);
    if (nIndex == GWL_ID) return r->id;
    return 0;
}
long SetWindowLong(HWND hWnd, int nIndex, long nValue) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return 0;
    long prev = GetWindowLong(hWnd, nIndex);
    if (nIndex == GWL_STYLE) {
        r->style = DWORD(nValue);
        if (auto* e = qobject_cast<QLineEdit*>(r->widget.data())) {
            e->setEchoMode((r->style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
            e->setReadOnly(r->style & ES_READONLY);
            e->setAlignment(EditAlign(r->style));
        }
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
    HWND prev = g_capture;
    g_capture = hWnd;
    if (QWidget* w = Widget(hWnd)) w->grabMouse();
    return prev;
}
bool ReleaseCapture() {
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
    QApplication::beep();
    return true;
}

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

// ---- scroll bars ----------------------------------------------------------------------------------------

namespace kolu::kit {
void SetScrollVisual(WindowRecord* r, int bar) {
    QScrollBar* sb = nullptr;
    ScrollState* st = nullptr;
    if (bar == SB_CTL) {
        sb = qobject_cast<QScrollBar*>(r->widget.data());
        st = &r->bars[SB_HORZ];
    } else {
        sb = r->barWidgets[bar];
        st = &r->bars[bar];
    }
    if (!sb) return;
    int page = int(st->nPage);
    int maxPos = st->nMax - std::max(page - 1, 0);
    if (maxPos < st->nMin) maxPos = st->nMin;
    bool needed = page > 0 ? (st->nMax - st->nMin + 1 > page) : (st->nMax > st->nMin);
    sb->blockSignals(true);
    sb->setRange(st->nMin, maxPos);
    sb->setPageStep(std::max(page, 1));
    if (!st->tracking) sb->setSliderPosition(st->nPos);
    sb->blockSignals(false);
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
    if (wasVisible != !sb->isHidden()) ResizeSurface(r);
}
}  // namespace kolu::kit

static ScrollState* StateOf(WindowRecord* r, int nBar) {
    if (nBar == SB_CTL) return &r->bars[SB_HORZ];
    if (nBar == SB_VERT || nBar == SB_HORZ) return &r->bars[nBar];
    return nullptr;
}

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
    st->disableNoScroll = si->fMask & SIF_DISABLENOSCROLL;
    // Windows keeps the position inside the range less the page.
    int maxPos = st->nMax - std::max(int(st->nPage) - 1, 0);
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
    int prev = GetScrollPos(hWnd, nBar);
    SCROLLINFO si;
    si.fMask = SIF_POS;
    si.nPos = nPos;
    WindowRecord* r = Rec(hWnd);
    if (r) {
        if (ScrollState* st = StateOf(r, nBar)) {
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
    if (!GetScrollInfo(hWnd, nBar, &si)) return false;
    if (nMin) *nMin = si.nMin;
    if (nMax) *nMax = si.nMax;
    return true;
}
bool ShowScrollBar(HWND hWnd, int nBar, bool lShow) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return false;
    for (int b : {SB_HORZ, SB_VERT}) {
        if (nBar != SB_BOTH && nBar != b) continue;
        if (QScrollBar* sb = r->barWidgets[b]) sb->setVisible(lShow);
    }
    ResizeSurface(r);
    return true;
}

// ---- timers -------------------------------------------------------------------------------------------

namespace {
std::map<std::pair<HWND, std::uintptr_t>, QTimer*> g_timers;
}
std::uintptr_t SetTimer(HWND hWnd, std::uintptr_t nIdEvent, UINT nElapse) {
    EnsureApp();
    if (!Rec(hWnd)) return 0;
    auto key = std::make_pair(hWnd, nIdEvent);
    QTimer*& t = g_timers[key];
    if (!t) {
        t = new QTimer(ThePostTarget());
        QObject::connect(t, &QTimer::timeout, t, [hWnd, nIdEvent] {
            if (!Rec(hWnd)) {
                KillTimer(hWnd, nIdEvent);
                return;
            }
            Guarded([&] { SendMessage(hWnd, WM_TIMER, nIdEvent, 0); });
        });
    }
    t->start(int(nElapse));
    return nIdEvent ? nIdEvent : 1;
}
bool KillTimer(HWND hWnd, std::uintptr_t nIdEvent) {
    bool any = false;
    for (auto it = g_timers.begin(); it != g_timers.end();) {
        if (it->first.first == hWnd && (nIdEvent == 0 || it->first.second == nIdEvent)) {
            it->second->stop();
            it->second->deleteLater();
            it = g_timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

// ---- system colours and metrics ------------------------------------------------------------------------

COLORREF GetSysColor(int nIndex) {
    static const COLORREF colours[] = {
        RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
        RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
        RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225)};
    if (nIndex < 0 || nIndex >= int(std::size(colours))) return 0;
    return colours[nIndex];
}
int GetSystemMetrics(int nIndex) {
    EnsureApp();
    QScreen* s = QGuiApplication::primaryScreen();
    QRect g = s ? s->geometry() : QRect(0, 0, 1024, 768);
    switch (nIndex) {
    case SM_CXSCREEN: return g.width();
    case SM_CYSCREEN: return g.height();
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CYMENU: return 20;
    case SM_CXFULLSCREEN: return g.width();
    case SM_CYFULLSCREEN: return g.height() - 23;
    default: return 0;
    }
}

void SYSREFRESH() {
    EnsureApp();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    RethrowPending();
}
