// VQoiFile, the QOI member of the image-file family: parsing decodes the whole picture to RGBA8 held by the
// object, and Serialize encodes it back. The byte stream itself is handled by VQoiDecode and VQoiEncode.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/VImageFile.h"

// VQoiHeader holds the header fields of a QOI file.
struct VQoiHeader {
    uint32_t width;
    uint32_t height;
    uint8_t channels;
    uint8_t colorSpace;
};

// VQoiHasMagic tells whether |length| bytes at |bytes| (at least 14) begin with "qoif".
bool VQoiHasMagic(const uint8_t *bytes, int length);

// VQoiDecode decodes a whole QOI file of |length| bytes into width x height x 4 bytes of RGBA, rows top to
// bottom, and fills |header| when it is not null. It returns the empty buffer for a bad header or end marker,
// a picture above 2^28 pixels (or the testing bound), more pixels than the chunk bytes could hold, a chunk cut
// short, fewer pixels than the header announces, or when memory runs out. Safe from any thread.
VBuffer VQoiDecode(const uint8_t *bytes, int length, VQoiHeader *header);

// VQoiEncode encodes |width| x |height| RGBA pixels (4 bytes each; the alpha is taken as 255 when |channels|
// is 3) as a QOI file stating |channels| (3 or 4) and |colorSpace| (0 or 1). The empty buffer for a null
// source, a zero size, a picture above 429,496,725 pixels, a field out of range or out of memory. Differences
// are never taken modulo 256, so a channel stepping from 255 to 0 is not written as a small difference.
VBuffer VQoiEncode(const uint8_t *pixels, uint32_t width, uint32_t height, int channels, int colorSpace);

class VQoiFile : public VImageFile {
public:
    VQoiFile();
    ~VQoiFile() override;

    // Parse decodes the whole file; false with code 4, 6, 3 or 5 and the object emptied.
    bool Parse(const uint8_t *bytes, int length) override;
    // Probe is true for the magic, at least 22 bytes and the end marker in the last 8.
    bool Probe(const uint8_t *bytes, int length) override;
    const char *Name() override { return "QOI"; }
    const char *MimeType() override { return "image/qoi"; }
    // Serialize encodes the pixels as a four-channel file with the stored colour space; empty when there is
    // nothing to encode.
    VBuffer Serialize() override;
    // Info: 1 width, 2 height (u32), 3 channels, 4 colour space (u8), 5 the pixels (buffer).
    VVariantMap *Info() override;

    // Pixel returns pixel (x, y) as 0xAARRGGBB; 0 outside the picture or without pixels.
    uint32_t Pixel(uint32_t x, uint32_t y) const;

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint8_t Channels() const { return m_channels; }
    uint8_t ColorSpace() const { return m_colorSpace; }
    const VBuffer &Pixels() const { return m_pixels; }

private:
    bool Fail(int32_t code, const char *message);

    uint32_t m_width;
    uint32_t m_height;
    uint8_t m_channels;
    uint8_t m_colorSpace;
    VBuffer m_pixels;
};
