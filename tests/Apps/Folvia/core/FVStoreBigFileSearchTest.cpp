// Big-file store operations on small generated files: moving a big-file tab's window, the whole-file search
// (columns, previews, limits, block boundaries, failure answers) and the extraction of matching lines.
#include "Apps/Folvia/core/FVStoreBigFile.h"

#include <gtest/gtest.h>

#include <string>

#include "FVBigFileTestSupport.h"

namespace {

using bigws::JsonAnswer;
using bigws::kRowBytes;
using bigws::NumberedLines;
using bigws::Str;
using bigws::Utf16;

class BigFileChunkStoreTest : public bigws::StoreTest {};

// A chunk can be loaded only into a tab flagged as a big file. The other calls must return false
// with a message, and a good call must move the window to a line start and clear the old message.
TEST_F(BigFileChunkStoreTest, LoadChunkOnlyForBigFileTabs) {
    const std::string path = dir / "rows.log";
    ostest::WriteText(path, NumberedLines(5000));
    std::string plain = AddTab(path);
    std::string big = AddTab(path);
    // Both tabs show the same file, so this flag is the only thing that separates the refused tab
    // from the accepted one.
    TabAt(1).is_big_file = 1;
    VStringA error;
    // An ordinary tab, an unknown id and a null id are refused with the same text, so a caller
    // can't tell the three apart by the message.
    for (const char *id : {plain.c_str(), "tab_missing", (const char *)nullptr}) {
        EXPECT_FALSE(FVStore::BigFileLoadChunk(id, 0, 0, &error));
        EXPECT_EQ(Str(error), "当前标签页不是超大流式文件");
    }
    EXPECT_TRUE(FVStore::BigFileLoadChunk(big.c_str(), 40000, 32768, &error)) << Str(error);
    // The string still holds the message from the refused calls, so finding it empty shows that
    // success clears it.
    EXPECT_TRUE(error.IsEmpty());
    // Offset 40000 falls inside row 1904, which spans bytes 39984 to 40004 at 21 bytes a row. The
    // chunk therefore starts at the next row, 1905 * 21 = 40005, and not in the middle of a line.
    EXPECT_EQ(TabAt(1).big_chunk_offset, 1905 * kRowBytes);
    EXPECT_EQ(Str(TabAt(1).content).substr(0, 12), "row 0001905:");
}

// FirstRow reads the row number a chunk's text begins with ("row NNNNNNN:"): the file's line FirstRow + 1.
int64_t FirstRow(const FVTab &tab) {
    // The 4 skips "row ", and atoll stops at the colon. The text must begin with "row ", which the
    // caller asserts before it uses this number.
    return atoll(tab.content.CStr() + 4);
}

TEST_F(BigFileChunkStoreTest, ChunksAreNumberedAsTheFileNumbersItsLines) {
    // 2,000,000 rows of 21 bytes (42 MB): the file's end lies beyond the counting span from its start. Each
    // row names its own number, so a chunk's first row tells which line of the file it is.
    const std::string path = dir / "rows.log";
    ostest::WriteText(path, NumberedLines(2000000));
    const std::string id = AddTab(path);
    TabAt(0).is_big_file = 1;
    const int64_t hit = 1800000 * kRowBytes; // where a search found line 1800001
    // The steps run in order on one tab, and each starts from the chunk the step before it left.
    // Reordering or removing one changes what the following steps can be numbered from.
    struct Step {
        const char *what;
        int64_t offset; // -1: the chunk after the shown one
        FVBigLineAnchor anchor;
        bool known;
    } steps[] = {
        {"the start", 0, {}, true},
        {"the next chunk", -1, {}, true},
        {"back towards the start", 100000, {}, true},
        {"a jump far from every known line", 1900000 * kRowBytes, {}, false},
        {"the chunk after an unnumbered one", -1, {}, false},
        {"a search hit's chunk", hit - 1024, {hit, 1800001}, true},
        {"the chunk after the hit's", -1, {}, true},
        {"back before the hit", hit - 300000, {}, true},
        {"an anchor that cannot be", hit - 1024, {hit, 5}, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const FVTab &shown = TabAt(0);
        // The byte right after the shown chunk. It is worked out before the load, because the load
        // replaces the offset and length it is made from.
        const int64_t offset = step.offset >= 0 ? step.offset : shown.big_chunk_offset + shown.big_chunk_len;
        VStringA error;
        ASSERT_TRUE(FVStore::BigFileLoadChunk(id.c_str(), offset, 262144, step.anchor, &error)) << Str(error);
        // This must hold before FirstRow is used below, and it also shows that each chunk begins
        // at a line start.
        ASSERT_EQ(Str(TabAt(0).content).substr(0, 4), "row ");
        // The field counts lines from 1 and holds 0 when the line is unknown, so a chunk beginning
        // with row 0 must report 1.
        EXPECT_EQ(TabAt(0).big_chunk_first_line, step.known ? FirstRow(TabAt(0)) + 1 : 0);
    }
}

// The counter takes a path and a byte range and needs no store, hence a plain TEST with its own
// folder. The text has three line ends in 12 bytes of UTF-8, or in 8 units of UTF-16 after a
// 2-byte mark.
TEST(BigFileCountLines, CountsTheLineEndsTheScanCounts) {
    ostest::TempDir dir;
    // "上" is U+4E0A: in UTF-16 its 0A byte is no line end.
    const std::string text = "a上\nb\r\n上\n";
    const std::string plain = dir / "plain.log";
    ostest::WriteText(plain, text);
    const std::string le = dir / "le.log";
    ostest::WriteText(le, std::string("\xFF\xFE") + Utf16(text, false));
    const std::string be = dir / "be.log";
    ostest::WriteText(be, std::string("\xFE\xFF") + Utf16(text, true));
    struct Case {
        std::string path;
        // Byte offsets in the file, with the byte order mark included. An end equal to the file
        // size is accepted, and an empty range such as 6..6 succeeds with 0 lines. In the
        // little-endian file, offset 7 is the second byte of the LF unit at 6, so counting goes on
        // from 8 and finds two line ends, not three.
        int64_t from, to;
        bool ok;
        int64_t lines;
    } cases[] = {
        {plain, 0, (int64_t)text.size(), true, 3},
        {plain, 5, (int64_t)text.size(), true, 2}, // after the first line end
        {plain, 6, 6, true, 0},
        {le, 0, 2 + 2 * 8, true, 3},
        {be, 0, 2 + 2 * 8, true, 3},
        {le, 7, 2 + 2 * 8, true, 2}, // an odd start counts from the next unit
        {plain, 0, 1000, false, 0},  // past the end of the file
        {plain, 4, 2, false, 0},
        {plain, 0, kFVBigLineCountSpan + 1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.from) + ".." + std::to_string(c.to));
        // Starting at -1 makes the expected 0 of the refused ranges meaningful: the call has to
        // set the count even when it returns false.
        int64_t lines = -1;
        EXPECT_EQ(FVBigFileCountLines(c.path.c_str(), c.from, c.to, &lines), c.ok);
        EXPECT_EQ(lines, c.lines);
    }
}

class BigFileSearchTest : public bigws::StoreTest {};

// A matching line is reported once, however often the word occurs in it.
TEST_F(BigFileSearchTest, MatchesLinesColumnsAndPreviews) {
    const std::string path = dir / "server.log";
    ostest::WriteText(path, "first line\r\n"
                            "an ERROR here and error and Error\r\n"
                            "\n"
                            "quiet\n"
                            "error without line end");
    const std::string id = AddTab(path);
    JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), "error", false, 0));
    ASSERT_EQ(answer.error, 0);
    EXPECT_TRUE(answer.Flag("ok"));
    EXPECT_EQ(answer.Number("fileSize"), 76);
    EXPECT_EQ(answer.Number("total"), 2);
    EXPECT_FALSE(answer.Flag("truncated"));
    const VJsonValue *matches = answer.Get("matches");
    ASSERT_EQ(VJsonArraySize(matches), 2u);
    const VJsonValue *first = VJsonArrayAt(matches, 0);
    // The offset is where the line starts, after the 12 bytes of "first line" and its CRLF. The
    // word itself is at byte 15, which the column, counted from 1, gives as 4.
    EXPECT_EQ(bigws::NumberOf(first, "offset"), 12);
    EXPECT_EQ(bigws::NumberOf(first, "line"), 2);
    EXPECT_EQ(bigws::NumberOf(first, "column"), 4);
    EXPECT_EQ(bigws::TextOf(first, "preview"), "an ERROR here and error and Error");
    const VJsonValue *last = VJsonArrayAt(matches, 1);
    // The empty third line is counted, and the last line is searched although no line end closes
    // it.
    EXPECT_EQ(bigws::NumberOf(last, "line"), 5);
    EXPECT_EQ(bigws::NumberOf(last, "column"), 1);

    JsonAnswer exact(FVStore::BigFileSearch(id.c_str(), "Error", true, 0));
    ASSERT_EQ(VJsonArraySize(exact.Get("matches")), 1u);
    // With case respected, the two earlier spellings on the line are passed over. 28 characters
    // come before "Error", so its column is 29.
    EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(exact.Get("matches"), 0), "column"), 29);
}

