// The pixel-producing half of the VP8 key-frame decoder: intra prediction (RFC 6386 section 12) with this
// decoder's edge values, the inverse DCT and WHT (section 14), the loop filter (section 15) and the
// conversion of the planes to RGBA.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/VVp8Internal.h"

namespace {

constexpr uint8_t kAboveMissing = 127;
constexpr uint8_t kLeftMissing = 129;

uint8_t ClampByte(int value) {
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Edges gathers the samples around a block: |above| (with the above-right samples after it when asked for),
// |left| and |corner|, with the edge values where the picture ends.
struct Edges {
    uint8_t above[20];
    uint8_t left[16];
    uint8_t corner;
};

void GatherEdges(const uint8_t *plane, int stride, int x, int y, int size, Edges *edges) {
    if (y > 0)
        std::memcpy(edges->above, plane + (y - 1) * stride + x, size_t(size));
    else
        std::memset(edges->above, kAboveMissing, size_t(size));
    for (int i = 0; i < size; ++i)
        edges->left[i] = x > 0 ? plane[(y + i) * stride + x - 1] : kLeftMissing;
    edges->corner = y == 0 ? kAboveMissing : x == 0 ? kLeftMissing : plane[(y - 1) * stride + x - 1];
}

void PredictTrueMotion(const Edges &edges, int size, uint8_t *out, int outStride) {
    for (int row = 0; row < size; ++row) {
        const int base = edges.left[row] - edges.corner;
        for (int column = 0; column < size; ++column)
            out[row * outStride + column] = ClampByte(base + edges.above[column]);
    }
}

int Log2(int size) {
    return size == 16 ? 4 : size == 8 ? 3 : 2;
}

int DcValue(const Edges &edges, int size, bool haveAbove, bool haveLeft) {
    int sum = 0;
    const int shift = Log2(size);
    if (haveAbove)
        for (int i = 0; i < size; ++i)
            sum += edges.above[i];
    if (haveLeft)
        for (int i = 0; i < size; ++i)
            sum += edges.left[i];
    if (haveAbove && haveLeft)
        return (sum + size) >> (shift + 1);
    if (haveAbove || haveLeft)
        return (sum + size / 2) >> shift;
    return 128;
}

// ---- Sub-block modes -------------------------------------------------------------------------------------

// SubblockEdges is the RFC's edge array of a sub-block: e[0..3] the left column bottom to top, e[4] the
// corner, e[5..12] the above row and the above-right pixels.
struct SubblockEdges {
    int e[13];
    int Left(int i) const { return e[3 - i]; }
    int Corner() const { return e[4]; }
    int Above(int i) const { return e[5 + i]; }
};

int Average3(int a, int b, int c) {
    return (a + 2 * b + c + 2) >> 2;
}

int Average2(int a, int b) {
    return (a + b + 1) >> 1;
}

void PredictSubblockDirectional(const SubblockEdges &s, int mode, uint8_t *out) {
    const int *e = s.e;
    auto put = [out](int row, int column, int value) { out[row * 4 + column] = uint8_t(value); };
    switch (mode) {
    case 4: // B_LD_PRED: down and to the left, from the above and above-right pixels.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int i = r + c;
                put(r, c, i < 6 ? Average3(s.Above(i), s.Above(i + 1), s.Above(i + 2))
                                : Average3(s.Above(6), s.Above(7), s.Above(7)));
            }
        return;
    case 5: // B_RD_PRED: down and to the right, along the edge array from the left column to the above row.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int i = 3 - r + c; // centre index in e of the anti-diagonal
                put(r, c, Average3(e[i], e[i + 1], e[i + 2]));
            }
        return;
    case 6: // B_VR_PRED
        put(3, 0, Average3(e[1], e[2], e[3]));
        put(2, 0, Average3(e[2], e[3], e[4]));
        put(3, 1, Average3(e[3], e[4], e[5]));
        put(1, 0, Average3(e[3], e[4], e[5]));
        put(2, 1, Average2(e[4], e[5]));
        put(0, 0, Average2(e[4], e[5]));
        put(3, 2, Average3(e[4], e[5], e[6]));
        put(1, 1, Average3(e[4], e[5], e[6]));
        put(2, 2, Average2(e[5], e[6]));
        put(0, 1, Average2(e[5], e[6]));
        put(3, 3, Average3(e[5], e[6], e[7]));
        put(1, 2, Average3(e[5], e[6], e[7]));
        put(2, 3, Average2(e[6], e[7]));
        put(0, 2, Average2(e[6], e[7]));
        put(1, 3, Average3(e[6], e[7], e[8]));
        put(0, 3, Average2(e[7], e[8]));
        return;
    case 7: // B_VL_PRED, from the above and above-right pixels.
        put(0, 0, Average2(s.Above(0), s.Above(1)));
        put(1, 0, Average3(s.Above(0), s.Above(1), s.Above(2)));
        put(2, 0, Average2(s.Above(1), s.Above(2)));
        put(0, 1, Average2(s.Above(1), s.Above(2)));
        put(1, 1, Average3(s.Above(1), s.Above(2), s.Above(3)));
        put(3, 0, Average3(s.Above(1), s.Above(2), s.Above(3)));
        put(2, 1, Average2(s.Above(2), s.Above(3)));
        put(0, 2, Average2(s.Above(2), s.Above(3)));
        put(3, 1, Average3(s.Above(2), s.Above(3), s.Above(4)));
        put(1, 2, Average3(s.Above(2), s.Above(3), s.Above(4)));
        put(2, 2, Average2(s.Above(3), s.Above(4)));
        put(0, 3, Average2(s.Above(3), s.Above(4)));
        put(3, 2, Average3(s.Above(3), s.Above(4), s.Above(5)));
        put(1, 3, Average3(s.Above(3), s.Above(4), s.Above(5)));
        // The last two pixels break the pattern, as the RFC defines them.
        put(2, 3, Average3(s.Above(4), s.Above(5), s.Above(6)));
        put(3, 3, Average3(s.Above(5), s.Above(6), s.Above(7)));
        return;
    case 8: // B_HD_PRED
        put(3, 0, Average2(e[0], e[1]));
        put(3, 1, Average3(e[0], e[1], e[2]));
        put(2, 0, Average2(e[1], e[2]));
        put(3, 2, Average2(e[1], e[2]));
        put(2, 1, Average3(e[1], e[2], e[3]));
        put(3, 3, Average3(e[1], e[2], e[3]));
        put(2, 2, Average2(e[2], e[3]));
        put(1, 0, Average2(e[2], e[3]));
        put(2, 3, Average3(e[2], e[3], e[4]));
        put(1, 1, Average3(e[2], e[3], e[4]));
        put(1, 2, Average2(e[3], e[4]));
        put(0, 0, Average2(e[3], e[4]));
        put(1, 3, Average3(e[3], e[4], e[5]));
        put(0, 1, Average3(e[3], e[4], e[5]));
        put(0, 2, Average3(e[4], e[5], e[6]));
        put(0, 3, Average3(e[5], e[6], e[7]));
        return;
    default: // 9, B_HU_PRED, from the left column only.
        put(0, 0, Average2(s.Left(0), s.Left(1)));
        put(0, 1, Average3(s.Left(0), s.Left(1), s.Left(2)));
        put(0, 2, Average2(s.Left(1), s.Left(2)));
        put(1, 0, Average2(s.Left(1), s.Left(2)));
        put(0, 3, Average3(s.Left(1), s.Left(2), s.Left(3)));
        put(1, 1, Average3(s.Left(1), s.Left(2), s.Left(3)));
        put(1, 2, Average2(s.Left(2), s.Left(3)));
        put(2, 0, Average2(s.Left(2), s.Left(3)));
        put(1, 3, Average3(s.Left(2), s.Left(3), s.Left(3)));
        put(2, 1, Average3(s.Left(2), s.Left(3), s.Left(3)));
        put(2, 2, s.Left(3));
        put(2, 3, s.Left(3));
        put(3, 0, s.Left(3));
        put(3, 1, s.Left(3));
        put(3, 2, s.Left(3));
        put(3, 3, s.Left(3));
        return;
    }
}

