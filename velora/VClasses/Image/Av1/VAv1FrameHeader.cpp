// The uncompressed header of an AV1 intra frame (KEY_FRAME or INTRA_ONLY_FRAME), read in the standard's order
// into the decoder state. Inter-frame syntax never occurs: such frames are refused before it.
#include <cstring>
#include <type_traits>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

// The largest picture side the decoder accepts (the standard allows 16-bit sizes, so 65536).
constexpr int32_t kMaxSide = 65536;

// FitsPicture tells whether a frame side of |side| samples is coded in no more 8x8 blocks than a picture side
// of |picture| samples (0 or less: no picture given). The decoding process works in 8x8 units (MiCols = 2 *
// ((FrameWidth + 7) >> 3)), so a frame up to the next multiple of 8 costs what the picture itself costs; a
// larger one is not the picture's padding but a larger picture.
bool FitsPicture(int64_t side, int64_t picture) {
    // Both sides are rounded up to 8x8 blocks before comparing. For a picture side of 100, (100 +
    // 7) / 8 gives 13 blocks, so a frame side of 104 (also 13) passes and 105 (14) is refused.
    return picture <= 0 || (side + 7) / 8 <= (picture + 7) / 8;
}

// Returns the smallest k for which blkSize << k reaches target: TileLog2(1, 5) is 3, and
// TileLog2(64, 60) is 0. The 64-bit cast keeps the shifted value from overflowing. blkSize must be
// above 0, or the loop would never reach a positive target.
int TileLog2(int blkSize, int target) {
    int k = 0;
    while ((static_cast<int64_t>(blkSize) << k) < target)
        ++k;
    return k;
}

int Min(int a, int b) {
    return a < b ? a : b;
}

int Max(int a, int b) {
    return a > b ? a : b;
}

// Notes the reader's position as that of the field at |field| when a test asked for field positions.
template <typename Field>
void MarkField(const VAv1Decoder *d, const VAv1BitReader *r, Field VAv1HeaderFieldBits::*field, int index = 0) {
    // A null fieldBits is the ordinary decoding case, in which nothing is recorded.
    if (d->fieldBits == nullptr)
        return;
    Field &position = d->fieldBits->*field;
    // Field may be an array or a single value, and indexing the latter would not compile, so the
    // choice is made at compile time. index is ignored for single values.
    if constexpr (std::is_array_v<Field>)
        position[index] = r->position;
    else
        position = r->position;
}

