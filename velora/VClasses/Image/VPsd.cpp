// The composite-image reader of layered documents: header checks, section skipping, PackBits and raw channel
// planes, and the conversion of each colour mode to RGBA8.
#include "velora/VClasses/Image/VPsd.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

constexpr int kHeaderSize = 26;
constexpr int kMinDecodeSize = 30; // the header and the colour-mode length at least
constexpr int kMaxChannels = 56;
constexpr uint32_t kMaxSidePsd = 30000;
constexpr uint32_t kMaxSidePsb = 300000;
// The composite decoder's own bound: 2^26 pixels.
constexpr int64_t kMaxPsdPixels = int64_t{1} << 26;
constexpr int kPaletteBytes = 768; // 256 red, then 256 green, then 256 blue values

enum ColorMode {
    kModeBitmap = 0,
    kModeGrey = 1,
    kModeIndexed = 2,
    kModeRgb = 3,
    kModeCmyk = 4,
    kModeMultichannel = 7,
    kModeDuotone = 8,
    kModeLab = 9,
};

// SkipSection moves |*position| past a section of |lengthBytes|-byte big-endian length plus its data; false
// when the length field or the data runs past |length|.
bool SkipSection(const uint8_t *bytes, int64_t length, int lengthBytes, int64_t *position) {
    if (*position + lengthBytes > length)
        return false;
    const uint64_t size = lengthBytes == 8 ? VLoadBe64(bytes + *position) : VLoadBe32(bytes + *position);
    *position += lengthBytes;
    if (size > static_cast<uint64_t>(length - *position))
        return false;
    *position += static_cast<int64_t>(size);
    return true;
}

// UnpackBitsRow expands one PackBits row of |size| bytes into exactly |rowBytes| bytes at |out|. A packet that
// reads past the compressed bytes or writes past the row fails; bytes after a full row are not read.
bool UnpackBitsRow(const uint8_t *in, int64_t size, uint8_t *out, int64_t rowBytes) {
    int64_t read = 0, written = 0;
    while (written < rowBytes && read < size) {
        const int n = static_cast<int8_t>(in[read++]);
        if (n == -128)
            continue;
        if (n >= 0) {
            const int64_t count = n + 1;
            if (read + count > size || written + count > rowBytes)
                return false;
            std::memcpy(out + written, in + read, static_cast<size_t>(count));
            read += count;
            written += count;
            continue;
        }
        const int64_t count = 1 - n;
        if (read >= size || written + count > rowBytes)
            return false;
        std::memset(out + written, in[read++], static_cast<size_t>(count));
        written += count;
    }
    return written == rowBytes;
}

// StoreRow puts one row of samples into its plane: 8-bit samples as they are, 16-bit ones by their high
// (first) byte.
void StoreRow(const uint8_t *row, int64_t width, int depth, uint8_t *plane) {
    if (depth == 8) {
        std::memcpy(plane, row, static_cast<size_t>(width));
        return;
    }
    for (int64_t x = 0; x < width; ++x)
        plane[x] = row[2 * x];
}

// UsedChannels gives the channels the mode reads (its colour channels and an optional alpha); 0 when the
// file has too few channels for the mode.
int UsedChannels(int mode, int channels) {
    int colour = 1;
    if (mode == kModeRgb)
        colour = 3;
    else if (mode == kModeCmyk)
        colour = 4;
    if (channels < colour)
        return 0;
    return channels > colour ? colour + 1 : colour;
}

uint8_t InkToRgb(uint32_t k, uint32_t c) {
    return static_cast<uint8_t>((k * c + 127) / 255);
}

void ToRgba(int mode, int used, const uint8_t *planes, int64_t pixels, const uint8_t *palette, uint8_t *out) {
    const uint8_t *plane[5] = {};
    for (int c = 0; c < used; ++c)
        plane[c] = planes + c * pixels;
    const uint8_t *p0 = plane[0], *p1 = plane[1], *p2 = plane[2], *p3 = plane[3], *p4 = plane[4];
    for (int64_t i = 0; i < pixels; ++i, out += 4) {
        switch (mode) {
        case kModeIndexed:
            out[0] = palette[p0[i]], out[1] = palette[256 + p0[i]], out[2] = palette[512 + p0[i]], out[3] = 255;
            break;
        case kModeRgb:
            out[0] = p0[i], out[1] = p1[i], out[2] = p2[i], out[3] = used > 3 ? p3[i] : 255;
            break;
        case kModeCmyk:
            // The file stores ink inverted (255 = no ink), so each channel is K x C scaled back to 0..255.
            out[0] = InkToRgb(p3[i], p0[i]), out[1] = InkToRgb(p3[i], p1[i]), out[2] = InkToRgb(p3[i], p2[i]);
            out[3] = used > 4 ? p4[i] : 255;
            break;
        default: // greyscale and duotone
            out[0] = out[1] = out[2] = p0[i];
            out[3] = used > 1 ? p1[i] : 255;
            break;
        }
    }
}

} // namespace

