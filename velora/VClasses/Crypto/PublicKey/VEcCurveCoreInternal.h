// The arithmetic shared by the NIST prime curves P-256, P-384 and P-521: Montgomery multiplication over
// 32-bit limbs (the CIOS method), modular addition and subtraction with masked corrections, Fermat inversion,
// and the complete projective formulas of Renes, Costello and Batina for curves with a = -3, with the two
// scalar multiplications built on them (a constant-time 4-bit window for secrets, an interleaved 2-bit window
// over public scalars for verification). Each curve supplies its limb count and a VEcCurve of constants; the
// entry points live in VP256.cpp, VP384.cpp and VP521.cpp. Internal to the public-key folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Crypto/PublicKey/VConstTimeWords.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

// VEcCurve holds pointers to one curve's constants (all little-endian limbs, see VEcCurveTables.h).
struct VEcCurve {
    const uint32_t *p;        // field prime
    const uint32_t *n;        // group order
    const uint32_t *bMont;    // curve coefficient b, Montgomery form mod p
    const uint32_t *gxMont;   // base point x, Montgomery form
    const uint32_t *gyMont;   // base point y, Montgomery form
    const uint32_t *oneMontP; // R mod p
    const uint32_t *rrP;      // R^2 mod p
    const uint32_t *oneMontN; // R mod n
    const uint32_t *rrN;      // R^2 mod n
    const uint32_t *pMinus2;  // field inversion exponent
    const uint32_t *nMinus2;  // scalar inversion exponent
    uint32_t pFactor;         // -p^-1 mod 2^32
    uint32_t nFactor;         // -n^-1 mod 2^32
    int doubleScalarSteps;    // 2-bit steps of the verification multiplication: ceil(bits of n / 2)
    const uint32_t *baseTable; // fixed-base table (VP256BaseTable.h), or null: G takes the generic road
    int baseWindows;           // 4-bit windows the base table covers
    // Multiplications over a curve's own faster field (P-256), or null for the generic road: affine x, y in
    // Montgomery form of k*G and of k*P, false at infinity.
    bool (*mulBase)(uint32_t *x, uint32_t *y, const uint32_t *k);
    bool (*mulPoint)(uint32_t *x, uint32_t *y, const uint32_t *k, const uint32_t *px, const uint32_t *py);
    // Verification's last step over the curve's own field, or null for the generic road: whether u1*G + u2*Q
    // is finite with affine x = r mod n (u1, u2, r plain, Q affine in Montgomery form).
    bool (*mulDoubleMatches)(const uint32_t *u1, const uint32_t *u2, const uint32_t *qx, const uint32_t *qy,
                             const uint32_t *r);
};

