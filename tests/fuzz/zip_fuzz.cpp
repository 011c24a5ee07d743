// Any bytes as a backup archive: opening and listing it, naming its entries and inflating the
// small ones must end with a result, never a crash; a bare name never leads out of its folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/ziparch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kolu::ziparch;
    static const std::string path = "/tmp/kolu_fuzz_zip_" + std::to_string(getpid()) + ".zip";
    static const bool cleanup = [] { return std::atexit([] { unlink(path.c_str()); }) == 0; }();
    (void)cleanup;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const auto entries = ListArchive(path);
    if (!entries) return 0;
    std::vector<Extraction> jobs;
    FILE* sink = std::tmpfile();
    for (const Entry& e : *entries) {
        const std::string name = BareName(e.name);
        if (name.find_first_of("\\/:") != std::string::npos || name == ".." || name == ".") std::abort();
        if (e.size <= (1u << 20) && sink && jobs.size() < 4) jobs.push_back({e.index, e.size, e.crc, fileno(sink)});
    }
    ExtractEntries(path, jobs, std::string("pw"));
    if (sink) std::fclose(sink);
    return 0;
}
