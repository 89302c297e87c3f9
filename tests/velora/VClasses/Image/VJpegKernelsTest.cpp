// The JPEG reader's kernels: byte unstuffing and the restart table, both Huffman table forms and their
// decoders (long codes through the bitwise path, no padding past the data), the block procedures' wrapping
// arithmetic on hostile values, the general bit reader, the inverse DCT against a double-precision reference
// in the manner of IEEE 1180, and the vector kernels against their portable twins.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "velora/VClasses/Image/VBitReader.h"
#include "velora/VClasses/Image/VJpegInternal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// JpegBitWriter packs codes most significant bit first, padding the last byte with ones as encoders do.
struct JpegBitWriter {
    Bytes bytes;
    // Counts the bits taken in the last byte. The starting value 8 means no byte is open, so the
    // first Put appends one.
    int used = 8;

    // Writes the low `length` bits of `code`, highest first, and ignores any bits above them. No
    // zero byte is added after 0xFF, so the result is already in unstuffed form and can go
    // straight to the bit readers.
    void Put(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) {
            if (used == 8)
                bytes.push_back(0), used = 0;
            // The k-th bit put into a byte lands at bit 7 - k. Put(0, 1) followed by Put(0x7FF,
            // 11) gives 0x7F, then 0xF0 with four bits taken.
            bytes.back() |= uint8_t(((code >> i) & 1) << (7 - used++));
        }
    }
    // Pads a copy, so the writer itself keeps its open byte. With `used` at 8 there is nothing to
    // pad, which also keeps back() from being called on an empty vector.
    Bytes Finish() {
        Bytes out = bytes;
        if (used < 8)
            out.back() |= uint8_t(0xFF >> used);
        return out;
    }
};

// Canonical codes of a count list, in symbol-list order (T.81 Annex C).
std::vector<std::pair<uint32_t, int>> CanonicalCodes(const uint8_t *counts) {
    std::vector<std::pair<uint32_t, int>> codes;
    uint32_t code = 0;
    for (int length = 1; length <= 16; ++length, code <<= 1) {
        for (int i = 0; i < counts[length - 1]; ++i)
            codes.push_back({code++, length});
    }
    return codes;
}

// The reader holds raw pointers into `bytes`, so the vector must outlive it and must not be
// resized meanwhile. Pass a named vector, not a temporary.
VJpegBitReader ReaderOver(const Bytes &bytes) {
    return VJpegBitReader{bytes.data(), bytes.data() + bytes.size(), 0, 0};
}

} // namespace

// The call returns the number of segments n and fills `offsets` with n + 1 32-bit integers: the
// start of each segment in the output, then the output size. In the second case two markers make
// three segments, with offsets 0, 1, 3 and 4.
TEST(VJpegHuffman, UnstuffSplitsAtRestartMarkers) {
    struct Case {
        Bytes in;
        Bytes out;
        std::vector<int32_t> offsets;
    } cases[] = {
        {{1, 0xFF, 0x00, 2}, {1, 0xFF, 2}, {0, 3}},
        {{1, 0xFF, 0xD0, 2, 3, 0xFF, 0xD7, 4}, {1, 2, 3, 4}, {0, 1, 3, 4}},
        // 0xFF 0xFF 0xD3 is one restart marker after a fill byte.
        {{1, 0xFF, 0xFF, 0xD3, 2}, {1, 2}, {0, 1, 2}},
        // Another marker ends the data; so does 0xFF as the last byte. Markers after the end still count.
        {{1, 2, 0xFF, 0xD9, 3, 0xFF, 0xD1}, {1, 2}, {0, 2, 2}},
        {{1, 0xFF}, {1}, {0, 1}},
        {{}, {}, {0, 0}},
    };
    for (const Case &c : cases) {
        VBuffer out, offsets;
        const int n = VJpegUnstuffScan(c.in.data(), int(c.in.size()), &out, &offsets);
        // This has to be an ASSERT: the copy below reads n + 1 integers, so a wrong count must
        // stop the test first.
        ASSERT_EQ(n + 1, int(c.offsets.size())) << ::testing::PrintToString(c.in);
        EXPECT_EQ(Bytes(out.Data(), out.Data() + out.GetSize()), c.out) << ::testing::PrintToString(c.in);
        std::vector<int32_t> got(size_t(n) + 1);
        // The offsets arrive as raw bytes in a buffer, four per entry in the machine's own byte
        // order, and are copied out instead of being read through a cast pointer.
        std::memcpy(got.data(), offsets.Data(), got.size() * 4);
        EXPECT_EQ(got, c.offsets) << ::testing::PrintToString(c.in);
    }
}

