// The two variable-width LZW decoders of the image readers, over one string table and one output routine:
// VLzwDecodeGif for GIF image data (codes packed least significant bit first, minimum code size 2 to 8) and
// VLzwDecodeTiff for TIFF strips (most significant bit first, 8-bit roots, the code width growing one code
// early). Failure of any kind is the empty buffer; running out of input without an end code is not a failure.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// kVLzwMaxCodes is the size of the string table (12-bit codes).
constexpr int kVLzwMaxCodes = 4096;

// VLzwEntry is one string of the table: the code of the string without its last byte (0xFFFF for a root) and
// that last byte.
struct VLzwEntry {
    uint16_t prefix;
    uint8_t last;
};

// VLzwDecoder is the state of one decode: the table (on the caller's stack) and the output with its produced
// length, capacity and cap (0 or less: none).
struct VLzwDecoder {
    VLzwEntry table[kVLzwMaxCodes];
    VBuffer out;
    int64_t produced;
    int64_t capacity;
    int64_t cap;
};

// VLzwEmitString appends the string of |code| to the decoder's output, growing it geometrically within the
// cap. False for a code above 4095, a broken or over-long chain, output beyond the cap or out of memory.
bool VLzwEmitString(VLzwDecoder *decoder, int code);

// VLzwDecodeGif decodes |length| bytes of GIF image data with minimum code size |minCodeSize| (2 to 8). A
// positive |cap| is the largest output allowed (more fails; nothing is cut short), 0 means none, a negative
// cap is refused. Safe from any thread.
VBuffer VLzwDecodeGif(const uint8_t *bytes, int length, int minCodeSize, int64_t cap);

// VLzwDecodeTiff decodes |length| bytes of one TIFF LZW strip or tile under |cap| (as for VLzwDecodeGif).
VBuffer VLzwDecodeTiff(const uint8_t *bytes, int length, int64_t cap);
