// The pieces of the VP8 key-frame decoder, for the decoder itself and its tests: the boolean entropy decoder,
// the coefficient token reader, intra prediction, the inverse transforms, the loop filter, the conversion to
// RGBA (vector path and its portable twin) and the seam that hands out the planes before conversion. Not for
// other callers.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// ---- Boolean entropy decoder (RFC 6386 section 7) ------------------------------------------------------------

// kVp8Shifts[range] is how far a range of 1 to 255 must be shifted left to reach 128 or more (its count of
// leading zeros as an 8-bit value), built by rule.
struct VVp8ShiftTable {
    uint8_t shift[256];
    constexpr VVp8ShiftTable() : shift() {
        for (int range = 1; range < 256; ++range) {
            int count = 0;
            while ((range << count) < 128)
                ++count;
            shift[range] = uint8_t(count);
        }
    }
};
inline constexpr VVp8ShiftTable kVp8Shifts;

// VVp8BoolReader reads one partition. Its 64-bit window holds the next undecoded bits with the top byte lined
// up with the 8-bit range; past the end of the data it supplies zero bytes, and Exhausted tells when the
// decoding has gone past them.
class VVp8BoolReader {
public:
    // Init starts reading |length| bytes at |data| (range 255, window filled).
    void Init(const uint8_t *data, int length);

    // Refill tops the window up: 4 bytes at once while at least 4 remain and at most 32 bits are held,
    // otherwise single bytes (zeros once the data is exhausted) until more than 56 bits are held.
    void Refill();

    // ReadBit decodes one bool whose probability of being 0 is |probability| / 256.
    int ReadBit(int probability) {
        const uint32_t split = 1 + (((m_range - 1) * uint32_t(probability)) >> 8);
        const uint64_t bigSplit = uint64_t(split) << 56;
        int bit;
        if (m_value < bigSplit) {
            m_range = split;
            bit = 0;
        } else {
            m_value -= bigSplit;
            m_range -= split;
            bit = 1;
        }
        const int shift = kVp8Shifts.shift[m_range];
        m_range <<= shift;
        m_value <<= shift;
        m_bits -= shift;
        if (m_bits < 16)
            Refill();
        return bit;
    }

    // ReadLiteral returns |n| bits read at probability 128, most significant first (the RFC's L(n)).
    unsigned ReadLiteral(int n);

    // ReadSigned returns an |n|-bit magnitude followed by its sign bit (1 negative).
    int ReadSigned(int n);

    // ReadOptionalSigned reads a flag and, when it is set, a signed value of |n| bits; 0 when it is clear.
    int ReadOptionalSigned(int n);

    // ReadTree walks |tree| (the RFC's form: an entry above 0 is the next pair, 0 or less a leaf of minus the
    // symbol) with the node probabilities |probabilities| and returns the symbol.
    int ReadTree(const int8_t *tree, const uint8_t *probabilities);

    // Exhausted tells whether every bit of the data has been shifted out of the window, so that the decoding
    // now rests on the zero bytes supplied past the end: the partition ended before what it had to code.
    bool Exhausted() const { return int64_t{m_position + m_padding} * 8 - m_bits > int64_t{m_length} * 8; }

private:
    const uint8_t *m_data = nullptr;
    int m_length = 0;
    int m_position = 0;
    int m_padding = 0; // zero bytes supplied past the end
    uint64_t m_value = 0;
    int m_bits = 0;
    uint32_t m_range = 255;
};

// ---- Coefficient tokens (RFC 6386 section 13) ----------------------------------------------------------------

// VVp8CoeffProbs is one block type's token probabilities: [band][context][node].
using VVp8CoeffProbs = uint8_t[8][3][11];

// VVp8DecodeCoefficients decodes one 4 x 4 block's tokens from |reader| starting at scan position |first| with
// the first context |context| (0 to 2), and stores the values times |dcFactor| (position 0) or |acFactor|, as
// 16-bit values in raster order, into |out|, which it clears first. It returns true when any token other than
// an immediate end of block was read, the flag the neighbouring blocks take as their context (this is "the
// block has non-zero coefficients" for every stream an encoder writes).
bool VVp8DecodeCoefficients(VVp8BoolReader *reader, const VVp8CoeffProbs &probabilities, int first, int context,
                            int dcFactor, int acFactor, int16_t *out);

