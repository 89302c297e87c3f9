// The four transforms of the lossless WebP format: reading their side data, and undoing them on the decoded
// image (predictor, cross colour, subtract green, colour indexing). The vector forms use SSE2 only and are
// chosen through the processor-feature word; each has a scalar twin that computes the same values.
#include <cstdlib>
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Image/VVp8lInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kPaletteEntries = 256;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

inline uint32_t Average2(uint32_t a, uint32_t b) {
    return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b);
}

inline int Channel(uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

inline int Clamp255(int value) {
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// EmitRow hands a finished row to the sink, when there is one.
inline void EmitRow(const VVp8lRowSink *sink, int y, const uint32_t *row, int width) {
    if (sink != nullptr)
        sink->row(sink->context, y, row, width);
}

inline uint32_t ClampAddSubtractHalf(uint32_t left, uint32_t top, uint32_t topLeft) {
    const uint32_t average = Average2(left, top);
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = Channel(average, shift);
        result |= static_cast<uint32_t>(Clamp255(a + (a - Channel(topLeft, shift)) / 2)) << shift;
    }
    return result;
}

inline uint32_t Predict(int mode, uint32_t left, uint32_t top, uint32_t topLeft, uint32_t topRight) {
    switch (mode) {
    case 1: return left;
    case 2: return top;
    case 3: return topRight;
    case 4: return topLeft;
    case 5: return Average2(Average2(left, topRight), top);
    case 6: return Average2(left, topLeft);
    case 7: return Average2(left, top);
    case 8: return Average2(topLeft, top);
    case 9: return Average2(top, topRight);
    case 10: return Average2(Average2(left, topLeft), Average2(top, topRight));
    case 11: return VVp8lSelect(top, left, topLeft);
    case 12: return VVp8lClampAddSubtractFull(left, top, topLeft);
    case 13: return ClampAddSubtractHalf(left, top, topLeft);
    default: return kOpaqueBlack; // 0, 14 and 15
    }
}

// PredictRun restores pixels [from, to) of a row (not the first row, nor its first pixel) with one mode; the
// mode is a template argument so that each run is a tight loop. |row| - |width| is the row above.
template <int Mode> void PredictRun(uint32_t *row, int from, int to, int width) {
    const uint32_t *above = row - width;
    for (int x = from; x < to; ++x)
        row[x] = VVp8lAddPixels(row[x], Predict(Mode, row[x - 1], above[x], above[x - 1], above[x + 1]));
}

// PredictRunFromAbove restores a run whose prediction does not depend on the pixel to the left (the modes that
// read only the row above): the predictions are made first, then added in one vector pass.
template <int Mode> void PredictRunFromAbove(uint32_t *row, int from, int to, int width) {
    const uint32_t *above = row - width;
    uint32_t predictions[512];
    while (from < to) {
        const int n = to - from < 512 ? to - from : 512;
        for (int i = 0; i < n; ++i) {
            const int x = from + i;
            predictions[i] = Predict(Mode, 0, above[x], above[x - 1], above[x + 1]);
        }
        VVp8lAddPixelsRow(row + from, predictions, n);
        from += n;
    }
}

using PredictRunFunction = void (*)(uint32_t *, int, int, int);
constexpr PredictRunFunction kPredictRuns[16] = {
    PredictRunFromAbove<0>, PredictRun<1>,  PredictRunFromAbove<2>, PredictRunFromAbove<3>,
    PredictRunFromAbove<4>, PredictRun<5>,  PredictRun<6>,          PredictRun<7>,
    PredictRunFromAbove<8>, PredictRunFromAbove<9>, PredictRun<10>, PredictRun<11>,
    PredictRun<12>,         PredictRun<13>, PredictRunFromAbove<14>, PredictRunFromAbove<15>,
};

void UndoPredictor(const VVp8lTransform &t, uint32_t *pixels, int height, const VVp8lRowSink *sink) {
    const int width = t.xsize;
    pixels[0] = VVp8lAddPixels(pixels[0], kOpaqueBlack);
    for (int x = 1; x < width; ++x)
        pixels[x] = VVp8lAddPixels(pixels[x], pixels[x - 1]);
    EmitRow(sink, 0, pixels, width);
    const int blockSize = 1 << t.bits;
    for (int y = 1; y < height; ++y) {
        uint32_t *row = pixels + int64_t{y} * width;
        row[0] = VVp8lAddPixels(row[0], row[-width]);
        const uint32_t *modes = t.data + int64_t{y >> t.bits} * t.dataWidth;
        for (int x = 1; x < width;) {
            const int end = ((x >> t.bits) + 1) * blockSize < width ? ((x >> t.bits) + 1) * blockSize : width;
            kPredictRuns[(modes[x >> t.bits] >> 8) & 15](row, x, end, width);
            x = end;
        }
        EmitRow(sink, y, row, width);
    }
}

inline int ColorTransformDelta(int8_t multiplier, int8_t color) {
    return (int{multiplier} * int{color}) >> 5;
}

void UndoCrossColor(const VVp8lTransform &t, uint32_t *pixels, int height, const VVp8lRowSink *sink) {
    const int width = t.xsize;
    for (int y = 0; y < height; ++y) {
        uint32_t *row = pixels + int64_t{y} * width;
        const uint32_t *blocks = t.data + int64_t{y >> t.bits} * t.dataWidth;
        for (int x = 0; x < width; ++x) {
            const uint32_t m = blocks[x >> t.bits];
            const auto greenToRed = static_cast<int8_t>(m & 0xFF);
            const auto greenToBlue = static_cast<int8_t>((m >> 8) & 0xFF);
            const auto redToBlue = static_cast<int8_t>((m >> 16) & 0xFF);
            const uint32_t pixel = row[x];
            const auto green = static_cast<int8_t>((pixel >> 8) & 0xFF);
            const int red = (Channel(pixel, 16) + ColorTransformDelta(greenToRed, green)) & 0xFF;
            const int blue = (Channel(pixel, 0) + ColorTransformDelta(greenToBlue, green) +
                              ColorTransformDelta(redToBlue, static_cast<int8_t>(red))) &
                             0xFF;
            row[x] = (pixel & 0xFF00FF00u) | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(blue);
        }
        EmitRow(sink, y, row, width);
    }
}

// UndoColorIndexing expands the packed indices into a new full-width array of palette colours; an index not
// in the palette gives transparent black. With a sink that takes the final rows, the rows are expanded one at
// a time into a single row of memory instead, which is returned.
uint32_t *UndoColorIndexing(const VVp8lTransform &t, const uint32_t *packed, int width, int height,
                            const VVp8lRowSink *sink) {
    const int outRows = sink != nullptr ? 1 : height;
    auto *out = static_cast<uint32_t *>(VMalloc(uint64_t{4} * static_cast<uint64_t>(width) * outRows));
    if (out == nullptr)
        return nullptr;
    uint32_t palette[kPaletteEntries] = {};
    std::memcpy(palette, t.data, static_cast<size_t>(t.dataWidth) * sizeof(uint32_t));
    const int bitsPerIndex = 8 >> t.bits;
    const uint32_t mask = (1u << bitsPerIndex) - 1;
    const int perPixel = (1 << t.bits) - 1;
    const int packedWidth = VVp8lSubsampledSize(t.xsize, t.bits); // |t.xsize| is the width before packing
    for (int y = 0; y < height; ++y) {
        const uint32_t *in = packed + int64_t{y} * packedWidth;
        uint32_t *row = sink != nullptr ? out : out + int64_t{y} * width;
        if (t.bits == 0) {
            for (int x = 0; x < width; ++x)
                row[x] = palette[(in[x] >> 8) & 0xFF];
        } else {
            for (int x = 0; x < width; ++x) {
                const uint32_t indices = (in[x >> t.bits] >> 8) & 0xFF;
                row[x] = palette[(indices >> ((x & perPixel) * bitsPerIndex)) & mask];
            }
        }
        EmitRow(sink, y, row, width);
    }
    return out;
}

bool ReadSideImage(VVp8lBitReader *reader, VVp8lTransform *t, int width, int height) {
    t->dataWidth = width;
    t->data = VVp8lDecodeEntropyImage(reader, width, height, false, nullptr, 0);
    return t->data != nullptr;
}

} // namespace

