// The bit-reader cores against a bit-at-a-time reading of the same bytes: runs of mixed widths through the
// word-at-a-time refills and the byte-at-a-time tails, bit positions kept across both, and fields read at
// every position and width.
#include "velora/VClasses/Base/VBitCore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// NaiveLsb and NaiveMsb read |n| bits at bit |at| one bit at a time: the next bit lowest for the first, the
// first bit highest for the second.
uint32_t NaiveLsb(const std::vector<uint8_t> &bytes, int64_t at, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value |= static_cast<uint32_t>((bytes[(at + i) >> 3] >> ((at + i) & 7)) & 1) << i;
    return value;
}
uint32_t NaiveMsb(const std::vector<uint8_t> &bytes, int64_t at, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value = value << 1 | ((bytes[(at + i) >> 3] >> (7 - ((at + i) & 7))) & 1);
    return value;
}

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x2545F491;
    for (uint8_t &b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Widths that cross byte and word boundaries in every phase, including 0 and 32.
const int kWidths[] = {1, 7, 32, 3, 0, 13, 17, 31, 8, 5, 24, 2, 9, 16, 29};

TEST(VBitCore, LeastSignificantFirstReadsEveryBitOnceToTheEnd) {
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 23u, 64u}) {
        const std::vector<uint8_t> bytes = Pattern(size);
        VLsbBitCore c = VLsbBitCoreInit(bytes.data(), static_cast<int64_t>(size));
        int64_t at = 0;
        for (int step = 0; at < static_cast<int64_t>(size) * 8; ++step) {
            int n = kWidths[step % (sizeof kWidths / sizeof kWidths[0])];
            if (at + n > static_cast<int64_t>(size) * 8)
                n = static_cast<int>(static_cast<int64_t>(size) * 8 - at);
            if (c.bits < n)
                VLsbBitCoreRefill(&c);
            ASSERT_GE(c.bits, n) << size << " at " << at;
            ASSERT_EQ(VLsbBitCorePeek(&c, n), NaiveLsb(bytes, at, n)) << size << " at " << at;
            VLsbBitCoreDrop(&c, n);
            at += n;
            ASSERT_EQ(VLsbBitCorePosition(&c), at);
        }
        // At the end nothing is left and the accumulator reads as zeros.
        VLsbBitCoreRefill(&c);
        EXPECT_EQ(c.bits, 0);
        EXPECT_EQ(c.acc, 0u);
    }
}

TEST(VBitCore, LeastSignificantFirstSeekStartsMidByte) {
    const std::vector<uint8_t> bytes = Pattern(20);
    for (int64_t start : {0, 3, 8, 13, 150, 160}) {
        VLsbBitCore c = VLsbBitCoreInit(bytes.data(), 20);
        VLsbBitCoreSeek(&c, start);
        EXPECT_EQ(VLsbBitCorePosition(&c), start);
        const int n = start + 32 <= 160 ? 32 : static_cast<int>(160 - start);
        VLsbBitCoreRefill(&c);
        ASSERT_GE(c.bits, n);
        EXPECT_EQ(VLsbBitCorePeek(&c, n), NaiveLsb(bytes, start, n)) << start;
    }
}

TEST(VBitCore, MostSignificantFirstReadsEveryBitOnceToTheEnd) {
    for (size_t size : {0u, 1u, 3u, 4u, 5u, 23u, 64u}) {
        const std::vector<uint8_t> bytes = Pattern(size);
        VMsbBitCore c{bytes.data(), bytes.data() + size, 0, 0};
        int64_t at = 0;
        for (int step = 0; at < static_cast<int64_t>(size) * 8; ++step) {
            int n = kWidths[step % (sizeof kWidths / sizeof kWidths[0])];
            if (at + n > static_cast<int64_t>(size) * 8)
                n = static_cast<int>(static_cast<int64_t>(size) * 8 - at);
            if (c.count < n)
                VMsbBitCoreRefill(&c);
            ASSERT_GE(c.count, n) << size << " at " << at;
            ASSERT_EQ(VMsbBitCorePeek(&c, n), NaiveMsb(bytes, at, n)) << size << " at " << at;
            VMsbBitCoreDrop(&c, n);
            at += n;
        }
        VMsbBitCoreRefill(&c);
        EXPECT_EQ(c.count, 0);
    }
}

TEST(VBitCore, MostSignificantFieldAtEveryPositionAndWidth) {
    const std::vector<uint8_t> bytes = Pattern(9);
    for (int64_t at = 0; at < 72; ++at) {
        for (int n = 0; n <= 32 && at + n <= 72; ++n)
            ASSERT_EQ(VMsbBitsAt(bytes.data(), at, n), NaiveMsb(bytes, at, n)) << at << " " << n;
    }
}

TEST(VBitCoreDeathTest, ConsumingMoreThanIsBufferedIsAssertedButPeekingPastTheEndReadsZeros) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> bytes = Pattern(3);
    // Decoders peek past the end on purpose: the missing bits read as zero and nothing fires.
    VLsbBitCore lsb = VLsbBitCoreInit(bytes.data(), 3);
    VLsbBitCoreRefill(&lsb);
    ASSERT_EQ(lsb.bits, 24);
    EXPECT_EQ(VLsbBitCorePeek(&lsb, 32), NaiveLsb(bytes, 0, 24));
    EXPECT_DEATH(VLsbBitCoreDrop(&lsb, 25), "n <= c->bits");

    VMsbBitCore msb{bytes.data(), bytes.data() + 3, 0, 0};
    VMsbBitCoreRefill(&msb);
    ASSERT_EQ(msb.count, 24);
    EXPECT_DEATH(VMsbBitCoreDrop(&msb, 25), "n <= c->count");
    EXPECT_DEATH(VMsbBitCorePeek(&msb, 25), "n <= c->count");
}

} // namespace
