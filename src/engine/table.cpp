#include "engine/table.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <ctime>

#include "engine/dberror.h"
#include "engine/lockgate.h"
#include "engine/lockscheme.h"
#include "engine/table_layout.h"
#include "runtime/settings.h"

namespace kolu::db {

using namespace dbf;

namespace {

constexpr uint32_t kDescriptor = 32;  // one field descriptor
constexpr uint32_t kBacklink = 263;   // Visual FoxPro's database backlink after the terminator
constexpr unsigned char kTerminator = 0x0D;
// Read-ahead of shared opens: up to this many bytes of records, trusted for this long.
constexpr size_t kAheadBytes = 32 * 1024;
constexpr int64_t kAheadMillis = 100;

int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}


void stampDate(unsigned char* p) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    p[0] = static_cast<unsigned char>(tm.tm_year % 256);
    p[1] = static_cast<unsigned char>(tm.tm_mon + 1);
    p[2] = static_cast<unsigned char>(tm.tm_mday);
}


char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

}  // namespace

std::string TableFileName(std::string_view name) {
    std::string result(name);
    size_t start = fileNameStart(result);
    if (!result.empty() && result.back() == '.') {
        result.pop_back();
    } else if (result.find('.', start) == std::string::npos) {
        result += ".DBF";
    }
    return result;
}

std::string MemoFileName(std::string_view tablePath) {
    std::string result(tablePath);
    size_t start = fileNameStart(result);
    size_t dot = result.rfind('.');
    if (dot != std::string::npos && dot >= start) result.resize(dot);
    return result + GlobalSettings().memoExtension;
}

// ---- block cache of exclusive opens ----

struct Table::Cache {
    static constexpr uint32_t kBlock = 1u << 16;
    static constexpr size_t kSlots = 64;
    struct Slot {
        int64_t index = -1;
        uint32_t valid = 0;  // bytes from the block start that exist (on disk or written)
        bool dirty = false;
        std::vector<char> data;
    };
    Slot slots[kSlots];
    uint64_t readEnd = 0;  // where the last read stopped: a read near after it is a scan

    // The slot holding block `index`, loaded after writing back the block it evicts. Null when a
    // step failed; writeFailed tells which.
    Slot* block(os::File& file, uint64_t index, bool& writeFailed) {
        Slot& slot = slots[index % kSlots];
        writeFailed = false;
        if (slot.index == int64_t(index)) return &slot;
        if (slot.dirty && !file.writeAt(slot.data.data(), slot.valid, uint64_t(slot.index) * kBlock)) {
            writeFailed = true;
            return nullptr;
        }
        slot.data.resize(kBlock);
        int64_t got = file.readAt(slot.data.data(), kBlock, index * kBlock);
        if (got < 0) {
            slot.index = -1;
            slot.dirty = false;
            return nullptr;
        }
        slot.index = int64_t(index);
        slot.valid = uint32_t(got);
        slot.dirty = false;
        return &slot;
    }
};

bool Table::readAt(void* buffer, size_t length, uint64_t offset) {
    if (!cache_) {
        if (view_.read(file_, buffer, length, offset)) return true;
        int64_t got = file_.readAt(buffer, length, offset);
        if (got == int64_t(length)) return true;
        if (got < 0) return ioError(EG_READ, SC_READ, "read");
        return corrupt("file shorter than its records");
    }
    char* out = static_cast<char*>(buffer);
    // A jump (a walk in key order) reads only its bytes on a miss: a whole block per record would
    // read the file many times over. Blocks not in the cache are not dirty, so the file is current.
    bool scan = offset >= cache_->readEnd && offset - cache_->readEnd < Cache::kBlock;
    cache_->readEnd = offset + length;
    while (length > 0) {
        uint64_t index = offset / Cache::kBlock;
        uint32_t within = uint32_t(offset % Cache::kBlock);
        if (cache_->slots[index % Cache::kSlots].index != int64_t(index) && !scan) {
            size_t take = std::min<size_t>(length, Cache::kBlock - within);
            if (!view_.read(file_, out, take, offset)) {
                int64_t got = file_.readAt(out, take, offset);
                if (got < 0) return ioError(EG_READ, SC_READ, "read");
                if (got != int64_t(take)) return corrupt("file shorter than its records");
            }
            out += take;
            offset += take;
            length -= take;
            continue;
        }
        bool writeFailed;
        Cache::Slot* loaded = cache_->block(file_, index, writeFailed);
        if (!loaded) return writeFailed ? ioError(EG_WRITE, SC_WRITE, "write") : ioError(EG_READ, SC_READ, "read");
        Cache::Slot& slot = *loaded;
        size_t take = std::min<size_t>(length, Cache::kBlock - within);
        if (within + take > slot.valid) return corrupt("file shorter than its records");
        memcpy(out, slot.data.data() + within, take);
        out += take;
        offset += take;
        length -= take;
    }
    return true;
}

