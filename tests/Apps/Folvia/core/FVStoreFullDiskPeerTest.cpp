// A save on a disk that is really full: the test runs itself again inside a private mount namespace
// (`unshare --mount`) with a 1 MiB tmpfs as the folder of the document and of the store's data. There the
// disk is filled to the last byte, the document is edited and saved: the save answers the store's error, the
// file on disk keeps its old bytes, the tab stays dirty and no temporary file is left. Once space is freed the
// same save succeeds. Skips where no mount namespace can be made.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VFolders.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

namespace {

constexpr const char *kChildDir = "VELORA_FULL_DISK_DIR";

using strtest::Str;

// FillDisk writes |path| until the file system has no byte left.
void FillDisk(const std::string &path) {
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    const std::string block(4096, 'f');
    while (fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    // What the last buffered block did not fit is written byte by byte.
    fflush(file);
    while (fputc('f', file) != EOF && fflush(file) == 0) {
    }
    fclose(file);
}

std::vector<std::string> TemporaryFiles(const std::string &folder) {
    std::string listing;
    ostest::Shell("find '" + folder + "' -name '*.tmp-*'", &listing);
    std::vector<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        const size_t end = listing.find('\n', start);
        names.push_back(listing.substr(start, end - start));
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return names;
}

} // namespace

TEST(FVStoreFullDiskPeer, ASaveOnAFullDiskFailsCleanlyAndSucceedsOnceThereIsRoom) {
    std::string probe;
    if (ostest::Shell("unshare --mount true", &probe) != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare --mount): " << probe;
    ostest::TempDir home;
    const std::string inside = "mount -t tmpfs -o size=1m tmpfs '" + home.path + "' && env " + kChildDir + "='" +
                               home.path + "' '" + ostest::SelfPath() + "' --gtest_filter=FVStoreFullDiskPeer.Child";
    std::string output;
    EXPECT_EQ(0, ostest::Shell("unshare --mount sh -c \"" + inside + "\"", &output)) << output;
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
}

// Child is the part that runs inside the namespace; on its own it has nothing to do.
TEST(FVStoreFullDiskPeer, Child) {
    const char *dir = getenv(kChildDir);
    if (!dir)
        GTEST_SKIP() << "runs only inside the mount namespace its parent test makes";
    const std::string home = dir;
    FVStore::ResetForTesting();
    ASSERT_TRUE(VSetAppDataOverride((home + "/").c_str()));
    ASSERT_TRUE(FVStore::Init());
    const std::string document = home + "/doc.txt";
    const std::string oldText(20000, 'o');
    ostest::WriteText(document, oldText);
    VStringA error;
    const std::string id = Str(FVStore::OpenFile(document.c_str(), &error));
    ASSERT_FALSE(id.empty()) << Str(error);

    FillDisk(home + "/filler");
    const std::string newText = std::string(300000, 'n') + "\n";
    ASSERT_TRUE(FVStore::UpdateContent(id.c_str(), newText.c_str(), 1, 1)); // its backup finds no room either
    EXPECT_FALSE(FVStore::SaveTab(id.c_str(), &error));
    EXPECT_EQ("Failed to write file atomically (No space left on device)", Str(error));
    EXPECT_EQ(oldText, ostest::ReadText(document));
    EXPECT_TRUE(TemporaryFiles(home).empty());
    {
        VMutexLocker hold(&FVStore::State().lock);
        const int slot = FVStore::FindTab(id.c_str());
        ASSERT_GE(slot, 0);
        EXPECT_TRUE(FVStore::State().tabs[slot].is_dirty);
        EXPECT_EQ(newText, Str(FVStore::State().tabs[slot].content));
    }

    ASSERT_EQ(0, unlink((home + "/filler").c_str()));
    EXPECT_TRUE(FVStore::SaveTab(id.c_str(), &error)) << Str(error);
    EXPECT_EQ(newText, ostest::ReadText(document));
    EXPECT_TRUE(TemporaryFiles(home).empty());
    FVStore::ResetForTesting();
    VSetAppDataOverride(nullptr);
}
