// The two byte loops under the big-file scan, which only the scan and its tests call.
#pragma once

#include <stdint.h>

// FVBigFindNeedle returns the first position of the |n| bytes at |needle| in the |length| bytes at |h|, or
// -1; with |fold| the needle is already folded to lower case and ASCII case is ignored. A sixteen-byte filter
// with SSE2, every position in turn without it (or with the testing mask), with the same answer.
int64_t FVBigFindNeedle(const uint8_t *h, int64_t length, const uint8_t *needle, int32_t n, bool fold);

// FVBigCountLineEnds returns the number of LF bytes among the |length| bytes at |p|, sixteen bytes a step
// with SSE2, byte by byte without it (or with the testing mask).
int64_t FVBigCountLineEnds(const uint8_t *p, int64_t length);