bool Table::writeAt(const void* buffer, size_t length, uint64_t offset) {
    if (readOnly_) {
        Raise({.gen = EG_READONLY, .sub = SC_READONLY, .file = path_, .operation = "write",
               .description = "Table is read-only"});
        return false;
    }
    unsynced_ = true;
    if (!cache_) return file_.writeAt(buffer, length, offset) || ioError(EG_WRITE, SC_WRITE, "write");
    const char* in = static_cast<const char*>(buffer);
    while (length > 0) {
        uint64_t index = offset / Cache::kBlock;
        uint32_t within = uint32_t(offset % Cache::kBlock);
        bool writeFailed;
        Cache::Slot* loaded = cache_->block(file_, index, writeFailed);
        if (!loaded) return writeFailed ? ioError(EG_WRITE, SC_WRITE, "write") : ioError(EG_READ, SC_READ, "read");
        Cache::Slot& slot = *loaded;
        size_t take = std::min<size_t>(length, Cache::kBlock - within);
        if (within > slot.valid) memset(slot.data.data() + slot.valid, 0, within - slot.valid);
        memcpy(slot.data.data() + within, in, take);
        slot.valid = std::max<uint32_t>(slot.valid, uint32_t(within + take));
        slot.dirty = true;
        in += take;
        offset += take;
        length -= take;
    }
    return true;
}

bool Table::flushCache() {
    if (!cache_) return true;
    // Ascending block order: the file grows front to back, never leaving holes behind a crash.
    // The header's block goes last, so the count reaches the disk after the rows it makes visible.
    std::vector<Cache::Slot*> dirty;
    for (auto& slot : cache_->slots)
        if (slot.dirty) dirty.push_back(&slot);
    std::sort(dirty.begin(), dirty.end(), [](auto* a, auto* b) {
        return (a->index == 0 ? INT64_MAX : a->index) < (b->index == 0 ? INT64_MAX : b->index);
    });
    for (auto* slot : dirty) {
        // In the first block, too, the rows go before the header that counts them.
        const uint32_t head = slot->index == 0 ? std::min(headerLength_, slot->valid) : 0;
        const bool written =
            file_.writeAt(slot->data.data() + head, slot->valid - head, uint64_t(slot->index) * Cache::kBlock + head) &&
            (head == 0 || file_.writeAt(slot->data.data(), head, 0));
        if (!written) {
            // A full disk may have taken part of a block: the file ends at the last whole row that
            // the count on the disk covers, whatever the cache still holds.
            unsigned char raw[4];
            if (file_.readAt(raw, sizeof raw, 4) == int64_t(sizeof raw)) trimToCount(le32(raw));
            return ioError(EG_WRITE, SC_WRITE, "write");
        }
        slot->dirty = false;
    }
    return true;
}

void Table::trimToCount(uint32_t count) {
    // Quietly: this runs on the way out of a failure that is being raised already.
    const uint64_t end = recordOffset(count + 1);
    const int64_t size = file_.size();
    if (size < 0 || uint64_t(size) <= end) return;
    view_.reset();
    unsynced_ = true;
    if (file_.truncate(end)) file_.writeAt(&kEofMark, 1, end);
}

void Table::dropCache() {
    if (!cache_) return;
    for (auto& slot : cache_->slots) {
        slot.index = -1;
        slot.valid = 0;
        slot.dirty = false;
    }
}

// ---- errors ----

bool Table::corrupt(const char* what) {
    Raise({.gen = EG_CORRUPTION, .sub = SC_CORRUPTION, .file = path_, .operation = what,
           .description = "Corruption detected"});
    return false;
}

bool Table::ioError(int gen, int sub, const char* operation, int os) {
    Raise({.gen = gen, .sub = sub, .os = os < 0 ? file_.lastError() : os, .file = path_, .operation = operation,
           .description = gen == EG_READ ? "Read error" : "Write error"});
    return false;
}

// ---- create ----