// Runs each count and symbol list through both table builders. Three codes of length 1 fail
// because one bit has room for only 0 and 1. The 256-symbol case fits: one 15-bit code takes 0,
// and the 255 16-bit codes run from 2 to 256.
TEST(VJpegHuffman, TableValidity) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[size_t(i)] = uint8_t(i);
    struct Case {
        const char *name;
        std::vector<uint8_t> counts;
        std::vector<uint8_t> symbols;
        bool valid;
    } cases[] = {
        {"two codes of length 1", {2}, {0, 1}, true},
        {"three codes of length 1", {3}, {0, 1, 2}, false},
        {"a symbol listed twice", {0, 2}, {5, 5}, false},
        {"fewer symbols than counts", {0, 3}, {1, 2}, false},
        {"more symbols than counts", {1}, {1, 2}, false},
        {"256 symbols in the longest codes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}, all, true},
        {"no symbols", {}, {}, true},
    };
    for (Case &c : cases) {
        // The cases list only their leading counts, while both builders take one count for each
        // length from 1 to 16.
        c.counts.resize(16, 0);
        VJpegHuffTable table;
        EXPECT_EQ(VJpegBuildHuffTable(&table, c.counts.data(), c.symbols.data(), int(c.symbols.size())),
                  c.valid)
            << c.name;
        VJpegProgHuffTable prog;
        VJpegBuildProgHuffTable(&prog, 1, VBuffer(c.counts.data(), 16),
                                VBuffer(c.symbols.data(), int(c.symbols.size())));
        // The progressive form takes a value listed twice at its later length and checks only the codes.
        if (std::string(c.name) != "a symbol listed twice" &&
            std::string(c.name) != "more symbols than counts")
            EXPECT_EQ(prog.valid, c.valid) << c.name;
    }
}

// Sends 400 random symbols through one stream and decodes it with both table forms in lockstep,
// each with its own reader. A wrong code length in either decoder would shift that reader and show
// up in the symbols that follow.
TEST(VJpegHuffman, LongCodesDecodeLikeShortOnes) {
    // Lengths 1 to 16: the 10-bit lookup serves the short codes, the bitwise path the rest, and the
    // progressive form's 8-bit table and its own bitwise path give the same symbols.
    uint8_t counts[16] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    std::vector<uint8_t> symbols;
    // Gives 0x00, 0x11, 0x22 and so on up to 0xFF. The values must be distinct, since the
    // sequential builder rejects a symbol listed twice.
    for (int i = 0; i < 16; ++i)
        symbols.push_back(uint8_t(0x10 * (i % 16) + i));
    // These counts give 00, 010, 0110 and so on, up to the two 16-bit codes 0x7FFE and 0x7FFF.
    // Every code begins with a zero bit, so padding made of ones cannot start one.
    const auto codes = CanonicalCodes(counts);
    std::mt19937 random(7);
    std::vector<int> sent;
    JpegBitWriter writer;
    for (int i = 0; i < 400; ++i) {
        const int index = int(random() % codes.size());
        sent.push_back(symbols[size_t(index)]);
        writer.Put(codes[size_t(index)].first, codes[size_t(index)].second);
    }
    const Bytes stream = writer.Finish();

    VJpegHuffTable table;
    ASSERT_TRUE(VJpegBuildHuffTable(&table, counts, symbols.data(), int(symbols.size())));
    VJpegBitReader reader = ReaderOver(stream);
    VJpegProgHuffTable prog;
    VJpegBuildProgHuffTable(&prog, 0, VBuffer(counts, 16), VBuffer(symbols.data(), int(symbols.size())));
    ASSERT_TRUE(prog.valid);
    VBitReader bits{VBuffer(stream.data(), int(stream.size()))};
    // A new reader starts in order 3, least significant bit first. JPEG codes are packed from the
    // most significant end, which is order 0.
    bits.SetBitOrder(0);
    for (size_t i = 0; i < sent.size(); ++i) {
        int symbol = -1;
        uint8_t progSymbol = 0;
        // ASSERT, not EXPECT: after one failed decode the reader's position means nothing, and
        // each later symbol would fail too.
        ASSERT_TRUE(VJpegDecodeHuff(&reader, &table, &symbol)) << i;
        ASSERT_EQ(symbol, sent[i]) << i;
        ASSERT_TRUE(VJpegDecodeSymbol(&prog, &bits, &progSymbol)) << i;
        ASSERT_EQ(progSymbol, sent[i]) << i;
    }
    // Only the padding ones remain: they form no code, and no zeros are invented past the data.
    int symbol = -1;
    uint8_t progSymbol = 0;
    EXPECT_FALSE(VJpegDecodeHuff(&reader, &table, &symbol));
    EXPECT_FALSE(VJpegDecodeSymbol(&prog, &bits, &progSymbol));

    // A stream cut inside a 16-bit code stops there.
    JpegBitWriter cut;
    // The top 12 bits of 0x7FFF are 0x7FF, written as 0x7F 0xF0 and padded to 0x7F 0xFF. That
    // padding would complete the 16-bit code, so only the first byte, eight bits of an unfinished
    // code, is given to the reader.
    cut.Put(codes.back().first >> 4, 12);
    const Bytes cutBytes = cut.Finish(), firstByte(cutBytes.begin(), cutBytes.begin() + 1);
    VJpegBitReader cutReader = ReaderOver(firstByte);
    EXPECT_FALSE(VJpegDecodeHuff(&cutReader, &table, &symbol));
}

