// The kit's window table must not grow with the windows a session has opened and closed: looking
// up a dialog's controls (GetDlgItem) after 20,000 windows must cost what it costs after 10 (goal:
// ratio 1.20 or less). Each figure is the best of many runs (the machine is shared).
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/kit/kit_private.h"

namespace kit = kolu::kit;

namespace {

constexpr int kControls = 12;  // a dialog's controls, ids 101 to 112
constexpr int kRuns = 300;
constexpr int kRounds = 200;  // lookups of every control in one run

int g_opened = 0;

// A form as the program opens one: a top-level window owned by the main window, with a control.
void OpenAndClose(HWND owner) {
    HWND form = kit::NewWindow("TWINDOW", WS_OVERLAPPEDWINDOW, 0, owner, QRect(10, 10, 300, 200), "Scheda", true);
    kit::NewWindow("EDIT", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 101, form, QRect(5, 5, 100, 20), "", false);
    g_opened += 2;
    DestroyWindow(form);
}

void OpenAndCloseUntil(HWND owner, int opened) {
    while (g_opened < opened) {
        OpenAndClose(owner);
        // The widgets go when the loop runs, as they do between a user's actions.
        if (g_opened % 200 == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Seconds per lookup, best of kRuns.
double LookupCost(HWND dialog) {
    double best = 1e9;
    long found = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto t = std::chrono::steady_clock::now();
        for (int round = 0; round < kRounds; ++round)
            for (int id = 101; id <= 100 + kControls; ++id) found += GetDlgItem(dialog, id) != 0;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    if (found != long(kRuns) * kRounds * kControls) {
        std::fprintf(stderr, "GetDlgItem missed a control\n");
        std::exit(1);
    }
    return best / (kRounds * kControls);
}

long ResidentKiB() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * 4;
}

}  // namespace

int main() {
    kit::EnsureApp();
    HWND main = kit::NewWindow("TWINDOW", WS_OVERLAPPEDWINDOW, 0, 0, QRect(0, 0, 800, 600), "KOLU", true);
    HWND dialog = kit::NewWindow("#32770", WS_POPUP | WS_CAPTION, 0, main, QRect(50, 50, 400, 300), "Dialogo", true, true);
    for (int i = 0; i < kControls; ++i)
        kit::NewWindow(i % 2 ? "EDIT" : "STATIC", WS_CHILD | WS_VISIBLE, 101 + i, dialog, QRect(10, 10 + 22 * i, 150, 20),
                       "", false);
    const size_t live = kit::WindowCount();

    OpenAndCloseUntil(main, 10);
    const double few = LookupCost(dialog);
    const long kibFew = ResidentKiB();
    OpenAndCloseUntil(main, 20000);
    const double many = LookupCost(dialog);
    const long kibMany = ResidentKiB();

    std::printf("GetDlgItem after %6d windows opened and closed  %8.3f us\n", 10, few * 1e6);
    std::printf("GetDlgItem after %6d windows opened and closed  %8.3f us   ratio %5.2f (goal 1.20 or less)\n",
                g_opened, many * 1e6, many / few);
    std::printf("window records alive: %zu before, %zu after; resident memory grew %ld KiB (%.3f KiB a window)\n", live,
                kit::WindowCount(), kibMany - kibFew, double(kibMany - kibFew) / (g_opened - 10));
    DestroyWindow(main);
    return 0;
}
