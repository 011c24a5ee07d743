// Prints one page through the system's printer list to a CUPS queue, as the program would:
//   cups_print <queue> <document title>
// Exit 0 when the queue was listed as "CUPS,<queue>" and the page was sent; else a message and 1.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "core/errorsys.h"
#include "platform/kit/font.h"
#include "platform/kit/printer.h"
#include "platform/kit/seam.h"
#include "report/printer.h"
#include "report/printtxt.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string queue = argv[1], title = argv[2];
    ERRORSYS();
    kolu::kit::SeamScript quiet;
    const std::vector<std::string> names = ADEVNAMES();
    if (std::find(names.begin(), names.end(), queue) == names.end()) {
        std::fprintf(stderr, "the queue %s is not among the printers\n", queue.c_str());
        return 1;
    }
    const std::string entry = GETPROFSTRING("Devices", queue, "");
    if (entry != "CUPS," + queue) {
        std::fprintf(stderr, "the queue's entry reads \"%s\"\n", entry.c_str());
        return 1;
    }
    std::unique_ptr<TPrinter> p(TPrinter::New(title, false, false, queue));
    if (!p->hDC) {
        std::fprintf(stderr, "the queue could not be opened\n");
        return 1;
    }
    std::unique_ptr<TFont> f(DeviceFont(p->hDC, "Arial", 10));
    p->StartPage();
    PRINTTXT({"PAGINA DI PROVA CUPS"}, {}, false, {}, false, p.get(), f.get());
    p->EndPage();
    p->End();
    for (const kolu::kit::SeamEvent& e : quiet.shown)
        if (e.kind == "messagebox") {
            std::fprintf(stderr, "a message box: %s\n", e.text.c_str());
            return 1;
        }
    std::puts("sent");
    return 0;
}
