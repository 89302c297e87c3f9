// Arithmetic in the prime field GF(2^255 - 19), shared by X25519 and Ed25519: elements are five 64-bit limbs
// in radix 2^51, every sum and difference is followed by one carry pass so limbs stay near 51 bits, and only
// the byte encoding is canonical. All operations run in time independent of the values.
#pragma once

#include <cstdint>

// VFe25519 is a field element: value = sum of limb[i] * 2^(51 i); not necessarily reduced below p.
struct VFe25519 {
    uint64_t limb[5];
};

// The hot operations are defined here, inline, so that the ladder of X25519 and the point formulas of Ed25519
// compile them into their loops.
namespace VFe25519Detail {

using u128 = unsigned __int128;

inline constexpr uint64_t kMask51 = (1ull << 51) - 1;
// 4p in radix 2^51, so that a + 4p - b never goes negative for limbs of up to 53 bits.
inline constexpr uint64_t kFourPLow = 4 * ((1ull << 51) - 19);
inline constexpr uint64_t kFourPHigh = 4 * ((1ull << 51) - 1);

// Carry: one carry pass, each limb to 51 bits, the top excess folded into limb 0 times 19.
inline __attribute__((always_inline)) void Carry(VFe25519 *a) {
    uint64_t *l = a->limb;
    uint64_t c;
    c = l[0] >> 51;
    l[0] &= kMask51;
    l[1] += c;
    c = l[1] >> 51;
    l[1] &= kMask51;
    l[2] += c;
    c = l[2] >> 51;
    l[2] &= kMask51;
    l[3] += c;
    c = l[3] >> 51;
    l[3] &= kMask51;
    l[4] += c;
    c = l[4] >> 51;
    l[4] &= kMask51;
    l[0] += 19 * c;
}

// CarryWide: the 128-bit limb sums of a product carried into five limbs.
inline __attribute__((always_inline)) void CarryWide(VFe25519 *out, u128 r0, u128 r1, u128 r2, u128 r3,
                                                     u128 r4) {
    r1 += (uint64_t)(r0 >> 51);
    uint64_t l0 = (uint64_t)r0 & kMask51;
    r2 += (uint64_t)(r1 >> 51);
    uint64_t l1 = (uint64_t)r1 & kMask51;
    r3 += (uint64_t)(r2 >> 51);
    uint64_t l2 = (uint64_t)r2 & kMask51;
    r4 += (uint64_t)(r3 >> 51);
    uint64_t l3 = (uint64_t)r3 & kMask51;
    uint64_t c = (uint64_t)(r4 >> 51);
    uint64_t l4 = (uint64_t)r4 & kMask51;
    l0 += c * 19;
    l1 += l0 >> 51;
    l0 &= kMask51;
    out->limb[0] = l0;
    out->limb[1] = l1;
    out->limb[2] = l2;
    out->limb[3] = l3;
    out->limb[4] = l4;
}

} // namespace VFe25519Detail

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
inline void VFe25519Add(VFe25519 *out, const VFe25519 *a, const VFe25519 *b) {
    for (int i = 0; i < 5; i++)
        out->limb[i] = a->limb[i] + b->limb[i];
    VFe25519Detail::Carry(out);
}

inline void VFe25519Sub(VFe25519 *out, const VFe25519 *a, const VFe25519 *b) {
    out->limb[0] = a->limb[0] + VFe25519Detail::kFourPLow - b->limb[0];
    for (int i = 1; i < 5; i++)
        out->limb[i] = a->limb[i] + VFe25519Detail::kFourPHigh - b->limb[i];
    VFe25519Detail::Carry(out);
}

// VFe25519Neg: out = -a.
void VFe25519Neg(VFe25519 *out, const VFe25519 *a);

// VFe25519Mul: out = a * b with 128-bit partial sums, the upper half folded in times 19; out may alias an
// input.
inline __attribute__((always_inline)) void VFe25519Mul(VFe25519 *out, const VFe25519 *a, const VFe25519 *b) {
    using VFe25519Detail::u128;
    const uint64_t *x = a->limb, *y = b->limb;
    uint64_t y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
    u128 r0 = (u128)x[0] * y[0] + (u128)x[1] * y4 + (u128)x[2] * y3 + (u128)x[3] * y2 + (u128)x[4] * y1;
    u128 r1 = (u128)x[0] * y[1] + (u128)x[1] * y[0] + (u128)x[2] * y4 + (u128)x[3] * y3 + (u128)x[4] * y2;
    u128 r2 = (u128)x[0] * y[2] + (u128)x[1] * y[1] + (u128)x[2] * y[0] + (u128)x[3] * y4 + (u128)x[4] * y3;
    u128 r3 = (u128)x[0] * y[3] + (u128)x[1] * y[2] + (u128)x[2] * y[1] + (u128)x[3] * y[0] + (u128)x[4] * y4;
    u128 r4 =
        (u128)x[0] * y[4] + (u128)x[1] * y[3] + (u128)x[2] * y[2] + (u128)x[3] * y[1] + (u128)x[4] * y[0];
    VFe25519Detail::CarryWide(out, r0, r1, r2, r3, r4);
}

// VFe25519Square: out = a^2.
inline __attribute__((always_inline)) void VFe25519Square(VFe25519 *out, const VFe25519 *a) {
    using VFe25519Detail::u128;
    const uint64_t *x = a->limb;
    uint64_t d0 = 2 * x[0], d1 = 2 * x[1], d2 = 2 * x[2];
    uint64_t x3_19 = 19 * x[3], x4_19 = 19 * x[4];
    u128 r0 = (u128)x[0] * x[0] + (u128)d1 * x4_19 + (u128)d2 * x3_19;
    u128 r1 = (u128)d0 * x[1] + (u128)d2 * x4_19 + (u128)x[3] * x3_19;
    u128 r2 = (u128)d0 * x[2] + (u128)x[1] * x[1] + (u128)(2 * x[3]) * x4_19;
    u128 r3 = (u128)d0 * x[3] + (u128)d1 * x[2] + (u128)x[4] * x4_19;
    u128 r4 = (u128)d0 * x[4] + (u128)d1 * x[3] + (u128)x[2] * x[2];
    VFe25519Detail::CarryWide(out, r0, r1, r2, r3, r4);
}

// VFe25519MulSmall: out = a * k for a small constant k (below 2^20).
inline void VFe25519MulSmall(VFe25519 *out, const VFe25519 *a, uint32_t k) {
    using VFe25519Detail::u128;
    VFe25519Detail::CarryWide(out, (u128)a->limb[0] * k, (u128)a->limb[1] * k, (u128)a->limb[2] * k,
                              (u128)a->limb[3] * k, (u128)a->limb[4] * k);
}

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
