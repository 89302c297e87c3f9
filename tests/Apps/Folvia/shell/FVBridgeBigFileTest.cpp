// The large-file methods' numbers from the page, through the bridge as the page sends them (JSON numbers, read
// as doubles): the line anchor of a chunk request at and beyond the limits of the 64-bit range. Unit tests, so
// that the sanitizer build runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FVBridgeTestSupport.h"

using bridgetest::Answer;
using bridgetest::Harness;
using bridgetest::Quote;

// The line anchor is a pair of numbers the page sends with a chunk request (a search hit's offset and line),
// which the store counts on from. An anchor no line can have (a number above its offset + 1, negative, near
// or beyond the 64-bit limits, or 2^53 + 1 as the page's doubles carry it) is not counted from: the chunk is
// numbered from the file's start instead, and no count runs past the 64-bit range.
TEST(FVBridgeBigFileTest, LineAnchorsNoLineCanHaveAreNotCountedFrom) {
    Harness h;
    const std::string path = h.sandbox.File("rows.log");
    constexpr long long kRows = 250000, kRowBytes = 24;
    std::string rows;
    char row[32];
    for (long long i = 1; i <= kRows; ++i) {
        snprintf(row, sizeof(row), "row %07lld of the file\n", i);
        rows += row;
    }
    ASSERT_EQ(rows.size(), size_t(kRows * kRowBytes));
    std::ofstream(path, std::ios::binary) << rows;
    ASSERT_TRUE(
        h.Call("folvia.openFile", "{\"path\":" + Quote(path) + "}").Bool("r.session.active_tab.is_big_file"));
    // An anchor 100,000 bytes before the chunk is nearer than the file's start, so the store counts from it
    // whenever it takes it: one that could be a line, even of another file, moves the chunk's number.
    const long long chunkAt = 5000000, anchorAt = (chunkAt - 100000) / kRowBytes * kRowBytes;
    const std::string honestLine = std::to_string(anchorAt / kRowBytes + 1);
    struct Case {
        const char *what;
        std::string offset, line; // JSON numbers as the page writes them
        long long moved = 0;      // how far the anchor moves the chunk's number from the file's own
    } cases[] = {
        {"an honest anchor", std::to_string(anchorAt), honestLine},
        {"an anchor ten lines on", std::to_string(anchorAt), std::to_string(anchorAt / kRowBytes + 11), 10},
        {"a line above its offset + 1", std::to_string(anchorAt), std::to_string(anchorAt + 2)},
        {"INT64_MAX", std::to_string(anchorAt), "9223372036854775807"},
        {"the largest double below 2^63", std::to_string(anchorAt), "9223372036854774784"},
        {"2^53 + 1", std::to_string(anchorAt), "9007199254740993"},
        {"1e300", std::to_string(anchorAt), "1e300"},
        {"INT64_MIN", std::to_string(anchorAt), "-9223372036854775808"},
        {"-1", std::to_string(anchorAt), "-1"},
        {"an offset near 2^63", "9223372036854774784", "9223372036854774784"},
        {"an offset of INT64_MAX", "9223372036854775807", "5"},
        {"a negative offset", "-9223372036854775808", honestLine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the start first, so that the previous chunk is never nearer than the anchor.
        ASSERT_TRUE(h.Call("folvia.bigFileLoadChunk", R"({"offset":0})").Bool("r.ok"));
        Answer moved = h.Call("folvia.bigFileLoadChunk", "{\"offset\":" + std::to_string(chunkAt) +
                                                             ",\"lineAnchorOffset\":" + c.offset +
                                                             ",\"lineAnchorLine\":" + c.line + "}");
        ASSERT_TRUE(moved.Bool("r.ok")) << moved.Str("r.error");
        const std::string content = moved.Str("r.session.active_tab.content");
        ASSERT_EQ(content.substr(0, 4), "row ");
        EXPECT_EQ(moved.Num("r.session.active_tab.big_chunk_first_line"),
                  atof(content.c_str() + 4) + c.moved);
    }
}
