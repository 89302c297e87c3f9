// Reconstruction of one transform block (the standard's reconstruct process): dequantization with the
// quantizer matrices, the 2D inverse transform (VAv1Transform.cpp), and the add of the residual to the
// picture with the flips of the FLIPADST types. Also the reset of the coefficient contexts of a skipped
// block.
#include <cstring>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"
#include "velora/VClasses/Image/Av1/VAv1Transform.h"

namespace {

constexpr int Bit(int txType) {
    return 1 << txType;
}

constexpr int kFlipRows = Bit(FLIPADST_DCT) | Bit(FLIPADST_FLIPADST) | Bit(FLIPADST_ADST) | Bit(V_FLIPADST);
constexpr int kFlipColumns = Bit(DCT_FLIPADST) | Bit(FLIPADST_FLIPADST) | Bit(ADST_FLIPADST) | Bit(H_FLIPADST);

int ClipIndex(int q) {
    return q < 0 ? 0 : (q > 255 ? 255 : q);
}

int32_t ClampToBits(int64_t v, int bits) {
    const int64_t high = (int64_t{1} << (bits - 1)) - 1;
    const int64_t low = -(int64_t{1} << (bits - 1));
    return static_cast<int32_t>(v < low ? low : (v > high ? high : v));
}

} // namespace

void VAv1Decoder::ResetBlockContext(int bw4, int bh4) {
    for (int plane = 0; plane < 1 + 2 * HasChroma; ++plane) {
        const int ssx = plane > 0 ? seq.subsampling_x : 0;
        const int ssy = plane > 0 ? seq.subsampling_y : 0;
        for (int i = MiCol >> ssx; i < ((MiCol + bw4) >> ssx); ++i) {
            AboveLevelContext[plane][i] = 0;
            AboveDcContext[plane][i] = 0;
        }
        for (int i = MiRow >> ssy; i < ((MiRow + bh4) >> ssy); ++i) {
            LeftLevelContext[plane][i] = 0;
            LeftDcContext[plane][i] = 0;
        }
    }
}

void VAv1Decoder::Dequantize(int plane, int txSz) {
    const int tw = Tx_Width[txSz] < 32 ? Tx_Width[txSz] : 32;
    const int th = Tx_Height[txSz] < 32 ? Tx_Height[txSz] : 32;
    int dqDenom = 1;
    if (txSz == TX_32X32 || txSz == TX_16X32 || txSz == TX_32X16 || txSz == TX_16X64 || txSz == TX_64X16)
        dqDenom = 2;
    else if (txSz == TX_64X64 || txSz == TX_32X64 || txSz == TX_64X32)
        dqDenom = 4;
    // get_qindex(0, segment_id) with the deltas of the plane.
    int qindex = delta_q_present ? CurrentQIndex : base_q_idx;
    if (segmentation_enabled && FeatureEnabled[segment_id][SEG_LVL_ALT_Q])
        qindex = ClipIndex(qindex + FeatureData[segment_id][SEG_LVL_ALT_Q]);
    const int dcDelta = plane == 0 ? DeltaQYDc : (plane == 1 ? DeltaQUDc : DeltaQVDc);
    const int acDelta = plane == 0 ? 0 : (plane == 1 ? DeltaQUAc : DeltaQVAc);
    const int depthIndex = (seq.BitDepth - 8) >> 1;
    const int64_t dcStep = Dc_Qlookup[depthIndex][ClipIndex(qindex + dcDelta)];
    const int64_t acStep = Ac_Qlookup[depthIndex][ClipIndex(qindex + acDelta)];
    const int level = using_qmatrix ? SegQMLevel[plane][segment_id] : 15;
    const uint8_t *matrix = nullptr;
    if (using_qmatrix && PlaneTxType < IDTX && level < 15)
        matrix = Quantizer_Matrix[level][plane > 0] + Qm_Offset[txSz];
    const int range = seq.BitDepth + 8;
    for (int i = 0; i < th; ++i) {
        int32_t *out = DequantBlock + i * 64;
        const int32_t *in = Quant + i * tw;
        std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(tw));
        for (int j = 0; j < tw; ++j) {
            if (in[j] == 0)
                continue;
            int64_t step = (i == 0 && j == 0) ? dcStep : acStep;
            if (matrix != nullptr)
                step = (step * matrix[i * tw + j] + 16) >> 5;
            const int64_t dq = in[j] * step;
            // The magnitude keeps its low 24 bits before the division, as the standard defines it.
            const int64_t magnitude = ((dq < 0 ? -dq : dq) & 0xFFFFFF) / dqDenom;
            out[j] = ClampToBits(dq < 0 ? -magnitude : magnitude, range);
        }
    }
}

void VAv1Decoder::InverseTransform2D(int txSz) {
    VAv1InverseTransform2D(DequantBlock, ResidualBlock, txSz, PlaneTxType, Lossless != 0, seq.BitDepth);
}

void VAv1Decoder::Reconstruct(int plane, int x, int y, int txSz) {
    Dequantize(plane, txSz);
    InverseTransform2D(txSz);
    const int txType = PlaneTxType;
    uint16_t *dst = CurrFrame[plane] + int64_t{y} * planeStride[plane] + x;
    VAv1AddResidual(dst, planeStride[plane], ResidualBlock, Tx_Width[txSz], Tx_Height[txSz],
                    (kFlipRows & Bit(txType)) != 0, (kFlipColumns & Bit(txType)) != 0,
                    (1 << seq.BitDepth) - 1);
}
