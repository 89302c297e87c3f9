// Loop restoration: the standard's loop restoration process with its Wiener filter, self-guided filter and
// box filter processes. The standard walks the frame in 4x4 blocks; the output is the same for any block that
// stays inside one restoration unit and one 64-row stripe, so each plane is restored one (stripe, unit)
// rectangle at a time: the source samples of a rectangle, with its three-sample border, are gathered once into
// a window by the standard's source-sample rule, and the box sums of the self-guided filter are computed once
// per rectangle instead of once per 4x4 block.
#include <emmintrin.h>

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1LoopRestorationInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

// Stripes are 64 luma rows high, moved up by 8 rows.
constexpr int kStripeHeight = 64;
constexpr int kStripeOffset = 8;

int Min(int a, int b) {
    return a < b ? a : b;
}

int Max(int a, int b) {
    return a > b ? a : b;
}

int Clip(int low, int high, int value) {
    return value < low ? low : (value > high ? high : value);
}

// The a2 value of the box filter for each z below 256: ((z << SGRPROJ_SGR_BITS) + z / 2) / (z + 1), with 1 for
// z = 0 and 256 from 255 on.
struct SgrA2Table {
    uint16_t values[256];
    constexpr SgrA2Table() : values() {
        values[0] = 1;
        for (int z = 1; z < 255; ++z)
            values[z] = static_cast<uint16_t>(((z << SGRPROJ_SGR_BITS) + z / 2) / (z + 1));
        values[255] = 256;
    }
};
constexpr SgrA2Table kSgrA2;

} // namespace

// A scratch area big enough for the widest rectangle of the frame (a restoration unit of up to 1.5 unit
// sizes, a stripe of at most 64 rows).
struct VAv1RestorationScratch {
    int32_t maxW, maxH;
    uint16_t *window;      // (maxH + 6) x (maxW + 6) source samples
    int16_t *intermediate; // (maxH + 6) x maxW horizontal Wiener output
    uint32_t *columnSums;  // 2 x (maxW + 6 + slack): vertical sums of samples and of their squares
    uint32_t *boxSums;     // 2 x (maxW + 2 + slack): box sums of samples and of their squares along one row
    int32_t *a, *b;        // (maxH + 2) x (maxW + 2) box-filter A and B
    int32_t *filtered[2];  // maxH x maxW outputs of the two self-guided passes
};

namespace {

template <typename T> T *Allocate(int64_t count) {
    return static_cast<T *>(VMalloc(static_cast<uint64_t>(count) * sizeof(T)));
}

// One rectangle of a plane inside one restoration unit and one stripe, with the plane's limits.
struct Rect {
    int x, y, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY;
};

int WindowStride(const Rect &rect) {
    return rect.w + 2 * kVAv1LrBorder;
}

// Gathers the rectangle's source samples with their border into the scratch window (get_source_sample):
// columns clamp to the plane; rows clamp to the plane, then rows outside the stripe come from the deblocked
// frame, at most two rows beyond the stripe.
void GatherWindow(const VAv1Decoder &d, int plane, const Rect &rect, VAv1RestorationScratch *scratch) {
    const int windowStride = WindowStride(rect);
    const int64_t stride = d.planeStride[plane];
    const int firstX = rect.x - kVAv1LrBorder;
    const int lastX = rect.x + rect.w + kVAv1LrBorder - 1;
    const int insideFirst = Max(firstX, 0);
    const int insideLast = Min(lastX, rect.planeEndX);
    for (int i = 0; i < rect.h + 2 * kVAv1LrBorder; ++i) {
        int y = Clip(0, rect.planeEndY, rect.y + i - kVAv1LrBorder);
        const uint16_t *source = d.CdefFrame[plane];
        if (y < rect.stripeStartY) {
            y = Max(rect.stripeStartY - 2, y);
            source = d.CurrFrame[plane];
        } else if (y > rect.stripeEndY) {
            y = Min(rect.stripeEndY + 2, y);
            source = d.CurrFrame[plane];
        }
        const uint16_t *row = source + y * stride;
        uint16_t *out = scratch->window + i * windowStride;
        for (int x = firstX; x < insideFirst; ++x)
            out[x - firstX] = row[0];
        std::memcpy(out + (insideFirst - firstX), row + insideFirst,
                    static_cast<size_t>(insideLast - insideFirst + 1) * sizeof(uint16_t));
        for (int x = insideLast + 1; x <= lastX; ++x)
            out[x - firstX] = row[rect.planeEndX];
    }
}

// The box filter process over a gathered window: A and B at rows -1..h and columns -1..w (pass 0 needs only
// the odd rows: its even rows weigh 0), then the filtered value of every sample of the rectangle into |out|
// (row stride w).
void BoxFilterWindow(const uint16_t *window, int windowStride, int w, int h, int r, int eps, int pass, int bitDepth,
                     VAv1RestorationScratch *scratch, int32_t *out) {
    const int abStride = w + 2;
    uint32_t *sum = scratch->boxSums;
    uint32_t *sumSq = sum + abStride + kVAv1LrVectorSlack;
    // Row i of A and B is at (i + 1) x abStride, column j at j + 1.
    for (int i = -1; i <= h; ++i) {
        if (pass == 0 && !(i & 1))
            continue;
        // The boxes of row i cover window rows i + 3 - r .. i + 3 + r; column -1 starts at window column 2 - r.
        VAv1SgrBoxSums(window + (i + kVAv1LrBorder - r) * windowStride + kVAv1LrBorder - 1 - r, windowStride, w + 2,
                       r, scratch->columnSums, sum, sumSq);
        VAv1SgrRowAB(sum, sumSq, abStride, r, eps, bitDepth, scratch->a + (i + 1) * abStride,
                     scratch->b + (i + 1) * abStride);
    }
    for (int i = 0; i < h; ++i)
        VAv1SgrFilterRow(pass, scratch->a + (i + 1) * abStride + 1, scratch->b + (i + 1) * abStride + 1, abStride,
                         window + (i + kVAv1LrBorder) * windowStride + kVAv1LrBorder, w, i & 1, out + i * w);
}

// The widest rectangle of any restored plane: a unit, or the last unit of a row, which takes the remainder.
int32_t WidestUnit(const VAv1Decoder &d) {
    int32_t widest = 0;
    for (int plane = 0; plane < d.seq.NumPlanes; ++plane) {
        if (d.FrameRestorationType[plane] == RESTORE_NONE || d.LoopRestorationSize[plane] <= 0)
            continue;
        const int subX = plane > 0 ? d.seq.subsampling_x : 0;
        const int32_t planeW = (d.UpscaledWidth + subX) >> subX;
        const int32_t size = d.LoopRestorationSize[plane];
        widest = Max(widest, Max(Min(size, planeW), planeW - (d.unitCols[plane] - 1) * size));
    }
    return widest;
}

} // namespace

