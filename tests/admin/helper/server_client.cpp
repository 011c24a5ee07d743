// A client copy of the program for the command-file server tests, run in a data folder (the
// current folder) with its own session folder.
//
//   server_client <folder> setview <table> <for text> <key> <unique S|N> <current S|N> <out>
//       opens the table with its index, makes the view through the server, writes "server" or
//       "local" (who built it) and the record numbers in view order to <out>, then makes the
//       same view locally and writes its record numbers on a second line
//   server_client <folder> reindex | updatedb | update
//       sends the command and waits for the server
// Message boxes are answered at once and their texts appended to boxes.txt.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "admin/server.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/expr.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

std::string Walk() {
    std::string out;
    db::WorkArea& a = db::Current();
    for (a.goTop(); !a.eof(); a.skip()) out += std::to_string(a.recNo()) + " ";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || ::chdir(argv[1]) != 0) return 2;
    const std::string mode = argv[2];
    ERRORSYS();
    kolu::kit::SeamScript script;
    INIT$();
    USER();
    int code = 0;
    try {
        if (mode == "setview" && argc == 9) {
            DBOPEN(false, "", argv[3], "", true, false);
            ORDADD(argv[3]);
            const std::string forText = argv[4];
            const Value compiled = forText.empty() ? Value() : db::CompileBlock(forText);
            // The callback counts its calls: the server builds from the text and never calls it.
            long calls = 0;
            const Value counting = compiled.isNil() ? Value() : Value::callback([&](const std::vector<Value>&) {
                ++calls;
                return compiled.call();
            });
            // The condition text the server gets may differ from the callback (a text only it fails on).
            const char* serverText = std::getenv("SERVER_FOR");
            const Value text = serverText ? Value(std::string(serverText)) : (forText.empty() ? Value() : Value(forText));
            const bool unique = argv[6][0] == 'S', current = argv[7][0] == 'S';
            DBSETVIEW(counting, text, argv[5], true, unique, current, false, true);
            std::ofstream out(argv[8]);
            out << (calls == 0 && !compiled.isNil() ? "server" : "local") << "\n" << Walk() << "\n";
            DBCLEARVIEW();
            DBSETVIEW(compiled, text, argv[5], true, unique, current, false, false);
            out << Walk() << "\n";
        } else if (mode == "reindex" && argc == 3) {
            CMDREINDEX();
        } else if (mode == "updatedb" && argc == 3) {
            CMDUPDATEDB();
        } else if (mode == "update" && argc == 3) {
            CMDUPDATE();
        } else {
            code = 2;
        }
    } catch (...) {
        code = 1;
    }
    EXIT$();
    std::ofstream boxes("boxes.txt", std::ios::app);
    for (const kolu::kit::SeamEvent& e : script.shown) boxes << e.text << "\n";
    return code;
}