uint32_t VVp8lSelect(uint32_t top, uint32_t left, uint32_t topLeft) {
    int fromLeft = 0, fromTop = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        fromLeft += std::abs(Channel(left, shift) - Channel(topLeft, shift));
        fromTop += std::abs(Channel(top, shift) - Channel(topLeft, shift));
    }
    return fromLeft <= fromTop ? top : left;
}

uint32_t VVp8lClampAddSubtractFull(uint32_t left, uint32_t top, uint32_t topLeft) {
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int value = Channel(left, shift) + Channel(top, shift) - Channel(topLeft, shift);
        result |= static_cast<uint32_t>(Clamp255(value)) << shift;
    }
    return result;
}

uint32_t VVp8lPredict(int mode, uint32_t left, uint32_t top, uint32_t topLeft, uint32_t topRight) {
    return Predict(mode & 15, left, top, topLeft, topRight);
}

void VVp8lAddGreenToBlueAndRedScalar(uint32_t *pixels, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t green = (pixels[i] >> 8) & 0xFF;
        pixels[i] = VVp8lAddPixels(pixels[i], green << 16 | green);
    }
}

void VVp8lAddPixelsRowScalar(uint32_t *pixels, const uint32_t *predictions, int count) {
    for (int i = 0; i < count; ++i)
        pixels[i] = VVp8lAddPixels(pixels[i], predictions[i]);
}

