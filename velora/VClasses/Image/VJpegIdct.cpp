// The JPEG reader's 8 x 8 inverse DCT: a separable even/odd integer transform with 13-bit constants, run down
// the columns and then along the rows, with the level shift folded into the second pass's rounding. The SSE2
// form does eight lines per instruction (16-bit products summed into 32-bit lanes); the portable twin
// computes the same wrapping 32-bit sums one line at a time and defines the results.
#include <cstring>

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/VJpegInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// C_k = round(8192 x sqrt(2) x cos(k pi / 16)).
constexpr int32_t kC1 = 11363, kC2 = 10703, kC3 = 9633, kC4 = 8192, kC5 = 6436, kC6 = 4433, kC7 = 2260;
// The column pass keeps 16 - 11 more bits than the samples; the row pass removes them with the level shift.
constexpr int kColumnShift = 11;
constexpr int kRowShift = 18;
constexpr int32_t kLevelShift = 128;

// Wrap adds and subtracts modulo 2^32, as the vector lanes do; the products themselves never overflow.
int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int16_t SaturateInt16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// DescaleScalar rounds |y| + bias x 2^shift down by |shift| bits and saturates it to 16 bits.
int16_t DescaleScalar(int32_t y, int shift, int32_t bias) {
    const int32_t rounding =
        static_cast<int32_t>((static_cast<uint32_t>(bias) << shift) + (1u << (shift - 1)));
    return SaturateInt16(Add(y, rounding) >> shift);
}

// IdctLineScalar transforms the eight values at |line|, |step| apart, in place.
void IdctLineScalar(int16_t *line, int step, int shift, int32_t bias) {
    int32_t x[8];
    for (int k = 0; k < 8; ++k)
        x[k] = line[k * step];
    const int32_t a0 = Add(kC4 * x[0], kC4 * x[4]), a1 = Sub(kC4 * x[0], kC4 * x[4]);
    const int32_t b0 = Add(kC2 * x[2], kC6 * x[6]), b1 = Sub(kC6 * x[2], kC2 * x[6]);
    const int32_t e0 = Add(a0, b0), e3 = Sub(a0, b0), e1 = Add(a1, b1), e2 = Sub(a1, b1);
    const int32_t o0 = Add(Add(kC1 * x[1], kC3 * x[3]), Add(kC5 * x[5], kC7 * x[7]));
    const int32_t o1 = Add(Sub(kC3 * x[1], kC7 * x[3]), Sub(-kC1 * x[5], kC5 * x[7]));
    const int32_t o2 = Add(Sub(kC5 * x[1], kC1 * x[3]), Add(kC7 * x[5], kC3 * x[7]));
    const int32_t o3 = Add(Sub(kC7 * x[1], kC5 * x[3]), Sub(kC3 * x[5], kC1 * x[7]));
    const int32_t y[8] = {Add(e0, o0), Add(e1, o1), Add(e2, o2), Add(e3, o3),
                          Sub(e3, o3), Sub(e2, o2), Sub(e1, o1), Sub(e0, o0)};
    for (int k = 0; k < 8; ++k)
        line[k * step] = DescaleScalar(y[k], shift, bias);
}

#if defined(__SSE2__)

__m128i Pair(int32_t a, int32_t b) {
    return _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

// Descale rounds four 32-bit sums by |Shift| bits with |bias| x 2^Shift added, arithmetic shift.
template <int Shift> __m128i Descale(__m128i y, __m128i rounding) {
    return _mm_srai_epi32(_mm_add_epi32(y, rounding), Shift);
}

// IdctPassHalf computes the eight outputs of four lines whose inputs are interleaved in pairs (x0 x4), (x2
// x6), (x1 x3), (x5 x7); out[k] holds output k of the four lines as 32-bit values after descaling.
template <int Shift>
void IdctPassHalf(__m128i x04, __m128i x26, __m128i x13, __m128i x57, __m128i rounding, __m128i *out) {
    const __m128i a0 = _mm_madd_epi16(x04, Pair(kC4, kC4)), a1 = _mm_madd_epi16(x04, Pair(kC4, -kC4));
    const __m128i b0 = _mm_madd_epi16(x26, Pair(kC2, kC6)), b1 = _mm_madd_epi16(x26, Pair(kC6, -kC2));
    const __m128i e0 = _mm_add_epi32(a0, b0), e3 = _mm_sub_epi32(a0, b0);
    const __m128i e1 = _mm_add_epi32(a1, b1), e2 = _mm_sub_epi32(a1, b1);
    const __m128i o0 =
        _mm_add_epi32(_mm_madd_epi16(x13, Pair(kC1, kC3)), _mm_madd_epi16(x57, Pair(kC5, kC7)));
    const __m128i o1 =
        _mm_add_epi32(_mm_madd_epi16(x13, Pair(kC3, -kC7)), _mm_madd_epi16(x57, Pair(-kC1, -kC5)));
    const __m128i o2 =
        _mm_add_epi32(_mm_madd_epi16(x13, Pair(kC5, -kC1)), _mm_madd_epi16(x57, Pair(kC7, kC3)));
    const __m128i o3 =
        _mm_add_epi32(_mm_madd_epi16(x13, Pair(kC7, -kC5)), _mm_madd_epi16(x57, Pair(kC3, -kC1)));
    out[0] = Descale<Shift>(_mm_add_epi32(e0, o0), rounding);
    out[7] = Descale<Shift>(_mm_sub_epi32(e0, o0), rounding);
    out[1] = Descale<Shift>(_mm_add_epi32(e1, o1), rounding);
    out[6] = Descale<Shift>(_mm_sub_epi32(e1, o1), rounding);
    out[2] = Descale<Shift>(_mm_add_epi32(e2, o2), rounding);
    out[5] = Descale<Shift>(_mm_sub_epi32(e2, o2), rounding);
    out[3] = Descale<Shift>(_mm_add_epi32(e3, o3), rounding);
    out[4] = Descale<Shift>(_mm_sub_epi32(e3, o3), rounding);
}

// VJpegIdctPass transforms eight lines at once: x[k] holds input k of every line (one line per 16-bit lane);
// on return x[k] holds output k, saturated to 16 bits.
template <int Shift> void VJpegIdctPass(__m128i *x, int32_t bias) {
    const __m128i rounding =
        _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(bias) << Shift) + (1u << (Shift - 1))));
    __m128i low[8], high[8];
    IdctPassHalf<Shift>(_mm_unpacklo_epi16(x[0], x[4]), _mm_unpacklo_epi16(x[2], x[6]),
                        _mm_unpacklo_epi16(x[1], x[3]), _mm_unpacklo_epi16(x[5], x[7]), rounding, low);
    IdctPassHalf<Shift>(_mm_unpackhi_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[2], x[6]),
                        _mm_unpackhi_epi16(x[1], x[3]), _mm_unpackhi_epi16(x[5], x[7]), rounding, high);
    for (int k = 0; k < 8; ++k)
        x[k] = _mm_packs_epi32(low[k], high[k]);
}

