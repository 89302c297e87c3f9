// The whole state of one AV1 decode: the sequence header in force, the frame-header values, the values of the
// tile and of the block being decoded, the CDF contexts and every per-frame array and plane buffer. The
// decode entry creates it zeroed for each call and releases it at the end; the syntax readers fill it and the
// reconstruction and filter stages read and write it. Values carry the standard's names.
#pragma once

#include <cstdint>

#include "velora/VClasses/Image/Av1/VAv1CdfContext.h"
#include "velora/VClasses/Image/Av1/VAv1Obu.h"
#include "velora/VClasses/Image/Av1/VAv1SymbolDecoder.h"
#include "velora/VClasses/Image/Av1/VAv1ToolCounts.h"

// VAv1MaxPixels bounds the pictures the decoder accepts (width x height after super-resolution); 0 or less
// counts as 2^28. Process-wide; nothing in the program changes it (the fuzz target lowers it).
extern int64_t VAv1MaxPixels;

// VAv1PixelLimit returns the bound in force: VAv1MaxPixels (2^28 when 0 or less), or the image code's testing
// bound when that is lower.
int64_t VAv1PixelLimit();

// kVAv1MaxBlockArea bounds the per-4x4 arrays (block-array width x height) and kVAv1MaxPlaneSamples a plane
// buffer; both stay well above what a 65536 x 65536 picture needs only when the pixel limit allows it.
constexpr int64_t kVAv1MaxBlockArea = int64_t{1} << 25;
constexpr int64_t kVAv1MaxPlaneSamples = int64_t{1} << 29;

// kVAv1MaxTiles is the largest number of tile columns and of tile rows.
constexpr int kVAv1MaxTiles = 64;

// Bit positions, counted from the first bit the frame-header reader was given, of fixed-width fields of the
// last frame header read, for tests that rewrite those fields in place; -1 for a field the header does not
// hold. loop_filter_ref_deltas points at the 7-bit value after its update flag; the one-bit flags
// loop_filter_delta_enabled and loop_filter_delta_update decide which fields follow, so a test that sets them
// inserts those fields; header_end is the position after the header's last field.
struct VAv1HeaderFieldBits {
    int64_t loop_filter_level[4];
    int64_t loop_filter_sharpness;
    int64_t loop_filter_delta_enabled, loop_filter_delta_update;
    int64_t loop_filter_ref_deltas[8];
    int64_t delta_lf_res;
    int64_t cdef_damping_minus_3;
    int64_t cdef_y_pri_strength[8], cdef_y_sec_strength[8], cdef_uv_pri_strength[8], cdef_uv_sec_strength[8];
    int64_t header_end;
};

struct VAv1RestorationScratch;

struct VAv1Decoder {
    // 1. The sequence header in force, copied before each frame header.
    VAv1SequenceHeader seq;
    // The OBU extension ids of the frame header being read (buffer_removal_time depends on them).
    uint8_t temporal_id, spatial_id;

    // 2. Frame header.
    uint8_t show_frame, showable_frame, frame_type, FrameIsIntra, disable_cdf_update,
        disable_frame_end_update_cdf, allow_screen_content_tools, force_integer_mv, allow_intrabc;
    uint8_t SeenFrameHeader;
    int32_t FrameWidth, FrameHeight, UpscaledWidth, RenderWidth, RenderHeight;
    uint8_t use_superres;
    int32_t SuperresDenom, MiCols, MiRows;
    int32_t blockArrayWidth, blockArrayHeight; // stride and row count of every per-4x4 array
    int32_t TileCols, TileRows, TileColsLog2, TileRowsLog2, TileSizeBytes, context_update_tile_id;
    int32_t MiColStarts[kVAv1MaxTiles + 1], MiRowStarts[kVAv1MaxTiles + 1];
    int32_t base_q_idx, DeltaQYDc, DeltaQUDc, DeltaQUAc, DeltaQVDc, DeltaQVAc;
    uint8_t using_qmatrix;
    int32_t qm_y, qm_u, qm_v;
    int32_t SegQMLevel[3][8];
    uint8_t segmentation_enabled, segmentation_update_map, SegIdPreSkip;
    int32_t LastActiveSegId;
    uint8_t FeatureEnabled[8][8];
    int16_t FeatureData[8][8];
    uint8_t LosslessArray[8], CodedLossless, AllLossless;
    uint8_t delta_q_present;
    int32_t delta_q_res;
    uint8_t delta_lf_present;
    int32_t delta_lf_res;
    uint8_t delta_lf_multi;
    int32_t loop_filter_level[4], loop_filter_sharpness;
    uint8_t loop_filter_delta_enabled;
    int32_t loop_filter_ref_deltas[8], loop_filter_mode_deltas[2];
    int32_t CdefDamping, cdef_bits;
    int32_t cdef_y_pri_strength[8], cdef_y_sec_strength[8], cdef_uv_pri_strength[8], cdef_uv_sec_strength[8];
    uint8_t UsesLr;
    int32_t FrameRestorationType[3], LoopRestorationSize[3];
    int32_t TxMode; // 0 ONLY_4X4, 1 TX_MODE_LARGEST, 2 TX_MODE_SELECT
    uint8_t reduced_tx_set;

