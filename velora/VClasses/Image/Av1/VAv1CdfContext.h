// The adaptive CDFs an AV1 intra frame reads its symbols with, as one block: the frame context (the defaults,
// loaded after each frame header), the tile context (the working copy of a tile) and the saved context (kept
// at the end of tile context_update_tile_id) are each one VAv1CdfContext. Every member has the shape of the
// standard's default table it starts from (each CDF row followed by its adaptation counter); the
// motion-vector CDFs exist for both MV contexts (0, and MV_INTRABC_CONTEXT) and each component, and the
// coefficient CDFs for one quantizer context.
#pragma once

#include <cstdint>
#include <type_traits>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

// VAv1CdfOf<T> is the writable array type of a default table T; VAv1CdfOfRow<T> drops its first dimension
// (the quantizer context of the coefficient tables).
template <typename T> using VAv1CdfOf = std::remove_const_t<T>;
template <typename T> using VAv1CdfOfRow = std::remove_const_t<std::remove_extent_t<T>>;

struct VAv1CdfContext {
    // Modes.
    VAv1CdfOf<decltype(Default_Intra_Frame_Y_Mode_Cdf)> IntraFrameYModeCdf;
    VAv1CdfOf<decltype(Default_Uv_Mode_Cfl_Not_Allowed_Cdf)> UVModeCflNotAllowedCdf;
    VAv1CdfOf<decltype(Default_Uv_Mode_Cfl_Allowed_Cdf)> UVModeCflAllowedCdf;
    VAv1CdfOf<decltype(Default_Angle_Delta_Cdf)> AngleDeltaCdf;
    VAv1CdfOf<decltype(Default_Intrabc_Cdf)> IntrabcCdf;
    // Partitions.
    VAv1CdfOf<decltype(Default_Partition_W8_Cdf)> PartitionW8Cdf;
    VAv1CdfOf<decltype(Default_Partition_W16_Cdf)> PartitionW16Cdf;
    VAv1CdfOf<decltype(Default_Partition_W32_Cdf)> PartitionW32Cdf;
    VAv1CdfOf<decltype(Default_Partition_W64_Cdf)> PartitionW64Cdf;
    VAv1CdfOf<decltype(Default_Partition_W128_Cdf)> PartitionW128Cdf;
    // Transform sizes, filter intra, segments and skip.
    VAv1CdfOf<decltype(Default_Tx_8x8_Cdf)> Tx8x8Cdf;
    VAv1CdfOf<decltype(Default_Tx_16x16_Cdf)> Tx16x16Cdf;
    VAv1CdfOf<decltype(Default_Tx_32x32_Cdf)> Tx32x32Cdf;
    VAv1CdfOf<decltype(Default_Tx_64x64_Cdf)> Tx64x64Cdf;
    VAv1CdfOf<decltype(Default_Txfm_Split_Cdf)> TxfmSplitCdf;
    VAv1CdfOf<decltype(Default_Filter_Intra_Mode_Cdf)> FilterIntraModeCdf;
    VAv1CdfOf<decltype(Default_Filter_Intra_Cdf)> FilterIntraCdf;
    VAv1CdfOf<decltype(Default_Segment_Id_Cdf)> SegmentIdCdf;
    VAv1CdfOf<decltype(Default_Skip_Cdf)> SkipCdf;
    // Motion vectors (IntraBC), indexed [MvCtx] then, where the standard has one, [comp].
    VAv1CdfOf<decltype(Default_Mv_Joint_Cdf)> MvJointCdf[MV_CONTEXTS];
    VAv1CdfOf<decltype(Default_Mv_Sign_Cdf)> MvSignCdf[MV_CONTEXTS][2];
    VAv1CdfOf<decltype(Default_Mv_Class_Cdf)> MvClassCdf[MV_CONTEXTS];
    VAv1CdfOf<decltype(Default_Mv_Class0_Bit_Cdf)> MvClass0BitCdf[MV_CONTEXTS][2];
    VAv1CdfOf<decltype(Default_Mv_Bit_Cdf)> MvBitCdf[MV_CONTEXTS][2];
    VAv1CdfOf<decltype(Default_Mv_Class0_Fr_Cdf)> MvClass0FrCdf[MV_CONTEXTS];
    VAv1CdfOf<decltype(Default_Mv_Fr_Cdf)> MvFrCdf[MV_CONTEXTS];
    VAv1CdfOf<decltype(Default_Mv_Class0_Hp_Cdf)> MvClass0HpCdf[MV_CONTEXTS][2];
    VAv1CdfOf<decltype(Default_Mv_Hp_Cdf)> MvHpCdf[MV_CONTEXTS][2];
    // Palettes.
    VAv1CdfOf<decltype(Default_Palette_Y_Size_Cdf)> PaletteYSizeCdf;
    VAv1CdfOf<decltype(Default_Palette_Uv_Size_Cdf)> PaletteUVSizeCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_2_Y_Color_Cdf)> PaletteSize2YColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_3_Y_Color_Cdf)> PaletteSize3YColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_4_Y_Color_Cdf)> PaletteSize4YColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_5_Y_Color_Cdf)> PaletteSize5YColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_6_Y_Color_Cdf)> PaletteSize6YColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_7_Y_Color_Cdf)> PaletteSize7YColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_8_Y_Color_Cdf)> PaletteSize8YColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_2_Uv_Color_Cdf)> PaletteSize2UVColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_3_Uv_Color_Cdf)> PaletteSize3UVColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_4_Uv_Color_Cdf)> PaletteSize4UVColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_5_Uv_Color_Cdf)> PaletteSize5UVColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_6_Uv_Color_Cdf)> PaletteSize6UVColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_7_Uv_Color_Cdf)> PaletteSize7UVColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Size_8_Uv_Color_Cdf)> PaletteSize8UVColorCdf;
    VAv1CdfOf<decltype(Default_Palette_Y_Mode_Cdf)> PaletteYModeCdf;
    VAv1CdfOf<decltype(Default_Palette_Uv_Mode_Cdf)> PaletteUVModeCdf;
    // Delta q and delta lf (each of the FRAME_LF_COUNT multi CDFs starts from Default_Delta_Lf_Cdf).
    VAv1CdfOf<decltype(Default_Delta_Q_Cdf)> DeltaQCdf;
    VAv1CdfOf<decltype(Default_Delta_Lf_Cdf)> DeltaLFCdf;
    VAv1CdfOf<decltype(Default_Delta_Lf_Cdf)> DeltaLFMultiCdf[FRAME_LF_COUNT];
    // Transform types.
    VAv1CdfOf<decltype(Default_Intra_Tx_Type_Set1_Cdf)> IntraTxTypeSet1Cdf;
    VAv1CdfOf<decltype(Default_Intra_Tx_Type_Set2_Cdf)> IntraTxTypeSet2Cdf;
    VAv1CdfOf<decltype(Default_Inter_Tx_Type_Set1_Cdf)> InterTxTypeSet1Cdf;
    VAv1CdfOf<decltype(Default_Inter_Tx_Type_Set2_Cdf)> InterTxTypeSet2Cdf;
    VAv1CdfOf<decltype(Default_Inter_Tx_Type_Set3_Cdf)> InterTxTypeSet3Cdf;
    // Chroma from luma and loop restoration.
    VAv1CdfOf<decltype(Default_Cfl_Sign_Cdf)> CflSignCdf;
    VAv1CdfOf<decltype(Default_Cfl_Alpha_Cdf)> CflAlphaCdf;
    VAv1CdfOf<decltype(Default_Use_Wiener_Cdf)> UseWienerCdf;
    VAv1CdfOf<decltype(Default_Use_Sgrproj_Cdf)> UseSgrprojCdf;
    VAv1CdfOf<decltype(Default_Restoration_Type_Cdf)> RestorationTypeCdf;
    // Coefficients, for the quantizer context of the frame's base_q_idx.
    VAv1CdfOfRow<decltype(Default_Txb_Skip_Cdf)> TxbSkipCdf;
    VAv1CdfOfRow<decltype(Default_Eob_Pt_16_Cdf)> EobPt16Cdf;
    VAv1CdfOfRow<decltype(Default_Eob_Pt_32_Cdf)> EobPt32Cdf;
    VAv1CdfOfRow<decltype(Default_Eob_Pt_64_Cdf)> EobPt64Cdf;
    VAv1CdfOfRow<decltype(Default_Eob_Pt_128_Cdf)> EobPt128Cdf;
    VAv1CdfOfRow<decltype(Default_Eob_Pt_256_Cdf)> EobPt256Cdf;
    VAv1CdfOfRow<decltype(Default_Eob_Pt_512_Cdf)> EobPt512Cdf;
    VAv1CdfOfRow<decltype(Default_Eob_Pt_1024_Cdf)> EobPt1024Cdf;
    VAv1CdfOfRow<decltype(Default_Eob_Extra_Cdf)> EobExtraCdf;
    VAv1CdfOfRow<decltype(Default_Dc_Sign_Cdf)> DcSignCdf;
    VAv1CdfOfRow<decltype(Default_Coeff_Base_Eob_Cdf)> CoeffBaseEobCdf;
    VAv1CdfOfRow<decltype(Default_Coeff_Base_Cdf)> CoeffBaseCdf;
    // coeff_br always uses Min(txSzCtx, TX_32X32), so the TX_64X64 row of the default table is never read.
    VAv1CdfOfRow<std::remove_extent_t<decltype(Default_Coeff_Br_Cdf)>> CoeffBrCdf[TX_32X32 + 1];

    // VAv1CdfContext::LoadDefaults fills |context| with the default CDFs, the coefficient CDFs of the
    // quantizer context of |baseQIdx| (0 up to 20, 1 up to 60, 2 up to 120, else 3); every counter starts at
    // 0.
    static void LoadDefaults(VAv1CdfContext *context, int baseQIdx);
};

// VAv1CoefficientCdfContext returns the quantizer context index of |baseQIdx| (init_coeff_cdfs).
int VAv1CoefficientCdfContext(int baseQIdx);
