// The PNG reader: chunk walk and header rules, inflation of the joined image data, unfiltering (plain and
// Adam7), conversion to RGBA8, and writing the kept chunks back out.
#include "velora/VClasses/Image/VPngFile.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Content/VInflate.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int kPngSignatureSize = 8;
// Signature, IHDR (25 bytes), an empty IDAT and IEND (12 bytes each): the smallest complete file.
constexpr int kPngProbeMinSize = 45;
// Signature plus an empty IEND: shorter input cannot hold even that.
constexpr int kPngMinSize = 20;
// Length, type and CRC around every chunk's data.
constexpr int kChunkHeaderSize = 8;
// Parse adds this to the data length to find where the next chunk starts, and Serialize uses it to
// size its output, so both agree on the framing: a chunk with 13 data bytes takes 25 bytes in the
// file.
constexpr int kChunkOverhead = 12;
constexpr int kIhdrSize = 13;
constexpr int kMaxPaletteBytes = 256 * 3;
// DecodeRgba's own bound: 2^26 pixels (8192 x 8192).
constexpr int64_t kPngMaxRgbaPixels = int64_t{1} << 26;
// Room allowed after the last Adam7 pass: real encoders leave nothing there, but the format lets trailing bytes
// be ignored; anything beyond this is a decompression bomb, not an image.
constexpr int64_t kAdam7TrailingRoom = 64 * 1024;

// The values are the colour type byte as IHDR stores it, so m_colorType is compared with them
// directly. DepthAllowed rejects any other value before a file counts as loaded.
enum PngColorType : uint8_t {
    kColorGrey = 0,
    kColorRgb = 2,
    kColorPalette = 3,
    kColorGreyAlpha = 4,
    kColorRgba = 6,
};

