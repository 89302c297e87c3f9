// The CDEF process: the constrained directional enhancement filter, from the deblocked CurrFrame into
// CdefFrame in 8x8 luma blocks (with their chroma), each filtered along the direction its luma shows.
#include <cstddef>
#include <cstring>

#include "velora/VClasses/Image/Av1/VAv1CdefKernel.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoder.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

int Min(int a, int b) {
    return a < b ? a : b;
}

int Max(int a, int b) {
    return a > b ? a : b;
}

// Copies the whole of every plane of CurrFrame into CdefFrame.
void CopyFrame(VAv1Decoder *d) {
    // One byte count serves both buffers, so CdefFrame must have the same stride and row count as
    // CurrFrame in each plane.
    for (int plane = 0; plane < d->seq.NumPlanes; ++plane)
        std::memcpy(d->CdefFrame[plane], d->CurrFrame[plane],
                    static_cast<size_t>(d->planeStride[plane]) * d->planeRows[plane] * sizeof(uint16_t));
}

} // namespace

// Blocks are read from CurrFrame and written to CdefFrame only, so a block's taps see unfiltered
// neighbours and the order of the blocks does not affect the result.
void VAv1Decoder::Cdef() {
    if (CdefFrame[0] == nullptr)
        return;
    if (CodedLossless || allow_intrabc || !seq.enable_cdef) {
        // Upscaling and restoration read CdefFrame; without them the picture stays in CurrFrame.
        if (UsesLr || use_superres)
            CopyFrame(this);
        else
            ReleaseCdefFrame();
        return;
    }
    // Every 8x8 block starts as a copy (the standard copies block by block; copying whole planes gives the
    // same picture), and the filtered ones are then overwritten.
    CopyFrame(this);
    // The coded strengths are on an 8-bit scale. At 10 bits the shift is 2, so a strength of 4
    // becomes 16.
    const int coeffShift = seq.BitDepth - 8;
    for (int r = 0; r < MiRows; r += 2) {
        for (int c = 0; c < MiCols; c += 2) {
            // The index is stored at the top left 4x4 unit of each 64x64 luma area: r = 22, c = 38
            // reads the entry at row 16, column 32.
            const int idx = cdef_idx[int64_t{r & ~15} * blockArrayWidth + (c & ~15)];
            // 255 marks an area without filtering, and it must be caught before idx is used on the
            // strength arrays.
            if (idx == 255)
                continue;
            const uint8_t *skips = Skips + int64_t{r} * blockArrayWidth + c;
            // The block is left as copied only if all four of its 4x4 units are skipped. Row r + 1
            // and column c + 1 are read unchecked, so the array must cover them.
            if (skips[0] && skips[1] && skips[blockArrayWidth] && skips[blockArrayWidth + 1])
                continue;
            int yDir = 0;
            int var = 0;
            CdefDirection(r, c, &yDir, &var);
            int priStr = cdef_y_pri_strength[idx] << coeffShift;
            int secStr = cdef_y_sec_strength[idx] << coeffShift;
            // This tests the coded strength, before the variance scales it. A strength that
            // scaling brings down to 0 therefore still leaves the secondary taps turned by yDir.
            int dir = priStr == 0 ? 0 : yDir;
            // Luma primary strength grows with how clearly the block is directional, from 4/16 up
            // to 16/16 of the coded value. With var = 6400, 6400 >> 6 is 100 and its log is 6, so
            // a strength of 8 becomes (8 * 10 + 8) >> 4 = 5. The test for zero keeps the logarithm
            // away from 0.
            const int varStr = (var >> 6) != 0 ? Min(VAv1FloorLog2(static_cast<uint32_t>(var >> 6)), 12) : 0;
            priStr = var != 0 ? (priStr * (4 + varStr) + 8) >> 4 : 0;
            CdefFilterBlock(0, r, c, priStr, secStr, CdefDamping + coeffShift, dir);
            if (seq.NumPlanes == 1)
                continue;
            // Chroma uses its strengths unscaled and reuses the luma direction, remapped because
            // subsampling one axis alone changes the angle of an edge. Its damping is one lower
            // than luma's.
            priStr = cdef_uv_pri_strength[idx] << coeffShift;
            secStr = cdef_uv_sec_strength[idx] << coeffShift;
            dir = priStr == 0 ? 0 : Cdef_Uv_Dir[seq.subsampling_x][seq.subsampling_y][yDir];
            CdefFilterBlock(1, r, c, priStr, secStr, CdefDamping + coeffShift - 1, dir);
            CdefFilterBlock(2, r, c, priStr, secStr, CdefDamping + coeffShift - 1, dir);
        }
    }
}

