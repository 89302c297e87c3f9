// The lossless WebP decoder's stream layer: the payload header, the transforms' side images, the
// entropy-coded images (colour cache, meta prefix codes, prefix-code groups, the pixel loop with backward
// references) and the distance map of two-dimensional distance codes. The transforms' arithmetic lives in
// VVp8lTransforms.cpp.
#include <algorithm>
#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VVp8l.h"
#include "velora/VClasses/Image/VVp8lInternal.h"

namespace {

constexpr uint8_t kVp8lSignature = 0x2F;
constexpr int kVp8lHeaderBytes = 5;
// Codes of a group: green (with length prefixes and cache indices), red, blue, alpha, distance.
constexpr int kCodesPerGroup = 5;
// A meta-code pixel names its group in 16 bits, so an image has at most 2^16 groups.
constexpr int32_t kMaxCodeGroups = int32_t{1} << 16;
constexpr int kLiteralAlphabet = 256;
constexpr int kLengthPrefixes = 24;
constexpr int kDistanceAlphabet = 40;
constexpr int kMaxCacheBits = 11;
// Distance codes 1..120 are the two-dimensional neighbourhood; larger codes are plain distances + 120.
constexpr int kDistanceMapSize = 120;
// The cache's multiplicative hash.
constexpr uint32_t kCacheMultiplier = 0x1E35A7BDu;

// PixelLimitsHold applies the picture bounds to a width x height image in 64 bits.
bool PixelLimitsHold(int width, int height) {
    if (width <= 0 || height <= 0)
        return false;
    const int64_t pixels = int64_t{width} * height;
    return pixels <= VImagePixelLimit(kVImageMaxPixels) && 4 * pixels <= kVImageMaxOutputBytes;
}

struct DistanceMap {
    uint8_t entries[kDistanceMapSize];
};

// BuildDistanceMap orders the 120 offsets: dx 1..8 on the current row and dx -7..8 on each of the seven rows
// above, nearest first by dx^2 + dy^2; on equal sums the larger dy, then a non-negative dx, comes first.
DistanceMap BuildDistanceMap() {
    struct Offset {
        int dx, dy;
    };
    Offset offsets[kDistanceMapSize];
    int n = 0;
    for (int dx = 1; dx <= 8; ++dx)
        offsets[n++] = {dx, 0};
    for (int dy = 1; dy <= 7; ++dy) {
        for (int dx = -7; dx <= 8; ++dx)
            offsets[n++] = {dx, dy};
    }
    std::stable_sort(offsets, offsets + n, [](const Offset &a, const Offset &b) {
        const int da = a.dx * a.dx + a.dy * a.dy, db = b.dx * b.dx + b.dy * b.dy;
        if (da != db)
            return da < db;
        if (a.dy != b.dy)
            return a.dy > b.dy;
        return a.dx >= 0 && b.dx < 0;
    });
    DistanceMap map;
    for (int i = 0; i < kDistanceMapSize; ++i)
        map.entries[i] = static_cast<uint8_t>(offsets[i].dy << 4 | (8 - offsets[i].dx));
    return map;
}

// The prefix-code groups of one entropy-coded image. The array grows as groups are read, and each code owns
// its table only when it has two symbols or more, so memory follows the data actually consumed.
struct CodeGroup {
    VVp8lPrefixCode codes[kCodesPerGroup];
};

struct CodeGroups {
    VGrowArray<CodeGroup> groups{kMaxCodeGroups};

    ~CodeGroups() {
        for (int32_t g = 0; g < groups.Count(); ++g) {
            for (VVp8lPrefixCode &code : groups[g].codes)
                VVp8lPrefixCodeRelease(&code);
        }
    }

    const VVp8lPrefixCode *At(uint32_t index) const { return groups[static_cast<int32_t>(index)].codes; }

