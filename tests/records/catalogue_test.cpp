// The farm catalogue and the maintenance keys agree with each other and with the field rules.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "records/kolu.h"
#include "records/manutenz.h"
#include "runtime/xbase.h"

using namespace kolu;

namespace {
const FieldRow* Find(const Structure& s, const std::string& name) {
    for (auto& f : s)
        if (f.name == name) return &f;
    return nullptr;
}
}  // namespace

TEST(FarmCatalogue, FifteenTablesEachWithItsOwnIndexFile) {
    const auto& c = FarmCatalogue();
    ASSERT_EQ(c.names.size(), 15u);
    ASSERT_EQ(c.structures.size(), 15u);
    ASSERT_EQ(c.bags.size(), 15u);
    for (size_t i = 0; i < c.names.size(); ++i) {
        EXPECT_EQ(c.bags[i], std::vector<std::string>{c.names[i]});
        std::set<std::string> seen;
        for (auto& f : c.structures[i]) {
            EXPECT_TRUE(seen.insert(f.name).second) << c.names[i] << "." << f.name;
            EXPECT_LE(f.name.size(), 10u);
            EXPECT_NE(std::string("CNDL").find(f.type), std::string::npos);  // no memo fields
            if (f.type == 'D') {
                EXPECT_EQ(f.length, 8);
            }
            if (f.type == 'L') {
                EXPECT_EQ(f.length, 1);
            }
            if (f.type == 'N' && f.decimals > 0) {
                EXPECT_GE(f.length, f.decimals + 2);
            }
        }
    }
}

// Every link field of the catalogue's links table is a record code's width; every key names
// fields of its table and a child's key starts with its link field (the scoped child lists need it).
TEST(FarmCatalogue, KeysNameTheirTablesFieldsAndChildKeysStartWithTheLink) {
    const auto& c = FarmCatalogue();
    const auto& keys = MaintenanceKeys();
    ASSERT_EQ(keys.size(), c.names.size());
    const std::map<std::string, std::string> links = {
        {"FASI", "PRODUZIONE"}, {"MACCHINE", "FASE"}, {"MATCONS", "FASE"}, {"MATPRIM", "FASE"},
        {"MANOD", "FASE"},      {"GUASTI", "FASE"},   {"MATGUAS", "GUASTO"}, {"RIPGUAS", "RIPARAZ"}};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].table, c.names[i]);
        std::string stored = STRTRAN(keys[i].keyText, "FIELD -> ");
        std::istringstream in(stored);
        std::vector<std::string> fields;
        for (std::string w; in >> w;)
            if (w != "+") fields.push_back(UPPER(w));
        ASSERT_FALSE(fields.empty());
        for (auto& f : fields) EXPECT_NE(Find(c.structures[i], f), nullptr) << c.names[i] << " " << f;
        auto link = links.find(c.names[i]);
        if (link != links.end()) {
            EXPECT_EQ(fields.front(), link->second);
            const FieldRow* row = Find(c.structures[i], link->second);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->type, 'C');
            EXPECT_EQ(row->length, 10);
        }
    }
}
