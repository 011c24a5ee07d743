// The deleted flags of a table's rows read straight from its file in long runs, for walks that
// look at many rows in record order and need nothing else of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/file.h"

namespace kolu::db {

class Table;

class DeletedFlags {
public:
    explicit DeletedFlags(const Table& table);
    // Row r is marked deleted in the file as it is now; false when it is not, or cannot be read.
    bool deleted(uint32_t r);

private:
    os::File file_;
    uint64_t header_ = 0, length_ = 0;
    uint32_t first_ = 0, count_ = 0;  // the rows in run_
    std::vector<char> run_;
};

}  // namespace kolu::db
