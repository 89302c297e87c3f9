// Super-resolution: the standard's upscaling process, which widens a frame coded at a reduced width back to
// UpscaledWidth with an 8-tap filter whose phase steps across each row. It runs in place on one plane buffer
// of CurrFrame or CdefFrame; the buffers are allocated at the upscaled width, so every row has room.
#include <emmintrin.h>

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1SuperResInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

int32_t ClipSample(int32_t sum, int32_t maxValue) {
    const int32_t value = (sum + (1 << (FILTER_BITS - 1))) >> FILTER_BITS;
    return value < 0 ? 0 : (value > maxValue ? maxValue : value);
}

// One output sample at |position| (in 1/2^14 source samples, already moved left by one sample).
uint16_t UpscaleSample(const uint16_t *row, int32_t position, int32_t maxX, int32_t maxValue) {
    const int32_t first = (position >> SUPERRES_SCALE_BITS) - SUPERRES_FILTER_OFFSET;
    const int16_t *filter = Upscale_Filter[(position & SUPERRES_SCALE_MASK) >> SUPERRES_EXTRA_BITS];
    int32_t sum = 0;
    for (int k = 0; k < SUPERRES_FILTER_TAPS; ++k) {
        int32_t sampleX = first + k;
        sampleX = sampleX < 0 ? 0 : (sampleX > maxX ? maxX : sampleX);
        sum += row[sampleX] * filter[k];
    }
    return static_cast<uint16_t>(ClipSample(sum, maxValue));
}

// The eight taps of the output at |position| as four partial sums (samples stay below 2^15, so the 16-bit
// multiply-add is exact).
__m128i UpscaleTaps(const uint16_t *row, int32_t position) {
    const __m128i samples = _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(row + (position >> SUPERRES_SCALE_BITS) - SUPERRES_FILTER_OFFSET));
    const __m128i filter = _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(Upscale_Filter[(position & SUPERRES_SCALE_MASK) >> SUPERRES_EXTRA_BITS]));
    return _mm_madd_epi16(samples, filter);
}

} // namespace

void VAv1UpscaleRowScalar(const uint16_t *row, int32_t width, int32_t initialSubpelX, int32_t stepX, int32_t maxX,
                          int32_t maxValue, uint16_t *out) {
    const int32_t start = initialSubpelX - (1 << SUPERRES_SCALE_BITS);
    for (int32_t x = 0; x < width; ++x)
        out[x] = UpscaleSample(row, start + x * stepX, maxX, maxValue);
}

void VAv1UpscaleRow(const uint16_t *row, int32_t width, int32_t initialSubpelX, int32_t stepX, int32_t maxX,
                    int32_t maxValue, uint16_t *out) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VAv1UpscaleRowScalar(row, width, initialSubpelX, stepX, maxX, maxValue, out);
        return;
    }
    const int32_t start = initialSubpelX - (1 << SUPERRES_SCALE_BITS);
    // Whether all eight taps of output x lie inside the row; positions grow with x, so four outputs from x are
    // inside when x and x + 3 are.
    const auto inside = [&](int32_t x) {
        const int32_t first = ((start + x * stepX) >> SUPERRES_SCALE_BITS) - SUPERRES_FILTER_OFFSET;
        return first >= 0 && first + SUPERRES_FILTER_TAPS - 1 <= maxX;
    };
    const __m128i rounding = _mm_set1_epi32(1 << (FILTER_BITS - 1));
    const __m128i high = _mm_set1_epi16(static_cast<int16_t>(maxValue));
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    while (x < width) {
        if (x + 3 >= width || !inside(x) || !inside(x + 3)) {
            out[x] = UpscaleSample(row, start + x * stepX, maxX, maxValue);
            ++x;
            continue;
        }
        const int32_t position = start + x * stepX;
        const __m128i m0 = UpscaleTaps(row, position);
        const __m128i m1 = UpscaleTaps(row, position + stepX);
        const __m128i m2 = UpscaleTaps(row, position + 2 * stepX);
        const __m128i m3 = UpscaleTaps(row, position + 3 * stepX);
        // Add up each output's four partial sums: the lanes of m0..m3 become the four outputs.
        const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(m0, m1), _mm_unpackhi_epi32(m0, m1));
        const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(m2, m3), _mm_unpackhi_epi32(m2, m3));
        __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, rounding), FILTER_BITS);
        // The saturating pack only moves values that the clip moves further anyway.
        const __m128i samples = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(sum, sum), zero), high);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), samples);
        x += 4;
    }
}

bool VAv1Decoder::SuperresUpscale(int plane, uint16_t *buffer) {
    const int subX = plane > 0 ? seq.subsampling_x : 0;
    const int subY = plane > 0 ? seq.subsampling_y : 0;
    const int32_t downscaledW = (FrameWidth + subX) >> subX;
    const int32_t upscaledW = (UpscaledWidth + subX) >> subX;
    const int32_t planeH = (FrameHeight + subY) >> subY;
    if (buffer == nullptr || downscaledW <= 0 || downscaledW >= upscaledW)
        return true;
    const int32_t stepX = ((downscaledW << SUPERRES_SCALE_BITS) + upscaledW / 2) / upscaledW;
    const int32_t err = upscaledW * stepX - (downscaledW << SUPERRES_SCALE_BITS);
    // The standard's divisions round toward zero, err / 2 of a negative odd err included.
    const int32_t initialSubpelX = ((-((upscaledW - downscaledW) << (SUPERRES_SCALE_BITS - 1)) + upscaledW / 2) /
                                        upscaledW +
                                    (1 << (SUPERRES_EXTRA_BITS - 1)) - err / 2) &
                                   SUPERRES_SCALE_MASK;
    // The coded width rounded up to whole 8x8 blocks: the decoded samples right of the frame are read too.
    const int32_t maxX = (MiCols >> subX) * MI_SIZE - 1;
    const int32_t maxValue = (1 << seq.BitDepth) - 1;
    uint16_t *temporary = static_cast<uint16_t *>(VMalloc(static_cast<uint64_t>(upscaledW) * sizeof(uint16_t)));
    if (temporary == nullptr)
        return false;
    for (int32_t y = 0; y < planeH; ++y) {
        uint16_t *row = buffer + int64_t{y} * planeStride[plane];
        VAv1UpscaleRow(row, upscaledW, initialSubpelX, stepX, maxX, maxValue, temporary);
        std::memcpy(row, temporary, static_cast<size_t>(upscaledW) * sizeof(uint16_t));
    }
    VFree(temporary);
    return true;
}
