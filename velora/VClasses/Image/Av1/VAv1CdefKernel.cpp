// The CDEF filter process for blocks whose taps all lie inside the picture. Every tap is then used: each adds
// its weighted, constrained difference and widens the clip range. The vector form keeps one row of eight
// samples in 16-bit lanes; no intermediate leaves that range (a sum stays within +-3648 at 12 bits).
#include "velora/VClasses/Image/Av1/VAv1CdefKernel.h"

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoder.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Gives the shift at which a difference of about 2^damping cancels the strength: damping 5 and
// strength 4 give 5 - 2 = 3, and 4 - (32 >> 3) is 0. Zero strength returns early because it has no
// logarithm, and the result is held at 0 since a negative shift count is not valid.
int DampingShift(int damping, int strength) {
    if (strength == 0)
        return 0;
    const int shift = damping - VAv1FloorLog2(static_cast<uint32_t>(strength));
    return shift > 0 ? shift : 0;
}

} // namespace

// Precomputes what stays the same for every sample of a block. The offsets have the stride built
// in, so a block set up for one plane must not be used on a plane with another stride.
void VAv1CdefSetUp(VAv1CdefBlock *block, int priStr, int secStr, int damping, int dir, int bitDepth,
                   ptrdiff_t stride) {
    block->priStr = priStr;
    block->secStr = secStr;
    block->priShift = DampingShift(damping, priStr);
    block->secShift = DampingShift(damping, secStr);
    // The tap weights depend on whether the strength is odd at 8-bit scale: 12 at 10 bits is 3,
    // which selects row 1. For luma this is the strength after the variance scaling.
    block->priTap = (priStr >> (bitDepth - 8)) & 1;
    // The order matters to the filters, which treat entry 0 as the primary direction and the other
    // two as secondary.
    const int dirs[3] = {dir, (dir - 2) & 7, (dir + 2) & 7};
    for (int k = 0; k < 2; ++k)
        for (int t = 0; t < 3; ++t)
            block->offsets[k][t] = Cdef_Directions[dirs[t]][k][0] * stride + Cdef_Directions[dirs[t]][k][1];
}

// Taps are read without bounds checks, so the caller must ensure that two samples around the block
// are readable. Source and target must be separate, or later samples would see filtered
// neighbours.
void VAv1CdefFilterScalar(const uint16_t *source, uint16_t *target, ptrdiff_t stride, int w, int h,
                          const VAv1CdefBlock &block) {
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const uint16_t *at = source + i * stride + j;
            const int x = *at;
            int sum = 0;
            int max = x;
            int min = x;
            for (int k = 0; k < 2; ++k) {
                for (int t = 0; t < 3; ++t) {
                    const int weight =
                        t == 0 ? Cdef_Pri_Taps[block.priTap][k] : Cdef_Sec_Taps[block.priTap][k];
                    const int strength = t == 0 ? block.priStr : block.secStr;
                    const int shift = t == 0 ? block.priShift : block.secShift;
                    for (int sign = -1; sign <= 1; sign += 2) {
                        // One stored offset serves both taps of a pair, as they lie opposite each
                        // other around the sample.
                        const int p = at[sign * block.offsets[k][t]];
                        sum += weight * VAv1CdefConstrain(p - x, strength, shift);
                        // The clip range takes the raw tap, even where its constrained difference
                        // is 0.
                        max = p > max ? p : max;
                        min = p < min ? p : min;
                    }
                }
            }
            const int value = x + ((8 + sum - (sum < 0 ? 1 : 0)) >> 4);
            target[i * stride + j] = static_cast<uint16_t>(value < min ? min : (value > max ? max : value));
        }
    }
}

#if defined(__SSE2__)

namespace {

// constrain(p - x) for eight lanes: sign(d) x clip(0, |d|, strength - (|d| >> shift)).
__m128i Constrain8(__m128i diff, __m128i strength, __m128i shift) {
    // SSE2 has no 16-bit absolute value, so the larger of d and -d is taken. Differences of 12-bit
    // samples stay within 4095, so the negation cannot overflow.
    const __m128i magnitude = _mm_max_epi16(diff, _mm_sub_epi16(_mm_setzero_si128(), diff));
    __m128i value = _mm_sub_epi16(strength, _mm_srl_epi16(magnitude, shift));
    // The lower clamp drops large differences, and the upper one keeps the result from exceeding
    // the difference itself. With strength 4 and shift 1, a magnitude of 10 gives 4 - 5, clamped
    // to 0, and 6 gives 1.
    value = _mm_min_epi16(_mm_max_epi16(value, _mm_setzero_si128()), magnitude);
    // The mask is -1 in negative lanes and 0 elsewhere. XOR and subtraction then restore the sign:
    // 1 becomes -2, then -1.
    const __m128i negative = _mm_srai_epi16(diff, 15);
    return _mm_sub_epi16(_mm_xor_si128(value, negative), negative);
}

void Filter8WideVector(const uint16_t *source, uint16_t *target, ptrdiff_t stride, int h,
                       const VAv1CdefBlock &block) {
    const __m128i strengths[2] = {_mm_set1_epi16(static_cast<int16_t>(block.priStr)),
                                  _mm_set1_epi16(static_cast<int16_t>(block.secStr))};
    // The shift instruction takes its count from the low 64 bits of the register, so the count is
    // placed there once. Repeated in every lane it would read as a huge count and clear the
    // result.
    const __m128i shifts[2] = {_mm_cvtsi32_si128(block.priShift), _mm_cvtsi32_si128(block.secShift)};
    for (int i = 0; i < h; ++i) {
        const uint16_t *at = source + i * stride;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        __m128i sum = _mm_setzero_si128();
        __m128i max = x;
        __m128i min = x;
        for (int k = 0; k < 2; ++k) {
            for (int t = 0; t < 3; ++t) {
                const int kind = t == 0 ? 0 : 1;
                const int weight = t == 0 ? Cdef_Pri_Taps[block.priTap][k] : Cdef_Sec_Taps[block.priTap][k];
                const __m128i weights = _mm_set1_epi16(static_cast<int16_t>(weight));
                for (int sign = -1; sign <= 1; sign += 2) {
                    const __m128i p =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + sign * block.offsets[k][t]));
                    const __m128i c = Constrain8(_mm_sub_epi16(p, x), strengths[kind], shifts[kind]);
                    sum = _mm_add_epi16(sum, _mm_mullo_epi16(weights, c));
                    // The signed minimum and maximum are correct here because samples of at most
                    // 12 bits are never negative as 16-bit values.
                    max = _mm_max_epi16(max, p);
                    min = _mm_min_epi16(min, p);
                }
            }
        }
        // x + ((8 + sum - (sum < 0)) >> 4), clipped to the range of the sample and its taps.
        const __m128i rounded =
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), _mm_srai_epi16(sum, 15)), 4);
        // For x = 100 and sum = -40, the rounded term is (-40 + 8 - 1) >> 4 = -3, giving 97 before
        // the clip.
        const __m128i value = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(x, rounded), min), max);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + i * stride), value);
    }
}

} // namespace

#endif

// The vector form is asked for once per block, so the testing mask sends whole pictures down the portable
// one.
void VAv1CdefFilter8Wide(const uint16_t *source, uint16_t *target, ptrdiff_t stride, int h,
                         const VAv1CdefBlock &block) {
#if defined(__SSE2__)
    // Both forms compute the same result, so the choice affects speed only.
    if (VCpuHasFeature(kVCpuSse2)) {
        Filter8WideVector(source, target, stride, h, block);
        return;
    }
#endif
    VAv1CdefFilterScalar(source, target, stride, 8, h, block);
}
