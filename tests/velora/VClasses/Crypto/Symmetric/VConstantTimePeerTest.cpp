// Checks that the constant-time helpers, the portable hash and MAC paths and the AVX2 Poly1305 never branch
// on, or index memory by, secret bytes. The test runs its own executable under valgrind's memcheck; inside,
// the secrets are marked undefined with memcheck's client requests, so any branch or address that depends on
// them is reported as a use of an uninitialised value and fails the run.
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VAesGcmInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VAesInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"
#include "velora/VClasses/Crypto/Symmetric/VPbkdf2.h"
#include "velora/VClasses/Crypto/Symmetric/VPoly1305.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

constexpr int kValgrindErrorExit = 99;

void Secret(void *p, size_t n) {
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}
void Public(void *p, size_t n) {
    VALGRIND_MAKE_MEM_DEFINED(p, n);
}

// Probe runs each secret-handling routine on undefined secrets. Only meaningful under valgrind.
void Probe() {
    uint8_t a[37], b[37], out[64];
    for (int i = 0; i < 37; i++)
        a[i] = b[i] = static_cast<uint8_t>(i * 7);
    uint8_t results[6];
    Secret(a, sizeof a);
    Secret(b, sizeof b);
    results[0] = VConstTimeEqual(a, b, 37);
    results[1] = VConstTimeIsZero(a, 37);
    results[2] = VConstTimeLess(a, b, 37);
    results[3] = VConstTimeEqualBytes(a, b, 5);
    uint8_t flag = 1;
    Secret(&flag, 1);
    VConstTimeSelect(flag, a, b, out, 37);
    Public(out, sizeof out);
    Public(&flag, 1);

    // The portable SHA-256 compression, HMAC and PBKDF2 on a secret key and message.
    VCpuSetFeatureMaskForTesting(0);
    uint8_t key[40], message[50];
    for (int i = 0; i < 40; i++)
        key[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 50; i++)
        message[i] = static_cast<uint8_t>(3 * i);
    Secret(key, sizeof key);
    Secret(message, sizeof message);
    VHmacKey prepared;
    results[4] = VHmacKeyInit(&prepared, kVHashSha256, key, 40);
    VHmacShort(&prepared, message, 50, out);
    VHmacSha256(key, 40, message, 50, out);
    results[5] = VPbkdf2HmacSha256(key, 40, message, 16, 3, out, 40);

    // The bitsliced AES (key schedule, block, counter mode), the portable GHASH and a whole AES-GCM seal.
    VAesContext aes;
    results[4] &= VAesSetKeySoft(VAesInit(&aes), key, 32);
    VAesEncryptBlock(&aes, message, out);
    uint8_t counter[16] = {};
    VAesCtr(&aes, counter, message, 50, message);
    VAesWipe(&aes);
    VGhashMulSoft(message, key, out);
    uint8_t iv[12] = {};
    results[4] &= VAesGcmSeal(key, 32, iv, 12, message + 40, 5, message, 40, message, out);

    // The portable ChaCha20 and Poly1305 (final reduction included) and a whole ChaCha20-Poly1305 seal.
    results[4] &= VChaCha20Poly1305Seal(key, iv, message + 40, 5, message, 40, message, out);
    VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);

    // Poly1305 over a message long enough for the AVX2 path (when the processor has it), key and text secret.
    uint8_t longText[300];
    for (size_t i = 0; i < sizeof longText; i++)
        longText[i] = static_cast<uint8_t>(5 * i);
    Secret(longText, sizeof longText);
    VPoly1305Context poly;
    VPoly1305Init(&poly, key);
    VPoly1305Update(&poly, longText, sizeof longText);
    VPoly1305Final(&poly, out);
    Public(results, sizeof results);
    Public(out, sizeof out);
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[5], 1);
}

TEST(VConstantTimePeer, SecretsDecideNoBranchAndNoAddress) {
    if (RUNNING_ON_VALGRIND) {
        Probe();
        return;
    }
    std::string command = "valgrind --quiet --error-exitcode=" + std::to_string(kValgrindErrorExit) +
                          " /proc/" + std::to_string(getpid()) + "/exe" +
                          " --gtest_filter=VConstantTimePeer.SecretsDecideNoBranchAndNoAddress 2>&1";
    // valgrind resolves /proc/PID/exe of this process to the test executable.
    std::string output;
    int status = -1;
    {
        std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
            output.append(buffer, n);
        status = pclose(pipe.release());
    }
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("uninitialised"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace
