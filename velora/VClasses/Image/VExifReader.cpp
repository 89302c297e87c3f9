// The EXIF reader and the raw-preview finder: a JPEG marker walk to the EXIF segment, the three IFDs of an
// EXIF body, and a breadth-first walk over a TIFF file's IFD tree in search of its largest embedded JPEG.
#include "velora/VClasses/Image/VExifReader.h"

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

constexpr uint32_t kTiffHeaderSize = 8;
constexpr int kJpegMinLength = 4;
// A raw file's tree is searched through at most this many IFDs, and its queue holds at most as many offsets.
constexpr int kMaxPreviewIfds = 64;
// A SubIFDs entry may list at most this many offsets.
constexpr uint32_t kMaxSubIfds = 64;


// Compression 6 (old-style JPEG) and 7 (JPEG) mark strips that may hold a whole JPEG file.
bool IsJpegCompression(uint32_t compression) {
    return compression == 6 || compression == 7;
}

int ToOffset(uint32_t offset) {
    return offset > 0x7FFFFFFF ? -1 : static_cast<int>(offset);
}

bool SingleValue(const VTiffEntry *entries, int count, uint16_t tag, bool bigEndian, uint32_t *value) {
    VTiffEntry entry;
    return VTiffFindEntry(entries, count, tag, &entry) && VTiffEntryValue(entry, bigEndian, value);
}

// JPEG markers without a length field: TEM, the restart markers and SOI.
bool MarkerHasNoLength(uint8_t marker) {
    return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

bool IsExifPayload(const uint8_t *payload) {
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (int i = 0; i < 6; ++i) {
        if (payload[i] != kExif[i])
            return false;
    }
    return true;
}

// PreviewSearch is the state of one walk over a raw file's IFD tree.
struct PreviewSearch {
    const uint8_t *bytes;
    int length;
    bool bigEndian;
    uint32_t queue[kMaxPreviewIfds];
    int queued;
    uint32_t visited[kMaxPreviewIfds];
    int visitedCount;
    int64_t bestOffset;
    int64_t bestLength;
};

bool WasVisited(const PreviewSearch &search, uint32_t offset) {
    for (int i = 0; i < search.visitedCount; ++i) {
        if (search.visited[i] == offset)
            return true;
    }
    return false;
}

void Enqueue(PreviewSearch *search, uint32_t offset) {
    if (offset != 0 && search->queued < kMaxPreviewIfds)
        search->queue[search->queued++] = offset;
}

// ConsiderCandidate keeps (offset, length) as the best JPEG when it lies inside the file, starts with FF D8
// and is strictly larger than the best so far.
void ConsiderCandidate(PreviewSearch *search, uint32_t offset, uint32_t length) {
    if (length <= 1 || int64_t{offset} + length > search->length)
        return;
    if (search->bytes[offset] != 0xFF || search->bytes[offset + 1] != 0xD8)
        return;
    if (int64_t{length} <= search->bestLength)
        return;
    search->bestOffset = offset;
    search->bestLength = length;
}

void ConsiderIfd(PreviewSearch *search, const VTiffEntry *entries, int count) {
    uint32_t offset = 0, length = 0;
    if (SingleValue(entries, count, kVTiffJpegInterchangeFormat, search->bigEndian, &offset) &&
        SingleValue(entries, count, kVTiffJpegInterchangeFormatLength, search->bigEndian, &length))
        ConsiderCandidate(search, offset, length);
    uint32_t compression = 0;
    if (!SingleValue(entries, count, kVTiffCompression, search->bigEndian, &compression) ||
        !IsJpegCompression(compression))
        return;
    if (SingleValue(entries, count, kVTiffStripOffsets, search->bigEndian, &offset) &&
        SingleValue(entries, count, kVTiffStripByteCounts, search->bigEndian, &length))
        ConsiderCandidate(search, offset, length);
}

// EnqueueSubIfds appends the offsets of a SubIFDs entry: the value itself for one, else the array it points
// to, which must lie inside the file (an array outside it is passed over).
void EnqueueSubIfds(PreviewSearch *search, const VTiffEntry *entries, int count) {
    VTiffEntry sub;
    if (!VTiffFindEntry(entries, count, kVTiffSubIfds, &sub) || sub.count < 1 || sub.count > kMaxSubIfds)
        return;
    if (sub.count == 1) {
        Enqueue(search, sub.value);
        return;
    }
    if (int64_t{sub.value} + int64_t{4} * sub.count > search->length)
        return;
    for (uint32_t i = 0; i < sub.count; ++i)
        Enqueue(search, VTiffReadU32(search->bytes + sub.value + 4 * i, search->bigEndian));
}

} // namespace

VExifReader::VExifReader() : m_bigEndian(false), m_loaded(false), m_ifd0Count(0), m_exifCount(0), m_gpsCount(0) {}

VExifReader::~VExifReader() = default;

