// Residual syntax of AV1 intra blocks: residual, transform_tree (IntraBC luma), transform_block, coeffs with
// transform_type and compute_tx_type, and the context and scan functions of the coefficient syntax.
#include <cstring>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

// Scans per transform size: the default, the row (V_* types) and the column (H_* types) scan. Sizes with a
// side of 64 use their 32-sample counterpart; sizes without 1D transforms repeat the default.
struct ScanSet {
    const void *defaultScan, *mrowScan, *mcolScan;
    bool wide;
};

const ScanSet kScans[TX_SIZES_ALL] = {
    {Default_Scan_4x4, Mrow_Scan_4x4, Mcol_Scan_4x4, false},            // TX_4X4
    {Default_Scan_8x8, Mrow_Scan_8x8, Mcol_Scan_8x8, false},            // TX_8X8
    {Default_Scan_16x16, Mrow_Scan_16x16, Mcol_Scan_16x16, false},      // TX_16X16
    {Default_Scan_32x32, Default_Scan_32x32, Default_Scan_32x32, true}, // TX_32X32
    {Default_Scan_32x32, Default_Scan_32x32, Default_Scan_32x32, true}, // TX_64X64
    {Default_Scan_4x8, Mrow_Scan_4x8, Mcol_Scan_4x8, false},            // TX_4X8
    {Default_Scan_8x4, Mrow_Scan_8x4, Mcol_Scan_8x4, false},            // TX_8X4
    {Default_Scan_8x16, Mrow_Scan_8x16, Mcol_Scan_8x16, false},         // TX_8X16
    {Default_Scan_16x8, Mrow_Scan_16x8, Mcol_Scan_16x8, false},         // TX_16X8
    {Default_Scan_16x32, Default_Scan_16x32, Default_Scan_16x32, true}, // TX_16X32
    {Default_Scan_32x16, Default_Scan_32x16, Default_Scan_32x16, true}, // TX_32X16
    {Default_Scan_32x32, Default_Scan_32x32, Default_Scan_32x32, true}, // TX_32X64
    {Default_Scan_32x32, Default_Scan_32x32, Default_Scan_32x32, true}, // TX_64X32
    {Default_Scan_4x16, Mrow_Scan_4x16, Mcol_Scan_4x16, false},         // TX_4X16
    {Default_Scan_16x4, Mrow_Scan_16x4, Mcol_Scan_16x4, false},         // TX_16X4
    {Default_Scan_8x32, Default_Scan_8x32, Default_Scan_8x32, false},   // TX_8X32
    {Default_Scan_32x8, Default_Scan_32x8, Default_Scan_32x8, false},   // TX_32X8
    {Default_Scan_16x32, Default_Scan_16x32, Default_Scan_16x32, true}, // TX_16X64
    {Default_Scan_32x16, Default_Scan_32x16, Default_Scan_32x16, true}, // TX_64X16
};

int TxClass(int txType) {
    if (txType == V_DCT || txType == V_ADST || txType == V_FLIPADST)
        return TX_CLASS_VERT;
    if (txType == H_DCT || txType == H_ADST || txType == H_FLIPADST)
        return TX_CLASS_HORIZ;
    return TX_CLASS_2D;
}

int Min(int a, int b) {
    return a < b ? a : b;
}

int Max(int a, int b) {
    return a > b ? a : b;
}

// get_plane_residual_size; an invalid size (never in conformant streams) counts as BLOCK_4X4.
int PlaneResidualSize(const VAv1Decoder &d, int size, int plane) {
    const int ssx = plane > 0 ? d.seq.subsampling_x : 0;
    const int ssy = plane > 0 ? d.seq.subsampling_y : 0;
    const int result = Subsampled_Size[size][ssx][ssy];
    return result >= BLOCK_SIZES ? BLOCK_4X4 : result;
}