TEST_F(BigFileSearchTest, MaximumTruncatesAndIsBounded) {
    const std::string path = dir / "many.log";
    std::string text;
    for (int i = 1; i <= 1200; ++i)
        text += "line " + std::to_string(i) + " hit\n";
    ostest::WriteText(path, text);
    const std::string id = AddTab(path);
    struct Case {
        // Zero and negative limits fall back to 200, and 5000 is cut to 1000. The file has 1200
        // matching lines, more than any of these limits, so every case is truncated.
        int32_t maximum;
        int total;
    } cases[] = {{5, 5}, {0, 200}, {-3, 200}, {5000, 1000}, {1000, 1000}};
    for (const Case &c : cases) {
        JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), "HIT", false, c.maximum));
        // The total is the number of matches returned, not the 1200 the file holds.
        EXPECT_EQ(answer.Number("total"), c.total) << c.maximum;
        EXPECT_TRUE(answer.Flag("truncated")) << c.maximum;
        EXPECT_EQ(VJsonArraySize(answer.Get("matches")), (uint64_t)c.total);
        // Line n holds match n, so the last match returned must be on the line equal to the total.
        // This shows that the first matches are kept, in file order.
        EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(answer.Get("matches"), (uint64_t)c.total - 1), "line"),
                  c.total);
    }
}

