// The JPEG file object: the marker walk that stores segments and scan bytes, writing the segments back, the
// header description, and the front door of decoding, which runs the sequential or progressive decoder up to
// the sample planes and then converts them. Also the header readers both decoders share (frame header, DQT,
// DHT).
#include "velora/VClasses/Image/VJpegFile.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VJpegInternal.h"

namespace {

// Four bytes are SOI and EOI alone; Parse accepts such a file and leaves it loaded with no
// segments.
constexpr int kMinLength = 4;
// A segment's length field counts itself, so a payload holds at most 65,535 - 2 bytes.
constexpr int kMaxPayload = 65533;
// Precision (1 byte), height (2), width (2) and component count (1). Three bytes per component
// follow, so a three-component payload needs 6 + 9 = 15 bytes.
constexpr int kSofFixedBytes = 6;
// The Adobe application segment: "Adobe", a version (2 bytes), two flag words (2 bytes each) and the colour
// transform byte.
constexpr char kAdobeSignature[5] = {'A', 'd', 'o', 'b', 'e'};
// 5 signature bytes + 2 + 2 + 2 put the transform at byte 11, so 12 bytes is the shortest payload
// that holds it.
constexpr int kAdobeTransformOffset = 11;
constexpr int kAdobeSegmentBytes = 12;

// Frames of other SOF types are stored like ordinary segments. They set no size, so FrameDecodable
// refuses them.
bool IsFrameMarker(uint8_t b) {
    return b == kVJpegSof0 || b == kVJpegSof1 || b == kVJpegSof2;
}

} // namespace

VJpegFile::VJpegFile() : m_segments(kVImageMaxRecords, kVImageFirstRecords) {
    Reset();
}

VJpegFile::~VJpegFile() {
    Reset();
}

// Parse starts here, so one object can read several files in turn. The error is cleared too, which
// fixes the order of calls in Fail.
void VJpegFile::Reset() {
    m_width = m_height = 0;
    m_precision = m_componentCount = m_frameMarker = 0;
    m_segments.Clear();
    m_firstScan.Release();
    m_loaded = false;
    ClearError();
}

// Reset must run before SetError, because it clears the error. After a failure the object is empty
// and holds just the code and message.
bool VJpegFile::Fail(int32_t code, const char *message) {
    Reset();
    SetError(code, message);
    return false;
}

// The scan starts as an empty buffer; for an SOS, CollectScan fills it in afterwards.
bool VJpegFile::AddSegment(uint8_t marker, VBuffer payload) {
    return m_segments.Append(VJpegSegment{marker, static_cast<VBuffer &&>(payload), VBuffer()});
}

// Members are written after the last check, so a nonzero m_frameMarker means that a complete
// header was accepted.
bool VJpegFile::ReadFrameHeader(const VBuffer &payload, uint8_t marker) {
    if (m_frameMarker != 0)
        return Fail(kVImageErrorCorrupt, "duplicate SOF in stream");
    if (payload.GetSize() < kSofFixedBytes)
        return Fail(kVImageErrorCorrupt, "SOF too short");
    const uint8_t *p = payload.Data();
    const uint8_t precision = p[0];
    // The header stores height before width, both big-endian.
    const uint16_t height = VLoadBe16(p + 1), width = VLoadBe16(p + 3);
    const uint8_t count = p[5];
    // 12-bit files load, so their segments can be read and written back, but FrameDecodable
    // refuses to decode them.
    if (precision != 8 && precision != 12)
        return Fail(kVImageErrorLimit, "SOF precision must be 8 or 12");
    if (width == 0 || height == 0)
        return Fail(kVImageErrorCorrupt, "SOF width/height cannot be 0");
    if (count != 1 && count != 3 && count != 4)
        return Fail(kVImageErrorLimit, "SOF numComponents must be 1/3/4");
    // DecodePlanes relies on this check when it reads the component ids straight from the stored
    // payload.
    if (payload.GetSize() < kSofFixedBytes + 3 * count)
        return Fail(kVImageErrorCorrupt, "SOF data truncated (need 6 + 3*nc byte)");
    m_width = width, m_height = height, m_precision = precision, m_componentCount = count;
    m_frameMarker = marker;
    return true;
}

