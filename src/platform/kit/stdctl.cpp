// The default window procedures: what Windows' own procedure of each window class does with a
// message when the object leaves it unanswered. The standard controls are Qt widgets; their
// messages (selection, replace, limit text, current selection, ...) act on the widget directly.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>

#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"

namespace kolu::kit {

// Used by WM_SETFONT to give the widget the font behind the handle.
QFont FontOfHandle(HFONT h);  // dc.cpp

namespace {

// An edit control's typing limit (EM_LIMITTEXT), kept apart from the widget's own maximum, which
// also cuts the texts that are set.
const char* const kLimit = "koluLimitText";

// Sends a synthesized key event to the widget's own handling, past the kit's filter.
void QtKey(WindowRecord* r, int qtKey, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* w = r->widget;
    // An editable combo box gets the key in its line edit.
    if (auto* cb = qobject_cast<QComboBox*>(w); cb && cb->lineEdit()) w = cb->lineEdit();
    if (!w) return;
    HWND h = r->h;
    // bypass marks the record so the kit's own filter lets this event through to the widget.
    r->bypass = true;
    QKeyEvent press(QEvent::KeyPress, qtKey, mods, text);
    QCoreApplication::sendEvent(w, &press);
    // The record is looked up again by handle because the window may be gone once the key has been
    // handled; bypass is cleared only on a record still present.
    if (WindowRecord* again = Rec(h)) again->bypass = false;
}

int QtKeyOf(int vk) {
    // Letters and digits have the same codes as virtual keys and as Qt keys, so they pass
    // unchanged. Unlisted keys give 0, meaning no Qt key.
    if (vk >= 'A' && vk <= 'Z') return vk;
    if (vk >= '0' && vk <= '9') return vk;
    switch (vk) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    // F1 to F12 map by offset, e.g. VK_F5 gives Qt::Key_F1 + 4.
    default: return (vk >= VK_F1 && vk <= VK_F12) ? Qt::Key_F1 + (vk - VK_F1) : 0;
    }
}

Qt::KeyboardModifiers ModsNow() {
    Qt::KeyboardModifiers m;
    // The high bit of GetKeyState marks a key held down; only Shift and Control are passed on.
    if (GetKeyState(VK_SHIFT) & 0x8000) m |= Qt::ShiftModifier;
    if (GetKeyState(VK_CONTROL) & 0x8000) m |= Qt::ControlModifier;
    return m;
}

// Text messages carry a pointer to a std::string in LPARAM, both to set text and to read it back;
// a null pointer is taken as no text.
std::string* TextArg(LPARAM l) { return reinterpret_cast<std::string*>(l); }

// Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z typed into an edit control, single- or multi-line: the control
// sends itself the clipboard message, so that its object's filter sees the cut or paste. False for
// any other character.
bool ClipboardKey(WindowRecord* r, WPARAM ch) {
    // These are the control codes those keys type: 3 for C, 22 for V, 24 for X, 26 for Z.
    const UINT m = ch == 3 ? WM_COPY : ch == 22 ? WM_PASTE : ch == 24 ? WM_CUT : ch == 26 ? WM_UNDO : 0;
    if (!m) return false;
    SendMessage(r->h, m, 0, 0);
    return true;
}

// Serves single-line edits; a record whose widget is not a QLineEdit answers 0 to everything.
LRESULT EditProc(WindowRecord* r, UINT m, WPARAM w, LPARAM l) {
    auto* e = qobject_cast<QLineEdit*>(r->widget.data());
    if (!e) return 0;
    switch (m) {
    case WM_CHAR: {
        if (ClipboardKey(r, w)) return 0;
        // Backspace goes to Qt as a key so the widget deletes by its own rules; printable
        // characters and tab are inserted directly.
        if (w == VK_BACK) QtKey(r, Qt::Key_Backspace, QString());
        else if (w >= 32 || w == VK_TAB) {
            // A read-only field swallows typed characters without change.
            if (e->isReadOnly()) return 0;
            std::string ch(1, char(w));
            // toupper gets the unsigned byte so that characters above 127 are not passed as
            // negative values.
            if (r->style & ES_UPPERCASE) ch[0] = char(std::toupper((unsigned char)ch[0]));
            e->insert(Q(ch));
        }
        return 0;
    }
    case WM_KEYDOWN:
        // Letters and digits are left out because they arrive as WM_CHAR; only navigation and
        // editing keys are forwarded, with the Shift and Control state of the moment.
        if (int k = QtKeyOf(int(w)); k && (w < '0' || w > 'Z')) QtKey(r, k, QString(), ModsNow());
        return 0;
    case EM_GETSEL: {
        int a = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
        int b = e->hasSelectedText() ? a + int(e->selectedText().size()) : a;
        // With no selection both ends are the caret; start goes in the low word and end in the
        // high word, e.g. selection 2..5 as MAKELPARAM(2, 5).
        return LRESULT(MAKELPARAM(a, b));
    }
    case EM_SETSEL: {
        int a = int(std::intptr_t(w)), b = int(l);
        int len = int(e->text().size());
        // (0, -1) selects all, and any negative start clears the selection.
        if (a == 0 && b == -1) {
            e->selectAll();
            return 0;
        }
        if (a < 0) {
            e->deselect();
            return 0;
        }
        // A negative end or one past the text means the text's end, and a start past it is moved
        // to the end: with 10 characters, (3, 50) selects 3..10. Equal ends just place the caret.
        if (b < 0 || b > len) b = len;
        if (a > len) a = len;
        e->setSelection(a, b - a);
        if (a == b) e->setCursorPosition(a);
        return 0;
    }
    case EM_REPLACESEL: {
        const std::string* t = TextArg(l);
        bool ro = e->isReadOnly();
        // Replacing works even on a read-only field: the flag is lifted for the insert and put
        // back.
        e->setReadOnly(false);
        e->insert(t ? Q(*t) : QString());
        e->setReadOnly(ro);
        return 0;
    }
    case EM_LIMITTEXT:
        // 0 means the 32767 default. The property keeps the limit itself, while the widget's
        // maximum is never set below the present text, so a longer text already shown is not cut.
        e->setProperty(kLimit, w == 0 ? 32767 : int(w));
        e->setMaxLength(std::max(e->property(kLimit).toInt(), int(e->text().size())));
        return 0;
    // When no limit has been set, the widget's own maximum is the answer.
    case EM_GETLIMITTEXT: return e->property(kLimit).isValid() ? e->property(kLimit).toInt() : e->maxLength();
    case EM_SETPASSWORDCHAR:
        // The password character is kept on the record; the widget only switches between masked
        // and plain echo.
        r->passwordChar = long(w);
        e->setEchoMode(w ? QLineEdit::Password : QLineEdit::Normal);
        return 0;
    case EM_SETREADONLY: e->setReadOnly(w != 0); return 1;
    case EM_CHARFROMPOS: {
        int x = GET_X_LPARAM(l);
        int pos = e->cursorPositionAt(QPoint(x, GET_Y_LPARAM(l)));
        return pos;
    }
    case EM_POSFROMCHAR: {
        QFontMetrics fm(e->font());
        // x is the pixel width of the first w characters plus 2; y is always 0.
        int x = fm.horizontalAdvance(e->text().left(int(w))) + 2;
        return MAKELPARAM(x, 0);
    }
    case EM_GETLINECOUNT: return 1;
    case EM_GETMODIFY: return e->isModified();
    case EM_SETMODIFY: e->setModified(w != 0); return 0;
    case EM_CANUNDO: return e->isUndoAvailable();
    case EM_UNDO: case WM_UNDO: e->undo(); return 1;
    // setText on a QLineEdit clears its undo history; the caret is saved and restored around it so
    // that only the history changes.
    case EM_EMPTYUNDOBUFFER: { QString t = e->text(); int c = e->cursorPosition(); e->setText(t); e->setCursorPosition(c); return 0; }
    case WM_CUT: e->cut(); return 0;
    case WM_COPY: e->copy(); return 0;
    case WM_PASTE: e->paste(); return 0;
    case WM_CLEAR: e->del(); return 0;
    case WM_SETTEXT: {
        // The limit holds for typing only: a text the program sets is shown whole, as on Windows
        // (a stock larger than the field's picture must not lose its last digits).
        const QString t = TextArg(l) ? Q(*TextArg(l)) : QString();
        const int limit = e->property(kLimit).isValid() ? e->property(kLimit).toInt() : e->maxLength();
        // E.g. a limit of 5 and a 7-character text give a maximum of 7.
        e->setMaxLength(std::max(limit, int(t.size())));
        e->setText(t);
        return 1;
    }
    case WM_GETTEXT: if (TextArg(l)) *TextArg(l) = B(e->text()); return 1;
    // The length is counted in B's bytes, as the program counts text.
    case WM_GETTEXTLENGTH: return LRESULT(B(e->text()).size());
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    default: return 0;
    }
}

// The length of a multi-line text as the program counts it: a line break is CR LF.
int TextLength(const QString& t) { return int(t.size() + t.count(QLatin1Char('\n'))); }

// What of t fits in place of the selection under the multi-line edit's limit (EM_LIMITTEXT; none
// when 0): its beginning, never half a line break.
QString Fitting(WindowRecord* r, QPlainTextEdit* e, const QString& t) {
    if (r->textLimit <= 0) return t;
    const QTextCursor c = e->textCursor();
    const QString all = e->toPlainText();
    // kept is the text outside the selection in program units.
    const int kept = TextLength(all) - TextLength(all.mid(c.selectionStart(), c.selectionEnd() - c.selectionStart()));
    int room = r->textLimit - kept, n = 0;
    for (; n < t.size(); ++n) {
        // E.g. a limit of 10 with 6 kept and "ab\ncd" to insert: room starts at 4, a and b bring
        // it to 2, the break to 0, c to -1, so "ab\n" fits.
        room -= t[n] == QLatin1Char('\n') ? 2 : 1;
        if (room < 0) break;
    }
    return t.left(n);
}

// The clipboard's text with its line breaks as the editor keeps them.
QString ClipboardText() {
    QString t = QApplication::clipboard()->text();
    // CR LF is replaced first and lone CRs after, so a Windows break becomes one '\n' rather than
    // two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

LRESULT MultiEditProc(WindowRecord* r, UINT m, WPARAM w, LPARAM l) {
    auto* e = qobject_cast<QPlainTextEdit*>(r->widget.data());
    if (!e) return 0;
    QTextCursor c = e->textCursor();
    auto insert = [&](const QString& t) {
        const QString fit = Fitting(r, e, t);
        // An empty text is still passed on, while a non-empty text of which nothing fits leaves
        // the control untouched.
        if (!fit.isEmpty() || t.isEmpty()) e->insertPlainText(fit);
    };
    switch (m) {
    case WM_CHAR:
        if (ClipboardKey(r, w)) return 0;
        if (w == VK_BACK) QtKey(r, Qt::Key_Backspace, QString());
        else if (w == VK_RETURN) insert(QStringLiteral("\n"));
        else if (w >= 32 || w == VK_TAB) insert(Q(std::string(1, char(w))));
        return 0;
    case WM_KEYDOWN:
        if (int k = QtKeyOf(int(w)); k && (w < '0' || w > 'Z')) QtKey(r, k, QString(), ModsNow());
        return 0;
    // These are document positions, where each line break counts 1, unlike the CR LF of
    // WM_GETTEXT.
    case EM_GETSEL: return MAKELPARAM(c.selectionStart(), c.selectionEnd());
    case EM_SETSEL: {
        // characterCount includes the document's final paragraph separator, hence the minus 1.
        int len = e->document()->characterCount() - 1;
        int a = int(std::intptr_t(w)), b = int(l);
        if (a < 0) { c.clearSelection(); e->setTextCursor(c); return 0; }
        if (b < 0 || b > len) b = len;
        if (a > len) a = len;
        c.setPosition(a);
        // The anchor goes at a and the caret at b, so a b below a selects backwards.
        c.setPosition(b, QTextCursor::KeepAnchor);
        e->setTextCursor(c);
        return 0;
    }
    case EM_REPLACESEL: insert(TextArg(l) ? Q(*TextArg(l)) : QString()); return 0;
    // 0 leaves the text unlimited, because Fitting treats any limit of 0 or less as none.
    case EM_LIMITTEXT: r->textLimit = int(w); return 0;
    case EM_GETLIMITTEXT: return r->textLimit;
    case EM_GETLINECOUNT: return e->document()->blockCount();
    case EM_LINEINDEX: {
        // A negative line means the caret's line.
        int line = int(std::intptr_t(w)) < 0 ? c.blockNumber() : int(w);
        QTextBlock b = e->document()->findBlockByNumber(line);
        // A line past the last gives -1.
        return b.isValid() ? b.position() : -1;
    }
    case EM_LINEFROMCHAR: return e->document()->findBlock(int(w)).blockNumber();
    // A block's length includes its separator, so one is subtracted.
    case EM_LINELENGTH: return e->document()->findBlock(int(w)).length() - 1;
    case EM_LINESCROLL: {
        QScrollBar* vb = e->verticalScrollBar();
        // Only the vertical count in LPARAM is used; a plain text edit's vertical scroll bar
        // counts in lines.
        vb->setValue(vb->value() + int(l));
        return 1;
    }
    case EM_GETFIRSTVISIBLELINE: return e->verticalScrollBar()->value();
    case EM_SCROLLCARET: e->ensureCursorVisible(); return 1;
    case EM_CHARFROMPOS: return e->cursorForPosition(QPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l))).position();
    case EM_SETREADONLY: e->setReadOnly(w != 0); return 1;
    case EM_GETMODIFY: return e->document()->isModified();
    case EM_SETMODIFY: e->document()->setModified(w != 0); return 0;
    case EM_CANUNDO: return e->document()->isUndoAvailable();
    case EM_UNDO: case WM_UNDO: e->undo(); return 1;
    case WM_CUT: e->cut(); return 0;
    case WM_COPY: e->copy(); return 0;
    case WM_PASTE:
        // With a limit the clipboard text goes through Fitting; without one Qt's own paste runs.
        if (r->textLimit > 0) insert(ClipboardText());
        else e->paste();
        return 0;
    // c is the cursor copied before the switch; removing through it edits the document.
    case WM_CLEAR: c.removeSelectedText(); return 0;
    case WM_SETTEXT: e->setPlainText(TextArg(l) ? Q(*TextArg(l)) : QString()); return 1;
    case WM_GETTEXT: {
        // Lines end with CR LF inside the program, as in an edit control.
        if (TextArg(l)) {
            std::string t = B(e->toPlainText()), out;
            for (char ch : t) {
                if (ch == '\n') out += "\r\n";
                else out += ch;
            }
            *TextArg(l) = out;
        }
        return 1;
    }
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
    default: return 0;
    }
}

