// The command files that clients hand to the command-file server: INI files "CMD_" + a unique name
// + ".INI" in the data folder.
//
//   section        key                  value                                   command
//   Command        Command              SETVIEW, REINDEX, UPDATEDB, SINCWEB, UPDATE   every one
//   Table          "Table" + slot       full path of the table open in the slot       SETVIEW
//   Alias          "Alias" + slot       the slot's alias                              SETVIEW
//   "Index" + slot "Index" + k          full path of the bag holding order k          SETVIEW
//   Select         Alias                alias of the slot the view is built for       SETVIEW
//   Order          OrdTag, OrdKey,      the view's tag, key text, condition text       SETVIEW
//                  OrdFor, OrdCur, OrdUni  (may be absent), "S"/"N" flags
//
// The reader only checks the file's shape; it opens nothing and compiles nothing. Paths are kept
// as their bare file names: the server opens every file in its own data folder and nowhere else.
// A table named in another folder is not taken for the data folder's table of the same name: the
// request is refused, and the server answers it with an error result for the client to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolu {

enum class ServerCommand { SetView, Reindex, UpdateDb, SincWeb, Update, None };

struct ViewSlot {
    int slot = 0;
    std::string table;  // bare file name
    std::string alias;
    std::vector<std::string> indexes;  // bare file names, in order
};

struct CommandRequest {
    ServerCommand command = ServerCommand::None;
    std::string text;  // the Command value as written
    // SETVIEW only.
    std::vector<ViewSlot> slots;
    std::string select, tag, key, condition;
    bool current = false, unique = false;
    // Not empty when the server refuses the SETVIEW request: the message for its client.
    std::string refusal;
};

// A file bigger than this is not a command file.
inline constexpr int64_t kMaxCommandFileSize = 1 << 20;

// Reads the command file at path (a Windows path). nullopt when it is not a valid command file,
// with the reason in Italian in *why. An unrecognised command is valid: it runs nothing.
std::optional<CommandRequest> ReadCommandFile(std::string_view path, std::string* why = nullptr);

// The file-name part of a path when it is a plain name of a file ("" for "", ".", "..", names
// with wildcards or control characters).
std::string BareFileName(std::string_view path);

// The error result of a command file "CMD_x.INI": "CMD_x.ERR" in the data folder, holding the
// message (Windows-1252, at most kMaxErrorResult bytes) that the client shows. Written under a
// temporary name and moved to its name when complete; the client erases it.
std::string ErrorResultName(std::string_view commandFile);
inline constexpr size_t kMaxErrorResult = 1024;

}  // namespace kolu