// get_tx_size: the chroma transform size of the block (64-sample sides replaced by 32).
int ChromaTxSize(const VAv1Decoder &d, int plane) {
    const int uvTx = Max_Tx_Size_Rect[PlaneResidualSize(d, d.MiSize, plane)];
    if (Tx_Width[uvTx] == 64 || Tx_Height[uvTx] == 64) {
        if (Tx_Width[uvTx] == 16)
            return TX_16X32;
        if (Tx_Height[uvTx] == 16)
            return TX_32X16;
        return TX_32X32;
    }
    return uvTx;
}

// The coeff_br context from the levels around |at| (the position at |row|, |col|), |offsets| being
// Mag_Ref_Offset_With_Tx_Class's neighbours as distances in the padded levels.
int CoeffBrContext(const uint8_t *at, const int *offsets, int txClass, int row, int col) {
    int mag = 0;
    for (int idx = 0; idx < 3; ++idx)
        mag += Min(at[offsets[idx]], COEFF_BASE_RANGE + NUM_BASE_LEVELS + 1);
    mag = Min((mag + 1) >> 1, 6);
    if (row == 0 && col == 0)
        return mag;
    bool nearOrigin;
    if (txClass == TX_CLASS_2D)
        nearOrigin = row < 2 && col < 2;
    else if (txClass == TX_CLASS_HORIZ)
        nearOrigin = col == 0;
    else
        nearOrigin = row == 0;
    return mag + (nearOrigin ? 7 : 14);
}

} // namespace

const void *VAv1GetScan(int txSz, int txType, bool *wide) {
    const ScanSet &set = kScans[txSz];
    *wide = set.wide;
    if (Tx_Size_Sqr_Up[txSz] == TX_64X64 || txType == IDTX)
        return set.defaultScan;
    const int txClass = TxClass(txType);
    if (txClass == TX_CLASS_VERT)
        return set.mrowScan;
    if (txClass == TX_CLASS_HORIZ)
        return set.mcolScan;
    return set.defaultScan;
}

int VAv1Decoder::TxSet(int txSz) const {
    const int txSzSqr = Tx_Size_Sqr[txSz];
    const int txSzSqrUp = Tx_Size_Sqr_Up[txSz];
    if (txSzSqrUp > TX_32X32)
        return 0;
    if (is_inter) {
        if (reduced_tx_set || txSzSqrUp == TX_32X32)
            return TX_SET_INTER_3;
        if (txSzSqr == TX_16X16)
            return TX_SET_INTER_2;
        return TX_SET_INTER_1;
    }
    if (txSzSqrUp == TX_32X32)
        return 0;
    if (reduced_tx_set || txSzSqr == TX_16X16)
        return TX_SET_INTRA_2;
    return TX_SET_INTRA_1;
}

int VAv1Decoder::ComputeTxType(int plane, int txSz, int x4, int y4) const {
    if (Lossless || Tx_Size_Sqr_Up[txSz] > TX_32X32)
        return DCT_DCT;
    const int txSet = TxSet(txSz);
    if (plane == 0)
        return TxTypes[int64_t{y4} * blockArrayWidth + x4];
    int txType;
    if (is_inter) {
        const int lumaX = Max(MiCol, x4 << seq.subsampling_x);
        const int lumaY = Max(MiRow, y4 << seq.subsampling_y);
        txType = TxTypes[int64_t{lumaY} * blockArrayWidth + lumaX];
        return Tx_Type_In_Set_Inter[txSet][txType] ? txType : DCT_DCT;
    }
    txType = Mode_To_Txfm[UVMode];
    return Tx_Type_In_Set_Intra[txSet][txType] ? txType : DCT_DCT;
}

