// AES-256-GCM and ChaCha20-Poly1305 refuse the same calls and leave the same bytes behind: one table of
// argument, aliasing and wipe cases runs through both, with every buffer placed in one arena so that each
// case can say exactly which bytes may change.
#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace crypto_test;

// Aead is one of the two AEADs behind their common shape: a 32-byte key and a 12-byte nonce.
struct Aead {
    const char *name;
    // The output comes before the tag here, because seal writes both.
    bool (*seal)(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength,
                 const uint8_t *in, int length, uint8_t *out, uint8_t *tag);
    // The tag is an input here and stands before the output, the reverse of seal. With several
    // parameters of the same pointer type the compiler would not catch a swap.
    bool (*open)(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength,
                 const uint8_t *in, int length, const uint8_t *tag, uint8_t *out);
};

const Aead kAeads[] = {{"AES-256-GCM", VAes256GcmSeal, VAes256GcmOpen},
                       {"ChaCha20-Poly1305", VChaCha20Poly1305Seal, VChaCha20Poly1305Open}};

// Arena offsets: key, nonce, aad, the good tag, a flipped tag, the plaintext and the sealed text.
constexpr int kKey = 0, kNonce = 32, kAad = 48, kAadLength = 16, kTag = 64, kBadTag = 80;
// Each text area starts 128 bytes after the last and uses 100: 128 to 227, 256 to 355, 384 to 483.
// The gaps hold random bytes, so a write past the end shows up when the arena is compared.
constexpr int kPlain = 128, kSealed = 256, kFree = 384, kText = 100, kArena = 512;
// Negative because 0 is a real offset, that of the key.
constexpr int kNull = -1;

// Outcome is what a case may do to the arena.
enum Outcome { kUntouched, kTagZeroed, kOutputWiped, kOutputIsPlaintext };

// One call described by arena offsets, with kNull for a null pointer; only aadLength and length
// are byte counts. Offsets let a case place one buffer over another on purpose.
struct PolicyCase {
    const char *label;
    int key, nonce, aad, aadLength, in, length, out, tag;
    Outcome outcome;
};

uint8_t *At(Bytes &arena, int offset) {
    return offset == kNull ? nullptr : arena.data() + offset;
}

// Prepared fills the arena and seals the plaintext into the sealed area with the good tag, then the flipped
// tag.
Bytes Prepared(const Aead &aead) {
    // The seed is fixed, so each case starts from the same random bytes for both AEADs.
    std::mt19937 rng(50);
    Bytes arena = RandomBytes(rng, kArena);
    bool ok = aead.seal(At(arena, kKey), At(arena, kNonce), At(arena, kAad), kAadLength, At(arena, kPlain),
                        kText, At(arena, kSealed), At(arena, kTag));
    EXPECT_TRUE(ok) << aead.name;
    memcpy(At(arena, kBadTag), At(arena, kTag), 16);
    // Changes a single bit in the last byte, so a comparison that stopped before the end of the
    // tag would let it pass.
    arena[kBadTag + 15] ^= 0x01;
    return arena;
}

// Starts from a copy of the arena and applies only what the outcome permits, so a byte not named
// there must be unchanged. kUntouched passes straight through.
Bytes Expected(const Bytes &before, const PolicyCase &c) {
    Bytes expected = before;
    // This outcome needs a real tag offset, just as a wipe needs a real output offset and a length
    // that is not negative. The tables must keep to that.
    if (c.outcome == kTagZeroed)
        memset(expected.data() + c.tag, 0, 16);
    if (c.outcome == kOutputWiped)
        memset(expected.data() + c.out, 0, static_cast<size_t>(c.length));
    if (c.outcome == kOutputIsPlaintext)
        memcpy(expected.data() + c.out, before.data() + kPlain, kText);
    return expected;
}

