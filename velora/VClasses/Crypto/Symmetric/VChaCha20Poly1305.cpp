// The ChaCha20-Poly1305 AEAD of RFC 8439: one-time key from keystream block 0, encryption from block 1, and
// the MAC over the padded aad, the padded ciphertext and the two lengths. Open checks the tag before
// decrypting.
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305Internal.h"

#include "velora/VClasses/Crypto/Symmetric/VAeadPolicyInternal.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBytesInternal.h"

namespace {

constexpr int kOneTimeKeyLength = 32;
constexpr int kPadBlock = 16;
const uint8_t kZeroPad[kPadBlock] = {};

// Tag buffers here are sized by the Poly1305 constant while the shared AEAD rules use their own,
// so the build stops if the two ever differ.
static_assert(kVPoly1305TagLength == kVAeadTagLength);

// Call describes a seal or open to the shared AEAD rules.
VAeadCall Call(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength, const uint8_t *in,
               int length, uint8_t *out, const uint8_t *tag) {
    return {key, kVChaCha20KeyLength, true, nonce, kVChaCha20NonceLength, aad, aadLength, in, length, out,
            tag};
}

// ComputeTag derives the one-time key and MACs the aad and ciphertext into |tag|.
void ComputeTag(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength,
                const uint8_t *ciphertext, int length, uint8_t *tag) {
    // Seal and Open both come through here with the ciphertext, never the plaintext, which is what
    // lets Open judge a message before decrypting it. The key and the MAC state are wiped because
    // either would allow a tag to be forged for this nonce.
    uint8_t oneTimeKey[kOneTimeKeyLength];
    VPoly1305KeyGen(key, nonce, oneTimeKey);
    VPoly1305Context context;
    VPoly1305Init(&context, oneTimeKey);
    VChaCha20Poly1305Mac(&context, aad, aadLength, ciphertext, length);
    VPoly1305Final(&context, tag);
    VPoly1305Wipe(&context);
    VSecureZero(oneTimeKey, sizeof oneTimeKey);
}

} // namespace

void VPoly1305KeyGen(const uint8_t *key, const uint8_t *nonce, uint8_t *oneTimeKey) {
    uint8_t block[kVChaCha20BlockLength];
    // Counter 0 is kept for the one-time key and the text starts at counter 1, so these keystream
    // bytes are never XORed over text. The second half of the 64-byte block is dropped.
    VChaCha20Block(key, nonce, 0, block);
    memcpy(oneTimeKey, block, kOneTimeKeyLength);
    VSecureZero(block, sizeof block);
}

uint8_t VTagEqual(const uint8_t *a, const uint8_t *b, int length) {
    // An empty comparison counts as a mismatch, so a zero length can never pass as a valid tag.
    if (!a || !b || length <= 0)
        return 0;
    return VConstTimeEqual(a, b, length);
}

void VChaCha20Poly1305Mac(VPoly1305Context *context, const uint8_t *aad, int aadLength, const uint8_t *text,
                          int length) {
    if (aadLength > 0) {
        VPoly1305Update(context, aad, aadLength);
        // Zeros fill the last partial block: 20 bytes of aad leave 4 over and get 12 zeros, while
        // 32 bytes get none.
        if (aadLength % kPadBlock != 0)
            VPoly1305Update(context, kZeroPad, kPadBlock - aadLength % kPadBlock);
    }
    if (length > 0) {
        VPoly1305Update(context, text, length);
        if (length % kPadBlock != 0)
            VPoly1305Update(context, kZeroPad, kPadBlock - length % kPadBlock);
    }
    uint8_t lengths[kPadBlock];
    // The unpadded lengths go in last, as little-endian 64-bit values. Without them, aad that ends
    // in zeros could give the same MAC input as shorter aad plus its padding.
    VStoreLe64(lengths, static_cast<uint64_t>(aadLength > 0 ? aadLength : 0));
    VStoreLe64(lengths + 8, static_cast<uint64_t>(length > 0 ? length : 0));
    VPoly1305Update(context, lengths, kPadBlock);
    VSecureZero(lengths, sizeof lengths);
}

bool VChaCha20Poly1305Seal(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength,
                           const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag) {
    if (!VAeadSealAllowed(Call(key, nonce, aad, aadLength, plaintext, length, ciphertext, tag), tag))
        return false;
    // An empty message skips the cipher and still gets a tag, which then covers the aad and the
    // lengths.
    if (length > 0 && !VChaCha20Xor(key, nonce, 1, plaintext, length, ciphertext)) {
        VSecureZero(tag, kVPoly1305TagLength);
        return false;
    }
    // This must follow the encryption, since the MAC reads |ciphertext|, which may be the
    // plaintext's own buffer.
    ComputeTag(key, nonce, aad, aadLength, ciphertext, length, tag);
    return true;
}

bool VChaCha20Poly1305Open(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength,
                           const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext) {
    if (!VAeadOpenAllowed(Call(key, nonce, aad, aadLength, ciphertext, length, plaintext, tag)))
        return false;
    uint8_t expected[kVPoly1305TagLength];
    // The MAC has to run before the decryption: when both buffers are the same, decrypting would
    // overwrite the ciphertext it covers.
    ComputeTag(key, nonce, aad, aadLength, ciphertext, length, expected);
    bool equal = VTagEqual(expected, tag, kVPoly1305TagLength) == 1;
    VSecureZero(expected, sizeof expected);
    // A cipher failure after a good tag is turned into a mismatch, so it goes through the same
    // wipe below.
    if (equal && length > 0 && !VChaCha20Xor(key, nonce, 1, ciphertext, length, plaintext))
        equal = false;
    if (!equal)
        VAeadWipeOutput(plaintext, length);
    return equal;
}