bool Table::Create(std::string_view path, const Structure& structure) {
    auto refuse = [&](const std::string& why) {
        Raise({.gen = EG_CREATE, .sub = SC_CREATE, .file = path, .operation = "DBCREATE", .description = why});
        return false;
    };
    if (structure.empty()) return refuse("Create error: no fields");
    std::vector<Field> fields;
    uint32_t recordLength = 1;
    bool hasMemo = false;
    for (const FieldDef& row : structure) {
        Field f;
        f.name.clear();
        for (char c : row.name) f.name += upper(c);
        f.type = upper(row.type);
        f.length = row.length;
        f.decimals = row.decimals;
        bool nameOk = !f.name.empty() && f.name.size() <= 10 && !(f.name[0] >= '0' && f.name[0] <= '9');
        for (char c : f.name) nameOk = nameOk && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
        if (!nameOk) return refuse("Create error: bad field name " + row.name);
        for (const Field& other : fields)
            if (other.name == f.name) return refuse("Create error: duplicate field " + f.name);
        switch (f.type) {
        case 'C':
            if (f.length < 1 || f.length > 254) return refuse("Create error: bad length of " + f.name);
            f.decimals = 0;
            break;
        case 'N':
            if (f.length < 1 || f.length > 20 || f.decimals < 0 || (f.decimals > 0 && f.decimals > f.length - 2))
                return refuse("Create error: bad length of " + f.name);
            break;
        case 'D': f.length = 8; f.decimals = 0; break;
        case 'L': f.length = 1; f.decimals = 0; break;
        case 'M': f.length = 10; f.decimals = 0; hasMemo = true; break;
        default: return refuse("Create error: bad type of " + f.name);
        }
        f.offset = recordLength;
        recordLength += uint32_t(f.length);
        fields.push_back(f);
    }
    if (recordLength > 65535) return refuse("Create error: record too long");
    uint32_t headerLength = kPrefix + kDescriptor * uint32_t(fields.size()) + 1;
    std::vector<unsigned char> header(headerLength + 1, 0);
    header[0] = hasMemo ? 0xF5 : 0x03;
    stampDate(&header[1]);
    putLe32(&header[4], 0);
    putLe16(&header[8], headerLength);
    putLe16(&header[10], recordLength);
    header[29] = 0x03;  // Windows-1252
    for (size_t i = 0; i < fields.size(); ++i) {
        unsigned char* d = &header[kPrefix + kDescriptor * i];
        memcpy(d, fields[i].name.data(), fields[i].name.size());
        d[11] = static_cast<unsigned char>(fields[i].type);
        putLe32(d + 12, fields[i].offset);
        d[16] = static_cast<unsigned char>(fields[i].length);
        d[17] = static_cast<unsigned char>(fields[i].decimals);
    }
    header[headerLength - 1] = kTerminator;
    header[headerLength] = kEofMark;

    os::File f;
    if (!f.open(path, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateAlways)) {
        Raise({.gen = EG_CREATE, .sub = SC_CREATE, .os = f.lastError(), .file = path, .operation = "DBCREATE",
               .description = "Create error"});
        return false;
    }
    if (!f.writeAt(header.data(), header.size(), 0) || !f.sync()) {
        Raise({.gen = EG_WRITE, .sub = SC_WRITE, .os = f.lastError(), .file = path, .operation = "DBCREATE",
               .description = "Write error"});
        return false;
    }
    if (hasMemo && !MemoFile::Create(MemoFileName(path), MemoFile::Layout::Fpt)) return false;
    // The table's first commits write to these names: they reach the disk first.
    if (!f.syncFolder()) {
        Raise({.gen = EG_WRITE, .sub = SC_WRITE, .os = f.lastError(), .file = path, .operation = "DBCREATE",
               .description = "Write error"});
        return false;
    }
    return true;
}

// ---- open and close ----

OpenLocks LocksOf(const Table& t) { return {t.path_, t.isOpen() && t.shared_, t.fileLocked_, t.recordLocks_}; }

Table::Table() { TableMade(this); }
Table::~Table() {
    // A destructor must not throw: a handler's break here would end the program.
    try {
        close();
    } catch (...) {
    }
    TableGone(this);
}

bool Table::open(std::string_view path, bool shared, bool readOnly) { return openWith(nullptr, path, shared, readOnly); }

bool Table::open(const os::Folder& folder, std::string_view name, bool shared, bool readOnly) {
    return openWith(&folder, name, shared, readOnly);
}

bool Table::openWith(const os::Folder* folder, std::string_view path, bool shared, bool readOnly) {
    close();
    shared_ = shared;
    readOnly_ = readOnly;
    path_ = std::string(path);
    os::Access access = readOnly ? os::Access::Read : os::Access::ReadWrite;
    os::Share share = shared ? os::Share::DenyNone : os::Share::Exclusive;
    if (folder) path_ = folder->path() + "\\" + std::string(path);
    if (!(folder ? file_.open(*folder, path, access, share) : file_.open(path, access, share))) {
        Raise({.gen = EG_OPEN, .sub = SC_OPEN, .os = file_.lastError(), .file = path_, .operation = "DBUSEAREA",
               .description = "Open error", .canDefault = true});
        return false;
    }
    if (!file_.path().empty()) path_ = file_.path();
    // A damaged file's raise may break out of the checks below: the file must not stay open.
    struct CloseUnlessOpened {
        Table& table;
        bool opened = false;
        ~CloseUnlessOpened() {
            if (opened) return;
            table.memo_.close();
            table.file_.close();
            table.fields_.clear();
        }
    } guard{*this};

    // The header first, the size after it: another copy appending meanwhile writes its row
    // before it raises the count, so the size read last always covers the count read first.
    std::vector<unsigned char> header(kPrefix);
    bool ok = file_.readAt(header.data(), kPrefix, 0) == int64_t(kPrefix);
    if (ok) {
        uint32_t length = le16(&header[8]);
        ok = length >= kPrefix;
        if (ok) {
            header.resize(length);
            ok = file_.readAt(header.data(), length, 0) == int64_t(length);
        }
    }
    if (!ok) {
        corrupt("header");
        file_.close();
        return false;
    }
    int64_t size = file_.size();
    if (size >= 0 && shared && header.size() >= 12 && uint64_t(size) < le16(&header[8]) + uint64_t(le32(&header[4])) * le16(&header[10])) {
        // A count past the rows may be torn or early: read it again once no writer holds the header.
        lockscheme::AppendByteHold hold;
        if (hold.take(file_)) {
            if (file_.readAt(&header[4], 4, 4) != 4) {
                corrupt("header");
                file_.close();
                return false;
            }
            size = file_.size();
        }
    }
    if (size < 0) {
        ioError(EG_READ, SC_READ, "DBUSEAREA");
        file_.close();
        return false;
    }
    if (!parseHeader(header, size)) {
        file_.close();
        return false;
    }
    headerImage_ = std::move(header);
    if (!readOnly && uint64_t(size) > recordOffset(count_ + 1) + 1) trimAppendLeftover();

    bool hasMemo = std::any_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.type == 'M'; });
    if (hasMemo) {
        auto layout = version_ == 0x83 ? MemoFile::Layout::Dbt : MemoFile::Layout::Fpt;
        if (!(folder ? memo_.open(*folder, MemoFileName(path), layout, shared, readOnly)
                     : memo_.open(MemoFileName(path_), layout, shared, readOnly))) {
            file_.close();
            return false;
        }
    }
    if (!shared) cache_ = std::make_unique<Cache>();
    guard.opened = true;
    return true;
}

