// A snapshot of a folder, to show that nothing in it was read into, moved or erased.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kolu::test {

// Every entry under a folder, links not followed, by its path relative to the folder: its content,
// "folder", "link to ..." or "special".
inline std::map<std::string, std::string> Tree(const std::filesystem::path& top) {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
        std::string& what = tree[e.path().lexically_relative(top).string()];
        if (e.is_symlink()) {
            what = "link to " + std::filesystem::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            what = "folder";
        } else if (e.is_regular_file()) {
            std::ostringstream bytes;
            bytes << std::ifstream(e.path(), std::ios::binary).rdbuf();
            what = bytes.str();
        } else {
            what = "special";
        }
    }
    return tree;
}

// A file's bytes ("" when it cannot be read), and a file made to hold these bytes.
inline std::string Slurp(const std::filesystem::path& file) {
    std::ostringstream bytes;
    bytes << std::ifstream(file, std::ios::binary).rdbuf();
    return bytes.str();
}
inline void Spit(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kolu::test
