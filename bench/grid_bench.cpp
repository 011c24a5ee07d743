// The list grid's cost must not grow with its table: the same grid (25 screen rows) over a table of
// 1,000,000 rows and over one of 100 rows, both with a 40-character key order, once scoped to 100
// keys and once over the whole order. Measured: Stabilize followed by a full paint, a one-row move,
// a page move, and thumb tracking to the middle. Each figure is the best of many runs (the machine
// is shared); each ratio is the big table's time over the small one's (1.0: no growth).
#include <stdlib.h>
#include <unistd.h>

#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_data.h"
#include "core/taso.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/kit_private.h"
#include "runtime/error.h"
#include "ui/wbrowse.h"

using namespace kolu;
namespace db = kolu::db;

namespace {

constexpr int kScreenRows = 25;
constexpr int kRuns = 200;

// Groups of 100 keys share their first 12 characters: a scope on one group holds 100 keys.
std::string KeyOf(int i) {
    char b[48];
    std::snprintf(b, sizeof b, "G%07d-%04d Azienda agricola %08d", i / 100, i % 100, i);
    return b;
}

void MakeTable(const std::string& name, int rows) {
    db::CreateTable(name, {{"NOME", 'C', 40, 0}, {"NOTE", 'C', 20, 0}});
    db::Use(name, "", false, false, false);
    db::WorkArea& a = db::Current();
    for (int i = 0; i < rows; ++i) {
        a.append();
        a.fieldPut(0, Value(KeyOf(i)));
        a.fieldPut(1, Value(std::string("nota ") + std::to_string(i % 997)));
    }
    a.commit();
    db::OrdCondSet(a, "!DELETED()", db::CompileBlock("!DELETED()"), false);
    ORDBUILD(name, "", "NOME", Value());
    DBCLOSE();
}

double Best(const std::function<void()>& prepare, const std::function<void()>& measured) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        prepare();
        const auto t = std::chrono::steady_clock::now();
        measured();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    return best;
}

struct Figures {
    double stabilize = 0, rowMove = 0, pageMove = 0, thumb = 0;
};

// Opens the table in slot 1, scoped to the middle group when asked, and measures a grid over it.
Figures Measure(const std::string& name, bool scoped) {
    db::Select(1);
    DBOPEN(false, "", name, "", true, false);
    ORDADD(name);
    db::WorkArea& a = db::Current();
    if (scoped) {
        const std::string group = KeyOf(int(a.lastRec()) / 2).substr(0, 12);
        db::OrdScope(a, 0, Value(group));
        db::OrdScope(a, 1, Value(group));
    }
    a.goTop();

    TFont font("Arial", 0, -12);
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, font.hFont);
    const int h = GETTEXTHEIGHT(0, dc);
    DeleteDC(dc);
    TDialog::Options o;
    o.lPixel = true;
    o.nBottom = 699;
    o.nRight = 599;
    auto* dlg = new TDialog(o);
    db::WorkArea* area = &a;
    TWBrowse* brw = TWBrowse::New(
        0, 0, 560, kScreenRows * (h + 1) + h + 2,
        Value::callback([area](const std::vector<Value>&) {
            return Value::array({area->fieldGet(0), area->fieldGet(1), ""});
        }),
        {"Nome", "Note", ""}, {330, 150, 0}, dlg);
    TDialog::Activation act;
    act.lModal = false;
    dlg->Activate(act);
    SYSREFRESH();
    if (brw->nRowCount() != kScreenRows) std::fprintf(stderr, "screen rows: %d\n", brw->nRowCount());

    const int count = int(db::OrdKeyCount(a));
    const int middle = std::max(count / 2, 1);
    auto toMiddle = [&] {
        db::OrdKeyGoto(a, uint32_t(middle));
        brw->nRowPos = kScreenRows / 2;
        brw->Stabilize(false);
    };
    Figures f;
    f.stabilize = Best(toMiddle, [&] {
        brw->Stabilize(false);
        InvalidateRect(brw->hWnd, nullptr, false);
        UpdateWindow(brw->hWnd);
    });
    bool down = true;
    f.rowMove = Best([] {}, [&] {
        if (down) brw->GoDown();
        else brw->GoUp();
        down = !down;
    });
    toMiddle();
    down = true;
    f.pageMove = Best([] {}, [&] {
        if (down) brw->PageDown();
        else brw->PageUp();
        down = !down;
    });
    QScrollBar* bar = kolu::kit::Rec(brw->hWnd)->barWidgets[SB_VERT].data();
    f.thumb = Best(
        [&] {
            brw->GoTop();
            bar->blockSignals(true);
            bar->setSliderPosition(1);
            bar->blockSignals(false);
        },
        [&] { bar->setSliderPosition(middle); });
    if (int(db::OrdKeyNo(a)) != middle) std::fprintf(stderr, "thumb: key %u, not %d\n", db::OrdKeyNo(a), middle);
    delete dlg;
    DBCLOSE();
    return f;
}

void Report(const char* what, double big, double small) {
    std::printf("%-34s 1M %8.1f us   100 %8.1f us   ratio %.2f\n", what, big * 1e6, small * 1e6, big / small);
}

}  // namespace

int main() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::StopOnErrors();
    const std::string dir = bench::EnterScratchFolder("grid");
    MakeTable("GRANDE", 1000000);
    MakeTable("PICCOLA", 100);

    // The two tables take turns, three rounds each, so that both see the same load of the machine.
    auto keepBest = [](Figures& best, const Figures& f) {
        best.stabilize = std::min(best.stabilize, f.stabilize);
        best.rowMove = std::min(best.rowMove, f.rowMove);
        best.pageMove = std::min(best.pageMove, f.pageMove);
        best.thumb = std::min(best.thumb, f.thumb);
    };
    for (bool scoped : {true, false}) {
        Figures big{1e9, 1e9, 1e9, 1e9}, small{1e9, 1e9, 1e9, 1e9};
        for (int round = 0; round < 3; ++round) {
            keepBest(big, Measure("GRANDE", scoped));
            keepBest(small, Measure("PICCOLA", scoped));
        }
        std::printf("-- %s\n", scoped ? "scope of 100 keys on each table" : "the whole order");
        Report("Stabilize + full paint (25 rows)", big.stabilize, small.stabilize);
        Report("one-row move", big.rowMove, small.rowMove);
        Report("page move", big.pageMove, small.pageMove);
        Report("thumb tracking to the middle", big.thumb, small.thumb);
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
