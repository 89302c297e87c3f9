// The TGA reader: header checks, raw and run-length unpacking, and conversion of true-colour, grey and
// colour-mapped pixels to RGBA8.
#include "velora/VClasses/Image/VTgaFile.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

// Reads TGA pictures in two stages: parsing validates the header and keeps a private copy of the
// whole file, and decoding later works from that copy alone. The free header reader does the field
// checks for both parsing and probing, so the two agree on what a well-formed header is. Decoding
// first unpacks the pixel values in file order into a zeroed buffer, then converts each value to
// RGBA and places it in its top-to-bottom row. A failed parse leaves the object empty with its
// error set, and decoding then gives an empty buffer.
constexpr int kTgaHeaderSize = 18;
constexpr int kTgaFooterSize = 18;
constexpr int kTgaFooterMinFile = 26;
constexpr char kTgaFooterSignature[kTgaFooterSize] = "TRUEVISION-XFILE."; // with its terminating zero byte
// The reader's own bound on a picture: 2^26 pixels (65535 x 1024).
constexpr int64_t kTgaMaxPixels = int64_t{1} << 26;
// The descriptor's low four bits count the attribute (alpha) bits of each pixel or colour-map entry.
constexpr uint8_t kTgaAttributeBitsMask = 0x0F;
// A run-length packet codes at most this many pixels.
constexpr int64_t kTgaMaxRun = 128;

bool IsColorMapped(int type) {
    return type == 1 || type == 9;
}

bool IsGrey(int type) {
    return type == 3 || type == 11;
}

// Widen5 widens a 5-bit channel to 8 bits with rounding: (v x 255 + 15) / 31.
inline uint8_t Widen5(uint32_t v) {
    // Adding 15, half of 31 rounded down, before dividing rounds to the nearest value: 16 gives
    // 4095 / 31 = 132, and 31 gives exactly 255.
    return static_cast<uint8_t>((v * 255 + 15) / 31);
}

} // namespace

bool VTgaReadHeader(const uint8_t *bytes, int length, VTgaHeader *header) {
    if (bytes == nullptr || length < kTgaHeaderSize)
        return false;
    // The fields are gathered in a local so that the caller's header stays untouched when a check
    // below fails.
    VTgaHeader h;
    h.idLength = bytes[0];
    h.colorMapType = bytes[1];
    h.imageType = bytes[2];
    h.colorMapFirst = VLoadLe16(bytes + 3);
    h.colorMapLength = VLoadLe16(bytes + 5);
    h.colorMapEntryBits = bytes[7];
    h.xOrigin = VLoadLe16(bytes + 8);
    h.yOrigin = VLoadLe16(bytes + 10);
    h.width = VLoadLe16(bytes + 12);
    h.height = VLoadLe16(bytes + 14);
    h.pixelDepth = bytes[16];
    h.descriptor = bytes[17];
    h.topToBottom = (h.descriptor & 0x20) != 0;
    h.runLength = h.imageType >= 9 && h.imageType <= 11;
    if (h.colorMapType > 1)
        return false;
    switch (h.imageType) {
    case 0: case 1: case 2: case 3: case 9: case 10: case 11:
        break;
    default:
        return false;
    }
    switch (h.pixelDepth) {
    case 8: case 15: case 16: case 24: case 32:
        break;
    default:
        return false;
    }
    // Image type 0 may have zero sides here; DecodeRgba answers such a picture with an empty
    // buffer.
    if (h.imageType != 0 && (h.width == 0 || h.height == 0))
        return false;
    if (IsColorMapped(h.imageType) && h.colorMapType != 1)
        return false;
    // The entry size is checked even when the pixels do not use the map, because ColorMapBytes
    // needs it to find where the pixels start. An empty map takes no bytes, so its entry size does
    // not matter.
    if (h.colorMapType == 1 && h.colorMapLength != 0) {
        const int bits = h.colorMapEntryBits;
        if (bits != 15 && bits != 16 && bits != 24 && bits != 32)
            return false;
    }
    if (header != nullptr)
        *header = h;
    return true;
}

bool VTgaHasFooter(const uint8_t *bytes, int length) {
    // The length test must come before the comparison, which would otherwise start ahead of the
    // file's first byte. The 18 compared bytes include the terminating zero.
    return bytes != nullptr && length >= kTgaFooterMinFile &&
           std::memcmp(bytes + length - kTgaFooterSize, kTgaFooterSignature, kTgaFooterSize) == 0;
}

VTgaFile::VTgaFile() {
    std::memset(&m_header, 0, sizeof(m_header));
}

VTgaFile::~VTgaFile() = default;