// Item changes run with signals blocked, so the widget's change signals do not fire for them.
LRESULT ComboProc(WindowRecord* r, UINT m, WPARAM w, LPARAM l) {
    auto* c = qobject_cast<QComboBox*>(r->widget.data());
    if (!c) return 0;
    auto silently = [&](auto f) {
        c->blockSignals(true);
        f();
        c->blockSignals(false);
    };
    switch (m) {
    case CB_ADDSTRING: {
        LRESULT n = c->count();
        silently([&] { c->addItem(TextArg(l) ? Q(*TextArg(l)) : QString()); });
        // The count before adding is the new item's index.
        return n;
    }
    case CB_INSERTSTRING: {
        int at = int(std::intptr_t(w));
        // Out-of-range positions, -1 included, append at the end.
        if (at < 0 || at > c->count()) at = c->count();
        silently([&] { c->insertItem(at, TextArg(l) ? Q(*TextArg(l)) : QString()); });
        return at;
    }
    case CB_DELETESTRING: {
        int at = int(w);
        if (at < 0 || at >= c->count()) return LRESULT(CB_ERR);
        silently([&] { c->removeItem(at); });
        // The count left after removal is returned; an index out of range gives CB_ERR.
        return c->count();
    }
    case CB_RESETCONTENT: silently([&] { c->clear(); }); return 0;
    case CB_GETCOUNT: return c->count();
    case CB_GETCURSEL: return c->currentIndex() < 0 ? LRESULT(-1) : c->currentIndex();
    case CB_SETCURSEL: {
        int at = int(std::intptr_t(w));
        silently([&] { c->setCurrentIndex(at >= 0 && at < c->count() ? at : -1); });
        // An index out of range clears the selection and returns -1.
        return at >= 0 && at < c->count() ? at : -1;
    }
    case CB_GETLBTEXT: {
        int at = int(w);
        if (at < 0 || at >= c->count()) return -1;
        if (TextArg(l)) *TextArg(l) = B(c->itemText(at));
        // The length is given in B's bytes, also when the text is copied out.
        return LRESULT(B(c->itemText(at)).size());
    }
    case CB_GETLBTEXTLEN: {
        int at = int(w);
        return at < 0 || at >= c->count() ? -1 : LRESULT(B(c->itemText(at)).size());
    }
    case CB_FINDSTRING: case CB_FINDSTRINGEXACT: case CB_SELECTSTRING: {
        if (!TextArg(l)) return -1;
        QString t = Q(*TextArg(l));
        int start = int(std::intptr_t(w)) + 1;
        for (int i = 0; i < c->count(); ++i) {
            // The search starts after index w and wraps around, e.g. with 5 items and w = 3 it
            // tries 4, 0, 1, 2, 3; w = -1 starts at 0.
            int k = (start + i) % std::max(c->count(), 1);
            QString it = c->itemText(k);
            // The exact kinds compare whole texts ignoring case; the others match a prefix
            // ignoring case.
            bool hit = m == CB_FINDSTRINGEXACT ? it.compare(t, Qt::CaseInsensitive) == 0
                                               : it.startsWith(t, Qt::CaseInsensitive);
            if (hit) {
                if (m == CB_SELECTSTRING) silently([&] { c->setCurrentIndex(k); });
                return k;
            }
        }
        return -1;
    }
    case CB_LIMITTEXT:
        // 0 means the 32767 default; a list-only combo ignores the limit.
        if (c->lineEdit()) c->lineEdit()->setMaxLength(w == 0 ? 32767 : int(w));
        return 1;
    case CB_GETEDITSEL: {
        QLineEdit* e = c->lineEdit();
        if (!e) return 0;
        int a = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
        int b = e->hasSelectedText() ? a + int(e->selectedText().size()) : a;
        return MAKELPARAM(a, b);
    }
    case CB_SETEDITSEL: {
        QLineEdit* e = c->lineEdit();
        if (!e) return 0;
        // The positions come from LPARAM's low and high words; a negative start deselects and a
        // negative end runs to the text's end.
        int a = GET_X_LPARAM(l), b = GET_Y_LPARAM(l);
        if (a < 0) e->deselect();
        else e->setSelection(a, (b < 0 ? int(e->text().size()) : b) - a);
        return 1;
    }
    case CB_SHOWDROPDOWN:
        if (w) c->showPopup();
        else c->hidePopup();
        return 1;
    case CB_GETDROPPEDSTATE: return c->view() && c->view()->isVisible();
    case WM_SETTEXT:
        // An editable combo takes the text as it is; a list-only one selects the matching item,
        // and a text not in the list gives index -1, which clears the selection.
        if (c->lineEdit()) c->lineEdit()->setText(TextArg(l) ? Q(*TextArg(l)) : QString());
        else if (TextArg(l)) {
            int i = c->findText(Q(*TextArg(l)));
            silently([&] { c->setCurrentIndex(i); });
        }
        return 1;
    case WM_GETTEXT: if (TextArg(l)) *TextArg(l) = B(c->currentText()); return 1;
    case WM_GETTEXTLENGTH: return LRESULT(B(c->currentText()).size());
    case WM_KEYDOWN:
        if (int k = QtKeyOf(int(w)); k && (w < '0' || w > 'Z')) QtKey(r, k, QString(), ModsNow());
        return 0;
    case WM_CHAR:
        // Only editable combos take typed characters; control codes are dropped.
        if (c->lineEdit() && w >= 32) c->lineEdit()->insert(Q(std::string(1, char(w))));
        return 0;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS;
    default: return 0;
    }
}

}  // namespace

