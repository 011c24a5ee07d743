// A question asked while a wait box stands, on a real X server. The main window "Principale" has
// the buttons Conta (prints "conta") and Fine (ends the program); the form "Lavoro" in front of it
// has Avvia, which opens the wait box over the form (prints "waiting <title of the window it
// disabled>"), waits for SIGUSR1, then asks a question as an error handler inside the work would
// (prints "question", then "answer <button id>") and closes the wait box ("wait over"). Prints
// "ready" once both windows are shown.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "core/taso.h"
#include "core/tmsgbox.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/resources.h"
#include "platform/kit/seam.h"
#include "platform/kit/window.h"

using kolu::Value;

namespace {

volatile std::sig_atomic_t g_go = 0;

void OnGo(int) { g_go = 1; }

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

Value Action(std::function<void()> f) {
    return Value::callback([f = std::move(f)](const std::vector<Value>&) {
        f();
        return Value();
    });
}

}  // namespace

int main() {
    struct sigaction sa {};
    sa.sa_handler = OnGo;
    sigaction(SIGUSR1, &sa, nullptr);
    kolu::kit::AddResource("LAVORO", "RC",
                           "LAVORO DIALOG 0, 0, 140, 50\n"
                           "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME\n"
                           "CAPTION \"Lavoro\"\n"
                           "FONT 8, \"MS Sans Serif\"\n"
                           "BEGIN\n"
                           " PUSHBUTTON \"&Avvia\", 201, 45, 18, 50, 15\n"
                           "END\n");
    TWindow::Options o;
    o.lPixel = true;
    o.nTop = 20;
    o.nLeft = 20;
    o.nBottom = 420;
    o.nRight = 720;
    o.cTitle = "Principale";
    TWindow* main = TWindow::New(o);
    TButton::New(20, 20, "&Conta", main, Action([] { Say("conta"); }), 80, 24);
    TButton::New(20, 120, "&Fine", main, Action([main] { main->End(); }), 80, 24);
    TDialog* work = nullptr;
    main->Activate("NORMAL", Action([&] {
        work = TDialog::New("", "LAVORO");
        TButton::ReDefine(201, Action([&] {
                              POPMSG("Verifica archivi in corso...");
                              const TMsgBox* box = kolu::OpenMsgBox();
                              Say("waiting " + (box && box->hWnd ? GetWindowText(box->hWnd) : std::string("-")));
                              STOPUNTIL([] { return g_go != 0; });
                              Say("question");
                              const int answer = MessageBox(GetActiveWindow(), "Errore durante la verifica.\r\nContinuo?",
                                                            "Attenzione", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
                              Say("answer " + std::to_string(answer));
                              POPMSG();
                              Say("wait over");
                          }),
                          work);
        TDialog::Activation a;
        a.lModal = false;
        a.lCentered = true;  // clear of the main window's buttons
        a.bStart = Action([] { Say("ready"); });
        work->Activate(a);
    }));
    delete work;
    delete main;
    return 0;
}