// CollectScan stores the entropy-coded bytes from |position| in the last segment (an SOS), and for the file's
// first SOS (|first|) also as the first scan's bytes; it returns the position of the marker that ends them,
// or -1 when the copy fails.
int VJpegFile::CollectScan(const uint8_t *bytes, int position, int length, bool first) {
    int at = position;
    // Jumps from one 0xFF to the next. 0xFF 0x00 and restart markers belong to the data; another
    // following byte ends the scan. For 12 FF 00 34 FF D9 the loop passes the pair at 1, stops at
    // 4 and returns 4, so the scan is the first four bytes.
    while (at < length) {
        const void *ff = std::memchr(bytes + at, 0xFF, static_cast<size_t>(length - at));
        // Without another 0xFF the rest of the file is scan data, so a file cut short keeps what
        // it has.
        if (ff == nullptr) {
            at = length;
            break;
        }
        at = static_cast<int>(static_cast<const uint8_t *>(ff) - bytes);
        if (at + 1 >= length) {
            at = length; // a 0xFF that is the very last byte belongs to the data
            break;
        }
        const uint8_t next = bytes[at + 1];
        if (next != 0x00 && !VJpegIsRestartMarker(next))
            break;
        at += 2;
    }
    VBuffer scan(bytes + position, at - position);
    if (scan.GetSize() != at - position)
        return -1;
    // This assignment must come before the move below, which gives the buffer away.
    if (first)
        m_firstScan = scan;
    // Parse has just appended the SOS, so the last segment is the one these bytes belong to.
    m_segments.Last().scan = static_cast<VBuffer &&>(scan);
    return at;
}

bool VJpegFile::Parse(const uint8_t *bytes, int length) {
    Reset();
    if (bytes == nullptr || length < kMinLength)
        return Fail(kVImageErrorTooSmall, "JPEG too small");
    if (int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorLimit, "JPEG file exceeds 1GB limit");
    if (bytes[0] != 0xFF || bytes[1] != kVJpegSoi)
        return Fail(kVImageErrorNotThisFormat, "not a JPEG (missing SOI 0xFFD8)");
    bool scanSeen = false;
    int p = 2;
    for (;;) {
        // A missing EOI is accepted once a segment is stored. A file with nothing but restart
        // markers after SOI ends in the error.
        if (p >= length) {
            if (scanSeen || m_segments.Count() > 0)
                break;
            return Fail(kVImageErrorCorrupt, "no segments parsed");
        }
        if (bytes[p] != 0xFF)
            return Fail(kVImageErrorCorrupt, "expected 0xFF marker prefix");
        // A marker may be preceded by a run of 0xFF fill bytes. They are skipped and not stored,
        // so Serialize does not write them back.
        while (p < length && bytes[p] == 0xFF)
            ++p;
        // Reached when the file ends in fill bytes. After a scan this is taken as the end: data
        // ending in FF FF stops CollectScan at the first FF, and the walk then runs out here.
        if (p >= length) {
            if (scanSeen)
                break;
            return Fail(kVImageErrorCorrupt, "marker truncated");
        }
        const uint8_t marker = bytes[p++];
        // Bytes after EOI are not looked at and do not return in Serialize.
        if (marker == kVJpegEoi)
            break;
        if (marker == kVJpegSoi)
            return Fail(kVImageErrorCorrupt, "duplicate SOI in stream");
        // Restart markers have no length field, so reading one here would take unrelated bytes for
        // a length.
        if (VJpegIsRestartMarker(marker))
            continue;
        // 0xFF 0x00 is a stuffed data byte, never a marker: kept as a segment, it would be written back
        // after a scan, whose reader takes it for scan data.
        if (marker == 0x00)
            return Fail(kVImageErrorCorrupt, "stuffed zero byte where a marker belongs");
        if (length - p < 2)
            return Fail(kVImageErrorCorrupt, "marker length truncated");
        const int segmentLength = VLoadBe16(bytes + p);
        if (segmentLength < 2)
            return Fail(kVImageErrorCorrupt, "marker length < 2");
        // Compares what remains after the length field with the payload size. A field of 00 10
        // means 16 bytes, 14 of them payload, and p then moves on by 16.
        if (length - p - 2 < segmentLength - 2)
            return Fail(kVImageErrorCorrupt, "marker data truncated");
        // Tested ahead of AddSegment, whose failure is reported as out of memory, so a file with
        // too many segments gets the limit code.
        if (m_segments.Count() == kVImageMaxRecords)
            return Fail(kVImageErrorLimit, "too many segments (> 65536)");
        VBuffer payload(bytes + p + 2, segmentLength - 2);
        if (payload.GetSize() != segmentLength - 2)
            return Fail(kVImageErrorOutOfMemory, "alloc failed for segment data");
        if (!AddSegment(marker, payload))
            return Fail(kVImageErrorOutOfMemory, "alloc failed");
        p += segmentLength;
        // The segment is stored first, so DecodePlanes can find it again by its marker.
        // ReadFrameHeader has already recorded the error when it returns false.
        if (IsFrameMarker(marker) && !ReadFrameHeader(payload, marker))
            return false;
        // The length field of an SOS covers its header alone; the entropy-coded bytes after it
        // have to be found by searching for the next marker.
        if (marker == kVJpegSos) {
            p = CollectScan(bytes, p, length, !scanSeen);
            if (p < 0)
                return Fail(kVImageErrorOutOfMemory, "alloc failed for scan data");
            scanSeen = true;
        }
    }
    // Set last, so a partly read file cannot be decoded or serialized. A file without a frame
    // header also gets here, but its zero size keeps it from being decoded.
    m_loaded = true;
    return true;
}