// Reads the fields of the header before frame_size that an intra frame has; false refuses the frame.
bool ReadFrameTypeAndFlags(VAv1Decoder *d, VAv1BitReader *r) {
    const VAv1SequenceHeader &seq = d->seq;
    // Stays 1 where the flag is not coded, that is for a reduced still picture and a shown key
    // frame. Its one use here is to decide whether the reference order hints follow.
    uint8_t errorResilientMode = 1;
    if (seq.reduced_still_picture_header) {
        // A reduced still picture codes none of these fields; their values are implied, and
        // reading a bit here would shift the rest of the header.
        d->frame_type = KEY_FRAME;
        d->FrameIsIntra = 1;
        d->show_frame = 1;
        d->showable_frame = 0;
    } else {
        if (r->ReadBit()) // show_existing_frame: no frames are kept to show
            return false;
        d->frame_type = static_cast<uint8_t>(r->ReadBits(2));
        if (d->frame_type != KEY_FRAME && d->frame_type != INTRA_ONLY_FRAME) {
            d->FrameIsIntra = 0;
            return false;
        }
        d->FrameIsIntra = 1;
        d->show_frame = static_cast<uint8_t>(r->ReadBit());
        // The value is not needed, but its bits must be consumed so that the next field starts in
        // the right place. The same holds for the other ReadBits calls whose result is dropped.
        if (d->show_frame && seq.decoder_model_info_present_flag && !seq.equal_picture_interval)
            r->ReadBits(seq.frame_presentation_time_length_minus_1 + 1); // temporal_point_info
        // A shown key frame gets 0 and a shown intra-only frame gets 1, neither from the stream;
        // only a hidden frame codes the bit. SkipFilmGrainParams depends on the result.
        if (d->show_frame)
            d->showable_frame = d->frame_type != KEY_FRAME;
        else
            d->showable_frame = static_cast<uint8_t>(r->ReadBit());
        if (!(d->frame_type == KEY_FRAME && d->show_frame))
            errorResilientMode = static_cast<uint8_t>(r->ReadBit());
    }
    d->disable_cdf_update = static_cast<uint8_t>(r->ReadBit());
    // The sequence header either fixes the flag for its frames or holds the SELECT value, which
    // moves the choice into a bit of this frame.
    if (seq.seq_force_screen_content_tools == SELECT_SCREEN_CONTENT_TOOLS)
        d->allow_screen_content_tools = static_cast<uint8_t>(r->ReadBit());
    else
        d->allow_screen_content_tools = seq.seq_force_screen_content_tools;
    if (d->allow_screen_content_tools && seq.seq_force_integer_mv == SELECT_INTEGER_MV)
        r->ReadBit(); // force_integer_mv, 1 for intra frames whatever it says
    d->force_integer_mv = 1;
    // The two lengths are summed with no offset added, unlike the _minus_1 lengths elsewhere in
    // this function.
    if (seq.frame_id_numbers_present_flag)
        r->ReadBits(seq.additional_frame_id_length + seq.delta_frame_id_length); // current_frame_id (idLen)
    const uint8_t frameSizeOverride =
        seq.reduced_still_picture_header ? 0 : static_cast<uint8_t>(r->ReadBit());
    r->ReadBits(seq.OrderHintBits); // order_hint
    // primary_ref_frame is PRIMARY_REF_NONE for intra frames and not coded.
    if (seq.decoder_model_info_present_flag && r->ReadBit()) { // buffer_removal_time_present_flag
        for (int op = 0; op <= seq.operating_points_cnt_minus_1; ++op) {
            if (!seq.decoder_model_present_for_this_op[op])
                continue;
            // The low 8 bits of idc select temporal layers and the bits from 8 up select spatial
            // ones; 0 means the operating point has no layer restriction. With idc 0x103,
            // temporal_id 1 and spatial_id 0 both bits are set and the time is read; with
            // temporal_id 2 the bit is clear and nothing is coded for this point.
            const uint32_t idc = seq.operating_point_idc[op];
            const bool inTemporalLayer = (idc >> d->temporal_id) & 1;
            const bool inSpatialLayer = (idc >> (d->spatial_id + 8)) & 1;
            if (idc == 0 || (inTemporalLayer && inSpatialLayer))
                r->ReadBits(seq.buffer_removal_time_length_minus_1 + 1); // buffer_removal_time
        }
    }
    // A shown key frame refreshes the eight slots without coding the mask, so the loop over order
    // hints below is skipped for it.
    uint32_t refreshFrameFlags = 0xFF;
    if (!(d->frame_type == KEY_FRAME && d->show_frame))
        refreshFrameFlags = r->ReadBits(8);
    // An intra frame that does not refresh every slot lists the order hints of the references it keeps.
    if (refreshFrameFlags != 0xFF && errorResilientMode && seq.enable_order_hint) {
        for (int i = 0; i < NUM_REF_FRAMES; ++i)
            r->ReadBits(seq.OrderHintBits); // ref_order_hint[i]
    }

    // frame_size and superres_params.
    int64_t width = seq.max_frame_width;
    int64_t height = seq.max_frame_height;
    // Without the override the frame takes the sequence's maximum size. The 64-bit type keeps the
    // + 1 from wrapping.
    if (frameSizeOverride) {
        width = int64_t{r->ReadBits(seq.frame_width_bits)} + 1;
        height = int64_t{r->ReadBits(seq.frame_height_bits)} + 1;
    }
    d->use_superres = seq.enable_superres ? static_cast<uint8_t>(r->ReadBit()) : 0;
    // The denominator is coded as an offset from its minimum. Without superres it equals the
    // numerator, so the scaling below leaves the width unchanged.
    d->SuperresDenom = d->use_superres
                           ? static_cast<int32_t>(r->ReadBits(SUPERRES_DENOM_BITS)) + SUPERRES_DENOM_MIN
                           : SUPERRES_NUM;
    // These limits come before the narrowing casts and the area product: two sides of 65536
    // multiply to 2^32, which fits the 64-bit width * height but not 32 bits.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return false;
    if (!FitsPicture(width, d->pictureWidth) || !FitsPicture(height, d->pictureHeight))
        return false;
    d->UpscaledWidth = static_cast<int32_t>(width);
    d->FrameHeight = static_cast<int32_t>(height);
    // The coded width is the upscaled width times 8 / SuperresDenom, rounded to nearest by adding
    // half the denominator. For a width of 1000 and a denominator of 12, (8000 + 6) / 12 gives
    // 667. The height is never scaled.
    d->FrameWidth = static_cast<int32_t>((width * SUPERRES_NUM + d->SuperresDenom / 2) / d->SuperresDenom);
    if (d->FrameWidth < 1 || width * height > VAv1PixelLimit())
        return false;
    // Counts 4-sample units, rounded up to whole 8x8 blocks, so the result is always even. A
    // FrameWidth of 100 gives 2 * (107 >> 3) = 26 units, which cover 104 samples.
    d->MiCols = 2 * ((d->FrameWidth + 7) >> 3);
    d->MiRows = 2 * ((d->FrameHeight + 7) >> 3);

    // render_size.
    if (r->ReadBit()) {
        // The render size is only stored; no check or size computed in this function depends on
        // it.
        d->RenderWidth = static_cast<int32_t>(r->ReadBits(16)) + 1;
        d->RenderHeight = static_cast<int32_t>(r->ReadBits(16)) + 1;
    } else {
        d->RenderWidth = d->UpscaledWidth;
        d->RenderHeight = d->FrameHeight;
    }
    // Intra block copy can be coded only when superres does not change the width. Once set, it
    // also stops ReadDeltaParams, ReadLoopFilterParams, ReadCdefParams and ReadLrParams from
    // reading their filter fields, so it has to be settled before they run.
    d->allow_intrabc = 0;
    if (d->allow_screen_content_tools && d->UpscaledWidth == d->FrameWidth)
        d->allow_intrabc = static_cast<uint8_t>(r->ReadBit());
    if (seq.reduced_still_picture_header || d->disable_cdf_update)
        d->disable_frame_end_update_cdf = 1;
    else
        d->disable_frame_end_update_cdf = static_cast<uint8_t>(r->ReadBit());
    return true;
}

