// Line tools, case conversions and tab/space conversions: the documented tables, the rebuilding rule, the
// size guards, and the fast sort checked against a literal exchange sort on random inputs.
#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVCaseOp.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using strtest::Str;
using strtest::V;

// Checks the line, number, tab and case tools against tables of small inputs, then checks sorting
// against a slow model. LiteralSort is that model: it asks LiteralBefore about each pair of lines
// and swaps at once, and LiteralBefore rests on LiteralCompare and LiteralNumber. Random texts go
// through both FVSortLines and the model, and the outputs must match byte for byte, including how
// tied lines end up. The last two tests use inputs too large for the model and check the result by
// other means.
TEST(FVLineToolsTest, SplitKeepsFinalLineEndAndDropsCr) {
    struct Case {
        const char *text;
        std::vector<std::string> lines;
        // True when the text ended in a line end. It tells "p\nq\n" from "p\nq", which give the
        // same two lines.
        bool flag;
    } cases[] = {
        {"p\nq\n", {"p", "q"}, true},    {"p\nq", {"p", "q"}, false},
        {"p\n\n", {"p", ""}, true},      {"", {}, false},
        {"a\r\nb\r", {"a", "b"}, false}, {"\n", {""}, true},
        {"a\rb\n", {"a\rb"}, true},      {"\r\n\r\n", {"", ""}, true},
    };
    for (const Case &c : cases) {
        FVLineList list;
        ASSERT_TRUE(FVSplitIntoLines(VStringA(c.text), &list));
        // The count must match before the loop below, which indexes the expected lines by the
        // count the tool returned.
        ASSERT_EQ(list.count, (int)c.lines.size()) << c.text;
        for (int i = 0; i < list.count; ++i)
            EXPECT_EQ(Str(list.lines[i]), c.lines[i]) << c.text;
        EXPECT_EQ(list.trailingNewline != 0, c.flag) << c.text;
    }
}

