// HKDF against RFC 5869 Appendix A and the Wycheproof HKDF-SHA-256 and HKDF-SHA-384 corpora, its limits, and
// the TLS 1.3 HkdfLabel layout.
#include "velora/VClasses/Tls/VHkdf.h"
#include "velora/VClasses/Tls/VTls13KeySchedule.h"

#include <gtest/gtest.h>

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/PkTestSupport.h"
#include "velora/VClasses/Tls/TlsTestSupport.h"

using namespace tlstest;
using crypto_test::Json;

namespace {

// A dash marks an empty value in the vector file, so that a line still splits into seven fields
// when the salt or info is empty.
Bytes HexOrEmpty(const std::string &text) {
    return text == "-" ? Bytes{} : FromHex(text);
}

TEST(VHkdf, Rfc5869AppendixA) {
    std::string text = crypto_test::ReadFile(VELORA_TEST_DATA_DIR "/tls/rfc5869.txt");
    int cases = 0;
    for (const std::string &line : Split(text, '\n')) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f = Split(line, ' ');
        // Checked before any indexing. The fields used are 1 to 3 for the input key, salt and
        // info, 4 for the output length, and 5 and 6 for the expected PRK and output. The file
        // lists the key before the salt, while the extract call takes the salt first.
        ASSERT_EQ(f.size(), 7u);
        Bytes ikm = HexOrEmpty(f[1]), salt = HexOrEmpty(f[2]), info = HexOrEmpty(f[3]);
        int length = std::stoi(f[4]);
        uint8_t prk[32];
        ASSERT_TRUE(VHkdfExtractSha256(salt.data(), (int)salt.size(), ikm.data(), (int)ikm.size(), prk));
        EXPECT_EQ(ToHex(prk, 32), f[5]);
        Bytes okm((size_t)length);
        ASSERT_TRUE(VHkdfExpandSha256(prk, info.data(), (int)info.size(), okm.data(), length));
        EXPECT_EQ(ToHex(okm), f[6]);
        ++cases;
    }
    // Without this count, an empty or unreadable data file would run no case and still pass.
    EXPECT_EQ(cases, 3);
}

void RunWycheproof(const char *file, bool sha384) {
    Json doc = crypto_test::LoadWycheproof(file);
    int checked = 0;
    for (const Json &group : doc["testGroups"].items) {
        for (const Json &test : group["tests"].items) {
            Bytes ikm = pktest::Hex(test["ikm"].text), salt = pktest::Hex(test["salt"].text);
            Bytes info = pktest::Hex(test["info"].text);
            int size = test["size"].Int();
            // 48 bytes hold a SHA-384 PRK; the SHA-256 path uses the first 32.
            uint8_t prk[48];
            bool ok = sha384 ? VHkdfExtractSha384(salt.data(), (int)salt.size(), ikm.data(), (int)ikm.size(), prk)
                             : VHkdfExtractSha256(salt.data(), (int)salt.size(), ikm.data(), (int)ikm.size(), prk);
            // The buffer has the full requested size even for requests that must be refused, since
            // a refused expansion still writes zeros to its output. The minimum of one byte keeps
            // the pointer usable when the size is 0.
            Bytes okm((size_t)(size > 0 ? size : 1));
            ok = ok && (sha384 ? VHkdfExpandSha384(prk, info.data(), (int)info.size(), okm.data(), size)
                               : VHkdfExpandSha256(prk, info.data(), (int)info.size(), okm.data(), size));
            bool valid = test["result"].text == "valid";
            // Extract and expand count as one operation: a failure in either must coincide with a
            // vector not marked valid. Output is compared only when both agree on success.
            EXPECT_EQ(ok, valid) << file << " tcId " << test["tcId"].Int();
            if (ok && valid)
                EXPECT_EQ(ToHex(okm.data(), (size_t)size), test["okm"].text) << file << " tcId " << test["tcId"].Int();
            ++checked;
        }
    }
    EXPECT_GT(checked, 50);
}

