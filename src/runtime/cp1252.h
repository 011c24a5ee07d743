// Conversion between the program's Windows-1252 bytes and UTF-8 (file names on disk, Qt's texts).
#pragma once

#include <string>
#include <string_view>

namespace kolu {

std::string Cp1252ToUtf8(std::string_view text);
// Characters with no Windows-1252 form become '?', as Windows' best-fit conversion does for them.
std::string Utf8ToCp1252(std::string_view text);

}  // namespace kolu
