// The screenshot programs' data: a scratch folder, made drive C: and the current folder, holding
// the consumables warehouse table as the catalogue gives it, filled with rows (name, stock, price).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/os/path.h"
#include "records/kolu.h"
#include "runtime/value.h"

namespace screenshot {

// Leaves the table open in the current slot; "" when no scratch folder could be made.
template <size_t N>
std::string ScratchWarehouse(const char* tag, const char* const (&rows)[N][3],
                             const std::function<std::string(const std::string&)>& name = {}) {
    std::string pattern = std::string("/tmp/kolu_") + tag + "_XXXXXX";
    if (!mkdtemp(pattern.data())) return "";
    kolu::os::SetDriveMap("C=" + pattern);
    std::filesystem::current_path(pattern);
    const kolu::TableCatalogue& cat = kolu::FarmCatalogue();
    for (size_t i = 0; i < cat.names.size(); ++i)
        if (cat.names[i] == "MAGCONS") DBGEN("MAGCONS", cat.structures[i]);
    DBOPEN(false, "", "MAGCONS", "", true, false);
    kolu::db::WorkArea& a = kolu::db::Current();
    for (const auto& r : rows) {
        DBAPP();
        a.fieldPut(0, kolu::Value(name ? name(r[0]) : std::string(r[0])));
        a.fieldPut(1, kolu::Value(std::atof(r[1])));
        a.fieldPut(2, kolu::Value(std::atof(r[2])));
        a.commit();
        a.unlockAll();
    }
    return pattern;
}

}  // namespace screenshot