// Fills MiColStarts and MiRowStarts with tile boundaries in 4-sample units, from either evenly
// spaced tiles or explicitly coded sizes. It needs MiCols and MiRows from ReadFrameTypeAndFlags,
// and returns false when a direction would have more than kVAv1MaxTiles tiles.
bool ReadTileInfo(VAv1Decoder *d, VAv1BitReader *r) {
    const bool big = d->seq.use_128x128_superblock;
    // A superblock spans 32 units of 4 samples when it is 128 wide and 16 when it is 64 wide, and
    // a partial one at the edge counts as whole: 26 units give (26 + 15) >> 4 = 2 superblocks of
    // 64.
    const int sbCols = big ? (d->MiCols + 31) >> 5 : (d->MiCols + 15) >> 4;
    const int sbRows = big ? (d->MiRows + 31) >> 5 : (d->MiRows + 15) >> 4;
    const int sbShift = big ? 5 : 4;
    // sbShift is the log2 of a superblock side in 4-sample units; adding 2 turns it into the log2
    // in samples, 7 or 6.
    const int sbSize = sbShift + 2;
    const int maxTileWidthSb = MAX_TILE_WIDTH >> sbSize;
    int maxTileAreaSb = MAX_TILE_AREA >> (2 * sbSize);
    const int minLog2TileCols = TileLog2(maxTileWidthSb, sbCols);
    const int maxLog2TileCols = TileLog2(1, Min(sbCols, MAX_TILE_COLS));
    const int maxLog2TileRows = TileLog2(1, Min(sbRows, MAX_TILE_ROWS));
    // The tile count must satisfy both the width limit and the area limit, so the larger minimum
    // wins.
    const int minLog2Tiles = Max(minLog2TileCols, TileLog2(maxTileAreaSb, sbRows * sbCols));

    if (r->ReadBit()) { // uniform_tile_spacing_flag
        d->TileColsLog2 = minLog2TileCols;
        // The log2 is coded as a run of 1 bits above the minimum. Reaching the maximum ends the
        // run without a closing 0 bit, so the limit must be tested before the read.
        while (d->TileColsLog2 < maxLog2TileCols && r->ReadBit())
            ++d->TileColsLog2;
        // Rounding the width up can produce fewer tiles than 1 << TileColsLog2. With 9 superblocks
        // and a log2 of 3 the width is (9 + 7) >> 3 = 2, the starts are 0, 2, 4, 6 and 8, and
        // TileCols is 5, not 8. TileColsLog2 keeps its coded value, which sets the length of
        // context_update_tile_id below.
        const int tileWidthSb = (sbCols + (1 << d->TileColsLog2) - 1) >> d->TileColsLog2;
        int i = 0;
        for (int startSb = 0; startSb < sbCols; startSb += tileWidthSb) {
            if (i >= kVAv1MaxTiles)
                return false;
            d->MiColStarts[i++] = startSb << sbShift;
        }
        // The extra entry closes the last tile, so tile i runs from entry i to entry i + 1. It is
        // the frame's own edge, which need not be a multiple of the superblock size.
        d->MiColStarts[i] = d->MiCols;
        d->TileCols = i;

        // Splitting into columns already supplies TileColsLog2 of the required log2 tile count;
        // the rows need only make up the remainder.
        const int minLog2TileRows = Max(minLog2Tiles - d->TileColsLog2, 0);
        d->TileRowsLog2 = minLog2TileRows;
        while (d->TileRowsLog2 < maxLog2TileRows && r->ReadBit())
            ++d->TileRowsLog2;
        const int tileHeightSb = (sbRows + (1 << d->TileRowsLog2) - 1) >> d->TileRowsLog2;
        i = 0;
        for (int startSb = 0; startSb < sbRows; startSb += tileHeightSb) {
            if (i >= kVAv1MaxTiles)
                return false;
            d->MiRowStarts[i++] = startSb << sbShift;
        }
        d->MiRowStarts[i] = d->MiRows;
        d->TileRows = i;
    } else {
        int widestTileSb = 0;
        int startSb = 0;
        int i = 0;
        for (; startSb < sbCols; ++i) {
            if (i >= kVAv1MaxTiles)
                return false;
            d->MiColStarts[i] = startSb << sbShift;
            const int maxWidth = Min(sbCols - startSb, maxTileWidthSb);
            // ReadNs(n) yields 0 to n - 1, so a size lies between 1 and maxWidth. The loop
            // therefore always advances and ends exactly at sbCols.
            const int sizeSb = static_cast<int>(r->ReadNs(static_cast<uint32_t>(maxWidth))) + 1;
            widestTileSb = Max(sizeSb, widestTileSb);
            startSb += sizeSb;
        }
        d->MiColStarts[i] = d->MiCols;
        d->TileCols = i;
        d->TileColsLog2 = TileLog2(1, d->TileCols);

        // The area limit is now derived from the frame. For 100 x 60 superblocks and a
        // minLog2Tiles of 2, it is 6000 >> 3 = 750; if the widest column is 50, a tile may be 15
        // superblocks high.
        if (minLog2Tiles > 0)
            maxTileAreaSb = (sbRows * sbCols) >> (minLog2Tiles + 1);
        else
            maxTileAreaSb = sbRows * sbCols;
        // The lower bound of 1 keeps the ReadNs range below from becoming empty. widestTileSb is
        // at least 1 here, because a frame has at least one superblock column.
        const int maxTileHeightSb = Max(maxTileAreaSb / widestTileSb, 1);
        startSb = 0;
        for (i = 0; startSb < sbRows; ++i) {
            if (i >= kVAv1MaxTiles)
                return false;
            d->MiRowStarts[i] = startSb << sbShift;
            const int maxHeight = Min(sbRows - startSb, maxTileHeightSb);
            startSb += static_cast<int>(r->ReadNs(static_cast<uint32_t>(maxHeight))) + 1;
        }
        d->MiRowStarts[i] = d->MiRows;
        d->TileRows = i;
        d->TileRowsLog2 = TileLog2(1, d->TileRows);
    }
    // With a single tile neither field is coded. Otherwise the tile number takes the sum of both
    // log2 values in bits, and TileSizeBytes ranges from 1 to 4.
    if (d->TileColsLog2 > 0 || d->TileRowsLog2 > 0) {
        d->context_update_tile_id = static_cast<int32_t>(r->ReadBits(d->TileRowsLog2 + d->TileColsLog2));
        d->TileSizeBytes = static_cast<int32_t>(r->ReadBits(2)) + 1;
    } else {
        d->context_update_tile_id = 0;
        d->TileSizeBytes = 0;
    }
    return true;
}

