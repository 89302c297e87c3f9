// Encodings: names, detection, decoding and encoding, checked against tables and against python3 codecs and
// iconv on real fixtures.
#include "Apps/Folvia/core/FVEncoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PythonPeer.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

using strtest::Str;
using strtest::Bytes;

FVEncoding Detect(const std::string &bytes, bool *bom = nullptr) {
    return FVDetectEncoding((const uint8_t *)bytes.data(), (int32_t)bytes.size(), bom);
}

std::string Decode(const std::string &bytes, FVEncoding encoding, FVEncoding *used = nullptr,
                   bool *bom = nullptr) {
    return Str(FVDecodeText((const uint8_t *)bytes.data(), (int32_t)bytes.size(), encoding, used, bom));
}

std::string Encode(const std::string &text, FVEncoding encoding, FVEol eol = kFVEolLf) {
    return Bytes(FVEncodeText(VStringA(text.data(), (int)text.size()), encoding, eol));
}

TEST(FVEncodingTest, NamesAliasesAndList) {
    const std::pair<const char *, FVEncoding> names[] = {
        {"utf-16le", 2}, {"ucs-2 le", 2},   {"UTF16LE", 2},  {"AUTO", -1},     {"UTF-32", -1}, {"", -1},
        {"utf8", 0},     {"UTF-8 BOM", 1},  {"utf8-bom", 1}, {"UCS-2 BE", 3},  {"gb2312", 4},  {"CP936", 4},
        {"big-5", 5},    {"cp950", 5},      {"sjis", 6},     {"Shift_JIS", 6}, {"cp932", 6},   {"latin-1", 7},
        {"ansi", 7},     {"ISO-8859-1", 7}, {"UTF-8 ", -1},
    };
    for (const auto &[name, id] : names)
        EXPECT_EQ(id, FVEncodingFromName(name)) << name;
    EXPECT_EQ(-1, FVEncodingFromName(nullptr));
    const char *canonical[] = {"UTF-8", "UTF-8-BOM", "UTF-16LE",  "UTF-16BE",
                               "GBK",   "Big5",      "Shift-JIS", "ISO-8859-1"};
    for (int id = 0; id < 8; ++id) {
        EXPECT_STREQ(canonical[id], FVEncodingName(id));
        EXPECT_EQ(id, FVEncodingFromName(canonical[id]));
    }
    EXPECT_STREQ("UTF-8", FVEncodingName(-1));
    EXPECT_STREQ("UTF-8", FVEncodingName(8));
}

struct DetectCase {
    std::string bytes;
    FVEncoding expected;
    bool bom;
};

TEST(FVEncodingTest, DetectionTable) {
    const DetectCase cases[] = {
        {"", kFVEncodingUtf8, false},
        {"plain ascii text\n", kFVEncodingUtf8, false},
        {"caf\xC3\xA9", kFVEncodingUtf8, false},
        {"\xEF\xBB\xBFx", kFVEncodingUtf8Bom, true},
        {"\xFF\xFE", kFVEncodingUtf16Le, true},
        {"\xFE\xFFx", kFVEncodingUtf16Be, true},
        {std::string("A\0B\0C\0", 6), kFVEncodingUtf16Le, false},
        {std::string("A\0B\0C\0\0", 7), kFVEncodingLatin1, false},
        {std::string("\0A\0B\0C", 6), kFVEncodingUtf16Be, false},
        {"\xE9", kFVEncodingLatin1, false},
        {"caf\xE9s", kFVEncodingLatin1, false},
        {std::string("a\0b", 3), kFVEncodingLatin1, false},
        // A lone low surrogate makes the LE reading impossible.
        {std::string("A\0\x00\xDC", 4), kFVEncodingLatin1, false},
    };
    for (const DetectCase &c : cases) {
        bool bom = !c.bom;
        EXPECT_EQ(c.expected, Detect(c.bytes, &bom)) << testing::PrintToString(c.bytes);
        EXPECT_EQ(c.bom, bom) << testing::PrintToString(c.bytes);
    }
}

TEST(FVEncodingTest, CjkScoring) {
    EXPECT_EQ(-100000, FVScoreCjkDecoding(nullptr, 0, false));
    const char16_t kana[] = {0x3042, 0x3044};
    EXPECT_EQ(32, FVScoreCjkDecoding(kana, 2, true));
    EXPECT_EQ(8, FVScoreCjkDecoding(kana, 2, false));
    const char16_t mixed[] = {0x4E2D, 0x3002, 0xFF01, 'a', '\t', 0x00E9};
    EXPECT_EQ(12 + 8 + 6 + 2 + 2, FVScoreCjkDecoding(mixed, 6, false));
    // Three bad units out of twenty: more than 2 and more than a tenth, so the penalty applies.
    std::vector<char16_t> bad(20, u'a');
    bad[0] = bad[1] = 0xFFFD;
    bad[2] = 0;
    EXPECT_EQ(17 * 2 - 3 * 50 - 3 * 80, FVScoreCjkDecoding(bad.data(), 20, false));
    bad.resize(40, u'a');
    EXPECT_EQ(37 * 2 - 3 * 50, FVScoreCjkDecoding(bad.data(), 40, false));
}

