// VTgaFile, the Truevision TGA member of the image-file family: parsing checks the 18-byte header and keeps the
// whole file; DecodeRgba expands raw or run-length coded true-colour, grey or colour-mapped pixels to RGBA8.
// The format has no magic number; the decode entry picks it from the file name.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/VImageFile.h"

// VTgaHeader: the header fields (multi-byte fields little-endian in the file) and two flags derived from them.
struct VTgaHeader {
    uint8_t idLength;
    uint8_t colorMapType;
    uint8_t imageType;
    uint16_t colorMapFirst;
    uint16_t colorMapLength;
    uint8_t colorMapEntryBits;
    uint16_t xOrigin;
    uint16_t yOrigin;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;
    bool topToBottom; // descriptor bit 5
    bool runLength;   // image types 9 to 11
};

// VTgaReadHeader checks the 18-byte header of |length| bytes at |bytes| (map type, image type, pixel depth,
// sizes, colour-map entry size) and fills |header| when it is not null; false when any rule fails.
bool VTgaReadHeader(const uint8_t *bytes, int length, VTgaHeader *header);

// VTgaHasFooter tells whether the file (more than 25 bytes) ends with the 18-byte TGA 2.0 footer signature
// "TRUEVISION-XFILE." and a zero byte.
bool VTgaHasFooter(const uint8_t *bytes, int length);

class VTgaFile : public VImageFile {
public:
    VTgaFile();
    ~VTgaFile() override;

    // Parse checks the header and that the ID and colour map are present, and keeps a copy of the file.
    bool Parse(const uint8_t *bytes, int length) override;
    // DecodeRgba returns width x height x 4 bytes, rows top to bottom; the empty buffer when not loaded, for a
    // picture above 2^26 pixels, or out of memory. Truncated data leaves the missing pixels zero.
    VBuffer DecodeRgba();
    // Probe is VTgaReadHeader without output.
    bool Probe(const uint8_t *bytes, int length) override;
    const char *Name() override { return "TGA"; }
    const char *MimeType() override { return "image/x-tga"; }
    // Serialize returns a copy of the parsed file.
    VBuffer Serialize() override;
    // Info: 1 width, 2 height (u32), 3 pixel depth, 4 image type, 5 top-to-bottom, 6 run-length (u8), 7 the
    // file (buffer).
    VVariantMap *Info() override;

    const VTgaHeader &Header() const { return m_header; }

private:
    bool Fail(int32_t code, const char *message);
    int64_t ColorMapBytes() const;

    VTgaHeader m_header;
    VBuffer m_file;
};
