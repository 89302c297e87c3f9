// The row-unfiltering kernels of the PNG reader, for the reader itself and its tests: the vector entry and the
// portable twin that defines its results. Not for other callers.
#pragma once

#include <cstdint>

// VPngPaeth returns the Paeth predictor of |left|, |above| and |upperLeft|: p = left + above - upperLeft and
// the nearest of the three to p, ties resolved in that order.
uint8_t VPngPaeth(int left, int above, int upperLeft);

// VPngUnfilterRowsScalar is the portable form of VPngUnfilterRows (same arguments, same results), one byte at
// a time.
bool VPngUnfilterRowsScalar(const uint8_t *filtered, int length, int rowBytes, int rows, int unit, uint8_t *out);

// VPngUnfilterRowsVector is VPngUnfilterRows with the SSE2 paths: Sub, Average and Paeth a whole pixel at a
// time for units of 3 and 4 (when the row is a whole number of pixels), Up 64, 16 and 8 bytes at a time. Its
// output is byte for byte that of VPngUnfilterRowsScalar.
bool VPngUnfilterRowsVector(const uint8_t *filtered, int length, int rowBytes, int rows, int unit, uint8_t *out);