TEST(VJpegHuffman, HostileDcValuesWrapInsteadOfOverflowing) {
    // One DC symbol (category 11, code "0") and one AC symbol (EOB, code "0"): each block adds 2047 to a
    // predictor that starts at the top of the i32 range.
    uint8_t counts[16] = {1};
    const uint8_t dcSymbol = 11, eob = 0;
    VJpegHuffTable dc, ac;
    ASSERT_TRUE(VJpegBuildHuffTable(&dc, counts, &dcSymbol, 1));
    ASSERT_TRUE(VJpegBuildHuffTable(&ac, counts, &eob, 1));
    JpegBitWriter writer;
    // Thirteen bits: DC code 0, then the eleven value bits 0x7FF, which extend to +2047, then the
    // end-of-block code 0.
    writer.Put(0, 1), writer.Put(0x7FF, 11), writer.Put(0, 1);
    const Bytes stream = writer.Finish();
    VJpegBitReader reader = ReaderOver(stream);
    int32_t quant[64];
    std::fill(quant, quant + 64, 65535);
    // The predictor is both input and output: the decoder adds the block's difference to it and
    // leaves the sum for the next block.
    int32_t predictor = INT32_MAX;
    int16_t block[64];
    ASSERT_EQ(VJpegDecodeBlock(&reader, &dc, &ac, quant, &predictor, block), 0);
    // The expected sum is formed in unsigned arithmetic, where wrapping is defined; signed
    // overflow in the test would itself be undefined. 0x7FFFFFFF + 0x7FF gives 0x800007FE.
    const uint32_t wrapped = uint32_t(INT32_MAX) + 2047u;
    EXPECT_EQ(predictor, int32_t(wrapped));
    // The product is formed in 64 bits and cut to its low 16. The predictor's low half is 0x07FE,
    // and multiplying by 65535 is the same as negating modulo 65536, so the stored coefficient is
    // -2046.
    EXPECT_EQ(block[0], int16_t(uint16_t(uint64_t(int64_t(int32_t(wrapped)) * 65535))));
    uint8_t plane[64];
    VJpegDcFill(INT32_MAX, plane, 8); // (product + 4) wraps to a negative value: black
    EXPECT_EQ(plane[0], 0);

    // Progressive: the DC predictor shifted by Al and AC values scaled by 2^Al keep their low 16 bits.
    VJpegProgHuffTable progDc;
    VJpegBuildProgHuffTable(&progDc, 0, VBuffer(counts, 16), VBuffer(&dcSymbol, 1));
    // The same stream is read again from its first bit, this time by the general reader. The
    // DC-first call needs only the code and its eleven value bits.
    VBitReader bits{VBuffer(stream.data(), int(stream.size()))};
    bits.SetBitOrder(0);
    // The sequential decode above has already changed the predictor, so it goes back to the top of
    // the range and the same wrapped sum applies.
    predictor = INT32_MAX;
    VJpegDecodeDcFirst(&bits, &progDc, 13, &predictor, block);
    // 0x07FE << 13 is 0xFFC000, whose low 16 bits are 0xC000, so the block receives -16384.
    EXPECT_EQ(block[0], int16_t(uint16_t(wrapped << 13)));
}

