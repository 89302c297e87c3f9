// Reading many files through one kept buffer: each read gives exactly that file's bytes and a NUL after them
// (a larger file read before leaves nothing behind), and the opened file is checked even when a walk vouched
// for the name: a FIFO is refused without waiting, and a kernel pseudo-file is refused although a file on
// another file system was read just before.
#include "Apps/Folvia/core/FVRegularFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
