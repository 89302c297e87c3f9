// Tests of HMAC: RFC known answers and the Wycheproof files through every form (streaming, in pieces, short,
// one-shot), block-size key limits, the unusable state after failures, wipes and finals, and aliasing.
#include "velora/VClasses/Crypto/Symmetric/VHmac.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VKeccak.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace crypto_test;

namespace {

// Ties a name used in the test data to the type number the library takes. Block family and digest
// length are separate facts: sha512_256 gives 32 bytes just as sha256 does, yet belongs to the
// 128-byte-block family and needs the VHmac512 functions.
struct Algorithm {
    const char *name;
    int type;
    bool wide; // 128-byte-block family
    size_t digest;
};

constexpr Algorithm kAlgorithms[] = {
    {"md5", kVHashMd5, false, 16},
    {"sha1", kVHashSha1, false, 20},
    {"sha224", kVHashSha224, false, 28},
    {"sha256", kVHashSha256, false, 32},
    {"sha384", kVHashSha384, true, 48},
    {"sha512", kVHashSha512, true, 64},
    {"sha512_224", kVHashSha512_224, true, 28},
    {"sha512_256", kVHashSha512_256, true, 32},
};

// Returns a reference into the constant table, which stays valid for the whole run. An unknown
// name throws, so a bad line in a data file cannot select a wrong hash.
const Algorithm &Find(const std::string &name) {
    for (const auto &a : kAlgorithms)
        if (name == a.name)
            return a;
    throw std::runtime_error("unknown algorithm " + name);
}

// FinalOf finishes a context with VHmacFinal/VHmac512Final for the algorithm's type and length.
template <typename Context> Bytes FinalOf(Context *context, const Algorithm &a) {
    Bytes out(a.digest);
    // The two context types need different functions, and if constexpr compiles only the branch
    // that fits the Context at hand. An ordinary if would have to compile both calls for each
    // type.
    if constexpr (std::is_same_v<Context, VHmacContext>)
        VHmacFinal(context, a.type, out.data(), static_cast<int>(a.digest));
    else
        VHmac512Final(context, a.type, out.data(), static_cast<int>(a.digest));
    return out;
}

// Every form of the MAC the library offers for this algorithm; all must agree.
std::vector<Bytes> AllMacs(const Algorithm &a, const Bytes &key, const Bytes &message) {
    // Entry 0 is the MAC from a single update with the whole message. Other tests rely on that
    // position when they compare element [0].
    std::vector<Bytes> macs;
    int keyLength = static_cast<int>(key.size());
    int length = static_cast<int>(message.size());
    // Runs the forms shared by both families. The functions come in as arguments because the
    // narrow and wide versions have the same shape but different types, and the key and context
    // are taken by value so that each run has its own.
    auto run = [&](auto keyRecord, auto context, auto keyInit, auto start, auto update, auto shortMac,
                   int shortMax) {
        EXPECT_TRUE(keyInit(&keyRecord, a.type, key.data(), keyLength));
        start(&context, &keyRecord);
        update(&context, message.data(), length);
        macs.push_back(FinalOf(&context, a));
        // The same key record starts a second MAC, so starting, updating and finishing must leave
        // the record unchanged.
        start(&context, &keyRecord);
        // Pieces grow as 1, 4, 13, 40, 121 and the last is cut to what remains: a 20-byte message
        // goes in as 1, 4, 13 and 2. An empty message gets no update call in this form.
        for (size_t offset = 0, step = 1; offset < message.size(); offset += step, step = step * 3 + 1)
            update(&context, message.data() + offset,
                   static_cast<int>(std::min(step, message.size() - offset)));
        macs.push_back(FinalOf(&context, a));
        // Above its limit the short form zeroes the output instead of computing a MAC, so it may
        // join the comparison only for messages that fit.
        if (length <= shortMax) {
            Bytes out(a.digest);
            shortMac(&keyRecord, message.data(), length, out.data());
            macs.push_back(out);
        }
    };
    if (a.wide)
        run(VHmac512Key{}, VHmac512Context{}, VHmac512KeyInit, VHmac512Start, VHmac512Update, VHmac512Short,
            kVHmac512ShortMax);
    else
        run(VHmacKey{}, VHmacContext{}, VHmacKeyInit, VHmacStart, VHmacUpdate, VHmacShort, kVHmacShortMax);
    Bytes out(a.digest);
    // Only SHA-256 and SHA-384 have one-shot calls here, so the list holds between two and four
    // MACs depending on the hash and the message length.
    if (a.type == kVHashSha256) {
        VHmacSha256(key.data(), keyLength, message.data(), length, out.data());
        macs.push_back(out);
    } else if (a.type == kVHashSha384) {
        VHmacSha384(key.data(), keyLength, message.data(), length, out.data());
        macs.push_back(out);
    }
    return macs;
}

TEST(VHmac, RfcKnownAnswersThroughEveryForm) {
    std::istringstream in(ReadFile(std::string(VELORA_TEST_DATA_DIR "/crypto/hmac_vectors.txt")));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, key, message, mac;
        fields >> name >> key >> message >> mac;
        // The expected MAC may be a shortened one, so only as many leading hex digits as the file
        // gives are compared.
        for (const Bytes &got : AllMacs(Find(name), FromHex(key), FromHex(message)))
            EXPECT_EQ(ToHex(got).substr(0, mac.size()), mac) << name << " " << line.substr(0, 60);
        count++;
    }
    // An exact count makes a lost or added data line show up. It has to be changed together with
    // the vector file.
    EXPECT_EQ(count, 42);
}

