// The P-256 test seams: scalar multiplication of the base point by the fixed-base table or the generic
// window, for any scalar, and verification's u1*G + u2*Q by the interleaved multiplication or the shared
// complete-formula road, so tests can hold each pair against each other.
#pragma once

#include "velora/VClasses/Crypto/PublicKey/VP256.h"

#include <cstddef>
#include <cstdint>

// VP256BaseMulForTesting writes X||Y (64 bytes) of k*G for any 32-byte scalar k, 0 and values of n or more
// included: by the fixed-base table when |fixedBase| is true, else by the generic 4-bit window on G. Returns
// false with the output zeroed when the result is the point at infinity.
bool VP256BaseMulForTesting(const uint8_t *scalar, bool fixedBase, uint8_t *out);

// VP256DoubleMulForTesting writes X||Y (64 bytes) of u1*G + u2*Q for 32-byte scalars below n and a public key
// Q (X||Y): by verification's interleaved multiplication over the dedicated field when |interleaved| is true,
// else by the shared complete-formula road. Returns false with the output zeroed at infinity or for a key
// that is not a curve point.
bool VP256DoubleMulForTesting(const uint8_t *u1, const uint8_t *u2, const uint8_t *key, bool interleaved,
                              uint8_t *out);