void ReadQuantizationParams(VAv1Decoder *d, VAv1BitReader *r) {
    d->base_q_idx = static_cast<int32_t>(r->ReadBits(8));
    d->DeltaQYDc = r->ReadDeltaQ();
    if (d->seq.NumPlanes > 1) {
        const uint32_t diffUvDelta = d->seq.separate_uv_delta_q ? r->ReadBit() : 0;
        d->DeltaQUDc = r->ReadDeltaQ();
        d->DeltaQUAc = r->ReadDeltaQ();
        // Unless the stream codes separate V offsets, V reuses those of U. A monochrome frame gets
        // zeros, so that ComputeLossless can test the chroma offsets without looking at NumPlanes.
        d->DeltaQVDc = diffUvDelta ? r->ReadDeltaQ() : d->DeltaQUDc;
        d->DeltaQVAc = diffUvDelta ? r->ReadDeltaQ() : d->DeltaQUAc;
    } else {
        d->DeltaQUDc = d->DeltaQUAc = d->DeltaQVDc = d->DeltaQVAc = 0;
    }
    d->using_qmatrix = static_cast<uint8_t>(r->ReadBit());
    // The qm levels are left untouched when no matrix is used, so they mean something only while
    // using_qmatrix is set; ComputeLossless checks it first.
    if (d->using_qmatrix) {
        d->qm_y = static_cast<int32_t>(r->ReadBits(4));
        d->qm_u = static_cast<int32_t>(r->ReadBits(4));
        d->qm_v = d->seq.separate_uv_delta_q ? static_cast<int32_t>(r->ReadBits(4)) : d->qm_u;
    }
}