// Extend maps n raw bits to a signed value: below 2^(n-1), 2^n - 1 is subtracted. For n = 3, raw 3
// gives 3 - 7 = -4 while raw 4 stays 4. Size 0 gives 0 whatever the raw value, and size 16 returns
// the value unchanged.
TEST(VJpegHuffman, ExtendAndReadBits) {
    EXPECT_EQ(VJpegExtend(0, 1), -1);
    EXPECT_EQ(VJpegExtend(1, 1), 1);
    EXPECT_EQ(VJpegExtend(3, 3), -4);
    EXPECT_EQ(VJpegExtend(4, 3), 4);
    EXPECT_EQ(VJpegExtend(0, 15), -32767);
    EXPECT_EQ(VJpegExtend(12345, 16), 12345);
    EXPECT_EQ(VJpegExtend(5, 0), 0);
    // The bits are 1010 0101 0000 1111: the first three are 101, the next nine 0 0101 0000, and
    // the last four 1111 are filled out to 111100. Unlike the Huffman decoders, VJpegReadBits does
    // supply zeros past the end.
    const uint8_t data[] = {0xA5, 0x0F};
    VBitReader bits{VBuffer(data, 2)};
    bits.SetBitOrder(0);
    EXPECT_EQ(VJpegReadBits(&bits, 3), 5);
    EXPECT_EQ(VJpegReadBits(&bits, 9), 0x050);
    EXPECT_EQ(VJpegReadBits(&bits, 6), 0x3C); // four bits left, then zeros
    EXPECT_TRUE(bits.AtEnd());
}

TEST(VBitReader, OrdersLimitsAndFields) {
    const uint8_t data[] = {0xB4, 0x3C, 0x01};
    VBitReader reader{VBuffer(data, 3)};
    VBitField field{};
    // Order 3 (the default): bits from the least significant end, values assembled least significant first.
    ASSERT_TRUE(reader.PeekBits(4, &field));
    EXPECT_EQ(field.value, 0x4u);
    reader.SetBitOrder(0);
    // Reads at an explicit bit position and leaves the reader's own position alone, so the 24-bit
    // peek below still starts at bit 0. Bits 4 to 15 of 0xB4 0x3C are 0x43C.
    ASSERT_TRUE(reader.ReadBitsAt(4, 12, &field));
    EXPECT_EQ(field.value, 0x43Cu);
    EXPECT_EQ(field.start, 4);
    EXPECT_EQ(field.count, 12);
    reader.SetBitOrder(7); // ignored
    ASSERT_TRUE(reader.PeekBits(24, &field));
    EXPECT_EQ(field.value, 0xB43C01u);
    EXPECT_FALSE(reader.PeekBits(25, &field));
    EXPECT_FALSE(reader.ReadBitsAt(0, 33, &field));

    reader.Seek(20);
    // The limit is an absolute bit position, not a length: with the reader at 20, a limit of 22
    // leaves two bits, although the data has 24.
    reader.SetLimit(22);
    // Starts at a value no bit can have, so the check for 0 also proves that ReadBit wrote its
    // output.
    uint32_t bit = 9;
    EXPECT_EQ(reader.BitsLeft(), 2);
    EXPECT_FALSE(reader.ReadBitsAt(20, 3, &field));
    EXPECT_TRUE(reader.ReadBit(&bit));
    EXPECT_EQ(bit, 0u);
    EXPECT_TRUE(reader.ReadBit(&bit));
    EXPECT_EQ(bit, 0u);
    EXPECT_FALSE(reader.ReadBit(&bit));
    EXPECT_TRUE(reader.AtEnd());
    reader.Seek(0);
    // A skip that crosses the limit reports failure but still moves the reader, stopping it at the
    // limit.
    EXPECT_FALSE(reader.Skip(23));
    EXPECT_EQ(reader.Position(), 22);
    // After these two calls an out-of-range position and limit have both come down to 24, the bits
    // in three bytes. A negative seek below ends at 0.
    reader.Seek(1000);
    reader.SetLimit(1000);
    EXPECT_EQ(reader.Position(), 24);
    EXPECT_EQ(reader.BitsLeft(), 0);
    reader.Seek(-5);
    EXPECT_EQ(reader.Position(), 0);
}