// HMAC over a SHA-3 sponge, built on the Keccak context with the block size equal to the rate.
Bytes HmacSha3(int keccakType, int rate, size_t digest, Bytes key, const Bytes &message) {
    // A key longer than the rate is replaced by its digest, then padded like any short key. For
    // SHA3-256 a 137-byte key shrinks to 32 bytes and is filled with zeros to 136, while a
    // 136-byte key is used as it is.
    if (key.size() > static_cast<size_t>(rate)) {
        Bytes hashed(digest);
        VKeccakContext c;
        VKeccakInit(&c, keccakType);
        VKeccakAbsorb(&c, key.data(), key.size());
        VKeccakFinal(&c, hashed.data(), static_cast<int>(digest));
        key = hashed;
    }
    key.resize(static_cast<size_t>(rate), 0);
    Bytes pad(key.size()), inner(digest), mac(digest);
    VKeccakContext c;
    // The inner hash covers the key block XORed with 0x36, followed by the message. The padded key
    // itself is kept unchanged because the outer pass needs it again.
    for (size_t i = 0; i < pad.size(); i++)
        pad[i] = key[i] ^ 0x36;
    VKeccakInit(&c, keccakType);
    VKeccakAbsorb(&c, pad.data(), pad.size());
    VKeccakAbsorb(&c, message.data(), message.size());
    VKeccakFinal(&c, inner.data(), static_cast<int>(digest));
    for (size_t i = 0; i < pad.size(); i++)
        pad[i] = key[i] ^ 0x5C;
    // Final leaves the context finished, so it must be initialised again before it can absorb the
    // outer block and the inner digest.
    VKeccakInit(&c, keccakType);
    VKeccakAbsorb(&c, pad.data(), pad.size());
    VKeccakAbsorb(&c, inner.data(), inner.size());
    VKeccakFinal(&c, mac.data(), static_cast<int>(digest));
    return mac;
}

TEST(VHmac, WycheproofFilesAcceptValidAndRefuseInvalidTags) {
    struct File {
        const char *file;
        const char *algorithm; // null: HMAC over SHA-3
        // Used only by the rows without an algorithm name; the others leave them zero. Each rate
        // is 200 minus twice the digest length, for example 200 - 2 * 28 = 144.
        int keccakType, rate;
        size_t digest;
    } files[] = {
        {"hmac_sha1_test.json", "sha1", 0, 0, 0},
        {"hmac_sha224_test.json", "sha224", 0, 0, 0},
        {"hmac_sha256_test.json", "sha256", 0, 0, 0},
        {"hmac_sha384_test.json", "sha384", 0, 0, 0},
        {"hmac_sha512_test.json", "sha512", 0, 0, 0},
        {"hmac_sha512_224_test.json", "sha512_224", 0, 0, 0},
        {"hmac_sha512_256_test.json", "sha512_256", 0, 0, 0},
        {"hmac_sha3_224_test.json", nullptr, kVKeccakSha3_224, 144, 28},
        {"hmac_sha3_256_test.json", nullptr, kVKeccakSha3_256, 136, 32},
        {"hmac_sha3_384_test.json", nullptr, kVKeccakSha3_384, 104, 48},
        {"hmac_sha3_512_test.json", nullptr, kVKeccakSha3_512, 72, 64},
    };
    for (const auto &f : files) {
        Json root = LoadWycheproof(f.file);
        int checked = 0;
        for (const Json &group : root["testGroups"].items) {
            // The files give the tag size in bits, and it can be smaller than the digest. Then
            // only the leading bytes of the MAC are compared, as for a truncated tag.
            size_t tagBytes = static_cast<size_t>(group["tagSize"].Int() / 8);
            for (const Json &test : group["tests"].items) {
                Bytes key = FromHex(test["key"].text), message = FromHex(test["msg"].text);
                Bytes tag = FromHex(test["tag"].text);
                // Any result other than "valid" counts as a tag that must be refused.
                bool valid = test["result"].text == "valid";
                std::vector<Bytes> macs;
                if (f.algorithm)
                    macs = AllMacs(Find(f.algorithm), key, message);
                else
                    macs.push_back(HmacSha3(f.keccakType, f.rate, f.digest, key, message));
                for (const Bytes &mac : macs) {
                    // The comparison below reads tagBytes bytes from the MAC, so a MAC shorter
                    // than that has to stop the test first.
                    ASSERT_GE(mac.size(), tagBytes);
                    // The length test comes first and short-circuits, so a tag shorter than
                    // tagBytes is refused without being read past its end.
                    bool accepted = tag.size() == tagBytes &&
                                    VConstTimeEqual(mac.data(), tag.data(), static_cast<int>(tagBytes)) == 1;
                    EXPECT_EQ(accepted, valid) << f.file << " tcId " << test["tcId"].Int();
                }
                checked++;
            }
        }
        // Comparing with the total stated in the file catches groups or tests that the loops
        // failed to visit.
        EXPECT_EQ(checked, root["numberOfTests"].Int()) << f.file;
    }
}

