// Reversing the PNG row filters. Each row of the inflated image data is one filter byte followed by the row's
// bytes; filtering predicted every byte from its left neighbour one pixel back (the "unit"), the byte above,
// or both, and stored the difference modulo 256. Unfiltering adds the prediction back, in place into the
// output, which is also where the left and upper neighbours are read from.
//
// The portable kernels define the results. The vector kernels use only SSE2; VPngUnfilterRows asks the
// processor-feature word for it once per image, so the testing mask sends whole images down the portable
// kernels. Tests hold both to identical output.
#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VPngInternal.h"

#include <emmintrin.h>

#include <cstring>

#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

enum PngFilter : uint8_t {
    kFilterNone = 0,
    kFilterSub = 1,
    kFilterUp = 2,
    kFilterAverage = 3,
    kFilterPaeth = 4,
};

// ArgumentsFit checks the counts and the exact length shared by both entries; sizes in 64 bits.
bool ArgumentsFit(const uint8_t *filtered, int length, int rowBytes, int rows, int unit, const uint8_t *out) {
    if (filtered == nullptr || out == nullptr || length <= 0 || rowBytes <= 0 || rows <= 0 || unit <= 0)
        return false;
    const int64_t withFilterBytes = int64_t{rows} * (int64_t{rowBytes} + 1);
    if (withFilterBytes > kVImageMaxOutputBytes || int64_t{rows} * rowBytes > kVImageMaxOutputBytes)
        return false;
    return withFilterBytes == length;
}

// Portable row kernels. |prev| is the previous output row, or null for the first row (counted as zeros).

void SubRow(const uint8_t *src, uint8_t *out, int n, int unit) {
    const int head = unit < n ? unit : n;
    std::memcpy(out, src, static_cast<size_t>(head));
    for (int i = unit; i < n; ++i)
        out[i] = static_cast<uint8_t>(src[i] + out[i - unit]);
}

void UpRow(const uint8_t *src, const uint8_t *prev, uint8_t *out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

void AverageRow(const uint8_t *src, const uint8_t *prev, uint8_t *out, int n, int unit) {
    for (int i = 0; i < n; ++i) {
        const int left = i >= unit ? out[i - unit] : 0;
        const int above = prev != nullptr ? prev[i] : 0;
        out[i] = static_cast<uint8_t>(src[i] + ((left + above) >> 1));
    }
}

void PaethRow(const uint8_t *src, const uint8_t *prev, uint8_t *out, int n, int unit) {
    for (int i = 0; i < n; ++i) {
        const int left = i >= unit ? out[i - unit] : 0;
        const int upperLeft = i >= unit ? prev[i - unit] : 0;
        out[i] = static_cast<uint8_t>(src[i] + VPngPaeth(left, prev[i], upperLeft));
    }
}

// The first row has no row above: Up is a copy and Paeth, whose prediction is then always the left byte, is
// Sub.
bool ScalarRow(uint8_t filter, const uint8_t *src, const uint8_t *prev, uint8_t *out, int n, int unit) {
    switch (filter) {
    case kFilterNone:
        std::memcpy(out, src, static_cast<size_t>(n));
        return true;
    case kFilterSub:
        SubRow(src, out, n, unit);
        return true;
    case kFilterUp:
        if (prev == nullptr)
            std::memcpy(out, src, static_cast<size_t>(n));
        else
            UpRow(src, prev, out, n);
        return true;
    case kFilterAverage:
        AverageRow(src, prev, out, n, unit);
        return true;
    case kFilterPaeth:
        if (prev == nullptr)
            SubRow(src, out, n, unit);
        else
            PaethRow(src, prev, out, n, unit);
        return true;
    default:
        return false;
    }
}

// Vector row kernels (SSE2). A pixel of 3 bytes is loaded and stored through a 4-byte integer so that no byte
// outside the row is touched.

inline __m128i LoadPixel(const uint8_t *p, int unit) {
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(unit));
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

inline void StorePixel(uint8_t *p, __m128i v, int unit) {
    const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bits, static_cast<size_t>(unit));
}

void UpRowVector(const uint8_t *src, const uint8_t *prev, uint8_t *out, int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        for (int k = 0; k < 64; k += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i + k));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + k), _mm_add_epi8(a, b));
        }
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_add_epi8(a, b));
    }
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + i));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(prev + i));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_add_epi8(a, b));
    }
    for (; i < n; ++i)
        out[i] = static_cast<uint8_t>(src[i] + prev[i]);
}

void SubRowVector(const uint8_t *src, uint8_t *out, int n, int unit) {
    __m128i left = _mm_setzero_si128();
    for (int i = 0; i < n; i += unit) {
        left = _mm_add_epi8(LoadPixel(src + i, unit), left);
        StorePixel(out + i, left, unit);
    }
}

