// Private profile files. A writer holds the file denying writes to others while it rewrites it,
// and a reader denies writes while it reads, so a reader never sees half a file.
#include "platform/os/ini.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/file.h"
#include "platform/os/path.h"

namespace kolu::os {

namespace {

// At 10 ms a try, openProfile waits about a second in all for a file that another opener holds.
constexpr int kShareRetries = 100;  // 10 ms apart: a writer keeps the file for moments only

std::string trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// text is the line as read, without its line end, and is what a rewrite writes back, so the
// comments, blank lines and spacing of untouched lines survive.
struct Line {
    std::string text;
    enum Kind { Other, Section, Key } kind = Other;
    std::string name;   // section or key name
    std::string value;  // key value, blanks and quotes removed
};

// After trimming, an empty line or one starting with ';' stays Other. Anything not starting with
// '[' is a Key even without '=', the whole line then being its name, with an empty value.
Line parseLine(std::string text) {
    Line line;
    line.text = std::move(text);
    std::string t = trim(line.text);
    if (t.empty() || t[0] == ';') return line;
    if (t[0] == '[') {
        size_t close = t.find(']');
        line.kind = Line::Section;
        // A missing ']' takes the rest of the line as the name, and text after ']' is ignored: "[
        // x ] y" names x.
        line.name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return line;
    }
    line.kind = Line::Key;
    size_t eq = t.find('=');
    line.name = trim(t.substr(0, eq));
    if (eq != std::string::npos) {
        line.value = trim(t.substr(eq + 1));
        // Only a matching pair goes: 'abc' gives abc, while a value opened with one kind of quote
        // and closed with the other stays as it is.
        if (line.value.size() >= 2 && (line.value[0] == '"' || line.value[0] == '\'') && line.value.back() == line.value[0]) {
            line.value = line.value.substr(1, line.value.size() - 2);
        }
    }
    return line;
}

// Opens the file, retrying while a writer has it. False when it is missing or cannot be opened.
bool openProfile(File& f, std::string_view path, bool write) {
    for (int attempt = 0; attempt < kShareRetries; ++attempt) {
        if (f.open(path, write ? Access::ReadWrite : Access::Read, Share::DenyWrite,
                   write ? Disposition::OpenAlways : Disposition::OpenExisting)) {
            return true;
        }
        if (f.lastError() != ERROR_SHARING_VIOLATION) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Splits at \n and drops a \r before it, so CRLF and LF files parse alike. "a\r\nb\r\n" gives the
// lines a and b, with no empty third line.
bool readLines(File& f, std::vector<Line>& lines) {
    int64_t size = f.size();
    if (size < 0) return false;
    std::string content(size_t(size), '\0');
    if (f.readAt(content.data(), content.size(), 0) != size) return false;
    size_t at = 0;
    while (at < content.size()) {
        size_t end = content.find('\n', at);
        if (end == std::string::npos) end = content.size();
        std::string text = content.substr(at, end - at);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        lines.push_back(parseLine(std::move(text)));
        at = end + 1;
    }
    return true;
}

std::vector<Line> loadProfile(std::string_view path) {
    std::vector<Line> lines;
    File f;
    // A file that is missing, held too long or unreadable gives no lines, so lookups fall back to
    // their defaults.
    if (openProfile(f, path, false)) readLines(f, lines);
    return lines;
}

// Copies a text into the buffer, cut to size - 1 characters; returns the characters written.
uint32_t copyText(const std::string& text, char* buffer, uint32_t size) {
    if (size == 0) return 0;
    uint32_t n = uint32_t(std::min<size_t>(text.size(), size - 1));
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// Copies a NUL-separated list ending in a double NUL, cut as Windows cuts it.
uint32_t copyList(const std::vector<std::string>& names, char* buffer, uint32_t size) {
    if (size == 0) return 0;
    if (size < 3) {
        memset(buffer, 0, size);
        return 0;
    }
    uint32_t at = 0;
    for (const std::string& name : names) {
        // A name fits when it and its NUL still leave the last byte for the final NUL. With size
        // 10 and names abc, defgh: abc fills bytes 0 to 3, then 4 + 5 + 1 > 9, so defg fills bytes
        // 4 to 7, bytes 8 and 9 become NUL and 8 is returned.
        if (at + name.size() + 1 > size - 1) {
            uint32_t fits = at < size - 2 ? size - 2 - at : 0;  // the name before may have filled it
            memcpy(buffer + at, name.data(), fits);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        memcpy(buffer + at, name.data(), name.size());
        at += uint32_t(name.size());
        buffer[at++] = '\0';
    }
    buffer[at] = '\0';
    return at;
}

void addUnique(std::vector<std::string>& names, const std::string& name) {
    for (const std::string& known : names) {
        if (SameName(known, name)) return;
    }
    names.push_back(name);
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, std::string_view file) {
    std::vector<Line> lines = loadProfile(file);
    if (!section) return GetPrivateProfileSectionNames(buffer, size, file);
    std::vector<std::string> keys;
    bool inside = false;
    for (const Line& line : lines) {
        // inside is reset at every header, so several sections of one name are all searched: a
        // lookup returns the first match in file order, and a key list merges their keys.
        if (line.kind == Line::Section) inside = SameName(line.name, section);
        if (!inside || line.kind != Line::Key) continue;
        if (!key) addUnique(keys, line.name);
        else if (SameName(line.name, key)) return copyText(line.value, buffer, size);
    }
    if (!key) return copyList(keys, buffer, size);
    std::string fallback = defaultValue ? defaultValue : "";
    // Only trailing spaces are cut, not tabs or leading blanks: "abc  " gives abc.
    size_t keep = fallback.find_last_not_of(' ');
    fallback.resize(keep == std::string::npos ? 0 : keep + 1);
    return copyText(fallback, buffer, size);
}

uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, std::string_view file) {
    std::vector<std::string> names;
    for (const Line& line : loadProfile(file)) {
        if (line.kind == Line::Section) addUnique(names, line.name);
    }
    return copyList(names, buffer, size);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, std::string_view file) {
    if (!section) return false;
    bool removing = !key || !value;
    // Removing from a missing file succeeds without creating it.
    if (removing && !FileExists(file)) return true;
    File f;
    if (!openProfile(f, file, true)) return false;
    std::vector<Line> lines;
    if (!readLines(f, lines)) return false;

    std::string newLine = std::string(key ? key : "") + "=" + (value ? value : "");
    bool inside = false, done = false;
    size_t lastOfSection = std::string::npos;  // the section's last non-blank line
    std::vector<Line> out;
    for (Line& line : lines) {
        if (line.kind == Line::Section) {
            // The next header is reached with the key still unset. The new key goes right after
            // the section's last non-blank line, so blank lines before the next header stay below
            // it.
            if (inside && !done && !removing) {
                out.insert(out.begin() + long(lastOfSection + 1), parseLine(newLine));
                done = true;
            }
            inside = SameName(line.name, section);
        }
        if (inside && !key) continue;  // the whole section goes
        // The first match is rewritten in the file's spelling of the name. With value null, or
        // once the key is set, later matches are dropped, so duplicate keys collapse to one.
        if (inside && line.kind == Line::Key && SameName(line.name, key)) {
            if (!value || done) continue;
            line = parseLine(line.name + "=" + value);
            done = true;
        }
        out.push_back(std::move(line));
        if (inside && !trim(out.back().text).empty()) lastOfSection = out.size() - 1;
    }
    // Still unset at the end: either the target section was the file's last one, or it never
    // appeared and is appended with the key.
    if (!removing && !done) {
        if (inside) {
            out.insert(out.begin() + long(lastOfSection + 1), parseLine(newLine));
        } else {
            out.push_back(parseLine("[" + std::string(section) + "]"));
            out.push_back(parseLine(newLine));
        }
    }
    std::string content;
    for (const Line& line : out) content += line.text + "\r\n";
    // Writing from offset 0 and then truncating leaves no tail of a longer old file. Every line is
    // written back with CRLF.
    return f.writeAt(content.data(), content.size(), 0) && f.truncate(content.size());
}

}  // namespace kolu::os