// Makes the same opening tests as Parse but touches no member, so true does not promise that Parse
// will succeed.
bool VJpegFile::Probe(const uint8_t *bytes, int length) {
    return bytes != nullptr && length >= kMinLength && bytes[0] == 0xFF && bytes[1] == kVJpegSoi;
}

// Returns the first match in file order. The pointer leads into m_segments, so it must not be kept
// past a Reset or another Parse.
const VJpegSegment *VJpegFile::FindSegment(uint8_t marker) const {
    for (int i = 0; i < m_segments.Count(); ++i) {
        if (m_segments[i].marker == marker)
            return &m_segments[i];
    }
    return nullptr;
}

// Works in two passes: the first adds up the exact size and picks the borrower, the second writes.
// Both must count the same bytes, or the writes would not match the buffer. A null buffer means
// failure or nothing loaded.
VBuffer VJpegFile::Serialize() {
    if (!m_loaded || m_segments.Count() == 0)
        return VBuffer();
    // The first SOS whose own scan bytes are empty is written with the first scan's bytes.
    int borrower = -1;
    // The 4 bytes are SOI and EOI; each segment adds 4 more for its marker and length field. One
    // segment with a 14-byte payload and no scan gives 4 + 4 + 14 = 22.
    int64_t size = 4;
    for (int i = 0; i < m_segments.Count(); ++i) {
        const VJpegSegment &s = m_segments[i];
        if (s.payload.GetSize() > kMaxPayload)
            return VBuffer();
        size += 4 + s.payload.GetSize();
        if (s.marker != kVJpegSos)
            continue;
        if (s.scan.IsNull() && borrower < 0) {
            borrower = i;
            size += m_firstScan.GetSize();
        }
        size += s.scan.GetSize();
    }
    // Checked in 64 bits, before the size is narrowed to int for the allocation.
    if (size > kVImageMaxInputBytes)
        return VBuffer();
    VBuffer out(static_cast<int>(size), false);
    if (out.GetSize() != size)
        return VBuffer();
    uint8_t *p = out.Data();
    auto append = [&p](const VBuffer &b) {
        // An empty buffer may have no data pointer, and memcpy must not be given a null one even
        // for zero bytes.
        if (b.GetSize() > 0)
            std::memcpy(p, b.Data(), static_cast<size_t>(b.GetSize()));
        p += b.GetSize();
    };
    *p++ = 0xFF, *p++ = kVJpegSoi;
    for (int i = 0; i < m_segments.Count(); ++i) {
        const VJpegSegment &s = m_segments[i];
        // The field counts its own two bytes; with the payload held to 65,533 the sum still fits
        // in 16 bits.
        const int fieldLength = s.payload.GetSize() + 2;
        *p++ = 0xFF, *p++ = s.marker;
        *p++ = static_cast<uint8_t>(fieldLength >> 8), *p++ = static_cast<uint8_t>(fieldLength);
        append(s.payload);
        // Segments other than SOS have an empty scan and add nothing here. When there is no
        // borrower, -1 matches no index.
        append(i == borrower ? m_firstScan : s.scan);
    }
    *p++ = 0xFF, *p++ = kVJpegEoi;
    return out;
}

// The object keeps no pointer to the map, so it is the caller's to release.
VVariantMap *VJpegFile::Info() {
    auto *map = new VVariantMap(2 * m_segments.Count() + 16);
    if (map == nullptr)
        return nullptr;
    map->SetUInt16(1, m_width);
    map->SetUInt16(2, m_height);
    map->SetUInt8(3, m_precision);
    map->SetUInt8(4, m_componentCount);
    map->SetUInt8(5, m_frameMarker);
    map->SetUInt32(6, static_cast<uint32_t>(m_segments.Count()));
    map->SetBuffer(7, m_firstScan);
    for (int i = 0; i < m_segments.Count(); ++i) {
        map->SetBuffer(100 + static_cast<uint32_t>(i), m_segments[i].payload);
        map->SetUInt8(200 + static_cast<uint32_t>(i), m_segments[i].marker);
    }
    return map;
}

