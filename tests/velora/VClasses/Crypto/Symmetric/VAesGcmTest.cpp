// Tests of AES-GCM: the published test cases 1-18 and the Wycheproof file on both GHASH methods (and both AES
// backends), carry-less against portable multiplication, every remainder of the four-block aggregation, and
// the argument, overlap and tag-mismatch rules.
#include "velora/VClasses/Crypto/Symmetric/VAesGcmInternal.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace crypto_test;

namespace {

// The data file splits its columns on spaces, so an empty value can't be written as nothing: the
// later columns would shift left. It writes "-" instead, and this turns that back into zero bytes.
Bytes Field(const std::string &hex) {
    return hex == "-" ? Bytes() : FromHex(hex);
}

// The return value is kept next to the buffers so that a test can check a refusal and the bytes it
// left behind. The ciphertext is as long as the plaintext and the tag is 16 bytes, whether or not
// the seal succeeds.
struct SealResult {
    bool ok;
    Bytes ciphertext, tag;
};

// Goes through the general entry point, which takes key and IV lengths, so one helper serves
// AES-128, AES-192 and AES-256 and IVs of any length. It asserts nothing itself; the caller must
// look at ok before trusting the buffers.
SealResult Seal(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &plaintext) {
    SealResult r{false, Bytes(plaintext.size()), Bytes(16)};
    r.ok = VAesGcmSeal(key.data(), static_cast<int>(key.size()), OrNull(iv), static_cast<int>(iv.size()),
                       OrNull(aad), static_cast<int>(aad.size()), OrNull(plaintext),
                       static_cast<int>(plaintext.size()), OrNull(r.ciphertext), r.tag.data());
    return r;
}

bool Open(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &ciphertext, const Bytes &tag,
          Bytes *plaintext) {
    // The output starts as 0xAA, not zero, so a failed open that merely leaves the buffer alone
    // can be told from one that wipes it. The Wycheproof test below depends on this.
    plaintext->assign(ciphertext.size(), 0xAA);
    return VAesGcmOpen(key.data(), static_cast<int>(key.size()), OrNull(iv), static_cast<int>(iv.size()),
                       OrNull(aad), static_cast<int>(aad.size()), OrNull(ciphertext),
                       static_cast<int>(ciphertext.size()), tag.data(), OrNull(*plaintext));
}

TEST(VAesGcm, PublishedTestCasesOnBothMethods) {
    FeatureMaskGuard guard;
    std::istringstream in(ReadFile(std::string(VELORA_TEST_DATA_DIR "/crypto/gcm_vectors.txt")));
    std::vector<std::vector<std::string>> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        // Columns are key, IV, aad, plaintext, ciphertext and tag. A line with too few columns
        // leaves empty strings at the end, and the comparisons below then fail on them.
        std::vector<std::string> f(6);
        for (auto &s : f)
            fields >> s;
        cases.push_back(f);
    }
    // Without this count a truncated or empty data file would pass, because the loops below would
    // simply run fewer times or not at all.
    ASSERT_EQ(cases.size(), 18u);
    // With all bits set the processor's own features decide the method; with 0 none are reported,
    // which forces software AES and the portable GHASH. On a processor without the instructions
    // both rounds take the portable path.
    for (uint32_t mask : {0xFFFFFFFFu, 0u}) {
        VCpuSetFeatureMaskForTesting(mask);
        for (const auto &f : cases) {
            Bytes key = Field(f[0]), iv = Field(f[1]), aad = Field(f[2]), p = Field(f[3]);
            SealResult r = Seal(key, iv, aad, p);
            ASSERT_TRUE(r.ok);
            // Only the expected text needs the "-" translated here, since the hex of an empty
            // ciphertext is an empty string.
            EXPECT_EQ(ToHex(r.ciphertext), f[4] == "-" ? "" : f[4]) << f[0] << " mask " << mask;
            EXPECT_EQ(ToHex(r.tag), f[5]) << f[0] << " " << f[1] << " mask " << mask;
            Bytes opened;
            // Opens what was just sealed, not the bytes from the file; the two comparisons above
            // have already tied those to the published values.
            EXPECT_TRUE(Open(key, iv, aad, r.ciphertext, r.tag, &opened));
            EXPECT_EQ(opened, p);
        }
    }
}