// Sums the samples along the parallel lines of eight directions. Squared line sums are largest
// where the lines follow an edge, so the highest cost gives the direction, and its lead over the
// perpendicular one gives the variance.
void VAv1Decoder::CdefDirection(int row, int col, int *direction, int *variance) const {
    // A flat block's costs pass 2^31: partial sums reach 1024, squared and weighted by 840, eight times.
    int64_t cost[8] = {};
    int64_t partial[8][15] = {};
    const int64_t stride = planeStride[0];
    const uint16_t *block = CurrFrame[0] + int64_t{row} * MI_SIZE * stride + col * MI_SIZE;
    const int shift = seq.BitDepth - 8;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            // Samples are brought to 8 bits and centred on zero, which gives every bit depth the
            // same cost scale: 600 at 10 bits becomes 150 - 128 = 22.
            const int x = (block[i * stride + j] >> shift) - 128;
            // Each sample joins one line per direction. For i = 2, j = 5 the line numbers are 7,
            // 4, 2, 3, 4, 7, 5 and 6 for directions 0 to 7.
            partial[0][i + j] += x;
            partial[1][i + j / 2] += x;
            partial[2][i] += x;
            partial[3][3 + i - j / 2] += x;
            partial[4][7 + i - j] += x;
            partial[5][3 - i / 2 + j] += x;
            partial[6][j] += x;
            partial[7][i / 2 + j] += x;
        }
    }
    for (int i = 0; i < 8; ++i) {
        cost[2] += partial[2][i] * partial[2][i];
        cost[6] += partial[6][i] * partial[6][i];
    }
    cost[2] *= Div_Table[8];
    cost[6] *= Div_Table[8];
    // Diagonals i and 14 - i both hold i + 1 samples and share a weight, chosen by length so that
    // short lines compare fairly with full ones. The main diagonal, 7, holds eight and is added
    // once below.
    for (int i = 0; i < 7; ++i) {
        cost[0] +=
            (partial[0][i] * partial[0][i] + partial[0][14 - i] * partial[0][14 - i]) * Div_Table[i + 1];
        cost[4] +=
            (partial[4][i] * partial[4][i] + partial[4][14 - i] * partial[4][14 - i]) * Div_Table[i + 1];
    }
    cost[0] += partial[0][7] * partial[0][7] * Div_Table[8];
    cost[4] += partial[4][7] * partial[4][7] * Div_Table[8];
    // The odd directions have eleven lines: 3 to 7 hold eight samples, while 0 to 2 and their
    // mirrors 10 to 8 hold 2, 4 and 6. The multiplication scales the whole running cost, so it
    // must come before the short lines are added.
    for (int i = 1; i < 8; i += 2) {
        for (int j = 0; j < 4 + 1; ++j)
            cost[i] += partial[i][3 + j] * partial[i][3 + j];
        cost[i] *= Div_Table[8];
        for (int j = 0; j < 4 - 1; ++j)
            cost[i] += (partial[i][j] * partial[i][j] + partial[i][10 - j] * partial[i][10 - j]) *
                       Div_Table[2 * j + 2];
    }
    int64_t bestCost = 0;
    int yDir = 0;
    for (int i = 0; i < 8; ++i) {
        // The strict comparison gives ties to the lowest direction. If every centred sample is 0,
        // no cost beats 0, and direction and variance both come out as 0.
        if (cost[i] > bestCost) {
            bestCost = cost[i];
            yDir = i;
        }
    }
    *direction = yDir;
    *variance = static_cast<int>((bestCost - cost[(yDir + 4) & 7]) >> 10);
}

