// RSA PKCS #1 v1.5 and PSS: the shared corpora (byte-equal signatures from known keys, verdicts on hostile
// signatures), the salt-length conventions, and the size limits on keys from outside.
#include <gtest/gtest.h>

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPkcs1.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPss.h"

using namespace pktest;

namespace {

// Key: an owned VRsaKey from hexadecimal modulus and exponent.
struct Key {
    // The null pairs give the destructor something to free even if a load in the constructor
    // fails.
    VRsaKey key = {{nullptr, nullptr}, {nullptr, nullptr}};
    // The second argument goes into the one exponent slot, so the same struct serves as a private
    // key (n, d) or a public key (n, e), and the caller must pass it to the matching operation. A
    // failed load is recorded as a test failure but does not stop the test.
    Key(const Bytes &n, const Bytes &e) {
        EXPECT_TRUE(VBigIntSetBytes(&key.modulus, n.data(), (uint32_t)n.size()));
        EXPECT_TRUE(VBigIntSetBytes(&key.exponent, e.data(), (uint32_t)e.size()));
    }
    ~Key() {
        VBigIntFree(&key.modulus);
        VBigIntFree(&key.exponent);
    }
};

using Pkcs1Sign = bool (*)(const VRsaKey *, const uint8_t *, int, uint8_t *);
using Pkcs1Verify = bool (*)(const VRsaKey *, const uint8_t *, int, const uint8_t *, int);

// Maps a corpus hash name to the signing function for that hash. A name outside the three gives
// null, which the caller has to test before calling.
Pkcs1Sign SignFor(const std::string &sha) {
    return sha == "SHA-256"   ? VRsaPkcs1SignSha256
           : sha == "SHA-384" ? VRsaPkcs1SignSha384
           : sha == "SHA-512" ? VRsaPkcs1SignSha512
                              : nullptr;
}

// Follows the same mapping as SignFor, so a group whose sign function is not null has a verify
// function too.
Pkcs1Verify VerifyFor(const std::string &sha) {
    return sha == "SHA-256"   ? VRsaPkcs1VerifySha256
           : sha == "SHA-384" ? VRsaPkcs1VerifySha384
           : sha == "SHA-512" ? VRsaPkcs1VerifySha512
                              : nullptr;
}

// A fixed 2048-bit test key of the corpus, for the edge cases.
struct CorpusKey {
    // The bytes just as decoded from the corpus, with no fixed length promised. That is why n goes
    // through LeftPad before it stands in for a 256-byte signature.
    Bytes n, e, d;
};

// Takes the first group hashed with SHA-256 and ignores the rest. It throws when there is none, so
// a changed corpus file fails the calling test instead of handing it an empty key.
CorpusKey FirstSha256Key() {
    Json doc = LoadWycheproof("rsa_pkcs1_2048_sig_gen_test.json");
    for (const Json &group : doc["testGroups"].items) {
        if (group["sha"].text != "SHA-256")
            continue;
        const Json &k = group["privateKey"];
        return {Hex(k["modulus"].text), Hex(k["publicExponent"].text), Hex(k["privateExponent"].text)};
    }
    throw std::runtime_error("no key");
}

} // namespace

// PKCS #1 v1.5 padding has no random part, so one key and message have exactly one signature and
// the output can be compared byte for byte. PSS draws a salt, which is why its tests verify
// instead of comparing.
TEST(VRsaPkcs1, WycheproofSignaturesAreByteEqual) {
    Json doc = LoadWycheproof("rsa_pkcs1_2048_sig_gen_test.json");
    // index numbers the tests offered to Sampled and runs on across groups, so sampling does not
    // restart with each group. checked counts the tests really run.
    int checked = 0, index = 0;
    for (const Json &group : doc["testGroups"].items) {
        Pkcs1Sign sign = SignFor(group["sha"].text);
        Pkcs1Verify verify = VerifyFor(group["sha"].text);
        // Groups with a hash outside the three are passed over before their tests advance index.
        if (sign == nullptr)
            continue;
        const Json &k = group["privateKey"];
        Key priv(Hex(k["modulus"].text), Hex(k["privateExponent"].text));
        Key pub(Hex(k["modulus"].text), Hex(k["publicExponent"].text));
        for (const Json &test : group["tests"].items) {
            if (!Sampled(index++))
                continue;
            Bytes message = Hex(test["msg"].text), expected = Hex(test["sig"].text);
            // The sign function takes no output length, so the buffer must already have the full
            // signature size, here taken from the expected value.
            Bytes signature(expected.size());
            ASSERT_TRUE(sign(&priv.key, OrNull(message), (int)message.size(), signature.data()));
            EXPECT_EQ(ToHex(signature), ToHex(expected)) << "tcId " << test["tcId"].Int();
            // The fresh signature is also verified with the public exponent, which ties the two
            // halves of the key pair together.
            EXPECT_TRUE(
                verify(&pub.key, OrNull(message), (int)message.size(), signature.data(), (int)signature.size()));
            checked++;
        }
    }
    // Guards against a run that passes because nothing was checked. The floor shrinks with the
    // sampling stride: a stride of 4 would ask for at least 5 tests.
    EXPECT_GE(checked, 20 / kCorpusStride);
}