TEST(VHmac, KeysUpToTheBlockAreUsedAsIsAndLongerOnesHashed) {
    // A key of exactly one block and the same key with zeros appended give the same MAC (zero padding);
    // one byte more is hashed first and gives a different MAC.
    for (const auto &[name, block] : {std::pair<const char *, size_t>{"sha256", 64}, {"sha512", 128}}) {
        const Algorithm &a = Find(name);
        Bytes key(block, 0x41);
        Bytes longer = key;
        longer.push_back(0x41);
        // For sha256 this is a 63-byte key. Padding adds the one zero byte that paddedShorter
        // spells out, so both fill the 64-byte block alike.
        Bytes shorter(block - 1, 0x41);
        Bytes paddedShorter = shorter;
        paddedShorter.push_back(0);
        Bytes m = Ascii("message");
        EXPECT_EQ(AllMacs(a, shorter, m)[0], AllMacs(a, paddedShorter, m)[0]) << name;
        EXPECT_NE(AllMacs(a, key, m)[0], AllMacs(a, longer, m)[0]) << name;
    }
}

TEST(VHmac, ShortFormsStopAtTheirLimits) {
    VHmacKey key;
    ASSERT_TRUE(VHmacKeyInit(&key, kVHashSha256, "k", 1));
    VHmac512Key wide;
    ASSERT_TRUE(VHmac512KeyInit(&wide, kVHashSha384, "k", 1));
    Bytes m(112, 0x61);
    Bytes out(64, 0xAA);
    // 55 bytes are the most that fit one 64-byte block with the 0x80 byte and the 8-byte length.
    // For 128-byte blocks with a 16-byte length the limit is 111.
    VHmacShort(&key, m.data(), 55, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32),
              AllMacs(Find("sha256"), Ascii("k"), Bytes(m.begin(), m.begin() + 55))[0]);
    // The buffer still holds the MAC from the call above, so the zeros prove that an over-long
    // message erases it and does not merely return early.
    VHmacShort(&key, m.data(), 56, out.data());
    EXPECT_EQ(VConstTimeIsZero(out.data(), 32), 1);
    VHmac512Short(&wide, m.data(), 111, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 48),
              AllMacs(Find("sha384"), Ascii("k"), Bytes(m.begin(), m.begin() + 111))[0]);
    std::fill(out.begin(), out.end(), 0xAA);
    VHmac512Short(&wide, m.data(), 112, out.data());
    EXPECT_EQ(VConstTimeIsZero(out.data(), 48), 1);
    // Clearing stops at the 48 bytes of a SHA-384 MAC, although the buffer is larger.
    EXPECT_EQ(out[48], 0xAA);
    // An unusable key writes nothing at all.
    VHmacKeyWipe(&key);
    std::fill(out.begin(), out.end(), 0xAA);
    // This differs from the over-long message: the old bytes stay in place, so a caller cannot
    // count on zeros to notice a wiped key.
    VHmacShort(&key, m.data(), 10, out.data());
    EXPECT_EQ(out[0], 0xAA);
}