void VAv1Decoder::CdefFilterBlock(int plane, int row, int col, int priStr, int secStr, int damping, int dir) {
    const int subX = plane > 0 ? seq.subsampling_x : 0;
    const int subY = plane > 0 ? seq.subsampling_y : 0;
    const int x0 = (col * MI_SIZE) >> subX;
    const int y0 = (row * MI_SIZE) >> subY;
    const int w = 8 >> subX;
    const int h = 8 >> subY;
    const ptrdiff_t stride = planeStride[plane];
    VAv1CdefBlock block;
    VAv1CdefSetUp(&block, priStr, secStr, damping, dir, seq.BitDepth, stride);
    const uint16_t *source = CurrFrame[plane] + y0 * stride + x0;
    uint16_t *target = CdefFrame[plane] + y0 * stride + x0;
    // Taps reach two samples from the block. Inside the frame's 4x4 grid every tap is used
    // (is_inside_filter_region), so such a block needs no check per tap.
    if (x0 >= 2 && y0 >= 2 && (((y0 + h + 1) << subY) >> 2) < MiRows &&
        (((x0 + w + 1) << subX) >> 2) < MiCols) {
        // The vector form always writes eight samples per row, so narrower chroma blocks must take
        // the scalar one.
        if (w == 8)
            VAv1CdefFilter8Wide(source, target, stride, h, block);
        else
            VAv1CdefFilterScalar(source, target, stride, w, h, block);
        return;
    }
    // Near the picture's edge each tap is tested on its own. One that falls outside adds nothing
    // to the sum and does not widen the clip range.
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const int sample = source[i * stride + j];
            int sum = 0;
            int max = sample;
            int min = sample;
            for (int k = 0; k < 2; ++k) {
                for (int t = 0; t < 3; ++t) {
                    // The secondary taps lie two direction steps to either side of the primary,
                    // wrapping modulo 8: dir = 0 gives 6 and 2.
                    const int tapDir = t == 0 ? dir : (t == 1 ? (dir - 2) & 7 : (dir + 2) & 7);
                    const int weight =
                        t == 0 ? Cdef_Pri_Taps[block.priTap][k] : Cdef_Sec_Taps[block.priTap][k];
                    for (int sign = -1; sign <= 1; sign += 2) {
                        const int ty = y0 + i + sign * Cdef_Directions[tapDir][k][0];
                        const int tx = x0 + j + sign * Cdef_Directions[tapDir][k][1];
                        // Positions are scaled back to luma and then to 4x4 units. With vertical
                        // subsampling, chroma row 8 is unit (8 << 1) >> 2 = 4, which is outside
                        // when MiRows is 4.
                        if (ty < 0 || tx < 0 || ((ty << subY) >> 2) >= MiRows ||
                            ((tx << subX) >> 2) >= MiCols)
                            continue;
                        const int tap = CurrFrame[plane][ty * stride + tx];
                        sum += weight * (t == 0 ? VAv1CdefConstrain(tap - sample, priStr, block.priShift)
                                                : VAv1CdefConstrain(tap - sample, secStr, block.secShift));
                        max = Max(tap, max);
                        min = Min(tap, min);
                    }
                }
            }
            // Taking 1 from a negative sum makes rounding symmetric: sums of 8 and -8 give 1 and
            // -1, while 7 and -7 both give 0.
            const int value = sample + ((8 + sum - (sum < 0 ? 1 : 0)) >> 4);
            target[i * stride + j] = static_cast<uint16_t>(value < min ? min : (value > max ? max : value));
        }
    }
}