void ReadSegmentationParams(VAv1Decoder *d, VAv1BitReader *r) {
    // Cleared before the enable bit is read, so a frame without segmentation does not inherit
    // features from an earlier header.
    std::memset(d->FeatureEnabled, 0, sizeof(d->FeatureEnabled));
    std::memset(d->FeatureData, 0, sizeof(d->FeatureData));
    d->segmentation_enabled = static_cast<uint8_t>(r->ReadBit());
    d->segmentation_update_map = 0;
    if (d->segmentation_enabled) {
        // primary_ref_frame is PRIMARY_REF_NONE: the map and the data are always coded.
        d->segmentation_update_map = 1;
        for (int i = 0; i < MAX_SEGMENTS; ++i) {
            for (int j = 0; j < SEG_LVL_MAX; ++j) {
                const uint32_t enabled = r->ReadBit();
                d->FeatureEnabled[i][j] = static_cast<uint8_t>(enabled);
                int clipped = 0;
                if (enabled) {
                    const int bits = Segmentation_Feature_Bits[j];
                    const int limit = Segmentation_Feature_Max[j];
                    if (Segmentation_Feature_Signed[j]) {
                        // A signed feature has one extra bit for the sign. Values out of range are
                        // clamped, not refused: 9 bits can hold -256, which a limit of 255 turns
                        // into -255.
                        const int value = r->ReadSu(1 + bits);
                        clipped = value < -limit ? -limit : (value > limit ? limit : value);
                    } else {
                        const int value = static_cast<int>(r->ReadBits(bits));
                        clipped = value > limit ? limit : value;
                    }
                }
                d->FeatureData[i][j] = static_cast<int16_t>(clipped);
            }
        }
    }
    d->SegIdPreSkip = 0;
    d->LastActiveSegId = 0;
    for (int i = 0; i < MAX_SEGMENTS; ++i) {
        for (int j = 0; j < SEG_LVL_MAX; ++j) {
            if (!d->FeatureEnabled[i][j])
                continue;
            // Segments are visited in rising order, so the last write leaves the highest segment
            // with an enabled feature. SegIdPreSkip is set when a feature from SEG_LVL_REF_FRAME
            // on is used, as the segment id must then be known before the skip flag is read.
            d->LastActiveSegId = i;
            if (j >= SEG_LVL_REF_FRAME)
                d->SegIdPreSkip = 1;
        }
    }
}

// Depends on base_q_idx and allow_intrabc being read already. Loop filter deltas are nested inside
// quantizer deltas: without delta_q_present no bit is read for them and they stay 0.
void ReadDeltaParams(VAv1Decoder *d, VAv1BitReader *r) {
    d->delta_q_res = 0;
    d->delta_q_present = 0;
    if (d->base_q_idx > 0)
        d->delta_q_present = static_cast<uint8_t>(r->ReadBit());
    if (d->delta_q_present)
        d->delta_q_res = static_cast<int32_t>(r->ReadBits(2));
    d->delta_lf_present = 0;
    d->delta_lf_res = 0;
    d->delta_lf_multi = 0;
    if (d->delta_q_present) {
        if (!d->allow_intrabc)
            d->delta_lf_present = static_cast<uint8_t>(r->ReadBit());
        if (d->delta_lf_present) {
            MarkField(d, r, &VAv1HeaderFieldBits::delta_lf_res);
            d->delta_lf_res = static_cast<int32_t>(r->ReadBits(2));
            d->delta_lf_multi = static_cast<uint8_t>(r->ReadBit());
        }
    }
}

