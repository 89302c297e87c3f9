// The WebP container: file and chunk headers, the animation chunks, frame decoding with the first frame
// composed onto its canvas, and the VWebpFile class that keeps the parsed bytes.
#include "velora/VClasses/Image/VWebpFile.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VRiff.h"
#include "velora/VClasses/Image/VVp8Decode.h"
#include "velora/VClasses/Image/VVp8l.h"
#include "velora/VClasses/Image/VWebpAlpha.h"

namespace {

constexpr int kRiffHeaderBytes = 12;
constexpr int kVp8xBytes = 10;
constexpr int kVp8HeaderBytes = 10;
constexpr int kVp8MinDecodeBytes = 11;
constexpr int kVp8lHeaderBytes = 5;
constexpr int kAnimBytes = 6;
constexpr int kAnmfHeaderBytes = 16;
// An "ANMF" payload has room for a sub-chunk only from 24 bytes: its 16-byte header and one chunk header.
constexpr int kAnmfWithChunkBytes = 24;
constexpr int kAnimationMinFile = 20;
constexpr int kChunkHeaderBytes = 8;

bool TagIs(const VRiffChunk &chunk, const char *tag) {
    return std::memcmp(chunk.tag, tag, 4) == 0;
}

bool EntryChecksHold(const uint8_t *bytes, int length, const void *out) {
    return out != nullptr && VWebpProbe(bytes, length) && VRiffReadHeader(bytes, length, nullptr);
}

// ReadFrameChunks walks the sub-chunks of an "ANMF" payload that ends at |end|, from its byte 16.
void ReadFrameChunks(const uint8_t *bytes, int length, int offset, int64_t end, VWebpFrame *frame) {
    VRiffChunk chunk;
    while (VRiffReadChunkAt(bytes, length, offset, &chunk) && chunk.dataOffset + int64_t{chunk.size} <= end) {
        const int size = static_cast<int>(chunk.size);
        if (TagIs(chunk, "ALPH")) {
            frame->hasAlpha = true;
            frame->alphaOffset = chunk.dataOffset;
            frame->alphaSize = size;
        } else if (TagIs(chunk, "VP8L") || TagIs(chunk, "VP8 ")) {
            frame->imageKind = TagIs(chunk, "VP8L") ? 2 : 1;
            frame->imageOffset = chunk.dataOffset;
            frame->imageSize = size;
        }
        if (chunk.nextOffset <= offset || end - chunk.nextOffset < kChunkHeaderBytes)
            return;
        offset = chunk.nextOffset;
    }
}

VWebpFrame ReadFrame(const uint8_t *bytes, int length, const VRiffChunk &chunk) {
    const uint8_t *p = bytes + chunk.dataOffset;
    VWebpFrame frame = {};
    frame.x = static_cast<int32_t>(2 * VLoadLe24(p));
    frame.y = static_cast<int32_t>(2 * VLoadLe24(p + 3));
    frame.width = static_cast<int32_t>(VLoadLe24(p + 6) + 1);
    frame.height = static_cast<int32_t>(VLoadLe24(p + 9) + 1);
    frame.duration = static_cast<int32_t>(VLoadLe24(p + 12));
    frame.blend = (p[15] & 2) == 0;
    frame.dispose = (p[15] & 1) != 0;
    if (chunk.size >= kAnmfWithChunkBytes)
        ReadFrameChunks(bytes, length, chunk.dataOffset + kAnmfHeaderBytes, chunk.dataOffset + int64_t{chunk.size},
                        &frame);
    return frame;
}

bool PayloadInside(int length, int offset, int size) {
    return offset >= 0 && size > 0 && int64_t{offset} + size <= length;
}

bool CanvasFits(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width * height <= VImagePixelLimit(kVImageMaxPixels) &&
           4 * width * height <= kVImageMaxOutputBytes;
}

// Compose places a decoded frame of |frameWidth| x |frameHeight| at (x, y) of a canvas filled with the
// background colour, blending it or copying its rows.
bool Compose(const VWebpAnimation &animation, const VWebpFrame &frame, const VBuffer &framePixels,
             int frameWidth, int frameHeight, VBuffer *canvas) {
    const int64_t width = animation.canvasWidth, height = animation.canvasHeight;
    if (frame.x + int64_t{frameWidth} > width || frame.y + int64_t{frameHeight} > height)
        return false;
    VBuffer out(static_cast<int>(4 * width * height), false);
    if (out.GetSize() != 4 * width * height)
        return false;
    const uint32_t c = animation.background;
    const uint8_t background[4] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                   static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24)};
    uint8_t *to = out.Data();
    for (int64_t i = 0; i < width * height; ++i)
        std::memcpy(to + 4 * i, background, 4);
    for (int row = 0; row < frameHeight; ++row) {
        const uint8_t *from = framePixels.Data() + int64_t{row} * frameWidth * 4;
        uint8_t *line = to + ((frame.y + int64_t{row}) * width + frame.x) * 4;
        if (!frame.blend) {
            std::memcpy(line, from, static_cast<size_t>(frameWidth) * 4);
            continue;
        }
        for (int column = 0; column < frameWidth; ++column)
            VWebpBlendPixel(from + 4 * column, line + 4 * column);
    }
    *canvas = static_cast<VBuffer &&>(out);
    return true;
}