// BitByBitField reads a field one bit at a time, the plain statement of the four orders: bytes read from the
// most significant end (orders 0, 1) or the least (2, 3), values assembled with the first bit highest (0, 2)
// or lowest (1, 3).
uint32_t BitByBitField(const Bytes &data, int order, int position, int n) {
    // Wider than the result, so a 32-bit field is shifted without nearing the edge of the type.
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        const int at = position + i;
        const int shift = order < 2 ? 7 - (at & 7) : (at & 7);
        const uint64_t bit = (data[at >> 3] >> shift) & 1u;
        value = (order == 0 || order == 2) ? value << 1 | bit : value | bit << i;
    }
    return static_cast<uint32_t>(value);
}

TEST(VBitReader, EveryOrderReadsEveryWidthAtEveryAlignmentAsBitByBit) {
    // 21 bytes: fields start past the last whole-word load of the reader's core and end on the last byte.
    std::mt19937 random(11);
    Bytes data(21);
    for (uint8_t &b : data)
        b = static_cast<uint8_t>(random());
    const VBuffer buffer(data.data(), static_cast<int>(data.size()));
    const int totalBits = static_cast<int>(data.size()) * 8;
    for (int order = 0; order < 4; ++order) {
        VBitReader reader{buffer};
        reader.SetBitOrder(order);
        for (int position = 0; position < totalBits; ++position) {
            // Width 0 is included and must succeed with the value 0; 32 is the widest field the
            // reader accepts.
            for (int n = 0; n <= 32; ++n) {
                VBitField field{};
                const bool fits = position + n <= totalBits;
                ASSERT_EQ(reader.ReadBitsAt(position, n, &field), fits)
                    << "order " << order << ", position " << position << ", width " << n;
                if (fits)
                    ASSERT_EQ(field.value, BitByBitField(data, order, position, n))
                        << "order " << order << ", position " << position << ", width " << n;
            }
        }
        // A limit inside the data stops fields that cross it, whatever the order.
        reader.SetLimit(totalBits - 5);
        VBitField field{};
        EXPECT_FALSE(reader.ReadBitsAt(totalBits - 20, 16, &field)) << order;
        ASSERT_TRUE(reader.ReadBitsAt(totalBits - 20, 15, &field)) << order;
        EXPECT_EQ(field.value, BitByBitField(data, order, totalBits - 20, 15)) << order;
    }
}

namespace {

// ReferenceIdct is the T.81 inverse DCT in double precision.
void ReferenceIdct(const int16_t *in, double *out) {
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u) {
                    const double cu = u == 0 ? std::sqrt(0.5) : 1, cv = v == 0 ? std::sqrt(0.5) : 1;
                    sum += cu * cv * in[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
                }
            }
            out[8 * y + x] = sum / 4;
        }
    }
}

// Uses the same scaling as ReferenceIdct, so the two undo each other up to floating-point error. A
// flat block of value s gives a DC of 8s and zeros elsewhere.
void ForwardDct(const double *in, double *out) {
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            const double cu = u == 0 ? std::sqrt(0.5) : 1, cv = v == 0 ? std::sqrt(0.5) : 1;
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x)
                    sum += in[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
            }
            out[8 * v + u] = cu * cv * sum / 4;
        }
    }
}

} // namespace

