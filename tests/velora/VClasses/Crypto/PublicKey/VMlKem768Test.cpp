// ML-KEM-768 against the shared corpora (key generation from seeds, decapsulation with implicit rejection,
// encapsulation through the test-only entry, refused decapsulation keys), and the X25519MLKEM768 hybrid
// share.
#include <gtest/gtest.h>

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VMlKem768Internal.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519MlKem768.h"

using namespace pktest;

// Drives ML-KEM-768 key generation, encapsulation and decapsulation from corpus values and fixed
// seeds, then checks the hybrid share built on top of them. A 64-byte seed is split into d and z,
// key generation turns these into an encapsulation and a decapsulation key, and later steps work
// on those buffers. The calls take raw pointers, mostly without lengths, so each test compares
// sizes with the constants before calling. A corrupted ciphertext of the right size still succeeds
// with a different key, while a malformed key is refused.
TEST(VMlKem768, WycheproofKeyGenFromSeeds) {
    Json doc = LoadWycheproof("mlkem_768_keygen_seed_test.json");
    int checked = 0, index = 0;
    for (const Json &group : doc["testGroups"].items) {
        for (const Json &test : group["tests"].items) {
            // The index advances for skipped entries too, so the choice depends only on an entry's
            // position in the corpus.
            if (!Sampled(index++))
                continue;
            Bytes seed = Hex(test["seed"].text);
            ASSERT_EQ(seed.size(), 64u);
            Bytes ek(kMlKem768EncapsKeyBytes), dk(kMlKem768DecapsKeyBytes);
            // The first 32 bytes of the seed are d, the last 32 are z.
            ASSERT_TRUE(VMlKem768KeyGen(seed.data(), seed.data() + 32, ek.data(), dk.data()));
            EXPECT_EQ(ToHex(ek), test["ek"].text) << "tcId " << test["tcId"].Int();
            EXPECT_EQ(ToHex(dk), test["dk"].text) << "tcId " << test["tcId"].Int();
            checked++;
        }
    }
    // The minimum shrinks with the stride, because only a sample of the corpus is run.
    EXPECT_GE(checked, 100 / kCorpusStride);
}

TEST(VMlKem768, WycheproofDecapsulation) {
    Json doc = LoadWycheproof("mlkem_768_test.json");
    int checked = 0, index = 0;
    for (const Json &group : doc["testGroups"].items) {
        for (const Json &test : group["tests"].items) {
            if (!Sampled(index++))
                continue;
            Bytes seed = Hex(test["seed"].text), c = Hex(test["c"].text);
            Bytes ek(kMlKem768EncapsKeyBytes), dk(kMlKem768DecapsKeyBytes), key(32, 0xAA);
            if (seed.size() != 64) {
                // A seed of the wrong length never reaches the key generation (its length is fixed).
                EXPECT_EQ(test["result"].text, "invalid") << "tcId " << test["tcId"].Int();
                continue;
            }
            ASSERT_TRUE(VMlKem768KeyGen(seed.data(), seed.data() + 32, ek.data(), dk.data()));
            EXPECT_EQ(ToHex(ek), test["ek"].text) << "tcId " << test["tcId"].Int();
            bool valid = test["result"].text == "valid";
            // Decapsulation cannot see the ciphertext length, so a wrong size is never passed on;
            // the corpus must mark such an entry as not valid.
            if (c.size() != (size_t)kMlKem768CiphertextBytes) {
                EXPECT_FALSE(valid) << "tcId " << test["tcId"].Int();
                continue;
            }
            // This must return true even for entries marked invalid, as rejection shows only in
            // the key. The key is therefore compared for valid entries alone.
            ASSERT_TRUE(VMlKem768Decaps(dk.data(), c.data(), key.data()));
            if (valid)
                EXPECT_EQ(ToHex(key), test["K"].text) << "tcId " << test["tcId"].Int();
            checked++;
        }
    }
    EXPECT_GT(checked, 100 / kCorpusStride);
}