void GatherSubblockEdges(const uint8_t *plane, int stride, int mbX, int mbY, int mbColumns, int subX, int subY,
                         SubblockEdges *s) {
    const int x = mbX * 16 + subX * 4;
    const int y = mbY * 16 + subY * 4;
    for (int i = 0; i < 4; ++i)
        s->e[3 - i] = x > 0 ? plane[(y + i) * stride + x - 1] : kLeftMissing;
    s->e[4] = y == 0 ? kAboveMissing : x == 0 ? kLeftMissing : plane[(y - 1) * stride + x - 1];
    if (y == 0) {
        for (int i = 5; i < 13; ++i)
            s->e[i] = kAboveMissing;
        return;
    }
    const uint8_t *above = plane + (y - 1) * stride + x;
    for (int i = 0; i < 4; ++i)
        s->e[5 + i] = above[i];
    if (subX < 3) {
        for (int i = 0; i < 4; ++i)
            s->e[9 + i] = above[4 + i];
        return;
    }
    // The right column takes its above-right pixels from the row above the macroblock, for every row.
    if (mbY == 0) {
        for (int i = 9; i < 13; ++i)
            s->e[i] = kAboveMissing;
        return;
    }
    const uint8_t *aboveMb = plane + (mbY * 16 - 1) * stride + mbX * 16;
    for (int i = 0; i < 4; ++i)
        s->e[9 + i] = mbX == mbColumns - 1 ? aboveMb[15] : aboveMb[16 + i];
}

} // namespace