    // 3. The tile being decoded.
    int32_t MiRowStart, MiRowEnd, MiColStart, MiColEnd, CurrentQIndex;
    uint8_t ReadDeltas;
    int32_t DeltaLF[4];
    int32_t RefSgrXqd[3][2];
    int32_t RefLrWiener[3][2][3];
    VAv1SymbolDecoder symbols;

    // 4. The block being decoded and its scratch areas.
    int32_t MiRow, MiCol, MiSize;
    uint8_t HasChroma, AvailU, AvailL, AvailUChroma, AvailLChroma;
    int32_t segment_id;
    uint8_t Lossless, skip, is_inter, use_intrabc;
    int32_t YMode, UVMode, AngleDeltaY, AngleDeltaUV, CflAlphaU, CflAlphaV;
    uint8_t use_filter_intra;
    int32_t filter_intra_mode;
    int32_t PaletteSizeY, PaletteSizeUV;
    uint16_t palette_colors_y[8], palette_colors_u[8], palette_colors_v[8];
    uint8_t ColorMapY[64 * 64], ColorMapUV[64 * 64]; // row stride 64
    uint8_t TxSize, PlaneTxType;
    int32_t MaxLumaW, MaxLumaH;
    int16_t Mv[2]; // row, column
    // Per plane, positions -1..34 of the current superblock in 4x4 units of that plane.
    uint8_t BlockDecoded[3][36][36];
    int32_t Quant[1024];
    // The reconstruction's work blocks, row stride 64: the dequantized coefficients (only the top-left 32 x 32
    // are written) and the residual of the current transform block.
    int32_t DequantBlock[64 * 64];
    int32_t ResidualBlock[64 * 64];

    // 5. CDF contexts.
    VAv1CdfContext *frameContext; // the default CDFs of the frame
    VAv1CdfContext *tileContext;  // the working copy of the tile being decoded
    VAv1CdfContext *savedContext; // tile context_update_tile_id at its end
    uint8_t savedContextFilled;   // set once a tile has been copied into savedContext

    // Work limit of one call: pixels the remaining frame headers may still ask for.
    int64_t pixelBudget;
    // The picture the frame is shown as (an AVIF item's "ispe"), 0 for none: a frame header whose size needs
    // more 8x8 blocks across or down than this picture is refused before anything of the frame is allocated.
    int64_t pictureWidth, pictureHeight;
    // Tool counters of a test or benchmark; null in normal decoding.
    VAv1ToolCounts *counts;
    // Where a test wants the field positions of the frame header; null in normal decoding.
    VAv1HeaderFieldBits *fieldBits;
    // Set by a benchmark to run the tile syntax alone, without prediction and reconstruction.
    uint8_t syntaxOnly;