VAv1RestorationScratch *VAv1NewRestorationScratch(int32_t maxW, int32_t maxH) {
    auto *s = static_cast<VAv1RestorationScratch *>(VCalloc(1, sizeof(VAv1RestorationScratch)));
    if (s == nullptr)
        return nullptr;
    s->maxW = maxW;
    s->maxH = maxH;
    const int64_t windowW = int64_t{maxW} + 2 * kVAv1LrBorder;
    const int64_t windowH = int64_t{maxH} + 2 * kVAv1LrBorder;
    const int64_t boxArea = (int64_t{maxH} + 2) * (int64_t{maxW} + 2);
    s->window = Allocate<uint16_t>(windowW * windowH + kVAv1LrVectorSlack);
    s->intermediate = Allocate<int16_t>(windowH * maxW);
    s->columnSums = Allocate<uint32_t>(2 * (windowW + kVAv1LrVectorSlack));
    s->boxSums = Allocate<uint32_t>(2 * (int64_t{maxW} + 2 + kVAv1LrVectorSlack));
    s->a = Allocate<int32_t>(boxArea);
    s->b = Allocate<int32_t>(boxArea);
    for (int pass = 0; pass < 2; ++pass)
        s->filtered[pass] = Allocate<int32_t>(int64_t{maxH} * maxW);
    if (!s->window || !s->intermediate || !s->columnSums || !s->boxSums || !s->a || !s->b || !s->filtered[0] ||
        !s->filtered[1]) {
        VAv1DeleteRestorationScratch(s);
        return nullptr;
    }
    return s;
}

void VAv1DeleteRestorationScratch(VAv1RestorationScratch *scratch) {
    if (scratch == nullptr)
        return;
    VFree(scratch->window);
    VFree(scratch->intermediate);
    VFree(scratch->columnSums);
    VFree(scratch->boxSums);
    VFree(scratch->a);
    VFree(scratch->b);
    VFree(scratch->filtered[0]);
    VFree(scratch->filtered[1]);
    VFree(scratch);
}

void VAv1WienerHorizontalScalar(const uint16_t *window, int windowStride, int w, int rows, const int16_t *filter,
                          int round0, int bitDepth, int16_t *out) {
    const int offset = 1 << (bitDepth + FILTER_BITS - round0 - 1);
    const int limit = (1 << (bitDepth + 1 + FILTER_BITS - round0)) - 1;
    for (int r = 0; r < rows; ++r) {
        const uint16_t *source = window + r * windowStride;
        int16_t *row = out + r * w;
        for (int c = 0; c < w; ++c) {
            int32_t s = 0;
            for (int t = 0; t < 7; ++t)
                s += filter[t] * source[c + t];
            row[c] = static_cast<int16_t>(Clip(-offset, limit - offset, (s + (1 << (round0 - 1))) >> round0));
        }
    }
}