void VVp8PredictBlock(const uint8_t *plane, int stride, int x, int y, int size, int mode, uint8_t *out) {
    Edges edges;
    GatherEdges(plane, stride, x, y, size, &edges);
    switch (mode) {
    case 0: {
        const uint8_t dc = uint8_t(DcValue(edges, size, y > 0, x > 0));
        for (int row = 0; row < size; ++row)
            std::memset(out + row * size, dc, size_t(size));
        return;
    }
    case 1:
        for (int row = 0; row < size; ++row)
            std::memcpy(out + row * size, edges.above, size_t(size));
        return;
    case 2:
        for (int row = 0; row < size; ++row)
            std::memset(out + row * size, edges.left[row], size_t(size));
        return;
    default:
        PredictTrueMotion(edges, size, out, size);
        return;
    }
}

void VVp8PredictSubblock(const uint8_t *plane, int stride, int mbX, int mbY, int mbColumns, int subX, int subY,
                         int mode, uint8_t *out) {
    SubblockEdges s;
    GatherSubblockEdges(plane, stride, mbX, mbY, mbColumns, subX, subY, &s);
    switch (mode) {
    case 0: { // B_DC_PRED: always both edges, edge values included.
        int sum = 4;
        for (int i = 0; i < 4; ++i)
            sum += s.Above(i) + s.Left(i);
        std::memset(out, sum >> 3, 16);
        return;
    }
    case 1: // B_TM_PRED
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[r * 4 + c] = ClampByte(s.Left(r) + s.Above(c) - s.Corner());
        return;
    case 2: // B_VE_PRED: the above row smoothed with its neighbours.
        for (int c = 0; c < 4; ++c) {
            const int before = c == 0 ? s.Corner() : s.Above(c - 1);
            const uint8_t value = uint8_t(Average3(before, s.Above(c), s.Above(c + 1)));
            for (int r = 0; r < 4; ++r)
                out[r * 4 + c] = value;
        }
        return;
    case 3: { // B_HE_PRED: the left column smoothed; the bottom row repeats the last pixel.
        const int values[4] = {Average3(s.Corner(), s.Left(0), s.Left(1)), Average3(s.Left(0), s.Left(1), s.Left(2)),
                               Average3(s.Left(1), s.Left(2), s.Left(3)), Average3(s.Left(2), s.Left(3), s.Left(3))};
        for (int r = 0; r < 4; ++r)
            std::memset(out + r * 4, values[r], 4);
        return;
    }
    default:
        PredictSubblockDirectional(s, mode, out);
        return;
    }
}

// ---- Transforms --------------------------------------------------------------------------------------------

namespace {

constexpr int kCosPi8Sqrt2Minus1 = 20091;
constexpr int kSinPi8Sqrt2 = 35468;

// The second pass multiplies sums of the first, which a damaged stream can push past what a 32-bit product
// holds; the products are taken in 64 bits so that such a stream still decodes to defined values.
int MulCos(int x) {
    return x + int((int64_t(x) * kCosPi8Sqrt2Minus1) >> 16);
}

int MulSin(int x) {
    return int((int64_t(x) * kSinPi8Sqrt2) >> 16);
}

} // namespace

