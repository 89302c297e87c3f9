// The camera raw decoder: one pass over the first IFD collects the few tags it needs, the samples are found in
// place (one strip) or gathered (several), scaled to 8 bits by the white level, and demosaiced with integer
// weights 4 (centre), 2 (edges) and 1 (corners) per colour of the 2 x 2 pattern.
#include "velora/VClasses/Image/VCameraRaw.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VTiffFile.h"

namespace {

constexpr int kMinLength = 16;
constexpr int kEntrySize = 12;
constexpr uint32_t kPhotometricCfa = 32803;
constexpr uint32_t kPhotometricLinearRaw = 34892;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
// Colour codes of the pattern; higher codes belong to no channel.
constexpr int kChannels = 3;


struct Reader {
    const uint8_t *bytes;
    int64_t length;
    bool bigEndian;

    uint32_t U16(int64_t at) const { return VLoad16(bytes + at, bigEndian); }
    uint32_t U32(int64_t at) const { return VLoad32(bytes + at, bigEndian); }
    bool Inside(int64_t at, int64_t size) const { return at >= 0 && size >= 0 && at + size <= length; }
};

// RawEntry is one IFD entry as the decoder keeps it; |at| is the position of its 4 value bytes.
struct RawEntry {
    uint16_t type;
    uint32_t count;
    int64_t at;
    bool present;
};

struct RawTags {
    uint32_t width = 0, height = 0, bits = 8, compression = 1, photometric = 0, samples = 1, whiteLevel = 0;
    uint8_t pattern[4] = {0, 1, 1, 2};
    RawEntry offsets{0, 0, 0, false};
    RawEntry counts{0, 0, 0, false};
};

// EntryValue is the entry's 4 value bytes as a u32, except a single SHORT, which is its 16-bit value.
uint32_t EntryValue(const Reader &r, const RawEntry &e) {
    return e.type == kTypeShort && e.count == 1 ? r.U16(e.at) : r.U32(e.at);
}

// FirstListValue reads the first value of a SHORT or LONG list of two or more: in the entry when the list fits
// its 4 bytes (two SHORTs), else at its offset when that lies inside the file. False otherwise.
bool FirstListValue(const Reader &r, const RawEntry &e, uint32_t *value) {
    const int size = e.type == kTypeShort ? 2 : 4;
    if (e.count < 2)
        return false;
    if (int64_t{size} * e.count <= 4) {
        *value = size == 2 ? r.U16(e.at) : r.U32(e.at);
        return true;
    }
    const int64_t offset = r.U32(e.at);
    if (!r.Inside(offset, size))
        return false;
    *value = size == 2 ? r.U16(offset) : r.U32(offset);
    return true;
}

void ReadEntry(const Reader &r, const RawEntry &e, uint16_t tag, RawTags *t) {
    const uint32_t value = EntryValue(r, e);
    switch (tag) {
    case kVTiffImageWidth: t->width = value; return;
    case kVTiffImageLength: t->height = value; return;
    case kVTiffCompression: t->compression = value; return;
    case kVTiffPhotometric: t->photometric = value; return;
    case kVTiffSamplesPerPixel: t->samples = value; return;
    case kVTiffStripOffsets: t->offsets = e; return;
    case kVTiffStripByteCounts: t->counts = e; return;
    case kVTiffBitsPerSample:
        if (e.count == 1)
            t->bits = value;
        else if (e.type != kTypeShort || !FirstListValue(r, e, &t->bits))
            t->bits = 8;
        return;
    case kVTiffCfaPattern:
        if (e.count == 4)
            std::memcpy(t->pattern, r.bytes + e.at, 4);
        return;
    case kVTiffWhiteLevel:
        if (e.count == 1)
            t->whiteLevel = value;
        else if (e.type == kTypeShort || e.type == kTypeLong)
            FirstListValue(r, e, &t->whiteLevel);
        return;
    default:
        return;
    }
}

bool ReadTags(const Reader &r, RawTags *t) {
    const int64_t ifd = r.U32(4);
    if (ifd < 8 || ifd + 2 > r.length)
        return false;
    const uint32_t n = r.U16(ifd);
    if (n < 1 || n > kVCameraRawMaxEntries || ifd + 2 + int64_t{kEntrySize} * n > r.length)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t at = ifd + 2 + int64_t{kEntrySize} * i;
        const RawEntry e{static_cast<uint16_t>(r.U16(at + 2)), r.U32(at + 4), at + 8, true};
        ReadEntry(r, e, static_cast<uint16_t>(r.U16(at)), t);
    }
    return true;
}

bool IsLinearRgb(const RawTags &t) {
    return t.photometric == kPhotometricLinearRaw && t.samples >= 3;
}

// CheckLayout applies the acceptance rules and gives the sample data's size.
bool CheckLayout(const RawTags &t, int64_t *rawSize) {
    if (t.compression != 1 || (t.photometric != kPhotometricCfa && t.photometric != kPhotometricLinearRaw))
        return false;
    const int64_t w = static_cast<int32_t>(t.width), h = static_cast<int32_t>(t.height);
    if (w < 2 || h < 2 || w * h > VImagePixelLimit(kVImageMaxPixels) || w * h * 4 > kVImageMaxOutputBytes)
        return false;
    if (t.bits != 8 && t.bits != 16)
        return false;
    const bool samplesOk = t.samples == 1 || (t.photometric == kPhotometricLinearRaw && t.samples >= 3 && t.samples <= 8);
    if (!samplesOk || !t.offsets.present || t.offsets.count < 1)
        return false;
    *rawSize = w * h * t.samples * (t.bits / 8);
    return *rawSize >= 1 && *rawSize <= kVCameraRawMaxBytes;
}