    // 6. Frame arrays, each indexed by 4x4 units as row x blockArrayWidth + column.
    uint8_t *MiSizes, *Skips, *SegmentIds, *IsInters, *YModes, *UVModes, *InterTxSizes, *TxTypes;
    uint8_t *LoopfilterTxSizes[3];
    uint8_t *cdef_idx; // 255 means -1 (not read yet)
    int8_t *DeltaLFs;  // four per 4x4
    uint32_t *Mvs;     // IntraBC block vector: row in the high half, column in the low half
    uint8_t *PaletteSizes[2];
    uint16_t *PaletteColors[2]; // eight per 4x4
    uint8_t *AboveLevelContext[3], *AboveDcContext[3], *LeftLevelContext[3], *LeftDcContext[3];
    // Plane buffers: 16-bit samples; sample (0, 0) of the picture first, 64 spare columns and rows after.
    uint16_t *CurrFrame[3];
    uint16_t *CdefFrame[3];
    int32_t planeStride[3], planeRows[3];
    // Loop-restoration units per plane.
    int32_t unitRows[3], unitCols[3];
    uint8_t *LrType[3];
    int8_t *LrWiener[3]; // six per unit: two passes of three coefficients
    uint8_t *LrSgrSet[3];
    int8_t *LrSgrXqd[3]; // two per unit
    // The restoration filters' work area, held by VAv1Decoder::LoopRestoration while it runs.
    VAv1RestorationScratch *lrScratch;

    // VAv1Decoder::ReadFrameHeader parses an intra frame's uncompressed header from |reader| (positioned at
    // its first bit) into the frame-header values, using |seq|, then creates the frame buffers and loads the
    // default CDFs. On success the reader stands after the header's last bit. False for show_existing_frame,
    // an inter or switch frame, a size outside the limits, more than 64 tile columns or rows, a header cut
    // short, a call over its work limit, or an allocation failure.
    bool ReadFrameHeader(VAv1BitReader *reader);
    // VAv1Decoder::AllocFrameBuffers frees what the state holds, then creates every frame array and buffer
    // for the current frame header. False when a size bound is exceeded or an allocation fails (what was made
    // stays for FreeFrameBuffers).
    bool AllocFrameBuffers();
    // VAv1Decoder::FreeFrameBuffers frees every array, buffer and CDF context the state holds and nulls its
    // pointer; safe when some or all are null.
    void FreeFrameBuffers();

    // Tile and block syntax (decode_tile and what it calls). Every symbol is read through |s|, the tile's
    // symbol decoder, with the CDFs of tileContext. DecodeTile returns false as soon as the symbol decoder
    // has run more than 14 bits past the tile's end: such a tile can never end as the standard requires.
    bool DecodeTile(VAv1SymbolDecoder *s);
    void ClearAboveContext();
    void ClearLeftContext();
    void ClearBlockDecodedFlags(int r, int c, int sbSize4);
    // The BlockDecoded flag of |plane| at (y, x) in that plane's 4x4 units of the superblock; 0 outside
    // -1..34.
    uint8_t BlockDecodedAt(int plane, int y, int x) const;
    void SetBlockDecoded(int plane, int y, int x);
    bool DecodePartition(VAv1SymbolDecoder *s, int r, int c, int bSize);
    bool DecodeBlock(VAv1SymbolDecoder *s, int r, int c, int subSize);
    void ReadIntraFrameModeInfo(VAv1SymbolDecoder *s);
    void ReadSegmentId(VAv1SymbolDecoder *s);
    void ReadCdef(VAv1SymbolDecoder *s);
    void ReadDeltaQIndex(VAv1SymbolDecoder *s);
    void ReadDeltaLf(VAv1SymbolDecoder *s);
    void ReadCflAlphas(VAv1SymbolDecoder *s);
    void ReadFilterIntraModeInfo(VAv1SymbolDecoder *s);
    void ReadBlockTxSize(VAv1SymbolDecoder *s);
    void ReadTxSize(VAv1SymbolDecoder *s, bool allowSelect);
    void ReadVarTxSize(VAv1SymbolDecoder *s, int row, int col, int txSz, int depth);
    int AboveTxWidth(int row, int col) const;
    int LeftTxHeight(int row, int col) const;
    bool IsInside(int candR, int candC) const {
        return candC >= MiColStart && candC < MiColEnd && candR >= MiRowStart && candR < MiRowEnd;
    }