// FrameDecodable holds the checks both decoders make before anything is allocated.
bool VJpegFile::FrameDecodable() const {
    // Multiplied in 64 bits: 65,535 x 65,535 is about 4.29 billion, more than an int holds. At the
    // pixel bound of 2^28, four bytes each give exactly the 2^30 allowed for output.
    const int64_t pixels = int64_t{m_width} * m_height;
    return m_loaded && m_width != 0 && m_height != 0 && pixels <= VImagePixelLimit(kVImageMaxPixels) &&
           pixels * 4 <= kVImageMaxOutputBytes && m_precision == 8;
}

// AdobeSegment returns the payload of the file's first Adobe application segment, or null.
const VBuffer *VJpegFile::AdobeSegment() const {
    for (int i = 0; i < m_segments.Count(); ++i) {
        const VBuffer &payload = m_segments[i].payload;
        // The size test comes first, so memcmp stays inside the payload and the caller can read
        // the transform byte unchecked. Other APP14 segments are passed over.
        if (m_segments[i].marker == kVJpegApp14 && payload.GetSize() >= kAdobeSegmentBytes &&
            std::memcmp(payload.Data(), kAdobeSignature, sizeof(kAdobeSignature)) == 0)
            return &payload;
    }
    return nullptr;
}

// The marker selects the decoder, which fills the planes; the colour model is added last, since it
// depends on the component ids and the Adobe segment rather than on the samples.
bool VJpegFile::DecodePlanes(VJpegPlanes *planes) {
    if (!FrameDecodable())
        return false;
    bool decoded = false;
    if (m_frameMarker == kVJpegSof2)
        decoded = DecodeProgressivePlanes(planes);
    else if (m_frameMarker == kVJpegSof0 || m_frameMarker == kVJpegSof1)
        decoded = DecodeSequentialPlanes(planes);
    if (!decoded)
        return false;
    // Both decoders have read the frame header, so it holds an id for every component.
    const VJpegSegment *sof = FindSegment(m_frameMarker);
    // The ids lie at payload bytes 6, 9, 12 and 15. ReadFrameHeader allows one SOF per file, so
    // the segment found is the one that set the members.
    uint8_t ids[4] = {};
    for (int c = 0; c < planes->count; ++c)
        ids[c] = sof->payload.Data()[kSofFixedBytes + 3 * c];
    planes->model = VJpegChooseColorModel(planes->count, ids, AdobeSegment());
    return true;
}

// The caller's buffer is replaced only on success, because VJpegPlanesToRgba assigns it as its
// last step.
bool VJpegFile::DecodeRgba(VBuffer &out) {
    if (m_frameMarker == kVJpegSof2)
        return DecodeProgressive(out);
    VJpegPlanes planes{};
    return DecodePlanes(&planes) && VJpegPlanesToRgba(planes, m_width, m_height, &out);
}

bool VJpegFile::DecodeProgressive(VBuffer &out) {
    if (m_frameMarker != kVJpegSof2)
        return false;
    VJpegPlanes planes{};
    return DecodePlanes(&planes) && VJpegPlanesToRgba(planes, m_width, m_height, &out);
}

// Header readers shared by both decoders.

VJpegColorModel VJpegChooseColorModel(int count, const uint8_t *ids, const VBuffer *adobe) {
    if (count == 1)
        return VJpegColorModel::kGrey;
    // An Adobe segment outranks the component ids. A transform of 0 means the colours are stored
    // directly; other values mean YCbCr, or YCCK for four components.
    if (adobe != nullptr) {
        const uint8_t transform = adobe->Data()[kAdobeTransformOffset];
        if (count == 3)
            return transform == 0 ? VJpegColorModel::kRgb : VJpegColorModel::kYcc;
        return transform == 0 ? VJpegColorModel::kInvertedCmyk : VJpegColorModel::kYcck;
    }
    if (count == 3)
        return ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B' ? VJpegColorModel::kRgb
                                                               : VJpegColorModel::kYcc;
    // Without an Adobe segment the inks count as plain amounts, which the row converter
    // complements before multiplying.
    return VJpegColorModel::kCmyk;
}

