// Tests of the shared cryptographic base: overlap rules, constant-time helpers, wiping and the secure random
// source (with failing and repeating sources fed in through the test seam).
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBaseInternal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Pins down the argument rules and results of the shared helpers, mostly with hand-computed
// expectations at the edges: null pointers, zero and negative lengths, single differing bytes,
// adjacent ranges. The random source tests replace the system source with scripted functions,
// which count their calls in a shared counter. That counter must be set to zero before each
// scripted call, because one script also chooses its output by it.
TEST(VCryptoBase, OverlapRulesSeparateInPlaceFromPartialOverlap) {
    uint8_t buffer[64];
    uint8_t *p = buffer;
    // Identical ranges count as overlapping but not as partially overlapping, which is what lets a
    // caller work in place.
    EXPECT_FALSE(VMemOverlapPartial(p, p, 16));
    EXPECT_TRUE(VMemOverlap(p, 16, p, 16));
    EXPECT_FALSE(VMemOverlap(p, 16, p + 16, 16));
    // Bytes 0 to 16 and 16 to 31 share only byte 16; with a length of 16 the ranges merely touch.
    EXPECT_TRUE(VMemOverlap(p, 17, p + 16, 16));
    EXPECT_TRUE(VMemOverlap(p + 16, 16, p, 17));
    EXPECT_FALSE(VMemOverlap(p + 16, 16, p, 16));
    EXPECT_FALSE(VMemOverlap(nullptr, 16, p, 16));
    EXPECT_FALSE(VMemOverlap(p, 0, p, 16));
    EXPECT_TRUE(VMemOverlapPartial(p, p + 1, 16));
    EXPECT_TRUE(VMemOverlapPartial(p + 15, p, 16));
    EXPECT_FALSE(VMemOverlapPartial(p + 16, p, 16));
    EXPECT_FALSE(VMemOverlapPartial(p, p + 1, 0));
    EXPECT_FALSE(VMemOverlapPartial(nullptr, p, 16));
}

TEST(VCryptoBase, ConstTimeEqualAndIsZeroFollowTheirArgumentRules) {
    uint8_t a[16] = {}, b[16] = {};
    EXPECT_EQ(VConstTimeEqual(nullptr, nullptr, 0), 1);
    EXPECT_EQ(VConstTimeEqual(a, b, -1), 0);
    // Null is accepted only with length zero, where two empty ranges compare equal; with a
    // positive length the answer is 0.
    EXPECT_EQ(VConstTimeEqual(nullptr, b, 1), 0);
    EXPECT_EQ(VConstTimeEqual(a, b, 16), 1);
    b[15] = 0x01;
    EXPECT_EQ(VConstTimeEqual(a, b, 16), 0);
    EXPECT_EQ(VConstTimeEqual(a, b, 15), 1);
    // Every position of a difference in a buffer longer than one word is seen, in the word loop and the tail.
    std::vector<uint8_t> x(37, 0x5A), y(37, 0x5A);
    for (size_t i = 0; i < x.size(); i++) {
        y[i] ^= 0x80;
        EXPECT_EQ(VConstTimeEqual(x.data(), y.data(), 37), 0) << i;
        // The second XOR restores the byte, so each round has exactly one difference. The 37 bytes
        // are four 8-byte words and a tail of five.
        y[i] ^= 0x80;
    }
    std::vector<uint8_t> zeros(33, 0);
    EXPECT_EQ(VConstTimeIsZero(zeros.data(), 33), 1);
    for (size_t i = 0; i < zeros.size(); i++) {
        zeros[i] = 0x80;
        EXPECT_EQ(VConstTimeIsZero(zeros.data(), 33), 0) << i;
        zeros[i] = 0;
    }
    EXPECT_EQ(VConstTimeIsZero(nullptr, 0), 1);
    EXPECT_EQ(VConstTimeIsZero(nullptr, 1), 0);
    EXPECT_EQ(VConstTimeIsZero(zeros.data(), -1), 0);
}

