// The TIFF readers: header and IFD parsing, entry values, strip and tile decompression, the horizontal
// predictor, decoding of the first image to RGBA8, and rebuilding a file that holds IFD0 only.
#include "velora/VClasses/Image/VTiffFile.h"

#include <emmintrin.h>

#include <cstring>

#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Content/VInflate.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VLzw.h"

namespace {

constexpr int kHeaderSize = 8;
constexpr int kEntrySize = 12;
constexpr int kMaxFurtherIfds = 64;
constexpr int64_t kMaxStrips = 65536;
constexpr int64_t kMaxSide = 65535;
// The reader's own bound on a picture: 2^26 pixels.
constexpr int64_t kTiffMaxPixels = int64_t{1} << 26;
constexpr int64_t kMaxTileBytes = int64_t{1} << 28;
// One PackBits packet of 2 bytes yields at most 128 bytes.
constexpr int64_t kPackBitsMaxRatio = 128;


enum Compression {
    kCompressionNone = 1,
    kCompressionLzw = 5,
    kCompressionDeflate = 8,
    kCompressionPackBits = 32773,
    kCompressionDeflateOld = 32946,
};

// UnpackBits expands one PackBits strip into at most |cap| bytes; a packet that would write past the cap or
// read past the strip makes the result empty.
VBuffer UnpackBits(const VBuffer &strip, int64_t cap) {
    if (cap > kVImageMaxInputBytes)
        return VBuffer();
    const int64_t size = strip.GetSize();
    // No more than the strip can produce is allocated, whatever the cap.
    const int64_t room = cap < kPackBitsMaxRatio * size ? cap : kPackBitsMaxRatio * size;
    VBuffer out(static_cast<int>(room), false);
    if (out.GetSize() != room)
        return VBuffer();
    const uint8_t *in = strip.Data();
    int64_t p = 0, o = 0;
    while (o < cap && p < size) {
        const int h = in[p];
        if (h <= 127) {
            if (p + h + 2 > size || o + h + 1 > cap)
                return VBuffer();
            std::memcpy(out.Data() + o, in + p + 1, static_cast<size_t>(h + 1));
            o += h + 1;
            p += h + 2;
        } else if (h == 128) {
            p += 1;
        } else {
            const int64_t count = 257 - h;
            if (p + 1 >= size || o + count > cap)
                return VBuffer();
            std::memset(out.Data() + o, in[p + 1], static_cast<size_t>(count));
            o += count;
            p += 2;
        }
    }
    if (o == 0)
        return VBuffer();
    out.Truncate(static_cast<unsigned>(o));
    return out;
}

} // namespace

// Free readers.

bool VTiffProbe(const uint8_t *bytes, int length) {
    if (bytes == nullptr || length < kHeaderSize)
        return false;
    return (bytes[0] == 0x49 && bytes[1] == 0x49 && bytes[2] == 0x2A && bytes[3] == 0) ||
           (bytes[0] == 0x4D && bytes[1] == 0x4D && bytes[2] == 0 && bytes[3] == 0x2A);
}

uint32_t VTiffReadU32(const uint8_t *bytes, bool bigEndian) {
    return VLoad32(bytes, bigEndian);
}

bool VTiffReadHeader(const uint8_t *bytes, int length, VTiffHeader *header) {
    if (bytes == nullptr || length < kHeaderSize || int64_t{length} > kVImageMaxInputBytes)
        return false;
    bool bigEndian = false;
    if (bytes[0] == 0x49 && bytes[1] == 0x49 && bytes[2] == 0x2A && bytes[3] == 0)
        bigEndian = false;
    else if (bytes[0] == 0x4D && bytes[1] == 0x4D && bytes[2] == 0 && bytes[3] == 0x2A)
        bigEndian = true;
    else
        return false;
    const uint32_t offset = VTiffReadU32(bytes + 4, bigEndian);
    if (offset < kHeaderSize || int64_t{offset} + 6 > length)
        return false;
    if (header != nullptr)
        *header = VTiffHeader{bigEndian, offset};
    return true;
}

int VTiffReadIfd(const uint8_t *bytes, int length, int offset, bool bigEndian, VTiffEntry *entries, int maximum,
                 uint32_t *next) {
    if (bytes == nullptr || offset < 0 || length < 0 || int64_t{length} < int64_t{offset} + 2 || maximum <= 0 ||
        int64_t{length} > kVImageMaxInputBytes)
        return 0;
    const int n = VLoad16(bytes + offset, bigEndian);
    if (n == 0)
        return 0;
    if (n > maximum)
        return -1;
    if (int64_t{length} < int64_t{offset} + 2 + int64_t{kEntrySize} * n + 4)
        return 0;
    if (entries != nullptr) {
        for (int i = 0; i < n; ++i) {
            const uint8_t *e = bytes + offset + 2 + kEntrySize * i;
            entries[i] = VTiffEntry{VLoad16(e, bigEndian), VLoad16(e + 2, bigEndian),
                                    VTiffReadU32(e + 4, bigEndian), VTiffReadU32(e + 8, bigEndian)};
        }
    }
    if (next != nullptr)
        *next = VTiffReadU32(bytes + offset + 2 + kEntrySize * n, bigEndian);
    return n;
}

