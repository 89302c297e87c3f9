// The BMP reader and writer: file and information headers, bit-field masks, palettes, and the conversion of
// stored rows (bottom-up or top-down) to RGBA8.
#include "velora/VClasses/Image/VBmpFile.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

// Turns a Windows bitmap in memory into header fields, a palette copy and a copy of the stored
// pixels, and from these produces RGBA8 or a rewritten file. Parse comes first: it resets the
// object, checks the fields and sets m_loaded as its last step, which Pixel and DecodeRgba test.
// Rejections go through Fail, which leaves an emptied object carrying an error. Bit-field masks
// are reduced to shifts and widths, which MaskedPixel applies for both decoding paths. Stored rows
// keep their file order; DecodeRgba alone puts them top to bottom.
constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;                      // BITMAPINFOHEADER
constexpr int kMinFileSize = kFileHeaderSize + kInfoHeaderSize;
constexpr uint32_t kMaxInfoHeaderSize = 4096;            // larger headers are not bitmaps we accept
constexpr int kV4HeaderSize = 108;                       // BITMAPV4HEADER, written for bit fields with alpha
constexpr int kMaskBytes = 12;                           // red, green, blue masks after a 40-byte header
// With sides capped at 2^30, width x bit count is at most 2^35 and rows x stride also stays far
// inside 64 bits, so the size arithmetic in Parse cannot overflow.
constexpr int64_t kMaxSide = int64_t{1} << 30;
constexpr int64_t kMaxPaletteEntries = 65536;
constexpr int64_t kTwoGiB = int64_t{1} << 31;
constexpr uint16_t kSignature = 0x4D42;                  // "BM" read little-endian
constexpr int64_t kBitsPerByte = 8;
constexpr uint32_t kColorSpaceSrgb = 0x73524742;         // "BGRs" in the file: sRGB

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;
constexpr uint32_t kMaxCompression = 5;

// The order is that of the masks in the file and in m_masks, so loops over 0..2 cover the colours
// and index 3 is alpha.
enum { kRed, kGreen, kBlue, kAlpha };

// Rows are padded to whole 32-bit words: 3 pixels of 24 bits give (72 + 31) / 32 = 3 words, so 12
// bytes. A stride that does not stay below 0x7FFFFFFF becomes 0, which makes the int cast in
// RowStride lossless and which Parse rejects.
int64_t StrideOf(int64_t width, int bitCount) {
    if (width <= 0)
        return 0;
    const int64_t stride = (width * bitCount + 31) / 32 * 4;
    return stride < 0x7FFFFFFF ? stride : 0;
}

inline void Put(uint8_t *out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    out[0] = r, out[1] = g, out[2] = b, out[3] = a;
}

// Widen5 widens a 5-bit channel with the truncating formula v x 255 / 31.
inline uint8_t Widen5(uint32_t v) {
    return static_cast<uint8_t>(v * 255 / 31);
}

} // namespace

bool VBmpHasSignature(const uint8_t *bytes, int length) {
    return bytes != nullptr && length >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

uint8_t VBmpExpandBits(uint32_t value, int n) {
    if (n <= 0)
        return 0;
    // From 32 bits up the mask is skipped, because shifting a 32-bit 1 by 32 or more is undefined.
    // A 10-bit 0x3FF becomes 0x3FF >> 2 = 255.
    if (n >= 8)
        return static_cast<uint8_t>((n >= 32 ? value : value & ((uint32_t{1} << n) - 1)) >> (n - 8));
    value &= (1u << n) - 1;
    // The low bits are filled with the channel's own top bits, so full scale reaches 255: for 5
    // bits, 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132.
    if (n >= 4)
        return static_cast<uint8_t>((value << (8 - n)) | (value >> (2 * n - 8)));
    // One to three bits: repeat the pattern from the top of the byte down until the byte is full.
    uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += n)
        out = (out << n) | value;
    // Drops the bits built beyond eight. For n = 3 and value 5 the loop makes the nine bits
    // 101101101, and the shift by 3 x 3 - 8 = 1 leaves 182.
    return static_cast<uint8_t>(out >> (((8 + n - 1) / n) * n - 8));
}