TEST(VCryptoBase, ConstTimeLessComparesBigEndianNumbers) {
    struct Case {
        std::vector<uint8_t> a, b;
        uint8_t less;
    } cases[] = {
        {{0x00, 0xFF}, {0x01, 0x00}, 1},
        {{0x01, 0x00}, {0x00, 0xFF}, 0},
        {{0x12, 0x34}, {0x12, 0x34}, 0},
        {{0xFF}, {0x00}, 0},
        {{0x00}, {0xFF}, 1},
        {{0x7F, 0xFF, 0xFF}, {0x80, 0, 0}, 1},
    };
    // The first byte is the most significant: 0x00FF (255) is less than 0x0100 (256), although its
    // last byte is larger. Equal numbers give 0, since the comparison is strict.
    for (const auto &c : cases)
        EXPECT_EQ(VConstTimeLess(c.a.data(), c.b.data(), static_cast<int>(c.a.size())), c.less);
    uint8_t one = 1;
    EXPECT_EQ(VConstTimeLess(&one, &one, 0), 0);
    EXPECT_EQ(VConstTimeLess(nullptr, &one, 1), 0);
}

TEST(VCryptoBase, ConstTimeSelectPicksBytesUnderMasks) {
    std::vector<uint8_t> a(19), b(19), out(19);
    // The first input runs from 1 to 19 and the second from 0xF0 down to 0xDE, so they differ at
    // every position and one wrongly picked byte shows.
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = static_cast<uint8_t>(i + 1);
        b[i] = static_cast<uint8_t>(0xF0 - i);
    }
    // Any nonzero flag must select the first input. 2 and 0x80 have a clear lowest bit, so a mask
    // built from that bit alone would fail here.
    for (uint8_t flag : {1, 2, 0x80, 0xFF}) {
        VConstTimeSelect(flag, a.data(), b.data(), out.data(), 19);
        EXPECT_EQ(out, a) << int(flag);
    }
    VConstTimeSelect(0, a.data(), b.data(), out.data(), 19);
    EXPECT_EQ(out, b);
    // A null input clears the output even though the flag selects the other, valid one.
    VConstTimeSelect(1, a.data(), nullptr, out.data(), 19);
    EXPECT_EQ(out, std::vector<uint8_t>(19, 0));
    // out may be one of the inputs.
    std::vector<uint8_t> inPlace = a;
    VConstTimeSelect(0, inPlace.data(), b.data(), inPlace.data(), 19);
    EXPECT_EQ(inPlace, b);
    // Length zero writes nothing, so the zeros from the call with the null input remain.
    VConstTimeSelect(1, a.data(), b.data(), out.data(), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(19, 0));
}

TEST(VCryptoBase, SecureZeroClearsUnalignedRanges) {
    // The eight offsets cover every position relative to an 8-byte boundary. The furthest range
    // ends at 7 + 31 = 38, so untouched bytes always follow it in the 48-byte buffer and reveal a
    // write past the end.
    for (size_t offset = 0; offset < 8; offset++) {
        for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(31)}) {
            std::vector<uint8_t> buffer(48, 0xAA);
            VSecureZero(buffer.data() + offset, length);
            for (size_t i = 0; i < buffer.size(); i++) {
                bool inside = i >= offset && i < offset + length;
                EXPECT_EQ(buffer[i], inside ? 0 : 0xAA) << offset << " " << length << " " << i;
            }
        }
    }
    VSecureZero(nullptr, 16);
}