bool VTiffFindEntry(const VTiffEntry *entries, int count, uint16_t tag, VTiffEntry *entry) {
    if (entries == nullptr)
        return false;
    for (int i = 0; i < count; ++i) {
        if (entries[i].tag != tag)
            continue;
        if (entry != nullptr)
            *entry = entries[i];
        return true;
    }
    return false;
}

bool VTiffEntryValue(const VTiffEntry &entry, bool bigEndian, uint32_t *value) {
    if (entry.count != 1 || value == nullptr)
        return false;
    switch (entry.type) {
    case 1: case 6: case 7:
        *value = bigEndian ? entry.value >> 24 : entry.value & 0xFF;
        return true;
    case 3: case 8:
        *value = bigEndian ? entry.value >> 16 : entry.value & 0xFFFF;
        return true;
    case 4: case 9:
        *value = entry.value;
        return true;
    default:
        return false;
    }
}

int VTiffTypeSize(int type) {
    switch (type) {
    case 1: case 2: case 6: case 7:
        return 1;
    case 3: case 8:
        return 2;
    case 4: case 9: case 11:
        return 4;
    case 5: case 10: case 12:
        return 8;
    default:
        return 0;
    }
}

VBuffer VTiffDecompress(const VBuffer &strip, int compression, int64_t cap) {
    if (strip.IsNull() || cap <= 0)
        return VBuffer();
    switch (compression) {
    case 0:
    case kCompressionNone:
        return VBuffer(strip.Data(), static_cast<int>(strip.GetSize() < cap ? strip.GetSize() : cap));
    case kCompressionLzw:
        return VLzwDecodeTiff(strip.Data(), strip.GetSize(), cap);
    case kCompressionDeflate:
    case kCompressionDeflateOld: {
        VBuffer out = VZlibInflateBytes(strip.Data(), strip.GetSize(), cap);
        if (!out.IsNull())
            return out;
        return VInflateRawBytes(strip.Data(), strip.GetSize(), cap);
    }
    case kCompressionPackBits:
        return UnpackBits(strip, cap);
    default:
        return VBuffer();
    }
}

void VTiffUndoPredictor(uint8_t *bytes, int width, int rows, int64_t stride, int samples, int bits, bool bigEndian) {
    if (bytes == nullptr || width <= 0 || rows <= 0 || samples <= 0)
        return;
    const int64_t count = int64_t{width} * samples;
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t *row = bytes + y * stride;
        if (bits == 8) {
            for (int64_t i = samples; i < count; ++i)
                row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
        } else if (bits == 16) {
            for (int64_t i = samples; i < count; ++i) {
                const uint32_t sum =
                    uint32_t{VLoad16(row + 2 * i, bigEndian)} + VLoad16(row + 2 * (i - samples), bigEndian);
                VStore16(row + 2 * i, sum & 0xFFFF, bigEndian);
            }
        }
    }
}

namespace {

// SampleLayout is what the conversion to RGBA needs to know of a row of samples.
struct SampleLayout {
    int samples;
    int bits;
    uint32_t photometric;
    bool bigEndian;
};

bool IsRgb8(const SampleLayout &layout) {
    return layout.bits == 8 && layout.photometric == 2 && (layout.samples == 3 || layout.samples == 4);
}

// ConvertRowAnyLayout converts one row of any accepted layout to |width| RGBA pixels.
void ConvertRowAnyLayout(const uint8_t *row, int64_t width, const SampleLayout &layout, uint8_t *out) {
    // 16-bit samples keep their most significant byte: the first in big-endian files, the second otherwise.
    const int bytesPerSample = layout.bits == 16 ? 2 : 1;
    const int top = layout.bits == 16 && !layout.bigEndian ? 1 : 0;
    const uint8_t invert = layout.photometric == 0 ? 0xFF : 0;
    const int samples = layout.samples;
    for (int64_t x = 0; x < width; ++x, out += 4) {
        if (layout.bits == 1) {
            const bool set = (row[x / 8] & (0x80 >> (x % 8))) != 0;
            out[0] = out[1] = out[2] = static_cast<uint8_t>((set ? 0xFF : 0) ^ invert);
            out[3] = 255;
            continue;
        }
        const uint8_t *p = row + x * samples * bytesPerSample + top;
        if (layout.photometric == 2) {
            out[0] = p[0], out[1] = p[bytesPerSample], out[2] = p[2 * bytesPerSample];
            out[3] = samples == 4 ? p[3 * bytesPerSample] : 255;
        } else {
            out[0] = out[1] = out[2] = static_cast<uint8_t>(p[0] ^ invert);
            out[3] = samples == 2 ? p[bytesPerSample] : 255;
        }
    }
}

// 8-bit RGB and RGBA rows, four pixels to a 16-byte vector (SSE2, which every x86-64 processor has). The
// horizontal predictor is undone on the way: a pixel is its difference plus the pixel before it, byte by byte
// modulo 256, so four pixels are a prefix sum over 32-bit lanes plus the previous group's last pixel.

// RgbGroup reads four RGB pixels into the low three bytes of four lanes (the top bytes zero). It reads 13
// bytes: one past the four pixels.
__m128i RgbGroup(const uint8_t *p) {
    // Four 32-bit loads straight into vector registers: building the lanes in memory first would make the
    // vector load wait on four small stores.
    const auto lane = [p](int i) {
        int32_t value;
        std::memcpy(&value, p + 3 * i, 4);
        return _mm_cvtsi32_si128(value);
    };
    const __m128i low = _mm_unpacklo_epi32(lane(0), lane(1)), high = _mm_unpacklo_epi32(lane(2), lane(3));
    const __m128i v = _mm_unpacklo_epi64(low, high);
    return _mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF));
}

