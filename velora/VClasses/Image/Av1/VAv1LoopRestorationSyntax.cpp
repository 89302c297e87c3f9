// Loop-restoration unit syntax: read_lr finds the units whose top-left corner lies in a superblock, and
// read_lr_unit reads each one's type and Wiener or self-guided parameters, coded against the tile's last
// values.
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

int Min(int a, int b) {
    return a < b ? a : b;
}

} // namespace

// A unit belongs to the superblock that holds its top-left corner. Start and end are both rounded
// up to whole units, so neighbouring superblocks get adjoining ranges and no unit is read twice.
// With units of 128 luma rows and a 64-row superblock at r = 16, start is (64 + 127) / 128 = 1 and
// end is (128 + 127) / 128 = 1, so nothing is read.
void VAv1Decoder::ReadLr(VAv1SymbolDecoder *s, int r, int c, int bSize) {
    if (allow_intrabc)
        return;
    const int w = Num_4x4_Blocks_Wide[bSize];
    const int h = Num_4x4_Blocks_High[bSize];
    for (int plane = 0; plane < seq.NumPlanes; ++plane) {
        // The size test also guards the divisions below, and the LrType test the store in
        // ReadLrUnit.
        if (FrameRestorationType[plane] == RESTORE_NONE || LoopRestorationSize[plane] <= 0 || !LrType[plane])
            continue;
        const int ssx = plane > 0 ? seq.subsampling_x : 0;
        const int ssy = plane > 0 ? seq.subsampling_y : 0;
        const int unitSize = LoopRestorationSize[plane];
        const int unitRowStart = (r * (MI_SIZE >> ssy) + unitSize - 1) / unitSize;
        const int unitRowEnd = Min(unitRows[plane], ((r + h) * (MI_SIZE >> ssy) + unitSize - 1) / unitSize);
        // Units are counted in upscaled columns, superblocks in coded ones.
        int numerator = MI_SIZE >> ssx;
        int denominator = unitSize;
        if (use_superres) {
            // Cross-multiplying keeps the scaling exact until the one rounding division. With a
            // SuperresDenom of 16 and 64-sample luma units, c = 16 gives (16 * 64 + 511) / 512 =
            // 2: coded column 64 lands on upscaled column 128, the start of unit 2.
            numerator = (MI_SIZE >> ssx) * SuperresDenom;
            denominator = unitSize * SUPERRES_NUM;
        }
        const int unitColStart = (c * numerator + denominator - 1) / denominator;
        const int unitColEnd = Min(unitCols[plane], ((c + w) * numerator + denominator - 1) / denominator);
        for (int unitRow = unitRowStart; unitRow < unitRowEnd; ++unitRow)
            for (int unitCol = unitColStart; unitCol < unitColEnd; ++unitCol)
                ReadLrUnit(s, plane, unitRow, unitCol);
    }
}

// Each decoded parameter becomes the reference for the next unit of the plane, so units must be
// visited in coded order.
void VAv1Decoder::ReadLrUnit(VAv1SymbolDecoder *s, int plane, int unitRow, int unitCol) {
    VAv1CdfContext *t = tileContext;
    int type;
    if (FrameRestorationType[plane] == RESTORE_WIENER)
        type = s->ReadSymbol(t->UseWienerCdf, 2) ? RESTORE_WIENER : RESTORE_NONE;
    else if (FrameRestorationType[plane] == RESTORE_SGRPROJ)
        type = s->ReadSymbol(t->UseSgrprojCdf, 2) ? RESTORE_SGRPROJ : RESTORE_NONE;
    else
        type = s->ReadSymbol(t->RestorationTypeCdf, 3);
    const int64_t unit = int64_t{unitRow} * unitCols[plane] + unitCol;
    LrType[plane][unit] = static_cast<uint8_t>(type);
    if (counts)
        ++counts->lrUnitTypes[type];
    if (type == RESTORE_WIENER) {
        int8_t *coefficients = LrWiener[plane] + unit * 6;
        for (int pass = 0; pass < 2; ++pass) {
            // Chroma filters have no outer tap pair: coefficient 0 is 0 and not coded.
            const int firstCoeff = plane > 0 ? 1 : 0;
            if (plane > 0)
                coefficients[pass * 3] = 0;
            for (int j = firstCoeff; j < 3; ++j) {
                const int v = s->ReadSignedSubexpWithRef(Wiener_Taps_Min[j], Wiener_Taps_Max[j] + 1,
                                                         Wiener_Taps_K[j], RefLrWiener[plane][pass][j]);
                coefficients[pass * 3 + j] = static_cast<int8_t>(v);
                // The chroma path never touches the reference of tap 0, as that tap isn't coded.
                RefLrWiener[plane][pass][j] = v;
            }
        }
    } else if (type == RESTORE_SGRPROJ) {
        const int set = static_cast<int>(s->ReadLiteral(SGRPROJ_PARAMS_BITS));
        LrSgrSet[plane][unit] = static_cast<uint8_t>(set);
        for (int i = 0; i < 2; ++i) {
            const int low = Sgrproj_Xqd_Min[i];
            const int high = Sgrproj_Xqd_Max[i];
            int v = 0;
            // A zero here means that this filter of the set is off, and no bits are spent on its
            // weight.
            if (Sgr_Params[set][i * 2]) {
                v = s->ReadSignedSubexpWithRef(low, high + 1, SGRPROJ_PRJ_SUBEXP_K, RefSgrXqd[plane][i]);
            } else if (i == 1) {
                // Without the second filter its weight follows from the first.
                v = (1 << SGRPROJ_PRJ_BITS) - RefSgrXqd[plane][0];
                v = v < low ? low : (v > high ? high : v);
            }
            LrSgrXqd[plane][unit * 2 + i] = static_cast<int8_t>(v);
            RefSgrXqd[plane][i] = v;
        }
    }
}