// Reads no bits; it derives the lossless state from the quantizer and segmentation fields, so it
// must run after those are read and before the filter readers and TxMode, which branch on it.
void ComputeLossless(VAv1Decoder *d) {
    d->CodedLossless = 1;
    for (int segmentId = 0; segmentId < MAX_SEGMENTS; ++segmentId) {
        // get_qindex(1, segmentId)
        int qindex = d->base_q_idx;
        // A segment's offset is added to the base index and clamped to 0 to 255: a base of 10 with
        // an offset of -20 gives 0, so that segment is lossless if the five delta values are 0 as
        // well.
        if (d->segmentation_enabled && d->FeatureEnabled[segmentId][SEG_LVL_ALT_Q]) {
            qindex += d->FeatureData[segmentId][SEG_LVL_ALT_Q];
            qindex = qindex < 0 ? 0 : (qindex > 255 ? 255 : qindex);
        }
        const bool lossless = qindex == 0 && d->DeltaQYDc == 0 && d->DeltaQUAc == 0 && d->DeltaQUDc == 0 &&
                              d->DeltaQVAc == 0 && d->DeltaQVDc == 0;
        d->LosslessArray[segmentId] = lossless;
        if (!lossless)
            d->CodedLossless = 0;
        if (d->using_qmatrix) {
            // Level 15 stands for no quantizer matrix, which a lossless segment needs whatever
            // levels were coded.
            d->SegQMLevel[0][segmentId] = lossless ? 15 : d->qm_y;
            d->SegQMLevel[1][segmentId] = lossless ? 15 : d->qm_u;
            d->SegQMLevel[2][segmentId] = lossless ? 15 : d->qm_v;
        }
    }
    // Superres resamples the picture, so a frame coded losslessly at reduced width is not lossless
    // overall. ReadLrParams tests this flag, while the other two filter readers test
    // CodedLossless.
    d->AllLossless = d->CodedLossless && d->FrameWidth == d->UpscaledWidth;
}

void ReadLoopFilterParams(VAv1Decoder *d, VAv1BitReader *r) {
    // With no primary reference frame the deltas start from the standard's defaults. Updates below
    // overwrite only the entries whose bit is set.
    static const int32_t kRefDeltas[8] = {1, 0, 0, 0, -1, 0, -1, -1};
    std::memcpy(d->loop_filter_ref_deltas, kRefDeltas, sizeof(kRefDeltas));
    d->loop_filter_mode_deltas[0] = d->loop_filter_mode_deltas[1] = 0;
    std::memset(d->loop_filter_level, 0, sizeof(d->loop_filter_level));
    d->loop_filter_sharpness = 0;
    d->loop_filter_delta_enabled = 0;
    // Leaves the levels at 0 and the deltas at their defaults, without reading a bit.
    if (d->CodedLossless || d->allow_intrabc)
        return;
    // A monochrome frame has only the two luma levels, for vertical and horizontal edges.
    const int levels = d->seq.NumPlanes > 1 ? 4 : 2;
    for (int i = 0; i < levels; ++i) {
        // The chroma levels follow only when a luma level is not 0.
        if (i == 2 && !d->loop_filter_level[0] && !d->loop_filter_level[1])
            break;
        MarkField(d, r, &VAv1HeaderFieldBits::loop_filter_level, i);
        d->loop_filter_level[i] = static_cast<int32_t>(r->ReadBits(6));
    }
    MarkField(d, r, &VAv1HeaderFieldBits::loop_filter_sharpness);
    d->loop_filter_sharpness = static_cast<int32_t>(r->ReadBits(3));
    MarkField(d, r, &VAv1HeaderFieldBits::loop_filter_delta_enabled);
    d->loop_filter_delta_enabled = static_cast<uint8_t>(r->ReadBit());
    if (!d->loop_filter_delta_enabled)
        return;
    MarkField(d, r, &VAv1HeaderFieldBits::loop_filter_delta_update);
    if (!r->ReadBit())
        return;
    for (int i = 0; i < TOTAL_REFS_PER_FRAME; ++i) {
        if (!r->ReadBit())
            continue;
        MarkField(d, r, &VAv1HeaderFieldBits::loop_filter_ref_deltas, i);
        d->loop_filter_ref_deltas[i] = r->ReadSu(7);
    }
    for (int i = 0; i < 2; ++i) {
        if (r->ReadBit())
            d->loop_filter_mode_deltas[i] = r->ReadSu(7);
    }
}

