// Super-resolution: the standard's upscaling process, which widens a frame coded at a reduced width back to
// UpscaledWidth with an 8-tap filter whose phase steps across each row. It runs in place on one plane buffer
// of CurrFrame or CdefFrame; the buffers are allocated at the upscaled width, so every row has room.
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

struct UpscaleStep {
    int32_t initialSubpelX, stepX, width, maxX, maxValue;
};

// One output sample at |position| (in 1/2^14 source samples, already offset by -1 sample) of a row whose
// source columns are clamped to 0..maxX.
inline uint16_t UpscaleSampleClamped(const uint16_t *row, int32_t position, const UpscaleStep &step) {
    const int32_t first = (position >> SUPERRES_SCALE_BITS) - SUPERRES_FILTER_OFFSET;
    const int16_t *filter = Upscale_Filter[(position & SUPERRES_SCALE_MASK) >> SUPERRES_EXTRA_BITS];
    int32_t sum = 0;
    for (int k = 0; k < SUPERRES_FILTER_TAPS; ++k) {
        int32_t sampleX = first + k;
        sampleX = sampleX < 0 ? 0 : (sampleX > step.maxX ? step.maxX : sampleX);
        sum += row[sampleX] * filter[k];
    }
    const int32_t value = (sum + (1 << (FILTER_BITS - 1))) >> FILTER_BITS;
    return static_cast<uint16_t>(value < 0 ? 0 : (value > step.maxValue ? step.maxValue : value));
}

// The same where all eight taps lie inside the row: no clamping of the columns.
inline uint16_t UpscaleSampleInside(const uint16_t *row, int32_t position, int32_t maxValue) {
    const uint16_t *source = row + (position >> SUPERRES_SCALE_BITS) - SUPERRES_FILTER_OFFSET;
    const int16_t *filter = Upscale_Filter[(position & SUPERRES_SCALE_MASK) >> SUPERRES_EXTRA_BITS];
    int32_t sum = 0;
    for (int k = 0; k < SUPERRES_FILTER_TAPS; ++k)
        sum += source[k] * filter[k];
    const int32_t value = (sum + (1 << (FILTER_BITS - 1))) >> FILTER_BITS;
    return static_cast<uint16_t>(value < 0 ? 0 : (value > maxValue ? maxValue : value));
}

void UpscaleRow(const uint16_t *row, uint16_t *out, const UpscaleStep &step) {
    const int32_t start = step.initialSubpelX - (1 << SUPERRES_SCALE_BITS);
    for (int32_t x = 0; x < step.width; ++x) {
        const int32_t position = start + x * step.stepX;
        const int32_t first = (position >> SUPERRES_SCALE_BITS) - SUPERRES_FILTER_OFFSET;
        if (first >= 0 && first + SUPERRES_FILTER_TAPS - 1 <= step.maxX)
            out[x] = UpscaleSampleInside(row, position, step.maxValue);
        else
            out[x] = UpscaleSampleClamped(row, position, step);
    }
}

} // namespace

bool VAv1Decoder::SuperresUpscale(int plane, uint16_t *buffer) {
    const int subX = plane > 0 ? seq.subsampling_x : 0;
    const int subY = plane > 0 ? seq.subsampling_y : 0;
    const int32_t downscaledW = (FrameWidth + subX) >> subX;
    const int32_t upscaledW = (UpscaledWidth + subX) >> subX;
    const int32_t planeH = (FrameHeight + subY) >> subY;
    if (buffer == nullptr || downscaledW <= 0 || downscaledW >= upscaledW)
        return true;
    UpscaleStep step;
    step.width = upscaledW;
    step.stepX = ((downscaledW << SUPERRES_SCALE_BITS) + upscaledW / 2) / upscaledW;
    const int32_t err = upscaledW * step.stepX - (downscaledW << SUPERRES_SCALE_BITS);
    step.initialSubpelX = ((-((upscaledW - downscaledW) << (SUPERRES_SCALE_BITS - 1)) + upscaledW / 2) / upscaledW +
                           (1 << (SUPERRES_EXTRA_BITS - 1)) - err / 2) &
                          SUPERRES_SCALE_MASK;
    // The coded width rounded up to whole 8x8 blocks: the decoded samples right of the frame are read too.
    step.maxX = (MiCols >> subX) * MI_SIZE - 1;
    step.maxValue = (1 << seq.BitDepth) - 1;
    uint16_t *temporary = static_cast<uint16_t *>(VMalloc(static_cast<uint64_t>(upscaledW) * sizeof(uint16_t)));
    if (temporary == nullptr)
        return false;
    for (int32_t y = 0; y < planeH; ++y) {
        uint16_t *row = buffer + int64_t{y} * planeStride[plane];
        UpscaleRow(row, temporary, step);
        std::memcpy(row, temporary, static_cast<size_t>(upscaledW) * sizeof(uint16_t));
    }
    VFree(temporary);
    return true;
}
