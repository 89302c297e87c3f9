// VBmpFile, the Windows bitmap member of the image-file family: parsing checks the 14-byte file header and an
// information header of 40 to 4096 bytes and copies the palette and the stored pixel array (which may be cut
// short); DecodeRgba turns uncompressed 1/4/8/16/24/32-bit and bit-field 16/32-bit pixels into RGBA8. Files
// with run-length, JPEG or PNG compression parse but decode to nothing. Serialize writes the parsed file back
// with a 40-byte, 40-byte-plus-masks or 108-byte header. The ICO reader uses the same class for bitmap
// entries.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/VImageFile.h"

// VBmpHasSignature tells whether |length| bytes at |bytes| (at least 2) begin with "BM".
bool VBmpHasSignature(const uint8_t *bytes, int length);

// VBmpExpandBits widens the |n|-bit channel |value| to 8 bits: n = 0 gives 0; n of 8 or more keeps the top 8
// bits; shorter values repeat their bits from the top of the byte downwards (1 bit: 0 or 255; 5 bits:
// (v << 3) | (v >> 2)). Bits of |value| above the n-bit width are ignored.
uint8_t VBmpExpandBits(uint32_t value, int n);

class VBmpFile : public VImageFile {
public:
    VBmpFile();
    ~VBmpFile() override;

    // Parse checks the headers (error 4, 3, 6 or 7 with a message; the object is reset) and copies the palette
    // and the pixel array. A pixel array shorter than the header implies is accepted when at least one byte
    // of it is present.
    bool Parse(const uint8_t *bytes, int length) override;

    // DecodeRgba returns width x |height| x 4 bytes of RGBA8, rows top to bottom; the empty buffer when not
    // loaded, for compressions other than none and bit fields, for a picture above 2^28 pixels (or the
    // testing bound) or 1 GiB of RGBA, or out of memory. Pixels the stored array cannot supply are 0, 0, 0, 0.
    // It sets no error.
    VBuffer DecodeRgba();

    // Pixel returns the pixel at column |x| of stored row |y| (in file order) as 0xAARRGGBB; 0 outside the
    // picture, for an unsupported compression, or where the stored array is too short.
    uint32_t Pixel(int x, int y) const;

    // Probe is true for "BM", at least 54 bytes and an information header size of 40 to 4096.
    bool Probe(const uint8_t *bytes, int length) override;
    const char *Name() override { return "BMP"; }
    const char *MimeType() override { return "image/bmp"; }

    // Serialize writes the parsed file: a 108-byte header when bit fields carry an alpha mask, the 40-byte
    // header and three masks for other bit fields, else the 40-byte header; then the palette and the stored
    // pixels. Empty when nothing was parsed or the file would exceed 0x7FFFFFFF bytes.
    VBuffer Serialize() override;

    // Info: 1 signature, 2 file size, 3 and 4 reserved, 5 pixel data offset, 6 header size, 7 width,
    // 8 height, 9 planes, 10 bit count, 11 compression, 12 image size, 13 and 14 resolution, 15 colours used,
    // 16 important colours, 17 palette, 18 pixel data, 19 to 22 red, green, blue and alpha masks.
    VVariantMap *Info() override;

    // RowStride is the stored row size ((width x bit count + 31) / 32) x 4; 0 when the width is not positive
    // or the stride would reach 0x7FFFFFFF.
    int RowStride() const;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    uint16_t BitCount() const { return m_bitCount; }
    uint32_t Compression() const { return m_compression; }
    uint32_t HeaderSize() const { return m_headerSize; }
    const VBuffer &Palette() const { return m_palette; }
    const VBuffer &PixelData() const { return m_pixels; }

private:
    void Reset();
    bool Fail(int32_t code, const char *message);
    bool ReadMasks(const uint8_t *bytes, int length, int64_t *extraBytes);
    void ComputeMaskShifts();
    uint32_t MaskedPixel(uint32_t value) const;
    void DecodeRow(const uint8_t *row, int64_t available, const uint8_t (*colours)[4], uint8_t *out) const;

    // File header.
    uint16_t m_signature;
    uint32_t m_fileSize;
    uint16_t m_reserved1;
    uint16_t m_reserved2;
    uint32_t m_dataOffset;
    // The first 40 bytes of the information header.
    uint32_t m_headerSize;
    int32_t m_width;
    int32_t m_height;
    uint16_t m_planes;
    uint16_t m_bitCount;
    uint32_t m_compression;
    uint32_t m_imageSize;
    int32_t m_xPixelsPerMeter;
    int32_t m_yPixelsPerMeter;
    uint32_t m_colorsUsed;
    uint32_t m_colorsImportant;
    // Bit-field masks (red, green, blue, alpha), each with its shift and bit width.
    uint32_t m_masks[4];
    int32_t m_shifts[4];
    int32_t m_widths[4];
    VBuffer m_palette; // 4 bytes per entry: blue, green, red, reserved
    VBuffer m_pixels;  // the stored pixel array, possibly shorter than the header implies
};