// Given a radio button's record, returns the radio handles of its group in child order, the button
// itself included; the list is empty when the button is not among its parent's children.
std::vector<HWND> RadioGroupOf(WindowRecord* r) {
    std::vector<HWND> out;
    std::vector<HWND> kids = ChildrenInOrder(r->parent);
    auto it = std::find(kids.begin(), kids.end(), r->h);
    if (it == kids.end()) return out;
    // The group runs from the last WS_GROUP control before the button to the next one.
    auto first = it;
    while (first != kids.begin() && !(Rec(*first)->style & WS_GROUP)) --first;
    for (auto k = first; k != kids.end(); ++k) {
        WindowRecord* kr = Rec(*k);
        if (k != first && (kr->style & WS_GROUP)) break;
        // Other controls inside the group are skipped without ending it, e.g. Radio1 (WS_GROUP),
        // Radio2, a check box, Radio3, then an edit with WS_GROUP: asking for Radio3 gives Radio1,
        // Radio2 and Radio3.
        if (kr->kind == Kind::Radio) out.push_back(kr->h);
    }
    return out;
}

namespace {

LRESULT ButtonProc(WindowRecord* r, UINT m, WPARAM w, LPARAM l) {
    // b is null for a group box, whose QGroupBox is handled separately.
    auto* b = qobject_cast<QAbstractButton*>(r->widget.data());
    switch (m) {
    // Only checked and unchecked are told apart.
    case BM_GETCHECK: return b && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK: {
        if (!b) return 0;
        // Signals are blocked so that setting the check by message does not emit the button's
        // signals.
        b->blockSignals(true);
        b->setChecked(w == BST_CHECKED);
        b->blockSignals(false);
        // The checked radio button is its group's tab stop; an automatic one clears the others of
        // its group.
        if (r->kind == Kind::Radio) {
            if (w == BST_CHECKED) r->style |= WS_TABSTOP;
            else r->style &= ~DWORD(WS_TABSTOP);
        }
        // A plain BS_RADIOBUTTON leaves its group as it is; an automatic one also takes WS_TABSTOP
        // from the others.
        if (r->kind == Kind::Radio && w == BST_CHECKED && (r->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            for (HWND k : RadioGroupOf(r)) {
                WindowRecord* kr = Rec(k);
                if (kr->h == r->h) continue;
                auto* kb = qobject_cast<QAbstractButton*>(kr->widget.data());
                kb->blockSignals(true);
                kb->setChecked(false);
                kb->blockSignals(false);
                kr->style &= ~DWORD(WS_TABSTOP);
            }
        }
        return 0;
    }
    case BM_CLICK:
        // A disabled button ignores BM_CLICK.
        if (b && b->isEnabled()) b->click();
        return 0;
    case BM_SETSTYLE:
        // Only the type bits are replaced; a push button takes Qt's default flag to match.
        r->style = (r->style & ~DWORD(BS_TYPEMASK)) | DWORD(w & BS_TYPEMASK);
        if (auto* pb = qobject_cast<QPushButton*>(b)) pb->setDefault((w & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        return 0;
    case WM_SETTEXT:
        if (auto* g = qobject_cast<QGroupBox*>(r->widget.data())) g->setTitle(TextArg(l) ? Q(*TextArg(l)) : QString());
        else if (b) b->setText(TextArg(l) ? Q(*TextArg(l)) : QString());
        return 1;
    case WM_GETTEXT:
        if (TextArg(l)) {
            if (auto* g = qobject_cast<QGroupBox*>(r->widget.data())) *TextArg(l) = B(g->title());
            else if (b) *TextArg(l) = B(b->text());
        }
        return 1;
    case WM_GETDLGCODE: {
        DWORD t = r->style & BS_TYPEMASK;
        if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (t == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (t == BS_GROUPBOX) return DLGC_STATIC;
        return DLGC_BUTTON;
    }
    default: return 0;
    }
}

}  // namespace

// Messages handled alike by every kind are answered first; those that break out go to the kind's
// own procedure, which answers 0 to anything it does not know. A handle without a record gives 0.
LRESULT DefaultProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    WindowRecord* r = Rec(h);
    if (!r) return 0;
    // Messages every class treats alike.
    switch (m) {
    case WM_SETFONT:
        if (r->widget && w) r->widget->setFont(FontOfHandle(HFONT(w)));
        // A combo box keeps its present height, at least 1, fixed after the font changes.
        if (r->kind == Kind::Combo && r->widget) r->widget->setFixedHeight(std::max(r->widget->height(), 1));
        return 0;
    case WM_SETTEXT:
        // Surfaces, progress bars and scroll bars keep the text only on the record; a top-level
        // window also shows it as its frame's title.
        if (r->kind == Kind::Surface || r->kind == Kind::Progress || r->kind == Kind::ScrollBar) {
            r->text = TextArg(l) ? *TextArg(l) : std::string();
            if (r->topLevel && r->frame) r->frame->setWindowTitle(Q(r->text));
            return 1;
        }
        if (r->kind == Kind::Static) {
            r->text = TextArg(l) ? *TextArg(l) : std::string();
            if (auto* lb = qobject_cast<QLabel*>(r->widget.data()))
                lb->setText(QLines((r->style & SS_NOPREFIX) ? r->text : StripMnemonic(r->text)));
            return 1;
        }
        break;
    case WM_GETTEXT:
        if (r->kind == Kind::Surface || r->kind == Kind::Progress || r->kind == Kind::ScrollBar || r->kind == Kind::Static) {
            if (TextArg(l)) *TextArg(l) = r->text;
            return 1;
        }
        break;
    case WM_GETTEXTLENGTH:
        if (r->kind == Kind::Surface || r->kind == Kind::Static) return LRESULT(r->text.size());
        break;
    case WM_CLOSE:
        // Only top-level windows close: one with an object is ended through it, one without is
        // destroyed. Child windows ignore WM_CLOSE.
        if (r->topLevel) {
            if (TWindow* obj = r->Object()) obj->End();
            else DestroyWindow(h);
        }
        return 0;
    case WM_ERASEBKGND: {
        // Only surfaces paint a background here, in their object's pane colour or the system
        // window colour when there is no object. The brush is made and deleted on each erase.
        if (r->kind != Kind::Surface) return 1;
        RECT rc = r->Client();
        TWindow* obj = r->Object();
        COLORREF c = obj ? obj->nClrPane : GetSysColor(COLOR_WINDOW);
        HBRUSH br = CreateSolidBrush(c);
        FillRect(HDC(w), &rc, br);
        DeleteObject(br);
        return 1;
    }
    case WM_PAINT:
        // Validating the whole window marks it painted, so it is not asked to paint again.
        ValidateRect(h, nullptr);
        return 0;
    default: break;
    }
    switch (r->kind) {
    case Kind::Edit: return EditProc(r, m, w, l);
    case Kind::MultiEdit: return MultiEditProc(r, m, w, l);
    case Kind::Combo: return ComboProc(r, m, w, l);
    case Kind::Button: case Kind::Check: case Kind::Radio: case Kind::Group: return ButtonProc(r, m, w, l);
    case Kind::Progress: {
        auto* p = qobject_cast<QProgressBar*>(r->widget.data());
        if (!p) return 0;
        switch (m) {
        // The 16-bit bounds come from LPARAM's low and high words, and the old range is returned
        // packed the same way, e.g. an old range of 0..100 as MAKELPARAM(0, 100).
        case PBM_SETRANGE: { int a = p->minimum(), b = p->maximum(); p->setRange(LOWORD(LPARAM(l)), HIWORD(std::uintptr_t(l))); return MAKELPARAM(a, b); }
        case PBM_SETRANGE32: { int a = p->minimum(), b = p->maximum(); p->setRange(int(w), int(l)); return MAKELPARAM(a, b); }
        // A non-zero w asks for the low end.
        case PBM_GETRANGE: return w ? p->minimum() : p->maximum();
        // The position is clamped into the range, and the previous position is returned.
        case PBM_SETPOS: { int prev = p->value(); p->setValue(std::clamp(int(w), p->minimum(), p->maximum())); return prev; }
        case PBM_DELTAPOS: { int prev = p->value(); p->setValue(std::clamp(prev + int(w), p->minimum(), p->maximum())); return prev; }
        case PBM_GETPOS: return p->value();
        default: return 0;
        }
    }
    case Kind::Static:
        return m == WM_GETDLGCODE ? DLGC_STATIC : 0;
    default:
        return 0;
    }
}

}  // namespace kolu::kit
