// The symbol decoder's edge cases and the vector CDF adaptation against its scalar twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "velora/VClasses/Image/Av1/VAv1CdfContext.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoder.h"
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoderInternal.h"

namespace {

// Exercises the symbol decoder from its arithmetic helpers up to its coded reads. The CDF tests
// pass plain arrays laid out as N rising values ending at 32768, then an adaptation counter, and
// the update rewrites such an array in place. Tests of coded reads call Init on a small tile
// first, since it loads the opening bits and sets the range. Random tiles and CDFs come from fixed
// seeds, so a failure repeats on the next run.
TEST(VAv1SymbolDecoderTest, FloorLog2) {
    const struct {
        uint32_t x;
        int log2;
    } cases[] = {{0, 0},      {1, 0},      {2, 1},           {255, 7},         {256, 8},
                 {65535, 15}, {65536, 16}, {0x00FFFFFF, 23}, {0x01000000, 24}, {0xFFFFFFFF, 31}};
    for (const auto &c : cases)
        EXPECT_EQ(VAv1FloorLog2(c.x), c.log2) << c.x;
}

TEST(VAv1SymbolDecoderTest, OneByteTileAndTheOverreadBound) {
    const uint8_t tile[1] = {0x5A};
    VAv1SymbolDecoder d;
    d.Init(tile, 1, 0);
    // SymbolMaxBits starts at the tile's bits less the 15 bits loaded: 8 * 1 - 15 = -7.
    EXPECT_EQ(d.SymbolMaxBits, -7);
    EXPECT_EQ(d.SymbolRange, 32768);
    // The single byte fills the top 8 of the 15 bits and zeros fill the lower 7. The value is kept
    // inverted: 0x5A << 7 is 11520, and 32767 ^ 11520 is 21247.
    EXPECT_EQ(d.SymbolValue, 32767 ^ (0x5A << 7));
    // Reading on takes zeros past the byte and counts SymbolMaxBits down by the renormalised bits.
    int64_t last = d.SymbolMaxBits;
    for (int i = 0; i < 20; ++i) {
        d.ReadBool();
        EXPECT_LT(d.SymbolMaxBits, last);
        last = d.SymbolMaxBits;
    }
    // Twenty drops of at least one bit each take the count from -7 to -27 or lower, so reading
    // goes on past -14 without stopping.
    EXPECT_LT(d.SymbolMaxBits, -14);
}

TEST(VAv1SymbolDecoderTest, TakeBitsRefillsAcrossWordsAndPadsWithZeros) {
    uint8_t bytes[11];
    for (int i = 0; i < 11; ++i)
        bytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
    VAv1SymbolDecoder d;
    // The read position is set by hand instead of through Init, which would already consume the
    // first bits. Eleven bytes are no multiple of 4 or 8, so the last refill has to cope with a
    // partial word.
    d.cursor = bytes;
    d.end = bytes + 11;
    int taken = 0;
    // Read all 88 bits in uneven pieces, then a few more that must be zero.
    const int pieces[] = {3, 15, 7, 1, 12, 15, 15, 9, 11};
    for (int n : pieces) {
        const uint32_t value = d.TakeBits(n);
        for (int b = n - 1; b >= 0; --b, ++taken) {
            const int bit = (value >> b) & 1;
            // Bits come out most significant first. For taken = 10 this looks at byte 1 (0x22)
            // shifted right by 5, which gives 1.
            const int expected = (bytes[taken / 8] >> (7 - taken % 8)) & 1;
            ASSERT_EQ(bit, expected) << "bit " << taken;
        }
    }
    EXPECT_EQ(taken, 88);
    EXPECT_EQ(d.TakeBits(15), 0u);
    EXPECT_EQ(d.TakeBits(0), 0u);
}

TEST(VAv1SymbolDecoderTest, AdaptationRatesAndCounter) {
    // N = 2 at counter 0 adapts with rate 4; N = 4 with rate 5; a counter of 32 stays 32 and adds 2.
    uint16_t two[3] = {16384, 32768, 0};
    VAv1UpdateCdf(two, 1, 2);
    EXPECT_EQ(two[0], 16384 - (16384 >> 4)); // values before the symbol fall
    EXPECT_EQ(two[2], 1);
    // The rate here is 7: 5 for N = 4 plus 2 for the full counter. With symbol 2, entries 0 and 1
    // fall to 7938 and 15875, while entry 2 rises by 8768 >> 7 = 68 to 24068. The closing 32768
    // must not move.
    uint16_t four[5] = {8000, 16000, 24000, 32768, 32};
    VAv1UpdateCdf(four, 2, 4);
    EXPECT_EQ(four[0], 8000 - (8000 >> 7));
    EXPECT_EQ(four[1], 16000 - (16000 >> 7));
    EXPECT_EQ(four[2], 24000 + ((32768 - 24000) >> 7));
    EXPECT_EQ(four[3], 32768);
    EXPECT_EQ(four[4], 32);
    // A counter of 16 is past the first threshold and adds 1 to the rate of 4 for N = 2. Symbol 0
    // makes entry 0 rise by 16384 >> 5 = 512.
    uint16_t counted[3] = {16384, 32768, 16};
    VAv1UpdateCdf(counted, 0, 2);
    EXPECT_EQ(counted[0], 16384 + (16384 >> 5));
}

TEST(VAv1SymbolDecoderTest, VectorUpdateEqualsScalarOnRandomCdfs) {
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        // N runs from 2 to 16, so the largest CDF with its counter fills the 17 elements.
        const int n = 2 + static_cast<int>(random() % 15);
        uint16_t cdf[17];
        // A strictly rising CDF ending at 32768, then a counter of 0 to 32.
        uint32_t points[16];
        for (int i = 0; i < n - 1; ++i)
            points[i] = 1 + random() % 32767;
        std::sort(points, points + n - 1);
        for (int i = 0; i < n - 1; ++i)
            cdf[i] = static_cast<uint16_t>(points[i]);
        cdf[n - 1] = 32768;
        cdf[n] = static_cast<uint16_t>(random() % 33);
        uint16_t scalar[17];
        std::memcpy(scalar, cdf, sizeof(cdf));
        const int symbol = static_cast<int>(random() % n);
        VAv1UpdateCdf(cdf, symbol, n);
        VAv1UpdateCdfScalar(scalar, symbol, n);
        // Elements after the counter are not set for smaller N, so the comparison stops at n + 1
        // values.
        ASSERT_EQ(std::memcmp(cdf, scalar, (n + 1) * sizeof(uint16_t)), 0)
            << "n " << n << " symbol " << symbol;
    }
}

