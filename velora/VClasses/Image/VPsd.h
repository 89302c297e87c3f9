// The layered-document reader: decodes the flattened composite image of a PSD (version 1) or PSB (version 2)
// file to RGBA8. Only the file header, the indexed palette of the colour-mode data and the final image-data
// section are read; image resources and layers are skipped. Greyscale, indexed, RGB, CMYK and duotone
// composites at 8 or 16 bits, raw or PackBits, are decoded; 16-bit samples keep their high byte.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// VPsdHeader holds the fields of the 26-byte file header (big-endian in the file).
struct VPsdHeader {
    uint16_t version;   // 1 PSD, 2 PSB
    uint16_t channels;
    uint32_t height;
    uint32_t width;
    uint16_t depth;     // bits per channel
    uint16_t colorMode; // 0 bitmap, 1 greyscale, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9 Lab
};

// VIsPsd tells whether |length| bytes at |bytes| (more than 5, at most 1 GiB) begin with "8BPS" and version 1
// or 2.
bool VIsPsd(const uint8_t *bytes, int length);

// VPsdReadHeader checks the file header (signature, version, zero reserved bytes, 1 to 56 channels, sides of
// 1 to 30,000 for PSD or 300,000 for PSB, depth 1, 8, 16 or 32, a known colour mode) and fills |header| when
// it is not null. False when any rule fails (|header| untouched).
bool VPsdReadHeader(const uint8_t *bytes, int length, VPsdHeader *header);

// VDecodePsd decodes the composite image of |length| bytes at |bytes| into |rgba| (width x height x 4 bytes,
// rows top to bottom) and sets |width| and |height|. It returns false, leaving the outputs untouched, for a
// refused header, depth or colour mode, a picture above 2^26 pixels, any section, table entry, row or run
// outside the file, a PackBits row that does not expand to exactly one row, or out of memory. Safe from any
// thread.
bool VDecodePsd(const uint8_t *bytes, int length, int *width, int *height, VBuffer *rgba);