// A copy that died between writing a new row and counting it left the row (and its end mark)
// past the count: other programs that read by the file's size would show it. The file is cut
// back to the count and its end mark, under the append byte (no append starts meanwhile) and
// only while no live copy holds the next row's lock (that copy is writing its row and count).
void Table::trimAppendLeftover() {
    lockscheme::AppendByteHold hold;
    if (shared_ && !hold.take(file_)) return;
    unsigned char raw[4];
    if (file_.readAt(raw, sizeof raw, 4) != int64_t(sizeof raw)) return;
    const uint32_t count = le32(raw);
    const int64_t size = file_.size();
    if (size < 0 || uint64_t(size) <= recordOffset(count + 1) + 1) return;
    bool taken = false;
    if (!holdRow(count + 1, taken)) return;
    trimToCount(count);
    if (taken) releaseRow(count + 1);
}

bool Table::parseHeader(const std::vector<unsigned char>& header, int64_t fileSize) {
    version_ = header[0];
    if (version_ != 0x03 && version_ != 0xF5 && version_ != 0x83 && version_ != 0x30 && version_ != 0x31)
        return corrupt("unknown table version");
    uint32_t count = le32(&header[4]);
    headerLength_ = le16(&header[8]);
    recordLength_ = le16(&header[10]);
    fields_.clear();
    uint32_t pos = kPrefix;
    uint32_t sum = 1;
    bool terminated = false;
    while (pos < header.size()) {
        if (header[pos] == kTerminator) {
            terminated = true;
            break;
        }
        if (pos + kDescriptor > header.size()) break;
        const unsigned char* d = &header[pos];
        Field f;
        size_t nameLength = 0;
        while (nameLength < 11 && d[nameLength] != 0) ++nameLength;
        f.name.assign(reinterpret_cast<const char*>(d), nameLength);
        for (char& c : f.name) c = upper(c);
        f.type = upper(char(d[11]));
        f.length = d[16];
        f.decimals = d[17];
        bool ok = !f.name.empty();
        switch (f.type) {
        case 'C':
            // FoxPro keeps the high byte of long character fields in the decimals byte.
            f.length += 256 * f.decimals;
            f.decimals = 0;
            ok = ok && f.length > 0;
            break;
        case 'N':
        case 'F': ok = ok && f.length > 0 && f.length <= 20 && f.decimals < f.length; f.type = 'N'; break;
        case 'D': ok = ok && f.length == 8; break;
        case 'L': ok = ok && f.length == 1; break;
        case 'M': ok = ok && f.length == 10; break;
        default: ok = false;
        }
        if (!ok) return corrupt("field descriptor");
        f.offset = sum;
        sum += uint32_t(f.length);
        fields_.push_back(std::move(f));
        pos += kDescriptor;
    }
    if (!terminated) return corrupt("missing header terminator");
    if (fields_.empty()) return corrupt("no fields");
    uint32_t needed = pos + 1 + ((version_ == 0x30 || version_ == 0x31) ? kBacklink : 0);
    if (headerLength_ < needed) return corrupt("header length");
    if (sum != recordLength_) return corrupt("record length");
    // Rows past the count are another copy's append in progress, or one that stopped before the
    // header: the table is read by its count. Fewer rows than the count is damage.
    if (uint64_t(fileSize) < headerLength_ + uint64_t(count) * recordLength_) return corrupt("file shorter than its record count");
    count_ = count;
    return true;
}

void Table::close() {
    if (!file_.isOpen()) return;
    try {
        if (!readOnly_) commit();
    } catch (...) {
        // A break from the handler: the file is still closed and every lock released.
        release();
        throw;
    }
    release();
}

// What close leaves, however its commit ended: no file, no lock, nothing of the table kept.
void Table::release() {
    unlockAll();
    cache_.reset();
    view_.reset();
    memo_.close();
    file_.close();
    fields_.clear();
    count_ = 0;
    pendingRow_ = 0;
    headerDirty_ = false;
    unsynced_ = false;
    password_.clear();
}

Structure Table::structure() const {
    Structure s;
    for (const Field& f : fields_) s.push_back(FieldDef{f.name, f.type, f.length, f.decimals});
    return s;
}

int Table::fieldIndex(std::string_view name) const {
    // Trailing blanks are not part of a name (callers often pass padded texts).
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (sameName(fields_[i].name, name)) return int(i);
    return -1;
}

// ---- records ----

