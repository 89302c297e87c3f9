// Column editing: the documented tables, character (not byte) columns on CJK and accented text, ranges and
// the size guard.
#include "Apps/Folvia/core/FVColumnEdit.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using strtest::Str;

TEST(FVColumnEditTest, InsertText) {
    struct Case {
        const char *text;
        int start, end, column;
        const char *insert, *expected;
    } cases[] = {
        {"abcd\nz", 1, 2, 3, "X", "abXcd\nz X"},
        {"ab\ncd\n", 1, 0, 1, ">", ">ab\n>cd\n"},
        {"a\nb", 1, 2, 4, "|", "a  |\nb  |"},
        {"a\nb\nc", 2, 2, 1, "#", "a\n#b\nc"},
        {"a\nb", 5, 0, 1, "#", "a\nb"},
        {"a\r\nb", 0, 99, 2, "!", "a!\nb!"},
        // Columns count characters: two CJK characters are two columns, not six bytes.
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE5\x90\x97\n\xE4\xB8\xAD", 1, 0, 3, "|",
         "\xE4\xBD\xA0\xE5\xA5\xBD|\xE5\x90\x97\n\xE4\xB8\xAD |"},
        {"", 1, 1, 5, "new", "new"},
        {"abc", 1, 1, 2, "", "abc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Str(FVColumnInsertText(VStringA(c.text), c.start, c.end, c.column, c.insert)), c.expected)
            << c.text;
    EXPECT_EQ(Str(FVColumnInsertText(VStringA("abc"), 1, 1, 2, nullptr)), "abc");
}

TEST(FVColumnEditTest, InsertNumbers) {
    EXPECT_EQ(Str(FVColumnInsertNumbers(VStringA("a\nb\nc\nd"), 1, 0, 1, 1, 1, 2, "dec", 2, "[", "] ")),
              "[01] a\n[01] b\n[02] c\n[02] d");
    EXPECT_EQ(Str(FVColumnInsertNumbers(VStringA("\n\n\n"), 1, 0, 1, 10, 1, 0, "HEX", 0, nullptr, nullptr)),
              "A\nB\nC\n");
    EXPECT_EQ(Str(FVColumnInsertNumbers(VStringA("x\nx\nx"), 1, 0, 2, 1, -1, 1, "dec", 2, nullptr, ":")),
              "x01:\nx00:\nx-01:");
    EXPECT_EQ(
        Str(FVColumnInsertNumbers(VStringA("x\nx"), 1, 0, 1, INT_MAX, INT_MAX, 1, nullptr, 0, nullptr, " ")),
        "2147483647 x\n4294967294 x");
    EXPECT_EQ(Str(FVColumnInsertNumbers(VStringA(""), 1, 0, 1, 1, 1, 1, "dec", 0, nullptr, nullptr)), "");
    EXPECT_EQ(Str(FVColumnInsertNumbers(VStringA("\xC3\xA9\xC3\xA8z"), 1, 0, 3, 5, 1, 1, "bin", 0, "<", ">")),
              "\xC3\xA9\xC3\xA8<101>z");
}

TEST(FVColumnEditTest, DeleteAndExtract) {
    EXPECT_EQ(Str(FVColumnDeleteRange(VStringA("abcd\nx\n\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB"), 1, 0, 2, 3)),
              "ad\nx\n\xC3\xA9\xC3\xAB");
    EXPECT_EQ(Str(FVColumnDeleteRange(VStringA("abcd\nabcd\n"), 2, 0, 3, 99)), "abcd\nab\n");
    EXPECT_EQ(Str(FVColumnDeleteRange(VStringA("abcd"), 1, 0, 3, 2)), "abcd");
    EXPECT_EQ(Str(FVColumnDeleteRange(VStringA("ab\ncd"), 9, 0, 1, 1)), "ab\ncd");
    EXPECT_EQ(Str(FVColumnExtractRange(VStringA("abcd\nx\nefgh"), 1, 3, 2, 3)), "bc\n\nfg");
    EXPECT_EQ(Str(FVColumnExtractRange(VStringA("\xE4\xBD\xA0\xE5\xA5\xBD\xE5\x90\x97\nab"), 1, 0, 2, 2)),
              "\xE5\xA5\xBD\nb");
    EXPECT_EQ(Str(FVColumnExtractRange(VStringA("abcd"), 1, 0, 3, 2)), "");
    EXPECT_EQ(Str(FVColumnExtractRange(VStringA(""), 1, 0, 1, 2)), "");
    EXPECT_EQ(Str(FVColumnExtractRange(VStringA("ab\ncd"), 5, 0, 1, 2)), "");
}

TEST(FVColumnEditTest, HugeColumnLeavesTextUnchanged) {
    VStringA text("a\nb");
    EXPECT_EQ(FVColumnInsertText(text, 1, 0, INT_MAX, "x").CStr(), text.CStr());
    EXPECT_EQ(FVColumnInsertNumbers(text, 1, 0, INT_MAX, 1, 1, 1, "dec", 0, nullptr, nullptr).CStr(),
              text.CStr());
}

// A column that each line could hold but the lines together could not (70,000 short lines padded to column
// 40,000 make 2.8 GB) is refused before any line is padded: the text comes back as its own block.
TEST(FVColumnEditTest, PaddingPastTheLimitAcrossLinesLeavesTextUnchanged) {
    std::string lines;
    for (int i = 0; i < 70000; i++)
        lines += "line\n";
    VStringA text(lines.c_str());
    EXPECT_EQ(FVColumnInsertText(text, 1, 0, 40000, "x").CStr(), text.CStr());
    EXPECT_EQ(FVColumnInsertNumbers(text, 1, 0, 40000, 1, 1, 1, "dec", 0, "<", ">").CStr(), text.CStr());
    // Fewer lines at the same column fit and are padded.
    VStringA few("a\nb");
    VStringA padded = FVColumnInsertNumbers(few, 1, 0, 40000, 9, 1, 1, "dec", 0, "<", ">");
    EXPECT_EQ(Str(padded), "a" + std::string(39998, ' ') + "<9>\nb" + std::string(39998, ' ') + "<10>");
}

} // namespace
