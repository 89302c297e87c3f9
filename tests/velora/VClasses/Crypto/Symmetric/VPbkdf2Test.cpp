// Tests of PBKDF2: RFC and Wycheproof answers, the short/streaming agreement at the 51/52-byte salt boundary,
// a salt that overlaps the output, and the refused arguments.
#include "velora/VClasses/Crypto/Symmetric/VPbkdf2.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace crypto_test;

namespace {

// Iteration counts above this run only in optimised builds, to keep the sanitizer run short.
#ifdef NDEBUG
constexpr int kMaxTestIterations = 1 << 24;
#else
constexpr int kMaxTestIterations = 100000;
#endif

// Any name other than sha1 and sha224 falls through to SHA-256, so a new hash in the vector file
// needs its own branch here; without one it is derived as SHA-256 and shows up only as a wrong
// answer.
int TypeOf(const std::string &name) {
    if (name == "sha1")
        return kVHashSha1;
    if (name == "sha224")
        return kVHashSha224;
    return kVHashSha256;
}

// Covers just the three hashes that TypeOf returns. The length has to fit the type, because
// VPbkdf2Hmac refuses a mismatch such as SHA-256 with 20, a case RefusedArguments checks.
int DigestOf(int type) {
    return type == kVHashSha1 ? 20 : type == kVHashSha224 ? 28 : 32;
}

// A PBKDF2 over the 128-byte-block prepared keys, for the SHA-384 and SHA-512 files: the library's PBKDF2
// takes only the 64-byte-block hashes, so these files check the wide HMAC instead.
Bytes WidePbkdf2(int type, size_t digest, const Bytes &password, const Bytes &salt, int iterations,
                 size_t length) {
    // The password is absorbed into the key once, and every HMAC below starts from that same
    // prepared key.
    VHmac512Key key;
    // EXPECT rather than ASSERT, since a fatal gtest assertion needs a function returning void and
    // this one returns Bytes.
    EXPECT_TRUE(VHmac512KeyInit(&key, type, password.data(), static_cast<int>(password.size())));
    Bytes out;
    // Blocks count from 1 and are appended whole until they cover the length. With a 64-byte
    // digest and length 100, two blocks give 128 bytes and the final resize cuts them to 100.
    for (uint32_t index = 1; out.size() < length; index++) {
        VHmac512Context context;
        VHmac512Start(&context, &key);
        VHmac512Update(&context, salt.data(), static_cast<int>(salt.size()));
        // The block index follows the salt as four big-endian bytes, so block 1 adds 00 00 00 01.
        uint8_t be[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index)};
        VHmac512Update(&context, be, 4);
        // u holds the latest HMAC output and t the XOR of all of them so far. t starts as the
        // first output, which is why the loop starts at j = 1 and does nothing when iterations is
        // 1.
        Bytes u(digest), t(digest);
        VHmac512Final(&context, type, u.data(), static_cast<int>(digest));
        t = u;
        for (int j = 1; j < iterations; j++) {
            // Message and output are the same buffer, so this relies on the call reading all of u
            // before it writes the result.
            VHmac512Short(&key, u.data(), static_cast<int>(digest), u.data());
            for (size_t i = 0; i < digest; i++)
                t[i] ^= u[i];
        }
        out.insert(out.end(), t.begin(), t.end());
    }
    out.resize(length);
    return out;
}

