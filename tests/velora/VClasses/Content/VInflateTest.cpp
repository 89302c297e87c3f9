// DEFLATE, zlib and gzip decoding: hand-made streams for the format's edge cases and the cap, round trips
// from real encoders (python3 zlib, gzip, pigz, zopfli), and a corpus of damaged streams judged against zlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>
#include <string>

#include "BitWriter.h"
#include "DecodeTestSupport.h"
#include "velora/VClasses/Content/VInflate.h"

using namespace decodetest;

namespace {

Bytes InflateRaw(const Bytes &data, int64_t cap = 0) {
    return ToBytes(VInflateRawBytes(data.data(), static_cast<int>(data.size()), cap));
}

Bytes ZlibInflate(const Bytes &data, int64_t cap = 0) {
    return ToBytes(VZlibInflateBytes(data.data(), static_cast<int>(data.size()), cap));
}

Bytes Gunzip(const Bytes &data, int64_t cap = 0) {
    return ToBytes(VGunzipBytes(data.data(), static_cast<int>(data.size()), cap));
}

bool CoreSucceeds(const Bytes &data, Bytes *out = nullptr) {
    bool success = false;
    VBuffer result = VInflate(data.data(), static_cast<int>(data.size()), -1, &success);
    if (out != nullptr)
        *out = ToBytes(result);
    return success;
}

// A fixed-code block: "abc" followed by whatever |tail| writes, then end of block.
template <typename Tail> Bytes FixedBlock(Tail tail) {
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    for (char c : std::string("abc"))
        FixedLiteral(w, static_cast<uint8_t>(c));
    tail(w);
    FixedLiteral(w, 256);
    return w.bytes;
}

// A fixed-code match: length symbol 257 (length 3) and a 5-bit distance code with its extra bits.
void FixedMatch(BitWriter &w, int distanceCode, uint32_t extra, int extraBits) {
    FixedLiteral(w, 257);
    w.Code(distanceCode, 5);
    w.Bits(extra, extraBits);
}

Bytes WithZlibWrapper(const Bytes &deflate, uint32_t adler) {
    Bytes out = {0x78, 0x9C};
    out.insert(out.end(), deflate.begin(), deflate.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(adler >> shift));
    return out;
}

} // namespace