    bool Read(int groupCount, int cacheSize, VVp8lBitReader *reader) {
        const int alphabets[kCodesPerGroup] = {kLiteralAlphabet + kLengthPrefixes + cacheSize, kLiteralAlphabet,
                                               kLiteralAlphabet, kLiteralAlphabet, kDistanceAlphabet};
        while (groups.Count() < groupCount) {
            // A zeroed group, released by the destructor even when half read.
            if (!groups.Append(CodeGroup{}))
                return false;
            VVp8lPrefixCode *group = groups.Last().codes;
            for (int i = 0; i < kCodesPerGroup; ++i) {
                if (!VVp8lReadPrefixCode(&group[i], alphabets[i], reader))
                    return false;
            }
            if (reader->end)
                return false;
        }
        return true;
    }
};

// Owned releases a VMalloc array when it goes out of scope.
struct Owned {
    uint32_t *pixels = nullptr;
    ~Owned() { VFree(pixels); }
    uint32_t *Take() {
        uint32_t *taken = pixels;
        pixels = nullptr;
        return taken;
    }
};

// EntropyLayout is what the pixel loop needs besides the codes: the meta-code image and the colour cache.
struct EntropyLayout {
    int width = 0;
    int height = 0;
    const uint32_t *metaImage = nullptr; // null: every pixel uses group 0
    int metaBits = 0;
    int metaWidth = 0;
    uint32_t *cache = nullptr;
    int cacheBits = 0;
};

inline void CacheInsert(const EntropyLayout &layout, uint32_t pixel) {
    layout.cache[(pixel * kCacheMultiplier) >> (32 - layout.cacheBits)] = pixel;
}

// PixelCursor is the pixel loop's position: the index, its column and row, and the group in use.
struct PixelCursor {
    int64_t position = 0;
    int x = 0;
    int y = 0;
    const VVp8lPrefixCode *group = nullptr;
    bool lookUpGroup = true; // after a backward reference the column jumped

    void Advance(int64_t count, int width) {
        position += count;
        const int64_t column = x + count;
        y += static_cast<int>(column / width);
        x = static_cast<int>(column % width);
    }
};

// ReadLiteral reads the red, blue and alpha symbols that follow a green literal; false when one does not
// decode.
template <class Reader> bool ReadLiteral(Reader *reader, const VVp8lPrefixCode *group, int green, uint32_t *pixel) {
    const int red = VVp8lReadSymbolWith(&group[1], reader);
    const int blue = VVp8lReadSymbolWith(&group[2], reader);
    const int alpha = VVp8lReadSymbolWith(&group[3], reader);
    if (red < 0 || blue < 0 || alpha < 0)
        return false;
    *pixel = static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 |
             static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
    return true;
}

// CopyBackward reads a backward reference of length prefix |lengthPrefix| and copies its pixels one by one
// (overlapping copies repeat the pattern), cut at the image end; the number copied, or -1 when the distance
// does not decode or reaches before the first pixel.
template <class Reader>
int64_t CopyBackward(Reader *reader, const VVp8lPrefixCode *group, int lengthPrefix, const EntropyLayout &layout,
                     int64_t position, int64_t total, uint32_t *out) {
    const int64_t length = VVp8lReadLz77Value(reader, lengthPrefix);
    const int distanceSymbol = VVp8lReadSymbolWith(&group[4], reader);
    if (distanceSymbol < 0)
        return -1;
    const int distance = VVp8lDistance(VVp8lReadLz77Value(reader, distanceSymbol), layout.width);
    if (distance > position)
        return -1;
    const int64_t copied = std::min(length, total - position);
    uint32_t *to = out + position;
    const uint32_t *from = to - distance;
    for (int64_t i = 0; i < copied; ++i)
        to[i] = from[i];
    if (layout.cache != nullptr) {
        for (int64_t i = 0; i < copied; ++i)
            CacheInsert(layout, to[i]);
    }
    return copied;
}

// DecodePixels runs the pixel loop of one entropy-coded image with either reader.
template <class Reader>
bool DecodePixels(Reader *reader, const CodeGroups &groups, const EntropyLayout &layout, uint32_t *out) {
    const int width = layout.width;
    const int64_t total = int64_t{width} * layout.height;
    const int cacheSize = layout.cache != nullptr ? 1 << layout.cacheBits : 0;
    const int metaMask = (1 << layout.metaBits) - 1;
    PixelCursor at;
    at.group = groups.At(0);
    while (at.position < total) {
        if (layout.metaImage != nullptr && (at.lookUpGroup || (at.x & metaMask) == 0)) {
            const uint32_t meta =
                layout.metaImage[int64_t{at.y >> layout.metaBits} * layout.metaWidth + (at.x >> layout.metaBits)];
            at.group = groups.At((meta >> 8) & 0xFFFF);
            at.lookUpGroup = false;
        }
        const int green = VVp8lReadSymbolWith(&at.group[0], reader);
        if (green < 0 || reader->end)
            return false;
        uint32_t pixel = 0;
        if (green < kLiteralAlphabet) {
            if (!ReadLiteral(reader, at.group, green, &pixel))
                return false;
        } else if (green < kLiteralAlphabet + kLengthPrefixes) {
            const int64_t copied =
                CopyBackward(reader, at.group, green - kLiteralAlphabet, layout, at.position, total, out);
            if (copied < 0)
                return false;
            at.Advance(copied, width);
            at.lookUpGroup = true;
            continue;
        } else {
            const int index = green - kLiteralAlphabet - kLengthPrefixes;
            if (index >= cacheSize)
                return false;
            pixel = layout.cache[index];
        }
        out[at.position] = pixel;
        if (cacheSize != 0)
            CacheInsert(layout, pixel);
        if (++at.x == width) {
            at.x = 0;
            ++at.y;
        }
        ++at.position;
    }
    return !reader->end;
}

// ReadMetaCodes reads the meta prefix-code image of a main image and returns the number of groups it names,
// or 0 when it fails.
int ReadMetaCodes(VVp8lBitReader *reader, EntropyLayout *layout, Owned *metaImage) {
    layout->metaBits = static_cast<int>(reader->ReadBits(3)) + 2;
    layout->metaWidth = VVp8lSubsampledSize(layout->width, layout->metaBits);
    const int metaHeight = VVp8lSubsampledSize(layout->height, layout->metaBits);
    metaImage->pixels = VVp8lDecodeEntropyImage(reader, layout->metaWidth, metaHeight, false, nullptr, 0);
    if (metaImage->pixels == nullptr || reader->end)
        return 0;
    layout->metaImage = metaImage->pixels;
    const int64_t metaPixels = int64_t{layout->metaWidth} * metaHeight;
    const int64_t groups = int64_t{VVp8lGroupMaximum(metaImage->pixels, metaPixels)} + 1;
    return groups > metaPixels ? 0 : static_cast<int>(groups);
}

} // namespace

