// Helpers shared by the ChaCha20 keystream paths of VChaCha20.cpp and VChaCha20Simd.cpp (internal header).
#pragma once

#include <cstddef>
#include <cstdint>

// VChaCha20ArgumentsUsable repeats VChaCha20Xor's checks for a path called on its own: it returns false when
// the path must return without writing (length <= 0, a null pointer, a partial overlap), and also when the
// blocks would run past counter 2^32 - 1, after wiping |out|.
bool VChaCha20ArgumentsUsable(const uint8_t *key, const uint8_t *nonce, uint32_t counter, const uint8_t *in,
                              int length, uint8_t *out);

// VChaCha20ScalarFrom XORs the keystream of the built 16-word |state| over |length| bytes, one block at a
// time, advancing the counter word; the last block may be partial. It wipes its keystream.
void VChaCha20ScalarFrom(uint32_t *state, const uint8_t *in, size_t length, uint8_t *out);
