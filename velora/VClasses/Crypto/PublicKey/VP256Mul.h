// The two secret-scalar multiplications of P-256 over its dedicated field (VP256Field.h), in Jacobian
// coordinates: the fixed-base one reads the generated table of multiples of G, the variable-base one (ECDH)
// a signed 5-bit window over a table of 1P..16P. Both run in constant time and answer the affine result in
// the Montgomery form of the shared curve code (eight 32-bit limbs), so they plug into its hooks. Internal
// to the public-key folder.
#pragma once

#include <cstdint>

// VP256MulBase writes the affine x, y of k*G for a scalar k of eight plain limbs (any value below 2^256).
// Returns false at the point at infinity (k = 0 or n), leaving x and y unspecified.
bool VP256MulBase(uint32_t *x, uint32_t *y, const uint32_t *k);

// VP256MulPoint writes the affine x, y of k*P for a scalar k in [1, n - 1] and an affine point P of the curve
// (Montgomery form). Returns false at the point at infinity, which such inputs never reach.
bool VP256MulPoint(uint32_t *x, uint32_t *y, const uint32_t *k, const uint32_t *px, const uint32_t *py);
