// The P-256 test seam: scalar multiplication of the base point by the fixed-base table or the generic window,
// for any scalar, so tests can hold the two against each other.
#pragma once

#include "velora/VClasses/Crypto/PublicKey/VP256.h"

#include <cstddef>
#include <cstdint>

// VP256BaseMulForTesting writes X||Y (64 bytes) of k*G for any 32-byte scalar k, 0 and values of n or more
// included: by the fixed-base table when |fixedBase| is true, else by the generic 4-bit window on G. Returns
// false with the output zeroed when the result is the point at infinity.
bool VP256BaseMulForTesting(const uint8_t *scalar, bool fixedBase, uint8_t *out);
