// AV1 picture to RGBA8: the general path samples chroma per pixel with VAv1SampleChroma and converts with
// the range and matrix of the picture; two fast paths for 8-bit full-range 4:2:0 (centred chroma) and 4:4:4
// give exactly the same bytes with less work per pixel. All arithmetic is integer, in 2^14 fixed point.
#include "velora/VClasses/Image/Av1/VAv1FrameToRgba.h"

#include <cstddef>
#include <vector>

#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1FrameToRgbaInternal.h"

namespace {

constexpr int kMaxSide = 65536;
constexpr int64_t kFullScale = 255 * 16384; // 4,177,920: 255 in 2^14 fixed point

// R, G and B as Yf + cb x Cb + cr x Cr (2^14 fixed point) for each matrix.
struct Matrix {
    int rCb, rCr, gCb, gCr, bCb, bCr;
};

constexpr Matrix kBt709 = {0, 25802, -3069, -7670, 30402, 0};
constexpr Matrix kBt2020 = {0, 24160, -2696, -9361, 30825, 0};
constexpr Matrix kBt601 = {0, 22970, -5638, -11700, 29032, 0};
// YCgCo (ITU-T H.273): plane 1 holds Cg and plane 2 Co; R = Y - Cg + Co, G = Y + Cg, B = Y - Cg - Co.
constexpr Matrix kYCgCo = {-16384, 16384, 16384, 0, -16384, -16384};

const Matrix &MatrixFor(int matrixCoefficients) {
    switch (matrixCoefficients) {
    case 1:
        return kBt709;
    case 8:
        return kYCgCo;
    case 9:
    case 10:
        return kBt2020;
    default:
        return kBt601;
    }
}

int Clamp255(int64_t v) {
    return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// v / 2^14 rounded half away from zero.
int64_t Round14(int64_t v) {
    return v >= 0 ? (v + 8192) >> 14 : -((8192 - v) >> 14);
}

// The range scaling of one bit depth: luma to 2^14 fixed point, chroma to centred 8-bit units, a plain
// sample to 8 bits.
struct Range {
    int bitDepth;
    bool full;
    int64_t black() const { return int64_t{16} << (bitDepth - 8); }
    int64_t lumaSpan() const { return int64_t{219} << (bitDepth - 8); }
    int64_t chromaSpan() const { return int64_t{224} << (bitDepth - 8); }
    int64_t white() const { return (int64_t{1} << bitDepth) - 1; }
    int64_t centre() const { return int64_t{1} << (bitDepth - 1); }

    int ToEightBits(int64_t y) const {
        if (!full)
            return Clamp255(((y - black()) * 255 + lumaSpan() / 2) / lumaSpan());
        if (bitDepth == 8)
            return Clamp255(y);
        return Clamp255((y * 255 + (white() >> 1)) / white());
    }
    int64_t LumaFixed(int64_t y) const {
        if (!full)
            return ((y - black()) * kFullScale + lumaSpan() / 2) / lumaSpan();
        if (bitDepth == 8)
            return y * 16384;
        return (y * kFullScale + (white() >> 1)) / white();
    }
    int64_t Chroma(int64_t c) const {
        if (!full)
            return (c - centre()) * 255 / chromaSpan();
        if (bitDepth == 8)
            return c - 128;
        return (c - centre()) * 255 / white();
    }
};

void PutPixel(uint8_t *out, int64_t yf, int64_t cb, int64_t cr, const Matrix &m) {
    out[0] = static_cast<uint8_t>(Clamp255(Round14(yf + m.rCb * cb + m.rCr * cr)));
    out[1] = static_cast<uint8_t>(Clamp255(Round14(yf + m.gCb * cb + m.gCr * cr)));
    out[2] = static_cast<uint8_t>(Clamp255(Round14(yf + m.bCb * cb + m.bCr * cr)));
    out[3] = 255;
}

int32_t ClampFixed(int64_t v) {
    return static_cast<int32_t>(v < 0 ? 0 : (v > kFullScale ? kFullScale : v));
}

// The two outputs of the conversion. RgbaSink writes 8-bit RGBA; FixedSink writes the colour before it is
// rounded to 8 bits, three int32 per pixel in 2^14 fixed point of 8-bit levels limited to 0..255 x 2^14, for
// callers that still divide by alpha.
struct RgbaSink {
    uint8_t *out;

    void Put(int64_t yf, int64_t cb, int64_t cr, const Matrix &m) {
        PutPixel(out, yf, cb, cr, m);
        out += 4;
    }
    // PutSamples writes R, G and B straight from samples (monochrome and identity pictures).
    void PutSamples(const Range &range, int64_t r, int64_t g, int64_t b) {
        out[0] = static_cast<uint8_t>(range.ToEightBits(r));
        out[1] = static_cast<uint8_t>(range.ToEightBits(g));
        out[2] = static_cast<uint8_t>(range.ToEightBits(b));
        out[3] = 255;
        out += 4;
    }
};

struct FixedSink {
    int32_t *out;

    void Put(int64_t yf, int64_t cb, int64_t cr, const Matrix &m) {
        out[0] = ClampFixed(yf + m.rCb * cb + m.rCr * cr);
        out[1] = ClampFixed(yf + m.gCb * cb + m.gCr * cr);
        out[2] = ClampFixed(yf + m.bCb * cb + m.bCr * cr);
        out += 3;
    }
    void PutSamples(const Range &range, int64_t r, int64_t g, int64_t b) {
        out[0] = ClampFixed(range.LumaFixed(r));
        out[1] = ClampFixed(range.LumaFixed(g));
        out[2] = ClampFixed(range.LumaFixed(b));
        out += 3;
    }
};

const uint16_t *Samples(const VAv1Frame &frame, int plane) {
    return reinterpret_cast<const uint16_t *>(frame.planes[plane].Data());
}

// Whether |plane| holds at least |width| x |height| samples as its record describes.
bool PlaneCovers(const VAv1Frame &frame, int plane, int width, int height) {
    const int64_t stride = frame.plane_stride[plane];
    return frame.plane_width[plane] >= width && frame.plane_height[plane] >= height &&
           stride >= frame.plane_width[plane] &&
           int64_t{frame.planes[plane].GetSize()} >= stride * frame.plane_height[plane] * 2;
}

int SampleChromaOf(const VAv1Frame &frame, int plane, int x, int y) {
    return VAv1SampleChroma(Samples(frame, plane), frame.plane_width[1], frame.plane_height[1],
                            frame.plane_stride[1], x, y, frame.width, frame.height, frame.subsampling_x,
                            frame.subsampling_y, frame.chroma_sample_position);
}

template <typename Sink> void ConvertMonochrome(const VAv1Frame &frame, const Range &range, Sink out) {
    const uint16_t *luma = Samples(frame, 0);
    for (int y = 0; y < frame.height; ++y) {
        const uint16_t *row = luma + int64_t{y} * frame.plane_stride[0];
        for (int x = 0; x < frame.width; ++x)
            out.PutSamples(range, row[x], row[x], row[x]);
    }
}

template <typename Sink> void ConvertIdentity(const VAv1Frame &frame, const Range &range, Sink out) {
    const uint16_t *luma = Samples(frame, 0);
    for (int y = 0; y < frame.height; ++y) {
        const uint16_t *row = luma + int64_t{y} * frame.plane_stride[0];
        for (int x = 0; x < frame.width; ++x)
            out.PutSamples(range, SampleChromaOf(frame, 2, x, y), row[x], SampleChromaOf(frame, 1, x, y));
    }
}

template <typename Sink>
void ConvertGeneral(const VAv1Frame &frame, const Range &range, const Matrix &m, Sink out) {
    const uint16_t *luma = Samples(frame, 0);
    for (int y = 0; y < frame.height; ++y) {
        const uint16_t *row = luma + int64_t{y} * frame.plane_stride[0];
        for (int x = 0; x < frame.width; ++x)
            out.Put(range.LumaFixed(row[x]), range.Chroma(SampleChromaOf(frame, 1, x, y)),
                    range.Chroma(SampleChromaOf(frame, 2, x, y)), m);
    }
}

// 8-bit full-range 4:4:4: chroma at the same position.
template <typename Sink> void Convert444Fast(const VAv1Frame &frame, const Matrix &m, Sink out) {
    for (int y = 0; y < frame.height; ++y) {
        const uint16_t *yRow = Samples(frame, 0) + int64_t{y} * frame.plane_stride[0];
        const uint16_t *uRow = Samples(frame, 1) + int64_t{y} * frame.plane_stride[1];
        const uint16_t *vRow = Samples(frame, 2) + int64_t{y} * frame.plane_stride[2];
        for (int x = 0; x < frame.width; ++x)
            out.Put(int64_t{yRow[x]} * 16384, int64_t{uRow[x]} - 128, int64_t{vRow[x]} - 128, m);
    }
}

// One chroma row pair blended vertically for luma row |y| (centred chroma: rows (y - 1) >> 1 and the next,
// weights 1:3 for even y and 3:1 for odd y, rows clamped to the plane).
void BlendRows(const VAv1Frame &frame, int plane, int y, int32_t *blend) {
    const int chromaHeight = frame.plane_height[1];
    int r0 = (y - 1) >> 1;
    int r1 = r0 + 1;
    const int u = (y & 1) ? 3 : 1;
    r0 = r0 < 0 ? 0 : (r0 > chromaHeight - 1 ? chromaHeight - 1 : r0);
    r1 = r1 > chromaHeight - 1 ? chromaHeight - 1 : r1;
    const uint16_t *top = Samples(frame, plane) + int64_t{r0} * frame.plane_stride[1];
    const uint16_t *bottom = Samples(frame, plane) + int64_t{r1} * frame.plane_stride[1];
    for (int g = 0; g < frame.plane_width[1]; ++g)
        blend[g] = bottom[g] * (4 - u) + top[g] * u;
}

// The horizontal blend of luma column |x| over a vertically blended row, rounded once.
int BlendColumns(const int32_t *blend, int chromaWidth, int x) {
    int g = (x - 1) >> 1;
    const int t = (x & 1) ? 3 : 1;
    int g1 = g + 1;
    g = g < 0 ? 0 : g;
    g1 = g1 > chromaWidth - 1 ? chromaWidth - 1 : g1;
    return (blend[g1] * (4 - t) + blend[g] * t + 8) >> 4;
}

// 8-bit full-range 4:2:0 with centred chroma and an even width: rows blended once per output row.
template <typename Sink> void Convert420Fast(const VAv1Frame &frame, const Matrix &m, Sink out) {
    const int chromaWidth = frame.plane_width[1];
    std::vector<int32_t> blendU(static_cast<size_t>(chromaWidth)), blendV(static_cast<size_t>(chromaWidth));
    for (int y = 0; y < frame.height; ++y) {
        BlendRows(frame, 1, y, blendU.data());
        BlendRows(frame, 2, y, blendV.data());
        const uint16_t *yRow = Samples(frame, 0) + int64_t{y} * frame.plane_stride[0];
        for (int x = 0; x < frame.width; ++x)
            out.Put(int64_t{yRow[x]} * 16384, BlendColumns(blendU.data(), chromaWidth, x) - 128,
                    BlendColumns(blendV.data(), chromaWidth, x) - 128, m);
    }
}

bool PicturePlanesCover(const VAv1Frame &frame) {
    if (!PlaneCovers(frame, 0, frame.width, frame.height))
        return false;
    if (frame.mono_chrome)
        return true;
    const int chromaWidth = (frame.width + frame.subsampling_x) >> frame.subsampling_x;
    const int chromaHeight = (frame.height + frame.subsampling_y) >> frame.subsampling_y;
    return PlaneCovers(frame, 1, chromaWidth, chromaHeight) && PlaneCovers(frame, 2, chromaWidth, chromaHeight) &&
           frame.plane_width[2] >= frame.plane_width[1] && frame.plane_height[2] >= frame.plane_height[1] &&
           frame.plane_stride[2] == frame.plane_stride[1];
}

} // namespace

int VAv1SampleChroma(const uint16_t *samples, int chromaWidth, int chromaHeight, int64_t stride, int x, int y,
                     int lumaWidth, int, int subsamplingX, int subsamplingY, int chromaSamplePosition) {
    const auto at = [&](int col, int row) {
        col = col < 0 ? 0 : (col > chromaWidth - 1 ? chromaWidth - 1 : col);
        row = row < 0 ? 0 : (row > chromaHeight - 1 ? chromaHeight - 1 : row);
        return int{samples[int64_t{row} * stride + col]};
    };
    const bool lastOddColumn = (lumaWidth & 1) && x == lumaWidth - 1;
    if (!subsamplingX && !subsamplingY)
        return at(x, y);
    if (!subsamplingY) {
        if (lastOddColumn)
            return at(chromaWidth - 1, y);
        if (chromaSamplePosition == 2)
            return (x & 1) ? (at(x >> 1, y) + at((x >> 1) + 1, y) + 1) >> 1 : at(x >> 1, y);
        const int m = (x - 1) >> 1;
        const int w0 = (x & 1) ? 3 : 1;
        return (w0 * at(m, y) + (4 - w0) * at(m + 1, y) + 2) >> 2;
    }
    int g, t;
    if (lastOddColumn) {
        g = chromaWidth - 1;
        t = 4;
    } else if (chromaSamplePosition == 1 || chromaSamplePosition == 2) {
        g = x >> 1;
        t = (x & 1) ? 2 : 4;
    } else {
        g = (x - 1) >> 1;
        t = (x & 1) ? 3 : 1;
    }
    int r, u;
    if (chromaSamplePosition == 2) {
        r = y >> 1;
        u = (y & 1) ? 2 : 4;
    } else {
        r = (y - 1) >> 1;
        u = (y & 1) ? 3 : 1;
    }
    return ((at(g + 1, r + 1) * (4 - t) + at(g, r + 1) * t) * (4 - u) +
            (at(g + 1, r) * (4 - t) + at(g, r) * t) * u + 8) >> 4;
}

namespace {

// Convert checks |frame| and converts it through the sink that |makeSink| makes over a new buffer of
// |bytesPerPixel| bytes a pixel in |out|.
template <typename MakeSink>
bool Convert(const VAv1Frame &frame, VBuffer *out, int matrix, int fullRange, bool allowFast,
             int bytesPerPixel, MakeSink makeSink) {
    if (frame.width < 1 || frame.height < 1 || frame.width > kMaxSide || frame.height > kMaxSide)
        return false;
    const int64_t pixels = int64_t{frame.width} * frame.height;
    if (pixels > VAv1PixelLimit() || pixels * bytesPerPixel > 0x7FFFFFFF)
        return false;
    if (frame.planes[0].IsNull() || (frame.bit_depth != 8 && frame.bit_depth != 10 && frame.bit_depth != 12))
        return false;
    const int effectiveMatrix = matrix >= 0 ? matrix : frame.matrix_coefficients;
    Range range;
    range.bitDepth = frame.bit_depth;
    range.full = fullRange >= 0 ? fullRange != 0 : frame.color_range != 0;
    *out = VBuffer(static_cast<int>(pixels * bytesPerPixel), false);
    if (out->GetSize() != pixels * bytesPerPixel)
        return false;
    if (!frame.mono_chrome && (frame.planes[1].IsNull() || frame.planes[2].IsNull()))
        return false;
    if (!PicturePlanesCover(frame))
        return false;
    const auto sink = makeSink(out->Data());
    if (frame.mono_chrome) {
        ConvertMonochrome(frame, range, sink);
        return true;
    }
    if (effectiveMatrix == 0) {
        ConvertIdentity(frame, range, sink);
        return true;
    }
    const Matrix &m = MatrixFor(effectiveMatrix);
    const bool fast = allowFast && frame.bit_depth == 8 && range.full;
    if (fast && frame.subsampling_x && frame.subsampling_y && frame.chroma_sample_position == 0 &&
        frame.plane_width[1] >= 2 && frame.plane_height[1] >= 1 && (frame.width & 1) == 0) {
        Convert420Fast(frame, m, sink);
        return true;
    }
    if (fast && !frame.subsampling_x && !frame.subsampling_y) {
        Convert444Fast(frame, m, sink);
        return true;
    }
    ConvertGeneral(frame, range, m, sink);
    return true;
}

constexpr int kRgbaBytes = 4;
constexpr int kFixedBytes = 3 * static_cast<int>(sizeof(int32_t));

} // namespace

bool VAv1FrameToRgbaPaths(const VAv1Frame &frame, VBuffer *out, int matrix, int fullRange, bool allowFast) {
    return Convert(frame, out, matrix, fullRange, allowFast, kRgbaBytes,
                   [](uint8_t *data) { return RgbaSink{data}; });
}

bool VAv1FrameToRgba(const VAv1Frame &frame, VBuffer *out, int matrix, int fullRange) {
    return VAv1FrameToRgbaPaths(frame, out, matrix, fullRange, true);
}

bool VAv1FrameToFixedRgb(const VAv1Frame &frame, VBuffer *out, int matrix, int fullRange) {
    return Convert(frame, out, matrix, fullRange, true, kFixedBytes,
                   [](uint8_t *data) { return FixedSink{reinterpret_cast<int32_t *>(data)}; });
}