namespace {

// The vertical Wiener pass for columns first..end - 1 of an intermediate block of row stride |w|.
void WienerVerticalColumns(const int16_t *intermediate, int w, int first, int end, int h, const int16_t *filter,
                           int round1, int bitDepth, uint16_t *out, int outStride) {
    const int maxValue = (1 << bitDepth) - 1;
    for (int r = 0; r < h; ++r) {
        for (int c = first; c < end; ++c) {
            int32_t s = 0;
            for (int t = 0; t < 7; ++t)
                s += filter[t] * intermediate[(r + t) * w + c];
            out[r * outStride + c] = static_cast<uint16_t>(Clip(0, maxValue, (s + (1 << (round1 - 1))) >> round1));
        }
    }
}

} // namespace

void VAv1WienerVerticalScalar(const int16_t *intermediate, int w, int h, const int16_t *filter, int round1,
                              int bitDepth, uint16_t *out, int outStride) {
    WienerVerticalColumns(intermediate, w, 0, w, h, filter, round1, bitDepth, out, outStride);
}

namespace {

// The 16-bit pair (f[t], f[t + 1]) in every 32-bit lane, for _mm_madd_epi16 over interleaved neighbours.
__m128i TapPair(const int16_t *filter, int t) {
    const int second = t + 1 < 7 ? filter[t + 1] : 0;
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(filter[t]) | (static_cast<uint32_t>(second) << 16)));
}

// Sums taps t and t + 1 of eight neighbouring outputs: |a| holds the eight inputs of tap t, |b| those of tap
// t + 1.
void AddTapPair(__m128i a, __m128i b, __m128i pair, __m128i *lo, __m128i *hi) {
    *lo = _mm_add_epi32(*lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair));
    *hi = _mm_add_epi32(*hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
}

} // namespace

void VAv1WienerHorizontal(const uint16_t *window, int windowStride, int w, int rows, const int16_t *filter,
                          int round0, int bitDepth, int16_t *out) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VAv1WienerHorizontalScalar(window, windowStride, w, rows, filter, round0, bitDepth, out);
        return;
    }
    const int offset = 1 << (bitDepth + FILTER_BITS - round0 - 1);
    const int limit = (1 << (bitDepth + 1 + FILTER_BITS - round0)) - 1;
    const __m128i pairs[4] = {TapPair(filter, 0), TapPair(filter, 2), TapPair(filter, 4), TapPair(filter, 6)};
    const __m128i rounding = _mm_set1_epi32(1 << (round0 - 1));
    const __m128i low = _mm_set1_epi16(static_cast<int16_t>(-offset));
    const __m128i high = _mm_set1_epi16(static_cast<int16_t>(limit - offset));
    const __m128i zero = _mm_setzero_si128();
    const int vectorW = w & ~7;
    for (int r = 0; r < rows; ++r) {
        const uint16_t *source = window + r * windowStride;
        int16_t *row = out + r * w;
        for (int c = 0; c < vectorW; c += 8) {
            __m128i lo = rounding;
            __m128i hi = rounding;
            for (int t = 0; t < 6; t += 2)
                AddTapPair(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source + c + t)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + c + t + 1)), pairs[t / 2], &lo,
                           &hi);
            AddTapPair(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source + c + 6)), zero, pairs[3], &lo, &hi);
            // The saturating pack only moves values that the clamp moves further anyway.
            __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, round0), _mm_srai_epi32(hi, round0));
            v = _mm_min_epi16(_mm_max_epi16(v, low), high);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + c), v);
        }
        if (vectorW < w)
            VAv1WienerHorizontalScalar(source + vectorW, windowStride, w - vectorW, 1, filter, round0, bitDepth,
                                       row + vectorW);
    }
}

void VAv1WienerVertical(const int16_t *intermediate, int w, int h, const int16_t *filter, int round1, int bitDepth,
                        uint16_t *out, int outStride) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VAv1WienerVerticalScalar(intermediate, w, h, filter, round1, bitDepth, out, outStride);
        return;
    }
    const __m128i pairs[4] = {TapPair(filter, 0), TapPair(filter, 2), TapPair(filter, 4), TapPair(filter, 6)};
    const __m128i rounding = _mm_set1_epi32(1 << (round1 - 1));
    const __m128i maxValue = _mm_set1_epi16(static_cast<int16_t>((1 << bitDepth) - 1));
    const __m128i zero = _mm_setzero_si128();
    const int vectorW = w & ~7;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < vectorW; c += 8) {
            const auto rowAt = [&](int t) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(intermediate + (r + t) * w + c));
            };
            __m128i lo = rounding;
            __m128i hi = rounding;
            for (int t = 0; t < 6; t += 2)
                AddTapPair(rowAt(t), rowAt(t + 1), pairs[t / 2], &lo, &hi);
            AddTapPair(rowAt(6), zero, pairs[3], &lo, &hi);
            __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, round1), _mm_srai_epi32(hi, round1));
            v = _mm_min_epi16(_mm_max_epi16(v, zero), maxValue);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + r * outStride + c), v);
        }
    }
    WienerVerticalColumns(intermediate, w, vectorW, w, h, filter, round1, bitDepth, out, outStride);
}

