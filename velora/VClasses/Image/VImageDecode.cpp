// The decode entry: length and argument checks, format detection from the leading bytes, the hint table, the
// result check, and the dispatch to one road per format. The roads with several steps (the GIF first frame,
// TIFF with its fallbacks, the icon entry choice) live in VImageDecodeRoads.cpp.
//
// Each road builds its format object as a local object and calls it directly. Where a colour hook follows, the
// object that produced the pixels has let go of them first, so the hook writes into a block the result holds
// alone; the hook runs only after the result passed VCheckDecodedImage and never fails the call.
#include "velora/VClasses/Image/VImageDecode.h"

#include <climits>
#include <cstring>
#include <utility>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VAvifFile.h"
#include "velora/VClasses/Image/VBmpFile.h"
#include "velora/VClasses/Image/VColorHooks.h"
#include "velora/VClasses/Image/VIccProfile.h"
#include "velora/VClasses/Image/VImageDecodeInternal.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VJpegFile.h"
#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VPsd.h"
#include "velora/VClasses/Image/VQoiFile.h"
#include "velora/VClasses/Image/VRiff.h"
#include "velora/VClasses/Image/VSvgRender.h"
#include "velora/VClasses/Image/VTgaFile.h"
#include "velora/VClasses/Image/VWebpFile.h"

