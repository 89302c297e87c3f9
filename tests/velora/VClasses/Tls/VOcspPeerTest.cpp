// Stapled OCSP responses made offline with `openssl ocsp` (good with SHA-1 and SHA-256 CertIDs, byKey, revoked,
// unknown, delegated responders, responses without certificates, a corrupted and a PSS signature) and with the
// OCSP builder of python3-cryptography (update window to the second, critical and plain nonces, tryLater,
// two SingleResponses): each must give the listed result, status and error.
#include "velora/VClasses/Tls/VOcsp.h"
#include "velora/VClasses/Tls/VX509Validity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Tls/VX509Cert.h"

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

TEST(VOcspPeer, ResponsesGiveTheirStatusAndError) {
    const Pki &pki = Pki::Get("ocsp");
    auto rows = pki.Table("ocsp.txt");
    ASSERT_GT(rows.size(), 20u);
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 8u);
        Bytes response = ReadBytes(pki.File(row[1]));
        Bytes cert = pki.Der(row[2]);
        Bytes issuer = pki.Der(row[3]);
        char now[kX509TimeLength + 1] = {};
        if (row[4] == "now")
            VTlsCurrentTime(now);
        else
            std::memcpy(now, row[4].data(), kX509TimeLength);
        int status = 99, error = 99;
        bool ok = VOcspCheckStapled(response.data(), (int)response.size(), cert.data(), (int)cert.size(),
                                    issuer.data(), (int)issuer.size(), now, &status, &error);
        EXPECT_EQ(ok, row[5] == "1") << row[0];
        EXPECT_EQ(status, std::stoi(row[6])) << row[0];
        EXPECT_EQ(error, std::stoi(row[7])) << row[0];
    }
}

TEST(VOcspPeer, TruncatedAndAlteredResponsesFail) {
    const Pki &pki = Pki::Get("ocsp");
    Bytes response = ReadBytes(pki.File("os-good.resp"));
    Bytes cert = pki.Der("oc-leaf");
    Bytes issuer = pki.Der("oc-ca");
    char now[kX509TimeLength + 1] = {};
    VTlsCurrentTime(now);
    int status, error;
    ASSERT_TRUE(VOcspCheckStapled(response.data(), (int)response.size(), cert.data(), (int)cert.size(),
                                  issuer.data(), (int)issuer.size(), now, &status, &error));
    // Bytes after the response are ignored.
    Bytes longer = response;
    longer.push_back(0);
    EXPECT_TRUE(VOcspCheckStapled(longer.data(), (int)longer.size(), cert.data(), (int)cert.size(), issuer.data(),
                                  (int)issuer.size(), now, &status, &error));
    // Every truncation fails; every single flipped byte fails or leaves the verdict good (never a false
    // "revoked" or a crash).
    for (size_t cut = 0; cut < response.size(); ++cut) {
        EXPECT_FALSE(VOcspCheckStapled(response.data(), (int)cut, cert.data(), (int)cert.size(), issuer.data(),
                                       (int)issuer.size(), now, &status, &error))
            << cut;
        EXPECT_EQ(status, -1);
    }
    for (size_t at = 0; at < response.size(); ++at) {
        Bytes altered = response;
        altered[at] ^= 0x01;
        bool ok = VOcspCheckStapled(altered.data(), (int)altered.size(), cert.data(), (int)cert.size(),
                                    issuer.data(), (int)issuer.size(), now, &status, &error);
        if (ok)
            EXPECT_EQ(status, 0) << at;
    }
    EXPECT_FALSE(VOcspCheckStapled(nullptr, 100, cert.data(), (int)cert.size(), issuer.data(), (int)issuer.size(),
                                   now, &status, &error));
    EXPECT_EQ(error, 1);
}

TEST(VOcspPeer, HashByAlgorithmAndResponderId) {
    const Pki &pki = Pki::Get("ocsp");
    Bytes issuer = pki.Der("oc-ca");
    uint8_t out[64];
    const uint8_t sha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
    const uint8_t md5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
    EXPECT_EQ(VOcspHashByAlgorithm(sha1, 5, issuer.data(), 3, out), 20);
    EXPECT_EQ(VOcspHashByAlgorithm(md5, 8, issuer.data(), 3, out), 0);
    // byKey over the whole SubjectPublicKeyInfo instead of the key bits names nobody.
    const uint8_t *spki;
    int spkiLength;
    ASSERT_TRUE(VX509FindSpki(issuer.data(), (int)issuer.size(), &spki, &spkiLength));
    uint8_t digest[20];
    VOcspHashByAlgorithm(sha1, 5, spki, spkiLength, digest);
    Bytes byKey = Tlv(0x04, Bytes(digest, digest + 20));
    EXPECT_FALSE(VOcspMatchResponderId(0xA2, byKey.data(), (int)byKey.size(), issuer.data(), (int)issuer.size()));
    const uint8_t *bits;
    int bitsLength;
    ASSERT_TRUE(VX509GetPublicKeyBits(issuer.data(), (int)issuer.size(), &bits, &bitsLength));
    VOcspHashByAlgorithm(sha1, 5, bits, bitsLength, digest);
    byKey = Tlv(0x04, Bytes(digest, digest + 20));
    EXPECT_TRUE(VOcspMatchResponderId(0xA2, byKey.data(), (int)byKey.size(), issuer.data(), (int)issuer.size()));
    const uint8_t *subject;
    int subjectLength;
    ASSERT_TRUE(VX509GetSubjectName(issuer.data(), (int)issuer.size(), &subject, &subjectLength));
    EXPECT_TRUE(VOcspMatchResponderId(0xA1, subject, subjectLength, issuer.data(), (int)issuer.size()));
    EXPECT_FALSE(VOcspMatchResponderId(0xA3, subject, subjectLength, issuer.data(), (int)issuer.size()));
}

} // namespace
