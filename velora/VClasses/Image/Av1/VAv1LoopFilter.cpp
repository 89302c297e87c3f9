// The loop filter process: deblocking of CurrFrame in place, all vertical edges of a plane before its
// horizontal ones. Every block of an intra frame is intra, so an edge is filtered wherever it is a transform
// edge (the standard's block-edge and skip conditions add nothing then).
#include <cstddef>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1LoopFilterKernel.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

int Clip3(int low, int high, int value) {
    return value < low ? low : (value > high ? high : value);
}

// The adaptive filter strength selection process for the block at 4x4 position (row, col): the frame level
// of filter |i| (0 luma vertical, 1 luma horizontal, 2 U, 3 V) with the block's delta, the segment feature
// and the intra reference delta.
int FilterLevel(const VAv1Decoder &d, int row, int col, int i) {
    const int64_t at = int64_t{row} * d.blockArrayWidth + col;
    const int deltaLF = d.DeltaLFs[at * 4 + (d.delta_lf_multi ? i : 0)];
    int level = Clip3(0, MAX_LOOP_FILTER, deltaLF + d.loop_filter_level[i]);
    const int segment = d.SegmentIds[at];
    const int feature = SEG_LVL_ALT_LF_Y_V + i;
    if (d.segmentation_enabled && d.FeatureEnabled[segment][feature])
        level = Clip3(0, MAX_LOOP_FILTER, level + d.FeatureData[segment][feature]);
    if (d.loop_filter_delta_enabled) {
        const int nShift = level >> 5;
        level = Clip3(0, MAX_LOOP_FILTER, level + (d.loop_filter_ref_deltas[INTRA_FRAME] * (1 << nShift)));
    }
    return level;
}

int Min(int a, int b) {
    return a < b ? a : b;
}

} // namespace

void VAv1Decoder::LoopFilter() {
    if (CodedLossless || allow_intrabc || (loop_filter_level[0] == 0 && loop_filter_level[1] == 0))
        return;
    // Both luma passes run whatever their frame level: a block delta, a segment feature or the intra
    // reference delta can still give an edge a level above 0. A chroma plane with frame level 0 is left
    // alone.
    for (int plane = 0; plane < seq.NumPlanes; ++plane) {
        if (plane > 0 && loop_filter_level[plane + 1] == 0)
            continue;
        const int rowStep = plane == 0 ? 1 : 1 << seq.subsampling_y;
        const int colStep = plane == 0 ? 1 : 1 << seq.subsampling_x;
        for (int pass = 0; pass < 2; ++pass)
            for (int row = 0; row < MiRows; row += rowStep)
                for (int col = 0; col < MiCols; col += colStep)
                    EdgeLoopFilter(plane, pass, row, col);
    }
}

void VAv1Decoder::EdgeLoopFilter(int plane, int pass, int row, int col) {
    const int subX = plane > 0 ? seq.subsampling_x : 0;
    const int subY = plane > 0 ? seq.subsampling_y : 0;
    const int x = col * MI_SIZE;
    const int y = row * MI_SIZE;
    if (x >= FrameWidth || y >= FrameHeight || (pass == 0 && x == 0) || (pass == 1 && y == 0))
        return;
    row |= subY;
    col |= subX;
    const int planeSize = Subsampled_Size[MiSizes[int64_t{row} * blockArrayWidth + col]][subX][subY];
    if (planeSize == BLOCK_INVALID)
        return;
    const int xP = x >> subX;
    const int yP = y >> subY;
    const uint8_t *txSizes = LoopfilterTxSizes[plane];
    const int txSz = txSizes[int64_t{row >> subY} * blockArrayWidth + (col >> subX)];
    const int prevRow = pass == 1 ? row - (1 << subY) : row;
    const int prevCol = pass == 0 ? col - (1 << subX) : col;
    const int prevTxSz = txSizes[int64_t{prevRow >> subY} * blockArrayWidth + (prevCol >> subX)];
    int baseSize;
    if (pass == 0) {
        if (xP % Tx_Width[txSz] != 0)
            return;
        baseSize = Min(Tx_Width[prevTxSz], Tx_Width[txSz]);
    } else {
        if (yP % Tx_Height[txSz] != 0)
            return;
        baseSize = Min(Tx_Height[prevTxSz], Tx_Height[txSz]);
    }
    const int filterSize = Min(plane == 0 ? 16 : 8, baseSize);
    const int i = plane == 0 ? pass : plane + 1;
    int level = FilterLevel(*this, row, col, i);
    if (level == 0)
        level = FilterLevel(*this, prevRow, prevCol, i);
    if (level == 0)
        return;
    const int shift = loop_filter_sharpness > 4 ? 2 : (loop_filter_sharpness > 0 ? 1 : 0);
    const int limit = loop_filter_sharpness > 0 ? Clip3(1, 9 - loop_filter_sharpness, level >> shift)
                                                : (level >> shift > 1 ? level >> shift : 1);
    const int blimit = 2 * (level + 2) + limit;
    const int thresh = level >> 4;
    const int dx = pass == 0 ? 1 : 0;
    const int dy = 1 - dx;
    for (int k = 0; k < MI_SIZE; ++k)
        FilterSamples(xP + dy * k, yP + dx * k, plane, limit, blimit, thresh, dx, dy, filterSize);
}

void VAv1Decoder::FilterSamples(int x, int y, int plane, int limit, int blimit, int thresh, int dx, int dy,
                                int filterSize) {
    uint16_t *at = CurrFrame[plane] + int64_t{y} * planeStride[plane] + x;
    VAv1FilterEdgeLine(at, dx + dy * ptrdiff_t{planeStride[plane]}, seq.BitDepth, plane == 0, limit, blimit,
                       thresh, filterSize);
}
