// Big-file streaming on small generated files: the chunk window (bounds, line starts, characters cut at a
// chunk's end, UTF-16 files kept on whole units, windows that tile the file forward and back) and the line
// matcher.
#include "Apps/Folvia/core/FVStoreBigFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FVBigFileTestSupport.h"

namespace {

using bigws::kRowBytes;
using bigws::NumberedLines;
using bigws::Str;
using bigws::Utf16;

class BigFileChunkTest : public bigws::StoreTest {};

TEST_F(BigFileChunkTest, WindowBoundsAndLineStarts) {
    const std::string path = dir / "rows.log";
    const std::string text = NumberedLines(100000);
    ostest::WriteText(path, text);
    const int64_t size = (int64_t)text.size();
    struct Case {
        const char *what;
        int64_t offset;
        int32_t length;
        int64_t wantOffset; // -1: not checked
        int64_t maxLength;
        bool reachesEnd;
    } cases[] = {
        {"start, length 0 raised to 32768", 0, 0, 0, 32768, false},
        {"negative offset reads from 0", -500, 40000, 0, 40000, false},
        {"mid-line offset starts after the next line end", 100003, 0, 100023, 32768, false},
        {"offset on a line start starts there", 100023, 0, 100023, 32768, false},
        {"over-long request cut to 1 MiB", kRowBytes, 50000000, kRowBytes, 1048576, false},
        {"beyond the end reads the last chunk", size + 5, 65536, -1, 65536, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FVTab tab;
        tab.file_path = path.c_str();
        tab.is_dirty = 1;
        VStringA error;
        ASSERT_TRUE(FVStore::ReadBigChunk(tab, c.offset, c.length, &error)) << Str(error);
        EXPECT_TRUE(error.IsEmpty());
        EXPECT_TRUE(tab.is_big_file && tab.is_read_only && !tab.is_dirty);
        EXPECT_EQ(tab.big_file_size, size);
        if (c.wantOffset >= 0)
            EXPECT_EQ(tab.big_chunk_offset, c.wantOffset);
        EXPECT_EQ(tab.big_chunk_offset % kRowBytes, 0) << "chunks begin on a line";
        EXPECT_LE(tab.big_chunk_len, c.maxLength);
        EXPECT_GT(tab.big_chunk_len, c.maxLength - 4096 - kRowBytes);
        EXPECT_EQ(tab.big_chunk_offset + tab.big_chunk_len == size, c.reachesEnd);
        EXPECT_EQ(Str(tab.content), text.substr((size_t)tab.big_chunk_offset, (size_t)tab.big_chunk_len));
        EXPECT_EQ(tab.encoding, kFVEncodingUtf8);
        EXPECT_EQ(tab.eol, kFVEolLf);
    }
}

TEST_F(BigFileChunkTest, CharacterCutByTheEndWaitsForTheNextChunk) {
    // One long line: no line end to cut at, so the chunk must end before the cut two-byte character.
    const std::string path = dir / "long.txt";
    std::string text(32767, 'a');
    text += "\xC3\xA9";
    text.append(40000, 'b');
    ostest::WriteText(path, text);
    FVTab tab;
    tab.file_path = path.c_str();
    ASSERT_TRUE(FVStore::ReadBigChunk(tab, 0, 32768, nullptr));
    EXPECT_EQ(tab.big_chunk_len, 32767);
    EXPECT_EQ(Str(tab.content), std::string(32767, 'a'));
    // The next request starts at the lead byte, so the character comes whole.
    ASSERT_TRUE(FVStore::ReadBigChunk(tab, 32767, 32768, nullptr));
    EXPECT_EQ(tab.big_chunk_offset, 32767);
    EXPECT_EQ(Str(tab.content).substr(0, 3), "\xC3\xA9"
                                             "b");
    // A start on the continuation byte skips it.
    ASSERT_TRUE(FVStore::ReadBigChunk(tab, 32768, 32768, nullptr));
    EXPECT_EQ(tab.big_chunk_offset, 32769);
    EXPECT_EQ(Str(tab.content)[0], 'b');
}

TEST_F(BigFileChunkTest, FailuresLeaveTheTabUnchanged) {
    struct Case {
        std::string path;
        const char *error;
    } cases[] = {
        {"", "Big file path is empty"},
        {dir / "missing.log", "Failed to open big file"},
    };
    for (const Case &c : cases) {
        FVTab tab;
        tab.file_path = c.path.c_str();
        tab.content = "kept";
        VStringA error;
        EXPECT_FALSE(FVStore::ReadBigChunk(tab, 0, 0, &error));
        EXPECT_EQ(Str(error), c.error);
        EXPECT_EQ(Str(tab.content), "kept");
        EXPECT_FALSE(tab.is_big_file);
    }
}

// WalkForward requests chunk after chunk at the end of the previous one and checks that they tile the file.
void WalkForward(const std::string &path, int64_t size, int32_t length, const std::string &expected,
                 FVEncoding encoding) {
    FVTab tab;
    tab.file_path = path.c_str();
    std::string joined;
    int64_t next = 0;
    int chunks = 0;
    while (next < size) {
        ASSERT_TRUE(FVStore::ReadBigChunk(tab, next, length, nullptr));
        ASSERT_EQ(tab.big_chunk_offset, next) << "chunk " << chunks;
        ASSERT_GT(tab.big_chunk_len, 0);
        EXPECT_EQ(tab.encoding, encoding) << "chunk " << chunks;
        joined += Str(tab.content);
        next = tab.big_chunk_offset + tab.big_chunk_len;
        ++chunks;
    }
    EXPECT_GT(chunks, 2);
    EXPECT_EQ(joined, expected);
}

// WalkBackward starts at the end and requests the chunk that ends where the current one begins. The last
// request, at the file's start, may be raised to the shortest chunk and overlap; only its head is new.
void WalkBackward(const std::string &path, int64_t size, int32_t length, const std::string &expected,
                  int64_t firstTextOffset) {
    FVTab tab;
    tab.file_path = path.c_str();
    ASSERT_TRUE(FVStore::ReadBigChunk(tab, size, length, nullptr));
    ASSERT_EQ(tab.big_chunk_offset + tab.big_chunk_len, size);
    std::string joined = Str(tab.content);
    while (tab.big_chunk_offset > firstTextOffset) {
        const int64_t end = tab.big_chunk_offset;
        const int64_t want = end - length < 0 ? 0 : end - length;
        ASSERT_TRUE(FVStore::ReadBigChunk(tab, want, (int32_t)(end - want), nullptr));
        ASSERT_LE(tab.big_chunk_offset, end);
        if (want > 0) {
            ASSERT_EQ(tab.big_chunk_offset + tab.big_chunk_len, end) << "at " << want;
            joined = Str(tab.content) + joined;
            continue;
        }
        ASSERT_GE(tab.big_chunk_offset + tab.big_chunk_len, end);
        ASSERT_GE(expected.size(), joined.size());
        const std::string head = expected.substr(0, expected.size() - joined.size());
        EXPECT_EQ(Str(tab.content).substr(0, head.size()), head);
        joined = head + joined;
        break;
    }
    EXPECT_EQ(joined, expected);
}

TEST_F(BigFileChunkTest, WindowsTileTheFileForwardAndBack) {
    const std::string path = dir / "crlf.log";
    const std::string text = NumberedLines(30000, true) + "last line without end";
    ostest::WriteText(path, text);
    WalkForward(path, (int64_t)text.size(), 65536, bigws::Normalized(text), kFVEncodingUtf8);
    WalkBackward(path, (int64_t)text.size(), 65536, bigws::Normalized(text), 0);
}

TEST_F(BigFileChunkTest, Utf16FilesKeepTheirEncodingAndWholeUnits) {
    // Lines with two- and three-byte characters and a surrogate pair, so units and pairs meet every boundary.
    std::string lines;
    for (int i = 0; i < 6000; ++i)
        lines += "第 " + std::to_string(i) + " 行 Ünïcode 😀 text\r\n";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "UTF-16BE" : "UTF-16LE");
        const std::string path = dir / (bigEndian ? "be.txt" : "le.txt");
        const std::string bytes =
            (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) + Utf16(lines, bigEndian);
        ostest::WriteText(path, bytes);
        const FVEncoding encoding = bigEndian ? kFVEncodingUtf16Be : kFVEncodingUtf16Le;
        WalkForward(path, (int64_t)bytes.size(), 32768, bigws::Normalized(lines), encoding);
        WalkBackward(path, (int64_t)bytes.size(), 32768, bigws::Normalized(lines), 2);

        // An odd request in the middle still lands on a whole line, decoded with the file's encoding.
        FVTab tab;
        tab.file_path = path.c_str();
        ASSERT_TRUE(FVStore::ReadBigChunk(tab, 100001, 0, nullptr));
        EXPECT_EQ(tab.big_chunk_offset % 2, 0);
        EXPECT_EQ(tab.encoding, encoding);
        EXPECT_EQ(tab.eol, kFVEolCrlf);
        EXPECT_EQ(Str(tab.content).substr(0, 4), "第 ");
    }
}

TEST(FVLineContainsTest, Table) {
    struct Case {
        const char *bytes;
        const char *needle;
        bool caseSensitive;
        bool found;
        int32_t position;
    } cases[] = {
        {"Timeout after 30s", "timeout", false, true, 0},
        {"Timeout after 30s", "timeout", true, false, -1},
        {"a ERROR b error c Error", "error", false, true, 2},
        {"abc", "", false, false, -1},
        {"ab", "abc", false, false, -1},
        {"xx\xC3\x89", "\xC3\xA9", false, false, -1}, // only ASCII letters fold
        {"zzz[1]", "[1]", true, true, 3},
    };
    for (const Case &c : cases) {
        int32_t position = -1;
        EXPECT_EQ(FVLineContains(c.bytes, (int32_t)strlen(c.bytes), c.needle, (int32_t)strlen(c.needle),
                                 c.caseSensitive, &position),
                  c.found)
            << c.bytes << " / " << c.needle;
        EXPECT_EQ(position, c.position) << c.bytes << " / " << c.needle;
    }
}

} // namespace