// AddPreviousPixels turns four pixel differences into pixels, given |carry|, the pixel before them in every
// lane, and leaves the last of the four in every lane of |carry|.
__m128i AddPreviousPixels(__m128i v, __m128i *carry) {
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, *carry);
    *carry = _mm_shuffle_epi32(v, 0xFF);
    return v;
}

// RgbToRgba converts |width| RGB pixels to RGBA with opaque alpha, undoing the predictor when |predicted|.
void RgbToRgba(const uint8_t *row, int64_t width, bool predicted, uint8_t *out) {
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i carry = _mm_setzero_si128();
    int64_t x = 0;
    // A group reads one byte past its pixels, so the last whole group stays for the plain loop.
    for (; x + 5 <= width; x += 4) {
        __m128i v = RgbGroup(row + 3 * x);
        if (predicted)
            v = AddPreviousPixels(v, &carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), _mm_or_si128(v, opaque));
    }
    uint32_t previous = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    uint8_t r = static_cast<uint8_t>(previous), g = static_cast<uint8_t>(previous >> 8),
            b = static_cast<uint8_t>(previous >> 16);
    for (const uint8_t *p = row + 3 * x; x < width; ++x, p += 3) {
        r = static_cast<uint8_t>(predicted ? r + p[0] : p[0]);
        g = static_cast<uint8_t>(predicted ? g + p[1] : p[1]);
        b = static_cast<uint8_t>(predicted ? b + p[2] : p[2]);
        uint8_t *o = out + 4 * x;
        o[0] = r, o[1] = g, o[2] = b, o[3] = 255;
    }
}

// RgbaToRgba copies |width| RGBA pixels, undoing the predictor when |predicted|.
void RgbaToRgba(const uint8_t *row, int64_t width, bool predicted, uint8_t *out) {
    if (!predicted) {
        std::memcpy(out, row, static_cast<size_t>(width) * 4);
        return;
    }
    __m128i carry = _mm_setzero_si128();
    int64_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), AddPreviousPixels(v, &carry));
    }
    uint32_t previous = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    for (; x < width; ++x) {
        for (int c = 0; c < 4; ++c)
            out[4 * x + c] = static_cast<uint8_t>((previous >> (8 * c)) + row[4 * x + c]);
        std::memcpy(&previous, out + 4 * x, 4);
    }
}

} // namespace

// VTiffRowOutput receives decoded rows of samples and writes them as RGBA rows, one after the other, undoing
// the horizontal predictor first when the file uses it.
struct VTiffRowOutput {
    SampleLayout layout;
    int64_t width;
    int64_t height;
    int64_t stride;
    bool predictor;
    uint8_t *rgba;
    int64_t rowsDone;
};

namespace {

// WriteRow converts the next row of samples, |row| (|stride| bytes, changed in place when the predictor is
// undone there), to the next RGBA row. 8-bit RGB and RGBA rows undo the predictor in the same pass.
void WriteRow(VTiffRowOutput *output, uint8_t *row) {
    VAssert(output->rowsDone < output->height);
    const SampleLayout &layout = output->layout;
    uint8_t *out = output->rgba + output->rowsDone * output->width * 4;
    ++output->rowsDone;
    // The vector converters ask for SSE2 once per row; without it (or with the testing mask) the general
    // path below is their portable twin.
    if (IsRgb8(layout) && VCpuHasFeature(kVCpuSse2)) {
        if (layout.samples == 3)
            RgbToRgba(row, output->width, output->predictor, out);
        else
            RgbaToRgba(row, output->width, output->predictor, out);
        return;
    }
    if (output->predictor)
        VTiffUndoPredictor(row, static_cast<int>(output->width), 1, output->stride, layout.samples,
                           layout.bits, layout.bigEndian);
    ConvertRowAnyLayout(row, output->width, layout, out);
}

} // namespace

// The file class.

