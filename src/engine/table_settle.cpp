// Settling a table's end after a cut-off write: the rows its count names that no whole write left
// are uncounted, and the bytes cut off are kept aside in a file of their own first; and whether a
// bag shows such a write.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cdx.h"
#include "engine/orders.h"
#include "engine/table.h"
#include "engine/table_layout.h"
#include "platform/os/file.h"

namespace kolu::db {

using namespace dbf;

namespace {

constexpr uint64_t kPage = 4096;  // the unit a power cut tears a file's writes at

bool allZero(const char* p, size_t n) { return std::all_of(p, p + n, [](char c) { return c == '\0'; }); }

// Whether a row at the table's end, `row` its bytes at file offset `at` and `after` the bytes that
// follow it (none, or the next one), holds what no whole write of it leaves behind. Every writer
// starts a row with its flag, blank or '*', and follows the last one with the end mark or nothing;
// the bytes of a write that never reached the disk read as what was there before: past the old
// end, zeros. So: its first page still as the old end left it (the end mark or a zero, then
// zeros), or its last page lost, zeros from a page boundary inside it to its end and where its end
// mark should follow. Zero bytes alone prove nothing: other writers pad texts with them.
bool neverWrittenWhole(const char* row, size_t length, uint64_t at, const char* after, size_t afterLength) {
    const size_t first = size_t(std::min<uint64_t>(length, (at / kPage + 1) * kPage - at));
    if ((row[0] == kEofMark || row[0] == '\0') && allZero(row + 1, first - 1)) return true;
    const uint64_t lastPage = (at + length - 1) / kPage * kPage;
    return lastPage > at && afterLength > 0 && after[0] == '\0' && allZero(row + (lastPage - at), size_t(at + length - lastPage));
}

// Whether the file at `path` (a regular file, never followed) holds exactly the bytes of `ours`.
bool sameBytes(os::File& ours, const std::string& path) {
    os::File theirs;
    if (!theirs.open(path, os::Access::Read, os::Share::DenyWrite)) return false;
    const int64_t size = ours.size();
    if (size < 0 || theirs.size() != size) return false;
    std::vector<char> a(1u << 16), b(a.size());
    for (int64_t at = 0; at < size;) {
        const size_t want = size_t(std::min<int64_t>(int64_t(a.size()), size - at));
        if (ours.readAt(a.data(), want, uint64_t(at)) != int64_t(want) ||
            theirs.readAt(b.data(), want, uint64_t(at)) != int64_t(want) || std::memcmp(a.data(), b.data(), want) != 0)
            return false;
        at += int64_t(want);
    }
    return true;
}

// The names a table's cut-off bytes may take: TABLE.DBR, then TABLE_2.DBR up to this.
constexpr int kKeptAsideNames = 9999;

// Writes bytes [from, size) of the table file `table` into a new file named after it
// (KeptAsideName), whole and synced before its name appears: under a temporary name first, so
// that a copy stopped meanwhile leaves only what the next start tidies. Its full path, "" on failure.
// Bytes an earlier settle kept aside already (it was stopped before it cut them off) are not
// kept twice: that file is named.
std::string keepAside(os::File& table, const std::string& tablePath, uint64_t from, uint64_t size) {
    const size_t start = fileNameStart(tablePath);
    const std::string temp = tablePath.substr(0, start) + "\x7F" + KeptAsideName(tablePath.substr(start), 1);
    os::File out;
    if (!out.open(temp, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateFresh)) return {};
    std::vector<char> buffer(size_t(std::min<uint64_t>(size - from, 1u << 20)));
    bool ok = true;
    for (uint64_t done = 0; ok && from + done < size;) {
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), size - from - done));
        ok = table.readAt(buffer.data(), want, from + done) == int64_t(want) && out.writeAt(buffer.data(), want, done);
        done += want;
    }
    ok = ok && out.sync();
    // The first free name: an earlier settle's bytes are never written over.
    std::string kept;
    for (int n = 1; ok && kept.empty(); ++n) {
        const std::string name = KeptAsideName(tablePath, n);
        if (out.moveTo(name)) return out.syncFolder() ? out.path() : std::string();
        ok = out.lastError() == os::ERROR_ALREADY_EXISTS && n < kKeptAsideNames;
        if (ok && sameBytes(out, name)) kept = os::FullPathName(name);
    }
    out.close();
    os::DeleteFile(temp);
    return kept;
}

}  // namespace