void VVp8InverseDct(const int16_t *coefficients, int16_t *out) {
    int temp[16];
    for (int i = 0; i < 4; ++i) { // columns
        const int16_t *ip = coefficients + i;
        const int a = ip[0] + ip[8];
        const int b = ip[0] - ip[8];
        const int c = MulSin(ip[4]) - MulCos(ip[12]);
        const int d = MulCos(ip[4]) + MulSin(ip[12]);
        temp[i] = a + d;
        temp[12 + i] = a - d;
        temp[4 + i] = b + c;
        temp[8 + i] = b - c;
    }
    for (int i = 0; i < 4; ++i) { // rows
        const int *ip = temp + 4 * i;
        const int a = ip[0] + ip[2];
        const int b = ip[0] - ip[2];
        const int c = MulSin(ip[1]) - MulCos(ip[3]);
        const int d = MulCos(ip[1]) + MulSin(ip[3]);
        out[4 * i] = int16_t((a + d + 4) >> 3);
        out[4 * i + 3] = int16_t((a - d + 4) >> 3);
        out[4 * i + 1] = int16_t((b + c + 4) >> 3);
        out[4 * i + 2] = int16_t((b - c + 4) >> 3);
    }
}

void VVp8InverseWht(const int16_t *coefficients, int16_t *out) {
    int temp[16];
    for (int i = 0; i < 4; ++i) {
        const int16_t *ip = coefficients + i;
        const int a = ip[0] + ip[12];
        const int b = ip[4] + ip[8];
        const int c = ip[4] - ip[8];
        const int d = ip[0] - ip[12];
        temp[i] = a + b;
        temp[4 + i] = c + d;
        temp[8 + i] = a - b;
        temp[12 + i] = d - c;
    }
    for (int i = 0; i < 4; ++i) {
        const int *ip = temp + 4 * i;
        const int a = ip[0] + ip[3];
        const int b = ip[1] + ip[2];
        const int c = ip[1] - ip[2];
        const int d = ip[0] - ip[3];
        out[4 * i] = int16_t((a + b + 3) >> 3);
        out[4 * i + 1] = int16_t((c + d + 3) >> 3);
        out[4 * i + 2] = int16_t((a - b + 3) >> 3);
        out[4 * i + 3] = int16_t((d - c + 3) >> 3);
    }
}

void VVp8AddResidue(const int16_t *residue, uint8_t *pixels, int stride) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            pixels[r * stride + c] = ClampByte(pixels[r * stride + c] + residue[r * 4 + c]);
}

void VVp8AddInverseDctScalar(const int16_t *coefficients, uint8_t *pixels, int stride) {
    int16_t residue[16];
    VVp8InverseDct(coefficients, residue);
    VVp8AddResidue(residue, pixels, stride);
}

namespace {

// Below this magnitude every sum of the inverse DCT fits in 16 bits, so 16-bit lanes give the exact result.
constexpr int kVectorDctLimit = 2048;

__m128i MulCosVector(__m128i x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(kCosPi8Sqrt2Minus1)));
}

// MulSinVector is (x * 35468) >> 16; 35468 does not fit a signed lane, so it multiplies by 35468 - 65536 and
// adds x back.
__m128i MulSinVector(__m128i x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(int16_t(kSinPi8Sqrt2 - 65536))));
}

// Transpose4 transposes a 4 x 4 block of 16-bit values held in the low halves of four vectors.
void Transpose4(__m128i *v0, __m128i *v1, __m128i *v2, __m128i *v3) {
    const __m128i t01 = _mm_unpacklo_epi16(*v0, *v1);
    const __m128i t23 = _mm_unpacklo_epi16(*v2, *v3);
    const __m128i lo = _mm_unpacklo_epi32(t01, t23);
    const __m128i hi = _mm_unpackhi_epi32(t01, t23);
    *v0 = lo;
    *v1 = _mm_srli_si128(lo, 8);
    *v2 = hi;
    *v3 = _mm_srli_si128(hi, 8);
}