// The third case has both an empty query and a missing file, and expects the query's message: the
// query is checked before the file is opened.
TEST_F(BigFileSearchTest, FailureAnswers) {
    const std::string missing = AddTab(dir / "gone.log");
    const std::string untitled = AddTab("");
    struct Case {
        const char *id;
        const char *query;
        const char *error;
    } cases[] = {
        {"tab_none", "x", "标签页或文件路径无效"},
        {untitled.c_str(), "x", "标签页或文件路径无效"},
        {missing.c_str(), "", "搜索关键词不能为空"},
        {missing.c_str(), "x", "无法打开磁盘文件"},
    };
    for (const Case &c : cases) {
        JsonAnswer answer(FVStore::BigFileSearch(c.id, c.query, false, 0));
        // A refused search still gives an answer that can be read. The refusal is told by its "ok"
        // flag and its "error" text, not by this field.
        ASSERT_EQ(answer.error, 0);
        EXPECT_FALSE(answer.Flag("ok"));
        EXPECT_EQ(answer.Text("error"), c.error);
        EXPECT_EQ(answer.Number("total"), 0);
        EXPECT_EQ(VJsonArraySize(answer.Get("matches")), 0u);
    }
}

TEST_F(BigFileSearchTest, Utf16FilesAreSearchedInUnits) {
    // "上" is U+4E0A (a 0A byte that is no line end), "乁" U+4E41 and "湁" U+6E41 differ only in a byte that
    // ASCII folding would touch if it worked on bytes.
    const std::string lines = "first Error 上\r\n"
                              "quiet 乁\r\n"
                              "行 error again\r\n"
                              "湁 ERROR";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "UTF-16BE" : "UTF-16LE");
        const std::string path = dir / (bigEndian ? "be.log" : "le.log");
        ostest::WriteText(path, (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) +
                                    Utf16(lines, bigEndian));
        const std::string id = AddTab(path, "wide.log");
        JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), "error", false, 0));
        ASSERT_TRUE(answer.Flag("ok"));
        const VJsonValue *matches = answer.Get("matches");
        ASSERT_EQ(VJsonArraySize(matches), 3u);
        // Offsets are file bytes and columns are units. The lines before the last take 15, 9 and
        // 15 units with their CRLF, so the second match's line starts at 2 + 30 + 18 = 50 and the
        // third's at 50 + 30 = 80. In "行 error again" the word is at column 3; counted in UTF-8
        // bytes it would be 5.
        struct Want {
            int64_t offset;
            int line;
            int column;
            const char *preview;
        } want[] = {{2, 1, 7, "first Error 上"},
                    {2 + 2 * 15 + 2 * 9, 3, 3, "行 error again"},
                    {2 + 2 * 15 + 2 * 9 + 2 * 15, 4, 3, "湁 ERROR"}};
        for (int i = 0; i < 3; ++i) {
            const VJsonValue *m = VJsonArrayAt(matches, (uint64_t)i);
            EXPECT_EQ(bigws::NumberOf(m, "offset"), want[i].offset) << i;
            EXPECT_EQ(bigws::NumberOf(m, "line"), want[i].line) << i;
            EXPECT_EQ(bigws::NumberOf(m, "column"), want[i].column) << i;
            EXPECT_EQ(bigws::TextOf(m, "preview"), want[i].preview) << i;
        }
        JsonAnswer wide(FVStore::BigFileSearch(id.c_str(), "乁", false, 0));
        ASSERT_EQ(VJsonArraySize(wide.Get("matches")), 1u);
        EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(wide.Get("matches"), 0), "line"), 2);
        JsonAnswer exact(FVStore::BigFileSearch(id.c_str(), "ERROR", true, 0));
        EXPECT_EQ(exact.Number("total"), 1);

        // The new tab holds UTF-8 whatever the byte order of the file, with each CR dropped and
        // the lines joined by LF.
        VStringA made = FVStore::BigFileExtractLines(id.c_str(), "ERROR", false, 0);
        ASSERT_FALSE(made.IsEmpty());
        EXPECT_EQ(Str(TabAt(SlotOf(made)).content),
                  "first Error 上\n行 error again\n湁 ERROR");
    }
}