void VAv1Decoder::ReadTransformType(VAv1SymbolDecoder *s, int x4, int y4, int txSz) {
    const int set = TxSet(txSz);
    int qindex = base_q_idx;
    if (segmentation_enabled && FeatureEnabled[segment_id][SEG_LVL_ALT_Q])
        qindex = Max(0, Min(255, base_q_idx + FeatureData[segment_id][SEG_LVL_ALT_Q]));
    int txType = DCT_DCT;
    if (set > 0 && qindex > 0) {
        const int sqr = Tx_Size_Sqr[txSz];
        VAv1CdfContext *t = tileContext;
        if (is_inter) {
            if (set == TX_SET_INTER_1)
                txType = Tx_Type_Inter_Inv_Set1[s->ReadSymbol(t->InterTxTypeSet1Cdf[sqr], 16)];
            else if (set == TX_SET_INTER_2)
                txType = Tx_Type_Inter_Inv_Set2[s->ReadSymbol(t->InterTxTypeSet2Cdf, 12)];
            else
                txType = Tx_Type_Inter_Inv_Set3[s->ReadSymbol(t->InterTxTypeSet3Cdf[sqr], 2)];
            if (counts)
                ++counts->interTxTypes[set][txType];
        } else {
            const int intraDir = use_filter_intra ? Filter_Intra_Mode_To_Intra_Dir[filter_intra_mode] : YMode;
            if (set == TX_SET_INTRA_1)
                txType = Tx_Type_Intra_Inv_Set1[s->ReadSymbol(t->IntraTxTypeSet1Cdf[sqr][intraDir], 7)];
            else
                txType = Tx_Type_Intra_Inv_Set2[s->ReadSymbol(t->IntraTxTypeSet2Cdf[sqr][intraDir], 5)];
            if (counts)
                ++counts->intraTxTypes[set][txType];
        }
    }
    const int w4 = Tx_Width[txSz] >> 2;
    const int h4 = Tx_Height[txSz] >> 2;
    for (int j = 0; j < h4; ++j)
        std::memset(TxTypes + int64_t{y4 + j} * blockArrayWidth + x4, txType, static_cast<size_t>(w4));
}

int VAv1Decoder::AllZeroContext(int plane, int x4, int y4, int txSz) const {
    const int maxX4 = plane > 0 ? MiCols >> seq.subsampling_x : MiCols;
    const int maxY4 = plane > 0 ? MiRows >> seq.subsampling_y : MiRows;
    const int w = Tx_Width[txSz];
    const int h = Tx_Height[txSz];
    const int bsize = PlaneResidualSize(*this, MiSize, plane);
    const int bw = 4 * Num_4x4_Blocks_Wide[bsize];
    const int bh = 4 * Num_4x4_Blocks_High[bsize];
    const uint8_t *aboveLevel = AboveLevelContext[plane];
    const uint8_t *leftLevel = LeftLevelContext[plane];
    const int w4 = w >> 2;
    const int h4 = h >> 2;
    if (plane == 0) {
        int top = 0;
        int left = 0;
        for (int k = 0; k < w4 && x4 + k < maxX4; ++k)
            top = Max(top, aboveLevel[x4 + k]);
        for (int k = 0; k < h4 && y4 + k < maxY4; ++k)
            left = Max(left, leftLevel[y4 + k]);
        if (bw == w && bh == h)
            return 0;
        if (top == 0 && left == 0)
            return 1;
        if (top == 0 || left == 0)
            return 2 + (Max(top, left) > 3);
        if (Max(top, left) <= 3)
            return 4;
        if (Min(top, left) <= 3)
            return 5;
        return 6;
    }
    int above = 0;
    int left = 0;
    for (int i = 0; i < w4 && x4 + i < maxX4; ++i)
        above |= aboveLevel[x4 + i] | AboveDcContext[plane][x4 + i];
    for (int i = 0; i < h4 && y4 + i < maxY4; ++i)
        left |= leftLevel[y4 + i] | LeftDcContext[plane][y4 + i];
    return 7 + (above != 0) + (left != 0) + (bw * bh > w * h ? 3 : 0);
}

