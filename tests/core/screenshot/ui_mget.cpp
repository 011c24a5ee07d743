// Two multi-line fields on a real X server: 101 unlimited, 102 limited to 3 characters. Prints
// "ready" once shown, "text <id> [<text>]" after every change a field reports, and each field's value
// ("value <id> [<text>]") when the dialog closes; line breaks show as "|". Ends when the
// scenario ends it.
#include <cstdio>

#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/resources.h"
#include "runtime/cp1252.h"
#include "ui/bind.h"
#include "ui/mget.h"

using kolu::Value;

namespace {

// Keeps each field on one output line: "\n" becomes "|" and "\r" is dropped, so "ab\r\ncd" prints
// as "ab|cd". The result is converted to UTF-8.
std::string Shown(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '|';
        else if (ch != '\r') out += ch;
    }
    return kolu::Cp1252ToUtf8(out);
}

}  // namespace

int main() {
    kolu::kit::AddResource("NOTE", "RC",
                           "NOTE DIALOG 0, 0, 220, 130\n"
                           "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME\n"
                           "CAPTION \"Note\"\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           " EDITTEXT 101, 10, 10, 200, 45, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL\n"
                           " EDITTEXT 102, 10, 65, 200, 30, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL\n"
                           " PUSHBUTTON \"&Chiudi\", 201, 10, 105, 40, 15\n"
                           "END\n");
    TDialog* dlg = TDialog::New("", "NOTE");
    Value cFree = std::string(), cShort = std::string();
    TMultiGet* fields[2] = {nullptr, nullptr};
    // Captures the array by reference, so fields[k] is read only when the callback runs, after
    // ReDefine has filled it. It prints the control's window text, not the bound value.
    auto said = [&fields](int k) {
        return Value::callback([&fields, k](const std::vector<Value>&) {
            std::printf("text %d [%s]\n", 101 + k, Shown(GetWindowText(fields[k]->hWnd)).c_str());
            std::fflush(stdout);
            return Value();
        });
    };
    // The trailing 0 leaves 101 unlimited; 102 below passes 3 to hold it to three characters.
    fields[0] = TMultiGet::ReDefine(101, kolu::Bind(cFree), dlg, 0, {}, {}, nullptr, nullptr, "", false, {}, false, {},
                                    said(0), 0);
    fields[1] = TMultiGet::ReDefine(102, kolu::Bind(cShort), dlg, 0, {}, {}, nullptr, nullptr, "", false, {}, false,
                                    {}, said(1), 3);
    TButton::ReDefine(201, Value::callback([&](const std::vector<Value>&) {
                          dlg->End(1);
                          return Value();
                      }),
                      dlg);
    TDialog::Activation act;
    act.lCentered = true;
    act.bStart = Value::callback([](const std::vector<Value>&) {
        std::printf("ready\n");
        std::fflush(stdout);
        return Value();
    });
    dlg->Activate(act);
    // Printed from the bound strings after Activate returns, so these show what the fields handed
    // back rather than what the controls last showed.
    std::printf("value 101 [%s]\nvalue 102 [%s]\n", Shown(cFree.text()).c_str(), Shown(cShort.text()).c_str());
    std::fflush(stdout);
    delete dlg;
    return 0;
}
