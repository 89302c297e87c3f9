// The colour hooks of the JPEG, PNG, PSD and TIFF containers: each walks its container just far enough to find
// the colour description and hands it to the engine.
#include "velora/VClasses/Image/VColorHooks.h"

#include <cstring>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Content/VInflate.h"
#include "velora/VClasses/Image/VExifReader.h"
#include "velora/VClasses/Image/VIccProfile.h"
#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VTiffFile.h"

namespace {

constexpr int kJpegHookMinLength = 20;
constexpr int kPsdHookMinLength = 34;
constexpr int kTiffHookMinLength = 16;
constexpr int64_t kMaxHookPixels = 0x7FFFFFFF;
// An APP2 ICC segment: length (2), "ICC_PROFILE\0" (12), sequence number and count (1 each), then the data.
constexpr int kIccSegmentHeader = 16;
constexpr int kMaxIccSegments = 255;
constexpr uint16_t kPsdIccResource = 0x040F;
// A PNG iCCP profile name is 1 to 79 bytes, so its terminating zero lies within the first 81 bytes.
constexpr int kPngMaxNameWithZero = 81;
constexpr uint8_t kCicpDisplayP3 = 12;

int PixelCount(const uint8_t *pixels, int width, int height) {
    if (pixels == nullptr || width <= 0 || height <= 0 || int64_t{width} * height > kMaxHookPixels)
        return 0;
    return width * height;
}

bool ProfileSizeAccepted(int64_t size) {
    return size >= kVIccMinEmbeddedProfile && size <= kVIccMaxEmbeddedProfile;
}

// IccSegment is one usable APP2 ICC segment: where its data lies and its place in the sequence.
struct IccSegment {
    int64_t data;
    int64_t size;
    int sequence;
    int count;
};

bool IsIccSegment(const uint8_t *file, int64_t at, int64_t segmentLength) {
    static const char kIccProfile[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    return segmentLength > kIccSegmentHeader && std::memcmp(file + at + 4, kIccProfile, 12) == 0;
}

// WalkIccSegments calls |visit| for each usable ICC segment before the first start of scan, in file order.
// The walk stops at a byte that is not a marker, at EOI or SOS, at a segment that does not fit, and when
// fewer than 4 bytes follow a segment.
template <typename Visit>
void WalkIccSegments(const uint8_t *file, int length, Visit visit) {
    int64_t pos = 2;
    while (pos + 1 < length && file[pos] == 0xFF) {
        while (pos + 1 < length && file[pos + 1] == 0xFF)
            ++pos;
        if (pos + 1 >= length)
            return;
        const uint8_t marker = file[pos + 1];
        if (marker == 0xD9 || marker == 0xDA)
            return;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > length)
            return;
        const int64_t segment = VLoadBe16(file + pos + 2);
        if (segment < 2 || pos + 2 + segment > length)
            return;
        if (marker == 0xE2 && IsIccSegment(file, pos, segment)) {
            const int sequence = file[pos + 16], count = file[pos + 17];
            if (sequence != 0 && count != 0 && sequence <= count)
                visit(IccSegment{pos + 2 + kIccSegmentHeader, segment - kIccSegmentHeader, sequence, count});
        }
        pos += 2 + segment;
        if (length - pos < 4)
            return;
    }
}

// JoinIccSegments joins the segments numbered 1 to |count| that carry that count, each the first of its
// number; empty when one is missing or the total is outside 128 bytes to 16 MiB.
VBuffer JoinIccSegments(const uint8_t *file, int length, int count) {
    IccSegment parts[kMaxIccSegments + 1];
    bool found[kMaxIccSegments + 1] = {};
    WalkIccSegments(file, length, [&](const IccSegment &s) {
        if (s.count == count && !found[s.sequence]) {
            found[s.sequence] = true;
            parts[s.sequence] = s;
        }
    });
    int64_t total = 0;
    for (int k = 1; k <= count; ++k) {
        if (!found[k])
            return VBuffer();
        total += parts[k].size;
    }
    if (!ProfileSizeAccepted(total))
        return VBuffer();
    VBuffer joined(static_cast<int>(total), false);
    if (joined.GetSize() != total)
        return VBuffer();
    int64_t at = 0;
    for (int k = 1; k <= count; ++k) {
        std::memcpy(joined.Data() + at, file + parts[k].data, static_cast<size_t>(parts[k].size));
        at += parts[k].size;
    }
    return joined;
}

void ApplyExifColorSpace(const uint8_t *file, int length, uint8_t *pixels, int count) {
    VExifReader exif;
    if (exif.ParseJpegApp1(file, length) && exif.ColorSpace() == 2)
        VIccApplyPreset(kVIccAdobeRgb1998, pixels, count);
}

// ApplyPngIccp applies an iCCP chunk; false when the chunk gives no profile of at least 128 bytes, so that
// the other colour chunks are consulted.
bool ApplyPngIccp(const VBuffer &chunk, uint8_t *pixels, int count) {
    const int size = chunk.GetSize();
    if (size <= 3)
        return false;
    const uint8_t *data = chunk.Data();
    const void *zero = std::memchr(data, 0, static_cast<size_t>(size < kPngMaxNameWithZero ? size : kPngMaxNameWithZero));
    if (zero == nullptr)
        return false;
    const int method = static_cast<int>(static_cast<const uint8_t *>(zero) - data) + 1;
    if (method + 1 >= size || data[method] != 0)
        return false;
    const VBuffer profile = VZlibInflateBytes(data + method + 1, size - method - 1, kVIccMaxEmbeddedProfile);
    if (profile.GetSize() < kVIccMinEmbeddedProfile)
        return false;
    VIccApplyProfile(profile.Data(), profile.GetSize(), pixels, count);
    return true;
}

bool IsDisplayP3Cicp(const VPngChunk *chunk) {
    if (chunk == nullptr || chunk->data.GetSize() <= 3)
        return false;
    const uint8_t transfer = chunk->data.Data()[1];
    return chunk->data.Data()[0] == kCicpDisplayP3 && (transfer == 1 || transfer == 6 || transfer == 13);
}

// PngExponent gives gAMA's decoding exponent, or 0 (the sRGB curve) without gAMA, for values outside 10,000
// to 1,000,000, and for values near 1/2.2 (44,500 to 46,500), which mean sRGB's curve in practice.
float PngExponent(const VPngChunk *gama) {
    if (gama == nullptr || gama->data.GetSize() <= 3)
        return 0.0f;
    const uint32_t g = VLoadBe32(gama->data.Data());
    if (g < 10000 || g > 1000000 || (g >= 44500 && g <= 46500))
        return 0.0f;
    return 100000.0f / static_cast<float>(g);
}

} // namespace