int VAv1Decoder::DcSignContext(int plane, int x4, int y4, int w4, int h4) const {
    const int maxX4 = plane > 0 ? MiCols >> seq.subsampling_x : MiCols;
    const int maxY4 = plane > 0 ? MiRows >> seq.subsampling_y : MiRows;
    // Categories: 1 negative, 2 positive.
    static const int kSign[3] = {0, -1, 1};
    int dcSign = 0;
    for (int k = 0; k < w4 && x4 + k < maxX4; ++k)
        dcSign += kSign[AboveDcContext[plane][x4 + k]];
    for (int k = 0; k < h4 && y4 + k < maxY4; ++k)
        dcSign += kSign[LeftDcContext[plane][y4 + k]];
    return dcSign < 0 ? 1 : (dcSign > 0 ? 2 : 0);
}

int VAv1CoeffBrContext(const uint8_t *levels, int stride, int txClass, int row, int col) {
    int offsets[3];
    for (int idx = 0; idx < 3; ++idx)
        offsets[idx] = Mag_Ref_Offset_With_Tx_Class[txClass][idx][0] * stride + Mag_Ref_Offset_With_Tx_Class[txClass][idx][1];
    return CoeffBrContext(levels + row * stride + col, offsets, txClass, row, col);
}

namespace {

// get_coeff_base_ctx for a position that is not the last one (isEob 0), from the levels around |at| in a
// padded copy (as for VAv1CoeffBrContext), |offsets| being Sig_Ref_Diff_Offset's neighbours as distances in
// that copy; the class is a template argument so that its choices fold away.
template <int TxClass> int CoeffBaseContext(const uint8_t *at, const int *offsets, int txSz, int row, int col) {
    int mag = 0;
    for (int idx = 0; idx < SIG_REF_DIFF_OFFSET_NUM; ++idx)
        mag += Min(at[offsets[idx]], 3);
    const int ctx = Min((mag + 1) >> 1, 4);
    if (TxClass == TX_CLASS_2D) {
        if (row == 0 && col == 0)
            return 0;
        return ctx + Coeff_Base_Ctx_Offset[txSz][Min(row, 4)][Min(col, 4)];
    }
    const int idx = TxClass == TX_CLASS_VERT ? row : col;
    return ctx + Coeff_Base_Pos_Ctx_Offset[Min(idx, 2)];
}

// Zero rows and columns after the levels of a transform block: the farthest neighbour a context reads lies
// four rows or four columns on.
constexpr int kLevelPad = 4;

int ScanAt(const void *scan, bool wide, int c) {
    return wide ? static_cast<const uint16_t *>(scan)[c] : static_cast<const uint8_t *>(scan)[c];
}

// eob_pt with the CDF of the transform's size class, plus 1.
int ReadEobPt(VAv1SymbolDecoder *s, VAv1CdfContext *t, int eobMultisize, int ptype, int ctx) {
    switch (eobMultisize) {
    case 0:
        return s->ReadSymbol(t->EobPt16Cdf[ptype][ctx], 5) + 1;
    case 1:
        return s->ReadSymbol(t->EobPt32Cdf[ptype][ctx], 6) + 1;
    case 2:
        return s->ReadSymbol(t->EobPt64Cdf[ptype][ctx], 7) + 1;
    case 3:
        return s->ReadSymbol(t->EobPt128Cdf[ptype][ctx], 8) + 1;
    case 4:
        return s->ReadSymbol(t->EobPt256Cdf[ptype][ctx], 9) + 1;
    case 5:
        return s->ReadSymbol(t->EobPt512Cdf[ptype], 10) + 1;
    default:
        return s->ReadSymbol(t->EobPt1024Cdf[ptype], 11) + 1;
    }
}

} // namespace

// A Golomb-coded remainder: at most 20 length bits (a 21st would overflow the 20-bit level, so 20 zero bits
// count as if the one had come), then length - 1 data bits.
int VAv1ReadGolomb(VAv1SymbolDecoder *s) {
    int length = 0;
    while (true) {
        ++length;
        if (s->ReadBool() || length == 20)
            break;
    }
    int x = 1;
    for (int i = length - 2; i >= 0; --i)
        x = (x << 1) | s->ReadBool();
    return x;
}