void ReadCdefParams(VAv1Decoder *d, VAv1BitReader *r) {
    std::memset(d->cdef_y_pri_strength, 0, sizeof(d->cdef_y_pri_strength));
    std::memset(d->cdef_y_sec_strength, 0, sizeof(d->cdef_y_sec_strength));
    std::memset(d->cdef_uv_pri_strength, 0, sizeof(d->cdef_uv_pri_strength));
    std::memset(d->cdef_uv_sec_strength, 0, sizeof(d->cdef_uv_sec_strength));
    d->cdef_bits = 0;
    // The value that stands when the parameters are not coded; a coded damping ranges from 3 to 6.
    d->CdefDamping = 3;
    if (d->CodedLossless || d->allow_intrabc || !d->seq.enable_cdef)
        return;
    MarkField(d, r, &VAv1HeaderFieldBits::cdef_damping_minus_3);
    d->CdefDamping = static_cast<int32_t>(r->ReadBits(2)) + 3;
    d->cdef_bits = static_cast<int32_t>(r->ReadBits(2));
    // cdef_bits is at most 3, so between 1 and 8 strength sets follow.
    for (int i = 0; i < (1 << d->cdef_bits); ++i) {
        MarkField(d, r, &VAv1HeaderFieldBits::cdef_y_pri_strength, i);
        d->cdef_y_pri_strength[i] = static_cast<int32_t>(r->ReadBits(4));
        MarkField(d, r, &VAv1HeaderFieldBits::cdef_y_sec_strength, i);
        d->cdef_y_sec_strength[i] = static_cast<int32_t>(r->ReadBits(2));
        // Two bits code the strengths 0, 1, 2 and 4, so 3 is replaced by 4 after reading. The
        // chroma strength below follows the same rule.
        if (d->cdef_y_sec_strength[i] == 3)
            d->cdef_y_sec_strength[i] = 4;
        if (d->seq.NumPlanes > 1) {
            MarkField(d, r, &VAv1HeaderFieldBits::cdef_uv_pri_strength, i);
            d->cdef_uv_pri_strength[i] = static_cast<int32_t>(r->ReadBits(4));
            MarkField(d, r, &VAv1HeaderFieldBits::cdef_uv_sec_strength, i);
            d->cdef_uv_sec_strength[i] = static_cast<int32_t>(r->ReadBits(2));
            if (d->cdef_uv_sec_strength[i] == 3)
                d->cdef_uv_sec_strength[i] = 4;
        }
    }
}

void ReadLrParams(VAv1Decoder *d, VAv1BitReader *r) {
    for (int i = 0; i < 3; ++i) {
        d->FrameRestorationType[i] = RESTORE_NONE;
        d->LoopRestorationSize[i] = 0;
    }
    d->UsesLr = 0;
    if (d->AllLossless || d->allow_intrabc || !d->seq.enable_restoration)
        return;
    bool usesChromaLr = false;
    for (int i = 0; i < d->seq.NumPlanes; ++i) {
        // The coded order of the restoration types differs from their numbering, hence the table.
        d->FrameRestorationType[i] = Remap_Lr_Type[r->ReadBits(2)];
        if (d->FrameRestorationType[i] != RESTORE_NONE) {
            d->UsesLr = 1;
            if (i > 0)
                usesChromaLr = true;
        }
    }
    if (!d->UsesLr)
        return;
    // The shift ends at 0 to 2. Large superblocks add 1 after one bit, which rules out the
    // smallest unit; otherwise a second bit is coded only if the first was 1. The luma unit is
    // then a quarter, half or the whole of the maximum.
    int lrUnitShift = static_cast<int>(r->ReadBit());
    if (d->seq.use_128x128_superblock)
        ++lrUnitShift;
    else if (lrUnitShift)
        lrUnitShift += static_cast<int>(r->ReadBit()); // lr_unit_extra_shift
    d->LoopRestorationSize[0] = RESTORATION_TILESIZE_MAX >> (2 - lrUnitShift);
    // Chroma units can be halved only for 4:2:0 content in which a chroma plane is restored;
    // otherwise no bit is coded and chroma uses the luma size.
    int lrUvShift = 0;
    if (d->seq.subsampling_x && d->seq.subsampling_y && usesChromaLr)
        lrUvShift = static_cast<int>(r->ReadBit());
    d->LoopRestorationSize[1] = d->LoopRestorationSize[0] >> lrUvShift;
    d->LoopRestorationSize[2] = d->LoopRestorationSize[0] >> lrUvShift;
}