// DctPass runs one butterfly pass over four vectors (the RFC's ip[0], ip[1] or ip[4], ...): outputs in the
// order a + d, b + c, b - c, a - d.
void DctPass(__m128i *v0, __m128i *v1, __m128i *v2, __m128i *v3) {
    const __m128i a = _mm_add_epi16(*v0, *v2);
    const __m128i b = _mm_sub_epi16(*v0, *v2);
    const __m128i c = _mm_sub_epi16(MulSinVector(*v1), MulCosVector(*v3));
    const __m128i d = _mm_add_epi16(MulCosVector(*v1), MulSinVector(*v3));
    *v0 = _mm_add_epi16(a, d);
    *v1 = _mm_add_epi16(b, c);
    *v2 = _mm_sub_epi16(b, c);
    *v3 = _mm_sub_epi16(a, d);
}

bool WithinVectorLimit(const int16_t *coefficients) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coefficients));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coefficients + 8));
    const __m128i top = _mm_set1_epi16(kVectorDctLimit), bottom = _mm_set1_epi16(-kVectorDctLimit);
    const __m128i outside = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(low, top), _mm_cmplt_epi16(low, bottom)),
                                         _mm_or_si128(_mm_cmpgt_epi16(high, top), _mm_cmplt_epi16(high, bottom)));
    return _mm_movemask_epi8(outside) == 0;
}

} // namespace

void VVp8AddInverseDct(const int16_t *coefficients, uint8_t *pixels, int stride) {
    if (!VCpuHasFeature(kVCpuSse2) || !WithinVectorLimit(coefficients)) {
        VVp8AddInverseDctScalar(coefficients, pixels, stride);
        return;
    }
    auto row = [coefficients](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(coefficients + 4 * i)); };
    __m128i v0 = row(0), v1 = row(1), v2 = row(2), v3 = row(3);
    DctPass(&v0, &v1, &v2, &v3); // columns: the vectors are the rows ip[0], ip[4], ip[8], ip[12]
    Transpose4(&v0, &v1, &v2, &v3);
    DctPass(&v0, &v1, &v2, &v3); // rows: now vector j holds column j of every row
    const __m128i four = _mm_set1_epi16(4);
    v0 = _mm_srai_epi16(_mm_add_epi16(v0, four), 3);
    v1 = _mm_srai_epi16(_mm_add_epi16(v1, four), 3);
    v2 = _mm_srai_epi16(_mm_add_epi16(v2, four), 3);
    v3 = _mm_srai_epi16(_mm_add_epi16(v3, four), 3);
    // Output columns in the order 0, 1, 2, 3 are a + d, b + c, b - c, a - d: back to rows.
    Transpose4(&v0, &v1, &v2, &v3);
    const __m128i rows[4] = {v0, v1, v2, v3};
    for (int r = 0; r < 4; ++r) {
        int32_t packed;
        std::memcpy(&packed, pixels + r * stride, 4);
        const __m128i samples = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), _mm_setzero_si128());
        const __m128i sum = _mm_add_epi16(samples, rows[r]);
        packed = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        std::memcpy(pixels + r * stride, &packed, 4);
    }
}

// ---- Loop filter -------------------------------------------------------------------------------------------

namespace {

int ClampSigned(int value) {
    return value < -128 ? -128 : value > 127 ? 127 : value;
}

int ToSigned(uint8_t value) {
    return int(value) - 128;
}

uint8_t FromSigned(int value) {
    return uint8_t(ClampSigned(value) + 128);
}

bool SimpleTest(int p1, int p0, int q0, int q1, int edgeLimit) {
    return std::abs(p0 - q0) * 2 + std::abs(p1 - q1) / 2 <= edgeLimit;
}

bool HighEdgeVariance(int p1, int p0, int q0, int q1, int threshold) {
    return std::abs(p1 - p0) > threshold || std::abs(q1 - q0) > threshold;
}

// CommonAdjust moves p0 and q0 towards each other and returns the q0 adjustment a.
int CommonAdjust(bool outerTaps, uint8_t *pixel, int step) {
    const int p1 = ToSigned(pixel[-2 * step]);
    const int p0 = ToSigned(pixel[-step]);
    const int q0 = ToSigned(pixel[0]);
    const int q1 = ToSigned(pixel[step]);
    int a = ClampSigned((outerTaps ? ClampSigned(p1 - q1) : 0) + 3 * (q0 - p0));
    const int b = ClampSigned(a + 3) >> 3;
    a = ClampSigned(a + 4) >> 3;
    pixel[0] = FromSigned(q0 - a);
    pixel[-step] = FromSigned(p0 + b);
    return a;
}

bool NormalTest(const uint8_t *pixel, int step, int edgeLimit, int interiorLimit) {
    return VVp8FilterNeeded(pixel[-4 * step], pixel[-3 * step], pixel[-2 * step], pixel[-step], pixel[0],
                            pixel[step], pixel[2 * step], pixel[3 * step], edgeLimit, interiorLimit);
}

} // namespace

