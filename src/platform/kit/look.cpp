// How the program's windows look and speak where Qt draws them: frames with the buttons their
// style names, the focus drawn as Windows draws it, and Qt's own texts in Italian.
#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOption>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <algorithm>

#include "platform/kit/kit_private.h"
#include "runtime/cp1252.h"
#include "runtime/value.h"
#include "runtime/xbase.h"

namespace kolu::kit {

const char* const kFixedThumb = "koluFixedThumb";

namespace {

// The focus as Windows draws it: a dotted rectangle inside a push button and around a check box's
// or radio button's text, the choice of a drop-down list highlighted inside one, whether the focus
// came by mouse or by keyboard.
class WindowsFocusStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
        if (pe != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(pe, opt, p, w);
            return;
        }
        p->save();
        QPen pen(opt->palette.color(QPalette::WindowText), 1, Qt::DotLine);
        pen.setCosmetic(true);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->setRenderHint(QPainter::Antialiasing, false);
        p->drawRect(opt->rect.adjusted(0, 0, -1, -1));
        p->restore();
    }
    void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
        // A drop-down list with the focus shows its choice highlighted inside the dotted mark.
        if (ce == CE_ComboBoxLabel && (opt->state & State_HasFocus)) {
            const auto* cb = qstyleoption_cast<const QStyleOptionComboBox*>(opt);
            if (cb && !cb->editable) {
                QStyleOptionComboBox o(*cb);
                QStyleOptionFocusRect f;
                f.QStyleOption::operator=(*opt);
                f.rect = subControlRect(CC_ComboBox, cb, SC_ComboBoxEditField, w).adjusted(1, 1, -1, -1);
                p->fillRect(f.rect, opt->palette.brush(QPalette::Highlight));
                o.palette.setColor(QPalette::ButtonText, opt->palette.color(QPalette::HighlightedText));
                o.palette.setColor(QPalette::Text, opt->palette.color(QPalette::HighlightedText));
                QProxyStyle::drawControl(ce, &o, p, w);
                drawPrimitive(PE_FrameFocusRect, &f, p, w);
                return;
            }
        }
        QProxyStyle::drawControl(ce, opt, p, w);
        if (!(opt->state & State_HasFocus)) return;
        SubElement focus;
        switch (ce) {
        case CE_PushButton: focus = SE_PushButtonFocusRect; break;
        case CE_CheckBox: focus = SE_CheckBoxFocusRect; break;
        case CE_RadioButton: focus = SE_RadioButtonFocusRect; break;
        default: return;
        }
        // The base style draws the focus only after keyboard navigation, and the kit moves the focus
        // itself: the mark is drawn here, over the whole control's own element.
        QStyleOptionFocusRect f;
        f.QStyleOption::operator=(*opt);
        f.rect = subElementRect(focus, opt, w);
        if (ce == CE_PushButton) f.rect = opt->rect.adjusted(3, 3, -3, -3);
        drawPrimitive(PE_FrameFocusRect, &f, p, w);
    }

    // Scroll bars as Windows draws them: a light track, a darker thumb (darker still under the pointer
    // and while dragged) and the two arrow buttons; a disabled bar shows grey arrows and no thumb.
    // The base look draws the thumb lighter than its track, so a user reads the track beside the
    // thumb as the thumb, at the other end of the bar.
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p, const QWidget* w) const override {
        const auto* sb = qstyleoption_cast<const QStyleOptionSlider*>(opt);
        if (cc != CC_ScrollBar || !sb) {
            QProxyStyle::drawComplexControl(cc, opt, p, w);
            return;
        }
        const bool enabled = sb->state & State_Enabled;
        const bool horiz = sb->orientation == Qt::Horizontal;
        const auto pressed = [&](SubControl sc) { return enabled && (sb->activeSubControls & sc) && (sb->state & State_Sunken); };
        const auto hovered = [&](SubControl sc) { return enabled && (sb->activeSubControls & sc) && (sb->state & State_MouseOver); };
        p->save();
        p->setRenderHint(QPainter::Antialiasing, false);
        p->fillRect(sb->rect, Color(GetSysColor(COLOR_BTNFACE)));
        for (SubControl sc : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
            const QRect r = subControlRect(cc, sb, sc, w);
            if (r.isEmpty()) continue;
            QColor glyph = Color(GetSysColor(enabled ? COLOR_GRAYTEXT : COLOR_BTNSHADOW));
            if (pressed(sc)) {
                p->fillRect(r, Color(GetSysColor(COLOR_GRAYTEXT)));
                glyph = Color(GetSysColor(COLOR_BTNHIGHLIGHT));
            } else if (hovered(sc)) {
                p->fillRect(r, Color(GetSysColor(COLOR_3DLIGHT)));
            }
            // A filled triangle pointing away from the track's middle.
            const int half = std::max(2, std::min(r.width(), r.height()) / 4);
            const QPoint c = r.center();
            const bool towardsStart = sc == SC_ScrollBarSubLine;
            QPolygon tri;
            if (horiz) {
                const int tip = towardsStart ? c.x() - half / 2 - 1 : c.x() + half / 2 + 1;
                const int base = towardsStart ? tip + half : tip - half;
                tri << QPoint(tip, c.y()) << QPoint(base, c.y() - half) << QPoint(base, c.y() + half);
            } else {
                const int tip = towardsStart ? c.y() - half / 2 - 1 : c.y() + half / 2 + 1;
                const int base = towardsStart ? tip + half : tip - half;
                tri << QPoint(c.x(), tip) << QPoint(c.x() - half, base) << QPoint(c.x() + half, base);
            }
            p->setPen(glyph);
            p->setBrush(glyph);
            p->drawPolygon(tri);
        }
        if (enabled) {
            const QRect r = subControlRect(cc, sb, SC_ScrollBarSlider, w);
            const int sysColor = pressed(SC_ScrollBarSlider)   ? COLOR_GRAYTEXT
                                 : hovered(SC_ScrollBarSlider) ? COLOR_BTNSHADOW
                                                               : COLOR_SCROLLBAR;
            // Along the track the thumb covers its whole place; across it leaves a pixel each side.
            p->fillRect(horiz ? r.adjusted(0, 1, 0, -1) : r.adjusted(1, 0, -1, 0), Color(GetSysColor(sysColor)));
        }
        p->restore();
    }

    // A scroll bar given a range without a page (the grids' and the lists' bars) has a square thumb
    // at its place in the track, as on Windows, not one that grows as the range shrinks.
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc, const QWidget* w) const override {
        const QRect r = QProxyStyle::subControlRect(cc, opt, sc, w);
        if (cc != CC_ScrollBar || !w || !w->property(kFixedThumb).toBool()) return r;
        if (sc != SC_ScrollBarSlider && sc != SC_ScrollBarAddPage && sc != SC_ScrollBarSubPage) return r;
        const auto* sb = qstyleoption_cast<const QStyleOptionSlider*>(opt);
        if (!sb) return r;
        const QRect g = QProxyStyle::subControlRect(cc, opt, SC_ScrollBarGroove, w);
        const bool horiz = sb->orientation == Qt::Horizontal;
        const int track = horiz ? g.width() : g.height();
        const int len = std::min(horiz ? g.height() : g.width(), track);
        const int at = sliderPositionFromValue(sb->minimum, sb->maximum, sb->sliderPosition, track - len, sb->upsideDown);
        const int before = at, after = track - at - len;
        if (horiz) {
            if (sc == SC_ScrollBarSlider) return QRect(g.x() + at, g.y(), len, g.height());
            if (sc == SC_ScrollBarSubPage) return QRect(g.x(), g.y(), before, g.height());
            return QRect(g.x() + at + len, g.y(), after, g.height());
        }
        if (sc == SC_ScrollBarSlider) return QRect(g.x(), g.y() + at, g.width(), len);
        if (sc == SC_ScrollBarSubPage) return QRect(g.x(), g.y(), g.width(), before);
        return QRect(g.x(), g.y() + at + len, g.width(), after);
    }
};

