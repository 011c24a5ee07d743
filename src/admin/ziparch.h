// The zip reader and writer under backup and restore, on libzip (zlib's deflate underneath).
//
// Writing: every file is deflated at level 9 on a few worker threads at once, then libzip lays
// the compressed data out as the archive's entries in list order (the data is handed over
// already compressed, with its size and CRC, so libzip copies it as it is). The archive is written
// under a temporary name beside its final one, held from its creation, and moved over the final
// name only when complete.
// Reading: entries are inflated on worker threads into files the caller opened, each checked
// against its stored size and CRC; an entry that inflates beyond its stored size is refused.
//
// Paths are Windows paths (Windows-1252); entry names are Windows-1252 here and UTF-8 in the
// archive. Nothing here shows a message or touches the table engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolu::ziparch {

// One file to store and the name of its entry.
struct Source {
    std::string file;
    std::string name;
};

// Writes `archive` from the files in order; with a password every entry is encrypted with
// AES-256. False when a file cannot be read or the archive cannot be written; an archive that
// was there before is then left as it was.
bool WriteArchive(const std::string& archive, const std::vector<Source>& files,
                  const std::optional<std::string>& password = std::nullopt);

// One entry as the archive's central directory describes it.
struct Entry {
    uint64_t index = 0;
    std::string name;  // as stored, folders included
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    bool encrypted = false;
};

// The entries in stored order; nullopt when the file is missing or not a consistent zip archive.
std::optional<std::vector<Entry>> ListArchive(const std::string& archive);

// The name an entry is restored under: the part after the last "/" or "\" (and after a drive's
// ":"), "" for a folder entry or a name that is no usable file name ("." or "..", a control
// character, longer than 255 bytes).
std::string BareName(const std::string& entryName);

// One entry to inflate into an open file (a descriptor the caller owns, written from offset 0).
struct Extraction {
    uint64_t index = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    int fd = -1;
};

// Why an extraction failed: an entry that does not come out whole (its stored size and CRC; for an
// encrypted entry, a wrong password too), or a write to its file that failed.
enum class Failure { None, Damaged, Write };
struct Failed {
    Failure why = Failure::None;
    size_t job = 0;  // the job that failed
};

// Inflates every listed entry; true only when each one came out whole (its stored size and CRC),
// with the password for encrypted entries. On a failure, `failed` (when given) says which and why.
bool ExtractEntries(const std::string& archive, const std::vector<Extraction>& jobs,
                    const std::optional<std::string>& password = std::nullopt, Failed* failed = nullptr);

}  // namespace kolu::ziparch