TEST(VAeadPolicy, RefusedSealsZeroTheTagAndWriteNothingElse) {
    // The columns follow PolicyCase: key, nonce, aad, aadLength, in, length, out, tag. The overlap
    // rows use short lengths so that the output touches one area only: 10 bytes at kNonce + 2
    // cover 34 to 43 and end with the nonce. With a null tag there is nothing to zero, so the
    // arena must stay as it was.
    const PolicyCase kCases[] = {
        {"null key", kNull, kNonce, kAad, kAadLength, kPlain, kText, kFree, kTag, kTagZeroed},
        {"null nonce", kKey, kNull, kAad, kAadLength, kPlain, kText, kFree, kTag, kTagZeroed},
        {"null aad with a length", kKey, kNonce, kNull, 5, kPlain, kText, kFree, kTag, kTagZeroed},
        {"negative aad length", kKey, kNonce, kAad, -1, kPlain, kText, kFree, kTag, kTagZeroed},
        {"negative length", kKey, kNonce, kAad, kAadLength, kPlain, -1, kFree, kTag, kTagZeroed},
        {"null plaintext", kKey, kNonce, kAad, kAadLength, kNull, kText, kFree, kTag, kTagZeroed},
        {"null ciphertext", kKey, kNonce, kAad, kAadLength, kPlain, kText, kNull, kTag, kTagZeroed},
        {"output partly over the input", kKey, kNonce, kAad, kAadLength, kPlain, kText, kPlain + 1, kTag,
         kTagZeroed},
        {"output over the key", kKey, kNonce, kAad, kAadLength, kPlain, 20, kKey + 4, kTag, kTagZeroed},
        {"output over the nonce", kKey, kNonce, kAad, kAadLength, kPlain, 10, kNonce + 2, kTag, kTagZeroed},
        {"output over the aad", kKey, kNonce, kAad, kAadLength, kPlain, 6, kAad + 10, kTag, kTagZeroed},
        {"output over the tag", kKey, kNonce, kAad, kAadLength, kPlain, 8, kTag + 4, kTag, kTagZeroed},
        {"null tag", kKey, kNonce, kAad, kAadLength, kPlain, kText, kFree, kNull, kUntouched},
    };
    for (const Aead &aead : kAeads) {
        for (const PolicyCase &c : kCases) {
            // The snapshot is taken after Prepared has sealed, so the good tag and the ciphertext
            // count as existing content.
            Bytes arena = Prepared(aead), before = arena;
            bool ok = aead.seal(At(arena, c.key), At(arena, c.nonce), At(arena, c.aad), c.aadLength,
                                At(arena, c.in), c.length, At(arena, c.out), At(arena, c.tag));
            EXPECT_FALSE(ok) << aead.name << ": " << c.label;
            // Compares the full 512 bytes, which covers the inputs and the gaps as well as the
            // output.
            EXPECT_EQ(arena, Expected(before, c)) << aead.name << ": " << c.label;
        }
    }
}

TEST(VAeadPolicy, FailedOpensWipeTheOutputUnlessItSharesTheCiphertext) {
    // A failed open clears the output even if it lies over the aad or the tag. An output shifted
    // against the ciphertext is left alone: kSealed + 3 covers 259 to 358, the input 256 to 355.
    // Exactly in place is permitted and wiped on a bad tag, but not when the tag itself lies
    // inside, as at kSealed + 50, where nothing may change.
    const PolicyCase kCases[] = {
        {"separate output", kKey, kNonce, kAad, kAadLength, kSealed, kText, kFree, kTag, kOutputIsPlaintext},
        {"in place", kKey, kNonce, kAad, kAadLength, kSealed, kText, kSealed, kTag, kOutputIsPlaintext},
        {"flipped tag", kKey, kNonce, kAad, kAadLength, kSealed, kText, kFree, kBadTag, kOutputWiped},
        {"flipped tag in place", kKey, kNonce, kAad, kAadLength, kSealed, kText, kSealed, kBadTag,
         kOutputWiped},
        {"other aad length", kKey, kNonce, kAad, kAadLength - 1, kSealed, kText, kFree, kTag, kOutputWiped},
        {"null tag", kKey, kNonce, kAad, kAadLength, kSealed, kText, kFree, kNull, kOutputWiped},
        {"null key", kNull, kNonce, kAad, kAadLength, kSealed, kText, kFree, kTag, kOutputWiped},
        {"negative aad length", kKey, kNonce, kAad, -1, kSealed, kText, kFree, kTag, kOutputWiped},
        {"null ciphertext", kKey, kNonce, kAad, kAadLength, kNull, kText, kFree, kTag, kOutputWiped},
        {"null output", kKey, kNonce, kAad, kAadLength, kSealed, kText, kNull, kTag, kUntouched},
        {"output partly over the ciphertext", kKey, kNonce, kAad, kAadLength, kSealed, kText, kSealed + 3,
         kTag, kUntouched},
        {"output over the aad", kKey, kNonce, kAad, kAadLength, kSealed, 8, kAad + 4, kTag, kOutputWiped},
        {"output over the tag", kKey, kNonce, kAad, kAadLength, kSealed, 8, kTag + 8, kTag, kOutputWiped},
        {"in place over the tag", kKey, kNonce, kAad, kAadLength, kSealed, kText, kSealed, kSealed + 50,
         kUntouched},
    };
    for (const Aead &aead : kAeads) {
        for (const PolicyCase &c : kCases) {
            Bytes arena = Prepared(aead), before = arena;
            bool ok = aead.open(At(arena, c.key), At(arena, c.nonce), At(arena, c.aad), c.aadLength,
                                At(arena, c.in), c.length, At(arena, c.tag), At(arena, c.out));
            // Only the two rows that expect the plaintext may succeed; a wiped or untouched arena
            // must come with false.
            EXPECT_EQ(ok, c.outcome == kOutputIsPlaintext) << aead.name << ": " << c.label;
            EXPECT_EQ(arena, Expected(before, c)) << aead.name << ": " << c.label;
        }
    }
}

} // namespace