TEST(VHkdf, WycheproofSha256AndSha384) {
    RunWycheproof("hkdf_sha256_test.json", false);
    RunWycheproof("hkdf_sha384_test.json", true);
}

// HKDF expands to at most 255 hash blocks: 255 * 32 = 8160 bytes for SHA-256 and 255 * 48 = 12240
// for SHA-384. Each limit is tried exactly and one byte over. A null pointer is accepted with
// length 0 and refused with a positive length.
TEST(VHkdf, LimitsAndOverlap) {
    uint8_t prk[48] = {1, 2, 3};
    std::vector<uint8_t> out(8161 * 2, 0xEE);
    EXPECT_TRUE(VHkdfExpandSha256(prk, nullptr, 0, out.data(), 8160));
    EXPECT_FALSE(VHkdfExpandSha256(prk, nullptr, 0, out.data(), 8161));
    EXPECT_EQ(out[0], 0) << "a refused expansion zeroes its output";
    EXPECT_FALSE(VHkdfExpandSha256(prk, nullptr, 0, out.data(), 0));
    EXPECT_TRUE(VHkdfExpandSha384(prk, nullptr, 0, out.data(), 12240));
    EXPECT_FALSE(VHkdfExpandSha384(prk, nullptr, 0, out.data(), 12241));
    EXPECT_FALSE(VHkdfExpandSha256(prk, nullptr, 5, out.data(), 32));
    EXPECT_FALSE(VHkdfExtractSha256(nullptr, 3, prk, 3, out.data()));

    // An info that overlaps the output gives the same result as a separate copy, on the stack and on the heap.
    for (int infoLength : {40, 900}) {
        Bytes info((size_t)infoLength);
        for (int i = 0; i < infoLength; ++i)
            info[(size_t)i] = (uint8_t)(i * 7);
        Bytes expected(100);
        ASSERT_TRUE(VHkdfExpandSha256(prk, info.data(), infoLength, expected.data(), 100));
        Bytes shared = info;
        shared.resize((size_t)(infoLength > 100 ? infoLength : 100));
        // Input and output start at the same address. 100 bytes take four SHA-256 blocks and each
        // block hashes the info again, so writing the first block straight over the info would
        // spoil the later ones.
        ASSERT_TRUE(VHkdfExpandSha256(prk, shared.data(), infoLength, shared.data(), 100));
        EXPECT_EQ(Bytes(shared.begin(), shared.begin() + 100), expected) << infoLength;
    }
}

TEST(VHkdf, HkdfLabelLayout) {
    Bytes context(32, 0xC7);
    uint8_t out[600];
    int n = VTls13HkdfLabel(32, "derived", context.data(), 32, out);
    // 2 bytes of output length, 1 of label length, 13 for "tls13 " plus "derived", 1 of context
    // length and 32 of context make 49. The first 16 bytes end with the label, so the context
    // length is at index 16.
    ASSERT_EQ(n, 49);
    EXPECT_EQ(ToHex(out, 16), "00200d746c7331332064657269766564");
    EXPECT_EQ(out[16], 0x20);
    EXPECT_EQ(out[17], 0xC7);
    std::string longest(249, 'x');
    // The label length is one byte and counts the 6-byte prefix: 6 + 249 = 255 just fits, and one
    // more character does not. The context length is also one byte, hence the refusal of 256
    // below.
    EXPECT_EQ(VTls13HkdfLabel(1, longest.c_str(), nullptr, 0, out), 10 + 249);
    longest += "x";
    EXPECT_EQ(VTls13HkdfLabel(1, longest.c_str(), nullptr, 0, out), -1);
    EXPECT_EQ(VTls13HkdfLabel(1, "", nullptr, 0, out), -1);
    Bytes big(256);
    EXPECT_EQ(VTls13HkdfLabel(1, "key", big.data(), 256, out), -1);
    EXPECT_EQ(VTls13HkdfLabel(1, "key", nullptr, 3, out), -1);
}

} // namespace