VBmpFile::VBmpFile() {
    Reset();
}

VBmpFile::~VBmpFile() = default;

// Restores the state of an empty bitmap with a 40-byte header and one plane. It also clears the
// error, so any error has to be set after this call.
void VBmpFile::Reset() {
    m_signature = kSignature;
    m_fileSize = 0;
    m_reserved1 = m_reserved2 = 0;
    m_dataOffset = 0;
    m_headerSize = kInfoHeaderSize;
    m_width = m_height = 0;
    m_planes = 1;
    m_bitCount = 0;
    m_compression = 0;
    m_imageSize = 0;
    m_xPixelsPerMeter = m_yPixelsPerMeter = 0;
    m_colorsUsed = m_colorsImportant = 0;
    for (int i = 0; i < 4; ++i)
        m_masks[i] = 0, m_shifts[i] = 0, m_widths[i] = 0;
    m_palette.Release();
    m_pixels.Release();
    m_loaded = false;
    ClearError();
}

// Reset runs before SetError because it clears the error. It returns false so that a check can
// reject and leave in one statement, with no half-read fields left behind.
bool VBmpFile::Fail(int32_t code, const char *message) {
    Reset();
    SetError(code, message);
    return false;
}

int VBmpFile::RowStride() const {
    return static_cast<int>(StrideOf(m_width, m_bitCount));
}

// Counts the zeros below each mask's lowest set bit, then the run of ones: 0x07E0 gives shift 5,
// width 6. Bits above a gap in the mask do not count towards the width, and VBmpExpandBits drops
// them. The zero test matters, since the first loop would not end on an empty mask.
void VBmpFile::ComputeMaskShifts() {
    for (int i = 0; i < 4; ++i) {
        uint32_t mask = m_masks[i];
        int shift = 0, width = 0;
        if (mask != 0) {
            while ((mask & 1) == 0)
                mask >>= 1, ++shift;
            while ((mask & 1) != 0)
                mask >>= 1, ++width;
        }
        m_shifts[i] = shift;
        m_widths[i] = width;
    }
}

// ReadMasks reads the bit-field masks for compression 3 and reports the bytes they add after the header.
bool VBmpFile::ReadMasks(const uint8_t *bytes, int length, int64_t *extraBytes) {
    *extraBytes = 0;
    // A header below 52 bytes has no room for the three masks, so they follow it and push the
    // palette and pixels 12 bytes further. Longer headers hold them at file offset 54, and no
    // extra bytes are reported.
    if (m_headerSize < 52) {
        const int64_t at = kFileHeaderSize + int64_t{m_headerSize};
        if (length < at + kMaskBytes)
            return Fail(kVImageErrorTooSmall, "BITFIELDS masks truncated");
        for (int i = 0; i < 3; ++i)
            m_masks[i] = VLoadLe32(bytes + at + 4 * i);
        *extraBytes = kMaskBytes;
    } else {
        for (int i = 0; i < 3; ++i)
            m_masks[i] = VLoadLe32(bytes + 54 + 4 * i);
        // The alpha mask occupies file bytes 66 to 69, which lie inside the header only from 14 +
        // 56 = 70 on. For shorter headers it stays 0 from Reset, which MaskedPixel reads as
        // opaque.
        if (m_headerSize >= 56)
            m_masks[kAlpha] = VLoadLe32(bytes + 66);
    }
    ComputeMaskShifts();
    // Parse has already compared the offset with the header end; this repeats the test with the
    // trailing masks included, which are known only now.
    if (m_dataOffset != 0 && m_dataOffset < kFileHeaderSize + m_headerSize + *extraBytes)
        return Fail(kVImageErrorLimit, "dataOffset overlaps BITFIELDS masks");
    return true;
}