bool Table::refreshCount() {
    if (!shared_) return true;
    unsigned char raw[4];
    if (file_.readAt(raw, 4, 4) != 4) return ioError(EG_READ, SC_READ, "header");
    uint32_t count = le32(raw);
    if (count == count_ || (pendingRow_ && count + 1 == pendingRow_)) return true;
    int64_t size = file_.size();
    if (size < 0) return ioError(EG_READ, SC_READ, "header");
    if (uint64_t(size) < headerLength_ + uint64_t(count) * recordLength_) {
        // A torn or early read of a count another copy is writing: read it again under the
        // append byte, which writers hold while they update the header.
        lockscheme::AppendByteHold hold;
        if (!appendHeld_ && !hold.take(file_)) return ioError(EG_READ, SC_READ, "header");
        if (file_.readAt(raw, 4, 4) != 4) return ioError(EG_READ, SC_READ, "header");
        count = le32(raw);
        size = file_.size();
        if (size < 0) return ioError(EG_READ, SC_READ, "header");
        if (uint64_t(size) < headerLength_ + uint64_t(count) * recordLength_) return corrupt("file shorter than its record count");
    }
    count_ = std::max(count, pendingRow_);  // this open's appended row counts before it is written
    return true;
}

bool Table::readRecord(uint32_t recno, char* image) {
    dropReadAhead();
    if (recno == 0 || recno > count_) return corrupt("record number");
    if (recno == pendingRow_) {
        memset(image, ' ', recordLength_);
        return true;
    }
    return readAt(image, recordLength_, recordOffset(recno));
}

bool Table::readNextRecord(uint32_t recno, char* image) {
    if (cache_ || recno == 0 || recno > count_ || (pendingRow_ && recno >= pendingRow_)) return readRecord(recno, image);
    // A view serves every row as the file holds it now, without a system call: no run is kept.
    if (view_.read(file_, image, recordLength_, recordOffset(recno))) {
        dropReadAhead();
        return true;
    }
    int64_t now = nowMillis();
    if (aheadCount_ == 0 || recno < aheadFirst_ || recno >= aheadFirst_ + aheadCount_ || now - aheadTime_ > kAheadMillis) {
        uint32_t run = uint32_t(std::max<size_t>(1, kAheadBytes / recordLength_));
        run = std::min(run, (pendingRow_ ? pendingRow_ - 1 : count_) - recno + 1);
        ahead_.resize(size_t(run) * recordLength_);
        dropReadAhead();
        if (!readAt(ahead_.data(), ahead_.size(), recordOffset(recno))) return false;
        aheadFirst_ = recno;
        aheadCount_ = run;
        aheadTime_ = now;
    }
    memcpy(image, ahead_.data() + size_t(recno - aheadFirst_) * recordLength_, recordLength_);
    return true;
}

bool Table::writeRecord(uint32_t recno, const char* image) {
    dropReadAhead();
    if (recno == 0 || recno > count_) return corrupt("record number");
    if (recno == pendingRow_) return writeAppended(image);
    return writeAt(image, recordLength_, recordOffset(recno));
}

bool Table::writeHeaderCount() {
    unsigned char raw[7];
    stampDate(raw);
    putLe32(raw + 3, count_);
    if (!writeAt(raw, sizeof raw, 1)) return false;
    memcpy(&headerImage_[1], raw, sizeof raw);
    headerDirty_ = false;
    return true;
}

bool Table::writeEofMark() {
    return writeAt(&kEofMark, 1, recordOffset(count_ + 1));
}

uint32_t Table::appendBlank() {
    if (readOnly_) {
        Raise({.gen = EG_READONLY, .sub = SC_READONLY, .file = path_, .operation = "DBAPPEND",
               .description = "Table is read-only"});
        return 0;
    }
    lockscheme::AppendByteHold hold;
    if (shared_ && !hold.take(file_)) {
        ioError(EG_WRITE, SC_WRITE, "DBAPPEND");
        return 0;
    }
    // refreshCount must not take or drop the byte this hold owns.
    struct HeldFlag {
        bool& flag;
        explicit HeldFlag(bool& f, bool on) : flag(f) { flag = on; }
        ~HeldFlag() { flag = false; }
    } held(appendHeld_, shared_);
    uint32_t recno = 0;
    dropReadAhead();
    bool ok = refreshCount();
    if (ok && count_ == 0xFFFFFFFFu) ok = corrupt("record count");
    if (ok && shared_ && !fileLocked_) {
        bool busy = false;
        ok = lockNextRow(busy);
        if (busy) {
            hold.release();
            appendHeld_ = false;
            Raise({.gen = EG_APPENDLOCK, .sub = SC_APPENDLOCK, .file = path_, .operation = "DBAPPEND",
                   .description = "Append lock failed", .canDefault = true});
            return 0;
        }
    }
    if (ok) {
        // A write that fails (a full disk takes part of the row) must not leave bytes past the
        // count: the file is cut back to its last whole row, before the failure is raised on.
        struct Rollback {
            Table& t;
            uint32_t count;
            bool armed;
            ~Rollback() {
                if (!armed) return;
                t.count_ = count;
                t.trimToCount(count);
            }
        } rollback{*this, count_, !cache_};
        if (shared_) {
            // Nothing is written yet: the row and then the count that makes it visible go to the
            // file when the row is first written (writeRecord), so that a copy killed in between
            // never leaves a blank row counted. Its lock keeps other copies from taking its number.
            rollback.armed = false;
            pendingRow_ = recno = ++count_;
            return recno;
        }
        // The row goes to disk before the count that makes it visible, so a crash in between
        // leaves a longer file, which reads by its count.
        std::vector<char> blank(recordLength_ + 1, ' ');
        blank[recordLength_] = kEofMark;
        ok = writeAt(blank.data(), blank.size(), recordOffset(count_ + 1));
        if (ok) {
            ++count_;
            headerDirty_ = true;
            recno = count_;
        }
        rollback.armed = rollback.armed && !ok;
    }
    return recno;
}

