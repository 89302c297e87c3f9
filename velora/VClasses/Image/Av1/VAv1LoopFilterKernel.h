// The sample filtering process of the loop filter on one line of samples across an edge, apart from the
// decoder state so that it can be tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>

// VAv1FilterEdgeLine filters the line through |q0|, the first sample after the edge; the samples before it
// are at q0[-step], q0[-2 * step] ... (up to seven), those after it at q0[step] ... (up to six). |luma|
// selects the luma filter lengths; limit, blimit and thresh are at 8-bit scale.
void VAv1FilterEdgeLine(uint16_t *q0, ptrdiff_t step, int bitDepth, bool luma, int limit, int blimit,
                        int thresh, int filterSize);