// The seven Adam7 passes: start x, start y, step x, step y.
struct Adam7Pass {
    int startX, startY, stepX, stepY;
};
// The size calculation, the unfiltering and the scatter all use this table, in this order, because
// the passes follow one another in the inflated data. The fourth entry, for example, holds columns
// 2, 6, 10 and so on of rows 0, 4, 8 and so on.
constexpr Adam7Pass kAdam7Passes[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Exactly four bytes are compared and case matters. No terminator is needed, so |type| may point
// straight into the file's bytes.
bool TypeIs(const char *type, const char *name) {
    return std::memcmp(type, name, 4) == 0;
}

// Samples narrower than 8 bits pass only for the one-channel types. The pixel code relies on this:
// for the other colour types it handles depths 8 and 16 alone.
bool DepthAllowed(int colorType, int depth) {
    switch (colorType) {
    case kColorGrey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kColorRgb:
    case kColorGreyAlpha:
    case kColorRgba:
        return depth == 8 || depth == 16;
    case kColorPalette:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
        return false;
    }
}

// PackedRowBytes is ceil(width x bits per pixel / 8) in 64 bits, with no bound applied.
int64_t PackedRowBytes(int64_t width, int bitsPerPixel) {
    return (width * bitsPerPixel + 7) / 8;
}

// Sample reads sample |index| of a row packed at |depth| bits (1, 2, 4 most significant first; 16 big-endian).
inline uint32_t Sample(const uint8_t *row, int64_t index, int depth) {
    switch (depth) {
    case 8:
        return row[index];
    case 16:
        return VLoadBe16(row + 2 * index);
    default: {
        // At depth 2, sample 5 starts at bit 10, which is bit 2 of byte 1. The shift is 8 - 2 - 2
        // = 4, which brings the two wanted bits to the bottom before the mask of 3 removes the
        // rest.
        const int64_t bit = index * depth;
        const int shift = 8 - depth - static_cast<int>(bit & 7);
        return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
    }
    }
}

// ScaleGrey widens a grey sample to 8 bits: the high byte of 16, and x17, x85, x255 for 4, 2 and 1 bits.
inline uint8_t ScaleGrey(uint32_t value, int depth) {
    switch (depth) {
    case 16:
        return static_cast<uint8_t>(value >> 8);
    case 4:
        return static_cast<uint8_t>(value * 17);
    case 2:
        // The factor spreads the sample range over 0 to 255 with both ends exact: 2-bit values 0,
        // 1, 2 and 3 become 0, 85, 170 and 255.
        return static_cast<uint8_t>(value * 85);
    case 1:
        return value != 0 ? 255 : 0;
    default:
        return static_cast<uint8_t>(value);
    }
}

// Reduces 16 bits to 8 by dropping the low byte, without rounding, so 0x12FF becomes 0x12.
// Narrower samples are not scaled, which is enough because its callers handle colour types limited
// to 8 or 16 bits.
inline uint8_t HighByte(uint32_t value, int depth) {
    return static_cast<uint8_t>(depth == 16 ? value >> 8 : value);
}

inline void PutRgba(uint8_t *out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

} // namespace

// Returns 0 for an unknown colour type. RowBytes passes that on as a row size of 0, which Decode
// refuses.
int VPngChannels(int colorType) {
    switch (colorType) {
    case kColorGrey:
    case kColorPalette:
        return 1;
    case kColorRgb:
        return 3;
    case kColorGreyAlpha:
        return 2;
    case kColorRgba:
        return 4;
    default:
        return 0;
    }
}

// Accepts null and short input and answers false, so Parse and Probe can call it before any check
// of their own.
bool VPngHasSignature(const uint8_t *bytes, int length) {
    return bytes != nullptr && length >= kPngSignatureSize &&
           std::memcmp(bytes, kPngSignature, kPngSignatureSize) == 0;
}

VPngFile::VPngFile() : m_chunks(kVImageMaxRecords, kVImageFirstRecords) {
    Reset();
}

VPngFile::~VPngFile() {
    Reset();
}

// Brings the object back to its unloaded state, dropping the chunks and the decoded image as well
// as the header fields. Parse begins with it, so one object can read several files in turn without
// a palette or a colour key leaking from one to the next.
void VPngFile::Reset() {
    m_width = 0;
    m_height = 0;
    m_bitDepth = 0;
    m_colorType = 0;
    m_compressionMethod = 0;
    m_filterMethod = 0;
    m_interlaceMethod = 0;
    m_chunks.Clear();
    m_unfiltered.Release();
    std::memset(m_palette, 0, sizeof(m_palette));
    m_paletteCount = 0;
    // Alpha starts opaque because a tRNS chunk may list fewer entries than the palette has.
    // LoadPalette overwrites only the listed ones: with 3 alpha bytes and 10 colours, entries 3 to
    // 9 keep 255.
    std::memset(m_paletteAlpha, 255, sizeof(m_paletteAlpha));
    m_transparency = false;
    m_keyGrey = m_keyRed = m_keyGreen = m_keyBlue = 0;
    m_loaded = false;
    ClearError();
}

bool VPngFile::Fail(int32_t code, const char *message) {
    // Reset also clears the error, so it has to run before SetError or the message would be lost.
    // Parsing errors go through here and leave nothing loaded. Decode errors do not, so the parsed
    // chunks survive a failed decode.
    Reset();
    SetError(code, message);
    return false;
}

// Appends one chunk with its own copy of the type. The caller has already checked that |length| is
// below 2^31 and that the data lies within the input, which the casts to int and the buffer's
// constructor depend on.
bool VPngFile::AddChunk(const uint8_t *type, const uint8_t *data, uint32_t length, uint32_t crc) {
    VPngChunk chunk{{0}, VBuffer(), crc};
    std::memcpy(chunk.type, type, 4);
    // The terminator lets Info hand the type out as a C string.
    chunk.type[4] = '\0';
    if (length > 0) {
        // The constructor reports a failed allocation only through its size, so the size is
        // compared with the request. An empty chunk skips this and keeps an empty buffer.
        chunk.data = VBuffer(data, static_cast<int>(length));
        if (chunk.data.GetSize() != static_cast<int>(length))
            return Fail(kVImageErrorOutOfMemory, "alloc failed for chunk data");
    }
    if (!m_chunks.Append(static_cast<VPngChunk &&>(chunk)))
        return Fail(kVImageErrorOutOfMemory, "alloc failed");
    return true;
}

// Splits the file into chunks first and judges their content afterwards, in the order header,
// image data, palette. Nothing is inflated here. On failure the object is empty again apart from
// the error, and m_loaded turns true only once all checks have passed.
bool VPngFile::Parse(const uint8_t *bytes, int length) {
    Reset();
    if (!VPngHasSignature(bytes, length))
        return Fail(kVImageErrorNotThisFormat, "not a PNG (signature mismatch)");
    if (length < kPngMinSize)
        return Fail(kVImageErrorTooSmall, "PNG too small for sig + IEND");
    if (int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorLimit, "PNG exceeds 1GB limit");

    // The position is 64 bits wide so that adding a chunk length of nearly 2^31 cannot overflow in
    // the bounds check below.
    int64_t position = kPngSignatureSize;
    for (;;) {
        // Eight bytes are enough to read the length and type. Between 1 and 7 stray bytes after a
        // chunk other than IEND therefore fail the file.
        if (length - position < kChunkHeaderSize)
            return Fail(kVImageErrorCorrupt, "chunk header truncated");
        const uint32_t chunkLength = VLoadBe32(bytes + position);
        if ((chunkLength & 0x80000000u) != 0)
            return Fail(kVImageErrorLimit, "chunk length > 2^31 (spec violation)");
        // This must come before the stored CRC is read, since that read lies just past the data.
        // It counts the 12 framing bytes too: at position 33 a chunk of 10 data bytes needs an
        // input of at least 55 bytes.
        if (position + kChunkOverhead + chunkLength > length)
            return Fail(kVImageErrorCorrupt, "chunk data truncated");
        if (m_chunks.Count() == kVImageMaxRecords)
            return Fail(kVImageErrorLimit, "too many chunks (> 65536)");
        const uint8_t *type = bytes + position + 4;
        const uint8_t *data = type + 4;
        const uint32_t storedCrc = VLoadBe32(data + chunkLength);
        if (!AddChunk(type, data, chunkLength, storedCrc))
            return false;
        // The CRC covers the type and the data, which lie side by side in the file.
        if (VCrc32Update(type, static_cast<int>(chunkLength) + 4, 0) != storedCrc)
            return Fail(kVImageErrorCorrupt, "chunk CRC32 mismatch");
        // IEND ends the walk, and bytes after it are ignored. They are not kept either, so
        // Serialize does not write them back.
        if (TypeIs(reinterpret_cast<const char *>(type), "IEND"))
            break;
        position += kChunkOverhead + chunkLength;
        // Input that stops exactly at a chunk boundary is accepted without an IEND. Without this
        // exit the next round would report a truncated header.
        if (position == length)
            break;
    }

    if (m_chunks.Count() < 2 || !TypeIs(m_chunks[0].type, "IHDR"))
        return Fail(kVImageErrorCorrupt, "first chunk must be IHDR");
    if (!ReadIhdr())
        return false;
    if (FindChunk("IDAT") == nullptr)
        return Fail(kVImageErrorCorrupt, "no IDAT chunk (PNG spec requires pixel data)");
    if (!CheckPalette())
        return false;
    // Runs only after CheckPalette, whose limit of 256 triplets bounds the copy into m_palette. It
    // also needs the colour type from ReadIhdr to know how to interpret tRNS.
    LoadPalette();
    m_loaded = true;
    return true;
}

// The fields are stored before they are checked. A rejected header does not leave them behind,
// because Fail resets the object.
bool VPngFile::ReadIhdr() {
    const VBuffer &data = m_chunks[0].data;
    if (data.GetSize() != kIhdrSize)
        return Fail(kVImageErrorCorrupt, "IHDR must be 13 bytes");
    const uint8_t *p = data.Data();
    m_width = VLoadBe32(p);
    m_height = VLoadBe32(p + 4);
    m_bitDepth = p[8];
    m_colorType = p[9];
    m_compressionMethod = p[10];
    m_filterMethod = p[11];
    m_interlaceMethod = p[12];
    if (m_width == 0 || m_height == 0)
        return Fail(kVImageErrorCorrupt, "IHDR width/height cannot be 0");
    // With both sides at most 2^30, their product is at most 2^60 and four bytes per pixel at most
    // 2^62, so the size calculations in 64 bits cannot overflow.
    if (m_width > (1u << 30) || m_height > (1u << 30))
        return Fail(kVImageErrorLimit, "width/height > 2^30");
    if (!DepthAllowed(m_colorType, m_bitDepth))
        return Fail(kVImageErrorLimit, "invalid ColorType × BitDepth combination (PNG spec Table 11.1)");
    if (m_compressionMethod != 0)
        return Fail(kVImageErrorLimit, "compressionMethod must be 0 (PNG spec)");
    if (m_filterMethod != 0)
        return Fail(kVImageErrorLimit, "filterMethod must be 0 (PNG spec)");
    if (m_interlaceMethod >= 2)
        return Fail(kVImageErrorLimit, "interlaceMethod must be 0 or 1");
    return true;
}

// A file without PLTE passes, even with the palette colour type. Its palette count then stays 0,
// and each pixel comes out as transparent black.
bool VPngFile::CheckPalette() {
    const VPngChunk *palette = FindChunk("PLTE");
    if (palette == nullptr)
        return true;
    if (m_colorType == kColorGrey || m_colorType == kColorGreyAlpha)
        return Fail(kVImageErrorLimit, "PLTE not allowed for grayscale (colorType 0/4)");
    const int size = palette->data.GetSize();
    if (size == 0 || size % 3 != 0 || size > kMaxPaletteBytes)
        return Fail(kVImageErrorLimit, "PLTE size invalid (1..256 RGB triplets)");
    // An index of m_bitDepth bits cannot reach further entries: at depth 2 at most 4 colours, or
    // 12 bytes, are accepted. For RGB and RGBA images, where pixels are not indices, only the
    // general limit of 256 applies.
    if (m_colorType == kColorPalette && size / 3 > (1 << m_bitDepth))
        return Fail(kVImageErrorLimit, "PLTE has more entries than bitDepth allows");
    return true;
}

// Copies the palette and turns tRNS into either per-entry alpha or a colour key, so that the pixel
// code need not look at chunks. A tRNS chunk that is too short, or that comes with a type carrying
// its own alpha, is ignored and m_transparency stays false.
void VPngFile::LoadPalette() {
    const VPngChunk *palette = FindChunk("PLTE");
    if (palette != nullptr) {
        m_paletteCount = palette->data.GetSize() / 3;
        std::memcpy(m_palette, palette->data.Data(), static_cast<size_t>(m_paletteCount) * 3);
    }
    const VPngChunk *transparency = nullptr;
    // FindChunk would stop at the first tRNS even if it were empty. This search passes over empty
    // ones and takes the first that holds data.
    for (int i = 0; i < m_chunks.Count() && transparency == nullptr; ++i) {
        if (TypeIs(m_chunks[i].type, "tRNS") && m_chunks[i].data.GetSize() > 0)
            transparency = &m_chunks[i];
    }
    if (transparency == nullptr)
        return;
    const uint8_t *p = transparency->data.Data();
    const int size = transparency->data.GetSize();
    if (m_colorType == kColorPalette) {
        std::memcpy(m_paletteAlpha, p, static_cast<size_t>(size < 256 ? size : 256));
        m_transparency = true;
    } else if (m_colorType == kColorGrey && size >= 2) {
        // Keys are kept as raw 16-bit values and compared with samples before these are scaled to
        // 8 bits. For a 2-bit image a key of 3 matches sample 3, which is shown as 255.
        m_keyGrey = VLoadBe16(p);
        m_transparency = true;
    } else if (m_colorType == kColorRgb && size >= 6) {
        m_keyRed = VLoadBe16(p);
        m_keyGreen = VLoadBe16(p + 2);
        m_keyBlue = VLoadBe16(p + 4);
        m_transparency = true;
    }
}

// Returns the first chunk of that type, or null. The pointer refers into m_chunks and is no longer
// valid once Reset or Parse runs.
const VPngChunk *VPngFile::FindChunk(const char *type) const {
    if (type == nullptr || std::strlen(type) != 4)
        return nullptr;
    for (int i = 0; i < m_chunks.Count(); ++i) {
        if (TypeIs(m_chunks[i].type, type))
            return &m_chunks[i];
    }
    return nullptr;
}

// Gives the bytes of one full-width row without its filter byte: 10 pixels of 1-bit grey take 2
// bytes, 5 pixels of 8-bit RGB take 15. The result 0 means no usable row size, either because no
// header is loaded or because the row exceeds the output limit.
int VPngFile::RowBytes() const {
    const int channels = VPngChannels(m_colorType);
    if (channels == 0 || m_bitDepth == 0)
        return 0;
    const int64_t rowBytes = PackedRowBytes(m_width, channels * m_bitDepth);
    return rowBytes > kVImageMaxOutputBytes ? 0 : static_cast<int>(rowBytes);
}

// The distance in bytes to the matching byte of the pixel on the left, as the row filters need it.
// 16-bit RGBA gives 8. 1-bit grey gives 1 / 8 = 0, which is raised to 1 because packed pixels are
// filtered against the previous byte.
int VPngFile::FilterUnit() const {
    const int unit = VPngChannels(m_colorType) * m_bitDepth / 8;
    return unit < 1 ? 1 : unit;
}

// Adds up the passes, each with one filter byte per row. For an 8 x 8 image of 8-bit grey they
// take 2 + 2 + 3 + 6 + 10 + 20 + 36 = 79 bytes, against 72 for the same image stored plainly.
int64_t VPngFile::Adam7InflatedSize() const {
    const int bitsPerPixel = VPngChannels(m_colorType) * m_bitDepth;
    int64_t total = 0;
    for (const Adam7Pass &pass : kAdam7Passes) {
        // Rounds up the number of columns from startX onwards. For the second pass, which starts
        // at 4 with step 8, a width of 5 gives (5 - 4 + 7) / 8 = 1 and a width of 4 gives 0. An
        // empty pass has no bytes in the stream, not even filter bytes, so it is skipped.
        const int64_t passWidth = (int64_t{m_width} - pass.startX + pass.stepX - 1) / pass.stepX;
        const int64_t passHeight = (int64_t{m_height} - pass.startY + pass.stepY - 1) / pass.stepY;
        if (passWidth <= 0 || passHeight <= 0)
            continue;
        total += passHeight * (PackedRowBytes(passWidth, bitsPerPixel) + 1);
    }
    return total;
}

// Turns the stored chunks into m_unfiltered, which keeps the file's own sample layout. Conversion
// to RGBA is left to DecodeRgba and Pixel. The chunks are not changed, so it can be called again
// after a failure.
bool VPngFile::Decode() {
    if (!m_loaded) {
        SetError(kVImageErrorNotLoaded, "VPngFile not loaded");
        return false;
    }
    int64_t total = 0;
    int idatCount = 0;
    const VPngChunk *single = nullptr;
    for (int i = 0; i < m_chunks.Count(); ++i) {
        if (!TypeIs(m_chunks[i].type, "IDAT"))
            continue;
        total += m_chunks[i].data.GetSize();
        ++idatCount;
        // Ends up at the last IDAT, and is used only when there is exactly one, so that the common
        // case needs no joined copy.
        single = &m_chunks[i];
    }
    // Also catches a file whose IDAT chunks are all empty, which Parse lets through because it
    // only asks that one exists.
    if (total == 0) {
        SetError(kVImageErrorCorrupt, "no IDAT chunks");
        return false;
    }
    if (total > kVImageMaxInputBytes) {
        SetError(kVImageErrorLimit, "IDAT concat exceeds 1GB limit");
        return false;
    }
    // The unfiltered image's own bounds are checked before inflating, so a header that asks for an image the
    // unfilter step would refuse never makes the inflater produce data first.
    const int rowBytes = RowBytes();
    if (rowBytes == 0) {
        SetError(kVImageErrorLimit, "unsupported color type / bit depth");
        return false;
    }
    const int64_t imageBytes = int64_t{rowBytes} * m_height;
    if (imageBytes == 0 || imageBytes > kVImageMaxOutputBytes) {
        SetError(kVImageErrorLimit, "decoded pixel size exceeds 1GB limit or zero");
        return false;
    }

    VBuffer joined;
    const uint8_t *stream = nullptr;
    if (idatCount == 1) {
        stream = single->data.Data();
    } else {
        // The IDAT chunks are pieces of a single zlib stream, cut at arbitrary points, so they
        // have to be joined before inflating and cannot be inflated one by one.
        joined = VBuffer(static_cast<int>(total), false);
        if (joined.GetSize() != total) {
            SetError(kVImageErrorOutOfMemory, "OOM concatenating IDAT");
            return false;
        }
        int64_t offset = 0;
        for (int i = 0; i < m_chunks.Count(); ++i) {
            if (!TypeIs(m_chunks[i].type, "IDAT") || m_chunks[i].data.GetSize() == 0)
                continue;
            std::memcpy(joined.Data() + offset, m_chunks[i].data.Data(),
                        static_cast<size_t>(m_chunks[i].data.GetSize()));
            offset += m_chunks[i].data.GetSize();
        }
        stream = joined.Data();
    }

    // Plain images inflate to exactly height x (row bytes + 1); Adam7 images to the passes' total, with a
    // little room for trailing bytes that are then ignored.
    const int64_t cap = m_interlaceMethod == 0 ? int64_t{m_height} * (int64_t{rowBytes} + 1)
                                               : Adam7InflatedSize() + kAdam7TrailingRoom;
    VBuffer inflated = VZlibInflateBytes(stream, static_cast<int>(total), cap);
    // The compressed copy is dropped before the image buffer is allocated, which lowers the peak
    // memory use. |stream| may point into it and must not be used after this line.
    joined.Release();
    if (inflated.GetSize() == 0) {
        SetError(kVImageErrorLimit, "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)");
        return false;
    }
    return m_interlaceMethod == 0 ? Unfilter(inflated.Data(), inflated.GetSize())
                                  : UnfilterAdam7(inflated.Data(), inflated.GetSize());
}

bool VPngFile::Unfilter(const uint8_t *data, int64_t length) {
    const int rowBytes = RowBytes();
    const int64_t imageBytes = int64_t{rowBytes} * m_height;
    if (!m_unfiltered.AllocBuffer(static_cast<int>(imageBytes))) {
        SetError(kVImageErrorOutOfMemory, "OOM allocating decoded pixel buffer");
        return false;
    }
    if (!VPngUnfilterRows(data, static_cast<int>(length), rowBytes, static_cast<int>(m_height), FilterUnit(),
                          m_unfiltered.Data())) {
        // DecodeRgba takes a non-null m_unfiltered as a finished decode, so a partly written image
        // must not stay behind.
        m_unfiltered.Release();
        SetError(kVImageErrorCorrupt, "row unfilter failed (length mismatch / bad filter type)");
        return false;
    }
    return true;
}

namespace {

// ScatterPass places the pixels of one unfiltered Adam7 pass into the plain image.
void ScatterPass(const uint8_t *pass, int64_t passWidth, int64_t passHeight, int64_t passRowBytes,
                 const Adam7Pass &step, uint8_t *image, int64_t rowBytes, int bitsPerPixel) {
    for (int64_t r = 0; r < passHeight; ++r) {
        const uint8_t *source = pass + r * passRowBytes;
        uint8_t *target = image + (step.startY + r * step.stepY) * rowBytes;
        // From 8 bits upwards a pixel is a whole number of bytes and can be copied as it is.
        // Narrower pixels share bytes with neighbours from other passes and need the masking
        // below.
        if (bitsPerPixel >= 8) {
            const int size = bitsPerPixel / 8;
            for (int64_t i = 0; i < passWidth; ++i)
                std::memcpy(target + (step.startX + i * step.stepX) * size, source + i * size,
                            static_cast<size_t>(size));
            continue;
        }
        const uint32_t mask = (1u << bitsPerPixel) - 1;
        for (int64_t i = 0; i < passWidth; ++i) {
            const uint32_t value = Sample(source, i, bitsPerPixel);
            // In the pass that starts at column 2 with step 4, the 2-bit pixel i = 1 goes to
            // column 6, which is bit 12. That is byte 1 with a shift of 8 - 2 - 4 = 2, and only
            // those two bits of the byte are replaced.
            const int64_t bit = (step.startX + i * step.stepX) * bitsPerPixel;
            const int shift = 8 - bitsPerPixel - static_cast<int>(bit & 7);
            target[bit >> 3] = static_cast<uint8_t>((target[bit >> 3] & ~(mask << shift)) | (value << shift));
        }
    }
}

} // namespace

// Unfilters each pass as a small image of its own, into a temporary buffer, and scatters it into
// the full image. Row filters refer to neighbours within the pass, so a pass has to be unfiltered
// completely before its pixels are spread out.
bool VPngFile::UnfilterAdam7(const uint8_t *data, int64_t length) {
    const int rowBytes = RowBytes();
    const int64_t imageBytes = int64_t{rowBytes} * m_height;
    if (!m_unfiltered.AllocBuffer(static_cast<int>(imageBytes))) {
        SetError(kVImageErrorOutOfMemory, "OOM allocating decoded pixel buffer");
        return false;
    }
    // For narrow pixels the scatter keeps the bits around the one it writes, so it must start from
    // defined bytes. This also leaves the padding bits at the end of each row zero.
    std::memset(m_unfiltered.Data(), 0, static_cast<size_t>(imageBytes));
    const int bitsPerPixel = VPngChannels(m_colorType) * m_bitDepth;
    const int unit = FilterUnit();
    int64_t remaining = length;
    for (const Adam7Pass &step : kAdam7Passes) {
        const int64_t passWidth = (int64_t{m_width} - step.startX + step.stepX - 1) / step.stepX;
        const int64_t passHeight = (int64_t{m_height} - step.startY + step.stepY - 1) / step.stepY;
        if (passWidth <= 0 || passHeight <= 0)
            continue;
        const char *failure = nullptr;
        int32_t code = kVImageErrorNone;
        const int64_t passRowBytes = PackedRowBytes(passWidth, bitsPerPixel);
        const int64_t need = passHeight * (passRowBytes + 1);
        VBuffer pass;
        // The tests form one chain whose order matters: the sizes are checked before they are cast
        // to int, and the remaining input is checked before the unfilter step reads |need| bytes
        // from it.
        if (passWidth > kVImageMaxOutputBytes || passHeight > kVImageMaxOutputBytes) {
            code = kVImageErrorLimit, failure = "Adam7 pass dimension overflow";
        } else if (passRowBytes > kVImageMaxOutputBytes) {
            code = kVImageErrorLimit, failure = "Adam7 pass rowBytes overflow";
        } else if (need > remaining) {
            code = kVImageErrorCorrupt, failure = "Adam7: IDAT 数据不够这一遍用";
        } else if (passHeight * passRowBytes > kVImageMaxOutputBytes) {
            code = kVImageErrorLimit, failure = "Adam7 pass buffer overflow";
        } else if (!pass.AllocBuffer(static_cast<int>(passHeight * passRowBytes))) {
            code = kVImageErrorOutOfMemory, failure = "Adam7: OOM";
        } else if (!VPngUnfilterRows(data, static_cast<int>(need), static_cast<int>(passRowBytes),
                                     static_cast<int>(passHeight), unit, pass.Data())) {
            code = kVImageErrorCorrupt, failure = "Adam7: 子图 unfilter 失败";
        }
        if (failure != nullptr) {
            m_unfiltered.Release();
            SetError(code, failure);
            return false;
        }
        ScatterPass(pass.Data(), passWidth, passHeight, passRowBytes, step, m_unfiltered.Data(), rowBytes,
                    bitsPerPixel);
        // The next pass starts right after this one. Whatever is left after the last pass is
        // ignored.
        data += need;
        remaining -= need;
    }
    return true;
}

// Returns one pixel as 0xAARRGGBB, whereas ConvertToRgba writes the bytes in the order R, G, B, A.
// The result 0 stands for a position outside the picture, for an image not decoded yet and for an
// index beyond the palette, but a fully transparent black pixel gives it too.
uint32_t VPngFile::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= m_width || static_cast<uint32_t>(y) >= m_height)
        return 0;
    const int64_t rowBytes = RowBytes();
    // Before a decode the buffer is empty, so this test also covers a call made too early.
    if (rowBytes == 0 || (int64_t{y} + 1) * rowBytes > m_unfiltered.GetSize())
        return 0;
    const uint8_t *row = m_unfiltered.Data() + int64_t{y} * rowBytes;
    const int depth = m_bitDepth;
    uint32_t r = 0, g = 0, b = 0, a = 255;
    switch (m_colorType) {
    case kColorGrey: {
        const uint32_t v = Sample(row, x, depth);
        r = g = b = ScaleGrey(v, depth);
        a = m_transparency && v == m_keyGrey ? 0 : 255;
        break;
    }
    case kColorRgb: {
        const uint32_t vr = Sample(row, int64_t{x} * 3, depth);
        const uint32_t vg = Sample(row, int64_t{x} * 3 + 1, depth);
        const uint32_t vb = Sample(row, int64_t{x} * 3 + 2, depth);
        r = HighByte(vr, depth), g = HighByte(vg, depth), b = HighByte(vb, depth);
        // The key is compared at full depth. With a 16-bit key of 0x1234 in a channel, a sample of
        // 0x1235 stays opaque although both are shown as 0x12.
        a = m_transparency && vr == m_keyRed && vg == m_keyGreen && vb == m_keyBlue ? 0 : 255;
        break;
    }
    case kColorPalette: {
        const uint32_t index = Sample(row, x, depth);
        if (index >= static_cast<uint32_t>(m_paletteCount))
            return 0;
        r = m_palette[index * 3], g = m_palette[index * 3 + 1], b = m_palette[index * 3 + 2];
        a = m_transparency ? m_paletteAlpha[index] : 255;
        break;
    }
    case kColorGreyAlpha:
        r = g = b = HighByte(Sample(row, int64_t{x} * 2, depth), depth);
        a = HighByte(Sample(row, int64_t{x} * 2 + 1, depth), depth);
        break;
    case kColorRgba:
        r = HighByte(Sample(row, int64_t{x} * 4, depth), depth);
        g = HighByte(Sample(row, int64_t{x} * 4 + 1, depth), depth);
        b = HighByte(Sample(row, int64_t{x} * 4 + 2, depth), depth);
        a = HighByte(Sample(row, int64_t{x} * 4 + 3, depth), depth);
        break;
    default:
        return 0;
    }
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// ConvertToRgba writes every pixel as Pixel gives it, with a loop per layout instead of a call per pixel.
void VPngFile::ConvertToRgba(uint8_t *rgba) const {
    const int64_t width = m_width;
    const int64_t rowBytes = RowBytes();
    const int depth = m_bitDepth;
    const uint8_t *image = m_unfiltered.Data();
    // Palette images (and grey below 16 bits without a key) go through a table of every possible sample.
    uint8_t table[256 * 4];
    if (m_colorType == kColorPalette) {
        // Indices beyond the palette stay at four zero bytes, so they come out as transparent
        // black, just as Pixel returns them, and the row loops need no range check.
        std::memset(table, 0, sizeof(table));
        for (int i = 0; i < m_paletteCount; ++i)
            PutRgba(table + i * 4, m_palette[i * 3], m_palette[i * 3 + 1], m_palette[i * 3 + 2],
                    m_transparency ? m_paletteAlpha[i] : 255);
    } else if (m_colorType == kColorGrey && depth <= 8) {
        // There are at most 256 entries, at depth 8, which fills the table exactly. 16-bit grey
        // has too many values for it and is converted directly further down.
        for (uint32_t v = 0; v < (1u << depth); ++v) {
            const uint8_t grey = ScaleGrey(v, depth);
            PutRgba(table + v * 4, grey, grey, grey, m_transparency && v == m_keyGrey ? 0 : 255);
        }
    }
    for (int64_t y = 0; y < m_height; ++y) {
        const uint8_t *row = image + y * rowBytes;
        uint8_t *out = rgba + y * width * 4;
        switch (m_colorType) {
        case kColorPalette:
        case kColorGrey:
            if (m_colorType == kColorGrey && depth == 16) {
                for (int64_t x = 0; x < width; ++x) {
                    const uint32_t v = VLoadBe16(row + 2 * x);
                    const uint8_t grey = static_cast<uint8_t>(v >> 8);
                    PutRgba(out + 4 * x, grey, grey, grey, m_transparency && v == m_keyGrey ? 0 : 255);
                }
            } else if (depth == 8) {
                for (int64_t x = 0; x < width; ++x)
                    std::memcpy(out + 4 * x, table + row[x] * 4, 4);
            } else {
                for (int64_t x = 0; x < width; ++x)
                    std::memcpy(out + 4 * x, table + Sample(row, x, depth) * 4, 4);
            }
            break;
        case kColorRgb:
            if (depth == 8 && !m_transparency) {
                for (int64_t x = 0; x < width; ++x)
                    PutRgba(out + 4 * x, row[3 * x], row[3 * x + 1], row[3 * x + 2], 255);
            } else if (depth == 8) {
                for (int64_t x = 0; x < width; ++x) {
                    const uint8_t *p = row + 3 * x;
                    // The key fields are 16 bits wide, so a key value above 255 matches no 8-bit
                    // sample and the pixel stays opaque.
                    const bool key = p[0] == m_keyRed && p[1] == m_keyGreen && p[2] == m_keyBlue;
                    PutRgba(out + 4 * x, p[0], p[1], p[2], key ? 0 : 255);
                }
            } else {
                for (int64_t x = 0; x < width; ++x) {
                    const uint8_t *p = row + 6 * x;
                    const bool key = m_transparency && VLoadBe16(p) == m_keyRed &&
                                     VLoadBe16(p + 2) == m_keyGreen && VLoadBe16(p + 4) == m_keyBlue;
                    // Samples are stored big-endian, so bytes 0, 2 and 4 are the high bytes that
                    // HighByte would give.
                    PutRgba(out + 4 * x, p[0], p[2], p[4], key ? 0 : 255);
                }
            }
            break;
        case kColorGreyAlpha:
            for (int64_t x = 0; x < width; ++x) {
                // A pixel takes 2 bytes at depth 8 and 4 at depth 16. In the wider form alpha
                // starts at byte 2, and its high byte is the one used.
                const uint8_t *p = row + (depth == 8 ? 2 : 4) * x;
                const uint8_t grey = p[0];
                PutRgba(out + 4 * x, grey, grey, grey, depth == 8 ? p[1] : p[2]);
            }
            break;
        case kColorRgba:
            if (depth == 8) {
                std::memcpy(out, row, static_cast<size_t>(width * 4));
            } else {
                for (int64_t x = 0; x < width; ++x)
                    PutRgba(out + 4 * x, row[8 * x], row[8 * x + 2], row[8 * x + 4], row[8 * x + 6]);
            }
            break;
        default:
            break;
        }
    }
}

