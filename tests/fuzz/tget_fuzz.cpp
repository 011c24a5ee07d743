// Random keys and pastes into an entry field of each picture the forms use, typed through the kit
// as a keyboard sends them. Whatever is typed, nothing crashes, the value keeps its type, and a
// value that does not fit (a number too large for its picture, an impossible date on screen) is
// flagged by BadNumber or BadDate and never passes the form's validation.
//
// Input: byte 0 picks the picture, byte 1 the starting value, every further byte one action.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/tasoform.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/resources.h"
#include "platform/kit/seam.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/tget.h"

using kolu::Value;

namespace {

// Byte 0 picks one of these ten pictures by data[0] % 10; "@!" gets a character value, the empty
// picture a date, and every other picture a number.
const char* const kPictures[] = {"@!",       "@E 999,999.99", "@E 99,999.99", "@E 9,999.99", "@E 999.99",
                                 "@E 9,999", "@E 999",        "99",           "@9",          ""};
// A byte below 200 types kTyped[b % 22], since sizeof also counts the closing NUL; for example
// byte 23 types '1'.
const char kTyped[] = "0123456789,.-/ aZtTfFx";

// Created once in LLVMFuzzerInitialize and kept for every run; its shown list is cleared around
// each validation.
kolu::kit::SeamScript* g_script = nullptr;

// sendEvent delivers press and release at once, so the widget has handled both before Press
// returns.
void Press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString()) {
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(w, &up);
}

// Upper-case letters add Shift to the same key as their lower case, and the event text always
// carries the character itself.
void TypeChar(QWidget* w, char c) {
    int key = Qt::Key_unknown;
    if (c >= '0' && c <= '9') key = Qt::Key_0 + (c - '0');
    else if (c >= 'a' && c <= 'z') key = Qt::Key_A + (c - 'a');
    else if (c >= 'A' && c <= 'Z') key = Qt::Key_A + (c - 'A');
    else if (c == ',') key = Qt::Key_Comma;
    else if (c == '.') key = Qt::Key_Period;
    else if (c == '-') key = Qt::Key_Minus;
    else if (c == '/') key = Qt::Key_Slash;
    else if (c == ' ') key = Qt::Key_Space;
    Press(w, key, (c >= 'A' && c <= 'Z') ? Qt::ShiftModifier : Qt::NoModifier, QString(QLatin1Char(c)));
}

// Aborting makes the fuzzer keep the current input as a crash.
void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_tget: %s\n", what);
    std::abort();
}

}  // namespace