bool VIsPsd(const uint8_t *bytes, int length) {
    if (bytes == nullptr || length <= 5 || int64_t{length} > kVImageMaxInputBytes)
        return false;
    const uint16_t version = VLoadBe16(bytes + 4);
    return std::memcmp(bytes, "8BPS", 4) == 0 && (version == 1 || version == 2);
}

bool VPsdReadHeader(const uint8_t *bytes, int length, VPsdHeader *header) {
    if (!VIsPsd(bytes, length) || length < kHeaderSize)
        return false;
    for (int i = 6; i < 12; ++i)
        if (bytes[i] != 0)
            return false;
    VPsdHeader h;
    h.version = VLoadBe16(bytes + 4);
    h.channels = VLoadBe16(bytes + 12);
    h.height = VLoadBe32(bytes + 14);
    h.width = VLoadBe32(bytes + 18);
    h.depth = VLoadBe16(bytes + 22);
    h.colorMode = VLoadBe16(bytes + 24);
    const uint32_t maxSide = h.version == 1 ? kMaxSidePsd : kMaxSidePsb;
    if (h.channels < 1 || h.channels > kMaxChannels || h.height == 0 || h.width == 0 || h.height > maxSide ||
        h.width > maxSide)
        return false;
    if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32)
        return false;
    if (h.colorMode == 5 || h.colorMode == 6 || h.colorMode >= 10)
        return false;
    if (header != nullptr)
        *header = h;
    return true;
}

bool VDecodePsd(const uint8_t *bytes, int length, int *width, int *height, VBuffer *rgba) {
    VPsdHeader h;
    if (bytes == nullptr || width == nullptr || height == nullptr || rgba == nullptr || length < kMinDecodeSize ||
        !VPsdReadHeader(bytes, length, &h))
        return false;
    const int64_t w = h.width, rows = h.height, pixels = w * rows;
    if ((h.depth != 8 && h.depth != 16) || pixels > VImagePixelLimit(kMaxPsdPixels))
        return false;
    const bool psb = h.version == 2;

    // Colour-mode data (an indexed palette), image resources and layers.
    int64_t position = kHeaderSize;
    const uint32_t colorDataLength = VLoadBe32(bytes + position);
    if (!SkipSection(bytes, length, 4, &position))
        return false;
    const uint8_t *palette = nullptr;
    if (h.colorMode == kModeIndexed && colorDataLength >= kPaletteBytes)
        palette = bytes + kHeaderSize + 4;
    if (!SkipSection(bytes, length, 4, &position) || !SkipSection(bytes, length, psb ? 8 : 4, &position))
        return false;

    // The composite image.
    if (position + 2 > length)
        return false;
    const uint16_t compression = VLoadBe16(bytes + position);
    position += 2;
    if (compression > 1)
        return false;
    const int mode = h.colorMode;
    if (mode != kModeGrey && mode != kModeIndexed && mode != kModeRgb && mode != kModeCmyk && mode != kModeDuotone)
        return false;
    const int used = UsedChannels(mode, h.channels);
    if (used == 0 || (mode == kModeIndexed && palette == nullptr))
        return false;
    const int64_t rowBytes = h.depth == 16 ? 2 * w : w;
    const int64_t planeBytes = used * pixels;
    if (planeBytes >= 0x7FFFFFFF)
        return false;
    VBuffer planes(static_cast<int>(planeBytes), false);
    VBuffer row(static_cast<int>(rowBytes), false);
    if (planes.GetSize() != planeBytes || row.GetSize() != rowBytes)
        return false;
    std::memset(planes.Data(), 255, static_cast<size_t>(planeBytes));

    if (compression == 1) {
        // A table of compressed row sizes, every channel of the file and every row, then the rows in order.
        const int entryBytes = psb ? 4 : 2;
        const int64_t tableBytes = int64_t{h.channels} * rows * entryBytes;
        if (tableBytes > length - position)
            return false;
        const uint8_t *table = bytes + position;
        int64_t data = position + tableBytes;
        for (int64_t channel = 0; channel < h.channels; ++channel) {
            for (int64_t y = 0; y < rows; ++y) {
                const uint8_t *entry = table + (channel * rows + y) * entryBytes;
                const int64_t size = psb ? VLoadBe32(entry) : VLoadBe16(entry);
                if (size > length - data)
                    return false;
                if (channel < used) {
                    if (!UnpackBitsRow(bytes + data, size, row.Data(), rowBytes))
                        return false;
                    StoreRow(row.Data(), w, h.depth, planes.Data() + channel * pixels + y * w);
                }
                data += size;
            }
        }
    } else {
        if (used * rowBytes * rows > length - position)
            return false;
        for (int64_t channel = 0; channel < used; ++channel)
            for (int64_t y = 0; y < rows; ++y)
                StoreRow(bytes + position + (channel * rows + y) * rowBytes, w, h.depth,
                         planes.Data() + channel * pixels + y * w);
    }

    VBuffer out(static_cast<int>(pixels * 4), false);
    if (out.GetSize() != pixels * 4)
        return false;
    ToRgba(mode, used, planes.Data(), pixels, palette, out.Data());
    *width = static_cast<int>(w);
    *height = static_cast<int>(rows);
    *rgba = out;
    return true;
}
