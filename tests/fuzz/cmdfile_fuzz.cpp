// Any bytes as a command file for the server: the reader must give a request or a reason, never
// crash, and a request it accepts holds only bare file names and slots in range.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/cmdfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kolu_fuzz_cmdfile_" + std::to_string(getpid()) + ".INI";
    static const bool cleanup = [] { return std::atexit([] { unlink(path.c_str()); }) == 0; }();
    (void)cleanup;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string why;
    const auto r = kolu::ReadCommandFile(path, &why);
    if (!r) {
        if (why.empty()) std::abort();
        return 0;
    }
    for (const kolu::ViewSlot& s : r->slots) {
        if (s.slot < 1 || s.slot > 65533) std::abort();
        if (kolu::BareFileName(s.table) != s.table || s.table.find_first_of("\\/") != std::string::npos) std::abort();
        for (const std::string& i : s.indexes)
            if (i.empty() || i.find_first_of("\\/") != std::string::npos) std::abort();
    }
    return 0;
}