TEST(VInflate, StoredBlocks) {
    // An empty final stored block: success with empty content.
    Bytes empty = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    Bytes out;
    EXPECT_TRUE(CoreSucceeds(empty, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(InflateRaw(empty).empty());
    // zlib of empty content (Adler-32 = 1) succeeds and is empty too.
    Bytes zlibEmpty = {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01};
    EXPECT_TRUE(ZlibInflate(zlibEmpty).empty());
    // A stored block holding data, then a bad NLEN, then LEN running past the input.
    Bytes stored = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'x', 'y', 'z'};
    EXPECT_EQ(InflateRaw(stored), (Bytes{'x', 'y', 'z'}));
    Bytes badNlen = {0x01, 0x03, 0x00, 0xFC, 0xFE, 'x', 'y', 'z'};
    EXPECT_FALSE(CoreSucceeds(badNlen));
    Bytes shortData = {0x01, 0x04, 0x00, 0xFB, 0xFF, 'x', 'y', 'z'};
    EXPECT_FALSE(CoreSucceeds(shortData));
    // A stored block after a fixed block starts at the next byte boundary, past bits still held.
    BitWriter w;
    w.Bits(0, 1).Bits(1, 2);
    FixedLiteral(w, 'a');
    FixedLiteral(w, 256);
    w.Bits(1, 1).Bits(0, 2).Align();
    for (uint8_t byte : Bytes{0x02, 0x00, 0xFD, 0xFF, 'b', 'c'})
        w.Byte(byte);
    EXPECT_EQ(InflateRaw(w.bytes), (Bytes{'a', 'b', 'c'}));
}

TEST(VInflate, FixedBlockSymbolsAndDistances) {
    struct Case {
        const char *name;
        Bytes stream;
        bool ok;
    };
    const Case cases[] = {
        {"literals", FixedBlock([](BitWriter &) {}), true},
        {"distance equal to output", FixedBlock([](BitWriter &w) { FixedMatch(w, 2, 0, 0); }), true},
        {"distance one beyond output", FixedBlock([](BitWriter &w) { FixedMatch(w, 3, 0, 0); }), false},
        {"symbol 286", FixedBlock([](BitWriter &w) { FixedLiteral(w, 286); }), false},
        {"symbol 287", FixedBlock([](BitWriter &w) { FixedLiteral(w, 287); }), false},
        {"distance code 30", FixedBlock([](BitWriter &w) { FixedMatch(w, 30, 0, 0); }), false},
        {"distance code 31", FixedBlock([](BitWriter &w) { FixedMatch(w, 31, 0, 0); }), false},
        {"block type 3", Bytes{0x07, 0x00}, false},
        {"no final block", Bytes{0x02, 0x00}, false},
    };
    for (const Case &c : cases) {
        Bytes out;
        EXPECT_EQ(CoreSucceeds(c.stream, &out), c.ok) << c.name;
    }
    Bytes out;
    ASSERT_TRUE(CoreSucceeds(FixedBlock([](BitWriter &w) { FixedMatch(w, 2, 0, 0); }), &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcabc");
    // Distance 1 with length 258 (symbol 285): a run of one byte.
    ASSERT_TRUE(CoreSucceeds(FixedBlock([](BitWriter &w) {
                                 FixedLiteral(w, 285);
                                 w.Code(0, 5);
                             }),
                             &out));
    EXPECT_EQ(out.size(), 261u);
    EXPECT_EQ(out.back(), 'c');
}

namespace {

// A dynamic block header whose code-length code gives every code-length symbol 0-18 five bits, so the test
// can write any code-length sequence it likes with plain 5-bit codes.
BitWriter DynamicHeader(uint32_t hlit, uint32_t hdist) {
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(hlit, 5).Bits(hdist, 5).Bits(15, 4);
    // 19 symbols with length 5 is incomplete (19 of 32 codes), which is allowed.
    for (int i = 0; i < 19; i++)
        w.Bits(5, 3);
    return w;
}

// CodeLengthSymbol writes code-length symbol |symbol| under DynamicHeader's code (canonical: code = symbol).
void CodeLengthSymbol(BitWriter &w, int symbol) {
    w.Code(symbol, 5);
}

} // namespace

TEST(VInflate, DynamicHeaderChecks) {
    // HLIT 30 and 31, and HDIST + 1 above 30, are refused before any code lengths are read.
    for (auto [hlit, hdist] :
         {std::pair{30u, 0u}, std::pair{31u, 0u}, std::pair{0u, 30u}, std::pair{0u, 31u}}) {
        BitWriter w = DynamicHeader(hlit, hdist);
        w.Bits(0, 64);
        EXPECT_FALSE(CoreSucceeds(w.bytes)) << hlit << " " << hdist;
    }
    // A repeat (16) as the first code length fails.
    BitWriter first = DynamicHeader(0, 0);
    CodeLengthSymbol(first, 16);
    first.Bits(0, 2 + 64);
    EXPECT_FALSE(CoreSucceeds(first.bytes));
    // A run of zeros past HLIT + 257 + HDIST + 1 (258 lengths here) fails.
    BitWriter past = DynamicHeader(0, 0);
    CodeLengthSymbol(past, 18);
    past.Bits(127, 7); // 138 zeros
    CodeLengthSymbol(past, 18);
    past.Bits(120, 7); // 131 more: 269 > 258
    past.Bits(0, 64);
    EXPECT_FALSE(CoreSucceeds(past.bytes));
}

namespace {

// DynamicBlock writes a dynamic block whose literal/length code gives symbols 'a', 'b' and 256 lengths
// |lengthA|, |lengthB|, |lengthEnd| and whose distance code has one symbol of length 1, then codes |symbols|
// (in canonical code order of those three; -1 writes the unowned code 11) and the end-of-block code.
Bytes DynamicBlock(int lengthA, int lengthB, int lengthEnd, const std::vector<int> &symbols) {
    BitWriter w = DynamicHeader(0, 0);
    auto zeros = [&](int n) {
        while (n >= 11) {
            int run = n > 138 ? 138 : n;
            CodeLengthSymbol(w, 18);
            w.Bits(run - 11, 7);
            n -= run;
        }
        while (n-- > 0)
            CodeLengthSymbol(w, 0);
    };
    zeros('a');
    CodeLengthSymbol(w, lengthA);
    CodeLengthSymbol(w, lengthB);
    zeros(256 - 'b' - 1);
    CodeLengthSymbol(w, lengthEnd);
    CodeLengthSymbol(w, 1); // the single distance code
    // Canonical codes for the three lengths (a < b < 256 by symbol value within a length).
    struct Entry {
        int symbol, length;
    } entries[] = {{'a', lengthA}, {'b', lengthB}, {256, lengthEnd}};
    uint32_t codes[3] = {};
    uint32_t code = 0;
    for (int length = 1; length <= 15; length++) {
        code <<= 1;
        for (int i = 0; i < 3; i++) {
            if (entries[i].length == length)
                codes[i] = code++;
        }
    }
    for (int symbol : symbols) {
        if (symbol < 0)
            w.Code(3, 2); // the code no symbol owns when all three lengths are 2
        for (int i = 0; i < 3; i++) {
            if (entries[i].symbol == symbol)
                w.Code(codes[i], entries[i].length);
        }
    }
    w.Code(codes[2], lengthEnd);
    return w.bytes;
}

} // namespace

TEST(VInflate, CodeSetsOverSubscribedAndIncomplete) {
    Bytes out;
    // Complete: lengths 1, 2, 2.
    ASSERT_TRUE(CoreSucceeds(DynamicBlock(1, 2, 2, {'a', 'b', 'a'}), &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "aba");
    // Over-subscribed: three codes of length 1.
    EXPECT_FALSE(CoreSucceeds(DynamicBlock(1, 1, 1, {'a'})));
    // Incomplete: lengths 2, 2, 2 leave code 11 unused; accepted while the unused code is never met.
    ASSERT_TRUE(CoreSucceeds(DynamicBlock(2, 2, 2, {'b', 'a'}), &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "ba");
    // The unused code 11 itself fails to decode.
    EXPECT_FALSE(CoreSucceeds(DynamicBlock(2, 2, 2, {'a', -1, 'b'})));
}

TEST(VInflate, CapRules) {
    Bytes content = MakeText(5000, 7);
    bool ok = false;
    Bytes raw = Encode(std::string(DebianPython()) +
                           " -c \"import sys,zlib; c=zlib.compressobj(9,zlib.DEFLATED,-15); "
                           "sys.stdout.buffer.write(c.compress(open('IN','rb').read())+c.flush())\"",
                       content, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(InflateRaw(raw, 0), content);
    EXPECT_EQ(InflateRaw(raw, 5000), content);
    EXPECT_TRUE(InflateRaw(raw, 4999).empty());
    EXPECT_TRUE(InflateRaw(raw, 1).empty());
    EXPECT_TRUE(InflateRaw(raw, -1).empty());
    EXPECT_EQ(InflateRaw(raw, int64_t{1} << 40), content);
    // The wrappers apply the same rule.
    Bytes zlib = WithZlibWrapper(raw, StraightAdler32(content));
    EXPECT_EQ(ZlibInflate(zlib, 5000), content);
    EXPECT_TRUE(ZlibInflate(zlib, 4999).empty());
    EXPECT_TRUE(ZlibInflate(zlib, -1).empty());
    // Stored blocks honour the cap too.
    Bytes stored = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'x', 'y', 'z'};
    EXPECT_EQ(InflateRaw(stored, 3).size(), 3u);
    EXPECT_TRUE(InflateRaw(stored, 2).empty());
    // Argument checks of the byte entry.
    EXPECT_TRUE(ToBytes(VInflateRawBytes(nullptr, 5, 0)).empty());
    EXPECT_TRUE(ToBytes(VInflateRawBytes(stored.data(), -1, 0)).empty());
    VBuffer input(stored.data(), static_cast<int>(stored.size()));
    EXPECT_EQ(ToBytes(VInflateRaw(input, 0)), (Bytes{'x', 'y', 'z'}));
}

TEST(VInflate, ZlibWrapperChecks) {
    Bytes content = {'h', 'e', 'l', 'l', 'o'};
    Bytes deflate = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    Bytes good = WithZlibWrapper(deflate, StraightAdler32(content));
    EXPECT_EQ(ZlibInflate(good), content);
    auto withHeader = [&](uint8_t cmf, uint8_t flg) {
        Bytes copy = good;
        copy[0] = cmf;
        copy[1] = flg;
        return copy;
    };
    auto checked = [](uint8_t cmf, uint8_t flagBits) {
        uint8_t flg = flagBits;
        while ((cmf * 256 + flg) % 31 != 0)
            flg++;
        return flg;
    };
    EXPECT_EQ(ZlibInflate(withHeader(0x08, checked(0x08, 0))), content);     // window code 0 is fine
    EXPECT_TRUE(ZlibInflate(withHeader(0x88, checked(0x88, 0))).empty());    // window code 8
    EXPECT_TRUE(ZlibInflate(withHeader(0x79, checked(0x79, 0))).empty());    // method 9
    EXPECT_TRUE(ZlibInflate(withHeader(0x78, checked(0x78, 0x20))).empty()); // preset dictionary
    EXPECT_TRUE(ZlibInflate(withHeader(0x78, 0x9D)).empty());                // header check
    Bytes badAdler = good;
    badAdler.back() ^= 1;
    EXPECT_TRUE(ZlibInflate(badAdler).empty());
    // Bytes between the final block and the trailer are ignored; the checksum is always the last four bytes.
    Bytes padded = {0x78, 0x9C};
    padded.insert(padded.end(), deflate.begin(), deflate.end());
    padded.insert(padded.end(), {0xAA, 0xBB});
    for (int shift = 24; shift >= 0; shift -= 8)
        padded.push_back(static_cast<uint8_t>(StraightAdler32(content) >> shift));
    EXPECT_EQ(ZlibInflate(padded), content);
    EXPECT_TRUE(ZlibInflate(Bytes(good.begin(), good.begin() + 5)).empty());
    EXPECT_TRUE(ToBytes(VZlibInflateBytes(nullptr, 10, 0)).empty());
}

TEST(VInflate, GzipWrapperChecks) {
    Bytes content = {'h', 'i'};
    Bytes deflate = {0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i'};
    // CRC-32 of "hi" is 0xD8932AAC.
    Bytes trailer = {0xAC, 0x2A, 0x93, 0xD8, 0x02, 0x00, 0x00, 0x00};
    auto member = [&](uint8_t flags, const Bytes &fields) {
        Bytes out = {0x1F, 0x8B, 0x08, flags, 0, 0, 0, 0, 0, 3};
        out.insert(out.end(), fields.begin(), fields.end());
        out.insert(out.end(), deflate.begin(), deflate.end());
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    };
    EXPECT_EQ(Gunzip(member(0, {})), content);
    EXPECT_EQ(Gunzip(member(0x01, {})), content); // FTEXT ignored
    EXPECT_EQ(Gunzip(member(0x04, {3, 0, 'a', 'b', 'c'})), content);
    EXPECT_EQ(Gunzip(member(0x08, {'n', 'a', 'm', 'e', 0})), content);
    EXPECT_EQ(Gunzip(member(0x18, {'n', 0, 'c', 0})), content);
    EXPECT_EQ(Gunzip(member(0x02, {0x12, 0x34})), content); // header CRC present but not checked
    for (uint8_t reserved : {0x20, 0x40, 0x80})
        EXPECT_TRUE(Gunzip(member(reserved, {})).empty()) << int(reserved);
    // A file name whose zero never comes before the trailer.
    Bytes unterminated = {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 'd'};
    unterminated.insert(unterminated.end(), 8, 'x');
    EXPECT_TRUE(Gunzip(unterminated).empty());
    Bytes extraTooLong = member(0x04, {0xFF, 0x00});
    EXPECT_TRUE(Gunzip(extraTooLong).empty());
    Bytes badCrc = member(0, {});
    badCrc[badCrc.size() - 8] ^= 1;
    EXPECT_TRUE(Gunzip(badCrc).empty());
    Bytes badSize = member(0, {});
    badSize[badSize.size() - 4] = 3;
    EXPECT_TRUE(Gunzip(badSize).empty());
    Bytes badMagic = member(0, {});
    badMagic[1] = 0x8C;
    EXPECT_TRUE(Gunzip(badMagic).empty());
    Bytes short17 = member(0, {});
    short17.resize(17);
    EXPECT_TRUE(Gunzip(short17).empty());
    EXPECT_TRUE(Gunzip(member(0, {}), 1).empty());
    EXPECT_EQ(Gunzip(member(0, {}), 2), content);
    VBuffer input(member(0, {}).data(), static_cast<int>(member(0, {}).size()));
    EXPECT_EQ(ToBytes(VGunzip(input, 0)), content);
}

namespace {

// DeflateCoder writes DEFLATE blocks under any code lengths and keeps, beside the stream, the bytes a decoder
// must produce: literals as they are, matches copied byte after byte from the output so far, which is what a
// match means. The length and distance tables are derived from their rule (extra bits grow by one every four
// codes), not copied.
struct DeflateCoder {
    BitWriter w;
    Bytes expected;
    int literalLengths[288] = {};
    uint32_t literalCodes[288] = {};
    int distanceLengths[32] = {};
    uint32_t distanceCodes[32] = {};
    int lengthBase[29] = {}, lengthExtra[29] = {}, distanceBase[30] = {}, distanceExtra[30] = {};

    DeflateCoder() {
        for (int i = 0, base = 3; i < 28; i++) {
            lengthExtra[i] = i < 8 ? 0 : (i - 4) / 4;
            lengthBase[i] = base;
            base += 1 << lengthExtra[i];
        }
        lengthBase[28] = 258;
        for (int i = 0, base = 1; i < 30; i++) {
            distanceExtra[i] = i < 4 ? 0 : i / 2 - 1;
            distanceBase[i] = base;
            base += 1 << distanceExtra[i];
        }
    }

    static void Canonical(const int *lengths, int count, uint32_t *codes) {
        uint32_t code = 0;
        for (int length = 1; length <= 15; length++) {
            code <<= 1;
            for (int symbol = 0; symbol < count; symbol++) {
                if (lengths[symbol] == length)
                    codes[symbol] = code++;
            }
        }
    }

    // Dynamic starts a dynamic block with 286 literal/length and 30 distance code lengths, written with a
    // code-length code that gives every code-length symbol five bits.
    void Dynamic(bool final, const std::vector<int> &literal, const std::vector<int> &distance) {
        w.Bits(final ? 1 : 0, 1).Bits(2, 2).Bits(29, 5).Bits(29, 5).Bits(15, 4);
        for (int i = 0; i < 19; i++)
            w.Bits(5, 3);
        std::fill(std::begin(literalLengths), std::end(literalLengths), 0);
        std::fill(std::begin(distanceLengths), std::end(distanceLengths), 0);
        for (int i = 0; i < 286; i++)
            w.Code(literalLengths[i] = literal[i], 5);
        for (int i = 0; i < 30; i++)
            w.Code(distanceLengths[i] = distance[i], 5);
        Canonical(literalLengths, 288, literalCodes);
        Canonical(distanceLengths, 32, distanceCodes);
    }

    void Fixed(bool final) {
        w.Bits(final ? 1 : 0, 1).Bits(1, 2);
        for (int i = 0; i < 288; i++)
            literalLengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::fill(std::begin(distanceLengths), std::end(distanceLengths), 5);
        Canonical(literalLengths, 288, literalCodes);
        Canonical(distanceLengths, 32, distanceCodes);
    }

    void Symbol(int symbol) { w.Code(literalCodes[symbol], literalLengths[symbol]); }

    void Literal(uint8_t byte) {
        Symbol(byte);
        expected.push_back(byte);
    }

    void Match(int length, int distance) {
        int l = 28;
        while (lengthBase[l] > length)
            l--;
        Symbol(257 + l);
        w.Bits(static_cast<uint32_t>(length - lengthBase[l]), lengthExtra[l]);
        int d = 29;
        while (distanceBase[d] > distance)
            d--;
        w.Code(distanceCodes[d], distanceLengths[d]);
        w.Bits(static_cast<uint32_t>(distance - distanceBase[d]), distanceExtra[d]);
        for (int i = 0; i < length; i++)
            expected.push_back(expected[expected.size() - static_cast<size_t>(distance)]);
    }

    void End() { Symbol(256); }
};

// DeepLengths gives |count| symbols code lengths up to 15 by shortening them greedily in a scattered order
// while the code stays within its bit budget: a few short codes and many of 12 to 15 bits, mixed among
// literals, lengths and the end of block, so long codes must be decoded in two steps.
std::vector<int> DeepLengths(int count, int stride) {
    std::vector<int> lengths(static_cast<size_t>(count), 15);
    int64_t used = count; // in units of 2^-15
    for (int i = 0; i < count; i++) {
        int &length = lengths[static_cast<size_t>(i * stride % count)];
        while (length > 1 && used + (int64_t{1} << (15 - length)) <= (1 << 15)) {
            used += int64_t{1} << (15 - length);
            length--;
        }
    }
    return lengths;
}

// Every match shape the copy paths tell apart: distances 1 to 40 (the pattern fill, the 8- and 16-byte
// steps), lengths around the step sizes, and each length and distance code at its smallest and largest value.
void WriteEveryMatchShape(DeflateCoder *coder) {
    for (int i = 0; i < 300; i++)
        coder->Literal(static_cast<uint8_t>(i * 37));
    std::vector<int> lengths = {3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 257, 258};
    for (int i = 0; i < 29; i++)
        lengths.push_back(i < 28 ? coder->lengthBase[i] + (1 << coder->lengthExtra[i]) - 1 : 258);
    std::vector<int> distances;
    for (int d = 1; d <= 40; d++)
        distances.push_back(d);
    for (int i = 0; i < 30; i++) {
        distances.push_back(coder->distanceBase[i]);
        distances.push_back(coder->distanceBase[i] + (1 << coder->distanceExtra[i]) - 1);
    }
    for (int distance : distances) {
        for (int length : lengths) {
            if (static_cast<size_t>(distance) > coder->expected.size())
                continue;
            coder->Match(length, distance);
            coder->Literal(static_cast<uint8_t>(distance + length));
        }
    }
}

} // namespace

// Long streams through both decoding loops: without a cap the fast loop decodes nearly everything; with the
// cap at the exact size the output cannot grow past it, so the last few hundred bytes are decoded by the
// careful loop; one byte less must fail, and so must every cut of the input.
TEST(VInflate, EveryMatchShapeUnderShallowAndDeepCodes) {
    struct Case {
        const char *name;
        bool fixed;
        std::vector<int> literal, distance;
    };
    const Case cases[] = {
        {"fixed code", true, {}, {}},
        {"deep codes (subtables)", false, DeepLengths(286, 97), DeepLengths(30, 7)},
        {"deep codes, other order", false, DeepLengths(286, 13), DeepLengths(30, 11)},
    };
    for (const Case &c : cases) {
        DeflateCoder coder;
        if (c.fixed)
            coder.Fixed(true);
        else
            coder.Dynamic(true, c.literal, c.distance);
        WriteEveryMatchShape(&coder);
        coder.End();
        const Bytes &stream = coder.w.bytes;
        const int64_t size = static_cast<int64_t>(coder.expected.size());
        ASSERT_GT(size, 32768) << c.name;
        EXPECT_EQ(InflateRaw(stream, 0), coder.expected) << c.name;
        EXPECT_EQ(InflateRaw(stream, size), coder.expected) << c.name;
        EXPECT_EQ(InflateRaw(stream, size + 1), coder.expected) << c.name;
        EXPECT_TRUE(InflateRaw(stream, size - 1).empty()) << c.name;
        for (size_t cut : {stream.size() - 1, stream.size() - 8, stream.size() / 2, size_t{40}})
            EXPECT_FALSE(CoreSucceeds(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)))) << c.name;
    }
}

// The decoder keeps the fixed code's tables between fixed blocks; a dynamic block in between replaces them, so
// the fixed block after it must build them again (and the dynamic block after that its own).
TEST(VInflate, BlockKindsAlternateWithTheirOwnCodes) {
    DeflateCoder coder;
    const std::vector<int> literal = DeepLengths(286, 97), distance = DeepLengths(30, 7);
    auto someSymbols = [&](int seed) {
        for (int i = 0; i < 400; i++)
            coder.Literal(static_cast<uint8_t>(i * seed));
        coder.Match(258, 1);
        coder.Match(30, 300);
    };
    coder.Fixed(false);
    someSymbols(3);
    coder.End();
    coder.Fixed(false);
    someSymbols(5);
    coder.End();
    coder.Dynamic(false, literal, distance);
    someSymbols(7);
    coder.End();
    coder.Fixed(false);
    someSymbols(11);
    coder.End();
    coder.Dynamic(true, literal, distance);
    someSymbols(13);
    coder.End();
    EXPECT_EQ(InflateRaw(coder.w.bytes), coder.expected);
}

// The entries that decode into the caller's memory give the bytes of the buffer entries, write nothing past
// their room (guard bytes after it stay as they were, whether the decode fits or fails) and fail when the
// output does not fit, for raw and zlib streams alike.
TEST(VInflate, DecodingIntoCallerMemoryStaysInItsRoom) {
    DeflateCoder coder;
    coder.Dynamic(true, DeepLengths(286, 97), DeepLengths(30, 7));
    WriteEveryMatchShape(&coder);
    coder.End();
    const Bytes raw = coder.w.bytes;
    const Bytes zlib = WithZlibWrapper(raw, StraightAdler32(coder.expected));
    Bytes badAdler = zlib;
    badAdler.back() ^= 1;
    const int64_t size = static_cast<int64_t>(coder.expected.size());
    struct Case {
        const char *name;
        const Bytes *stream;
        bool zlibWrapper;
        int64_t room;
        bool fits;
    };
    const Case cases[] = {
        {"raw, exact room", &raw, false, size, true},
        {"raw, ample room", &raw, false, size + 1000, true},
        {"raw, one byte short", &raw, false, size - 1, false},
        {"raw, a few hundred bytes", &raw, false, 300, false},
        {"zlib, exact room", &zlib, true, size, true},
        {"zlib, one byte short", &zlib, true, size - 1, false},
        {"zlib, checksum changed", &badAdler, true, size, false},
        {"zlib stream as raw data", &zlib, false, size, false},
    };
    constexpr int kGuard = 64;
    for (const Case &c : cases) {
        Bytes memory(static_cast<size_t>(c.room) + kGuard, 0xA5);
        const int length = static_cast<int>(c.stream->size());
        const int64_t produced = c.zlibWrapper ? VZlibInflateInto(c.stream->data(), length, memory.data(), c.room)
                                               : VInflateRawInto(c.stream->data(), length, memory.data(), c.room);
        EXPECT_EQ(produced, c.fits ? size : -1) << c.name;
        if (c.fits)
            EXPECT_EQ(Bytes(memory.begin(), memory.begin() + size), coder.expected) << c.name;
        EXPECT_EQ(Bytes(memory.end() - kGuard, memory.end()), Bytes(kGuard, 0xA5)) << c.name;
    }
    // Empty content is 0 bytes produced; bad arguments are refused.
    Bytes one(1, 0);
    const Bytes empty = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(VInflateRawInto(empty.data(), 5, one.data(), 1), 0);
    EXPECT_EQ(VInflateRawInto(empty.data(), 5, one.data(), 0), -1);
    EXPECT_EQ(VInflateRawInto(empty.data(), 5, nullptr, 1), -1);
    EXPECT_EQ(VInflateRawInto(nullptr, 5, one.data(), 1), -1);
    EXPECT_EQ(VZlibInflateInto(zlib.data(), 5, one.data(), 1), -1);
}

// Round trips from real encoders.

TEST(VInflatePeer, PythonZlibEveryLevelAndWrapper) {
    // One python run compresses every sample at every level with raw, zlib and gzip wrappers (and a small
    // window), in the order of the loops below.
    std::vector<Sample> samples = Samples();
    Bytes records;
    for (const Sample &sample : samples)
        AppendRecord(&records, sample.bytes);
    WriteFile(ScratchPath("zlib-samples"), records);
    std::string script =
        "import struct,sys,zlib\n"
        "data=open(sys.argv[1],'rb').read(); out=bytearray(); pos=0\n"
        "while pos < len(data):\n"
        "    n=struct.unpack_from('<I',data,pos)[0]; s=data[pos+4:pos+4+n]; pos+=4+n\n"
        "    for level in range(10):\n"
        "        for wbits in (-15,-9,15,31):\n"
        "            c=zlib.compressobj(level,zlib.DEFLATED,wbits); e=c.compress(s)+c.flush()\n"
        "            out+=struct.pack('<I',len(e))+e\n"
        "open(sys.argv[2],'wb').write(out)\n";
    WriteFile(ScratchPath("zlib-encode.py"), Bytes(script.begin(), script.end()));
    ASSERT_EQ(decodetest::Run(std::string(DebianPython()) + " " + ScratchPath("zlib-encode.py") + " " +
                              ScratchPath("zlib-samples") + " " + ScratchPath("zlib-encoded")),
              0);
    std::vector<Bytes> encoded = ReadRecords(ReadFileBytes(ScratchPath("zlib-encoded")));
    ASSERT_EQ(encoded.size(), samples.size() * 40);
    size_t next = 0;
    for (const Sample &sample : samples) {
        for (int level = 0; level <= 9; level++) {
            for (int wbits : {-15, -9, 15, 31}) {
                const Bytes &e = encoded[next++];
                Bytes decoded = wbits < 0 ? InflateRaw(e) : wbits == 15 ? ZlibInflate(e) : Gunzip(e);
                EXPECT_EQ(decoded, sample.bytes) << sample.name << " level " << level << " wbits " << wbits;
            }
        }
    }
}

TEST(VInflatePeer, GzipPigzZopfliTools) {
    const char *commands[] = {"gzip -c -1 IN",          "gzip -c -9 IN",         "gzip -c -n IN",
                              "pigz -c -11 IN",         "pigz -c -p 2 -b 32 IN", "zopfli -c IN",
                              "zopfli -c --deflate IN", "zopfli -c --zlib IN"};
    for (const char *command : commands) {
        std::string tool(command, strchr(command, ' '));
        if (!HaveTool(tool)) {
            ADD_FAILURE() << tool << " is missing";
            continue;
        }
        for (const Sample &sample : Samples()) {
            // zopfli is slow by design: it gets the first 8 KB of each sample, the others the first 64 KB.
            Bytes input = sample.bytes;
            const size_t limit = tool == "zopfli" ? 8192 : 65536;
            if (input.size() > limit)
                input.resize(limit);
            bool ok = false;
            Bytes encoded = Encode(command, input, &ok);
            ASSERT_TRUE(ok) << command;
            Bytes decoded;
            if (strstr(command, "--deflate") != nullptr)
                decoded = InflateRaw(encoded);
            else if (strstr(command, "--zlib") != nullptr)
                decoded = ZlibInflate(encoded);
            else
                decoded = Gunzip(encoded);
            EXPECT_EQ(decoded, input) << command << " " << sample.name;
        }
    }
}

// Damaged streams: every bit flip, truncation and overwrite below is decoded by zlib and by us. Whatever zlib
// accepts we must decode to the same bytes; whatever zlib refuses we refuse too, except for incomplete
// Huffman code sets, which we accept by design (an unused code fails only when it is met).
TEST(VInflatePeer, DamagedStreamsAgreeWithZlib) {
    constexpr int64_t kCap = 1 << 20;
    std::vector<Bytes> seeds;
    for (int level : {0, 1, 6, 9}) {
        bool ok = false;
        std::string command =
            std::string(DebianPython()) + " -c \"import sys,zlib; c=zlib.compressobj(" +
            std::to_string(level) +
            ",zlib.DEFLATED,-15); sys.stdout.buffer.write(c.compress(open('IN','rb').read())+c.flush())\"";
        seeds.push_back(Encode(command, MakeText(3000, 10 + level), &ok));
        ASSERT_TRUE(ok);
    }
    seeds.push_back(FixedBlock([](BitWriter &w) { FixedMatch(w, 2, 0, 0); }));
    Random random(99);
    std::vector<Bytes> cases;
    for (const Bytes &seed : seeds) {
        for (int i = 0; i < 300; i++) {
            Bytes damaged = seed;
            size_t at = random.Below(static_cast<uint32_t>(damaged.size()));
            switch (i % 3) {
            case 0:
                damaged[at] ^= static_cast<uint8_t>(1u << random.Below(8));
                break;
            case 1:
                damaged.resize(at);
                break;
            default:
                damaged[at] = static_cast<uint8_t>(random.Next());
                damaged[random.Below(static_cast<uint32_t>(damaged.size()))] ^= 0x10;
                break;
            }
            cases.push_back(damaged);
        }
    }
    Bytes records;
    for (const Bytes &c : cases)
        AppendRecord(&records, c);
    WriteFile(ScratchPath("damaged-in"), records);
    ASSERT_EQ(decodetest::Run(std::string(DebianPython()) + " " + VELORA_SOURCE_DIR +
                              "/tests/data/net/zlib_oracle.py " + ScratchPath("damaged-in") + " " +
                              ScratchPath("damaged-out") + " " + std::to_string(kCap)),
              0);
    Bytes verdicts = ReadFileBytes(ScratchPath("damaged-out"));
    size_t pos = 0;
    int accepted = 0, refused = 0, tolerated = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_LE(pos + 5, verdicts.size());
        uint8_t status = verdicts[pos];
        uint32_t size;
        memcpy(&size, &verdicts[pos + 1], 4);
        Bytes payload(verdicts.begin() + pos + 5, verdicts.begin() + pos + 5 + size);
        pos += 5 + size;
        bool ours = false;
        Bytes out;
        VBuffer result = VInflate(cases[i].data(), static_cast<int>(cases[i].size()), kCap, &ours);
        out = ToBytes(result);
        ASSERT_LE(out.size(), static_cast<size_t>(kCap));
        if (status == 1) {
            EXPECT_TRUE(ours) << "case " << i << ": zlib decodes it, we refuse";
            EXPECT_EQ(out, payload) << "case " << i;
            accepted++;
        } else if (status == 2) {
            EXPECT_FALSE(ours) << "case " << i << ": over the cap";
            refused++;
        } else if (ours) {
            std::string message(payload.begin(), payload.end());
            bool incompleteSet = message.find("lengths set") != std::string::npos ||
                                 message.find("distances set") != std::string::npos ||
                                 message.find("code lengths set") != std::string::npos;
            EXPECT_TRUE(incompleteSet) << "case " << i << ": zlib refuses (" << message << "), we decode";
            tolerated++;
        } else {
            refused++;
        }
    }
    EXPECT_GT(accepted, 10);
    EXPECT_GT(refused, 100);
}
