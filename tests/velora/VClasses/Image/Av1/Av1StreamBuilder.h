// Test support: writes AV1 OBUs bit by bit (sequence headers, intra frame headers, tile groups and whole
// frames) with the choices encoders never make, so the decoder's header and OBU paths can be driven to every
// edge.
#pragma once

#include <cstdint>
#include <vector>

namespace av1test {

using Bytes = std::vector<uint8_t>;

// Grows |bytes| one bit at a time, most significant bit first. |bits| counts the bits written, so
// |bytes| holds |bits| / 8 rounded up, and the unused low bits of the last byte are zero.
struct BitWriter {
    Bytes bytes;
    int64_t bits = 0;

    // Writes the low |n| bits of |value|; higher bits are dropped without notice, so a value too
    // wide for its field changes silently. Put(5, 3) on an empty writer gives the byte 0xA0, and
    // |n| of 0 writes nothing.
    void Put(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            // A zeroed byte is added only on a byte boundary, so the code below has to OR in just
            // the ones.
            if ((bits & 7) == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> (bits & 7));
            ++bits;
        }
    }
    // Signed values go out as |n|-bit two's complement: PutSu(-30, 9) writes 512 - 30 = 482, the
    // bits 111100010.
    void PutSu(int value, int n) { Put(static_cast<uint64_t>(value) & ((uint64_t{1} << n) - 1), n); }
    // ns(n) of |value| (0 <= value < n).
    void PutNs(uint32_t value, uint32_t n) {
        // With one possible value there is nothing to tell apart, so no bits are written.
        if (n <= 1)
            return;
        // |w| becomes the bit length of |n|: 3 for n = 5.
        int w = 0;
        for (uint32_t x = n; x != 0; x >>= 1)
            ++w;
        // The first |m| values get the short code of w - 1 bits, the rest take w bits. For n = 5,
        // m is 3: 0 to 2 take two bits, 3 becomes 110 and 4 becomes 111. A power of two gives
        // every value the short code.
        const uint32_t m = (1u << w) - n;
        if (value < m) {
            Put(value, w - 1);
            return;
        }
        // Adding |m| makes the first w - 1 bits of a long code at least |m|, which is how a reader
        // knows that one more bit follows.
        const uint32_t v = value + m;
        Put(v >> 1, w - 1);
        Put(v & 1, 1);
    }
    void Align() {
        while (bits & 7)
            Put(0, 1);
    }
    // Trailing bits: a one, then zeros to the byte boundary.
    void Trailing() {
        // On a byte boundary this adds a whole byte, 0x80; Align alone would add nothing there.
        Put(1, 1);
        Align();
    }
};

// Seven bits per byte, lowest group first, with the top bit set while more follow: 300 becomes
// 0xAC 0x02. The loop tests at its end so that 0 still yields one byte.
inline Bytes Leb128(uint64_t value) {
    Bytes out;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(byte);
    } while (value);
    return out;
}

