// Icons, cursors and the tray icon.
#include "platform/kit/icon.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <QSystemTrayIcon>
#include <map>

#include "platform/kit/dc.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/resources.h"
#include "platform/kit/window.h"

using namespace kolu::kit;

namespace kolu::kit {
namespace {
// Handles are keys into these maps; a handle with no entry gives a null QIcon or a default
// QCursor.
std::map<HANDLE, QIcon> g_icons;
std::map<HANDLE, QCursor> g_cursors;
// Grows by 4 for every icon or cursor made, so icons and cursors draw from one sequence and a
// handle is not handed out twice.
HANDLE g_next = 0xC0000;
}  // namespace
QCursor CursorOf(HCURSOR h);
QIcon IconOf(HICON h) {
    auto it = g_icons.find(h);
    return it == g_icons.end() ? QIcon() : it->second;
}
QCursor CursorOf(HCURSOR h) {
    auto it = g_cursors.find(h);
    return it == g_cursors.end() ? QCursor() : it->second;
}
}  // namespace kolu::kit

namespace {
// Tries the resource types in the order given and returns the first whose bytes Qt can decode; a
// null image when none decodes.
QImage ImageFromResource(const std::string& name, std::initializer_list<const char*> exts) {
    for (const char* e : exts) {
        if (const Resource* r = FindResource(name, e)) {
            QImage img;
            if (img.loadFromData(reinterpret_cast<const uchar*>(r->data.data()), int(r->data.size()))) return img;
        }
    }
    return QImage();
}
}  // namespace

TIcon::TIcon(const std::string& name, const std::string& file) : cResName(name) {
    EnsureApp();
    QIcon icon;
    // A resource name takes precedence: the file is read only when no name is given, so a named
    // but missing resource leaves hIcon 0 even with a file.
    if (!name.empty()) {
        QImage img = ImageFromResource(name, {"ICO", "PNG", "BMP"});
        if (!img.isNull()) icon = QIcon(QPixmap::fromImage(img));
    } else if (!file.empty()) {
        icon = QIcon(Q(file));
    }
    if (!icon.isNull()) {
        // Only a loaded icon gets a handle and a map entry.
        hIcon = g_next += 4;
        g_icons[hIcon] = icon;
    }
}
// With hIcon 0 nothing was registered, so the erase finds nothing.
TIcon::~TIcon() { g_icons.erase(hIcon); }

TCursor::TCursor(const std::string& name) : cName(name) {
    EnsureApp();
    std::string u;
    // Upper-cases the name so the standard shapes match in any case ("hand" finds HAND); the
    // resource lookup below still uses the name as given.
    for (char c : name) u += char(std::toupper((unsigned char)c));
    static const std::map<std::string, Qt::CursorShape> shapes = {
        {"ARROW", Qt::ArrowCursor}, {"HAND", Qt::PointingHandCursor}, {"IBEAM", Qt::IBeamCursor},
        {"WAIT", Qt::WaitCursor},   {"SIZEWE", Qt::SizeHorCursor},    {"SIZENS", Qt::SizeVerCursor},
        {"CROSS", Qt::CrossCursor}, {"NO", Qt::ForbiddenCursor}};
    QCursor cur;
    if (auto it = shapes.find(u); it != shapes.end()) {
        cur = QCursor(it->second);
    } else {
        QImage img = ImageFromResource(name, {"CUR", "ICO", "PNG", "BMP"});
        // An unknown name with no decodable resource leaves hCursor 0 and registers nothing.
        if (img.isNull()) return;
        cur = QCursor(QPixmap::fromImage(img));
    }
    hCursor = g_next += 4;
    g_cursors[hCursor] = cur;
}
TCursor::~TCursor() { g_cursors.erase(hCursor); }

class TTrayIcon::Impl {
public:
    QSystemTrayIcon* tray = nullptr;
};

