// The CDEF process: the constrained directional enhancement filter, from the deblocked CurrFrame into
// CdefFrame in 8x8 luma blocks (with their chroma), each filtered along the direction its luma shows.
#include <cstring>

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

// The standard's constrain function.
int Constrain(int diff, int threshold, int damping) {
    if (threshold == 0)
        return 0;
    const int dampingAdj = Max(0, damping - VAv1FloorLog2(static_cast<uint32_t>(threshold)));
    const int magnitude = diff < 0 ? -diff : diff;
    const int value = Max(0, Min(magnitude, threshold - (magnitude >> dampingAdj)));
    return diff < 0 ? -value : value;
}

// Copies the whole of every plane of CurrFrame into CdefFrame.
void CopyFrame(VAv1Decoder *d) {
    for (int plane = 0; plane < d->seq.NumPlanes; ++plane)
        std::memcpy(d->CdefFrame[plane], d->CurrFrame[plane],
                    static_cast<size_t>(d->planeStride[plane]) * d->planeRows[plane] * sizeof(uint16_t));
}

// Copies the 8x8 luma block at 4x4 position (r, c) and its chroma from CurrFrame to CdefFrame.
void CopyBlock(VAv1Decoder *d, int r, int c) {
    for (int plane = 0; plane < d->seq.NumPlanes; ++plane) {
        const int subX = plane > 0 ? d->seq.subsampling_x : 0;
        const int subY = plane > 0 ? d->seq.subsampling_y : 0;
        const int64_t stride = d->planeStride[plane];
        const int x0 = (c * MI_SIZE) >> subX;
        const int y0 = (r * MI_SIZE) >> subY;
        for (int y = y0; y < y0 + (8 >> subY); ++y)
            std::memcpy(d->CdefFrame[plane] + y * stride + x0, d->CurrFrame[plane] + y * stride + x0,
                        sizeof(uint16_t) * static_cast<size_t>(8 >> subX));
    }
}

} // namespace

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
    const int coeffShift = seq.BitDepth - 8;
    for (int r = 0; r < MiRows; r += 2) {
        for (int c = 0; c < MiCols; c += 2) {
            CopyBlock(this, r, c);
            const int idx = cdef_idx[int64_t{r & ~15} * blockArrayWidth + (c & ~15)];
            if (idx == 255)
                continue;
            const uint8_t *skips = Skips + int64_t{r} * blockArrayWidth + c;
            if (skips[0] && skips[1] && skips[blockArrayWidth] && skips[blockArrayWidth + 1])
                continue;
            int yDir = 0;
            int var = 0;
            CdefDirection(r, c, &yDir, &var);
            int priStr = cdef_y_pri_strength[idx] << coeffShift;
            int secStr = cdef_y_sec_strength[idx] << coeffShift;
            int dir = priStr == 0 ? 0 : yDir;
            const int varStr = (var >> 6) != 0 ? Min(VAv1FloorLog2(static_cast<uint32_t>(var >> 6)), 12) : 0;
            priStr = var != 0 ? (priStr * (4 + varStr) + 8) >> 4 : 0;
            CdefFilterBlock(0, r, c, priStr, secStr, CdefDamping + coeffShift, dir);
            if (seq.NumPlanes == 1)
                continue;
            priStr = cdef_uv_pri_strength[idx] << coeffShift;
            secStr = cdef_uv_sec_strength[idx] << coeffShift;
            dir = priStr == 0 ? 0 : Cdef_Uv_Dir[seq.subsampling_x][seq.subsampling_y][yDir];
            CdefFilterBlock(1, r, c, priStr, secStr, CdefDamping + coeffShift - 1, dir);
            CdefFilterBlock(2, r, c, priStr, secStr, CdefDamping + coeffShift - 1, dir);
        }
    }
}

void VAv1Decoder::CdefDirection(int row, int col, int *direction, int *variance) const {
    // A flat block's costs pass 2^31: partial sums reach 1024, squared and weighted by 840, eight times.
    int64_t cost[8] = {};
    int64_t partial[8][15] = {};
    const int64_t stride = planeStride[0];
    const uint16_t *block = CurrFrame[0] + int64_t{row} * MI_SIZE * stride + col * MI_SIZE;
    const int shift = seq.BitDepth - 8;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const int x = (block[i * stride + j] >> shift) - 128;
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
    for (int i = 0; i < 7; ++i) {
        cost[0] +=
            (partial[0][i] * partial[0][i] + partial[0][14 - i] * partial[0][14 - i]) * Div_Table[i + 1];
        cost[4] +=
            (partial[4][i] * partial[4][i] + partial[4][14 - i] * partial[4][14 - i]) * Div_Table[i + 1];
    }
    cost[0] += partial[0][7] * partial[0][7] * Div_Table[8];
    cost[4] += partial[4][7] * partial[4][7] * Div_Table[8];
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
        if (cost[i] > bestCost) {
            bestCost = cost[i];
            yDir = i;
        }
    }
    *direction = yDir;
    *variance = static_cast<int>((bestCost - cost[(yDir + 4) & 7]) >> 10);
}

void VAv1Decoder::CdefFilterBlock(int plane, int row, int col, int priStr, int secStr, int damping, int dir) {
    const int coeffShift = seq.BitDepth - 8;
    const int subX = plane > 0 ? seq.subsampling_x : 0;
    const int subY = plane > 0 ? seq.subsampling_y : 0;
    const int x0 = (col * MI_SIZE) >> subX;
    const int y0 = (row * MI_SIZE) >> subY;
    const int w = 8 >> subX;
    const int h = 8 >> subY;
    const int64_t stride = planeStride[plane];
    const uint16_t *source = CurrFrame[plane];
    uint16_t *target = CdefFrame[plane];
    const int priTap = (priStr >> coeffShift) & 1;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const int y = y0 + i;
            const int x = x0 + j;
            const int sample = source[int64_t{y} * stride + x];
            int sum = 0;
            int max = sample;
            int min = sample;
            // One tap |k| along direction |tapDir|: used only inside the frame's 4x4 grid
            // (is_inside_filter_region), where it adds its constrained difference and widens the clip range.
            const auto addTap = [&](int tapDir, int k, int sign, int weight, int strength) {
                const int ty = y + sign * Cdef_Directions[tapDir][k][0];
                const int tx = x + sign * Cdef_Directions[tapDir][k][1];
                if (ty < 0 || tx < 0 || ((ty << subY) >> 2) >= MiRows || ((tx << subX) >> 2) >= MiCols)
                    return;
                const int tap = source[int64_t{ty} * stride + tx];
                sum += weight * Constrain(tap - sample, strength, damping);
                max = Max(tap, max);
                min = Min(tap, min);
            };
            for (int k = 0; k < 2; ++k) {
                for (int sign = -1; sign <= 1; sign += 2) {
                    addTap(dir, k, sign, Cdef_Pri_Taps[priTap][k], priStr);
                    addTap((dir - 2) & 7, k, sign, Cdef_Sec_Taps[priTap][k], secStr);
                    addTap((dir + 2) & 7, k, sign, Cdef_Sec_Taps[priTap][k], secStr);
                }
            }
            const int value = sample + ((8 + sum - (sum < 0 ? 1 : 0)) >> 4);
            target[int64_t{y} * stride + x] =
                static_cast<uint16_t>(value < min ? min : (value > max ? max : value));
        }
    }
}