    // Palette and IntraBC syntax.
    void ReadPaletteModeInfo(VAv1SymbolDecoder *s);
    void ReadPaletteTokens(VAv1SymbolDecoder *s);
    // get_palette_cache for |planeType| (0 luma, 1 chroma) into |cache| (16 entries); returns the count.
    int PaletteCache(int planeType, uint16_t *cache) const;
    void ReadIntraBcMv(VAv1SymbolDecoder *s);
    // The IntraBC reference vector of the current block (find_mv_stack and the PredMv choice of assign_mv),
    // row then column in 1/8 samples.
    void FindIntraBcPredMv(int32_t *pred) const;
    int ReadMvComponent(VAv1SymbolDecoder *s, int ctx, int comp);

    // Residual syntax. ReadCoeffs returns eob (0 for an all-zero transform block).
    void Residual(VAv1SymbolDecoder *s);
    void TransformTree(VAv1SymbolDecoder *s, int startX, int startY, int w, int h);
    void TransformBlock(VAv1SymbolDecoder *s, int plane, int baseX, int baseY, int txSz, int x, int y);
    int ReadCoeffs(VAv1SymbolDecoder *s, int plane, int startX, int startY, int txSz);
    void ReadTransformType(VAv1SymbolDecoder *s, int x4, int y4, int txSz);
    int TxSet(int txSz) const;
    int ComputeTxType(int plane, int txSz, int x4, int y4) const;
    int AllZeroContext(int plane, int x4, int y4, int txSz) const;
    int DcSignContext(int plane, int x4, int y4, int w4, int h4) const;
    void PredictPalette(int plane, int startX, int startY, int x, int y, int txSz);

    // Loop-restoration unit syntax: read_lr over the superblock at (r, c), and read_lr_unit.
    void ReadLr(VAv1SymbolDecoder *s, int r, int c, int bSize);
    void ReadLrUnit(VAv1SymbolDecoder *s, int plane, int unitRow, int unitCol);

    // reset_block_context for a skipped block of bw4 x bh4 4x4 units.
    void ResetBlockContext(int bw4, int bh4);

    // Prediction and reconstruction, called by the block syntax at the standard's points; they write the
    // plane buffers of CurrFrame.
    // PredictIntra predicts the 2^log2W x 2^log2H block at sample (x, y) of |plane| with |mode| (the
    // standard's predict_intra: edge preparation, filter intra, directional, DC, smooth and Paeth).
    void PredictIntra(int plane, int x, int y, bool haveLeft, bool haveAbove, bool haveAboveRight,
                      bool haveBelowLeft, int mode, int log2W, int log2H);
    // GetFilterType is 1 when the above or left neighbour of the block uses a smooth mode (get_filter_type).
    int GetFilterType(int plane) const;
    // PredictCfl adds the chroma-from-luma term to the DC prediction of the transform block at (x, y).
    void PredictCfl(int plane, int x, int y, int txSz);
    // PredictIntraBc copies the block from the current frame along Mv when use_intrabc; otherwise nothing.
    void PredictIntraBc();
    // PredictIntraBcPlane predicts the w x h piece at sample (x, y) of |plane| from the block's vector.
    void PredictIntraBcPlane(int plane, int x, int y, int w, int h);
    // Reconstruct dequantizes Quant, inverse transforms it and adds the residual at (x, y) of |plane|.
    void Reconstruct(int plane, int x, int y, int txSz);
    // Dequantize fills DequantBlock from Quant for a transform block of |txSz| in |plane|.
    void Dequantize(int plane, int txSz);
    // InverseTransform2D turns DequantBlock into ResidualBlock for PlaneTxType and Lossless.
    void InverseTransform2D(int txSz);