// The window that stands over a disabled window and takes its input in its place (a wait box or a
// modal form it owns): the last shown, enabled top-level window it owns; none for an enabled one.
QWidget* BlockerOf(QWidget* frame) {
    WindowRecord* r = RecOf(frame);
    if (!r || !r->topLevel || !r->widget || r->widget->isEnabled()) return nullptr;
    for (auto k = r->kids.rbegin(); k != r->kids.rend(); ++k) {
        WindowRecord* kr = *k;
        if (kr->topLevel && kr->frame && kr->frame->isVisible() && kr->widget && kr->widget->isEnabled())
            return kr->frame;
    }
    return nullptr;
}

// As Windows does for a disabled window: the window that blocks it comes to the top and takes the
// activation whenever the window system puts the disabled one forward, and a blocking window put
// back on the screen comes above the window it blocks.
void BringUpBlocker(QWidget* frame) {
    QWidget* over = BlockerOf(frame);
    if (!over) return;
    over->raise();
    if (!(over->windowFlags() & Qt::X11BypassWindowManagerHint)) over->activateWindow();
}

// A window system may offer minimise and maximise on every frame whatever the frame asks for (and
// minimise an owned window together with its owner): a frame whose style has no such box, or an
// owned one, is put back at once, so that a form never takes the program off the screen.
class FrameStateKeeper : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        if (e->type() == QEvent::WindowActivate && BlockerOf(w)) {
            QPointer<QWidget> keep = w;
            QTimer::singleShot(0, w, [keep] {
                if (keep) BringUpBlocker(keep);
            });
            return false;
        }
        // A frame kept out of sight that comes onto a screen is handed back to the window manager.
        if (e->type() == QEvent::Move && (w->windowFlags() & Qt::X11BypassWindowManagerHint) &&
            !OffEveryScreen(w->geometry())) {
            QPointer<QWidget> keep = w;
            QTimer::singleShot(0, w, [keep] {
                if (!keep || OffEveryScreen(keep->geometry())) return;
                const bool shown = keep->isVisible();
                KeepOutOfSight(keep, false);
                if (shown) keep->show();
            });
            return false;
        }
        if (e->type() != QEvent::WindowStateChange) return false;
        DWORD style = WS_CAPTION | WS_SYSMENU;
        bool owned = true;
        if (WindowRecord* r = RecOf(w)) {
            style = r->style;
            owned = Rec(r->parent) != nullptr;
        }
        Qt::WindowStates undo;
        if (owned || !(style & WS_MINIMIZEBOX)) undo |= Qt::WindowMinimized;
        if (!(style & WS_MAXIMIZEBOX)) undo |= Qt::WindowMaximized;
        if (!(w->windowState() & undo)) return false;
        QPointer<QWidget> keep = w;
        QTimer::singleShot(0, w, [keep, undo] {
            if (!keep) return;
            keep->setWindowState(keep->windowState() & ~undo);
            if (keep->isVisible()) keep->show();
            // Back on the screen, a window that blocks its owner stands above it.
            if (WindowRecord* r = RecOf(keep); r && keep->isVisible())
                if (WindowRecord* owner = Rec(r->parent); owner && owner->frame) BringUpBlocker(owner->frame);
        });
        return false;
    }
};

