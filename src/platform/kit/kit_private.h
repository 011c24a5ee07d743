// Inside the kit: the record behind each window handle, the GDI object table, the exception
// boundary and the conversions at the Qt boundary. Not for the layers above.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/win.h"

class TWindow;
class QScrollBar;
class QMenuBar;
class QPainter;
class QApplication;

namespace kolu::kit {

// Windows-1252 bytes <-> QString.
QString Q(const std::string& text);
std::string B(const QString& text);
QColor Color(COLORREF c);
// Sets a window's own colour. A control disabled by itself keeps the style's greyed colours, as in
// Windows; one disabled only with its window (under a modal dialog) keeps its own.
void SetEnabledColor(const QWidget* w, QPalette& pal, QPalette::ColorRole role, const QColor& c);
std::string StripMnemonic(const std::string& text);
// Windows' line ends (CR LF) as Qt shows them (LF).
QString QLines(const std::string& text);
COLORREF FromColor(const QColor& c);
// Sets w's rectangle from one given in character cells of cw x ch pixels (unless given in pixels).
void SetCellRect(TWindow* w, int top, int left, int bottom, int right, bool pixel, int cw, int ch);

enum class Kind { Surface, Edit, MultiEdit, Combo, Button, Check, Radio, Group, Static, ScrollBar, Progress };

struct ScrollState {
    int nMin = 0, nMax = 0;
    unsigned nPage = 0;
    int nPos = 0, nTrackPos = 0;
    bool disableNoScroll = false;
    bool tracking = false;
};

struct WindowRecord {
    HWND h = 0;
    Kind kind = Kind::Surface;
    std::string cls;  // upper-case
    UINT clsStyle = 0;
    DWORD style = 0;
    int id = 0;
    HWND parent = 0;  // the parent of a child, the owner of a top-level window
    bool topLevel = false;
    bool dialog = false;     // keys go through the dialog manager
    QPointer<QWidget> widget;  // the client area (a child window's only widget)
    QPointer<QWidget> frame;   // the top-level widget (== widget for a child)
    QPointer<QMenuBar> menuBar;
    HMENU hMenu = 0;
    TWindow* obj = nullptr;
    std::weak_ptr<int> objAlive;
    QImage surface;
    QRegion invalid;
    bool eraseNeeded = false;
    bool inPaint = false;
    ScrollState bars[2];  // SB_HORZ, SB_VERT
    QPointer<QScrollBar> barWidgets[2];
    bool bypass = false;
    bool mouseInside = false;
    int dcCount = 0;
    int nextId = 100;
    std::string text;  // window text, Windows-1252
    long passwordChar = 0;
    // The windows this one parents or owns, in creation order (the child and Tab order). Each
    // leaves the list before its record is freed.
    std::vector<WindowRecord*> kids;
    int textLimit = 0;  // a multi-line edit's EM_LIMITTEXT; 0: none