void VVp8SimpleFilter(uint8_t *pixel, int step, int edgeLimit) {
    if (SimpleTest(pixel[-2 * step], pixel[-step], pixel[0], pixel[step], edgeLimit))
        CommonAdjust(true, pixel, step);
}

bool VVp8FilterNeeded(int p3, int p2, int p1, int p0, int q0, int q1, int q2, int q3, int edgeLimit,
                      int interiorLimit) {
    return SimpleTest(p1, p0, q0, q1, edgeLimit) && std::abs(p3 - p2) <= interiorLimit &&
           std::abs(p2 - p1) <= interiorLimit && std::abs(p1 - p0) <= interiorLimit &&
           std::abs(q1 - q0) <= interiorLimit && std::abs(q2 - q1) <= interiorLimit &&
           std::abs(q3 - q2) <= interiorLimit;
}

void VVp8FilterMbEdge(uint8_t *pixel, int step, int edgeLimit, int interiorLimit, int hevThreshold) {
    if (!NormalTest(pixel, step, edgeLimit, interiorLimit))
        return;
    if (HighEdgeVariance(pixel[-2 * step], pixel[-step], pixel[0], pixel[step], hevThreshold)) {
        CommonAdjust(true, pixel, step);
        return;
    }
    const int p2 = ToSigned(pixel[-3 * step]);
    const int p1 = ToSigned(pixel[-2 * step]);
    const int p0 = ToSigned(pixel[-step]);
    const int q0 = ToSigned(pixel[0]);
    const int q1 = ToSigned(pixel[step]);
    const int q2 = ToSigned(pixel[2 * step]);
    const int w = ClampSigned(ClampSigned(p1 - q1) + 3 * (q0 - p0));
    int a = ClampSigned((27 * w + 63) >> 7);
    pixel[0] = FromSigned(q0 - a);
    pixel[-step] = FromSigned(p0 + a);
    a = ClampSigned((18 * w + 63) >> 7);
    pixel[step] = FromSigned(q1 - a);
    pixel[-2 * step] = FromSigned(p1 + a);
    a = ClampSigned((9 * w + 63) >> 7);
    pixel[2 * step] = FromSigned(q2 - a);
    pixel[-3 * step] = FromSigned(p2 + a);
}

void VVp8FilterInnerEdge(uint8_t *pixel, int step, int edgeLimit, int interiorLimit, int hevThreshold) {
    if (!NormalTest(pixel, step, edgeLimit, interiorLimit))
        return;
    const int p1 = ToSigned(pixel[-2 * step]);
    const int q1 = ToSigned(pixel[step]);
    const bool hev = HighEdgeVariance(pixel[-2 * step], pixel[-step], pixel[0], pixel[step], hevThreshold);
    const int a = (CommonAdjust(hev, pixel, step) + 1) >> 1;
    if (hev)
        return;
    pixel[step] = FromSigned(q1 - a);
    pixel[-2 * step] = FromSigned(p1 + a);
}

VVp8EdgeLimits VVp8MacroblockLimits(const VVp8FilterSettings &settings, int segment, bool bPred) {
    int level = settings.level;
    if (settings.segmentation)
        level = settings.absoluteSegments ? settings.segmentLevels[segment] : level + settings.segmentLevels[segment];
    if (settings.deltas) {
        level += settings.intraDelta;
        if (bPred)
            level += settings.bPredDelta;
    }
    VVp8EdgeLimits limits = {};
    if (level <= 0)
        return limits;
    level = level > 63 ? 63 : level;
    int interior = level;
    if (settings.sharpness > 0) {
        interior >>= settings.sharpness > 4 ? 2 : 1;
        if (interior > 9 - settings.sharpness)
            interior = 9 - settings.sharpness;
    }
    if (interior < 1)
        interior = 1;
    limits.level = level;
    limits.interior = interior;
    limits.innerEdge = level * 2 + interior;
    limits.mbEdge = (level + 2) * 2 + interior;
    limits.hevThreshold = level >= 40 ? 2 : level >= 15 ? 1 : 0;
    return limits;
}