TEST(VPbkdf2, RfcKnownAnswers) {
    std::istringstream in(ReadFile(std::string(VELORA_TEST_DATA_DIR "/crypto/pbkdf2_vectors.txt")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Extraction splits on whitespace, so an empty password or salt cannot be written as an
        // empty field: the next field would move into its place.
        std::istringstream fields(line);
        std::string hash, password, salt, expected;
        int iterations;
        fields >> hash >> password >> salt >> iterations >> expected;
        if (iterations > kMaxTestIterations)
            continue;
        // Two hex digits make one byte, so an expected answer of 40 digits asks for 20 bytes of
        // output.
        Bytes p = FromHex(password), s = FromHex(salt), out(expected.size() / 2);
        int type = TypeOf(hash);
        ASSERT_TRUE(VPbkdf2Hmac(type, DigestOf(type), p.data(), static_cast<int>(p.size()), s.data(),
                                static_cast<int>(s.size()), iterations, out.data(),
                                static_cast<int>(out.size())));
        EXPECT_EQ(ToHex(out), expected) << line;
    }
}

TEST(VPbkdf2, WycheproofFiles) {
    struct File {
        const char *file;
        int type;
        bool wide;
        size_t digest;
    } files[] = {
        {"pbkdf2_hmacsha1_test.json", kVHashSha1, false, 20},
        {"pbkdf2_hmacsha224_test.json", kVHashSha224, false, 28},
        {"pbkdf2_hmacsha256_test.json", kVHashSha256, false, 32},
        {"pbkdf2_hmacsha384_test.json", kVHashSha384, true, 48},
        {"pbkdf2_hmacsha512_test.json", kVHashSha512, true, 64},
    };
    for (const auto &f : files) {
        Json root = LoadWycheproof(f.file);
        for (const Json &group : root["testGroups"].items) {
            for (const Json &test : group["tests"].items) {
                int iterations = test["iterationCount"].Int();
                if (iterations > kMaxTestIterations)
                    continue;
                Bytes password = FromHex(test["password"].text), salt = FromHex(test["salt"].text);
                Bytes expected = FromHex(test["dk"].text);
                size_t length = static_cast<size_t>(test["dkLen"].Int());
                // Every result other than "valid" counts as a case that must not reproduce the
                // expected key.
                bool valid = test["result"].text == "valid";
                Bytes out(length);
                bool derived;
                if (f.wide) {
                    // The reference has no failure result, so for the wide hashes the verdict
                    // below rests on the bytes alone.
                    out = WidePbkdf2(f.type, f.digest, password, salt, iterations, length);
                    derived = true;
                    // The library refuses the wide hashes, zeroing its output.
                    Bytes refused(length, 0xAA);
                    EXPECT_FALSE(VPbkdf2Hmac(f.type, static_cast<int>(f.digest), password.data(),
                                             static_cast<int>(password.size()), salt.data(),
                                             static_cast<int>(salt.size()), iterations, refused.data(),
                                             static_cast<int>(length)));
                    // The buffer was filled with 0xAA, so zeros here can only have been written by
                    // the refused call.
                    EXPECT_EQ(VConstTimeIsZero(refused.data(), static_cast<int>(length)), 1);
                } else {
                    derived = VPbkdf2Hmac(f.type, static_cast<int>(f.digest), password.data(),
                                          static_cast<int>(password.size()), salt.data(),
                                          static_cast<int>(salt.size()), iterations, out.data(),
                                          static_cast<int>(length));
                }
                // An invalid vector passes either when the derivation is refused or when it yields
                // other bytes; a valid one needs both success and equality.
                EXPECT_EQ(derived && out == expected, valid) << f.file << " tcId " << test["tcId"].Int();
            }
        }
    }
}

TEST(VPbkdf2, SaltLengthsAroundTheShortFormAgree) {
    // Up to 51 bytes of salt the first U goes through the short form, from 52 on through the streaming form:
    // both must agree with the wide-key reference built on the streaming context.
    for (int saltLength : {0, 50, 51, 52, 53, 120}) {
        // The first message is the salt plus a four-byte index. SHA-256 padding adds at least 9
        // bytes, so 51 + 4 + 9 = 64 just fills one block, while a salt of 52 spills into a second.
        Bytes salt(static_cast<size_t>(saltLength), 0x5A);
        Bytes password = Ascii("pw");
        // 45 bytes take one full 32-byte block and 13 bytes of the next, so a cut last block is
        // covered too.
        Bytes out(45);
        ASSERT_TRUE(VPbkdf2HmacSha256(password.data(), 2, salt.data(), saltLength, 3, out.data(), 45));
        // Reference: the same derivation spelled out with the streaming HMAC.
        VHmacKey key;
        VHmacKeyInit(&key, kVHashSha256, password.data(), 2);
        Bytes reference;
        for (uint32_t index = 1; reference.size() < 45; index++) {
            VHmacContext context;
            VHmacStart(&context, &key);
            VHmacUpdate(&context, salt.data(), saltLength);
            // One byte is enough for the index, as 45 bytes need only blocks 1 and 2.
            uint8_t be[4] = {0, 0, 0, uint8_t(index)};
            VHmacUpdate(&context, be, 4);
            uint8_t u[32], t[32];
            VHmacSha256Final(&context, u);
            memcpy(t, u, 32);
            // Two further rounds, which with the first output make the 3 iterations passed to the
            // library above.
            for (int j = 1; j < 3; j++) {
                // The context is started again from the prepared key for each HMAC, after Final
                // has ended the previous one.
                VHmacStart(&context, &key);
                VHmacUpdate(&context, u, 32);
                VHmacSha256Final(&context, u);
                for (int i = 0; i < 32; i++)
                    t[i] ^= u[i];
            }
            reference.insert(reference.end(), t, t + 32);
        }
        reference.resize(45);
        EXPECT_EQ(out, reference) << saltLength;
    }
}

TEST(VPbkdf2, SaltOverlappingTheOutputGivesTheSameKey) {
    Bytes separate(96);
    Bytes salt = Ascii("an overlapping salt of some length");
    ASSERT_TRUE(
        VPbkdf2HmacSha256("pw", 2, salt.data(), static_cast<int>(salt.size()), 10, separate.data(), 96));
    // The salt is 34 bytes and each output block 32. At offset 31 it covers bytes 31 to 64 and so
    // touches all three blocks; at 40 it misses the first block but lies under the second and
    // third. Writing a block before the salt is fully used would spoil the later ones.
    for (size_t offset : {0, 1, 31, 40}) {
        Bytes shared(200, 0);
        memcpy(shared.data() + offset, salt.data(), salt.size());
        ASSERT_TRUE(VPbkdf2HmacSha256("pw", 2, shared.data() + offset, static_cast<int>(salt.size()), 10,
                                      shared.data(), 96));
        EXPECT_EQ(Bytes(shared.begin(), shared.begin() + 96), separate) << offset;
    }
}

TEST(VPbkdf2, RefusedArguments) {
    uint8_t out[40];
    auto derive = [&](int type, int digest, const char *password, int passwordLength, const char *salt,
                      int saltLength, int iterations, int outLength) {
        // Refilled before every call, so neither zeros nor untouched bytes can be left over from
        // an earlier case.
        memset(out, 0xAA, sizeof out);
        return VPbkdf2Hmac(type, digest, password, passwordLength, salt, saltLength, iterations, out,
                           outLength);
    };
    // Refusals that zero the output.
    struct Case {
        // Rows are initialised by position, so the field order must match the table. Each row
        // spoils one aspect of an otherwise acceptable call; 16777217 is one more than 1 << 24.
        int type, digest, passwordLength, saltLength, iterations;
        const char *password, *salt;
    } zeroing[] = {
        {kVHashSha256, 32, 2, 4, 0, "pw", "salt"},  {kVHashSha256, 32, 2, 4, 16777217, "pw", "salt"},
        {kVHashSha256, 32, -1, 4, 1, "pw", "salt"}, {kVHashSha256, 32, 2, 4, 1, nullptr, "salt"},
        {kVHashSha256, 32, 2, -1, 1, "pw", "salt"}, {kVHashSha256, 32, 2, 4, 1, "pw", nullptr},
        {kVHashMd5, 16, 2, 4, 1, "pw", "salt"},     {kVHashSha256, 20, 2, 4, 1, "pw", "salt"},
        {kVHashSha384, 48, 2, 4, 1, "pw", "salt"},
    };
    for (const auto &c : zeroing) {
        EXPECT_FALSE(
            derive(c.type, c.digest, c.password, c.passwordLength, c.salt, c.saltLength, c.iterations, 40));
        EXPECT_EQ(VConstTimeIsZero(out, 40), 1) << c.type << " " << c.iterations;
    }
    // Refusals that write nothing.
    EXPECT_FALSE(derive(kVHashSha256, 32, "pw", 2, "salt", 4, 1, 0));
    // With an output length of 0 the fill must survive, even in the first byte.
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_FALSE(VPbkdf2HmacSha256("pw", 2, "salt", 4, 1, nullptr, 32));
    // The edges that are accepted: an empty password and salt, one iteration.
    EXPECT_TRUE(derive(kVHashSha256, 32, nullptr, 0, nullptr, 0, 1, 33));
}

} // namespace
