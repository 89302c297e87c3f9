// VJpegFile, the JPEG member of the image-file family: it splits a JPEG interchange file into its marker
// segments (keeping each scan's entropy-coded bytes), writes them back out, and decodes Huffman-coded 8-bit
// frames to RGBA8: baseline and extended sequential frames (first scan only) and progressive frames.
// Arithmetic coding, lossless and hierarchical frames and 12-bit samples parse but do not decode.
//
// Damaged entropy data never fails a decode: a sequential frame shows mid-grey where decoding stopped, a
// progressive one the refinement reached. What the components hold follows the Adobe segment's colour
// transform when the file has one, else the component ids: YCbCr or RGB for three components, CMYK (inverted
// in Adobe files) or YCCK for four.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Image/VImageFile.h"

struct VJpegPlanes;

// VJpegSegment is one marker segment: the marker code (the byte after 0xFF), the payload after the length
// field, and for a start-of-scan the entropy-coded bytes that follow it up to the next marker.
struct VJpegSegment {
    uint8_t marker;
    VBuffer payload;
    VBuffer scan;
};

class VJpegFile : public VImageFile {
public:
    VJpegFile();
    ~VJpegFile() override;

    // Parse walks the marker segments of |length| bytes at |bytes| and stores them. It returns true with the
    // loaded flag set, or false with the error code and message set and the object reset.
    bool Parse(const uint8_t *bytes, int length) override;
    // Probe is true for at least 4 bytes that begin with FF D8.
    bool Probe(const uint8_t *bytes, int length) override;
    const char *Name() override { return "JPEG"; }
    const char *MimeType() override { return "image/jpeg"; }
    // Serialize rebuilds the file from the stored segments (SOI, each segment with its scan bytes, EOI); the
    // empty buffer when nothing is loaded, a payload is longer than 65,533 bytes or the file would pass 1
    // GiB.
    VBuffer Serialize() override;
    // Info: 1 width, 2 height (u16), 3 precision, 4 component count, 5 SOF marker code (u8), 6 segment count
    // (u32), 7 the first scan's bytes (buffer); per segment i, 100 + i its payload and 200 + i its marker
    // (u8).
    VVariantMap *Info() override;

    // Reset returns the object to its constructed state.
    void Reset();

    // FindSegment returns the first stored segment with marker code |marker|, or null.
    const VJpegSegment *FindSegment(uint8_t marker) const;

    // DecodeRgba decodes the parsed frame into |out| as width x height x 4 bytes (R, G, B, A; rows top to
    // bottom). It returns false, leaving |out| untouched, when nothing is loaded, the frame is not an 8-bit
    // Huffman sequential or progressive frame, its headers or tables are unusable, or memory runs out.
    bool DecodeRgba(VBuffer &out);

    // DecodeProgressive is DecodeRgba for a progressive frame (SOF2).
    bool DecodeProgressive(VBuffer &out);

    // DecodePlanes runs either decoder up to the component sample planes, before colour conversion, and names
    // what the components hold (from the Adobe segment or the component ids). It is the
    // seam through which the tests compare the planes with an outside decoder's; false as for DecodeRgba.
    bool DecodePlanes(VJpegPlanes *planes);

    uint16_t Width() const { return m_width; }
    uint16_t Height() const { return m_height; }
    uint8_t Precision() const { return m_precision; }
    uint8_t ComponentCount() const { return m_componentCount; }
    uint8_t FrameMarker() const { return m_frameMarker; }
    int SegmentCount() const { return m_segments.Count(); }
    const VJpegSegment &SegmentAt(int index) const { return m_segments[index]; }

private:
    bool Fail(int32_t code, const char *message);
    bool AddSegment(uint8_t marker, VBuffer payload);
    bool ReadFrameHeader(const VBuffer &payload, uint8_t marker);
    int CollectScan(const uint8_t *bytes, int position, int length, bool first);
    bool DecodeSequentialPlanes(VJpegPlanes *planes);
    bool DecodeProgressivePlanes(VJpegPlanes *planes);
    bool FrameDecodable() const;
    const VBuffer *AdobeSegment() const;

    uint16_t m_width;
    uint16_t m_height;
    uint8_t m_precision;
    uint8_t m_componentCount;
    uint8_t m_frameMarker;
    VGrowArray<VJpegSegment> m_segments;
    VBuffer m_firstScan;
};
