// Known answers for what the corpus streams cannot force: the lossless Walsh-Hadamard pair, the row scaling
// of 2:1 blocks, a DC-only 64x64 block, the 24-bit mask of the dequantiser, extreme coefficients, the flips,
// intra edge cases (base values, DC of 8x32, above-right reads, upsampling, unfiltered edges), chroma from
// luma at alpha 0 and at MaxLumaW, IntraBC at half samples and at 12 bits; and the SSE2 kernels against
// their plain twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1Predict.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"
#include "velora/VClasses/Image/Av1/VAv1Transform.h"

namespace {

constexpr int kStride = 160;
constexpr int kRows = 160;

// A decoder state whose three planes are test-owned 160 x 160 buffers (given back before the state is
// freed), for a frame of |width| x |height| luma samples.
class Av1State {
  public:
    Av1State(int bitDepth, int width, int height, int ssx = 1, int ssy = 1) {
        d = VAv1NewDecoder();
        d->seq.BitDepth = static_cast<uint8_t>(bitDepth);
        d->seq.subsampling_x = static_cast<uint8_t>(ssx);
        d->seq.subsampling_y = static_cast<uint8_t>(ssy);
        d->MiCols = 2 * ((width + 7) >> 3);
        d->MiRows = 2 * ((height + 7) >> 3);
        for (int plane = 0; plane < 3; ++plane) {
            planes[plane].assign(kStride * kRows, 0);
            d->CurrFrame[plane] = planes[plane].data();
            d->planeStride[plane] = kStride;
        }
    }
    ~Av1State() {
        for (int plane = 0; plane < 3; ++plane)
            d->CurrFrame[plane] = nullptr;
        VAv1DeleteDecoder(d);
    }
    uint16_t &At(int plane, int x, int y) { return planes[plane][y * kStride + x]; }