// Fail empties the object before recording the error, so no half-read header or file survives. It
// returns false so that Parse can return its result directly.
bool VTgaFile::Fail(int32_t code, const char *message) {
    std::memset(&m_header, 0, sizeof(m_header));
    m_file.Release();
    m_loaded = false;
    SetError(code, message);
    return false;
}

int64_t VTgaFile::ColorMapBytes() const {
    if (m_header.colorMapType != 1)
        return 0;
    // Entry bits round up to whole bytes: 15 bits take 2 bytes, and 256 entries of 24 bits take
    // 768.
    return int64_t{(m_header.colorMapEntryBits + 7) / 8} * m_header.colorMapLength;
}

bool VTgaFile::Parse(const uint8_t *bytes, int length) {
    Fail(kVImageErrorNone, nullptr); // empties the object and clears the error
    if (bytes == nullptr || length < kTgaHeaderSize)
        return Fail(kVImageErrorTooSmall, "TGA needs ≥ 18-byte header");
    if (int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorLimit, "TGA file exceeds 1GB limit");
    if (!VTgaReadHeader(bytes, length, &m_header))
        return Fail(kVImageErrorCorrupt, "TGA header parse failed");
    // Only the parts before the pixels must be complete: a 10-byte ID and a 768-byte map need 18 +
    // 10 + 768 = 796 bytes. Missing pixel data is left for DecodeRgba to judge.
    if (length < kTgaHeaderSize + m_header.idLength + ColorMapBytes())
        return Fail(kVImageErrorTooSmall, "TGA truncated before pixel data");
    m_file = VBuffer(bytes, length);
    // A size other than the one asked for means that the copy could not be allocated.
    if (m_file.GetSize() != length)
        return Fail(kVImageErrorOutOfMemory, "TGA raw buffer OOM");
    m_loaded = true;
    return true;
}