namespace {

// eob from eob_pt, eob_extra and the extra bits, capped at |segEob|.
int ReadEob(VAv1SymbolDecoder *s, VAv1CdfContext *t, int txSz, int txSzCtx, int ptype, int txClass,
            int segEob) {
    const int eobMultisize = Min(Tx_Width_Log2[txSz], 5) + Min(Tx_Height_Log2[txSz], 5) - 4;
    const int eobPt = ReadEobPt(s, t, eobMultisize, ptype, txClass == TX_CLASS_2D ? 0 : 1);
    int eob = eobPt < 2 ? eobPt : (1 << (eobPt - 2)) + 1;
    if (eobPt >= 3) {
        if (s->ReadSymbol(t->EobExtraCdf[txSzCtx][ptype][eobPt - 3], 2))
            eob += 1 << (eobPt - 3);
        for (int i = 1; i < eobPt - 2; ++i)
            if (s->ReadLiteral(1))
                eob += 1 << (eobPt - 3 - i);
    }
    // Every size's largest codable end equals its segEob; the cap only guards the arrays.
    return Min(eob, segEob);
}

// The reverse scan: coeff_base_eob for the last position, coeff_base and coeff_br for the others, into
// |levels| (row stride the adjusted transform width). The contexts read the levels from a copy padded with
// kLevelPad zero rows and columns, so that neighbours outside the block need no test.
template <int TxClass>
void ReadLevels(VAv1SymbolDecoder *s, VAv1CdfContext *t, int txSz, int txSzCtx, int ptype, const void *scan,
                bool wide, int eob, int32_t *levels) {
    const int adjTxSz = Adjusted_Tx_Size[txSz];
    const int bwl = Tx_Width_Log2[adjTxSz];
    const int height = Tx_Height[adjTxSz];
    const int area = height << bwl;
    const int stride = (1 << bwl) + kLevelPad;
    uint8_t padded[(32 + kLevelPad) * (32 + kLevelPad)];
    std::memset(padded, 0, static_cast<size_t>(stride * (height + kLevelPad)));
    int baseOffsets[SIG_REF_DIFF_OFFSET_NUM];
    for (int idx = 0; idx < SIG_REF_DIFF_OFFSET_NUM; ++idx)
        baseOffsets[idx] = Sig_Ref_Diff_Offset[TxClass][idx][0] * stride + Sig_Ref_Diff_Offset[TxClass][idx][1];
    int brOffsets[3];
    for (int idx = 0; idx < 3; ++idx)
        brOffsets[idx] =
            Mag_Ref_Offset_With_Tx_Class[TxClass][idx][0] * stride + Mag_Ref_Offset_With_Tx_Class[TxClass][idx][1];
    uint16_t(*baseCdf)[5] = t->CoeffBaseCdf[txSzCtx][ptype];
    uint16_t(*brCdf)[5] = t->CoeffBrCdf[Min(txSzCtx, TX_32X32)][ptype];
    for (int c = eob - 1; c >= 0; --c) {
        const int pos = ScanAt(scan, wide, c);
        const int row = pos >> bwl;
        const int col = pos - (row << bwl);
        uint8_t *at = padded + row * stride + col;
        int level;
        if (c == eob - 1) {
            const int ctx = c == 0 ? 0 : (c <= area / 8 ? 1 : (c <= area / 4 ? 2 : 3));
            level = s->ReadSymbol(t->CoeffBaseEobCdf[txSzCtx][ptype][ctx], 3) + 1;
        } else {
            level = s->ReadSymbol(baseCdf[CoeffBaseContext<TxClass>(at, baseOffsets, txSz, row, col)], 4);
        }
        if (level > NUM_BASE_LEVELS) {
            uint16_t *cdf = brCdf[CoeffBrContext(at, brOffsets, TxClass, row, col)];
            for (int idx = 0; idx < COEFF_BASE_RANGE / (BR_CDF_SIZE - 1); ++idx) {
                const int br = s->ReadSymbol(cdf, BR_CDF_SIZE);
                level += br;
                if (br < BR_CDF_SIZE - 1)
                    break;
            }
        }
        *at = static_cast<uint8_t>(level);
        levels[pos] = level;
    }
}

// The forward scan: signs (dc_sign at position 0 with context |dcSignCdf|) and the Golomb remainders of
// levels above 14. Returns the sum of the levels and sets |dcCategory|.
int ReadSigns(VAv1SymbolDecoder *s, uint16_t *dcSignCdf, const void *scan, bool wide, int eob,
              int32_t *levels, uint8_t *dcCategory, VAv1ToolCounts *counts) {
    int culLevel = 0;
    for (int c = 0; c < eob; ++c) {
        const int pos = ScanAt(scan, wide, c);
        int level = levels[pos];
        if (level == 0)
            continue;
        const int sign = c == 0 ? s->ReadSymbol(dcSignCdf, 2) : s->ReadBool();
        if (level > NUM_BASE_LEVELS + COEFF_BASE_RANGE) {
            level = VAv1ReadGolomb(s) + COEFF_BASE_RANGE + NUM_BASE_LEVELS;
            if (counts)
                ++counts->golombReads;
        }
        if (pos == 0)
            *dcCategory = sign ? 1 : 2;
        level &= 0xFFFFF;
        culLevel += level;
        levels[pos] = sign ? -level : level;
    }
    return culLevel;
}

} // namespace

