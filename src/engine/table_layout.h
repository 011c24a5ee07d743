// Inside the engine: the DBF file's fixed layout and byte order, shared by the table's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kolu::db::dbf {

constexpr uint32_t kPrefix = 32;  // fixed header before the field descriptors
constexpr char kEofMark = 0x1A;

inline uint32_t le32(const unsigned char* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
inline uint16_t le16(const unsigned char* p) { return uint16_t(p[1] << 8 | p[0]); }
inline void putLe32(unsigned char* p, uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }
inline void putLe16(unsigned char* p, uint32_t v) { p[0] = v; p[1] = v >> 8; }

// Where the file-name part of a path begins.
inline size_t fileNameStart(std::string_view path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace kolu::db::dbf