namespace VEcCore {

// Wipe clears a fixed-size temporary. The compiler barrier after the stores tells the optimiser that the
// memory may still be read, so the stores cannot be dropped; it stays inline because the field operations
// wipe their scratch words on every call.
template <typename T> inline void Wipe(T &value) {
    std::memset(&value, 0, sizeof(value));
    __asm__ __volatile__("" : : "r"(&value) : "memory");
}

// SelectMasked: out = flag ? a : b for a 0/1 flag, with one barrier on the mask. The field operations below
// run thousands of times per scalar multiplication, so they form their mask once through VConstTimeBarrier
// and select inline instead of calling VConstTimeSelectWords, which would pay for two further barriers per
// call.
template <int N>
inline void SelectMasked(uint64_t flag, uint32_t *out, const uint32_t *a, const uint32_t *b) {
    uint32_t mask = (uint32_t)VConstTimeBarrier(0 - (flag & 1));
    for (int j = 0; j < N; j++)
        out[j] = b[j] ^ (mask & (a[j] ^ b[j]));
}

// MontMul32: out = a*b*2^(-32N) mod m for a, b < m, with mPrime = -m^-1 mod 2^32, by the CIOS method over
// 32-bit limbs with 64-bit products. out may alias a or b.
template <int N>
inline void MontMul32(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *m,
                      uint32_t mPrime) {
    uint32_t t[N + 2] = {};
    for (int i = 0; i < N; i++) {
        uint64_t carry = 0;
        uint64_t ai = a[i];
#pragma GCC unroll 17
        for (int j = 0; j < N; j++) {
            uint64_t s = ai * b[j] + t[j] + carry;
            t[j] = (uint32_t)s;
            carry = s >> 32;
        }
        uint64_t s = (uint64_t)t[N] + carry;
        t[N] = (uint32_t)s;
        t[N + 1] = (uint32_t)(s >> 32);
        uint64_t q = (uint32_t)(t[0] * mPrime);
        s = q * m[0] + t[0];
        carry = s >> 32;
#pragma GCC unroll 17
        for (int j = 1; j < N; j++) {
            s = q * m[j] + t[j] + carry;
            t[j - 1] = (uint32_t)s;
            carry = s >> 32;
        }
        s = (uint64_t)t[N] + carry;
        t[N - 1] = (uint32_t)s;
        t[N] = t[N + 1] + (uint32_t)(s >> 32);
        t[N + 1] = 0;
    }
    uint32_t d[N];
    uint64_t borrow = 0;
    for (int j = 0; j < N; j++) {
        uint64_t s = (uint64_t)t[j] - m[j] - borrow;
        d[j] = (uint32_t)s;
        borrow = (s >> 32) & 1;
    }
    // t >= m exactly when the subtraction did not borrow or t overflowed into word N (t[N] is 0 or 1).
    uint64_t useDifference = (borrow ^ 1) | (uint64_t)t[N];
    SelectMasked<N>(useDifference, out, d, t);
    Wipe(t);
    Wipe(d);
}

// MontMul64: the same product for an even limb count, with pairs of limbs taken as 64-bit words and 128-bit
// products: a quarter of the multiplications. The result is the unique reduced value a*b*2^(-32N) mod m, so
// it equals MontMul32's word for word. The 64-bit factor -m^-1 mod 2^64 is lifted from m's low word by Newton
// step from the 32-bit factor.
template <int N>
inline void MontMul64(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *m,
                      uint32_t mPrime32) {
    constexpr int W = N / 2;
    using u128 = unsigned __int128;
    uint64_t aw[W], bw[W], mw[W];
#pragma GCC unroll 6
    for (int j = 0; j < W; j++) {
        aw[j] = (uint64_t)a[2 * j] | ((uint64_t)a[2 * j + 1] << 32);
        bw[j] = (uint64_t)b[2 * j] | ((uint64_t)b[2 * j + 1] << 32);
        mw[j] = (uint64_t)m[2 * j] | ((uint64_t)m[2 * j + 1] << 32);
    }
    // -mPrime32 is m^-1 mod 2^32; one Newton step doubles the correct bits to 64.
    uint64_t inverse = (uint32_t)(0u - mPrime32);
    inverse *= 2 - mw[0] * inverse;
    const uint64_t mPrime = 0 - inverse;
    uint64_t t[W + 2] = {};
#pragma GCC unroll 6
    for (int i = 0; i < W; i++) {
        uint64_t carry = 0;
#pragma GCC unroll 8
        for (int j = 0; j < W; j++) {
            u128 s = (u128)aw[i] * bw[j] + t[j] + carry;
            t[j] = (uint64_t)s;
            carry = (uint64_t)(s >> 64);
        }
        u128 s = (u128)t[W] + carry;
        t[W] = (uint64_t)s;
        t[W + 1] = (uint64_t)(s >> 64);
        uint64_t q = t[0] * mPrime;
        s = (u128)q * mw[0] + t[0];
        carry = (uint64_t)(s >> 64);
#pragma GCC unroll 8
        for (int j = 1; j < W; j++) {
            s = (u128)q * mw[j] + t[j] + carry;
            t[j - 1] = (uint64_t)s;
            carry = (uint64_t)(s >> 64);
        }
        s = (u128)t[W] + carry;
        t[W - 1] = (uint64_t)s;
        t[W] = t[W + 1] + (uint64_t)(s >> 64);
        t[W + 1] = 0;
    }
    uint64_t d[W];
    uint64_t borrow = 0;
#pragma GCC unroll 6
    for (int j = 0; j < W; j++) {
        u128 v = (u128)t[j] - mw[j] - borrow;
        d[j] = (uint64_t)v;
        borrow = (uint64_t)(v >> 64) & 1;
    }
    uint64_t mask = VConstTimeBarrier(0 - ((borrow ^ 1) | t[W]));
#pragma GCC unroll 6
    for (int j = 0; j < W; j++) {
        uint64_t v = t[j] ^ (mask & (d[j] ^ t[j]));
        out[2 * j] = (uint32_t)v;
        out[2 * j + 1] = (uint32_t)(v >> 32);
    }
    Wipe(aw), Wipe(bw), Wipe(t), Wipe(d);
}

// MontMul: out = a*b*2^(-32N) mod m for a, b < m, given mPrime = -m^-1 mod 2^32. out may alias a or b. Even
// limb counts (P-256, P-384) take the 64-bit path, P-521's 17 limbs the 32-bit one.
template <int N>
inline void MontMul(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *m, uint32_t mPrime) {
    if constexpr (N % 2 == 0) {
        MontMul64<N>(out, a, b, m, mPrime);
    } else {
        MontMul32<N>(out, a, b, m, mPrime);
    }
}

// Words64: an even number of 32-bit limbs viewed as 64-bit words (little-endian, so limb order is kept).
template <int N> struct Words64 {
    static constexpr int W = N / 2;
    static inline uint64_t Get(const uint32_t *v, int j) {
        return (uint64_t)v[2 * j] | ((uint64_t)v[2 * j + 1] << 32);
    }
    static inline void Put(uint32_t *v, int j, uint64_t x) {
        v[2 * j] = (uint32_t)x;
        v[2 * j + 1] = (uint32_t)(x >> 32);
    }
};

// ModAdd: out = (a + b) mod m for a, b < m: the sum, the sum minus m, and a masked choice.
template <int N> inline void ModAdd(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *m) {
    if constexpr (N % 2 == 0) {
        using V = Words64<N>;
        using u128 = unsigned __int128;
        uint64_t s[V::W], d[V::W];
        uint64_t carry = 0, borrow = 0;
#pragma GCC unroll 6
        for (int j = 0; j < V::W; j++) {
            u128 v = (u128)V::Get(a, j) + V::Get(b, j) + carry;
            s[j] = (uint64_t)v;
            carry = (uint64_t)(v >> 64);
        }
#pragma GCC unroll 6
        for (int j = 0; j < V::W; j++) {
            u128 v = (u128)s[j] - V::Get(m, j) - borrow;
            d[j] = (uint64_t)v;
            borrow = (uint64_t)(v >> 64) & 1;
        }
        uint64_t mask = VConstTimeBarrier(0 - (carry | (borrow ^ 1)));
#pragma GCC unroll 6
        for (int j = 0; j < V::W; j++)
            V::Put(out, j, s[j] ^ (mask & (d[j] ^ s[j])));
        Wipe(s);
        Wipe(d);
    } else {
        uint32_t s[N], d[N];
        uint64_t carry = 0;
        for (int j = 0; j < N; j++) {
            uint64_t v = (uint64_t)a[j] + b[j] + carry;
            s[j] = (uint32_t)v;
            carry = v >> 32;
        }
        uint64_t borrow = 0;
        for (int j = 0; j < N; j++) {
            uint64_t v = (uint64_t)s[j] - m[j] - borrow;
            d[j] = (uint32_t)v;
            borrow = (v >> 32) & 1;
        }
        SelectMasked<N>(carry | (borrow ^ 1), out, d, s);
        Wipe(s);
        Wipe(d);
    }
}

// ModSub: out = (a - b) mod m for a, b < m; m is added back under the borrow mask.
template <int N> inline void ModSub(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *m) {
    if constexpr (N % 2 == 0) {
        using V = Words64<N>;
        using u128 = unsigned __int128;
        uint64_t d[V::W];
        uint64_t borrow = 0;
#pragma GCC unroll 6
        for (int j = 0; j < V::W; j++) {
            u128 v = (u128)V::Get(a, j) - V::Get(b, j) - borrow;
            d[j] = (uint64_t)v;
            borrow = (uint64_t)(v >> 64) & 1;
        }
        uint64_t mask = VConstTimeBarrier(0 - borrow);
        uint64_t carry = 0;
#pragma GCC unroll 6
        for (int j = 0; j < V::W; j++) {
            u128 v = (u128)d[j] + (V::Get(m, j) & mask) + carry;
            V::Put(out, j, (uint64_t)v);
            carry = (uint64_t)(v >> 64);
        }
        Wipe(d);
    } else {
        uint32_t d[N];
        uint64_t borrow = 0;
        for (int j = 0; j < N; j++) {
            uint64_t v = (uint64_t)a[j] - b[j] - borrow;
            d[j] = (uint32_t)v;
            borrow = (v >> 32) & 1;
        }
        uint32_t mask = (uint32_t)VConstTimeBarrier(0 - borrow);
        uint64_t carry = 0;
        for (int j = 0; j < N; j++) {
            uint64_t v = (uint64_t)d[j] + (m[j] & mask) + carry;
            out[j] = (uint32_t)v;
            carry = v >> 32;
        }
        Wipe(d);
    }
}

// ModReduce: out = a - m when a >= m, else a (one conditional subtraction).
template <int N> inline void ModReduce(uint32_t *out, const uint32_t *a, const uint32_t *m) {
    uint32_t d[N];
    uint64_t borrow = 0;
    for (int j = 0; j < N; j++) {
        uint64_t v = (uint64_t)a[j] - m[j] - borrow;
        d[j] = (uint32_t)v;
        borrow = (v >> 32) & 1;
    }
    SelectMasked<N>(borrow ^ 1, out, d, a);
    Wipe(d);
}

// FromMont: the plain, fully reduced value of a Montgomery-form element.
template <int N> inline void FromMont(uint32_t *out, const uint32_t *a, const uint32_t *m, uint32_t mPrime) {
    uint32_t one[N] = {1};
    MontMul<N>(out, a, one, m, mPrime);
    ModReduce<N>(out, out, m);
}

// Pow: a^e in Montgomery form by right-to-left square-and-multiply over all 32N bits of the public exponent
// e, starting from the Montgomery one.
template <int N>
inline void Pow(uint32_t *out, const uint32_t *a, const uint32_t *e, const uint32_t *one, const uint32_t *m,
                uint32_t mPrime) {
    uint32_t acc[N], base[N];
    for (int j = 0; j < N; j++) {
        acc[j] = one[j];
        base[j] = a[j];
    }
    for (int bit = 0; bit < 32 * N; bit++) {
        if ((e[bit / 32] >> (bit % 32)) & 1)
            MontMul<N>(acc, acc, base, m, mPrime);
        MontMul<N>(base, base, base, m, mPrime);
    }
    for (int j = 0; j < N; j++)
        out[j] = acc[j];
    Wipe(acc);
    Wipe(base);
}

// IsZero: 1 when every limb is zero, through the OR-fold and VConstTimeEqual32.
template <int N> inline uint32_t IsZero(const uint32_t *a) {
    uint32_t acc = 0;
    for (int j = 0; j < N; j++)
        acc |= a[j];
    return VConstTimeEqual32(acc, 0);
}

// Equal: 1 when the two values agree in every limb, in constant time.
template <int N> inline uint32_t Equal(const uint32_t *a, const uint32_t *b) {
    uint32_t acc = 0;
    for (int j = 0; j < N; j++)
        acc |= a[j] ^ b[j];
    return VConstTimeEqual32(acc, 0);
}

// LessPublic: a < b by ordinary comparison from the most significant limb; for public values only.
template <int N> inline bool LessPublic(const uint32_t *a, const uint32_t *b) {
    for (int j = N - 1; j >= 0; j--) {
        if (a[j] != b[j])
            return a[j] < b[j];
    }
    return false;
}

// ScalarValid: 1 when 1 <= k <= n - 1, without branches.
template <int N> inline uint32_t ScalarValid(const uint32_t *k, const uint32_t *n) {
    uint32_t scratch[N];
    uint64_t borrow = 0;
    for (int j = 0; j < N; j++) {
        uint64_t v = (uint64_t)k[j] - n[j] - borrow;
        scratch[j] = (uint32_t)v;
        borrow = (v >> 32) & 1;
    }
    uint32_t nonZero = IsZero<N>(k) ^ 1;
    Wipe(scratch);
    return (uint32_t)VConstTimeBarrier(nonZero & (uint32_t)borrow);
}

// LoadBytes: 4N big-endian bytes into N little-endian limbs.
template <int N> inline void LoadBytes(uint32_t *out, const uint8_t *in) {
    for (int j = 0; j < N; j++)
        out[j] = VLoadBe32(in + 4 * (N - 1 - j));
}

// StoreBytes: N limbs as 4N big-endian bytes.
template <int N> inline void StoreBytes(uint8_t *out, const uint32_t *in) {
    for (int j = 0; j < N; j++)
        VStoreBe32(out + 4 * (N - 1 - j), in[j]);
}

// Point operations. A point is X, Y, Z of N limbs each, Montgomery form, homogeneous projective coordinates.
template <int N> struct Point {
    uint32_t x[N];
    uint32_t y[N];
    uint32_t z[N];
};

template <int N> inline void SetInfinity(Point<N> &out, const VEcCurve &c) {
    for (int j = 0; j < N; j++) {
        out.x[j] = 0;
        out.y[j] = c.oneMontP[j];
        out.z[j] = 0;
    }
}

template <int N>
inline void SetAffine(Point<N> &out, const uint32_t *x, const uint32_t *y, const VEcCurve &c) {
    for (int j = 0; j < N; j++) {
        out.x[j] = x[j];
        out.y[j] = y[j];
        out.z[j] = c.oneMontP[j];
    }
}

// PointAdd: complete addition (Renes-Costello-Batina 2016, algorithm 4, a = -3). out may alias either input.
template <int N>
inline void PointAdd(Point<N> &out, const Point<N> &p1, const Point<N> &p2, const VEcCurve &c) {
    const uint32_t *p = c.p;
    const uint32_t f = c.pFactor;
    uint32_t t0[N], t1[N], t2[N], t3[N], t4[N], x3[N], y3[N], z3[N];
    MontMul<N>(t0, p1.x, p2.x, p, f);
    MontMul<N>(t1, p1.y, p2.y, p, f);
    MontMul<N>(t2, p1.z, p2.z, p, f);
    ModAdd<N>(t3, p1.x, p1.y, p);
    ModAdd<N>(t4, p2.x, p2.y, p);
    MontMul<N>(t3, t3, t4, p, f);
    ModAdd<N>(t4, t0, t1, p);
    ModSub<N>(t3, t3, t4, p);
    ModAdd<N>(t4, p1.y, p1.z, p);
    ModAdd<N>(x3, p2.y, p2.z, p);
    MontMul<N>(t4, t4, x3, p, f);
    ModAdd<N>(x3, t1, t2, p);
    ModSub<N>(t4, t4, x3, p);
    ModAdd<N>(x3, p1.x, p1.z, p);
    ModAdd<N>(y3, p2.x, p2.z, p);
    MontMul<N>(x3, x3, y3, p, f);
    ModAdd<N>(y3, t0, t2, p);
    ModSub<N>(y3, x3, y3, p);
    MontMul<N>(z3, c.bMont, t2, p, f);
    ModSub<N>(x3, y3, z3, p);
    ModAdd<N>(z3, x3, x3, p);
    ModAdd<N>(x3, x3, z3, p);
    ModSub<N>(z3, t1, x3, p);
    ModAdd<N>(x3, t1, x3, p);
    MontMul<N>(y3, c.bMont, y3, p, f);
    ModAdd<N>(t1, t2, t2, p);
    ModAdd<N>(t2, t1, t2, p);
    ModSub<N>(y3, y3, t2, p);
    ModSub<N>(y3, y3, t0, p);
    ModAdd<N>(t1, y3, y3, p);
    ModAdd<N>(y3, t1, y3, p);
    ModAdd<N>(t1, t0, t0, p);
    ModAdd<N>(t0, t1, t0, p);
    ModSub<N>(t0, t0, t2, p);
    MontMul<N>(t1, t4, y3, p, f);
    MontMul<N>(t2, t0, y3, p, f);
    MontMul<N>(y3, x3, z3, p, f);
    ModAdd<N>(y3, y3, t2, p);
    MontMul<N>(x3, t3, x3, p, f);
    ModSub<N>(x3, x3, t1, p);
    MontMul<N>(z3, t4, z3, p, f);
    MontMul<N>(t1, t3, t0, p, f);
    ModAdd<N>(z3, z3, t1, p);
    for (int j = 0; j < N; j++) {
        out.x[j] = x3[j];
        out.y[j] = y3[j];
        out.z[j] = z3[j];
    }
    Wipe(t0), Wipe(t1), Wipe(t2), Wipe(t3), Wipe(t4), Wipe(x3), Wipe(y3), Wipe(z3);
}

// PointDouble: complete doubling (Renes-Costello-Batina 2016, algorithm 6, a = -3). out may alias the input.
template <int N> inline void PointDouble(Point<N> &out, const Point<N> &in, const VEcCurve &c) {
    const uint32_t *p = c.p;
    const uint32_t f = c.pFactor;
    uint32_t t0[N], t1[N], t2[N], t3[N], x3[N], y3[N], z3[N];
    MontMul<N>(t0, in.x, in.x, p, f);
    MontMul<N>(t1, in.y, in.y, p, f);
    MontMul<N>(t2, in.z, in.z, p, f);
    MontMul<N>(t3, in.x, in.y, p, f);
    ModAdd<N>(t3, t3, t3, p);
    MontMul<N>(z3, in.x, in.z, p, f);
    ModAdd<N>(z3, z3, z3, p);
    MontMul<N>(y3, c.bMont, t2, p, f);
    ModSub<N>(y3, y3, z3, p);
    ModAdd<N>(x3, y3, y3, p);
    ModAdd<N>(y3, x3, y3, p);
    ModSub<N>(x3, t1, y3, p);
    ModAdd<N>(y3, t1, y3, p);
    MontMul<N>(y3, x3, y3, p, f);
    MontMul<N>(x3, x3, t3, p, f);
    ModAdd<N>(t3, t2, t2, p);
    ModAdd<N>(t2, t2, t3, p);
    MontMul<N>(z3, c.bMont, z3, p, f);
    ModSub<N>(z3, z3, t2, p);
    ModSub<N>(z3, z3, t0, p);
    ModAdd<N>(t3, z3, z3, p);
    ModAdd<N>(z3, z3, t3, p);
    ModAdd<N>(t3, t0, t0, p);
    ModAdd<N>(t0, t3, t0, p);
    ModSub<N>(t0, t0, t2, p);
    MontMul<N>(t0, t0, z3, p, f);
    ModAdd<N>(y3, y3, t0, p);
    MontMul<N>(t0, in.y, in.z, p, f);
    ModAdd<N>(t0, t0, t0, p);
    MontMul<N>(z3, t0, z3, p, f);
    ModSub<N>(x3, x3, z3, p);
    MontMul<N>(z3, t0, t1, p, f);
    ModAdd<N>(z3, z3, z3, p);
    ModAdd<N>(z3, z3, z3, p);
    for (int j = 0; j < N; j++) {
        out.x[j] = x3[j];
        out.y[j] = y3[j];
        out.z[j] = z3[j];
    }
    Wipe(t0), Wipe(t1), Wipe(t2), Wipe(t3), Wipe(x3), Wipe(y3), Wipe(z3);
}

// ScalarMul: k*P for a secret k (N plain limbs) and an affine Montgomery-form point, in constant time: a
// table of 0P..15P, then 8N windows of 4 bits, each four doublings, one full-table read and one complete
// addition.
template <int N>
inline void ScalarMul(Point<N> &out, const uint32_t *k, const uint32_t *px, const uint32_t *py,
                      const VEcCurve &c) {
    Point<N> table[kConstTimeLookupEntries];
    Point<N> base, acc, entry;
    SetAffine<N>(base, px, py, c);
    SetInfinity<N>(table[0], c);
    for (int i = 1; i < kConstTimeLookupEntries; i++)
        PointAdd<N>(table[i], table[i - 1], base, c);
    SetInfinity<N>(acc, c);
    constexpr int kWordsPerPoint = 3 * N;
    for (int w = 8 * N - 1; w >= 0; w--) {
        for (int d = 0; d < 4; d++)
            PointDouble<N>(acc, acc, c);
        uint32_t digit = (k[w / 8] >> (4 * (w % 8))) & 15;
        VConstTimeLookup32(&table[0].x[0], kWordsPerPoint, digit, &entry.x[0]);
        PointAdd<N>(acc, acc, entry, c);
    }
    out = acc;
    Wipe(table), Wipe(base), Wipe(acc), Wipe(entry);
}

// BaseMul: k*G for a secret k (N plain limbs). With the curve's fixed-base table it is one complete addition
// per 4-bit window and no doubling: window w adds entry (digit w) of table w, d * 16^w * G, read with
// VConstTimeLookup32 (every entry touched); a zero digit reads (0, R), whose Z is set to 0 by a mask, so the
// point at infinity is added and the work is the same for every digit. Without a table, ScalarMul on G.
template <int N> inline void BaseMul(Point<N> &out, const uint32_t *k, const VEcCurve &c) {
    if (c.baseTable == nullptr) {
        ScalarMul<N>(out, k, c.gxMont, c.gyMont, c);
        return;
    }
    constexpr int kWordsPerEntry = 2 * N;
    Point<N> acc, entry;
    SetInfinity<N>(acc, c);
    for (int w = 0; w < c.baseWindows; w++) {
        uint32_t digit = (k[w / 8] >> (4 * (w % 8))) & 15;
        const uint32_t *window = c.baseTable + (size_t)w * kConstTimeLookupEntries * kWordsPerEntry;
        uint32_t xy[kWordsPerEntry];
        VConstTimeLookup32(window, kWordsPerEntry, digit, xy);
        uint32_t zMask = (uint32_t)VConstTimeBarrier(0 - (uint64_t)(VConstTimeEqual32(digit, 0) ^ 1));
        for (int j = 0; j < N; j++) {
            entry.x[j] = xy[j];
            entry.y[j] = xy[N + j];
            entry.z[j] = c.oneMontP[j] & zMask;
        }
        PointAdd<N>(acc, acc, entry, c);
        Wipe(xy);
    }
    out = acc;
    Wipe(acc), Wipe(entry);
}

// DoubleScalarMul: u1*G + u2*Q for public u1, u2 (plain limbs) by interleaved 2-bit windows; zero digits are
// skipped and the table is indexed directly, which is only acceptable because every input is public.
template <int N>
inline void DoubleScalarMul(Point<N> &out, const uint32_t *u1, const uint32_t *u2, const uint32_t *qx,
                            const uint32_t *qy, const VEcCurve &c) {
    Point<N> table[16];
    SetInfinity<N>(table[0], c);
    SetAffine<N>(table[1], c.gxMont, c.gyMont, c);
    PointDouble<N>(table[2], table[1], c);
    PointAdd<N>(table[3], table[2], table[1], c);
    SetAffine<N>(table[4], qx, qy, c);
    PointDouble<N>(table[8], table[4], c);
    PointAdd<N>(table[12], table[8], table[4], c);
    for (int i = 1; i < 4; i++) {
        for (int j = 1; j < 4; j++)
            PointAdd<N>(table[4 * i + j], table[4 * i], table[j], c);
    }
    bool started = false;
    Point<N> acc;
    SetInfinity<N>(acc, c);
    for (int t = c.doubleScalarSteps - 1; t >= 0; t--) {
        if (started) {
            PointDouble<N>(acc, acc, c);
            PointDouble<N>(acc, acc, c);
        }
        int bit = 2 * t;
        uint32_t d1 = (u1[bit / 32] >> (bit % 32)) & 3;
        uint32_t d2 = (u2[bit / 32] >> (bit % 32)) & 3;
        uint32_t digit = 4 * d2 + d1;
        if (digit == 0)
            continue;
        if (started) {
            PointAdd<N>(acc, acc, table[digit], c);
        } else {
            acc = table[digit];
            started = true;
        }
    }
    out = acc;
}

// ToAffine: Montgomery-form affine x, y of a projective point; false at infinity.
template <int N> inline bool ToAffine(uint32_t *x, uint32_t *y, const Point<N> &in, const VEcCurve &c) {
    uint32_t zero = IsZero<N>(in.z);
    VConstTimeDeclassify(&zero, sizeof(zero));
    if (zero)
        return false;
    uint32_t inverse[N];
    Pow<N>(inverse, in.z, c.pMinus2, c.oneMontP, c.p, c.pFactor);
    MontMul<N>(x, in.x, inverse, c.p, c.pFactor);
    MontMul<N>(y, in.y, inverse, c.p, c.pFactor);
    Wipe(inverse);
    return true;
}

// BaseMulAffine: the affine x, y (Montgomery form) of k*G, by the curve's own multiplication when it has
// one, else by BaseMul; false at infinity.
template <int N> inline bool BaseMulAffine(uint32_t *x, uint32_t *y, const uint32_t *k, const VEcCurve &c) {
    if (c.mulBase != nullptr)
        return c.mulBase(x, y, k);
    Point<N> point;
    BaseMul<N>(point, k, c);
    bool finite = ToAffine<N>(x, y, point, c);
    Wipe(point);
    return finite;
}

// ScalarMulAffine: the affine x, y of k*P for a secret k in [1, n - 1] and an affine point P, by the curve's
// own multiplication when it has one, else by ScalarMul; false at infinity.
template <int N>
inline bool ScalarMulAffine(uint32_t *x, uint32_t *y, const uint32_t *k, const uint32_t *px, const uint32_t *py,
                            const VEcCurve &c) {
    if (c.mulPoint != nullptr)
        return c.mulPoint(x, y, k, px, py);
    Point<N> point;
    ScalarMul<N>(point, k, px, py, c);
    bool finite = ToAffine<N>(x, y, point, c);
    Wipe(point);
    return finite;
}

// OnCurve: 1 when y^2 = x^3 - 3x + b for Montgomery-form x, y.
template <int N> inline uint32_t OnCurve(const uint32_t *x, const uint32_t *y, const VEcCurve &c) {
    uint32_t lhs[N], rhs[N], threeX[N];
    MontMul<N>(lhs, y, y, c.p, c.pFactor);
    MontMul<N>(rhs, x, x, c.p, c.pFactor);
    MontMul<N>(rhs, rhs, x, c.p, c.pFactor);
    ModAdd<N>(threeX, x, x, c.p);
    ModAdd<N>(threeX, threeX, x, c.p);
    ModSub<N>(rhs, rhs, threeX, c.p);
    ModAdd<N>(rhs, rhs, c.bMont, c.p);
    return Equal<N>(lhs, rhs);
}

// ParsePoint: from plain limbs X, Y (public data) to Montgomery-form affine coordinates; false unless both
// are below p and the point is on the curve.
template <int N>
inline bool ParsePoint(uint32_t *x, uint32_t *y, const uint32_t *plainX, const uint32_t *plainY,
                       const VEcCurve &c) {
    if (!LessPublic<N>(plainX, c.p) || !LessPublic<N>(plainY, c.p))
        return false;
    MontMul<N>(x, plainX, c.rrP, c.p, c.pFactor);
    MontMul<N>(y, plainY, c.rrP, c.p, c.pFactor);
    return OnCurve<N>(x, y, c) == 1;
}

// VerifyCore: the ECDSA check on public values: r, s (plain, already tested to lie in [1, n - 1]), the digest
// e already reduced mod n, and a parsed key Q; answers whether x(u1*G + u2*Q) mod n equals r.
template <int N>
inline bool VerifyCore(const uint32_t *qx, const uint32_t *qy, const uint32_t *e, const uint32_t *r,
                       const uint32_t *s, const VEcCurve &c) {
    uint32_t sMont[N], w[N], eMont[N], rMont[N], u1[N], u2[N];
    MontMul<N>(sMont, s, c.rrN, c.n, c.nFactor);
    Pow<N>(w, sMont, c.nMinus2, c.oneMontN, c.n, c.nFactor);
    MontMul<N>(eMont, e, c.rrN, c.n, c.nFactor);
    MontMul<N>(rMont, r, c.rrN, c.n, c.nFactor);
    MontMul<N>(u1, eMont, w, c.n, c.nFactor);
    MontMul<N>(u2, rMont, w, c.n, c.nFactor);
    FromMont<N>(u1, u1, c.n, c.nFactor);
    FromMont<N>(u2, u2, c.n, c.nFactor);
    if (c.mulDoubleMatches != nullptr)
        return c.mulDoubleMatches(u1, u2, qx, qy, r);
    Point<N> sum;
    DoubleScalarMul<N>(sum, u1, u2, qx, qy, c);
    uint32_t x[N], y[N];
    if (!ToAffine<N>(x, y, sum, c))
        return false;
    uint32_t v[N];
    FromMont<N>(v, x, c.p, c.pFactor);
    ModReduce<N>(v, v, c.n);
    return Equal<N>(v, r) == 1;
}

// ScalarToMont: a plain scalar below n into Montgomery form mod n.
template <int N> inline void ScalarToMont(uint32_t *out, const uint32_t *a, const VEcCurve &c) {
    MontMul<N>(out, a, c.rrN, c.n, c.nFactor);
}

} // namespace VEcCore

