// Loading the default CDFs into a CDF context (init_non_coeff_cdfs and init_coeff_cdfs for an intra frame).
#include "velora/VClasses/Image/Av1/VAv1CdfContext.h"

#include <cstring>

#include "velora/VClasses/Base/VAssert.h"

namespace {

// Taking both sides by reference keeps their array types, so sizeof covers a table with all its
// dimensions and one call copies it whole, adaptation counters included.
template <typename Target, typename Source> void Copy(Target &target, const Source &source) {
    // A member and a default of different sizes fail to build. Two different tables of equal size
    // would still pass, so the pairing of names in each call has to be checked by eye.
    static_assert(sizeof(Target) == sizeof(Source), "a CDF and its default differ in size");
    std::memcpy(&target, &source, sizeof(Target));
}

} // namespace

// The limits are inclusive and tested in ascending order: 20 gives 0, 21 gives 1, 120 gives 2 and
// 121 gives 3. There is no range check, but any input lands in 0 to 3.
int VAv1CoefficientCdfContext(int baseQIdx) {
    if (baseQIdx <= 20)
        return 0;
    if (baseQIdx <= 60)
        return 1;
    if (baseQIdx <= 120)
        return 2;
    return 3;
}

// Overwrites every member, so nothing adapted earlier survives. A member added to the struct needs
// its own copy here; otherwise it keeps whatever the memory held, and DecodeTileGroup would pass
// that on to the tile context with its memcpy.
void VAv1CdfContext::LoadDefaults(VAv1CdfContext *c, int baseQIdx) {
    VAssert(c != nullptr);
    Copy(c->IntraFrameYModeCdf, Default_Intra_Frame_Y_Mode_Cdf);
    Copy(c->UVModeCflNotAllowedCdf, Default_Uv_Mode_Cfl_Not_Allowed_Cdf);
    Copy(c->UVModeCflAllowedCdf, Default_Uv_Mode_Cfl_Allowed_Cdf);
    Copy(c->AngleDeltaCdf, Default_Angle_Delta_Cdf);
    Copy(c->IntrabcCdf, Default_Intrabc_Cdf);
    Copy(c->PartitionW8Cdf, Default_Partition_W8_Cdf);
    Copy(c->PartitionW16Cdf, Default_Partition_W16_Cdf);
    Copy(c->PartitionW32Cdf, Default_Partition_W32_Cdf);
    Copy(c->PartitionW64Cdf, Default_Partition_W64_Cdf);
    Copy(c->PartitionW128Cdf, Default_Partition_W128_Cdf);
    Copy(c->Tx8x8Cdf, Default_Tx_8x8_Cdf);
    Copy(c->Tx16x16Cdf, Default_Tx_16x16_Cdf);
    Copy(c->Tx32x32Cdf, Default_Tx_32x32_Cdf);
    Copy(c->Tx64x64Cdf, Default_Tx_64x64_Cdf);
    Copy(c->TxfmSplitCdf, Default_Txfm_Split_Cdf);
    Copy(c->FilterIntraModeCdf, Default_Filter_Intra_Mode_Cdf);
    Copy(c->FilterIntraCdf, Default_Filter_Intra_Cdf);
    Copy(c->SegmentIdCdf, Default_Segment_Id_Cdf);
    Copy(c->SkipCdf, Default_Skip_Cdf);
    // One default seeds every MV context, and each context then adapts on its own copy. Members
    // declared without a component index are filled once per context.
    for (int ctx = 0; ctx < MV_CONTEXTS; ++ctx) {
        Copy(c->MvJointCdf[ctx], Default_Mv_Joint_Cdf);
        Copy(c->MvClassCdf[ctx], Default_Mv_Class_Cdf);
        Copy(c->MvClass0FrCdf[ctx], Default_Mv_Class0_Fr_Cdf);
        Copy(c->MvFrCdf[ctx], Default_Mv_Fr_Cdf);
        // These defaults have no component dimension, so the same table is written to both
        // components.
        for (int comp = 0; comp < 2; ++comp) {
            Copy(c->MvSignCdf[ctx][comp], Default_Mv_Sign_Cdf);
            Copy(c->MvClass0BitCdf[ctx][comp], Default_Mv_Class0_Bit_Cdf);
            Copy(c->MvBitCdf[ctx][comp], Default_Mv_Bit_Cdf);
            Copy(c->MvClass0HpCdf[ctx][comp], Default_Mv_Class0_Hp_Cdf);
            Copy(c->MvHpCdf[ctx][comp], Default_Mv_Hp_Cdf);
        }
    }
    Copy(c->PaletteYSizeCdf, Default_Palette_Y_Size_Cdf);
    Copy(c->PaletteUVSizeCdf, Default_Palette_Uv_Size_Cdf);
    // A CDF over more colours has more entries, so palette sizes 2 to 8 are separate members of
    // different types and cannot share a loop.
    Copy(c->PaletteSize2YColorCdf, Default_Palette_Size_2_Y_Color_Cdf);
    Copy(c->PaletteSize3YColorCdf, Default_Palette_Size_3_Y_Color_Cdf);
    Copy(c->PaletteSize4YColorCdf, Default_Palette_Size_4_Y_Color_Cdf);
    Copy(c->PaletteSize5YColorCdf, Default_Palette_Size_5_Y_Color_Cdf);
    Copy(c->PaletteSize6YColorCdf, Default_Palette_Size_6_Y_Color_Cdf);
    Copy(c->PaletteSize7YColorCdf, Default_Palette_Size_7_Y_Color_Cdf);
    Copy(c->PaletteSize8YColorCdf, Default_Palette_Size_8_Y_Color_Cdf);
    Copy(c->PaletteSize2UVColorCdf, Default_Palette_Size_2_Uv_Color_Cdf);
    Copy(c->PaletteSize3UVColorCdf, Default_Palette_Size_3_Uv_Color_Cdf);
    Copy(c->PaletteSize4UVColorCdf, Default_Palette_Size_4_Uv_Color_Cdf);
    Copy(c->PaletteSize5UVColorCdf, Default_Palette_Size_5_Uv_Color_Cdf);
    Copy(c->PaletteSize6UVColorCdf, Default_Palette_Size_6_Uv_Color_Cdf);
    Copy(c->PaletteSize7UVColorCdf, Default_Palette_Size_7_Uv_Color_Cdf);
    Copy(c->PaletteSize8UVColorCdf, Default_Palette_Size_8_Uv_Color_Cdf);
    Copy(c->PaletteYModeCdf, Default_Palette_Y_Mode_Cdf);
    Copy(c->PaletteUVModeCdf, Default_Palette_Uv_Mode_Cdf);
    Copy(c->DeltaQCdf, Default_Delta_Q_Cdf);
    Copy(c->DeltaLFCdf, Default_Delta_Lf_Cdf);
    // The array is filled entry by entry because the default has the size of one entry; copying to
    // the whole array would fail the size check.
    for (int i = 0; i < FRAME_LF_COUNT; ++i)
        Copy(c->DeltaLFMultiCdf[i], Default_Delta_Lf_Cdf);
    Copy(c->IntraTxTypeSet1Cdf, Default_Intra_Tx_Type_Set1_Cdf);
    Copy(c->IntraTxTypeSet2Cdf, Default_Intra_Tx_Type_Set2_Cdf);
    Copy(c->InterTxTypeSet1Cdf, Default_Inter_Tx_Type_Set1_Cdf);
    Copy(c->InterTxTypeSet2Cdf, Default_Inter_Tx_Type_Set2_Cdf);
    Copy(c->InterTxTypeSet3Cdf, Default_Inter_Tx_Type_Set3_Cdf);
    Copy(c->CflSignCdf, Default_Cfl_Sign_Cdf);
    Copy(c->CflAlphaCdf, Default_Cfl_Alpha_Cdf);
    Copy(c->UseWienerCdf, Default_Use_Wiener_Cdf);
    Copy(c->UseSgrprojCdf, Default_Use_Sgrproj_Cdf);
    Copy(c->RestorationTypeCdf, Default_Restoration_Type_Cdf);

    // Only the copies from here on depend on baseQIdx. A value of 100 gives q = 2, so each
    // coefficient member takes row 2 of its default; indexing by q drops the dimension that
    // VAv1CdfOfRow removes from the member type.
    const int q = VAv1CoefficientCdfContext(baseQIdx);
    Copy(c->TxbSkipCdf, Default_Txb_Skip_Cdf[q]);
    Copy(c->EobPt16Cdf, Default_Eob_Pt_16_Cdf[q]);
    Copy(c->EobPt32Cdf, Default_Eob_Pt_32_Cdf[q]);
    Copy(c->EobPt64Cdf, Default_Eob_Pt_64_Cdf[q]);
    Copy(c->EobPt128Cdf, Default_Eob_Pt_128_Cdf[q]);
    Copy(c->EobPt256Cdf, Default_Eob_Pt_256_Cdf[q]);
    Copy(c->EobPt512Cdf, Default_Eob_Pt_512_Cdf[q]);
    Copy(c->EobPt1024Cdf, Default_Eob_Pt_1024_Cdf[q]);
    Copy(c->EobExtraCdf, Default_Eob_Extra_Cdf[q]);
    Copy(c->DcSignCdf, Default_Dc_Sign_Cdf[q]);
    Copy(c->CoeffBaseEobCdf, Default_Coeff_Base_Eob_Cdf[q]);
    Copy(c->CoeffBaseCdf, Default_Coeff_Base_Cdf[q]);
    // The inclusive bound matches the TX_32X32 + 1 entries of CoeffBrCdf. The default has a
    // further transform size, so copying its whole row q at once would not match in size.
    for (int tx = 0; tx <= TX_32X32; ++tx)
        Copy(c->CoeffBrCdf[tx], Default_Coeff_Br_Cdf[q][tx]);
}
