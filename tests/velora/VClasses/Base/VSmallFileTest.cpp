// Capped whole-file reads and atomic whole-file writes, on files in a fresh temporary folder.
#include "velora/VClasses/Base/VSmallFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

namespace {

using strtest::Str;

class VSmallFileTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vsmallfile-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { peer::RunCommand("rm -rf '" + dir_ + "'", ""); }
    VStringA Path(const char *name) { return VStringA((dir_ + "/" + name).c_str()); }
    std::string dir_;
};

TEST_F(VSmallFileTest, ReadFileTextHonoursTheCap) {
    peer::WriteWhole(Path("empty").CStr(), "");
    peer::WriteWhole(Path("ten").CStr(), "0123456789");
    peer::WriteWhole(Path("nul").CStr(), std::string("a\0b", 3));
    peer::WriteWhole(Path("bom").CStr(), "\xEF\xBB\xBFx");
    EXPECT_EQ("", Str(VReadFileText(Path("empty"), 100)));
    EXPECT_EQ("0123456789", Str(VReadFileText(Path("ten"), 10)));
    EXPECT_EQ("", Str(VReadFileText(Path("ten"), 9)));
    EXPECT_EQ("a", Str(VReadFileText(Path("nul"), 100)));
    EXPECT_EQ("\xEF\xBB\xBFx", Str(VReadFileText(Path("bom"), 100)));
    EXPECT_EQ("", Str(VReadFileText(Path("missing"), 100)));
    EXPECT_EQ("", Str(VReadFileText(VStringA(dir_.c_str()), 100)));
}

TEST_F(VSmallFileTest, AtomicWritersReplaceWholeFiles) {
    VStringA path = Path("out.json");
    EXPECT_TRUE(VWriteStringAtomic(path, VStringA("{\"a\":1}")));
    EXPECT_EQ("{\"a\":1}", peer::ReadWhole(path.CStr()));
    EXPECT_TRUE(VWriteBytesAtomic(path, "x\0y", 3));
    EXPECT_EQ(std::string("x\0y", 3), peer::ReadWhole(path.CStr()));
    EXPECT_TRUE(VWriteBufferAtomic(path, VBuffer("buffer", 6)));
    EXPECT_EQ("buffer", peer::ReadWhole(path.CStr()));
    EXPECT_TRUE(VWriteStringAtomic(path, VStringA()));
    EXPECT_EQ("", peer::ReadWhole(path.CStr()));
    EXPECT_FALSE(VWriteBytesAtomic(path, nullptr, 4));
    EXPECT_FALSE(VWriteBytesAtomic(path, "abc", -1));
    EXPECT_FALSE(VWriteStringAtomic(Path("no/such/dir/file"), VStringA("x")));
    EXPECT_FALSE(VWriteStringAtomic(VStringA(""), VStringA("x")));
    // Nothing but the target is left in the folder.
    EXPECT_EQ("out.json\n", peer::RunCommand("ls -A '" + dir_ + "'", ""));
}

// The private writer gives the editor's data files owner-only bits whatever the old file had or the umask
// allows; the plain writer keeps a document's own bits.
TEST_F(VSmallFileTest, PrivateWriterLeavesOwnerOnlyFiles) {
    const int kNone = -1;
    const struct {
        const char *name;
        int before;
    } cases[] = {{"new.json", kNone}, {"shared.json", 0644}, {"open.json", 0666}, {"script.json", 0755}};
    for (const auto &c : cases) {
        VStringA path = Path(c.name);
        if (c.before != kNone) {
            ASSERT_TRUE(VWriteStringAtomic(path, VStringA("old")));
            ASSERT_EQ(0, chmod(path.CStr(), (mode_t)c.before));
        }
        ASSERT_TRUE(VWritePrivateStringAtomic(path, VStringA("{}")));
        struct stat st = {};
        ASSERT_EQ(0, stat(path.CStr(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777u) << c.name;
        EXPECT_EQ("{}", peer::ReadWhole(path.CStr())) << c.name;
    }
    VStringA document = Path("document.txt");
    ASSERT_TRUE(VWriteStringAtomic(document, VStringA("v1")));
    ASSERT_EQ(0, chmod(document.CStr(), 0644));
    ASSERT_TRUE(VWriteStringAtomic(document, VStringA("v2")));
    struct stat st = {};
    ASSERT_EQ(0, stat(document.CStr(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777u);
}

} // namespace