void VApplyJpegColorProfile(const uint8_t *file, int length, uint8_t *pixels, int width, int height) {
    const int count = PixelCount(pixels, width, height);
    if (count == 0 || file == nullptr || length < kJpegHookMinLength)
        return;
    IccSegment first{0, 0, 0, 0};
    WalkIccSegments(file, length, [&](const IccSegment &s) {
        if (first.count == 0)
            first = s;
    });
    if (first.count == 1) {
        VIccApplyProfile(file + first.data, static_cast<int>(first.size), pixels, count);
        return;
    }
    if (first.count > 1) {
        const VBuffer joined = JoinIccSegments(file, length, first.count);
        if (!joined.IsNull()) {
            VIccApplyProfile(joined.Data(), joined.GetSize(), pixels, count);
            return;
        }
    }
    ApplyExifColorSpace(file, length, pixels, count);
}

void VApplyPngColorProfile(const VPngFile &png, uint8_t *pixels, int width, int height) {
    const int count = PixelCount(pixels, width, height);
    if (count == 0)
        return;
    const VPngChunk *iccp = png.FindChunk("iCCP");
    if (iccp != nullptr && ApplyPngIccp(iccp->data, pixels, count))
        return;
    if (IsDisplayP3Cicp(png.FindChunk("cICP"))) {
        VIccApplyDisplayP3(pixels, count);
        return;
    }
    if (png.FindChunk("sRGB") != nullptr)
        return;
    const VPngChunk *chrm = png.FindChunk("cHRM");
    if (chrm == nullptr || chrm->data.GetSize() < 32)
        return;
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = static_cast<float>(VLoadBe32(chrm->data.Data() + 4 * i)) / 100000.0f;
    VIccApplyPrimaries(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], PngExponent(png.FindChunk("gAMA")), pixels,
                       count);
}

void VApplyPsdColorProfile(const uint8_t *file, int length, uint8_t *pixels, int width, int height) {
    const int count = PixelCount(pixels, width, height);
    if (count == 0 || file == nullptr || length < kPsdHookMinLength || std::memcmp(file, "8BPS", 4) != 0)
        return;
    const int64_t modeLength = VLoadBe32(file + 26);
    if (30 + modeLength + 4 > length)
        return;
    const int64_t resourcesLength = VLoadBe32(file + 30 + modeLength);
    int64_t pos = 34 + modeLength;
    const int64_t end = pos + resourcesLength < length ? pos + resourcesLength : length;
    while (end - pos >= 12) {
        if (std::memcmp(file + pos, "8BIM", 4) != 0)
            return;
        const uint16_t id = VLoadBe16(file + pos + 4);
        const int64_t nameBytes = (1 + int64_t{file[pos + 6]} + 1) & ~int64_t{1};
        const int64_t sizeAt = pos + 6 + nameBytes;
        if (sizeAt + 4 > end)
            return;
        const int64_t size = VLoadBe32(file + sizeAt);
        if (sizeAt + 4 + size > end)
            return;
        if (id == kPsdIccResource && ProfileSizeAccepted(size)) {
            VIccApplyProfile(file + sizeAt + 4, static_cast<int>(size), pixels, count);
            return;
        }
        pos = sizeAt + 4 + size + (size & 1);
    }
}

void VApplyTiffColorProfile(const uint8_t *file, int length, uint8_t *pixels, int width, int height) {
    const int count = PixelCount(pixels, width, height);
    if (count == 0 || file == nullptr || length < kTiffHookMinLength)
        return;
    VTiffHeader header;
    if (!VTiffReadHeader(file, length, &header))
        return;
    VTiffEntry entries[kVExifMaxIfd0Entries];
    const int offset = header.firstIfd > 0x7FFFFFFF ? -1 : static_cast<int>(header.firstIfd);
    const int n = VTiffReadIfd(file, length, offset, header.bigEndian, entries, kVExifMaxIfd0Entries, nullptr);
    for (int i = 0; i < n; ++i) {
        const VTiffEntry &e = entries[i];
        if (e.tag != kVTiffIccProfile || !ProfileSizeAccepted(e.count) || int64_t{e.value} + e.count > length)
            continue;
        VIccApplyProfile(file + e.value, static_cast<int>(e.count), pixels, count);
        return;
    }
}