int VAv1Decoder::ReadCoeffs(VAv1SymbolDecoder *s, int plane, int startX, int startY, int txSz) {
    const int x4 = startX >> 2;
    const int y4 = startY >> 2;
    const int w4 = Tx_Width[txSz] >> 2;
    const int h4 = Tx_Height[txSz] >> 2;
    const int txSzCtx = (Tx_Size_Sqr[txSz] + Tx_Size_Sqr_Up[txSz] + 1) >> 1;
    const int ptype = plane > 0;
    VAv1CdfContext *t = tileContext;
    int eob = 0;
    int culLevel = 0;
    uint8_t dcCategory = 0;
    if (s->ReadSymbol(t->TxbSkipCdf[txSzCtx][AllZeroContext(plane, x4, y4, txSz)], 2)) {
        if (plane == 0)
            for (int j = 0; j < h4; ++j)
                std::memset(TxTypes + int64_t{y4 + j} * blockArrayWidth + x4, DCT_DCT,
                            static_cast<size_t>(w4));
    } else {
        const int segEob =
            (txSz == TX_16X64 || txSz == TX_64X16) ? 512 : Min(1024, Tx_Width[txSz] * Tx_Height[txSz]);
        std::memset(Quant, 0, sizeof(int32_t) * static_cast<size_t>(segEob));
        if (plane == 0)
            ReadTransformType(s, x4, y4, txSz);
        PlaneTxType = static_cast<uint8_t>(ComputeTxType(plane, txSz, x4, y4));
        bool wide = false;
        const void *scan = VAv1GetScan(txSz, PlaneTxType, &wide);
        const int txClass = TxClass(PlaneTxType);
        eob = ReadEob(s, t, txSz, txSzCtx, ptype, txClass, segEob);
        if (txClass == TX_CLASS_2D)
            ReadLevels<TX_CLASS_2D>(s, t, txSz, txSzCtx, ptype, scan, wide, eob, Quant);
        else if (txClass == TX_CLASS_HORIZ)
            ReadLevels<TX_CLASS_HORIZ>(s, t, txSz, txSzCtx, ptype, scan, wide, eob, Quant);
        else
            ReadLevels<TX_CLASS_VERT>(s, t, txSz, txSzCtx, ptype, scan, wide, eob, Quant);
        uint16_t *dcSignCdf = t->DcSignCdf[ptype][DcSignContext(plane, x4, y4, w4, h4)];
        culLevel = Min(63, ReadSigns(s, dcSignCdf, scan, wide, eob, Quant, &dcCategory, counts));
        if (counts) {
            ++counts->nonZeroTransforms;
            counts->coefficients += eob;
        }
    }
    std::memset(AboveLevelContext[plane] + x4, culLevel, static_cast<size_t>(w4));
    std::memset(AboveDcContext[plane] + x4, dcCategory, static_cast<size_t>(w4));
    std::memset(LeftLevelContext[plane] + y4, culLevel, static_cast<size_t>(h4));
    std::memset(LeftDcContext[plane] + y4, dcCategory, static_cast<size_t>(h4));
    return eob;
}

