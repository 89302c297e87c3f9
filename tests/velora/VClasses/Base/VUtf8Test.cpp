// Tests of the UTF-8 decoders, encoder, validator and the UTF-8 <-> UTF-16 conversions over caller buffers,
// including agreement with python3's replacement decoding on random and adversarial byte strings.
#include "velora/VClasses/Base/VUtf8.h"

#include "velora/VClasses/Base/VString.h"
#include "velora/VClasses/Base/VStringA.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exercises the UTF-8 decoders, encoder and validator one sequence at a time, and the UTF-16
// conversions on whole strings. The small helpers build byte strings from numbers and wrap the
// buffer conversions so that tests can compare standard strings. The last large test writes
// hostile byte strings to a file, lets python3 decode them with its replacement handler and
// compares the UTF-16 units as hex text. A NUL ends a conversion, so test data meant to be
// converted in full must not contain one.
std::string ByteString(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::u16string ToUnits(const std::string &bytes) {
    // One unit per byte is enough: a four-byte sequence gives two units, and an ill-formed part
    // gives one unit for at least one byte.
    std::u16string out(bytes.size() + 1, u'\0');
    int n = VUtf8ToUtf16Units(bytes.data(), static_cast<int>(bytes.size()), out.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FromUnits(const std::u16string &units) {
    // The bound has to be at least the number of bytes written, since the conversion gets no
    // capacity to check against. The string is then cut to the real count.
    std::string out(static_cast<size_t>(VUtf16ToUtf8Bound(units.data(), static_cast<uint32_t>(units.size()))),
                    '\0');
    uint32_t n = VUtf16ToUtf8Bytes(units.data(), static_cast<uint32_t>(units.size()), out.data());
    out.resize(n);
    return out;
}

// For ill-formed input the expected code point is U+FFFD and the length is the number of bytes
// that one replacement stands for.
struct Utf8DecodeCase {
    std::string bytes;
    uint32_t codePoint;
    int length;
};

// A replacement covers the longest prefix that could still have begun a valid sequence. E1 80 41
// gives 2, because 80 may follow E1 but 41 may not continue it. E0 80 gives 1, because E0 must be
// followed by A0 to BF.
TEST(VUtf8Decode, ReplaceReportsMaximalIllFormedSubpart) {
    const Utf8DecodeCase cases[] = {
        {ByteString({0x41}), 0x41, 1},
        {ByteString({0xC3, 0xA9}), 0xE9, 2},
        {ByteString({0xE2, 0x82, 0xAC}), 0x20AC, 3},
        {ByteString({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4},
        {ByteString({0xF4, 0x8F, 0xBF, 0xBF}), 0x10FFFF, 4},
        {ByteString({0xE0, 0x80}), 0xFFFD, 1},
        {ByteString({0xE1, 0x80, 0x41}), 0xFFFD, 2},
        {ByteString({0xF0, 0x9F, 0x98}), 0xFFFD, 3},
        {ByteString({0xC0, 0xAF}), 0xFFFD, 1},
        {ByteString({0xED, 0xA0, 0x80}), 0xFFFD, 1},
        {ByteString({0xF4, 0x90, 0x80, 0x80}), 0xFFFD, 1},
        {ByteString({0xF5, 0x80}), 0xFFFD, 1},
        {ByteString({0x80}), 0xFFFD, 1},
        {ByteString({0xC2}), 0xFFFD, 1},
        {ByteString({0xF1, 0x80, 0x80, 0x41}), 0xFFFD, 3},
    };
    for (const Utf8DecodeCase &c : cases) {
        uint32_t cp = 0;
        int n = VUtf8DecodeReplace(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &cp);
        EXPECT_EQ(c.codePoint, cp) << testing::PrintToString(c.bytes);
        EXPECT_EQ(c.length, n) << testing::PrintToString(c.bytes);
    }
}

TEST(VUtf8Decode, LenientSkipsOneByteAndStrictRefuses) {
    // Here E1 80 41 advances by 1 in the lenient decoder, whereas the replacing decoder above
    // advances by 2. The two therefore yield different numbers of U+FFFD for the same text.
    const std::string illFormed[] = {ByteString({0xED, 0xA0, 0x80}), ByteString({0xF4, 0x90, 0x80, 0x80}),
                                     ByteString({0xE1, 0x80, 0x41}), ByteString({0xC1, 0xBF})};
    for (const std::string &bytes : illFormed) {
        // The value 7 is a marker that shows whether a decoder wrote to its output.
        uint32_t cp = 7;
        EXPECT_EQ(1, VUtf8Decode(bytes.data(), static_cast<int>(bytes.size()), &cp));
        EXPECT_EQ(0xFFFDu, cp);
        cp = 7;
        EXPECT_EQ(0, VUtf8DecodeStrict(bytes.data(), static_cast<int>(bytes.size()), &cp));
        EXPECT_EQ(7u, cp) << "strict decoding leaves its output untouched";
        EXPECT_EQ(0, VUtf8SequenceLength(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    uint32_t cp = 9;
    // With no input the lenient decoder returns 0 and also clears the output, which the 9 set
    // above makes visible.
    EXPECT_EQ(0, VUtf8Decode(nullptr, 4, &cp));
    EXPECT_EQ(0u, cp);
    EXPECT_EQ(0, VUtf8Decode("a", 0, &cp));
    EXPECT_EQ(0, VUtf8DecodeStrict(nullptr, 1, &cp));
    // A sequence cut short by the available length is not well formed.
    EXPECT_EQ(0, VUtf8SequenceLength("\xE2\x82\xAC", 2));
    EXPECT_EQ(3, VUtf8SequenceLength("\xE2\x82\xAC", 3));
}

TEST(VUtf8Encode, WritesScalarsAndRefusesSurrogatesAndOutOfRange) {
    // The buffer starts with ones so that the zero expected after a refused code point must have
    // been written by the encoder.
    char out[4] = {1, 1, 1, 1};
    EXPECT_EQ(0, VUtf8Encode(0xD800, out));
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(0, VUtf8Encode(0x110000, out));
    EXPECT_EQ(0, VUtf8Encode(0x41, nullptr));
    EXPECT_EQ(4, VUtf8Encode(0x10FFFF, out));
    EXPECT_EQ(ByteString({0xF4, 0x8F, 0xBF, 0xBF}), std::string(out, 4));
    // Every scalar value round-trips through the strict decoder.
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x20000 ? 1 : 97)) {
        // Surrogates are not scalar values and the encoder returns 0 for them. The loop visits
        // each value below 0x20000 and then only every 97th, which keeps it short.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        int n = VUtf8Encode(cp, out);
        uint32_t back = 0;
        ASSERT_EQ(n, VUtf8DecodeStrict(out, n, &back)) << cp;
        ASSERT_EQ(cp, back);
    }
}

TEST(VUtf8IsValid, StopsAtNulAndChecksEverySequence) {
    // The FF after the NUL is never judged, because the check ends at the NUL.
    EXPECT_TRUE(VUtf8IsValid(ByteString({0x61, 0x00, 0xFF}).data(), 3));
    EXPECT_FALSE(VUtf8IsValid(nullptr, 3));
    EXPECT_TRUE(VUtf8IsValid("", 0));
    std::string text(100, 'a');
    EXPECT_TRUE(VUtf8IsValid(text.data(), 100));
    // The bad byte sits deep inside a long ASCII run, so a fast path for ASCII must not jump over
    // it.
    text[77] = static_cast<char>(0xC0);
    EXPECT_FALSE(VUtf8IsValid(text.data(), 100));
    // The three bytes at 77 to 79 form one character. A length of 79 includes only the first two
    // of them, hence the failure below.
    text[77] = static_cast<char>(0xE4);
    text[78] = static_cast<char>(0xB8);
    text[79] = static_cast<char>(0xAD);
    EXPECT_TRUE(VUtf8IsValid(text.data(), 100));
    EXPECT_FALSE(VUtf8IsValid(text.data(), 79)) << "a sequence cut by the length is invalid";
}

TEST(VUtf8SkipAscii, StopsBeforeBlocksWithHighBytesOrNulAndAtPageEnds) {
    // The array spans two 4096-byte pages and is aligned to a page, so an offset of 4096 is a real
    // page boundary and the larger offsets stay inside the array.
    alignas(4096) static char page[8192];
    memset(page, 'a', sizeof page);
    EXPECT_EQ(64u, VUtf8SkipAscii(page, 0, 64));
    EXPECT_EQ(56u, VUtf8SkipAscii(page, 0, 60)) << "only whole blocks are passed";
    // The 16-byte block from 32 to 47 contains the high byte, but the 8-byte block from 32 to 39
    // does not, so the count reaches 40.
    page[40] = static_cast<char>(0x80);
    EXPECT_EQ(40u, VUtf8SkipAscii(page, 0, 64)) << "the 8-byte block before the stop passes";
    page[40] = 0;
    EXPECT_EQ(40u, VUtf8SkipAscii(page, 0, 64)) << "the 8-byte block before the stop passes";
    page[40] = 'a';
    // From 4080 the 16-byte block still fits the page; from 4084 only 8-byte blocks up to 4088 do.
    EXPECT_EQ(80u, VUtf8SkipAscii(page, 4080, 4160));
    // The result is a number of bytes passed, not a position. Eight bytes from 4092 would cross
    // the page end at 4096, so nothing is passed; from 4084 one block reaches 4092 and the next
    // would cross.
    EXPECT_EQ(0u, VUtf8SkipAscii(page, 4092, 4200));
    EXPECT_EQ(8u, VUtf8SkipAscii(page, 4084, 4200));
}

TEST(VUtf8Conversion, PinnedCases) {
    EXPECT_EQ(u"a\uFFFDb", ToUnits(ByteString({0x61, 0xFF, 0x62})));
    EXPECT_EQ(u"\xD83D\xDE00", ToUnits(ByteString({0xF0, 0x9F, 0x98, 0x80})));
    EXPECT_EQ(u"ab", ToUnits(std::string("ab\0cd", 5)));
    EXPECT_EQ(u"\uFFFDA", ToUnits(ByteString({0xE1, 0x80, 0x41})));

    EXPECT_EQ(ByteString({0xEF, 0xBF, 0xBD}), FromUnits(u"\xD83D"));
    EXPECT_EQ(ByteString({0xF0, 0x9F, 0x98, 0x80}), FromUnits(u"\xD83D\xDE00"));
    // A low surrogate followed by a high one is not a pair, so each becomes its own U+FFFD of
    // three bytes.
    EXPECT_EQ(ByteString({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}), FromUnits(u"\xDE00\xD83D"));
    EXPECT_EQ("ab", FromUnits(std::u16string(u"ab\0cd", 5)));
    // One non-ASCII unit after 33 ASCII ones makes the conversion leave a plain run and then pick
    // it up again.
    std::u16string longAscii(40, u'x');
    longAscii[33] = u'\u00E9';
    std::string expected(40, 'x');
    expected.replace(33, 1, "\xC3\xA9");
    EXPECT_EQ(expected, FromUnits(longAscii));
}

TEST(VUtf8Conversion, RoundTripsWellFormedText) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        int count = static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i) {
            uint32_t kind = rng() % 4;
            // The four ranges give sequences of one to four bytes. The first starts at 1 because a
            // NUL would end the conversion, and the third ends at 0x9DFF, below the surrogates,
            // which cannot be encoded.
            uint32_t cp = kind == 0   ? 1 + rng() % 0x7F
                          : kind == 1 ? 0x80 + rng() % 0x780
                          : kind == 2 ? 0x4E00 + rng() % 0x5000
                                      : 0x10000 + rng() % 0xFFFFF;
            char buf[4];
            // The encoder fills the buffer while the arguments are evaluated, before append reads
            // it, so the order is sound.
            text.append(buf, static_cast<size_t>(VUtf8Encode(cp, buf)));
        }
        ASSERT_EQ(text, FromUnits(ToUnits(text)));
    }
}

TEST(VUtf8Conversion, StringWrappers) {
    VString wide;
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // letter b would become part of \xFF. The 7 bytes are a, FF, b and the four-byte emoji.
    VUtf8ToWide(wide,
                "a\xFF"
                "b\xF0\x9F\x98\x80",
                7);
    EXPECT_EQ(std::u16string(u"a\uFFFDb\xD83D\xDE00"),
              std::u16string(wide.CStr(), static_cast<size_t>(wide.GetLength())));
    // The string still holds the previous result, so a length of 0 shows that null input clears
    // it.
    VUtf8ToWide(wide, nullptr, 3);
    EXPECT_EQ(0, wide.GetLength());
    VUtf8ToWide(wide, "abc", 0);
    EXPECT_EQ(0, wide.GetLength());
    VUtf8ToWide(wide, "ab\0cd", 5);
    EXPECT_EQ(2, wide.GetLength()) << "a NUL ends the conversion";

    VStringA narrow;
    const char16_t units[] = u"x\xD83D\xDE00\xDC00y";
    // The length is given in bytes, and the subtraction drops the terminating unit. The lone DC00
    // after the pair becomes a replacement, which gives 1 + 4 + 3 + 1 = 9 bytes.
    VUtf16ToUtf8String(narrow, units, sizeof units - 2);
    EXPECT_STREQ("x\xF0\x9F\x98\x80\xEF\xBF\xBDy", narrow.CStr());
    EXPECT_EQ(9, narrow.GetLength());
    VUtf16ToUtf8String(narrow, units, 1);
    EXPECT_EQ(0, narrow.GetLength()) << "below one unit";
    VUtf16ToUtf8String(narrow, nullptr, 8);
    EXPECT_EQ(0, narrow.GetLength());

    VStringA text("\xE4\xB8\xAD\xE6\x96\x87 text");
    VStringA back = text.ToWide().ToUtf8();
    EXPECT_STREQ(text.CStr(), back.CStr());
    // Two Chinese characters take one unit each, and the space and four letters add five.
    EXPECT_EQ(7, text.ToWide().GetLength());
}

// Random and adversarial byte strings, decoded here and by python3's 'replace' error handler. The only rule
// that differs is ours: a NUL byte ends the conversion, so the strings fed to python hold no NUL.
std::vector<std::string> AdversarialStrings() {
    std::vector<std::string> out;
    // These bytes lie at or near the edges of the ranges in the encoding: the ends of ASCII, of
    // the continuation bytes and of the lead bytes, and the limits on the byte after E0, ED, F0
    // and F4.
    const int interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                               0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                               0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    // Every pair and a large sample of triples and quadruples of the interesting bytes.
    for (int a : interesting)
        for (int b : interesting)
            out.push_back(ByteString({a, b}));
    std::mt19937 rng(12345);
    const int count = static_cast<int>(sizeof interesting / sizeof interesting[0]);
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        // Strings have 1 to 12 bytes. About a quarter of the bytes may take any value and the rest
        // come from the edge list, so near-valid sequences turn up often.
        int n = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) {
            uint32_t pick = rng() % 4;
            s.push_back(static_cast<char>(pick == 0 ? rng() % 256 : interesting[rng() % count]));
        }
        out.push_back(s);
    }
    // Overlongs, surrogates, above U+10FFFF and truncations of valid sequences.
    const std::string specials[] = {ByteString({0xC0, 0x80}),
                                    ByteString({0xE0, 0x80, 0x80}),
                                    ByteString({0xF0, 0x80, 0x80, 0x80}),
                                    ByteString({0xED, 0xA0, 0x80}),
                                    ByteString({0xED, 0xBF, 0xBF}),
                                    ByteString({0xF4, 0x90, 0x80, 0x80}),
                                    ByteString({0xF7, 0xBF, 0xBF, 0xBF}),
                                    ByteString({0xF8, 0x88, 0x80, 0x80, 0x80}),
                                    ByteString({0xF0, 0x9F, 0x98}),
                                    ByteString({0xE2, 0x82}),
                                    ByteString({0xF0, 0x9F}),
                                    ByteString({0x61, 0xF0, 0x9F, 0x62})};
    for (const std::string &s : specials)
        out.push_back(s);
    // This runs last so that it also covers the pairs and the fixed cases, where a NUL would make
    // our conversion stop while python went on.
    for (std::string &s : out) {
        for (char &c : s)
            if (c == 0)
                c = 0x20;
    }
    return out;
}

std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type is needed for the shift: a signed negative char would give a negative
    // index into the digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string UnitsHex(const std::u16string &units) {
    char buf[8];
    std::string out;
    for (char16_t u : units) {
        // Four digits with the high byte first match the hex text of python's utf-16-be output, so
        // the lines can be compared directly.
        snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

TEST(VUtf8PeerTest, ReplacementDecodingAgreesWithPython) {
    std::vector<std::string> cases = AdversarialStrings();
    std::string dir = testing::TempDir();
    // The process id keeps test processes that run at the same time from sharing files.
    std::string input = dir + "/utf8_in_" + std::to_string(getpid()) + ".txt";
    std::string output = dir + "/utf8_out_" + std::to_string(getpid()) + ".txt";
    {
        // The inner block closes the file, so everything is written out before python opens it.
        // Hex keeps each case on one line even when it contains a newline byte.
        std::ofstream f(input);
        for (const std::string &s : cases)
            f << Hex(s) << "\n";
    }
    // The newline escape is unescaped twice, first by the C++ compiler and then by the shell
    // inside double quotes, so four backslashes here leave one for python.
    std::string command = "python3 -c \"import sys\n"
                          "out=open(sys.argv[2],'w')\n"
                          "for line in open(sys.argv[1]):\n"
                          "    out.write(bytes.fromhex(line.strip()).decode('utf-8','replace')"
                          ".encode('utf-16-be').hex()+'\\\\n')\" " +
                          input + " " + output;
    ASSERT_EQ(0, system(command.c_str()));
    std::ifstream f(output);
    std::string line;
    size_t index = 0;
    while (std::getline(f, line)) {
        // This guards the index used below in case python prints more lines than there were cases;
        // the count after the loop catches fewer.
        ASSERT_LT(index, cases.size());
        ASSERT_EQ(line, UnitsHex(ToUnits(cases[index]))) << "bytes " << Hex(cases[index]);
        ++index;
    }
    EXPECT_EQ(cases.size(), index);
    remove(input.c_str());
    remove(output.c_str());
}

// The surrogate ranges end exactly at their edges, and a pair splits and combines back for the first and last
// supplementary code points.
TEST(VUtf16Surrogates, RangesAndPairs) {
    struct Case {
        uint32_t unit;
        bool high, low;
    };
    // Each range is tested at its first and last unit, and the values just outside both ranges
    // must belong to neither.
    const Case cases[] = {{0xD7FF, false, false}, {0xD800, true, false}, {0xDBFF, true, false},
                          {0xDC00, false, true},  {0xDFFF, false, true}, {0xE000, false, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(VUtf16IsHighSurrogate(c.unit), c.high) << std::hex << c.unit;
        EXPECT_EQ(VUtf16IsLowSurrogate(c.unit), c.low) << std::hex << c.unit;
        EXPECT_EQ(VUtf16IsSurrogate(c.unit), c.high || c.low) << std::hex << c.unit;
    }
    for (uint32_t codePoint : {0x10000u, 0x1F600u, 0x10FFFFu}) {
        const char16_t high = VUtf16HighSurrogate(codePoint), low = VUtf16LowSurrogate(codePoint);
        EXPECT_TRUE(VUtf16IsHighSurrogate(high)) << std::hex << codePoint;
        EXPECT_TRUE(VUtf16IsLowSurrogate(low)) << std::hex << codePoint;
        EXPECT_EQ(VUtf16CombineSurrogates(high, low), codePoint);
    }
    // Taking 0x10000 from 0x1F600 leaves 0xF600. Its top ten bits are 0x3D, added to 0xD800, and
    // its low ten bits are 0x200, added to 0xDC00.
    EXPECT_EQ(VUtf16HighSurrogate(0x1F600), 0xD83D);
    EXPECT_EQ(VUtf16LowSurrogate(0x1F600), 0xDE00);
}

} // namespace
