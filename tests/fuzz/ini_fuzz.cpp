// Any bytes as a command file: reading its sections, key names and values must end with a result,
// never a crash, and the lists must always end with their double NUL inside the buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kolu::os;
    static const std::string path = "/tmp/kolu_fuzz_ini_" + std::to_string(getpid()) + ".INI";
    static const bool cleanup = [] { return std::atexit([] { unlink(path.c_str()); }) == 0; }();
    (void)cleanup;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const uint32_t bufferSize = size ? 3 + data[0] % 64 : 3;  // small buffers exercise the cuts
    std::vector<char> names(bufferSize), keys(bufferSize), value(bufferSize);
    uint32_t n = GetPrivateProfileSectionNames(names.data(), bufferSize, path);
    // A whole list ends "name\0\0", a cut one has NULs in its last two bytes.
    bool ended = n < bufferSize && names[n] == '\0' &&
                 (n == 0 || names[n - 1] == '\0' || (n + 2 == bufferSize && names[n + 1] == '\0'));
    if (!ended) std::abort();
    for (size_t at = 0; at < n && names[at];) {
        std::string section(&names[at]);
        at += section.size() + 1;
        uint32_t k = GetPrivateProfileString(section.c_str(), nullptr, "", keys.data(), bufferSize, path);
        for (size_t kat = 0; kat < k && keys[kat];) {
            std::string key(&keys[kat]);
            kat += key.size() + 1;
            uint32_t v = GetPrivateProfileString(section.c_str(), key.c_str(), "default", value.data(), bufferSize, path);
            if (v >= bufferSize || value[v] != '\0') std::abort();
        }
    }
    return 0;
}
