// Codecs, statistics and the diff: the documented cases, round trips on random UTF-8, and the size guards.
#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVDiff.h"
#include "Apps/Folvia/core/FVTextStats.h"

#include "velora/VClasses/Base/VJson.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"
#include "velora/VClasses/Base/VUtf8.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
        EXPECT_EQ(Str(FVXmlFormat(VStringA(c.text), c.indent, nullptr)), c.expected) << c.text;
}

TEST(FVCodecsTest, HugeOutputsLeaveTextUnchanged) {
    // An indent past the string limit cannot be written: the text comes back as it was, for the depth
    // arithmetic (levels x indent) runs in 64 bits.
    VStringA xml("<a><b><c/></b></a>");
    VStringA error;
    EXPECT_EQ(Str(FVXmlFormat(xml, 2147483647, &error)), Str(xml));
    EXPECT_EQ(Str(error), "formatted text would be larger than 64 MiB");
    // A separator of a million bytes between 3000 bytes passes the limit.
    std::string separator(1000000, ':');
    VStringA bytes = V(std::string(3000, 'x'));
    EXPECT_EQ(FVHexEncode(bytes, false, separator.c_str()).CStr(), bytes.CStr());
}

// Indentation that deepens with nesting grows with the square of the depth: 48 KB of nested tags, or
// JSON arrays nested a thousand deep, would indent past the string limit (and far past the cap). The layout is measured first and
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
    EXPECT_EQ(FVXmlFormat(xml, 32, nullptr).CStr(), xml.CStr());
    EXPECT_EQ(FVJsonFormat(json, 8, nullptr).CStr(), json.CStr());
    VStringA output("untouched"), error;
    EXPECT_FALSE(FVJsonPrettyPrint(json, 8, &output, &error));
    EXPECT_EQ("untouched", Str(output));
    // The same shapes shallow enough to hold are laid out in full.
    EXPECT_EQ(Str(FVXmlFormat(V("<a><a><a>"), 32, nullptr)), "<a>\n" + std::string(32, ' ') + "<a>\n" + std::string(64, ' ') + "<a>");
    EXPECT_EQ(Str(FVJsonFormat(V("[[0]]"), 8, nullptr)), "[\n        [\n                0\n        ]\n]");
}

// The shapes whose layout grows with the square of the nesting: |size| elements <a> nested in one another,
// and |size| zeros inside kJsonDepth nested arrays (the reader takes no more than 1024 levels, so JSON grows
// by its width at depth), behind |padding| (a string member that makes the input larger, not deeper).
constexpr int64_t kJsonDepth = 1000;

std::string NestedXml(int64_t size) {
    std::string text;
    for (int64_t k = 0; k < size; ++k)
        text += "<a>";
    for (int64_t k = 0; k < size; ++k)
        text += "</a>";
    return text;
}
std::string DeepJson(int64_t size, int64_t padding) {
    std::string text = padding > 0 ? "[\"" + std::string((size_t)padding, 'p') + "\"," : "";
    text += std::string(kJsonDepth, '[') + "0";
    for (int64_t k = 1; k < size; ++k)
        text += ",0";
    text += std::string(kJsonDepth, ']');
    return padding > 0 ? text + "]" : text;
}

// The layouts written out line by line, as the formatters have always laid these shapes out: one item per
// line, |indent| spaces per level.
std::string LaidOutXml(int64_t size, int64_t indent) {
    std::string out;
    for (int64_t k = 0; k < size; ++k)
        out += std::string((size_t)(k * indent), ' ') + "<a>\n";
    for (int64_t k = size - 1; k >= 0; --k)
        out += std::string((size_t)(k * indent), ' ') + (k ? "</a>\n" : "</a>");
    return out;
}
std::string LaidOutJson(int64_t size, int64_t padding, int64_t indent) {
    const int64_t base = padding > 0 ? 1 : 0;
    std::string out;
    if (padding > 0)
        out = "[\n" + std::string((size_t)indent, ' ') + "\"" + std::string((size_t)padding, 'p') + "\",\n" +
              std::string((size_t)indent, ' ');
    for (int64_t k = 0; k < kJsonDepth; ++k)
        out += "[\n" + std::string((size_t)((base + k + 1) * indent), ' ');
    const std::string separator = ",\n" + std::string((size_t)((base + kJsonDepth) * indent), ' ');
    out += "0";
    for (int64_t k = 1; k < size; ++k)
        out += separator + "0";
    for (int64_t k = kJsonDepth - 1; k >= 0; --k)
        out += "\n" + std::string((size_t)((base + k) * indent), ' ') + "]";
    return padding > 0 ? out + "\n]" : out;
}

