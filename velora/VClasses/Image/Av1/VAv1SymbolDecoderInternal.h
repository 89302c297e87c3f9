// Test seam of the symbol decoder: the scalar CDF adaptation that the vector one must match.
#pragma once

#include <cstdint>

// VAv1UpdateCdfScalar is VAv1UpdateCdf computed one value at a time.
void VAv1UpdateCdfScalar(uint16_t *cdf, int symbol, int n);