namespace {

// The smallest input any road accepts: every signature test reads at least four bytes.
constexpr int64_t kMinInputBytes = 4;
// A PNG signature is only taken when the whole 8-byte signature could be there.
constexpr int32_t kPngMinBytes = 8;
constexpr int32_t kGifMinBytes = 6;
constexpr int32_t kWebpMinBytes = 12;
// An icon directory with one entry: the 6-byte header and a 16-byte entry.
constexpr int32_t kIcoMinBytes = 22;
constexpr int32_t kIcoHeaderBytes = 6;
constexpr int32_t kIcoEntryBytes = 16;
constexpr uint32_t kBitmapHeaderMinBytes = 40;
// "<svg" is looked for in the first 1 KiB of inputs of at least 15 bytes (the shortest useful document).
constexpr int32_t kSvgMinBytes = 15;
constexpr int32_t kSvgScanBytes = 1024;
// The WebP ICC step reads a RIFF header and one chunk header; profiles outside these sizes are ignored.
constexpr int32_t kWebpIccMinFileBytes = 20;
constexpr uint8_t kJpegSof2 = 0xC2;

// kHintFormats maps a lower-cased file extension to the format it names; consulted only when no signature
// matched. Camera-raw extensions are VIsCameraRawExtension's.
struct HintFormat {
    const char *extension;
    VImageFormat format;
};
constexpr HintFormat kHintFormats[] = {
    {".tga", kVImageFormatTga},  {".ico", kVImageFormatIco}, {".cur", kVImageFormatIco},
    {".psd", kVImageFormatPsd},  {".psb", kVImageFormatPsd}, {".svg", kVImageFormatSvg},
    {".avif", kVImageFormatAvif},
};
constexpr const char *kCameraRawExtensions[] = {".nef", ".cr2", ".dng", ".arw", ".orf", ".rw2"};

bool BeginsWith(const uint8_t *bytes, const char *text, int count) {
    return std::memcmp(bytes, text, static_cast<size_t>(count)) == 0;
}

// HintIs compares the whole hint, ASCII letters lower-cased, with the lower-case |extension|. The hint's own
// length counts, so a NUL inside it never shortens the comparison.
bool HintIs(const VStringA &hint, const char *extension) {
    const size_t length = std::strlen(extension);
    return static_cast<size_t>(hint.GetLength()) == length && VAsciiEqualNoCase(hint.CStr(), extension, length);
}

VImageFormat FormatFromHint(const VStringA &hint) {
    if (hint.IsEmpty())
        return kVImageFormatUnknown;
    for (const HintFormat &entry : kHintFormats) {
        if (HintIs(hint, entry.extension))
            return entry.format;
    }
    return VIsCameraRawExtension(hint) ? kVImageFormatTiff : kVImageFormatUnknown;
}

// LooksLikeIcon is the icon and cursor test: a directory that fits the data, and a first image inside the
// data, after the directory, that begins as a PNG or with a bitmap header size it can hold.
bool LooksLikeIcon(const uint8_t *bytes, int32_t length) {
    if (length < kIcoMinBytes || bytes[0] != 0 || bytes[1] != 0)
        return false;
    const uint16_t type = VLoadLe16(bytes + 2);
    const uint16_t count = VLoadLe16(bytes + 4);
    const int64_t directoryEnd = kIcoHeaderBytes + int64_t{kIcoEntryBytes} * count;
    if ((type != 1 && type != 2) || count < 1 || length < directoryEnd)
        return false;
    const uint32_t size = VLoadLe32(bytes + 14);
    const uint32_t offset = VLoadLe32(bytes + 18);
    if (offset < directoryEnd || int64_t{offset} + size > length)
        return false;
    const uint8_t *image = bytes + offset;
    if (size >= kPngMinBytes && BeginsWith(image, "\x89PNG", 4))
        return true;
    if (size < kBitmapHeaderMinBytes)
        return false;
    const uint32_t headerSize = VLoadLe32(image);
    return headerSize >= kBitmapHeaderMinBytes && headerSize <= size;
}

// HasSvgTag looks for "<svg", letters in either case, starting in the first 1 KiB.
bool HasSvgTag(const uint8_t *bytes, int32_t length) {
    const int32_t starts = length < kSvgScanBytes ? length : kSvgScanBytes;
    for (int32_t i = 0; i < starts && i + 4 <= length; ++i) {
        if (bytes[i] == '<' && VAsciiEqualNoCase(reinterpret_cast<const char *>(bytes + i + 1), "svg", 3))
            return true;
    }
    return false;
}

bool DecodeBmp(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VBmpFile bmp;
    if (!bmp.Parse(bytes, length))
        return false;
    const int64_t height = bmp.Height() < 0 ? -int64_t{bmp.Height()} : int64_t{bmp.Height()};
    return VDecodeStore(bmp.DecodeRgba(), bmp.Width(), height, out);
}

bool DecodePng(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VPngFile png;
    VBuffer rgba;
    if (!png.Parse(bytes, length) || !png.DecodeRgba(rgba))
        return false;
    // An 8-bit RGBA picture shares its block with the reader's unfiltered image; the reader lets go of it so
    // that the colour step below writes into a block the result holds alone. The chunks stay for the hook.
    png.ReleaseImage();
    if (!VDecodeStore(std::move(rgba), png.Width(), png.Height(), out))
        return false;
    VApplyPngColorProfile(png, out.pixels->Data(), *out.width, *out.height);
    return true;
}

bool DecodeQoi(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VQoiFile qoi;
    if (!qoi.Parse(bytes, length))
        return false;
    const int64_t width = qoi.Width();
    const int64_t height = qoi.Height();
    // The size is judged before anything is allocated for it.
    if (width <= 0 || height <= 0 || width * height > VImagePixelLimit(kVImageMaxPixels) ||
        4 * width * height > kVImageMaxOutputBytes)
        return false;
    // The reader holds the picture as R, G, B, A rows already; a fresh copy of it is the result.
    const VBuffer &held = qoi.Pixels();
    if (held.GetSize() != 4 * width * height)
        return false;
    VBuffer rgba(held.Data(), held.GetSize());
    return VDecodeStore(std::move(rgba), width, height, out);
}

bool DecodeTga(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VTgaFile tga;
    if (!tga.Parse(bytes, length))
        return false;
    return VDecodeStore(tga.DecodeRgba(), tga.Header().width, tga.Header().height, out);
}

// ApplyWebpIcc converts the pixels with the file's top-level "ICCP" profile when it has a usable one.
void ApplyWebpIcc(const uint8_t *bytes, int32_t length, uint8_t *pixels, int32_t width, int32_t height) {
    if (length < kWebpIccMinFileBytes || int64_t{width} * height > INT32_MAX || pixels == nullptr)
        return;
    VRiffChunk chunk;
    if (!VRiffFindChunk(bytes, length, "ICCP", &chunk) || chunk.dataOffset < 0 ||
        chunk.size < static_cast<uint32_t>(kVIccMinEmbeddedProfile) ||
        chunk.size > static_cast<uint32_t>(kVIccMaxEmbeddedProfile) || int64_t{chunk.dataOffset} + chunk.size > length)
        return;
    VIccApplyProfile(bytes + chunk.dataOffset, static_cast<int>(chunk.size), pixels, width * height);
}

bool DecodeWebp(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VBuffer rgba;
    int width = 0, height = 0;
    {
        VWebpFile webp;
        if (!webp.Parse(bytes, length) || !webp.DecodeRgba(&rgba, &width, &height))
            return false;
    }
    if (!VDecodeStore(std::move(rgba), width, height, out))
        return false;
    ApplyWebpIcc(bytes, length, out.pixels->Data(), width, height);
    return true;
}

bool DecodePsd(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VBuffer rgba;
    int width = 0, height = 0;
    if (!VDecodePsd(bytes, length, &width, &height, &rgba) || !VDecodeStore(std::move(rgba), width, height, out))
        return false;
    VApplyPsdColorProfile(bytes, length, out.pixels->Data(), width, height);
    return true;
}

// DecodeAvif: the reader handles colour itself (its embedded profile), so the check is the last step.
bool DecodeAvif(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VBuffer rgba;
    int width = 0, height = 0;
    VAvifFile avif;
    return avif.Parse(bytes, length) && avif.DecodeRgba(&rgba, &width, &height) &&
           VDecodeStore(std::move(rgba), width, height, out);
}

bool DecodeSvg(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VBuffer rgba;
    int32_t width = 0, height = 0;
    return VRenderSvg(bytes, length, &width, &height, &rgba) && VDecodeStore(std::move(rgba), width, height, out);
}

} // namespace