// ---- Prediction and transforms (RFC 6386 sections 12 and 14) ---------------------------------------------------

// Edge values: a row above the picture reads as 127, a column left of it as 129; the above-left corner is 127
// when the row above is missing, else 129 when the left column is missing, else the real pixel.

// VVp8PredictBlock writes the |size| x |size| (16 luma, 8 chroma) prediction of the block whose top-left
// sample is (x, y) of |plane| (|stride| bytes a row) into |out| (|size| bytes a row). |mode|: 0 DC, 1 V, 2 H,
// 3 TM. Reads only samples above and left of the block.
void VVp8PredictBlock(const uint8_t *plane, int stride, int x, int y, int size, int mode, uint8_t *out);

// VVp8PredictSubblock writes the 4 x 4 prediction (4 bytes a row) of sub-block (|subX|, |subY|) of macroblock
// (|mbX|, |mbY|) in the luma |plane| into |out|, for the RFC's sub-block |mode| 0 to 9. The above-right pixels
// of the right sub-block column come from the row above the macroblock (for all four rows), repeated from its
// last pixel in the picture's last macroblock column (|mbColumns|).
void VVp8PredictSubblock(const uint8_t *plane, int stride, int mbX, int mbY, int mbColumns, int subX, int subY,
                         int mode, uint8_t *out);

// VVp8InverseDct turns 16 dequantised coefficients (raster order) into 16 residues, the RFC's exact transform.
void VVp8InverseDct(const int16_t *coefficients, int16_t *out);

// VVp8InverseWht turns the 16 Y2 coefficients into the 16 luma blocks' DC values (raster order of blocks).
void VVp8InverseWht(const int16_t *coefficients, int16_t *out);

// VVp8AddInverseDct adds the inverse DCT of |coefficients| to the 4 x 4 samples at |pixels| (|stride| bytes a
// row), clamping to 0..255: in 16-bit SSE2 lanes when the processor-feature word reports SSE2 and every
// coefficient lies within +-2048 (where no sum can overflow), else through VVp8AddInverseDctScalar, the twin
// that defines the result.
void VVp8AddInverseDct(const int16_t *coefficients, uint8_t *pixels, int stride);
void VVp8AddInverseDctScalar(const int16_t *coefficients, uint8_t *pixels, int stride);

// VVp8AddResidue adds 16 residues to the 4 x 4 samples at |pixels| (|stride| bytes a row), clamping to 0..255.
void VVp8AddResidue(const int16_t *residue, uint8_t *pixels, int stride);

// ---- Loop filter (RFC 6386 section 15) -------------------------------------------------------------------

// VVp8SimpleFilter filters one position across an edge of the simple filter; |pixel| is q0 and |step| the
// distance to the next pixel across the edge (1 for a vertical edge, the stride for a horizontal one).
void VVp8SimpleFilter(uint8_t *pixel, int step, int edgeLimit);

// VVp8FilterNeeded tells whether the normal filter changes the position whose eight pixels are given.
bool VVp8FilterNeeded(int p3, int p2, int p1, int p0, int q0, int q1, int q2, int q3, int edgeLimit,
                      int interiorLimit);

// VVp8FilterMbEdge filters one position across a macroblock edge with the normal filter.
void VVp8FilterMbEdge(uint8_t *pixel, int step, int edgeLimit, int interiorLimit, int hevThreshold);

// VVp8FilterInnerEdge filters one position across an edge inside a macroblock with the normal filter.
void VVp8FilterInnerEdge(uint8_t *pixel, int step, int edgeLimit, int interiorLimit, int hevThreshold);

// VVp8FilterSettings holds the frame header values that decide each macroblock's filter level.
struct VVp8FilterSettings {
    bool simple = false;
    int level = 0;
    int sharpness = 0;
    bool segmentation = false;
    bool absoluteSegments = false;
    int segmentLevels[4] = {0, 0, 0, 0};
    bool deltas = false;
    int intraDelta = 0;
    int bPredDelta = 0;
};

