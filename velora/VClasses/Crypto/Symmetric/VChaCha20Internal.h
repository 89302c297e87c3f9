// ChaCha20 pieces that only this library and its tests call: the state set-up and the 20 rounds, the one-,
// four- and eight-block keystream paths, and the helpers those paths share.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VChaCha20.h"

#include <cstddef>
#include <cstdint>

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

// VChaCha20ArgumentsUsable repeats VChaCha20Xor's checks for a path called on its own: it returns false when
// the path must return without writing (length <= 0, a null pointer, a partial overlap), and also when the
// blocks would run past counter 2^32 - 1, after wiping |out|.
bool VChaCha20ArgumentsUsable(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in,
                              int length, uint8_t *out);

// VChaCha20ScalarFrom XORs the keystream of the built 16-word |state| over |length| bytes, one block at a
// time, advancing the counter word; the last block may be partial. It wipes its keystream.
void VChaCha20ScalarFrom(uint32_t *state, const uint8_t *in, size_t length, uint8_t *out);
