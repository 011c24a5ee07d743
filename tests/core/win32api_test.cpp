// The file-system helpers: wrappers, attribute bits, recursive copy and delete, INI lists.
#include <fstream>

#include "core/win32api.h"
#include "core_fixture.h"
#include "platform/kit/seam.h"
#include "platform/os/dir.h"

namespace fs = std::filesystem;

namespace {

// Fixture over ScratchData's folder dir: Write and Read reach the disk directly in binary, so CRLF
// and other bytes get to the helpers under test as given, and script collects what the code shows
// the user, checked through script.shown.
class FileHelpers : public kolu::test::ScratchData {
protected:
    void Write(const std::string& name, const std::string& bytes) { std::ofstream(dir + "/" + name, std::ios::binary) << bytes; }
    std::string Read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    kolu::kit::SeamScript script;
};

}  // namespace

TEST_F(FileHelpers, CopyReplacesAndAttributesReadBack) {
    Write("A.TXT", "nuovo");
    Write("B.TXT", "vecchio e lungo");
    // COPYFILE overwrites an existing target whole: none of the longer old text of B.TXT survives
    // past the five new bytes.
    EXPECT_TRUE(COPYFILE("A.TXT", "B.TXT"));
    EXPECT_EQ(Read("B.TXT"), "nuovo");
    EXPECT_FALSE(COPYFILE("MANCA.TXT", "C.TXT"));

    // A missing name gives -1, and CLEARREADONLY on it must not create the file.
    EXPECT_EQ(GETFILEATTRIBUTES("MANCA.TXT"), -1);
    CLEARREADONLY("MANCA.TXT");
    EXPECT_FALSE(fs::exists(dir + "/MANCA.TXT"));
    // Bit 1 is the read-only attribute, the bit kolu::os names FILE_ATTRIBUTE_READONLY.
    EXPECT_TRUE(SETFILEATTRIBUTES("A.TXT", GETFILEATTRIBUTES("A.TXT") | 1));
    EXPECT_TRUE(GETFILEATTRIBUTES("A.TXT") & 1);
    CLEARREADONLY("A.TXT");
    EXPECT_FALSE(GETFILEATTRIBUTES("A.TXT") & 1);

    EXPECT_TRUE(CREATEDIR("SUB"));
    // Creating a folder that already exists fails.
    EXPECT_FALSE(CREATEDIR("SUB"));
    // Names take backslashes and are relative to the scratch folder, which FULLNAME resolves as
    // the root of drive C.
    EXPECT_TRUE(MOVEFILE("A.TXT", "SUB\\A.TXT"));
    EXPECT_EQ(FULLNAME("SUB\\A.TXT"), "C:\\SUB\\A.TXT");
    // A folder still holding a file is not removed; once DELETEFILE empties it, it is.
    EXPECT_FALSE(REMOVEDIR("SUB"));
    EXPECT_TRUE(DELETEFILE("SUB\\A.TXT"));
    EXPECT_TRUE(REMOVEDIR("SUB"));
    // None of the failures above showed the user anything.
    EXPECT_TRUE(script.shown.empty());
}

TEST_F(FileHelpers, TheFindDataRecordHasTheWindowsLayout) {
    Write("DATI.DBF", std::string(300, 'x'));
    OWIN32FINDDATA data;
    // 318 bytes is the ANSI WIN32_FIND_DATA record: the low size field at offset 32, the 14-byte
    // short name at 304.
    EXPECT_EQ(data.cBuffer.size(), 318u);
    long h = FINDFIRSTFILE("*.DBF", data);
    ASSERT_NE(h, -1);
    EXPECT_EQ(data.cFileName(), "DATI.DBF");
    EXPECT_EQ(data.nFileSizeL(), 300u);
    // 300 in little-endian order, 0x012C.
    EXPECT_EQ(data.cBuffer.substr(32, 4), std::string("\x2C\x01\x00\x00", 4));
    // Only one name matches, so the search ends at the next call; a pattern with no match gives -1
    // and no handle to close.
    EXPECT_FALSE(FINDNEXTFILE(h, data));
    EXPECT_TRUE(FINDCLOSE(h));
    EXPECT_EQ(FINDFIRSTFILE("*.NTX", data), -1);

    // Setting the short name pads it with spaces to its 14 bytes; reading it back drops them.
    data.cShortName("AB");
    EXPECT_EQ(data.cBuffer.substr(304, 14), "AB            ");
    EXPECT_EQ(data.cShortName(), "AB");
}

