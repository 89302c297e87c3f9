// Line ends: names, detection with statistics, and conversion in every direction.
#include "Apps/Folvia/core/FVEol.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

namespace {

using strtest::Str;

// Names match without regard to case but only as a whole: "CRLF " with its trailing space falls
// back to LF, as do the empty and null names. An unknown value such as 7 is likewise named LF.
TEST(FVEolTest, NamesAndAliases) {
    const std::pair<const char *, FVEol> names[] = {
        {"CRLF", kFVEolCrlf}, {"crlf", kFVEolCrlf}, {"Windows", kFVEolCrlf}, {"dos", kFVEolCrlf},
        {"CR", kFVEolCr},     {"mac", kFVEolCr},    {"LF", kFVEolLf},        {"", kFVEolLf},
        {"unix", kFVEolLf},   {"CRLF ", kFVEolLf},
    };
    for (const auto &[name, eol] : names)
        EXPECT_EQ(eol, FVEolFromName(name)) << name;
    EXPECT_EQ(kFVEolLf, FVEolFromName(nullptr));
    EXPECT_STREQ("LF", FVEolName(kFVEolLf));
    EXPECT_STREQ("CRLF", FVEolName(kFVEolCrlf));
    EXPECT_STREQ("CR", FVEolName(kFVEolCr));
    EXPECT_STREQ("LF", FVEolName(7));
}

// The three counts are disjoint: a CR LF pair adds to crlf alone. mixed is set when more than one
// of them is above zero.
struct EolDetectCase {
    const char *text;
    FVEol expected;
    int crlf, lf, cr;
    bool mixed;
};

// The most frequent kind wins, so two LF beat one CRLF. CRLF wins the ties listed here, and a text
// without line ends gives LF. "\r\r\n\n" reads as a lone CR, a pair and a lone LF. Length -1 means
// up to the terminating zero.
TEST(FVEolTest, DetectionTable) {
    const EolDetectCase cases[] = {
        {"a\r\nb\nc", kFVEolCrlf, 1, 1, 0, true},    {"a\rb\rc\nd", kFVEolCr, 0, 1, 2, true},
        {"a\nb\n", kFVEolLf, 0, 2, 0, false},        {"abc", kFVEolLf, 0, 0, 0, false},
        {"a\r\n\r\n", kFVEolCrlf, 2, 0, 0, false},   {"\r", kFVEolCr, 0, 0, 1, false},
        {"a\rb\nc\r\nd", kFVEolCrlf, 1, 1, 1, true}, {"\r\r\n\n", kFVEolCrlf, 1, 1, 1, true},
        {"\n\n\r\n", kFVEolLf, 1, 2, 0, true},
    };
    for (const EolDetectCase &c : cases) {
        FVEolStats stats;
        EXPECT_EQ(c.expected, FVDetectEol(c.text, -1, &stats)) << c.text;
        EXPECT_EQ(c.crlf, stats.crlfCount) << c.text;
        EXPECT_EQ(c.lf, stats.lfCount) << c.text;
        EXPECT_EQ(c.cr, stats.crCount) << c.text;
        EXPECT_EQ(c.mixed, stats.mixed != 0) << c.text;
        EXPECT_EQ(c.expected, stats.chosen) << c.text;
    }
    FVEolStats stats;
    // A leftover count shows that the statistics are reset even when the text is null.
    stats.lfCount = 9;
    EXPECT_EQ(kFVEolLf, FVDetectEol(nullptr, -1, &stats));
    EXPECT_EQ(0, stats.lfCount);
    // An explicit length stops before a CR that would pair with the LF behind it.
    EXPECT_EQ(kFVEolCr, FVDetectEol("a\r\n", 2, nullptr));
}

TEST(FVEolTest, ConversionTable) {
    // Holds each kind of line end once, so every conversion must both rewrite foreign ends and
    // keep its own without doubling it.
    const char *mixed = "a\r\nb\rc\nd";
    EXPECT_EQ("a\r\nb\r\nc\r\nd", Str(FVApplyEol(mixed, kFVEolCrlf, -1)));
    EXPECT_EQ("a\rb\rc\rd", Str(FVApplyEol(mixed, kFVEolCr, -1)));
    EXPECT_EQ("a\nb\nc\nd", Str(FVApplyEol(mixed, kFVEolLf, -1)));
    EXPECT_EQ("a\nb\nc\nd", Str(FVApplyEol(mixed, 42, -1)));
    EXPECT_EQ("a\nb\nc\nd", Str(FVNormalizeEol(mixed, -1)));
    EXPECT_EQ("a\n", Str(FVNormalizeEol("a\r\nb", 3)));
    // With an explicit length the zero byte is ordinary content, and the CR behind it is still
    // converted.
    EXPECT_EQ(std::string("x\0y\n", 4), Str(FVNormalizeEol("x\0y\r", 4)));
    EXPECT_EQ("", Str(FVApplyEol(nullptr, kFVEolCrlf, -1)));
    // A null text gives an empty string, not a null one.
    EXPECT_FALSE(FVNormalizeEol(nullptr, -1).IsNull());
    EXPECT_EQ("\r\n\r\n", Str(FVApplyEol("\r\r", kFVEolCrlf, -1)));
}

// Random texts over a small alphabet rich in line ends, against python's own line-end rewriting.
TEST(FVEolPeerTest, ConversionsAgreeWithPython) {
    std::mt19937 rng(7);
    // The last two entries are the halves of one UTF-8 character, drawn separately, so texts also
    // contain broken sequences that must pass through unchanged.
    const char alphabet[] = {'a', '\r', '\n', ' ', '\xC3', '\xA9'};
    std::string corpus;
    std::string expected;
    for (int t = 0; t < 200; ++t) {
        std::string text;
        int length = (int)(rng() % 40);
        for (int i = 0; i < length; ++i)
            text += alphabet[rng() % sizeof alphabet];
        // The length prefix lets the script cut the texts apart: "a\r\n" is sent as "3:a\r\n".
        corpus += std::to_string(text.size()) + ":" + text;
        // Neither | nor # is in the alphabet, so the borders between results stay unambiguous.
        expected += Str(FVNormalizeEol(text.c_str(), (int)text.size())) + "|" +
                    Str(FVApplyEol(text.c_str(), kFVEolCrlf, (int)text.size())) + "|" +
                    Str(FVApplyEol(text.c_str(), kFVEolCr, (int)text.size())) + "#";
    }
    // Pairs are replaced before lone CRs; the other way round, one CRLF would turn into two LFs.
    const char *program = R"(
import sys
data = sys.stdin.buffer.read()
out = []
while data:
    colon = data.index(b':')
    n = int(data[:colon]); text = data[colon + 1:colon + 1 + n]; data = data[colon + 1 + n:]
    lf = text.replace(b'\r\n', b'\n').replace(b'\r', b'\n')
    out.append(lf + b'|' + lf.replace(b'\n', b'\r\n') + b'|' + lf.replace(b'\n', b'\r') + b'#')
sys.stdout.buffer.write(b''.join(out))
)";
    EXPECT_EQ(expected, peer::RunPython(program, corpus));
}

} // namespace
