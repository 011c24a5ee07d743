// What is on the screen and where, for the tests that drive the real program with X input: with
// KOLU_PROBE naming a file, the kit rewrites that file four times a second from its event loop
// (every KOLU_PROBE_MS milliseconds when that is set: the benchmark that times the program's actions
// needs a finer step than the tests).
// A driver that has just sent input asks when the program has taken it by setting the root window's
// property _KOLU_PROBE_SYNC (a 32-bit number) on the X server: the change reaches the program after
// that input, so once it arrives and the loop has turned a few times more, the input and what it
// changed are done, and the file is rewritten at once with the number on its sync line.
// One line per thing, fields separated by tabs, texts in UTF-8 without mnemonic marks, rectangles
// in screen pixels (x, y, width, height):
//   tick      <n>                      n grows at every rewrite: the loop is turning
//   sync      <n>                      the last number asked for and answered (0: none yet; the
//                                      line is missing when the display is not an X server)
//   window    <title> x y w h <flags>  a shown top-level window or popup; flags: active, modal, disabled
//   menubar   <text>  x y w h <flags>  an entry of a shown menu bar; flags: disabled
//   menuitem  <text>  x y w h <flags>  an entry of an open popup menu; flags: disabled, submenu
//   control   <text>  x y w h <flags>  a shown child window; text: its window text, else its caption,
//                                      else its tooltip; flags: class=<class>, id=<id>, disabled,
//                                      focus, and for a shown vertical scroll bar (the window's
//                                      own, or the control itself) vtrack=<x>,<y>,<w>,<h> where
//                                      its thumb moves and, unless the bar is disabled,
//                                      vthumb=<x>,<y>,<w>,<h> where the thumb is drawn;
//                                      in a dialog of Qt's own: its buttons, labels, edit and combo
//                                      boxes, class=qt:<Qt class>
// The file is written under a temporary name and renamed, so a reader never sees half of it.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"

namespace kolu::kit {

namespace {

QString Plain(QString text) {
    // "&&" stands for "&"; a lone "&" marks the mnemonic.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out.remove(QLatin1Char('\r'));
    return out;
}

QString Line(const char* kind, const QString& text, const QRect& g, const QStringList& flags) {
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
        .arg(QLatin1String(kind), Plain(text))
        .arg(g.x())
        .arg(g.y())
        .arg(g.width())
        .arg(g.height())
        .arg(flags.join(QLatin1Char(' ')));
}

QRect Global(const QWidget* w, const QRect& local) { return QRect(w->mapToGlobal(local.topLeft()), local.size()); }

void Describe(QString& out, QWidget* w) {
    for (QWidget* child : w->findChildren<QWidget*>()) {
        // A child dialog's controls belong to the dialog's own lines, not to its owner's.
        if (!child->isVisible() || child->isWindow() || child->window() != w) continue;
        if (auto* bar = qobject_cast<QMenuBar*>(child)) {
            for (QAction* a : bar->actions()) {
                if (a->isSeparator() || !a->isVisible()) continue;
                QRect g = bar->actionGeometry(a);
                if (g.isEmpty()) continue;
                QStringList flags;
                if (!a->isEnabled() || !bar->isEnabled()) flags << QStringLiteral("disabled");
                out += Line("menubar", a->text(), Global(bar, g), flags);
            }
            continue;
        }
        WindowRecord* r = RecOf(child);
        if (!r || r->widget != child || r->topLevel) continue;
        QString text = Q(r->text);
        // An edit box's text as shown now (a password field's as its echo characters).
        if (auto* e = qobject_cast<QLineEdit*>(child)) text = e->displayText();
        if (TWindow* obj = r->Object(); obj && text.isEmpty()) text = Q(obj->cCaption.empty() ? obj->cToolTip : obj->cCaption);
        QStringList flags{QStringLiteral("class=") + Q(r->cls), QStringLiteral("id=%1").arg(r->id)};
        if (!child->isEnabled()) flags << QStringLiteral("disabled");
        if (QWidget* f = QApplication::focusWidget(); f && (f == child || child->isAncestorOf(f)))
            flags << QStringLiteral("focus");
        QScrollBar* vbar = r->barWidgets[SB_VERT];
        if (!vbar) vbar = qobject_cast<QScrollBar*>(child);
        if (vbar && vbar->isVisible() && vbar->orientation() == Qt::Vertical) {
            const auto flag = [](const char* name, const QRect& g) {
                return QStringLiteral("%1=%2,%3,%4,%5").arg(QLatin1String(name)).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
            };
            QRect track;
            const QRect thumb = ScrollThumb(vbar, &track);
            flags << flag("vtrack", Global(vbar, track));
            if (vbar->isEnabled()) flags << flag("vthumb", Global(vbar, thumb));
        }
        out += Line("control", text, Global(child, child->rect()), flags);
    }
}

// A dialog of Qt's own (message box, file or printer dialog): its buttons, labels, edit boxes and
// combo boxes, with their texts.
void DescribeQt(QString& out, QWidget* top) {
    for (QWidget* child : top->findChildren<QWidget*>()) {
        if (!child->isVisible() || child->window() != top) continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(child)) text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(child)) text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(child)) text = e->text();
        else if (auto* c = qobject_cast<QComboBox*>(child)) text = c->currentText();
        else continue;
        QStringList flags{QStringLiteral("class=qt:") + QLatin1String(child->metaObject()->className())};
        if (!child->isEnabled()) flags << QStringLiteral("disabled");
        out += Line("control", text, Global(child, child->rect()), flags);
    }
}

