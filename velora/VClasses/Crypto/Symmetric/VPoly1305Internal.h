// Poly1305 pieces that only this library and its tests call: the unchecked byte-count update and the block
// steps, portable and AVX2.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VPoly1305.h"

#include <cstddef>
#include <cstdint>

// VPoly1305UpdateBytes absorbs |length| bytes; any flag already set, or null data, sets the error flag.
void VPoly1305UpdateBytes(VPoly1305Context *context, const uint8_t *data, size_t length);

// VPoly1305Blocks absorbs |byteCount| / 16 whole blocks portably, adding 2^128 to each when |highBit| is set.
void VPoly1305Blocks(VPoly1305Context *context, const uint8_t *blocks, size_t byteCount, bool highBit);

// VPoly1305BlocksAvx2 absorbs the whole 64-byte groups of |byteCount| bytes into the accumulator |h| (five
// 26-bit limbs) with the AVX2 path and returns the number of bytes absorbed: 0 when a pointer is null, the
// count is below 64 or the processor lacks AVX2.
size_t VPoly1305BlocksAvx2(uint32_t *h, const VPoly1305Context *context, const uint8_t *data,
                           size_t byteCount);

// VPoly1305Blocks4Avx2 absorbs |groups| groups of four blocks, each with the 2^128 bit, as
// h = (h + m0) r^4 + m1 r^3 + m2 r^2 + m3 r in four vector lanes, carrying once per group; returns
// groups * 64. Needs AVX2. On return limbs 0 to 3 of h are within 26 bits.
size_t VPoly1305Blocks4Avx2(uint32_t *h, const uint32_t *r, const uint8_t *data, size_t groups);

// VPoly1305MulLimbs writes a * b mod 2^130 - 5 for values in five 26-bit limbs (each below 2^27); the
// result's limbs are below 2^27 too.
void VPoly1305MulLimbs(uint32_t *out, const uint32_t *a, const uint32_t *b);
