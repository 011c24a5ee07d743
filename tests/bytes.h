// Little- and big-endian integers read out of a file's bytes (a std::string or a vector of bytes),
// for tests that check an on-disk layout by hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolu::test {

template <class Bytes>
uint32_t Byte(const Bytes& b, size_t at) {
    return uint8_t(b.at(at));
}
template <class Bytes>
uint32_t Le16(const Bytes& b, size_t at) {
    return Byte(b, at) | Byte(b, at + 1) << 8;
}
template <class Bytes>
uint32_t Le32(const Bytes& b, size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}
template <class Bytes>
uint32_t Be32(const Bytes& b, size_t at) {
    return Byte(b, at) << 24 | Byte(b, at + 1) << 16 | Byte(b, at + 2) << 8 | Byte(b, at + 3);
}

}  // namespace kolu::test
