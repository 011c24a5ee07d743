// The byte offsets every copy of the program locks in a shared table or index file (lock scheme 4).
// They lie below 4 GiB, past any real file size, so a lock never guards data bytes; all copies
// must use exactly these values or they stop excluding each other.
#pragma once

#include <cstdint>

#include "engine/lockgate.h"
#include "platform/os/file.h"

namespace kolu::db::lockscheme {

// Appends and header updates: this one byte, waited for without limit.
inline constexpr uint64_t kAppendByte = 4000000000ULL;
// Record n: the byte kRecordBase + n (n >= 1, so it lies inside the file-lock range).
inline constexpr uint64_t kRecordBase = 4000000000ULL;
// File lock: every record byte, from 4,000,000,001 up to 4,294,967,295.
inline constexpr uint64_t kFileStart = 4000000001ULL;
inline constexpr uint64_t kFileLength = 294967295ULL;
// Index files: a writer locks 65,537 bytes from kIndexWriterStart; a reader locks one byte chosen
// at random among the kIndexReaderSpan bytes that follow kIndexWriterStart.
inline constexpr uint64_t kIndexWriterStart = 4294901759ULL;
inline constexpr uint64_t kIndexWriterLength = 65537ULL;
inline constexpr uint64_t kIndexReaderFirst = kIndexWriterStart + 1;
inline constexpr uint64_t kIndexReaderSpan = 65536ULL;

inline constexpr uint64_t RecordByte(uint32_t recno) { return kRecordBase + recno; }

// Holds the append byte of a file for a scope: a break raised by the handler in the middle of an
// append must not leave it locked, or every other copy would wait for it for ever.
class AppendByteHold {
public:
    AppendByteHold() = default;
    ~AppendByteHold() { release(); }
    AppendByteHold(const AppendByteHold&) = delete;
    AppendByteHold& operator=(const AppendByteHold&) = delete;
    // Waits without limit; false only when the lock call itself fails.
    bool take(os::File& file) {
        CheckWait(WaitFor::AppendByte, nullptr, &file);
        if (!file.lock(kAppendByte, 1, true)) return false;
        file_ = &file;
        InnerTaken(WaitFor::AppendByte, file);
        return true;
    }
    void release() {
        if (!file_) return;
        file_->unlock(kAppendByte, 1);
        InnerReleased(WaitFor::AppendByte, *file_);
        file_ = nullptr;
    }

private:
    os::File* file_ = nullptr;
};

static_assert(kFileStart + kFileLength == (1ULL << 32));
static_assert(kIndexWriterStart + kIndexWriterLength == (1ULL << 32));

}  // namespace kolu::db::lockscheme