VTiffFile::VTiffFile()
    : m_bigEndian(false), m_firstIfd(0), m_entries(nullptr), m_entryCount(0), m_entryData(nullptr), m_modified(false),
      m_chainEntries(nullptr), m_chainCounts(nullptr), m_chainCount(0), m_strips(nullptr), m_stripCount(0),
      m_stripsLoaded(false), m_tiled(false) {}

VTiffFile::~VTiffFile() {
    Reset();
}

void VTiffFile::Reset() {
    delete[] m_entries;
    delete[] m_entryData;
    for (int i = 0; i < m_chainCount; ++i)
        delete[] m_chainEntries[i];
    delete[] m_chainEntries;
    delete[] m_chainCounts;
    delete[] m_strips;
    m_entries = nullptr;
    m_entryData = nullptr;
    m_chainEntries = nullptr;
    m_chainCounts = nullptr;
    m_strips = nullptr;
    m_entryCount = m_chainCount = m_stripCount = 0;
    m_file.Release();
    m_bigEndian = false;
    m_firstIfd = 0;
    m_loaded = m_modified = m_stripsLoaded = m_tiled = false;
    ClearError();
}

bool VTiffFile::Fail(int32_t code, const char *message) {
    Reset();
    SetError(code, message);
    return false;
}

int VTiffFile::EntryIndex(uint16_t tag) const {
    for (int i = 0; i < m_entryCount; ++i)
        if (m_entries[i].tag == tag)
            return i;
    return -1;
}

uint32_t VTiffFile::TagValue(uint16_t tag) const {
    VTiffEntry entry;
    uint32_t value = 0;
    if (!VTiffFindEntry(m_entries, m_entryCount, tag, &entry) || !VTiffEntryValue(entry, m_bigEndian, &value))
        return 0;
    return value;
}

uint32_t VTiffFile::BitsPerSample() const {
    const int index = EntryIndex(kVTiffBitsPerSample);
    if (index < 0 || m_entries[index].count == 0)
        return 0;
    if (m_entries[index].count == 1)
        return TagValue(kVTiffBitsPerSample);
    const uint32_t n = m_entries[index].count;
    if (n > kMaxStrips)
        return 0;
    uint32_t values[8];
    if (n <= 8)
        return ReadValues(index, values, static_cast<int>(n)) ? values[0] : 0;
    // A longer list: only the first value is needed, but the whole list must be readable.
    uint32_t *all = new uint32_t[n];
    if (all == nullptr)
        return 0;
    const uint32_t first = ReadValues(index, all, static_cast<int>(n)) ? all[0] : 0;
    delete[] all;
    return first;
}

bool VTiffFile::ReadValues(int index, uint32_t *out, int n) const {
    if (index < 0 || index >= m_entryCount || out == nullptr || n < 1)
        return false;
    const VTiffEntry &e = m_entries[index];
    const int size = VTiffTypeSize(e.type);
    if ((size != 2 && size != 4) || e.count != static_cast<uint32_t>(n))
        return false;
    uint8_t inline4[4];
    const uint8_t *data = nullptr;
    if (int64_t{n} * size <= 4) {
        VStore32(inline4, e.value, m_bigEndian); // the value bytes as they stood in the file
        data = inline4;
    } else {
        if (m_entryData[index].GetSize() < int64_t{n} * size)
            return false;
        data = m_entryData[index].Data();
    }
    for (int i = 0; i < n; ++i)
        out[i] = size == 2 ? VLoad16(data + 2 * i, m_bigEndian) : VTiffReadU32(data + 4 * i, m_bigEndian);
    return true;
}

// LoadEntryData copies each IFD0 entry's external values; values outside the file neutralise their entry.
bool VTiffFile::LoadEntryData() {
    for (int i = 0; i < m_entryCount; ++i) {
        VTiffEntry &e = m_entries[i];
        if (e.type < 1 || e.type > 12)
            continue;
        const int64_t size = int64_t{e.count} * VTiffTypeSize(e.type);
        if (size <= 4)
            continue;
        if (size > kVImageMaxInputBytes || int64_t{e.value} + size > m_file.GetSize()) {
            e.count = 0;
            e.value = 0;
            continue;
        }
        m_entryData[i] = VBuffer(m_file.Data() + e.value, static_cast<int>(size));
        if (m_entryData[i].GetSize() != size)
            return false;
    }
    return true;
}

