// The deleted flags of a table's rows, read in long runs.
#include "engine/rowflags.h"

#include <algorithm>

#include "engine/table.h"

namespace kolu::db {

namespace {
constexpr size_t kRunBytes = 1 << 20;  // long enough that the copy, not the calls, costs
}  // namespace

DeletedFlags::DeletedFlags(const Table& table) : header_(table.headerLength()), length_(table.recordLength()) {
    if (!file_.open(table.path(), os::Access::Read, os::Share::DenyNone)) length_ = 0;
}

bool DeletedFlags::deleted(uint32_t r) {
    if (length_ == 0 || r == 0) return false;
    if (r < first_ || r >= first_ + count_) {
        const uint32_t rows = uint32_t(std::max<uint64_t>(1, kRunBytes / length_));
        run_.resize(size_t(rows * length_));
        const int64_t got = file_.readAt(run_.data(), run_.size(), header_ + uint64_t(r - 1) * length_);
        first_ = r;
        count_ = got > 0 ? uint32_t(uint64_t(got) / length_) : 0;
        if (count_ == 0) return false;
    }
    return run_[size_t(uint64_t(r - first_) * length_)] == '*';
}

}  // namespace kolu::db