// Locks the row after the count, the row an append hands out. Another copy's row may be counted
// between the read of the count and the lock (its first write takes no append byte), and the lock
// reads the count again: the row handed out must be the row locked, so a row counted meanwhile is
// let go and the next one tried. busy: the next row is another copy's append still unwritten.
bool Table::lockNextRow(bool& busy) {
    busy = false;
    for (;;) {
        const uint32_t next = count_ + 1;
        const uint32_t before = count_;
        if (lockRecord(next)) {
            if (count_ + 1 == next) return true;
            unlockRecord(next);
            continue;
        }
        if (recordLocked(next)) return false;  // locked, but the count could not be read: raised
        if (!refreshCount()) return false;
        if (count_ == before) {
            busy = true;
            return false;
        }
    }
}

void Table::dropAppended(uint32_t recno) {
    if (recno == 0 || recno != pendingRow_) return;
    pendingRow_ = 0;
    count_ = recno - 1;
}

// The first write of a row appended by a shared open: the row with the end mark after it, then
// the count. The row's lock, held since the append, keeps other copies from taking its number and
// from cutting the row back as a leftover meanwhile (trimAppendLeftover).
bool Table::writeAppended(const char* image) {
    // Whatever stops the writes (a failure, or a break out of its handler), the row is not appended
    // and nothing of it stays past the count.
    struct Undo {
        Table& t;
        uint32_t recno;
        bool armed = true;
        ~Undo() {
            t.pendingRow_ = 0;
            if (!armed) return;
            t.count_ = recno - 1;
            t.trimToCount(t.count_);
        }
    } undo{*this, pendingRow_};
    std::vector<char> row(image, image + recordLength_);
    row.push_back(kEofMark);
    if (!writeAt(row.data(), row.size(), recordOffset(undo.recno))) return false;
    // Another copy's append cannot have moved the count: the row's lock stops it.
    count_ = undo.recno;
    if (!writeHeaderCount()) return false;
    undo.armed = false;
    return true;
}

namespace {

// Threads that sync files for SyncTogether, started on first need and kept: starting a thread
// for every commit costs as much as the sync it waits for. A forked child starts its own.
class SyncHelpers {
public:
    static SyncHelpers& get() {
        // Never destroyed: helpers may still wait on it while the program exits.
        static SyncHelpers* helpers = [] {
            pthread_atfork(nullptr, nullptr, [] { instance() = new SyncHelpers; });
            return instance() = new SyncHelpers;
        }();
        (void)helpers;
        return *instance();
    }

    struct Batch {
        size_t pending = 0;
        std::condition_variable done;
    };

    // Queues a sync of file into *ok for the batch; false when no helper could be started.
    bool post(os::File* file, char* ok, Batch& batch) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (idle_ <= jobs_.size()) {
            try {
                std::thread(&SyncHelpers::run, this).detach();
            } catch (const std::system_error&) {
                if (threads_ == 0) return false;  // none to take it
            }
            ++threads_;
        }
        jobs_.push_back({file, ok, &batch});
        ++batch.pending;
        work_.notify_one();
        return true;
    }

    void wait(Batch& batch) {
        std::unique_lock<std::mutex> hold(mutex_);
        batch.done.wait(hold, [&] { return batch.pending == 0; });
    }

private:
    struct Job {
        os::File* file;
        char* ok;
        Batch* batch;
    };
    static SyncHelpers*& instance() {
        static SyncHelpers* current = nullptr;
        return current;
    }
    void run() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(hold, [&] { return !jobs_.empty(); });
            --idle_;
            Job job = jobs_.front();
            jobs_.pop_front();
            hold.unlock();
            const bool ok = job.file->sync();
            hold.lock();
            *job.ok = ok;
            if (--job.batch->pending == 0) job.batch->done.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Job> jobs_;
    size_t idle_ = 0;
    size_t threads_ = 0;
};

}  // namespace