TEST(VAv1SymbolDecoderTest, ReadSymbolAdaptsUnlessDisabled) {
    uint8_t tile[64];
    std::mt19937 random(3);
    for (uint8_t &b : tile)
        b = static_cast<uint8_t>(random());
    VAv1CdfContext *adapting = new VAv1CdfContext;
    VAv1CdfContext *fixed = new VAv1CdfContext;
    VAv1CdfContext::LoadDefaults(adapting, 0);
    VAv1CdfContext::LoadDefaults(fixed, 0);
    VAv1SymbolDecoder a, b;
    a.Init(tile, 64, 0);
    b.Init(tile, 64, 1);
    // Both decoders read the same bytes and start from equal tables; they differ in the last
    // argument of Init. Forty reads are enough to take the counter beyond its limit.
    for (int i = 0; i < 40; ++i) {
        a.ReadSymbol(adapting->IntraFrameYModeCdf[0][0], INTRA_MODES);
        b.ReadSymbol(fixed->IntraFrameYModeCdf[0][0], INTRA_MODES);
    }
    VAv1CdfContext defaults;
    VAv1CdfContext::LoadDefaults(&defaults, 0);
    EXPECT_EQ(std::memcmp(fixed, &defaults, sizeof(defaults)), 0) << "disable_cdf_update keeps the defaults";
    EXPECT_NE(std::memcmp(adapting, &defaults, sizeof(defaults)), 0);
    // The element after the INTRA_MODES values is the counter, which stops at 32 despite 40 reads.
    EXPECT_EQ(adapting->IntraFrameYModeCdf[0][0][INTRA_MODES], 32);
    delete adapting;
    delete fixed;
}

TEST(VAv1SymbolDecoderTest, BoolLiteralAndNsAgreeWithReadSymbol) {
    uint8_t tile[32];
    std::mt19937 random(11);
    for (uint8_t &b : tile)
        b = static_cast<uint8_t>(random());
    VAv1SymbolDecoder a, b;
    a.Init(tile, 32, 0);
    b.Init(tile, 32, 0);
    for (int i = 0; i < 100; ++i) {
        // The array is rebuilt on each pass, so every read starts from the even split whatever the
        // previous call did to it. Both decoders must also consume the same bits, or later results
        // would drift apart.
        uint16_t half[3] = {16384, 32768, 0};
        // read_bool is read_symbol over the fixed CDF {16384, 32768}.
        ASSERT_EQ(a.ReadBool(), b.ReadSymbol(half, 2, false)) << i;
    }
    VAv1SymbolDecoder c;
    c.Init(tile, 32, 0);
    const int64_t before = c.SymbolMaxBits;
    EXPECT_EQ(c.ReadNs(1), 0u);
    EXPECT_EQ(c.ReadNs(0), 0u);
    EXPECT_EQ(c.SymbolMaxBits, before) << "NS(1) reads nothing";
    for (int i = 0; i < 50; ++i) {
        // NS(5) takes two bits for 0 to 2; a first value of 3 takes one more bit and becomes 3 or
        // 4, so 5 cannot occur.
        EXPECT_LT(c.ReadNs(5), 5u);
        // The reference 200 lies outside the range -96 to 95, yet the decoded value must still
        // land inside it. The upper limit 96 is exclusive.
        const int v = c.ReadSignedSubexpWithRef(-96, 96, 4, 200);
        EXPECT_GE(v, -96);
        EXPECT_LT(v, 96);
    }
}

} // namespace
