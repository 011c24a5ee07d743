// Disk and file checks and the small file functions of the same family.
#include <sys/stat.h>

#include <fstream>

#include "core/taso.h"
#include "core_fixture.h"
#include "platform/kit/seam.h"
#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace os = kolu::os;

namespace {

class DiskChecks : public kolu::test::ScratchData {
protected:
    // KOLU_FREE_SPACE is removed so that one test's value does not carry over into the next.
    void TearDown() override {
        ::unsetenv("KOLU_FREE_SPACE");
        ScratchData::TearDown();
    }
    // Binary mode keeps the bytes exactly as given, so "\r\n" stays two bytes, which the offsets
    // in ReadingLines depend on.
    void Write(const std::string& name, const std::string& bytes) { std::ofstream(dir + "/" + name, std::ios::binary) << bytes; }
    // Only the texts of the script's messages, in the order they were shown.
    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const auto& e : script.shown) texts.push_back(e.text);
        return texts;
    }
    kolu::kit::SeamScript script;
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(DiskChecks, TheFreeSpaceMinimumIsEnoughAndNetworkPathsAreNotTested) {
    ::setenv("KOLU_FREE_SPACE", "C=8192", 1);
    // 8192 free is exactly the default minimum, and that counts as enough.
    EXPECT_FALSE(ISFULL("C:"));
    ::setenv("KOLU_FREE_SPACE", "C=8191", 1);
    // One less is full, and the disk-full message is shown.
    EXPECT_TRUE(ISFULL("C:"));
    // A lower minimum passed as the second argument makes 8191 enough.
    EXPECT_FALSE(ISFULL("C:", 8191));
    // An empty drive is not tested and is never full.
    EXPECT_FALSE(ISFULL(""));
    EXPECT_EQ(Shown(), Texts{"Spazio su disco insufficiente."});
}

TEST_F(DiskChecks, ADriveThatIsNotReadyIsReportedOnce) {
    // D maps to a folder that does not exist.
    os::SetDriveMap("C=" + dir + ";D=" + dir + "/manca");
    // With false as the second argument, a drive that is not ready is reported without a message.
    EXPECT_FALSE(ISREADY("D:", false));
    EXPECT_TRUE(script.shown.empty());
    EXPECT_TRUE(ISPROTECTED("D:"));
    // ISPROTECTED and ISFULL both answer true on such a drive, and each shows the not-ready
    // message once.
    EXPECT_TRUE(ISFULL("D:"));
    EXPECT_EQ(Shown(), (Texts{"Disco non pronto.", "Disco non pronto."}));
    EXPECT_TRUE(ISREADY("C:"));
    EXPECT_TRUE(ISREADY(""));
}

TEST_F(DiskChecks, TheChecksLeaveTheCurrentFolderAndNoTestFileBehind) {
    std::filesystem::create_directory(dir + "/SUB");
    const std::string before = os::CurrentFolder();
    EXPECT_TRUE(ISREADY("C:"));
    EXPECT_FALSE(ISPROTECTED("C:"));
    EXPECT_TRUE(DIR("C:\\SUB"));
    EXPECT_FALSE(DIR("C:\\MANCA"));
    EXPECT_EQ(os::CurrentFolder(), before);
    // Only SUB remains in the folder: the write tests removed their test files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    EXPECT_TRUE(script.shown.empty());
    // C maps to the scratch folder, so it is the data drive.
    EXPECT_EQ(kolu::DataDrive(), "C:");
}

