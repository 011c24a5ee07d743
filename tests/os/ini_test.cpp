// Private profile files: round trips, defaults, lists and truncation as the Windows functions do.
#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/ini.h"
#include "support.h"

namespace kolu::os::test {
namespace {

using ProfileFiles = ScratchDrive;

// The buffer holds one byte more than the size passed in, and every byte starts as '#'. The check
// on buffer[n] therefore shows that the function ended its text with a NUL inside the given size.
// Only the n characters before that NUL are returned. For example, size 5 with a 4,095-character
// value gives n = 4, "vvvv", and buffer[4] = '\0'.
std::string value(const char* section, const char* key, const char* def, const char* file, uint32_t size = 4096) {
    std::vector<char> buffer(size + 1, '#');
    uint32_t n = GetPrivateProfileString(section, key, def, buffer.data(), size, file);
    EXPECT_EQ(buffer[n], '\0');
    return std::string(buffer.data(), n);
}

// The buffer is exactly size bytes. Each name ends in a NUL and the list ends in one more NUL, but
// n leaves out that last NUL. So a whole list returns n + 1 bytes. A cut list reports n = size - 2
// and fills the buffer, so all size bytes are kept. For example, size 10 gives n = 8, so all 10
// bytes are kept.
std::string list(const char* section, const char* file, uint32_t size, uint32_t* count = nullptr) {
    std::vector<char> buffer(size, '#');
    uint32_t n = section ? GetPrivateProfileString(section, nullptr, "", buffer.data(), size, file)
                         : GetPrivateProfileSectionNames(buffer.data(), size, file);
    if (count) *count = n;
    return std::string(buffer.data(), n + 2 == size ? size : n + 1);  // a cut list ends in two NULs
}

TEST_F(ProfileFiles, MissingFileKeyAndSectionGiveTheDefault) {
    // Trailing spaces of the default are dropped, and a null default gives an empty string.
    EXPECT_EQ(value("Command", "Command", "none  ", ".\\NONE.INI"), "none");
    EXPECT_EQ(value("Command", "Command", nullptr, ".\\NONE.INI"), "");
    // A missing file has no sections: n is 0, so only the NUL that ends the empty list is kept.
    EXPECT_EQ(list(nullptr, ".\\NONE.INI", 100), std::string("\0", 1));
    writeHost("CMD.INI", "[Command]\r\nCommand=REINDEX\r\n");
    EXPECT_EQ(value("Command", "Other", "x", ".\\CMD.INI"), "x");
    EXPECT_EQ(value("Other", "Command", "y", ".\\CMD.INI"), "y");
    // Section names, key names and the file name all match whatever their case.
    EXPECT_EQ(value("command", "COMMAND", "", ".\\cmd.ini"), "REINDEX");
}

TEST_F(ProfileFiles, WriteCreatesFileSectionAndKeyAndReadsBack) {
    // The name holds a non-printing byte, and readHost finds the file on the host under the same
    // bytes.
    const char* file = ".\\CMD_\x7F" "2026121412.INI";
    ASSERT_TRUE(WritePrivateProfileString("Command", "Command", "SETVIEW", file));
    ASSERT_TRUE(WritePrivateProfileString("Table", "Table1", "C:\\DATI\\PRODUZIO.DBF", file));
    ASSERT_TRUE(WritePrivateProfileString("Table", "Table3", "FASI", file));
    // The value is stored as given. Reading it back drops the outer spaces and the enclosing
    // quotes.
    ASSERT_TRUE(WritePrivateProfileString("Command", "OrdTag", "  \"A B\"  ", file));
    // A write whose names differ only in case replaces the existing Table1 value. The file keeps
    // the first spelling of the section and the key.
    ASSERT_TRUE(WritePrivateProfileString("table", "TABLE1", "PRODUZIO", file));
    EXPECT_EQ(readHost("CMD_\x7F" "2026121412.INI"),
              "[Command]\r\nCommand=SETVIEW\r\nOrdTag=  \"A B\"  \r\n[Table]\r\nTable1=PRODUZIO\r\nTable3=FASI\r\n");
    EXPECT_EQ(value("Command", "OrdTag", "", file), "A B");
    EXPECT_EQ(list("Table", file, 4096), std::string("Table1\0Table3\0\0", 15));
    EXPECT_EQ(list(nullptr, file, 4096), std::string("Command\0Table\0\0", 15));

    // A null value removes just that key.
    ASSERT_TRUE(WritePrivateProfileString("Table", "Table1", nullptr, file));
    EXPECT_EQ(list("Table", file, 4096), std::string("Table3\0\0", 8));
    // A null key removes the whole section, header included.
    ASSERT_TRUE(WritePrivateProfileString("Command", nullptr, nullptr, file));
    EXPECT_EQ(readHost("CMD_\x7F" "2026121412.INI"), "[Table]\r\nTable3=FASI\r\n");
    // Deleting from a missing file still reports success and creates no file.
    EXPECT_TRUE(WritePrivateProfileString("X", "Y", nullptr, ".\\NONE.INI"));
    EXPECT_FALSE(FileExists("NONE.INI"));
}

TEST_F(ProfileFiles, LongValuesAndListsAreCutAsWindowsCutsThem) {
    std::string v4095(4095, 'v');
    ASSERT_TRUE(WritePrivateProfileString("S", "Long", v4095.c_str(), ".\\T.INI"));
    EXPECT_EQ(value("S", "Long", "", ".\\T.INI"), v4095);
    ASSERT_TRUE(WritePrivateProfileString("S", "Longer", (v4095 + "w").c_str(), ".\\T.INI"));
    EXPECT_EQ(value("S", "Longer", "", ".\\T.INI"), v4095);  // 4,095 of the 4,096 characters
    EXPECT_EQ(value("S", "Long", "", ".\\T.INI", 5), "vvvv");
    // The default is cut the same way: size 4 leaves room for "def" and its NUL.
    EXPECT_EQ(value("S", "None", "default", ".\\T.INI", 4), "def");

    // Key names "Long", "Longer": 4 + 1 + 6 + 1 + 1 characters in all.
    uint32_t n = 0;
    // With 13 bytes the whole list fits, and n = 12 counts both names and their NULs.
    EXPECT_EQ(list("S", ".\\T.INI", 13, &n), std::string("Long\0Longer\0\0", 13));
    EXPECT_EQ(n, 12u);
    // With 10 bytes the second name is cut to "Lon", and n = 8 = 10 - 2 marks the list as cut.
    EXPECT_EQ(list("S", ".\\T.INI", 10, &n), std::string("Long\0Lon\0\0", 10));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(list("S", ".\\T.INI", 6, &n), std::string("Long\0\0", 6));  // the first name fills it
    // Again n = 6 - 2: only "Long" and its NUL are counted.
    EXPECT_EQ(n, 4u);
}

}  // namespace
}  // namespace kolu::os::test
