// The post filters' kernels against their portable twins and the decoder's block-level rules: the vector
// CDEF row filter equals the portable one for every direction, strength, damping and depth over random and
// extreme samples; an 8x8 block whose four 4x4 units are skipped is left as deblocked while its neighbour,
// filtered, still reads it as taps.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "velora/VClasses/Image/Av1/VAv1CdefKernel.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

TEST(VAv1CdefKernelTest, VectorRowsEqualThePortableFilter) {
    std::mt19937 random(7);
    constexpr ptrdiff_t kStride = 24;
    for (int depth : {8, 10, 12}) {
        const int maxValue = (1 << depth) - 1;
        for (int trial = 0; trial < 400; ++trial) {
            // Random samples, or only the extremes, which drive the differences and sums furthest.
            std::vector<uint16_t> source(kStride * 14);
            for (uint16_t &v : source)
                v = static_cast<uint16_t>(trial % 4 == 0 ? (random() & 1) * maxValue
                                                         : random() % (maxValue + 1));
            const int shift = depth - 8;
            const int priStr = static_cast<int>(random() % 16) << shift;
            const int secStr = static_cast<int>(random() % 5 == 3 ? 4 : random() % 3) << shift;
            const int damping = 3 + static_cast<int>(random() % 4) + shift - static_cast<int>(random() % 2);
            const int dir = static_cast<int>(random() % 8);
            VAv1CdefBlock block;
            VAv1CdefSetUp(&block, priStr, secStr, damping, dir, depth, kStride);
            std::vector<uint16_t> portable(source.size(), 0), vector(source.size(), 0);
            const ptrdiff_t start = 3 * kStride + 3;
            VAv1CdefFilterScalar(source.data() + start, portable.data() + start, kStride, 8, 8, block);
            VAv1CdefFilter8Wide(source.data() + start, vector.data() + start, kStride, 8, block);
            ASSERT_EQ(portable, vector) << "depth " << depth << " pri " << priStr << " sec " << secStr
                                        << " damping " << damping << " dir " << dir;
        }
    }
}

// A 32x16 4:4:4 frame at 8 bits whose 8x8 blocks all carry CDEF index 0 (strong strengths), with one block
// marked skipped, filtered from a noisy picture.
struct CdefFrameFixture {
    VAv1Decoder *d = VAv1NewDecoder();

    explicit CdefFrameFixture(int skippedBlockCol) {
        d->seq.enable_cdef = 1;
        d->seq.NumPlanes = 1;
        d->seq.BitDepth = 8;
        d->FrameWidth = d->UpscaledWidth = 32;
        d->FrameHeight = 16;
        d->MiCols = 8;
        d->MiRows = 4;
        d->CdefDamping = 3;
        d->cdef_y_pri_strength[0] = 15;
        d->cdef_y_sec_strength[0] = 4;
        EXPECT_TRUE(d->AllocFrameBuffers());
        d->cdef_idx[0] = 0;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                d->Skips[r * d->blockArrayWidth + skippedBlockCol * 2 + c] = 1;
        std::mt19937 random(3);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                d->CurrFrame[0][y * d->planeStride[0] + x] = static_cast<uint16_t>(96 + random() % 64);
        d->Cdef();
    }
    ~CdefFrameFixture() { VAv1DeleteDecoder(d); }

    // The 8x8 block at block column |col| of the top block row, from |planes|.
    std::vector<uint16_t> Block(const uint16_t *plane, int col) const {
        std::vector<uint16_t> out;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                out.push_back(plane[y * d->planeStride[0] + col * 8 + x]);
        return out;
    }
};

TEST(VAv1CdefKernelTest, SkippedBlockStaysDeblockedAndStillFeedsItsNeighbours) {
    CdefFrameFixture skipFirst(1);
    CdefFrameFixture skipOther(3);
    // The skipped block is copied; filtered, the same samples change.
    EXPECT_EQ(skipFirst.Block(skipFirst.d->CdefFrame[0], 1), skipFirst.Block(skipFirst.d->CurrFrame[0], 1));
    EXPECT_NE(skipOther.Block(skipOther.d->CdefFrame[0], 1), skipOther.Block(skipOther.d->CurrFrame[0], 1));
    // Its neighbours read the deblocked samples as taps whether it is filtered or not.
    EXPECT_EQ(skipFirst.Block(skipFirst.d->CdefFrame[0], 0), skipOther.Block(skipOther.d->CdefFrame[0], 0));
    EXPECT_EQ(skipFirst.Block(skipFirst.d->CdefFrame[0], 2), skipOther.Block(skipOther.d->CdefFrame[0], 2));
}

} // namespace
