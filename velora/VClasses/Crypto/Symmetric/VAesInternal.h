// The two AES backends under VAes.h, which only this library and its tests call: key set-up forced onto the
// bitsliced backend, the AES-instruction layer and the bitsliced software layer.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VAes.h"

#include <cstddef>
#include <cstdint>

// VAesSetKeySoft is VAesSetKey restricted to the bitsliced backend, whatever the processor.
bool VAesSetKeySoft(VAesContext *context, const uint8_t *key, int keyLength);

// AES instruction layer (only call when VCpuHasAes answers true).

// VAesNiSetKey expands |keyLength| bytes of |key| into rounds + 1 round keys at |roundKeys| (240 bytes,
// zeroed first). A null output does nothing; a null key or a bad length leaves it zero.
void VAesNiSetKey(const uint8_t *key, int keyLength, uint8_t *roundKeys);

// VAesNiEncryptBlock encrypts one block. A null |out| does nothing; null round keys, a null |in| or rounds
// other than 10, 12 or 14 zero |out|.
void VAesNiEncryptBlock(const uint8_t *roundKeys, int rounds, const uint8_t *in, uint8_t *out);

// VAesNiCtr is the counter mode of the instruction backend (VAesCtr's rules).
void VAesNiCtr(const uint8_t *roundKeys, int rounds, uint8_t *counterBlock, const uint8_t *in, int length,
               uint8_t *out);

// Bitsliced software layer. Two blocks live in eight 32-bit words, one word per bit of a byte: bit j of byte
// i of block b is bit 16b + i of word j.

// VAesSoftExpandKey expands the key into bitsliced round keys and stores the round count in |rounds|. The key
// length must be 16, 24 or 32 (asserted).
void VAesSoftExpandKey(const uint8_t *key, int keyLength, int32_t *rounds, uint32_t (*roundKeys)[8]);

// VAesSoftSubWord substitutes the four bytes at |word| through the S-box circuit, in place.
void VAesSoftSubWord(uint8_t *word);

// VAesSoftSubBytes applies the S-box circuit to all 32 bit positions of the eight words, in place.
void VAesSoftSubBytes(uint32_t *state);

// VAesSoftEncrypt encrypts both blocks held in the eight words, in place.
void VAesSoftEncrypt(uint32_t *state, int rounds, const uint32_t (*roundKeys)[8]);

// VAesSoftCtr is the counter mode of the bitsliced backend (VAesCtr's rules), two blocks per pass.
void VAesSoftCtr(const uint32_t (*roundKeys)[8], int rounds, uint8_t *counterBlock, const uint8_t *in,
                 int length, uint8_t *out);
