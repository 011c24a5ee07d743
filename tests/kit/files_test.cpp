// The kit's file-name helpers.
#include <gtest/gtest.h>

#include "platform/kit/files.h"

// Only the last dot of the final path component splits name from extension, so "archivio.tar.zip"
// keeps "archivio.tar" and the dot in the folder "A.B" is ignored.
TEST(FileNames, ExtensionAndNameWithoutExtension) {
    const struct {
        const char *path, *noExt, *ext;
    } cases[] = {
        {"C:\\KOLU\\KOLU.EXE", "KOLU", "EXE"},  {"copia", "copia", ""},       {"C:\\A.B\\copia", "copia", ""},
        {"/x/archivio.tar.zip", "archivio.tar", "zip"}, {"C:nome.", "nome", ""}, {"", "", ""},
    };
    for (const auto& c : cases) {
        // Each path is streamed into the failure message so a failing row can be identified.
        EXPECT_EQ(CFILENOEXT(c.path), c.noExt) << c.path;
        EXPECT_EQ(CFILEEXT(c.path), c.ext) << c.path;
    }
    // The running binary's own module path must reduce to its bare name.
    EXPECT_EQ(CFILENOEXT(GETMODULEFILENAME()), "test_kit");
}