void VAv1SgrBoxSumsScalar(const uint16_t *window, int windowStride, int count, int r, uint32_t *sum,
                          uint32_t *sumSq) {
    const int side = 2 * r + 1;
    for (int j = 0; j < count; ++j) {
        uint32_t s = 0;
        uint32_t q = 0;
        for (int dy = 0; dy < side; ++dy)
            for (int dx = 0; dx < side; ++dx) {
                const uint32_t v = window[dy * windowStride + j + dx];
                s += v;
                q += v * v;
            }
        sum[j] = s;
        sumSq[j] = q;
    }
}

void VAv1SgrBoxSums(const uint16_t *window, int windowStride, int count, int r, uint32_t *columnSums, uint32_t *sum,
                    uint32_t *sumSq) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VAv1SgrBoxSumsScalar(window, windowStride, count, r, sum, sumSq);
        return;
    }
    const int side = 2 * r + 1;
    const int columns = count + 2 * r;
    uint32_t *colSum = columnSums;
    uint32_t *colSq = columnSums + columns + kVAv1LrVectorSlack;
    const __m128i zero = _mm_setzero_si128();
    // Column sums of the 2r + 1 rows, eight columns at a time (the buffers have room for the last group).
    for (int c = 0; c < columns; c += 8) {
        __m128i sumLo = zero, sumHi = zero, sqLo = zero, sqHi = zero;
        for (int dy = 0; dy < side; ++dy) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(window + dy * windowStride + c));
            const __m128i lo = _mm_unpacklo_epi16(v, zero);
            const __m128i hi = _mm_unpackhi_epi16(v, zero);
            sumLo = _mm_add_epi32(sumLo, lo);
            sumHi = _mm_add_epi32(sumHi, hi);
            // Samples stay below 2^15, so each (v, 0) pair multiplies to v squared.
            sqLo = _mm_add_epi32(sqLo, _mm_madd_epi16(lo, lo));
            sqHi = _mm_add_epi32(sqHi, _mm_madd_epi16(hi, hi));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(colSum + c), sumLo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(colSum + c + 4), sumHi);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(colSq + c), sqLo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(colSq + c + 4), sqHi);
    }
    // Each box adds 2r + 1 neighbouring column sums, four boxes at a time.
    for (int j = 0; j < count; j += 4) {
        __m128i s = zero;
        __m128i q = zero;
        for (int dx = 0; dx < side; ++dx) {
            s = _mm_add_epi32(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(colSum + j + dx)));
            q = _mm_add_epi32(q, _mm_loadu_si128(reinterpret_cast<const __m128i *>(colSq + j + dx)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sum + j), s);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sumSq + j), q);
    }
}

void VAv1SgrFilterRowScalar(int pass, const int32_t *A, const int32_t *B, int abStride, const uint16_t *source, int w,
                            int odd, int32_t *out) {
    const int32_t *upA = A - abStride;
    const int32_t *upB = B - abStride;
    const int32_t *downA = A + abStride;
    const int32_t *downB = B + abStride;
    for (int j = 0; j < w; ++j) {
        int32_t a;
        int32_t b;
        int shift;
        if (pass == 1) {
            a = 4 * (A[j] + A[j - 1] + A[j + 1] + upA[j] + downA[j]) + 3 * (upA[j - 1] + upA[j + 1] + downA[j - 1] + downA[j + 1]);
            b = 4 * (B[j] + B[j - 1] + B[j + 1] + upB[j] + downB[j]) + 3 * (upB[j - 1] + upB[j + 1] + downB[j - 1] + downB[j + 1]);
            shift = 5;
        } else if (odd) {
            a = 6 * A[j] + 5 * (A[j - 1] + A[j + 1]);
            b = 6 * B[j] + 5 * (B[j - 1] + B[j + 1]);
            shift = 4;
        } else {
            a = 6 * (upA[j] + downA[j]) + 5 * (upA[j - 1] + upA[j + 1] + downA[j - 1] + downA[j + 1]);
            b = 6 * (upB[j] + downB[j]) + 5 * (upB[j - 1] + upB[j + 1] + downB[j - 1] + downB[j + 1]);
            shift = 5;
        }
        shift += SGRPROJ_SGR_BITS - SGRPROJ_RST_BITS;
        out[j] = (a * source[j] + b + (1 << (shift - 1))) >> shift;
    }
}