TEST(VAesGcm, WycheproofFileOnBothMethods) {
    FeatureMaskGuard guard;
    Json root = LoadWycheproof("aes_gcm_test.json");
    for (uint32_t mask : {0xFFFFFFFFu, 0u}) {
        VCpuSetFeatureMaskForTesting(mask);
        int checked = 0;
        for (const Json &group : root["testGroups"].items) {
            if (group["tagSize"].Int() != 128)
                continue; // the interface has 16-byte tags only
            for (const Json &test : group["tests"].items) {
                Bytes key = FromHex(test["key"].text), iv = FromHex(test["iv"].text);
                Bytes aad = FromHex(test["aad"].text), msg = FromHex(test["msg"].text);
                Bytes ct = FromHex(test["ct"].text), tag = FromHex(test["tag"].text);
                // Every result other than "valid" counts as one that must be rejected, so there is
                // no third class of tolerated cases.
                bool valid = test["result"].text == "valid";
                int id = test["tcId"].Int();
                Bytes opened;
                bool ok = Open(key, iv, aad, ct, tag, &opened);
                EXPECT_EQ(ok, valid) << "tcId " << id << " mask " << mask;
                if (ok) {
                    EXPECT_EQ(opened, msg) << id;
                } else {
                    // A rejected message must leave zeros over the whole output, so that no
                    // unauthenticated plaintext reaches the caller. The 0xAA fill in Open makes
                    // this a real check.
                    EXPECT_EQ(VConstTimeIsZero(opened.data(), static_cast<int>(opened.size())), 1) << id;
                }
                // Sealing is compared only for valid cases: an invalid one may carry an altered
                // tag or an unusable IV, which a correct seal would not reproduce.
                if (valid) {
                    SealResult r = Seal(key, iv, aad, msg);
                    EXPECT_TRUE(r.ok) << id;
                    EXPECT_EQ(r.ciphertext, ct) << id;
                    EXPECT_EQ(r.tag, tag) << id;
                }
                checked++;
            }
        }
        // The count restarts for each mask, so each method must get through more than 200 cases by
        // itself. It also catches a tag size filter that skips nearly everything.
        EXPECT_GT(checked, 200);
    }
}

TEST(VAesGcm, CarrylessGhashEqualsPortableGhash) {
    // The carry-less functions are called directly below, without the dispatch that would
    // otherwise choose a method, so the processor must really have the instruction.
    if (!VCpuHasPclmul())
        GTEST_SKIP() << "processor has no carry-less multiply; only the portable method exists here";
    // A fixed seed gives the same sequence on every run, so a failing round can be reproduced.
    std::mt19937 rng(8);
    for (int round = 0; round < 100; round++) {
        Bytes h = RandomBytes(rng, 16), x = RandomBytes(rng, 16);
        // Between 1 and 11 blocks: up to two whole groups of four plus every remainder, for
        // example 11 = 2 * 4 + 3.
        int count = 1 + static_cast<int>(rng() % 11);
        Bytes blocks = RandomBytes(rng, 16 * static_cast<size_t>(count));
        uint8_t table[64];
        VGhashInitClmul(h.data(), table);
        // Both methods start from the same random state instead of zero, so the test also covers
        // folding an earlier state into the first block. Each needs its own copy because the state
        // is updated in place.
        Bytes soft = x, clmul = x;
        VGhashBlocks(soft.data(), h.data(), table, kVGhashPortable, blocks.data(), count);
        VGhashBlocks(clmul.data(), h.data(), table, kVGhashClmul, blocks.data(), count);
        ASSERT_EQ(soft, clmul) << count;
    }
    // The carry-less product of 32-bit values, against the schoolbook definition.
    for (int round = 0; round < 1000; round++) {
        uint32_t a = rng(), b = rng();
        uint64_t expected = 0;
        // Each set bit i of b adds a shifted by i, with XOR in place of addition, so no carries
        // arise: for a = 3 and b = 3 the result is 3 ^ 6 = 5, not 9. The cast comes before the
        // shift because the product reaches up to bit 62.
        for (int i = 0; i < 32; i++)
            if ((b >> i) & 1)
                expected ^= static_cast<uint64_t>(a) << i;
        ASSERT_EQ(VClmul32Soft(a, b), expected);
    }
}