// StripArrayValue reads value |i| of a strip array: two SHORTs in the entry itself, or at the array's offset.
uint32_t StripArrayValue(const Reader &r, const RawEntry &e, uint32_t i) {
    const bool inEntry = e.type == kTypeShort && e.count == 2;
    const int64_t base = inEntry ? e.at : int64_t{r.U32(e.at)};
    return e.type == kTypeShort ? r.U16(base + 2 * i) : r.U32(base + 4 * i);
}

bool StripArrayInside(const Reader &r, const RawEntry &e) {
    if (e.type == kTypeShort && e.count == 2)
        return true;
    return r.Inside(r.U32(e.at), int64_t{e.count} * (e.type == kTypeShort ? 2 : 4));
}

// GatherStrips copies the strips in order into |raw| (zero-filled, |rawSize| bytes); false for a strip that is
// empty or outside the file, or too few bytes in all.
bool GatherStrips(const Reader &r, const RawTags &t, uint8_t *raw, int64_t rawSize) {
    const RawEntry &offsets = t.offsets, &counts = t.counts;
    if (offsets.count > kVCameraRawMaxStrips || !counts.present || counts.count != offsets.count)
        return false;
    if (!StripArrayInside(r, offsets) || !StripArrayInside(r, counts))
        return false;
    int64_t filled = 0;
    for (uint32_t i = 0; i < offsets.count && filled < rawSize; ++i) {
        const int64_t offset = StripArrayValue(r, offsets, i), size = StripArrayValue(r, counts, i);
        if (size == 0 || !r.Inside(offset, size))
            return false;
        const int64_t take = size < rawSize - filled ? size : rawSize - filled;
        std::memcpy(raw + filled, r.bytes + offset, static_cast<size_t>(take));
        filled += take;
    }
    return filled == rawSize;
}

// To8Bits scales 16-bit samples by the white level (W = 65535: the top byte).
uint8_t To8Bits(uint32_t v, uint32_t white) {
    if (white == 65535)
        return static_cast<uint8_t>(v >> 8);
    const uint32_t scaled = (v * 255 + white / 2) / white;
    return static_cast<uint8_t>(scaled > 255 ? 255 : scaled);
}

// Demosaic fills |out| from the 8-bit plane |plane| (width x height) with the 3 x 3 kernel of the pattern.
void Demosaic(const uint8_t *plane, int64_t w, int64_t h, const uint8_t pattern[4], uint8_t *out) {
    static const uint32_t kWeight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            uint32_t sum[kChannels] = {0, 0, 0}, weight[kChannels] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy) {
                const int64_t cy = y + dy < 0 ? 0 : (y + dy >= h ? h - 1 : y + dy);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int64_t cx = x + dx < 0 ? 0 : (x + dx >= w ? w - 1 : x + dx);
                    const uint8_t colour = pattern[(cy & 1) * 2 + (cx & 1)];
                    if (colour >= kChannels)
                        continue;
                    const uint32_t k = kWeight[dy + 1][dx + 1];
                    sum[colour] += k * plane[cy * w + cx];
                    weight[colour] += k;
                }
            }
            uint8_t *p = out + (y * w + x) * 4;
            for (int c = 0; c < kChannels; ++c)
                p[c] = static_cast<uint8_t>(weight[c] != 0 ? sum[c] / weight[c] : 0);
            p[3] = 255;
        }
    }
}

} // namespace

bool VDecodeCameraRaw(const uint8_t *bytes, int length, int *width, int *height, VBuffer *rgba) {
    if (bytes == nullptr || width == nullptr || height == nullptr || rgba == nullptr || length < kMinLength ||
        int64_t{length} > kVImageMaxInputBytes)
        return false;
    const Reader r{bytes, length, !(bytes[0] == 0x49 && bytes[1] == 0x49)};
    RawTags t;
    int64_t rawSize = 0;
    if (!ReadTags(r, &t) || !CheckLayout(t, &rawSize))
        return false;
    const uint8_t *samples = nullptr;
    VBuffer gathered;
    if (t.offsets.count == 1) {
        const int64_t offset = EntryValue(r, t.offsets);
        if (offset == 0 || !r.Inside(offset, rawSize))
            return false;
        samples = bytes + offset;
    } else {
        gathered = VBuffer(static_cast<int>(rawSize));
        if (gathered.GetSize() != rawSize || !GatherStrips(r, t, gathered.Data(), rawSize))
            return false;
        samples = gathered.Data();
    }
    const int64_t w = t.width, h = t.height, pixels = w * h, spp = t.samples;
    const Reader data{samples, rawSize, r.bigEndian};
    VBuffer out(static_cast<int>(pixels * 4), false);
    if (out.GetSize() != pixels * 4)
        return false;
    if (IsLinearRgb(t)) {
        const int sampleBytes = static_cast<int>(t.bits / 8);
        for (int64_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c) {
                const int64_t at = (i * spp + c) * sampleBytes;
                out.Data()[i * 4 + c] = static_cast<uint8_t>(sampleBytes == 1 ? samples[at] : data.U16(at) >> 8);
            }
            out.Data()[i * 4 + 3] = 255;
        }
    } else {
        VBuffer plane(static_cast<int>(pixels), false);
        if (plane.GetSize() != pixels)
            return false;
        if (t.bits == 8) {
            std::memcpy(plane.Data(), samples, static_cast<size_t>(pixels));
        } else {
            const uint32_t white =
                VCameraRawWhiteLevel(t.whiteLevel, pixels, [&](int64_t i) { return data.U16(2 * i); });
            for (int64_t i = 0; i < pixels; ++i)
                plane.Data()[i] = To8Bits(data.U16(2 * i), white);
        }
        Demosaic(plane.Data(), w, h, t.pattern, out.Data());
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *rgba = out;
    return true;
}
