// Any bytes as an index file: opening, checking every page, walking, seeking, counting and
// changing it must end with the keys or with the corruption error, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/cdx.h"
#include "platform/os/syscall.h"
#include "runtime/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kolu_fuzz_cdx_" + std::to_string(getpid()) + ".NTX";
    static bool once = [] {
        kolu::SetErrorHandler([](kolu::ErrorObject&) { return kolu::Value(false); });
        // Nothing here needs to survive a power cut: syncs would only slow the runs down.
        kolu::os::Syscalls().fsync = [](int) { return 0; };
        return true;
    }();
    (void)once;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    using namespace kolu::db;
    auto bag = CdxFile::Open(path, true);
    if (!bag) {
        std::remove(path.c_str());
        return 0;
    }
    bag->setCacheLimit(8);
    bag->verify();
    for (size_t i = 0; i < bag->tagCount() && i < 4; ++i) {
        CdxTag& t = bag->tag(i);
        CdxCursor c;
        KeyRange all;
        t.keyCount(all);
        int steps = 0;
        // Enough steps to cross several leaves; every step is a whole reading operation.
        for (bool ok = t.first(all, c); ok && steps < 400; ok = t.next(all, c)) ++steps;
        for (bool ok = t.last(all, c); ok && steps < 800; ok = t.prev(all, c)) ++steps;
        KeyRange some{std::string("A"), std::string("M")};
        t.keyCount(some);
        if (t.seek("B", true, some, c)) t.keyNo(c.entry, some);
        t.keyGoto(3, all, c);
        t.insert("FUZZ", 7);
        t.remove("FUZZ", 7);
    }
    bag.reset();
    std::remove(path.c_str());
    return 0;
}