void Transpose(__m128i *r) {
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    r[0] = _mm_unpacklo_epi64(u0, u4), r[1] = _mm_unpackhi_epi64(u0, u4);
    r[2] = _mm_unpacklo_epi64(u1, u5), r[3] = _mm_unpackhi_epi64(u1, u5);
    r[4] = _mm_unpacklo_epi64(u2, u6), r[5] = _mm_unpackhi_epi64(u2, u6);
    r[6] = _mm_unpacklo_epi64(u3, u7), r[7] = _mm_unpackhi_epi64(u3, u7);
}

// IdctRows runs both passes over |block|; rows[k] holds output row k, saturated to 16 bits but not yet
// limited to 0-255.
void IdctRows(const int16_t *block, __m128i *rows) {
    for (int k = 0; k < 8; ++k)
        rows[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * k));
    VJpegIdctPass<kColumnShift>(rows, 0);
    Transpose(rows);
    VJpegIdctPass<kRowShift>(rows, kLevelShift);
    Transpose(rows);
}

#endif

} // namespace

void VJpegIdct8x8Scalar(int16_t *block) {
    for (int column = 0; column < 8; ++column)
        IdctLineScalar(block + column, 8, kColumnShift, 0);
    for (int row = 0; row < 8; ++row)
        IdctLineScalar(block + 8 * row, 1, kRowShift, kLevelShift);
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<int16_t>(block[i] < 0 ? 0 : (block[i] > 255 ? 255 : block[i]));
}

#if defined(__SSE2__)

namespace {

void Idct8x8Vector(int16_t *block) {
    __m128i rows[8];
    IdctRows(block, rows);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    for (int k = 0; k < 8; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * k),
                         _mm_min_epi16(_mm_max_epi16(rows[k], zero), top));
}

void IdctToPlaneVector(int16_t *block, uint8_t *out, int stride) {
    __m128i rows[8];
    IdctRows(block, rows);
    for (int k = 0; k < 8; k += 2) {
        const __m128i bytes = _mm_packus_epi16(rows[k], rows[k + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + k * stride), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (k + 1) * stride), _mm_srli_si128(bytes, 8));
    }
}

} // namespace

#endif

// Both transforms ask for SSE2 once per block, so the testing mask sends whole images down the scalar twin.

void VJpegIdct8x8(int16_t *block) {
#if defined(__SSE2__)
    if (VCpuHasFeature(kVCpuSse2)) {
        Idct8x8Vector(block);
        return;
    }
#endif
    VJpegIdct8x8Scalar(block);
}

void VJpegIdctToPlane(int16_t *block, uint8_t *out, int stride) {
#if defined(__SSE2__)
    if (VCpuHasFeature(kVCpuSse2)) {
        IdctToPlaneVector(block, out, stride);
        return;
    }
#endif
    VJpegIdct8x8Scalar(block);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            out[row * stride + column] = static_cast<uint8_t>(block[8 * row + column]);
}

void VJpegDcFill(int32_t product, uint8_t *out, int stride) {
    const int32_t value = (Add(product, 4) >> 3) + kLevelShift;
    const uint8_t sample = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    for (int row = 0; row < 8; ++row)
        std::memset(out + row * stride, sample, 8);
}