// The count and size come from the caller; the payload is checked against that count. On failure
// the frame may be partly filled.
bool VJpegReadFrame(const VBuffer &payload, int count, int width, int height, VJpegFrame *frame) {
    if (count < 1 || count > 4 || payload.GetSize() < kSofFixedBytes + 3 * count)
        return false;
    frame->count = count;
    frame->hmax = frame->vmax = 1;
    for (int c = 0; c < count; ++c) {
        const uint8_t *p = payload.Data() + kSofFixedBytes + 3 * c;
        VJpegFrameComponent &component = frame->components[c];
        component = VJpegFrameComponent{p[0], static_cast<uint8_t>(p[1] >> 4),
                                        static_cast<uint8_t>(p[1] & 15), static_cast<uint8_t>(p[2] & 15)};
        // A table id above 3 would index past the quantization tables, and a zero factor would
        // give a plane without samples.
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || component.tq > 3)
            return false;
        frame->hmax = component.h > frame->hmax ? component.h : frame->hmax;
        frame->vmax = component.v > frame->vmax ? component.v : frame->vmax;
    }
    // Rounds up to whole MCUs of 8 x hmax by 8 x vmax pixels. With width 100 and hmax 2: (100 + 16
    // - 1) / 16 = 7 MCUs, covering 112 columns.
    frame->mcux = (width + 8 * frame->hmax - 1) / (8 * frame->hmax);
    frame->mcuy = (height + 8 * frame->vmax - 1) / (8 * frame->vmax);
    return true;
}

// One payload may hold several tables in a row, and a later one with the same id replaces the
// earlier. On failure the tables already read stay applied.
bool VJpegApplyDqt(const VBuffer &payload, VJpegQuantTables *tables) {
    const uint8_t *p = payload.Data();
    const int size = payload.GetSize();
    int at = 0;
    while (at < size) {
        const uint8_t pqTq = p[at++];
        const int id = pqTq & 15;
        // The high four bits give the entry size: zero means 64 single bytes, anything else 64
        // big-endian words. The entries keep the order of the file.
        const bool wide = pqTq >= 0x10;
        if (id > 3 || size - at < (wide ? 128 : 64))
            return false;
        for (int k = 0; k < 64; ++k)
            tables->table[id][k] = wide ? VLoadBe16(p + at + 2 * k) : p[at + k];
        tables->present[id] = true;
        at += wide ? 128 : 64;
    }
    return true;
}

// Returns the offset of the next table, 0 when too few bytes remain for a table head, or -1 when
// the table is malformed. The entry points into the payload, so the payload must outlive it.
int VJpegNextDhtTable(const VBuffer &payload, int offset, VJpegDhtEntry *entry) {
    constexpr int kHeadBytes = 17;
    const int size = payload.GetSize();
    if (size <= 16 || size - offset < kHeadBytes)
        return 0;
    const uint8_t *p = payload.Data() + offset;
    int sum = 0;
    // The 16 bytes after the id count the codes of each length, and their sum is the number of
    // symbols that follow. With a sum of 12, a table at offset 0 ends at 17 + 12 = 29.
    for (int i = 1; i <= 16; ++i)
        sum += p[i];
    if ((p[0] & 15) > 3 || sum > 256 || size - offset - kHeadBytes < sum)
        return -1;
    *entry = VJpegDhtEntry{p[0], p + 1, p + kHeadBytes, sum};
    return offset + kHeadBytes + sum;
}

// Planes span whole MCUs, so they can be larger than the picture; the converters read just the
// part the output needs. The colour model is left for DecodePlanes to set.
bool VJpegMakePlanes(const VJpegFrame &frame, bool filled, uint8_t fill, VJpegPlanes *planes) {
    planes->count = frame.count;
    planes->hmax = frame.hmax;
    planes->vmax = frame.vmax;
    for (int c = 0; c < frame.count; ++c) {
        const VJpegFrameComponent &component = frame.components[c];
        // With 7 MCUs across, a component with h = 2 gets 7 x 2 x 8 = 112 columns and one with h =
        // 1 gets 56.
        const int64_t stride = int64_t{frame.mcux} * component.h * 8;
        const int64_t rows = int64_t{frame.mcuy} * component.v * 8;
        // The bound applies to each plane separately and is tested before the product is narrowed
        // to int.
        if (stride * rows > kVImageMaxOutputBytes)
            return false;
        VJpegPlane &plane = planes->plane[c];
        plane.samples = VBuffer(static_cast<int>(stride * rows), false);
        if (plane.samples.GetSize() != stride * rows)
            return false;
        if (filled)
            std::memset(plane.samples.Data(), fill, static_cast<size_t>(stride * rows));
        plane.stride = static_cast<int32_t>(stride);
        plane.rows = static_cast<int32_t>(rows);
        plane.h = component.h;
        plane.v = component.v;
    }
    return true;
}
