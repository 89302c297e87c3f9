// The P-384 test seam: scalar multiplication of the base point by the fixed-base table or the generic window,
// for any scalar, so tests can hold the two against each other.
#pragma once

#include "velora/VClasses/Crypto/PublicKey/VP384.h"

#include <cstddef>
#include <cstdint>

// VP384BaseMulForTesting writes X||Y (96 bytes) of k*G for any 48-byte scalar k, 0 and values of n or more
// included: by the fixed-base table when |fixedBase| is true, else by the generic 4-bit window on G. Returns
// false with the output zeroed when the result is the point at infinity.
bool VP384BaseMulForTesting(const uint8_t *scalar, bool fixedBase, uint8_t *out);
