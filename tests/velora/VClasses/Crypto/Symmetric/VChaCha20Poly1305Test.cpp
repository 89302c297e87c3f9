// Tests of the ChaCha20-Poly1305 AEAD: RFC 8439 section 2 answers (ChaCha20 and Poly1305 on their own
// included) on every keystream path, the Wycheproof file, and the seal/open rules.
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305Internal.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace crypto_test;

namespace {

TEST(VChaCha20Poly1305, Rfc8439SectionTwoOnEveryPath) {
    FeatureMaskGuard guard;
    std::istringstream in(ReadFile(std::string(VELORA_TEST_DATA_DIR "/crypto/chacha_vectors.txt")));
    std::string line;
    int count = 0;
    for (uint32_t mask : {0xFFFFFFFFu, 0u}) {
        VCpuSetFeatureMaskForTesting(mask);
        // The first pass ends with the stream in a failed state, and a seek on a failed stream
        // does nothing. The clear must therefore come before the seek, or the second mask would
        // read no lines.
        in.clear();
        in.seekg(0);
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream f(line);
            std::string kind, a, b, c, d, e, g;
            // The meaning of the columns depends on the first word. Kinds with fewer columns leave
            // the remaining strings empty, and their branches don't use them.
            f >> kind >> a >> b >> c >> d >> e >> g;
            if (kind == "block") {
                Bytes out(64);
                // The columns are key, nonce, counter and expected keystream, with the counter in
                // decimal. The temporaries from FromHex live until the call returns, so passing
                // their data is fine.
                VChaCha20Block(FromHex(a).data(), FromHex(b).data(), static_cast<uint32_t>(std::stoul(c)),
                               out.data());
                EXPECT_EQ(ToHex(out), d);
            } else if (kind == "xor") {
                Bytes p = FromHex(d), out(p.size());
                // The columns are key, nonce, starting counter, text and expected output. The
                // assert matters because out would hold only its initial zeros after a refusal.
                ASSERT_TRUE(VChaCha20Xor(FromHex(a).data(), FromHex(b).data(),
                                         static_cast<uint32_t>(std::stoul(c)), p.data(),
                                         static_cast<int>(p.size()), out.data()));
                EXPECT_EQ(ToHex(out), e);
            } else if (kind == "poly1305") {
                VPoly1305Context context;
                // The key bytes are a temporary that is gone after this statement, so the context
                // must take in what it needs here and must not keep the pointer.
                VPoly1305Init(&context, FromHex(a).data());
                Bytes m = FromHex(b), tag(16);
                VPoly1305Update(&context, m.data(), static_cast<int>(m.size()));
                VPoly1305Final(&context, tag.data());
                EXPECT_EQ(ToHex(tag), c);
            } else if (kind == "keygen") {
                Bytes out(32);
                // Derives the 32-byte one-time Poly1305 key from key and nonce; no counter column
                // is needed because RFC 8439 fixes it at 0 for this step.
                VPoly1305KeyGen(FromHex(a).data(), FromHex(b).data(), out.data());
                EXPECT_EQ(ToHex(out), c);
            } else if (kind == "aead") {
                // The only kind that uses all the columns: key, nonce, aad, plaintext, ciphertext
                // and tag, the last in g.
                Bytes key = FromHex(a), nonce = FromHex(b), aad = FromHex(c), p = FromHex(d);
                Bytes out(p.size()), tag(16);
                ASSERT_TRUE(VChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(),
                                                  static_cast<int>(aad.size()), p.data(),
                                                  static_cast<int>(p.size()), out.data(), tag.data()));
                EXPECT_EQ(ToHex(out), e);
                EXPECT_EQ(ToHex(tag), g);
                Bytes opened(p.size());
                // Opens the sealed output into a separate buffer, so the round trip does not rely
                // on in-place support.
                EXPECT_TRUE(VChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(),
                                                  static_cast<int>(aad.size()), out.data(),
                                                  static_cast<int>(out.size()), tag.data(), opened.data()));
                EXPECT_EQ(opened, p);
            }
            count++;
        }
    }
    // Seven data lines, each read once per mask. The count falls short if the rewind fails or the
    // file loses a line.
    EXPECT_EQ(count, 14);
}

