// Counters of the coding tools one decode meets, filled only when a test or benchmark hands the decoder a
// VAv1ToolCounts (the decoder's pointer is null otherwise). They show which syntax paths a stream reached and
// let damaged-input tests see how far a tile got without timing anything.
#pragma once

#include <cstdint>

struct VAv1ToolCounts {
    int64_t superblocks;
    int64_t blocks;
    int64_t partitions[5][10];   // [Mi_Width_Log2 - 1 of the split block (8 .. 128 wide)][partition type]
    int64_t blockSizes[22];      // decoded blocks by MiSize
    int64_t yModes[13];          // intra_frame_y_mode
    int64_t uvModes[14];         // uv_mode, UV_CFL_PRED last
    int64_t angleDeltasY[7];     // angle_delta_y (AngleDeltaY + 3)
    int64_t angleDeltasUV[7];    // angle_delta_uv
    int64_t cflBlocks;           // blocks with UV_CFL_PRED (alphas read)
    int64_t filterIntraModes[5]; // filter_intra_mode of blocks using filter intra
    int64_t paletteSizesY[9];    // PaletteSizeY of palette blocks (2..8)
    int64_t paletteSizesUV[9];
    int64_t paletteCacheHits; // use_palette_color_cache_* bits that were 1
    int64_t intraBcBlocks;
    int64_t intraBcTxSplits;     // txfm_split symbols of 1 in IntraBC blocks
    int64_t txSizes[19];         // transform blocks decoded (every plane) by size
    int64_t intraTxTypes[3][16]; // [intra transform set][TxType] of read intra_tx_type
    int64_t interTxTypes[4][16]; // [inter transform set][TxType] of read inter_tx_type (IntraBC blocks)
    int64_t losslessBlocks;
    int64_t segmentIds[8];      // blocks by segment_id
    int64_t segmentFeatures[8]; // blocks whose segment has each feature enabled
    int64_t deltaQ;             // non-zero delta_q values read
    int64_t deltaLfSingle;      // delta_lf_abs reads with one shared value
    int64_t deltaLfMulti;       // delta_lf_abs reads with delta_lf_multi
    int64_t cdefIdxReads;
    int64_t lrUnitTypes[3];    // restoration units by the type read (RESTORE_NONE, WIENER, SGRPROJ)
    int64_t nonZeroTransforms; // transform blocks with eob > 0
    int64_t coefficients;      // sum of eob over transform blocks
    int64_t golombReads;       // coefficients above 14
};