TEST(VAesGcm, EveryAggregationRemainderRoundTripsAndMethodsAgree) {
    FeatureMaskGuard guard;
    std::mt19937 rng(9);
    // The lengths sit on both sides of one block (16) and of one group of four blocks (64), plus
    // empty input and 100 = 6 * 16 + 4, which ends in a partial block.
    const int lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 100};
    for (int keyLength : {16, 24, 32}) {
        Bytes key = RandomBytes(rng, static_cast<size_t>(keyLength));
        // GCM uses a 12-byte IV directly as the start of the counter block, while other lengths
        // are run through GHASH first. So 1, 16 and 60 test the hashed route with a partial, a
        // whole and several blocks.
        for (int ivLength : {1, 12, 16, 60}) {
            Bytes iv = RandomBytes(rng, static_cast<size_t>(ivLength));
            for (int aadLength : lengths) {
                // The aad walks through all nine lengths while the text length is drawn at random
                // from the same list, which avoids running the full 9 * 9 grid for every key and
                // IV.
                int length = lengths[rng() % 9];
                Bytes aad = RandomBytes(rng, static_cast<size_t>(aadLength));
                Bytes p = RandomBytes(rng, static_cast<size_t>(length));
                VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
                SealResult fast = Seal(key, iv, aad, p);
                VCpuSetFeatureMaskForTesting(0);
                SealResult portable = Seal(key, iv, aad, p);
                ASSERT_TRUE(fast.ok && portable.ok);
                EXPECT_EQ(fast.ciphertext, portable.ciphertext);
                EXPECT_EQ(fast.tag, portable.tag) << keyLength << " " << ivLength << " " << aadLength;
                Bytes opened;
                // The portable mask is still set here, so the portable path opens what the fast
                // path sealed: a check across the methods and not just a round trip within one.
                EXPECT_TRUE(Open(key, iv, aad, fast.ciphertext, fast.tag, &opened));
                EXPECT_EQ(opened, p);
            }
        }
    }
}

// The eight-block carry-less GHASH against the portable multiplication on random keys, states and block
// counts that cover every remainder of the eight-block groups and several whole groups.
TEST(VAesGcm, WideCarrylessGhashEqualsPortableGhash) {
    // Both features are required because the eight-block function is called directly, with no
    // dispatch to fall back on.
    if (!VCpuHasPclmul() || !VCpuHasSsse3())
        GTEST_SKIP() << "processor has no carry-less multiply; only the portable method exists here";
    std::mt19937 rng(11);
    for (int round = 0; round < 400; round++) {
        Bytes h = RandomBytes(rng, 16), x = RandomBytes(rng, 16);
        if (round == 0)
            h.assign(16, 0xFF); // every bit set: the widest products
        // Gives 1 to 41 blocks, so every remainder from 0 to 7 can occur, with up to five whole
        // groups: 41 = 5 * 8 + 1. Over 400 rounds each count comes up about ten times.
        size_t count = 1 + rng() % 41;
        Bytes blocks = RandomBytes(rng, 16 * count);
        uint8_t wide[kVGhashWideTableBytes];
        VGhashInitClmulWide(h.data(), wide);
        Bytes soft = x, clmul = x;
        // The portable method works from the key h alone, so it gets a null table; only the wide
        // method needs its precomputed one.
        VGhashBlocks(soft.data(), h.data(), nullptr, kVGhashPortable, blocks.data(), static_cast<int>(count));
        VGhashBlocksClmulWide(clmul.data(), wide, blocks.data(), count);
        ASSERT_EQ(ToHex(soft), ToHex(clmul)) << "blocks " << count;
    }
}