// ReadExtendedHeader reads a "VP8X" payload: the canvas size and the five flags.
bool ReadExtendedHeader(const uint8_t *p, uint32_t size, VWebpHeader *header) {
    if (size < kVp8xBytes)
        return false;
    header->kind = kVWebpKindExtended;
    header->width = static_cast<int32_t>(VLoadLe24(p + 4) + 1);
    header->height = static_cast<int32_t>(VLoadLe24(p + 7) + 1);
    header->icc = (p[0] & 0x20) != 0;
    header->hasAlpha = (p[0] & 0x10) != 0;
    header->exif = (p[0] & 0x08) != 0;
    header->xmp = (p[0] & 0x04) != 0;
    header->animation = (p[0] & 0x02) != 0;
    return true;
}

// ReadLossyHeader reads a key frame's tag, start code and 14-bit sizes (the scaling bits are dropped).
bool ReadLossyHeader(const uint8_t *p, uint32_t size, VWebpHeader *header) {
    if (size < kVp8HeaderBytes || (p[0] & 1) != 0 || p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A)
        return false;
    const int width = static_cast<int>(VLoadLe16(p + 6) & 0x3FFF);
    const int height = static_cast<int>(VLoadLe16(p + 8) & 0x3FFF);
    if (width == 0 || height == 0)
        return false;
    header->kind = kVWebpKindLossy;
    header->width = width;
    header->height = height;
    return true;
}

// ReadLosslessHeader reads the signature and the sizes, alpha hint and version (which must be 0).
bool ReadLosslessHeader(const uint8_t *p, uint32_t size, VWebpHeader *header) {
    if (size < kVp8lHeaderBytes || p[0] != 0x2F)
        return false;
    const uint32_t value = VLoadLe32(p + 1);
    if (value >= (1u << 29))
        return false;
    header->kind = kVWebpKindLossless;
    header->width = static_cast<int32_t>((value & 0x3FFF) + 1);
    header->height = static_cast<int32_t>(((value >> 14) & 0x3FFF) + 1);
    header->hasAlpha = ((value >> 28) & 1) != 0;
    return true;
}

} // namespace