// The lengths of those layouts and of their inputs, counted without building them.
int64_t XmlLength(int64_t size, int64_t indent) {
    // 2 x size lines of 3 or 4 bytes and line ends, indented 0 to size - 1 levels on the way in and out.
    return indent * size * (size - 1) + 9 * size - 1;
}
int64_t JsonLength(int64_t size, int64_t padding, int64_t indent) {
    const int64_t d = kJsonDepth, base = padding > 0 ? 1 : 0;
    // Per level a bracket and a line end each way; indents of 1 to d levels on the way in, d - 1 to 0 on the
    // way out, every one deeper by |base|; the zeros, and a comma, a line end and d + base levels between
    // them.
    int64_t length = 4 * d + indent * d * d + 2 * base * d * indent + size + (size - 1) * (2 + (d + base) * indent);
    if (padding > 0) // the outer array's own lines
        length += padding + 8 + 2 * indent;
    return length;
}
int64_t InputLength(bool json, int64_t size, int64_t padding) {
    if (!json)
        return 7 * size;
    return 2 * kJsonDepth + 2 * size - 1 + (padding > 0 ? padding + 5 : 0);
}

// LargestWithinCap answers the largest size whose layout length stays within the cap for its input.
template <typename Length, typename Input> int64_t LargestWithinCap(Length length, Input inputLength) {
    int64_t size = 1;
    while (length(size + 1) <= FVFormattedTextCap(inputLength(size + 1)))
        ++size;
    return size;
}