bool VTiffFile::LoadStrips() {
    delete[] m_strips;
    m_strips = nullptr;
    m_stripCount = 0;
    m_stripsLoaded = false;
    bool tiled = false;
    int offsets = EntryIndex(kVTiffStripOffsets);
    int counts = EntryIndex(kVTiffStripByteCounts);
    if (offsets < 0) {
        tiled = true;
        offsets = EntryIndex(kVTiffTileOffsets);
        counts = EntryIndex(kVTiffTileByteCounts);
    }
    if (offsets < 0 || counts < 0)
        return true;
    const uint32_t c = m_entries[offsets].count;
    if (c != m_entries[counts].count)
        return false;
    if (c < 1)
        return true;
    if (c > kMaxStrips)
        return false;
    uint32_t *starts = new uint32_t[c];
    uint32_t *sizes = new uint32_t[c];
    VBuffer *strips = new VBuffer[c];
    bool ok = starts != nullptr && sizes != nullptr && strips != nullptr &&
              ReadValues(offsets, starts, static_cast<int>(c)) && ReadValues(counts, sizes, static_cast<int>(c));
    int64_t total = 0;
    for (uint32_t i = 0; ok && i < c; ++i) {
        total += sizes[i];
        if (total > kVImageMaxInputBytes || int64_t{starts[i]} + sizes[i] > m_file.GetSize()) {
            ok = false;
            break;
        }
        if (sizes[i] == 0)
            continue;
        strips[i] = VBuffer(m_file.Data() + starts[i], static_cast<int>(sizes[i]));
        ok = strips[i].GetSize() == static_cast<int>(sizes[i]);
    }
    delete[] starts;
    delete[] sizes;
    if (!ok) {
        delete[] strips;
        return false;
    }
    m_strips = strips;
    m_stripCount = static_cast<int32_t>(c);
    m_stripsLoaded = true;
    m_tiled = tiled;
    return true;
}

// ReadChain walks the further IFDs from |next|: at most 64, each offset visited once.
bool VTiffFile::ReadChain(uint32_t next) {
    m_chainEntries = new VTiffEntry *[kMaxFurtherIfds];
    m_chainCounts = new int32_t[kMaxFurtherIfds];
    if (m_chainEntries == nullptr || m_chainCounts == nullptr)
        return false;
    uint32_t visited[kMaxFurtherIfds];
    VTiffEntry scratch[kVTiffMaxEntries];
    const uint8_t *bytes = m_file.Data();
    const int length = m_file.GetSize();
    while (next != 0 && m_chainCount < kMaxFurtherIfds) {
        for (int i = 0; i < m_chainCount; ++i)
            if (visited[i] == next)
                return false;
        uint32_t following = 0;
        const int offset = next > 0x7FFFFFFF ? -1 : static_cast<int>(next);
        const int n = VTiffReadIfd(bytes, length, offset, m_bigEndian, scratch, kVTiffMaxEntries, &following);
        if (n <= 0)
            return true;
        VTiffEntry *entries = new VTiffEntry[n];
        if (entries == nullptr)
            return false;
        std::memcpy(entries, scratch, sizeof(VTiffEntry) * static_cast<size_t>(n));
        visited[m_chainCount] = next;
        m_chainEntries[m_chainCount] = entries;
        m_chainCounts[m_chainCount] = n;
        ++m_chainCount;
        next = following;
    }
    return true;
}

bool VTiffFile::Parse(const uint8_t *bytes, int length) {
    const VBuffer keep = m_file; // |bytes| may point into the file this object holds
    Reset();
    if (bytes == nullptr || length < kHeaderSize)
        return Fail(kVImageErrorNotThisFormat, "not TIFF (too small or NULL)");
    if (int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorLimit, "TIFF file exceeds 1GB limit");
    if (!VTiffProbe(bytes, length))
        return Fail(kVImageErrorNotThisFormat, "not TIFF (magic mismatch)");
    VTiffHeader header;
    if (!VTiffReadHeader(bytes, length, &header))
        return Fail(kVImageErrorCorrupt, "TIFF header parse failed");
    m_bigEndian = header.bigEndian;
    m_firstIfd = header.firstIfd;

    VTiffEntry scratch[kVTiffMaxEntries];
    uint32_t next = 0;
    const int offset = header.firstIfd > 0x7FFFFFFF ? -1 : static_cast<int>(header.firstIfd);
    const int n = VTiffReadIfd(bytes, length, offset, m_bigEndian, scratch, kVTiffMaxEntries, &next);
    if (n < 0)
        return Fail(kVImageErrorLimit, "TIFF IFD entry count > kMaxEntries (200)");
    if (n == 0)
        return Fail(kVImageErrorCorrupt, "TIFF IFD parse failed");
    m_entries = new VTiffEntry[n];
    if (m_entries == nullptr)
        return Fail(kVImageErrorOutOfMemory, "OOM allocating entry array");
    m_entryData = new VBuffer[n];
    if (m_entryData == nullptr)
        return Fail(kVImageErrorOutOfMemory, "OOM allocating entry data array");
    std::memcpy(m_entries, scratch, sizeof(VTiffEntry) * static_cast<size_t>(n));
    m_entryCount = n;
    m_file = VBuffer(bytes, length);
    if (m_file.GetSize() != length)
        return Fail(kVImageErrorOutOfMemory, "OOM allocating raw buffer");
    if (!LoadEntryData())
        return Fail(kVImageErrorOutOfMemory, "OOM allocating entry data");
    if (!LoadStrips())
        return Fail(kVImageErrorCorrupt, "strip/tile offsets invalid or truncated");
    if (next != 0 && !ReadChain(next))
        return Fail(kVImageErrorCorrupt, "additional IFD chain parse failed");
    m_loaded = true;
    return true;
}