// floor((left + above) / 2) per byte: the rounding-up average minus the lost low bit.
inline __m128i FloorAverage(__m128i a, __m128i b) {
    const __m128i roundedUp = _mm_avg_epu8(a, b);
    return _mm_sub_epi8(roundedUp, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

void AverageRowVector(const uint8_t *src, const uint8_t *prev, uint8_t *out, int n, int unit) {
    __m128i left = _mm_setzero_si128();
    for (int i = 0; i < n; i += unit) {
        const __m128i above = prev != nullptr ? LoadPixel(prev + i, unit) : _mm_setzero_si128();
        left = _mm_add_epi8(LoadPixel(src + i, unit), FloorAverage(left, above));
        StorePixel(out + i, left, unit);
    }
}

inline __m128i AbsEpi16(__m128i v) {
    const __m128i sign = _mm_srai_epi16(v, 15);
    return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
}

// PaethPixels picks, per 16-bit lane, the Paeth predictor of a (left), b (above), c (upper-left).
inline __m128i PaethPixels(__m128i a, __m128i b, __m128i c) {
    const __m128i pa = AbsEpi16(_mm_sub_epi16(b, c));                       // |p - a|
    const __m128i pb = AbsEpi16(_mm_sub_epi16(a, c));                       // |p - b|
    const __m128i pc = AbsEpi16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c))); // |p - c|
    // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
    const __m128i useA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                          _mm_set1_epi16(-1));
    const __m128i useB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
    return _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, bOrC));
}

void PaethRowVector(const uint8_t *src, const uint8_t *prev, uint8_t *out, int n, int unit) {
    const __m128i zero = _mm_setzero_si128();
    __m128i left = zero;      // 16-bit lanes
    __m128i upperLeft = zero; // 16-bit lanes
    for (int i = 0; i < n; i += unit) {
        const __m128i above = _mm_unpacklo_epi8(LoadPixel(prev + i, unit), zero);
        const __m128i predicted = PaethPixels(left, above, upperLeft);
        const __m128i value = _mm_add_epi8(LoadPixel(src + i, unit), _mm_packus_epi16(predicted, zero));
        StorePixel(out + i, value, unit);
        left = _mm_unpacklo_epi8(value, zero);
        upperLeft = above;
    }
}

bool VectorRow(uint8_t filter, const uint8_t *src, const uint8_t *prev, uint8_t *out, int n, int unit) {
    const bool wholePixels = (unit == 3 || unit == 4) && n % unit == 0;
    switch (filter) {
    case kFilterSub:
        if (!wholePixels)
            break;
        SubRowVector(src, out, n, unit);
        return true;
    case kFilterUp:
        if (prev == nullptr)
            break;
        UpRowVector(src, prev, out, n);
        return true;
    case kFilterAverage:
        if (!wholePixels)
            break;
        AverageRowVector(src, prev, out, n, unit);
        return true;
    case kFilterPaeth:
        if (!wholePixels)
            break;
        if (prev == nullptr)
            SubRowVector(src, out, n, unit);
        else
            PaethRowVector(src, prev, out, n, unit);
        return true;
    default:
        break;
    }
    return ScalarRow(filter, src, prev, out, n, unit);
}

using RowKernel = bool (*)(uint8_t, const uint8_t *, const uint8_t *, uint8_t *, int, int);

bool UnfilterRows(RowKernel kernel, const uint8_t *filtered, int length, int rowBytes, int rows, int unit,
                  uint8_t *out) {
    if (!ArgumentsFit(filtered, length, rowBytes, rows, unit, out))
        return false;
    // The rows are read while earlier ones are written: the output must lie apart from the input.
    const uintptr_t in = reinterpret_cast<uintptr_t>(filtered), at = reinterpret_cast<uintptr_t>(out);
    VAssert(at + static_cast<uintptr_t>(int64_t{rows} * rowBytes) <= in ||
            in + static_cast<uintptr_t>(length) <= at);
    const uint8_t *prev = nullptr;
    for (int row = 0; row < rows; ++row) {
        const uint8_t *line = filtered + int64_t{row} * (int64_t{rowBytes} + 1);
        uint8_t *target = out + int64_t{row} * rowBytes;
        if (!kernel(line[0], line + 1, prev, target, rowBytes, unit))
            return false;
        prev = target;
    }
    return true;
}

} // namespace

uint8_t VPngPaeth(int left, int above, int upperLeft) {
    const int p = left + above - upperLeft;
    const int pa = p > left ? p - left : left - p;
    const int pb = p > above ? p - above : above - p;
    const int pc = p > upperLeft ? p - upperLeft : upperLeft - p;
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(left);
    if (pb <= pc)
        return static_cast<uint8_t>(above);
    return static_cast<uint8_t>(upperLeft);
}

bool VPngUnfilterRowsScalar(const uint8_t *filtered, int length, int rowBytes, int rows, int unit, uint8_t *out) {
    return UnfilterRows(ScalarRow, filtered, length, rowBytes, rows, unit, out);
}

bool VPngUnfilterRowsVector(const uint8_t *filtered, int length, int rowBytes, int rows, int unit, uint8_t *out) {
    return UnfilterRows(VectorRow, filtered, length, rowBytes, rows, unit, out);
}

bool VPngUnfilterRows(const uint8_t *filtered, int length, int rowBytes, int rows, int unit, uint8_t *out) {
    if (!VCpuHasFeature(kVCpuSse2))
        return VPngUnfilterRowsScalar(filtered, length, rowBytes, rows, unit, out);
    return VPngUnfilterRowsVector(filtered, length, rowBytes, rows, unit, out);
}