namespace {

__m128i Load4(const int32_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The weighted neighbourhood of four neighbouring entries of A or B (rows above and below at -abStride and
// +abStride): the 3x3 cross weighs 4 and the corners 3 in pass 1; pass 0 weighs 6 in the middle and 5 at the
// sides of its own row (odd rows) or of the rows above and below (even rows).
__m128i Weigh(int pass, int odd, const int32_t *p, int abStride) {
    if (pass == 1) {
        const __m128i cross = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(Load4(p), Load4(p - 1)), Load4(p + 1)),
                                            _mm_add_epi32(Load4(p - abStride), Load4(p + abStride)));
        const __m128i corners =
            _mm_add_epi32(_mm_add_epi32(Load4(p - abStride - 1), Load4(p - abStride + 1)),
                          _mm_add_epi32(Load4(p + abStride - 1), Load4(p + abStride + 1)));
        return _mm_add_epi32(_mm_slli_epi32(cross, 2), _mm_add_epi32(_mm_slli_epi32(corners, 1), corners));
    }
    __m128i middle;
    __m128i sides;
    if (odd) {
        middle = Load4(p);
        sides = _mm_add_epi32(Load4(p - 1), Load4(p + 1));
    } else {
        middle = _mm_add_epi32(Load4(p - abStride), Load4(p + abStride));
        sides = _mm_add_epi32(_mm_add_epi32(Load4(p - abStride - 1), Load4(p - abStride + 1)),
                              _mm_add_epi32(Load4(p + abStride - 1), Load4(p + abStride + 1)));
    }
    // 6 x middle + 5 x sides
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(middle, 2), _mm_slli_epi32(middle, 1)),
                         _mm_add_epi32(_mm_slli_epi32(sides, 2), sides));
}

} // namespace

void VAv1SgrFilterRow(int pass, const int32_t *A, const int32_t *B, int abStride, const uint16_t *source, int w,
                      int odd, int32_t *out) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VAv1SgrFilterRowScalar(pass, A, B, abStride, source, w, odd, out);
        return;
    }
    const int shift = (pass == 0 && odd ? 4 : 5) + SGRPROJ_SGR_BITS - SGRPROJ_RST_BITS;
    const __m128i rounding = _mm_set1_epi32(1 << (shift - 1));
    const __m128i zero = _mm_setzero_si128();
    const int vectorW = w & ~3;
    for (int j = 0; j < vectorW; j += 4) {
        const __m128i a = Weigh(pass, odd, A + j, abStride);
        const __m128i b = Weigh(pass, odd, B + j, abStride);
        // The weighted A stays at or below 32 x 256, so a (value, 0) pair times a (sample, 0) pair is the product.
        const __m128i samples = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(source + j)), zero);
        const __m128i v = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(a, samples), b), rounding);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm_srai_epi32(v, shift));
    }
    VAv1SgrFilterRowScalar(pass, A + vectorW, B + vectorW, abStride, source + vectorW, w - vectorW, odd, out + vectorW);
}

void VAv1SgrRowABScalar(const uint32_t *sum, const uint32_t *sumSq, int count, int r, int eps, int bitDepth,
                        int32_t *a, int32_t *b) {
    const uint32_t n = (2 * r + 1) * (2 * r + 1);
    const uint32_t n2e = n * n * eps;
    const uint32_t s = ((1u << SGRPROJ_MTABLE_BITS) + n2e / 2) / n2e;
    const uint32_t oneOverN = ((1u << SGRPROJ_RECIP_BITS) + n / 2) / n;
    // z saturates at 255: any p at or above pLimit gives that, and clamping p there keeps p * s within 32 bits.
    const uint32_t pLimit = ((255u << SGRPROJ_MTABLE_BITS) - (1u << (SGRPROJ_MTABLE_BITS - 1)) + s - 1) / s;
    const int shiftA = 2 * (bitDepth - 8);
    const int shiftB = bitDepth - 8;
    const uint32_t roundA = shiftA ? 1u << (shiftA - 1) : 0;
    const uint32_t roundB = shiftB ? 1u << (shiftB - 1) : 0;
    for (int j = 0; j < count; ++j) {
        // Both products stay below 2^26: a box holds at most 25 samples whose squares, rounded to 8 bits,
        // stay below 2^16.
        const uint32_t aa = (sumSq[j] + roundA) >> shiftA;
        const uint32_t d = (sum[j] + roundB) >> shiftB;
        const uint32_t an = aa * n;
        const uint32_t p = an > d * d ? an - d * d : 0;
        const uint32_t z = ((p < pLimit ? p : pLimit) * s + (1u << (SGRPROJ_MTABLE_BITS - 1))) >> SGRPROJ_MTABLE_BITS;
        const uint32_t a2 = kSgrA2.values[z < 255 ? z : 255];
        // At most 255 x (25 x 4095) x 164 < 2^32.
        const uint32_t b2 = ((1u << SGRPROJ_SGR_BITS) - a2) * sum[j] * oneOverN;
        a[j] = static_cast<int32_t>(a2);
        b[j] = static_cast<int32_t>((b2 >> SGRPROJ_RECIP_BITS) + ((b2 >> (SGRPROJ_RECIP_BITS - 1)) & 1));
    }
}

namespace {

// The low 32 bits of the lane-by-lane products of |a| and |b| (SSE2 has no 32-bit multiply): the same for
// signed and unsigned lanes.
__m128i Mul32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

} // namespace