// Runs once before any input; the offscreen platform must be set before EnsureApp creates the
// application.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform's notes on every dialog shown would drown the fuzzer's output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        // Only fatal messages reach stderr; all others are dropped.
        if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
    });
    kolu::kit::EnsureApp();
    kolu::SetDateFormat("dd/mm/yy");
    kolu::SetEpoch(1980);
    // Field 101 gets the fuzzed picture; field 102 is a plain five-character field that focus
    // moves to so 101 is left and stored.
    kolu::kit::AddResource("FUZZGET", "RC",
                           "FUZZGET DIALOG 0, 0, 200, 60\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           "  EDITTEXT 101, 10, 10, 100, 13, ES_AUTOHSCROLL\n"
                           "  EDITTEXT 102, 10, 30, 100, 13, ES_AUTOHSCROLL\n"
                           "END\n");
    g_script = new kolu::kit::SeamScript;  // message boxes take their default button
    g_script->beepSounds = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Fewer than two bytes cannot pick both the picture and the starting value.
    if (size < 2) return 0;
    const std::string pic = kPictures[data[0] % std::size(kPictures)];
    Value var;
    // With data[1] = 7: "@!" gets 8 spaces, a date picture gets 2007-08-08 (odd byte), a number
    // picture gets 7 * 37.25 - 1000 = -739.25.
    if (pic == "@!") var = Value(PADR("", 1 + data[1] % 30));
    else if (pic.empty()) var = Value(data[1] & 1 ? MakeDate(2000 + data[1] % 50, 1 + data[1] % 12, 1 + data[1] % 28)
                                                  : kolu::Date{});
    else var = Value(double(data[1]) * 37.25 - 1000);
    // Kept so the type can be checked after all the typing.
    const kolu::Type type = var.type();
    Value other = PADR("", 5);

    std::unique_ptr<TDialog> dlg(TDialog::New("Fuzz", "FUZZGET"));
    TGet* g = TGet::ReDefine(101, kolu::Bind(var), dlg.get(), 0, pic);
    TGet* g2 = TGet::ReDefine(102, kolu::Bind(other), dlg.get());
    TDialog::Activation a;
    a.lModal = false;
    // Non-modal, so Activate returns and the loop below can drive the dialog.
    dlg->Activate(a);
    ::SetFocus(g->hWnd);
    QWidget* w = kolu::kit::Widget(g->hWnd);
    // Stops early if the widget or the field's window has gone.
    for (size_t i = 2; i < size && w && g->hWnd; ++i) {
        const uint8_t b = data[i];
        if (b < 200) {
            TypeChar(w, kTyped[b % (sizeof kTyped - 1)]);
            continue;
        }
        switch (b) {
        case 200: Press(w, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")); break;
        case 201: Press(w, Qt::Key_Delete); break;
        case 202: Press(w, Qt::Key_Left); break;
        case 203: Press(w, Qt::Key_Right); break;
        case 204: Press(w, Qt::Key_Home); break;
        case 205: Press(w, Qt::Key_End); break;
        case 206: {
            // Paste a few of the following bytes as text.
            std::string t;
            // Up to the next 8 bytes become the pasted text; i is not moved past them, so they are
            // still read as actions afterwards.
            for (size_t k = i + 1; k < size && k <= i + 8; ++k) t += kTyped[data[k] % (sizeof kTyped - 1)];
            QApplication::clipboard()->setText(QString::fromLatin1(t.c_str()));
            Press(w, Qt::Key_V, Qt::ControlModifier);
            break;
        }
        case 207: Press(w, Qt::Key_X, Qt::ControlModifier); break;
        case 208: Press(w, Qt::Key_C, Qt::ControlModifier); break;
        case 209:
            // Selection ends run 0 to 15; i moves by 2 even when those bytes are missing, which
            // ends the loop.
            if (i + 2 < size) g->SetSel(data[i + 1] % 16, data[i + 2] % 16);
            i += 2;
            break;
        // Focus out and back makes the field store its text as it would on leaving.
        case 210:
            ::SetFocus(g2->hWnd);
            ::SetFocus(g->hWnd);
            break;
        case 211: SendMessage(g->hWnd, WM_CLEAR, 0, 0); break;
        // Flipped here and put back to true at the end of each run, so every input starts the
        // same.
        case 212: TGet::lMinus = !TGet::lMinus; break;
        // Bytes 213 to 255 select the whole text.
        default: g->SetSel(0, -1); break;
        }
    }
    if (g->hWnd) ::SetFocus(g2->hWnd);  // leaving the field stores it
    if (!g->hWnd) Fail("the field lost its window");
    if (var.type() != type) Fail("the value changed its type");

    // A number that does not fit its picture is shown by TRANSFORM as starting with '*'.
    const bool tooLarge = type == kolu::Type::Number && TRANSFORM(var, g->cPicture).rfind('*', 0) == 0;
    const std::string shown = GetWindowText(g->hWnd);
    // A date shown as the blank mask or as nothing counts as empty, not as impossible.
    const bool badDate = type == kolu::Type::Date && !shown.empty() && shown != "  /  /  " && CTOD(shown).empty();
    if (tooLarge && !g->BadNumber()) Fail("a number too large is not flagged");
    if (badDate && !g->BadDate()) Fail("an impossible date is not flagged");
    // Any date that is not impossible must read back as exactly the stored value.
    if (type == kolu::Type::Date && !badDate && !(CTOD(shown) == var.date())) Fail("the shown date is not the value");
    g_script->shown.clear();
    dlg->Cargo = Value(1);
    const bool passed = __VALID(dlg.get(), true);
    if (passed && (tooLarge || badDate)) Fail("a value that does not fit passed the validation");
    dlg->Cargo = Value();
    dlg->End();
    SYSREFRESH();
    dlg.reset();
    // Flushing the deferred deletes frees the dialog's widgets before the next input arrives.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_script->shown.clear();
    TGet::lMinus = true;
    return 0;
}
