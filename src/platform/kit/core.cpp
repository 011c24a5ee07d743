// The kit's core: the application object, the conversions at the Qt boundary, the exception
// boundary and the nested loops, the handle table, delivery of messages to the objects, posted
// messages and timers. Qt's events become messages in events.cpp; windows are made in create.cpp;
// the Windows window functions are in winapi.cpp.
#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"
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

COLORREF FromColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// ---- application ----------------------------------------------------------------------------------

void EnsureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "KOLU";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    SetUpLook(*app);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDoubleClickInterval(500);
    StartProbe();
}

// ---- exception boundary and loops -----------------------------------------------------------------

class Loop {
public:
    QEventLoop loop;
    bool quit = false;
    int handlers = 0;  // the handlers running when it began
};

namespace {
int g_handlers = 0;  // handlers running now, one inside another
bool g_quitRequested = false;
std::exception_ptr g_pending;
std::vector<Loop*> g_loops;
std::vector<size_t> g_starting;  // how many loops ran when each modal window began showing
}  // namespace

StartingLoop::StartingLoop() { g_starting.push_back(g_loops.size()); }
StartingLoop::~StartingLoop() { g_starting.pop_back(); }

void Guarded(const std::function<void()>& f) {
    struct Running {
        Running() { ++g_handlers; }
        ~Running() { --g_handlers; }
    };
    try {
        Running running;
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
        keep->handlers = g_handlers;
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
bool LoopHandlesEventsItself() { return g_handlers == (g_loops.empty() ? 0 : g_loops.back()->handlers); }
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

// The windows a window parents or owns; for 0 (or a handle with no window) the parentless ones.
std::vector<WindowRecord*>& Kids(HWND parent) {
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
void SetHandleProperty(QObject* o, HWND h) {
    o->setProperty(kHandleProperty, h ? QVariant::fromValue<qlonglong>(h) : QVariant());
}
WindowRecord* RecOf(const QObject* widget) { return widget ? Rec(HandleOf(widget)) : nullptr; }
QWidget* Widget(HWND h) {
    WindowRecord* r = Rec(h);
    return r ? r->widget.data() : nullptr;
}
size_t WindowCount() { return g_windows.size(); }
HWND NewHandle() { return g_nextHandle += 4; }

void AddWindow(std::unique_ptr<WindowRecord> rec) {
    WindowRecord* r = rec.get();
    g_windows[r->h] = std::move(rec);
    Kids(r->parent).push_back(r);
}
std::unique_ptr<WindowRecord> RemoveWindow(HWND h) {
    auto it = g_windows.find(h);
    if (it == g_windows.end()) return nullptr;
    std::unique_ptr<WindowRecord> gone = std::move(it->second);
    g_windows.erase(it);
    // (a parent named by a number that had no window then is among the parentless)
    if (std::erase(Kids(gone->parent), gone.get()) == 0) std::erase(g_roots, gone.get());
    return gone;
}
const std::vector<WindowRecord*>& KidsOf(HWND parent) { return Kids(parent); }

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

using namespace kolu::kit;

// ---- posted messages ----------------------------------------------------------------------------------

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

// Messages posted while an input-less wait runs, delivered once it ends.
struct Deferred {
    HWND h;
    UINT m;
    WPARAM w;
    LPARAM l;
};
int g_inputlessWaits = 0;
std::vector<Deferred> g_deferred;

class PostTarget : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        auto* pe = static_cast<PostedEvent*>(e);
        if (pe->m == WM_QUIT) return true;
        if (g_inputlessWaits > 0) {
            g_deferred.push_back({pe->h, pe->m, pe->w, pe->l});
            return true;
        }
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

kolu::kit::InputlessWait::InputlessWait() {
    EnsureApp();
    ++g_inputlessWaits;
}

kolu::kit::InputlessWait::~InputlessWait() {
    if (--g_inputlessWaits > 0) return;
    std::vector<Deferred> later;
    later.swap(g_deferred);
    for (const Deferred& d : later) PostMessage(d.h, d.m, d.w, d.l);
}

void kolu::kit::InputlessWait::Pump() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    RethrowPending();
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