    VAv1Decoder *d;
    std::vector<uint16_t> planes[3];
};

TEST(VAv1TransformTest, DcOnlyBlocksGiveTheirKnownResidual) {
    struct Case {
        const char *name;
        int txSz, lossless, dequantDc, expected;
    };
    // Lossless: rows shift by 2 and columns by 0, so 16 spreads to 1 everywhere. 16x8 scales the row input
    // by 2896/4096 (1024 -> 724 before the DCT), 16x4 does not; the 64x64 DC reaches all 64 rows through
    // the column transform alone.
    const Case cases[] = {
        {"lossless 4x4", TX_4X4, 1, 16, 1},   {"16x8 (2:1)", TX_16X8, 0, 1024, 11},
        {"16x4 (4:1)", TX_16X4, 0, 1024, 16}, {"64x64", TX_64X64, 0, 1024, 8},
        {"8x8", TX_8X8, 0, 1024, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Av1State s(8, 64, 64);
        s.d->Lossless = static_cast<uint8_t>(c.lossless);
        s.d->PlaneTxType = DCT_DCT;
        s.d->DequantBlock[0] = c.dequantDc;
        s.d->InverseTransform2D(c.txSz);
        for (int i = 0; i < Tx_Height[c.txSz]; ++i)
            for (int j = 0; j < Tx_Width[c.txSz]; ++j)
                ASSERT_EQ(s.d->ResidualBlock[i * 64 + j], c.expected) << i << "," << j;
    }
}

TEST(VAv1TransformTest, DequantizerMasksTo24BitsThenDividesAndClamps) {
    struct Case {
        int bitDepth, txSz, quant, expected;
    };
    // At q index 255 the DC step is 1336 (8 bits) and 21387 (12 bits). 785 x 21387 = 0x1002C3B: its low 24
    // bits (11579) divided by 4 give 2894; 20000 x 1336 keeps 9943296, clamped to the 16-bit range.
    const Case cases[] = {
        {12, TX_64X64, 785, 2894},  {12, TX_64X64, -785, -2894},  {8, TX_4X4, 20000, 32767},
        {8, TX_4X4, -20000, -32768}, {8, TX_32X32, 3, 3 * 1336 / 2}, {8, TX_32X32, -3, -(3 * 1336 / 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quant);
        Av1State s(c.bitDepth, 64, 64);
        s.d->base_q_idx = 255;
        s.d->Quant[0] = c.quant;
        s.d->Dequantize(0, c.txSz);
        EXPECT_EQ(s.d->DequantBlock[0], c.expected);
    }
}

TEST(VAv1TransformTest, QuantizerMatricesSkipIdentityTypesAndLevel15) {
    const auto dequantizedAc = [](int txType, int level, bool matrices) {
        Av1State s(8, 64, 64);
        s.d->base_q_idx = 100;
        s.d->using_qmatrix = matrices;
        s.d->SegQMLevel[0][0] = level;
        s.d->PlaneTxType = static_cast<uint8_t>(txType);
        s.d->Quant[8 * 7 + 7] = 1; // the highest frequency of an 8x8 block, where the matrix weighs most
        s.d->Dequantize(0, TX_8X8);
        return s.d->DequantBlock[7 * 64 + 7];
    };
    const int plain = dequantizedAc(DCT_DCT, 0, false);
    EXPECT_GT(dequantizedAc(DCT_DCT, 0, true), plain);
    EXPECT_EQ(dequantizedAc(IDTX, 0, true), plain);
    EXPECT_EQ(dequantizedAc(V_DCT, 0, true), plain);
    EXPECT_EQ(dequantizedAc(DCT_DCT, 15, true), plain);
}

// Every size with every type it allows, at 8 and 12 bits, with coefficients of the largest magnitude the
// syntax can code: the clamps keep every value in range (the sanitizer build checks for overflow) and the
// picture stays within its sample range.
TEST(VAv1TransformTest, ExtremeCoefficientsStayWithinTheirRanges) {
    for (int bitDepth : {8, 12}) {
        for (int txSz = 0; txSz < TX_SIZES_ALL; ++txSz) {
            const int typeCount = Tx_Size_Sqr_Up[txSz] > TX_32X32 ? 1 : (Tx_Size_Sqr_Up[txSz] == TX_32X32 ? 10 : 16);
            for (int txType = 0; txType < typeCount; ++txType) {
                if (Tx_Size_Sqr_Up[txSz] == TX_32X32 && txType != DCT_DCT && txType != IDTX)
                    continue;
                SCOPED_TRACE(std::to_string(bitDepth) + " bits, size " + std::to_string(txSz) + ", type " +
                             std::to_string(txType));
                Av1State s(bitDepth, 64, 64);
                s.d->base_q_idx = 255;
                s.d->PlaneTxType = static_cast<uint8_t>(txType);
                for (int i = 0; i < 1024; ++i)
                    s.d->Quant[i] = (i % 3 == 0 ? -1 : 1) * ((1 << 20) - 1);
                s.d->Reconstruct(0, 0, 0, txSz);
                for (int y = 0; y < Tx_Height[txSz]; ++y)
                    for (int x = 0; x < Tx_Width[txSz]; ++x)
                        ASSERT_LE(s.At(0, x, y), (1 << bitDepth) - 1);
            }
        }
    }
}

TEST(VAv1TransformTest, FlipTypesMirrorTheirUnflippedTwins) {
    struct Case {
        int plainType, flippedType;
        bool rows, columns;
    };
    const Case cases[] = {
        {ADST_ADST, FLIPADST_FLIPADST, true, true}, {ADST_DCT, FLIPADST_DCT, true, false},
        {DCT_ADST, DCT_FLIPADST, false, true},      {ADST_ADST, ADST_FLIPADST, false, true},
        {ADST_ADST, FLIPADST_ADST, true, false},    {V_ADST, V_FLIPADST, true, false},
        {H_ADST, H_FLIPADST, false, true},
    };
    const auto reconstruct = [](int txType, Av1State *s) {
        s->d->base_q_idx = 60;
        s->d->PlaneTxType = static_cast<uint8_t>(txType);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                s->At(0, x, y) = 128;
        const int coefficients[][2] = {{0, 9}, {1, -5}, {8, 4}, {10, 3}, {17, -2}};
        for (const auto &c : coefficients)
            s->d->Quant[c[0]] = c[1];
        s->d->Reconstruct(0, 0, 0, TX_8X8);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flippedType);
        Av1State plain(8, 64, 64);
        Av1State flipped(8, 64, 64);
        reconstruct(c.plainType, &plain);
        reconstruct(c.flippedType, &flipped);
        bool symmetric = true;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int mirrorX = c.columns ? 7 - x : x;
                const int mirrorY = c.rows ? 7 - y : y;
                ASSERT_EQ(flipped.At(0, x, y), plain.At(0, mirrorX, mirrorY)) << x << "," << y;
                symmetric &= plain.At(0, x, y) == plain.At(0, mirrorX, mirrorY);
            }
        }
        EXPECT_FALSE(symmetric) << "the residual must show the flip";
    }
}

