// VGifFile, the GIF member of the image-file family: it reads a GIF87a or GIF89a file into a list of blocks
// (images, extensions, the trailer), decodes any image block to RGBA8 with its colour table and transparency,
// and writes the blocks back out. Image data are decompressed by VLzwDecodeGif.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Image/VImageFile.h"

// VGifBlock is one block of the file: its introducer (0x2C image, 0x21 extension, 0x3B trailer), the label of
// an extension, and its data: an extension's joined sub-block payloads; an image's 9 descriptor bytes, local
// colour table, minimum code size byte and joined data sub-blocks; nothing for the trailer.
struct VGifBlock {
    uint8_t introducer;
    uint8_t label;
    VBuffer data;
};

// VGifGraphicControl holds a graphic control extension: disposal method, transparency flag, delay in
// milliseconds (at most 65,535) and the transparent colour index.
struct VGifGraphicControl {
    uint8_t disposal;
    uint8_t transparent;
    uint16_t delayMs;
    uint8_t transparentIndex;
};

class VGifFile : public VImageFile {
public:
    VGifFile();
    ~VGifFile() override;

    // Parse reads the screen descriptor, the global colour table and every block up to the trailer.
    bool Parse(const uint8_t *bytes, int length) override;
    // Probe is true for "GIF87a" or "GIF89a" and at least 13 bytes.
    bool Probe(const uint8_t *bytes, int length) override;
    const char *Name() override { return "GIF"; }
    const char *MimeType() override { return "image/gif"; }
    // Serialize writes the blocks back with their data in sub-blocks of at most 255 bytes.
    VBuffer Serialize() override;
    // Info: 1 and 2 screen width and height (u16), 3 packed flags, 4 background index, 5 aspect, 6 version
    // (u8), 7 global table (buffer), 8 block count (u32); per block i, 100 + i its data, 100000 + i its
    // introducer.
    VVariantMap *Info() override;

    // FrameRect gives the rectangle of the |frame|-th image block; false when there is none.
    bool FrameRect(int frame, int *left, int *top, int *width, int *height) const;
    // FrameIndices returns exactly width x height colour indices of frame |frame| in stream order, or empty.
    VBuffer FrameIndices(int frame) const;
    // DecodeFrame returns frame |frame| as width x height x 4 bytes of RGBA (the frame's size), or empty.
    VBuffer DecodeFrame(int frame) const;
    // GraphicControl finds the graphic control extension that belongs to frame |frame|.
    bool GraphicControl(int frame, VGifGraphicControl *control) const;

    // ReadSubBlocks joins the data sub-blocks starting at |position| into |out| and returns the position after
    // the terminator; -1 when a sub-block runs past the end, -2 without a terminator, -3 out of memory.
    static int ReadSubBlocks(const uint8_t *bytes, int position, int length, VBuffer &out);

    uint16_t ScreenWidth() const { return m_screenWidth; }
    uint16_t ScreenHeight() const { return m_screenHeight; }
    int BlockCount() const { return m_blocks.Count(); }
    const VGifBlock &BlockAt(int index) const { return m_blocks[index]; }

private:
    void Reset();
    bool Fail(int32_t code, const char *message);
    bool AddBlock(uint8_t introducer, uint8_t label, VBuffer data);
    const VGifBlock *ImageBlock(int frame, int *index) const;

    uint16_t m_screenWidth;
    uint16_t m_screenHeight;
    uint8_t m_packed;
    uint8_t m_background;
    uint8_t m_aspect;
    uint8_t m_version;
    VBuffer m_globalTable;
    VGrowArray<VGifBlock> m_blocks;
};