TEST(FVLineToolsTest, LineOpTable) {
    // Rows worth knowing before a change: numeric orders put lines with a number first in both
    // directions. Trimming leaves a vertical tab in place, though a line of only blanks and
    // vertical tabs counts as blank. For sort_asc_ci, "y\nY\nx" gives x, Y, y, since swapping x
    // with the first y carries that y behind Y. Commenting wins when even one nonblank line lacks
    // the marker, so "// y" becomes "// // y".
    struct Case {
        const char *op, *argument, *text, *expected;
    } cases[] = {
        {"sort_num_asc", nullptr, "100ms\n5ms\n20ms", "5ms\n20ms\n100ms"},
        {"sort_num_asc", nullptr, "y\n10\nx\n2", "2\n10\nx\ny"},
        {"sort_num_desc", nullptr, "y\n10\nx\n2\nrate2.5\nx-3", "10\nrate2.5\n2\nx-3\ny\nx"},
        {"sort_asc", nullptr, "y\nx\n", "x\ny\n"},
        {"sort_lex_asc", nullptr, "b\r\na\r\n", "a\nb\n"},
        {"sort_desc", nullptr, "a\nc\nb", "c\nb\na"},
        {"sort_asc_ci", nullptr, "y\nY\nx", "x\nY\ny"},
        {"sort_len_asc", nullptr, "ccc\nb\naa\na", "a\nb\naa\nccc"},
        {"sort_len_desc", nullptr, "a\nccc\nb\naa", "ccc\naa\nb\na"},
        {"sort_asc", nullptr, "only", "only"},
        {"unique_consecutive", nullptr, "x\nx\ny\nx", "x\ny\nx"},
        {"unique", nullptr, "x\nx\ny\nx", "x\ny"},
        {"unique_all", nullptr, "x\ny\nx\n", "x\ny\n"},
        {"unique_ci", nullptr, "A\na", "A"},
        {"remove_blank", nullptr, "a\n   \n\nb", "a\nb"},
        {"remove_empty", nullptr, "a\n   \n\nb", "a\n   \nb"},
        {"remove_blank_lines", nullptr, "a\n\t\v\n", "a\n"},
        {"trim", nullptr, " \ta \t\n\vb ", "a\n\vb"},
        {"trim_left", nullptr, "  a  \n", "a  \n"},
        {"trim_right", nullptr, "  a  \n", "  a\n"},
        {"reverse", nullptr, "a\nb\nc\n", "c\nb\na\n"},
        {"join", nullptr, "x\ny\nz\n", "x y z\n"},
        {"join_lines", "+", "x\ny", "x+y"},
        {"split", ";", "x;y", "x\ny"},
        {"split", nullptr, "x,y,,z", "x\ny\n\nz"},
        {"split_lines", "ab", "1ab2aab", "1\n2a\n"},
        {"duplicate", nullptr, "a\nb\n", "a\na\nb\nb\n"},
        {"line_numbers", nullptr, "x\ny", "01. x\n02. y"},
        {"insert_line_numbers", ") ", "x", "01) x"},
        {"toggle_comment", nullptr, "  x\n\n  // y", "  // x\n\n  // // y"},
        {"toggle_comment", nullptr, "  // x\n//y", "  x\ny"},
        {"toggle_comment", "#", "a\n#b", "# a\n# #b"},
        {"toggle_comment", nullptr, "  \n\t", "  \n\t"},
        {"Sort_asc", nullptr, "b\na", "b\na"},
        {"", nullptr, "b\na", "b\na"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Str(FVLineOp(VStringA(c.text), c.op, c.argument)), c.expected) << c.op << " on " << c.text;
    EXPECT_EQ(Str(FVLineOp(VStringA("b\na"), nullptr, nullptr)), "b\na");
}

TEST(FVLineToolsTest, RemovedCountsAndNumbering) {
    // Starts at a value no call can report, so a count that was not written shows up.
    int32_t removed = -1;
    EXPECT_EQ(Str(FVUniqueLines(VStringA("a\nA\na\nb"), false, false, &removed)), "a\nb");
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(Str(FVRemoveEmptyLines(VStringA("\n\n"), false, &removed)), "");
    EXPECT_EQ(removed, 2);
    // The count still holds 2 from the call before, so the 0 shows that it is written even when
    // nothing is removed.
    EXPECT_EQ(Str(FVUniqueLines(VStringA("a"), false, true, &removed)), "a");
    EXPECT_EQ(removed, 0);

    // With one string given, it follows the number. With two, as in "[003] x" below, they stand on
    // either side of it. With neither, the number is followed by a colon and a space.
    EXPECT_EQ(Str(FVInsertLineNumbers(VStringA("x\ny"), 1, 1, 0, ". ", nullptr, false)), "1. x\n2. y");
    // The skipped empty line uses up no number: the count goes from 9 straight to 11.
    EXPECT_EQ(Str(FVInsertLineNumbers(VStringA("x\n\ny"), 9, 2, 0, nullptr, nullptr, true)), "9: x\n\n11: y");
    EXPECT_EQ(Str(FVInsertLineNumbers(VStringA("x"), 3, 1, 3, "[", "] ", false)), "[003] x");
    // Stepping runs in 64 bits: past the 32-bit range nothing wraps.
    EXPECT_EQ(Str(FVInsertLineNumbers(VStringA("a\nb"), INT_MAX, INT_MAX, 0, " ", nullptr, false)),
              "2147483647 a\n4294967294 b");
    EXPECT_EQ(Str(FVInsertLineNumbers(VStringA("a\nb"), INT_MIN, -1, 0, " ", nullptr, false)),
              "-2147483648 a\n-2147483649 b");
}

TEST(FVLineToolsTest, FormatNumberTable) {
    // Width counts digits and not the sign, so -26 at width 4 is "-001A". Format names are case
    // sensitive: "hex" and "HEX" choose the letter case, while "Hex" is unknown and falls back to
    // decimal. A negative width pads nothing.
    struct Case {
        int64_t value;
        const char *format;
        int width;
        const char *expected;
    } cases[] = {
        {-26, "HEX", 4, "-001A"},
        {5, "bin", 0, "101"},
        {255, "hex", 0, "ff"},
        {8, "oct", 3, "010"},
        {0, "dec", 0, "0"},
        {0, nullptr, 3, "000"},
        {42, "Hex", 0, "42"},
        {7, "dec", -5, "7"},
        {INT_MIN, "dec", 0, "-2147483648"},
        {INT_MIN, "HEX", 0, "-80000000"},
        {LLONG_MIN, "hex", 0, "-8000000000000000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Str(FVFormatNumber(c.value, c.format, c.width)), c.expected) << c.value << " " << c.format;
    // The magnitude of LLONG_MIN is 2^63, one more than int64_t can hold, so it has to be taken as
    // unsigned. In binary it is a 1 and 63 zeros, the longest digit string there is.
    EXPECT_EQ(Str(FVFormatNumber(LLONG_MIN, "bin", 0)), "-1" + std::string(63, '0'));
    // A width of 100 is cut to 64 digits: 63 zeros and the 1.
    EXPECT_EQ(Str(FVFormatNumber(-1, "bin", 100)), "-" + std::string(63, '0') + "1");
}

TEST(FVLineToolsTest, ToggleCommentRanges) {
    const char *text = "a\nb\nc\nd";
    // Line numbers start at 1 and both ends are included.
    EXPECT_EQ(Str(FVToggleComment(VStringA(text), 2, 3, nullptr)), "a\n// b\n// c\nd");
    EXPECT_EQ(Str(FVToggleComment(VStringA(text), 0, 1, "#")), "# a\nb\nc\nd");
    // A start beyond the end is the last line; an end before the start is the start line.
    EXPECT_EQ(Str(FVToggleComment(VStringA(text), 9, 0, "#")), "a\nb\nc\n# d");
    EXPECT_EQ(Str(FVToggleComment(VStringA(text), 3, 2, "#")), "a\nb\n# c\nd");
    // An empty marker means "//", as null does. Both lines carry it, so it is removed along with
    // one following space if there is one, and the indentation stays.
    EXPECT_EQ(Str(FVToggleComment(VStringA("\t// a\n  //b\n"), 1, 9, "")), "\ta\n  b\n");
    EXPECT_EQ(Str(FVToggleComment(VStringA(""), 1, 1, "#")), "");
}

TEST(FVLineToolsTest, TabsAndSpaces) {
    EXPECT_EQ(Str(FVTabsToSpaces(VStringA("ab\tc"), 4)), "ab  c");
    // The two bytes of the accented letter fill one column, so the TAB at width 4 adds three
    // spaces. Counting bytes would add two.
    EXPECT_EQ(Str(FVTabsToSpaces(VStringA("\xC3\xA9\tc"), 4)), "\xC3\xA9   c");
    // Width 0 means 4. The CR sets the column back to 0, so the TAB after it fills all four
    // columns.
    EXPECT_EQ(Str(FVTabsToSpaces(VStringA("abcd\tx\r\tb"), 0)), "abcd    x\r    b");
    EXPECT_EQ(Str(FVTabsToSpaces(VStringA("\t"), 99)), std::string(16, ' '));
    EXPECT_EQ(Str(FVSpacesToTabs(VStringA("      x"), 4)), "\t  x");
    // Three spaces do not reach a tab stop and stay. On the second line, four spaces and a TAB
    // reach column 8, which is two TABs. The CR is lost because lines are rebuilt with LF alone.
    EXPECT_EQ(Str(FVSpacesToTabs(VStringA("   x\n    \ty\r\n"), 4)), "   x\n\t\ty\n");
    EXPECT_EQ(Str(FVSpacesToTabs(VStringA("        x"), 0)), "\t\tx");
}

TEST(FVLineToolsTest, CaseOpTable) {
    // Unknown and null operations mean upper case. Snake case breaks only where a capital follows
    // a small letter, so helloWorld splits but XMLParser does not. Runs of separators shrink to
    // one, leading ones vanish, and a separator after punctuation is dropped, as in "x, y". In
    // title case an apostrophe or a non-ASCII byte starts a new word, but a digit does not.
    struct Case {
        const char *op, *text, *expected;
    } cases[] = {
        {"sentence", "hello. WORLD", "Hello. World"},
        {"title", "o'neil", "O'Neil"},
        {"title case", "3rd tIME\xC3\xA9x", "3rd Time\xC3\xA9X"},
        {"whatever", "ab\xC3\xA9", "AB\xC3\xA9"},
        {nullptr, "ab", "AB"},
        {"UPPER", "ab", "AB"},
        {"Lower_Case", "AbC", "abc"},
        {"invert", "aBc1", "AbC1"},
        {"sentence_case", "a! b? c\nd e", "A! B? C\nD e"},
        {"snake", "helloWorld", "hello_world"},
        {"snake_case", "Hello World", "hello_world"},
        {"snake", "XMLParser", "xmlparser"},
        {"snake", "  a--b_ ", "a_b_"},
        {"kebab", "a.B c", "a.b-c"},
        {"kebab-case", "x, y", "x,y"},
        {"camel", "hello world", "helloWorld"},
        {"CamelCase", "Hello World", "helloWorld"},
        {"camel_case", "snake_case_name", "snakeCaseName"},
        {"camel", "XML parser", "xmlParser"},
        {"camel", "a. b", "a.b"},
        {"camel", "x 2d", "x2d"},
        {"camel", "aB", "aB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Str(FVCaseOp(VStringA(c.text), c.op)), c.expected) << (c.op ? c.op : "null") << " " << c.text;
    EXPECT_TRUE(FVCaseOp(VStringA(""), "lower").IsEmpty());
}

TEST(FVLineToolsTest, HugeResultsLeaveTextUnchanged) {
    // A join whose separators alone pass the string limit is refused before anything is built.
    std::string lines(70000, '\n');
    // 70,000 empty lines need 69,999 separators of 40,000 bytes, or 2,799,960,000 bytes, more than
    // a signed 32-bit length can hold.
    std::string separator(40000, 's');
    VStringA text = V(lines);
    // Compares addresses, not text: the result must share the input's buffer, so a copy with equal
    // content would fail.
    EXPECT_EQ(FVJoinLines(text, separator.c_str()).CStr(), text.CStr());
    // 135 million TABs would grow sixteen-fold past the limit.
    VStringA tabs;
    char *buffer = tabs.GetBufferSetLength(135000000);
    // Stops the test if the large allocation fails, before memset writes through the pointer.
    ASSERT_NE(buffer, nullptr);
    memset(buffer, '\t', 135000000);
    EXPECT_EQ(FVTabsToSpaces(tabs, 16).CStr(), tabs.CStr());
}

// A literal reading of the exchange sort, on standard strings, as the reference for the fast sort.
struct LiteralKey {
    // When false, the number is a mere placeholder and must not be compared.
    bool has;
    double number;
};

// Both calls stop at the first NUL, so lines that differ only after one compare equal and are left
// to the tie order.
int LiteralCompare(const std::string &a, const std::string &b, bool caseSensitive) {
    if (caseSensitive)
        return strcmp(a.c_str(), b.c_str());
    return strcasecmp(a.c_str(), b.c_str());
}

// Finds the first digit, or a sign directly before a digit, and lets strtod read from there: "x-3"
// gives -3, and "0x1Ap1" is read as hexadecimal, 26 times 2, or 52. A lone "-" or "." gives no
// number. The scan covers the full length, so a digit after a NUL still counts here, unlike in
// LiteralCompare.
LiteralKey LiteralNumber(const std::string &line) {
    for (size_t i = 0; i < line.size(); ++i) {
        bool digit = isdigit((unsigned char)line[i]);
        bool sign =
            (line[i] == '+' || line[i] == '-') && i + 1 < line.size() && isdigit((unsigned char)line[i + 1]);
        if (digit || sign)
            return {true, strtod(line.c_str() + i, nullptr)};
    }
    return {false, 0};
}

// Tells whether the later line q must be swapped in front of p. It has to be strict: an answer of
// true for equal lines would swap ties and change the expected order. The order values are the
// ones passed to FVSortLines, so the two must stay in step.
bool LiteralBefore(const std::string &q, const std::string &p, int order, bool cs) {
    switch (order) {
    case 0:
        return LiteralCompare(q, p, cs) < 0;
    case 1:
        return LiteralCompare(q, p, cs) > 0;
    case 2:
    case 3: {
        LiteralKey a = LiteralNumber(q), b = LiteralNumber(p);
        // Does not look at the direction, so lines without a number come last in both numeric
        // orders.
        if (a.has != b.has)
            return a.has;
        // Equal values written differently, such as "1" and "1.0", fall through to the text
        // comparison.
        if (a.has && a.number != b.number)
            return order == 2 ? b.number > a.number : b.number < a.number;
        return order == 2 ? LiteralCompare(q, p, cs) < 0 : LiteralCompare(q, p, cs) > 0;
    }
    case 4:
        // Length is in bytes and includes those after a NUL, which the comparison for equal
        // lengths ignores.
        if (q.size() != p.size())
            return q.size() < p.size();
        return LiteralCompare(q, p, cs) < 0;
    default:
        if (q.size() != p.size())
            return q.size() > p.size();
        return LiteralCompare(q, p, cs) > 0;
    }
}

// Compares each position with every later one and swaps immediately. This is not a stable sort: a
// swap can carry a line past others equal to it, and the tool must reproduce that arrangement. The
// cost grows with the square of the line count, which limits how large the random texts can be.
std::string LiteralSort(std::vector<std::string> lines, bool trailing, int order, bool cs) {
    for (size_t p = 0; p + 1 < lines.size(); ++p)
        for (size_t q = p + 1; q < lines.size(); ++q)
            if (LiteralBefore(lines[q], lines[p], order, cs))
                std::swap(lines[p], lines[q]);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return trailing ? out + "\n" : out;
}

// Lines compare as C strings: bytes after a NUL do not count, so such lines are duplicates of each other.
TEST(FVLineToolsTest, UniqueComparesLinesUpToTheirFirstNul) {
    // The length is given because a plain literal would end at the first NUL.
    const std::string text("a\0x\nA\0y\na\0y\nb\na\n", 16);
    struct Case {
        bool consecutive, caseSensitive;
        // The first line of a group is kept whole, including its bytes after the NUL. Without
        // case, the first three lines and the final "a" are all one line, so three are removed.
        // With only neighbours compared, "b" shields the final "a".
        std::string expected;
        int removed;
    } cases[] = {
        {false, true, std::string("a\0x\nA\0y\nb\n", 10), 2},
        {false, false, std::string("a\0x\nb\n", 6), 3},
        {true, true, std::string("a\0x\nA\0y\na\0y\nb\na\n", 16), 0},
        {true, false, std::string("a\0x\nb\na\n", 8), 2},
    };
    for (const Case &c : cases) {
        int32_t removed = -1;
        EXPECT_EQ(Str(FVUniqueLines(V(text), c.consecutive, c.caseSensitive, &removed)), c.expected);
        EXPECT_EQ(removed, c.removed);
    }
}

TEST(FVLineToolsTest, SortEqualsLiteralExchangeSortOnRandomInputs) {
    std::mt19937 rng(12345);
    // Pieces chosen so that case variants, equal numbers written differently ("1", "1.0", "+1", "1e0"), hex,
    // signs, numbers inside words, lines without numbers and lines that compare equal up to a NUL but differ
    // after it all meet.
    const std::string pieces[] = {"a",  "A",   "b", "B", "z", "1",   "2",      "10", "1.0",      "+1",
                                  "-1", "1e0", "-", ".", " ", "x-3", "0x1Ap1", "ms", "\xC3\xA9", "_",
                                  std::string("\0q", 2), std::string("\0Q", 2)};
    const int pieceCount = sizeof(pieces) / sizeof(pieces[0]);
    for (int round = 0; round < 400; ++round) {
        int n = 2 + (int)(rng() % 60);
        // Half the rounds draw from a narrow alphabet so that many lines tie.
        int alphabet = round % 2 ? pieceCount : 6;
        std::vector<std::string> lines;
        for (int i = 0; i < n; ++i) {
            std::string line;
            int parts = (int)(rng() % 4);
            for (int k = 0; k < parts; ++k)
                line += pieces[rng() % alphabet];
            lines.push_back(line);
        }
        bool trailing = rng() % 2;
        std::string text;
        for (int i = 0; i < n; ++i)
            text += (i ? "\n" : "") + lines[i];
        if (trailing)
            text += "\n";
        // An empty last line reads as the final line end.
        if (!trailing && lines.back().empty()) {
            // For example, the lines "a" and "" join to "a\n", which the tool reads as the single
            // line "a" with a final line end. The model has to be given the same reading.
            lines.pop_back();
            trailing = true;
        }
        if (lines.size() < 2)
            continue;
        for (int order = 0; order < 6; ++order) {
            for (bool cs : {true, false}) {
                ASSERT_EQ(Str(FVSortLines(V(text), order, cs)), LiteralSort(lines, trailing, order, cs))
                    << "order " << order << " cs " << cs << " text " << text;
            }
        }
    }
}

TEST(FVLineToolsTest, ByteOrderSortOfLongSharedPrefixesEqualsLiteralExchangeSort) {
    // The byte orders look at eight bytes at a time: lines that tie for 8, 16 ... 80 bytes, end inside or
    // exactly at such a step, hold a NUL or a case variant there, or run past the radix depth must still come
    // out as the exchange sort puts them. Groups large and small, both directions, both case modes.
    std::mt19937 rng(99);
    // The draws below use the literal counts 5 and 11, so a stem or tail added here is not picked
    // until they change too.
    const std::string stems[] = {"", "abcdefgh", "abcdefghijklmnop", std::string(40, 'x'), std::string(70, 'y')};
    const std::string tails[] = {"", "a", "A", "b", "abcdefgh", "ABCDEFGH", std::string("\0z", 2),
                                 std::string("q\0", 2), "\x80", "\xC3\xA9", "zzzzzzzzz"};
    for (int round = 0; round < 24; ++round) {
        // Sixteen rounds have 2 to 201 lines and eight have 1,500 to 2,299. At the top size the
        // model compares about 2.6 million pairs for each mode.
        const int n = round < 16 ? 2 + (int)(rng() % 200) : 1500 + (int)(rng() % 800);
        std::vector<std::string> lines;
        std::string text;
        for (int i = 0; i < n; ++i) {
            std::string line = stems[rng() % 5];
            for (int k = (int)(rng() % 4); k > 0; --k)
                line += tails[rng() % 11];
            lines.push_back(line);
            // Every line gets its own LF, so an empty last line remains a line and the model can
            // be told that a final line end is present.
            text += line + "\n";
        }
        for (int order : {kFVSortLexAsc, kFVSortLexDesc}) {
            for (bool cs : {true, false}) {
                ASSERT_EQ(Str(FVSortLines(V(text), order, cs)), LiteralSort(lines, true, order, cs))
                    << "round " << round << " order " << order << " cs " << cs;
            }
        }
    }
}

TEST(FVLineToolsTest, SortOfLongTextsWithCaseVariantsEqualsLiteralExchangeSort) {
    // Long texts where most lines tie with differently written neighbours: the tie arrangement must match the
    // exchange sort over many rotations, not only on the short texts above.
    std::mt19937 rng(4242);
    const char *words[] = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "gamma", "GAMMA", "delta"};
    for (int round = 0; round < 12; ++round) {
        int n = 500 + (int)(rng() % 2500);
        std::vector<std::string> lines;
        std::string text;
        for (int i = 0; i < n; ++i) {
            // Even rounds draw only the three spellings of alpha, and odd rounds draw all eight
            // words. About a third of the lines get a "1", so there are few distinct keys and very
            // long runs of ties.
            lines.push_back(words[rng() % (round % 2 ? 8 : 3)] + std::string(rng() % 3 ? "" : "1"));
            text += lines.back() + "\n";
        }
        for (int order : {0, 1, 4, 5}) {
            ASSERT_EQ(Str(FVSortLines(V(text), order, false)), LiteralSort(lines, true, order, false))
                << "round " << round << " order " << order;
        }
    }
}

TEST(FVLineToolsTest, CaseInsensitiveSortOfManyCaseVariantsFinishes) {
    // 200,000 lines in six case variants of two words: the exchange sort itself would need 2e10 comparisons.
    const char *variants[] = {"error", "Error", "ERROR", "warn", "Warn", "WARN"};
    std::string text;
    // Since 7 leaves 1 when divided by 6, this walks through the six variants in order and
    // neighbouring lines always differ.
    for (int i = 0; i < 200000; ++i)
        text += std::string(variants[(i * 7) % 6]) + "\n";
    std::string sorted = Str(FVSortLines(V(text), kFVSortLexAsc, false));
    // Has to hold before the checks below: with an empty result, size() - 5 would wrap around.
    ASSERT_EQ(sorted.size(), text.size());
    // Any spelling of the smaller word may come first, so the check accepts all three instead of
    // fixing the tie order.
    EXPECT_EQ(sorted.compare(0, 6, "error\n") == 0 || sorted.compare(0, 6, "Error\n") == 0 ||
                  sorted.compare(0, 6, "ERROR\n") == 0,
              true);
    EXPECT_EQ(strncasecmp(sorted.c_str() + sorted.size() - 5, "warn\n", 5), 0);
}

TEST(FVLineToolsTest, SortOfManyDistinctLinesIsFast) {
    // 100,000 lines: the exchange sort would need 5e9 comparisons; the fast path finishes at once.
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        // Digits and a small x have no capitals to fold, so one expected text serves both case
        // modes. Repeated values are identical lines, whose order cannot be seen in the output.
        lines.push_back(std::to_string(rng()) + "x");
        text += lines.back() + "\n";
    }
    std::sort(lines.begin(), lines.end());
    std::string expected;
    for (const std::string &line : lines)
        expected += line + "\n";
    EXPECT_EQ(Str(FVSortLines(V(text), kFVSortLexAsc, true)), expected);
    EXPECT_EQ(Str(FVSortLines(V(text), kFVSortLexAsc, false)), expected);
}

} // namespace
