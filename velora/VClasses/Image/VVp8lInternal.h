// The pieces of the lossless WebP decoder that the alpha-plane decoder and the tests reach: the two bit readers,
// canonical prefix codes with their 10-bit first-level tables, the entropy-coded image and image-stream decoders,
// and the transform arithmetic. Only the image library and its tests include this header.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBitCore.h"

// Bit readers.

// The lossless bitstream is read least-significant bit first through the shared core (VLsbBitCore): |acc|
// holds the buffered bits, the next one in bit 0, and |bits| counts them.

// VVp8lTakeBits reads |n| bits (at most 32) with either reader: the next |n| bits, or, when fewer remain, those
// there are, with the buffer emptied and the reader's |end| set.
template <class Reader> inline uint32_t VVp8lTakeBits(Reader *reader, int n) {
    if (n <= 0)
        return 0;
    if (reader->bits < n)
        reader->Fill();
    if (reader->bits < n) {
        // Every input byte is buffered now, so the accumulator holds zeros above the bits that remain.
        const uint32_t rest = static_cast<uint32_t>(reader->acc);
        VLsbBitCoreEmpty(reader);
        reader->end = true;
        return rest;
    }
    const uint32_t value = VLsbBitCorePeek(reader, n);
    VLsbBitCoreDrop(reader, n);
    return value;
}

// VVp8lBitReader reads the lossless bitstream least-significant bit first through a 64-bit buffer. Reading
// past the end returns the bits that remain (zeros above them) and sets |end|; it never reads outside the data.
struct VVp8lBitReader : VLsbBitCore {
    bool end; // a read asked for more bits than the data held

    // Init points the reader at |length| bytes of |bytes|; a null pointer or a length of 0 or less gives a
    // reader with no data.
    void Init(const uint8_t *bytes, int length);
    // Fill tops the buffer up to at least 56 bits while data remains (see VLsbBitCoreRefill).
    void Fill() { VLsbBitCoreRefill(this); }
    // ReadBits returns the next |n| bits (n is clamped to 0..32). When fewer than |n| remain it returns those
    // there are, empties the buffer and sets |end|.
    uint32_t ReadBits(int n) { return VVp8lTakeBits(this, n > 32 ? 32 : n); }
    // BitPosition is the position of the next unread bit from the start of the data.
    int64_t BitPosition() const { return VLsbBitCorePosition(this); }
};

// VVp8lFastReader is the reader of the main image's pixel loop: the same bits as VVp8lBitReader, started at
// any bit position and read without the generic reader's clamp.
struct VVp8lFastReader : VLsbBitCore {
    bool end;

    // Init places the reader at bit |bitPosition| (0 to 8 x |length|) of |length| bytes of |bytes|.
    void Init(const uint8_t *bytes, int length, int64_t bitPosition);
    void Fill() { VLsbBitCoreRefill(this); }
    // ReadBits reads |n| bits (0 to 32) as VVp8lBitReader::ReadBits does.
    uint32_t ReadBits(int n) { return VVp8lTakeBits(this, n); }
};

// Prefix codes.

// kVp8lTableBits is the width of a code's first-level table: codes of up to 10 bits decode with one lookup.
constexpr int kVp8lTableBits = 10;
constexpr int kVp8lTableSize = 1 << kVp8lTableBits;
// kVp8lMaxCodeLength is the longest code length the format allows.
constexpr int kVp8lMaxCodeLength = 15;

// VVp8lPrefixCode is one canonical prefix code. A single-symbol code reads no bits and owns no memory. Other
// codes own one VMalloc block: the 1,024-entry first-level table (each entry (length << 16) | symbol for codes
// of at most 10 bits, 0 where the ten bits begin a longer code or no code) followed by the symbols sorted by
// code length, then value, which the bit-by-bit fallback walks.
struct VVp8lPrefixCode {
    bool single;
    uint16_t symbol;                          // the symbol of a single-symbol code
    uint16_t counts[kVp8lMaxCodeLength + 1];  // number of codes of each length 1..15
    uint32_t *table;                          // kVp8lTableSize entries, then the sorted symbols as uint16_t
    const uint16_t *sorted;
};

// VVp8lPrefixCodeRelease frees the code's memory and leaves it empty; safe on a zeroed or released code.
void VVp8lPrefixCodeRelease(VVp8lPrefixCode *code);

// VVp8lBuildPrefixCode builds |code| from |count| code lengths (index = symbol). It fails for a count of 0 or
// less, a length above 15, no non-zero length, or an over-subscribed set of lengths; an incomplete set is
// accepted. Exactly one non-zero length gives the single-symbol code. |code| must be empty on entry (zeroed
// or released; asserted); on failure it is left empty.
bool VVp8lBuildPrefixCode(VVp8lPrefixCode *code, const uint8_t *lengths, int count);

