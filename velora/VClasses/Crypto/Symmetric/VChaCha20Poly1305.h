// ChaCha20, Poly1305 and the ChaCha20-Poly1305 authenticated encryption of RFC 8439: a 32-byte key, a 12-byte
// nonce, a 32-bit block counter and a 16-byte tag. The keystream runs portably, four blocks at a time on
// 128-bit vectors (SSSE3) or eight at a time on AVX2; Poly1305 runs portably in 44-bit limbs. Every path
// gives the same bytes. Stateless like AES-GCM: every call derives what it needs from the key and nonce and
// wipes it.
//
// A seal's result must never be ignored: when it is false the ciphertext is unwritten and the tag is zero,
// and the record that needed it must fail.
#pragma once

#include <cstddef>
#include <cstdint>

// kVChaCha20KeyLength, kVChaCha20NonceLength, kVPoly1305TagLength: sizes in bytes.
constexpr int kVChaCha20KeyLength = 32;
constexpr int kVChaCha20NonceLength = 12;
constexpr int kVPoly1305TagLength = 16;

// kVChaCha20BlockLength is the size of one keystream block.
constexpr int kVChaCha20BlockLength = 64;

// VPoly1305Context is a running Poly1305 computation (80 bytes). r and h are held in five 26-bit limbs, least
// significant first.
struct VPoly1305Context {
    uint32_t r[5];       // clamped first half of the one-time key
    uint32_t h[5];       // accumulator
    uint32_t s[4];       // second half of the one-time key, little-endian words
    uint8_t partial[16]; // bytes not yet forming a whole block
    int32_t count;       // bytes in |partial|, 0 to 15
    int32_t flags;       // kVPoly1305Finishing while the last partial block is absorbed; kVPoly1305Error
};

// Flag values of VPoly1305Context::flags.
constexpr int32_t kVPoly1305Finishing = 1;
constexpr int32_t kVPoly1305Error = 2;

// Authenticated encryption.

// VChaCha20Poly1305Seal encrypts |length| bytes of |plaintext| into |ciphertext| and writes the 16-byte tag
// over |aad| and the ciphertext to |tag|. Returns true on success. A null |tag| returns false writing
// nothing; every other refusal (null key or nonce, negative lengths, a null aad with a positive aad length,
// missing text buffers when length > 0, a ciphertext that partly overlaps the plaintext or overlaps the key,
// nonce, aad or tag) zeroes the tag, leaves the ciphertext unwritten and returns false. |ciphertext| may
// equal |plaintext|.
bool VChaCha20Poly1305Seal(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength,
                           const uint8_t *plaintext, int length, uint8_t *ciphertext, uint8_t *tag);

// VChaCha20Poly1305Open checks |tag| in constant time before decrypting anything and returns true only when
// it matched and the plaintext was written. A mismatch or bad argument returns false with |plaintext| wiped
// (length bytes, when non-null), except that an output overlapping the ciphertext without being the same
// buffer is left untouched. |plaintext| may equal |ciphertext|.
bool VChaCha20Poly1305Open(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength,
                           const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext);

// ChaCha20.

// VChaCha20Xor XORs the keystream starting at block |counter| over |length| bytes of |in| into |out|. Returns
// false for a null key or nonce, a negative length, null buffers with length >= 1 or an |out| that partly
// overlaps |in| (out == in is allowed); true for length 0. When the blocks would run past counter 2^32 - 1 it
// wipes |out| and returns false.
bool VChaCha20Xor(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in, int length,
                  uint8_t *out);

// VChaCha20Block writes keystream block |counter| (64 bytes) to |out|. A null |out| does nothing; a null key
// or nonce zeroes |out|.
void VChaCha20Block(const uint8_t *key, const uint8_t *nonce, uint32_t counter, uint8_t *out);

// VChaCha20InitState fills the 16-word state: constants, key, counter, nonce.
void VChaCha20InitState(uint32_t *state, const uint8_t *key, const uint8_t *nonce, uint32_t counter);

// VChaCha20Core runs the 20 rounds on a copy of |state| and writes the copy plus the state to |out| (16
// words).
void VChaCha20Core(const uint32_t *state, uint32_t *out);

// VChaCha20XorScalar, VChaCha20Xor4 and VChaCha20Xor8 are the one-, four- and eight-block keystream paths
// (VChaCha20Xor's checks repeated; Xor4 needs SSSE3 and Xor8 AVX2).
void VChaCha20XorScalar(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in,
                        int length, uint8_t *out);
void VChaCha20Xor4(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in, int length,
                   uint8_t *out);
void VChaCha20Xor8(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in, int length,
                   uint8_t *out);

// Poly1305.

// VPoly1305KeyGen writes the one-time key (the first 32 bytes of keystream block 0) to |oneTimeKey|.
void VPoly1305KeyGen(const uint8_t *key, const uint8_t *nonce, uint8_t *oneTimeKey);

// VPoly1305Init starts |context| with a 32-byte one-time key. A null key puts the context in the error state.
// Nothing for a null context.
void VPoly1305Init(VPoly1305Context *context, const uint8_t *key);

// VPoly1305Update absorbs |length| bytes. A negative length, or null data with a positive length, sets the
// sticky error flag; length 0 does nothing.
void VPoly1305Update(VPoly1305Context *context, const uint8_t *data, int length);

// VPoly1305UpdateBytes absorbs |length| bytes; any flag already set, or null data, sets the error flag.
void VPoly1305UpdateBytes(VPoly1305Context *context, const uint8_t *data, size_t length);

// VPoly1305Blocks absorbs |byteCount| / 16 whole blocks portably, adding 2^128 to each when |highBit| is set.
void VPoly1305Blocks(VPoly1305Context *context, const uint8_t *blocks, size_t byteCount, bool highBit);

// VPoly1305Final writes the tag to |tag| and wipes the context. A context in the error state gives 16 zero
// bytes; a null context zeroes the tag; a null tag wipes the context.
void VPoly1305Final(VPoly1305Context *context, uint8_t *tag);

// VPoly1305Wipe zeroes the context. Nothing for null.
void VPoly1305Wipe(VPoly1305Context *context);

// VChaCha20Poly1305Mac absorbs the aad, its zero padding, the text, its zero padding and the two lengths.
void VChaCha20Poly1305Mac(VPoly1305Context *context, const uint8_t *aad, int aadLength, const uint8_t *text,
                          int length);

// VTagEqual returns VConstTimeEqual(a, b, length) when both pointers are non-null and length > 0, else 0.
uint8_t VTagEqual(const uint8_t *a, const uint8_t *b, int length);
