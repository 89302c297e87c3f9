// The VP8 key-frame decoder's entry and everything that reads the bitstream: the frame header, the partitions,
// the macroblock modes and the coefficient tokens, and the one-pass macroblock loop that drives prediction and
// the inverse transforms (VVp8Reconstruct.cpp) before the loop filter and the conversion to RGBA.
#include "velora/VClasses/Image/VVp8Decode.h"

#include <cstring>

#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VVp8Internal.h"
#include "velora/VClasses/Image/VVp8Tables.h"

namespace {

// The frame tag and key-frame start take 10 bytes; the first partition follows them.
constexpr int kFirstPartitionOffset = 10;
constexpr int kMaxTokenPartitions = 8;
// Every macroblock codes its luma mode in the first partition, which takes more than 0.8 bits whatever the
// mode (the first branch of the key-frame mode tree has probability 145/256), so a byte of the first
// partition holds fewer than ten macroblocks. A frame announcing more than this many per byte is refused
// before its planes are allocated.
constexpr int64_t kMaxMacroblocksPerByte = 16;
// Four block types (luma after Y2, Y2, chroma, luma with DC) of the token probabilities.
constexpr int kBlockTypeLumaAfterY2 = 0;
constexpr int kBlockTypeY2 = 1;
constexpr int kBlockTypeChroma = 2;
constexpr int kBlockTypeLumaWithDc = 3;

// Per macroblock column: the non-zero flags of the blocks along the macroblock's bottom edge (4 Y, 2 U, 2 V,
// then Y2) and the sub-block modes of its bottom row. The left edge of the current row keeps the same shape.
struct EdgeContext {
    uint8_t nonZero[9];
    uint8_t modes[4];
};
constexpr int kFlagU = 4;
constexpr int kFlagV = 6;
constexpr int kFlagY2 = 8;

struct Dequant {
    int yDc, yAc, y2Dc, y2Ac, uvDc, uvAc;
};

struct FrameHeader {
    bool segmentation = false;
    bool updateMap = false;
    bool absoluteSegments = false;
    int segmentQuantizers[4] = {0, 0, 0, 0};
    uint8_t segmentProbabilities[3] = {255, 255, 255};
    int partitionCount = 1;
    int baseQuantizer = 0;
    int quantizerDeltas[5] = {0, 0, 0, 0, 0}; // Y DC, Y2 DC, Y2 AC, UV DC, UV AC
    bool skipFlags = false;
    int skipProbability = 0;
};

struct Decoder {
    FrameHeader header;
    VVp8FilterSettings filter;
    uint8_t coeffProbs[4][8][3][11];
    Dequant dequant[4];
    VVp8BoolReader first;
    VVp8BoolReader tokens[kMaxTokenPartitions];
    VVp8Planes *planes = nullptr;
    EdgeContext *above = nullptr;
    EdgeContext left;
    uint8_t *info = nullptr;
};

struct MacroblockModes {
    int segment;
    bool skip;
    int yMode;
    int uvMode;
    uint8_t subModes[16];
};

int ClampIndex(int index) {
    return index < 0 ? 0 : index > 127 ? 127 : index;
}

// ---- Frame header ------------------------------------------------------------------------------------------

void ReadSegmentation(VVp8BoolReader *r, FrameHeader *h, VVp8FilterSettings *f) {
    h->segmentation = r->ReadBit(128);
    f->segmentation = h->segmentation;
    if (!h->segmentation)
        return;
    h->updateMap = r->ReadBit(128);
    const bool updateData = r->ReadBit(128);
    if (updateData) {
        h->absoluteSegments = r->ReadBit(128);
        f->absoluteSegments = h->absoluteSegments;
        for (int &quantizer : h->segmentQuantizers)
            quantizer = r->ReadOptionalSigned(7);
        for (int &level : f->segmentLevels)
            level = r->ReadOptionalSigned(6);
    }
    if (h->updateMap)
        for (uint8_t &probability : h->segmentProbabilities)
            probability = r->ReadBit(128) ? uint8_t(r->ReadLiteral(8)) : 255;
}

void ReadFilterDeltas(VVp8BoolReader *r, VVp8FilterSettings *f) {
    f->deltas = r->ReadBit(128);
    if (!f->deltas || !r->ReadBit(128))
        return;
    // Four reference-frame deltas, then four mode deltas; a key frame uses only the intra reference delta
    // and the B_PRED mode delta (the first of each).
    for (int i = 0; i < 8; ++i) {
        const int delta = r->ReadOptionalSigned(6);
        if (i == 0)
            f->intraDelta = delta;
        else if (i == 4)
            f->bPredDelta = delta;
    }
}

// ReadFrameHeader reads the key-frame header from the first partition; false for a colour space of 1.
bool ReadFrameHeader(Decoder *d) {
    VVp8BoolReader *r = &d->first;
    FrameHeader *h = &d->header;
    VVp8FilterSettings *f = &d->filter;
    if (r->ReadBit(128))
        return false; // colour space 1 is reserved
    r->ReadBit(128);  // clamping type: every step clamps to 0..255 anyway
    ReadSegmentation(r, h, f);
    f->simple = r->ReadBit(128);
    f->level = int(r->ReadLiteral(6));
    f->sharpness = int(r->ReadLiteral(3));
    ReadFilterDeltas(r, f);
    h->partitionCount = 1 << r->ReadLiteral(2);
    h->baseQuantizer = int(r->ReadLiteral(7));
    for (int &delta : h->quantizerDeltas)
        delta = r->ReadOptionalSigned(4);
    r->ReadBit(128); // refresh entropy probabilities: meaningless for a single frame
    std::memcpy(d->coeffProbs, kVp8DefaultCoeffProbs, sizeof(d->coeffProbs));
    uint8_t *probability = &d->coeffProbs[0][0][0][0];
    const uint8_t *update = &kVp8CoeffUpdateProbs[0][0][0][0];
    for (size_t i = 0; i < sizeof(d->coeffProbs); ++i)
        if (r->ReadBit(update[i]))
            probability[i] = uint8_t(r->ReadLiteral(8));
    h->skipFlags = r->ReadBit(128);
    if (h->skipFlags)
        h->skipProbability = int(r->ReadLiteral(8));
    return true;
}

void ComputeDequant(Decoder *d) {
    const FrameHeader &h = d->header;
    const int *delta = h.quantizerDeltas;
    for (int segment = 0; segment < 4; ++segment) {
        int q = h.baseQuantizer;
        if (h.segmentation)
            q = h.absoluteSegments ? h.segmentQuantizers[segment] : q + h.segmentQuantizers[segment];
        Dequant &dq = d->dequant[segment];
        dq.yDc = kVp8DcQLookup[ClampIndex(q + delta[0])];
        dq.yAc = kVp8AcQLookup[ClampIndex(q)];
        dq.y2Dc = 2 * kVp8DcQLookup[ClampIndex(q + delta[1])];
        dq.y2Ac = kVp8AcQLookup[ClampIndex(q + delta[2])] * 155 / 100;
        if (dq.y2Ac < 8)
            dq.y2Ac = 8;
        dq.uvDc = kVp8DcQLookup[ClampIndex(q + delta[3])];
        if (dq.uvDc > 132)
            dq.uvDc = 132;
        dq.uvAc = kVp8AcQLookup[ClampIndex(q + delta[4])];
    }
}

// SetUpPartitions reads the partition-size table that follows the first partition and starts one reader
// per token partition; false when the table or a partition does not fit in the data.
bool SetUpPartitions(Decoder *d, const uint8_t *bytes, int length, int64_t firstEnd) {
    const int count = d->header.partitionCount;
    int64_t offset = firstEnd + 3 * int64_t(count - 1);
    if (offset > length)
        return false;
    const uint8_t *sizes = bytes + firstEnd;
    for (int i = 0; i < count; ++i) {
        int64_t size = length - offset; // the last partition takes every remaining byte
        if (i < count - 1)
            size = sizes[3 * i] | (sizes[3 * i + 1] << 8) | (sizes[3 * i + 2] << 16);
        if (offset + size > length)
            return false;
        d->tokens[i].Init(bytes + offset, int(size));
        offset += size;
    }
    return true;
}

// ---- Macroblock header -------------------------------------------------------------------------------------

// The sub-block mode every sub-block context takes after a whole-block luma mode (DC, V, H, TM).
constexpr uint8_t kImpliedSubMode[4] = {0 /*B_DC_PRED*/, 2 /*B_VE_PRED*/, 3 /*B_HE_PRED*/, 1 /*B_TM_PRED*/};

void ReadModes(Decoder *d, EdgeContext *above, MacroblockModes *m) {
    VVp8BoolReader *r = &d->first;
    const FrameHeader &h = d->header;
    m->segment = h.segmentation && h.updateMap ? r->ReadTree(kVp8SegmentTree, h.segmentProbabilities) : 0;
    m->skip = h.skipFlags ? r->ReadBit(h.skipProbability) != 0 : false;
    m->yMode = r->ReadTree(kVp8KfYModeTree, kVp8KfYModeProb);
    if (m->yMode == kVp8ModeBPred) {
        for (int i = 0; i < 16; ++i) {
            const int aboveMode = i < 4 ? above->modes[i] : m->subModes[i - 4];
            const int leftMode = (i & 3) == 0 ? d->left.modes[i >> 2] : m->subModes[i - 1];
            m->subModes[i] = uint8_t(r->ReadTree(kVp8BModeTree, kVp8KfBModeProb[aboveMode][leftMode]));
        }
        for (int i = 0; i < 4; ++i) {
            above->modes[i] = m->subModes[12 + i];
            d->left.modes[i] = m->subModes[4 * i + 3];
        }
    } else {
        std::memset(above->modes, kImpliedSubMode[m->yMode], 4);
        std::memset(d->left.modes, kImpliedSubMode[m->yMode], 4);
    }
    m->uvMode = r->ReadTree(kVp8UvModeTree, kVp8KfUvModeProb);
}

// ---- Reconstruction ----------------------------------------------------------------------------------------

// AddCoefficients adds the inverse transform of |coefficients| to the 4 x 4 samples at |pixels|: the full
// transform when an AC value is non-zero, else (DC + 4) >> 3 everywhere, which is what the transform gives.
void AddCoefficients(const int16_t *coefficients, uint8_t *pixels, int stride) {
    bool ac = false;
    for (int i = 1; i < 16 && !ac; ++i)
        ac = coefficients[i] != 0;
    if (ac) {
        VVp8AddInverseDct(coefficients, pixels, stride);
        return;
    }
    if (coefficients[0] == 0)
        return;
    int16_t residue[16];
    const int16_t dc = int16_t((coefficients[0] + 4) >> 3);
    for (int16_t &value : residue)
        value = dc;
    VVp8AddResidue(residue, pixels, stride);
}

void CopyBlock(const uint8_t *source, int size, uint8_t *target, int stride) {
    for (int row = 0; row < size; ++row)
        std::memcpy(target + row * stride, source + row * size, size_t(size));
}

// PredictSubblockInto predicts sub-block |i| of a B_PRED macroblock straight into the plane.
void PredictSubblockInto(Decoder *d, int mbX, int mbY, int i, int mode, uint8_t *target) {
    uint8_t prediction[16];
    const VVp8Planes &p = *d->planes;
    VVp8PredictSubblock(p.y.Data(), p.yStride, mbX, mbY, p.mbColumns, i & 3, i >> 2, mode, prediction);
    CopyBlock(prediction, 4, target, p.yStride);
}

// DecodeLumaWithY2 decodes the Y2 block and the 16 luma blocks of a whole-block macroblock and adds them
// to the prediction already in the plane; true when any block had coefficients.
bool DecodeLumaWithY2(Decoder *d, VVp8BoolReader *r, EdgeContext *above, const Dequant &q, uint8_t *luma) {
    int16_t y2[16], dc[16], coefficients[16];
    const int stride = d->planes->yStride;
    const int y2Context = above->nonZero[kFlagY2] + d->left.nonZero[kFlagY2];
    const bool y2NonZero = VVp8DecodeCoefficients(r, d->coeffProbs[kBlockTypeY2], 0, y2Context, q.y2Dc, q.y2Ac, y2);
    above->nonZero[kFlagY2] = d->left.nonZero[kFlagY2] = y2NonZero;
    if (y2NonZero)
        VVp8InverseWht(y2, dc);
    else
        std::memset(dc, 0, sizeof(dc));
    bool any = y2NonZero;
    for (int i = 0; i < 16; ++i) {
        const int column = i & 3, row = i >> 2;
        const int context = above->nonZero[column] + d->left.nonZero[row];
        const bool nonZero = VVp8DecodeCoefficients(r, d->coeffProbs[kBlockTypeLumaAfterY2], 1, context, q.yDc,
                                                    q.yAc, coefficients);
        above->nonZero[column] = d->left.nonZero[row] = nonZero;
        any |= nonZero;
        coefficients[0] = dc[i];
        AddCoefficients(coefficients, luma + row * 4 * stride + column * 4, stride);
    }
    return any;
}

// DecodeSubblocks predicts, decodes and reconstructs the 16 sub-blocks of a B_PRED macroblock in raster
// order, each from the pixels its predecessors produced; a skipped macroblock reads no tokens.
bool DecodeSubblocks(Decoder *d, VVp8BoolReader *r, EdgeContext *above, const Dequant *q, int mbX, int mbY,
                     const MacroblockModes &m, uint8_t *luma) {
    int16_t coefficients[16];
    const int stride = d->planes->yStride;
    bool any = false;
    for (int i = 0; i < 16; ++i) {
        const int column = i & 3, row = i >> 2;
        uint8_t *target = luma + row * 4 * stride + column * 4;
        PredictSubblockInto(d, mbX, mbY, i, m.subModes[i], target);
        if (q == nullptr)
            continue;
        const int context = above->nonZero[column] + d->left.nonZero[row];
        const bool nonZero = VVp8DecodeCoefficients(r, d->coeffProbs[kBlockTypeLumaWithDc], 0, context, q->yDc,
                                                    q->yAc, coefficients);
        above->nonZero[column] = d->left.nonZero[row] = nonZero;
        any |= nonZero;
        if (nonZero)
            AddCoefficients(coefficients, target, stride);
    }
    return any;
}

bool DecodeChroma(Decoder *d, VVp8BoolReader *r, EdgeContext *above, const Dequant &q, uint8_t *u, uint8_t *v) {
    int16_t coefficients[16];
    const int stride = d->planes->uvStride;
    bool any = false;
    for (int plane = 0; plane < 2; ++plane) {
        const int flags = plane == 0 ? kFlagU : kFlagV;
        uint8_t *origin = plane == 0 ? u : v;
        for (int i = 0; i < 4; ++i) {
            const int column = i & 1, row = i >> 1;
            const int context = above->nonZero[flags + column] + d->left.nonZero[flags + row];
            const bool nonZero = VVp8DecodeCoefficients(r, d->coeffProbs[kBlockTypeChroma], 0, context, q.uvDc,
                                                        q.uvAc, coefficients);
            above->nonZero[flags + column] = d->left.nonZero[flags + row] = nonZero;
            any |= nonZero;
            if (nonZero)
                AddCoefficients(coefficients, origin + row * 4 * stride + column * 4, stride);
        }
    }
    return any;
}

void ClearSkippedFlags(Decoder *d, EdgeContext *above, bool bPred) {
    // A skipped B_PRED macroblock has no Y2 block, so it leaves the Y2 context of its neighbours alone.
    const size_t count = bPred ? kFlagY2 : kFlagY2 + 1;
    std::memset(above->nonZero, 0, count);
    std::memset(d->left.nonZero, 0, count);
}

// DecodeMacroblock parses one macroblock's header, predicts it, decodes its residual and stores its info
// byte for the loop filter.
void DecodeMacroblock(Decoder *d, int mbX, int mbY, VVp8BoolReader *tokens) {
    VVp8Planes &p = *d->planes;
    EdgeContext *above = &d->above[mbX];
    MacroblockModes m;
    ReadModes(d, above, &m);
    uint8_t *luma = p.y.Data() + mbY * 16 * p.yStride + mbX * 16;
    uint8_t *u = p.u.Data() + mbY * 8 * p.uvStride + mbX * 8;
    uint8_t *v = p.v.Data() + mbY * 8 * p.uvStride + mbX * 8;
    uint8_t prediction[256];
    const bool bPred = m.yMode == kVp8ModeBPred;
    if (!bPred) {
        VVp8PredictBlock(p.y.Data(), p.yStride, mbX * 16, mbY * 16, 16, m.yMode, prediction);
        CopyBlock(prediction, 16, luma, p.yStride);
    }
    VVp8PredictBlock(p.u.Data(), p.uvStride, mbX * 8, mbY * 8, 8, m.uvMode, prediction);
    CopyBlock(prediction, 8, u, p.uvStride);
    VVp8PredictBlock(p.v.Data(), p.uvStride, mbX * 8, mbY * 8, 8, m.uvMode, prediction);
    CopyBlock(prediction, 8, v, p.uvStride);
    bool nonZero = false;
    if (m.skip) {
        ClearSkippedFlags(d, above, bPred);
        if (bPred)
            DecodeSubblocks(d, tokens, above, nullptr, mbX, mbY, m, luma);
    } else {
        const Dequant &q = d->dequant[m.segment];
        nonZero = bPred ? DecodeSubblocks(d, tokens, above, &q, mbX, mbY, m, luma)
                        : DecodeLumaWithY2(d, tokens, above, q, luma);
        nonZero |= DecodeChroma(d, tokens, above, q, u, v);
    }
    uint8_t info = uint8_t(m.segment | (m.yMode << kVp8InfoModeShift));
    if (bPred || nonZero)
        info |= kVp8InfoInnerEdges;
    d->info[mbY * p.mbColumns + mbX] = info;
}

// AllocatePlanes makes the planes and the per-column state for a |width| x |height| frame; false above the
// pixel limit or when memory runs out.
bool AllocatePlanes(int width, int height, VVp8Planes *planes, VBuffer *above, VBuffer *info) {
    if (int64_t(width) * height > VImagePixelLimit(kVImageMaxPixels))
        return false;
    planes->width = width;
    planes->height = height;
    planes->mbColumns = (width + 15) / 16;
    planes->mbRows = (height + 15) / 16;
    planes->yStride = planes->mbColumns * 16;
    planes->uvStride = planes->mbColumns * 8;
    const int64_t ySize = int64_t(planes->yStride) * planes->mbRows * 16;
    const int64_t uvSize = int64_t(planes->uvStride) * planes->mbRows * 8;
    const int64_t aboveSize = int64_t(planes->mbColumns) * int64_t(sizeof(EdgeContext));
    const int64_t infoSize = int64_t(planes->mbColumns) * planes->mbRows;
    if (ySize > kVImageMaxOutputBytes)
        return false;
    planes->y = VBuffer(int(ySize), false);
    planes->u = VBuffer(int(uvSize), false);
    planes->v = VBuffer(int(uvSize), false);
    *above = VBuffer(int(aboveSize), true);
    *info = VBuffer(int(infoSize), false);
    return planes->y.GetSize() == ySize && planes->u.GetSize() == uvSize && planes->v.GetSize() == uvSize &&
           above->GetSize() == aboveSize && info->GetSize() == infoSize;
}

// The extra-bit probabilities of the token categories, most significant bit first.
const uint8_t *const kExtraProbabilities[6] = {kVp8Pcat1, kVp8Pcat2, kVp8Pcat3, kVp8Pcat4, kVp8Pcat5, kVp8Pcat6};
const uint8_t kExtraBitCounts[6] = {sizeof(kVp8Pcat1), sizeof(kVp8Pcat2), sizeof(kVp8Pcat3),
                                    sizeof(kVp8Pcat4), sizeof(kVp8Pcat5), sizeof(kVp8Pcat6)};

int ReadExtraBits(VVp8BoolReader *reader, int category) {
    const uint8_t *probabilities = kExtraProbabilities[category];
    int bits = 0;
    for (int i = 0; i < kExtraBitCounts[category]; ++i)
        bits = (bits << 1) | reader->ReadBit(probabilities[i]);
    return bits;
}

} // namespace

