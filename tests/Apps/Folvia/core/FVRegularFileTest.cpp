// Reading many files through one kept buffer: each read gives exactly that file's bytes and a NUL after them
// (a larger file read before leaves nothing behind), and the opened file is checked even when a walk vouched
// for the name: a FIFO is refused without waiting, and a kernel pseudo-file is refused although a file on
// another file system was read just before.
#include "Apps/Folvia/core/FVRegularFile.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/velora/VClasses/Base/OsTestSupport.h"

namespace {

TEST(FVRegularFileTest, KeptBufferReadsEachFileWholeAndChecksWhatItOpens) {
    ostest::TempDir dir;
    const std::string big(3 << 20, 'b'), mid(70000, 'm'); // the big one is past the kept size
    ostest::WriteText(dir / "big.txt", big);
    ostest::WriteText(dir / "mid.txt", mid);
    ostest::WriteText(dir / "small.txt", "small");
    ostest::WriteText(dir / "empty.txt", "");
    ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
    struct Row {
        std::string path;
        bool walkedRegular;
        uint64_t maxBytes;
        bool readable;
        std::string bytes;
    } rows[] = {
        {dir / "mid.txt", true, 1 << 20, true, mid},
        {dir / "small.txt", true, 1 << 20, true, "small"},
        {dir / "big.txt", false, 8 << 20, true, big},
        {dir / "empty.txt", true, 1 << 20, true, ""},
        {dir / "small.txt", false, 1 << 20, true, "small"},
        {dir / "pipe", true, 1 << 20, false, ""},
        {dir / "pipe", false, 1 << 20, false, ""},
        {"/proc/self/status", true, 1 << 20, false, ""},
        {dir / "mid.txt", true, 69999, false, ""},
        {dir / "missing.txt", true, 1 << 20, false, ""},
        {dir.path, true, 1 << 20, false, ""},
    };
    FVReadScratch scratch;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        int32_t size = -1;
        ASSERT_EQ(FVReadRegularFileInto(row.path.c_str(), row.maxBytes, row.walkedRegular, &scratch, &size),
                  row.readable);
        if (row.readable) {
            ASSERT_EQ(size, (int32_t)row.bytes.size());
            EXPECT_EQ(std::string((const char *)scratch.data, (size_t)size), row.bytes);
            EXPECT_EQ(scratch.data[size], 0);
        }
        scratch.Trim();
        EXPECT_LE(scratch.capacity, kFVReadScratchKeptBytes);
    }
}

} // namespace

// A person's path is made absolute and resolved as the system resolves it: ".." after a link is taken from
// the real folder the link leads to, ".." after anything else drops it as text (kept for folders not there
// yet), and a path without ".." stays as written. Where a row names an existing file, stat(2) of the given
// path and of the answer must find the same file: the system is the oracle.
TEST(FVRegularFileTest, APersonsPathIsResolvedAsTheSystemResolvesIt) {
    ostest::TempDir dir;
    const std::string f = dir.path;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(f.c_str(), real));
    const std::string r = real, top = f + "/top";
    for (const char *folder :
         {"/top", "/top/sub", "/real", "/real/deep", "/real/deep/inner", "/real/deep/inner/sub"})
        ASSERT_EQ(0, mkdir((f + folder).c_str(), 0755));
    for (const char *file :
         {"/x.txt", "/top/x.txt", "/real/x.txt", "/real/deep/x.txt", "/real/deep/inner/x.txt"})
        ostest::WriteText(f + file, file);
    ASSERT_EQ(0, symlink("../real/deep/inner", (f + "/top/lnk").c_str()));
    ASSERT_EQ(0, symlink("lnk", (f + "/top/lnk2").c_str())); // a link to a link
    ASSERT_EQ(0, symlink("../real/deep/x.txt", (f + "/top/flink").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (f + "/top/dangling").c_str()));
    struct Row {
        std::string path;
        const char *base; // null: the working folder, which is |f|/top
        std::string resolved;
        int reason;
    } rows[] = {
        {f + "/top/lnk/../x.txt", nullptr, r + "/real/deep/x.txt", 0},
        {f + "/top/lnk/../../x.txt", nullptr, r + "/real/x.txt", 0},
        {f + "/top/lnk2/../x.txt", nullptr, r + "/real/deep/x.txt", 0},
        {"lnk/../x.txt", nullptr, r + "/real/deep/x.txt", 0},
        {"lnk/../../x.txt", nullptr, r + "/real/x.txt", 0},
        {"./lnk//../x.txt", top.c_str(), r + "/real/deep/x.txt", 0},
        {f + "/top/lnk/../", nullptr, r + "/real/deep/", 0},
        {f + "/top/lnk/..", nullptr, r + "/real/deep", 0},
        // Up from an ordinary folder, also one reached through a link: the text rule, links kept.
        {f + "/top/sub/../x.txt", nullptr, f + "/top/x.txt", 0},
        {f + "/top/lnk/sub/../x.txt", nullptr, f + "/top/lnk/x.txt", 0},
        {"sub/..", nullptr, f + "/top", 0},
        // Without "..", as written.
        {f + "/top/lnk/x.txt", nullptr, f + "/top/lnk/x.txt", 0},
        {f + "//top/./lnk/", nullptr, f + "/top/lnk/", 0},
        {"flink", nullptr, f + "/top/flink", 0},
        // Folders still to be made keep the text rule.
        {f + "/top/new/deeper/../x.txt", nullptr, f + "/top/new/x.txt", 0},
        {"/..", nullptr, "/", 0},
        // What the system refuses.
        {f + "/top/flink/../x.txt", nullptr, "", ENOTDIR},
        {f + "/top/x.txt/../x.txt", nullptr, "", ENOTDIR},
        {f + "/top/dangling/../x.txt", nullptr, "", ENOENT},
        {"", nullptr, "", 0},
        {"x.txt", "relative/base", "", 0},
    };
    char start[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(start, sizeof start));
    ASSERT_EQ(0, chdir(top.c_str()));
    for (const Row &row : rows) {
        int reason = -1;
        const VStringA got = FVAbsolutePath(row.path.c_str(), row.base, &reason);
        EXPECT_EQ(row.resolved, std::string(got.CStr(), got.GetLength())) << row.path;
        EXPECT_EQ(row.reason, reason) << row.path;
        struct stat given, answer;
        if (row.resolved.empty() || stat(row.path.c_str(), &given) != 0)
            continue;
        ASSERT_EQ(0, stat(got.CStr(), &answer)) << row.path;
        EXPECT_TRUE(given.st_dev == answer.st_dev && given.st_ino == answer.st_ino) << row.path;
    }
    ASSERT_EQ(0, chdir(start));
}