TEST(FVEncodingTest, DecodingRepairsInvalidInput) {
    EXPECT_EQ("a b", Decode(std::string("a\0b", 3), kFVEncodingUtf8));
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b",
              Decode("a\xFF"
                     "b",
                     kFVEncodingUtf8));
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", Decode("\xE4\xB8", kFVEncodingUtf8));
    EXPECT_EQ("x", Decode("\xEF\xBB\xBFx", kFVEncodingUtf8));
    EXPECT_EQ("x", Decode("\xEF\xBB\xBFx", kFVEncodingUtf8Bom));
    EXPECT_EQ("caf\xC3\xA9 ", Decode(std::string("caf\xE9\0", 5), kFVEncodingLatin1));
    // UTF-16: the mark decides the byte order whatever was asked; an odd byte is dropped; NUL becomes a
    // space; unpaired surrogates become U+FFFD.
    EXPECT_EQ("AB", Decode(std::string("\xFE\xFF\0A\0B", 6), kFVEncodingUtf16Le));
    EXPECT_EQ("A", Decode(std::string("A\0B", 3), kFVEncodingUtf16Le));
    EXPECT_EQ("A ", Decode(std::string("A\0\0\0", 4), kFVEncodingUtf16Le));
    EXPECT_EQ("\xEF\xBF\xBD"
              "A",
              Decode(std::string("\x3D\xD8"
                                 "A\0",
                                 4),
                     kFVEncodingUtf16Le));
    EXPECT_EQ("\xF0\x9F\x98\x80", Decode(std::string("\x3D\xD8\x00\xDE", 4), kFVEncodingUtf16Le));
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", Decode(std::string("\x00\xDE\x3D\xD8", 4), kFVEncodingUtf16Le));
    EXPECT_EQ("", Decode("", kFVEncodingGbk));
    // A NUL byte in a code-page file becomes a space and the rest of the file is kept.
    EXPECT_EQ("a \xE4\xB8\xAD b", Decode(std::string("a\0\xD6\xD0\0b", 6), kFVEncodingGbk));
    EXPECT_EQ("a \xE4\xB8\xAD", Decode(std::string("a\0\xA4\xA4", 4), kFVEncodingBig5));
    EXPECT_EQ("  a", Decode(std::string("\0\0a", 3), kFVEncodingShiftJis));

    FVEncoding used = 99;
    bool bom = false;
    EXPECT_EQ("x", Decode("\xEF\xBB\xBFx", kFVEncodingUtf8, &used, &bom));
    EXPECT_EQ(kFVEncodingUtf8, used);
    EXPECT_TRUE(bom);
    // The mark is reported even when an encoding is forced.
    EXPECT_EQ("\xC3\xAF\xC2\xBB\xC2\xBFx", Decode("\xEF\xBB\xBFx", kFVEncodingLatin1, &used, &bom));
    EXPECT_EQ(kFVEncodingLatin1, used);
    EXPECT_TRUE(bom);
    EXPECT_EQ("a b", Decode(std::string("a\0b", 3), kFVEncodingDetect, &used, &bom));
    EXPECT_EQ(kFVEncodingLatin1, used);
    EXPECT_FALSE(bom);
    // Two bytes whose big-endian unit is an ideograph read as UTF-16BE even without a mark.
    EXPECT_EQ("\xE6\x84\x80", Decode(std::string("a\0", 2), kFVEncodingDetect, &used, &bom));
    EXPECT_EQ(kFVEncodingUtf16Be, used);

    EXPECT_FALSE(FVDecodeWithEncoding((const uint8_t *)"x", 1, 0, nullptr));
    VStringA out("old");
    EXPECT_TRUE(FVDecodeWithEncoding(nullptr, 5, 0, &out));
    EXPECT_EQ(0, out.GetLength());
    EXPECT_TRUE(FVDecodeText(&out, (const uint8_t *)"hi", 2, -1, nullptr, nullptr));
    EXPECT_STREQ("hi", out.CStr());
}

