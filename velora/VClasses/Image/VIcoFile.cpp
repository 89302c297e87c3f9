// The icon and cursor reader: directory checks, entry access, and the decoding of PNG, BMP and headerless
// bitmap entries with the icon's own transparency.
#include "velora/VClasses/Image/VIcoFile.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VBmpFile.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VPngFile.h"

namespace {

constexpr int kHeaderSize = 6;
constexpr int kEntrySize = 16;
constexpr int kMaxImages = 256;
constexpr int kPngSignatureSize = 8;
constexpr uint32_t kDibHeaderSize = 40;
constexpr int kBmpFileHeaderSize = 14;
// Three 4-byte channel masks, stored between a 40-byte header and the rows when the compression
// field is 3.
constexpr int kMaskBytes = 12;
// An icon bitmap is at most 2^26 pixels; larger headers are refused before the pixels are decoded.
constexpr int64_t kMaxIconPixels = int64_t{1} << 26;

// The range test comes first, in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in
// 32 bits and pass. After it, the size is known to fit an int and the entry's first bytes can be
// read.
uint8_t PayloadKind(const uint8_t *bytes, int length, uint32_t offset, uint32_t size) {
    if (int64_t{offset} + size > length || size < kPngSignatureSize)
        return kVIcoPayloadUnknown;
    const uint8_t *data = bytes + offset;
    if (VPngHasSignature(data, static_cast<int>(size)))
        return kVIcoPayloadPng;
    if (size < kDibHeaderSize)
        return kVIcoPayloadUnknown;
    const uint32_t header = VLoadLe32(data);
    // A 40-byte header already fits by the test above; the longer ones must still be shown to fit
    // the entry.
    if (header == kDibHeaderSize || ((header == 108 || header == 124) && header <= size))
        return kVIcoPayloadDib;
    return kVIcoPayloadUnknown;
}

// RowOf maps output row |y| of an |n|-row bitmap to its stored row: bottom-up unless the height is negative.
inline int64_t RowOf(int64_t y, int64_t n, int32_t height) {
    // With n = 4 and a positive height, output row 0 comes from stored row 3; with a negative
    // height it comes from stored row 0. The colour alpha and the mask both use this mapping.
    return height > 0 ? n - 1 - y : y;
}

} // namespace

bool VIcoProbe(const uint8_t *bytes, int length) {
    if (bytes == nullptr || length < kHeaderSize)
        return false;
    const uint16_t type = VLoadLe16(bytes + 2);
    return VLoadLe16(bytes) == 0 && (type == 1 || type == 2) && VLoadLe16(bytes + 4) >= 1;
}

bool VIcoReadHeader(const uint8_t *bytes, int length, uint16_t *type, uint16_t *count) {
    if (type == nullptr || count == nullptr || !VIcoProbe(bytes, length))
        return false;
    *type = VLoadLe16(bytes + 2);
    *count = VLoadLe16(bytes + 4);
    return true;
}

int VIcoReadDirectory(const uint8_t *bytes, int length, int n, VIcoEntry *records, int capacity) {
    // The file must hold all n entries even when the capacity is smaller, so a truncated directory
    // gives 0 and not a partial read.
    if (bytes == nullptr || records == nullptr || n <= 0 || capacity <= 0 ||
        length < kHeaderSize + int64_t{kEntrySize} * n)
        return 0;
    const int count = n < capacity ? n : capacity;
    for (int i = 0; i < count; ++i) {
        const uint8_t *e = bytes + kHeaderSize + kEntrySize * i;
        VIcoEntry &r = records[i];
        r.width = e[0] != 0 ? e[0] : 256;
        r.height = e[1] != 0 ? e[1] : 256;
        r.colorCount = e[2];
        r.planes = VLoadLe16(e + 4);
        r.bitCount = VLoadLe16(e + 6);
        r.imageSize = VLoadLe32(e + 8);
        r.imageOffset = VLoadLe32(e + 12);
        // The kind is informative only: an entry whose data lies outside the file is still
        // recorded, as unknown, and Parse decides whether to refuse it.
        r.payload = PayloadKind(bytes, length, r.imageOffset, r.imageSize);
    }
    return count;
}

VIcoFile::VIcoFile() : m_type(0), m_count(0) {}

VIcoFile::~VIcoFile() = default;

// Puts the object back to its empty state, then records the error, and returns false so that Parse
// can return the call directly. The old error is cleared before the new one is set.
bool VIcoFile::Fail(int32_t code, const char *message) {
    m_type = 0;
    m_count = 0;
    m_entries.Release();
    m_file.Release();
    m_loaded = false;
    ClearError();
    SetError(code, message);
    return false;
}

bool VIcoFile::Parse(const uint8_t *bytes, int length) {
    // |bytes| may point into the file this object holds; keep it alive until the call ends.
    const VBuffer previousEntries = m_entries;
    const VBuffer previousFile = m_file;
    // Used here as a plain reset, its result ignored: whatever fails below, nothing of an earlier
    // file remains.
    Fail(kVImageErrorNone, nullptr);
    if (bytes == nullptr || length < kHeaderSize)
        return Fail(kVImageErrorTooSmall, "ICO needs ≥ 6-byte header");
    if (int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorLimit, "ICO file exceeds 1GB limit");
    if (!VIcoProbe(bytes, length))
        return Fail(kVImageErrorNotThisFormat, "not ICO/CUR (magic mismatch)");
    uint16_t type = 0, count = 0;
    if (!VIcoReadHeader(bytes, length, &type, &count))
        return Fail(kVImageErrorCorrupt, "ICO header parse failed");
    // 256 entries pass and 257 do not, which also keeps the record buffer small.
    if (count > kMaxImages)
        return Fail(kVImageErrorCorrupt, "ICO image count exceeds limit (256)");
    VBuffer entries(static_cast<int>(sizeof(VIcoEntry) * count));
    // A size other than the one asked for is how a failed allocation shows.
    if (entries.GetSize() != static_cast<int>(sizeof(VIcoEntry) * count))
        return Fail(kVImageErrorOutOfMemory, "ICO dir entries OOM");
    auto *records = reinterpret_cast<VIcoEntry *>(entries.Data());
    if (VIcoReadDirectory(bytes, length, count, records, count) != count)
        return Fail(kVImageErrorCorrupt, "ICO dir entries parse failed");
    // Three entries end the directory at 6 + 16 * 3 = 54, so image data at offset 53 is refused
    // and at 54 accepted.
    const int64_t directoryEnd = kHeaderSize + int64_t{kEntrySize} * count;
    for (int i = 0; i < count; ++i) {
        // An empty entry keeps its index whatever its offset says; EntryBytes later returns
        // nothing for it.
        if (records[i].imageSize == 0)
            continue;
        if (records[i].imageOffset < directoryEnd)
            return Fail(kVImageErrorCorrupt, "ICO entry imageOffset overlaps directory");
        if (int64_t{records[i].imageOffset} + records[i].imageSize > length)
            return Fail(kVImageErrorCorrupt, "ICO entry image data out of range");
    }
    VBuffer file(bytes, length);
    if (file.GetSize() != length)
        return Fail(kVImageErrorOutOfMemory, "ICO raw buffer OOM");
    // Members are assigned only after every check and both allocations have succeeded, so a loaded
    // object has a matching count, directory and file.
    m_entries = entries;
    m_file = file;
    m_type = type;
    m_count = count;
    m_loaded = true;
    return true;
}

bool VIcoFile::Probe(const uint8_t *bytes, int length) {
    return VIcoProbe(bytes, length);
}

const char *VIcoFile::Name() {
    return m_type == 2 ? "CUR" : "ICO";
}

const char *VIcoFile::MimeType() {
    return m_type == 2 ? "image/x-win-bitmap" : "image/vnd.microsoft.icon";
}

VBuffer VIcoFile::Serialize() {
    return RetainedBytes(m_file);
}

VVariantMap *VIcoFile::Info() {
    auto *map = new VVariantMap(3);
    if (map == nullptr)
        return nullptr;
    map->SetUInt32(1, m_type);
    map->SetUInt32(2, m_count);
    map->SetBuffer(3, m_file);
    return map;
}

bool VIcoFile::EntryInfo(int index, VIcoEntry *entry) const {
    // After a failed Parse the count is 0, so this test also refuses every index on an empty
    // object.
    if (entry == nullptr || index < 0 || index >= m_count)
        return false;
    std::memcpy(entry, m_entries.Data() + sizeof(VIcoEntry) * index, sizeof(VIcoEntry));
    return true;
}

VBuffer VIcoFile::EntryBytes(int index) const {
    VIcoEntry entry;
    if (!m_loaded || !EntryInfo(index, &entry) || entry.imageSize == 0 ||
        int64_t{entry.imageOffset} + entry.imageSize > m_file.GetSize())
        return VBuffer();
    // The second argument is the end, not the length: offset 22 and size 40 give the range 22 to
    // 62. The test above keeps both within the file's int size.
    return m_file.Slice(static_cast<int>(entry.imageOffset), static_cast<int>(entry.imageOffset + entry.imageSize));
}

// Tries PNG, then a whole BMP file, then a headerless bitmap. A signature whose parse fails falls
// through to the next attempt, but once a parse succeeds that reader's result is final, even if
// empty.
VBuffer VIcoFile::DecodeEntry(int index) const {
    const VBuffer bytes = EntryBytes(index);
    if (bytes.IsNull())
        return VBuffer();
    const uint8_t *data = bytes.Data();
    const int size = bytes.GetSize();
    if (VPngHasSignature(data, size)) {
        VPngFile png;
        if (png.Parse(data, size))
            return png.DecodeRgba();
    }
    if (VBmpHasSignature(data, size)) {
        VBmpFile bmp;
        if (bmp.Parse(data, size))
            return bmp.DecodeRgba();
    }
    return DecodeDib(data, size);
}