bool VDecodeStore(VBuffer &&rgba, int64_t width, int64_t height, const VDecodeOutputs &out) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return false;
    *out.width = static_cast<int32_t>(width);
    *out.height = static_cast<int32_t>(height);
    *out.pixels = std::move(rgba);
    return VCheckDecodedImage(*out.pixels, *out.width, *out.height);
}

bool VDecodeJpegRoad(const uint8_t *bytes, int32_t length, const VDecodeOutputs &out) {
    VBuffer rgba;
    int64_t width = 0, height = 0;
    {
        VJpegFile jpeg;
        if (!jpeg.Parse(bytes, length) || !jpeg.DecodeRgba(rgba))
            return false;
        if (out.progressive != nullptr)
            *out.progressive = jpeg.FrameMarker() == kJpegSof2;
        width = jpeg.Width();
        height = jpeg.Height();
    }
    if (!VDecodeStore(std::move(rgba), width, height, out))
        return false;
    VApplyJpegColorProfile(bytes, length, out.pixels->Data(), *out.width, *out.height);
    return true;
}

bool VDecodeImage(const uint8_t *bytes, uint64_t length, const VStringA &hint, int32_t *width, int32_t *height,
                  VBuffer *pixels) {
    return VDecodeImageEx(bytes, length, hint, width, height, pixels, nullptr);
}

bool VDecodeImageEx(const uint8_t *bytes, uint64_t length, const VStringA &hint, int32_t *width, int32_t *height,
                    VBuffer *pixels, bool *progressive) {
    if (progressive != nullptr)
        *progressive = false;
    // The whole 64-bit length is judged before it is narrowed: 4 GiB + 100 bytes must not pass as 100.
    if (bytes == nullptr || length < uint64_t{kMinInputBytes} || length > uint64_t{kVImageMaxInputBytes} ||
        width == nullptr || height == nullptr || pixels == nullptr)
        return false;
    const int32_t count = static_cast<int32_t>(length);
    VImageFormat format = VDetectImageFormat(bytes, count);
    if (format == kVImageFormatUnknown)
        format = FormatFromHint(hint);
    if (format == kVImageFormatUnknown)
        return false;
    return VDecodeImageAs(format, bytes, count, width, height, pixels, progressive);
}