void VExifReader::Reset() {
    m_data.Release();
    m_bigEndian = false;
    m_loaded = false;
    m_ifd0Count = 0;
    m_exifCount = 0;
    m_gpsCount = 0;
}

int VExifReader::ReadPointedIfd(uint16_t pointerTag, VTiffEntry *entries, int maximum) const {
    uint32_t offset = 0;
    if (!SingleValue(m_ifd0, m_ifd0Count, pointerTag, m_bigEndian, &offset))
        return 0;
    const int n = VTiffReadIfd(m_data.Data(), m_data.GetSize(), ToOffset(offset), m_bigEndian, entries, maximum,
                               nullptr);
    return n > 0 ? n : 0;
}

bool VExifReader::Parse(const uint8_t *bytes, uint32_t length) {
    const VBuffer keep = m_data; // |bytes| may point into the data this reader holds
    Reset();
    if (bytes == nullptr || length < kTiffHeaderSize || int64_t{length} > kVImageMaxInputBytes)
        return false;
    const int size = static_cast<int>(length);
    VTiffHeader header;
    if (!VTiffProbe(bytes, size) || !VTiffReadHeader(bytes, size, &header))
        return false;
    m_bigEndian = header.bigEndian;
    m_data = VBuffer(bytes, size);
    if (m_data.GetSize() != size) {
        Reset();
        return false;
    }
    const int n = VTiffReadIfd(m_data.Data(), size, ToOffset(header.firstIfd), m_bigEndian, m_ifd0,
                               kVExifMaxIfd0Entries, nullptr);
    if (n <= 0) {
        Reset();
        return false;
    }
    m_ifd0Count = n;
    m_exifCount = ReadPointedIfd(kVTiffExifIfd, m_exif, kVExifMaxExifEntries);
    m_gpsCount = ReadPointedIfd(kVTiffGpsIfd, m_gps, kVExifMaxGpsEntries);
    m_loaded = true;
    return true;
}

bool VExifReader::ParseJpegApp1(const uint8_t *bytes, int length) {
    Reset();
    if (bytes == nullptr || length < kJpegMinLength || int64_t{length} > kVImageMaxInputBytes)
        return false;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    int64_t pos = 2;
    while (length - pos >= 2) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        int64_t at = pos; // the marker's FF
        while (at + 1 < length && bytes[at + 1] == 0xFF)
            ++at;
        if (at + 1 >= length)
            return false;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xD9 || marker == 0xDA)
            return false;
        if (MarkerHasNoLength(marker)) {
            pos = at + 2;
            continue;
        }
        if (at + 3 >= length)
            return false;
        const int64_t segment = VLoadBe16(bytes + at + 2);
        if (segment < 2 || at + 2 + segment > length)
            return false;
        // The TIFF body follows the length field and the six bytes "Exif\0\0".
        if (marker == 0xE1 && segment > 7 && IsExifPayload(bytes + at + 4) &&
            Parse(bytes + at + 10, static_cast<uint32_t>(segment - 8)))
            return true;
        pos = at + 2 + segment;
    }
    return false;
}

uint32_t VExifReader::ColorSpace() const {
    uint32_t value = 0;
    return SingleValue(m_exif, m_exifCount, kVTiffColorSpace, m_bigEndian, &value) ? value : 0;
}

bool VFindRawPreviewJpeg(const uint8_t *bytes, int length, VBuffer *out) {
    if (bytes == nullptr || out == nullptr || length < static_cast<int>(kTiffHeaderSize) ||
        int64_t{length} > kVImageMaxInputBytes)
        return false;
    VExifReader reader;
    if (!reader.Parse(bytes, static_cast<uint32_t>(length)) || reader.Data().GetSize() < 8)
        return false;
    VTiffHeader header;
    if (!VTiffReadHeader(reader.Data().Data(), reader.Data().GetSize(), &header))
        return false;
    PreviewSearch search{};
    search.bytes = reader.Data().Data();
    search.length = reader.Data().GetSize();
    search.bigEndian = header.bigEndian;
    Enqueue(&search, header.firstIfd);
    VTiffEntry entries[kVExifMaxIfd0Entries];
    for (int i = 0; i < search.queued && search.visitedCount < kMaxPreviewIfds; ++i) {
        const uint32_t offset = search.queue[i];
        if (offset == 0 || int64_t{offset} + 2 > search.length || WasVisited(search, offset))
            continue;
        search.visited[search.visitedCount++] = offset;
        uint32_t next = 0;
        const int n = VTiffReadIfd(search.bytes, search.length, ToOffset(offset), search.bigEndian, entries,
                                   kVExifMaxIfd0Entries, &next);
        if (n <= 0)
            continue;
        ConsiderIfd(&search, entries, n);
        Enqueue(&search, next);
        EnqueueSubIfds(&search, entries, n);
    }
    if (search.bestLength == 0)
        return false;
    VBuffer copy(search.bytes + search.bestOffset, static_cast<int>(search.bestLength));
    if (copy.GetSize() != search.bestLength)
        return false;
    *out = copy;
    return true;
}