TEST(VRsaPkcs1, WycheproofVerdicts) {
    for (const char *file : {"rsa_signature_2048_sha256_test.json", "rsa_signature_3072_sha384_test.json"}) {
        Json doc = LoadWycheproof(file);
        // Both counters restart for each file, so one file with many tests cannot hide another
        // that ran too few.
        int checked = 0, index = 0;
        for (const Json &group : doc["testGroups"].items) {
            Pkcs1Verify verify = VerifyFor(group["sha"].text);
            // Unlike the signing test, an unknown hash is a failure here, because each file was
            // picked for a hash that must be supported.
            ASSERT_NE(verify, nullptr);
            Key pub(Hex(group["publicKey"]["modulus"].text), Hex(group["publicKey"]["publicExponent"].text));
            for (const Json &test : group["tests"].items) {
                // An "acceptable" result leaves the verdict open, so there is nothing definite to
                // compare with. The || stops at that point, so such tests do not advance index
                // either.
                if (test["result"].text == "acceptable" || !Sampled(index++))
                    continue;
                Bytes message = Hex(test["msg"].text), sig = Hex(test["sig"].text);
                bool ok = verify(&pub.key, OrNull(message), (int)message.size(), OrNull(sig), (int)sig.size());
                // Checked in both directions: a valid signature that is refused fails just like an
                // invalid one that is accepted.
                EXPECT_EQ(ok, test["result"].text == "valid")
                    << file << " tcId " << test["tcId"].Int() << " " << test["comment"].text;
                checked++;
            }
        }
        EXPECT_GT(checked, 100 / kCorpusStride) << file;
    }
}