bool VDecodeImageAs(int32_t format, const uint8_t *bytes, int32_t length, int32_t *width, int32_t *height,
                    VBuffer *pixels, bool *progressive) {
    if (bytes == nullptr || length <= 0 || length > kVImageMaxInputBytes || width == nullptr || height == nullptr ||
        pixels == nullptr)
        return false;
    const VDecodeOutputs out = {width, height, pixels, progressive};
    switch (format) {
    case kVImageFormatBmp:
        return DecodeBmp(bytes, length, out);
    case kVImageFormatJpeg:
        return VDecodeJpegRoad(bytes, length, out);
    case kVImageFormatPng:
        return DecodePng(bytes, length, out);
    case kVImageFormatGif:
        return VDecodeGifRoad(bytes, length, out);
    case kVImageFormatQoi:
        return DecodeQoi(bytes, length, out);
    case kVImageFormatTga:
        return DecodeTga(bytes, length, out);
    case kVImageFormatTiff:
        return VDecodeTiffRoad(bytes, length, out);
    case kVImageFormatWebp:
        return DecodeWebp(bytes, length, out);
    case kVImageFormatIco:
        return VDecodeIcoRoad(bytes, length, out);
    case kVImageFormatPsd:
        return DecodePsd(bytes, length, out);
    case kVImageFormatSvg:
        return DecodeSvg(bytes, length, out);
    case kVImageFormatAvif:
        return DecodeAvif(bytes, length, out);
    default:
        return false;
    }
}

VImageFormat VDetectImageFormat(const uint8_t *bytes, int32_t length) {
    if (bytes == nullptr || length < kMinInputBytes || length > kVImageMaxInputBytes)
        return kVImageFormatUnknown;
    if (BeginsWith(bytes, "BM", 2))
        return kVImageFormatBmp;
    if (BeginsWith(bytes, "\xFF\xD8\xFF", 3))
        return kVImageFormatJpeg;
    if (length >= kPngMinBytes && BeginsWith(bytes, "\x89PNG", 4))
        return kVImageFormatPng;
    if (length >= kGifMinBytes && BeginsWith(bytes, "GIF8", 4))
        return kVImageFormatGif;
    if (BeginsWith(bytes, "qoif", 4))
        return kVImageFormatQoi;
    if (length >= kWebpMinBytes && BeginsWith(bytes, "RIFF", 4) && BeginsWith(bytes + 8, "WEBP", 4))
        return kVImageFormatWebp;
    if (BeginsWith(bytes, "II*\0", 4) || BeginsWith(bytes, "MM\0*", 4))
        return kVImageFormatTiff;
    if (VIsPsd(bytes, length))
        return kVImageFormatPsd;
    if (VIsAvif(bytes, length))
        return kVImageFormatAvif;
    if (LooksLikeIcon(bytes, length))
        return kVImageFormatIco;
    if (length >= kSvgMinBytes && HasSvgTag(bytes, length))
        return kVImageFormatSvg;
    return kVImageFormatUnknown;
}

bool VIsCameraRawExtension(const VStringA &hint) {
    for (const char *extension : kCameraRawExtensions) {
        if (HintIs(hint, extension))
            return true;
    }
    return false;
}

bool VCheckDecodedImage(const VBuffer &pixels, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || pixels.IsNull())
        return false;
    const int64_t count = int64_t{width} * height;
    if (count > VImagePixelLimit(kVImageMaxPixels) || 4 * count > kVImageMaxOutputBytes)
        return false;
    return pixels.GetSize() >= 4 * count;
}