// Reads film_grain_params past: no grain is synthesised.
void SkipFilmGrainParams(const VAv1Decoder *d, VAv1BitReader *r) {
    const VAv1SequenceHeader &seq = d->seq;
    if (!seq.film_grain_params_present || (!d->show_frame && !d->showable_frame))
        return;
    if (!r->ReadBit()) // apply_grain
        return;
    r->ReadBits(16); // grain_seed; update_grain is 1 for intra frames
    const int numYPoints = static_cast<int>(r->ReadBits(4));
    for (int i = 0; i < numYPoints; ++i)
        r->ReadBits(16); // point_y_value, point_y_scaling
    const uint32_t chromaScalingFromLuma = seq.mono_chrome ? 0 : r->ReadBit();
    int numCbPoints = 0;
    int numCrPoints = 0;
    // Chroma points are absent for monochrome, for scaling taken from luma, and for 4:2:0 without
    // luma points. The counts then stay 0, which also drops the coefficients and multipliers tied
    // to them further down.
    if (!(seq.mono_chrome || chromaScalingFromLuma ||
          (seq.subsampling_x == 1 && seq.subsampling_y == 1 && numYPoints == 0))) {
        numCbPoints = static_cast<int>(r->ReadBits(4));
        for (int i = 0; i < numCbPoints; ++i)
            r->ReadBits(16);
        numCrPoints = static_cast<int>(r->ReadBits(4));
        for (int i = 0; i < numCrPoints; ++i)
            r->ReadBits(16);
    }
    r->ReadBits(2); // grain_scaling_minus_8
    const int arCoeffLag = static_cast<int>(r->ReadBits(2));
    // Counts the autoregression coefficients for the lag: a lag of 3 gives 2 * 3 * 4 = 24. Chroma
    // has one more, 25, when luma points exist, for the luma contribution.
    const int numPosLuma = 2 * arCoeffLag * (arCoeffLag + 1);
    int numPosChroma = numPosLuma;
    if (numYPoints) {
        numPosChroma = numPosLuma + 1;
        for (int i = 0; i < numPosLuma; ++i)
            r->ReadBits(8);
    }
    if (chromaScalingFromLuma || numCbPoints) {
        for (int i = 0; i < numPosChroma; ++i)
            r->ReadBits(8);
    }
    if (chromaScalingFromLuma || numCrPoints) {
        for (int i = 0; i < numPosChroma; ++i)
            r->ReadBits(8);
    }
    r->ReadBits(2); // ar_coeff_shift_minus_6
    r->ReadBits(2); // grain_scale_shift
    if (numCbPoints)
        r->ReadBits(25); // cb_mult, cb_luma_mult, cb_offset
    if (numCrPoints)
        r->ReadBits(25); // cr_mult, cr_luma_mult, cr_offset
    r->ReadBits(2);      // overlap_flag, clip_to_restricted_range
}

} // namespace

// Runs the readers in bitstream order, since each starts where the previous one stopped and relies
// on state set before it. On false the decoder may already hold fields of the refused header, so
// they must not be used as those of an accepted frame.
bool VAv1Decoder::ReadFrameHeader(VAv1BitReader *r) {
    if (fieldBits != nullptr)
        std::memset(fieldBits, 0xFF, sizeof(VAv1HeaderFieldBits)); // every position -1
    if (!ReadFrameTypeAndFlags(this, r))
        return false;
    if (!ReadTileInfo(this, r))
        return false;
    ReadQuantizationParams(this, r);
    ReadSegmentationParams(this, r);
    ReadDeltaParams(this, r);
    ComputeLossless(this);
    ReadLoopFilterParams(this, r);
    ReadCdefParams(this, r);
    ReadLrParams(this, r);
    // A lossless frame codes no bit here, as only 4x4 transforms are allowed.
    TxMode = CodedLossless ? ONLY_4X4 : (r->ReadBit() ? TX_MODE_SELECT : TX_MODE_LARGEST);
    // reference_select, skip_mode_present and allow_warped_motion are absent for intra frames.
    reduced_tx_set = static_cast<uint8_t>(r->ReadBit());
    // global_motion_params reads nothing for intra frames.
    SkipFilmGrainParams(this, r);
    // Overrun is tested once, after the whole header. The readers need no check of their own to
    // terminate, because their loops are bounded by constants, frame dimensions or short counts.
    if (r->overrun)
        return false;
    MarkField(this, r, &VAv1HeaderFieldBits::header_end);
    // The work of one call is bounded: every accepted header's picture counts against the budget.
    const int64_t pixels = int64_t{UpscaledWidth} * FrameHeight;
    if (pixels > pixelBudget)
        return false;
    // Charged before the allocation, so a header whose buffers cannot be allocated still uses up
    // its share.
    pixelBudget -= pixels;
    if (!AllocFrameBuffers())
        return false;
    // With no primary reference frame the probabilities start from the defaults, and base_q_idx
    // selects among the coefficient tables.
    VAv1CdfContext::LoadDefaults(frameContext, base_q_idx);
    // Set only after the buffers and probabilities are ready, so a failure above never sets it.
    SeenFrameHeader = 1;
    return true;
}