uint32_t VVp8lGroupMaximumScalar(const uint32_t *pixels, int64_t count) {
    uint32_t maximum = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t group = (pixels[i] >> 8) & 0xFFFF;
        maximum = group > maximum ? group : maximum;
    }
    return maximum;
}

#if defined(__SSE2__)

namespace {

void AddGreenToBlueAndRedVector(uint32_t *pixels, int count) {
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i));
        const __m128i green = _mm_and_si128(_mm_srli_epi32(v, 8), lowByte);
        const __m128i both = _mm_or_si128(green, _mm_slli_epi32(green, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + i), _mm_add_epi8(v, both));
    }
    VVp8lAddGreenToBlueAndRedScalar(pixels + i, count - i);
}

void AddPixelsRowVector(uint32_t *pixels, const uint32_t *predictions, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(predictions + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + i), _mm_add_epi8(a, b));
    }
    VVp8lAddPixelsRowScalar(pixels + i, predictions + i, count - i);
}

uint32_t GroupMaximumVector(const uint32_t *pixels, int64_t count) {
    // Group numbers are at most 16 bits, so signed 32-bit comparisons order them correctly.
    const __m128i groupMask = _mm_set1_epi32(0xFFFF);
    __m128i maximum = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i));
        const __m128i group = _mm_and_si128(_mm_srli_epi32(v, 8), groupMask);
        const __m128i greater = _mm_cmpgt_epi32(group, maximum);
        maximum = _mm_or_si128(_mm_and_si128(greater, group), _mm_andnot_si128(greater, maximum));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), maximum);
    uint32_t result = VVp8lGroupMaximumScalar(pixels + i, count - i);
    for (uint32_t lane : lanes)
        result = lane > result ? lane : result;
    return result;
}

} // namespace

#endif

// Each transform asks for SSE2 once per call (a row, or the whole entropy image), so the testing mask sends
// whole inputs down the scalar twins.

void VVp8lAddGreenToBlueAndRed(uint32_t *pixels, int count) {
#if defined(__SSE2__)
    if (VCpuHasFeature(kVCpuSse2)) {
        AddGreenToBlueAndRedVector(pixels, count);
        return;
    }
#endif
    VVp8lAddGreenToBlueAndRedScalar(pixels, count);
}

void VVp8lAddPixelsRow(uint32_t *pixels, const uint32_t *predictions, int count) {
#if defined(__SSE2__)
    if (VCpuHasFeature(kVCpuSse2)) {
        AddPixelsRowVector(pixels, predictions, count);
        return;
    }
#endif
    VVp8lAddPixelsRowScalar(pixels, predictions, count);
}