TEST(VJpegIdct, MeetsIeee1180AccuracyAgainstDoubleReference) {
    // Random sample blocks in [-L, H] (and negated), transformed forward in double precision, rounded and
    // clipped to 12 bits; blocks whose reference output leaves -128..127 are skipped, since the transform
    // limits its samples to 0..255 after the level shift.
    const int ranges[][2] = {{128, 127}, {5, 5}, {60, 60}};
    std::mt19937 random(1180);
    for (const auto &range : ranges) {
        // The second pass negates the samples, so {128, 127} becomes -127 to 128. An error that
        // leans one way with the sign would show in one of the passes.
        for (int sign = 1; sign >= -1; sign -= 2) {
            double sumError[64] = {}, sumSquare[64] = {};
            int peak = 0, blocks = 0;
            std::uniform_int_distribution<int> sample(-range[0], range[1]);
            // Only blocks that are kept advance the counter, so each average below is over exactly
            // 2000 blocks however many were skipped.
            while (blocks < 2000) {
                double spatial[64], coefficients[64], reference[64];
                for (double &s : spatial)
                    s = sign * sample(random);
                ForwardDct(spatial, coefficients);
                int16_t block[64];
                // The kernel and the reference must start from these same rounded coefficients.
                // Otherwise the rounding loss of the forward transform would be counted as an
                // error of the inverse.
                for (int i = 0; i < 64; ++i)
                    block[i] = int16_t(std::max(-2048.0, std::min(2047.0, std::round(coefficients[i]))));
                ReferenceIdct(block, reference);
                bool inside = true;
                for (double &r : reference) {
                    r = std::round(r);
                    inside = inside && r >= -128 && r <= 127;
                }
                if (!inside)
                    continue;
                // Works in place, replacing the coefficients with samples, so the reference has to
                // be computed before this call.
                VJpegIdct8x8Scalar(block);
                for (int i = 0; i < 64; ++i) {
                    // Subtracting 128 undoes the level shift. Both sides are whole numbers, so the
                    // cast to int for the peak loses nothing.
                    const double e = (block[i] - 128) - reference[i];
                    sumError[i] += e;
                    sumSquare[i] += e * e;
                    peak = std::max(peak, int(std::fabs(e)));
                }
                ++blocks;
            }
            double totalError = 0, totalSquare = 0;
            for (int i = 0; i < 64; ++i) {
                // Over 2000 blocks, with no error above 1, a mean square of 0.06 allows 120 wrong
                // samples at one position. The mean limit of 0.015 allows a surplus of 30 in one
                // direction.
                EXPECT_LE(sumSquare[i] / blocks, 0.06) << "position " << i << " range " << range[0];
                EXPECT_LE(std::fabs(sumError[i] / blocks), 0.015)
                    << "position " << i << " range " << range[0];
                totalError += sumError[i];
                totalSquare += sumSquare[i];
            }
            EXPECT_LE(peak, 1) << range[0];
            // The limits over all positions are tighter than those for one: 0.02 over 128000
            // samples allows 2560 that are off by one, and 0.0015 a one-sided surplus of 192.
            EXPECT_LE(totalSquare / (64.0 * blocks), 0.02) << range[0];
            EXPECT_LE(std::fabs(totalError / (64.0 * blocks)), 0.0015) << range[0];
        }
    }
}

// Demands bit-for-bit equality for any input, not just for what a real encoder would write. Sums
// that wrap or saturate must therefore do so identically in both forms, and a change to one needs
// the same change in the other.
TEST(VJpegIdct, VectorFormMatchesScalarTwin) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 20000; ++trial) {
        int16_t block[64], twin[64];
        const int kind = trial % 4;
        for (int16_t &c : block) {
            if (kind == 0)
                c = int16_t(int(random() % 2048) - 1024);
            else if (kind == 1)
                c = int16_t(random()); // anything, wrapping sums included
            else if (kind == 2)
                c = (random() & 1) ? 32767 : -32768; // saturated
            else
                c = (random() % 5 == 0) ? int16_t(int(random() % 200) - 100) : 0; // sparse, as real blocks
        }
        std::memcpy(twin, block, sizeof(block));
        uint8_t plane[8 * 16];
        int16_t planeCopy[64];
        // The 8x8 call overwrites `block` with samples, so the direct-to-plane form needs its own
        // copy of the coefficients.
        std::memcpy(planeCopy, block, sizeof(block));
        VJpegIdct8x8(block);
        VJpegIdct8x8Scalar(twin);
        ASSERT_EQ(0, std::memcmp(block, twin, sizeof(block))) << "trial " << trial;
        VJpegIdctToPlane(planeCopy, plane, 16);
        // The plane's rows are 16 bytes apart while the block is 8 wide, so a kernel that ignored
        // the stride would fail here from the second row on.
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(plane[(i / 8) * 16 + i % 8], twin[i]) << "trial " << trial;
        for (int16_t s : twin)
            ASSERT_TRUE(s >= 0 && s <= 255);
    }
}

TEST(VJpegIdct, DcOnlyBlockMatchesFlatFill) {
    // Samples are dc / 8 + 128, so this span runs from -896 to 1152 and saturates at both ends.
    // The step of 7 shares no factor with 8, so every remainder of the division, and with it every
    // rounding case, occurs.
    for (int dc = -1024 * 8; dc <= 1024 * 8; dc += 7) {
        int16_t block[64] = {};
        block[0] = int16_t(dc);
        VJpegIdct8x8(block);
        uint8_t plane[64];
        VJpegDcFill(dc, plane, 8);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(block[i], block[0]) << dc;
            // The flat fill rounds once and the full transform in stages, so the two may differ by
            // one level, but not more.
            ASSERT_LE(std::abs(int(plane[i]) - block[i]), 1) << dc;
        }
        const int expected = std::max(0, std::min(255, int(std::lround(dc / 8.0 + 128))));
        ASSERT_LE(std::abs(block[0] - expected), 1) << dc;
    }
}

