// Memo files: the FoxPro FPT layout (the table's memo extension, ".DBT" by the start-up setting),
// and the older dBASE III DBT layout of tables whose first byte is 0x83.
//
// FPT layout (integers big-endian):
//   header, 512 bytes: 0-3 next free block, 6-7 block size; the rest zero
//   each memo, at block x block size: 0-3 type (1 = text), 4-7 length, then the bytes
// DBT layout (dBASE III): 512-byte blocks; header 0-3 next free block (little-endian);
//   each memo runs from its block to the first 0x1A (written as 0x1A 0x1A).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/file.h"

namespace kolu::db {

class MemoFile {
public:
    enum class Layout { Fpt, Dbt };

    // Writes an empty memo file (replacing any). The file handle, when given, receives the new
    // file opened exclusively (for the replace of a zap). Raises; false on failure.
    static bool Create(std::string_view path, Layout layout, os::File* keepOpen = nullptr,
                       os::Disposition disposition = os::Disposition::CreateAlways);

    bool open(std::string_view path, Layout layout, bool shared, bool readOnly);
    // The memo file `name` of a folder held open, reached through its handle (never a link).
    bool open(const os::Folder& folder, std::string_view name, Layout layout, bool shared, bool readOnly);
    void close();
    bool isOpen() const { return file_.isOpen(); }
    const std::string& path() const { return path_; }
    Layout layout() const { return layout_; }
    os::File& file() { return file_; }

    // The text stored at block (empty for block 0). A pointer outside the file raises corruption.
    bool read(uint32_t block, std::string& text);
    // Stores text, in place when it fits the old memo's blocks, else at the end; returns the new
    // block (0 for an empty text) or -1 after a raised error. lockAlloc guards the header between
    // copies (taken by the caller's table).
    int64_t write(uint32_t oldBlock, std::string_view text);

    // After a zap: the new empty file takes the place of this one.
    bool replaceWith(os::File& fresh);

private:
    bool openWith(const os::Folder* folder, std::string_view path, Layout layout, bool shared, bool readOnly);
    bool corrupt(const char* what);
    bool ioError(int gen, int sub, const char* operation);
    bool readNextFree(uint32_t& next);
    bool writeNextFree(uint32_t next);

    os::File file_;
    std::string path_;
    Layout layout_ = Layout::Fpt;
    uint32_t blockSize_ = 64;
    bool shared_ = false;
    bool readOnly_ = false;
};

}  // namespace kolu::db