TEST(VAv1TransformTest, VectorKernelsEqualTheirPlainTwins) {
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const int w = 4 << (round % 5);
        const int h = 4 << ((round / 5) % 5);
        const int bitDepth = 8 + 2 * (round % 3);
        const int maxValue = (1 << bitDepth) - 1;
        const bool extreme = round % 7 == 0;
        std::vector<int32_t> residual(64 * 64);
        for (int32_t &r : residual)
            r = extreme ? static_cast<int32_t>(random() % (1u << 22)) - (1 << 21)
                        : static_cast<int32_t>(random() % 512) - 256;
        std::vector<uint16_t> a(64 * 64), b(64 * 64);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = b[i] = static_cast<uint16_t>(random() % (maxValue + 1));
        const bool flipRows = round & 1;
        const bool flipColumns = round & 2;
        VAv1AddResidual(a.data(), 64, residual.data(), w, h, flipRows, flipColumns, maxValue);
        VAv1AddResidualScalar(b.data(), 64, residual.data(), w, h, flipRows, flipColumns, maxValue);
        ASSERT_EQ(a, b) << "residual add, round " << round;
        if (w > 32 || h > 32)
            continue;
        std::vector<int32_t> luma(32 * 32);
        for (int32_t &l : luma)
            l = static_cast<int32_t>(random() % (8u * (maxValue + 1)));
        const int alpha = static_cast<int>(random() % 33) - 16;
        const int average = static_cast<int>(random() % (8u * (maxValue + 1)));
        VAv1CflAdd(a.data(), 64, luma.data(), w, h, alpha, average, maxValue);
        VAv1CflAddScalar(b.data(), 64, luma.data(), w, h, alpha, average, maxValue);
        ASSERT_EQ(a, b) << "chroma from luma, round " << round;
    }
}

// The vector transforms against the plain one, for every size and type: at 8 bits the whole transform, at 10
// bits its column pass (through the dispatch, which 12-bit blocks pass by). Coefficients sparse as real
// blocks have them, dense, or at the extremes of the row range where every stage saturates, and blocks whose
// only coefficients lie in their last rows or columns (zero groups of eight are skipped).
TEST(VAv1TransformTest, VectorTransformEqualsThePlainOne) {
    std::mt19937 random(5);
    std::vector<int32_t> dequant(64 * 64), vector(64 * 64), plain(64 * 64);
    for (int bitDepth : {8, 10, 12}) {
        const int32_t top = (1 << (bitDepth + 7)) - 1; // the largest dequantized coefficient
        for (int txSz = 0; txSz < TX_SIZES_ALL; ++txSz) {
            const int w = Tx_Width[txSz] < 32 ? Tx_Width[txSz] : 32;
            const int h = Tx_Height[txSz] < 32 ? Tx_Height[txSz] : 32;
            for (int txType = 0; txType < TX_TYPES; ++txType) {
                for (int round = 0; round < 8; ++round) {
                    const int32_t limit = round < 3 ? 300 : top + 1;
                    std::fill(dequant.begin(), dequant.end(), 0);
                    for (int i = 0; i < h; ++i)
                        for (int j = 0; j < w; ++j) {
                            const bool corner = round == 7 && (i >= h - 2 || j >= w - 2);
                            if (corner || (round != 7 && random() % (round == 2 ? 1u : 4u) == 0))
                                dequant[i * 64 + j] = static_cast<int32_t>(random() % (2u * limit)) - limit;
                        }
                    if (round == 6) // the extremes only
                        for (int32_t &c : dequant)
                            c = c == 0 ? 0 : (c < 0 ? -top - 1 : top);
                    std::fill(vector.begin(), vector.end(), 0x5555);
                    if (bitDepth == 8)
                        VAv1InverseTransform2DSse2(dequant.data(), vector.data(), txSz, txType);
                    else
                        VAv1InverseTransform2D(dequant.data(), vector.data(), txSz, txType, false, bitDepth);
                    VAv1InverseTransform2DScalar(dequant.data(), plain.data(), txSz, txType, false, bitDepth);
                    for (int i = 0; i < Tx_Height[txSz]; ++i)
                        for (int j = 0; j < Tx_Width[txSz]; ++j)
                            ASSERT_EQ(vector[i * 64 + j], plain[i * 64 + j])
                                << bitDepth << " bits, size " << txSz << " type " << txType << " round " << round
                                << " at " << i << "," << j;
                }
            }
        }
    }
}