void VAv1SgrRowAB(const uint32_t *sum, const uint32_t *sumSq, int count, int r, int eps, int bitDepth, int32_t *a,
                  int32_t *b) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VAv1SgrRowABScalar(sum, sumSq, count, r, eps, bitDepth, a, b);
        return;
    }
    const uint32_t n = (2 * r + 1) * (2 * r + 1);
    const uint32_t n2e = n * n * eps;
    const uint32_t s = ((1u << SGRPROJ_MTABLE_BITS) + n2e / 2) / n2e;
    const uint32_t oneOverN = ((1u << SGRPROJ_RECIP_BITS) + n / 2) / n;
    const uint32_t pLimit = ((255u << SGRPROJ_MTABLE_BITS) - (1u << (SGRPROJ_MTABLE_BITS - 1)) + s - 1) / s;
    const int shiftA = 2 * (bitDepth - 8);
    const int shiftB = bitDepth - 8;
    const __m128i roundA = _mm_set1_epi32(shiftA ? 1 << (shiftA - 1) : 0);
    const __m128i roundB = _mm_set1_epi32(shiftB ? 1 << (shiftB - 1) : 0);
    const __m128i countA = _mm_cvtsi32_si128(shiftA);
    const __m128i countB = _mm_cvtsi32_si128(shiftB);
    const __m128i nVector = _mm_set1_epi32(static_cast<int32_t>(n));
    const __m128i sVector = _mm_set1_epi32(static_cast<int32_t>(s));
    const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(pLimit));
    const __m128i oneOverNVector = _mm_set1_epi32(static_cast<int32_t>(oneOverN));
    const __m128i zRounding = _mm_set1_epi32(1 << (SGRPROJ_MTABLE_BITS - 1));
    const __m128i full = _mm_set1_epi32(1 << SGRPROJ_SGR_BITS);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i zero = _mm_setzero_si128();
    const int vectorCount = count & ~3;
    for (int j = 0; j < vectorCount; j += 4) {
        const __m128i boxSum = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sum + j));
        const __m128i boxSq = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sumSq + j));
        const __m128i aa = _mm_srl_epi32(_mm_add_epi32(boxSq, roundA), countA);
        const __m128i d = _mm_srl_epi32(_mm_add_epi32(boxSum, roundB), countB);
        // d stays below 2^15, so a (d, 0) pair times itself is d squared.
        __m128i p = _mm_sub_epi32(Mul32(aa, nVector), _mm_madd_epi16(d, d));
        p = _mm_and_si128(p, _mm_cmpgt_epi32(p, zero));
        const __m128i over = _mm_cmpgt_epi32(p, limit);
        p = _mm_or_si128(_mm_and_si128(over, limit), _mm_andnot_si128(over, p));
        const __m128i z = _mm_srli_epi32(_mm_add_epi32(Mul32(p, sVector), zRounding), SGRPROJ_MTABLE_BITS);
        alignas(16) uint32_t zs[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(zs), z);
        const __m128i a2 = _mm_setr_epi32(kSgrA2.values[zs[0]], kSgrA2.values[zs[1]], kSgrA2.values[zs[2]],
                                          kSgrA2.values[zs[3]]);
        // (256 - a2) and oneOverN both fit 16 bits; the product with the box sum stays below 2^32.
        const __m128i b2 = Mul32(_mm_madd_epi16(_mm_sub_epi32(full, a2), oneOverNVector), boxSum);
        const __m128i rounded = _mm_add_epi32(_mm_srli_epi32(b2, SGRPROJ_RECIP_BITS),
                                              _mm_and_si128(_mm_srli_epi32(b2, SGRPROJ_RECIP_BITS - 1), one));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a + j), a2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + j), rounded);
    }
    VAv1SgrRowABScalar(sum + vectorCount, sumSq + vectorCount, count - vectorCount, r, eps, bitDepth, a + vectorCount,
                       b + vectorCount);
}

void VAv1SgrProjectScalar(const uint16_t *source, const int32_t *flt0, const int32_t *flt1, int w, int wu, int w0,
                          int w2, int maxValue, uint16_t *out) {
    const int shift = SGRPROJ_RST_BITS + SGRPROJ_PRJ_BITS;
    for (int j = 0; j < w; ++j) {
        const int32_t v = wu * (source[j] << SGRPROJ_RST_BITS) + w0 * flt0[j] + w2 * flt1[j];
        out[j] = static_cast<uint16_t>(Clip(0, maxValue, (v + (1 << (shift - 1))) >> shift));
    }
}

