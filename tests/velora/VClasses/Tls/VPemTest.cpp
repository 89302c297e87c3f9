// PEM decoding rules and the growth of certificate stores: the edge cases of the decoder on small blocks, a
// real certificate block found behind a private-key block, and the 16-doubling-1024 capacity rule.
#include "velora/VClasses/Tls/VPem.h"
#include "velora/VClasses/Tls/VCertStore.h"

#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;

namespace {

int Decode(const std::string &text, const char *label, Bytes *out, int capacity = 64) {
    out->assign((size_t)capacity, 0xEE);
    return VPemDecode(text.data(), (int)text.size(), label, out->data(), capacity);
}

TEST(VPem, DecoderTable) {
    struct Case {
        const char *text;
        const char *label;
        const char *hex; // null: -1
    } cases[] = {
        {"-----BEGIN X-----\nAQID\n-----END X-----\n", "X", "010203"},
        {"-----BEGIN X-----\nAQI=\n-----END X-----", "X", "0102"},
        {"-----BEGIN X-----\nAQ==\n-----END X-----", "X", "01"},
        {"-----BEGIN X-----\n-----END X-----", "X", ""},
        {"junk before\n-----BEGIN A B-----\r\nAQ ID \t\r\n-----END A B-----\r\n", "A B", "010203"},
        {"-----BEGIN X-----\nAQID\n-----END X-----", nullptr, "010203"},
        {"-----BEGIN X-----\nAQID\n-----END X-----", "Y", nullptr},
        {"-----BEGIN X-----\nAQID\n-----END Y-----", "X", nullptr},        // END label differs
        {"-----BEGIN X-----\nAQID\n-----END XX-----", "X", nullptr},
        {"-----BEGIN X-----\nAQID\n-----END X----", "X", nullptr},         // END line cut short
        {"-----BEGIN X-----\nAQID\n", "X", nullptr},                      // no END line
        {"-----BEGIN X-----\nAQ=D\n-----END X-----", "X", nullptr},       // data after '='
        {"-----BEGIN X-----\nAR==\n-----END X-----", "X", nullptr},       // padding bits not zero
        {"-----BEGIN X-----\nAQJ=\n-----END X-----", "X", nullptr},       // padding bits not zero
        {"-----BEGIN X-----\nA===\n-----END X-----", "X", nullptr},       // '=' as second character
        {"-----BEGIN X-----\nAQ==AQID\n-----END X-----", "X", nullptr},   // data after a padded group
        {"-----BEGIN X-----\nAQI\n-----END X-----", "X", nullptr},        // partial group
        {"-----BEGIN X-----\nAQ-D\n-----END X-----", "X", nullptr},       // stray '-'
        {"-----BEGIN X-----\nProc-Type: 4\n\nAQID\n-----END X-----", "X", nullptr}, // RFC 1421 header
        {"-----BEGIN X-----\nAQ_D\n-----END X-----", "X", nullptr},       // URL-safe alphabet
        {"-----BEGIN -----\nAQID\n-----END -----", nullptr, nullptr},     // empty label
        {"-----BEGIN A-B-----\nAQID\n-----END A-B-----", nullptr, nullptr},
        {"no block at all", nullptr, nullptr},
        {"-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n"
         "-----BEGIN X-----\nAQID\n-----END X-----", "X", nullptr},          // only the first block counts
    };
    for (const Case &c : cases) {
        Bytes out;
        int n = Decode(c.text, c.label, &out);
        if (!c.hex) {
            EXPECT_EQ(n, -1) << c.text;
            continue;
        }
        ASSERT_GE(n, 0) << c.text;
        EXPECT_EQ(ToHex(out.data(), (size_t)n), c.hex) << c.text;
    }
}

TEST(VPem, CapacityAndWipeOnFailure) {
    Bytes out;
    EXPECT_EQ(Decode("-----BEGIN X-----\nAQIDBAUG\n-----END X-----", "X", &out, 6), 6);
    EXPECT_EQ(Decode("-----BEGIN X-----\nAQIDBAUG\n-----END X-----", "X", &out, 5), -1);
    // Three bytes were written before the second group overflowed; they are zeroed again.
    EXPECT_EQ(ToHex(out.data(), 5), "000000eeee");
    EXPECT_EQ(Decode("-----BEGIN X-----\nAQIDBA=x\n-----END X-----", "X", &out, 16), -1);
    EXPECT_EQ(ToHex(out.data(), 4), "000000ee");
}

TEST(VPem, LabelRule) {
    EXPECT_TRUE(VPemIsValidLabel("CERTIFICATE", 11));
    EXPECT_TRUE(VPemIsValidLabel(" ~", 2));
    EXPECT_FALSE(VPemIsValidLabel("", 0));
    EXPECT_FALSE(VPemIsValidLabel("A-B", 3));
    EXPECT_FALSE(VPemIsValidLabel("A\tB", 3));
    std::string longest(64, 'L');
    EXPECT_TRUE(VPemIsValidLabel(longest.data(), 64));
    longest += "L";
    EXPECT_FALSE(VPemIsValidLabel(longest.data(), 65));
}

// The first certificate of Debian's CA bundle, a real PEM block.
std::string FirstBundleBlock() {
    std::string bundle = crypto_test::ReadFile("/etc/ssl/certs/ca-certificates.crt");
    size_t end = bundle.find("-----END CERTIFICATE-----");
    return bundle.substr(0, end + 25) + "\n";
}

TEST(VCertStore, AddPemSkipsKeysAndBrokenBlocks) {
    std::string cert = FirstBundleBlock();
    std::string crlf;
    for (char c : cert) {
        if (c == '\n')
            crlf += " \r";
        crlf += c;
    }
    std::string text = "-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n" + cert +
                       "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n" + crlf +
                       "-----BEGIN CERTIFICATE-----\nnot closed";
    Bytes der(4096);
    EXPECT_EQ(VPemDecode(text.data(), (int)text.size(), "CERTIFICATE", der.data(), 4096), -1);
    VCertStore store = {};
    int added = -1, refused = -1;
    EXPECT_TRUE(VCertStore::AddPem(&store, text.data(), (int)text.size(), &added, &refused));
    EXPECT_EQ(added, 2);
    EXPECT_EQ(refused, 2);
    ASSERT_EQ(store.count, 2);
    // Trailing spaces and CRLF decode to the same certificate.
    EXPECT_EQ(std::memcmp(&store.records[0], &store.records[1], sizeof(VX509Cert)), 0);
    VCertStore::Clear(&store);
    EXPECT_EQ(store.records, nullptr);
    EXPECT_TRUE(VCertStore::AddPem(&store, "short", 5, &added));
    EXPECT_EQ(added, 0);
}

TEST(VCertStore, GrowthRule) {
    VCertStore store = {};
    VX509Cert record = {};
    for (int i = 1; i <= 16; ++i)
        ASSERT_TRUE(VCertStore::Add(&store, &record));
    EXPECT_EQ(store.capacity, 16);
    ASSERT_TRUE(VCertStore::Add(&store, &record));
    EXPECT_EQ(store.count, 17);
    EXPECT_EQ(store.capacity, 32);
    while (store.count < 1024)
        ASSERT_TRUE(VCertStore::Add(&store, &record));
    EXPECT_EQ(store.capacity, 1024);
    EXPECT_FALSE(VCertStore::Add(&store, &record));
    EXPECT_EQ(store.count, 1024);
    EXPECT_FALSE(VCertStore::Reserve(&store, 1025));
    VCertStore::Clear(&store);

    // A wanted count beyond the doubled capacity is taken as it is.
    EXPECT_TRUE(VCertStore::Reserve(&store, 100));
    EXPECT_EQ(store.capacity, 100);
    EXPECT_TRUE(VCertStore::Reserve(&store, 101));
    EXPECT_EQ(store.capacity, 200);
    EXPECT_TRUE(VCertStore::Reserve(&store, 700));
    EXPECT_EQ(store.capacity, 700);
    EXPECT_TRUE(VCertStore::Reserve(&store, 701));
    EXPECT_EQ(store.capacity, 1024);
    VCertStore::Clear(&store);
}

TEST(VCertStore, VerifyChainArguments) {
    VCertStore empty = {};
    Bytes cert = FakeCert({});
    const uint8_t *certs[] = {cert.data()};
    int lengths[] = {(int)cert.size()};
    EXPECT_FALSE(VCertStore::VerifyChain(&empty, certs, lengths, 1, "h", 1, "20300101000000"));
    VCertStore one = {};
    VX509Cert record = {};
    ASSERT_TRUE(VCertStore::Add(&one, &record));
    EXPECT_FALSE(VCertStore::VerifyChain(&one, certs, lengths, 0, "h", 1, "20300101000000"));
    EXPECT_FALSE(VCertStore::VerifyChain(&one, certs, lengths, 1, "h", 1, nullptr));
    EXPECT_FALSE(VCertStore::VerifyChain(&one, certs, lengths, 1, nullptr, 1, "20300101000000"));
    EXPECT_FALSE(VCertStore::VerifyChain(&one, nullptr, lengths, 1, "h", 1, "20300101000000"));
    VCertStore::Clear(&one);
}

} // namespace
