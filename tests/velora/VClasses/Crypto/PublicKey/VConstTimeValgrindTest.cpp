// Constant-time validation under valgrind's memcheck. The probe tests below mark every secret input as
// undefined memory; memcheck then reports any branch or memory address that depends on it. Outside valgrind
// the probes skip themselves; the peer test runs this very executable under valgrind with only the probes
// selected and requires a clean report.
#include <gtest/gtest.h>

#include <unistd.h>
#include <valgrind/memcheck.h>

#include "PkTestSupport.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/PublicKey/VEd25519.h"
#include "velora/VClasses/Crypto/PublicKey/VMlKem768Internal.h"
#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VP384.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPkcs1.h"
#include "velora/VClasses/Crypto/PublicKey/VX25519.h"

using namespace pktest;

namespace {

void MarkSecret(void *data, size_t length) {
    VALGRIND_MAKE_MEM_UNDEFINED(data, length);
}
void MarkPublic(void *data, size_t length) {
    VALGRIND_MAKE_MEM_DEFINED(data, length);
}

} // namespace

TEST(VConstTimeProbe, CurveSecretsDecideNoBranchOrAddress) {
    if (!RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "runs only under valgrind";
    // The portable hash paths: memcheck does not model every vector extension.
    VCpuSetFeatureMaskForTesting(0);
    for (int w : {32, 48}) {
        bool p256 = w == 32;
        Bytes priv(w, 0x3C), digest(w, 0x77), key(2 * w), peerKey(2 * w), shared(w), signature(2 * w);
        Bytes peerPriv(w, 0x21);
        ASSERT_TRUE((p256 ? VP256PublicKey : VP384PublicKey)(peerPriv.data(), peerKey.data()));

        MarkSecret(priv.data(), priv.size());
        bool ok = (p256 ? VP256PublicKey : VP384PublicKey)(priv.data(), key.data());
        MarkPublic(&ok, sizeof(ok));
        EXPECT_TRUE(ok);

        MarkSecret(priv.data(), priv.size());
        ok = (p256 ? VP256Ecdh : VP384Ecdh)(priv.data(), peerKey.data(), shared.data());
        MarkPublic(&ok, sizeof(ok));
        EXPECT_TRUE(ok);

        MarkSecret(priv.data(), priv.size());
        MarkSecret(digest.data(), digest.size());
        ok = (p256 ? VP256SignDigest : VP384SignDigest)(priv.data(), digest.data(), w, false,
                                                        signature.data());
        MarkPublic(&ok, sizeof(ok));
        EXPECT_TRUE(ok);
        MarkPublic(priv.data(), priv.size());
        MarkPublic(digest.data(), digest.size());
        MarkPublic(shared.data(), shared.size());
        MarkPublic(signature.data(), signature.size());
        EXPECT_TRUE(
            (p256 ? VP256VerifyDigest : VP384VerifyDigest)(key.data(), digest.data(), w, signature.data()));
    }
    // X25519 and Ed25519 signing on a secret scalar and seed.
    Bytes scalar(32, 0x5A), peer(32), shared(32), seed(64, 0x6B), message(40, 0x01), sig(64);
    Bytes peerScalar(32, 0x17);
    VX25519PublicKey(peerScalar.data(), peer.data());
    MarkSecret(scalar.data(), scalar.size());
    bool ok = VX25519SharedSecret(scalar.data(), peer.data(), shared.data());
    MarkPublic(&ok, sizeof(ok));
    EXPECT_TRUE(ok);
    MarkSecret(seed.data(), 32);
    MarkSecret(message.data(), message.size());
    ok = VEd25519Sign(seed.data(), message.data(), (int)message.size(), sig.data());
    MarkPublic(&ok, sizeof(ok));
    EXPECT_TRUE(ok);
    MarkPublic(message.data(), message.size());
    // The RSA private engine: every byte of the private exponent after its first is secret (the exponent's
    // length is public by design).
    Json doc = LoadWycheproof("rsa_pkcs1_2048_sig_gen_test.json");
    const Json &rsaKey = doc["testGroups"].items[2]["privateKey"];
    Bytes n = Hex(rsaKey["modulus"].text), d = Hex(rsaKey["privateExponent"].text), rsaSig(256);
    VRsaKey priv = {{nullptr, nullptr}, {nullptr, nullptr}};
    ASSERT_TRUE(VBigIntSetBytes(&priv.modulus, n.data(), (uint32_t)n.size()));
    ASSERT_TRUE(VBigIntSetBytes(&priv.exponent, d.data(), (uint32_t)d.size()));
    int exponentLength = VBigIntByteLength(&priv.exponent);
    MarkSecret(priv.exponent.bytes + 1, (size_t)exponentLength - 1);
    ok = VRsaPkcs1SignSha256(&priv, message.data(), (int)message.size(), rsaSig.data());
    MarkPublic(&ok, sizeof(ok));
    EXPECT_TRUE(ok);
    MarkPublic(priv.exponent.bytes, (size_t)exponentLength);
    VBigIntFree(&priv.modulus);
    VBigIntFree(&priv.exponent);
    // ML-KEM-768 decapsulation with a secret key polynomial part and implicit-rejection seed.
    Bytes kemD(32, 0x31), kemZ(32, 0x32), kemM(32, 0x33), ek(kMlKem768EncapsKeyBytes),
        dk(kMlKem768DecapsKeyBytes);
    Bytes c(kMlKem768CiphertextBytes), key(32), decapsulated(32);
    ASSERT_TRUE(VMlKem768KeyGen(kemD.data(), kemZ.data(), ek.data(), dk.data()));
    ASSERT_TRUE(VMlKem768EncapsForTesting(ek.data(), kemM.data(), c.data(), key.data()));
    MarkSecret(dk.data(), 1152);
    MarkSecret(dk.data() + 2368, 32);
    ok = VMlKem768Decaps(dk.data(), c.data(), decapsulated.data());
    MarkPublic(&ok, sizeof(ok));
    EXPECT_TRUE(ok);
    MarkPublic(decapsulated.data(), 32);
    EXPECT_EQ(decapsulated, key);
    VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
}

TEST(VConstTimeValgrindPeer, ProbesRunCleanUnderMemcheck) {
    if (RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "already under valgrind";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string output = RunCommand(std::string("valgrind --tool=memcheck --error-exitcode=3 --quiet ") +
                                    self + " --gtest_filter='VConstTimeProbe.*' 2>&1; echo exit=$?");
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_EQ(output.find("uninitialised"), std::string::npos) << output;
}
