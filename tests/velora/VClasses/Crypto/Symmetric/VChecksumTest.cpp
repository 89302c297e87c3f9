// Tests of CRC-32, CRC-32C, Adler-32 and FNV-1a: check values, chaining, both CRC-32C paths against a bitwise
// reference, the deferred Adler-32 reduction, and the argument rules.
#include "velora/VClasses/Crypto/Symmetric/VChecksumInternal.h"

#include "CryptoTestSupport.h"
#include "tests/StraightChecksums.h"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

const Bytes kCheckInput = Ascii("123456789");

uint32_t BitwiseCrc(uint32_t polynomial, uint32_t crc, const Bytes &data) {
    uint32_t r = ~crc;
    for (uint8_t b : data) {
        r ^= b;
        for (int i = 0; i < 8; i++)
            r = (r >> 1) ^ ((r & 1) ? polynomial : 0);
    }
    return ~r;
}

bool HasSse42() {
    return VCpuHasFeature(kVCpuSse42);
}

TEST(VChecksum, CheckValuesOfTheNineDigits) {
    EXPECT_EQ(VCrc32(kCheckInput.data(), 9, 0), 0xCBF43926u);
    EXPECT_EQ(VCrc32Update(kCheckInput.data(), 9, 0), 0xCBF43926u);
    EXPECT_EQ(VCrc32c(kCheckInput.data(), 9, 0), 0xE3069283u);
    EXPECT_EQ(VCrc32cBytesSoft(0, kCheckInput.data(), 9), 0xE3069283u);
    EXPECT_EQ(VAdler32(kCheckInput.data(), 9, 1), 0x091E01DEu);
    EXPECT_EQ(VAdler32Update(kCheckInput.data(), 9, 1), 0x091E01DEu);
    // FNV-1a 32 check value of the same input.
    EXPECT_EQ(VFnv1a32(kCheckInput.data(), 9), 0xBB86B11Cu);
}

TEST(VChecksum, CrcsMatchTheBitwiseDefinitionOnBothPathsAndInPieces) {
    std::mt19937 rng(4);
    for (size_t length = 0; length <= 1000; length++) {
        Bytes data = RandomBytes(rng, length);
        uint32_t start = length % 3 == 0 ? 0 : rng();
        uint32_t crc32 = BitwiseCrc(0xEDB88320, start, data);
        uint32_t crc32c = BitwiseCrc(0x82F63B78, start, data);
        ASSERT_EQ(VCrc32Bytes(start, data.data(), length), crc32) << length;
        ASSERT_EQ(VCrc32cBytesSoft(start, data.data(), length), crc32c) << length;
        ASSERT_EQ(VCrc32cBytes(start, data.data(), length), crc32c) << length;
        if (HasSse42())
            ASSERT_EQ(VCrc32cBytesSse42(start, data.data(), length), crc32c) << length;
        size_t cut = length ? rng() % length : 0;
        ASSERT_EQ(VCrc32Bytes(VCrc32Bytes(start, data.data(), cut), data.data() + cut, length - cut), crc32);
        ASSERT_EQ(VCrc32cBytes(VCrc32cBytes(start, data.data(), cut), data.data() + cut, length - cut),
                  crc32c);
    }
    if (!HasSse42())
        GTEST_SKIP() << "processor has no SSE4.2; the CRC32-instruction path was not compared";
}

TEST(VChecksum, AdlerDefersItsReductionCorrectly) {
    for (size_t length : {1, 15, 16, 17, 5551, 5552, 5553, 3 * 5552, 3 * 5552 + 5}) {
        Bytes ff(length, 0xFF);
        EXPECT_EQ(VAdler32Bytes(1, ff.data(), length), StraightAdler32(ff, 1)) << length;
        // A start value near the modulus must not overflow either.
        EXPECT_EQ(VAdler32Bytes(0xFFF0FFF0u, ff.data(), length), StraightAdler32(ff, 0xFFF0FFF0u)) << length;
    }
    std::mt19937 rng(5);
    Bytes data = RandomBytes(rng, 20000);
    uint32_t whole = VAdler32(data.data(), 20000, 1);
    uint32_t pieces = VAdler32(data.data() + 7, 19993, VAdler32(data.data(), 7, 1));
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole, StraightAdler32(data, 1));
}

// Both Adler-32 paths against the definition: every length up to two vector runs and a bit (the AVX2 path
// folds its lanes every 5,536 bytes and leaves the last 0-31 bytes to the portable loop), from start values
// of 1, near the modulus and random, on random bytes and on all-0xFF bytes (the largest sums).
TEST(VChecksum, AdlerPathsMatchTheDefinition) {
    std::mt19937 rng(6);
    const bool avx2 = VCpuHasFeature(kVCpuAvx2);
    for (size_t length = 0; length <= 11200; length += length < 200 ? 1 : 97) {
        for (bool allOnes : {false, true}) {
            Bytes data = allOnes ? Bytes(length, 0xFF) : RandomBytes(rng, length);
            for (uint32_t start : {1u, 0xFFF0FFF0u, static_cast<uint32_t>(rng() % 65521) * 65537u}) {
                const uint32_t expected = StraightAdler32(data, start);
                ASSERT_EQ(VAdler32BytesSoft(start, data.data(), length), expected) << length;
                ASSERT_EQ(VAdler32Bytes(start, data.data(), length), expected) << length;
                if (avx2)
                    ASSERT_EQ(VAdler32BytesAvx2(start, data.data(), length), expected) << length;
            }
        }
    }
    if (!avx2)
        GTEST_SKIP() << "processor has no AVX2; the vector path was not compared";
}

TEST(VChecksum, BadArgumentsReturnTheRunningValue) {
    EXPECT_EQ(VCrc32(kCheckInput.data(), 0, 77), 77u);
    EXPECT_EQ(VCrc32(kCheckInput.data(), -5, 77), 77u);
    EXPECT_EQ(VCrc32(nullptr, 9, 77), 77u);
    EXPECT_EQ(VCrc32c(nullptr, 9, 78), 78u);
    EXPECT_EQ(VAdler32(kCheckInput.data(), -1, 79), 79u);
    EXPECT_EQ(VAdler32(nullptr, 3, 79), 79u);
    EXPECT_EQ(VFnv1a32(nullptr, 0), 0x811C9DC5u);
    EXPECT_EQ(VFnv1a32(kCheckInput.data(), 0), 0x811C9DC5u);
    EXPECT_EQ(VFnv1a32(kCheckInput.data(), -1), 0u);
    EXPECT_EQ(VFnv1a32(nullptr, 1), 0u);
}

} // namespace