TEST(VAv1IntraTest, BlocksWithoutNeighboursSeeTheBaseValues) {
    struct Case {
        int mode, bitDepth, expected;
    };
    // Above is 2^(bd-1) - 1, left 2^(bd-1) + 1, the corner 2^(bd-1): V copies above, H copies left, Paeth
    // picks the corner (base = above + left - corner equals the corner).
    const Case cases[] = {{DC_PRED, 8, 128},    {V_PRED, 8, 127},     {H_PRED, 8, 129},    {PAETH_PRED, 8, 128},
                          {DC_PRED, 10, 512},   {V_PRED, 10, 511},    {H_PRED, 10, 513},   {PAETH_PRED, 12, 2048},
                          {SMOOTH_V_PRED, 8, 128}, {SMOOTH_H_PRED, 8, 128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " at " + std::to_string(c.bitDepth) + " bits");
        Av1State s(c.bitDepth, 64, 64);
        s.d->PredictIntra(0, 0, 0, false, false, false, false, c.mode, 3, 3);
        if (c.mode == SMOOTH_V_PRED || c.mode == SMOOTH_H_PRED) {
            // Weighted between 127 and 129: the first row (or column) leans to the near edge.
            EXPECT_EQ(s.At(0, 0, 0), c.mode == SMOOTH_V_PRED ? 127 : 129);
            continue;
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(s.At(0, x, y), c.expected);
    }
}

TEST(VAv1IntraTest, DcOfAnEightByThirtyTwoBlockDividesByForty) {
    Av1State s(8, 64, 64);
    for (int x = 0; x < 16; ++x)
        s.At(0, 8 + x, 7) = 200;
    for (int y = 0; y < 64; ++y)
        s.At(0, 7, 8 + y) = 100;
    s.d->PredictIntra(0, 8, 8, true, true, false, false, DC_PRED, 3, 5);
    // (8 x 200 + 32 x 100 + 20) / 40
    EXPECT_EQ(s.At(0, 8, 8), 120);
    EXPECT_EQ(s.At(0, 15, 39), 120);
}

TEST(VAv1IntraTest, AboveRightReadsUpToTheDecodedWidth) {
    // A 20-sample-wide frame decodes 24 columns (MiCols x 4); D45 of the 4x4 block at x 16 reads them.
    Av1State s(8, 20, 16);
    for (int x = 0; x < 24; ++x)
        s.At(0, x, 3) = static_cast<uint16_t>(10 + x);
    s.d->PredictIntra(0, 16, 4, true, true, true, false, D45_PRED, 2, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(s.At(0, 16 + x, 4 + y), 26 + std::min(x + y + 1, 7)) << x << "," << y;
}

TEST(VAv1IntraTest, UpsamplingAndEdgeFilterSelection) {
    struct Case {
        int w, h, filterType, delta;
        bool upsample;
        int strength;
    };
    const Case cases[] = {
        {4, 8, 0, 1, true, 0},    {4, 8, 0, -39, true, 0},   {4, 8, 0, 40, false, 1}, {4, 8, 0, 0, false, 0},
        {4, 8, 1, 20, false, 1},  {4, 4, 1, 20, true, 0},    {8, 8, 0, 20, true, 0},  {8, 16, 0, 20, false, 2},
        {16, 16, 0, 3, false, 1}, {16, 16, 0, 4, false, 2},  {32, 32, 1, 1, false, 3}, {4, 4, 0, 56, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(c.filterType) +
                     " delta " + std::to_string(c.delta));
        EXPECT_EQ(VAv1UseUpsample(c.w, c.h, c.filterType, c.delta), c.upsample);
        EXPECT_EQ(VAv1EdgeFilterStrength(c.w, c.h, c.filterType, c.delta), c.strength);
    }
}

TEST(VAv1IntraTest, EdgeFilterSwitchDecidesBetweenRawAndSmoothedEdges) {
    for (int enabled : {0, 1}) {
        Av1State s(8, 64, 64);
        s.d->seq.enable_intra_edge_filter = static_cast<uint8_t>(enabled);
        for (int x = 0; x < 48; ++x)
            s.At(0, x, 15) = (x & 1) ? 200 : 40;
        for (int y = 0; y < 48; ++y)
            s.At(0, 15, y) = 90;
        s.d->PredictIntra(0, 16, 16, true, true, true, false, D45_PRED, 4, 4);
        // D45 copies above[i + j + 1] along its diagonals when the edge is raw.
        bool raw = true;
        for (int x = 0; x < 15; ++x)
            raw &= s.At(0, 16 + x, 16) == s.At(0, 17 + x, 15);
        EXPECT_EQ(raw, enabled == 0);
    }
}

TEST(VAv1IntraTest, FilterIntraIsForLumaOnly) {
    for (int plane : {0, 1}) {
        Av1State s(8, 64, 64);
        s.d->use_filter_intra = 1;
        s.d->filter_intra_mode = FILTER_PAETH_PRED;
        for (int x = 3; x < 12; ++x)
            s.At(plane, x, 3) = static_cast<uint16_t>(40 + 10 * x);
        for (int y = 4; y < 12; ++y)
            s.At(plane, 3, y) = 200;
        s.d->PredictIntra(plane, 4, 4, true, true, false, false, DC_PRED, 2, 2);
        // DC: (80 + 90 + 100 + 110 + 4 x 200 + 4) / 8.
        bool dc = true;
        for (int y = 4; y < 8; ++y)
            for (int x = 4; x < 8; ++x)
                dc &= s.At(plane, x, y) == 148;
        EXPECT_EQ(dc, plane == 1) << "plane " << plane;
    }
}

TEST(VAv1CflTest, AlphaZeroKeepsDcAndLumaRepeatsPastMaxLumaW) {
    const auto predict = [](int alpha, bool garbageRight, std::vector<uint16_t> *out) {
        Av1State s(8, 64, 64);
        s.d->CflAlphaU = alpha;
        s.d->MaxLumaW = 8;
        s.d->MaxLumaH = 16;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                s.At(0, x, y) = static_cast<uint16_t>(x < 8 ? 20 + 9 * x + 3 * y
                                                            : (garbageRight ? 250 : 20 + 9 * (6 + (x & 1)) + 3 * y));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                s.At(1, x, y) = 100;
        s.d->PredictCfl(1, 0, 0, TX_8X8);
        out->clear();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                out->push_back(s.At(1, x, y));
    };
    std::vector<uint16_t> zero, garbage, repeated;
    predict(0, true, &zero);
    EXPECT_EQ(zero, std::vector<uint16_t>(64, 100));
    predict(-7, true, &garbage);
    predict(-7, false, &repeated);
    EXPECT_EQ(garbage, repeated) << "luma columns past MaxLumaW are not read";
    EXPECT_NE(garbage, zero);
}

TEST(VAv1IntraBcTest, VectorsCopyAndInterpolateFromTheDecodedArea) {
    struct Case {
        const char *name;
        int bitDepth, plane, mvRow, mvCol, x, y;
    };
    // An odd number of luma samples is a half sample in 4:2:0 chroma (taps 64/64); the luma copy at x 8 of a
    // 20-wide frame with vector +12 reads columns 20..23, decoded but outside the frame. Whole-sample vectors
    // to an area apart from the block copy it (at 12 bits too, whose roundings differ); one whose area
    // overlaps the block still predicts from the samples as they were before.
    const Case cases[] = {
        {"chroma half sample across", 8, 1, 0, 24, 4, 4},   {"chroma half sample both ways", 12, 1, 8, 8, 4, 4},
        {"luma whole samples past the frame edge", 8, 0, 0, 96, 8, 0},
        {"luma whole samples up and left, 12 bits", 12, 0, -32, -64, 12, 12},
        {"chroma whole samples", 10, 2, -64, 64, 2, 6},
        {"luma whole samples overlapping the block", 8, 0, 0, -16, 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Av1State s(c.bitDepth, 20, 32);
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kStride; ++x)
                s.At(c.plane, x, y) = static_cast<uint16_t>(((x * x * 7 + y * 13) % 251) << (c.bitDepth - 8));
        s.d->Mv[0] = static_cast<int16_t>(c.mvRow);
        s.d->Mv[1] = static_cast<int16_t>(c.mvCol);
        const std::vector<uint16_t> before = s.planes[c.plane];
        s.d->PredictIntraBcPlane(c.plane, c.x, c.y, 4, 4);
        const int sub = c.plane > 0 ? 1 : 0;
        for (int r = 0; r < 4; ++r) {
            for (int col = 0; col < 4; ++col) {
                // Source position in 1/2 samples of the plane.
                const int sx2 = 2 * (c.x + col) + ((2 * c.mvCol) >> sub) / 8;
                const int sy2 = 2 * (c.y + r) + ((2 * c.mvRow) >> sub) / 8;
                const auto at = [&](int x2, int y2) { return int{before[(y2 / 2) * kStride + x2 / 2]}; };
                int expected;
                if ((sx2 & 1) && (sy2 & 1))
                    expected = (at(sx2 - 1, sy2 - 1) + at(sx2 + 1, sy2 - 1) + at(sx2 - 1, sy2 + 1) +
                                at(sx2 + 1, sy2 + 1) + 2) >> 2;
                else if (sx2 & 1)
                    expected = (at(sx2 - 1, sy2) + at(sx2 + 1, sy2) + 1) >> 1;
                else
                    expected = at(sx2, sy2);
                EXPECT_EQ(s.At(c.plane, c.x + col, c.y + r), expected) << col << "," << r;
            }
        }
    }
}

} // namespace