TEST(VRsaPkcs1, KeyAndLengthRefusals) {
    CorpusKey ck = FirstSha256Key();
    Key priv(ck.n, ck.d), pub(ck.n, ck.e);
    // A 2048-bit modulus gives signatures of 2048 / 8 = 256 bytes.
    Bytes message = {'a', 'b', 'c'}, sig(256);
    // This sign and verify pair must work first, otherwise the refusals below could come from a
    // bad key and would prove nothing.
    ASSERT_TRUE(VRsaPkcs1SignSha256(&priv.key, message.data(), 3, sig.data()));
    EXPECT_TRUE(VRsaPkcs1VerifySha256(&pub.key, message.data(), 3, sig.data(), 256));
    // One byte short or long; numerically >= n.
    Bytes longer = sig;
    // A leading zero leaves the number unchanged and makes it 257 bytes long, so only the length
    // can be the reason for refusal.
    longer.insert(longer.begin(), 0);
    EXPECT_FALSE(VRsaPkcs1VerifySha256(&pub.key, message.data(), 3, sig.data(), 255));
    EXPECT_FALSE(VRsaPkcs1VerifySha256(&pub.key, message.data(), 3, longer.data(), 257));
    // n itself as the signature has the right length of 256 bytes but is not below n, so it
    // reaches the range rule and not the length rule.
    Bytes modulus = LeftPad(ck.n, 256);
    EXPECT_FALSE(VRsaPkcs1VerifySha256(&pub.key, message.data(), 3, modulus.data(), 256));
    // Public exponents that are even, 1, not below n, or longer than 64 bits are refused.
    for (const Bytes &e : {Bytes{0x01, 0x00, 0x00}, Bytes{0x01}, modulus, Bytes(9, 0x01)}) {
        // The four exponents in order: 65536, which is even; 1; n itself, the first value not
        // below n; and nine bytes of 0x01, an odd number of 8 * 8 + 1 = 65 bits, one bit over the
        // limit.
        Key bad(ck.n, e);
        EXPECT_FALSE(VRsaPkcs1VerifySha256(&bad.key, message.data(), 3, sig.data(), 256))
            << ToHex(e).substr(0, 8);
    }
    // A private exponent of 1 is refused with a zeroed output.
    Key one(ck.n, Bytes{0x01});
    // Filled with 0xAA so that zeros found afterwards must have been written by the refused call.
    Bytes out(256, 0xAA);
    EXPECT_FALSE(VRsaPkcs1SignSha256(&one.key, message.data(), 3, out.data()));
    EXPECT_EQ(out, Bytes(256, 0));
    // A 512-bit modulus is too short for SHA-512's encoding.
    Bytes small(64, 0xC3);
    small[63] |= 1;
    Key tiny(small, Bytes{0x03});
    Bytes tinyOut(64, 0xAA);
    // The SHA-512 encoding needs a 19-byte prefix, the 64-byte hash and 11 bytes of padding
    // overhead, 94 in total, while this modulus offers only 64.
    EXPECT_FALSE(VRsaPkcs1SignSha512(&tiny.key, message.data(), 3, tinyOut.data()));
    EXPECT_EQ(tinyOut, Bytes(64, 0));
    // The empty message signs as the empty string whatever the pointer.
    Bytes empty1(256), empty2(256);
    // Null with length 0 and a real pointer with length 0 must be treated alike. As the padding is
    // deterministic, equal signatures show that both calls hashed the same empty message.
    ASSERT_TRUE(VRsaPkcs1SignSha256(&priv.key, nullptr, 0, empty1.data()));
    ASSERT_TRUE(VRsaPkcs1SignSha256(&priv.key, message.data(), 0, empty2.data()));
    EXPECT_EQ(empty1, empty2);
}

TEST(VRsaPkcs1, ModuliAboveTheLimitAreRefused) {
    // 16385 bits: refused before any arithmetic, whatever the signature.
    Bytes huge(2049, 0xFF);
    // One bit in the top byte plus 2048 full bytes makes 1 + 16384 = 16385 bits.
    huge[0] = 0x01;
    Key big(huge, Bytes{0x01, 0x00, 0x01});
    // The signature has the length of the modulus and is below it (01 01 .. against 01 FF ..), so
    // neither the length rule nor the range rule explains the refusal.
    Bytes sig(2049, 0x01), message = {1};
    EXPECT_FALSE(VRsaPkcs1VerifySha256(&big.key, message.data(), 1, sig.data(), (int)sig.size()));
    EXPECT_FALSE(VRsaPssVerifySha256(&big.key, message.data(), 1, sig.data(), (int)sig.size(), -1));
    Bytes out(2049, 0xAA);
    EXPECT_FALSE(VRsaPkcs1SignSha256(&big.key, message.data(), 1, out.data()));
}

TEST(VRsaPss, WycheproofVerdicts) {
    for (const char *file :
         {"rsa_pss_2048_sha256_mgf1_32_test.json", "rsa_pss_3072_sha256_mgf1_32_test.json"}) {
        Json doc = LoadWycheproof(file);
        int checked = 0, index = 0;
        for (const Json &group : doc["testGroups"].items) {
            // The verify call below is fixed to SHA-256, so a group with another hash would give
            // meaningless verdicts.
            ASSERT_EQ(group["sha"].text, "SHA-256");
            // The salt length of the group is passed on as an exact requirement, so a signature
            // with another salt length must fail.
            int saltLength = group["sLen"].Int();
            Key pub(Hex(group["publicKey"]["modulus"].text), Hex(group["publicKey"]["publicExponent"].text));
            for (const Json &test : group["tests"].items) {
                if (test["result"].text == "acceptable" || !Sampled(index++))
                    continue;
                Bytes message = Hex(test["msg"].text), sig = Hex(test["sig"].text);
                bool ok = VRsaPssVerifySha256(&pub.key, OrNull(message), (int)message.size(), OrNull(sig),
                                              (int)sig.size(), saltLength);
                EXPECT_EQ(ok, test["result"].text == "valid")
                    << file << " tcId " << test["tcId"].Int() << " " << test["comment"].text;
                checked++;
            }
        }
        EXPECT_GT(checked, 50 / kCorpusStride) << file;
    }
}