bool VVp8DecodePlanes(const uint8_t *bytes, int length, VVp8Planes *planes) {
    if (bytes == nullptr || length < 11)
        return false;
    const uint32_t tag = bytes[0] | (bytes[1] << 8) | (uint32_t(bytes[2]) << 16);
    if ((tag & 1) != 0)
        return false; // an inter frame
    const int64_t firstSize = tag >> 5;
    if (firstSize == 0 || firstSize + kFirstPartitionOffset > length)
        return false;
    if (bytes[3] != 0x9D || bytes[4] != 0x01 || bytes[5] != 0x2A)
        return false;
    // The top two bits of each dimension ask for upscaling, which is not done.
    const int width = (bytes[6] | (bytes[7] << 8)) & 0x3FFF;
    const int height = (bytes[8] | (bytes[9] << 8)) & 0x3FFF;
    if (width == 0 || height == 0)
        return false;
    Decoder d;
    d.first.Init(bytes + kFirstPartitionOffset, int(firstSize));
    if (!ReadFrameHeader(&d))
        return false;
    if (!SetUpPartitions(&d, bytes, length, kFirstPartitionOffset + firstSize))
        return false;
    ComputeDequant(&d);
    const int64_t macroblocks = int64_t{(width + 15) / 16} * ((height + 15) / 16);
    if (macroblocks > kMaxMacroblocksPerByte * firstSize)
        return false;
    VBuffer above, info;
    if (!AllocatePlanes(width, height, planes, &above, &info))
        return false;
    d.planes = planes;
    d.above = reinterpret_cast<EdgeContext *>(above.Data());
    d.info = info.Data();
    for (int mbY = 0; mbY < planes->mbRows; ++mbY) {
        std::memset(&d.left, 0, sizeof(d.left));
        VVp8BoolReader *tokens = &d.tokens[mbY % d.header.partitionCount];
        for (int mbX = 0; mbX < planes->mbColumns; ++mbX)
            DecodeMacroblock(&d, mbX, mbY, tokens);
        // A first partition that ended before the frame's macroblocks did refuses the frame, rather than
        // decoding the rest of it from zeros. (Token partitions may end early: their rows then decode as if
        // the data were zeros, at a cost each macroblock bounds.)
        if (d.first.Exhausted())
            return false;
    }
    VVp8LoopFilterFrame(planes, d.info, d.filter);
    return true;
}