    TWindow* Object() const { return objAlive.expired() ? nullptr : obj; }
    RECT Client() const;
};

// A window's record lives from NewWindow until DestroyWindow removes it; its handle is never given
// to another window, so a handle kept past the window finds no record. A record pointer is good
// until the next message is dispatched (any Deliver, SendMessage, or Qt call that sends events: show,
// hide, focus, enable, geometry): code that dispatches keeps the handle and looks the record up again.
WindowRecord* Rec(HWND h);
WindowRecord* RecOf(const QObject* widget);
HWND HandleOf(const QObject* widget);
// Creates a window record and its widget. rc: the window's rectangle in the parent's client
// coordinates (pixels); for a top-level window its frame on the screen.
HWND NewWindow(const std::string& cls, DWORD style, int id, HWND parent, QRect rc, const std::string& text,
               bool topLevel, bool dialog = false);
QWidget* Widget(HWND h);
// The handle table. NewHandle gives a window its handle; AddWindow puts its record in the table and
// in its parent's list, RemoveWindow takes it out of both and hands it over (null: not there).
HWND NewHandle();
void AddWindow(std::unique_ptr<WindowRecord> rec);
std::unique_ptr<WindowRecord> RemoveWindow(HWND h);
// The windows a window parents or owns (its children and owned top-level windows) in creation
// order; for 0 the parentless ones.
const std::vector<WindowRecord*>& KidsOf(HWND parent);
// Marks a widget as the window's (0: as no window's any more).
void SetHandleProperty(QObject* o, HWND h);
// The filter every window's widgets pass their events through.
QObject* EventFilter();
// An edit's text alignment from its ES_* style.
Qt::Alignment EditAlign(DWORD style);
// The child windows of a window in creation order.
std::vector<HWND> ChildrenInOrder(HWND parent);
// How many window records are alive.
size_t WindowCount();
// The radio buttons of the button's group (between WS_GROUP controls), in tab order.
std::vector<HWND> RadioGroupOf(WindowRecord* r);

// Delivers a message to the window's object (HandleEvent) and, unless the object answered with a
// number, to the default procedure. fromQt: the message stands for a Qt event whose own handling is
// the default, so the default procedure is not run here; *consumed tells whether it was answered.
LRESULT Deliver(HWND h, UINT nMsg, WPARAM w, LPARAM l, bool fromQt = false, bool* consumed = nullptr);
LRESULT DefaultProc(HWND h, UINT nMsg, WPARAM w, LPARAM l);

// The exception boundary of every Qt-originated dispatch: an exception is kept, every running loop
// of the kit is ended, and it is thrown again where the loop returns.
void Guarded(const std::function<void()>& f);
void RethrowPending();
bool HasPending();
// Runs a nested loop until quit; returns after it; throws a pending exception.
class Loop;
void RunLoop(std::shared_ptr<Loop>& handle);
// While a modal window is being shown, before its loop runs: an exception of an event processed
// then belongs to that window's coming loop (which throws it at once), not to the enclosing one.
class StartingLoop {
public:
    StartingLoop();
    ~StartingLoop();
    StartingLoop(const StartingLoop&) = delete;
    StartingLoop& operator=(const StartingLoop&) = delete;
};
void QuitLoop(const std::shared_ptr<Loop>& handle);
int RunningLoops();
// Whether the innermost loop itself is handling events, not a handler it runs that pumps them.
bool LoopHandlesEventsItself();
void QuitAll();  // PostQuitMessage: every loop ends
bool QuitRequested();
void ClearQuit();

void EnsureApp();
// The look of the application: the focus drawn as Windows draws it, Qt's own texts in Italian.
void SetUpLook(QApplication& app);
// A top-level frame's window-system buttons from its window style, as Windows shows them; an owned
// window is never minimised alone.
Qt::WindowFlags FrameFlags(DWORD style, bool owned, bool dialog);
// A dialog of Qt's own (message box, file or printer dialog) framed as a modal dialog: title and
// close button, no minimise or maximise.
void ModalFrame(QWidget* w);
// Puts a top-level frame back when the window system minimises or maximises it against its style,
// or minimises it while it is owned; hands a frame kept out of sight (below) back to the window
// manager once it is moved onto a screen.
void KeepFrameState(QWidget* frame);
// A frame the program places wholly off every screen is meant to be out of sight, as on Windows,
// but a window manager pulls part of every window it manages onto the screen: such a frame is shown
// without the window manager (out true) until it is minimised, maximised or moved onto a screen.
// Changing it hides a shown frame: the caller shows it again.
bool OffEveryScreen(const QRect& rc);
void KeepOutOfSight(QWidget* frame, bool out);
// The property of a scroll bar whose range has no page: its thumb is drawn square, as on Windows.
extern const char* const kFixedThumb;
// Where a scroll bar draws its thumb and the track the thumb moves in, in the bar's own pixels.
QRect ScrollThumb(const QScrollBar* sb, QRect* track = nullptr);
// Activation as Windows hands it on: a shown top-level widget made active; the nearest shown owner
// of a window that stops being the active one.
void ActivateTop(QWidget* top);
void ActivateOwnerOf(WindowRecord* r);
// Type-ahead for a modal dialog: TakeTypeAhead, just before the dialog is shown, handles what is
// pending, keeping the keys typed meanwhile (and dropping the clicks, meant for windows the dialog
// will block); ReplayTypeAhead hands those keys in order to the control that has the focus in the
// dialog's frame, once it is the active window.
void TakeTypeAhead();
void ReplayTypeAhead(QWidget* frame);
// With KOLU_PROBE set, keeps a file describing the shown windows for the X-input tests.
void StartProbe();
int VirtualKey(int qtKey, Qt::KeyboardModifiers mods);
int KeyFlagsNow();  // MK_* of the buttons and modifiers held
void SetScrollVisual(WindowRecord* r, int bar);
void ResizeSurface(WindowRecord* r);
void Invalidate(WindowRecord* r, const QRect& rc, bool erase);
void PaintNow(WindowRecord* r);
void ApplyCtlColor(WindowRecord* r);  // WM_CTLCOLOR* to the parent, answer applied as the palette
bool BrushColor(HBRUSH h, COLORREF* c);  // the erase and paint dispatch of the retained surface
void MenuBarChanged(HWND h);
// Alt+letter that no window answered: opens the top-level window's menu-bar entry with that mnemonic.
bool OpenMenuByMnemonic(HWND hTop, int nChar);

// The kit's dispatch of a WM_COMMAND coming from a control notification or a menu.
void NotifyParent(HWND hCtl, int nCode);

// A recording context's other half: every state change and drawing call made on the context is
// handed here instead of being drawn (see metafile.cpp).
class DcRecorder {
public:
    virtual ~DcRecorder() = default;
    virtual void SelectObject(HGDIOBJ h) = 0;
    virtual void SetTextColor(COLORREF c) = 0;
    virtual void SetBkColor(COLORREF c) = 0;
    virtual void SetBkMode(int mode) = 0;
    virtual void SetTextAlign(UINT align) = 0;
    virtual void SetTextJustification(int extra, int count) = 0;
    virtual void SetMapMode(int mode) = 0;
    virtual void SetWindowOrg(int x, int y) = 0;
    virtual void SetWindowExt(int x, int y) = 0;
    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;
    virtual void Rectangle(int l, int t, int r, int b) = 0;
    virtual void ExtTextOut(int x, int y, UINT options, const RECT* rc, const std::string& text) = 0;
    virtual void FillRect(const RECT& rc, HBRUSH brush) = 0;
    virtual void Bitmap(int x, int y, int w, int h, const QImage& image, DWORD rop) = 0;
};

// What a GDI object was created with.
struct GdiInfo {
    int type = 0;
    int penStyle = 0, penWidth = 1;
    COLORREF color = 0;
    bool null = false;
    int fontHeight = 0, fontWidth = 0, fontWeight = 400;
    bool italic = false, underline = false, strikeOut = false;
    std::string face;
    QImage image;
};
bool GdiInfoOf(HGDIOBJ h, GdiInfo* info);

// A device context of a printer or a recording: owner keeps the device alive as long as the
// context; rec, when given, receives every call. SetDcPainter hands the context the painter of
// the page being printed (null between pages: drawing then does nothing).
HDC NewDeviceDc(std::shared_ptr<void> owner, std::shared_ptr<DcRecorder> rec = nullptr);
void SetDcPainter(HDC hDC, QPainter* painter);
std::shared_ptr<void> DcOwner(HDC hDC);
DcRecorder* DcRecorderOf(HDC hDC);

}  // namespace kolu::kit