// VVp8EdgeLimits are the limits of one macroblock: level 0 means the macroblock is not filtered.
struct VVp8EdgeLimits {
    int level;
    int interior;
    int innerEdge;
    int mbEdge;
    int hevThreshold;
};

// VVp8MacroblockLimits computes the limits for a macroblock of |segment| whose luma mode is B_PRED or not.
VVp8EdgeLimits VVp8MacroblockLimits(const VVp8FilterSettings &settings, int segment, bool bPred);

// Bits of the per-macroblock info byte the loop filter reads.
constexpr uint8_t kVp8InfoSegmentMask = 0x03;
constexpr int kVp8InfoModeShift = 2;
constexpr uint8_t kVp8InfoInnerEdges = 0x20;
constexpr int kVp8ModeBPred = 4;

// VVp8Planes holds a decoded frame before conversion: the planes cover whole macroblocks (strides 16 and 8
// times the macroblock columns); width and height are the picture's.
struct VVp8Planes {
    VBuffer y, u, v;
    int yStride = 0;
    int uvStride = 0;
    int mbColumns = 0;
    int mbRows = 0;
    int width = 0;
    int height = 0;
};

// VVp8FilterSite is one macroblock the loop filter works on: its samples, which of its edges are filtered
// (left and top not at the picture's edge, the inner edges when its info byte says so) and its limits.
struct VVp8FilterSite {
    uint8_t *luma, *u, *v;
    bool left, top, inner, simple;
    VVp8EdgeLimits limits;
};
using VVp8MacroblockFilter = void (*)(const VVp8FilterSite &site, int yStride, int uvStride);

// VVp8WalkFilteredMacroblocks calls |filter| for every macroblock with a filter level above 0, in raster
// order; nothing when the frame's level is 0.
void VVp8WalkFilteredMacroblocks(VVp8Planes *planes, const uint8_t *info, const VVp8FilterSettings &settings,
                                  VVp8MacroblockFilter filter);

// VVp8LoopFilterFrame filters the finished planes in macroblock raster order with |info| (one byte a
// macroblock), sixteen positions of an edge at a time with SSE2 (through the Scalar twin when the
// processor-feature word lacks it). Does nothing when the frame's level is 0.
// The Scalar twin filters one position at a time and gives the same bytes.
void VVp8LoopFilterFrame(VVp8Planes *planes, const uint8_t *info, const VVp8FilterSettings &settings);
void VVp8LoopFilterFrameScalar(VVp8Planes *planes, const uint8_t *info, const VVp8FilterSettings &settings);

// ---- Conversion to RGBA ------------------------------------------------------------------------------------

// VVp8YuvToRgbaExact converts one pixel with the 16-bit form of the tail of each row.
void VVp8YuvToRgbaExact(int y, int u, int v, uint8_t *rgba);

// VVp8YuvToRgbaGroup converts one pixel with the 13-bit form of the groups of eight.
void VVp8YuvToRgbaGroup(int y, int u, int v, uint8_t *rgba);

// VVp8ConvertRow converts |width| pixels of one row (|ySamples| full width, |uSamples| and |vSamples| half
// width, each chroma sample serving two pixels) into |rgba|: groups of eight with the 13-bit form, then the
// tail with the 16-bit form. The Scalar twin gives the same bytes as the vector path.
void VVp8ConvertRow(const uint8_t *ySamples, const uint8_t *uSamples, const uint8_t *vSamples, int width,
                    uint8_t *rgba);
void VVp8ConvertRowScalar(const uint8_t *ySamples, const uint8_t *uSamples, const uint8_t *vSamples, int width,
                          uint8_t *rgba);

// VVp8DecodePlanes runs the whole decode up to the conversion (entry checks, header, macroblocks, loop
// filter) into |planes|; false for the failures of VVp8Decode other than the output buffer.
bool VVp8DecodePlanes(const uint8_t *bytes, int length, VVp8Planes *planes);