FrameStateKeeper* Keeper() {
    static FrameStateKeeper* keeper = new FrameStateKeeper(QCoreApplication::instance());
    return keeper;
}

// The texts of Qt's own dialogs that its Italian translations do not hold yet (the printer set-up's
// output options, the file dialogs' kinds of entry), in the program's own words.
class MissingItalian : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        static const struct {
            const char* context;
            const char* source;
            const char* italian;
        } texts[] = {
            {"QPrintSettingsOutput", "Pages", "Pagine"},
            {"QPrintSettingsOutput", "Double Sided Printing", "Stampa fronte/retro"},
            {"QPrintSettingsOutput", "Off", "No"},
            {"QPrintSettingsOutput", "Long side binding", "Rilegatura sul lato lungo"},
            {"QPrintSettingsOutput", "Short side binding", "Rilegatura sul lato corto"},
            {"QAbstractFileIconProvider", "Folder", "Cartella"},
            {"QAbstractFileIconProvider", "Drive", "Unità"},
            {"QAbstractFileIconProvider", "Unknown", "Sconosciuto"},
        };
        if (!context || !source) return {};
        for (const auto& t : texts)
            if (qstrcmp(context, t.context) == 0 && qstrcmp(source, t.source) == 0) return QString::fromUtf8(t.italian);
        return {};
    }
};