void VAv1SgrProject(const uint16_t *source, const int32_t *flt0, const int32_t *flt1, int w, int wu, int w0, int w2,
                    int maxValue, uint16_t *out) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VAv1SgrProjectScalar(source, flt0, flt1, w, wu, w0, w2, maxValue, out);
        return;
    }
    const int shift = SGRPROJ_RST_BITS + SGRPROJ_PRJ_BITS;
    const __m128i weightU = _mm_set1_epi32(wu);
    const __m128i weight0 = _mm_set1_epi32(w0);
    const __m128i weight2 = _mm_set1_epi32(w2);
    const __m128i rounding = _mm_set1_epi32(1 << (shift - 1));
    const __m128i high = _mm_set1_epi16(static_cast<int16_t>(maxValue));
    const __m128i zero = _mm_setzero_si128();
    const int vectorW = w & ~3;
    for (int j = 0; j < vectorW; j += 4) {
        const __m128i u = _mm_slli_epi32(
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(source + j)), zero), SGRPROJ_RST_BITS);
        __m128i v = _mm_add_epi32(Mul32(u, weightU), rounding);
        v = _mm_add_epi32(v, Mul32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(flt0 + j)), weight0));
        v = _mm_add_epi32(v, Mul32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(flt1 + j)), weight2));
        v = _mm_srai_epi32(v, shift);
        // The saturating pack only moves values that the clip moves further anyway.
        const __m128i packed = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(v, v), zero), high);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + j), packed);
    }
    VAv1SgrProjectScalar(source + vectorW, flt0 + vectorW, flt1 + vectorW, w - vectorW, wu, w0, w2, maxValue,
                         out + vectorW);
}

void VAv1Decoder::BoxFilter(int plane, int x, int y, int w, int h, int set, int pass, int PlaneEndX, int PlaneEndY,
                            int StripeStartY, int StripeEndY, int32_t *out) {
    VAssert(lrScratch != nullptr && w <= lrScratch->maxW && h <= lrScratch->maxH);
    const int r = Sgr_Params[set][pass * 2];
    if (r == 0)
        return;
    const Rect rect = {x, y, w, h, PlaneEndX, PlaneEndY, StripeStartY, StripeEndY};
    GatherWindow(*this, plane, rect, lrScratch);
    BoxFilterWindow(lrScratch->window, WindowStride(rect), w, h, r, Sgr_Params[set][pass * 2 + 1], pass,
                    seq.BitDepth, lrScratch, out);
}

void VAv1Decoder::SelfGuidedFilter(int plane, int unitRow, int unitCol, int x, int y, int w, int h, int PlaneEndX,
                                   int PlaneEndY, int StripeStartY, int StripeEndY, uint16_t *output) {
    VAssert(lrScratch != nullptr && w <= lrScratch->maxW && h <= lrScratch->maxH);
    VAv1RestorationScratch *scratch = lrScratch;
    const int64_t unit = int64_t{unitRow} * unitCols[plane] + unitCol;
    const int set = LrSgrSet[plane][unit];
    const Rect rect = {x, y, w, h, PlaneEndX, PlaneEndY, StripeStartY, StripeEndY};
    const int windowStride = WindowStride(rect);
    // Both passes read the same window, so it is gathered once.
    GatherWindow(*this, plane, rect, scratch);
    const int r0 = Sgr_Params[set][0];
    const int r1 = Sgr_Params[set][2];
    if (r0)
        BoxFilterWindow(scratch->window, windowStride, w, h, r0, Sgr_Params[set][1], 0, seq.BitDepth, scratch,
                        scratch->filtered[0]);
    if (r1)
        BoxFilterWindow(scratch->window, windowStride, w, h, r1, Sgr_Params[set][3], 1, seq.BitDepth, scratch,
                        scratch->filtered[1]);
    // The projection: a pass with radius 0 contributes the unfiltered sample in its place, so its weight joins
    // the sample's (no set has two zero radii; the missing pass reads the other's values with weight 0).
    const int w0 = LrSgrXqd[plane][unit * 2];
    const int w1 = LrSgrXqd[plane][unit * 2 + 1];
    const int w2 = (1 << SGRPROJ_PRJ_BITS) - w0 - w1;
    const int wu = w1 + (r0 ? 0 : w0) + (r1 ? 0 : w2);
    const int32_t *flt0 = scratch->filtered[r0 ? 0 : 1];
    const int32_t *flt1 = scratch->filtered[r1 ? 1 : 0];
    for (int i = 0; i < h; ++i)
        VAv1SgrProject(scratch->window + (i + kVAv1LrBorder) * windowStride + kVAv1LrBorder, flt0 + i * w,
                       flt1 + i * w, w, wu, r0 ? w0 : 0, r1 ? w2 : 0, (1 << seq.BitDepth) - 1,
                       output + int64_t{y + i} * planeStride[plane] + x);
}