TEST(VMlKem768, WycheproofEncapsulation) {
    Json doc = LoadWycheproof("mlkem_768_encaps_test.json");
    int checked = 0, index = 0;
    for (const Json &group : doc["testGroups"].items) {
        for (const Json &test : group["tests"].items) {
            if (!Sampled(index++))
                continue;
            Bytes m = Hex(test["m"].text), ek = Hex(test["ek"].text);
            Bytes c(kMlKem768CiphertextBytes), key(32);
            // A key of the right size can still be refused by the call itself, and both kinds of
            // refusal must match the corpus.
            bool ok = ek.size() == (size_t)kMlKem768EncapsKeyBytes &&
                      VMlKem768EncapsForTesting(ek.data(), m.data(), c.data(), key.data());
            EXPECT_EQ(ok, test["result"].text == "valid") << "tcId " << test["tcId"].Int();
            // The ciphertext and key are compared only after a success.
            if (ok) {
                EXPECT_EQ(ToHex(c), test["c"].text) << "tcId " << test["tcId"].Int();
                EXPECT_EQ(ToHex(key), test["K"].text) << "tcId " << test["tcId"].Int();
            }
            checked++;
        }
    }
    EXPECT_GT(checked, 100 / kCorpusStride);
}

TEST(VMlKem768, WycheproofSemiExpandedDecapsulationKeys) {
    Json doc = LoadWycheproof("mlkem_768_semi_expanded_decaps_test.json");
    for (const Json &group : doc["testGroups"].items) {
        for (const Json &test : group["tests"].items) {
            Bytes dk = Hex(test["dk"].text), c = Hex(test["c"].text);
            Bytes key(32, 0xAA);
            // The decapsulation key comes straight from the corpus, not from key generation, so it
            // may be malformed. Wrong sizes stop here and leave the output at 0xAA, which is why
            // the zero check below applies only when both sizes are right.
            bool ok = dk.size() == (size_t)kMlKem768DecapsKeyBytes &&
                      c.size() == (size_t)kMlKem768CiphertextBytes &&
                      VMlKem768Decaps(dk.data(), c.data(), key.data());
            EXPECT_EQ(ok, test["result"].text == "valid")
                << "tcId " << test["tcId"].Int() << " " << test["comment"].text;
            if (ok)
                EXPECT_EQ(ToHex(key), test["K"].text);
            else if (dk.size() == (size_t)kMlKem768DecapsKeyBytes &&
                     c.size() == (size_t)kMlKem768CiphertextBytes)
                EXPECT_EQ(key, Bytes(32, 0));
        }
    }
}

TEST(VMlKem768, ImplicitRejectionAndRefusals) {
    Bytes d(32, 0x11), z(32, 0x22), m(32, 0x33);
    Bytes ek(kMlKem768EncapsKeyBytes), dk(kMlKem768DecapsKeyBytes), c(kMlKem768CiphertextBytes), key(32),
        out(32);
    ASSERT_TRUE(VMlKem768KeyGen(d.data(), z.data(), ek.data(), dk.data()));
    Bytes ek2(kMlKem768EncapsKeyBytes), dk2(kMlKem768DecapsKeyBytes);
    // The same d and z must give the same key again.
    ASSERT_TRUE(VMlKem768KeyGen(d.data(), z.data(), ek2.data(), dk2.data()));
    EXPECT_EQ(dk, dk2);
    ASSERT_TRUE(VMlKem768EncapsForTesting(ek.data(), m.data(), c.data(), key.data()));
    ASSERT_TRUE(VMlKem768Decaps(dk.data(), c.data(), out.data()));
    EXPECT_EQ(out, key);
    // A flipped bit gives true with the rejection key, which differs from the real one.
    Bytes flipped = c;
    flipped[100] ^= 0x04;
    ASSERT_TRUE(VMlKem768Decaps(dk.data(), flipped.data(), out.data()));
    EXPECT_NE(out, key);
    // An altered key hash, and an embedded key coefficient of 3329, are refused with a zeroed output.
    Bytes badHash = dk;
    // The 2400 bytes are 1152 of secret vector, 1184 of embedded encapsulation key, 32 of its hash
    // and 32 of z, so offset 2336 is the first byte of the hash.
    badHash[2400 - 64] ^= 1;
    // Refilling with 0xAA shows that the zeros come from this call and not from an earlier one.
    out.assign(32, 0xAA);
    EXPECT_FALSE(VMlKem768Decaps(badHash.data(), c.data(), out.data()));
    EXPECT_EQ(out, Bytes(32, 0));
    Bytes badKey = dk;
    badKey[1152] = 0x01; // first 12-bit value of the embedded key: 0xD01 = 3329
    // A coefficient takes the first byte plus the low four bits of the second: 0x01 + 0xD00 =
    // 3329, one above the largest allowed value. The high four bits belong to the next coefficient
    // and are kept.
    badKey[1153] = (uint8_t)((badKey[1153] & 0xF0) | 0x0D);
    out.assign(32, 0xAA);
    EXPECT_FALSE(VMlKem768Decaps(badKey.data(), c.data(), out.data()));
    EXPECT_EQ(out, Bytes(32, 0));
    // An output overlapping the decapsulation key is refused without writing.
    Bytes copy = dk;
    // The output would start at byte 10 of the key. Zeroing it, as the other refusals do, would
    // destroy the caller's key, so this one must leave everything as it was.
    EXPECT_FALSE(VMlKem768Decaps(copy.data(), c.data(), copy.data() + 10));
    EXPECT_EQ(copy, dk);
}