// Obu wraps |payload| as one OBU of |type| with a size field (and an extension header when |extension|).
inline Bytes Obu(int type, const Bytes &payload, bool extension = false, int temporalId = 0,
                 int spatialId = 0) {
    Bytes out;
    // The type sits above the extension flag (4) and the has-size flag (2), so type 1 without an
    // extension gives 0x0A.
    out.push_back(static_cast<uint8_t>((type << 3) | (extension ? 4 : 0) | 2));
    if (extension)
        out.push_back(static_cast<uint8_t>((temporalId << 5) | (spatialId << 3)));
    // The size counts the payload alone, not the header or extension byte.
    const Bytes size = Leb128(payload.size());
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// |more| must not be |*out| itself: a vector cannot insert its own range.
inline void Append(Bytes *out, const Bytes &more) {
    out->insert(out->end(), more.begin(), more.end());
}

// The choices SequenceHeader writes and FrameHeaderBits reads again. Both must be given the same
// options, because they decide which frame header fields exist and how wide they are. Nothing
// checks that a combination is legal.
struct SeqOptions {
    int profile = 0;
    bool stillPicture = false;
    bool reduced = false;
    // Timing and decoder model.
    bool timingInfo = false;
    bool equalPictureInterval = false;
    bool decoderModel = false;
    int bufferRemovalTimeLength = 10; // buffer_removal_time_length_minus_1 + 1
    int framePresentationTimeLength = 8;
    // Needs 1 to 32 entries, as the count is written minus one in five bits. With timing info and
    // a decoder model, |decoderModelForOp| needs an entry for each of them.
    std::vector<uint16_t> operatingPointIdc = {0};
    std::vector<bool> decoderModelForOp = {false};
    // Sizes are written minus one, so 16 bits reach 65536; a larger |maxWidth| needs more bits
    // than the field has.
    int widthBits = 16;
    int heightBits = 16;
    int maxWidth = 64;
    int maxHeight = 64;
    bool frameIds = false;
    bool sb128 = false;
    bool orderHint = false;
    int orderHintBits = 7;
    int screenContent = 2; // 0, 1 or 2 (select)
    bool superres = false;
    bool cdef = true;
    bool restoration = true;
    int bitDepth = 8;
    bool mono = false;
    bool colorDescription = false;
    int primaries = 2, transfer = 2, matrix = 2;
    int subsamplingX = 1, subsamplingY = 1; // profile 2 at 12 bits only
    bool filmGrain = false;
};

// |bitCount| receives the length before any cut or trailing bits, so a caller can learn how many
// bits there are to drop. A cut header gets no trailing bits; |dropLastBits| must leave at least
// one bit.
inline Bytes SequenceHeader(const SeqOptions &o, int dropLastBits = 0, int64_t *bitCount = nullptr) {
    BitWriter w;
    w.Put(o.profile, 3);
    w.Put(o.stillPicture, 1);
    w.Put(o.reduced, 1);
    // A reader infers the fields skipped here. With |reduced|, keep timing info, frame ids and
    // order hints off and |screenContent| at 2, because FrameHeaderBits consults those options
    // without looking at |reduced|.
    if (o.reduced) {
        w.Put(0, 5); // seq_level_idx
    } else {
        w.Put(o.timingInfo, 1);
        if (o.timingInfo) {
            w.Put(1, 32);
            w.Put(25, 32);
            w.Put(o.equalPictureInterval, 1);
            if (o.equalPictureInterval)
                w.Put(1, 1); // uvlc 0
            w.Put(o.decoderModel, 1);
            if (o.decoderModel) {
                // 9 means 10 bits, the width of the two delays written per operating point below.
                w.Put(9, 5); // buffer_delay_length_minus_1
                w.Put(1, 32);
                w.Put(o.bufferRemovalTimeLength - 1, 5);
                w.Put(o.framePresentationTimeLength - 1, 5);
            }
        }
        w.Put(0, 1); // initial_display_delay_present_flag
        w.Put(o.operatingPointIdc.size() - 1, 5);
        for (size_t i = 0; i < o.operatingPointIdc.size(); ++i) {
            w.Put(o.operatingPointIdc[i], 12);
            w.Put(8, 5); // seq_level_idx 8, so seq_tier follows
            w.Put(0, 1);
            if (o.timingInfo && o.decoderModel) {
                w.Put(o.decoderModelForOp[i], 1);
                if (o.decoderModelForOp[i]) {
                    w.Put(5, 10);
                    w.Put(6, 10);
                    w.Put(0, 1);
                }
            }
        }
    }
    w.Put(o.widthBits - 1, 4);
    w.Put(o.heightBits - 1, 4);
    w.Put(o.maxWidth - 1, o.widthBits);
    w.Put(o.maxHeight - 1, o.heightBits);
    if (!o.reduced) {
        w.Put(o.frameIds, 1);
        // These give frame ids of 5 + 2 + 2 + 1 = 10 bits, the width FrameHeaderBits writes;
        // change them together.
        if (o.frameIds) {
            w.Put(5, 4); // delta_frame_id_length_minus_2
            w.Put(2, 3); // additional_frame_id_length_minus_1
        }
    }
    w.Put(o.sb128, 1);
    w.Put(1, 1); // enable_filter_intra
    w.Put(1, 1); // enable_intra_edge_filter
    if (!o.reduced) {
        w.Put(0, 4); // interintra, masked, warped, dual filter
        w.Put(o.orderHint, 1);
        if (o.orderHint)
            w.Put(0, 2); // jnt_comp, ref_frame_mvs
        if (o.screenContent == 2) {
            w.Put(1, 1);
        } else {
            w.Put(0, 1);
            w.Put(o.screenContent, 1);
        }
        if (o.screenContent > 0)
            w.Put(1, 1); // seq_choose_integer_mv
        if (o.orderHint)
            w.Put(o.orderHintBits - 1, 3);
    }
    w.Put(o.superres, 1);
    w.Put(o.cdef, 1);
    w.Put(o.restoration, 1);
    // color_config
    w.Put(o.bitDepth > 8, 1);
    // Only profile 2 tells 10 from 12 bits; in the other profiles any depth above 8 reads as 10.
    if (o.profile == 2 && o.bitDepth > 8)
        w.Put(o.bitDepth == 12, 1);
    // Profile 1 has no monochrome bit, so |mono| must stay false there or the fields that follow
    // no longer match.
    if (o.profile != 1)
        w.Put(o.mono, 1);
    w.Put(o.colorDescription, 1);
    if (o.colorDescription) {
        w.Put(o.primaries, 8);
        w.Put(o.transfer, 8);
        w.Put(o.matrix, 8);
    }
    // This triple (BT.709 primaries, sRGB transfer, identity matrix) implies full range and 4:4:4,
    // so no range, subsampling or sample position is written.
    const bool srgb = o.colorDescription && o.primaries == 1 && o.transfer == 13 && o.matrix == 0;
    if (o.mono) {
        w.Put(0, 1); // color_range
    } else if (!srgb) {
        w.Put(1, 1); // color_range
        if (o.profile == 2 && o.bitDepth == 12) {
            w.Put(o.subsamplingX, 1);
            if (o.subsamplingX)
                w.Put(o.subsamplingY, 1);
        }
        // Profile 0 is 4:2:0, profile 1 is 4:4:4, and profile 2 is 4:2:2 except at 12 bits, where
        // the options choose. The sample position exists only for 4:2:0.
        const int ssx = o.profile == 0 ? 1 : o.profile == 1 ? 0 : (o.bitDepth == 12 ? o.subsamplingX : 1);
        const int ssy = o.profile == 0 ? 1 : o.profile == 1 ? 0 : (o.bitDepth == 12 ? o.subsamplingY : 0);
        if (ssx && ssy)
            w.Put(0, 2); // chroma_sample_position
    }
    if (!o.mono)
        w.Put(0, 1); // separate_uv_delta_q
    w.Put(o.filmGrain, 1);
    if (bitCount != nullptr)
        *bitCount = w.bits;
    if (dropLastBits > 0) {
        // Cut the header |dropLastBits| bits short (the bytes end there).
        const int64_t keep = w.bits - dropLastBits;
        // Keeping 13 bits leaves two bytes, and the mask 0xF8 keeps the top five bits of the
        // second.
        w.bytes.resize(static_cast<size_t>((keep + 7) / 8));
        if (keep & 7)
            w.bytes.back() &= static_cast<uint8_t>(0xFF << (8 - (keep & 7)));
        // A cut inside a byte leaves the rest of the byte readable as zeros; that is the point of the test
        // only when the cut is on a byte boundary.
        return w.bytes;
    }
    w.Trailing();
    return w.bytes;
}

// The choices for one intra frame. The defaults describe a shown key frame, which is what a reader
// infers under a reduced sequence header, so keep |frameType| and |showFrame| unchanged there.
struct FrameOptions {
    int frameType = 0; // KEY_FRAME
    bool showFrame = true;
    bool showableFrame = false;
    bool errorResilient = false;
    bool disableCdfUpdate = false;
    bool allowScreenContent = false;
    bool sizeOverride = false;
    int width = 0, height = 0; // with sizeOverride
    bool useSuperres = false;
    // 0 to 7, standing for denominators 9 to 16 over 8.
    int codedDenom = 0;
    bool renderSize = false;
    int renderWidth = 0, renderHeight = 0;
    bool allowIntrabc = false;
    bool disableFrameEndUpdateCdf = false;
    // Not written for a shown key frame, where a reader takes it as 0xFF.
    int refreshFrameFlags = 0xFF;
    std::vector<uint32_t> refOrderHints;      // written when the syntax calls for them
    // Empty clears the presence flag. Otherwise there must be an entry for each operating point
    // that has a decoder model and covers the frame's layers.
    std::vector<uint32_t> bufferRemovalTimes; // one per operating point that carries one
    uint32_t orderHint = 0;
    uint32_t presentationTime = 0;
    // Tiles: uniform with this many increments of each log2, or explicit widths and heights in superblocks.
    int colLog2Increments = 0, rowLog2Increments = 0;
    // Non-empty widths select explicit tiles, and heights are then needed too. Each list should
    // add up to the frame's superblock columns or rows.
    std::vector<int> explicitWidthsSb, explicitHeightsSb;
    int contextUpdateTileId = 0;
    int tileSizeBytes = 4;
    int baseQIdx = 100;
    bool segmentation = false;
    int loopFilterLevel = 10;
    bool filmGrainApply = false;
};

// Writes uncompressed_header for an intra frame; the caller supplies the sequence header's options and the
// frame's superblock and tile geometry follows from them.
inline void FrameHeaderBits(BitWriter &w, const SeqOptions &s, const FrameOptions &f, int temporalId = 0,
                            int spatialId = 0) {
    if (!s.reduced) {
        w.Put(0, 1); // show_existing_frame
        w.Put(f.frameType, 2);
        w.Put(f.showFrame, 1);
        if (f.showFrame && s.timingInfo && s.decoderModel && !s.equalPictureInterval)
            w.Put(f.presentationTime, s.framePresentationTimeLength);
        if (!f.showFrame)
            w.Put(f.showableFrame, 1);
        if (!(f.frameType == 0 && f.showFrame))
            w.Put(f.errorResilient, 1);
    }
    // Reduced headers and shown key frames are error resilient without a bit saying so; the
    // reference order hints below depend on the inferred value.
    const bool errorResilient = s.reduced || (f.frameType == 0 && f.showFrame) || f.errorResilient;
    w.Put(f.disableCdfUpdate, 1);
    if (s.screenContent == 2)
        w.Put(f.allowScreenContent, 1);
    const bool sc = s.screenContent == 2 ? f.allowScreenContent : s.screenContent != 0;
    if (sc)
        w.Put(1, 1); // force_integer_mv (the sequence header always says select)
    if (s.frameIds)
        w.Put(0, 2 + 5 + 3); // current_frame_id: (additional - 1) + (delta - 2) + 3 bits
    if (!s.reduced)
        w.Put(f.sizeOverride, 1);
    if (s.orderHint)
        w.Put(f.orderHint, s.orderHintBits);
    if (s.timingInfo && s.decoderModel) {
        w.Put(!f.bufferRemovalTimes.empty(), 1);
        size_t next = 0;
        for (size_t op = 0; op < s.operatingPointIdc.size() && !f.bufferRemovalTimes.empty(); ++op) {
            if (!s.decoderModelForOp[op])
                continue;
            // Bits 0 to 7 name temporal layers and bits from 8 up spatial ones; 0 covers
            // everything. With 0x103, temporal layer 1 of spatial layer 0 gets a time, temporal
            // layer 2 does not.
            const uint32_t idc = s.operatingPointIdc[op];
            if (idc == 0 || (((idc >> temporalId) & 1) && ((idc >> (spatialId + 8)) & 1)))
                w.Put(f.bufferRemovalTimes[next++], s.bufferRemovalTimeLength);
        }
    }
    if (!(f.frameType == 0 && f.showFrame))
        w.Put(f.refreshFrameFlags, 8);
    if (f.refreshFrameFlags != 0xFF && errorResilient && s.orderHint && !(f.frameType == 0 && f.showFrame)) {
        for (int i = 0; i < 8; ++i)
            w.Put(i < static_cast<int>(f.refOrderHints.size()) ? f.refOrderHints[i] : 0, s.orderHintBits);
    }
    int upscaledWidth = s.maxWidth, height = s.maxHeight;
    if (f.sizeOverride) {
        w.Put(f.width - 1, s.widthBits);
        w.Put(f.height - 1, s.heightBits);
        upscaledWidth = f.width;
        height = f.height;
    }
    int frameWidth = upscaledWidth;
    if (s.superres) {
        w.Put(f.useSuperres, 1);
        if (f.useSuperres) {
            w.Put(f.codedDenom, 3);
            const int denom = f.codedDenom + 9;
            // The coded width, rounded to nearest: 64 with |codedDenom| 7 gives (512 + 8) / 16 =
            // 32. The tile geometry below uses this width, not the upscaled one.
            frameWidth = (upscaledWidth * 8 + denom / 2) / denom;
        }
    }
    w.Put(f.renderSize, 1);
    if (f.renderSize) {
        w.Put(f.renderWidth - 1, 16);
        w.Put(f.renderHeight - 1, 16);
    }
    // Intra block copy needs screen content tools and no actual scaling. When it is on, the loop
    // filter, CDEF and restoration fields all vanish.
    const bool intrabc = sc && upscaledWidth == frameWidth && f.allowIntrabc;
    if (sc && upscaledWidth == frameWidth)
        w.Put(f.allowIntrabc, 1);
    if (!(s.reduced || f.disableCdfUpdate))
        w.Put(f.disableFrameEndUpdateCdf, 1);
    // tile_info
    const int miCols = 2 * ((frameWidth + 7) >> 3), miRows = 2 * ((height + 7) >> 3);
    // Mode info units are 4 samples wide, 16 to a 64-sample superblock. A 72x40 frame has 18 by 10
    // units, hence 2 by 1 superblocks.
    const int sbCols = s.sb128 ? (miCols + 31) >> 5 : (miCols + 15) >> 4;
    const int sbRows = s.sb128 ? (miRows + 31) >> 5 : (miRows + 15) >> 4;
    const int sbSize = s.sb128 ? 7 : 6;
    // Smallest k for which |blk| << k reaches |target|.
    auto tileLog2 = [](int blk, int target) {
        int k = 0;
        while ((blk << k) < target)
            ++k;
        return k;
    };
    // A tile may be at most 4096 samples wide and 4096 * 2304 in area: 64 and 2304 superblocks of
    // 64, or 32 and 576 of 128.
    const int maxTileWidthSb = 4096 >> sbSize;
    int maxTileAreaSb = (4096 * 2304) >> (2 * sbSize);
    const int minLog2TileCols = tileLog2(maxTileWidthSb, sbCols);
    const int minLog2Tiles = std::max(minLog2TileCols, tileLog2(maxTileAreaSb, sbRows * sbCols));
    int tileColsLog2 = 0, tileRowsLog2 = 0;
    if (f.explicitWidthsSb.empty()) {
        w.Put(1, 1);
        const int maxLog2TileCols = tileLog2(1, std::min(sbCols, 64));
        const int maxLog2TileRows = tileLog2(1, std::min(sbRows, 64));
        tileColsLog2 = minLog2TileCols;
        int increments = f.colLog2Increments;
        // Each increment is a one, ended by a zero unless the maximum is reached. With two
        // superblock columns, one increment writes just a one, and none writes a zero.
        while (tileColsLog2 < maxLog2TileCols) {
            w.Put(increments > 0, 1);
            if (increments-- <= 0)
                break;
            ++tileColsLog2;
        }
        // Rows must supply whatever split the area limit demands beyond what the columns already
        // give.
        tileRowsLog2 = std::max(minLog2Tiles - tileColsLog2, 0);
        increments = f.rowLog2Increments;
        while (tileRowsLog2 < maxLog2TileRows) {
            w.Put(increments > 0, 1);
            if (increments-- <= 0)
                break;
            ++tileRowsLog2;
        }
    } else {
        w.Put(0, 1);
        int start = 0, widest = 0, cols = 0;
        for (int sizeSb : f.explicitWidthsSb) {
            // The range shrinks with the columns left, so a last column of one superblock writes
            // no bits.
            w.PutNs(sizeSb - 1, std::min(sbCols - start, maxTileWidthSb));
            widest = std::max(widest, sizeSb);
            start += sizeSb;
            ++cols;
        }
        tileColsLog2 = tileLog2(1, cols);
        // The height limit comes from the area budget over the widest column. For 100 by 10
        // superblocks of 64, |minLog2Tiles| is 1, the budget 1000 >> 2 = 250, and a widest column
        // of 50 allows 5 rows.
        maxTileAreaSb = minLog2Tiles > 0 ? (sbRows * sbCols) >> (minLog2Tiles + 1) : sbRows * sbCols;
        const int maxTileHeightSb = std::max(maxTileAreaSb / widest, 1);
        start = 0;
        int rows = 0;
        for (int sizeSb : f.explicitHeightsSb) {
            w.PutNs(sizeSb - 1, std::min(sbRows - start, maxTileHeightSb));
            start += sizeSb;
            ++rows;
        }
        tileRowsLog2 = tileLog2(1, rows);
    }
    // A single tile has neither field. TileGroup must be given this same sum as |tileBits| and the
    // same |tileSizeBytes|.
    if (tileColsLog2 > 0 || tileRowsLog2 > 0) {
        w.Put(f.contextUpdateTileId, tileColsLog2 + tileRowsLog2);
        w.Put(f.tileSizeBytes - 1, 2);
    }
    // quantization_params
    w.Put(f.baseQIdx, 8);
    w.Put(0, 1); // DeltaQYDc
    if (!s.mono)
        w.Put(0, 2); // DeltaQUDc, DeltaQUAc (no separate_uv_delta_q)
    w.Put(0, 1);     // using_qmatrix
    // segmentation_params
    w.Put(f.segmentation, 1);
    if (f.segmentation) {
        // Only segment 1 has a feature, a quantizer offset of -30. An intra frame has no primary
        // reference, so no update flags come first.
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                const bool on = i == 1 && j == 0;
                w.Put(on, 1);
                if (on)
                    w.PutSu(-30, 9);
            }
        }
    }
    if (f.baseQIdx > 0)
        w.Put(0, 1); // delta_q_present
    const bool codedLossless = f.baseQIdx == 0 && !f.segmentation;
    if (!codedLossless && !intrabc) {
        w.Put(f.loopFilterLevel, 6);
        w.Put(f.loopFilterLevel, 6);
        // Chroma levels exist only when a luma level is non-zero.
        if (!s.mono && f.loopFilterLevel) {
            w.Put(f.loopFilterLevel, 6);
            w.Put(f.loopFilterLevel, 6);
        }
        w.Put(0, 3); // sharpness
        w.Put(0, 1); // delta_enabled
    }
    if (!codedLossless && !intrabc && s.cdef) {
        w.Put(0, 2); // damping
        w.Put(0, 2); // cdef_bits
        w.Put(3, 4);
        w.Put(1, 2);
        if (!s.mono) {
            w.Put(2, 4);
            w.Put(0, 2);
        }
    }
    // Superres keeps a losslessly coded frame from being lossless overall, so restoration is still
    // written for it.
    const bool allLossless = codedLossless && frameWidth == upscaledWidth;
    if (!allLossless && !intrabc && s.restoration) {
        const int planes = s.mono ? 1 : 3;
        // With no chroma restoration, no chroma unit shift follows the luma one.
        for (int i = 0; i < planes; ++i)
            w.Put(i == 0 ? 2 : 0, 2); // Wiener for luma only
        w.Put(0, 1);                  // lr_unit_shift (or its single bit with 128x128 superblocks)
    }
    if (!codedLossless)
        w.Put(1, 1); // tx_mode_select
    w.Put(0, 1);     // reduced_tx_set
    if (s.filmGrain && (f.showFrame || f.showableFrame)) {
        w.Put(f.filmGrainApply, 1);
        if (f.filmGrainApply) {
            w.Put(1234, 16);
            w.Put(1, 4); // num_y_points
            // One luma point: value 0x80, scaling 0x40.
            w.Put(0x8040, 16);
            if (!s.mono)
                w.Put(1, 1); // chroma_scaling_from_luma
            w.Put(0, 2);     // grain_scaling_minus_8
            w.Put(1, 2);     // ar_coeff_lag 1: 4 luma positions, 5 chroma
            // Coefficients are stored plus 128, so each of these is zero. The ten chroma ones are
            // five for each plane.
            for (int i = 0; i < 4; ++i)
                w.Put(128, 8);
            if (!s.mono)
                for (int i = 0; i < 10; ++i)
                    w.Put(128, 8);
            w.Put(0, 4); // ar_coeff_shift_minus_6, grain_scale_shift
            w.Put(0, 2); // overlap, clip
        }
    }
}

