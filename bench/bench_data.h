// What the benchmarks' set-up shares: a scratch folder made current, an error handler that stops the
// run on any engine error, and a writer that appends rows to a table through the engine.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/workarea.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace bench {

// Any engine error ends the run with its codes; with busyRetries a retryable one (a busy lock)
// answers false, so the caller tries again.
inline void StopOnErrors(bool busyRetries = false) {
    kolu::SetErrorHandler([busyRetries](kolu::ErrorObject& e) -> kolu::Value {
        if (busyRetries && e.CanDefault) return kolu::Value(false);
        std::fprintf(stderr, "error %d/%d %s %s\n", e.GenCode, e.SubCode, e.Description.c_str(), e.FileName.c_str());
        std::exit(1);
    });
}

// Makes a new folder under /tmp named after the benchmark and makes it current; returns its path.
inline std::string EnterScratchFolder(const std::string& name) {
    std::string pattern = "/tmp/kolu_bench_" + name + "_XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    std::filesystem::current_path(pattern);
    return pattern;
}

// A table's key text: the number right-aligned in ten characters.
inline std::string Code(long n) { return PADL(std::to_string(n), 10); }

using F = std::pair<const char*, kolu::Value>;

// Appends rows to a table opened exclusively once, named fields at a time.
class Writer {
public:
    explicit Writer(const char* table) {
        kolu::db::Select(0);
        kolu::db::Use(table, "", false, false, false);
        a_ = &kolu::db::Current();
    }
    ~Writer() {
        a_->commit();
        a_->close();
    }
    template <class... Fields>
    void Row(Fields... fields) {
        a_->append();
        (put(fields), ...);
    }

private:
    void put(const F& f) { a_->fieldPut(a_->fieldPos(f.first) - 1, f.second); }
    kolu::db::WorkArea* a_;
};

}  // namespace bench