void VVp8lBitReader::Init(const uint8_t *bytes, int size) {
    const bool empty = bytes == nullptr || size <= 0;
    static_cast<VLsbBitCore &>(*this) = VLsbBitCoreInit(empty ? nullptr : bytes, empty ? 0 : size);
    end = false;
}

void VVp8lFastReader::Init(const uint8_t *bytes, int size, int64_t bitPosition) {
    static_cast<VLsbBitCore &>(*this) = VLsbBitCoreInit(bytes, size);
    VLsbBitCoreSeek(this, bitPosition);
    end = false;
}

const uint8_t *VVp8lDistanceMap() {
    static const DistanceMap map = BuildDistanceMap();
    return map.entries;
}

int VVp8lDistance(int code, int width) {
    if (code > kDistanceMapSize)
        return code - kDistanceMapSize;
    const uint8_t entry = VVp8lDistanceMap()[code - 1];
    const int distance = (entry >> 4) * width + 8 - (entry & 15);
    return distance < 1 ? 1 : distance;
}

uint32_t *VVp8lDecodeEntropyImage(VVp8lBitReader *reader, int width, int height, bool main, const uint8_t *raw,
                                  int rawLength) {
    if (width <= 0 || height <= 0 || int64_t{width} * height > VImagePixelLimit(kVImageMaxPixels))
        return nullptr;
    EntropyLayout layout;
    layout.width = width;
    layout.height = height;
    Owned cache, metaImage;
    if (reader->ReadBits(1) != 0) {
        layout.cacheBits = static_cast<int>(reader->ReadBits(4));
        if (layout.cacheBits < 1 || layout.cacheBits > kMaxCacheBits)
            return nullptr;
        cache.pixels = static_cast<uint32_t *>(VCalloc(1 << layout.cacheBits, sizeof(uint32_t)));
        if (cache.pixels == nullptr)
            return nullptr;
        layout.cache = cache.pixels;
    }
    int groupCount = 1;
    if (main && reader->ReadBits(1) != 0) {
        groupCount = ReadMetaCodes(reader, &layout, &metaImage);
        if (groupCount == 0)
            return nullptr;
    }
    CodeGroups groups;
    const int cacheSize = layout.cache != nullptr ? 1 << layout.cacheBits : 0;
    if (!groups.Read(groupCount, cacheSize, reader))
        return nullptr;
    Owned out;
    out.pixels = static_cast<uint32_t *>(VMalloc(uint64_t{4} * static_cast<uint64_t>(width) * height));
    if (out.pixels == nullptr)
        return nullptr;
    if (raw == nullptr || rawLength <= 0 || !main)
        return DecodePixels(reader, groups, layout, out.pixels) ? out.Take() : nullptr;
    VVp8lFastReader fast;
    fast.Init(raw, rawLength, reader->BitPosition());
    const bool decoded = DecodePixels(&fast, groups, layout, out.pixels);
    // The generic reader follows to where the pixel loop stopped.
    reader->pos = fast.pos;
    reader->acc = fast.acc;
    reader->bits = fast.bits;
    reader->end = fast.end;
    return decoded ? out.Take() : nullptr;
}

