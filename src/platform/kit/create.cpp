// Making a window: its record and the widget its window class is made of. Each standard class
// (edit, combo box, button, static, scroll bar, progress bar) has its constructor in one table; any
// other class (the program's own, registered ones) is a retained-surface window, and a top-level
// window is a frame around a surface. Once made, a window's widgets carry its handle and pass their
// events through the kit's filter (events.cpp).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "platform/kit/kit_private.h"

namespace kolu::kit {

// A static's text shows "&x" as x (the mnemonic) and "&&" as "&".
std::string StripMnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

Qt::Alignment EditAlign(DWORD style) {
    if (style & ES_RIGHT) return Qt::AlignRight | Qt::AlignVCenter;
    if (style & ES_CENTER) return Qt::AlignHCenter | Qt::AlignVCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

namespace {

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

// Makes the widget of a window of one class from its record (style, text, parent; the maker sets
// the kind) in the parent's widget; rc may be corrected (a combo box's closed height).
using Maker = QWidget* (*)(WindowRecord* r, QWidget* parent, QRect& rc);

// Marks a widget as the window's: its events pass through the kit's filter as the window's.
void Adopt(QObject* o, HWND h) {
    SetHandleProperty(o, h);
    o->installEventFilter(EventFilter());
}

// The scroll code a slider action stands for, or -1 for actions that send none.
int ScrollCodeOf(int action) {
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

// Passes a scroll bar's actions on as scroll messages (WM_VSCROLL or WM_HSCROLL by its orientation)
// while keeping the thumb where the window's state says, except while dragged. A window's own bar
// (control false) tells the window itself, marks its state as tracking during a drag and puts the
// thumb back on the kept position after the release; a scroll-bar control (control true) tells its
// parent, naming itself. bar is the state the bar keeps in the window's record.
void HookScrollBar(QScrollBar* sb, HWND h, int bar, bool control) {
    QObject::connect(sb, &QAbstractSlider::actionTriggered, sb, [h, sb, bar, control](int action) {
        WindowRecord* sr = Rec(h);
        if (!sr) return;
        int code = ScrollCodeOf(action);
        if (code < 0) return;
        int pos = sb->sliderPosition();
        ScrollState& st = sr->bars[bar];
        st.nTrackPos = pos;
        if (!control) st.tracking = code == SB_THUMBTRACK;
        if (code != SB_THUMBTRACK) sb->setSliderPosition(st.nPos);
        UINT msg = sb->orientation() == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL;
        const HWND to = control ? sr->parent : h;
        Guarded([&] { SendMessage(to, msg, MAKEWPARAM(code, pos), control ? LPARAM(h) : 0); });
    });
    QObject::connect(sb, &QAbstractSlider::sliderReleased, sb, [h, sb, bar, control] {
        WindowRecord* sr = Rec(h);
        if (!sr) return;
        UINT msg = sb->orientation() == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL;
        int pos = sb->sliderPosition();
        if (!control) sr->bars[bar].tracking = false;
        const HWND to = control ? sr->parent : h;
        const LPARAM self = control ? LPARAM(h) : 0;
        Guarded([&] {
            SendMessage(to, msg, MAKEWPARAM(SB_THUMBPOSITION, pos), self);
            SendMessage(to, msg, MAKEWPARAM(SB_ENDSCROLL, 0), self);
        });
        if (control) return;
        if (WindowRecord* again = Rec(h)) sb->setSliderPosition(again->bars[bar].nPos);
    });
}

QWidget* MakeFrame(WindowRecord* r, QWidget*, QRect& rc) {
    auto* frame = new FrameWidget;
    WindowRecord* owner = Rec(r->parent);
    const bool owned = owner && owner->frame;
    if (owned) frame->setParent(owner->frame, FrameFlags(r->style, true, r->dialog));
    else frame->setWindowFlags(FrameFlags(r->style, false, r->dialog));
    KeepFrameState(frame);
    frame->setWindowTitle(Q(r->text));
    auto* client = new SurfaceWidget(frame);
    frame->layout()->addWidget(client);
    frame->setGeometry(rc);
    frame->setMouseTracking(true);
    r->frame = frame;
    r->kind = Kind::Surface;
    return client;
}

QWidget* MakeSurface(WindowRecord* r, QWidget* parent, QRect&) {
    r->kind = Kind::Surface;
    return new SurfaceWidget(parent);
}

QWidget* MakeEdit(WindowRecord* r, QWidget* parent, QRect&) {
    const DWORD style = r->style;
    if (style & ES_MULTILINE) {
        auto* e = new QPlainTextEdit(parent);
        e->setPlainText(Q(r->text));
        e->setReadOnly(style & ES_READONLY);
        e->setTabChangesFocus(true);
        e->setLineWrapMode((style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        e->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        e->viewport()->installEventFilter(EventFilter());
        SetHandleProperty(e->viewport(), r->h);
        r->kind = Kind::MultiEdit;
        return e;
    }
    auto* e = new QLineEdit(parent);
    e->setText(Q(r->text));
    e->setAlignment(EditAlign(style));
    e->setReadOnly(style & ES_READONLY);
    e->setFrame(style & (WS_BORDER | WS_EX_CLIENTEDGE));
    if (style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
    r->kind = Kind::Edit;
    return e;
}

QWidget* MakeCombo(WindowRecord* r, QWidget* parent, QRect& rc) {
    auto* c = new QComboBox(parent);
    c->setEditable((r->style & 3) != CBS_DROPDOWNLIST);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMaxVisibleItems(std::max(1, rc.height() / 16));
    r->kind = Kind::Combo;
    rc.setHeight(std::min(rc.height(), 21));
    const HWND h = r->h;
    if (c->lineEdit()) {
        Adopt(c->lineEdit(), h);
        QObject::connect(c->lineEdit(), &QLineEdit::textEdited, c, [h] {
            Guarded([&] { NotifyParent(h, CBN_EDITUPDATE); });
            Guarded([&] { NotifyParent(h, CBN_EDITCHANGE); });
        });
    }
    QObject::connect(c, qOverload<int>(&QComboBox::activated), c, [h](int) {
        Guarded([&] { NotifyParent(h, CBN_SELCHANGE); });
    });
    // The list's own window: its showing and hiding are the drop-down and close-up.
    if (QWidget* popup = c->view() ? c->view()->window() : nullptr) {
        popup->setProperty("koluComboOf", QVariant::fromValue<qlonglong>(h));
        popup->installEventFilter(EventFilter());
    }
    return c;
}

// A click: a plain check box or radio button waits for its owner to set the check, an automatic
// radio button clears the others of its group, and the parent is told.
void Clicked(HWND h) {
    WindowRecord* br = Rec(h);
    if (!br) return;
    DWORD bt = br->style & BS_TYPEMASK;
    if (bt == BS_CHECKBOX || bt == BS_RADIOBUTTON) {
        auto* b = qobject_cast<QAbstractButton*>(br->widget.data());
        b->blockSignals(true);
        b->setChecked(!b->isChecked());
        b->blockSignals(false);
    }
    if (bt == BS_AUTORADIOBUTTON) SendMessage(h, BM_SETCHECK, BST_CHECKED, 0);
    Guarded([&] { NotifyParent(h, BN_CLICKED); });
}

QWidget* MakeButton(WindowRecord* r, QWidget* parent, QRect&) {
    const DWORD t = r->style & BS_TYPEMASK;
    const QString text = Q(r->text);
    QAbstractButton* b = nullptr;
    if (t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE) {
        b = new QCheckBox(text, parent);
        r->kind = Kind::Check;
    } else if (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON) {
        auto* radio = new QRadioButton(text, parent);
        radio->setAutoExclusive(false);
        b = radio;
        r->kind = Kind::Radio;
    } else if (t == BS_GROUPBOX) {
        auto* g = new QGroupBox(text, parent);
        g->setFocusPolicy(Qt::NoFocus);
        r->kind = Kind::Group;
        return g;
    } else {
        auto* push = new QPushButton(text, parent);
        push->setAutoDefault(false);
        push->setDefault(t == BS_DEFPUSHBUTTON);
        r->kind = Kind::Button;
        b = push;
    }
    if ((r->kind == Kind::Check || r->kind == Kind::Radio) && (r->style & BS_LEFTTEXT))
        b->setLayoutDirection(Qt::RightToLeft);
    const HWND h = r->h;
    QObject::connect(b, &QAbstractButton::clicked, b, [h] { Clicked(h); });
    return b;
}

QWidget* MakeStatic(WindowRecord* r, QWidget* parent, QRect& rc) {
    const DWORD style = r->style, t = style & SS_TYPEMASK;
    r->kind = Kind::Static;
    if (t == SS_ETCHEDHORZ || t == SS_BLACKFRAME || t == SS_GRAYFRAME || t == SS_BLACKRECT || t == SS_GRAYRECT ||
        ((style & SS_SUNKEN) && r->text.empty())) {
        auto* f = new QFrame(parent);
        f->setFrameShape(t == SS_ETCHEDHORZ || rc.height() <= 2 ? QFrame::HLine : QFrame::Box);
        f->setFrameShadow(QFrame::Sunken);
        return f;
    }
    auto* l = new QLabel(QLines((style & SS_NOPREFIX) ? r->text : StripMnemonic(r->text)), parent);
    l->setTextFormat(Qt::PlainText);
    Qt::Alignment a = Qt::AlignTop | (t == SS_CENTER ? Qt::AlignHCenter : t == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
    l->setAlignment(a);
    l->setWordWrap(t == SS_LEFT || t == SS_CENTER || t == SS_RIGHT);
    if (style & SS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return l;
}

// A scroll-bar control: its actions go to the parent as WM_HSCROLL or WM_VSCROLL naming it.
QWidget* MakeScrollBar(WindowRecord* r, QWidget* parent, QRect&) {
    auto* sb = new QScrollBar((r->style & 1) ? Qt::Vertical : Qt::Horizontal, parent);
    r->kind = Kind::ScrollBar;
    HookScrollBar(sb, r->h, SB_HORZ, true);  // a scroll-bar control keeps its state as SB_HORZ
    return sb;
}

QWidget* MakeProgress(WindowRecord* r, QWidget* parent, QRect&) {
    auto* p = new QProgressBar(parent);
    p->setTextVisible(false);
    p->setRange(0, 100);
    p->setValue(0);
    r->kind = Kind::Progress;
    return p;
}

const std::map<std::string, Maker>& Makers() {
    static const std::map<std::string, Maker> table = {
        {"EDIT", MakeEdit},           {"COMBOBOX", MakeCombo},   {"BUTTON", MakeButton},
        {"STATIC", MakeStatic},       {"SCROLLBAR", MakeScrollBar}, {"MSCTLS_PROGRESS32", MakeProgress},
    };
    return table;
}

// A surface window's own scroll bars (WS_HSCROLL, WS_VSCROLL), hidden until their range needs them;
// their actions come to the window itself.
void AddWindowBars(WindowRecord* r, QWidget* w) {
    for (int bar : {SB_HORZ, SB_VERT}) {
        if (!(r->style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) continue;
        auto* sb = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, w);
        sb->setFocusPolicy(Qt::NoFocus);
        sb->hide();
        r->barWidgets[bar] = sb;
        HookScrollBar(sb, r->h, bar, false);
    }
}

}  // namespace

HWND NewWindow(const std::string& clsIn, DWORD style, int id, HWND parent, QRect rc, const std::string& text,
               bool topLevel, bool dialog) {
    EnsureApp();
    std::string cls = clsIn;
    for (char& c : cls) c = char(std::toupper((unsigned char)c));
    auto rec = std::make_unique<WindowRecord>();
    WindowRecord* r = rec.get();
    r->h = NewHandle();
    r->cls = cls;
    r->style = style;
    r->id = id;
    r->parent = parent;
    r->topLevel = topLevel;
    r->dialog = dialog;
    r->text = text;
    Maker make = MakeSurface;
    if (topLevel) make = MakeFrame;
    else if (auto it = Makers().find(cls); it != Makers().end()) make = it->second;
    QWidget* w = make(r, topLevel ? nullptr : Widget(parent), rc);
    r->widget = w;
    if (!topLevel) {
        r->frame = w;
        w->setGeometry(rc);
    }
    Adopt(w, r->h);
    w->setMouseTracking(true);
    if (r->frame != w) Adopt(r->frame, r->h);
    if (style & WS_DISABLED) w->setEnabled(false);
    if (r->kind == Kind::Surface) AddWindowBars(r, w);
    const HWND h = r->h;
    AddWindow(std::move(rec));
    if (r->kind == Kind::Surface) ResizeSurface(r);
    if (!topLevel && (style & WS_VISIBLE)) w->show();
    if (!topLevel && !(style & WS_VISIBLE)) w->hide();
    if (!topLevel && (style & WS_TABSTOP) == 0 && r->kind != Kind::Surface && r->kind != Kind::Edit &&
        r->kind != Kind::MultiEdit && r->kind != Kind::Combo)
        w->setFocusPolicy(Qt::ClickFocus);
    return h;
}

}  // namespace kolu::kit