// PeakGrowthBytes runs |work| in a child process and answers how far its peak resident set rose above where
// it stood when the work began (VmHWM after a reset through /proc/self/clear_refs, or the rise of ru_maxrss
// where that reset is refused); -1 when the child could not report or the work failed.
long StatusKiB(const char *field) {
    FILE *status = fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, field, strlen(field)) == 0)
            kib = strtol(line + strlen(field), nullptr, 10);
    }
    fclose(status);
    return kib;
}
int64_t PeakGrowthBytes(const std::function<bool()> &work) {
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        malloc_trim(0);
        FILE *refs = fopen("/proc/self/clear_refs", "w");
        bool reset = refs && fputs("5", refs) >= 0;
        reset = refs && fclose(refs) == 0 && reset;
        long start = reset ? StatusKiB("VmRSS:") : -1;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        bool ok = work();
        getrusage(RUSAGE_SELF, &after);
        int64_t growth = reset && start >= 0 ? (int64_t)(StatusKiB("VmHWM:") - start) * 1024
                                             : (int64_t)(after.ru_maxrss - before.ru_maxrss) * 1024;
        if (!ok)
            growth = -1;
        (void)!write(ends[1], &growth, sizeof growth);
        _exit(0);
    }
    close(ends[1]);
    int64_t growth = -1;
    if (child < 0 || read(ends[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(ends[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return growth;
}

// Indentation that deepens with nesting grows with the square of the depth, so a small file could format
// into gigabytes. The formatters refuse a result past the cap (64 MiB, or 16 times a larger input) before
// building anything, and lay out everything up to the cap exactly as before. Each row sits on the boundary:
// the largest shape that fits is formatted byte for byte, one element more is refused with the message.
TEST(FVCodecsTest, FormattedTextIsCappedBeforeBuilding) {
    const int64_t mib = 1024 * 1024;
    EXPECT_EQ(FVFormattedTextCap(0), 64 * mib);
    EXPECT_EQ(FVFormattedTextCap(4 * mib), 64 * mib);
    EXPECT_EQ(FVFormattedTextCap(5 * mib), 80 * mib);
    EXPECT_EQ(FVFormattedTextCap(kVStringAMaxLength), (int64_t)kVStringAMaxLength);
    // Padding of 5 MiB raises the JSON cap to 16 times the input: the largest fitting layout there passes
    // 64 MiB.
    const int64_t padding = 5 * mib;
    struct Row {
        const char *what;
        bool json;
        int64_t padding;
        int64_t indent;
        const char *message; // null: the cap in bytes, 16 times the input
    } rows[] = {
        {"XML, indent 2", false, 0, 2, "formatted text would be larger than 64 MiB"},
        {"XML, indent 7", false, 0, 7, "formatted text would be larger than 64 MiB"},
        {"JSON, indent 2", true, 0, 2, "formatted text would be larger than 64 MiB"},
        {"JSON, indent 8", true, 0, 8, "formatted text would be larger than 64 MiB"},
        {"JSON behind 5 MiB of string, indent 2", true, padding, 2, nullptr},
    };
    for (const Row &r : rows) {
        auto length = [&](int64_t size) {
            return r.json ? JsonLength(size, r.padding, r.indent) : XmlLength(size, r.indent);
        };
        auto input = [&](int64_t size) { return r.json ? DeepJson(size, r.padding) : NestedXml(size); };
        auto format = [&](const VStringA &text, VStringA *error) {
            return r.json ? FVJsonFormat(text, (int32_t)r.indent, error) : FVXmlFormat(text, (int32_t)r.indent, error);
        };
        const int64_t fits =
            LargestWithinCap(length, [&](int64_t size) { return InputLength(r.json, size, r.padding); });
        ASSERT_EQ((int64_t)input(fits).size(), InputLength(r.json, fits, r.padding)) << r.what;
        // Within the cap: laid out as it always was.
        const std::string expected = r.json ? LaidOutJson(fits, r.padding, r.indent) : LaidOutXml(fits, r.indent);
        ASSERT_EQ((int64_t)expected.size(), length(fits)) << r.what;
        ASSERT_GT(length(fits), r.padding > 0 ? 64 * mib : 63 * mib) << r.what;
        VStringA error;
        VStringA formatted = format(V(input(fits)), &error);
        EXPECT_TRUE(error.IsEmpty()) << r.what << ": " << Str(error);
        ASSERT_EQ(formatted.GetLength(), (int)expected.size()) << r.what;
        EXPECT_EQ(memcmp(formatted.CStr(), expected.data(), expected.size()), 0) << r.what;
        // One element more: refused, the text handed back as it is (its own block, nothing copied).
        const VStringA larger = V(input(fits + 1));
        VStringA refusal;
        EXPECT_EQ(format(larger, &refusal).CStr(), larger.CStr()) << r.what;
        const std::string message =
            r.message ? r.message
                      : "formatted text would be larger than " +
                            std::to_string(16 * InputLength(r.json, fits + 1, r.padding)) + " bytes";
        EXPECT_EQ(Str(refusal), message) << r.what;
    }
    VStringA output("untouched"), error;
    EXPECT_FALSE(FVJsonPrettyPrint(V(DeepJson(40000, 0)), 2, &output, &error));
    EXPECT_EQ("untouched", Str(output));
    EXPECT_EQ(Str(error), "formatted text would be larger than 64 MiB");
}

// Memory follows the cap, not the square of the depth: 46,339 nested elements (139 KB, which would lay out
// into 2 GB) are refused while the process grows by little more than the input; the largest JSON that fits
// grows it by the result and not much more.
TEST(FVCodecsTest, FormattingMemoryStaysNearTheCap) {
    const int64_t mib = 1024 * 1024;
    const VStringA xml = V(NestedXml(46339));
    ASSERT_EQ(xml.GetLength(), 46339 * 7);
    ASSERT_GT(XmlLength(46339, 2), 2000 * mib);
    const int64_t refused = PeakGrowthBytes([&] {
        VStringA error;
        return FVXmlFormat(xml, 2, &error).CStr() == xml.CStr() && !error.IsEmpty();
    });
    ASSERT_GE(refused, 0);
    EXPECT_LT(refused, 8 * mib) << refused;
    RecordProperty("refused_peak_growth_bytes", std::to_string(refused));
    const VStringA json = V(DeepJson(LargestWithinCap([](int64_t n) { return JsonLength(n, 0, 2); },
                                                      [](int64_t n) { return InputLength(true, n, 0); }),
                                     0));
    const int64_t built = PeakGrowthBytes([&] {
        VStringA error;
        VStringA formatted = FVJsonFormat(json, 2, &error);
        return error.IsEmpty() && formatted.GetLength() > 60 * mib;
    });
    ASSERT_GE(built, 0);
    EXPECT_LT(built, 2 * 64 * mib) << built;
    RecordProperty("built_peak_growth_bytes", std::to_string(built));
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