TEST(VJpegColor, RowConverterVectorMatchesScalarForEveryWidth) {
    std::mt19937 random(3);
    // Widths 1 to 40 cover rows shorter than a vector as well as many lengths of remainder after
    // whole vectors.
    for (int width = 1; width <= 40; ++width) {
        for (bool halve : {false, true}) {
            // The inputs have eight spare bytes past the row, while the outputs are exactly width
            // * 4 bytes long.
            std::vector<uint8_t> y(size_t(width) + 8), cb(size_t(width) + 8), cr(size_t(width) + 8);
            for (size_t i = 0; i < y.size(); ++i)
                y[i] = uint8_t(random()), cb[i] = uint8_t(random()), cr[i] = uint8_t(random());
            cb[0] = 0, cr[0] = 255, y[0] = 255; // saturating corners
            std::vector<uint8_t> vector(size_t(width) * 4), scalar(size_t(width) * 4);
            VJpegYccRowToRgba(y.data(), cb.data(), cr.data(), vector.data(), width, halve);
            VJpegYccRowToRgbaScalar(y.data(), cb.data(), cr.data(), scalar.data(), width, halve);
            ASSERT_EQ(vector, scalar) << "width " << width << " halve " << halve;
        }
    }
}

TEST(VJpegColor, RgbAndCmykRowsVectorMatchesScalarAndRoundToNearest) {
    std::mt19937 random(4);
    for (int width = 1; width <= 40; ++width) {
        const size_t n = size_t(width);
        std::vector<uint8_t> c(n), m(n), y(n), k(n);
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = uint8_t(random()), m[i] = uint8_t(random()), y[i] = uint8_t(random()),
            k[i] = uint8_t(random());
        c[0] = 255, k[0] = 255, m[0] = 0; // the extremes of the product
        std::vector<uint8_t> vector(size_t(width) * 4), scalar(size_t(width) * 4);
        VJpegRgbRowToRgba(c.data(), m.data(), y.data(), vector.data(), width);
        VJpegRgbRowToRgbaScalar(c.data(), m.data(), y.data(), scalar.data(), width);
        ASSERT_EQ(vector, scalar) << "RGB width " << width;
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(Bytes(&scalar[size_t(x) * 4], &scalar[size_t(x) * 4 + 4]),
                      (Bytes{c[size_t(x)], m[size_t(x)], y[size_t(x)], 255}));
        for (bool inverted : {false, true}) {
            VJpegCmykRowToRgba(c.data(), m.data(), y.data(), k.data(), vector.data(), width, inverted);
            VJpegCmykRowToRgbaScalar(c.data(), m.data(), y.data(), k.data(), scalar.data(), width, inverted);
            ASSERT_EQ(vector, scalar) << "CMYK width " << width << " inverted " << inverted;
            for (int x = 0; x < width; ++x) {
                // Red is ink × light / 255. Inverted samples already hold the light that remains,
                // so they are used as they are; the others are first subtracted from 255. With c
                // and k both 255, inverted gives 255 and plain gives 0.
                const double light = inverted ? k[size_t(x)] : 255 - k[size_t(x)];
                const double ink = inverted ? c[size_t(x)] : 255 - c[size_t(x)];
                // Only red is checked against the formula here; green and blue are covered by the
                // comparison with the vector form.
                ASSERT_EQ(scalar[size_t(x) * 4], uint8_t(std::lround(ink * light / 255.0))) << x;
                ASSERT_EQ(scalar[size_t(x) * 4 + 3], 255);
            }
        }
    }
    // Every product of two samples rounds to nearest (no product lands on a half).
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const uint8_t one = uint8_t(a), other = uint8_t(b);
            uint8_t rgba[4];
            VJpegCmykRowToRgbaScalar(&one, &one, &one, &other, rgba, 1, true);
            ASSERT_EQ(rgba[0], uint8_t(std::lround(a * b / 255.0))) << a << " x " << b;
        }
    }
}

