// The decode entry's roads that take several steps: a GIF's first frame placed on its logical screen, a TIFF
// file with its two fallbacks (the largest embedded JPEG, then the camera-raw decoder), and the choice among
// the entries of an icon or cursor.
#include <cstring>
#include <utility>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VCameraRaw.h"
#include "velora/VClasses/Image/VColorHooks.h"
#include "velora/VClasses/Image/VExifReader.h"
#include "velora/VClasses/Image/VGifFile.h"
#include "velora/VClasses/Image/VIcoFile.h"
#include "velora/VClasses/Image/VImageDecode.h"
#include "velora/VClasses/Image/VImageDecodeInternal.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VTiffFile.h"

namespace {

// The icon entry choice believes an entry's own header only up to this side; beyond it the directory's size
// stands.
constexpr int64_t kIconHeaderMaxSide = 4096;
// The smallest PNG entry whose IHDR size can be read: signature, chunk length and type, width and height.
constexpr int kIconPngHeaderBytes = 24;
constexpr uint32_t kIconBitmapHeaderMinBytes = 40;
// An icon directory holds at most 256 entries (the reader refuses more).
constexpr int kIconMaxEntries = 256;

// PictureFits tells whether a picture of |width| x |height| is within the pixel and byte bounds.
bool PictureFits(int64_t width, int64_t height) {
    return width * height <= VImagePixelLimit(kVImageMaxPixels) && 4 * width * height <= kVImageMaxOutputBytes;
}

// PlaceFrame copies every frame pixel that is not fully transparent to its place on the |screenWidth| wide
// canvas; pixels that fall outside the canvas are dropped.
void PlaceFrame(const uint8_t *frame, int left, int top, int width, int height, uint8_t *canvas, int screenWidth,
                int screenHeight) {
    const int columns = left + width <= screenWidth ? width : screenWidth - left;
    for (int row = 0; row < height && top + row < screenHeight; ++row) {
        const uint8_t *source = frame + int64_t{row} * width * 4;
        uint8_t *target = canvas + (int64_t{top + row} * screenWidth + left) * 4;
        for (int column = 0; column < columns; ++column) {
            if (source[column * 4 + 3] != 0)
                std::memcpy(target + column * 4, source + column * 4, 4);
        }
    }
}

// IconEntry is one directory entry's size and score, as the choice judges it.
struct IconEntry {
    bool listed;
    int64_t width;
    int64_t height;
    int64_t score;
};

// ReadPngEntrySize takes an IHDR size of 1 to 4096 per side over the directory's; a PNG entry without a stated
// bit count counts as 32 bits.
void ReadPngEntrySize(const uint8_t *data, IconEntry *entry, uint32_t *bits) {
    if (std::memcmp(data + 12, "IHDR", 4) != 0)
        return;
    const int32_t width = static_cast<int32_t>(VLoadBe32(data + 16));
    const int32_t height = static_cast<int32_t>(VLoadBe32(data + 20));
    if (width > 0 && height > 0 && width <= kIconHeaderMaxSide && height <= kIconHeaderMaxSide) {
        entry->width = width;
        entry->height = height;
    }
    if (*bits == 0)
        *bits = 32;
}

// ReadBitmapEntrySize takes a bitmap header's size (the stored height covers the colour rows and the mask, so
// half of it) of 1 to 4096 per side over the directory's, and its bit count when the directory states none.
void ReadBitmapEntrySize(const uint8_t *data, int size, IconEntry *entry, uint32_t *bits) {
    const uint32_t headerSize = VLoadLe32(data);
    if (headerSize < kIconBitmapHeaderMinBytes || headerSize > static_cast<uint32_t>(size))
        return;
    const int64_t width = static_cast<int32_t>(VLoadLe32(data + 4));
    int64_t height = static_cast<int32_t>(VLoadLe32(data + 8)) / 2;
    height = height < 0 ? -height : height;
    if (width > 0 && height > 0 && width <= kIconHeaderMaxSide && height <= kIconHeaderMaxSide) {
        entry->width = width;
        entry->height = height;
    }
    const uint16_t headerBits = VLoadLe16(data + 14);
    if (*bits == 0 && headerBits != 0)
        *bits = headerBits;
}

// JudgeIconEntry sizes and scores entry |index|: the directory's size and bit count, corrected by the entry's
// own PNG or bitmap header; score = pixels x 256 + bit count.
IconEntry JudgeIconEntry(const VIcoFile &ico, int index) {
    IconEntry entry = {};
    VIcoEntry listed;
    if (!ico.EntryInfo(index, &listed))
        return entry;
    entry.listed = true;
    entry.width = listed.width;
    entry.height = listed.height;
    uint32_t bits = listed.bitCount;
    const VBuffer data = ico.EntryBytes(index);
    const int size = data.GetSize();
    if (size >= kIconPngHeaderBytes && VPngHasSignature(data.Data(), size))
        ReadPngEntrySize(data.Data(), &entry, &bits);
    else if (size >= static_cast<int>(kIconBitmapHeaderMinBytes))
        ReadBitmapEntrySize(data.Data(), size, &entry, &bits);
    entry.score = entry.width * entry.height * 256 + bits;
    return entry;
}

// IconPayloads remembers the payloads tried so far, so that entries sharing one payload decode it at most
// once: a payload that failed is not decoded again, and the last one that decoded is reused.
struct IconPayloads {
    uint32_t failedOffset[kIconMaxEntries];
    uint32_t failedSize[kIconMaxEntries];
    int failedCount;
    uint32_t decodedOffset;
    uint32_t decodedSize;
    VBuffer decoded;
};

bool TryIconEntry(const VIcoFile &ico, int index, const IconEntry &entry, IconPayloads *payloads,
                  const VDecodeOutputs &out) {
    VIcoEntry listed;
    if (!ico.EntryInfo(index, &listed))
        return false;
    for (int i = 0; i < payloads->failedCount; ++i) {
        if (payloads->failedOffset[i] == listed.imageOffset && payloads->failedSize[i] == listed.imageSize)
            return false;
    }
    VBuffer pixels;
    if (!payloads->decoded.IsNull() && payloads->decodedOffset == listed.imageOffset &&
        payloads->decodedSize == listed.imageSize) {
        pixels = payloads->decoded; // shares the bytes
    } else {
        pixels = ico.DecodeEntry(index);
        if (pixels.IsNull()) {
            if (payloads->failedCount < kIconMaxEntries) {
                payloads->failedOffset[payloads->failedCount] = listed.imageOffset;
                payloads->failedSize[payloads->failedCount++] = listed.imageSize;
            }
            return false;
        }
        payloads->decodedOffset = listed.imageOffset;
        payloads->decodedSize = listed.imageSize;
        payloads->decoded = pixels;
    }
    return VDecodeStore(static_cast<VBuffer &&>(pixels), entry.width, entry.height, out);
}

// DecodeTiffImage is the TIFF reader's own road; |decoded| tells whether it produced any pixels at all.
bool DecodeTiffImage(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out, bool *decoded) {
    VBuffer rgba;
    int64_t width = 0, height = 0;
    {
        VTiffFile tiff;
        if (!tiff.Parse(bytes, length))
            return false;
        rgba = tiff.DecodeRgba();
        width = tiff.Width();
        height = tiff.Height();
    }
    *decoded = !rgba.IsNull();
    if (!*decoded || !VDecodeStore(std::move(rgba), width, height, out))
        return false;
    VApplyTiffColorProfile(bytes, length, out.pixels->Data(), *out.width, *out.height);
    return true;
}

} // namespace

