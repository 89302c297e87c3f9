// Codecs, statistics and the diff: the documented cases, round trips on random UTF-8, and the size guards.
#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVDiff.h"
#include "Apps/Folvia/core/FVTextStats.h"

#include "velora/VClasses/Base/VJson.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"
#include "velora/VClasses/Base/VUtf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

namespace {

using strtest::Str;
using strtest::V;

// RandomUtf8 makes valid UTF-8 from every length class (ASCII with the escape-prone characters, two-, three-
// and four-byte sequences).
std::string RandomUtf8(std::mt19937 &rng, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        uint32_t code;
        switch (rng() % 5) {
        case 0:
            code = "&<>\"'\\u;#x"[rng() % 10];
            break;
        case 1:
            code = 1 + rng() % 0x7F;
            break;
        case 2:
            code = 0x80 + rng() % (0x800 - 0x80);
            break;
        case 3:
            code = 0x800 + rng() % (0x10000 - 0x800);
            if (code >= 0xD800 && code <= 0xDFFF)
                code = 0x4E2D;
            break;
        default:
            code = 0x10000 + rng() % (0x110000 - 0x10000);
            break;
        }
        char bytes[4];
        int n = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (n == 1) {
            bytes[0] = (char)code;
        } else {
            for (int k = n - 1; k > 0; --k) {
                bytes[k] = (char)(0x80 | (code & 0x3F));
                code >>= 6;
            }
            bytes[0] = (char)((n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0) | code);
        }
        out.append(bytes, (size_t)n);
    }
    return out;
}

TEST(FVCodecsTest, DocumentedCases) {
    EXPECT_EQ(Str(FVBase64Encode(VStringA("ab"), false)), "YWI=");
    EXPECT_EQ(Str(FVBase64Encode(VStringA("ab"), true)), "YWI");
    EXPECT_EQ(Str(FVBase64Encode(VStringA("\xfb\xff"), true)), "-_8");
    EXPECT_EQ(Str(FVBase64Decode(VStringA("YW I="))), "ab");
    EXPECT_EQ(Str(FVBase64Decode(VStringA("YWJj*ZGVm"))), "abc");
    EXPECT_EQ(Str(FVBase64Decode(VStringA("-_8"))), "\xfb\xff");
    EXPECT_EQ(Str(FVHexDecode(VStringA("0x41:42-43"))), "ABC");
    EXPECT_EQ(Str(FVHexDecode(VStringA("4"))), "");
    EXPECT_EQ(Str(FVHexDecode(VStringA("41 4g42"))), "A");
    EXPECT_EQ(Str(FVHexEncode(VStringA("\x01\xAB"), true, ":")), "01:AB");
    EXPECT_EQ(Str(FVHexEncode(VStringA("\x01\xAB"), false, nullptr)), "01ab");
    EXPECT_EQ(Str(FVUrlEncode(VStringA("a b/\xC3\xA9"))), "a%20b%2F%C3%A9");
    EXPECT_EQ(Str(FVUrlDecode(VStringA("a+b%2"))), "a b%2");
    EXPECT_EQ(Str(FVUrlDecode(VStringA("%41%zz%4a"))), "A%zzJ");
    EXPECT_EQ(Str(FVHtmlEscape(VStringA("<a href=\"x\">'&'</a>"))),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(Str(FVHtmlUnescape(VStringA("&AMP;"))), "&AMP;");
    EXPECT_EQ(Str(FVHtmlUnescape(VStringA("&amp;lt;"))), "&lt;");
    EXPECT_EQ(Str(FVHtmlUnescape(VStringA("&apos;&#39;&x&"))), "''&x&");
    EXPECT_EQ(Str(FVUnicodeEscape(VStringA("\xC3\xA9\xF0\x9F\x98\x80"))), "\\u00e9\\ud83d\\ude00");
    EXPECT_EQ(Str(FVUnicodeEscape(VStringA("a\xFF"))), "a\\ufffd");
    EXPECT_EQ(Str(FVUnicodeUnescape(VStringA("\\u00e9\\ud83d\\ude00"))), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(Str(FVUnicodeUnescape(VStringA("\\ud83d"))), "");
    EXPECT_EQ(Str(FVUnicodeUnescape(VStringA("\\ude00x\\U0041\\u00g1"))), "xA\\u00g1");
}

TEST(FVCodecsTest, HexDumpLayoutAndReadBack) {
    std::string line = "00000000  41 42 0A " + std::string(13 * 3, ' ') + " " + " |AB.|";
    EXPECT_EQ(Str(FVHexDump("AB\n", 3, 16)), line);
    EXPECT_EQ(Str(FVHexDump("", 0, 16)), "");
    EXPECT_EQ(Str(FVHexDump("0123456789", 10, 4)),
              "00000000  30 31  32 33  |0123|\n00000004  34 35  36 37  |4567|\n00000008  38 39         |89|");
    EXPECT_EQ(Str(FVHexDumpParse(V(line))), "AB\n");
    // A line without an offset column is read from its first byte; a digit split by a space still pairs.
    EXPECT_EQ(Str(FVHexDumpParse(VStringA("41 4 2 43 zz 44\n00000010  45"))), "ABCE");
    std::mt19937 rng(5);
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += (char)rng();
    for (int width : {0, 4, 7, 16, 33})
        EXPECT_EQ(Str(FVHexDumpParse(FVHexDump(bytes.data(), (int)bytes.size(), width))), bytes) << width;
    VBuffer buffer(4);
    EXPECT_TRUE(FVParseHexDump(VStringA(""), &buffer));
    EXPECT_EQ(buffer.GetSize(), 0);
}

TEST(FVCodecsTest, EscapesRoundTripOnRandomUtf8) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::string text = RandomUtf8(rng, (int)(rng() % 60));
        VStringA v = V(text);
        ASSERT_EQ(Str(FVHtmlUnescape(FVHtmlEscape(v))), text);
        ASSERT_EQ(Str(FVUnicodeUnescape(FVUnicodeEscape(v))), text);
        ASSERT_EQ(Str(FVBase64Decode(FVBase64Encode(v, round % 2))), text);
        ASSERT_EQ(Str(FVUrlDecode(FVUrlEncode(v))), text);
        ASSERT_EQ(Str(FVHexDecode(FVHexEncode(v, round % 2, round % 3 ? ":" : nullptr))), text);
    }
}