TEST(VChaCha20Poly1305, WycheproofFile) {
    Json root = LoadWycheproof("chacha20_poly1305_test.json");
    int checked = 0;
    for (const Json &group : root["testGroups"].items) {
        if (group["ivSize"].Int() != 96 || group["keySize"].Int() != 256 || group["tagSize"].Int() != 128)
            continue; // the interface takes 32-byte keys, 12-byte nonces and 16-byte tags only
        for (const Json &test : group["tests"].items) {
            Bytes key = FromHex(test["key"].text), iv = FromHex(test["iv"].text);
            Bytes aad = FromHex(test["aad"].text), msg = FromHex(test["msg"].text);
            Bytes ct = FromHex(test["ct"].text), tag = FromHex(test["tag"].text);
            bool valid = test["result"].text == "valid";
            int id = test["tcId"].Int();
            // Filled with 0xAA so that the zero check after a rejected message proves that the
            // output was wiped and not just left alone.
            Bytes opened(ct.size(), 0xAA);
            bool ok =
                VChaCha20Poly1305Open(key.data(), iv.data(), OrNull(aad), static_cast<int>(aad.size()),
                                      OrNull(ct), static_cast<int>(ct.size()), tag.data(), OrNull(opened));
            EXPECT_EQ(ok, valid) << "tcId " << id;
            if (ok)
                EXPECT_EQ(opened, msg) << id;
            else
                EXPECT_EQ(VConstTimeIsZero(opened.data(), static_cast<int>(opened.size())), 1) << id;
            // Only valid cases are sealed again, since the ciphertext or tag of an invalid one
            // need not be what a seal produces.
            if (valid) {
                Bytes out(msg.size()), sealedTag(16);
                EXPECT_TRUE(VChaCha20Poly1305Seal(
                    key.data(), iv.data(), OrNull(aad), static_cast<int>(aad.size()), OrNull(msg),
                    static_cast<int>(msg.size()), OrNull(out), sealedTag.data()));
                EXPECT_EQ(out, ct) << id;
                EXPECT_EQ(sealedTag, tag) << id;
            }
            checked++;
        }
    }
    // Guards against a parameter filter or data file that leaves almost nothing to check.
    EXPECT_GT(checked, 250);
}

// Long texts (many vector steps of the keystream and of Poly1305): seal gives the keystream from counter 1
// and the MAC of the whole layout, out of place and in place.
TEST(VChaCha20Poly1305, LongTextsSealLikeTheWholeComputation) {
    std::mt19937 rng(16);
    Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12), aad = RandomBytes(rng, 13);
    // One byte on each side of 16384, a longer whole multiple, and 50001 = 3125 * 16 + 1, which
    // ends in a partial block for both ChaCha20 and Poly1305.
    for (int length : {16383, 16384, 16385, 32768, 50001}) {
        Bytes p = RandomBytes(rng, static_cast<size_t>(length)), expected(p.size()), expectedTag(16);
        // The text starts at counter 1 because block 0 of the same key and nonce supplies the
        // one-time Poly1305 key. Encrypting from 0 would reuse that block as keystream.
        ASSERT_TRUE(VChaCha20Xor(key.data(), nonce.data(), 1, p.data(), length, expected.data()));
        Bytes oneTimeKey(32);
        VPoly1305KeyGen(key.data(), nonce.data(), oneTimeKey.data());
        VPoly1305Context context;
        VPoly1305Init(&context, oneTimeKey.data());
        // The MAC covers the ciphertext, not the plaintext, so expected has to be filled in before
        // this step.
        VChaCha20Poly1305Mac(&context, aad.data(), 13, expected.data(), length);
        VPoly1305Final(&context, expectedTag.data());
        Bytes out(p.size()), tag(16), inPlace = p, inPlaceTag(16);
        ASSERT_TRUE(VChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(), 13, p.data(), length,
                                          out.data(), tag.data()));
        // Here the plaintext is overwritten while it is being processed. Comparing the tag as well
        // shows that the MAC still saw the finished ciphertext and not leftover plaintext.
        ASSERT_TRUE(VChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(), 13, inPlace.data(), length,
                                          inPlace.data(), inPlaceTag.data()));
        EXPECT_EQ(out, expected) << length;
        EXPECT_EQ(inPlace, expected) << length;
        EXPECT_EQ(tag, expectedTag) << length;
        EXPECT_EQ(inPlaceTag, expectedTag) << length;
        Bytes opened(p.size());
        EXPECT_TRUE(VChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), 13, out.data(), length,
                                          tag.data(), opened.data()));
        EXPECT_EQ(opened, p) << length;
    }
}

