// Conversion of a decoded AV1 picture (VAv1Frame) to 8-bit RGBA: chroma brought to the luma grid with the
// subsampling and chroma sample position, the range scaled and the colour matrix applied in 2^14 fixed point.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"

// VAv1FrameToRgba writes |frame| as width x height x 4 bytes of R, G, B, A (A always 255, rows packed top to
// bottom) into |out|, which is replaced by a new buffer. |matrix| is the matrix_coefficients value to apply
// (0 identity: planes hold G, B, R; 1 BT.709; 8 YCgCo; 9 and 10 BT.2020; any other the BT.601 coefficients),
// or negative for the frame's own; |fullRange| forces full (non-zero) or limited (0) range, or is negative
// for the frame's color_range. Returns false for a size outside 1..65536 per side or above the pixel limit,
// a bit depth other than 8, 10 or 12, an empty plane or planes too small for the picture, or a failed
// allocation; once the size and depth checks pass |out| holds the new buffer even on failure. Safe to call
// from several threads at once.
bool VAv1FrameToRgba(const VAv1Frame &frame, VBuffer *out, int matrix, int fullRange);

// VAv1FrameToFixedRgb converts as VAv1FrameToRgba but stops before the colour is rounded to 8 bits: |out|
// receives width x height x 3 int32 (R, G, B; rows packed top to bottom), each in 2^14 fixed point of 8-bit
// levels and limited to 0..255 x 2^14. Monochrome pictures give their luma in all three. For callers that
// still divide the colour (premultiplied alpha), which must not divide rounding errors. The same failures as
// VAv1FrameToRgba (the buffer is three times as large).
bool VAv1FrameToFixedRgb(const VAv1Frame &frame, VBuffer *out, int matrix, int fullRange);

// VAv1SampleChroma returns the chroma value at luma position (x, y) from a plane of |chromaWidth| x
// |chromaHeight| u16 samples with row stride |stride|, for a picture |lumaWidth| samples wide with the given
// subsampling and chroma_sample_position (bilinear between the nearest chroma samples; positions clamped to
// the plane). |lumaHeight| is not needed and not used.
int VAv1SampleChroma(const uint16_t *samples, int chromaWidth, int chromaHeight, int64_t stride, int x, int y,
                     int lumaWidth, int lumaHeight, int subsamplingX, int subsamplingY,
                     int chromaSamplePosition);
