// ChaCha20-Poly1305 pieces that only this library and its tests call: the one-time key derivation and the MAC
// input layout of the AEAD.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305.h"

#include <cstddef>
#include <cstdint>

// VPoly1305KeyGen writes the one-time key (the first 32 bytes of keystream block 0) to |oneTimeKey|.
void VPoly1305KeyGen(const uint8_t *key, const uint8_t *nonce, uint8_t *oneTimeKey);

// VChaCha20Poly1305Mac absorbs the aad, its zero padding, the text, its zero padding and the two lengths.
void VChaCha20Poly1305Mac(VPoly1305Context *context, const uint8_t *aad, int aadLength, const uint8_t *text,
                          int length);

// VTagEqual returns 1 when the |length| bytes at |a| and |b| are equal, compared in constant time; 0 when
// they differ, a pointer is null or the length is not positive.
uint8_t VTagEqual(const uint8_t *a, const uint8_t *b, int length);