void VAv1Decoder::TransformBlock(VAv1SymbolDecoder *s, int plane, int baseX, int baseY, int txSz, int x,
                                 int y) {
    const int startX = baseX + 4 * x;
    const int startY = baseY + 4 * y;
    const int ssx = plane > 0 ? seq.subsampling_x : 0;
    const int ssy = plane > 0 ? seq.subsampling_y : 0;
    const int row = (startY << ssy) >> MI_SIZE_LOG2;
    const int col = (startX << ssx) >> MI_SIZE_LOG2;
    const int sbMask = seq.use_128x128_superblock ? 31 : 15;
    const int subBlockMiRow = row & sbMask;
    const int subBlockMiCol = col & sbMask;
    const int stepX = Tx_Width[txSz] >> MI_SIZE_LOG2;
    const int stepY = Tx_Height[txSz] >> MI_SIZE_LOG2;
    const int maxX = (MiCols * MI_SIZE) >> ssx;
    const int maxY = (MiRows * MI_SIZE) >> ssy;
    if (startX >= maxX || startY >= maxY)
        return;
    if (counts)
        ++counts->txSizes[txSz];
    if (!is_inter && !syntaxOnly) {
        if ((plane == 0 && PaletteSizeY) || (plane != 0 && PaletteSizeUV)) {
            PredictPalette(plane, startX, startY, x, y, txSz);
        } else {
            const bool isCfl = plane > 0 && UVMode == UV_CFL_PRED;
            const int mode = plane == 0 ? YMode : (isCfl ? DC_PRED : UVMode);
            const bool haveLeft = (plane == 0 ? AvailL : AvailLChroma) || x > 0;
            const bool haveAbove = (plane == 0 ? AvailU : AvailUChroma) || y > 0;
            const bool haveAboveRight =
                BlockDecodedAt(plane, (subBlockMiRow >> ssy) - 1, (subBlockMiCol >> ssx) + stepX);
            const bool haveBelowLeft =
                BlockDecodedAt(plane, (subBlockMiRow >> ssy) + stepY, (subBlockMiCol >> ssx) - 1);
            PredictIntra(plane, startX, startY, haveLeft, haveAbove, haveAboveRight, haveBelowLeft, mode,
                         Tx_Width_Log2[txSz], Tx_Height_Log2[txSz]);
            if (isCfl)
                PredictCfl(plane, startX, startY, txSz);
        }
    }
    if (!is_inter && plane == 0) {
        MaxLumaW = startX + stepX * 4;
        MaxLumaH = startY + stepY * 4;
    }
    if (!skip) {
        const int eob = ReadCoeffs(s, plane, startX, startY, txSz);
        if (eob > 0 && !syntaxOnly)
            Reconstruct(plane, startX, startY, txSz);
    }
    for (int i = 0; i < stepY; ++i) {
        std::memset(LoopfilterTxSizes[plane] + int64_t{(row >> ssy) + i} * blockArrayWidth + (col >> ssx),
                    txSz, static_cast<size_t>(stepX));
        for (int j = 0; j < stepX; ++j)
            SetBlockDecoded(plane, (subBlockMiRow >> ssy) + i, (subBlockMiCol >> ssx) + j);
    }
}

