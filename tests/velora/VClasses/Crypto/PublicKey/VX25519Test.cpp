// X25519: RFC 7748 sections 5.2 and 6.1, the shared corpus, and the input-encoding rules.
#include <gtest/gtest.h>

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VFe25519.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519.h"

using namespace pktest;

namespace {

// Wraps the multiplication so that results can be compared as values. Both inputs go in as bare
// pointers without a length, so the caller must supply 32 bytes for each.
Bytes Mult(const Bytes &scalar, const Bytes &u) {
    Bytes out(32);
    VX25519ScalarMult(scalar.data(), u.data(), out.data());
    return out;
}

} // namespace

TEST(VX25519, Rfc7748FunctionVectors) {
    // Each row holds the scalar, the u-coordinate and the expected result, all as little-endian
    // hex.
    const char *cases[][3] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (auto &c : cases)
        EXPECT_EQ(ToHex(Mult(Hex(c[0]), Hex(c[1]))), c[2]);
}

// Each round multiplies and feeds the result back as the next scalar, so an arithmetic error in
// any round carries through to the final value. Checking after round 1 as well tells a basic fault
// from a rare one.
TEST(VX25519, Rfc7748IteratedVectors) {
    Bytes k(32, 0), u(32, 0);
    k[0] = 9;
    u[0] = 9;
    for (int i = 1; i <= 1000; i++) {
        Bytes next = Mult(k, u);
        // The old scalar becomes the next u and must be saved before k is overwritten.
        u = k;
        k = next;
        if (i == 1)
            EXPECT_EQ(ToHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
    EXPECT_EQ(ToHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(VX25519, Rfc7748DiffieHellman) {
    Bytes alice = Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Bytes bob = Hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    Bytes alicePub(32), bobPub(32), s1(32), s2(32);
    VX25519PublicKey(alice.data(), alicePub.data());
    VX25519PublicKey(bob.data(), bobPub.data());
    EXPECT_EQ(ToHex(alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(ToHex(bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Each side combines its own private key with the public key computed for the other, so this
    // also depends on the two public keys above.
    ASSERT_TRUE(VX25519SharedSecret(alice.data(), bobPub.data(), s1.data()));
    ASSERT_TRUE(VX25519SharedSecret(bob.data(), alicePub.data(), s2.data()));
    EXPECT_EQ(ToHex(s1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // The published value pins only s1. This comparison extends it to the other side.
    EXPECT_EQ(s1, s2);
}

TEST(VX25519, WycheproofCorpus) {
    Json doc = LoadWycheproof("x25519_test.json");
    int checked = 0;
    for (const Json &group : doc["testGroups"].items) {
        for (const Json &test : group["tests"].items) {
            Bytes priv = Hex(test["private"].text), pub = Hex(test["public"].text);
            // The functions take no lengths, so inputs of another size cannot be passed to them.
            // The corpus must then call such a test invalid.
            if (priv.size() != 32 || pub.size() != 32) {
                EXPECT_EQ(test["result"].text, "invalid");
                continue;
            }
            Bytes shared(32, 0xAA);
            bool ok = VX25519SharedSecret(priv.data(), pub.data(), shared.data());
            Bytes expected = Hex(test["shared"].text);
            // The expected verdict comes from the expected secret and not from the result label:
            // an all-zero secret must be refused, and other secrets must be accepted.
            bool zero = expected == Bytes(32, 0);
            EXPECT_EQ(ok, !zero) << "tcId " << test["tcId"].Int();
            // Runs for refused inputs too, where it shows that the 0xAA filling was replaced by
            // zeros.
            EXPECT_EQ(ToHex(shared), ToHex(expected)) << "tcId " << test["tcId"].Int();
            checked++;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(VX25519, InputEncodingRules) {
    Bytes scalar = Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    Bytes u = Hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    Bytes highBit = u;
    // The coordinate has 255 bits, so the top bit of the last byte is ignored: 0x4C and 0xCC there
    // must give the same result.
    highBit[31] |= 0x80;
    EXPECT_EQ(Mult(scalar, highBit), Mult(scalar, u));
    // p + 9 acts as 9.
    Bytes nine(32, 0), pPlus9(32, 0xFF);
    nine[0] = 9;
    // p = 2^255 - 19 is ED FF .. FF 7F in little-endian order. Adding 9 to the first byte gives
    // 0xF6 without a carry, so the other bytes stay as they are.
    pPlus9[0] = 0xED + 9;
    pPlus9[31] = 0x7F;
    EXPECT_EQ(Mult(scalar, pPlus9), Mult(scalar, nine));
    // Clamped bits do not matter.
    Bytes other = scalar;
    // Clamping fixes the low three bits of byte 0 and the top two bits of byte 31. Flipping just
    // those five bits must therefore change nothing.
    other[0] ^= 7;
    other[31] ^= 0xC0;
    EXPECT_EQ(Mult(other, u), Mult(scalar, u));
    // Small-order peers give an all-zero secret: refused and zeroed.
    Bytes one(32, 0);
    one[0] = 1;
    // The peers are u = 0 and u = 1. A clamped scalar is a multiple of 8, which cancels points of
    // small order, so the secret would not depend on the private key.
    for (const Bytes &peer : {Bytes(32, 0), one}) {
        Bytes out(32, 0xAA);
        EXPECT_FALSE(VX25519SharedSecret(scalar.data(), peer.data(), out.data()));
        EXPECT_EQ(out, Bytes(32, 0));
    }
    Bytes out(32, 0xAA);
    // A missing input still zeroes the output. With a null output, only the false result is left
    // to report the refusal.
    EXPECT_FALSE(VX25519SharedSecret(nullptr, u.data(), out.data()));
    EXPECT_EQ(out, Bytes(32, 0));
    EXPECT_FALSE(VX25519SharedSecret(scalar.data(), u.data(), nullptr));
}

TEST(VFe25519, EncodingIsCanonical) {
    // p as limbs encodes to zero; p - 1 to EC FF .. FF 7F.
    VFe25519 p = {
        {(1ull << 51) - 19, (1ull << 51) - 1, (1ull << 51) - 1, (1ull << 51) - 1, (1ull << 51) - 1}};
    uint8_t out[32];
    VFe25519ToBytes(out, &p);
    EXPECT_EQ(ToHex(out, 32), std::string(64, '0'));
    // The lowest limb goes from 2^51 - 19 to 2^51 - 20 without a borrow, so the first byte drops
    // from ED to EC. This is the largest value that must not be reduced.
    p.limb[0] -= 1;
    VFe25519ToBytes(out, &p);
    EXPECT_EQ(ToHex(out, 32), "ec" + std::string(60, 'f') + "7f");
    // Inversion: z * z^-1 = 1, and 0 inverts to 0.
    VFe25519 z, inverse, product, one, zero;
    uint8_t bytes[32];
    for (int i = 0; i < 32; i++)
        bytes[i] = (uint8_t)(i * 37 + 5);
    // Keeps the value within 255 bits. Byte 31 comes out as (31 * 37 + 5) mod 256 = 0x80, so the
    // mask really does clear a set bit here.
    bytes[31] &= 0x7F;
    VFe25519FromBytes(&z, bytes);
    VFe25519Invert(&inverse, &z);
    VFe25519Mul(&product, &z, &inverse);
    VFe25519One(&one);
    EXPECT_TRUE(VFe25519Equal(&product, &one));
    VFe25519Zero(&zero);
    VFe25519Invert(&inverse, &zero);
    EXPECT_TRUE(VFe25519IsZero(&inverse));
}
