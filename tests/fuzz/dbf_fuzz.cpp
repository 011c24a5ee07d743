// Any bytes as a table file and its memo file: opening, moving, reading every field, writing,
// appending and packing must end with the data or with the corruption error, never a crash.
// The table is as long as its header says (header length + rows + the end mark); what follows is
// the memo file. Without anything after it, the whole input serves as the memo file too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/workarea.h"
#include "platform/os/syscall.h"
#include "runtime/error.h"

namespace {
void put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(data, 1, size, f);
    fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = "/tmp/kolu_fuzz_dbf_" + std::to_string(getpid());
    static bool once = [] {
        kolu::SetErrorHandler([](kolu::ErrorObject&) { return kolu::Value(false); });
        // Nothing here needs to survive a power cut: syncs would only slow the runs down.
        kolu::os::Syscalls().fsync = [](int) { return 0; };
        return true;
    }();
    (void)once;
    using namespace kolu::db;
    size_t table = size;
    if (size >= 12) {
        const uint64_t count = uint64_t(data[4]) | uint64_t(data[5]) << 8 | uint64_t(data[6]) << 16 | uint64_t(data[7]) << 24;
        const uint64_t end = (data[8] | data[9] << 8) + count * (data[10] | data[11] << 8) + 1;
        if (end < size) table = size_t(end);
    }
    put(base + ".DBF", data, table);
    if (table < size)
        put(base + ".DBT", data + table, size - table);
    else
        put(base + ".DBT", data, size);
    for (bool shared : {true, false}) {
        WorkArea& a = *Area(1);
        if (!a.open(base + ".DBF", "FUZZ", shared, false)) continue;
        int steps = 0;
        for (a.goTop(); !a.eof() && steps < 500; a.skip(), ++steps)
            for (int i = 0; i < a.fieldCount(); ++i) a.fieldGet(i);
        for (a.goBottom(); !a.bof() && steps < 1000; a.skip(-1), ++steps) {
        }
        a.goTo(2);
        if (a.lockRecord()) {
            for (int i = 0; i < a.fieldCount(); ++i) a.fieldPut(i, a.fieldGet(i));
            a.deleteRecord();
        }
        if (a.append()) {
            for (int i = 0; i < a.fieldCount(); ++i) a.fieldPut(i, kolu::Value("x"));
        }
        if (!shared) a.pack();
        a.close();
    }
    std::remove((base + ".DBF").c_str());
    std::remove((base + ".DBT").c_str());
    return 0;
}