// Decodes on the first call and reuses m_unfiltered on later ones, so asking for the pixels again
// costs only the conversion. |pixels| is assigned only on success.
bool VPngFile::DecodeRgba(VBuffer &pixels) {
    // The picture's size is judged before anything is inflated or allocated for it.
    auto fits = [this] {
        const int64_t count = int64_t{m_width} * m_height;
        return m_width > 0 && m_height > 0 && count <= VImagePixelLimit(kPngMaxRgbaPixels) &&
               4 * count <= kVImageMaxOutputBytes;
    };
    if (m_unfiltered.IsNull()) {
        // An object that is not loaded goes on to Decode, which records the not-loaded error.
        if (m_loaded && !fits())
            return false;
        if (!Decode())
            return false;
    }
    // Checked again because the caller may have run Decode beforehand. Decode limits only the
    // bytes of the file's own layout, and a 1-bit image grows 32 times when it becomes RGBA.
    if (!fits())
        return false;
    const int64_t size = int64_t{m_width} * m_height * 4;
    // 8-bit RGBA already has the wanted byte order and no padding between rows, so the decoded
    // image serves as it is.
    if (m_colorType == kColorRgba && m_bitDepth == 8 && m_unfiltered.GetSize() == size) {
        pixels = m_unfiltered;
        return true;
    }
    VBuffer out(static_cast<int>(size), false);
    if (out.GetSize() != size)
        return false;
    ConvertToRgba(out.Data());
    pixels = static_cast<VBuffer &&>(out);
    return true;
}

