/*
 * Reads and writes memo texts kept in numbered blocks of a separate file, in one of two layouts:
 * FPT, where each memo starts with an 8-byte big-endian type and length head, and DBT, where a
 * memo runs up to a 0x1A mark. Create writes a fresh 512-byte header holding the first free block.
 * open records the path, layout and sharing, and takes the block size from the header (FPT) or
 * fixes it at 512 (DBT). read turns a block number into a byte offset. write either rewrites an
 * FPT memo in place or appends at the header's free pointer, which it reads and advances under the
 * file's append byte when the file is shared. Errors go through Raise and give false or -1.
 */
#include "engine/memo.h"

#include <cstring>
#include <vector>

#include "engine/dberror.h"
#include "engine/lockscheme.h"

namespace kolu::db {

namespace {

// The header fills the first blocks, so with FPT's 64-byte blocks the first usable block is 512 /
// 64 = 8, and with DBT's 512-byte blocks it is 1.
constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kFptBlock = 64;
constexpr uint32_t kDbtBlock = 512;
constexpr uint32_t kFptText = 1;
// A memo longer than this is taken as a damaged length, not allocated.
constexpr uint32_t kMaxMemo = 64u << 20;

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putBe32(unsigned char* p, uint32_t v) { p[0] = v >> 24; p[1] = v >> 16; p[2] = v >> 8; p[3] = v; }
uint32_t le32(const unsigned char* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
void putLe32(unsigned char* p, uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }

}  // namespace

bool MemoFile::Create(std::string_view path, Layout layout, os::File* keepOpen, os::Disposition disposition) {
    os::File f;
    if (!f.open(path, os::Access::ReadWrite, os::Share::Exclusive, disposition)) {
        Raise({.gen = EG_CREATE, .sub = SC_CREATE, .os = f.lastError(), .file = path, .operation = "DBCREATE",
               .description = "Create error"});
        return false;
    }
    unsigned char header[kHeaderSize] = {};
    if (layout == Layout::Fpt) {
        // FPT header: the first free block as a big-endian number at offset 0 (8 here), and the
        // block size big-endian in bytes 6 and 7.
        putBe32(header, kHeaderSize / kFptBlock);
        header[6] = kFptBlock >> 8;
        header[7] = kFptBlock & 0xFF;
    } else {
        // DBT header: the first free block as a little-endian number; block 0 is the header
        // itself.
        putLe32(header, 1);
    }
    // The header is synced before success is reported, so a later open reads it from disk.
    if (!f.writeAt(header, sizeof header, 0) || !f.sync()) {
        Raise({.gen = EG_WRITE, .sub = SC_WRITE, .os = f.lastError(), .file = path, .operation = "DBCREATE",
               .description = "Write error"});
        return false;
    }
    // Without keepOpen the exclusive handle closes when f goes out of scope.
    if (keepOpen) *keepOpen = std::move(f);
    return true;
}

bool MemoFile::open(std::string_view path, Layout layout, bool shared, bool readOnly) {
    return openWith(nullptr, path, layout, shared, readOnly);
}

bool MemoFile::open(const os::Folder& folder, std::string_view name, Layout layout, bool shared, bool readOnly) {
    return openWith(&folder, name, layout, shared, readOnly);
}

bool MemoFile::openWith(const os::Folder* folder, std::string_view path, Layout layout, bool shared, bool readOnly) {
    close();
    path_ = folder ? folder->path() + "\\" + std::string(path) : std::string(path);
    layout_ = layout;
    shared_ = shared;
    readOnly_ = readOnly;
    os::Access access = readOnly ? os::Access::Read : os::Access::ReadWrite;
    os::Share share = shared ? os::Share::DenyNone : os::Share::Exclusive;
    if (!(folder ? file_.open(*folder, path, access, share) : file_.open(path, access, share))) {
        int code = file_.lastError();
        // Only a sharing violation lets the handler choose a default answer; any other open
        // failure is a plain error.
        Raise({.gen = EG_OPEN, .sub = SC_OPEN, .os = code, .file = path_, .operation = "DBUSEAREA",
               .description = "Open error", .canDefault = code == os::ERROR_SHARING_VIOLATION});
        return false;
    }
    unsigned char header[8] = {};
    // Only the first 8 bytes matter here: the free pointer and, for FPT, the block size.
    if (file_.readAt(header, 8, 0) != 8) return corrupt("short memo header");
    if (layout_ == Layout::Fpt) {
        blockSize_ = uint32_t(header[6]) << 8 | header[7];
        // FoxPro allows block sizes from 1 upwards; 0 here means a damaged header.
        if (blockSize_ == 0) return corrupt("memo block size 0");
    } else {
        blockSize_ = kDbtBlock;
    }
    return true;
}

void MemoFile::close() {
    file_.close();
}

bool MemoFile::corrupt(const char* what) {
    Raise({.gen = EG_CORRUPTION, .sub = SC_CORRUPTION, .file = path_, .operation = what,
           .description = "Corruption detected"});
    return false;
}

bool MemoFile::ioError(int gen, int sub, const char* operation) {
    Raise({.gen = gen, .sub = sub, .os = file_.lastError(), .file = path_, .operation = operation,
           .description = gen == EG_READ ? "Read error" : "Write error"});
    return false;
}

bool MemoFile::read(uint32_t block, std::string& text) {
    text.clear();
    // Block 0 stands for no memo and reads as an empty text.
    if (block == 0) return true;
    int64_t size = file_.size();
    if (size < 0) return ioError(EG_READ, SC_READ, "memo read");
    uint64_t offset = uint64_t(block) * blockSize_;
    // With 64-byte blocks, block 8 lies at offset 512, the first allowed; any block starting
    // inside the header or at or past the file's end is damage.
    if (offset < kHeaderSize || offset >= uint64_t(size)) return corrupt("memo block outside the file");
    if (layout_ == Layout::Fpt) {
        unsigned char head[8];
        if (file_.readAt(head, 8, offset) != 8) return corrupt("short memo block");
        uint32_t length = be32(head + 4);
        // For a memo at offset 512 with length 100, the file must hold at least 512 + 8 + 100 =
        // 620 bytes.
        if (length > kMaxMemo || offset + 8 + length > uint64_t(size)) return corrupt("memo length beyond the file");
        text.resize(length);
        if (length && file_.readAt(text.data(), length, offset + 8) != int64_t(length)) return ioError(EG_READ, SC_READ, "memo read");
        return true;
    }
    // DBT: up to the first 0x1A.
    std::vector<char> chunk(kDbtBlock);
    // DBT has no length field, so the text is read 512 bytes at a time until the first 0x1A.
    while (offset < uint64_t(size)) {
        int64_t got = file_.readAt(chunk.data(), chunk.size(), offset);
        if (got <= 0) break;
        const char* end = static_cast<const char*>(memchr(chunk.data(), 0x1A, size_t(got)));
        if (end) {
            text.append(chunk.data(), end - chunk.data());
            return true;
        }
        text.append(chunk.data(), size_t(got));
        if (text.size() > kMaxMemo) return corrupt("memo without end mark");
        offset += uint64_t(got);
    }
    return true;  // a memo cut by the end of the file reads as far as it goes
}

bool MemoFile::readNextFree(uint32_t& next) {
    unsigned char head[4];
    if (file_.readAt(head, 4, 0) != 4) return corrupt("short memo header");
    next = layout_ == Layout::Fpt ? be32(head) : le32(head);
    // The first block past the header, rounded up: a block size of 100 gives 5 + 1 = 6.
    uint32_t first = kHeaderSize / blockSize_ + (kHeaderSize % blockSize_ ? 1 : 0);
    if (next < first) return corrupt("memo free pointer inside the header");
    // Every writer leaves the pointer at the end of the file (its last block rounded up): one far
    // past it is damage, and following it would grow the file to gigabytes of nothing.
    const int64_t size = file_.size();
    if (size < 0) return ioError(EG_READ, SC_READ, "memo read");
    // With a 1000-byte file and 64-byte blocks the end rounds up to 1024, block 16; a pointer of
    // 16 passes and 17 is damage.
    if (uint64_t(next) * blockSize_ > (uint64_t(size) + blockSize_ - 1) / blockSize_ * blockSize_)
        return corrupt("memo free pointer beyond the file");
    return true;
}

bool MemoFile::writeNextFree(uint32_t next) {
    unsigned char head[4];
    if (layout_ == Layout::Fpt) putBe32(head, next);
    else putLe32(head, next);
    // A failed write raises through ioError, which gives false.
    return file_.writeAt(head, 4, 0) || ioError(EG_WRITE, SC_WRITE, "memo write");
}

int64_t MemoFile::write(uint32_t oldBlock, std::string_view text) {
    if (readOnly_) {
        Raise({.gen = EG_READONLY, .sub = SC_READONLY, .file = path_, .operation = "memo write",
               .description = "Table is read-only"});
        return -1;
    }
    // An empty text gives 0 (no memo) without touching the file or the old blocks.
    if (text.empty()) return 0;
    if (text.size() > kMaxMemo) {
        Raise({.gen = EG_DATAWIDTH, .sub = SC_DATAWIDTH, .file = path_, .operation = "memo write",
               .description = "Memo too long"});
        return -1;
    }
    std::string image;
    if (layout_ == Layout::Fpt) {
        image.resize(8);
        putBe32(reinterpret_cast<unsigned char*>(image.data()), kFptText);
        putBe32(reinterpret_cast<unsigned char*>(image.data()) + 4, uint32_t(text.size()));
        image.append(text);
    } else {
        image.assign(text);
        // A DBT memo ends with two 0x1A bytes; read stops at the first.
        image.append("\x1A\x1A", 2);
    }
    // For FPT, a 100-character text makes a 108-byte image, which needs 2 blocks of 64.
    uint64_t blocks = (image.size() + blockSize_ - 1) / blockSize_;

    // In place when the old memo's blocks hold the new one (its length is read from its header).
    if (oldBlock != 0 && layout_ == Layout::Fpt) {
        unsigned char head[8];
        uint64_t offset = uint64_t(oldBlock) * blockSize_;
        if (offset >= kHeaderSize && file_.readAt(head, 8, offset) == 8 && be32(head + 4) <= kMaxMemo) {
            // The old memo's blocks are its 8-byte head plus its length, rounded up to whole
            // blocks; DBT memos have no length head and always go to the end.
            uint64_t oldBlocks = (8 + uint64_t(be32(head + 4)) + blockSize_ - 1) / blockSize_;
            if (blocks <= oldBlocks) {
                if (!file_.writeAt(image.data(), image.size(), offset)) {
                    ioError(EG_WRITE, SC_WRITE, "memo write");
                    return -1;
                }
                return oldBlock;
            }
        }
    }

    // A new place at the end: the free pointer is shared by every copy, so it is read and
    // advanced under the memo file's own append byte.
    lockscheme::AppendByteHold hold;
    // Exclusive opens skip the lock; the hold's destructor releases it on every return path below.
    if (shared_ && !hold.take(file_)) {
        ioError(EG_WRITE, SC_WRITE, "memo lock");
        return -1;
    }
    int64_t result = -1;
    uint32_t next = 0;
    if (readNextFree(next)) {
        // Block numbers are 32-bit: the new end, next + blocks, must stay at or below 0xFFFFFFFF /
        // blockSize.
        if (uint64_t(next) + blocks > 0xFFFFFFFFull / blockSize_) {
            Raise({.gen = EG_WRITE, .sub = SC_WRITE, .file = path_, .operation = "memo write",
                   .description = "Memo file full"});
        } else {
            // Pad the last block so the file always ends on a block boundary.
            image.resize(blocks * blockSize_, layout_ == Layout::Fpt ? '\0' : '\x1A');
            // The pointer is advanced only after the text is written; if either step fails the
            // result stays -1.
            if (!file_.writeAt(image.data(), image.size(), uint64_t(next) * blockSize_)) ioError(EG_WRITE, SC_WRITE, "memo write");
            else if (writeNextFree(next + uint32_t(blocks))) result = next;
        }
    }
    // The block the memo now starts at, or -1 after an error.
    return result;
}

bool MemoFile::replaceWith(os::File& fresh) {
    if (!file_.replaceWith(fresh)) return ioError(EG_WRITE, SC_WRITE, "memo replace");
    // The block size is reset to the fixed size for the layout, the one Create writes, not read
    // from the new file's header.
    blockSize_ = layout_ == Layout::Fpt ? kFptBlock : kDbtBlock;
    return true;
}

}  // namespace kolu::db
