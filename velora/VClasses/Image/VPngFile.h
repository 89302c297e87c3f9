// VPngFile, the PNG reader: it checks the chunk stream and keeps every chunk, validates IHDR, PLTE and tRNS,
// inflates and unfilters the image data (Adam7 included) and converts every colour type and bit depth to
// 8-bit RGBA. Only the IDAT image is decoded: other chunks (animation chunks included) are kept, not
// interpreted. It can write its chunks back out unchanged. An object belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Image/VImageFile.h"

// VPngChunk is one kept chunk: its four-letter type (NUL-terminated), its data (the null buffer when empty) and
// the CRC as stored in the file.
struct VPngChunk {
    char type[5];
    VBuffer data;
    uint32_t crc;
};

// VPngChannels returns the samples per pixel of a PNG colour type (0 and 3: 1, 2: 3, 4: 2, 6: 4); 0 for any
// other type.
int VPngChannels(int colorType);

// VPngHasSignature tells whether |length| bytes at |bytes| begin with the 8-byte PNG signature.
bool VPngHasSignature(const uint8_t *bytes, int length);

// VPngUnfilterRows reverses the row filters of |rows| rows of |rowBytes| bytes each, every row preceded by
// its filter byte, with a filter unit of |unit| bytes; |length| must be exactly rows x (rowBytes + 1). It
// writes rows x rowBytes bytes to |out| (which must not overlap |filtered|; asserted) and returns true; false
// for null pointers, a count of 0 or less, sizes above 1 GiB, a length mismatch or a filter byte above 4
// (|out| then holds partial rows). Safe from any thread.
bool VPngUnfilterRows(const uint8_t *filtered, int length, int rowBytes, int rows, int unit, uint8_t *out);

class VPngFile : public VImageFile {
public:
    VPngFile();
    ~VPngFile() override;

    // Parse checks the signature and the chunk stream (every CRC), keeps the chunks up to IEND or the end of
    // the input, and validates IHDR, PLTE and tRNS. On failure the object is emptied and the error set.
    bool Parse(const uint8_t *bytes, int length) override;

    // Decode joins, inflates and unfilters the image data into the unfiltered image (rows of RowBytes bytes
    // in plain order). False with the error set; the parsed chunks stay.
    bool Decode();

    // DecodeRgba gives the image as 8-bit RGBA, rows top to bottom (decoding first when needed). It is false,
    // with no error set, for an image above 2^26 pixels or 1 GiB of RGBA; a decoding failure leaves its
    // error. 8-bit RGBA images share the unfiltered image's storage.
    bool DecodeRgba(VBuffer &pixels);
    // DecodeRgba() is the same returning the pixels; the empty buffer on failure.
    VBuffer DecodeRgba();
    // ReleaseImage drops the object's hold on the unfiltered image (the chunks stay), so that 8-bit RGBA
    // pixels handed out by DecodeRgba are then held alone and may be written in place.
    void ReleaseImage() { m_unfiltered.Release(); }

    // Pixel returns pixel (x, y) as 0xAARRGGBB; 0 outside the image or before decoding.
    uint32_t Pixel(int x, int y) const;

    // FindChunk returns the first kept chunk of the four-letter |type|, or null.
    const VPngChunk *FindChunk(const char *type) const;

    // Probe is true for the signature and at least 45 bytes (the smallest complete file).
    bool Probe(const uint8_t *bytes, int length) override;
    const char *Name() override { return "PNG"; }
    const char *MimeType() override { return "image/png"; }

    // Serialize writes the signature and every kept chunk with its stored CRC; empty when not loaded or over
    // 1 GiB.
    VBuffer Serialize() override;

    // Info returns the header under keys 1 width, 2 height, 3 bit depth, 4 colour type, 5 compression,
    // 6 filter, 7 interlace method, 8 chunk count, 9 the first chunk's data, 100 + i chunk i's data and
    // 200 + i its type. Null when the map cannot be made.
    VVariantMap *Info() override;

    // RowBytes is ceil(width x channels x bit depth / 8); 0 for an unknown colour type, a zero depth or a
    // result above 1 GiB.
    int RowBytes() const;

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint8_t BitDepth() const { return m_bitDepth; }
    uint8_t ColorType() const { return m_colorType; }
    uint8_t InterlaceMethod() const { return m_interlaceMethod; }
    int ChunkCount() const { return m_chunks.Count(); }
    const VPngChunk &ChunkAt(int index) const { return m_chunks[index]; }
    const VBuffer &Unfiltered() const { return m_unfiltered; }

private:
    void Reset();
    bool Fail(int32_t code, const char *message);
    bool AddChunk(const uint8_t *type, const uint8_t *data, uint32_t length, uint32_t crc);
    bool ReadIhdr();
    bool CheckPalette();
    void LoadPalette();
    bool Unfilter(const uint8_t *data, int64_t length);
    bool UnfilterAdam7(const uint8_t *data, int64_t length);
    int FilterUnit() const;
    int64_t Adam7InflatedSize() const;
    void ConvertToRgba(uint8_t *rgba) const;

    uint32_t m_width;
    uint32_t m_height;
    uint8_t m_bitDepth;
    uint8_t m_colorType;
    uint8_t m_compressionMethod;
    uint8_t m_filterMethod;
    uint8_t m_interlaceMethod;
    VGrowArray<VPngChunk> m_chunks;
    VBuffer m_unfiltered;
    uint8_t m_palette[256 * 3];
    int32_t m_paletteCount;
    uint8_t m_paletteAlpha[256];
    bool m_transparency;
    uint16_t m_keyGrey;
    uint16_t m_keyRed;
    uint16_t m_keyGreen;
    uint16_t m_keyBlue;
};