uint32_t VVp8lGroupMaximum(const uint32_t *pixels, int64_t count) {
#if defined(__SSE2__)
    if (VCpuHasFeature(kVCpuSse2))
        return GroupMaximumVector(pixels, count);
#endif
    return VVp8lGroupMaximumScalar(pixels, count);
}

VVp8lTransformList::~VVp8lTransformList() {
    for (int i = 0; i < count; ++i)
        VFree(items[i].data);
}

bool VVp8lReadTransform(VVp8lBitReader *reader, VVp8lTransformList *transforms, int *xsize, int height) {
    const int type = static_cast<int>(reader->ReadBits(2));
    if (transforms->count == 4 || transforms->seen[type])
        return false;
    transforms->seen[type] = true;
    VVp8lTransform *t = &transforms->items[transforms->count++];
    t->type = type;
    t->xsize = *xsize;
    switch (type) {
    case kVp8lPredictor:
    case kVp8lCrossColor:
        t->bits = static_cast<int>(reader->ReadBits(3)) + 2;
        return ReadSideImage(reader, t, VVp8lSubsampledSize(*xsize, t->bits), VVp8lSubsampledSize(height, t->bits));
    case kVp8lColorIndexing: {
        const int colors = static_cast<int>(reader->ReadBits(8)) + 1;
        t->bits = colors > 16 ? 0 : (colors > 4 ? 1 : (colors > 2 ? 2 : 3));
        if (!ReadSideImage(reader, t, colors, 1))
            return false;
        for (int i = 1; i < colors; ++i)
            t->data[i] = VVp8lAddPixels(t->data[i], t->data[i - 1]);
        *xsize = VVp8lSubsampledSize(*xsize, t->bits);
        return true;
    }
    default: // subtract green has no data
        return true;
    }
}

uint32_t *VVp8lUndoTransforms(VVp8lTransformList *transforms, uint32_t *pixels, int width, int height,
                              const VVp8lRowSink *sink) {
    if (transforms->count == 0) {
        for (int y = 0; y < height; ++y)
            EmitRow(sink, y, pixels + int64_t{y} * width, width);
        return pixels;
    }
    for (int i = transforms->count - 1; i >= 0; --i) {
        const VVp8lTransform &t = transforms->items[i];
        // Rows are handed to the sink by the last transform undone, as each becomes final.
        const VVp8lRowSink *rows = i == 0 ? sink : nullptr;
        switch (t.type) {
        case kVp8lPredictor:
            UndoPredictor(t, pixels, height, rows);
            break;
        case kVp8lCrossColor:
            UndoCrossColor(t, pixels, height, rows);
            break;
        case kVp8lSubtractGreen:
            for (int y = 0; y < height; ++y) {
                VVp8lAddGreenToBlueAndRed(pixels + int64_t{y} * t.xsize, t.xsize);
                EmitRow(rows, y, pixels + int64_t{y} * t.xsize, t.xsize);
            }
            break;
        default: {
            // Colour indexing is the only transform that changes the width: the transforms read after it
            // (undone before it) work on the packed width, each on the width it was read with.
            uint32_t *expanded = UndoColorIndexing(t, pixels, width, height, rows);
            VFree(pixels);
            if (expanded == nullptr)
                return nullptr;
            pixels = expanded;
        }
        }
    }
    return pixels;
}

void VVp8lArgbToRgba(const uint32_t *argb, int64_t count, uint8_t *rgba) {
    // Whole words: in memory an RGBA pixel is the ARGB value with its red and blue bytes swapped.
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t pixel = argb[i];
        const uint32_t swapped = (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
        const uint8_t bytes[4] = {static_cast<uint8_t>(swapped), static_cast<uint8_t>(swapped >> 8),
                                  static_cast<uint8_t>(swapped >> 16), static_cast<uint8_t>(swapped >> 24)};
        std::memcpy(rgba + 4 * i, bytes, 4);
    }
}
