// The resources built into the executable: every file under resources/, found by its name without
// extension (case ignored) and, for several kinds of one name, by kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/win.h"

namespace kolu::kit {

struct Resource {
    std::string name;  // upper-case, no extension
    std::string ext;   // upper-case, no dot: "BMP", "ICO", "CUR", "RC", ...
    std::string_view data;
};

// Registers resources (the generated resource table calls this at start; tests may add their own).
void AddResource(std::string name, std::string ext, std::string_view data);
// The resource of that name and, when given, extension; null when none.
const Resource* FindResource(std::string_view cName, std::string_view cExt = {});
const std::vector<Resource>& AllResources();

}  // namespace kolu::kit

// Loads the bitmap resource of that name (a .BMP, or any image file Qt reads); 0 when none.
HBITMAP LoadBitmap(const std::string& cName);
HBITMAP LOADBITMAP(const std::string& cName);
HBITMAP PALBMPLOAD(const std::string& cName);
