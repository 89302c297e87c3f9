// VAvifFile, the AVIF member of the image-file family, and the functions that decode an AVIF still image: the
// primary item (AV1-coded or a grid of AV1 tiles) through the AV1 decoder, the alpha item merged into the
// alpha channel, premultiplied colour restored, an embedded ICC profile applied, then the clean aperture,
// rotation and mirror, in that fixed order whatever the order of the properties.
//
// Kept limitations: the "nclx" property supplies only the YCbCr matrix and the range of the RGB conversion;
// its colour primaries and transfer characteristics are not converted, so wide-gamut and HDR files are not
// colour-correct. Image sequences ("avis") decode their still primary item only; their tracks are not read.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/VAvifMeta.h"
#include "velora/VClasses/Image/VImageFile.h"

// VAvifMaxPixels bounds the "ispe" size read by VAvifReadSummary and a grid's output size. 2^28 at start; 0
// or less counts as 2^28. Nothing in the program changes it.
extern int64_t VAvifMaxPixels;

// VAvifSummary is what parsing tells about a file without decoding it: the displayed size (after the clean
// aperture and a quarter-turn rotation), the bit depth, and whether it is monochrome, has alpha, or is an
// image sequence.
struct VAvifSummary {
    uint32_t width;
    uint32_t height;
    uint8_t bitDepth;
    uint8_t monochrome;
    uint8_t hasAlpha;
    uint8_t imageSequence;
};

// VAvifReadSummary fills |summary| (zeroed first) from the metadata of |length| bytes (16 to 2^30). False
// when the metadata does not parse, no "ispe" gives the size, or the size is zero or above VAvifMaxPixels.
bool VAvifReadSummary(const uint8_t *bytes, int64_t length, VAvifSummary *summary);

// VAvifDecode decodes the AVIF file of |length| bytes to straight-alpha RGBA in |pixels| (width x height x 4,
// rows packed) and sets |width| and |height| (0 first). False when the metadata does not parse or the primary
// item, a grid tile, the alpha item, the aperture crop or the rotation fails; |pixels| may have been written
// then. Safe to call from several threads at once.
bool VAvifDecode(const uint8_t *bytes, int64_t length, VBuffer *pixels, int *width, int *height);
bool VAvifDecode(const VBuffer &bytes, VBuffer *pixels, int *width, int *height);

// VAvifDecodeItem decodes |item| (may be null: the first mdat as one AV1 item) of a parsed file: a "grid"
// item from its tiles (the primary grid list when |primaryList| is set, else the other list), anything else
// as one AV1 item. The item's first "nclx" is the colour fallback of its tiles.
bool VAvifDecodeItem(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem *item,
                     bool primaryList, VBuffer *pixels, int *width, int *height);

// VAvifDecodeAv1Item decodes one AV1 item to RGBA: its data with the configuration OBUs of its "av1C" (else
// the file's first), converted with the matrix and range of its "nclx" (else |fallbackNclx|, may be null)
// unless the stream codes the identity matrix, then cropped to its own "ispe" when that is smaller than the
// frame. A frame larger than its "ispe" beyond the padding to whole 8x8 blocks fails the item, from the
// frame's header, before its tiles are decoded (VAv1DecodeWithin).
bool VAvifDecodeAv1Item(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem *item,
                        const VAvifProperty *fallbackNclx, VBuffer *pixels, int *width, int *height);

// VAvifRotate turns the |width| x |height| RGBA image in |pixels| by |angle| x 90 degrees anticlockwise
// (angle 0 to 3) into a new buffer, swapping width and height for odd angles. False (image unchanged) when
// the new buffer cannot be made.
bool VAvifRotate(VBuffer *pixels, int *width, int *height, int angle);

class VAvifFile : public VImageFile {
public:
    VAvifFile();
    ~VAvifFile() override;

    // Parse checks the brand and the metadata and keeps the summary and a copy of the file. Errors: 4 for a
    // null, short (under 16 bytes) or oversized (above 2^30) buffer or a file without the "avif"/"avis"
    // brand; 5 when the metadata gives no usable size; 7 out of memory.
    bool Parse(const uint8_t *bytes, int length) override;
    bool Probe(const uint8_t *bytes, int length) override { return VIsAvif(bytes, length); }
    const char *Name() override { return "AVIF"; }
    const char *MimeType() override { return "image/avif"; }
    // Serialize returns the parsed file's bytes; the empty buffer when nothing is loaded.
    VBuffer Serialize() override;
    // Info: 1 width, 2 height (u32), 3 bit depth, 4 monochrome, 5 has alpha, 6 image sequence (u8), 7 the
    // file (buffer).
    VVariantMap *Info() override;

    // DecodeRgba decodes the kept file with VAvifDecode; nothing decoded is cached. False (width and height
    // 0) when nothing is loaded or the decode fails.
    bool DecodeRgba(VBuffer *pixels, int *width, int *height);

    // Reset empties the object and clears its error.
    void Reset();

    const VAvifSummary &Summary() const { return m_summary; }

private:
    bool Fail(int32_t code, const char *message);

    VAvifSummary m_summary;
    VBuffer m_file;
};