TEST(VJpegColor, AdobeTransformAndComponentIdsChooseTheModel) {
    // Builds the marker's 12-byte payload; the transform is its last byte, at index 11.
    auto adobe = [](uint8_t transform) {
        const uint8_t payload[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
        return VBuffer(payload, 12);
    };
    const VBuffer none0 = adobe(0), one = adobe(1), two = adobe(2), seven = adobe(7);
    const uint8_t numbered[4] = {1, 2, 3, 4}, rgb[4] = {'R', 'G', 'B', 0}, cmyk[4] = {'C', 'M', 'Y', 'K'};
    // A marker outranks the component ids: R, G, B ids mean RGB only without one, and transform 1
    // turns them into YCC. An unknown transform such as 7 counts as YCC for three components. With
    // four, a marker holding 0 means inverted CMYK, and no marker means plain CMYK. One component
    // is grey in either case.
    const struct {
        int count;
        const uint8_t *ids;
        const VBuffer *adobe;
        VJpegColorModel model;
    } cases[] = {
        {1, numbered, nullptr, VJpegColorModel::kGrey},    {1, numbered, &one, VJpegColorModel::kGrey},
        {3, numbered, nullptr, VJpegColorModel::kYcc},     {3, rgb, nullptr, VJpegColorModel::kRgb},
        {3, numbered, &none0, VJpegColorModel::kRgb},      {3, rgb, &one, VJpegColorModel::kYcc},
        {3, numbered, &seven, VJpegColorModel::kYcc},      {4, cmyk, nullptr, VJpegColorModel::kCmyk},
        {4, cmyk, &none0, VJpegColorModel::kInvertedCmyk}, {4, numbered, &two, VJpegColorModel::kYcck},
        {4, numbered, &one, VJpegColorModel::kYcck},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(VJpegChooseColorModel(c.count, c.ids, c.adobe)), int(c.model))
            << c.count << " components, transform " << (c.adobe ? int(c.adobe->Data()[11]) : -1);
}

TEST(VJpegColor, ExtremesSaturateInBothConverters) {
    uint8_t rgba[4];
    const uint8_t white = 255, black = 0, top = 255, bottom = 0, mid = 128;
    VJpegYccRowToRgbaScalar(&white, &mid, &top, rgba, 1, false);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[3], 255);
    // The packed form keeps red in the low byte and blue in bits 16 to 23. Its top byte stays 0,
    // as the grey value 0x808080 below shows, whereas the row converter writes 255 as alpha.
    EXPECT_EQ(VJpegYccToRgb(255, 128, 255) & 0xFF, 255u);
    VJpegYccRowToRgbaScalar(&black, &bottom, &mid, rgba, 1, false);
    EXPECT_EQ(rgba[2], 0);
    EXPECT_EQ((VJpegYccToRgb(0, 0, 128) >> 16) & 0xFF, 0u);
    EXPECT_EQ(VJpegYccToRgb(128, 128, 128), 0x808080u);

    // The range-limit table around its base: zeros below, identity, 255 up to 639, zeros to 1023, then
    // 0..127 again.
    const uint8_t *limit = VJpegRangeLimit();
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit[-256], 0);
    EXPECT_EQ(limit[-1], 0);
    EXPECT_EQ(limit[77], 77);
    EXPECT_EQ(limit[639], 255);
    EXPECT_EQ(limit[640], 0);
    EXPECT_EQ(limit[1023], 0);
    EXPECT_EQ(limit[1151], 127);
}

TEST(VJpegColor, TablesAreBuiltOnceForEveryThread) {
    std::vector<const VJpegYccTables *> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed. The results are read after the joins.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = VJpegBuildYccTables(); });
    for (std::thread &t : threads)
        t.join();
    for (const VJpegYccTables *tables : seen)
        EXPECT_EQ(tables, seen[0]);
    ASSERT_NE(seen[0], nullptr);
    // Index 255 stands for a chroma offset of 127: 91881 × 127 + 32768 is 11701655, and shifting
    // by 16 leaves 178.
    EXPECT_EQ(seen[0]->crToR[255], (91881 * 127 + 32768) >> 16);
    // Index 0 is the offset -128. This entry is stored unshifted and includes the rounding half
    // 32768, which gives 2919680; code that adds to it must not add the half again.
    EXPECT_EQ(seen[0]->cbToG[0], 32768 + 22554 * 128);
}