bool VBmpFile::Parse(const uint8_t *bytes, int length) {
    Reset();
    if (bytes == nullptr || length <= 0)
        return Fail(kVImageErrorNotThisFormat, "null or empty buffer");
    if (int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorLimit, "BMP exceeds 1GB limit");
    if (!VBmpHasSignature(bytes, length))
        return Fail(kVImageErrorNotThisFormat, "not a BMP (missing 'BM' magic)");
    // The loads below use fixed offsets up to byte 53, so these 54 bytes must be present before
    // the first of them.
    if (length < kMinFileSize)
        return Fail(kVImageErrorTooSmall, "BMP too small for headers");

    m_signature = VLoadLe16(bytes);
    m_fileSize = VLoadLe32(bytes + 2);
    m_reserved1 = VLoadLe16(bytes + 6);
    m_reserved2 = VLoadLe16(bytes + 8);
    m_dataOffset = VLoadLe32(bytes + 10);
    m_headerSize = VLoadLe32(bytes + 14);
    if (m_headerSize < kInfoHeaderSize)
        return Fail(kVImageErrorLimit, "BITMAPINFOHEADER too small (need >= 40)");
    if (m_headerSize > kMaxInfoHeaderSize)
        return Fail(kVImageErrorLimit, "BITMAPINFOHEADER too large (> 4096 byte)");
    // Once the whole declared header is known to be present, ReadMasks can load masks inside it
    // without checking the length again.
    if (length < kFileHeaderSize + int64_t{m_headerSize})
        return Fail(kVImageErrorTooSmall, "info header truncated");
    if ((m_dataOffset & 0x80000000u) != 0)
        return Fail(kVImageErrorLimit, "dataOffset > 2GB");
    if (m_dataOffset != 0 && m_dataOffset < kFileHeaderSize + m_headerSize)
        return Fail(kVImageErrorLimit, "dataOffset overlaps headers");

    m_width = static_cast<int32_t>(VLoadLe32(bytes + 18));
    m_height = static_cast<int32_t>(VLoadLe32(bytes + 22));
    m_planes = VLoadLe16(bytes + 26);
    m_bitCount = VLoadLe16(bytes + 28);
    m_compression = VLoadLe32(bytes + 30);
    m_imageSize = VLoadLe32(bytes + 34);
    m_xPixelsPerMeter = static_cast<int32_t>(VLoadLe32(bytes + 38));
    m_yPixelsPerMeter = static_cast<int32_t>(VLoadLe32(bytes + 42));
    m_colorsUsed = VLoadLe32(bytes + 46);
    m_colorsImportant = VLoadLe32(bytes + 50);

    if (m_width < 1 || m_width > kMaxSide)
        return Fail(kVImageErrorLimit, "width invalid (must be 1..2^30)");
    // The lower bound also excludes INT_MIN. A negative height is valid and means the rows are
    // stored top-down.
    if (m_height == 0 || m_height < -kMaxSide || m_height > kMaxSide)
        return Fail(kVImageErrorLimit, "height invalid (0 / INT_MIN / > 2^30)");
    if (m_planes != 1)
        return Fail(kVImageErrorLimit, "planes must be 1 (BMP spec)");
    switch (m_bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        break;
    default:
        return Fail(kVImageErrorLimit, "bpp must be 1/4/8/16/24/32");
    }
    // Values 1, 2, 4 and 5 pass here and their data is kept for Serialize and Info, although Pixel
    // returns 0 and DecodeRgba an empty buffer for them.
    if (m_compression > kMaxCompression)
        return Fail(kVImageErrorLimit, "compression must be 0..5");
    if (m_compression == kCompressionRle8 && m_bitCount != 8)
        return Fail(kVImageErrorLimit, "RLE8 requires bpp=8");
    if (m_compression == kCompressionRle4 && m_bitCount != 4)
        return Fail(kVImageErrorLimit, "RLE4 requires bpp=4");
    if (m_compression == kCompressionBitFields && m_bitCount != 16 && m_bitCount != 32)
        return Fail(kVImageErrorLimit, "BITFIELDS requires bpp=16 or 32");

    // The masks must be read before the palette is located, because extraBytes shifts where the
    // palette starts. ReadMasks has already set the error when it returns false.
    int64_t extraBytes = 0;
    if (m_compression == kCompressionBitFields && !ReadMasks(bytes, length, &extraBytes))
        return false;

    int64_t entries = 0;
    const int64_t paletteAt = kFileHeaderSize + int64_t{m_headerSize} + extraBytes;
    if (m_bitCount <= 8) {
        // A count of 0 stands for the full table, such as 256 entries at 8 bits. A larger count
        // than the depth can index is still copied, and DecodeRgba uses the first 256.
        entries = m_colorsUsed != 0 ? int64_t{m_colorsUsed} : int64_t{1} << m_bitCount;
        if (entries > kMaxPaletteEntries)
            return Fail(kVImageErrorLimit, "colorsUsed too large (> 65536)");
        if (paletteAt + 4 * entries > length)
            return Fail(kVImageErrorTooSmall, "palette truncated");
        m_palette = VBuffer(bytes + paletteAt, static_cast<int>(4 * entries));
        if (m_palette.GetSize() != 4 * entries)
            return Fail(kVImageErrorOutOfMemory, "palette allocation failed");
    }

    // An offset of 0 means the pixels directly follow the palette: a 40-byte header and 256
    // entries give 54 + 1024 = 1078.
    const int64_t pixelOffset = m_dataOffset != 0 ? int64_t{m_dataOffset} : paletteAt + 4 * entries;
    if (pixelOffset > 0x7FFFFFFF)
        return Fail(kVImageErrorLimit, "computed pixel offset > 2GB");
    const int64_t stride = RowStride();
    if (stride == 0)
        return Fail(kVImageErrorLimit, "rowStride compute failed (width × bpp overflow)");
    const int64_t rows = m_height < 0 ? -int64_t{m_height} : int64_t{m_height};
    // The size of compressed data does not follow from the dimensions, so a nonzero m_imageSize is
    // used for it, and for bit fields too. Uncompressed files ignore that field.
    const int64_t pixelSize = m_compression != kCompressionNone && m_imageSize != 0 ? int64_t{m_imageSize}
                                                                                   : rows * stride;
    if (pixelSize >= kTwoGiB)
        return Fail(kVImageErrorLimit, "pixel size > 2GB");
    // Shortens the copy to what the file holds: 100 bytes with pixels at 54 and 64 expected leave
    // 46. An offset at or past the end gives 0 or less and is rejected below.
    int64_t copy = pixelSize;
    if (pixelOffset + pixelSize > length)
        copy = length - pixelOffset;
    if (copy < 1)
        return Fail(kVImageErrorTooSmall, "pixel data missing");
    m_pixels = VBuffer(bytes + pixelOffset, static_cast<int>(copy));
    if (m_pixels.GetSize() != copy)
        return Fail(kVImageErrorOutOfMemory, "pixel buffer allocation failed");
    m_loaded = true;
    return true;
}

