// QOI decoding and encoding (the published "Quite OK Image" format) and the QOI file class.
#include "velora/VClasses/Image/VQoiFile.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

// The magic (4 bytes), big-endian width and height (4 each), then one byte each for channels and
// colour space.
constexpr int kQoiHeaderSize = 14;
constexpr int kQoiEndSize = 8;
constexpr int kQoiMinSize = kQoiHeaderSize + kQoiEndSize;
constexpr uint8_t kQoiEndMarker[kQoiEndSize] = {0, 0, 0, 0, 0, 0, 0, 1};
// A RUN chunk covers at most 62 pixels, so each chunk byte yields at most 62 pixels.
constexpr int64_t kQoiMaxPixelsPerByte = 62;
// The encoder's bound: 5 bytes per pixel at worst plus header and end marker stay below 2^31.
constexpr int64_t kQoiMaxEncodePixels = 429496725;
// A run is stored less one in six bits. Lengths 63 and 64 would give 0xC0 | 62 = 0xFE and 0xC0 |
// 63 = 0xFF, which are the RGB and RGBA tags, so 62 is the limit.
constexpr int kQoiMaxRun = 62;

constexpr uint8_t kOpIndex = 0x00;
constexpr uint8_t kOpDiff = 0x40;
constexpr uint8_t kOpLuma = 0x80;
constexpr uint8_t kOpRun = 0xC0;
constexpr uint8_t kOpRgb = 0xFE;
constexpr uint8_t kOpRgba = 0xFF;
constexpr uint8_t kOpMask = 0xC0;

// Four single bytes in output order, so the decoder can copy a whole pixel with a 4-byte memcpy.
struct Rgba {
    uint8_t r, g, b, a;
};

// The slot of a pixel in the 64-entry index. Encoder and decoder must agree on it, or index chunks
// would fetch other colours. Opaque black gives 255 * 11 = 2805, and 2805 % 64 is slot 53.
inline int Hash(const Rgba &p) {
    return (p.r * 3 + p.g * 5 + p.b * 7 + p.a * 11) % 64;
}

inline bool Same(const Rgba &x, const Rgba &y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

// The length test comes first, since the marker's position is counted back from the end of the
// buffer.
bool HasEndMarker(const uint8_t *bytes, int length) {
    return length >= kQoiMinSize && std::memcmp(bytes + length - kQoiEndSize, kQoiEndMarker, kQoiEndSize) == 0;
}

} // namespace

bool VQoiHasMagic(const uint8_t *bytes, int length) {
    return bytes != nullptr && length >= kQoiHeaderSize && std::memcmp(bytes, "qoif", 4) == 0;
}

VBuffer VQoiDecode(const uint8_t *bytes, int length, VQoiHeader *header) {
    if (!VQoiHasMagic(bytes, length) || !HasEndMarker(bytes, length))
        return VBuffer();
    const VQoiHeader h = {VLoadBe32(bytes + 4), VLoadBe32(bytes + 8), bytes[12], bytes[13]};
    if (h.width == 0 || h.height == 0 || (h.channels != 3 && h.channels != 4) || h.colorSpace > 1)
        return VBuffer();
    // The picture bounds come before the allocation: no decoder produces more than 2^28 pixels or 1 GiB. Two
    // 32-bit sides multiply without overflow only unsigned.
    const uint64_t area = uint64_t{h.width} * h.height;
    if (area > static_cast<uint64_t>(VImagePixelLimit(kVImageMaxPixels)) ||
        area * 4 > static_cast<uint64_t>(kVImageMaxOutputBytes))
        return VBuffer();
    const int64_t pixels = static_cast<int64_t>(area);
    // Refuses a header that promises more pixels than the chunk bytes could yield, before memory
    // is taken for them: a 23-byte file has one chunk byte and so at most 62 pixels.
    if (pixels > kQoiMaxPixelsPerByte * length - kQoiMaxPixelsPerByte * kQoiMinSize)
        return VBuffer();
    VBuffer out(static_cast<int>(pixels * 4), false);
    if (out.GetSize() != pixels * 4)
        return VBuffer();

    // The encoder begins with this same state, a zeroed index and an opaque black previous pixel.
    // A change to one side alone breaks the round trip.
    Rgba index[64];
    std::memset(index, 0, sizeof(index));
    Rgba previous = {0, 0, 0, 255};
    uint8_t *target = out.Data();
    int64_t written = 0;
    int position = kQoiHeaderSize;
    // Chunks stop where the end marker begins, so the operand checks below measure against |end|
    // and not |length|.
    const int end = length - kQoiEndSize;
    while (written < pixels && position < end) {
        const uint8_t op = bytes[position++];
        // The two full-byte tags are compared before the two-bit ones, because both also match the
        // RUN pattern under kOpMask.
        if (op == kOpRgb) {
            if (end - position < 3)
                return VBuffer();
            previous.r = bytes[position], previous.g = bytes[position + 1], previous.b = bytes[position + 2];
            position += 3;
        } else if (op == kOpRgba) {
            if (end - position < 4)
                return VBuffer();
            previous = {bytes[position], bytes[position + 1], bytes[position + 2], bytes[position + 3]};
            position += 4;
        } else if ((op & kOpMask) == kOpIndex) {
            previous = index[op & 63];
        } else if ((op & kOpMask) == kOpDiff) {
            // Each two-bit field holds the difference plus 2, so 0..3 means -2..1. The cast wraps
            // modulo 256: red 0 with field 1 becomes 255.
            previous.r = static_cast<uint8_t>(previous.r + ((op >> 4) & 3) - 2);
            previous.g = static_cast<uint8_t>(previous.g + ((op >> 2) & 3) - 2);
            previous.b = static_cast<uint8_t>(previous.b + (op & 3) - 2);
        } else if ((op & kOpMask) == kOpLuma) {
            if (end - position < 1)
                return VBuffer();
            // Red and blue are stored relative to the green change. Bytes 0xA5 0x9A give dg = 37 -
            // 32 = 5, red 5 - 8 + 9 = 6 and blue 5 - 8 + 10 = 7.
            const uint8_t d = bytes[position++];
            const int dg = (op & 63) - 32;
            previous.g = static_cast<uint8_t>(previous.g + dg);
            previous.r = static_cast<uint8_t>(previous.r + dg - 8 + (d >> 4));
            previous.b = static_cast<uint8_t>(previous.b + dg - 8 + (d & 15));
        } else { // RUN: repeats the previous pixel and leaves the index alone
            int64_t run = (op & 63) + 1;
            // A run longer than the rest of the picture is cut short, which keeps the writes
            // inside |out|.
            if (run > pixels - written)
                run = pixels - written;
            for (int64_t i = 0; i < run; ++i, target += 4)
                std::memcpy(target, &previous, 4);
            written += run;
            continue;
        }
        index[Hash(previous)] = previous;
        std::memcpy(target, &previous, 4);
        target += 4;
        ++written;
    }
    // The chunks ran out before the picture was full. Chunk bytes left over after the last pixel
    // are not an error.
    if (written != pixels)
        return VBuffer();
    if (header != nullptr)
        *header = h;
    return out;
}

