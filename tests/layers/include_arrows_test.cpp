// The layers depend one way: every #include under src/ points at the file's own layer or at one
// below it, never up or across. The table below is the whole rule; a new folder under src/ must
// be added to it before its files pass.
//
//   runtime <- os <- {engine, kit} <- ui <- core <- {records, report} <- admin <- app
//
// The run time, the operating-system layer and the engine include no Qt header.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What each layer may include besides itself.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"runtime", {}},
    {"os", {"runtime"}},
    {"engine", {"os", "runtime"}},
    {"kit", {"os", "runtime"}},
    {"ui", {"engine", "kit", "os", "runtime"}},
    {"core", {"ui", "engine", "kit", "os", "runtime"}},
    {"records", {"core", "ui", "engine", "kit", "os", "runtime"}},
    {"report", {"core", "ui", "engine", "kit", "os", "runtime"}},
    {"admin", {"core", "ui", "engine", "kit", "os", "runtime"}},
    {"app", {"admin", "records", "report", "core", "ui", "engine", "kit", "os", "runtime"}},
};

const std::set<std::string> kWithoutQt = {"runtime", "os", "engine"};

// The layer of a path relative to src/ ("platform/kit/dc.h" is kit), "" for none.
std::string LayerOf(const std::string& rel) {
    const fs::path p(rel);
    auto it = p.begin();
    if (it == p.end()) return {};
    std::string first = it->string();
    if (first == "platform" && ++it != p.end()) first = it->string();
    return first;
}

struct Include {
    std::string file;  // relative to src/
    int line;
    std::string target;  // as written
    bool system;         // <...>
};

std::vector<Include> IncludesUnder(const fs::path& src) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> all;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(e.path());
        std::string text;
        int n = 0;
        while (std::getline(in, text)) {
            ++n;
            std::smatch m;
            if (std::regex_search(text, m, kInclude))
                all.push_back({fs::relative(e.path(), src).generic_string(), n, m[2].str(), m[1].str() == "<"});
        }
    }
    return all;
}

// Every include that breaks the rule, as "file:line -> target (why)".
std::vector<std::string> Violations(const fs::path& src) {
    std::vector<std::string> bad;
    for (const Include& inc : IncludesUnder(src)) {
        const std::string from = LayerOf(inc.file);
        const std::string where = inc.file + ":" + std::to_string(inc.line) + " -> " + inc.target;
        if (!kAllowed.count(from)) {
            bad.push_back(where + " (the file's folder is no layer)");
            continue;
        }
        if (inc.system) {
            if (kWithoutQt.count(from) && inc.target.rfind("Q", 0) == 0) bad.push_back(where + " (Qt below the kit)");
            continue;
        }
        // A bare name is a file of the same folder.
        if (inc.target.find('/') == std::string::npos) continue;
        const std::string to = LayerOf(inc.target);
        if (to == from || kAllowed.at(from).count(to)) continue;
        bad.push_back(where + (kAllowed.count(to) ? " (up or across)" : " (no such layer)"));
    }
    return bad;
}

// Within a folder the modules (a header with its source) depend one way too: every cycle of
// includes between two or more of them, as "a -> b -> a", each named once from its least name.
std::vector<std::string> ModuleLoops(const fs::path& src) {
    std::map<std::string, std::set<std::string>> arrows;
    auto module = [](const std::string& rel) { return fs::path(rel).replace_extension().generic_string(); };
    for (const Include& inc : IncludesUnder(src)) {
        if (inc.system || inc.target.find('/') == std::string::npos) continue;
        const std::string from = module(inc.file), to = module(inc.target);
        if (from != to && LayerOf(inc.file) == LayerOf(inc.target)) arrows[from].insert(to);
    }
    std::set<std::string> loops;
    std::vector<std::string> path;
    std::set<std::string> onPath, done;
    std::function<void(const std::string&)> walk = [&](const std::string& m) {
        path.push_back(m);
        onPath.insert(m);
        for (const std::string& next : arrows[m]) {
            if (onPath.count(next)) {
                std::vector<std::string> loop(std::find(path.begin(), path.end(), next), path.end());
                std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
                std::string text;
                for (const std::string& x : loop) text += x + " -> ";
                loops.insert(text + loop.front());
            } else if (!done.count(next)) {
                walk(next);
            }
        }
        onPath.erase(m);
        done.insert(m);
        path.pop_back();
    };
    for (const auto& [m, unused] : arrows)
        if (!done.count(m)) walk(m);
    return {loops.begin(), loops.end()};
}

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

}  // namespace

TEST(Layers, EveryIncludeUnderSrcPointsDownOrWithin) {
    const std::vector<std::string> bad = Violations(KOLU_SOURCE_DIR);
    EXPECT_TRUE(bad.empty()) << Joined(bad);
    // The walk did find the tree.
    EXPECT_GT(IncludesUnder(KOLU_SOURCE_DIR).size(), 500u);
}

TEST(Layers, ModulesOfAFolderIncludeEachOtherOneWay) {
    // The folders whose modules form no loop, and keep it so. Still looping: kit (its window and its
    // controls, bars and device contexts) and core (the start-up and the scratch and file helpers,
    // through the library's one header taso.h).
    const std::set<std::string> kOneWay = {"runtime", "os", "engine", "ui", "records", "report", "admin", "app"};
    std::vector<std::string> loops;
    for (const std::string& loop : ModuleLoops(KOLU_SOURCE_DIR))
        if (kOneWay.count(LayerOf(loop))) loops.push_back(loop);
    EXPECT_TRUE(loops.empty()) << Joined(loops);
}

TEST(Layers, ArrowsUpAcrossAndOutOfTheTableAreNamed) {
    const fs::path root = fs::temp_directory_path() / ("kolu_layers_" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto put = [&](const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    };
    put("ui/a.cpp", "#include \"ui/a.h\"\n#include \"platform/kit/dc.h\"\n  #  include \"core/taso.h\"\n");
    put("admin/b.cpp", "#include \"records/manutenz.h\"\n#include \"core/taso.h\"\n#include \"b.h\"\n");
    put("engine/c.cpp", "#include <QString>\n#include <string>\n#include \"runtime/value.h\"\n");
    put("tools/d.cpp", "#include <string>\n");
    put("app/e.cpp", "#include \"admin/salva.h\"\n#include \"platform/gui/x.h\"\n");
    // A header and a source of another module that include each other, and a longer ring.
    put("records/lib.h", "#include \"records/forms.h\"\n");
    put("records/forms.cpp", "#include \"records/lib.h\"\n");
    put("platform/kit/x.h", "#include \"platform/kit/y.h\"\n");
    put("platform/kit/y.cpp", "#include \"platform/kit/z.h\"\n");
    put("platform/kit/z.h", "#include \"platform/kit/x.h\"\n#include \"runtime/value.h\"\n");
    EXPECT_EQ(ModuleLoops(root), (std::vector<std::string>{"platform/kit/x -> platform/kit/y -> platform/kit/z -> platform/kit/x",
                                                           "records/forms -> records/lib -> records/forms"}));
    std::vector<std::string> bad = Violations(root);
    std::sort(bad.begin(), bad.end());
    EXPECT_EQ(bad, (std::vector<std::string>{
                       "admin/b.cpp:1 -> records/manutenz.h (up or across)",
                       "app/e.cpp:2 -> platform/gui/x.h (no such layer)",
                       "engine/c.cpp:1 -> QString (Qt below the kit)",
                       "tools/d.cpp:1 -> string (the file's folder is no layer)",
                       "ui/a.cpp:3 -> core/taso.h (up or across)",
                   }));
    fs::remove_all(root);
}
