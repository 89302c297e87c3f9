// The WebP alpha-plane decoder: header byte, raw or lossless-compressed values, and the three prediction
// filters, undone in raster order.
#include "velora/VClasses/Image/VWebpAlpha.h"

#include <cstring>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VVp8lInternal.h"

namespace {

constexpr int kCompressionRaw = 0;
constexpr int kCompressionLossless = 1;
constexpr int kFilterHorizontal = 1;
constexpr int kFilterVertical = 2;
constexpr int kFilterGradient = 3;
// A full lossless header: the signature byte 0x2F and a u32 of the sizes, the alpha hint and the version.
constexpr uint8_t kLosslessSignature = 0x2F;
constexpr int kLosslessHeaderBytes = 5;

// DecodeStream decodes the image stream into |plane|, taking each final row's green channel as it is made. The
// pixel loop runs on the fast reader (same bits, same results as the generic one).
bool DecodeStream(const uint8_t *bytes, int length, int width, int height, uint8_t *plane) {
    VVp8lBitReader reader;
    reader.Init(bytes, length);
    const VVp8lRowSink sink = {[](void *context, int y, const uint32_t *argb, int rowWidth) {
                                   uint8_t *row = static_cast<uint8_t *>(context) + int64_t{y} * rowWidth;
                                   for (int x = 0; x < rowWidth; ++x)
                                       row[x] = static_cast<uint8_t>(argb[x] >> 8);
                               },
                               plane};
    return VVp8lDecodeImageStreamRows(&reader, width, height, bytes, length, &sink);
}

// HasMatchingHeader tells whether |data| begins with a lossless header of exactly |width| x |height|, version 0.
bool HasMatchingHeader(const uint8_t *data, int length, int width, int height) {
    if (length < kLosslessHeaderBytes || data[0] != kLosslessSignature)
        return false;
    const uint32_t value = VLoadLe32(data + 1);
    return (value & 0x3FFF) == static_cast<uint32_t>(width - 1) &&
           ((value >> 14) & 0x3FFF) == static_cast<uint32_t>(height - 1) && value < (1u << 29);
}

// DecodeCompressed fills |plane| from a lossless image stream's green channel.
bool DecodeCompressed(const uint8_t *data, int length, int width, int height, uint8_t *plane) {
    if (DecodeStream(data, length, width, height, plane))
        return true;
    // Some writers put a whole lossless header in front of the stream; its size must match the picture.
    return HasMatchingHeader(data, length, width, height) &&
           DecodeStream(data + kLosslessHeaderBytes, length - kLosslessHeaderBytes, width, height, plane);
}

inline uint8_t GradientPredictor(uint8_t left, uint8_t above, uint8_t aboveLeft) {
    const int value = left + above - aboveLeft;
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

} // namespace

void VWebpUnfilterAlpha(uint8_t *plane, int width, int height, int filter) {
    if (filter != kFilterHorizontal && filter != kFilterVertical && filter != kFilterGradient)
        return;
    for (int x = 1; x < width; ++x)
        plane[x] = static_cast<uint8_t>(plane[x] + plane[x - 1]);
    for (int y = 1; y < height; ++y) {
        uint8_t *row = plane + int64_t{y} * width;
        const uint8_t *above = row - width;
        row[0] = static_cast<uint8_t>(row[0] + above[0]);
        if (filter == kFilterHorizontal) {
            for (int x = 1; x < width; ++x)
                row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
        } else if (filter == kFilterVertical) {
            for (int x = 1; x < width; ++x)
                row[x] = static_cast<uint8_t>(row[x] + above[x]);
        } else {
            for (int x = 1; x < width; ++x)
                row[x] = static_cast<uint8_t>(row[x] + GradientPredictor(row[x - 1], above[x], above[x - 1]));
        }
    }
}

bool VWebpDecodeAlpha(const uint8_t *bytes, int length, int width, int height, uint8_t *rgba) {
    VVp8lDistanceMap();
    if (bytes == nullptr || rgba == nullptr || length <= 0 || width <= 0 || height <= 0)
        return false;
    const int64_t count = int64_t{width} * height;
    if (count > VImagePixelLimit(kVImageMaxPixels) || 4 * count > kVImageMaxOutputBytes)
        return false;
    const int compression = bytes[0] & 3;
    const int filter = (bytes[0] >> 2) & 3;
    if (compression != kCompressionRaw && compression != kCompressionLossless)
        return false;
    if (compression == kCompressionRaw && length - 1 < count)
        return false;
    if (compression == kCompressionLossless && length < 2)
        return false;
    VBuffer plane(static_cast<int>(count));
    if (plane.GetSize() != count)
        return false;
    if (compression == kCompressionRaw)
        std::memcpy(plane.Data(), bytes + 1, static_cast<size_t>(count));
    else if (!DecodeCompressed(bytes + 1, length - 1, width, height, plane.Data()))
        return false;
    VWebpUnfilterAlpha(plane.Data(), width, height, filter);
    const uint8_t *alpha = plane.Data();
    for (int64_t i = 0; i < count; ++i)
        rgba[4 * i + 3] = alpha[i];
    return true;
}
