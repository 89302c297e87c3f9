// Arithmetic in the prime field GF(2^255 - 19), shared by X25519 and Ed25519: elements are five 64-bit limbs
// in radix 2^51, every sum and difference is followed by one carry pass so limbs stay near 51 bits, and only
// the byte encoding is canonical. All operations run in time independent of the values.
#pragma once

#include <cstdint>

// VFe25519 is a field element: value = sum of limb[i] * 2^(51 i); not necessarily reduced below p.
struct VFe25519 {
    uint64_t limb[5];
};

// VFe25519Zero and VFe25519One set 0 and 1.
void VFe25519Zero(VFe25519 *out);
void VFe25519One(VFe25519 *out);

// VFe25519FromBytes reads 32 little-endian bytes; bit 255 is dropped, values from p to 2^255 - 1 act as their
// residue.
void VFe25519FromBytes(VFe25519 *out, const uint8_t *in);

// VFe25519ToBytes writes the canonical little-endian encoding of a mod p (below p, bit 255 clear), without
// branches.
void VFe25519ToBytes(uint8_t *out, const VFe25519 *a);

// VFe25519Add, VFe25519Sub: out = a + b, out = a - b (as a + 4p - b); each followed by a carry pass. out may
// alias an input.
void VFe25519Add(VFe25519 *out, const VFe25519 *a, const VFe25519 *b);
void VFe25519Sub(VFe25519 *out, const VFe25519 *a, const VFe25519 *b);

// VFe25519Neg: out = -a.
void VFe25519Neg(VFe25519 *out, const VFe25519 *a);

// VFe25519Mul: out = a * b with 128-bit partial sums, the upper half folded in times 19; out may alias an
// input.
void VFe25519Mul(VFe25519 *out, const VFe25519 *a, const VFe25519 *b);

// VFe25519Square: out = a^2.
void VFe25519Square(VFe25519 *out, const VFe25519 *a);

// VFe25519MulSmall: out = a * k for a small constant k (below 2^20).
void VFe25519MulSmall(VFe25519 *out, const VFe25519 *a, uint32_t k);

// VFe25519Pow2To250 writes z^(2^250 - 1) to |out| and z^11 to |out11|.
void VFe25519Pow2To250(VFe25519 *out, VFe25519 *out11, const VFe25519 *z);

// VFe25519Invert: out = z^(p - 2), so z = 0 gives 0.
void VFe25519Invert(VFe25519 *out, const VFe25519 *z);

// VFe25519Equal returns true when both encode to the same 32 bytes (constant-time comparison).
bool VFe25519Equal(const VFe25519 *a, const VFe25519 *b);

// VFe25519IsNegative returns the low bit of the canonical encoding.
int VFe25519IsNegative(const VFe25519 *a);

// VFe25519IsZero returns true when a encodes to zero.
bool VFe25519IsZero(const VFe25519 *a);

// VFe25519Select: out = flag ? a : b by masks (flag 0 or 1).
void VFe25519Select(VFe25519 *out, const VFe25519 *a, const VFe25519 *b, uint8_t flag);