TEST(VChaCha20Poly1305, SealAndOpenRules) {
    std::mt19937 rng(13);
    Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12), aad = Ascii("aad");
    uint8_t tag[16];
    // Empty plaintext and aad still give the tag of the length block, and open accepts null buffers.
    ASSERT_TRUE(VChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 0, nullptr, 0, nullptr, tag));
    // A refused seal leaves a zero tag, so a nonzero one shows that the empty message really was
    // authenticated.
    EXPECT_EQ(VConstTimeIsZero(tag, 16), 0);
    EXPECT_TRUE(VChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, 0, nullptr, 0, tag, nullptr));

    // In place, then a flipped tag bit wipes the buffer.
    Bytes p = RandomBytes(rng, 300), buffer = p;
    ASSERT_TRUE(VChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(), 3, buffer.data(), 300,
                                      buffer.data(), tag));
    // The open that follows turns buffer back into plaintext, so the ciphertext is saved for the
    // failing open.
    Bytes ciphertext = buffer;
    ASSERT_TRUE(VChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), 3, buffer.data(), 300, tag,
                                      buffer.data()));
    EXPECT_EQ(buffer, p);
    // Flips a single bit in the last tag byte, so a comparison that stopped short of all 16 bytes
    // would be caught.
    tag[15] ^= 0x80;
    EXPECT_FALSE(VChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), 3, ciphertext.data(), 300, tag,
                                       ciphertext.data()));
    // Opened in place, so the wipe removes the ciphertext too; all 300 bytes must be zero.
    EXPECT_EQ(ciphertext, Bytes(300, 0));

    // Refused seals return false, zero the tag and write no ciphertext.
    Bytes area(400, 0x55);
    // True only if the seal failed and also zeroed the tag, which is refilled with 0xAA first so
    // that each call is judged separately.
    auto refused = [&](const uint8_t *k, const uint8_t *n, const uint8_t *a, int aadLength, const uint8_t *in,
                       int length, uint8_t *out) {
        memset(tag, 0xAA, sizeof tag);
        bool ok = VChaCha20Poly1305Seal(k, n, a, aadLength, in, length, out, tag);
        return !ok && VConstTimeIsZero(tag, 16) == 1;
    };
    uint8_t *q = area.data();
    // The input is at bytes 0 to 99 of area and the usual output at 200 to 299. An output at q + 1
    // overlaps the input without matching it exactly, and only an exact match is allowed.
    EXPECT_TRUE(refused(key.data(), nonce.data(), nullptr, 0, q, 100, q + 1));
    EXPECT_TRUE(refused(nullptr, nonce.data(), nullptr, 0, q, 100, q + 200));
    EXPECT_TRUE(refused(key.data(), nonce.data(), nullptr, 5, q, 100, q + 200));
    EXPECT_TRUE(refused(key.data(), nonce.data(), nullptr, 0, q, -1, q + 200));
    EXPECT_TRUE(refused(key.data(), nonce.data(), nullptr, 0, nullptr, 100, q + 200));
    // The nonce takes bytes 210 to 221, inside the output range, so writing the ciphertext would
    // change it during the call.
    EXPECT_TRUE(refused(key.data(), q + 210, nullptr, 0, q, 100, q + 200)); // output over the nonce
    // Checked once after all the refusals: a single byte written by any of them, to the input, the
    // nonce or the output, would show here.
    EXPECT_EQ(area, Bytes(400, 0x55));
    // A missing tag buffer is tested without the lambda, which always supplies one.
    EXPECT_FALSE(VChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 0, q, 10, q + 200, nullptr));

    // Open leaves an output that overlaps the ciphertext alone.
    Bytes shared(100, 0x66);
    // The ciphertext is bytes 0 to 49 and the output 3 to 52. A wipe would destroy most of the
    // caller's ciphertext, so this refusal must change nothing.
    EXPECT_FALSE(VChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, 0, shared.data(), 50, tag,
                                       shared.data() + 3));
    EXPECT_EQ(shared, Bytes(100, 0x66));
}

} // namespace
