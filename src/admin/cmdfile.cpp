// The command-file reader: the profile functions give at most 4,095 characters for one value or
// for a section's list of keys; a list cut short, a key that names no slot, a table that is not a
// plain ".DBF" name, or a missing SETVIEW value make the file invalid. A table in another folder
// than the data folder (as this program names it) makes a valid request that is refused.
#include "admin/cmdfile.h"

#include <algorithm>
#include <set>

#include "platform/os/file.h"
#include "platform/os/ini.h"
#include "platform/os/path.h"

namespace kolu {

namespace {

constexpr uint32_t kBuffer = 4096;
const char* const kMissing = "\x01";

bool Fail(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

// A value, or nullopt when the key (or the file) is missing.
std::optional<std::string> Value(std::string_view file, const std::string& section, const std::string& key) {
    std::string buffer(kBuffer, '\0');
    const uint32_t n = os::GetPrivateProfileString(section.c_str(), key.c_str(), kMissing, buffer.data(), kBuffer, file);
    buffer.resize(n);
    if (buffer == kMissing) return std::nullopt;
    return buffer;
}

// A section's key names; nullopt when the list did not fit.
std::optional<std::vector<std::string>> Keys(std::string_view file, const std::string& section) {
    std::string buffer(kBuffer, '\0');
    const uint32_t n = os::GetPrivateProfileString(section.c_str(), nullptr, "", buffer.data(), kBuffer, file);
    if (n >= kBuffer - 2) return std::nullopt;
    std::vector<std::string> keys;
    for (size_t at = 0; at < n && buffer[at] != '\0';) {
        std::string name(buffer.c_str() + at);
        at += name.size() + 1;
        keys.push_back(std::move(name));
    }
    return keys;
}

// The slot number after a key's prefix ("Table12" -> 12); 0 when the key is not the prefix and a
// number from 1 to 65533 without leading zeros.
int SlotOf(const std::string& key, std::string_view prefix) {
    if (key.size() <= prefix.size() || key.size() > prefix.size() + 5) return 0;
    if (!os::SameName(key.substr(0, prefix.size()), prefix)) return 0;
    const std::string digits = key.substr(prefix.size());
    if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int slot = std::stoi(digits);
    return slot <= 65533 ? slot : 0;
}

bool IsAlias(const std::string& alias) {
    if (alias.empty() || alias.size() > 64) return false;
    if (alias[0] >= '0' && alias[0] <= '9') return false;
    return std::all_of(alias.begin(), alias.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool EndsWithDbf(const std::string& name) {
    return name.size() > 4 && os::SameName(name.substr(name.size() - 4), ".DBF");
}

// Whether a table path names a file of the current folder: a bare name, or a path that comes to
// the current folder's full path and that name. Worked out on the text alone.
bool InDataFolder(const std::string& path, const std::string& bare) {
    std::string here = os::CurrentFolder();
    if (here.empty() || here.back() != '\\') here += '\\';
    return os::SameName(os::FullPathName(path), here + bare);
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && os::SameName(text.substr(0, prefix.size()), prefix);
}

bool ReadSetView(std::string_view file, CommandRequest& r, std::string* why) {
    const auto tables = Keys(file, "Table");
    const auto aliases = Keys(file, "Alias");
    if (!tables || !aliases) return Fail(why, "elenco delle tabelle troppo lungo");
    if (tables->empty()) return Fail(why, "nessuna tabella");
    if (tables->size() != aliases->size()) return Fail(why, "tabelle e alias non corrispondono");
    std::set<int> seen;
    for (size_t i = 0; i < tables->size(); ++i) {
        ViewSlot s;
        s.slot = SlotOf((*tables)[i], "Table");
        if (s.slot == 0 || SlotOf((*aliases)[i], "Alias") != s.slot || !seen.insert(s.slot).second)
            return Fail(why, "area di lavoro non valida");
        const auto table = Value(file, "Table", (*tables)[i]);
        const auto alias = Value(file, "Alias", (*aliases)[i]);
        if (!table || !alias) return Fail(why, "tabella mancante");
        s.table = BareFileName(*table);
        if (s.table.empty() || !EndsWithDbf(s.table)) return Fail(why, "nome di tabella non valido");
        if (r.refusal.empty() && !InDataFolder(*table, s.table))
            r.refusal = "Il server non può costruire la vista: la tabella " + *table + " non è nella cartella dei dati.";
        s.alias = *alias;
        if (!IsAlias(s.alias)) return Fail(why, "alias non valido");
        const std::string section = "Index" + std::to_string(s.slot);
        const auto indexes = Keys(file, section);
        if (!indexes) return Fail(why, "elenco degli indici troppo lungo");
        for (const std::string& key : *indexes) {
            const auto path = Value(file, section, key);
            std::string bare = path ? BareFileName(*path) : std::string();
            if (bare.empty()) return Fail(why, "nome di indice non valido");
            s.indexes.push_back(std::move(bare));
        }
        r.slots.push_back(std::move(s));
    }
    const auto select = Value(file, "Select", "Alias");
    const auto tag = Value(file, "Order", "OrdTag");
    const auto key = Value(file, "Order", "OrdKey");
    if (!select || !tag || !key) return Fail(why, "ordine incompleto");
    r.select = *select;
    if (std::none_of(r.slots.begin(), r.slots.end(), [&](const ViewSlot& s) { return os::SameName(s.alias, r.select); }))
        return Fail(why, "alias selezionato sconosciuto");
    r.tag = *tag;
    if (r.tag.size() > 10 || SlotOf(r.tag, "\x7F" "VIEW") == 0) return Fail(why, "nome dell'ordine non valido");
    r.key = *key;
    if (r.key.empty()) return Fail(why, "chiave mancante");
    r.condition = Value(file, "Order", "OrdFor").value_or("");
    r.current = StartsWith(Value(file, "Order", "OrdCur").value_or("N"), "S");
    r.unique = StartsWith(Value(file, "Order", "OrdUni").value_or("N"), "S");
    return true;
}

}  // namespace

std::string BareFileName(std::string_view path) {
    const size_t slash = path.find_last_of("\\/");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return "";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == '*' || c == '?' || c == ':' || c == '"' || c == '<' || c == '>' ||
            c == '|')
            return "";
    return name;
}

std::string ErrorResultName(std::string_view commandFile) {
    std::string name(commandFile);
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("\\/");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    return name + ".ERR";
}

std::optional<CommandRequest> ReadCommandFile(std::string_view path, std::string* why) {
    {
        os::File f;
        if (!f.open(path, os::Access::Read, os::Share::DenyNone)) return Fail(why, "file non leggibile"), std::nullopt;
        const int64_t size = f.size();
        if (size < 0 || size > kMaxCommandFileSize) return Fail(why, "file troppo grande"), std::nullopt;
    }
    CommandRequest r;
    r.text = Value(path, "Command", "Command").value_or("");
    // Prefixes, in this order: "UPDATEDB" before "UPDATE", which it begins with.
    static const std::pair<const char*, ServerCommand> kCommands[] = {
        {"SETVIEW", ServerCommand::SetView}, {"REINDEX", ServerCommand::Reindex}, {"UPDATEDB", ServerCommand::UpdateDb},
        {"SINCWEB", ServerCommand::SincWeb}, {"UPDATE", ServerCommand::Update},
    };
    for (const auto& [prefix, command] : kCommands)
        if (r.text.compare(0, std::string_view(prefix).size(), prefix) == 0) {
            r.command = command;
            break;
        }
    if (r.command == ServerCommand::SetView && !ReadSetView(path, r, why)) return std::nullopt;
    return r;
}

}  // namespace kolu