TEST(FVEncodingTest, EncodingMarksLineEndsAndUnmappable) {
    EXPECT_EQ("\xFF\xFE", Encode("", kFVEncodingUtf16Le));
    EXPECT_EQ("\xFE\xFF", Encode("", kFVEncodingUtf16Be));
    EXPECT_EQ("\xEF\xBB\xBF", Encode("", kFVEncodingUtf8Bom));
    EXPECT_EQ("", Encode("", kFVEncodingUtf8));
    EXPECT_EQ("", Encode("", kFVEncodingGbk));
    EXPECT_EQ("\xE9?", Encode("\xC3\xA9\xE2\x82\xAC", kFVEncodingLatin1));
    EXPECT_EQ("a\r\nb\r\nc", Encode("a\nb\rc", kFVEncodingUtf8, kFVEolCrlf));
    EXPECT_EQ(std::string("\xFF\xFE"
                          "a\0\r\0",
                          6),
              Encode("a\n", kFVEncodingUtf16Le, kFVEolCr));
    EXPECT_EQ(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), Encode("\xF0\x9F\x98\x80", kFVEncodingUtf16Le));
    EXPECT_EQ("?", Encode("\xE2\x82\xAC", kFVEncodingShiftJis));
    EXPECT_EQ("\xA3\xE1", Encode("\xE2\x82\xAC", kFVEncodingBig5));
    EXPECT_EQ("\x80", Encode("\xE2\x82\xAC", kFVEncodingGbk));
    EXPECT_FALSE(FVEncodeTextInto(VStringA("x"), 0, 0, nullptr));
}