TEST(VHmac, FailuresWipesAndFinalsLeaveTheContextUnusable) {
    uint8_t out[32];
    VHmacContext context;

    // A final for another type zeroes the output and disables the context.
    VHmacInit(&context, kVHashSha1, "key", 3);
    memset(out, 0xAA, sizeof out);
    VHmacSha256Final(&context, out);
    EXPECT_EQ(VConstTimeIsZero(out, 32), 1);
    EXPECT_EQ(context.type, kVHashUnusable);

    // A bad update poisons the MAC.
    VHmacInit(&context, kVHashSha256, "key", 3);
    // The digest contexts skip such a call, but a MAC that left out part of its message would look
    // like a good one, so here the final must give zeros.
    VHmacUpdate(&context, "abc", -1);
    memset(out, 0xAA, sizeof out);
    VHmacSha256Final(&context, out);
    EXPECT_EQ(VConstTimeIsZero(out, 32), 1);

    // A finished context reads as unusable, not as an MD5 context: a later update and final give zeros.
    VHmacInit(&context, kVHashSha256, "key", 3);
    VHmacSha256Final(&context, out);
    EXPECT_EQ(context.type, kVHashUnusable);
    VHmacUpdate(&context, "abc", 3);
    uint8_t again[16];
    memset(again, 0xAA, sizeof again);
    VHmacFinal(&context, kVHashMd5, again, 16);
    EXPECT_EQ(VConstTimeIsZero(again, 16), 1);

    // So does a wiped one.
    VHmacInit(&context, kVHashMd5, "key", 3);
    VHmacContextWipe(&context);
    EXPECT_EQ(context.type, kVHashUnusable);
    memset(again, 0xAA, sizeof again);
    VHmacFinal(&context, kVHashMd5, again, 16);
    EXPECT_EQ(VConstTimeIsZero(again, 16), 1);

    // The wide family keeps the same rule with its own context type and wipe function.
    VHmac512Context wide;
    VHmac512Init(&wide, kVHashSha512, "key", 3);
    VHmac512ContextWipe(&wide);
    EXPECT_EQ(wide.type, kVHashUnusable);

    // Refused keys.
    VHmacKey key;
    // SHA-384 belongs to the wide family, so the narrow key refuses it, and the wide key likewise
    // refuses SHA-256 below.
    EXPECT_FALSE(VHmacKeyInit(&key, kVHashSha384, "k", 1));
    EXPECT_EQ(key.type, kVHashUnusable);
    EXPECT_FALSE(VHmacKeyInit(&key, kVHashSha256, nullptr, 1));
    EXPECT_FALSE(VHmacKeyInit(nullptr, kVHashSha256, "k", 1));
    // The last attempt on this record failed, so it is unusable. Starting from it must report
    // failure and also disable the context, in case the caller ignores the result.
    EXPECT_FALSE(VHmacStart(&context, &key));
    EXPECT_EQ(context.type, kVHashUnusable);
    VHmac512Key wideKey;
    EXPECT_FALSE(VHmac512KeyInit(&wideKey, kVHashSha256, "k", 1));
    // A null key is refused only with a positive length. With length 0 it is the valid empty key.
    EXPECT_TRUE(VHmacKeyInit(&key, kVHashSha256, nullptr, 0));
}

TEST(VHmac, OneShotAllowsMessageAndOutputToShareMemory) {
    Bytes buffer = Ascii("what do ya want for nothing?");
    // The message has 28 bytes and the MAC 32, so the buffer is enlarged to hold the result while
    // 28 is still passed as the message length.
    buffer.resize(32);
    // The output may overwrite the message only after all of it has been read. Writing any part of
    // the MAC earlier would change the input.
    VHmacSha256("Jefe", 4, buffer.data(), 28, buffer.data());
    EXPECT_EQ(ToHex(buffer), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    Bytes shortBuffer = Ascii("Hi There");
    shortBuffer.resize(32);
    VHmacKey key;
    Bytes k(20, 0x0b);
    VHmacKeyInit(&key, kVHashSha256, k.data(), 20);
    VHmacShort(&key, shortBuffer.data(), 8, shortBuffer.data());
    EXPECT_EQ(ToHex(shortBuffer), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    uint8_t out[48];
    memset(out, 0xAA, sizeof out);
    // A null message with a positive length is refused by zeroing all 48 bytes of the output.
    VHmacSha384("k", 1, nullptr, 5, out);
    EXPECT_EQ(VConstTimeIsZero(out, 48), 1);
}

} // namespace
