// Tests of Poly1305 on its own: a message in pieces of every size gives the tag of the whole, a bad argument
// sets the sticky error that turns the tag into zeros, and the AVX2 path gives the portable path's tags.
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VPoly1305Internal.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace crypto_test;

namespace {

TEST(VPoly1305, Poly1305InPiecesAndItsStickyError) {
    std::mt19937 rng(12);
    Bytes key = RandomBytes(rng, 32), m = RandomBytes(rng, 700);
    auto tagOf = [&](size_t piece) {
        VPoly1305Context context;
        VPoly1305Init(&context, key.data());
        for (size_t offset = 0; offset < m.size(); offset += piece)
            VPoly1305Update(&context, m.data() + offset,
                            static_cast<int>(std::min(piece, m.size() - offset)));
        Bytes tag(16);
        VPoly1305Final(&context, tag.data());
        EXPECT_EQ(VConstTimeIsZero(&context, sizeof context), 1);
        return tag;
    };
    Bytes whole = tagOf(m.size());
    for (size_t piece : {1, 15, 16, 17, 127, 128, 129})
        EXPECT_EQ(tagOf(piece), whole) << piece;
    VPoly1305Context context;
    VPoly1305Init(&context, key.data());
    VPoly1305Update(&context, m.data(), -1);
    VPoly1305Update(&context, m.data(), 10);
    Bytes tag(16, 0xAA);
    VPoly1305Final(&context, tag.data());
    EXPECT_EQ(tag, Bytes(16, 0));
    VPoly1305Init(&context, nullptr);
    EXPECT_EQ(context.flags, kVPoly1305Error);
}

// PolyTag: the tag of |m| fed in updates of the given sizes (the last one repeats until the message ends).
Bytes PolyTag(const Bytes &key, const Bytes &m, const std::vector<size_t> &pieces) {
    VPoly1305Context context;
    VPoly1305Init(&context, key.data());
    size_t offset = 0;
    for (size_t i = 0; offset < m.size(); i++) {
        size_t piece = std::min(pieces[std::min(i, pieces.size() - 1)], m.size() - offset);
        VPoly1305Update(&context, m.data() + offset, static_cast<int>(piece));
        offset += piece;
    }
    Bytes tag(16);
    VPoly1305Final(&context, tag.data());
    return tag;
}

TEST(VPoly1305, Avx2PathGivesThePortableTags) {
    if (!VCpuHasAvx2())
        GTEST_SKIP() << "no AVX2";
    FeatureMaskGuard guard;
    std::mt19937 rng(31);
    // The largest r the clamping allows and all-ones blocks drive every limb to its bound.
    Bytes randomKey = RandomBytes(rng, 32), largestKey(32, 0xFF);
    for (int i : {3, 7, 11, 15})
        largestKey[i] = 0x0F;
    for (int i : {4, 8, 12})
        largestKey[i] = 0xFC;
    constexpr size_t kLongest = 1100;
    Bytes randomMessage = RandomBytes(rng, kLongest), onesMessage(kLongest, 0xFF);
    for (const Bytes *key : {&randomKey, &largestKey}) {
        for (const Bytes *message : {&randomMessage, &onesMessage}) {
            for (size_t length = 0; length <= kLongest; length++) {
                Bytes m(message->begin(), message->begin() + static_cast<long>(length));
                VCpuSetFeatureMaskForTesting(0);
                Bytes portable = PolyTag(*key, m, {length});
                VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
                ASSERT_EQ(PolyTag(*key, m, {length}), portable) << length;
            }
        }
    }
    // Updates on either side of the 128-byte threshold, and partial blocks in front of a long update.
    Bytes m(kLongest);
    std::copy(randomMessage.begin(), randomMessage.end(), m.begin());
    VCpuSetFeatureMaskForTesting(0);
    Bytes whole = PolyTag(randomKey, m, {kLongest});
    VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
    const std::vector<std::vector<size_t>> splits = {{127, 1},  {128, 127},    {129, 64},     {1, 128, 255},
                                                     {15, 129}, {64, 64, 128}, {200, 3, 300}, {17, 191, 1}};
    for (const auto &pieces : splits)
        EXPECT_EQ(PolyTag(randomKey, m, pieces), whole) << pieces[0] << " " << pieces[1];
}

TEST(VPoly1305, Avx2BlockStepRules) {
    if (!VCpuHasAvx2())
        GTEST_SKIP() << "no AVX2";
    FeatureMaskGuard guard;
    std::mt19937 rng(5);
    Bytes key = RandomBytes(rng, 32), m = RandomBytes(rng, 200);
    VPoly1305Context context;
    VPoly1305Init(&context, key.data());
    EXPECT_EQ(VPoly1305BlocksAvx2(context.h, &context, m.data(), 63), 0u);
    EXPECT_EQ(VPoly1305BlocksAvx2(nullptr, &context, m.data(), 64), 0u);
    EXPECT_EQ(VPoly1305BlocksAvx2(context.h, nullptr, m.data(), 64), 0u);
    EXPECT_EQ(VPoly1305BlocksAvx2(context.h, &context, nullptr, 64), 0u);
    VCpuSetFeatureMaskForTesting(0);
    EXPECT_EQ(VPoly1305BlocksAvx2(context.h, &context, m.data(), 200), 0u);
    EXPECT_EQ(VConstTimeIsZero(context.h, sizeof context.h), 1);
    VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
    // 200 bytes: three groups through the vector path, the last eight bytes left to the caller; the
    // accumulator then matches the portable path over the same 192 bytes.
    EXPECT_EQ(VPoly1305BlocksAvx2(context.h, &context, m.data(), 200), 192u);
    VPoly1305Context portable;
    VPoly1305Init(&portable, key.data());
    VPoly1305Blocks(&portable, m.data(), 192, true);
    Bytes a(16), b(16);
    VPoly1305Final(&context, a.data());
    VPoly1305Final(&portable, b.data());
    EXPECT_EQ(a, b);

    Bytes x = RandomBytes(rng, 16), y = x;
    EXPECT_EQ(VTagEqual(x.data(), y.data(), 16), 1);
    y[15] ^= 0x80;
    EXPECT_EQ(VTagEqual(x.data(), y.data(), 16), 0);
    EXPECT_EQ(VTagEqual(x.data(), x.data(), 0), 0);
    EXPECT_EQ(VTagEqual(nullptr, x.data(), 16), 0);
}

} // namespace