// Copies deleting files at the same moment test the same drive with the same file: the one that
// finds it held by the other's test (its erase holds it alone) deletes all the same.
TEST_F(DiskChecks, AnotherCopysWriteTestOfTheDriveIsNoWriteProtection) {
    Write("VISTA.NTX", "x");
    os::File other;
    // The other copy holds the drive's test file exclusively, as the comment above describes.
    ASSERT_TRUE(other.open("C:" + std::string(8, '\x7F') + "." + std::string(3, '\x7F'), os::Access::ReadWrite,
                           os::Share::Exclusive, os::Disposition::CreateAlways));
    EXPECT_FALSE(ISPROTECTED("C:"));
    EXPECT_NO_THROW(DELFILE("VISTA.NTX"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/VISTA.NTX"));
    EXPECT_TRUE(script.shown.empty());
}

TEST_F(DiskChecks, OnANetworkPathTheDataDriveIsEmptyAndTheWriteTestRunsInTheCurrentFolder) {
    // C now maps to a subfolder, so the current folder is not under any drive.
    os::SetDriveMap("C=" + dir + "/altro");
    EXPECT_EQ(kolu::DataDrive(), "");
    EXPECT_FALSE(ISPROTECTED(kolu::DataDrive()));
    ::setenv("KOLU_FREE_SPACE", "C=0", 1);
    // Even with 0 free, an empty drive is never full.
    EXPECT_FALSE(ISFULL(kolu::DataDrive()));
    if (::geteuid() != 0) {  // the superuser writes into read-only folders
        ::chmod(dir.c_str(), 0555);
        EXPECT_TRUE(ISPROTECTED(""));
        EXPECT_EQ(Shown(), Texts{"Disco protetto da scrittura."});
    }
}

TEST_F(DiskChecks, ReadOnlyFilesAreNotDeleted) {
    // A missing file is not read-only.
    EXPECT_FALSE(ISREADONLY("MANCA.TXT"));
    Write("BLOCCATO.TXT", "x");
    Write("LIBERO.TXT", "x");
    ASSERT_EQ(os::SetFileAttributes("BLOCCATO.TXT", os::FILE_ATTRIBUTE_READONLY), 0);
    // Deleting a read-only file throws Break, shows one message and leaves the file in place.
    EXPECT_THROW(DELFILE("BLOCCATO.TXT"), kolu::Break);
    EXPECT_TRUE(std::filesystem::exists(dir + "/BLOCCATO.TXT"));
    EXPECT_EQ(Shown(), Texts{"File non accessibile."});
    // A path with a drive letter deletes as well.
    DELFILE("C:\\LIBERO.TXT");
    EXPECT_FALSE(std::filesystem::exists(dir + "/LIBERO.TXT"));
}

TEST_F(DiskChecks, PathsListingsAndEmptyingAFolder) {
    std::filesystem::create_directory(dir + "/SUB");
    Write("A.DBF", "");
    Write("A.DBT", "");
    Write("A.NTX", "");
    Write(".NASCOSTO.DBF", "");
    // FULLPATH gives the folder part, with the drive and a leading backslash.
    EXPECT_EQ(FULLPATH("C:\\X.TXT"), "C:\\");
    EXPECT_EQ(FULLPATH("SUB\\X.TXT"), "C:\\SUB");
    EXPECT_EQ(CURPATH("C"), "\\");
    ASSERT_EQ(os::SetCurrentFolder("C:\\SUB"), 0);
    // CURPATH ends with a backslash, except at the root, where it gives a single backslash.
    EXPECT_EQ(CURPATH("C"), "\\SUB\\");
    ASSERT_EQ(os::SetCurrentFolder("C:\\"), 0);
    // The matches of both patterns, sorted, and including the file whose name starts with a dot.
    EXPECT_EQ(WILDEXP({"*.DB?", "*.NTX"}), (std::vector<std::string>{".NASCOSTO.DBF", "A.DBF", "A.DBT", "A.NTX"}));
    EXPECT_TRUE(ADISK(1).empty());
    // Only the mapped drive is listed.
    EXPECT_EQ(ADISK(), std::vector<std::string>{"C:"});

    // Emptying stops at the first file that cannot be erased, and the folder stays.
    Write("SUB/1.TXT", "");
    Write("SUB/2.TXT", "");
    Write("SUB/3.TXT", "");
    os::File held;
    ASSERT_TRUE(held.open("SUB\\2.TXT", os::Access::Read, os::Share::Exclusive));
    // The files are erased in order: 1 goes, 2 is held and stops the emptying, and 3 is never
    // reached.
    DELDIR("SUB");
    EXPECT_FALSE(std::filesystem::exists(dir + "/SUB/1.TXT"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/SUB/2.TXT"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/SUB/3.TXT"));
}

TEST_F(DiskChecks, ReadingLines) {
    Write("RIGHE.TXT", "uno\r\n\r\ntre senza fine");
    os::File f;
    ASSERT_TRUE(f.open("RIGHE.TXT", os::Access::Read, os::Share::DenyNone));
    uint64_t pos = 0;
    EXPECT_EQ(FREADLINE(f, pos).text(), "uno");
    // "uno\r\n" is 5 bytes, so pos moves past the line end.
    EXPECT_EQ(pos, 5u);
    // An empty line gives empty text, not nil, and pos moves 2 bytes to 7.
    kolu::Value empty = FREADLINE(f, pos);
    EXPECT_TRUE(empty.isText() && empty.text().empty());
    EXPECT_EQ(pos, 7u);
    // A maximum length of 5 cuts the line, and the rest comes back on the next call.
    EXPECT_EQ(FREADLINE(f, pos, 5).text(), "tre s");
    EXPECT_EQ(FREADLINE(f, pos).text(), "enza fine");
    // The last line has no terminator but is still returned; after it, nil marks the end of the
    // file.
    EXPECT_TRUE(FREADLINE(f, pos).isNil());
}
