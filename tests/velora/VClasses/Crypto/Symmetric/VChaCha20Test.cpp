// Tests of the ChaCha20 keystream: every vector path against the portable one, and the counter limit.
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

// Takes the portable keystream routine as the reference. For each length, one random key and
// nonce, a fresh counter and fresh input go through the scalar, dispatching, Xor4 and Xor8
// routines, and the outputs must match. The second test checks what the dispatching routine
// returns at the end of the counter range and for empty, overlapping and null arguments.
TEST(VChaCha20, EveryKeystreamPathEqualsThePortablePath) {
    std::mt19937 rng(11);
    Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
    bool ssse3 = VCpuHasSsse3(), avx2 = VCpuHasAvx2();
    // Lengths sit on and beside multiples of the 64-byte ChaCha20 block: 255, 256 and 257 surround
    // four blocks, while 1000 is 15 blocks plus 40 bytes.
    for (int length : {1, 63, 64, 65, 255, 256, 257, 511, 512, 513, 1000, 1600}) {
        Bytes in = RandomBytes(rng, static_cast<size_t>(length));
        uint32_t counter = rng() % 1000;
        Bytes scalar(in.size()), viaDispatch(in.size());
        VChaCha20XorScalar(key.data(), nonce.data(), counter, in.data(), length, scalar.data());
        ASSERT_TRUE(VChaCha20Xor(key.data(), nonce.data(), counter, in.data(), length, viaDispatch.data()));
        EXPECT_EQ(viaDispatch, scalar) << length;
        if (ssse3) {
            Bytes four(in.size());
            VChaCha20Xor4(key.data(), nonce.data(), counter, in.data(), length, four.data());
            EXPECT_EQ(four, scalar) << length;
        }
        if (avx2) {
            Bytes eight = in;
            VChaCha20Xor8(key.data(), nonce.data(), counter, eight.data(), length, eight.data());
            EXPECT_EQ(eight, scalar) << "in place " << length;
        }
    }
    if (!ssse3 || !avx2)
        GTEST_SKIP() << "processor lacks SSSE3 or AVX2; those paths were not compared";
}

TEST(VChaCha20, CounterMayReachButNotPassTheLastBlock) {
    Bytes key(32, 1), nonce(12, 2), in(65, 3), out(65, 0xAA);
    EXPECT_TRUE(VChaCha20Xor(key.data(), nonce.data(), 0xFFFFFFFFu, in.data(), 64, out.data()));
    // Byte 65 needs a second block, whose 32-bit counter would wrap from 0xFFFFFFFF to 0.
    EXPECT_FALSE(VChaCha20Xor(key.data(), nonce.data(), 0xFFFFFFFFu, in.data(), 65, out.data()));
    // The call before left 64 bytes of output here, so a refusal must clear the whole requested
    // length.
    EXPECT_EQ(out, Bytes(65, 0));
    EXPECT_TRUE(VChaCha20Xor(key.data(), nonce.data(), 5, nullptr, 0, nullptr));
    EXPECT_FALSE(VChaCha20Xor(key.data(), nonce.data(), 5, in.data(), 10, in.data() + 1));
    EXPECT_FALSE(VChaCha20Xor(nullptr, nonce.data(), 5, in.data(), 10, out.data()));
}

} // namespace