namespace {

// FilterEdge runs one edge of |count| positions: |pixel| is the first q0, |step| crosses the edge and |along|
// moves along it.
void FilterEdge(uint8_t *pixel, int step, int along, int count, bool simple, bool mbEdge, const VVp8EdgeLimits &l) {
    const int edgeLimit = mbEdge ? l.mbEdge : l.innerEdge;
    for (int i = 0; i < count; ++i, pixel += along) {
        if (simple)
            VVp8SimpleFilter(pixel, step, edgeLimit);
        else if (mbEdge)
            VVp8FilterMbEdge(pixel, step, edgeLimit, l.interior, l.hevThreshold);
        else
            VVp8FilterInnerEdge(pixel, step, edgeLimit, l.interior, l.hevThreshold);
    }
}

// FilterPlaneEdges filters one plane's edges of the macroblock at |origin| (|size| 16 or 8) in the loop
// filter's order: left edge, inner vertical edges, top edge, inner horizontal edges.
void FilterPlaneEdges(uint8_t *origin, int stride, int size, bool left, bool top, bool inner, bool simple,
                      const VVp8EdgeLimits &l) {
    if (left)
        FilterEdge(origin, 1, stride, size, simple, true, l);
    if (inner)
        for (int x = 4; x < size; x += 4)
            FilterEdge(origin + x, 1, stride, size, simple, false, l);
    if (top)
        FilterEdge(origin, stride, 1, size, simple, true, l);
    if (inner)
        for (int y = 4; y < size; y += 4)
            FilterEdge(origin + y * stride, stride, 1, size, simple, false, l);
}

} // namespace

void VVp8WalkFilteredMacroblocks(VVp8Planes *planes, const uint8_t *info, const VVp8FilterSettings &settings,
                                  VVp8MacroblockFilter filter) {
    if (settings.level == 0)
        return;
    // Limits depend only on the segment and on B_PRED or not: compute the eight pairs once.
    VVp8EdgeLimits limits[4][2];
    for (int segment = 0; segment < 4; ++segment)
        for (int bPred = 0; bPred < 2; ++bPred)
            limits[segment][bPred] = VVp8MacroblockLimits(settings, segment, bPred != 0);
    VVp8FilterSite site;
    site.simple = settings.simple;
    for (int mbY = 0; mbY < planes->mbRows; ++mbY) {
        for (int mbX = 0; mbX < planes->mbColumns; ++mbX) {
            const uint8_t mbInfo = info[mbY * planes->mbColumns + mbX];
            const bool bPred = (mbInfo >> kVp8InfoModeShift & 7) == kVp8ModeBPred;
            site.limits = limits[mbInfo & kVp8InfoSegmentMask][bPred];
            if (site.limits.level == 0)
                continue;
            site.left = mbX > 0;
            site.top = mbY > 0;
            site.inner = (mbInfo & kVp8InfoInnerEdges) != 0;
            site.luma = planes->y.Data() + mbY * 16 * planes->yStride + mbX * 16;
            const int uvOffset = mbY * 8 * planes->uvStride + mbX * 8;
            site.u = planes->u.Data() + uvOffset;
            site.v = planes->v.Data() + uvOffset;
            filter(site, planes->yStride, planes->uvStride);
        }
    }
}

namespace {

void FilterMacroblockScalar(const VVp8FilterSite &s, int yStride, int uvStride) {
    FilterPlaneEdges(s.luma, yStride, 16, s.left, s.top, s.inner, s.simple, s.limits);
    if (s.simple)
        return;
    FilterPlaneEdges(s.u, uvStride, 8, s.left, s.top, s.inner, false, s.limits);
    FilterPlaneEdges(s.v, uvStride, 8, s.left, s.top, s.inner, false, s.limits);
}

} // namespace

void VVp8LoopFilterFrameScalar(VVp8Planes *planes, const uint8_t *info, const VVp8FilterSettings &settings) {
    VVp8WalkFilteredMacroblocks(planes, info, settings, FilterMacroblockScalar);
}

// ---- Conversion to RGBA ------------------------------------------------------------------------------------

void VVp8YuvToRgbaExact(int y, int u, int v, uint8_t *rgba) {
    rgba[0] = ClampByte((76284 * y + 104595 * v - 14575936) >> 16);
    rgba[1] = ClampByte((76284 * y - 53281 * v - 25624 * u + 8912064) >> 16);
    rgba[2] = ClampByte((76284 * y + 132252 * u - 18116032) >> 16);
    rgba[3] = 255;
}