TEST(FVCodecsTest, JsonFormatAndMinify) {
    VStringA error;
    EXPECT_EQ(Str(FVJsonFormat(VStringA("{\"a\":[1,2],\"b\":{}}"), 2, &error)),
              "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_EQ(Str(FVJsonFormat(VStringA("{"), 2, &error)), "{");
    VJsonValue value;
    int code = VJsonParse(&value, "{");
    EXPECT_EQ(Str(error), "JSON syntax error (code " + std::to_string(code) + ")");
    EXPECT_EQ(Str(FVJsonFormat(VStringA("[ [ ] ,\"x\\\" ,:{\" , 1.50e3]"), 99, nullptr)),
              "[\n        [],\n        \"x\\\" ,:{\",\n        1.50e3\n]");
    EXPECT_EQ(Str(FVJsonFormat(VStringA("[1]"), 0, nullptr)), "[\n  1\n]");
    EXPECT_EQ(Str(FVJsonMinify(VStringA(" { \"a b\" : [ 1 , \"\\\" x\" ] } "), nullptr)),
              "{\"a b\":[1,\"\\\" x\"]}");
    error = VStringA();
    EXPECT_EQ(Str(FVJsonMinify(VStringA("[1,]"), &error)), "[1,]");
    EXPECT_FALSE(error.IsEmpty());
}

TEST(FVCodecsTest, XmlFormat) {
    struct Case {
        const char *text;
        int indent;
        const char *expected;
    } cases[] = {
        {"<a><b>x</b></a>", 2, "<a>\n  <b>x</b>\n</a>"},
        {"<a></a>", 2, "<a>\n</a>"},
        {"<?xml version=\"1.0\"?><r><e/> text <!-- c --><f>\n  two\nlines </f></r>", 0,
         "<?xml version=\"1.0\"?>\n<r>\n  <e/>\n  text\n  <!-- c -->\n  <f>\n    two\nlines\n  </f>\n</r>"},
        {"</x></y><z", 3, "</x>\n</y>\n<z"},
        {"plain", 2, "plain"},
        {"", 2, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Str(FVXmlFormat(VStringA(c.text), c.indent)), c.expected) << c.text;
}

TEST(FVCodecsTest, HugeOutputsLeaveTextUnchanged) {
    // An indent past the string limit cannot be written: the text comes back as it was, for the depth
    // arithmetic (levels x indent) runs in 64 bits.
    VStringA xml("<a><b><c/></b></a>");
    EXPECT_EQ(Str(FVXmlFormat(xml, 2147483647)), Str(xml));
    // A separator of a million bytes between 3000 bytes passes the limit.
    std::string separator(1000000, ':');
    VStringA bytes = V(std::string(3000, 'x'));
    EXPECT_EQ(FVHexEncode(bytes, false, separator.c_str()).CStr(), bytes.CStr());
}

// Indentation that deepens with nesting grows with the square of the depth: 48 KB of nested tags, or
// JSON arrays nested a thousand deep, would indent past the string limit. The layout is measured first and
// the text handed back unchanged (the input's own block) before any of it is built.
TEST(FVCodecsTest, DeepNestingPastTheLimitIsRefusedBeforeBuilding) {
    std::string tags;
    while (tags.size() < 48 * 1024)
        tags += "<a>";
    const std::string nested = std::string(1000, '[') + "0" + std::string(1000, ']');
    std::string arrays = "[" + nested;
    for (int i = 0; i < 300; i++)
        arrays += "," + nested;
    arrays += "]";
    const VStringA xml = V(tags), json = V(arrays);
    EXPECT_EQ(FVXmlFormat(xml, 32).CStr(), xml.CStr());
    EXPECT_EQ(FVJsonFormat(json, 8, nullptr).CStr(), json.CStr());
    VStringA output("untouched"), error;
    EXPECT_FALSE(FVJsonPrettyPrint(json, 8, &output, &error));
    EXPECT_EQ("untouched", Str(output));
    // The same shapes shallow enough to hold are laid out in full.
    EXPECT_EQ(Str(FVXmlFormat(V("<a><a><a>"), 32)), "<a>\n" + std::string(32, ' ') + "<a>\n" + std::string(64, ' ') + "<a>");
    EXPECT_EQ(Str(FVJsonFormat(V("[[0]]"), 8, nullptr)), "[\n        [\n                0\n        ]\n]");
}

TEST(FVCodecsTest, TextStats) {
    FVTextStats s = FVComputeTextStats(VStringA("Hello, world\n\xE4\xBD\xA0\xE5\xA5\xBD"));
    EXPECT_EQ(s.bytes, 19);
    EXPECT_EQ(s.chars, 15);
    EXPECT_EQ(s.lines, 2);
    EXPECT_EQ(s.nonEmptyLines, 2);
    EXPECT_EQ(s.words, 4);
    EXPECT_EQ(s.cjkChars, 2);
    s = FVComputeTextStats(VStringA(""));
    EXPECT_EQ(s.lines, 1);
    EXPECT_EQ(s.words + s.chars + s.nonEmptyLines, 0);
    s = FVComputeTextStats(VStringA(" \t\r\n\xFF\xFFx\xE3\x81\x82y\n"));
    EXPECT_EQ(s.chars, 10);
    EXPECT_EQ(s.lines, 3);
    EXPECT_EQ(s.nonEmptyLines, 1);
    EXPECT_EQ(s.words, 3);
    EXPECT_EQ(s.cjkChars, 1);
    FVAccumulateTextStats(VStringA("x"), nullptr);
}

// CountPerCharacter counts |text| one decoded character at a time, as the counts are defined.
FVTextStats CountPerCharacter(const std::string &text) {
    FVTextStats s{static_cast<int32_t>(text.size()), 0, 0, 1, 0, 0};
    bool inWord = false, lineHasText = false;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        i += VUtf8Decode(text.data() + i, static_cast<int>(text.size() - i), &code);
        ++s.chars;
        const bool cjk = (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0x3400 && code <= 0x4DBF) ||
                         (code >= 0x3040 && code <= 0x30FF);
        if (code == '\n') {
            ++s.lines;
            s.nonEmptyLines += lineHasText;
            lineHasText = inWord = false;
        } else if (code == '\t' || code == '\r' || code == ' ') {
            inWord = false;
        } else {
            lineHasText = true;
            s.cjkChars += cjk;
            s.words += cjk || !inWord;
            inWord = !cjk;
        }
    }
    s.nonEmptyLines += lineHasText;
    return s;
}

// Texts of every length around the 64-byte steps of the count, pure ASCII and with multi-byte, CJK and
// broken sequences across step ends, count as they do one character at a time.
TEST(FVCodecsTest, TextStatsAgreeWithCountingPerCharacter) {
    const char *const pieces[] = {"word", " ", "\n", "\n\n", "\t", "\r\n", "x", "  ", "\xC3\xA9", "\xE6\x97\xA5",
                                  "\xF0\x9F\x98\x80", "\xE3\x81", "\xFF", "\x80", "", "long_identifier_name"};
    uint32_t seed = 12345;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const bool asciiOnly = round % 2 == 0;
        const size_t length = static_cast<size_t>(round) * 3;
        while (text.size() < length) {
            seed = seed * 1103515245u + 12345u;
            const int pick = static_cast<int>((seed >> 16) % (asciiOnly ? 8 : 16));
            text += pick == 14 ? std::string(1, '\0') : std::string(pieces[pick]); // a NUL is text too
        }
        const FVTextStats want = CountPerCharacter(text);
        const FVTextStats got = FVComputeTextStats(VStringA(text.data(), static_cast<int>(text.size())));
        ASSERT_EQ(std::make_tuple(got.bytes, got.chars, got.words, got.lines, got.nonEmptyLines, got.cjkChars),
                  std::make_tuple(want.bytes, want.chars, want.words, want.lines, want.nonEmptyLines, want.cjkChars))
            << "round " << round;
    }
}

// ParseDiff reads a diff answer with the JSON reader and returns one of its members.
double Number(const VStringA &json, const char *name) {
    VJsonValue value;
    EXPECT_EQ(VJsonParse(&value, json.CStr()), kJsonOk) << json.CStr();
    const VJsonValue *member = VJsonObjectGet(&value, name);
    double number = member ? (VJsonGetType(member) == kJsonTrue ? 1.0 : VJsonGetNumber(member)) : -1.0;
    VJsonFree(&value);
    return number;
}

TEST(FVCodecsTest, DiffRowsCountsAndTruncation) {
    VStringA d = FVDiffTexts(VStringA("x\ny\nz"), VStringA("x\nz\nw"), nullptr, "R\"");
    EXPECT_EQ(
        Str(d),
        "{\"ok\":true,\"leftTitle\":\"Left\",\"rightTitle\":\"R\\\"\",\"rows\":["
        "{\"op\":\"equal\",\"leftLine\":1,\"rightLine\":1,\"left_line\":1,\"right_line\":1,\"text\":\"x\"},"
        "{\"op\":\"delete\",\"leftLine\":2,\"rightLine\":0,\"left_line\":2,\"right_line\":0,\"text\":\"y\"},"
        "{\"op\":\"equal\",\"leftLine\":3,\"rightLine\":2,\"left_line\":3,\"right_line\":2,\"text\":\"z\"},"
        "{\"op\":\"insert\",\"leftLine\":0,\"rightLine\":3,\"left_line\":0,\"right_line\":3,\"text\":\"w\"}],"
        "\"added\":1,\"deleted\":1,\"unchanged\":2,\"addedCount\":1,\"removedCount\":1,"
        "\"unchangedCount\":2,\"similarityPct\":66}");
    EXPECT_EQ(
        Str(FVDiffTexts(VStringA(""), VStringA(""), "a", "b")),
        "{\"ok\":true,\"leftTitle\":\"a\",\"rightTitle\":\"b\",\"rows\":[],\"added\":0,\"deleted\":0,"
        "\"unchanged\":0,\"addedCount\":0,\"removedCount\":0,\"unchangedCount\":0,\"similarityPct\":100}");
    // Ties insert first.
    EXPECT_NE(Str(FVDiffTexts(VStringA("a"), VStringA("b"), nullptr, nullptr)).find("\"insert\"", 0),
              Str(FVDiffTexts(VStringA("a"), VStringA("b"), nullptr, nullptr)).find("\"delete\""));

    // Two texts that differ only after line 600 compare as 100% similar, and the answer says it was cut.
    std::string same, left, right;
    for (int i = 0; i < 600; ++i)
        same += std::to_string(i) + "\n";
    left = same + "left only\n";
    right = same + "right\nonly\n";
    d = FVDiffTexts(V(left), V(right), nullptr, nullptr);
    EXPECT_EQ(Number(d, "similarityPct"), 100);
    EXPECT_EQ(Number(d, "truncated"), 1);
    EXPECT_EQ(Number(d, "leftTotalLines"), 601);
    EXPECT_EQ(Number(d, "rightTotalLines"), 602);
    EXPECT_EQ(Number(FVDiffTexts(V(same), V(same), nullptr, nullptr), "truncated"), -1);
}

} // namespace