bool VWebpProbe(const uint8_t *bytes, int length) {
    return bytes != nullptr && length >= kRiffHeaderBytes && int64_t{length} <= kVImageMaxInputBytes &&
           VRiffIsRiff(bytes, length) && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

bool VWebpReadHeader(const uint8_t *bytes, int length, VWebpHeader *header) {
    if (!EntryChecksHold(bytes, length, header))
        return false;
    std::memset(header, 0, sizeof(*header));
    // The first of "VP8X", "VP8 " and "VP8L" found decides; the others are not consulted.
    VRiffChunk chunk;
    if (VRiffFindChunk(bytes, length, "VP8X", &chunk))
        return ReadExtendedHeader(bytes + chunk.dataOffset, chunk.size, header);
    if (VRiffFindChunk(bytes, length, "VP8 ", &chunk))
        return ReadLossyHeader(bytes + chunk.dataOffset, chunk.size, header);
    if (VRiffFindChunk(bytes, length, "VP8L", &chunk))
        return ReadLosslessHeader(bytes + chunk.dataOffset, chunk.size, header);
    return false;
}

bool VWebpReadAnimation(const uint8_t *bytes, int length, VWebpAnimation *animation, VWebpFrame *frames,
                        int capacity) {
    if (!EntryChecksHold(bytes, length, animation))
        return false;
    std::memset(animation, 0, sizeof(*animation));
    VRiffChunk chunk;
    if (VRiffFindChunk(bytes, length, "VP8X", &chunk) && chunk.size >= kVp8xBytes) {
        animation->canvasWidth = static_cast<int32_t>(VLoadLe24(bytes + chunk.dataOffset + 4) + 1);
        animation->canvasHeight = static_cast<int32_t>(VLoadLe24(bytes + chunk.dataOffset + 7) + 1);
    }
    if (length < kAnimationMinFile)
        return false;
    if (frames == nullptr || capacity < 0)
        capacity = 0;
    capacity = capacity < kVWebpMaxFrames ? capacity : kVWebpMaxFrames;
    bool sawAnim = false;
    int offset = kRiffHeaderBytes;
    while (VRiffReadChunkAt(bytes, length, offset, &chunk)) {
        if (TagIs(chunk, "ANIM") && chunk.size >= kAnimBytes) {
            animation->background = VLoadLe32(bytes + chunk.dataOffset);
            animation->loopCount = static_cast<int32_t>(VLoadLe16(bytes + chunk.dataOffset + 4));
            sawAnim = true;
        } else if (TagIs(chunk, "ANMF") && chunk.size >= kAnmfHeaderBytes) {
            const VWebpFrame frame = ReadFrame(bytes, length, chunk);
            if (animation->frameCount < capacity)
                frames[animation->frameCount] = frame;
            if (animation->frameCount < INT32_MAX)
                ++animation->frameCount;
        }
        if (chunk.nextOffset <= offset || length - chunk.nextOffset < kChunkHeaderBytes)
            break;
        offset = chunk.nextOffset;
    }
    if (!sawAnim)
        std::memset(animation, 0, sizeof(*animation));
    return sawAnim;
}

bool VWebpDecodeFrame(const uint8_t *bytes, int length, const VWebpFrame &frame, VBuffer *pixels, int *width,
                      int *height) {
    if (bytes == nullptr || length < kRiffHeaderBytes || int64_t{length} > kVImageMaxInputBytes ||
        !PayloadInside(length, frame.imageOffset, frame.imageSize))
        return false;
    const uint8_t *image = bytes + frame.imageOffset;
    if (frame.imageKind == kVWebpKindLossless)
        return VVp8lDecode(image, frame.imageSize, pixels, width, height);
    if (frame.imageKind != kVWebpKindLossy)
        return false;
    int w = 0, h = 0;
    if (!VVp8Decode(image, frame.imageSize, pixels, &w, &h))
        return false;
    // Unlike a still image, a frame whose "ALPH" is empty or does not decode fails.
    if (frame.hasAlpha && (!PayloadInside(length, frame.alphaOffset, frame.alphaSize) ||
                           !VWebpDecodeAlpha(bytes + frame.alphaOffset, frame.alphaSize, w, h, pixels->Data()))) {
        *pixels = VBuffer();
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

void VWebpBlendPixel(const uint8_t *source, uint8_t *canvas) {
    const uint32_t alpha = source[3];
    if (alpha == 0)
        return;
    if (alpha == 255) {
        std::memcpy(canvas, source, 3);
        canvas[3] = 255;
        return;
    }
    const uint32_t v = canvas[3] * (255 - alpha);
    const uint32_t w = alpha * 255 + v;
    for (int c = 0; c < 3; ++c)
        canvas[c] = static_cast<uint8_t>((source[c] * alpha * 255 + canvas[c] * v + w / 2) / w);
    canvas[3] = static_cast<uint8_t>((w + 127) / 255);
}

VWebpFile::VWebpFile() {
    std::memset(&m_header, 0, sizeof(m_header));
}

VWebpFile::~VWebpFile() = default;

void VWebpFile::Reset() {
    std::memset(&m_header, 0, sizeof(m_header));
    m_file.Release();
    m_loaded = false;
    ClearError();
}

bool VWebpFile::Fail(int32_t code, const char *message) {
    Reset();
    SetError(code, message);
    return false;
}

bool VWebpFile::Parse(const uint8_t *bytes, int length) {
    // |bytes| may be the file this object holds (as Serialize hands it out); keep it alive until the call ends.
    const VBuffer previous = m_file;
    Reset();
    if (bytes == nullptr || length < kRiffHeaderBytes || int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorNotThisFormat, "not WebP (invalid buffer size or NULL)");
    if (!VWebpProbe(bytes, length))
        return Fail(kVImageErrorNotThisFormat, "not WebP (RIFF + WEBP magic mismatch)");
    VWebpHeader header;
    if (!VWebpReadHeader(bytes, length, &header))
        return Fail(kVImageErrorCorrupt, "WebP sub-chunk header parse failed");
    m_file = VBuffer(bytes, length);
    if (m_file.GetSize() != length)
        return Fail(kVImageErrorOutOfMemory, "WebP raw buffer OOM");
    m_header = header;
    m_loaded = true;
    return true;
}

VBuffer VWebpFile::Serialize() {
    return RetainedBytes(m_file);
}

VVariantMap *VWebpFile::Info() {
    auto *map = new VVariantMap(9);
    if (map == nullptr)
        return nullptr;
    map->SetUInt32(1, static_cast<uint32_t>(m_header.width));
    map->SetUInt32(2, static_cast<uint32_t>(m_header.height));
    map->SetUInt8(3, m_header.kind);
    map->SetUInt8(4, m_header.hasAlpha ? 1 : 0);
    map->SetUInt8(5, m_header.animation ? 1 : 0);
    map->SetUInt8(6, m_header.icc ? 1 : 0);
    map->SetUInt8(7, m_header.exif ? 1 : 0);
    map->SetUInt8(8, m_header.xmp ? 1 : 0);
    map->SetBuffer(9, m_file);
    return map;
}

// DecodeStill decodes a top-level "VP8L" (first) or "VP8 " picture; |found| tells whether either was there.
bool VWebpFile::DecodeStill(const uint8_t *bytes, int length, VBuffer *pixels, int *width, int *height,
                            bool *found) {
    VRiffChunk chunk;
    *found = true;
    if (VRiffFindChunk(bytes, length, "VP8L", &chunk))
        return chunk.size >= kVp8lHeaderBytes &&
               VVp8lDecode(bytes + chunk.dataOffset, static_cast<int>(chunk.size), pixels, width, height);
    if (!VRiffFindChunk(bytes, length, "VP8 ", &chunk)) {
        *found = false;
        return false;
    }
    int w = 0, h = 0;
    if (chunk.size < kVp8MinDecodeBytes ||
        !VVp8Decode(bytes + chunk.dataOffset, static_cast<int>(chunk.size), pixels, &w, &h))
        return false;
    // An "ALPH" chunk gives the alpha even without a "VP8X" announcing it; an empty one is ignored.
    if (VRiffFindChunk(bytes, length, "ALPH", &chunk) && chunk.size > 0 &&
        !VWebpDecodeAlpha(bytes + chunk.dataOffset, static_cast<int>(chunk.size), w, h, pixels->Data()))
        return false;
    *width = w;
    *height = h;
    return true;
}

bool VWebpFile::DecodeAnimation(const uint8_t *bytes, int length, VBuffer *pixels, int *width, int *height) {
    VWebpAnimation animation;
    VWebpFrame frame;
    if (!VWebpReadAnimation(bytes, length, &animation, &frame, 1) || animation.frameCount < 1)
        return false;
    VBuffer framePixels;
    int frameWidth = 0, frameHeight = 0;
    if (!VWebpDecodeFrame(bytes, length, frame, &framePixels, &frameWidth, &frameHeight))
        return false;
    if (!CanvasFits(animation.canvasWidth, animation.canvasHeight))
        return false;
    if (!frame.blend && frame.x == 0 && frame.y == 0 && frameWidth == animation.canvasWidth &&
        frameHeight == animation.canvasHeight) {
        *pixels = framePixels;
        *width = frameWidth;
        *height = frameHeight;
        return true;
    }
    if (!Compose(animation, frame, framePixels, frameWidth, frameHeight, pixels))
        return false;
    *width = animation.canvasWidth;
    *height = animation.canvasHeight;
    return true;
}

bool VWebpFile::DecodeRgba(VBuffer *pixels, int *width, int *height) {
    const int length = m_file.GetSize();
    if (!m_loaded || length < kRiffHeaderBytes || int64_t{length} > kVImageMaxInputBytes)
        return false;
    const uint8_t *bytes = m_file.Data();
    if (!m_header.animation) {
        bool found = false;
        const bool decoded = DecodeStill(bytes, length, pixels, width, height, &found);
        if (found)
            return decoded;
    }
    return DecodeAnimation(bytes, length, pixels, width, height);
}
