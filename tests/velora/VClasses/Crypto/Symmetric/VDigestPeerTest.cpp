// Differential test of the digests, checksums and HMACs against python's hashlib, hmac and zlib and
// pycryptodome (Keccak), on random messages of 0 to 10,000 bytes fed to the streaming interfaces at random
// split points.
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"
#include "velora/VClasses/Crypto/Symmetric/VKeccak.h"
#include "velora/VClasses/Crypto/Symmetric/VMd5.h"
#include "velora/VClasses/Crypto/Symmetric/VSha1.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace crypto_test;

namespace {

// Writes random keys and messages to a temporary file, has a Python script compute the expected
// values, and compares them by name with the results computed here. Streaming interfaces get their
// input in random pieces, so buffering across block boundaries is tested along with the
// algorithms. One seeded generator supplies the cases first and the split points afterwards, so
// changing the order of draws changes every later case.
constexpr int kDigestCases = 150;
constexpr size_t kMaxMessage = 10000;
// Longer than both HMAC block sizes, 64 and 128 bytes, so some keys must be hashed down before
// use.
constexpr size_t kMaxKey = 200;

// Splits |m| at random points and hands each piece to |feed|.
template <typename Feed> void FeedSplit(std::mt19937 &rng, const Bytes &m, Feed feed) {
    size_t offset = 0;
    while (offset < m.size()) {
        // A piece is 1 to 7 or 1 to 300 bytes, chosen evenly and capped by what is left. Short
        // pieces build up partial blocks and long ones span several. An empty message never
        // reaches the callback.
        size_t take = std::min<size_t>(m.size() - offset, 1 + rng() % (rng() % 2 ? 7 : 300));
        feed(m.data() + offset, static_cast<int>(take));
        offset += take;
    }
}

// Returns each result as text under the name the script uses for it. All results but the SHA-256
// state and the checksums share one output buffer, so each is converted before the next overwrites
// it.
std::map<std::string, std::string> Ours(std::mt19937 &rng, const Bytes &key, const Bytes &m) {
    std::map<std::string, std::string> r;
    int length = static_cast<int>(m.size());
    uint8_t out[300];
    VMd5(m.data(), m.size(), out);
    r["md5"] = ToHex(out, 16);
    VSha1(m.data(), length, out);
    r["sha1"] = ToHex(out, 20);
    VSha256Context c256;
    VSha256Init(&c256);
    FeedSplit(rng, m, [&](const uint8_t *p, int n) { VSha256Update(&c256, p, n); });
    VSha256Final(&c256);
    // The digest is read straight from the context, which relies on the final step leaving the
    // state words in digest byte order.
    r["sha256"] = ToHex(reinterpret_cast<uint8_t *>(c256.state), 32);
    // Both variants share the update and final steps; only the initial state and the output length
    // differ, 6 * 8 = 48 or 8 * 8 = 64 bytes.
    for (const auto &[name, words] : {std::pair<const char *, int>{"sha384", 6}, {"sha512", 8}}) {
        VSha512Context c;
        words == 6 ? VSha384Init(&c) : VSha512Init(&c);
        FeedSplit(rng, m, [&](const uint8_t *p, int n) { VSha512Update(&c, p, n); });
        VSha512Final(&c);
        VSha512GetDigest(&c, out, words * 8);
        r[name] = ToHex(out, static_cast<size_t>(words) * 8);
    }
    const std::pair<const char *, std::pair<int, int>> kKeccak[] = {
        {"sha3_224", {kVKeccakSha3_224, 28}},  {"sha3_256", {kVKeccakSha3_256, 32}},
        {"sha3_384", {kVKeccakSha3_384, 48}},  {"sha3_512", {kVKeccakSha3_512, 64}},
        {"shake128", {kVKeccakShake128, 300}}, {"shake256", {kVKeccakShake256, 300}},
        {"keccak256", {kVKeccak256, 32}},      {"keccak512", {kVKeccak512, 64}},
    };
    for (const auto &[name, params] : kKeccak) {
        VKeccakContext c;
        VKeccakInit(&c, params.first);
        FeedSplit(rng, m, [&](const uint8_t *p, int n) { VKeccakUpdate(&c, p, n); });
        // An output length of 300 marks the two SHAKE functions. It exceeds their rates of 168 and
        // 136 bytes, so squeezing has to permute the state again.
        if (params.second == 300) {
            // Squeeze the long outputs in random pieces too.
            int done = 0;
            while (done < 300) {
                int take = std::min(300 - done, 1 + static_cast<int>(rng() % 170));
                VKeccakSqueeze(&c, out + done, take);
                done += take;
            }
        } else {
            VKeccakFinal(&c, out, params.second);
        }
        r[name] = ToHex(out, static_cast<size_t>(params.second));
    }
    // Each call takes the value returned by the one before. CRC-32 starts at 0 and Adler-32 at 1,
    // which are also the results for an empty message.
    uint32_t crc = 0, adler = 1;
    FeedSplit(rng, m, [&](const uint8_t *p, int n) {
        crc = VCrc32(p, n, crc);
        adler = VAdler32(p, n, adler);
    });
    char hex[16];
    // Padding to eight digits keeps leading zeros, which matter because the values are compared as
    // text.
    snprintf(hex, sizeof hex, "%08x", crc);
    r["crc32"] = hex;
    snprintf(hex, sizeof hex, "%08x", adler);
    r["adler32"] = hex;
    const std::pair<const char *, std::pair<int, int>> kMacs[] = {
        {"hmac_md5", {kVHashMd5, 16}},       {"hmac_sha1", {kVHashSha1, 20}},
        {"hmac_sha224", {kVHashSha224, 28}}, {"hmac_sha256", {kVHashSha256, 32}},
        {"hmac_sha384", {kVHashSha384, 48}}, {"hmac_sha512", {kVHashSha512, 64}},
    };
    int keyLength = static_cast<int>(key.size());
    for (const auto &[name, params] : kMacs) {
        // SHA-384 and SHA-512 work on 128-byte blocks rather than 64, and their HMAC has its own
        // context type and functions.
        if (params.first == kVHashSha384 || params.first == kVHashSha512) {
            VHmac512Context c;
            VHmac512Init(&c, params.first, key.data(), keyLength);
            FeedSplit(rng, m, [&](const uint8_t *p, int n) { VHmac512Update(&c, p, n); });
            VHmac512Final(&c, params.first, out, params.second);
        } else {
            VHmacContext c;
            VHmacInit(&c, params.first, key.data(), keyLength);
            FeedSplit(rng, m, [&](const uint8_t *p, int n) { VHmacUpdate(&c, p, n); });
            VHmacFinal(&c, params.first, out, params.second);
        }
        r[name] = ToHex(out, static_cast<size_t>(params.second));
    }
    return r;
}

TEST(VDigestPeer, AgreesWithPythonOnRandomMessagesAndSplits) {
    std::mt19937 rng(6);
    std::vector<std::pair<Bytes, Bytes>> cases;
    // The process id keeps test runs in progress at the same time from overwriting each other's
    // file.
    std::string path = testing::TempDir() + "digest_cases_" + std::to_string(getpid()) + ".txt";
    {
        // The stream lives in its own scope so that it is flushed and closed before the script
        // opens the file.
        std::ofstream file(path);
        for (int i = 0; i < kDigestCases; i++) {
            // Mostly short messages around the block sizes, some up to the maximum.
            size_t length = i % 3 == 0 ? rng() % (kMaxMessage + 1) : rng() % 300;
            Bytes key = RandomBytes(rng, rng() % (kMaxKey + 1)), m = RandomBytes(rng, length);
            // A dash stands for an empty value, which would otherwise vanish between the blanks
            // that separate the fields.
            file << (key.empty() ? "-" : ToHex(key)) << " " << (m.empty() ? "-" : ToHex(m)) << "\n";
            cases.emplace_back(key, m);
        }
    }
    std::string script =
        std::string(VELORA_SOURCE_DIR "/tests/velora/VClasses/Crypto/Symmetric/digest_oracle.py");
    std::istringstream lines(RunCommand("/usr/bin/python3 " + script + " " + path));
    std::remove(path.c_str());
    std::string line;
    size_t index = 0;
    for (; std::getline(lines, line) && index < cases.size(); index++) {
        auto ours = Ours(rng, cases[index].first, cases[index].second);
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            // Each field has the form name=value, and a name with no result here stops the test.
            size_t eq = field.find('=');
            std::string name = field.substr(0, eq);
            ASSERT_TRUE(ours.count(name)) << name;
            EXPECT_EQ(ours[name], field.substr(eq + 1))
                << name << " case " << index << " length " << cases[index].second.size();
        }
    }
    // Catches a script that fails or stops early: after only ten lines the index would be 10
    // instead of 150.
    EXPECT_EQ(index, cases.size());
}

} // namespace