// A seal encrypts and hashes in chunks of 8 KiB: texts on both sides of one and two chunk boundaries, with
// partial last blocks and in place, give the same ciphertext and tag as the portable path (software AES,
// portable GHASH, one pass each), and open them again.
TEST(VAesGcm, ChunkedSealMatchesThePortablePathAcrossChunkBoundaries) {
    FeatureMaskGuard guard;
    std::mt19937 rng(12);
    // Around 8192 and 16384 the list has one byte less, the exact size and a little more: 8208 and
    // 16400 add one whole block. 24577 = 3 * 8192 + 1 leaves a single byte after three full
    // chunks.
    const int lengths[] = {8191, 8192, 8193, 8208, 16383, 16384, 16400, 24577};
    Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 12), aad = RandomBytes(rng, 13);
    for (int length : lengths) {
        Bytes p = RandomBytes(rng, static_cast<size_t>(length));
        VCpuSetFeatureMaskForTesting(0);
        SealResult portable = Seal(key, iv, aad, p);
        // The fast mask is set last on purpose: the in-place seal and open further down run under
        // it too and are compared with the portable result.
        VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
        SealResult fast = Seal(key, iv, aad, p);
        ASSERT_TRUE(fast.ok && portable.ok);
        EXPECT_EQ(fast.ciphertext, portable.ciphertext) << length;
        EXPECT_EQ(fast.tag, portable.tag) << length;
        Bytes buffer = p;
        uint8_t tag[16];
        // This entry point takes no key or IV length: it expects 32 and 12 bytes, which is why the
        // key and IV above have those sizes.
        ASSERT_TRUE(VAes256GcmSeal(key.data(), iv.data(), aad.data(), 13, buffer.data(), length, buffer.data(),
                                   tag));
        EXPECT_EQ(buffer, portable.ciphertext) << length;
        // The in-place tag is not compared directly; opening with it shows that it fits the
        // ciphertext and the aad.
        ASSERT_TRUE(VAes256GcmOpen(key.data(), iv.data(), aad.data(), 13, buffer.data(), length, tag,
                                   buffer.data()));
        EXPECT_EQ(buffer, p) << length;
    }
}

TEST(VAesGcm, InPlaceWorksAndAFlippedTagWipesEvenTheInput) {
    std::mt19937 rng(10);
    Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 12), aad = Ascii("header");
    // 77 bytes are one group of four blocks plus 13 bytes, so both the grouped and the
    // partial-block code run.
    Bytes p = RandomBytes(rng, 77);
    SealResult separate = Seal(key, iv, aad, p);
    Bytes buffer = p;
    uint8_t tag[16];
    ASSERT_TRUE(VAes256GcmSeal(key.data(), iv.data(), aad.data(), 6, buffer.data(), 77, buffer.data(), tag));
    EXPECT_EQ(buffer, separate.ciphertext);
    EXPECT_EQ(Bytes(tag, tag + 16), separate.tag);
    // The successful open below replaces the ciphertext in buffer with plaintext, so the failing
    // open needs its own copy.
    Bytes copy = buffer;
    ASSERT_TRUE(VAes256GcmOpen(key.data(), iv.data(), aad.data(), 6, buffer.data(), 77, tag, buffer.data()));
    EXPECT_EQ(buffer, p);
    tag[5] ^= 0x10;
    EXPECT_FALSE(VAes256GcmOpen(key.data(), iv.data(), aad.data(), 6, copy.data(), 77, tag, copy.data()));
    // Input and output are the same memory here, so wiping the output destroys the ciphertext as
    // well. A caller that wants to keep a rejected message must copy it before opening in place.
    EXPECT_EQ(copy, Bytes(77, 0));
    // Empty text with null buffers still authenticates the aad.
    uint8_t emptyTag[16];
    ASSERT_TRUE(VAes256GcmSeal(key.data(), iv.data(), aad.data(), 6, nullptr, 0, nullptr, emptyTag));
    EXPECT_TRUE(VAes256GcmOpen(key.data(), iv.data(), aad.data(), 6, nullptr, 0, emptyTag, nullptr));
    emptyTag[0] ^= 1;
    EXPECT_FALSE(VAes256GcmOpen(key.data(), iv.data(), aad.data(), 6, nullptr, 0, emptyTag, nullptr));
}