// DecodeDib decodes a headerless bitmap: the colour rows through a BMP file built around them, then the
// transparency from the 32-bit alpha bytes or the AND mask that follows the colour rows.
VBuffer VIcoFile::DecodeDib(const uint8_t *dib, int size) const {
    if (size < static_cast<int>(kDibHeaderSize))
        return VBuffer();
    const uint32_t h = VLoadLe32(dib);
    // Keeps the subtraction of h from the size, further down, from going negative.
    if (h < kDibHeaderSize || h > static_cast<uint32_t>(size))
        return VBuffer();
    const uint16_t bits = VLoadLe16(dib + 14);
    const uint32_t compression = VLoadLe32(dib + 16);
    // Only the 40-byte header has its masks after it; longer headers hold them inside.
    const int64_t x = compression == 3 && h == kDibHeaderSize ? kMaskBytes : 0;
    int64_t p = VLoadLe32(dib + 32);
    // A palette count of 0 means a full palette: 8 bits give 256 entries, 1024 bytes.
    if (p == 0 && bits <= 8)
        p = int64_t{1} << bits;
    if (int64_t{size} - h < 4 * p + x)
        return VBuffer();

    // The colour rows and the mask rows share the stored height, so the bitmap's own height is half of it.
    const int64_t fileSize = int64_t{size} + kBmpFileHeaderSize;
    VBuffer wrapped(static_cast<int>(fileSize));
    if (wrapped.GetSize() != fileSize)
        return VBuffer();
    uint8_t *w = wrapped.Data();
    w[0] = 'B', w[1] = 'M';
    VStoreLe32(w + 2, static_cast<uint32_t>(fileSize));
    // Start of the colour rows in the wrapped file: an 8-bit icon with a full palette gives 14 +
    // 40 + 1024 = 1078.
    VStoreLe32(w + 10, static_cast<uint32_t>(kBmpFileHeaderSize + h + 4 * p + x));
    std::memcpy(w + kBmpFileHeaderSize, dib, static_cast<size_t>(size));
    // Halves the height in the copy only. The division is signed, so 64 becomes 32 and -64 becomes
    // -32, still top-down.
    VStoreLe32(w + kBmpFileHeaderSize + 8,
               static_cast<uint32_t>(static_cast<int32_t>(VLoadLe32(dib + 8)) / 2));

    VBmpFile bmp;
    if (!bmp.Parse(w, static_cast<int>(fileSize)))
        return VBuffer();
    const int64_t width = bmp.Width();
    const int32_t height = bmp.Height();
    const int64_t n = height < 0 ? -int64_t{height} : int64_t{height};
    // The icon's own bound comes before the bitmap decoder allocates anything.
    if (width <= 0 || n < 1 || n > 0x7FFFFFFF || width * n > VImagePixelLimit(kMaxIconPixels))
        return VBuffer();
    VBuffer rgba = bmp.DecodeRgba();
    // Also catches an empty result; the alpha writes below rely on exactly this size.
    if (rgba.GetSize() != width * n * 4)
        return VBuffer();

    const int64_t stride = bmp.RowStride();
    // Start of the colour rows within the unwrapped bitmap, 14 less than the offset written above.
    const int64_t d = h + 4 * p + x;
    uint8_t *out = rgba.Data();
    if (bits == 32 && compression == 0 && d + stride * n <= size) {
        // Alpha bytes that are all zero count as absent; copying them would make the whole picture
        // transparent, so the mask decides instead.
        bool anyAlpha = false;
        for (int64_t row = 0; row < n && !anyAlpha; ++row)
            for (int64_t col = 0; col < width && !anyAlpha; ++col)
                anyAlpha = dib[d + row * stride + 4 * col + 3] != 0;
        if (anyAlpha) {
            // Real alpha replaces the decoded alpha, and the AND mask is then not consulted.
            for (int64_t y = 0; y < n; ++y) {
                const uint8_t *src = dib + d + RowOf(y, n, height) * stride;
                for (int64_t col = 0; col < width; ++col)
                    out[(y * width + col) * 4 + 3] = src[4 * col + 3];
            }
            return rgba;
        }
    }
    // One bit per pixel, rounded up to whole 4-byte units: width 48 gives 79 / 32 = 2 units, 8
    // bytes.
    const int64_t maskStride = (width + 31) / 32 * 4;
    const int64_t maskStart = d + stride * n;
    if (maskStart + maskStride * n > size)
        return rgba; // no complete mask: the colours stand as decoded
    // A set bit makes the pixel transparent and keeps its colour; a clear bit leaves the decoded
    // alpha. The leftmost pixel is the high bit, so column 10 is tested in byte 1 with 0x80 >> 2 =
    // 0x20.
    for (int64_t y = 0; y < n; ++y) {
        const uint8_t *mask = dib + maskStart + RowOf(y, n, height) * maskStride;
        for (int64_t col = 0; col < width; ++col)
            if ((mask[col / 8] & (0x80 >> (col % 8))) != 0)
                out[(y * width + col) * 4 + 3] = 0;
    }
    return rgba;
}