// |pixels| holds 4 bytes per pixel even when |channels| is 3; the alpha byte is then ignored and
// taken as 255.
VBuffer VQoiEncode(const uint8_t *pixels, uint32_t width, uint32_t height, int channels, int colorSpace) {
    const uint64_t area = uint64_t{width} * height;
    if (area > static_cast<uint64_t>(kQoiMaxEncodePixels))
        return VBuffer();
    const int64_t count = static_cast<int64_t>(area);
    if (pixels == nullptr || width == 0 || height == 0 ||
        (channels != 3 && channels != 4) || (colorSpace != 0 && colorSpace != 1))
        return VBuffer();
    // Sized for the worst case of 5 bytes per pixel, so the writes below need no bounds checks. At
    // the pixel limit this is 429496725 * 5 + 22 = 2147483647, the largest int.
    VBuffer out(static_cast<int>(count * 5 + kQoiMinSize), false);
    if (out.GetSize() != count * 5 + kQoiMinSize)
        return VBuffer();
    uint8_t *p = out.Data();
    std::memcpy(p, "qoif", 4);
    VStoreBe32(p + 4, width);
    VStoreBe32(p + 8, height);
    p[12] = static_cast<uint8_t>(channels);
    p[13] = static_cast<uint8_t>(colorSpace);
    p += kQoiHeaderSize;

    Rgba index[64];
    std::memset(index, 0, sizeof(index));
    Rgba previous = {0, 0, 0, 255};
    int run = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t *s = pixels + i * 4;
        const Rgba pixel = {s[0], s[1], s[2], channels == 4 ? s[3] : uint8_t{255}};
        // |run| counts the pixels waiting before this one, so with this one included it already
        // equals the stored length less one: the 62nd equal pixel finds 61 and writes 0xFD.
        if (Same(pixel, previous)) {
            // The pixel joins the run; a full run (62 with this one) or the last pixel writes it out.
            if (run == kQoiMaxRun - 1 || i == count - 1) {
                *p++ = static_cast<uint8_t>(kOpRun | run);
                run = 0;
            } else {
                ++run;
            }
            // Run pixels do not enter the index, matching the decoder.
            continue;
        }
        // A different pixel ends the run and is not part of it, hence the minus one here: 5
        // waiting pixels write 0xC4. It must go out before the new pixel's own chunk.
        if (run > 0) {
            *p++ = static_cast<uint8_t>(kOpRun | (run - 1));
            run = 0;
        }
        const int slot = Hash(pixel);
        if (Same(index[slot], pixel)) {
            *p++ = static_cast<uint8_t>(kOpIndex | slot);
        } else {
            index[slot] = pixel;
            // DIFF, LUMA and RGB chunks carry no alpha, so the decoder keeps the previous one; a
            // changed alpha needs RGBA.
            if (pixel.a == previous.a) {
                const int dr = pixel.r - previous.r, dg = pixel.g - previous.g, db = pixel.b - previous.b;
                // For changes of 6, 5 and 7 in red, green and blue, DIFF is too narrow, but drg =
                // 1 and dbg = 2 fit LUMA, which writes 0xA5 0x9A.
                const int drg = dr - dg, dbg = db - dg;
                if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
                    *p++ = static_cast<uint8_t>(kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
                } else if (dg >= -32 && dg <= 31 && drg >= -8 && drg <= 7 && dbg >= -8 && dbg <= 7) {
                    *p++ = static_cast<uint8_t>(kOpLuma | (dg + 32));
                    *p++ = static_cast<uint8_t>((drg + 8) << 4 | (dbg + 8));
                } else {
                    *p++ = kOpRgb;
                    *p++ = pixel.r, *p++ = pixel.g, *p++ = pixel.b;
                }
            } else {
                *p++ = kOpRgba;
                *p++ = pixel.r, *p++ = pixel.g, *p++ = pixel.b, *p++ = pixel.a;
            }
        }
        previous = pixel;
    }
    std::memcpy(p, kQoiEndMarker, kQoiEndSize);
    p += kQoiEndSize;
    out.Truncate(static_cast<unsigned>(p - out.Data()));
    return out;
}