std::string KeptAsideName(std::string_view tablePath, int n) {
    const size_t start = fileNameStart(tablePath);
    std::string base(tablePath);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot >= start) base.resize(dot);
    return base + (n > 1 ? "_" + std::to_string(n) : std::string()) + ".DBR";
}

bool Table::Settle(std::string_view path, bool tornRows, Uncounted* uncounted) {
    if (uncounted) *uncounted = {};
    os::File f;
    unsigned char head[kPrefix];
    if (!f.open(path, os::Access::ReadWrite, os::Share::Exclusive) || f.readAt(head, sizeof head, 0) != int64_t(sizeof head))
        return false;
    const uint32_t count = le32(head + 4), headerLength = le16(head + 8), recordLength = le16(head + 10);
    const int64_t size = f.size();
    if (size < int64_t(headerLength) || headerLength < kPrefix || recordLength == 0) return false;
    uint32_t rows = uint32_t(std::min<uint64_t>(count, (uint64_t(size) - headerLength) / recordLength));
    if (tornRows) {
        std::vector<char> bytes(size_t(recordLength) + 1);
        for (; rows > 0; --rows) {
            const uint64_t at = headerLength + uint64_t(rows - 1) * recordLength;
            const int64_t got = f.readAt(bytes.data(), bytes.size(), at);
            if (got < int64_t(recordLength)) return false;
            if (!neverWrittenWhole(bytes.data(), recordLength, at, bytes.data() + recordLength, size_t(got) - recordLength))
                break;
        }
    }
    if (rows == count) return true;
    const uint64_t end = headerLength + uint64_t(rows) * recordLength;
    // Rows the count names past the file's end, less one the file ends inside of: not a byte of them.
    const uint64_t present = (uint64_t(size) - headerLength) / recordLength;
    const uint64_t tail = (uint64_t(size) - headerLength) % recordLength;
    char first = 0;
    const bool tailHoldsRow = tail > 1 || (tail == 1 && f.readAt(&first, 1, uint64_t(size) - 1) == 1 && first != kEofMark);
    const uint32_t missing = count > present ? uint32_t(count - present - (tailHoldsRow ? 1 : 0)) : 0;
    std::string keptAside;
    if (uint64_t(size) > end) {
        char last = 0;
        const bool onlyEndMark = uint64_t(size) == end + 1 && f.readAt(&last, 1, end) == 1 && last == kEofMark;
        if (!onlyEndMark && (keptAside = keepAside(f, f.path().empty() ? std::string(path) : f.path(), end, uint64_t(size))).empty()) {
            if (uncounted) *uncounted = {.rows = count - rows, .missing = missing, .keptAside = {}, .notKept = true};
            return false;
        }
    }
    unsigned char raw[4];
    putLe32(raw, rows);
    if (!f.writeAt(raw, sizeof raw, 4) || !f.truncate(end) || !f.writeAt(&kEofMark, 1, end) || !f.sync()) return false;
    if (uncounted) *uncounted = {.rows = count - rows, .missing = missing, .keptAside = keptAside};
    return true;
}

bool InterruptedWriteShown(std::string_view bagPath) {
    // Changes a copy may not have brought to the disk, and nobody holds the bag now: the power
    // went (or the last copy was killed) in the middle of them. A missing bag may be one whose name
    // the power took with them.
    const std::string bag = os::FullPathName(bagPath);
    return !os::FileExists(bag) || CdxFile::LeftUnsynced(bag);
}

bool SettleAfterPowerCut(std::string_view tablePath, std::string_view bagPath) {
    // The rows the table counts without having them were never committed; the bag is built again.
    if (!InterruptedWriteShown(bagPath)) return false;
    Table::Settle(os::FullPathName(tablePath), true);
    return true;
}

}  // namespace kolu::db