TEST_F(BigFileSearchTest, LinesAcrossBlockBoundariesAndLongLines) {
    // A matching line straddles the first 1 MiB block boundary; a 200000-byte line ends in a match that only
    // its carried tail holds; line numbers run on across blocks.
    const std::string path = dir / "blocks.log";
    std::string text;
    int lines = 0;
    // Filler lines are 12 bytes, so the loop ends after 87381 of them at byte 1048572. That is 4
    // bytes before the 1048576 boundary, which splits the next word into "need" and "le".
    while (text.size() < 1048576 - 10) {
        text += "filler line\n";
        ++lines;
    }
    const int64_t straddle = (int64_t)text.size();
    text += "needle across the boundary\n";
    const int straddleLine = ++lines;
    text.append(200000, 'x');
    text += " needle at the end\n";
    ++lines;
    text += "needle";
    ostest::WriteText(path, text);
    const std::string id = AddTab(path);
    JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), "needle", true, 0));
    const VJsonValue *matches = answer.Get("matches");
    ASSERT_EQ(VJsonArraySize(matches), 3u);
    EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(matches, 0), "offset"), straddle);
    EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(matches, 0), "line"), straddleLine);
    EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(matches, 1), "line"), straddleLine + 1);
    // A preview is the first 180 bytes of the line, not the text around the match, so here it
    // doesn't show the match at all.
    EXPECT_EQ(bigws::TextOf(VJsonArrayAt(matches, 1), "preview"), std::string(180, 'x'));
    EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(matches, 2), "line"), straddleLine + 2);
    // The last line is the bare 6-byte word without a line end, so its start is the text's size
    // less 6.
    EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(matches, 2), "offset"), (double)(text.size() - 6));
}

TEST_F(BigFileSearchTest, PreviewNeverEndsInACutCharacter) {
    const std::string path = dir / "wide-chars.log";
    // The two bytes of the next character take positions 179 and 180. A cut at 180 bytes would
    // keep only the first of them, so the preview must stop at 179.
    std::string line(179, 'a');
    line += "\xC3\xA9 match";
    ostest::WriteText(path, line + "\n");
    const std::string id = AddTab(path);
    JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), "match", false, 0));
    EXPECT_EQ(bigws::TextOf(VJsonArrayAt(answer.Get("matches"), 0), "preview"), std::string(179, 'a'));
}