VQoiFile::VQoiFile() : m_width(0), m_height(0), m_channels(0), m_colorSpace(0) {}

VQoiFile::~VQoiFile() = default;

// Empties the object and records the error. It returns false so that callers can return its result
// directly.
bool VQoiFile::Fail(int32_t code, const char *message) {
    m_width = m_height = 0;
    m_channels = m_colorSpace = 0;
    m_pixels.Release();
    m_loaded = false;
    SetError(code, message);
    return false;
}

// The checks run before decoding so that each cause gets its own error code; whatever VQoiDecode
// refuses after them is reported as corrupt. A failed parse leaves the object empty, not with its
// earlier picture.
bool VQoiFile::Parse(const uint8_t *bytes, int length) {
    Fail(kVImageErrorNone, nullptr); // empties the object and clears the error
    if (bytes == nullptr || length <= 0)
        return Fail(kVImageErrorNotThisFormat, "null or empty buffer");
    if (int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorLimit, "QOI file exceeds 1GB limit");
    if (!VQoiHasMagic(bytes, length))
        return Fail(kVImageErrorNotThisFormat, "not a QOI (magic mismatch)");
    if (length < kQoiMinSize)
        return Fail(kVImageErrorTooSmall, "QOI too small for header + end marker");
    VQoiHeader header;
    VBuffer pixels = VQoiDecode(bytes, length, &header);
    if (pixels.IsNull())
        return Fail(kVImageErrorCorrupt, "QOI decode failed");
    m_width = header.width;
    m_height = header.height;
    m_channels = header.channels;
    m_colorSpace = header.colorSpace;
    m_pixels = static_cast<VBuffer &&>(pixels);
    m_loaded = true;
    return true;
}

// Looks at the two ends only, so a file that passes can still fail Parse, for instance with a zero
// width.
bool VQoiFile::Probe(const uint8_t *bytes, int length) {
    return VQoiHasMagic(bytes, length) && HasEndMarker(bytes, length);
}

// Packs the pixel as 0xAARRGGBB, so opaque red is 0xFFFF0000. Outside the picture the result is 0,
// the same as a fully transparent black pixel.
uint32_t VQoiFile::Pixel(uint32_t x, uint32_t y) const {
    if (m_pixels.IsNull() || x >= m_width || y >= m_height)
        return 0;
    const int64_t offset = (int64_t{y} * m_width + x) * 4;
    if (offset + 4 > m_pixels.GetSize())
        return 0;
    const uint8_t *p = m_pixels.Data() + offset;
    return (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// The stored pixels are RGBA whatever the source had, so the new header says 4 channels even for a
// file read with 3.
VBuffer VQoiFile::Serialize() {
    const int64_t size = int64_t{m_width} * m_height * 4;
    if (m_pixels.IsNull() || m_width == 0 || m_height == 0 || size >= 0x7FFFFFFF || m_pixels.GetSize() < size)
        return VBuffer();
    return VQoiEncode(m_pixels.Data(), m_width, m_height, 4, m_colorSpace);
}

// On an empty object the map still comes back, with zero sizes.
VVariantMap *VQoiFile::Info() {
    auto *map = new VVariantMap(8);
    if (map == nullptr)
        return nullptr;
    map->SetUInt32(1, m_width);
    map->SetUInt32(2, m_height);
    map->SetUInt8(3, m_channels);
    map->SetUInt8(4, m_colorSpace);
    map->SetBuffer(5, m_pixels);
    return map;
}
