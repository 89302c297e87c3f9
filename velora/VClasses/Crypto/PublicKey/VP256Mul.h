// The scalar multiplications of P-256 over its dedicated field (VP256Field.h), in Jacobian coordinates: the
// fixed-base one reads the generated table of multiples of G, the variable-base one (ECDH) a signed 5-bit
// window over a table of 1P..16P; both run in constant time. Verification's u1*G + u2*Q works on public
// values only and runs in variable time: one pass of doublings with interleaved width-5 NAF digits of both
// scalars, G's odd multiples read from the first window of the fixed-base table. All answer in the
// Montgomery form of the shared curve code (eight 32-bit limbs), so they plug into its hooks. Internal to the
// public-key folder.
#pragma once

#include <cstdint>

// VP256MulBase writes the affine x, y of k*G for a scalar k of eight plain limbs (any value below 2^256).
// Returns false at the point at infinity (k = 0 or n), leaving x and y unspecified.
bool VP256MulBase(uint32_t *x, uint32_t *y, const uint32_t *k);

// VP256MulPoint writes the affine x, y of k*P for a scalar k in [1, n - 1] and an affine point P of the curve
// (Montgomery form). Returns false at the point at infinity, which such inputs never reach.
bool VP256MulPoint(uint32_t *x, uint32_t *y, const uint32_t *k, const uint32_t *px, const uint32_t *py);

// VP256MulDoubleMatches answers whether u1*G + u2*Q is a finite point whose affine x, reduced once mod n,
// equals r: the final check of ECDSA verification, made without an inversion by comparing X with r*Z^2 (and
// (r + n)*Z^2 when r + n < p). u1 and u2 are plain scalars below n, Q an affine point of the curve, r a plain
// value in [1, n - 1]. Variable time: every input is public.
bool VP256MulDoubleMatches(const uint32_t *u1, const uint32_t *u2, const uint32_t *qx, const uint32_t *qy,
                           const uint32_t *r);

// VP256MulDouble writes the affine x, y of u1*G + u2*Q by the same interleaved multiplication, or returns
// false at infinity; the test seam holds it against the shared complete-formula road.
bool VP256MulDouble(uint32_t *x, uint32_t *y, const uint32_t *u1, const uint32_t *u2, const uint32_t *qx,
                    const uint32_t *qy);