TEST_F(BigFileSearchTest, LineEndsAreNeverPartOfAMatch) {
    // A line's CR before its LF is not part of it, and no line holds a LF; a CR inside a line is text.
    const std::string path = dir / "cr.log";
    ostest::WriteText(path, "ax\r\nx\rb\nab\nc\n");
    const std::string id = AddTab(path);
    struct Case {
        const char *query;
        int total;
        int line;
    } cases[] = {{"x\r", 1, 2}, {"b\n", 0, 0}, {"\n", 0, 0}, {"ab", 1, 3}};
    for (const Case &c : cases) {
        JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), c.query, true, 0));
        EXPECT_EQ(answer.Number("total"), c.total) << c.query;
        // Without a match there is no first entry to read a line number from.
        if (c.total)
            EXPECT_EQ(bigws::NumberOf(VJsonArrayAt(answer.Get("matches"), 0), "line"), c.line) << c.query;
    }
}

class BigFileExtractTest : public bigws::StoreTest {};

TEST_F(BigFileExtractTest, MatchingLinesGoToANewLogTab) {
    const std::string path = dir / "server.log";
    ostest::WriteText(path, "GET /a 200\r\n"
                            "GET /b 500 Timeout\r\n"
                            "POST /c 200\n"
                            "get /d 504 timeout");
    const std::string id = AddTab(path, "server.log");
    VStringA made = FVStore::BigFileExtractLines(id.c_str(), "TIMEOUT", false, 0);
    ASSERT_FALSE(made.IsEmpty());
    const int32_t slot = SlotOf(made);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Str(TabAt(slot).title), "filtered_server.log");
    EXPECT_EQ(Str(TabAt(slot).lang_id), "log");
    EXPECT_EQ(Str(TabAt(slot).content), "GET /b 500 Timeout\nget /d 504 timeout");
    // The new tab isn't tied to a file on disk, although its title comes from the source tab's.
    EXPECT_TRUE(TabAt(slot).file_path.IsEmpty());
    // This has to be checked before the next extraction, which makes another tab.
    EXPECT_EQ(Str(FVStore::State().active_tab_id), Str(made));

    // Two lines contain "GET" in this case, and the limit of 1 keeps the first.
    VStringA first = FVStore::BigFileExtractLines(id.c_str(), "GET", true, 1);
    EXPECT_EQ(Str(TabAt(SlotOf(first)).content), "GET /a 200");
    // Each failure gives an empty id: an empty query, an unknown tab and a file that isn't there.
    EXPECT_TRUE(FVStore::BigFileExtractLines(id.c_str(), "", false, 0).IsEmpty());
    EXPECT_TRUE(FVStore::BigFileExtractLines("tab_none", "GET", false, 0).IsEmpty());
    EXPECT_TRUE(FVStore::BigFileExtractLines(AddTab(dir / "gone.log").c_str(), "GET", false, 0).IsEmpty());
}

TEST_F(BigFileExtractTest, LinesInALegacyCodePageBecomeUtf8InTabsAndPreviews) {
    // GBK bytes of "错误" (error) on a matching line; the tab holds the text as UTF-8.
    const std::string path = dir / "gbk.log";
    // B4 can't begin a UTF-8 character, so these bytes aren't valid UTF-8 and must be converted
    // before they reach the tab or a preview.
    ostest::WriteText(path, "ok\nERR \xB4\xED\xCE\xF3 disk\nok\n");
    const std::string id = AddTab(path, "gbk.log");
    VStringA made = FVStore::BigFileExtractLines(id.c_str(), "err", false, 0);
    ASSERT_FALSE(made.IsEmpty());
    EXPECT_EQ(Str(TabAt(SlotOf(made)).content), "ERR 错误 disk");
    JsonAnswer answer(FVStore::BigFileSearch(id.c_str(), "disk", false, 0));
    EXPECT_EQ(bigws::TextOf(VJsonArrayAt(answer.Get("matches"), 0), "preview"), "ERR 错误 disk");
}

} // namespace