bool VTiffFile::Probe(const uint8_t *bytes, int length) {
    return VTiffProbe(bytes, length);
}

// DecodeStrip decompresses strip |index| into |into|, which has room for |cap| bytes and the LZW slack past
// them; the bytes produced, or -1 when the strip does not decode (or decodes to nothing).
int64_t VTiffFile::DecodeStrip(int index, int compression, int64_t cap, uint8_t *into) const {
    const VBuffer &strip = m_strips[index];
    if (compression == kCompressionLzw) {
        const int64_t produced = VLzwDecodeTiffInto(strip.Data(), strip.GetSize(), into, cap);
        return produced > 0 ? produced : -1;
    }
    if (compression == kCompressionDeflate || compression == kCompressionDeflateOld) {
        // As VTiffDecompress: the zlib stream first, then the same bytes as raw DEFLATE data.
        int64_t produced = VZlibInflateInto(strip.Data(), strip.GetSize(), into, cap);
        if (produced <= 0)
            produced = VInflateRawInto(strip.Data(), strip.GetSize(), into, cap);
        return produced > 0 ? produced : -1;
    }
    const VBuffer d = VTiffDecompress(strip, compression, cap);
    if (d.IsNull())
        return -1;
    const int64_t size = d.GetSize() < cap ? d.GetSize() : cap;
    std::memcpy(into, d.Data(), static_cast<size_t>(size));
    return size;
}

// DecodeStrips decodes the strips one at a time into a scratch buffer that stays in cache and hands every
// whole row of their joined bytes to |output|; rows the strips do not reach are zero rows. Each strip may hold
// up to |stripCap| bytes (its RowsPerStrip rows): a last strip padded to full size still decodes, and only what
// the image needs is used. A strip that ends inside a row leaves that row's start for the next strip to
// complete, so a short strip shifts the rows after it as if all strips had been joined first.
bool VTiffFile::DecodeStrips(int compression, int64_t stripCap, VTiffRowOutput *output) const {
    const int64_t stride = output->stride, imageBytes = stride * output->height;
    // A partial row carried over, a whole strip after it and the room LZW's copies may run past the strip.
    const int64_t scratchBytes = stride - 1 + stripCap + kVLzwSlack;
    VBuffer scratch(static_cast<int>(scratchBytes), false);
    if (scratch.GetSize() != scratchBytes)
        return false;
    uint8_t *rows = scratch.Data();
    int64_t filled = 0, carried = 0;
    for (int i = 0; i < m_stripCount && filled < imageBytes; ++i) {
        const int64_t produced = DecodeStrip(i, compression, stripCap, rows + carried);
        if (produced < 0)
            return false;
        const int64_t used = produced < imageBytes - filled ? produced : imageBytes - filled;
        filled += used;
        const int64_t held = carried + used, whole = held / stride;
        for (int64_t r = 0; r < whole; ++r)
            WriteRow(output, rows + r * stride);
        carried = held - whole * stride;
        std::memmove(rows, rows + whole * stride, static_cast<size_t>(carried));
    }
    // The rest of the picture is zero samples: the partial row completed, then whole rows.
    if (output->rowsDone < output->height) {
        std::memset(rows + carried, 0, static_cast<size_t>(stride - carried));
        WriteRow(output, rows);
    }
    while (output->rowsDone < output->height) {
        std::memset(rows, 0, static_cast<size_t>(stride));
        WriteRow(output, rows);
    }
    return true;
}

bool VTiffFile::DecodeTiles(uint8_t *raw, int64_t width, int64_t height, int64_t stride, int samples, int bits,
                            int compression, bool predictor) const {
    const int64_t tileWidth = TagValue(kVTiffTileWidth), tileLength = TagValue(kVTiffTileLength);
    if (tileWidth < 1 || tileWidth > kMaxSide || tileLength < 1 || tileLength > kMaxSide)
        return false;
    const int64_t across = (width + tileWidth - 1) / tileWidth, down = (height + tileLength - 1) / tileLength;
    if (across * down < 1 || across * down > m_stripCount)
        return false;
    const int64_t tileStride = (int64_t{samples} * bits * tileWidth + 7) / 8;
    const int64_t tileBytes = tileStride * tileLength;
    if (tileBytes < 1 || tileBytes > kMaxTileBytes)
        return false;
    VBuffer tile(static_cast<int>(tileBytes), false);
    if (tile.GetSize() != tileBytes)
        return false;
    const int64_t pixelBytes = bits >= 8 ? int64_t{bits / 8} * samples : 0;
    for (int64_t ty = 0; ty < down; ++ty) {
        for (int64_t tx = 0; tx < across; ++tx) {
            const VBuffer d = VTiffDecompress(m_strips[ty * across + tx], compression, tileBytes);
            if (d.IsNull())
                return false;
            std::memcpy(tile.Data(), d.Data(), static_cast<size_t>(d.GetSize()));
            std::memset(tile.Data() + d.GetSize(), 0, static_cast<size_t>(tileBytes - d.GetSize()));
            if (predictor)
                VTiffUndoPredictor(tile.Data(), static_cast<int>(tileWidth), static_cast<int>(tileLength), tileStride,
                                   samples, bits, m_bigEndian);
            const int64_t rows = tileLength < height - ty * tileLength ? tileLength : height - ty * tileLength;
            const int64_t columns = tileWidth < width - tx * tileWidth ? tileWidth : width - tx * tileWidth;
            for (int64_t r = 0; r < rows; ++r) {
                const uint8_t *from = tile.Data() + r * tileStride;
                uint8_t *to = raw + (ty * tileLength + r) * stride;
                if (pixelBytes > 0) {
                    std::memcpy(to + tx * tileWidth * pixelBytes, from, static_cast<size_t>(columns * pixelBytes));
                    continue;
                }
                for (int64_t c = 0; c < columns; ++c) {
                    const int64_t x = tx * tileWidth + c;
                    if ((from[c / 8] & (0x80 >> (c % 8))) != 0)
                        to[x / 8] = static_cast<uint8_t>(to[x / 8] | (0x80 >> (x % 8)));
                }
            }
        }
    }
    return true;
}

