// Shared by the report tests: a scratch data folder mapped as drive C: with a session folder, the
// error handler, a scripted seam, the PDF printer as the only printer, and readers of the recorded
// pages and of PDF files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/kit/printer.h"
#include "platform/kit/seam.h"
#include "platform/kit/wmf.h"
#include "platform/os/path.h"
#include "report/printtxt.h"
#include "runtime/error.h"
#include "runtime/settings.h"

namespace reporttest {

namespace fs = std::filesystem;

inline std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A recorded page read back: its texts in order, with where each was drawn.
struct PageText {
    std::string text;
    int x = 0, y = 0;   // the point given, or the current position under TA_UPDATECP
    int align = 0;
};
inline std::vector<PageText> Texts(const std::string& hostPath) {
    kolu::wmf::Metafile m;
    std::string why;
    std::vector<PageText> out;
    if (!kolu::wmf::Parse(Slurp(hostPath), &m, &why)) {
        ADD_FAILURE() << hostPath << ": " << why;
        return out;
    }
    int align = 0, cx = 0, cy = 0;
    for (const auto& op : m.ops) {
        if (op.fn == kolu::wmf::META_SETTEXTALIGN) align = op.a[0];
        if (op.fn == kolu::wmf::META_MOVETO) {
            cx = op.a[1];
            cy = op.a[0];
        }
        if (op.fn == kolu::wmf::META_EXTTEXTOUT || op.fn == kolu::wmf::META_TEXTOUT) {
            const bool cp = align & 1;
            const int x = op.fn == kolu::wmf::META_EXTTEXTOUT ? op.a[1] : op.a[1];
            const int y = op.a[0];
            out.push_back(PageText{op.text, cp ? cx : x, cp ? cy : y, align});
        }
    }
    return out;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kolu_report_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        oldCwd = fs::current_path();
        kolu::os::SetDriveMap("C=" + dir);
        fs::current_path(dir);
        handler.install(DEFERROR);
        fs::create_directories(dir + "/SESS");
        oldTemp = ACS_TEMP;
        ACS_TEMP = "C:\\SESS\\";
        kolu::kit::SetTestPrinters(std::vector<kolu::kit::TestPrinter>{});
        kolu::kit::ResetCurrentPrinter();
        SETPROW(0);
        PFEED(1);
    }
    void TearDown() override {
        kolu::db::CloseAll();
        ACS_TEMP = oldTemp;
        kolu::kit::SetTestPrinters(std::nullopt);
        kolu::kit::ResetCurrentPrinter();
        fs::current_path(oldCwd);
        kolu::os::SetDriveMap("");
        fs::remove_all(dir);
    }
    // The host path of a page file of the session folder.
    std::string Page(int n) const { return dir + "/SESS/\x7f" + std::to_string(n) + ".WMF"; }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> b;
        for (const auto& e : script.shown)
            if (e.kind == "messagebox") b.push_back(e.text);
        return b;
    }
    static int PdfPages(const std::string& pdf) {
        return std::atoi(Shell("pdfinfo '" + pdf + "' 2>/dev/null | awk '/^Pages:/ {print $2}'").c_str());
    }

    kolu::kit::SeamScript script;
    std::string dir, oldTemp;
    fs::path oldCwd;
    kolu::ErrorHandlerScope handler;
};

}  // namespace reporttest
