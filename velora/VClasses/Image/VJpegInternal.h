// The pieces of the JPEG reader below the file object, for the reader itself and its tests: removal of byte
// stuffing, the two Huffman table forms and their bit readers, the block procedures of the sequential and
// progressive decoders, the inverse DCT and the YCbCr converters (each vector kernel with the portable twin
// that defines its results). Not for other callers.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBitCore.h"
#include "velora/VClasses/Base/VBuffer.h"

class VBitReader;

// Marker codes (the byte after 0xFF) the reader acts on.
constexpr uint8_t kVJpegSof0 = 0xC0;
constexpr uint8_t kVJpegSof1 = 0xC1;
constexpr uint8_t kVJpegSof2 = 0xC2;
constexpr uint8_t kVJpegDht = 0xC4;
constexpr uint8_t kVJpegSoi = 0xD8;
constexpr uint8_t kVJpegEoi = 0xD9;
constexpr uint8_t kVJpegSos = 0xDA;
constexpr uint8_t kVJpegDqt = 0xDB;
constexpr uint8_t kVJpegDri = 0xDD;
constexpr uint8_t kVJpegApp14 = 0xEE;

// VJpegIsRestartMarker tells whether |marker| is one of RST0-RST7.
inline bool VJpegIsRestartMarker(uint8_t marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// kVJpegZigzag maps a coefficient's zigzag position to its natural (row-major) index in the 8 x 8 block.
extern const uint8_t kVJpegZigzag[64];

// Entropy-coded data.

// VJpegUnstuffScan removes byte stuffing from |length| entropy-coded bytes and splits them at restart
// markers. |out| receives the unstuffed bytes and |offsets| n + 1 little-endian i32 offsets: 0, the unstuffed
// position of each restart marker, then the unstuffed length up to entry n. It returns n (1 + the number of
// restart markers), or 0 when an allocation fails (the outputs are then untouched).
int VJpegUnstuffScan(const uint8_t *bytes, int length, VBuffer *out, VBuffer *offsets);

// VJpegRestartOffset returns entry |k| of a restart table of n + 1 entries, with k clamped to n.
int32_t VJpegRestartOffset(const VBuffer &offsets, int n, int64_t k);

// VJpegHuffTable is a Huffman table of the sequential decoder: a 10-bit lookup of (length << 8) | symbol for
// every prefix that begins with a code of at most 10 bits, and the canonical per-length bounds for longer
// codes.
struct VJpegHuffTable {
    uint16_t lookup[1024];
    int32_t maxcode[17];     // largest code of each length 1-16; -1 when the length has none
    int32_t valueOffset[17]; // first code of each length minus the index of its first symbol
    uint8_t symbols[256];
    int32_t count;
    bool valid;
};

// VJpegBuildHuffTable fills |table| from the 16 code-length |counts| and |symbolCount| |symbols|. It returns
// the table's valid flag: false for more than 256 symbols, a symbol listed twice, counts that over-subscribe
// a length, or counts whose sum is not |symbolCount|. An invalid table must not be used for decoding: the
// decoding functions below assert that their tables are valid.
bool VJpegBuildHuffTable(VJpegHuffTable *table, const uint8_t *counts, const uint8_t *symbols,
                         int symbolCount);

// VJpegBitReader reads unstuffed entropy-coded bytes most significant bit first through a 64-bit buffer whose
// low |count| bits are unread. Nothing is appended past |end|: a reader that runs out reports it.
struct VJpegBitReader : VMsbBitCore {
    // Refill appends 4 bytes at once when at most 32 bits are buffered and 4 bytes remain, then single bytes
    // while at most 56 bits are buffered and bytes remain (see VMsbBitCoreRefill).
    void Refill();
};

// VJpegDecodeHuff decodes one symbol of |table| from |reader|; false for a code that matches no symbol or
// bits running out.
bool VJpegDecodeHuff(VJpegBitReader *reader, const VJpegHuffTable *table, int *symbol);

// VJpegReceiveExtend reads |s| (0-16) bits and extends them to a signed value; false when bits run out.
bool VJpegReceiveExtend(VJpegBitReader *reader, int s, int32_t *value);

// VJpegDecodeBlock decodes one block of a sequential scan into |coefficients| (natural order, dequantised,
// the low 16 bits of each product) with the component's |predictor| and zigzag-ordered |quant| table. It
// returns -1 on an entropy error (a code that matches nothing, a DC category above 11, bits running out), 0
// for a block without AC data and 1 for a block with AC data. The predictor wraps modulo 2^32.
int VJpegDecodeBlock(VJpegBitReader *reader, const VJpegHuffTable *dc, const VJpegHuffTable *ac,
                     const int32_t *quant, int32_t *predictor, int16_t *coefficients);

// Progressive entropy decoding.

// VJpegProgHuffTable is a Huffman table of the progressive decoder: its entries in the segment's order with
// their canonical codes, per-length bounds and an 8-bit fast table.
struct VJpegProgHuffEntry {
    uint8_t symbol;
    uint8_t length;
    uint16_t code;
};

struct VJpegProgHuffTable {
    int32_t id;
    VJpegProgHuffEntry entries[256];
    int32_t entryCount;
    uint16_t firstCode[17];
    uint16_t lastCode[17];
    uint16_t firstIndex[17]; // 1-based index of the first entry of each length; 0 when the length has none
    uint8_t fastLength[256];
    uint8_t fastSymbol[256];
    bool valid;
};

// VJpegBuildProgHuffTable fills |table| (id |id|) from at least 16 bytes of code-length |counts| and
// |symbols|. Too few counts, a sum above 256 or fewer symbols than the sum, codes that overflow their length
// or lengths that are not ascending leave an empty invalid table. A table with no symbols is valid.
void VJpegBuildProgHuffTable(VJpegProgHuffTable *table, int id, const VBuffer &counts,
                             const VBuffer &symbols);

// VJpegDecodeSymbol decodes one symbol of |table| from |reader|; false for no match within 16 bits or bits
// running out.
bool VJpegDecodeSymbol(const VJpegProgHuffTable *table, VBitReader *reader, uint8_t *symbol);

// VJpegExtend turns the |s|-bit magnitude |v| into its signed value (s above 15 returns v unchanged).
int32_t VJpegExtend(int32_t v, int s);

// VJpegReadBits returns the next |n| (0-16) bits of |reader|, most significant first; bits past the limit
// read as 0.
int32_t VJpegReadBits(VBitReader *reader, int n);

// The block procedures of the progressive scans, on one block of 64 zigzag-ordered coefficients. Each stops
// at an error, keeping what it already stored. Values are stored as their low 16 bits.
void VJpegDecodeDcFirst(VBitReader *reader, const VJpegProgHuffTable *dc, int al, int32_t *predictor,
                        int16_t *block);
void VJpegDecodeAcFirst(VBitReader *reader, const VJpegProgHuffTable *ac, int ss, int se, int al,
                        int32_t *eobrun, int16_t *block);
void VJpegDecodeAcRefine(VBitReader *reader, const VJpegProgHuffTable *ac, int ss, int se, int al,
                         int32_t *eobrun, int16_t *block);

// Inverse DCT.

// VJpegIdct8x8 transforms 64 dequantised coefficients in natural order in place into 64 samples, each limited
// to 0-255. The vector form and the portable twin give identical results for every input.
void VJpegIdct8x8(int16_t *block);
void VJpegIdct8x8Scalar(int16_t *block);

// VJpegIdctToPlane is VJpegIdct8x8 with the samples written as bytes to 8 rows of |out|, |stride| apart; the
// coefficients are consumed.
void VJpegIdctToPlane(int16_t *block, uint8_t *out, int stride);

// VJpegDcFill writes the flat block of a DC-only block with the 32-bit |product| of predictor and quantiser:
// ((product + 4) >> 3) + 128 limited to 0-255 (the sum wraps modulo 2^32), to 8 rows of |out|, |stride|
// apart.
void VJpegDcFill(int32_t product, uint8_t *out, int stride);

// YCbCr to RGB.

// VJpegYccRowToRgba converts one row of |width| pixels to RGBA (A = 255) with 6-bit coefficients; with
// |halve| the chroma rows are read at x / 2. The vector form does eight pixels at a time and the portable
// twin every pixel; both give identical results.
void VJpegYccRowToRgba(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int width,
                       bool halve);
void VJpegYccRowToRgbaScalar(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int width,
                             bool halve);

// VJpegRgbRowToRgba interleaves one row of |width| full-resolution R, G and B samples into RGBA (A = 255).
// The vector form and the portable twin give identical results.
void VJpegRgbRowToRgba(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int width);
void VJpegRgbRowToRgbaScalar(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int width);

// VJpegCmykRowToRgba converts one row of |width| full-resolution C, M, Y and K samples to RGBA (A = 255).
// With |inverted| the samples are stored as 255 minus the ink (the Adobe convention) and R = C x K / 255;
// otherwise they are ink amounts and R = (255 - C) x (255 - K) / 255; G and B likewise from M and Y. Every
// quotient is rounded to nearest. The vector form and the portable twin give identical results.
void VJpegCmykRowToRgba(const uint8_t *c, const uint8_t *m, const uint8_t *y, const uint8_t *k, uint8_t *out,
                        int width, bool inverted);
void VJpegCmykRowToRgbaScalar(const uint8_t *c, const uint8_t *m, const uint8_t *y, const uint8_t *k,
                              uint8_t *out, int width, bool inverted);

// VJpegYccTables are the four 256-entry tables of the per-pixel converter: Cr to R, Cb to B (both 16-bit
// rounded) and the unshifted Cr and Cb shares of G.
struct VJpegYccTables {
    const int32_t *crToR;
    const int32_t *cbToB;
    const int32_t *crToG;
    const int32_t *cbToG;
};

// VJpegBuildYccTables makes sure the YCbCr tables exist (built once per process, never freed) and returns
// them; null when their allocation failed (a later call tries again). Safe from any thread.
const VJpegYccTables *VJpegBuildYccTables();

// VJpegRangeLimit returns the range-limit table's base (entries -256 to 1151 around it), built once per
// process and never freed; null when its allocation failed. Safe from any thread.
const uint8_t *VJpegRangeLimit();

// VJpegYccToRgb converts one pixel through the tables: R | G << 8 | B << 16, or 0 when a table is missing.
uint32_t VJpegYccToRgb(int y, int cb, int cr);

// Shared by both decoders.

// VJpegFrameComponent is one component of the frame header: id, sampling factors (1-4) and quantisation
// table.
struct VJpegFrameComponent {
    uint8_t id;
    uint8_t h;
    uint8_t v;
    uint8_t tq;
};

// VJpegFrame is the checked frame header: its components, the largest factors and the MCU grid.
struct VJpegFrame {
    int32_t count;
    VJpegFrameComponent components[4];
    int32_t hmax;
    int32_t vmax;
    int32_t mcux; // ceil(width / (8 x hmax))
    int32_t mcuy; // ceil(height / (8 x vmax))
};

// VJpegReadFrame checks the frame header |payload| for |count| components (at least 6 + 3 x count bytes,
// factors 1-4, Tq 0-3) and fills |frame| for a |width| x |height| picture; false when a rule fails.
bool VJpegReadFrame(const VBuffer &payload, int count, int width, int height, VJpegFrame *frame);

// VJpegQuantTables holds the four quantisation tables (zigzag order) and which of them are present.
struct VJpegQuantTables {
    int32_t table[4][64];
    bool present[4];
};

// VJpegApplyDqt stores every table of a DQT |payload| in |tables|, replacing earlier ones; false for a table
// id above 3 or a table cut short.
bool VJpegApplyDqt(const VBuffer &payload, VJpegQuantTables *tables);

// VJpegDhtEntry is one table of a DHT segment: its class/id byte, 16 counts and the symbols they announce.
struct VJpegDhtEntry {
    uint8_t classId;
    const uint8_t *counts;
    const uint8_t *symbols;
    int32_t symbolCount;
};

// VJpegNextDhtTable reads the table at |offset| of a DHT |payload| into |entry| and returns the offset after
// it; 0 when no table follows (fewer than 17 bytes left, or a payload of 16 bytes or less), -1 for an id
// above 3, a count sum above 256 or too few bytes.
int VJpegNextDhtTable(const VBuffer &payload, int offset, VJpegDhtEntry *entry);

// VJpegApplyDht hands every table of a DHT |payload| to |store| in order; false as VJpegNextDhtTable fails.
template <typename Store> bool VJpegApplyDht(const VBuffer &payload, Store store) {
    VJpegDhtEntry entry{};
    for (int offset = 0;;) {
        offset = VJpegNextDhtTable(payload, offset, &entry);
        if (offset <= 0)
            return offset == 0;
        store(entry);
    }
}

// VJpegPlane is one component's decoded samples: |stride| x |rows| bytes covering whole MCUs, and the
// component's sampling factors.
struct VJpegPlane {
    VBuffer samples;
    int32_t stride;
    int32_t rows;
    int32_t h;
    int32_t v;
};

// VJpegColorModel is what a frame's components hold, which decides the conversion to RGB.
enum class VJpegColorModel : uint8_t {
    kGrey,         // one component
    kYcc,          // Y, Cb, Cr
    kRgb,          // R, G, B stored as they are
    kCmyk,         // ink amounts C, M, Y, K
    kInvertedCmyk, // C, M, Y, K stored as 255 minus the ink (Adobe files)
    kYcck,         // Y, Cb, Cr of 255 minus the inverted C, M, Y, then the inverted K (Adobe files)
};

// VJpegChooseColorModel picks the model of a frame of |count| components with component |ids| from the
// file's Adobe segment payload (|adobe|, null when the file has none). The Adobe colour transform decides
// when present: 0 is RGB for three components and inverted CMYK for four, 1 is YCbCr, 2 is YCCK (other values
// are taken as 1 for three components and 2 for four). Without it, three components with the ids 'R', 'G',
// 'B' are RGB and any other three YCbCr; four components are plain CMYK.
VJpegColorModel VJpegChooseColorModel(int count, const uint8_t *ids, const VBuffer *adobe);

// VJpegPlanes holds the sample planes of a decoded frame before colour conversion.
struct VJpegPlanes {
    int32_t count;
    VJpegColorModel model;
    int32_t hmax;
    int32_t vmax;
    bool progressive; // the frame was progressive, whose converter choice differs for some layouts
    VJpegPlane plane[4];
};

// VJpegMakePlanes allocates one plane per frame component, (mcux x H x 8) x (mcuy x V x 8) bytes, filled with
// |fill| when |filled| is set; false when a plane would pass 1 GiB or memory runs out.
bool VJpegMakePlanes(const VJpegFrame &frame, bool filled, uint8_t fill, VJpegPlanes *planes);

// VJpegPlanesToRgba converts |planes| of a |width| x |height| frame to RGBA in |out|, choosing the row
// converter or the table converter by the layout; false when memory runs out.
bool VJpegPlanesToRgba(const VJpegPlanes &planes, int width, int height, VBuffer *out);
