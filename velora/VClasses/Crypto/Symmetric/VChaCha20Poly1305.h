// The ChaCha20-Poly1305 authenticated encryption of RFC 8439: a 32-byte key, a 12-byte nonce and a 16-byte
// tag. Stateless like AES-GCM: every call derives what it needs from the key and nonce and wipes it.
//
// Contract: a nonce must never repeat under one key. A seal's result must never be ignored (the compiler
// warns when it is): when it is false the ciphertext is unwritten and the tag is zero, and the record that
// needed it must fail. Open checks the tag before it decrypts anything and leaves no plaintext behind when it
// fails.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VChaCha20.h"
#include "velora/VClasses/Crypto/Symmetric/VPoly1305.h"

#include <cstddef>
#include <cstdint>

// VChaCha20Poly1305Seal encrypts |length| bytes of |plaintext| into |ciphertext| and writes the 16-byte tag
// over |aad| and the ciphertext to |tag|. Returns true on success. A null |tag| returns false writing
// nothing; every other refusal (null key or nonce, negative lengths, a null aad with a positive aad length,
// missing text buffers when length > 0, a ciphertext that partly overlaps the plaintext or overlaps the key,
// nonce, aad or tag) zeroes the tag, leaves the ciphertext unwritten and returns false. |ciphertext| may
// equal |plaintext|.
[[nodiscard]] bool VChaCha20Poly1305Seal(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad,
                                         int aadLength, const uint8_t *plaintext, int length,
                                         uint8_t *ciphertext, uint8_t *tag);

// VChaCha20Poly1305Open checks |tag| in constant time before decrypting anything and returns true only when
// it matched and the plaintext was written. A mismatch or bad argument returns false with |plaintext| wiped
// (length bytes, when non-null), except that an output overlapping the ciphertext without being the same
// buffer is left untouched. |plaintext| may equal |ciphertext|.
bool VChaCha20Poly1305Open(const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, int aadLength,
                           const uint8_t *ciphertext, int length, const uint8_t *tag, uint8_t *plaintext);
