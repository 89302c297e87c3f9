// Ed25519: RFC 8032 sections 7.1 to 7.3, the shared corpus, and the refusals of non-canonical or small-order
// inputs.
#include <gtest/gtest.h>

#include "EcTestHash.h"
#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VEd25519.h"

using namespace pktest;

namespace {

// Runs the Ed25519 sign and verify calls over fixed vectors, a JSON corpus and inputs altered by
// hand. Table strings are hex and are decoded inside each test; a signing key is then built as the
// 32-byte seed followed by the 32-byte public key. The flag picks the pure, context or prehash
// mode and has to be the same for signing and verifying. Refusal tests start from a signature that
// verifies, so that a later failure can be put down to the one thing changed.
struct Ed25519Vector {
    const char *seed, *pub, *message, *context, *signature;
    int flag;
};

// The last two entries share key and message and differ only in context, so code that ignored the
// context would fail at least one of them. Other tests pick entries by index: entry 1 must keep a
// non-empty message because its first byte gets altered.
const Ed25519Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe24"
     "655141438e7a100b",
     kEd25519Pure},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72", "",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302aee"
     "b00d291612bb0c00",
     kEd25519Pure},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82", "",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28d"
     "c027beceea1ec40a",
     kEd25519Pure},
    {"0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "f726936d19c800494e3fdaff20b276a8",
     "666f6f",
     "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a8b36950b95130022907a7fb7c4e9b2d5f6cca68"
     "5a587b4b2"
     "1f4b888e4e7edb0d",
     kEd25519Context},
    {"0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "f726936d19c800494e3fdaff20b276a8",
     "626172",
     "fc60d5872fc46b3aa69f8b5b4351d5808f92bcc044606db097abab6dbcb1aee3216c48e8b3b66431b5b186d1d28f8ee15a5ca2d"
     "f66683462"
     "91c2043d4eb3e90d",
     kEd25519Context},
};

// The 0xAA fill makes bytes the signer leaves unwritten show up in the caller's comparison. A
// failed call is recorded but does not stop the test, since the fatal ASSERT forms cannot be used
// in a function that returns a value.
Bytes Sign(const Bytes &priv, const Bytes &message, int flag, const Bytes &context) {
    Bytes sig(64, 0xAA);
    EXPECT_TRUE(VEd25519SignCtx(priv.data(), message.data(), (int)message.size(), flag, context.data(),
                                (int)context.size(), sig.data()));
    return sig;
}

// The key and signature go in as bare pointers without lengths, so callers must make sure of 32
// and 64 bytes first.
bool Verify(const Bytes &pub, const Bytes &message, const Bytes &sig, int flag = kEd25519Pure,
            const Bytes &context = {}) {
    return VEd25519VerifyCtx(pub.data(), message.data(), (int)message.size(), flag, context.data(),
                             (int)context.size(), sig.data());
}

} // namespace

TEST(VEd25519, Rfc8032Vectors) {
    for (const Ed25519Vector &v : kVectors) {
        SCOPED_TRACE(v.signature);
        Bytes priv = Hex(v.seed), pub = Hex(v.pub), message = Hex(v.message), context = Hex(v.context);
        priv.insert(priv.end(), pub.begin(), pub.end());
        // Ed25519 signing uses no randomness, so the signature can be compared byte for byte.
        EXPECT_EQ(ToHex(Sign(priv, message, v.flag, context)), v.signature);
        EXPECT_TRUE(Verify(pub, message, Hex(v.signature), v.flag, context));
    }
    // Ed25519ph: the message argument is SHA-512("abc").
    Bytes priv = Hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42"
                     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
    Bytes prehash = Digest("SHA-512", Bytes{'a', 'b', 'c'});
    Bytes sig = Sign(priv, prehash, kEd25519Prehash, {});
    EXPECT_EQ(ToHex(sig),
              "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062"
              "adf5aaa10b8c61e636062aaad11c2a26083406");
    EXPECT_TRUE(Verify(Bytes(priv.begin() + 32, priv.end()), prehash, sig, kEd25519Prehash));
    // The same signature and digest must fail under another flag: a signature is bound to its
    // mode.
    EXPECT_FALSE(Verify(Bytes(priv.begin() + 32, priv.end()), prehash, sig, kEd25519Context));
}

TEST(VEd25519, WycheproofCorpus) {
    Json doc = LoadWycheproof("ed25519_test.json");
    int checked = 0;
    for (const Json &group : doc["testGroups"].items) {
        const Json &key = group["publicKey"];
        // The public key is found under either of two names, depending on the layout of the group.
        Bytes pub = Hex(key.Has("pk") ? key["pk"].text : group["key"]["pk"].text);
        for (const Json &test : group["tests"].items) {
            Bytes message = Hex(test["msg"].text), sig = Hex(test["sig"].text);
            // The size checks must come first, because Verify cannot see lengths; a wrong length
            // simply counts as a refusal.
            bool ok = pub.size() == 32 && sig.size() == 64 && Verify(pub, message, sig);
            EXPECT_EQ(ok, test["result"].text == "valid")
                << "tcId " << test["tcId"].Int() << " " << test["comment"].text;
            checked++;
        }
    }
    // Without this bound, a corpus that yielded no tests would pass.
    EXPECT_GT(checked, 100);
}