    // The post-filter pass over a frame whose tiles are complete: the loop filter, CDEF, super-resolution
    // upscaling and loop restoration, in that order. Afterwards the picture is CdefFrame when that exists,
    // else CurrFrame. False only when an allocation of the upscaling or the restoration fails.
    bool PostFilter();
    // ReleaseCdefFrame frees the planes of CdefFrame, so that the picture is read from CurrFrame.
    void ReleaseCdefFrame();
    // The loop filter process: deblocks CurrFrame in place.
    void LoopFilter();
    // The edge loop filter process for the 4-sample edge of |plane| at 4x4 position (row, col) in luma units;
    // |pass| 0 filters the vertical edge on its left, 1 the horizontal edge on its top.
    void EdgeLoopFilter(int plane, int pass, int row, int col);
    // The sample filtering process across the edge at sample (x, y) of |plane|; (dx, dy) is (1, 0) for a
    // vertical edge and (0, 1) for a horizontal one.
    void FilterSamples(int x, int y, int plane, int limit, int blimit, int thresh, int dx, int dy,
                       int filterSize);
    // The CDEF process: filters CurrFrame into CdefFrame (or copies it, or releases CdefFrame when no later
    // step needs it).
    void Cdef();
    // The CDEF direction process of the 8x8 luma block at 4x4 position (row, col).
    void CdefDirection(int row, int col, int *direction, int *variance) const;
    // The CDEF filter process of |plane| for the 8x8 luma block at 4x4 position (row, col) (or its chroma
    // counterpart), from CurrFrame into CdefFrame.
    void CdefFilterBlock(int plane, int row, int col, int priStr, int secStr, int damping, int dir);
    // The upscaling process for one plane buffer (CurrFrame[plane] or CdefFrame[plane]), in place. False when
    // its work row cannot be allocated.
    bool SuperresUpscale(int plane, uint16_t *buffer);
    // The loop restoration process: every plane whose FrameRestorationType is not none is restored from
    // CdefFrame (with CurrFrame outside each stripe) into a new buffer that replaces its CdefFrame plane.
    // False when an allocation fails (the planes are then unchanged).
    bool LoopRestoration();
    // The Wiener and self-guided filter processes for the w x h block at sample (x, y) of |plane| in the unit
    // (unitRow, unitCol); |output| is the plane's new buffer (row stride planeStride[plane]).
    void WienerFilter(int plane, int unitRow, int unitCol, int x, int y, int w, int h, int PlaneEndX,
                      int PlaneEndY, int StripeStartY, int StripeEndY, uint16_t *output);
    void SelfGuidedFilter(int plane, int unitRow, int unitCol, int x, int y, int w, int h, int PlaneEndX,
                          int PlaneEndY, int StripeStartY, int StripeEndY, uint16_t *output);
    // The box filter process of self-guided pass |pass| (0 or 1) of parameter set |set| for the w x h block
    // at sample (x, y) of |plane|: the filtered values into |out| (row stride w).
    void BoxFilter(int plane, int x, int y, int w, int h, int set, int pass, int PlaneEndX, int PlaneEndY,
                   int StripeStartY, int StripeEndY, int32_t *out);
};

// neg_deinterleave(diff, ref, max) of the segment id syntax.
int VAv1NegDeinterleave(int diff, int ref, int max);
// get_palette_color_context over |colorMap| (row stride 64) at row |r|, column |c| for a palette of |n|
// colours: writes ColorOrder to |colorOrder| (8 entries) and returns the palette colour context (0..4).
int VAv1PaletteColorContext(const uint8_t *colorMap, int r, int c, int n, uint8_t *colorOrder);
// The Golomb-coded part of a coefficient level (golomb_length_bit and golomb_data_bit): at most 20 length
// bits, 20 zero bits counting as if the one had followed.
int VAv1ReadGolomb(VAv1SymbolDecoder *s);
// The coeff_br context at |row|, |col| of a transform of class |txClass| whose levels so far are |levels|
// (row stride |stride|, at least four zero columns and rows after the transform's adjusted area).
int VAv1CoeffBrContext(const uint8_t *levels, int stride, int txClass, int row, int col);
// The coefficient scan of |txSz| for |txType| (get_scan); |wide| is set for the 16-bit tables.
const void *VAv1GetScan(int txSz, int txType, bool *wide);

// VAv1NewDecoder returns a zeroed decoder state from the heap, or null when that fails; VAv1DeleteDecoder
// frees its buffers and the state (null is ignored).
VAv1Decoder *VAv1NewDecoder();
void VAv1DeleteDecoder(VAv1Decoder *decoder);