TEST(VX25519MlKem768, ShareLayoutAndRoundTrip) {
    Bytes xPriv(32, 0x44), d(32, 0x55), z(32, 0x66), m(32, 0x77), serverPriv(32, 0x88);
    Bytes share(kX25519MlKem768ClientShareBytes), dk(kMlKem768DecapsKeyBytes);
    ASSERT_TRUE(VX25519MlKem768ClientShare(xPriv.data(), d.data(), z.data(), share.data(), dk.data()));
    Bytes ek(kMlKem768EncapsKeyBytes), dkAlone(kMlKem768DecapsKeyBytes), xPub(32);
    // Running key generation alone on the same d and z gives the expected ML-KEM part of the
    // share.
    ASSERT_TRUE(VMlKem768KeyGen(d.data(), z.data(), ek.data(), dkAlone.data()));
    VX25519PublicKey(xPriv.data(), xPub.data());
    // The client share is the 1184-byte encapsulation key followed by the 32-byte X25519 public
    // key.
    EXPECT_EQ(Bytes(share.begin(), share.begin() + 1184), ek);
    EXPECT_EQ(Bytes(share.begin() + 1184, share.end()), xPub);
    EXPECT_EQ(dk, dkAlone);
    // The server side: a ciphertext for ek and the server's X25519 key.
    Bytes serverShare(kX25519MlKem768ServerShareBytes), mlKemKey(32), serverPub(32), x25519Secret(32);
    // The ciphertext fills the first 1088 bytes of the server share; the X25519 key copied in
    // below takes the last 32, which makes 1120.
    ASSERT_TRUE(VMlKem768EncapsForTesting(ek.data(), m.data(), serverShare.data(), mlKemKey.data()));
    VX25519PublicKey(serverPriv.data(), serverPub.data());
    std::copy(serverPub.begin(), serverPub.end(), serverShare.begin() + 1088);
    ASSERT_TRUE(VX25519SharedSecret(serverPriv.data(), xPub.data(), x25519Secret.data()));
    Bytes secret(64);
    ASSERT_TRUE(
        VX25519MlKem768SharedSecret(serverShare.data(), 1120, xPriv.data(), dk.data(), secret.data()));
    // The ML-KEM secret comes first and the X25519 secret second. Both ends must keep this order
    // to derive the same 64 bytes.
    EXPECT_EQ(Bytes(secret.begin(), secret.begin() + 32), mlKemKey);
    EXPECT_EQ(Bytes(secret.begin() + 32, secret.end()), x25519Secret);
    // Wrong lengths and an all-zero X25519 half fail with the output untouched; a corrupted ciphertext
    // succeeds.
    Bytes untouched(64, 0xAA);
    // 1119 and 1121 lie on either side of the exact length. The buffer holds only 1120 bytes, so
    // the longer length has to be refused before the share is read to its end.
    EXPECT_FALSE(
        VX25519MlKem768SharedSecret(serverShare.data(), 1119, xPriv.data(), dk.data(), untouched.data()));
    EXPECT_FALSE(
        VX25519MlKem768SharedSecret(serverShare.data(), 1121, xPriv.data(), dk.data(), untouched.data()));
    Bytes zeroX = serverShare;
    // An all-zero X25519 public key leads to an all-zero shared secret whatever the private key
    // is.
    std::fill(zeroX.begin() + 1088, zeroX.end(), 0);
    EXPECT_FALSE(VX25519MlKem768SharedSecret(zeroX.data(), 1120, xPriv.data(), dk.data(), untouched.data()));
    EXPECT_EQ(untouched, Bytes(64, 0xAA));
    Bytes corrupted = serverShare;
    // Byte 5 is in the ciphertext, so only the ML-KEM half of the secret may change.
    corrupted[5] ^= 1;
    ASSERT_TRUE(VX25519MlKem768SharedSecret(corrupted.data(), 1120, xPriv.data(), dk.data(), secret.data()));
    EXPECT_NE(Bytes(secret.begin(), secret.begin() + 32), mlKemKey);
    EXPECT_EQ(Bytes(secret.begin() + 32, secret.end()), x25519Secret);
}