TEST(VAesGcm, RefusalsZeroTheTagOrWipeTheOutput) {
    Bytes key(32, 7), iv(12, 9), aad(8, 1);
    Bytes buffer(100, 0x55);
    uint8_t tag[16];
    // Returns true only when the seal was refused and the tag came back as zeros. The tag is
    // filled with 0xAA before each call so that zeros left by the previous refusal can't pass for
    // new ones.
    auto seal = [&](const uint8_t *k, int keyLength, const uint8_t *ivp, int ivLength, const uint8_t *a,
                    int aadLength, const uint8_t *in, int length, uint8_t *out) {
        memset(tag, 0xAA, sizeof tag);
        bool ok = VAesGcmSeal(k, keyLength, ivp, ivLength, a, aadLength, in, length, out, tag);
        return !ok && VConstTimeIsZero(tag, 16) == 1;
    };
    uint8_t *p = buffer.data();
    // Each of these calls breaks one rule and keeps the other arguments usable, so a refusal can
    // be traced to that rule. The usual output, p + 50, lies clear of the 10 input bytes at p.
    EXPECT_TRUE(seal(nullptr, 32, iv.data(), 12, nullptr, 0, p, 10, p + 50));
    EXPECT_TRUE(seal(key.data(), 32, iv.data(), 0, nullptr, 0, p, 10, p + 50));
    EXPECT_TRUE(seal(key.data(), 32, iv.data(), 12, nullptr, 3, p, 10, p + 50));
    EXPECT_TRUE(seal(key.data(), 32, iv.data(), 12, nullptr, 0, p, -1, p + 50));
    EXPECT_TRUE(seal(key.data(), 20, iv.data(), 12, nullptr, 0, p, 10, p + 50));
    // Exact in-place use is allowed, but an output shifted by one byte would overwrite input that
    // has not been read yet.
    EXPECT_TRUE(seal(key.data(), 32, iv.data(), 12, nullptr, 0, p, 10, p + 1)); // partial overlap
    EXPECT_TRUE(seal(key.data(), 32, iv.data(), 12, nullptr, 0, p, 10, nullptr));
    EXPECT_TRUE(seal(key.data(), 32, iv.data(), 12, aad.data(), 8, p, 10, aad.data())); // output over the aad
    EXPECT_EQ(buffer, Bytes(100, 0x55)); // no ciphertext written on any refusal
    // Called directly because the lambda always passes a tag buffer.
    EXPECT_FALSE(VAesGcmSeal(key.data(), 32, iv.data(), 12, nullptr, 0, p, 10, p + 50, nullptr));
    // A 24-byte key works.
    memset(tag, 0, sizeof tag);
    // Only the first 24 bytes of the 32-byte key are used. In buffer the plaintext is at 0 to 9,
    // the ciphertext at 50 to 59 and the opened text at 70 to 79, so no two ranges touch.
    EXPECT_TRUE(VAesGcmSeal(key.data(), 24, iv.data(), 12, nullptr, 0, p, 10, p + 50, tag));
    EXPECT_TRUE(VAesGcmOpen(key.data(), 24, iv.data(), 12, nullptr, 0, p + 50, 10, tag, p + 70));
    EXPECT_EQ(Bytes(p + 70, p + 80), Bytes(p, p + 10));

    // Open: wiped output for bad arguments, untouched when it overlaps the ciphertext.
    Bytes out(10, 0xAA);
    EXPECT_FALSE(VAesGcmOpen(key.data(), 20, iv.data(), 12, nullptr, 0, p, 10, tag, out.data()));
    EXPECT_EQ(out, Bytes(10, 0));
    // Filled again so that the zeros from the previous refusal can't satisfy the next check.
    out.assign(10, 0xAA);
    EXPECT_FALSE(VAesGcmOpen(key.data(), 32, iv.data(), 12, nullptr, 0, nullptr, 10, tag, out.data()));
    EXPECT_EQ(out, Bytes(10, 0));
    Bytes shared(40, 0x66);
    // The output covers bytes 4 to 23 and the ciphertext 0 to 19. Wiping the output would destroy
    // 16 bytes of the caller's ciphertext, so this refusal writes nothing.
    EXPECT_FALSE(
        VAesGcmOpen(key.data(), 32, iv.data(), 12, nullptr, 0, shared.data(), 20, tag, shared.data() + 4));
    EXPECT_EQ(shared, Bytes(40, 0x66));
    // Output over the tag but not over the ciphertext: wiped.
    Bytes withTag(40, 0x66);
    memcpy(withTag.data() + 20, tag, 16);
    // The output covers bytes 14 to 23 and the tag starts at 20, so the wipe also clears the first
    // four tag bytes. Only an overlap with the ciphertext holds the wipe back.
    EXPECT_FALSE(VAesGcmOpen(key.data(), 32, iv.data(), 12, nullptr, 0, p, 10, withTag.data() + 20,
                             withTag.data() + 14));
    EXPECT_EQ(VConstTimeIsZero(withTag.data() + 14, 10), 1);
}

} // namespace