VBuffer VTgaFile::DecodeRgba() {
    const VTgaHeader &h = m_header;
    // A depth of 15 rounds up to 2 bytes, the same as 16.
    const int bpp = (h.pixelDepth + 7) / 8;
    const int64_t pixels = int64_t{h.width} * h.height;
    const int64_t start = kTgaHeaderSize + h.idLength + ColorMapBytes();
    const int64_t fileLength = m_file.GetSize();
    if (!m_loaded || pixels == 0 || bpp < 1 || bpp > 4 || start > fileLength)
        return VBuffer();
    // The byte bound keeps the packed size within the int that the buffer constructor takes; the
    // products are formed in 64 bits first.
    if (pixels > VImagePixelLimit(kTgaMaxPixels) || bpp * pixels >= 0x7FFFFFFF)
        return VBuffer();
    // Truncated data still decodes, but data far too short for the picture is refused before it is made: a
    // raw pixel takes bpp bytes, a run-length packet of at least 1 + bpp bytes gives at most 128 pixels.
    const int64_t coverable =
        h.runLength ? (fileLength - start) * kTgaMaxRun / (1 + bpp) : (fileLength - start) / bpp;
    // For example, 4 bytes of run-length data at 24 bits can cover at most 4 x 128 / 4 = 128
    // pixels.
    if (!VImageDataCanCover(pixels, coverable))
        return VBuffer();

    // Unpack the pixel values in file order into a zeroed buffer.
    VBuffer packed(static_cast<int>(bpp * pixels));
    if (packed.GetSize() != bpp * pixels)
        return VBuffer();
    const uint8_t *data = m_file.Data() + start;
    const int64_t available = fileLength - start;
    uint8_t *values = packed.Data();
    if (h.runLength) {
        int64_t in = 0, filled = 0;
        while (filled < pixels && in < available) {
            const uint8_t packet = data[in++];
            // The low seven bits hold the count less one, so 0x82 is a run of 3 and 0x02 announces
            // 3 literal values.
            int64_t count = (packet & 0x7F) + 1;
            // Clipping to the pixels still wanted keeps a last packet from writing past the
            // buffer. Rows play no part here, so a packet may continue into the next row.
            if (count > pixels - filled)
                count = pixels - filled;
            if ((packet & 0x80) != 0) {
                // A run whose value is cut off ends the unpacking, and the remaining values stay
                // zero.
                if (available - in < bpp)
                    break;
                for (int64_t i = 0; i < count; ++i)
                    std::memcpy(values + (filled + i) * bpp, data + in, static_cast<size_t>(bpp));
                in += bpp;
                filled += count;
                continue;
            }
            // Only whole values are copied: with 10 bytes left at 3 bytes each, a packet of 5
            // yields 3 and the loop then stops.
            const int64_t whole = (available - in) / bpp;
            const int64_t copy = count < whole ? count : whole;
            std::memcpy(values + filled * bpp, data + in, static_cast<size_t>(copy * bpp));
            in += copy * bpp;
            filled += copy;
            if (copy < count)
                break;
        }
    } else {
        // Raw data is copied by bytes, so a truncated file may leave its last pixel with only some
        // of its channels.
        const int64_t copy = bpp * pixels < available ? bpp * pixels : available;
        std::memcpy(values, data, static_cast<size_t>(copy));
    }

    // This buffer needs no clearing, since the loop below writes each output pixel once.
    VBuffer rgba(static_cast<int>(4 * pixels), false);
    if (rgba.GetSize() != 4 * pixels)
        return VBuffer();
    const int entryBytes = (h.colorMapEntryBits + 7) / 8;
    // 15-bit entries also take 2 bytes but have no alpha bit, so the test is on the bit count and
    // not on the entry size.
    const bool mapAlphaBit = h.colorMapEntryBits == 16 && (h.descriptor & kTgaAttributeBitsMask) == 1;
    const uint8_t *map = m_file.Data() + kTgaHeaderSize + h.idLength;
    const int64_t mapBytesInFile = fileLength - (kTgaHeaderSize + h.idLength);
    for (int64_t i = 0; i < pixels; ++i) {
        const uint8_t *v = values + i * bpp;
        const int64_t row = i / h.width;
        // Bottom-up files store the lowest row first: with height 3, file row 0 goes to output row
        // 2.
        const int64_t y = h.topToBottom ? row : h.height - 1 - row;
        uint8_t *out = rgba.Data() + (y * h.width + i % h.width) * 4;
        // These defaults are the answer for a colour-map index outside the map: opaque black.
        uint8_t r = 0, g = 0, b = 0, a = 255;
        if (IsColorMapped(h.imageType)) {
            const uint32_t index = bpp == 2 ? VLoadLe16(v) : v[0];
            // The map's first stored entry stands for index colorMapFirst: with a first index of
            // 3, pixel value 5 reads stored entry 2.
            const int64_t entry = int64_t{index} - h.colorMapFirst;
            // The index is compared with the first one so that a negative entry is never used, and
            // the last test keeps the whole entry inside the file.
            if (index >= h.colorMapFirst && entry < h.colorMapLength && (entry + 1) * entryBytes <= mapBytesInFile) {
                const uint8_t *e = map + entry * entryBytes;
                if (entryBytes == 2) {
                    // A1R5G5B5; the top bit is alpha only when the header announces one attribute bit.
                    const uint32_t word = VLoadLe16(e);
                    r = Widen5((word >> 10) & 31), g = Widen5((word >> 5) & 31), b = Widen5(word & 31);
                    a = mapAlphaBit ? ((word & 0x8000) != 0 ? 255 : 0) : 255;
                } else {
                    // Entries and true-colour pixels are stored blue first, so the channels are
                    // swapped on the way to RGBA.
                    b = e[0], g = e[1], r = e[2];
                    a = entryBytes == 4 ? e[3] : 255;
                }
            }
        } else if (IsGrey(h.imageType) || bpp == 1) {
            // An 8-bit pixel without a colour map has just one channel to read, so it is shown as
            // grey even when the type says true colour.
            r = g = b = v[0];
        } else if (bpp == 2) {
            // The top bit of a 16-bit pixel is ignored and alpha stays 255, unlike a 16-bit map
            // entry: 0x7C00 is opaque pure red.
            const uint32_t word = VLoadLe16(v);
            r = Widen5((word >> 10) & 31), g = Widen5((word >> 5) & 31), b = Widen5(word & 31);
        } else {
            b = v[0], g = v[1], r = v[2];
            // Zero values left by truncated data become transparent black at 32 bits but opaque
            // black at 24.
            a = bpp == 4 ? v[3] : 255;
        }
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
    }
    return rgba;
}

bool VTgaFile::Probe(const uint8_t *bytes, int length) {
    // With no magic number to test, true means only that the header fields are consistent, so
    // unrelated bytes can pass too.
    return VTgaReadHeader(bytes, length, nullptr);
}

VBuffer VTgaFile::Serialize() {
    return RetainedBytes(m_file);
}

VVariantMap *VTgaFile::Info() {
    auto *map = new VVariantMap(7);
    if (map == nullptr)
        return nullptr;
    // Before a successful Parse the header is all zero, so the map then reports zeros and an empty
    // file.
    map->SetUInt32(1, m_header.width);
    map->SetUInt32(2, m_header.height);
    map->SetUInt8(3, m_header.pixelDepth);
    map->SetUInt8(4, m_header.imageType);
    map->SetUInt8(5, m_header.topToBottom ? 1 : 0);
    map->SetUInt8(6, m_header.runLength ? 1 : 0);
    map->SetBuffer(7, m_file);
    return map;
}
