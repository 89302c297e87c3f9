// GHASH and the pre-counter block of AES-GCM, which only this library and its tests call: the portable
// constant-time multiplication, the carry-less-multiply kernels (four and eight blocks per reduction) and
// their power tables.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"

#include <cstddef>
#include <cstdint>

// VGhashMethod says how GHASH multiplies: portably or with the carry-less multiply instruction.
enum VGhashMethod : int {
    kVGhashPortable = 0,
    kVGhashClmul = 1,
};

// VGhashInitClmul fills the 64-byte |table| with H^4, H^3, H^2, H in bit-reflected form. A null table does
// nothing; a null |h| zeroes the table. Needs PCLMULQDQ and SSSE3.
void VGhashInitClmul(const uint8_t *h, uint8_t *table);

// VGhashBlocksClmul folds |count| whole 16-byte blocks into the 16-byte |state| with PCLMULQDQ, four blocks
// per reduction. A null argument or count <= 0 does nothing.
void VGhashBlocksClmul(uint8_t *state, const uint8_t *table, const uint8_t *blocks, int count);

// kVGhashWidePowers is how many blocks the wide carry-less GHASH folds per reduction; its table holds
// H^1..H^8 in bit-reflected form followed by the XOR of the two 64-bit halves of each (kVGhashWideTableBytes
// bytes).
constexpr int kVGhashWidePowers = 8;
constexpr int kVGhashWideTableBytes = 2 * kVGhashWidePowers * 16;

// VGhashInitClmulWide fills the wide |table| for |h|. A null table does nothing; a null |h| zeroes the table.
// Needs PCLMULQDQ and SSSE3.
void VGhashInitClmulWide(const uint8_t *h, uint8_t *table);

// VGhashBlocksClmulWide folds |count| whole 16-byte blocks into the 16-byte |state|, eight blocks per
// reduction (a shorter last group uses the lower powers). It gives the same state as VGhashBlocksClmul and as
// the portable method. A null argument or a count of 0 does nothing.
void VGhashBlocksClmulWide(uint8_t *state, const uint8_t *table, const uint8_t *blocks, size_t count);

// VGhashMulSoft writes X * H in GF(2^128) to |out| in constant time; |out| may be |x|.
void VGhashMulSoft(const uint8_t *x, const uint8_t *h, uint8_t *out);

// VClmul32Soft returns the 64-bit carry-less product of |a| and |b| using integer multiplications only.
uint64_t VClmul32Soft(uint32_t a, uint32_t b);

// VGhashBlocks folds |count| whole blocks into |state| by |method|. count <= 0 does nothing.
void VGhashBlocks(uint8_t *state, const uint8_t *h, const uint8_t *table, int method, const uint8_t *blocks,
                  int count);

// VGhashPadded folds |length| bytes into |state|, a final partial block zero-padded. Null data or length <= 0
// does nothing.
void VGhashPadded(uint8_t *state, const uint8_t *h, const uint8_t *table, int method, const uint8_t *data,
                  int length);

// VGcmCounterBlock computes the pre-counter block J0 for the IV into |j0|: IV || 00000001 for a 12-byte IV,
// else the GHASH of the zero-padded IV and its bit length.
void VGcmCounterBlock(const uint8_t *iv, int ivLength, const uint8_t *h, const uint8_t *table, int method,
                      uint8_t *j0);