bool VDecodeGifRoad(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VGifFile gif;
    if (!gif.Parse(bytes, length))
        return false;
    const int screenWidth = gif.ScreenWidth();
    const int screenHeight = gif.ScreenHeight();
    if (screenWidth == 0 || screenHeight == 0 || !PictureFits(screenWidth, screenHeight))
        return false;
    int left = 0, top = 0, width = 0, height = 0;
    if (!gif.FrameRect(0, &left, &top, &width, &height) || width <= 0 || height <= 0 || width > screenWidth ||
        height > screenHeight || left < 0 || top < 0)
        return false;
    VBuffer frame = gif.DecodeFrame(0);
    if (frame.GetSize() < int64_t{width} * height * 4)
        return false;
    if (left == 0 && top == 0 && width == screenWidth && height == screenHeight)
        return VDecodeStore(std::move(frame), screenWidth, screenHeight, out);
    const int64_t canvasBytes = int64_t{screenWidth} * screenHeight * 4;
    VBuffer canvas(static_cast<int>(canvasBytes));
    if (canvas.GetSize() != canvasBytes)
        return false;
    if (left < screenWidth && top < screenHeight)
        PlaceFrame(frame.Data(), left, top, width, height, canvas.Data(), screenWidth, screenHeight);
    return VDecodeStore(std::move(canvas), screenWidth, screenHeight, out);
}

bool VDecodeTiffRoad(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    bool decoded = false;
    if (DecodeTiffImage(bytes, length, out, &decoded))
        return true;
    // A TIFF picture that decoded but failed its check is final; only a file the reader could not decode
    // falls back.
    if (decoded)
        return false;
    VBuffer preview;
    if (VFindRawPreviewJpeg(bytes, length, &preview) && preview.GetSize() >= 2)
        return VDecodeJpegRoad(preview.Data(), preview.GetSize(), out);
    VBuffer rgba;
    int width = 0, height = 0;
    if (!VDecodeCameraRaw(bytes, length, &width, &height, &rgba) || !VDecodeStore(std::move(rgba), width, height, out))
        return false;
    VApplyTiffColorProfile(bytes, length, out.pixels->Data(), width, height);
    return true;
}

bool VDecodeIcoRoad(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VIcoFile ico;
    if (!ico.Parse(bytes, length) || ico.ImageCount() < 1)
        return false;
    const int count = ico.ImageCount() < kIconMaxEntries ? ico.ImageCount() : kIconMaxEntries;
    IconEntry entries[kIconMaxEntries];
    int winner = -1;
    for (int i = 0; i < count; ++i) {
        entries[i] = JudgeIconEntry(ico, i);
        if (entries[i].listed && (winner < 0 || entries[i].score > entries[winner].score))
            winner = i;
    }
    IconPayloads payloads{};
    if (winner >= 0 && TryIconEntry(ico, winner, entries[winner], &payloads, out))
        return true;
    // The other entries in directory order, each with the size its own header gives (the directory's when it
    // gives none): a decoded entry is only ever described by the size it was decoded at.
    for (int i = 0; i < count; ++i) {
        if (i != winner && entries[i].listed && TryIconEntry(ico, i, entries[i], &payloads, out))
            return true;
    }
    return false;
}
