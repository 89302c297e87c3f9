// Certificate signature checks: the Wycheproof ECDSA corpora for P-256, P-384 and P-521 through the
// certificate path (algorithm OID, digest fitted to the key's curve, strict DER signature), the digest fitting
// rule, and the algorithm and key-kind refusals.
#include "velora/VClasses/Tls/VX509Signature.h"

#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/PkTestSupport.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;
using crypto_test::Json;

namespace {

// Runs signatures through VX509VerifySignature, which takes an issuer certificate, an algorithm
// OID, the signed bytes and the signature, and compares each answer with the expected verdict.
// RunCorpus builds an issuer from each corpus group's public key and checks the group's cases
// against it, once per curve. The other tests cover VEcdsaFitDigest on its own, then one valid
// signature retried with a changed OID or key kind. The last test also hashes the message itself
// and calls VX509VerifyDigest, so both entry points see the same key and signature.
const uint8_t kEcdsaSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const uint8_t kEcdsaSha384[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
const uint8_t kEcdsaSha512[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
const uint8_t kRsaPss[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const uint8_t kRsaSha1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};

void RunCorpus(const char *file, int keyType, const uint8_t *oid, int oidLength) {
    Json doc = crypto_test::LoadWycheproof(file);
    int valid = 0, refused = 0, index = 0;
    for (const Json &group : doc["testGroups"].items) {
        Bytes point = pktest::Hex(group["publicKey"]["uncompressed"].text);
        VX509Cert issuer = {};
        issuer.keyType = keyType;
        // The issuer has a separate key field for each curve, so the bytes must go into the one
        // that matches keyType. Any type other than P-256 or P-384 falls through to the P-521
        // field.
        uint8_t *key = keyType == kX509KeyP256 ? issuer.p256Key
                       : keyType == kX509KeyP384 ? issuer.p384Key
                                                 : issuer.p521Key;
        // The uncompressed point starts with a one-byte format marker, which the key fields leave
        // out. For P-256 that turns 65 bytes into 64.
        std::memcpy(key, point.data() + 1, point.size() - 1);
        for (const Json &test : group["tests"].items) {
            const std::string result = test["result"].text;
            // "acceptable" cases demand neither verdict, so they are dropped first. The short
            // circuit means they don't advance index, which runs on across groups, so sampling
            // counts only cases with a firm verdict.
            if (result == "acceptable" || !pktest::Sampled(index++))
                continue;
            Bytes msg = pktest::Hex(test["msg"].text);
            Bytes sig = pktest::Hex(test["sig"].text);
            // The certificate path never sees empty data; skip the empty-message cases' empty buffers.
            if (msg.empty())
                continue;
            bool ok = VX509VerifySignature(&issuer, oid, oidLength, msg.data(), (int)msg.size(),
                                           sig.empty() ? nullptr : sig.data(), (int)sig.size());
            EXPECT_EQ(ok, result == "valid") << file << " tcId " << test["tcId"].Int() << " " << test["comment"].text;
            (result == "valid" ? valid : refused)++;
        }
    }
    // These floors keep the test from passing on a corpus that yielded no cases. With a stride of
    // 1 they ask for at least 11 valid and 101 refused cases.
    EXPECT_GT(valid, 10 / pktest::kCorpusStride) << file;
    EXPECT_GT(refused, 100 / pktest::kCorpusStride) << file;
}

TEST(VX509Signature, WycheproofEcdsaThroughTheCertificatePath) {
    RunCorpus("ecdsa_secp256r1_sha256_test.json", kX509KeyP256, kEcdsaSha256, sizeof(kEcdsaSha256));
    RunCorpus("ecdsa_secp384r1_sha384_test.json", kX509KeyP384, kEcdsaSha384, sizeof(kEcdsaSha384));
    RunCorpus("ecdsa_secp521r1_sha512_test.json", kX509KeyP521, kEcdsaSha512, sizeof(kEcdsaSha512));
}

TEST(VX509Signature, FitDigest) {
    uint8_t out[66];
    Bytes digest = FromHex("0102030405");
    // A digest shorter than the output is right-aligned: 8 - 5 = 3 zero bytes come first.
    VEcdsaFitDigest(out, 8, digest.data(), 5);
    EXPECT_EQ(ToHex(out, 8), "0000000102030405");
    // A longer digest keeps its leftmost bytes, so 04 and 05 are dropped.
    VEcdsaFitDigest(out, 3, digest.data(), 5);
    EXPECT_EQ(ToHex(out, 3), "010203");
    Bytes sha512(64, 0xAB);
    // A 521-bit number needs 66 bytes, two more than a 64-byte digest, so the first digest byte
    // lands at out[2].
    VEcdsaFitDigest(out, 66, sha512.data(), 64);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0xAB);
}

TEST(VX509Signature, AlgorithmAndKeyKindRefusals) {
    // A valid P-256 signature from the corpus, tried under every wrong combination.
    Json doc = crypto_test::LoadWycheproof("ecdsa_secp256r1_sha256_test.json");
    const Json &group = doc["testGroups"].items[0];
    Bytes point = pktest::Hex(group["publicKey"]["uncompressed"].text);
    // Points into doc, so doc must outlive every use of it.
    const Json *validTest = nullptr;
    for (const Json &test : group["tests"].items) {
        if (test["result"].text == "valid" && !test["msg"].text.empty()) {
            validTest = &test;
            break;
        }
    }
    ASSERT_NE(validTest, nullptr);
    Bytes msg = pktest::Hex((*validTest)["msg"].text);
    Bytes sig = pktest::Hex((*validTest)["sig"].text);
    VX509Cert issuer = {};
    issuer.keyType = kX509KeyP256;
    std::memcpy(issuer.p256Key, point.data() + 1, 64);
    auto verify = [&](const VX509Cert &key, const uint8_t *oid, int oidLength) {
        return VX509VerifySignature(&key, oid, oidLength, msg.data(), (int)msg.size(), sig.data(), (int)sig.size());
    };
    // The unchanged combination has to pass first; otherwise the refusals below would prove
    // nothing about the OID or the key kind.
    EXPECT_TRUE(verify(issuer, kEcdsaSha256, sizeof(kEcdsaSha256)));
    EXPECT_FALSE(verify(issuer, kEcdsaSha384, sizeof(kEcdsaSha384)));
    EXPECT_FALSE(verify(issuer, kRsaPss, sizeof(kRsaPss)));
    EXPECT_FALSE(verify(issuer, kRsaSha1, sizeof(kRsaSha1)));
    // The copy keeps the valid P-256 key bytes and changes only the kind, so a verifier that
    // ignored keyType would accept it.
    VX509Cert rsaKind = issuer;
    rsaKind.keyType = kX509KeyRsa;
    EXPECT_FALSE(verify(rsaKind, kEcdsaSha256, sizeof(kEcdsaSha256)));
    VX509Cert edKind = issuer;
    edKind.keyType = kX509KeyEd25519;
    EXPECT_FALSE(verify(edKind, kEcdsaSha256, sizeof(kEcdsaSha256)));
    // The digest path takes the same signature over the ready digest.
    uint8_t digest[32];
    VSha256(msg.data(), (int)msg.size(), digest);
    // No OID is passed here, which leaves the key kind to decide how the signature is checked.
    EXPECT_TRUE(VX509VerifyDigest(&issuer, digest, 32, sig.data(), (int)sig.size()));
    EXPECT_FALSE(VX509VerifyDigest(&rsaKind, digest, 32, sig.data(), (int)sig.size()));
}

} // namespace