VBuffer VTiffFile::DecodeRgba() {
    if (!m_loaded)
        return VBuffer();
    VTiffEntry entry;
    uint32_t value = 0;
    const bool hasWidth = VTiffFindEntry(m_entries, m_entryCount, kVTiffImageWidth, &entry) &&
                          VTiffEntryValue(entry, m_bigEndian, &value);
    const int64_t width = hasWidth ? value : 0;
    const bool hasHeight = VTiffFindEntry(m_entries, m_entryCount, kVTiffImageLength, &entry) &&
                           VTiffEntryValue(entry, m_bigEndian, &value);
    const int64_t height = hasHeight ? value : 0;
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
        return VBuffer();
    const int64_t pixels = width * height;
    if (pixels > VImagePixelLimit(kTiffMaxPixels) || pixels * 4 > kVImageMaxOutputBytes)
        return VBuffer();
    const int compression = static_cast<int>(Compression());
    if (compression != 0 && compression != kCompressionNone && compression != kCompressionLzw &&
        compression != kCompressionDeflate && compression != kCompressionPackBits &&
        compression != kCompressionDeflateOld)
        return VBuffer();
    uint32_t predictor = TagValue(kVTiffPredictor);
    if (predictor == 0)
        predictor = 1;
    if (predictor != 1 && predictor != 2)
        return VBuffer();
    const int samples = SamplesPerPixel() != 0 ? static_cast<int>(SamplesPerPixel()) : 1;
    const int bits = BitsPerSample() != 0 ? static_cast<int>(BitsPerSample()) : 1;
    const uint32_t planar = PlanarConfig();
    if (planar != 0 && planar != 1)
        return VBuffer();
    const uint32_t photometric = Photometric();
    if (photometric == 0 || photometric == 1) {
        const bool grey = samples == 1 && (bits == 1 || bits == 8 || bits == 16);
        const bool greyAlpha = samples == 2 && (bits == 8 || bits == 16);
        if (!grey && !greyAlpha)
            return VBuffer();
    } else if (photometric == 2) {
        if ((samples != 3 && samples != 4) || (bits != 8 && bits != 16))
            return VBuffer();
    } else {
        return VBuffer();
    }
    if (predictor == 2 && bits != 8 && bits != 16)
        return VBuffer();
    if (!m_stripsLoaded || m_stripCount < 1)
        return VBuffer();
    const int64_t stride = (int64_t{samples} * bits * width + 7) / 8;
    const int64_t imageBytes = stride * height;
    if (imageBytes < 1 || imageBytes > kVImageMaxInputBytes)
        return VBuffer();

    VBuffer rgba(static_cast<int>(pixels * 4), false);
    if (rgba.GetSize() != pixels * 4)
        return VBuffer();
    VTiffRowOutput output = {{samples, bits, photometric, m_bigEndian}, width, height, stride, predictor == 2,
                             rgba.Data(), 0};
    if (!m_tiled) {
        // A strip holds RowsPerStrip rows (the whole image when the tag is absent or larger).
        const int64_t rowsPerStrip = TagValue(kVTiffRowsPerStrip);
        const int64_t stripCap = rowsPerStrip >= 1 && rowsPerStrip < height ? rowsPerStrip * stride : imageBytes;
        if (!DecodeStrips(compression, stripCap, &output))
            return VBuffer();
        return rgba;
    }
    // Tiles are written into zeroed memory (bilevel tiles are merged bit by bit) and undo the predictor tile
    // by tile.
    VBuffer raw(static_cast<int>(imageBytes), true);
    if (raw.GetSize() != imageBytes)
        return VBuffer();
    if (!DecodeTiles(raw.Data(), width, height, stride, samples, bits, compression, predictor == 2))
        return VBuffer();
    output.predictor = false;
    for (int64_t y = 0; y < height; ++y)
        WriteRow(&output, raw.Data() + y * stride);
    return rgba;
}