TEST(VRsaPss, SaltLengthConventions) {
    CorpusKey ck = FirstSha256Key();
    Key priv(ck.n, ck.d), pub(ck.n, ck.e);
    Bytes message = {'p', 's', 's'};
    // Each row signs with signSalt and lists the lengths verification must accept or refuse.
    // Signing with -1 uses the hash length, 32; signing with -3 uses the longest salt that fits,
    // 256 - 32 - 2 = 222. In verification -2 takes any length found and -3 is refused even for a
    // signature made with -3.
    struct Case {
        int signSalt;
        std::vector<int> accepts, refuses;
    } cases[] = {
        {-1, {-1, 32, -2}, {0, 31, -3}},
        {0, {0, -2}, {-1, 1}},
        {32, {32, -1, -2}, {0}},
        {-3, {256 - 32 - 2, -2}, {-1, -3}},
    };
    for (const Case &c : cases) {
        // Adds the signing salt to failure messages, since the checks themselves print only the
        // verifying one.
        SCOPED_TRACE(c.signSalt);
        Bytes sig(256);
        ASSERT_TRUE(VRsaPssSignSha256(&priv.key, message.data(), 3, sig.data(), c.signSalt));
        for (int s : c.accepts)
            EXPECT_TRUE(VRsaPssVerifySha256(&pub.key, message.data(), 3, sig.data(), 256, s)) << s;
        for (int s : c.refuses)
            EXPECT_FALSE(VRsaPssVerifySha256(&pub.key, message.data(), 3, sig.data(), 256, s)) << s;
    }
    Bytes sig(256, 0xAA);
    // "Any length" has a meaning only when verifying. A signer has to settle on one length, so -2
    // is refused and the output is zeroed.
    EXPECT_FALSE(VRsaPssSignSha256(&priv.key, message.data(), 3, sig.data(), -2));
    EXPECT_EQ(sig, Bytes(256, 0));
    // The other two hashes round-trip as well.
    ASSERT_TRUE(VRsaPssSignSha384(&priv.key, message.data(), 3, sig.data(), -1));
    EXPECT_TRUE(VRsaPssVerifySha384(&pub.key, message.data(), 3, sig.data(), 256, -1));
    // The buffer is reused and overwritten by each signature, so every verification must follow
    // its own signing directly.
    ASSERT_TRUE(VRsaPssSignSha512(&priv.key, message.data(), 3, sig.data(), -1));
    EXPECT_TRUE(VRsaPssVerifySha512(&pub.key, message.data(), 3, sig.data(), 256, -1));
}

// Calls the encoder and the checker without RSA in between, so that a single bit of the encoded
// block can be changed and its own check observed.
TEST(VRsaPss, EncodingChecks) {
    // A 2049-bit modulus layout: emBits = 2048, emLen = k - 1 = 256 with k = 257.
    uint8_t mHash[32];
    for (int i = 0; i < 32; i++)
        mHash[i] = (uint8_t)i;
    uint8_t salt[32] = {7};
    Bytes em(256);
    ASSERT_TRUE(VRsaPssEncode(VRsaPssHashSha256, 32, mHash, salt, 32, 2047, em.data()));
    // 256 bytes hold 2048 bits and emBits is 2047, which leaves one unused bit at the top. The
    // encoder must clear it.
    EXPECT_EQ(em[0] & 0x80, 0);
    EXPECT_TRUE(VRsaPssCheckEncoding(VRsaPssHashSha256, 32, mHash, em.data(), 256, 2047, 32));
    Bytes noTrailer = em;
    // PSS blocks end in the byte 0xBC. 0xBD differs from it only in the lowest bit.
    noTrailer[255] = 0xBD;
    EXPECT_FALSE(VRsaPssCheckEncoding(VRsaPssHashSha256, 32, mHash, noTrailer.data(), 256, 2047, 32));
    Bytes topBit = em;
    // The unused top bit has to be checked and not just masked away, otherwise two different
    // blocks would pass for the same message.
    topBit[0] |= 0x80;
    EXPECT_FALSE(VRsaPssCheckEncoding(VRsaPssHashSha256, 32, mHash, topBit.data(), 256, 2047, 32));
}