void VAv1Decoder::WienerFilter(int plane, int unitRow, int unitCol, int x, int y, int w, int h, int PlaneEndX,
                               int PlaneEndY, int StripeStartY, int StripeEndY, uint16_t *output) {
    VAssert(lrScratch != nullptr && w <= lrScratch->maxW && h <= lrScratch->maxH);
    const int64_t unit = int64_t{unitRow} * unitCols[plane] + unitCol;
    // The Wiener coefficient process: symmetric 7-tap filters with unit gain; vertical first in the unit's
    // values, applied second.
    int16_t filters[2][7];
    for (int pass = 0; pass < 2; ++pass) {
        int16_t *f = filters[pass];
        f[3] = 128;
        for (int i = 0; i < 3; ++i) {
            const int c = LrWiener[plane][unit * 6 + pass * 3 + i];
            f[i] = f[6 - i] = static_cast<int16_t>(c);
            f[3] = static_cast<int16_t>(f[3] - 2 * c);
        }
    }
    const int round0 = seq.BitDepth == 12 ? 5 : 3;
    const int round1 = seq.BitDepth == 12 ? 9 : 11;
    const Rect rect = {x, y, w, h, PlaneEndX, PlaneEndY, StripeStartY, StripeEndY};
    GatherWindow(*this, plane, rect, lrScratch);
    // The window starts three columns left of the rectangle, as the horizontal taps do.
    VAv1WienerHorizontal(lrScratch->window, WindowStride(rect), w, h + 2 * kVAv1LrBorder, filters[1], round0,
                         seq.BitDepth, lrScratch->intermediate);
    VAv1WienerVertical(lrScratch->intermediate, w, h, filters[0], round1, seq.BitDepth,
                       output + int64_t{y} * planeStride[plane] + x, planeStride[plane]);
}

namespace {

// Restores one plane of |d| into |output|, one (stripe, unit) rectangle at a time.
void RestorePlane(VAv1Decoder *d, int plane, uint16_t *output) {
    const int subX = plane > 0 ? d->seq.subsampling_x : 0;
    const int subY = plane > 0 ? d->seq.subsampling_y : 0;
    const int unitSize = d->LoopRestorationSize[plane];
    const int planeEndX = ((d->UpscaledWidth + subX) >> subX) - 1;
    const int planeEndY = ((d->FrameHeight + subY) >> subY) - 1;
    const int64_t stride = d->planeStride[plane];
    for (int stripe = 0; stripe * kStripeHeight - kStripeOffset < d->FrameHeight; ++stripe) {
        const int stripeStartY = (stripe * kStripeHeight - kStripeOffset) >> subY;
        const int stripeEndY = stripeStartY + (kStripeHeight >> subY) - 1;
        const int y = Max(0, stripeStartY);
        const int h = Min(planeEndY, stripeEndY) - y + 1;
        if (h <= 0)
            continue;
        // Unit rows are whole stripes: a unit is a multiple of 64 luma rows, moved up by 8 like the stripes.
        const int unitRow = Min(d->unitRows[plane] - 1, ((stripe * kStripeHeight) >> subY) / unitSize);
        for (int unitCol = 0; unitCol < d->unitCols[plane]; ++unitCol) {
            const int x = unitCol * unitSize;
            const int w = (unitCol == d->unitCols[plane] - 1 ? planeEndX + 1 : x + unitSize) - x;
            const int type = d->LrType[plane][int64_t{unitRow} * d->unitCols[plane] + unitCol];
            if (type == RESTORE_WIENER) {
                d->WienerFilter(plane, unitRow, unitCol, x, y, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY,
                                output);
            } else if (type == RESTORE_SGRPROJ) {
                d->SelfGuidedFilter(plane, unitRow, unitCol, x, y, w, h, planeEndX, planeEndY, stripeStartY,
                                    stripeEndY, output);
            } else {
                for (int i = 0; i < h; ++i)
                    std::memcpy(output + (y + i) * stride + x, d->CdefFrame[plane] + (y + i) * stride + x,
                                static_cast<size_t>(w) * sizeof(uint16_t));
            }
        }
    }
}

bool PlaneIsRestored(const VAv1Decoder &d, int plane) {
    return d.FrameRestorationType[plane] != RESTORE_NONE && d.LoopRestorationSize[plane] > 0 &&
           d.CdefFrame[plane] != nullptr && d.LrType[plane] != nullptr;
}

} // namespace

bool VAv1Decoder::LoopRestoration() {
    if (!UsesLr)
        return true;
    // Every output buffer is taken before any plane changes, so a failure leaves the frame as it was. Only the
    // picture area is written: nothing reads the rest of a plane after restoration.
    uint16_t *restored[3] = {};
    bool ok = true;
    for (int plane = 0; plane < seq.NumPlanes && ok; ++plane) {
        if (!PlaneIsRestored(*this, plane))
            continue;
        restored[plane] = Allocate<uint16_t>(int64_t{planeStride[plane]} * planeRows[plane]);
        ok = restored[plane] != nullptr;
    }
    lrScratch = ok ? VAv1NewRestorationScratch(WidestUnit(*this), kVAv1LrMaxRectHeight) : nullptr;
    if (lrScratch == nullptr) {
        for (uint16_t *buffer : restored)
            VFree(buffer);
        return false;
    }
    for (int plane = 0; plane < seq.NumPlanes; ++plane) {
        if (restored[plane] == nullptr)
            continue;
        RestorePlane(this, plane, restored[plane]);
        VFree(CdefFrame[plane]);
        CdefFrame[plane] = restored[plane];
    }
    VAv1DeleteRestorationScratch(lrScratch);
    lrScratch = nullptr;
    return true;
}