VBuffer VTiffFile::Serialize() {
    if (!m_loaded)
        return VBuffer();
    if (m_modified)
        return Rebuild();
    return RetainedBytes(m_file);
}

VBuffer VTiffFile::Rebuild() {
    if (!m_loaded)
        return VBuffer();
    int stripEntry = -1;
    if (m_stripsLoaded) {
        stripEntry = EntryIndex(m_tiled ? kVTiffTileOffsets : kVTiffStripOffsets);
        if (stripEntry < 0)
            return VBuffer();
        const int size = VTiffTypeSize(m_entries[stripEntry].type);
        if ((size != 2 && size != 4) || int64_t{m_stripCount} > (int64_t{1} << 28))
            return VBuffer();
    }
    const int64_t stripArray = m_stripCount >= 2 ? 4 * int64_t{m_stripCount} : 0;
    int64_t dataSize = 0;
    for (int i = 0; i < m_entryCount; ++i) {
        dataSize += i == stripEntry ? stripArray : m_entryData[i].GetSize();
        if (dataSize > kVImageMaxInputBytes)
            return VBuffer();
    }
    int64_t stripTotal = 0;
    for (int i = 0; i < m_stripCount; ++i) {
        stripTotal += m_strips[i].GetSize();
        if (stripTotal > kVImageMaxInputBytes)
            return VBuffer();
    }
    const int64_t ifdEnd = kHeaderSize + 2 + int64_t{kEntrySize} * m_entryCount + 4;
    const int64_t total = ifdEnd + dataSize + stripTotal;
    if (total > kVImageMaxInputBytes)
        return VBuffer();
    VBuffer out(static_cast<int>(total));
    if (out.GetSize() != total)
        return VBuffer();
    uint8_t *o = out.Data();
    const bool be = m_bigEndian;
    o[0] = o[1] = be ? 0x4D : 0x49;
    VStore16(o + 2, 42, be);
    VStore32(o + 4, kHeaderSize, be);
    VStore16(o + 8, static_cast<uint32_t>(m_entryCount), be);
    // Strip positions first, since the strip-offsets entry points at them.
    const int64_t stripsAt = ifdEnd + dataSize;
    int64_t dataAt = ifdEnd;
    for (int i = 0; i < m_entryCount; ++i) {
        const VTiffEntry &e = m_entries[i];
        uint8_t *field = o + kHeaderSize + 2 + kEntrySize * i;
        VStore16(field, e.tag, be);
        if (i == stripEntry) {
            VStore16(field + 2, 4, be);
            VStore32(field + 4, static_cast<uint32_t>(m_stripCount), be);
            int64_t position = stripsAt;
            if (m_stripCount == 1) {
                VStore32(field + 8, static_cast<uint32_t>(position), be);
                continue;
            }
            VStore32(field + 8, static_cast<uint32_t>(dataAt), be);
            for (int s = 0; s < m_stripCount; ++s) {
                VStore32(o + dataAt + 4 * s, static_cast<uint32_t>(position), be);
                position += m_strips[s].GetSize();
            }
            dataAt += stripArray;
            continue;
        }
        VStore16(field + 2, e.type, be);
        VStore32(field + 4, e.count, be);
        const int size = m_entryData[i].GetSize();
        if (size > 0) {
            VStore32(field + 8, static_cast<uint32_t>(dataAt), be);
            std::memcpy(o + dataAt, m_entryData[i].Data(), static_cast<size_t>(size));
            dataAt += size;
            continue;
        }
        if (e.type >= 1 && e.type <= 12 && int64_t{e.count} * VTiffTypeSize(e.type) > 4)
            return VBuffer();
        VStore32(field + 8, e.value, be);
    }
    VStore32(o + kHeaderSize + 2 + kEntrySize * m_entryCount, 0, be);
    int64_t position = stripsAt;
    for (int s = 0; s < m_stripCount; ++s) {
        if (m_strips[s].GetSize() > 0)
            std::memcpy(o + position, m_strips[s].Data(), static_cast<size_t>(m_strips[s].GetSize()));
        position += m_strips[s].GetSize();
    }
    return out;
}

VVariantMap *VTiffFile::Info() {
    auto *map = new VVariantMap(8);
    if (map == nullptr)
        return nullptr;
    map->SetUInt32(1, Width());
    map->SetUInt32(2, Height());
    map->SetUInt32(3, Compression());
    map->SetUInt32(4, BitsPerSample());
    map->SetUInt8(5, m_bigEndian ? 1 : 0);
    map->SetUInt32(6, m_firstIfd);
    map->SetUInt32(7, static_cast<uint32_t>(m_entryCount));
    map->SetBuffer(8, m_file);
    return map;
}