// A text written back in the encoding it was read in gives the file's bytes again, or the open must say it
// does not: invalid input, a code page's second code for a character, a mark gained or lost, an odd last
// byte.
TEST(FVEncodingTest, EncodesBackExactlyOnlyWhenASaveKeepsEveryByte) {
    // A long run so that a surrogate pair straddles the comparison's chunks of 4096 units.
    const std::string run(4095, 'a');
    std::string longUtf16;
    for (char c : run)
        longUtf16 += std::string(1, c) + '\0';
    longUtf16 += std::string("\x3D\xD8\x00\xDE" "b\0", 6);
    struct Case {
        const char *name;
        std::string bytes;
        FVEncoding encoding;
        bool mark; // a UTF-16 text is written with its mark
        bool same;
    } cases[] = {
        {"UTF-8 with CRLF", "caf\xC3\xA9\r\nx\n", kFVEncodingUtf8, true, true},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" "ab", kFVEncodingUtf8Bom, true, true},
        {"UTF-8-BOM read without a mark", "ab", kFVEncodingUtf8Bom, true, false},
        {"a mark read as plain UTF-8", "\xEF\xBB\xBF" "ab", kFVEncodingUtf8, true, false},
        {"invalid UTF-8", "a\xFF" "b", kFVEncodingUtf8, true, false},
        {"UTF-16LE without a mark", std::string("a\0b\0", 4), kFVEncodingUtf16Le, false, true},
        {"UTF-16LE without a mark written with one", std::string("a\0b\0", 4), kFVEncodingUtf16Le, true,
         false},
        {"UTF-16LE with its mark", std::string("\xFF\xFE" "a\0", 4), kFVEncodingUtf16Le, true, true},
        {"UTF-16LE with an odd last byte", std::string("\xFF\xFE" "a\0b", 5), kFVEncodingUtf16Le, true,
         false},
        {"UTF-16BE without a mark", std::string("\0a\0\r\0\n", 6), kFVEncodingUtf16Be, false, true},
        {"UTF-16BE mark read as LE", std::string("\xFE\xFF\0a", 4), kFVEncodingUtf16Le, true, false},
        {"UTF-16 lone surrogate", std::string("\x00\xD8" "a\0", 4), kFVEncodingUtf16Le, false, false},
        {"UTF-16 pair across chunks", longUtf16, kFVEncodingUtf16Le, false, true},
        {"Big5 ten, its standard code", "\xA4\x51", kFVEncodingBig5, true, true},
        {"Big5 ten, its other code", "\xA2\xCC", kFVEncodingBig5, true, false},
        {"Big5 double line, last code", "\xF9\xF9", kFVEncodingBig5, true, true},
        {"Big5 arc, its second code", "\xF9\xFA", kFVEncodingBig5, true, false},
        {"Shift-JIS numeral one, NEC code", "\x87\x54", kFVEncodingShiftJis, true, true},
        {"Shift-JIS numeral one, IBM code", "\xFA\x4A", kFVEncodingShiftJis, true, false},
        {"Shift-JIS NEC-selected IBM code", "\xED\x40", kFVEncodingShiftJis, true, false},
        {"Shift-JIS IBM code kept", "\xFA\x5C", kFVEncodingShiftJis, true, true},
        {"GBK two- and four-byte codes", "\xB0\xA1\x80\x81\x30\x81\x30", kFVEncodingGbk, true, true},
        {"GBK pair without a character", "\xA1\xFF", kFVEncodingGbk, true, false},
        {"GBK emoji across chunks", run + "\x94\x39\xFC\x36" "b", kFVEncodingGbk, true, true},
        {"Latin-1", "caf\xE9\xFF", kFVEncodingLatin1, true, true},
        {"empty UTF-16 without a mark", "", kFVEncodingUtf16Le, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VStringA text;
        const uint8_t *bytes = (const uint8_t *)c.bytes.data();
        ASSERT_TRUE(FVDecodeWithEncoding(bytes, (int32_t)c.bytes.size(), c.encoding, &text));
        EXPECT_EQ(c.same, FVEncodesBackExactly(text, c.encoding, c.mark, bytes, (int32_t)c.bytes.size()));
    }
    // Written without its mark, a UTF-16 text is its units alone.
    VBuffer bare;
    ASSERT_TRUE(FVEncodeTextInto(VStringA("a\n"), kFVEncodingUtf16Be, kFVEolCrlf, false, &bare));
    EXPECT_EQ(std::string("\0a\0\r\0\n", 6), Bytes(bare));
    ASSERT_TRUE(FVEncodeTextInto(VStringA(""), kFVEncodingUtf16Le, kFVEolLf, false, &bare));
    EXPECT_EQ(0, bare.GetSize());
}

// What a save or conversion to each encoding would turn into "?", counted with the first and its line, and
// the refusal that names them.
TEST(FVEncodingTest, UnencodableCharactersAreCountedWithTheFirstAndItsLine) {
    const std::string mixed = "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"; // café 中文 😀
    struct Case {
        const char *name;
        std::string text;
        FVEncoding encoding;
        int64_t count;
        uint32_t first;
        int32_t line;
    } cases[] = {
        {"Latin-1 of CJK and an emoji", mixed, kFVEncodingLatin1, 3, 0x4E2D, 1},
        {"Latin-1 on the third line", "a\n\xC3\xA9\n\xE2\x82\xAC", kFVEncodingLatin1, 1, 0x20AC, 3},
        {"GBK holds all of it", mixed, kFVEncodingGbk, 0, 0, 0},
        {"GBK has no code for U+1E3F", "\xE1\xB8\xBF", kFVEncodingGbk, 1, 0x1E3F, 1},
        {"Big5 has no emoji", mixed, kFVEncodingBig5, 2, 0xE9, 1},
        {"Shift-JIS has no yen sign", "\xE6\x97\xA5\n\xC2\xA5", kFVEncodingShiftJis, 1, 0xA5, 2},
        {"UTF-16 holds everything", mixed, kFVEncodingUtf16Le, 0, 0, 0},
        {"UTF-8 holds everything", mixed, kFVEncodingUtf8, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FVUnencodable found;
        EXPECT_EQ(c.count == 0, FVFindUnencodable(VStringA(c.text.c_str()), c.encoding, &found));
        EXPECT_EQ(c.count, found.count);
        EXPECT_EQ(c.first, found.first);
        EXPECT_EQ(c.line, found.firstLine);
    }
    FVUnencodable found;
    FVFindUnencodable(VStringA(mixed.c_str()), kFVEncodingLatin1, &found);
    EXPECT_EQ("3 characters cannot be written in ISO-8859-1; the first is \xE4\xB8\xAD (U+4E2D) on line 1",
              Str(FVUnencodableText(found, kFVEncodingLatin1)));
    FVFindUnencodable(VStringA("\xF0\x9F\x98\x80"), kFVEncodingBig5, &found);
    EXPECT_EQ("1 character cannot be written in Big5; the first is \xF0\x9F\x98\x80 (U+1F600) on line 1",
              Str(FVUnencodableText(found, kFVEncodingBig5)));
}

// kSweepSupplementaryStride: the sanitizer build runs unoptimised, so there the sweep over every code point
// checks every 61st one above the BMP (the optimised build, and the BMP everywhere, check them all).
#if defined(VELORA_ADDRESS_SANITIZER)
constexpr uint32_t kSweepSupplementaryStride = 61;
#else
constexpr uint32_t kSweepSupplementaryStride = 1;
#endif
// kPeerSupplementaryStride: python3 is asked about every 61st code point above the BMP, where only GB18030
// has codes, all of one formula.
constexpr uint32_t kPeerSupplementaryStride = 61;

// The encodings a save writes with a table of codes or one byte per character; the UTF ones hold everything.
const FVEncoding kLegacyEncodings[] = {kFVEncodingGbk, kFVEncodingBig5, kFVEncodingShiftJis,
                                       kFVEncodingLatin1};

// SweptCharacter is one character of an encoding's sweep: whether the refusal check lets it through, the
// bytes a save writes for it and the text those bytes read back as.
struct SweptCharacter {
    uint32_t codePoint = 0;
    bool allowed = false;
    std::string written;
    std::string read;
};

// SweepEncoding calls |visit| with every character a tab's text can hold (U+0000 to U+10FFFF without the
// surrogates, and without CR, which never stays in a tab's text; above the BMP every |supplementaryStride|th)
// as |encoding| saves and reads it: the text of that one character checked, encoded and decoded as a save and
// an open do.
template <typename Visit> void SweepEncoding(FVEncoding encoding, uint32_t supplementaryStride, Visit visit) {
    SweptCharacter c;
    VBuffer bytes;
    VStringA back;
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : supplementaryStride) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == '\r')
            continue;
        char utf8[4] = {};
        const VStringA text(utf8, cp == 0 ? 1 : VUtf8Encode(cp, utf8));
        FVUnencodable found;
        c.codePoint = cp;
        c.allowed = FVFindUnencodable(text, encoding, &found);
        ASSERT_TRUE(FVEncodeTextInto(text, encoding, kFVEolLf, &bytes));
        ASSERT_TRUE(FVDecodeWithEncoding(bytes.Data(), bytes.GetSize(), encoding, &back));
        c.written = Bytes(bytes);
        c.read = Str(back);
        visit(c);
    }
}

