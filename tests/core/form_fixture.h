// Shared by the form tests: a test template with one field of each kind, two-digit years while a
// test runs, and typing into a real field through the kit (Qt key events, as a keyboard sends them).
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>

#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/resources.h"
#include "runtime/settings.h"

namespace formtest {

// FORMPROVA: 101 amount, 102 date, 103 text, 104 logical, 105 password, 106 combo box,
// 107 multi-line, 201 confirm, 202 cancel.
inline void AddTemplates() {
    static bool done = false;
    if (done) return;
    done = true;
    kolu::kit::AddResource("FORMPROVA", "RC",
                           "FORMPROVA DIALOG 0, 0, 220, 200\n"
                           "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           "  LTEXT \"Importo:\", -1, 10, 11, 40, 10\n"
                           "  EDITTEXT 101, 55, 10, 60, 13, ES_RIGHT | ES_AUTOHSCROLL\n"
                           "  EDITTEXT 102, 55, 30, 45, 13, ES_AUTOHSCROLL\n"
                           "  EDITTEXT 103, 55, 50, 100, 13, ES_AUTOHSCROLL\n"
                           "  EDITTEXT 104, 55, 70, 15, 13, ES_AUTOHSCROLL\n"
                           "  EDITTEXT 105, 55, 90, 100, 13, ES_AUTOHSCROLL\n"
                           "  CONTROL \"\", 106, \"COMBOBOX\", 0x50210003, 55, 110, 120, 60\n"
                           "  EDITTEXT 107, 55, 130, 150, 30, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL\n"
                           "  PUSHBUTTON \"&Conferma\", 201, 10, 175, 40, 15\n"
                           "  PUSHBUTTON \"&Annulla\", 202, 55, 175, 40, 15\n"
                           "END\n");
}

// dd/mm/yy with the epoch 1980, as the running program has them.
struct TwoDigitYears {
    std::string format = kolu::DateFormat();
    int epoch = kolu::Epoch();
    TwoDigitYears() {
        kolu::SetDateFormat("dd/mm/yy");
        kolu::SetEpoch(1980);
    }
    ~TwoDigitYears() {
        kolu::SetDateFormat(format);
        kolu::SetEpoch(epoch);
    }
};

inline QWidget* W(const TWindow* o) { return kolu::kit::Widget(o->hWnd); }

// Gives the control the keyboard focus and lets the focus events arrive.
inline void Focus(TWindow* o) {
    ::SetFocus(o->hWnd);
    SYSREFRESH();
}

// Types each character as a key press on the control's widget.
inline void Type(TWindow* o, const std::string& keys) {
    for (char ch : keys) QTest::keyClick(W(o), ch);
    SYSREFRESH();
}

inline void Key(TWindow* o, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(W(o), k, mods);
    SYSREFRESH();
}

// The selection of an edit control: {start, end}.
inline std::pair<int, int> Sel(const TWindow* o) {
    const auto s = std::uintptr_t(SendMessage(o->hWnd, EM_GETSEL, 0, 0));
    return {LOWORD(s), HIWORD(s)};
}

}  // namespace formtest
