// Tests of the Keccak sponge context: rate boundaries, squeeze splits, final truncation and padding with
// zeros, and the unusable and finished states.
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VKeccakInternal.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace crypto_test;

namespace {

// The sponge parameters expected for a context type. They are passed straight to VKeccakSponge, so
// the test also checks which rate and padding VKeccakInit picks for that type.
struct TypeInfo {
    int type;
    int rate;
    uint8_t pad;
};
// The rate alone does not identify a type: SHA3-256, SHAKE256 and keccak256 all use 136 and differ
// only in the padding byte.
constexpr TypeInfo kTypes[] = {{kVKeccakSha3_224, 144, 0x06}, {kVKeccakSha3_256, 136, 0x06},
                               {kVKeccakSha3_384, 104, 0x06}, {kVKeccakSha3_512, 72, 0x06},
                               {kVKeccakShake128, 168, 0x1F}, {kVKeccakShake256, 136, 0x1F},
                               {kVKeccak256, 136, 0x01},      {kVKeccak512, 72, 0x01}};

// Each call continues the output where the previous one stopped, so the context is changed by it.
Bytes Squeeze(VKeccakContext *context, size_t length) {
    Bytes out(length);
    VKeccakSqueezeBytes(context, out.data(), length);
    return out;
}

TEST(VKeccak, ContextAgreesWithTheOneShotSpongeAroundEveryRate) {
    std::mt19937 rng(3);
    for (const auto &t : kTypes) {
        // For a rate of 136 the lengths are 135, 136, 137 and 279: just below, at and above one
        // full block, and then past two.
        for (int delta : {-1, 0, 1, t.rate + 7}) {
            size_t length = static_cast<size_t>(t.rate + delta);
            Bytes m = RandomBytes(rng, length);
            // 200 bytes exceed the largest rate in the table, 168, so the output of each type
            // needs at least one more permutation while squeezing.
            Bytes expected(200);
            VKeccakSponge(t.rate, t.pad, m.data(), m.size(), expected.data(), expected.size());
            VKeccakContext context;
            VKeccakInit(&context, t.type);
            // Absorbing one byte alone makes the second call start inside a lane and a partly
            // filled block.
            VKeccakAbsorb(&context, m.data(), 1);
            VKeccakAbsorb(&context, m.data() + 1, m.size() - 1);
            EXPECT_EQ(ToHex(Squeeze(&context, 200)), ToHex(expected)) << t.type << " " << length;
        }
    }
}

TEST(VKeccak, SqueezedStreamDoesNotDependOnHowItIsCut) {
    VKeccakContext whole;
    VKeccakInit(&whole, kVKeccakShake128);
    VKeccakUpdate(&whole, "seed", 4);
    Bytes expected = Squeeze(&whole, 1200);
    // 168 is the SHAKE128 rate, so that piece ends exactly at each block, while 167 and 169 move
    // the cut by one byte every time.
    for (size_t piece : {1, 167, 168, 169}) {
        VKeccakContext context;
        VKeccakInit(&context, kVKeccakShake128);
        VKeccakUpdate(&context, "seed", 4);
        Bytes got;
        while (got.size() < expected.size()) {
            Bytes part = Squeeze(&context, std::min(piece, expected.size() - got.size()));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected) << piece;
    }
}

TEST(VKeccak, FinalTruncatesOrPadsWithZerosAndWipes) {
    uint8_t digest[32];
    VSha3_256("abc", 3, digest);
    VKeccakContext context;
    VKeccakInit(&context, kVKeccakSha3_256);
    VKeccakUpdate(&context, "abc", 3);
    // The copy has to be taken before Final, which clears the lanes and finishes the context.
    VKeccakContext copy = context;
    uint8_t out[40];
    VKeccakFinal(&context, out, 20);
    EXPECT_EQ(0, memcmp(out, digest, 20));
    EXPECT_EQ(context.phase, kVKeccakFinished);
    EXPECT_EQ(VConstTimeIsZero(context.lanes, sizeof context.lanes), 1);
    memset(out, 0xAA, sizeof out);
    VKeccakFinal(&copy, out, 40);
    EXPECT_EQ(0, memcmp(out, digest, 32));
    EXPECT_EQ(VConstTimeIsZero(out + 32, 8), 1);
    memset(out, 0xAA, sizeof out);
    // The copy is finished now, so a second Final gives zeros and not the digest again.
    VKeccakFinal(&copy, out, 32);
    EXPECT_EQ(VConstTimeIsZero(out, 32), 1);
}

TEST(VKeccak, InputAfterSqueezingAndUnknownTypesAreIgnored) {
    VKeccakContext a, b;
    VKeccakInit(&a, kVKeccakShake256);
    VKeccakInit(&b, kVKeccakShake256);
    VKeccakUpdate(&a, "x", 1);
    VKeccakUpdate(&b, "x", 1);
    // The first squeeze ends the input phase. From then on b is the control: a must go on giving
    // the same bytes although it is offered more input.
    Squeeze(&a, 10);
    Squeeze(&b, 10);
    VKeccakUpdate(&a, "changes nothing", 15);
    EXPECT_EQ(Squeeze(&a, 50), Squeeze(&b, 50));

    VKeccakContext bad;
    // An unknown type leaves the context unusable, and squeezing it fills the output with zeros.
    VKeccakInit(&bad, 8);
    EXPECT_EQ(bad.phase, kVKeccakUnusable);
    uint8_t out[16];
    memset(out, 0xAA, sizeof out);
    VKeccakSqueeze(&bad, out, 16);
    EXPECT_EQ(VConstTimeIsZero(out, 16), 1);

    VKeccakWipe(&a);
    memset(out, 0xAA, sizeof out);
    VKeccakSqueeze(&a, out, 16);
    EXPECT_EQ(VConstTimeIsZero(out, 16), 1);
}

TEST(VKeccak, OneShotsZeroOnBadInput) {
    uint8_t out[64];
    memset(out, 0xAA, sizeof out);
    VSha3_512(nullptr, 1, out);
    EXPECT_EQ(VConstTimeIsZero(out, 64), 1);
    memset(out, 0xAA, sizeof out);
    // Only the 10 requested bytes are cleared, since a SHAKE output has no fixed size.
    VShake256("x", -1, out, 10);
    EXPECT_EQ(VConstTimeIsZero(out, 10), 1);
    EXPECT_EQ(out[10], 0xAA);
    VShake256("x", 1, out, 0);
    EXPECT_EQ(out[0], 0);
}

} // namespace
