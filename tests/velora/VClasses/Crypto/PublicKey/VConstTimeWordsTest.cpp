// The word-level constant-time primitives against their plain definitions.
#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"

// A set flag picks the first source and zero picks the second. The values 0x80 and 0xFF are there
// because a select that looked only at the flag's low bit would pass for 0 and 1 and still fail on
// 0x80.
TEST(VConstTimeWords, SelectFollowsAnyNonZeroFlagAndHandlesNulls) {
    const uint32_t a[3] = {1, 2, 0xFFFFFFFF}, b[3] = {7, 8, 9};
    for (int flag : {0, 1, 0x80, 0xFF}) {
        uint32_t out[3];
        VConstTimeSelectWords((uint8_t)flag, out, a, b, 3);
        EXPECT_EQ(0, std::memcmp(out, flag ? a : b, sizeof(out))) << flag;
    }
    uint32_t inPlace[3] = {1, 2, 3};
    // The output is also the second source here, so flag 0 must leave it as it was and flag 1 must
    // overwrite it with b.
    VConstTimeSelectWords(0, inPlace, b, inPlace, 3);
    EXPECT_EQ(inPlace[0], 1u);
    VConstTimeSelectWords(1, inPlace, b, inPlace, 3);
    EXPECT_EQ(inPlace[2], 9u);
    uint32_t zeroed[3] = {5, 5, 5};
    // A null source that gets selected yields zero words, so stale output (the 5s) does not
    // survive.
    VConstTimeSelectWords(1, zeroed, nullptr, b, 3);
    EXPECT_EQ(zeroed[0] | zeroed[1] | zeroed[2], 0u);
    uint32_t untouched[1] = {5};
    // A count of zero writes nothing, even with the flag set.
    VConstTimeSelectWords(1, untouched, a, b, 0);
    EXPECT_EQ(untouched[0], 5u);
}

TEST(VConstTimeWords, SwapExchangesOnlyWhenFlagged) {
    uint64_t a[2] = {1, 0x8000000000000000ull}, b[2] = {3, 4};
    VConstTimeSwap64(0, a, b, 2);
    EXPECT_EQ(a[0], 1u);
    // Flag 2 has its low bit clear but must still swap, turning a into {3, 4}.
    VConstTimeSwap64(2, a, b, 2);
    EXPECT_EQ(a[0], 3u);
    EXPECT_EQ(a[1], 4u);
    EXPECT_EQ(b[1], 0x8000000000000000ull);
    // With a null operand nothing is exchanged, so a keeps the 3 from the previous swap.
    VConstTimeSwap64(1, a, nullptr, 2);
    EXPECT_EQ(a[0], 3u);
}

TEST(VConstTimeWords, Equal32) {
    // The third column is the expected result. The last two pairs differ only in bit 31, which
    // catches a comparison that loses the top bit.
    const uint32_t cases[][3] = {{0, 0, 1}, {5, 5, 1},          {0xFFFFFFFF, 0xFFFFFFFF, 1},
                                 {0, 1, 0}, {0x80000000, 0, 0}, {0xFFFFFFFF, 0x7FFFFFFF, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(VConstTimeEqual32(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(VConstTimeWords, LookupReadsTheMaskedEntry) {
    uint32_t table32[16 * 3];
    uint64_t table64[16 * 2];
    for (int i = 0; i < 16 * 3; i++)
        table32[i] = (uint32_t)(i * 0x01010101u + 7);
    for (int i = 0; i < 16 * 2; i++)
        table64[i] = (uint64_t)i * 0x0101010101010101ull + 3;
    // Only the low four bits of the index count: 20 reads entry 4 and 0xFFFFFFFF reads entry 15.
    for (uint32_t index : {0u, 5u, 15u, 16u + 4u, 0xFFFFFFFFu}) {
        uint32_t out32[3];
        uint64_t out64[2];
        VConstTimeLookup32(table32, 3, index, out32);
        VConstTimeLookup64(table64, 2, index, out64);
        uint32_t entry = index & 15;
        EXPECT_EQ(0, std::memcmp(out32, table32 + 3 * entry, sizeof(out32))) << index;
        EXPECT_EQ(0, std::memcmp(out64, table64 + 2 * entry, sizeof(out64))) << index;
    }
    uint32_t cleared[3] = {9, 9, 9};
    // A null table clears the output instead of leaving the 9s.
    VConstTimeLookup32(nullptr, 3, 1, cleared);
    EXPECT_EQ(cleared[0] | cleared[1] | cleared[2], 0u);
}
