// The ChaCha20 stream cipher of RFC 8439: a 32-byte key, a 12-byte nonce and a 32-bit block counter. The
// keystream runs portably, four blocks at a time on 128-bit vectors (SSSE3) or eight at a time on AVX2; every
// path gives the same bytes.
//
// Contract: ChaCha20 alone gives no integrity; use it through the AEAD of VChaCha20Poly1305.h unless a
// protocol asks for the bare keystream. Stateless: every call builds its state from the key and nonce and
// wipes it.
#pragma once

#include <cstddef>
#include <cstdint>

// kVChaCha20KeyLength and kVChaCha20NonceLength: sizes in bytes.
constexpr int kVChaCha20KeyLength = 32;
constexpr int kVChaCha20NonceLength = 12;

// kVChaCha20BlockLength is the size of one keystream block.
constexpr int kVChaCha20BlockLength = 64;

// VChaCha20Xor XORs the keystream starting at block |counter| over |length| bytes of |in| into |out|. Returns
// false for a null key or nonce, a negative length, null buffers with length >= 1 or an |out| that partly
// overlaps |in| (out == in is allowed); true for length 0. When the blocks would run past counter 2^32 - 1 it
// wipes |out| and returns false.
bool VChaCha20Xor(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in, int length,
                  uint8_t *out);

// VChaCha20Block writes keystream block |counter| (64 bytes) to |out|. A null |out| does nothing; a null key
// or nonce zeroes |out|.
void VChaCha20Block(const uint8_t *key, const uint8_t *nonce, uint32_t counter, uint8_t *out);