// VVp8lReadPrefixCode reads a simple or normal code for an alphabet of |alphabetSize| symbols and builds it.
// False for a symbol outside the alphabet, a repeat past it, an undecodable code-length symbol or a code that
// does not build; |code| is left empty then.
bool VVp8lReadPrefixCode(VVp8lPrefixCode *code, int alphabetSize, VVp8lBitReader *reader);

// VVp8lReadSymbolSlow decodes a code longer than the first-level table bit by bit from the start, comparing
// with the first code and count of each length; -1 when nothing matches within 15 bits or the data ends.
template <class Reader>
__attribute__((noinline)) int VVp8lReadSymbolSlow(const VVp8lPrefixCode *code, Reader *reader) {
    int value = 0, first = 0, index = 0;
    for (int length = 1; length <= kVp8lMaxCodeLength; ++length) {
        if (reader->bits == 0)
            reader->Fill();
        if (reader->bits == 0) {
            reader->end = true;
            return -1;
        }
        value |= static_cast<int>(VLsbBitCorePeek(reader, 1));
        VLsbBitCoreDrop(reader, 1);
        const int count = code->counts[length];
        if (value - first < count)
            return code->sorted[index + value - first];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return -1;
}

// VVp8lReadSymbolWith decodes one symbol with either reader: a single-symbol code reads nothing; otherwise one
// lookup of the next ten bits, or the bit-by-bit fallback. A code that runs past the end of the data sets the
// reader's |end|.
template <class Reader> inline int VVp8lReadSymbolWith(const VVp8lPrefixCode *code, Reader *reader) {
    if (code->single)
        return code->symbol;
    if (reader->bits < kVp8lMaxCodeLength)
        reader->Fill();
    const uint32_t entry = code->table[VLsbBitCorePeek(reader, kVp8lTableBits)];
    if (entry == 0)
        return VVp8lReadSymbolSlow(code, reader);
    const int length = static_cast<int>(entry >> 16);
    if (length > reader->bits) {
        VLsbBitCoreEmpty(reader);
        reader->end = true;
    } else {
        VLsbBitCoreDrop(reader, length);
    }
    return static_cast<int>(entry & 0xFFFF);
}

// VVp8lReadSymbol decodes one symbol with the generic reader; -1 when the bits match no code within 15 bits.
int VVp8lReadSymbol(const VVp8lPrefixCode *code, VVp8lBitReader *reader);
// VVp8lReadSymbolFast is VVp8lReadSymbol on the fast reader.
int VVp8lReadSymbolFast(VVp8lFastReader *reader, const VVp8lPrefixCode *code);

// VVp8lReadLz77Value returns the length or distance code of |prefix| (0 to 39) with its extra bits.
template <class Reader> inline int VVp8lReadLz77Value(Reader *reader, int prefix) {
    if (prefix < 4)
        return prefix + 1;
    const int extraBits = (prefix - 2) >> 1;
    const int offset = (2 + (prefix & 1)) << extraBits;
    return offset + static_cast<int>(reader->ReadBits(extraBits)) + 1;
}

// Images.

// VVp8lRowSink receives each row of the final image as soon as it is complete (rows in order, |width| ARGB
// pixels), so a caller can convert it while it is still in the cache.
struct VVp8lRowSink {
    void (*row)(void *context, int y, const uint32_t *argb, int width);
    void *context;
};


// VVp8lDecodeEntropyImage decodes one entropy-coded image of |width| x |height| (colour cache, meta prefix
// codes when |main|, the prefix-code groups and the pixels). When |raw| is given (the bytes |reader| reads),
// the pixel loop runs on the fast reader, which the generic reader then follows. Returns a VMalloc array of
// ARGB pixels that the caller frees with VFree, or null.
uint32_t *VVp8lDecodeEntropyImage(VVp8lBitReader *reader, int width, int height, bool main, const uint8_t *raw,
                                  int rawLength);

// VVp8lDecodeImageStream decodes the transforms and the main image of one image stream of |width| x
// |height| and undoes the transforms. |raw| as above (null and 0 select the generic reader throughout).
// Returns a VMalloc ARGB array (VFree), or null for any refusal; everything else it allocated is released.
uint32_t *VVp8lDecodeImageStream(VVp8lBitReader *reader, int width, int height, const uint8_t *raw,
                                 int rawLength);
// VVp8lDecodeImageStreamRows is VVp8lDecodeImageStream handing the final image to |sink| row by row instead of
// returning it; true when the whole image was decoded.
bool VVp8lDecodeImageStreamRows(VVp8lBitReader *reader, int width, int height, const uint8_t *raw, int rawLength,
                                const VVp8lRowSink *sink);

// VVp8lDistanceMap returns the 120 entries (dy << 4) | (8 - dx) of the two-dimensional distance codes, built
// from their ordering rule on first use (thread-safe).
const uint8_t *VVp8lDistanceMap();

// Transform arithmetic, exposed for its tests.

// VVp8lAddPixels adds two ARGB pixels channel by channel, modulo 256.
inline uint32_t VVp8lAddPixels(uint32_t a, uint32_t b) {
    const uint32_t alphaGreen = (a & 0xFF00FF00u) + (b & 0xFF00FF00u);
    const uint32_t redBlue = (a & 0x00FF00FFu) + (b & 0x00FF00FFu);
    return (alphaGreen & 0xFF00FF00u) | (redBlue & 0x00FF00FFu);
}

// VVp8lAddGreenToBlueAndRed undoes the subtract-green transform on |count| pixels; the SSE2 form and its scalar
// twin give identical results.
void VVp8lAddGreenToBlueAndRed(uint32_t *pixels, int count);
void VVp8lAddGreenToBlueAndRedScalar(uint32_t *pixels, int count);

// VVp8lAddPixelsRow adds |predictions| into |pixels| (|count| pixels, channel by channel modulo 256); the
// SSE2 form and its scalar twin give identical results.
void VVp8lAddPixelsRow(uint32_t *pixels, const uint32_t *predictions, int count);
void VVp8lAddPixelsRowScalar(uint32_t *pixels, const uint32_t *predictions, int count);

// VVp8lGroupMaximum returns the largest value of bits 8-23 over |count| entropy-image pixels; the SSE2 form and
// its scalar twin agree.
uint32_t VVp8lGroupMaximum(const uint32_t *pixels, int64_t count);
uint32_t VVp8lGroupMaximumScalar(const uint32_t *pixels, int64_t count);

// VVp8lPredict returns the prediction of |mode| (0 to 15) from the left, top, top-left and top-right pixels;
// modes 14 and 15 predict opaque black as mode 0 does.
uint32_t VVp8lPredict(int mode, uint32_t left, uint32_t top, uint32_t topLeft, uint32_t topRight);
// VVp8lSelect returns |top| when the summed channel distance of |left| from |topLeft| is at most that of |top|,
// else |left|.
uint32_t VVp8lSelect(uint32_t top, uint32_t left, uint32_t topLeft);
// VVp8lClampAddSubtractFull returns left + top - topLeft per channel, clamped to 0..255.
uint32_t VVp8lClampAddSubtractFull(uint32_t left, uint32_t top, uint32_t topLeft);

// VVp8lDistance maps a distance code (1 or more) to a distance in pixels on an image |width| pixels wide: codes
// above 120 are plain distances (code - 120), the others two-dimensional offsets from the distance map; a
// result below 1 becomes 1.
int VVp8lDistance(int code, int width);

// Transforms.

// VVp8lSubsampledSize is the number of blocks of 2^|bits| pixels that cover |size| pixels.
inline int VVp8lSubsampledSize(int size, int bits) {
    return static_cast<int>((int64_t{size} + (int64_t{1} << bits) - 1) >> bits);
}

enum VVp8lTransformType : int {
    kVp8lPredictor = 0,
    kVp8lCrossColor = 1,
    kVp8lSubtractGreen = 2,
    kVp8lColorIndexing = 3,
};

// VVp8lTransform is one transform as read: its type, the image width it applies to, and its side data (the
// block image of the predictor and cross-colour transforms, the palette of colour indexing).
struct VVp8lTransform {
    int type;
    int xsize;
    int bits;        // block size bits (predictor, cross colour) or packing bits (colour indexing: 0 to 3)
    int dataWidth;   // block-image width, or palette size
    uint32_t *data;  // VMalloc array
};

// VVp8lTransformList holds the transforms of one image stream in reading order, at most one of each type. Its
// destructor releases their data.
struct VVp8lTransformList {
    VVp8lTransform items[4] = {};
    int count = 0;
    bool seen[4] = {};
    ~VVp8lTransformList();
};

// VVp8lReadTransform reads one transform (its type and its data) after the stream's "transform present" bit;
// |xsize| is the current image width and becomes the packed width after colour indexing. False for a type
// already read or a side image that does not decode.
bool VVp8lReadTransform(VVp8lBitReader *reader, VVp8lTransformList *transforms, int *xsize, int height);

// VVp8lUndoTransforms undoes |transforms| in reverse order on |pixels| (the decoded main image) and returns the
// full-size image of |width| x |height|: |pixels| itself, or a new array when colour indexing widened it (the
// old one is freed). Null, with |pixels| freed, when an allocation fails. |sink| (may be null) gets every final
// row; with a sink the result only tells success and is freed by the caller, for after colour indexing it holds
// just the last row.
uint32_t *VVp8lUndoTransforms(VVp8lTransformList *transforms, uint32_t *pixels, int width, int height,
                              const VVp8lRowSink *sink);

// VVp8lArgbToRgba writes |count| ARGB pixels as R, G, B, A bytes.
void VVp8lArgbToRgba(const uint32_t *argb, int64_t count, uint8_t *rgba);
