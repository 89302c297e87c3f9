// Known answers of the block syntax where the encoded corpus cannot show a fault: symbol streams written by a
// test encoder into small decoder states, each followed by a marker literal or the exact-end check so that
// one symbol read too many or too few is seen.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "Av1SymbolWriter.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A decoder holding the buffers of one intra frame of |width| x |height| (4:2:0, 8 bits unless changed before
// Alloc), one tile over the whole frame, and the writer's own copy of the default CDFs.
struct Frame {
    VAv1Decoder *d = VAv1NewDecoder();
    std::unique_ptr<VAv1CdfContext> cdfs = std::make_unique<VAv1CdfContext>();
    Bytes bytes;

    Frame(int width, int height) {
        d->FrameWidth = d->UpscaledWidth = width;
        d->FrameHeight = height;
        d->MiCols = 2 * ((width + 7) >> 3);
        d->MiRows = 2 * ((height + 7) >> 3);
    }
    ~Frame() { VAv1DeleteDecoder(d); }
    void Alloc() {
        ASSERT_TRUE(d->AllocFrameBuffers());
        VAv1CdfContext::LoadDefaults(d->tileContext, d->base_q_idx);
        VAv1CdfContext::LoadDefaults(cdfs.get(), d->base_q_idx);
        d->MiRowEnd = d->MiRows;
        d->MiColEnd = d->MiCols;
    }
    // Starts the decoder's symbol reader on what |writer| wrote.
    void Start(Av1SymbolWriter *writer) {
        bytes = writer->Finish();
        d->symbols.Init(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    }
    bool EndsExactly() const {
        return VAv1TileEndsExactly(d->symbols, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    int64_t At(int row, int col) const { return int64_t{row} * d->blockArrayWidth + col; }
};

TEST(VAv1SymbolWriterTest, RandomSymbolsRoundTripAndEndExactlyOnlyWhenAllAreRead) {
    std::mt19937 random(7);
    // Rows of real default CDFs of 2 to 16 symbols.
    struct Row {
        const uint16_t *cdf;
        int n;
    };
    const Row rows[] = {{Default_Skip_Cdf[0], 2},
                        {Default_Partition_W8_Cdf[1], 4},
                        {Default_Partition_W64_Cdf[2], 10},
                        {Default_Intra_Frame_Y_Mode_Cdf[1][2], 13},
                        {Default_Inter_Tx_Type_Set1_Cdf[0], 16},
                        {Default_Coeff_Base_Cdf[1][0][0][5], 4}};
    for (int count : {0, 1, 2, 5000}) {
        SCOPED_TRACE(count);
        std::vector<std::vector<uint16_t>> encoderCdfs, decoderCdfs;
        for (const Row &row : rows) {
            encoderCdfs.emplace_back(row.cdf, row.cdf + row.n + 1);
            decoderCdfs.emplace_back(row.cdf, row.cdf + row.n + 1);
        }
        std::vector<std::pair<int, int>> written;
        Av1SymbolWriter writer;
        for (int i = 0; i < count; ++i) {
            const int which = static_cast<int>(random() % 7);
            if (which == 6) {
                const int bit = static_cast<int>(random() & 1);
                writer.Bool(bit);
                written.emplace_back(-1, bit);
                continue;
            }
            const int symbol = static_cast<int>(random() % static_cast<unsigned>(rows[which].n));
            writer.Symbol(encoderCdfs[which].data(), rows[which].n, symbol);
            written.emplace_back(which, symbol);
        }
        const Bytes bytes = writer.Finish();
        ASSERT_FALSE(bytes.empty());
        VAv1SymbolDecoder decoder;
        decoder.Init(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
        for (size_t i = 0; i < written.size(); ++i) {
            const auto [which, symbol] = written[i];
            if (i + 1 == written.size()) {
                // Stopping one symbol early leaves the final one bit unread.
                VAv1SymbolDecoder early = decoder;
                EXPECT_FALSE(VAv1TileEndsExactly(early, bytes.data(), static_cast<int32_t>(bytes.size())));
            }
            const int read =
                which < 0 ? decoder.ReadBool() : decoder.ReadSymbol(decoderCdfs[which].data(), rows[which].n);
            ASSERT_EQ(read, symbol) << "symbol " << i;
        }
        EXPECT_TRUE(VAv1TileEndsExactly(decoder, bytes.data(), static_cast<int32_t>(bytes.size())));
        // One read too many runs into the padding.
        decoder.ReadSymbol(decoderCdfs[4].data(), 16);
        EXPECT_FALSE(VAv1TileEndsExactly(decoder, bytes.data(), static_cast<int32_t>(bytes.size())));
    }
}

TEST(VAv1BlockSyntaxTest, NegDeinterleaveMapsEveryCodeToADistinctSegmentStartingAtThePrediction) {
    for (int max = 1; max <= 8; ++max) {
        for (int ref = 0; ref < max; ++ref) {
            std::vector<int> seen(max, 0);
            EXPECT_EQ(VAv1NegDeinterleave(0, ref, max), ref);
            for (int diff = 0; diff < max; ++diff) {
                const int value = VAv1NegDeinterleave(diff, ref, max);
                ASSERT_GE(value, 0);
                ASSERT_LT(value, max);
                ++seen[value];
            }
            for (int value = 0; value < max; ++value)
                EXPECT_EQ(seen[value], 1) << "max " << max << " ref " << ref << " value " << value;
        }
    }
    // Alternating around the prediction, then the rest in order.
    const int expected[8] = {2, 3, 1, 4, 0, 5, 6, 7};
    for (int diff = 0; diff < 8; ++diff)
        EXPECT_EQ(VAv1NegDeinterleave(diff, 2, 8), expected[diff]);
    // A damaged code beyond max: no clamp inside the function.
    EXPECT_EQ(VAv1NegDeinterleave(7, 0, 3), 7);
    EXPECT_EQ(VAv1NegDeinterleave(7, 2, 3), -5);
}

TEST(VAv1BlockSyntaxTest, SegmentIdIsClampedToTheSegmentArrayNotToTheLastActiveSegment) {
    struct Case {
        int neighbours; // segment id of the above, left and above-left blocks; -1 for none
        int symbol;
        int expected;
    } cases[] = {
        {-1, 7, 7},            // prediction 0: the code itself, above LastActiveSegId 2
        {-1, 1, 1}, {2, 0, 2}, // prediction 2, context 2
        {2, 7, 0},             // neg_deinterleave gives -5
        {1, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.symbol);
        Frame f(64, 64);
        f.d->segmentation_enabled = 1;
        f.d->LastActiveSegId = 2;
        f.Alloc();
        f.d->MiRow = f.d->MiCol = 4;
        f.d->AvailU = f.d->AvailL = c.neighbours >= 0;
        if (c.neighbours >= 0) {
            f.d->SegmentIds[f.At(3, 3)] = f.d->SegmentIds[f.At(3, 4)] = f.d->SegmentIds[f.At(4, 3)] =
                static_cast<uint8_t>(c.neighbours);
        }
        Av1SymbolWriter w;
        w.Symbol(f.cdfs->SegmentIdCdf[c.neighbours >= 0 ? 2 : 0], MAX_SEGMENTS, c.symbol);
        f.Start(&w);
        f.d->skip = 0;
        f.d->ReadSegmentId(&f.d->symbols);
        EXPECT_EQ(f.d->segment_id, c.expected);
        EXPECT_TRUE(f.EndsExactly());
    }
}

TEST(VAv1PaletteTest, ColorContextRanksNeighboursAndHashesTheirScores) {
    struct Case {
        uint8_t left, aboveLeft, above;
        int r, c, n;
        uint8_t order[3];
        int ctx;
    } cases[] = {
        {1, 2, 1, 1, 1, 3, {1, 2, 0}, 3}, // scores 4, 1, 0: hash 6
        {0, 1, 2, 1, 1, 3, {0, 2, 1}, 1}, // scores 2, 2, 1 (ties keep order): hash 8
        {1, 0, 0, 0, 1, 2, {1, 0, 0}, 0}, // first row: only the left neighbour, hash 2
        {0, 0, 0, 1, 1, 4, {0, 1, 2}, 4}, // all three agree: hash 5
        {3, 3, 5, 1, 1, 8, {3, 5, 0}, 2}, // scores 3, 2: hash 7
    };
    for (const Case &c : cases) {
        uint8_t map[2 * 64] = {};
        map[c.r * 64 + c.c - 1] = c.left;
        if (c.r > 0) {
            map[(c.r - 1) * 64 + c.c - 1] = c.aboveLeft;
            map[(c.r - 1) * 64 + c.c] = c.above;
        }
        uint8_t order[8];
        EXPECT_EQ(VAv1PaletteColorContext(map, c.r, c.c, c.n, order), c.ctx);
        for (int i = 0; i < (c.n < 3 ? c.n : 3); ++i)
            EXPECT_EQ(order[i], c.order[i]) << i;
    }
}

TEST(VAv1PaletteTest, CacheLeavesOutTheAboveBlockAcrossA64RowBoundary) {
    Frame f(64, 256);
    f.d->allow_screen_content_tools = 1;
    f.Alloc();
    const uint16_t left[] = {10, 30, 50};
    const uint16_t above[] = {20, 30, 60, 70};
    for (int miRow : {16, 17, 32, 33}) {
        f.d->MiRow = miRow;
        f.d->MiCol = 4;
        f.d->AvailU = f.d->AvailL = 1;
        f.d->PaletteSizes[0][f.At(miRow, 3)] = 3;
        f.d->PaletteSizes[0][f.At(miRow - 1, 4)] = 4;
        std::copy(left, left + 3, f.d->PaletteColors[0] + f.At(miRow, 3) * 8);
        std::copy(above, above + 4, f.d->PaletteColors[0] + f.At(miRow - 1, 4) * 8);
        uint16_t cache[16];
        const int n = f.d->PaletteCache(0, cache);
        if (miRow % 16 == 0) {
            ASSERT_EQ(n, 3) << miRow;
            EXPECT_EQ(std::vector<uint16_t>(cache, cache + 3), std::vector<uint16_t>(left, left + 3));
        } else {
            ASSERT_EQ(n, 6) << miRow;
            EXPECT_EQ(std::vector<uint16_t>(cache, cache + 6),
                      (std::vector<uint16_t>{10, 20, 30, 50, 60, 70}));
        }
        // Chroma keeps its own sizes: none here.
        EXPECT_EQ(f.d->PaletteCache(1, cache), 0);
    }
}

// Writes the colour indexes of |want| (row stride 64) over a width x height map in wavefront order, ranking
// each through the colour context as the reader will.
void WriteColorMap(Av1SymbolWriter *w, VAv1CdfContext *cdfs, const uint8_t *want, int n, int width,
                   int height) {
    uint8_t map[64 * 64] = {};
    w->Literal(want[0], 1); // NS(2) is one bit
    map[0] = want[0];
    for (int i = 1; i < width + height - 1; ++i) {
        for (int j = std::min(i, width - 1); j >= std::max(0, i - height + 1); --j) {
            uint8_t order[8];
            const int ctx = VAv1PaletteColorContext(map, i - j, j, n, order);
            const uint8_t value = want[(i - j) * 64 + j];
            int symbol = 0;
            while (order[symbol] != value)
                ++symbol;
            w->Symbol(cdfs->PaletteSize2UVColorCdf[ctx], n, symbol);
            map[(i - j) * 64 + j] = value;
        }
    }
}

TEST(VAv1PaletteTest, A4x16BlockReadsIts420ChromaMapAs4x8) {
    Frame f(64, 64);
    f.d->allow_screen_content_tools = 1;
    f.Alloc();
    f.d->MiRow = 0;
    f.d->MiCol = 1;
    f.d->MiSize = BLOCK_4X16;
    f.d->PaletteSizeY = 0;
    f.d->PaletteSizeUV = 2;
    // Chroma is 2 x 8 samples; the map grows to 4 wide.
    uint8_t want[64 * 64] = {};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            want[i * 64 + j] = static_cast<uint8_t>((i * 3 + j) % 2);
    Av1SymbolWriter w;
    WriteColorMap(&w, f.cdfs.get(), want, 2, 4, 8);
    f.Start(&w);
    f.d->ReadPaletteTokens(&f.d->symbols);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(f.d->ColorMapUV[i * 64 + j], want[i * 64 + j]) << i << "," << j;
    EXPECT_TRUE(f.EndsExactly());
}

TEST(VAv1PaletteTest, ColoursOfLumaAndUAscendAndVDeltasWrapAroundTheSampleRange) {
    Frame f(64, 64);
    f.d->allow_screen_content_tools = 1;
    f.Alloc();
    VAv1Decoder *d = f.d;
    d->MiRow = d->MiCol = 0;
    d->MiSize = BLOCK_8X8;
    d->HasChroma = 1;
    d->AvailU = d->AvailL = 0;
    d->YMode = DC_PRED;
    d->UVMode = DC_PRED;
    d->PaletteSizeY = d->PaletteSizeUV = 0;
    Av1SymbolWriter w;
    VAv1CdfContext *c = f.cdfs.get();
    // Luma: 3 colours, 200 then deltas 9 (+1) and 60 (+1) of 5 + 1 bits, the last clipped at 255.
    w.Symbol(c->PaletteYModeCdf[0][0], 2, 1);
    w.Symbol(c->PaletteYSizeCdf[0], PALETTE_SIZES, 1);
    w.Literal(200, 8);
    w.Literal(1, 2);
    w.Literal(9, 6);
    w.Literal(60, 6);
    // U: 2 colours, 100 and a delta of 3 (no + 1 for chroma).
    w.Symbol(c->PaletteUVModeCdf[1], 2, 1);
    w.Symbol(c->PaletteUVSizeCdf[0], PALETTE_SIZES, 0);
    w.Literal(100, 8);
    w.Literal(0, 2);
    w.Literal(3, 5);
    // V, delta coded: 5, then 5 - 9 wraps to 252.
    w.Literal(1, 1);
    w.Literal(0, 2);
    w.Literal(5, 8);
    w.Literal(9, 4);
    w.Literal(1, 1);
    w.Literal(0xA5, 8);
    f.Start(&w);
    d->ReadPaletteModeInfo(&d->symbols);
    ASSERT_EQ(d->PaletteSizeY, 3);
    EXPECT_EQ(d->palette_colors_y[0], 200);
    EXPECT_EQ(d->palette_colors_y[1], 210);
    EXPECT_EQ(d->palette_colors_y[2], 255);
    ASSERT_EQ(d->PaletteSizeUV, 2);
    EXPECT_EQ(d->palette_colors_u[0], 100);
    EXPECT_EQ(d->palette_colors_u[1], 103);
    EXPECT_EQ(d->palette_colors_v[0], 5);
    EXPECT_EQ(d->palette_colors_v[1], 252);
    EXPECT_EQ(d->symbols.ReadLiteral(8), 0xA5u);
}

TEST(VAv1IntraBcTest, ReferenceVectorComesFromRoundedNeighboursOrTheSuperblockFallbacks) {
    struct Case {
        int miRow, miRowStart;
        bool neighbour;
        int16_t row, col; // the above neighbour's vector
        int32_t expectRow, expectCol;
    } cases[] = {
        {0, 0, false, 0, 0, 0, -(64 + 256) * 8},   // tile top: one superblock left plus the delay
        {20, 0, false, 0, 0, -64 * 8, 0},          // a superblock row above exists
        {20, 16, false, 0, 0, 0, -(64 + 256) * 8}, // but it belongs to the tile above
        {20, 0, true, 13, -13, 16, -16},           // rounded to whole samples away from zero
        {20, 0, true, 0, -13, 0, -16},             // 0 stays 0
        {20, 0, true, -24, 5, -24, 8},
        {20, 0, true, 2, -2, -64 * 8, 0}, // rounds to zero: the fallback again
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.miRow << " " << c.row << "," << c.col);
        Frame f(256, 256);
        f.d->allow_screen_content_tools = f.d->allow_intrabc = 1;
        f.Alloc();
        f.d->MiRowStart = c.miRowStart;
        f.d->MiRow = c.miRow;
        f.d->MiCol = 8;
        f.d->MiSize = BLOCK_8X8;
        if (c.neighbour) {
            for (int col = 8; col < 10; ++col) {
                f.d->IsInters[f.At(c.miRow - 1, col)] = 1;
                f.d->MiSizes[f.At(c.miRow - 1, col)] = BLOCK_8X8;
                f.d->Mvs[f.At(c.miRow - 1, col)] =
                    (uint32_t{static_cast<uint16_t>(c.row)} << 16) | static_cast<uint16_t>(c.col);
            }
        }
        int32_t pred[2];
        f.d->FindIntraBcPredMv(pred);
        EXPECT_EQ(pred[0], c.expectRow);
        EXPECT_EQ(pred[1], c.expectCol);
    }
}

TEST(VAv1LrSyntaxTest, ChromaWienerLeavesTapZeroUncodedAndAMissingSecondSgrWeightFollowsTheFirst) {
    Frame f(64, 64);
    f.d->UsesLr = 1;
    f.d->FrameRestorationType[0] = RESTORE_SGRPROJ;
    f.d->FrameRestorationType[1] = RESTORE_WIENER;
    f.d->LoopRestorationSize[0] = f.d->LoopRestorationSize[1] = 64;
    f.Alloc();
    VAv1Decoder *d = f.d;
    for (int plane = 0; plane < 2; ++plane) {
        for (int pass = 0; pass < 2; ++pass) {
            d->RefSgrXqd[plane][pass] = Sgrproj_Xqd_Mid[pass];
            for (int i = 0; i < 3; ++i)
                d->RefLrWiener[plane][pass][i] = Wiener_Taps_Mid[i];
        }
    }
    d->LrWiener[1][0] = d->LrWiener[1][3] = 77;
    Av1SymbolWriter w;
    // Wiener, chroma: per pass, taps 1 and 2 equal to their references (subexp bits all zero: 3 and 4 bits).
    w.Symbol(f.cdfs->UseWienerCdf, 2, 1);
    w.Literal(0, 14);
    // Self-guided set 14 (second radius 0): the first weight equals its reference -32 (5 zero bits).
    w.Symbol(f.cdfs->UseSgrprojCdf, 2, 1);
    w.Literal(14, SGRPROJ_PARAMS_BITS);
    w.Literal(0, 5);
    // Set 10 (first radius 0): only the second weight is coded, equal to its reference (now 95).
    w.Symbol(f.cdfs->UseSgrprojCdf, 2, 1);
    w.Literal(10, SGRPROJ_PARAMS_BITS);
    w.Literal(0, 5);
    w.Literal(0xA5, 8);
    f.Start(&w);
    d->ReadLrUnit(&d->symbols, 1, 0, 0);
    const int8_t wiener[6] = {0, -7, 15, 0, -7, 15};
    EXPECT_EQ(std::vector<int8_t>(d->LrWiener[1], d->LrWiener[1] + 6),
              std::vector<int8_t>(wiener, wiener + 6));
    EXPECT_EQ(d->LrType[1][0], RESTORE_WIENER);
    d->ReadLrUnit(&d->symbols, 0, 0, 0);
    EXPECT_EQ(d->LrSgrSet[0][0], 14);
    EXPECT_EQ(d->LrSgrXqd[0][0], -32);
    EXPECT_EQ(d->LrSgrXqd[0][1], 95); // 128 + 32, clipped to 95
    d->ReadLrUnit(&d->symbols, 0, 0, 0);
    EXPECT_EQ(d->LrSgrXqd[0][0], 0);
    EXPECT_EQ(d->LrSgrXqd[0][1], 95);
    EXPECT_EQ(d->symbols.ReadLiteral(8), 0xA5u);
}

TEST(VAv1LrSyntaxTest, SignedSubexpWithRefOnSmallRanges) {
    struct Case {
        int low, high, k, r;
        uint32_t bits;
        int bitCount, expected;
    } cases[] = {
        {0, 3, 1, 1, 0b0, 1, 1},    {0, 3, 1, 1, 0b10, 2, 0},  {0, 3, 1, 1, 0b11, 2, 2},
        {0, 3, 1, 2, 0b0, 1, 2},    {0, 3, 1, 2, 0b10, 2, 1},  {0, 3, 1, 2, 0b11, 2, 0},
        {-1, 2, 1, 0, 0b10, 2, -1}, {-1, 2, 1, 0, 0b11, 2, 1}, {5, 6, 2, 5, 0, 0, 5}, // one value: no bits
        {0, 3, 1, 9, 0b0, 1, 2}, // a reference outside the range is clamped first
    };
    for (const Case &c : cases) {
        Av1SymbolWriter w;
        w.Literal(c.bits, c.bitCount);
        w.Literal(0xA5, 8);
        const Bytes bytes = w.Finish();
        VAv1SymbolDecoder s;
        s.Init(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
        EXPECT_EQ(s.ReadSignedSubexpWithRef(c.low, c.high, c.k, c.r), c.expected) << c.low << " " << c.r;
        EXPECT_EQ(s.ReadLiteral(8), 0xA5u);
    }
}

TEST(VAv1CoefficientTest, GolombValueStopsAfterTwentyLengthBits) {
    struct Case {
        int zeros;     // golomb_length_bit zeros before the one (20: no one written)
        uint32_t data; // data bits, length - 1 of them
        int expected;
    } cases[] = {{0, 0, 1},
                 {1, 1, 3},
                 {3, 0b101, 13},
                 {19, 0x7FFFF, (1 << 20) - 1},
                 {20, 0x7FFFF, (1 << 20) - 1},
                 {20, 0, 1 << 19}};
    for (const Case &c : cases) {
        Av1SymbolWriter w;
        w.Literal(0, c.zeros);
        if (c.zeros < 20)
            w.Bool(1);
        const int length = c.zeros + 1 < 20 ? c.zeros + 1 : 20;
        w.Literal(c.data, length - 1);
        w.Literal(0xA5, 8);
        const Bytes bytes = w.Finish();
        VAv1SymbolDecoder s;
        s.Init(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
        EXPECT_EQ(VAv1ReadGolomb(&s), c.expected) << c.zeros;
        EXPECT_EQ(s.ReadLiteral(8), 0xA5u) << c.zeros;
    }
}

TEST(VAv1CoefficientTest, SixtyFourSampleTransformsScanTheir32SampleCounterparts) {
    bool wide = false;
    EXPECT_EQ(VAv1GetScan(TX_16X64, DCT_DCT, &wide), static_cast<const void *>(Default_Scan_16x32));
    EXPECT_TRUE(wide);
    EXPECT_EQ(VAv1GetScan(TX_64X16, IDTX, &wide), static_cast<const void *>(Default_Scan_32x16));
    EXPECT_EQ(VAv1GetScan(TX_64X64, DCT_DCT, &wide), static_cast<const void *>(Default_Scan_32x32));
    EXPECT_EQ(VAv1GetScan(TX_8X8, V_ADST, &wide), static_cast<const void *>(Mrow_Scan_8x8));
    EXPECT_FALSE(wide);
    EXPECT_EQ(VAv1GetScan(TX_16X4, H_FLIPADST, &wide), static_cast<const void *>(Mcol_Scan_16x4));
    EXPECT_EQ(VAv1GetScan(TX_4X16, IDTX, &wide), static_cast<const void *>(Default_Scan_4x16));
}

} // namespace