// A tile group payload: the optional start/end, byte alignment, then every tile but the last with its size.
inline Bytes TileGroup(int numTiles, int tileBits, int tgStart, int tgEnd, bool explicitRange,
                       const std::vector<Bytes> &tiles, int tileSizeBytes) {
    BitWriter w;
    // A lone tile has no range flag, so the payload starts directly with its data.
    if (numTiles > 1) {
        w.Put(explicitRange, 1);
        if (explicitRange) {
            w.Put(tgStart, tileBits);
            w.Put(tgEnd, tileBits);
        }
    }
    w.Align();
    Bytes out = w.bytes;
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (i + 1 < tiles.size()) {
            // Sizes are stored minus one, low byte first: 300 bytes with a two-byte size gives
            // 0x2B 0x01. A tile before the last must not be empty, or the subtraction wraps. The
            // last tile runs to the end of the OBU.
            const uint64_t size = tiles[i].size() - 1;
            for (int b = 0; b < tileSizeBytes; ++b)
                out.push_back(static_cast<uint8_t>(size >> (8 * b)));
        }
        Append(&out, tiles[i]);
    }
    return out;
}

// A whole OBU_FRAME payload: the header, byte alignment, then the tile group.
inline Bytes FramePayload(const SeqOptions &s, const FrameOptions &f, const Bytes &tileGroup) {
    // Plain zero alignment, since tile data follows in the same OBU; trailing bits would be read
    // as part of it.
    BitWriter w;
    FrameHeaderBits(w, s, f);
    w.Align();
    Bytes out = w.bytes;
    Append(&out, tileGroup);
    return out;
}

// A header in an OBU of its own, which therefore ends with trailing bits. The layer ids should
// match those given to Obu, as they select the buffer removal times.
inline Bytes FrameHeaderPayload(const SeqOptions &s, const FrameOptions &f, int temporalId = 0,
                                int spatialId = 0) {
    BitWriter w;
    FrameHeaderBits(w, s, f, temporalId, spatialId);
    w.Trailing();
    return w.bytes;
}

} // namespace av1test