// Builds 0xAARRGGBB. With 5-6-5 masks, 0x8410 splits into 16, 32 and 16, which widen to 132, 130
// and 132, giving 0xFF848284. An empty colour mask has width 0 and yields 0, whereas an empty
// alpha mask yields 255.
uint32_t VBmpFile::MaskedPixel(uint32_t value) const {
    const uint32_t r = VBmpExpandBits((value & m_masks[kRed]) >> m_shifts[kRed], m_widths[kRed]);
    const uint32_t g = VBmpExpandBits((value & m_masks[kGreen]) >> m_shifts[kGreen], m_widths[kGreen]);
    const uint32_t b = VBmpExpandBits((value & m_masks[kBlue]) >> m_shifts[kBlue], m_widths[kBlue]);
    const uint32_t a = m_masks[kAlpha] != 0
                           ? VBmpExpandBits((value & m_masks[kAlpha]) >> m_shifts[kAlpha], m_widths[kAlpha])
                           : 255u;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Here y counts rows as stored, so in a bottom-up file row 0 is the bottom of the picture, unlike
// row 0 of DecodeRgba.
uint32_t VBmpFile::Pixel(int x, int y) const {
    const int64_t rows = m_height < 0 ? -int64_t{m_height} : int64_t{m_height};
    if (!m_loaded || x < 0 || y < 0 || x >= m_width || y >= rows)
        return 0;
    if (m_compression != kCompressionNone && m_compression != kCompressionBitFields)
        return 0;
    const int64_t rowStart = int64_t{y} * RowStride();
    const int64_t length = m_pixels.GetSize();
    const uint8_t *row = m_pixels.Data() + rowStart;
    if (m_bitCount < 8) {
        const int perByte = 8 / m_bitCount;
        if (rowStart + x / perByte + 1 > length)
            return 0;
        const uint8_t byte = row[x / perByte];
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 2 gives shift 4 and x = 3
        // gives shift 0, both from byte 1.
        const int shift = 8 - m_bitCount * (x % perByte + 1);
        const uint32_t index = (byte >> shift) & ((1u << m_bitCount) - 1);
        // An index past a short palette returns transparent black, matching the zeroed table
        // entries DecodeRgba uses.
        if (int64_t{index} * 4 + 4 > m_palette.GetSize())
            return 0;
        const uint8_t *entry = m_palette.Data() + 4 * index;
        return 0xFF000000u | (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0];
    }
    const int bytesPerPixel = m_bitCount / 8;
    if (rowStart + int64_t{bytesPerPixel} * (x + 1) > length)
        return 0;
    const uint8_t *p = row + int64_t{bytesPerPixel} * x;
    switch (m_bitCount) {
    case 8: {
        if (int64_t{p[0]} * 4 + 4 > m_palette.GetSize())
            return 0;
        const uint8_t *entry = m_palette.Data() + 4 * p[0];
        return 0xFF000000u | (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0];
    }
    case 16: {
        const uint32_t v = VLoadLe16(p);
        if (m_compression == kCompressionBitFields)
            return MaskedPixel(v);
        // Without masks the layout is 5-5-5 with red highest; bit 15 is ignored and alpha is 255.
        return 0xFF000000u | (uint32_t{Widen5((v >> 10) & 31)} << 16) | (uint32_t{Widen5((v >> 5) & 31)} << 8) |
               Widen5(v & 31);
    }
    case 24:
        return 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    default:
        if (m_compression == kCompressionBitFields)
            return MaskedPixel(VLoadLe32(p));
        return 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
}

// DecodeRow converts one stored row, of which |available| bytes are present, into m_width RGBA pixels, palette
// indices through the 256 RGBA |colours|; the pixels the row cannot supply are left as they are (zero).
void VBmpFile::DecodeRow(const uint8_t *row, int64_t available, const uint8_t (*colours)[4], uint8_t *out) const {
    const int64_t width = m_width;
    if (m_bitCount <= 8) {
        const int perByte = 8 / m_bitCount;
        // The bytes present may include row padding, so the count is capped at the width: a
        // 3-pixel row at 1 bit has 4 bytes, or 32 candidates, of which 3 are used.
        int64_t count = available * perByte;
        count = count < width ? count : width;
        const uint32_t valueMask = (1u << m_bitCount) - 1;
        for (int64_t x = 0; x < count; ++x) {
            const int shift = 8 - m_bitCount * static_cast<int>(x % perByte + 1);
            const uint32_t index = (row[x / perByte] >> shift) & valueMask;
            // The index has at most 8 bits and the table has 256 entries, so no palette bound is
            // needed here.
            std::memcpy(out + 4 * x, colours[index], 4);
        }
        return;
    }
    const int bytesPerPixel = m_bitCount / 8;
    // The division drops a pixel that is only partly present: 8 bytes at 24 bits yield 2 pixels.
    int64_t count = available / bytesPerPixel;
    count = count < width ? count : width;
    if (m_compression == kCompressionBitFields) {
        for (int64_t x = 0; x < count; ++x) {
            const uint8_t *p = row + bytesPerPixel * x;
            const uint32_t c = MaskedPixel(bytesPerPixel == 2 ? VLoadLe16(p) : VLoadLe32(p));
            Put(out + 4 * x, static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                static_cast<uint8_t>(c >> 24));
        }
        return;
    }
    if (bytesPerPixel == 2) {
        for (int64_t x = 0; x < count; ++x) {
            const uint32_t v = VLoadLe16(row + 2 * x);
            Put(out + 4 * x, Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31), 255);
        }
        return;
    }
    for (int64_t x = 0; x < count; ++x) {
        const uint8_t *p = row + bytesPerPixel * x;
        Put(out + 4 * x, p[2], p[1], p[0], 255);
    }
}

VBuffer VBmpFile::DecodeRgba() {
    if (!m_loaded || (m_compression != kCompressionNone && m_compression != kCompressionBitFields))
        return VBuffer();
    const int64_t rows = m_height < 0 ? -int64_t{m_height} : int64_t{m_height};
    const int64_t pixels = int64_t{m_width} * rows;
    // The bounds come before the allocation: a 60-byte file may announce a 2^30-wide picture.
    if (m_width <= 0 || rows == 0 || pixels > VImagePixelLimit(kVImageMaxPixels) ||
        pixels * 4 > kVImageMaxOutputBytes || m_bitCount == 0)
        return VBuffer();
    // A cut pixel array still decodes, but one far too short for the picture is refused before it is made.
    if (!VImageDataCanCover(pixels, int64_t{m_pixels.GetSize()} * kBitsPerByte / m_bitCount))
        return VBuffer();
    VBuffer rgba(static_cast<int>(pixels * 4));
    if (rgba.GetSize() != pixels * 4)
        return VBuffer();
    // Palette indices through a table of 256 colours; an index past the palette is transparent black.
    uint8_t colours[256][4] = {};
    // The palette may hold up to 65536 entries, but the table on the stack has 256, so the excess
    // must be cut off.
    const int entries = m_palette.GetSize() / 4 < 256 ? m_palette.GetSize() / 4 : 256;
    for (int i = 0; i < entries; ++i) {
        const uint8_t *e = m_palette.Data() + 4 * i;
        Put(colours[i], e[2], e[1], e[0], 255);
    }
    const int64_t stride = RowStride();
    const int64_t length = m_pixels.GetSize();
    for (int64_t i = 0; i < rows; ++i) {
        // A positive height means bottom-up storage: with 3 rows, output row 0 comes from stored
        // row 2.
        const int64_t stored = m_height > 0 ? rows - 1 - i : i;
        const int64_t start = stored * stride;
        // The loop must go on rather than stop, because in a bottom-up file the rows missing from
        // the end of the array are the first ones of the output.
        if (start >= length)
            continue; // past the stored array: the row stays transparent black
        const int64_t available = length - start < stride ? length - start : stride;
        DecodeRow(m_pixels.Data() + start, available, colours, rgba.Data() + i * m_width * 4);
    }
    return rgba;
}

// Looks only at the signature, the minimum length and the header size, and leaves the object
// unchanged. Parse can still reject a file accepted here, for instance for its dimensions or bit
// count.
bool VBmpFile::Probe(const uint8_t *bytes, int length) {
    if (!VBmpHasSignature(bytes, length) || length < kMinFileSize)
        return false;
    const uint32_t headerSize = VLoadLe32(bytes + 14);
    return headerSize >= kInfoHeaderSize && headerSize <= kMaxInfoHeaderSize;
}

VBuffer VBmpFile::Serialize() {
    if (!m_loaded && m_width == 0 && m_height == 0)
        return VBuffer();
    const bool bitFields = m_compression == kCompressionBitFields;
    const bool withAlpha = bitFields && m_masks[kAlpha] != 0;
    // A 40-byte header with trailing masks has no place for alpha, so an alpha mask forces the
    // 108-byte form. Other longer headers are reduced to 40 bytes, and their further fields are
    // not written.
    const int headerSize = withAlpha ? kV4HeaderSize : kInfoHeaderSize;
    const int headerEnd = kFileHeaderSize + headerSize + (bitFields && !withAlpha ? kMaskBytes : 0);
    // The layout is computed afresh instead of reusing m_dataOffset, so any gap before the pixels
    // disappears. Bit fields without alpha put the data at 14 + 40 + 12 = 66, with alpha at 14 +
    // 108 = 122.
    const int64_t dataOffset = headerEnd + int64_t{m_palette.GetSize()};
    const int64_t total = dataOffset + m_pixels.GetSize();
    if (total > 0x7FFFFFFF)
        return VBuffer();
    VBuffer out(static_cast<int>(total)); // zero-filled: the unused V4 fields stay zero
    if (out.GetSize() != total)
        return VBuffer();
    uint8_t *p = out.Data();
    VStoreLe16(p, kSignature);
    VStoreLe32(p + 2, static_cast<uint32_t>(total));
    VStoreLe16(p + 6, m_reserved1);
    VStoreLe16(p + 8, m_reserved2);
    VStoreLe32(p + 10, static_cast<uint32_t>(dataOffset));
    VStoreLe32(p + 14, static_cast<uint32_t>(headerSize));
    VStoreLe32(p + 18, static_cast<uint32_t>(m_width));
    VStoreLe32(p + 22, static_cast<uint32_t>(m_height));
    VStoreLe16(p + 26, m_planes != 0 ? m_planes : 1);
    VStoreLe16(p + 28, m_bitCount);
    VStoreLe32(p + 30, m_compression);
    VStoreLe32(p + 34, m_imageSize != 0 ? m_imageSize : static_cast<uint32_t>(m_pixels.GetSize()));
    VStoreLe32(p + 38, static_cast<uint32_t>(m_xPixelsPerMeter));
    VStoreLe32(p + 42, static_cast<uint32_t>(m_yPixelsPerMeter));
    VStoreLe32(p + 46, m_colorsUsed);
    VStoreLe32(p + 50, m_colorsImportant);
    if (bitFields) {
        // Offset 54 serves both forms: it is just past a 40-byte header and also the place of the
        // masks inside the 108-byte one. The fourth mask lands at 66, where ReadMasks looks for
        // it.
        for (int i = 0; i < (withAlpha ? 4 : 3); ++i)
            VStoreLe32(p + 54 + 4 * i, m_masks[i]);
        if (withAlpha)
            VStoreLe32(p + 70, kColorSpaceSrgb);
    }
    if (m_palette.GetSize() > 0)
        std::memcpy(p + headerEnd, m_palette.Data(), static_cast<size_t>(m_palette.GetSize()));
    if (m_pixels.GetSize() > 0)
        std::memcpy(p + dataOffset, m_pixels.Data(), static_cast<size_t>(m_pixels.GetSize()));
    return out;
}

// Returns a newly allocated map that the object keeps no pointer to. The values are those read
// from the file, so header size and offset can differ from what Serialize writes.
VVariantMap *VBmpFile::Info() {
    auto *map = new VVariantMap(22);
    if (map == nullptr)
        return nullptr;
    map->SetUInt16(1, m_signature);
    map->SetUInt32(2, m_fileSize);
    map->SetUInt16(3, m_reserved1);
    map->SetUInt16(4, m_reserved2);
    map->SetUInt32(5, m_dataOffset);
    map->SetUInt32(6, m_headerSize);
    map->SetInt32(7, m_width);
    map->SetInt32(8, m_height);
    map->SetUInt16(9, m_planes);
    map->SetUInt16(10, m_bitCount);
    map->SetUInt32(11, m_compression);
    map->SetUInt32(12, m_imageSize);
    map->SetInt32(13, m_xPixelsPerMeter);
    map->SetInt32(14, m_yPixelsPerMeter);
    map->SetUInt32(15, m_colorsUsed);
    map->SetUInt32(16, m_colorsImportant);
    map->SetBuffer(17, m_palette);
    map->SetBuffer(18, m_pixels);
    for (int i = 0; i < 4; ++i)
        map->SetUInt32(19 + i, m_masks[i]);
    return map;
}