std::vector<bool> SyncTogether(const std::vector<os::File*>& files, std::vector<bool>* covered) {
    std::vector<char> ok(files.size(), 1);
    std::vector<bool> light(files.size(), false);
    bool anyLight = false;
    for (size_t i = 1; covered && i < files.size() && i < covered->size(); ++i)
        anyLight = (light[i] = (*covered)[i] && files[0]->syncCovers(*files[i])) || anyLight;
    if (anyLight) {
        // The first file's writing starts beside theirs; it is waited for (and fails) in its sync.
        files[0]->writeOut(false);
        for (size_t i = 1; i < files.size(); ++i)
            if (light[i]) ok[i] = files[i]->writeOut(true);
    }
    SyncHelpers::Batch batch;
    bool posted = false;
    for (size_t i = 1; i < files.size(); ++i) {
        if (light[i]) continue;
        if (SyncHelpers::get().post(files[i], &ok[i], batch))
            posted = true;
        else
            ok[i] = files[i]->sync();  // one after the other
    }
    if (!files.empty()) ok[0] = files[0]->sync();
    if (posted) SyncHelpers::get().wait(batch);
    // What was only written out is on disk through the first one's sync alone.
    for (size_t i = 1; i < files.size(); ++i)
        if (light[i]) ok[i] = ok[i] && ok[0];
    if (covered) *covered = light;
    return std::vector<bool>(ok.begin(), ok.end());
}

bool Table::commit(const std::vector<os::File*>& alongside, std::vector<bool>* outcomes, std::vector<bool>* covered) {
    // A table this handle has not written since its last sync has nothing of its own to flush: a
    // flush would only cost the disk a cache flush (a table opened to be read, then closed).
    if (readOnly_ || !file_.isOpen() || (!unsynced_ && !headerDirty_ && !memo_.isOpen())) {
        const std::vector<bool> ok = SyncTogether(alongside);
        if (outcomes) *outcomes = ok;
        if (covered) covered->assign(alongside.size(), false);
        return true;
    }
    if (headerDirty_ && !writeHeaderCount()) return false;
    if (!flushCache()) return false;
    std::vector<os::File*> files{&file_};
    if (memo_.isOpen()) files.push_back(&memo_.file());
    const size_t own = files.size();
    files.insert(files.end(), alongside.begin(), alongside.end());
    std::vector<bool> light(own, false);
    if (covered) light.insert(light.end(), covered->begin(), covered->end());
    const std::vector<bool> ok = SyncTogether(files, &light);
    if (outcomes) outcomes->assign(ok.begin() + std::ptrdiff_t(own), ok.end());
    if (covered) covered->assign(light.begin() + std::ptrdiff_t(own), light.end());
    if (!ok[0]) return ioError(EG_WRITE, SC_WRITE, "DBCOMMIT");
    unsynced_ = false;
    if (memo_.isOpen() && !ok[1]) {
        Raise({.gen = EG_WRITE, .sub = SC_WRITE, .os = memo_.file().lastError(), .file = memo_.path(),
               .operation = "DBCOMMIT", .description = "Write error"});
        return false;
    }
    return true;
}

// ---- locks ----

bool Table::recordLocked(uint32_t recno) const {
    return std::find(recordLocks_.begin(), recordLocks_.end(), recno) != recordLocks_.end();
}

bool Table::lockRecord(uint32_t recno) {
    dropReadAhead();
    if (!shared_ || fileLocked_) return true;
    bool held = false;
    for (uint32_t r : recordLocks_) {
        if (r == recno) held = true;
        else file_.unlock(lockscheme::RecordByte(r), 1);
    }
    recordLocks_.clear();
    if (!held && !file_.lock(lockscheme::RecordByte(recno), 1, false)) return false;
    recordLocks_.push_back(recno);
    return refreshCount();  // every lock reads the count again
}

bool Table::holdRow(uint32_t recno, bool& taken) {
    taken = false;
    if (!shared_ || fileLocked_ || recordLocked(recno)) return true;
    if (!file_.lock(lockscheme::RecordByte(recno), 1, false)) return false;
    taken = true;
    return true;
}

void Table::releaseRow(uint32_t recno) { file_.unlock(lockscheme::RecordByte(recno), 1); }

void Table::unlockRecord(uint32_t recno) {
    if (!shared_ || fileLocked_) return;
    auto it = std::find(recordLocks_.begin(), recordLocks_.end(), recno);
    if (it == recordLocks_.end()) return;
    file_.unlock(lockscheme::RecordByte(recno), 1);
    recordLocks_.erase(it);
}

bool Table::lockFile() {
    dropReadAhead();
    if (!shared_ || fileLocked_) return true;
    if (!file_.lock(lockscheme::kFileStart, lockscheme::kFileLength, false)) return false;
    // Held record bytes lie inside the range and are now part of it.
    fileLocked_ = true;
    recordLocks_.clear();
    return refreshCount();
}

void Table::unlockAll() {
    dropReadAhead();
    if (!shared_ || !file_.isOpen()) return;
    if (fileLocked_) {
        file_.unlock(lockscheme::kFileStart, lockscheme::kFileLength);
        fileLocked_ = false;
    }
    for (uint32_t r : recordLocks_) file_.unlock(lockscheme::RecordByte(r), 1);
    recordLocks_.clear();
}

// ---- snapshot copy ----

namespace {

// Bytes [from, from + length) of in to the sink at the same offsets; readFailed tells which side
// failed.
bool CopyRange(os::File& in, const Table::CopySink& out, uint64_t from, uint64_t length, bool& readFailed) {
    std::vector<char> buffer(size_t(std::min<uint64_t>(length, 1u << 20)));
    for (uint64_t done = 0; done < length;) {
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), length - done));
        const int64_t got = in.readAt(buffer.data(), want, from + done);
        if (got != int64_t(want)) {
            readFailed = true;
            return false;
        }
        if (!out(buffer.data(), want, from + done)) return false;
        done += want;
    }
    return true;
}

}  // namespace