namespace {

uint32_t *DecodeImageStream(VVp8lBitReader *reader, int width, int height, const uint8_t *raw, int rawLength,
                            const VVp8lRowSink *sink) {
    if (!PixelLimitsHold(width, height))
        return nullptr;
    VVp8lTransformList transforms;
    int xsize = width;
    while (reader->ReadBits(1) != 0) {
        if (!VVp8lReadTransform(reader, &transforms, &xsize, height))
            return nullptr;
    }
    Owned image;
    image.pixels = VVp8lDecodeEntropyImage(reader, xsize, height, true, raw, rawLength);
    if (image.pixels == nullptr)
        return nullptr;
    return VVp8lUndoTransforms(&transforms, image.Take(), width, height, sink);
}

} // namespace

bool VVp8lDecodeImageStreamRows(VVp8lBitReader *reader, int width, int height, const uint8_t *raw, int rawLength,
                                const VVp8lRowSink *sink) {
    Owned done;
    done.pixels = DecodeImageStream(reader, width, height, raw, rawLength, sink);
    return done.pixels != nullptr;
}

uint32_t *VVp8lDecodeImageStream(VVp8lBitReader *reader, int width, int height, const uint8_t *raw,
                                 int rawLength) {
    return DecodeImageStream(reader, width, height, raw, rawLength, nullptr);
}

bool VVp8lDecode(const uint8_t *bytes, int length, VBuffer *pixels, int *width, int *height) {
    VVp8lDistanceMap();
    if (bytes == nullptr || length < kVp8lHeaderBytes || int64_t{length} > kVImageMaxInputBytes ||
        bytes[0] != kVp8lSignature)
        return false;
    VVp8lBitReader reader;
    reader.Init(bytes, length);
    reader.ReadBits(8);
    const int w = static_cast<int>(reader.ReadBits(14)) + 1;
    const int h = static_cast<int>(reader.ReadBits(14)) + 1;
    reader.ReadBits(1); // the alpha hint: the decoded alpha is used as it is
    if (reader.ReadBits(3) != 0 || !PixelLimitsHold(w, h))
        return false;
    // The RGBA rows are written as the decoder finishes them, while they are still in the cache.
    const int64_t count = int64_t{w} * h;
    VBuffer rgba(static_cast<int>(4 * count), false);
    if (rgba.GetSize() != 4 * count) {
        *pixels = VBuffer();
        return false;
    }
    const VVp8lRowSink sink = {[](void *context, int y, const uint32_t *argb, int rowWidth) {
                                   VVp8lArgbToRgba(argb, rowWidth,
                                                   static_cast<uint8_t *>(context) + int64_t{y} * rowWidth * 4);
                               },
                               rgba.Data()};
    if (!VVp8lDecodeImageStreamRows(&reader, w, h, bytes, length, &sink))
        return false;
    *pixels = static_cast<VBuffer &&>(rgba);
    *width = w;
    *height = h;
    return true;
}