TEST(VEd25519, RefusesNonCanonicalAndSmallOrderInputs) {
    const Ed25519Vector &v = kVectors[1];
    Bytes pub = Hex(v.pub), message = Hex(v.message), sig = Hex(v.signature);
    // If the unaltered signature were refused, the refusals below would prove nothing.
    ASSERT_TRUE(Verify(pub, message, sig));
    // S = L and S + L are refused; every flipped bit of message, R or S fails.
    Bytes order = Hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    Bytes sIsL = sig;
    // S is the second half of the signature, little-endian like the order bytes here.
    std::copy(order.begin(), order.end(), sIsL.begin() + 32);
    EXPECT_FALSE(Verify(pub, message, sIsL));
    Bytes sPlusL = sig;
    int carry = 0;
    // Adds L byte by byte from the low end: 0x08 + 0xed = 0xf5 with no carry, then 0x5a + 0xd3 =
    // 0x12d stores 0x2d and carries 1. S + L equals S modulo L, so the curve equation alone would
    // still hold; only a range check on S refuses it.
    for (int i = 0; i < 32; i++) {
        int t = sig[32 + i] + order[i] + carry;
        sPlusL[32 + i] = (uint8_t)t;
        carry = t >> 8;
    }
    EXPECT_FALSE(Verify(pub, message, sPlusL));
    // Bytes 0 and 31 are the ends of R, 32 and 63 the ends of S. The top byte of S is 0 here, so
    // setting its low bit keeps S below L and the refusal has to come from the equation.
    for (int byte : {0, 31, 32, 63}) {
        Bytes flipped = sig;
        flipped[byte] ^= 0x01;
        EXPECT_FALSE(Verify(pub, message, flipped)) << byte;
    }
    Bytes otherMessage = message;
    otherMessage[0] ^= 0x80;
    EXPECT_FALSE(Verify(pub, otherMessage, sig));
    // The neutral point as a key; y >= p; x = 0 with the sign bit set.
    Bytes neutral(32, 0);
    // Little-endian y = 1 with a clear sign bit is the point (0, 1). Any multiple of it is itself,
    // so under such a key the message would drop out of the verification equation.
    neutral[0] = 1;
    EXPECT_FALSE(Verify(neutral, message, sig));
    // p is encoded as ed ff .. ff 7f, so this is p + 1, a second spelling of y = 1.
    Bytes yTooBig = Hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_FALSE(Verify(yTooBig, message, sig));
    Bytes negativeZero = neutral;
    // The top bit of the last byte holds the sign of x, and x = 0 has no negative.
    negativeZero[31] |= 0x80;
    EXPECT_FALSE(Verify(negativeZero, message, sig));
}

TEST(VEd25519, ArgumentRules) {
    const Ed25519Vector &v = kVectors[0];
    Bytes priv = Hex(v.seed), pub = Hex(v.pub);
    priv.insert(priv.end(), pub.begin(), pub.end());
    // 256 bytes is one more than the 255 a context may have.
    Bytes context(256, 'c'), sig(64, 0xAA), message = {1, 2, 3};
    EXPECT_FALSE(
        VEd25519SignCtx(priv.data(), message.data(), 3, kEd25519Context, context.data(), 256, sig.data()));
    // The refusal has cleared the 0xAA fill, so no stale signature is left behind.
    EXPECT_EQ(sig, Bytes(64, 0));
    EXPECT_FALSE(VEd25519SignCtx(priv.data(), message.data(), 3, kEd25519Context, nullptr, 4, sig.data()));
    // Pure Ed25519 ignores the context entirely.
    ASSERT_TRUE(
        VEd25519SignCtx(priv.data(), message.data(), 3, kEd25519Pure, context.data(), 256, sig.data()));
    // The plain verify call takes no context, so its success shows that the 256 bytes above had no
    // effect.
    EXPECT_TRUE(VEd25519Verify(pub.data(), message.data(), 3, sig.data()));
    EXPECT_FALSE(VEd25519Sign(priv.data(), message.data(), -1, sig.data()));
    EXPECT_FALSE(VEd25519Sign(priv.data(), message.data(), 3, nullptr));
    // A private key whose public half does not match the seed signs something the true key rejects.
    Bytes mismatched = priv;
    // Index 40 lies in the public half, bytes 32 to 63. Signing still succeeds, but the altered
    // half goes into the challenge hash, and the verifier computes a different one from the true
    // key.
    mismatched[40] ^= 1;
    ASSERT_TRUE(VEd25519Sign(mismatched.data(), message.data(), 3, sig.data()));
    EXPECT_FALSE(VEd25519Verify(pub.data(), message.data(), 3, sig.data()));
}