bool Table::copyCounted(const CopySink& out, const CopySink* memoOut) {
    dropReadAhead();
    if (!flushCache() || !refreshCount()) return false;
    std::vector<char> header(headerLength_);
    if (file_.readAt(header.data(), header.size(), 0) != int64_t(header.size())) return corrupt("header");
    const uint32_t counted = pendingRow_ ? pendingRow_ - 1 : count_;  // a row not written yet is left out
    putLe32(reinterpret_cast<unsigned char*>(&header[4]), counted);  // the count the rows below are cut to
    if (!out(header.data(), header.size(), 0)) return false;
    bool readFailed = false;
    const uint64_t rows = uint64_t(counted) * recordLength_;
    if (!CopyRange(file_, out, headerLength_, rows, readFailed))
        return readFailed ? corrupt("file shorter than its record count") : false;
    if (!out(&kEofMark, 1, headerLength_ + rows)) return false;
    if (!memoOut || !memo_.isOpen()) return true;
    const int64_t size = memo_.file().size();
    if (size >= 0 && CopyRange(memo_.file(), *memoOut, 0, uint64_t(size), readFailed)) return true;
    if (size >= 0 && !readFailed) return false;
    Raise({.gen = EG_READ, .sub = SC_READ, .os = memo_.file().lastError(), .file = memo_.path(), .operation = "memo",
           .description = "Read error"});
    return false;
}

// ---- pack and zap ----

bool Table::pack() { return rebuild(true); }
bool Table::zap() { return rebuild(false); }

bool Table::rebuild(bool keepLive) {
    const char* operation = keepLive ? "DBPACK" : "DBZAP";
    if (shared_) {
        Raise({.gen = EG_SHARED, .sub = SC_SHARED, .file = path_, .operation = operation,
               .description = "Exclusive open required"});
        return false;
    }
    if (readOnly_) {
        Raise({.gen = EG_READONLY, .sub = SC_READONLY, .file = path_, .operation = operation,
               .description = "Table is read-only"});
        return false;
    }
    if (!commit()) return false;
    // The new file is written beside the old one under a temporary name (a leftover of a crash
    // is purged at the next start) and replaces it only when complete.
    size_t start = fileNameStart(path_);
    std::string tempPath = path_.substr(0, start) + "\x7F" + path_.substr(start);
    os::File out;
    if (!out.open(tempPath, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateFresh)) {
        ioError(EG_CREATE, SC_CREATE, operation, out.lastError());
        return false;
    }
    auto fail = [&](int os) {
        out.close();
        os::DeleteFile(tempPath);
        ioError(EG_WRITE, SC_WRITE, operation, os);
        return false;
    };

    std::vector<char> buffer;
    const size_t flushAt = 1u << 20;
    uint64_t writeOffset = headerLength_;
    uint32_t kept = 0;
    std::vector<char> record(recordLength_);
    if (keepLive) {
        for (uint32_t r = 1; r <= count_; ++r) {
            if (!readRecord(r, record.data())) {
                out.close();
                os::DeleteFile(tempPath);
                return false;
            }
            if (record[0] == '*') continue;
            buffer.insert(buffer.end(), record.begin(), record.end());
            ++kept;
            if (buffer.size() >= flushAt) {
                if (!out.writeAt(buffer.data(), buffer.size(), writeOffset)) return fail(out.lastError());
                writeOffset += buffer.size();
                buffer.clear();
            }
        }
    }
    buffer.push_back(kEofMark);
    if (!out.writeAt(buffer.data(), buffer.size(), writeOffset)) return fail(out.lastError());
    std::vector<unsigned char> header = headerImage_;
    stampDate(&header[1]);
    putLe32(&header[4], kept);
    if (!out.writeAt(header.data(), headerLength_, 0) || !out.sync()) return fail(out.lastError());

    os::File freshMemo;
    std::string memoTemp;
    if (!keepLive && memo_.isOpen()) {
        std::string memoPath = memo_.path();
        size_t memoStart = fileNameStart(memoPath);
        memoTemp = memoPath.substr(0, memoStart) + "\x7F" + memoPath.substr(memoStart);
        if (!MemoFile::Create(memoTemp, memo_.layout(), &freshMemo, os::Disposition::CreateFresh)) {
            out.close();
            os::DeleteFile(tempPath);
            return false;
        }
    }
    if (!file_.replaceWith(out)) {
        int code = file_.lastError();
        out.close();
        os::DeleteFile(tempPath);
        if (freshMemo.isOpen()) {
            freshMemo.close();
            os::DeleteFile(memoTemp);
        }
        return ioError(EG_WRITE, SC_WRITE, operation, code);
    }
    dropCache();
    view_.reset();
    unsynced_ = true;
    count_ = kept;
    headerImage_ = std::move(header);
    headerDirty_ = false;
    if (freshMemo.isOpen() && !memo_.replaceWith(freshMemo)) return false;
    // Every later commit writes to the new files: their names reach the disk first.
    if (!file_.syncFolder()) return ioError(EG_WRITE, SC_WRITE, operation);
    return true;
}

}  // namespace kolu::db