bool VVp8DecodeCoefficients(VVp8BoolReader *reader, const VVp8CoeffProbs &probabilities, int first, int context,
                            int dcFactor, int acFactor, int16_t *out) {
    std::memset(out, 0, 16 * sizeof(int16_t));
    int n = first;
    const uint8_t *p = probabilities[kVp8CoeffBands[n]][context];
    while (n < 16) {
        if (!reader->ReadBit(p[0]))
            return n > first; // end of block
        while (!reader->ReadBit(p[1])) { // DCT_0: no end of block may follow it
            if (++n == 16)
                return true;
            p = probabilities[kVp8CoeffBands[n]][0];
        }
        int value;
        int nextContext = 2;
        if (!reader->ReadBit(p[2])) {
            value = 1;
            nextContext = 1;
        } else if (!reader->ReadBit(p[3])) {
            if (!reader->ReadBit(p[4]))
                value = 2;
            else
                value = 3 + reader->ReadBit(p[5]);
        } else {
            int category; // 0 to 5 for the RFC's dct_cat1 to dct_cat6
            if (!reader->ReadBit(p[6]))
                category = reader->ReadBit(p[7]);
            else if (!reader->ReadBit(p[8]))
                category = 2 + reader->ReadBit(p[9]);
            else
                category = 4 + reader->ReadBit(p[10]);
            value = kVp8CategoryBase[category] + ReadExtraBits(reader, category);
        }
        if (reader->ReadBit(128))
            value = -value;
        out[kVp8Zigzag[n]] = int16_t(value * (n > 0 ? acFactor : dcFactor));
        if (++n < 16)
            p = probabilities[kVp8CoeffBands[n]][nextContext];
    }
    return true;
}

bool VVp8Decode(const uint8_t *bytes, int length, VBuffer *pixels, int32_t *width, int32_t *height) {
    VVp8Planes planes;
    if (!VVp8DecodePlanes(bytes, length, &planes))
        return false;
    const int64_t size = int64_t(planes.width) * planes.height * 4;
    if (size > kVImageMaxOutputBytes)
        return false;
    *pixels = VBuffer(int(size), false);
    if (pixels->GetSize() != size)
        return false;
    uint8_t *out = pixels->Data();
    for (int y = 0; y < planes.height; ++y) {
        const int uvRow = (y >> 1) * planes.uvStride;
        VVp8ConvertRow(planes.y.Data() + y * planes.yStride, planes.u.Data() + uvRow, planes.v.Data() + uvRow,
                       planes.width, out + int64_t(y) * planes.width * 4);
    }
    *width = planes.width;
    *height = planes.height;
    return true;
}
