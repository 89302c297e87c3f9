// Two predictions of AV1 intra frames beyond the intra modes: chroma from luma (the standard's predict
// chroma from luma process, adding scaled reconstructed luma to a DC prediction) and intra block copy (the
// block inter prediction process with the current, unfiltered frame as reference and the bilinear filter).
#include <emmintrin.h>

#include <cstring>

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1Predict.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

// Chroma-from-luma blocks are at most 32 x 32 samples.
constexpr int kMaxCflSize = 32;
// IntraBC blocks are at most 128 x 128 samples; the horizontal pass needs 7 rows more.
constexpr int kMaxBlockSize = 128;

int Clip(int64_t v, int maxValue) {
    return static_cast<int>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
}

} // namespace

void VAv1CflAddScalar(uint16_t *dst, int64_t stride, const int32_t *luma, int w, int h, int alpha,
                      int average, int maxValue) {
    for (int i = 0; i < h; ++i) {
        uint16_t *row = dst + int64_t{i} * stride;
        for (int j = 0; j < w; ++j) {
            const int p = alpha * (luma[i * kMaxCflSize + j] - average);
            const int scaled = p < 0 ? -((-p + 32) >> 6) : (p + 32) >> 6;
            row[j] = static_cast<uint16_t>(Clip(int64_t{row[j]} + scaled, maxValue));
        }
    }
}

// Eight samples at a time: the rounding of a negative product works on its magnitude, as Round2Signed
// does; the sums saturate to 16 bits, which the clip to 0 .. maxValue makes exact.
void VAv1CflAdd(uint16_t *dst, int64_t stride, const int32_t *luma, int w, int h, int alpha, int average,
                int maxValue) {
    if (w % 8 != 0 || !VCpuHasFeature(kVCpuSse2)) {
        VAv1CflAddScalar(dst, stride, luma, w, h, alpha, average, maxValue);
        return;
    }
    const __m128i alphas = _mm_set1_epi32(alpha);
    const __m128i averages = _mm_set1_epi32(average);
    const __m128i rounding = _mm_set1_epi32(32);
    const __m128i zero = _mm_setzero_si128();
    const __m128i maximum = _mm_set1_epi16(static_cast<int16_t>(maxValue));
    const auto scale = [&](const int32_t *from) {
        const __m128i diff = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)), averages);
        // alpha * diff in 32 bits: both fit in 16 signed bits, so the low halves of the products suffice.
        const __m128i even = _mm_mul_epu32(diff, alphas);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(diff, 32), _mm_srli_epi64(alphas, 32));
        const __m128i p = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
        const __m128i sign = _mm_srai_epi32(p, 31);
        const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(p, sign), sign);
        const __m128i rounded = _mm_srli_epi32(_mm_add_epi32(magnitude, rounding), 6);
        return _mm_sub_epi32(_mm_xor_si128(rounded, sign), sign);
    };
    for (int i = 0; i < h; ++i) {
        uint16_t *row = dst + int64_t{i} * stride;
        const int32_t *source = luma + i * kMaxCflSize;
        for (int j = 0; j < w; j += 8) {
            const __m128i scaled = _mm_packs_epi32(scale(source + j), scale(source + j + 4));
            __m128i *out = reinterpret_cast<__m128i *>(row + j);
            const __m128i sum = _mm_adds_epi16(_mm_loadu_si128(out), scaled);
            _mm_storeu_si128(out, _mm_min_epi16(_mm_max_epi16(sum, zero), maximum));
        }
    }
}

void VAv1Decoder::PredictCfl(int plane, int x, int y, int txSz) {
    const int alpha = plane == 1 ? CflAlphaU : CflAlphaV;
    const int w = Tx_Width[txSz];
    const int h = Tx_Height[txSz];
    if (alpha == 0 || w > kMaxCflSize || h > kMaxCflSize)
        return;
    const int subX = seq.subsampling_x;
    const int subY = seq.subsampling_y;
    const uint16_t *lumaPlane = CurrFrame[0];
    const int64_t lumaStride = planeStride[0];
    int32_t luma[kMaxCflSize * kMaxCflSize];
    int64_t sum = 0;
    for (int i = 0; i < h; ++i) {
        int lumaY = (y + i) << subY;
        if (lumaY > MaxLumaH - (1 << subY))
            lumaY = MaxLumaH - (1 << subY);
        lumaY = lumaY < 0 ? 0 : lumaY;
        const uint16_t *row = lumaPlane + int64_t{lumaY} * lumaStride;
        for (int j = 0; j < w; ++j) {
            int lumaX = (x + j) << subX;
            if (lumaX > MaxLumaW - (1 << subX))
                lumaX = MaxLumaW - (1 << subX);
            lumaX = lumaX < 0 ? 0 : lumaX;
            int t = 0;
            for (int dy = 0; dy <= subY; ++dy)
                for (int dx = 0; dx <= subX; ++dx)
                    t += row[dy * lumaStride + lumaX + dx];
            const int v = t << (3 - subX - subY);
            luma[i * kMaxCflSize + j] = v;
            sum += v;
        }
    }
    const int log2Size = Tx_Width_Log2[txSz] + Tx_Height_Log2[txSz];
    const int average = static_cast<int>((sum + (int64_t{1} << (log2Size - 1))) >> log2Size);
    VAv1CflAdd(CurrFrame[plane] + int64_t{y} * planeStride[plane] + x, planeStride[plane], luma, w, h, alpha,
               average, (1 << seq.BitDepth) - 1);
}

