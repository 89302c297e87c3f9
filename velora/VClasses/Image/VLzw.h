// The two variable-width LZW decoders of the image readers, over one decode loop: VLzwDecodeGif for GIF image
// data (codes packed least significant bit first, minimum code size 2 to 8) and VLzwDecodeTiff for TIFF
// strips (most significant bit first, 8-bit roots, the code width growing one code early). Failure of any
// kind is the empty buffer; running out of input without an end code is not a failure.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// kVLzwMaxCodes is the size of the string table (12-bit codes).
constexpr int kVLzwMaxCodes = 4096;

// kVLzwSlack is the room a decode into caller memory needs past its output: strings are copied in chunks
// that may run this far past their end.
constexpr int kVLzwSlack = 16;

// VLzwEntry is one string of the table: the code of the string without its last byte (0xFFFF for a root) and
// that last byte.
struct VLzwEntry {
    uint16_t prefix;
    uint8_t last;
};

// VLzwDecoder is the state VLzwEmitString works on: a table of strings as (prefix, last byte) pairs, kept by
// the caller, and the output with its produced length, capacity and cap (0 or less: none). The decoders
// themselves keep a faster table of their own.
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

// VLzwDecodeTiffInto is VLzwDecodeTiff with the positive cap |room|, decoding straight into |out|, which must
// hold |room| + kVLzwSlack writable bytes. It returns the bytes produced (the same bytes VLzwDecodeTiff
// returns; 0 for a stream that produces none) or -1 on failure, after which |out| holds scraps. Bytes of
// |out| past the returned count may be overwritten. Safe from any thread.
int64_t VLzwDecodeTiffInto(const uint8_t *bytes, int length, uint8_t *out, int64_t room);