void VVp8YuvToRgbaGroup(int y, int u, int v, uint8_t *rgba) {
    const int ys = 9536 * (y - 16);
    const int us = u - 128;
    const int vs = v - 128;
    rgba[0] = ClampByte((ys + 13074 * vs + 4096) >> 13);
    rgba[1] = ClampByte((ys - 3203 * us - 6660 * vs + 4096) >> 13);
    rgba[2] = ClampByte((ys + 16532 * us + 4096) >> 13);
    rgba[3] = 255;
}

namespace {

void ConvertTail(const uint8_t *ySamples, const uint8_t *uSamples, const uint8_t *vSamples, int from, int width,
                 uint8_t *rgba) {
    for (int x = from; x < width; ++x)
        VVp8YuvToRgbaExact(ySamples[x], uSamples[x >> 1], vSamples[x >> 1], rgba + 4 * x);
}

// ConvertGroup converts eight pixels with the 13-bit form: 16-bit lanes, products paired into 32 bits.
void ConvertGroup(const uint8_t *ySamples, const uint8_t *uSamples, const uint8_t *vSamples, uint8_t *rgba) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(ySamples)),
                                                      zero),
                                    _mm_set1_epi16(16));
    int32_t u4, v4;
    std::memcpy(&u4, uSamples, 4);
    std::memcpy(&v4, vSamples, 4);
    __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero), _mm_set1_epi16(128));
    __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero), _mm_set1_epi16(128));
    u = _mm_unpacklo_epi16(u, u); // each chroma sample serves two pixels
    v = _mm_unpacklo_epi16(v, v);
    const __m128i round = _mm_set1_epi32(4096);
    auto channel = [&](__m128i first, __m128i second, __m128i pair) {
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(first, second), pair);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(first, second), pair);
        return std::make_pair(lo, hi);
    };
    auto finish = [&](__m128i lo, __m128i hi) {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 13),
                               _mm_srai_epi32(_mm_add_epi32(hi, round), 13));
    };
    const auto [rLo, rHi] = channel(y, v, _mm_setr_epi16(9536, 13074, 9536, 13074, 9536, 13074, 9536, 13074));
    const auto [bLo, bHi] = channel(y, u, _mm_setr_epi16(9536, 16532, 9536, 16532, 9536, 16532, 9536, 16532));
    const auto [cLo, cHi] = channel(u, v, _mm_setr_epi16(-3203, -6660, -3203, -6660, -3203, -6660, -3203, -6660));
    const auto [yLo, yHi] = channel(y, zero, _mm_setr_epi16(9536, 0, 9536, 0, 9536, 0, 9536, 0));
    const __m128i r = finish(rLo, rHi);
    const __m128i g = finish(_mm_add_epi32(yLo, cLo), _mm_add_epi32(yHi, cHi));
    const __m128i b = finish(bLo, bHi);
    const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
    const __m128i ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rgba), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rgba + 16), _mm_unpackhi_epi16(rg, ba));
}

} // namespace

void VVp8ConvertRow(const uint8_t *ySamples, const uint8_t *uSamples, const uint8_t *vSamples, int width,
                    uint8_t *rgba) {
    if (!VCpuHasFeature(kVCpuSse2)) {
        VVp8ConvertRowScalar(ySamples, uSamples, vSamples, width, rgba);
        return;
    }
    int x = 0;
    for (; x + 8 <= width; x += 8)
        ConvertGroup(ySamples + x, uSamples + x / 2, vSamples + x / 2, rgba + 4 * x);
    ConvertTail(ySamples, uSamples, vSamples, x, width, rgba);
}

void VVp8ConvertRowScalar(const uint8_t *ySamples, const uint8_t *uSamples, const uint8_t *vSamples, int width,
                          uint8_t *rgba) {
    int x = 0;
    for (; x + 8 <= width; x += 8)
        for (int i = x; i < x + 8; ++i)
            VVp8YuvToRgbaGroup(ySamples[i], uSamples[i >> 1], vSamples[i >> 1], rgba + 4 * i);
    ConvertTail(ySamples, uSamples, vSamples, x, width, rgba);
}
