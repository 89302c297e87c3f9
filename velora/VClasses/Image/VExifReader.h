// VExifReader and VFindRawPreviewJpeg: two small readers of TIFF structures held in memory, built on the IFD
// readers of VTiffFile.h.
//
// VExifReader parses a TIFF structure (the body of a JPEG's EXIF segment, or a TIFF or camera-raw file) into
// its first IFD, its EXIF IFD and its GPS IFD, and answers the EXIF ColorSpace tag; the JPEG colour hook uses
// it to find Adobe RGB photographs that carry no ICC profile. VFindRawPreviewJpeg walks the IFD tree of a
// camera-raw or TIFF file and returns the largest embedded JPEG, which the decode entry uses when the TIFF
// reader cannot decode the file. Neither reads or applies the Orientation tag.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/VTiffFile.h"

// The most entries each kept IFD may hold; a larger first IFD fails the parse, larger EXIF or GPS IFDs are
// left out.
constexpr int kVExifMaxIfd0Entries = 256;
constexpr int kVExifMaxExifEntries = 128;
constexpr int kVExifMaxGpsEntries = 64;

// VExifReader is a plain value object with fixed entry arrays; it allocates only its copy of the bytes, so it
// lives on the caller's stack. Not for concurrent use.
class VExifReader {
public:
    VExifReader();
    ~VExifReader();

    // Parse reads |length| bytes of a TIFF structure (8 to 2^30 bytes): the header, the first IFD (false when
    // it is empty, truncated or holds more than 256 entries) and, through their pointers in the first IFD,
    // the EXIF IFD (tag 34665) and GPS IFD (tag 34853), which are left empty when unreadable. The reader keeps
    // its own copy of the bytes; |bytes| may point into that copy. On failure the reader is empty.
    bool Parse(const uint8_t *bytes, uint32_t length);
    // ParseJpegApp1 scans the markers of a JPEG (from FF D8 up to its first start-of-scan) for an APP1 segment
    // holding "Exif\0\0" and parses the first one that parses; false when there is none or the marker walk
    // breaks first.
    bool ParseJpegApp1(const uint8_t *bytes, int length);
    // ColorSpace returns the single value of tag 40961 in the EXIF IFD (1 sRGB, 2 Adobe RGB, 65535
    // uncalibrated), 0 when absent or not a single value.
    uint32_t ColorSpace() const;
    // Reset empties the data, clears both flags and the three counts.
    void Reset();

    bool Loaded() const { return m_loaded; }
    bool BigEndian() const { return m_bigEndian; }
    const VBuffer &Data() const { return m_data; }
    const VTiffEntry *Ifd0() const { return m_ifd0; }
    int Ifd0Count() const { return m_ifd0Count; }
    const VTiffEntry *ExifIfd() const { return m_exif; }
    int ExifCount() const { return m_exifCount; }
    const VTiffEntry *GpsIfd() const { return m_gps; }
    int GpsCount() const { return m_gpsCount; }

private:
    int ReadPointedIfd(uint16_t pointerTag, VTiffEntry *entries, int maximum) const;

    VBuffer m_data;
    bool m_bigEndian;
    bool m_loaded;
    VTiffEntry m_ifd0[kVExifMaxIfd0Entries];
    int32_t m_ifd0Count;
    VTiffEntry m_exif[kVExifMaxExifEntries];
    int32_t m_exifCount;
    VTiffEntry m_gps[kVExifMaxGpsEntries];
    int32_t m_gpsCount;
};

// VFindRawPreviewJpeg walks the IFDs of a TIFF-structured file (IFD0, the next-IFD chain and SubIFDs, at most
// 64 IFDs, each read once) and copies the largest embedded JPEG into |out|: a JPEGInterchangeFormat (513/514)
// pair or a single strip with Compression 6 or 7, starting with FF D8 and lying inside the file; of equal
// sizes the first found wins. False (|out| untouched) when there is none, the file does not parse or the copy
// fails. Safe from any thread.
bool VFindRawPreviewJpeg(const uint8_t *bytes, int length, VBuffer *out);
