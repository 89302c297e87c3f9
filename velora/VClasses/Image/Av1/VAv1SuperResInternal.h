// The super-resolution row kernel, shared by the upscaling process and its tests.
#pragma once

#include <cstdint>

// VAv1UpscaleRow writes |width| upscaled samples of one row to |out|: output x filters the 8 source samples
// around position initialSubpelX - 2^14 + x * stepX (in 1/2^14 samples) of |row| with the standard's
// Upscale_Filter phase of that position, each source column clamped to 0..maxX, and clips the result to
// 0..maxValue. Four outputs at a time with SSE2 where no tap needs clamping; VAv1UpscaleRowScalar is the plain
// form it must equal.
void VAv1UpscaleRow(const uint16_t *row, int32_t width, int32_t initialSubpelX, int32_t stepX, int32_t maxX,
                    int32_t maxValue, uint16_t *out);
void VAv1UpscaleRowScalar(const uint16_t *row, int32_t width, int32_t initialSubpelX, int32_t stepX, int32_t maxX,
                          int32_t maxValue, uint16_t *out);