TEST(VCryptoBase, ValueBarriersReturnTheirValue) {
    EXPECT_EQ(VValueBarrier(0xFFFFFFFFFFFFFFFFULL), 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(VValueBarrier32(0x80000001u), 0x80000001u);
}

TEST(VCryptoBase, AllBytesEqualStartsAtThirtyTwoBytes) {
    std::vector<uint8_t> same(40, 0x33);
    EXPECT_FALSE(VAllBytesEqual(same.data(), 31));
    EXPECT_TRUE(VAllBytesEqual(same.data(), 32));
    // Only the last byte differs, so the check has to read all 40 bytes.
    same[39] = 0x34;
    EXPECT_FALSE(VAllBytesEqual(same.data(), 40));
}

// Scripted random sources for the seam.
int gDraws = 0;
bool ConstantSource(void *buffer, int count) {
    gDraws++;
    memset(buffer, 0x42, static_cast<size_t>(count));
    return true;
}
// Fills the buffer before reporting failure, so a caller that forgets to wipe would leave 0x17
// bytes behind.
bool FailingSource(void *buffer, int count) {
    gDraws++;
    memset(buffer, 0x17, static_cast<size_t>(count));
    return false;
}
// The first draw after a counter reset repeats 0x42; later draws write each byte's own index, so
// the two can be told apart.
bool ConstantThenRandomSource(void *buffer, int count) {
    gDraws++;
    for (int i = 0; i < count; i++)
        static_cast<uint8_t *>(buffer)[i] = static_cast<uint8_t>(gDraws == 1 ? 0x42 : i);
    return true;
}

// Removes the scripted source when the scope ends, including on the early return of a failed
// ASSERT, so that later tests do not draw from it.
struct RandomSourceGuard {
    ~RandomSourceGuard() { VSecureRandomSetSourceForTesting(nullptr); }
};

TEST(VCryptoBase, SecureRandomRefusesBadLengthsWithoutTouchingTheBuffer) {
    uint8_t buffer[8];
    memset(buffer, 0xAB, sizeof buffer);
    EXPECT_FALSE(VSecureRandom(buffer, 0));
    EXPECT_FALSE(VSecureRandom(buffer, -1));
    EXPECT_FALSE(VSecureRandom(buffer, kVSecureRandomMaxLength + 1));
    EXPECT_FALSE(VSecureRandom(nullptr, 8));
    for (uint8_t b : buffer)
        EXPECT_EQ(b, 0xAB);
}

TEST(VCryptoBase, SecureRandomFillsFromTheSystemSource) {
    std::vector<uint8_t> a(64, 0), b(64, 0);
    ASSERT_TRUE(VSecureRandom(a.data(), 64));
    ASSERT_TRUE(VSecureRandom(b.data(), 64));
    // Two honest 64-byte draws coincide with probability 2^-512, so equality means the source is
    // not delivering random bytes.
    EXPECT_NE(a, b);
    EXPECT_FALSE(VConstTimeIsZero(a.data(), 64));
}

TEST(VCryptoBase, SecureRandomWipesOnFailureAndOnRepeatedBytes) {
    RandomSourceGuard guard;
    std::vector<uint8_t> buffer(32, 0xEE);

    VSecureRandomSetSourceForTesting(FailingSource);
    gDraws = 0;
    EXPECT_FALSE(VSecureRandom(buffer.data(), 32));
    EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0));

    VSecureRandomSetSourceForTesting(ConstantSource);
    gDraws = 0;
    EXPECT_FALSE(VSecureRandom(buffer.data(), 32));
    // The first repeated result causes one more draw; when that repeats too, the call gives up
    // instead of looping.
    EXPECT_EQ(gDraws, 2);
    EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0));

    // Below 32 bytes a repeated byte is never questioned.
    gDraws = 0;
    EXPECT_TRUE(VSecureRandom(buffer.data(), 31));
    EXPECT_EQ(gDraws, 1);

    // One repeated result is drawn again and the second draw is kept.
    VSecureRandomSetSourceForTesting(ConstantThenRandomSource);
    gDraws = 0;
    ASSERT_TRUE(VSecureRandom(buffer.data(), 32));
    EXPECT_EQ(gDraws, 2);
    // Index 5 holds 5 only if the second draw was kept; the first would have left 0x42.
    EXPECT_EQ(buffer[5], 5);
}

} // namespace