void Write(const QString& path, std::optional<quint32> sync) {
    static qint64 tick = 0;
    QString out = QStringLiteral("tick\t%1\n").arg(++tick);
    if (sync) out += QStringLiteral("sync\t%1\n").arg(*sync);
    QWidget* active = QApplication::activeWindow();
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (auto* menu = qobject_cast<QMenu*>(top)) {
            out += Line("window", menu->title(), top->frameGeometry(), {QStringLiteral("popup")});
            for (QAction* a : menu->actions()) {
                if (a->isSeparator() || !a->isVisible()) continue;
                QStringList flags;
                if (!a->isEnabled()) flags << QStringLiteral("disabled");
                if (a->menu()) flags << QStringLiteral("submenu");
                out += Line("menuitem", a->text(), Global(menu, menu->actionGeometry(a)), flags);
            }
            continue;
        }
        QStringList flags;
        if (top == active) flags << QStringLiteral("active");
        if (top == modal) flags << QStringLiteral("modal");
        if (!top->isEnabled()) flags << QStringLiteral("disabled");
        if (WindowRecord* r = RecOf(top)) {
            if (r->widget && !r->widget->isEnabled()) flags << QStringLiteral("disabled");
            flags << QStringLiteral("hwnd=%1").arg(qlonglong(r->h));
        }
        out += Line("window", top->windowTitle(), top->frameGeometry(), flags);
        if (RecOf(top)) Describe(out, top);
        else DescribeQt(out, top);
    }
    QFile f(path + QStringLiteral(".part"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(out.toUtf8());
    f.close();
    std::rename(QFile::encodeName(path + QStringLiteral(".part")).constData(), QFile::encodeName(path).constData());
}

// Answers the driver's sync requests (see the top of the file).
class SyncFilter : public QAbstractNativeEventFilter {
public:
    SyncFilter(xcb_connection_t* c, xcb_window_t root, QString target) : c_(c), root_(root), target_(std::move(target)) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 16, "_KOLU_PROBE_SYNC"), nullptr);
        if (r) atom_ = r->atom;
        free(r);
        // The input and what it posts take a turn or two of the loop; a short timer lets them all run.
        turns_ = new QTimer(QCoreApplication::instance());
        turns_->setSingleShot(true);
        turns_->setInterval(5);
        QObject::connect(turns_, &QTimer::timeout, turns_, [this] {
            if (--left_ > 0) return turns_->start();
            answered_ = asked_;
            Write(target_, answered_);
        });
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (atom_ == XCB_ATOM_NONE || type != "xcb_generic_event_t") return false;
        auto* e = static_cast<xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        if (p->window != root_ || p->atom != atom_ || p->state != XCB_PROPERTY_NEW_VALUE) return false;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (r && r->format == 32 && xcb_get_property_value_length(r) == 4) {
            asked_ = *static_cast<const quint32*>(xcb_get_property_value(r));
            left_ = 3;
            turns_->start();
        }
        free(r);
        return false;
    }

    quint32 Answered() const { return answered_; }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    QString target_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    QTimer* turns_;
    int left_ = 0;
    quint32 asked_ = 0, answered_ = 0;
};

// The root window of the X server's first screen (the one Qt shows on), or nothing.
std::optional<xcb_window_t> Root(xcb_connection_t* c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!it.rem) return std::nullopt;
    return it.data->root;
}

}  // namespace

void StartProbe() {
    const char* path = std::getenv("KOLU_PROBE");
    if (!path || !*path) return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QString target = QString::fromLocal8Bit(path);
    SyncFilter* sync = nullptr;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (std::optional<xcb_window_t> root = Root(x11->connection())) {
            // Qt already listens to the root window's property changes. One for the process's life.
            sync = new SyncFilter(x11->connection(), *root, target);
            QCoreApplication::instance()->installNativeEventFilter(sync);
        }
    }
    QObject::connect(timer, &QTimer::timeout, timer, [target, sync] {
        Write(target, sync ? std::optional<quint32>(sync->Answered()) : std::nullopt);
    });
    int ms = 250;
    if (const char* step = std::getenv("KOLU_PROBE_MS"); step && std::atoi(step) > 0) ms = std::atoi(step);
    timer->start(ms);
}

}  // namespace kolu::kit