TEST_F(FileHelpers, FoldersAreCopiedAndDeletedWithTheirContent) {
    fs::create_directories(dir + "/SRC/INTERNA");
    Write("SRC/A.TXT", "a");
    // A name starting with a dot is copied too.
    Write("SRC/.NASCOSTO", "h");
    Write("SRC/INTERNA/B.TXT", "b");
    EXPECT_TRUE(COPYDIR("SRC", "DST"));
    EXPECT_EQ(Read("DST/A.TXT"), "a");
    EXPECT_EQ(Read("DST/.NASCOSTO"), "h");
    EXPECT_EQ(Read("DST/INTERNA/B.TXT"), "b");
    uint64_t src = 0, dst = 0;
    ASSERT_TRUE(kolu::os::GetLastWriteTime("SRC", src));
    ASSERT_TRUE(kolu::os::GetLastWriteTime("DST\\INTERNA", dst));

    // An existing target cannot be created again.
    EXPECT_FALSE(COPYDIR("SRC", "DST"));
    // The failed copy shows exactly one message, naming the target.
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, "Impossibile creare la cartella DST.");

    // A read-only file does not stop DELETEDIR: with false it empties DST and keeps the folder,
    // while the call on SRC with the default removes the folder as well.
    kolu::os::SetFileAttributes("DST\\A.TXT", kolu::os::FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DELETEDIR("DST", false));
    EXPECT_TRUE(fs::exists(dir + "/DST"));
    EXPECT_TRUE(fs::is_empty(dir + "/DST"));
    EXPECT_TRUE(DELETEDIR("SRC"));
    EXPECT_FALSE(fs::exists(dir + "/SRC"));
    // No message beyond the one from the failed copy.
    EXPECT_EQ(script.shown.size(), 1u);
}

TEST_F(FileHelpers, IniKeyAndSectionLists) {
    Write("CMD.INI", "[Comando]\r\nTipo=1\r\nTabella=PRODUZIO\r\n[Vuota]\r\n[Altra]\r\nX=1\r\n");
    // The section name matches regardless of case; keys come in file order, without their values.
    EXPECT_EQ(GETPVPROFSECTION("comando", "CMD.INI"), (std::vector<std::string>{"Tipo", "Tabella"}));
    // An empty section, or a missing file, gives an empty list.
    EXPECT_TRUE(GETPVPROFSECTION("Vuota", "CMD.INI").empty());
    EXPECT_TRUE(GETPVPROFSECTION("Comando", "MANCA.INI").empty());
    EXPECT_EQ(GETPVPROFSECTIONNAMES("CMD.INI"), (std::vector<std::string>{"Comando", "Vuota", "Altra"}));
    EXPECT_TRUE(GETPVPROFSECTIONNAMES("MANCA.INI").empty());
}

TEST(WrapLines, BreaksAtWordsWithinTheWidthAndAtEveryLineEnd) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"uno", {"uno"}},
        {"uno\r\ndue\r\n", {"uno", "due"}},
        {"uno\r\n\r\ntre", {"uno", "", "tre"}},
        {"aaa bbb ccc", {"aaa bbb", "ccc"}},
        {"aaaa bbbb cc", {"aaaa", "bbbb cc"}},
        {"aaa bb ccc", {"aaa bb", "ccc"}},
        {"aaaaaaaaaa", {"aaaaaaa", "aaa"}},
        {"a      b", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Width 7: "aaa bbb" fits exactly, but "aaaa bbbb" would be 9, so that line breaks after
        // "aaaa"; a word longer than 7 is cut at 7; the spaces at a break vanish ("a      b"); a
        // final CRLF adds no empty line, while an empty line between two others stays.
        EXPECT_EQ(kolu::WrapLines(c.text, 7), c.lines);
    }
}