void VAv1Decoder::TransformTree(VAv1SymbolDecoder *s, int startX, int startY, int w, int h) {
    if (startX >= MiCols * MI_SIZE || startY >= MiRows * MI_SIZE)
        return;
    const int lumaTxSz = InterTxSizes[int64_t{startY >> 2} * blockArrayWidth + (startX >> 2)];
    if (w <= Tx_Width[lumaTxSz] && h <= Tx_Height[lumaTxSz]) {
        int txSz = 0;
        while (txSz < TX_SIZES_ALL && !(Tx_Width[txSz] == w && Tx_Height[txSz] == h))
            ++txSz;
        TransformBlock(s, 0, startX, startY, txSz < TX_SIZES_ALL ? txSz : TX_4X4, 0, 0);
        return;
    }
    if (w > h) {
        TransformTree(s, startX, startY, w / 2, h);
        TransformTree(s, startX + w / 2, startY, w / 2, h);
    } else if (w < h) {
        TransformTree(s, startX, startY, w, h / 2);
        TransformTree(s, startX, startY + h / 2, w, h / 2);
    } else {
        TransformTree(s, startX, startY, w / 2, h / 2);
        TransformTree(s, startX + w / 2, startY, w / 2, h / 2);
        TransformTree(s, startX, startY + h / 2, w / 2, h / 2);
        TransformTree(s, startX + w / 2, startY + h / 2, w / 2, h / 2);
    }
}

void VAv1Decoder::Residual(VAv1SymbolDecoder *s) {
    const int bw = 4 * Num_4x4_Blocks_Wide[MiSize];
    const int bh = 4 * Num_4x4_Blocks_High[MiSize];
    const int widthChunks = Max(1, bw >> 6);
    const int heightChunks = Max(1, bh >> 6);
    const int miSizeChunk = (widthChunks > 1 || heightChunks > 1) ? BLOCK_64X64 : MiSize;
    for (int chunkY = 0; chunkY < heightChunks; ++chunkY) {
        for (int chunkX = 0; chunkX < widthChunks; ++chunkX) {
            const int miRowChunk = MiRow + (chunkY << 4);
            const int miColChunk = MiCol + (chunkX << 4);
            for (int plane = 0; plane < 1 + HasChroma * 2; ++plane) {
                const int txSz = Lossless ? TX_4X4 : (plane == 0 ? TxSize : ChromaTxSize(*this, plane));
                const int stepX = Tx_Width[txSz] >> 2;
                const int stepY = Tx_Height[txSz] >> 2;
                const int planeSz = PlaneResidualSize(*this, miSizeChunk, plane);
                const int num4x4W = Num_4x4_Blocks_Wide[planeSz];
                const int num4x4H = Num_4x4_Blocks_High[planeSz];
                const int ssx = plane > 0 ? seq.subsampling_x : 0;
                const int ssy = plane > 0 ? seq.subsampling_y : 0;
                if (is_inter && !Lossless && !plane) {
                    TransformTree(s, (miColChunk >> ssx) * MI_SIZE, (miRowChunk >> ssy) * MI_SIZE,
                                  num4x4W * 4, num4x4H * 4);
                    continue;
                }
                const int baseXBlock = (MiCol >> ssx) * MI_SIZE;
                const int baseYBlock = (MiRow >> ssy) * MI_SIZE;
                for (int y = 0; y < num4x4H; y += stepY)
                    for (int x = 0; x < num4x4W; x += stepX)
                        TransformBlock(s, plane, baseXBlock, baseYBlock, txSz, x + ((chunkX << 4) >> ssx),
                                       y + ((chunkY << 4) >> ssy));
            }
        }
    }
}