#include <cstring>

#include "velora/VClasses/Crypto/PublicKey/VRfc6979.h"

namespace VEcCore {

// kMaxSignAttempts bounds the signing loop; a retry needs a nonce, r or s that is zero or out of range, which
// never happens in practice.
inline constexpr int kMaxSignAttempts = 32;
// kHedgeBytes is the number of random bytes mixed into the nonce of a hedged signature.
inline constexpr int kHedgeBytes = 32;
// kAttemptBytes is the width of the attempt counter appended to the additional data.
inline constexpr int kAttemptBytes = 4;

// FitDigest: a digest of any length as a B-byte number (shorter ones right-aligned, longer ones cut to their
// first B bytes), read into limbs and reduced once mod n.
template <int N> inline void FitDigest(uint32_t *out, const uint8_t *digest, int length, const VEcCurve &c) {
    constexpr int kBytes = 4 * N;
    uint8_t fitted[kBytes] = {};
    if (length >= kBytes)
        std::memcpy(fitted, digest, kBytes);
    else if (length > 0)
        std::memcpy(fitted + (kBytes - length), digest, (size_t)length);
    LoadBytes<N>(out, fitted);
    ModReduce<N>(out, out, c.n);
    Wipe(fitted);
}

// FieldToBytes: a Montgomery-form field element as 4N big-endian bytes.
template <int N> inline void FieldToBytes(uint8_t *out, const uint32_t *a, const VEcCurve &c) {
    uint32_t plain[N];
    FromMont<N>(plain, a, c.p, c.pFactor);
    StoreBytes<N>(out, plain);
    Wipe(plain);
}

// LoadValidScalar: reads a private scalar; answers whether it lies in [1, n - 1] (the answer itself is
// public).
template <int N> inline bool LoadValidScalar(uint32_t *out, const uint8_t *bytes, const VEcCurve &c) {
    LoadBytes<N>(out, bytes);
    uint32_t valid = ScalarValid<N>(out, c.n);
    VConstTimeDeclassify(&valid, sizeof(valid));
    return valid == 1;
}

// PublicKey: X||Y of d*G; the rules of the curve entries (out null: false; bad scalar: zeroed output).
template <int N> inline bool PublicKey(const uint8_t *priv, uint8_t *out, const VEcCurve &c) {
    constexpr int kBytes = 4 * N;
    if (out == nullptr)
        return false;
    if (priv == nullptr) {
        std::memset(out, 0, 2 * kBytes);
        return false;
    }
    uint32_t d[N];
    if (!LoadValidScalar<N>(d, priv, c)) {
        Wipe(d);
        std::memset(out, 0, 2 * kBytes);
        return false;
    }
    uint32_t x[N], y[N];
    bool ok = BaseMulAffine<N>(x, y, d, c);
    if (ok) {
        FieldToBytes<N>(out, x, c);
        FieldToBytes<N>(out + kBytes, y, c);
    } else {
        std::memset(out, 0, 2 * kBytes);
    }
    Wipe(d), Wipe(x), Wipe(y);
    VConstTimeDeclassify(out, 2 * kBytes);
    return ok;
}

// BaseMulForTesting: X||Y of k*G for any scalar (0 and values of n or more included), by the fixed-base table
// or by the generic window on G; false with zeroed output at infinity.
template <int N>
inline bool BaseMulForTesting(const uint8_t *scalar, bool fixedBase, uint8_t *out, const VEcCurve &c) {
    constexpr int kBytes = 4 * N;
    uint32_t k[N], x[N], y[N];
    LoadBytes<N>(k, scalar);
    bool ok;
    if (fixedBase) {
        ok = BaseMulAffine<N>(x, y, k, c);
    } else {
        Point<N> point;
        ScalarMul<N>(point, k, c.gxMont, c.gyMont, c);
        ok = ToAffine<N>(x, y, point, c);
    }
    if (ok) {
        FieldToBytes<N>(out, x, c);
        FieldToBytes<N>(out + kBytes, y, c);
    } else {
        std::memset(out, 0, 2 * kBytes);
    }
    return ok;
}

// Ecdh: the x coordinate of d*Q for a private scalar and a peer public key X||Y.
template <int N> inline bool Ecdh(const uint8_t *priv, const uint8_t *peer, uint8_t *out, const VEcCurve &c) {
    constexpr int kBytes = 4 * N;
    if (out == nullptr)
        return false;
    if (priv == nullptr || peer == nullptr) {
        std::memset(out, 0, kBytes);
        return false;
    }
    uint32_t d[N];
    if (!LoadValidScalar<N>(d, priv, c)) {
        Wipe(d);
        std::memset(out, 0, kBytes);
        return false;
    }
    uint32_t plainX[N], plainY[N], qx[N], qy[N];
    LoadBytes<N>(plainX, peer);
    LoadBytes<N>(plainY, peer + kBytes);
    if (!ParsePoint<N>(qx, qy, plainX, plainY, c)) {
        Wipe(d);
        std::memset(out, 0, kBytes);
        return false;
    }
    uint32_t x[N], y[N];
    bool ok = ScalarMulAffine<N>(x, y, d, qx, qy, c);
    if (ok)
        FieldToBytes<N>(out, x, c);
    else
        std::memset(out, 0, kBytes);
    Wipe(d), Wipe(qx), Wipe(qy), Wipe(x), Wipe(y);
    return ok;
}

// SignDigest: deterministic (or hedged) ECDSA; see VP256SignDigest for the contract.
template <int N>
inline bool SignDigest(const uint8_t *priv, const uint8_t *digest, int length, bool hedged, uint8_t *out,
                       const VEcCurve &c, int hashSelector, const uint8_t *orderBytes) {
    constexpr int kBytes = 4 * N;
    if (out == nullptr)
        return false;
    if (priv == nullptr || length < 0 || (digest == nullptr && length > 0)) {
        std::memset(out, 0, 2 * kBytes);
        return false;
    }
    uint32_t d[N];
    if (!LoadValidScalar<N>(d, priv, c)) {
        Wipe(d);
        std::memset(out, 0, 2 * kBytes);
        return false;
    }
    static const uint8_t kEmpty[1] = {0};
    const uint8_t *h1 = length > 0 ? digest : kEmpty;
    uint32_t e[N], dMont[N], eMont[N];
    FitDigest<N>(e, h1, length, c);
    ScalarToMont<N>(dMont, d, c);
    ScalarToMont<N>(eMont, e, c);
    Wipe(e);
    uint8_t random[kHedgeBytes] = {};
    if (hedged && !VSecureRandom(random, kHedgeBytes)) {
        Wipe(d), Wipe(dMont), Wipe(eMont), Wipe(random);
        std::memset(out, 0, 2 * kBytes);
        return false;
    }
    uint8_t nonce[kBytes];
    uint32_t k[N];
    bool signedOk = false;
    for (int attempt = 0; attempt < kMaxSignAttempts && !signedOk; attempt++) {
        uint8_t extra[kHedgeBytes + kAttemptBytes];
        int extraLength = 0;
        if (hedged) {
            std::memcpy(extra, random, kHedgeBytes);
            extraLength = kHedgeBytes;
        }
        if (attempt >= 1) {
            extra[extraLength] = (uint8_t)(attempt >> 24);
            extra[extraLength + 1] = (uint8_t)(attempt >> 16);
            extra[extraLength + 2] = (uint8_t)(attempt >> 8);
            extra[extraLength + 3] = (uint8_t)attempt;
            extraLength += kAttemptBytes;
        }
        bool haveNonce = extraLength == 0 ? VRfc6979NoncePlain(hashSelector, orderBytes, kBytes, priv, kBytes,
                                                               h1, length, nonce)
                                          : VRfc6979NonceExtra(hashSelector, orderBytes, kBytes, priv, kBytes,
                                                               h1, length, extra, extraLength, nonce);
        Wipe(extra);
        if (!haveNonce)
            break;
        if (!LoadValidScalar<N>(k, nonce, c))
            continue;
        uint32_t x[N], y[N];
        bool finite = BaseMulAffine<N>(x, y, k, c);
        if (!finite)
            continue;
        uint32_t r[N];
        FromMont<N>(r, x, c.p, c.pFactor);
        ModReduce<N>(r, r, c.n);
        Wipe(x), Wipe(y);
        // r is part of the signature and so public.
        VConstTimeDeclassify(r, sizeof(r));
        if (IsZero<N>(r)) {
            Wipe(r);
            continue;
        }
        uint32_t rMont[N], t[N], u[N], kMont[N], kInverse[N], sMont[N], s[N];
        ScalarToMont<N>(rMont, r, c);
        MontMul<N>(t, rMont, dMont, c.n, c.nFactor);
        ModAdd<N>(u, eMont, t, c.n);
        ScalarToMont<N>(kMont, k, c);
        Pow<N>(kInverse, kMont, c.nMinus2, c.oneMontN, c.n, c.nFactor);
        MontMul<N>(sMont, kInverse, u, c.n, c.nFactor);
        FromMont<N>(s, sMont, c.n, c.nFactor);
        VConstTimeDeclassify(s, sizeof(s));
        if (!IsZero<N>(s)) {
            StoreBytes<N>(out, r);
            StoreBytes<N>(out + kBytes, s);
            signedOk = true;
        }
        Wipe(r), Wipe(rMont), Wipe(t), Wipe(u), Wipe(kMont), Wipe(kInverse), Wipe(sMont), Wipe(s);
    }
    Wipe(random), Wipe(nonce), Wipe(k), Wipe(d), Wipe(dMont), Wipe(eMont);
    if (!signedOk)
        std::memset(out, 0, 2 * kBytes);
    return signedOk;
}

// VerifyDigest: ECDSA verification of a digest of any length with a key X||Y and a signature r||s.
template <int N>
inline bool VerifyDigest(const uint8_t *key, const uint8_t *digest, int length, const uint8_t *signature,
                         const VEcCurve &c) {
    constexpr int kBytes = 4 * N;
    if (key == nullptr || signature == nullptr || length < 0 || (digest == nullptr && length >= 1))
        return false;
    uint32_t r[N], s[N];
    LoadBytes<N>(r, signature);
    LoadBytes<N>(s, signature + kBytes);
    if (IsZero<N>(r) || IsZero<N>(s))
        return false;
    if (!LessPublic<N>(r, c.n) || !LessPublic<N>(s, c.n))
        return false;
    uint32_t plainX[N], plainY[N], qx[N], qy[N];
    LoadBytes<N>(plainX, key);
    LoadBytes<N>(plainY, key + kBytes);
    if (!ParsePoint<N>(qx, qy, plainX, plainY, c))
        return false;
    uint32_t e[N];
    FitDigest<N>(e, digest, length, c);
    return VerifyCore<N>(qx, qy, e, r, s, c);
}

} // namespace VEcCore