// Qt's file dialogs (the printer set-up's output file, the program's own choosers) show a file's
// size in Italian and its date as the program writes dates, with the hour and minute after it,
// instead of in Qt's English forms.
class ItalianFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == 1 && !files->isDir(source)) return Size(files->size(source));
        if (index.column() == 3) {
            const QDateTime when = files->lastModified(source);
            if (!when.isValid()) return QString();
            const QDate d = when.date();
            return QString::fromStdString(kolu::Cp1252ToUtf8(DTOC(MakeDate(d.year(), d.month(), d.day())))) +
                   QLatin1Char(' ') + when.time().toString(QStringLiteral("HH:mm"));
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    static QString Size(qint64 n) {
        const QLocale italian(QLocale::Italian, QLocale::Italy);
        if (n < 1024) return italian.toString(n) + QStringLiteral(" byte");
        static const char* const units[] = {"KB", "MB", "GB", "TB"};
        double v = double(n);
        int unit = -1;
        while (v >= 1024 && unit < 3) {
            v /= 1024;
            ++unit;
        }
        return italian.toString(v, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
    }
};

// Qt sizes the detail columns for its English titles and short kinds of file: the Italian ones
// ("Dimensione", "Sconosciuto", "Documento dBase") would show cut. Each column after the name
// grows to its title and to what the folder shown puts in it, and the dialog grows, as far as the
// screen allows, so that they all stay in sight.
void FitFileColumns(QFileDialog* dlg, QTreeView* view) {
    QHeaderView* header = view->header();
    const QAbstractItemView* items = view;  // the tree's own measure, public on its base
    const int last = header->count() - 1;
    int total = 0;
    for (int c = 0; c <= last; ++c) {
        if (header->isSectionHidden(c)) continue;
        const int want = c == 0 ? header->sectionSize(c) : std::max(header->sectionSizeHint(c), items->sizeHintForColumn(c));
        if (c > 0 && (c < last || !header->stretchLastSection()) && want > header->sectionSize(c)) header->resizeSection(c, want);
        total += std::max(want, c < last ? header->sectionSize(c) : 0);
    }
    const int missing = total - view->viewport()->width();
    if (missing <= 0) return;
    int width = dlg->width() + missing;
    if (const QScreen* screen = dlg->screen()) width = std::min(width, screen->availableGeometry().width());
    if (width > dlg->width()) dlg->resize(width, dlg->height());
}

// Gives every file dialog of Qt's own make those sizes, dates and column widths as it is first
// shown.
class FileDialogColumns : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Show) return false;
        auto* dlg = qobject_cast<QFileDialog*>(o);
        // Only a dialog drawn by Qt's widgets has views to show them in.
        QTreeView* view = dlg ? dlg->findChild<QTreeView*>() : nullptr;
        if (!view) return false;
        if (!dynamic_cast<ItalianFileColumns*>(dlg->proxyModel())) {
            dlg->setProxyModel(new ItalianFileColumns(dlg));
            // The folder's files come in after the dialog shows, and again in each folder opened.
            if (auto* files = dlg->findChild<QFileSystemModel*>())
                QObject::connect(files, &QFileSystemModel::directoryLoaded, dlg, [dlg, view] { FitFileColumns(dlg, view); });
        }
        FitFileColumns(dlg, view);
        return false;
    }
};

}  // namespace

void KeepFrameState(QWidget* frame) { frame->installEventFilter(Keeper()); }

QRect ScrollThumb(const QScrollBar* sb, QRect* track) {
    QStyleOptionSlider opt;
    opt.initFrom(sb);
    opt.subControls = QStyle::SC_All;
    opt.orientation = sb->orientation();
    opt.minimum = sb->minimum();
    opt.maximum = sb->maximum();
    opt.sliderPosition = sb->sliderPosition();
    opt.sliderValue = sb->value();
    opt.singleStep = sb->singleStep();
    opt.pageStep = sb->pageStep();
    opt.upsideDown = sb->invertedAppearance();
    if (opt.orientation == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    QStyle* style = sb->style();
    if (track) *track = style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, sb);
    return style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, sb);
}

void SetUpLook(QApplication& app) {
    app.setStyle(new WindowsFocusStyle);
    // Qt's own dialogs (files, printing) and its standard texts in Italian; the names of the kinds of
    // file (from the system's type list) and the numbers these dialogs show, as Italian writes them.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    // Installed first, so asked last: Qt's own translations win wherever they have the text.
    app.installTranslator(new MissingItalian);
    app.installEventFilter(new FileDialogColumns(&app));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* name : {"qtbase_it"}) {
        auto* t = new QTranslator(&app);
        if (t->load(QLatin1String(name), dir)) app.installTranslator(t);
        else delete t;
    }
}

Qt::WindowFlags FrameFlags(DWORD style, bool owned, bool dialog) {
    Qt::WindowFlags f = (dialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION) f |= Qt::WindowTitleHint;
    if (style & WS_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // An owned window goes down with its owner; it is never minimised alone.
    if ((style & WS_MINIMIZEBOX) && !owned) f |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX) f |= Qt::WindowMaximizeButtonHint;
    return f;
}

bool OffEveryScreen(const QRect& rc) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return false;
    for (QScreen* s : screens)
        if (s->geometry().intersects(rc)) return false;
    return true;
}

void KeepOutOfSight(QWidget* frame, bool out) {
    if (bool(frame->windowFlags() & Qt::X11BypassWindowManagerHint) != out)
        frame->setWindowFlag(Qt::X11BypassWindowManagerHint, out);
}

void ModalFrame(QWidget* w) {
    w->setWindowFlags(FrameFlags(WS_CAPTION | WS_SYSMENU, true, true));
    KeepFrameState(w);
}

}  // namespace kolu::kit