void VAv1Decoder::PredictIntraBc() {
    if (!use_intrabc)
        return;
    for (int plane = 0; plane < 1 + 2 * HasChroma; ++plane) {
        const int ssx = plane > 0 ? seq.subsampling_x : 0;
        const int ssy = plane > 0 ? seq.subsampling_y : 0;
        int planeSize = Subsampled_Size[MiSize][ssx][ssy];
        if (planeSize >= BLOCK_SIZES)
            planeSize = BLOCK_4X4;
        // The block is its own and only vector source (an IntraBC block counts as intra for the standard's
        // sub-8x8 chroma rule), so the whole plane block is one prediction.
        PredictIntraBcPlane(plane, (MiCol >> ssx) * MI_SIZE, (MiRow >> ssy) * MI_SIZE,
                            Num_4x4_Blocks_Wide[planeSize] * 4, Num_4x4_Blocks_High[planeSize] * 4);
    }
}

namespace {

// The prediction at a whole-sample position: the bilinear filter's only tap is 128 in both passes, and the
// two roundings (by 3 and 11 bits, or 5 and 9 at 12 bits) give every sample back unchanged, so the block is
// a copy of the reference area. Only when that area lies inside the decoded picture (no edge clamping) and
// apart from the block itself (which a conformant vector guarantees); returns false otherwise.
bool CopyWholeSampleBlock(uint16_t *frame, int64_t stride, int64_t fromX, int64_t fromY, int x, int y, int w,
                          int h, int64_t phaseX, int64_t phaseY, int lastX, int lastY) {
    if (phaseX != 0 || phaseY != 0 || fromX < 0 || fromY < 0 || fromX + w - 1 > lastX || fromY + h - 1 > lastY)
        return false;
    const bool apart = fromX + w <= x || x + w <= fromX || fromY + h <= y || y + h <= fromY;
    if (!apart)
        return false;
    for (int r = 0; r < h; ++r)
        std::memcpy(frame + int64_t{y + r} * stride + x, frame + (fromY + r) * stride + fromX,
                    sizeof(uint16_t) * static_cast<size_t>(w));
    return true;
}

} // namespace

void VAv1Decoder::PredictIntraBcPlane(int plane, int x, int y, int w, int h) {
    if (w > kMaxBlockSize || h > kMaxBlockSize)
        return;
    const int subX = plane > 0 ? seq.subsampling_x : 0;
    const int subY = plane > 0 ? seq.subsampling_y : 0;
    const int round0 = seq.BitDepth == 12 ? 5 : 3;
    const int round1 = seq.BitDepth == 12 ? 9 : 11;
    // Positions in 1/1024 sample; the reference is the decoded area, MiCols x 4 by MiRows x 4 luma samples.
    const int64_t startX = ((int64_t{x} << 4) + ((2 * Mv[1]) >> subX)) << 6;
    const int64_t startY = ((int64_t{y} << 4) + ((2 * Mv[0]) >> subY)) << 6;
    const int lastX = ((MiCols * MI_SIZE + subX) >> subX) - 1;
    const int lastY = ((MiRows * MI_SIZE + subY) >> subY) - 1;
    const int16_t *filterX = Subpel_Filters[BILINEAR][(startX >> 6) & 15];
    const int16_t *filterY = Subpel_Filters[BILINEAR][(startY >> 6) & 15];
    uint16_t *ref = CurrFrame[plane];
    const int64_t stride = planeStride[plane];
    int32_t intermediate[(kMaxBlockSize + 7) * kMaxBlockSize];
    const int64_t x0 = (startX >> 10) - 3;
    const int64_t y0 = (startY >> 10) - 3;
    if (CopyWholeSampleBlock(ref, stride, x0 + 3, y0 + 3, x, y, w, h, (startX >> 6) & 15, (startY >> 6) & 15,
                             lastX, lastY))
        return;
    for (int r = 0; r < h + 7; ++r) {
        int64_t row = y0 + r;
        row = row < 0 ? 0 : (row > lastY ? lastY : row);
        const uint16_t *source = ref + row * stride;
        for (int c = 0; c < w; ++c) {
            int s = 0;
            for (int t = 0; t < 8; ++t) {
                int64_t col = x0 + c + t;
                col = col < 0 ? 0 : (col > lastX ? lastX : col);
                s += filterX[t] * source[col];
            }
            intermediate[r * kMaxBlockSize + c] = (s + (1 << (round0 - 1))) >> round0;
        }
    }
    const int maxValue = (1 << seq.BitDepth) - 1;
    for (int r = 0; r < h; ++r) {
        uint16_t *out = CurrFrame[plane] + int64_t{y + r} * stride + x;
        for (int c = 0; c < w; ++c) {
            int s = 0;
            for (int t = 0; t < 8; ++t)
                s += filterY[t] * intermediate[(r + t) * kMaxBlockSize + c];
            out[c] = static_cast<uint16_t>(Clip((s + (1 << (round1 - 1))) >> round1, maxValue));
        }
    }
}