VBuffer VPngFile::DecodeRgba() {
    VBuffer pixels;
    if (!DecodeRgba(pixels))
        return VBuffer();
    return pixels;
}

// A quick test on the signature and the length alone. No chunk is looked at, so Parse can still
// refuse input that passes here.
bool VPngFile::Probe(const uint8_t *bytes, int length) {
    return VPngHasSignature(bytes, length) && length >= kPngProbeMinSize;
}

// Writes the chunks in their original order. IHDR, a 10-byte IDAT and IEND, for example, give 8 +
// 25 + 22 + 12 = 67 bytes. The result is empty if nothing is loaded, the size limit is exceeded or
// memory runs out.
VBuffer VPngFile::Serialize() {
    if (!m_loaded || m_chunks.Count() == 0)
        return VBuffer();
    int64_t size = kPngSignatureSize;
    for (int i = 0; i < m_chunks.Count(); ++i)
        size += kChunkOverhead + m_chunks[i].data.GetSize();
    if (size > kVImageMaxInputBytes)
        return VBuffer();
    VBuffer out(static_cast<int>(size), false);
    if (out.GetSize() != size)
        return VBuffer();
    uint8_t *p = out.Data();
    std::memcpy(p, kPngSignature, kPngSignatureSize);
    p += kPngSignatureSize;
    for (int i = 0; i < m_chunks.Count(); ++i) {
        const VPngChunk &chunk = m_chunks[i];
        const int length = chunk.data.GetSize();
        VStoreBe32(p, static_cast<uint32_t>(length));
        std::memcpy(p + 4, chunk.type, 4);
        if (length > 0)
            std::memcpy(p + 8, chunk.data.Data(), static_cast<size_t>(length));
        // The stored CRC is written back without being computed again. It still holds because
        // Parse compared it with the type and data, so code that changes a chunk's data must
        // update its crc as well.
        VStoreBe32(p + 8 + length, chunk.crc);
        p += kChunkOverhead + length;
    }
    return out;
}

// The map is allocated here and no pointer to it is kept, so the caller has to release it.
// m_loaded is not consulted: on an empty object the header fields and the chunk count are 0 and
// entry 9 is absent.
VVariantMap *VPngFile::Info() {
    auto *map = new VVariantMap(2 * m_chunks.Count() + 16);
    if (map == nullptr)
        return nullptr;
    map->SetUInt32(1, m_width);
    map->SetUInt32(2, m_height);
    map->SetUInt8(3, m_bitDepth);
    map->SetUInt8(4, m_colorType);
    map->SetUInt8(5, m_compressionMethod);
    map->SetUInt8(6, m_filterMethod);
    map->SetUInt8(7, m_interlaceMethod);
    map->SetUInt32(8, static_cast<uint32_t>(m_chunks.Count()));
    if (m_chunks.Count() > 0)
        map->SetBuffer(9, m_chunks[0].data);
    for (int i = 0; i < m_chunks.Count(); ++i) {
        map->SetBuffer(100 + static_cast<uint32_t>(i), m_chunks[i].data);
        map->SetCStr(200 + static_cast<uint32_t>(i), m_chunks[i].type);
    }
    return map;
}