TTrayIcon::TTrayIcon(TWindow* owner, TIcon* icon, const std::string& tip, kolu::Value left, kolu::Value right)
    : oWnd(owner), oIcon(icon), cToolTip(tip), bLClicked(std::move(left)), bRClicked(std::move(right)) {
    EnsureApp();
    impl_ = new Impl;
    // Without a system tray the tray stays null and lVisible false; End and SetToolTip then only
    // keep the state.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    impl_->tray = new QSystemTrayIcon;
    if (icon) impl_->tray->setIcon(IconOf(icon->hIcon));
    impl_->tray->setToolTip(Q(tip));
    // The handler captures this, so the tray must go before the object does; the destructor calls
    // End first for that reason.
    QObject::connect(impl_->tray, &QSystemTrayIcon::activated, impl_->tray, [this](QSystemTrayIcon::ActivationReason r) {
        QPoint p = QCursor::pos();
        // The hidden owner window comes to the foreground first, as the tray menu needs.
        if (oWnd && oWnd->hWnd) SetActiveWindow(oWnd->hWnd);
        // Under Guarded an exception from a callback is kept and thrown again where the loop
        // returns. A context activation counts as the right click, every other reason as the left;
        // the cursor's y is the row and x the column.
        Guarded([&] { Clicked(r == QSystemTrayIcon::Context, p.y(), p.x()); });
    });
    impl_->tray->show();
    lVisible = true;
}
TTrayIcon::~TTrayIcon() {
    End();
    delete impl_;
}
void TTrayIcon::End() {
    if (impl_ && impl_->tray) {
        impl_->tray->hide();
        delete impl_->tray;
        impl_->tray = nullptr;
    }
    lVisible = false;
}
void TTrayIcon::SetToolTip(const std::string& t) {
    cToolTip = t;
    if (impl_ && impl_->tray) impl_->tray->setToolTip(Q(t));
}
void TTrayIcon::Clicked(bool lRight, int nRow, int nCol) {
    // A button with no callback set makes the click do nothing.
    const kolu::Value& b = lRight ? bRClicked : bLClicked;
    if (b.isCallback()) b.call({nRow, nCol});
}

namespace {
// The last handle given to SetCursor, returned as the previous one by the next call.
HCURSOR g_current = 0;
HCURSOR Standard(int nId) {
    // One handle per id, made on first request and reused after; an id with no case, IDC_ARROW
    // included, gets the arrow.
    static std::map<int, HCURSOR> made;
    HCURSOR& h = made[nId];
    if (h) return h;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (nId) {
    case IDC_IBEAM: shape = Qt::IBeamCursor; break;
    case IDC_WAIT: shape = Qt::WaitCursor; break;
    case IDC_CROSS: shape = Qt::CrossCursor; break;
    case IDC_SIZEWE: shape = Qt::SizeHorCursor; break;
    case IDC_SIZENS: shape = Qt::SizeVerCursor; break;
    case IDC_NO: shape = Qt::ForbiddenCursor; break;
    case IDC_HAND: shape = Qt::PointingHandCursor; break;
    default: break;
    }
    h = g_next += 4;
    g_cursors[h] = QCursor(shape);
    return h;
}
}  // namespace

HCURSOR LoadCursor(HANDLE, int nId) {
    EnsureApp();
    return Standard(nId);
}
HCURSOR SetCursor(HCURSOR hCursor) {
    HCURSOR prev = g_current;
    g_current = hCursor;
    // Only the widget under the mouse right now gets the shape; a handle with no entry sets a
    // default QCursor.
    if (QWidget* w = QApplication::widgetAt(QCursor::pos())) w->setCursor(CursorOf(hCursor));
    return prev;
}
void CursorHand() { SetCursor(LoadCursor(0, IDC_HAND)); }
void CursorArrow() { SetCursor(LoadCursor(0, IDC_ARROW)); }
void CursorWait() { SetCursor(LoadCursor(0, IDC_WAIT)); }
void SetWindowCursor(HWND hWnd, HCURSOR hCursor) {
    if (QWidget* w = Widget(hWnd)) {
        // Handle 0 returns the widget to the cursor it inherits.
        if (hCursor) w->setCursor(CursorOf(hCursor));
        else w->unsetCursor();
    }
}

HICON LoadIcon(HANDLE, int nId) {
    EnsureApp();
    // Cached per id as in Standard; an id with no case, IDI_ASTERISK included, falls back to the
    // information icon.
    static std::map<int, HICON> made;
    HICON& h = made[nId];
    if (h) return h;
    QStyle::StandardPixmap sp = QStyle::SP_MessageBoxInformation;
    switch (nId) {
    case IDI_HAND: sp = QStyle::SP_MessageBoxCritical; break;
    case IDI_QUESTION: sp = QStyle::SP_MessageBoxQuestion; break;
    case IDI_EXCLAMATION: sp = QStyle::SP_MessageBoxWarning; break;
    case IDI_APPLICATION: sp = QStyle::SP_DesktopIcon; break;
    default: break;
    }
    h = g_next += 4;
    g_icons[h] = QApplication::style()->standardIcon(sp);
    return h;
}

bool DrawIcon(HDC hDC, int x, int y, HICON hIcon) {
    QIcon icon = IconOf(hIcon);
    // A handle with no icon draws nothing and returns false.
    if (icon.isNull()) return false;
    // The icon is rendered at 32 x 32 into a temporary bitmap, which is drawn with its alpha and
    // then deleted.
    HBITMAP b = BitmapFromImage(icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32));
    DrawAlpha(hDC, b, y, x, 32, 32);
    DeleteObject(b);
    return true;
}