std::string SweptHex(const std::string &bytes) {
    std::string out;
    char digits[4];
    for (unsigned char b : bytes) {
        snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// Every character a legacy encoding lets a save write reads back as itself, and every one that would not is
// refused by the check a save and a conversion make: nothing is ever written as another character. The one
// exception is U+0000, written as the byte 00 as it is in every encoding: the reader turns that byte into a
// space in all of them (UTF-8 included), so that no text holds a NUL.
TEST(FVEncodingTest, EveryCharacterALegacyEncodingAcceptsReadsBackUnchanged) {
    for (FVEncoding encoding : kLegacyEncodings) {
        SCOPED_TRACE(FVEncodingName(encoding));
        std::vector<std::string> faults;
        std::vector<uint32_t> refused;
        size_t aboveLatin1 = 0;
        SweepEncoding(encoding, kSweepSupplementaryStride, [&](const SweptCharacter &c) {
            aboveLatin1 += c.codePoint > 0xFF;
            if (!c.allowed)
                refused.push_back(c.codePoint);
            char utf8[4] = {};
            const std::string text(utf8, c.codePoint == 0 ? 1 : (size_t)VUtf8Encode(c.codePoint, utf8));
            const bool same = c.codePoint == 0 ? c.written == text && c.read == " " : c.read == text;
            if (c.allowed != same && faults.size() < 20) {
                char name[16];
                snprintf(name, sizeof name, "U+%04X", c.codePoint);
                faults.push_back(std::string(name) + (c.allowed ? " allowed" : " refused") + ", written as " +
                                 SweptHex(c.written) + ", read back as " + SweptHex(c.read));
            }
        });
        EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
        // GBK is GB18030, which has a code for every character but the one whose four-byte code reads as
        // U+E7C7; Latin-1 has the first 256.
        if (encoding == kFVEncodingGbk)
            EXPECT_EQ(std::vector<uint32_t>{0x1E3F}, refused);
        if (encoding == kFVEncodingLatin1) {
            ASSERT_FALSE(refused.empty());
            EXPECT_EQ(0x100u, refused.front());
            EXPECT_EQ(aboveLatin1, refused.size());
        }
    }
}

// The encodings a refused save offers instead: every one that writes the whole text, the UTF ones always.
TEST(FVEncodingTest, EncodingsHoldingATextAreTheOnesWithACodeForEachCharacter) {
    struct Case {
        const char *name;
        const char *text;
        std::vector<FVEncoding> holding;
    } cases[] = {
        {"ASCII fits everywhere", "plain\n", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"café and 中文: GBK only of the legacy ones",
         "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87",
         {0, 1, 2, 3, 4}},
        {"an emoji: GBK (GB18030) still", "\xF0\x9F\x98\x80", {0, 1, 2, 3, 4}},
        {"Latin-1 letters: GBK and Latin-1", "\xC3\xA9\xC3\xA8", {0, 1, 2, 3, 4, 7}},
        {"kana: the three CJK code pages", "\xE3\x81\x82", {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FVEncoding out[kFVEncodingCount] = {};
        const int32_t count = FVEncodingsHolding(VStringA(c.text), out);
        EXPECT_EQ(c.holding, std::vector<FVEncoding>(out, out + count));
    }
}

TEST(FVEncodingTest, Utf16Conversions) {
    const char16_t units[] = {'a', 0, 0xD83D, 0xDE00, 0xDC00, 0xD800, 'b', 0xD800};
    EXPECT_EQ("a \xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"
              "b\xEF\xBF\xBD",
              Str(FVUtf16ToUtf8(units, 8)));
    EXPECT_EQ("", Str(FVUtf16ToUtf8(nullptr, 3)));

    char16_t out[4] = {};
    EXPECT_EQ(3, FVUtf8ToUtf16(VStringA("a\xFF\xC3\xA9"), out, 4));
    EXPECT_EQ(u'a', out[0]);
    EXPECT_EQ(0xFFFD, out[1]);
    EXPECT_EQ(0xE9, out[2]);
    // A surrogate pair that does not fit stops the conversion.
    EXPECT_EQ(1, FVUtf8ToUtf16(VStringA("a\xF0\x9F\x98\x80"), out, 2));
    EXPECT_EQ(3, FVUtf8ToUtf16(VStringA("a\xF0\x9F\x98\x80"), out, 3));
    EXPECT_EQ(0xD83D, out[1]);
    EXPECT_EQ(0xDE00, out[2]);
    EXPECT_EQ(2, FVUtf8ToUtf16(VStringA("abc"), out, 2));
    EXPECT_EQ(0, FVUtf8ToUtf16(VStringA("abc"), nullptr, 2));
    EXPECT_EQ(0, FVUtf8ToUtf16(VStringA("abc"), out, 0));
    EXPECT_EQ(0, FVUtf8ToUtf16(VStringA(""), out, 4));
}

TEST(FVEncodingTest, BinaryTest) {
    std::string utf16 = std::string("\xFF\xFE", 2) + std::string("a\0b\0", 4);
    EXPECT_FALSE(FVLooksBinary((const uint8_t *)utf16.data(), (int)utf16.size()));
    std::string bomless = std::string("a\0b\0c\0d\0", 8);
    EXPECT_FALSE(FVLooksBinary((const uint8_t *)bomless.data(), (int)bomless.size()));
    std::string zero = std::string("text\0more", 9);
    EXPECT_TRUE(FVLooksBinary((const uint8_t *)zero.data(), (int)zero.size()));
    std::string text(100, 'a');
    for (int i = 0; i < 10; ++i)
        text[i * 10] = '\x01';
    EXPECT_FALSE(FVLooksBinary((const uint8_t *)text.data(), 100)); // exactly a tenth
    text[5] = '\x1F';
    EXPECT_TRUE(FVLooksBinary((const uint8_t *)text.data(), 100));
    std::string allowed = "\t\n\x0B\x0C\r\x1B";
    EXPECT_FALSE(FVLooksBinary((const uint8_t *)allowed.data(), (int)allowed.size()));
    // Only the first 4096 bytes count.
    std::string late(4096, 'a');
    late += std::string(100, '\0');
    EXPECT_FALSE(FVLooksBinary((const uint8_t *)late.data(), (int)late.size()));
    EXPECT_FALSE(FVLooksBinary(nullptr, 5));
    EXPECT_FALSE(FVLooksBinary((const uint8_t *)"a", 0));
    // Every byte value at every place of the 16-byte groups, just under and just over a tenth of the window.
    for (int value = 1; value < 256; ++value) {
        const bool control = (value >= 0x01 && value <= 0x08) || (value >= 0x0E && value <= 0x1A) ||
                             (value >= 0x1C && value <= 0x1F);
        for (int copies : {409, 410}) {
            std::string window(4096 + 7, 'a');
            for (int i = 0; i < copies; ++i)
                window[3 + 9 * i] = (char)value;
            EXPECT_EQ(control && copies == 410, FVLooksBinary((const uint8_t *)window.data(), (int)window.size()))
                << value << " x " << copies;
        }
    }
}

TEST(FVEncodingTest, EncodingsJsonIsTheConstantList) {
    EXPECT_STREQ("[{\"id\":\"UTF-8\",\"name\":\"UTF-8\"},{\"id\":\"UTF-8-BOM\",\"name\":\"UTF-8 with BOM\"},"
                 "{\"id\":\"UTF-16LE\",\"name\":\"UTF-16 LE\"},{\"id\":\"UTF-16BE\",\"name\":\"UTF-16 BE\"},"
                 "{\"id\":\"GBK\",\"name\":\"GBK / GB18030 (简体中文)\"},{\"id\":\"Big5\",\"name\":\"Big5 "
                 "(繁體中文)\"},"
                 "{\"id\":\"Shift-JIS\",\"name\":\"Shift-JIS (日本語)\"},"
                 "{\"id\":\"ISO-8859-1\",\"name\":\"ISO-8859-1 (Latin-1)\"}]",
                 FVEncodingsJson().CStr());
}

// Peer tests: fixtures are UTF-8 texts; their encoded forms come from python3 codecs and iconv.

std::string Fixture(const char *name) {
    return peer::ReadWhole(std::string(VELORA_TEST_DATA_DIR) + "/encodings/" + name);
}

// PythonEncodeAll answers every request "fixture codec bom eol" (one per line) in one python run: the fixture
// (UTF-8) with its line ends turned into eol, encoded with the codec after the mark. The answers come back in
// order, each as its length, a colon and the bytes.
std::vector<std::string> PythonEncodeAll(const std::string &requests) {
    const std::string program = std::string("import sys\n"
                                            "folder = '") +
                                VELORA_TEST_DATA_DIR + R"(/encodings/'
eols = {'lf': '\n', 'crlf': '\r\n', 'cr': '\r'}
out = []
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    name, codec, bom, eol = line.split(' ')
    t = open(folder + name, encoding='utf-8', newline='').read()
    t = t.replace('\r\n', '\n').replace('\r', '\n').replace('\n', eols[eol])
    b = bytes.fromhex(bom) + t.encode(codec)
    out.append(str(len(b)).encode() + b':' + b)
sys.stdout.buffer.write(b''.join(out))
)";
    std::string answer = peer::RunPython(program, requests);
    std::vector<std::string> results;
    for (size_t at = 0; at < answer.size();) {
        size_t colon = answer.find(':', at);
        size_t n = std::stoul(answer.substr(at, colon - at));
        results.push_back(answer.substr(colon + 1, n));
        at = colon + 1 + n;
    }
    return results;
}

std::string Iconv(const std::string &bytes, const char *from, const char *to) {
    return peer::RunCommand(std::string("iconv -f ") + from + " -t " + to, bytes);
}

struct Codec {
    FVEncoding id;
    const char *python;
    const char *bom;
    const char *iconv; // null: no iconv comparison
};

const Codec kCodecs[] = {
    {kFVEncodingUtf8, "utf-8", "-", "UTF-8"},
    {kFVEncodingUtf8Bom, "utf-8", "efbbbf", nullptr},
    {kFVEncodingUtf16Le, "utf-16-le", "fffe", nullptr},
    {kFVEncodingUtf16Be, "utf-16-be", "feff", nullptr},
    {kFVEncodingGbk, "gb18030", "-", "GB18030"},
    {kFVEncodingBig5, "big5", "-", "BIG5"},
    {kFVEncodingShiftJis, "shift_jis", "-", "SHIFT_JIS"},
    {kFVEncodingLatin1, "latin-1", "-", "ISO-8859-1"},
};

struct RoundTrip {
    const char *fixture;
    std::vector<FVEncoding> encodings;
};

TEST(FVEncodingPeerTest, RoundTripsAgreeWithPythonCodecsAndIconv) {
    const RoundTrip trips[] = {
        {"ascii.txt", {0, 1, 2, 3, 4, 5, 6, 7}}, {"latin1.txt", {0, 1, 2, 3, 4, 7}},
        {"gb2312.txt", {0, 1, 2, 3, 4}},         {"big5.txt", {0, 1, 2, 3, 4, 5}},
        {"japanese.txt", {0, 1, 2, 3, 4, 6}},    {"mixed_eol.txt", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    const std::pair<FVEol, const char *> eols[] = {{kFVEolLf, "lf"}, {kFVEolCrlf, "crlf"}, {kFVEolCr, "cr"}};
    std::string requests;
    for (const RoundTrip &trip : trips) {
        for (FVEncoding id : trip.encodings) {
            for (const auto &[eol, eolName] : eols)
                requests += std::string(trip.fixture) + " " + kCodecs[id].python + " " +
                            (kCodecs[id].bom[0] == '-' ? "" : kCodecs[id].bom) + " " + eolName + "\n";
        }
    }
    const std::vector<std::string> expected = PythonEncodeAll(requests);
    size_t next = 0;
    for (const RoundTrip &trip : trips) {
        const std::string text = Fixture(trip.fixture);
        ASSERT_FALSE(text.empty()) << trip.fixture;
        const std::string lf = Str(FVNormalizeEol(text.data(), (int)text.size()));
        for (FVEncoding id : trip.encodings) {
            const Codec &codec = kCodecs[id];
            for (const auto &[eol, eolName] : eols) {
                ASSERT_LT(next, expected.size());
                const std::string &bytes = expected[next++];
                EXPECT_EQ(bytes, Encode(text, id, eol))
                    << trip.fixture << " as " << FVEncodingName(id) << " " << eolName;
                FVEncoding used = -2;
                EXPECT_EQ(Str(FVApplyEol(lf.data(), eol, (int)lf.size())), Decode(bytes, id, &used))
                    << trip.fixture << " from " << FVEncodingName(id) << " " << eolName;
                EXPECT_EQ(id, used);
            }
            if (codec.iconv) {
                std::string byIconv = Iconv(lf, "UTF-8", codec.iconv);
                EXPECT_EQ(byIconv, Encode(text, id)) << trip.fixture << " vs iconv " << codec.iconv;
                EXPECT_EQ(lf, Decode(byIconv, id)) << trip.fixture << " from iconv " << codec.iconv;
            }
        }
    }
    EXPECT_EQ(expected.size(), next);
}

// PythonMisreadings sends python3 every "code point, bytes" of |written| and answers, for each whose bytes
// its codec |codec| does not read as that character, what it reads instead ("-" for an error), by code point.
std::map<uint32_t, std::string> PythonMisreadings(const char *codec, const std::string &written) {
    const std::string program = std::string("import sys\ncodec = '") + codec + R"('
out = []
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    cp, code = line.split(' ')
    try:
        s = bytes.fromhex(code).decode(codec)
    except UnicodeDecodeError:
        s = None
    if s != chr(int(cp, 16)):
        out.append('%s %s\n' % (cp, '-' if s is None else ','.join('%04X' % ord(c) for c in s)))
sys.stdout.write(''.join(out))
)";
    std::istringstream answer(peer::RunPython(program, written));
    std::map<uint32_t, std::string> misread;
    std::string cp, reading;
    while (answer >> cp >> reading)
        misread[(uint32_t)std::stoul(cp, nullptr, 16)] = reading;
    return misread;
}

// What a legacy encoding writes for a character, python3's codec reads as that same character, apart from
// the codes where the tables here deliberately differ: code page 936's one-byte euro sign and 0xFF, and its
// Private Use Area code A2 E3, which python's gb18030 reads as the euro sign; the Big5 symbols whose index
// code point differs from python's HKSCS-2004 mapping. Python knows no Big5 codes newer than HKSCS-2004 (the
// euro sign, the control pictures), so there an unreadable code is no finding; a different character is.
TEST(FVEncodingPeerTest, WhatALegacyEncodingWritesPythonReadsAsTheSameCharacter) {
    struct Case {
        FVEncoding encoding;
        const char *codec;
        std::map<uint32_t, std::string> misread;
        bool unreadableAllowed;
    } cases[] = {
        {kFVEncodingGbk, "gb18030", {{0x20AC, "-"}, {0xE76C, "20AC"}, {0xF8F5, "-"}}, false},
        {kFVEncodingBig5,
         "big5hkscs",
         {{0x00AF, "203E"},
          {0x2027, "2022"},
          {0x2215, "FF0F"},
          {0x2295, "2641"},
          {0x2299, "2609"},
          {0xFE51, "FF64"},
          {0xFE68, "FF3C"},
          {0xFF5E, "223C"},
          {0xFFE0, "00A2"},
          {0xFFE1, "00A3"},
          {0xFFE5, "00A5"}},
         true},
        {kFVEncodingShiftJis, "cp932", {}, false},
        {kFVEncodingLatin1, "latin-1", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        std::string written;
        SweepEncoding(c.encoding, kPeerSupplementaryStride, [&](const SweptCharacter &swept) {
            char cp[16];
            snprintf(cp, sizeof cp, "%X", swept.codePoint);
            if (swept.allowed && swept.codePoint != 0)
                written += std::string(cp) + " " + SweptHex(swept.written) + "\n";
        });
        ASSERT_FALSE(written.empty());
        std::map<uint32_t, std::string> misread = PythonMisreadings(c.codec, written);
        for (auto it = misread.begin(); c.unreadableAllowed && it != misread.end();)
            it = it->second == "-" ? misread.erase(it) : std::next(it);
        EXPECT_EQ(c.misread, misread);
    }
}

TEST(FVEncodingPeerTest, DetectionOfRealFixturesMadeWithIconv) {
    struct Case {
        const char *fixture;
        const char *iconvName;
        FVEncoding expected;
    };
    const Case cases[] = {
        {"gb2312.txt", "GB2312", kFVEncodingGbk},        {"gb2312.txt", "GBK", kFVEncodingGbk},
        {"big5.txt", "BIG5", kFVEncodingBig5},           {"japanese.txt", "SHIFT_JIS", kFVEncodingShiftJis},
        {"latin1.txt", "ISO-8859-1", kFVEncodingLatin1}, {"latin1.txt", "UTF-8", kFVEncodingUtf8},
        {"gb2312.txt", "UTF-16LE", kFVEncodingUtf16Le},  {"japanese.txt", "UTF-16BE", kFVEncodingUtf16Be},
        {"ascii.txt", "UTF-16BE", kFVEncodingUtf16Be},   {"ascii.txt", "UTF-16LE", kFVEncodingUtf16Le},
        {"ascii.txt", "ISO-8859-1", kFVEncodingUtf8},
    };
    for (const Case &c : cases) {
        const std::string text = Fixture(c.fixture);
        std::string bytes = Iconv(text, "UTF-8", c.iconvName);
        ASSERT_FALSE(bytes.empty()) << c.fixture << " " << c.iconvName;
        bool bom = true;
        EXPECT_EQ(c.expected, Detect(bytes, &bom)) << c.fixture << " as " << c.iconvName;
        EXPECT_FALSE(bom);
        FVEncoding used = -2;
        EXPECT_EQ(text, Decode(bytes, kFVEncodingDetect, &used)) << c.fixture << " as " << c.iconvName;
        EXPECT_EQ(c.expected, used);
    }
}

} // namespace
