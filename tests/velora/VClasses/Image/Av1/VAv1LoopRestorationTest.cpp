// Loop restoration and super-resolution against straightforward twins written from the standard's text: the
// loop restore block process walked in 4x4 blocks with get_source_sample for every tap and the box sums of
// every block recomputed, and the upscaling process with every tap clamped. The decoder restores whole
// (stripe, unit) rectangles and skips the clamping inside rows, so equal planes over frames whose edges, stripe
// boundaries, unit boundaries and parameter sets vary show that those shortcuts change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1LoopRestorationInternal.h"
#include "velora/VClasses/Image/Av1/VAv1SuperResInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Tables.h"

namespace {

using Plane = std::vector<uint16_t>;

int Clip3(int low, int high, int v) {
    return v < low ? low : (v > high ? high : v);
}

int64_t Round2(int64_t x, int n) {
    return n == 0 ? x : (x + (int64_t{1} << (n - 1))) >> n;
}

// The frame a case restores, and the state the decoder holds for it.
struct RestorationFrame {
    int bitDepth, width, height, ssx, ssy, mono;
    int unitShift;  // luma unit size 64 << unitShift
    int uvShift;    // chroma units half the luma size (4:2:0 only)
    int types[3];   // FrameRestorationType per plane: 0 none, 1 Wiener, 2 self-guided, 3 switchable
};

struct State {
    VAv1Decoder *d = nullptr;
    ~State() { VAv1DeleteDecoder(d); }
};

// Samples with texture at every scale (a gradient, stripes and noise), so that the filters' clamps, the
// self-guided saturation and the Wiener intermediate range are all reached somewhere.
uint16_t TestSample(std::mt19937 *random, int x, int y, int bitDepth, int flavour) {
    const int maxValue = (1 << bitDepth) - 1;
    const int noise = static_cast<int>((*random)() % 64) - 32;
    int v;
    switch (flavour % 3) {
    case 0:
        v = (x * 7 + y * 3) % (maxValue + 1) + noise;
        break;
    case 1:
        v = ((x / 3 + y / 5) & 1) ? maxValue - noise : noise; // hard edges near the range ends
        break;
    default:
        v = static_cast<int>((*random)() % (maxValue + 1));
        break;
    }
    return static_cast<uint16_t>(Clip3(0, maxValue, v));
}

// Makes the decoder state of |f| with random restored planes (CdefFrame) and deblocked planes (CurrFrame)
// and random unit parameters within their coded ranges.
void MakeState(const RestorationFrame &f, uint32_t seed, State *s) {
    std::mt19937 random(seed);
    VAv1Decoder *d = VAv1NewDecoder();
    s->d = d;
    d->seq.BitDepth = static_cast<uint8_t>(f.bitDepth);
    d->seq.mono_chrome = static_cast<uint8_t>(f.mono);
    d->seq.NumPlanes = static_cast<uint8_t>(f.mono ? 1 : 3);
    d->seq.subsampling_x = static_cast<uint8_t>(f.ssx);
    d->seq.subsampling_y = static_cast<uint8_t>(f.ssy);
    d->FrameWidth = d->UpscaledWidth = f.width;
    d->FrameHeight = f.height;
    d->MiCols = 2 * ((f.width + 7) >> 3);
    d->MiRows = 2 * ((f.height + 7) >> 3);
    d->UsesLr = 1;
    for (int plane = 0; plane < d->seq.NumPlanes; ++plane) {
        d->FrameRestorationType[plane] = f.types[plane];
        d->LoopRestorationSize[plane] = (64 << f.unitShift) >> (plane > 0 ? f.uvShift : 0);
    }
    ASSERT_TRUE(d->AllocFrameBuffers());
    for (int plane = 0; plane < d->seq.NumPlanes; ++plane) {
        const int64_t count = int64_t{d->planeStride[plane]} * d->planeRows[plane];
        for (int64_t i = 0; i < count; ++i) {
            const int x = static_cast<int>(i % d->planeStride[plane]);
            const int y = static_cast<int>(i / d->planeStride[plane]);
            d->CdefFrame[plane][i] = TestSample(&random, x, y, f.bitDepth, plane + static_cast<int>(seed));
            // The deblocked frame differs from the CDEF output, so a row read from the wrong one shows.
            d->CurrFrame[plane][i] = static_cast<uint16_t>(((1 << f.bitDepth) - 1) - d->CdefFrame[plane][i] / 2);
        }
        if (f.types[plane] == RESTORE_NONE)
            continue;
        const int units = d->unitRows[plane] * d->unitCols[plane];
        for (int u = 0; u < units; ++u) {
            int type = f.types[plane] == RESTORE_SWITCHABLE ? static_cast<int>(random() % 3) : f.types[plane];
            d->LrType[plane][u] = static_cast<uint8_t>(type);
            for (int pass = 0; pass < 2; ++pass)
                for (int j = 0; j < 3; ++j) {
                    const int span = Wiener_Taps_Max[j] - Wiener_Taps_Min[j] + 1;
                    const int v = Wiener_Taps_Min[j] + static_cast<int>(random() % span);
                    d->LrWiener[plane][u * 6 + pass * 3 + j] = static_cast<int8_t>(plane > 0 && j == 0 ? 0 : v);
                }
            // Every set appears, including those with a zero radius in either pass.
            d->LrSgrSet[plane][u] = static_cast<uint8_t>((u + seed) % 16);
            for (int i = 0; i < 2; ++i) {
                const int span = Sgrproj_Xqd_Max[i] - Sgrproj_Xqd_Min[i] + 1;
                d->LrSgrXqd[plane][u * 2 + i] = static_cast<int8_t>(Sgrproj_Xqd_Min[i] + random() % span);
            }
        }
    }
}

// The loop restore block process of the standard, one 4x4 block at a time, every sample through
// get_source_sample and every box sum recomputed.
class ReferenceRestoration {
  public:
    explicit ReferenceRestoration(const VAv1Decoder &decoder) : d(decoder) {}

    // The restored picture area of |plane| (rows of plane width).
    Plane Run(int plane) {
        subX = plane > 0 ? d.seq.subsampling_x : 0;
        subY = plane > 0 ? d.seq.subsampling_y : 0;
        this->plane = plane;
        planeEndX = ((d.UpscaledWidth + subX) >> subX) - 1;
        planeEndY = ((d.FrameHeight + subY) >> subY) - 1;
        out.assign(static_cast<size_t>(planeEndX + 1) * (planeEndY + 1), 0);
        for (int y = 0; y <= planeEndY; ++y)
            for (int x = 0; x <= planeEndX; ++x)
                Out(x, y) = Cdef(x, y);
        for (int row = 0; row * MI_SIZE < d.FrameHeight; ++row)
            for (int col = 0; col * MI_SIZE < d.UpscaledWidth; ++col)
                Block(row, col);
        return out;
    }

  private:
    uint16_t Cdef(int x, int y) const { return d.CdefFrame[plane][y * d.planeStride[plane] + x]; }
    uint16_t &Out(int x, int y) { return out[static_cast<size_t>(y) * (planeEndX + 1) + x]; }

    int Source(int x, int y) const {
        x = std::max(0, std::min(planeEndX, x));
        y = std::max(0, std::min(planeEndY, y));
        if (y < stripeStartY)
            return d.CurrFrame[plane][std::max(stripeStartY - 2, y) * d.planeStride[plane] + x];
        if (y > stripeEndY)
            return d.CurrFrame[plane][std::min(stripeEndY + 2, y) * d.planeStride[plane] + x];
        return Cdef(x, y);
    }

    void Block(int row, int col) {
        const int stripeNum = (row * MI_SIZE + 8) / 64;
        stripeStartY = (-8 + stripeNum * 64) >> subY;
        stripeEndY = stripeStartY + (64 >> subY) - 1;
        const int unitSize = d.LoopRestorationSize[plane];
        const int unitRow = std::min(d.unitRows[plane] - 1, ((row * MI_SIZE + 8) >> subY) / unitSize);
        const int unitCol = std::min(d.unitCols[plane] - 1, ((col * MI_SIZE) >> subX) / unitSize);
        const int x = (col * MI_SIZE) >> subX;
        const int y = (row * MI_SIZE) >> subY;
        const int w = std::min(MI_SIZE >> subX, planeEndX - x + 1);
        const int h = std::min(MI_SIZE >> subY, planeEndY - y + 1);
        const int unit = unitRow * d.unitCols[plane] + unitCol;
        if (d.LrType[plane][unit] == RESTORE_WIENER)
            Wiener(unit, x, y, w, h);
        else if (d.LrType[plane][unit] == RESTORE_SGRPROJ)
            SelfGuided(unit, x, y, w, h);
    }

    void Wiener(int unit, int x, int y, int w, int h) {
        const int bitDepth = d.seq.BitDepth;
        const int round0 = bitDepth == 12 ? 5 : 3;
        const int round1 = bitDepth == 12 ? 9 : 11;
        int filter[2][7];
        for (int pass = 0; pass < 2; ++pass) {
            filter[pass][3] = 128;
            for (int i = 0; i < 3; ++i) {
                const int c = d.LrWiener[plane][unit * 6 + pass * 3 + i];
                filter[pass][i] = filter[pass][6 - i] = c;
                filter[pass][3] -= 2 * c;
            }
        }
        const int offset = 1 << (bitDepth + FILTER_BITS - round0 - 1);
        const int limit = (1 << (bitDepth + 1 + FILTER_BITS - round0)) - 1;
        int intermediate[10][4];
        for (int r = 0; r < h + 6; ++r)
            for (int c = 0; c < w; ++c) {
                int s = 0;
                for (int t = 0; t < 7; ++t)
                    s += filter[1][t] * Source(x + c + t - 3, y + r - 3);
                intermediate[r][c] = Clip3(-offset, limit - offset, static_cast<int>(Round2(s, round0)));
            }
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                int s = 0;
                for (int t = 0; t < 7; ++t)
                    s += filter[0][t] * intermediate[r + t][c];
                Out(x + c, y + r) =
                    static_cast<uint16_t>(Clip3(0, (1 << bitDepth) - 1, static_cast<int>(Round2(s, round1))));
            }
    }

    void Box(int x, int y, int w, int h, int set, int pass, int64_t F[4][4]) {
        const int r = Sgr_Params[set][pass * 2];
        if (r == 0)
            return;
        const int eps = Sgr_Params[set][pass * 2 + 1];
        const int bitDepth = d.seq.BitDepth;
        int64_t A[6][6], B[6][6];
        const int64_t n = (2 * r + 1) * (2 * r + 1);
        const int64_t n2e = n * n * eps;
        const int64_t s = ((1 << SGRPROJ_MTABLE_BITS) + n2e / 2) / n2e;
        for (int i = -1; i < h + 1; ++i)
            for (int j = -1; j < w + 1; ++j) {
                int64_t a = 0, b = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        const int64_t c = Source(x + j + dx, y + i + dy);
                        a += c * c;
                        b += c;
                    }
                a = Round2(a, 2 * (bitDepth - 8));
                const int64_t dd = Round2(b, bitDepth - 8);
                const int64_t p = std::max<int64_t>(0, a * n - dd * dd);
                const int64_t z = Round2(p * s, SGRPROJ_MTABLE_BITS);
                const int64_t a2 = z >= 255 ? 256 : (z == 0 ? 1 : ((z << SGRPROJ_SGR_BITS) + z / 2) / (z + 1));
                const int64_t oneOverN = ((1 << SGRPROJ_RECIP_BITS) + n / 2) / n;
                A[i + 1][j + 1] = a2;
                B[i + 1][j + 1] = Round2(((1 << SGRPROJ_SGR_BITS) - a2) * b * oneOverN, SGRPROJ_RECIP_BITS);
            }
        for (int i = 0; i < h; ++i) {
            const int shift = pass == 0 && (i & 1) ? 4 : 5;
            for (int j = 0; j < w; ++j) {
                int64_t a = 0, b = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int weight;
                        if (pass == 0)
                            weight = ((i + dy) & 1) ? (dx == 0 ? 6 : 5) : 0;
                        else
                            weight = (dx == 0 || dy == 0) ? 4 : 3;
                        a += weight * A[i + dy + 1][j + dx + 1];
                        b += weight * B[i + dy + 1][j + dx + 1];
                    }
                F[i][j] = Round2(a * Cdef(x + j, y + i) + b, SGRPROJ_SGR_BITS + shift - SGRPROJ_RST_BITS);
            }
        }
    }

    void SelfGuided(int unit, int x, int y, int w, int h) {
        const int set = d.LrSgrSet[plane][unit];
        int64_t flt0[4][4], flt1[4][4];
        Box(x, y, w, h, set, 0, flt0);
        Box(x, y, w, h, set, 1, flt1);
        const int w0 = d.LrSgrXqd[plane][unit * 2];
        const int w1 = d.LrSgrXqd[plane][unit * 2 + 1];
        const int w2 = (1 << SGRPROJ_PRJ_BITS) - w0 - w1;
        const int r0 = Sgr_Params[set][0];
        const int r1 = Sgr_Params[set][2];
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) {
                const int64_t u = int64_t{Cdef(x + j, y + i)} << SGRPROJ_RST_BITS;
                int64_t v = w1 * u;
                v += r0 ? w0 * flt0[i][j] : w0 * u;
                v += r1 ? w2 * flt1[i][j] : w2 * u;
                Out(x + j, y + i) = static_cast<uint16_t>(
                    Clip3(0, (1 << d.seq.BitDepth) - 1, static_cast<int>(Round2(v, SGRPROJ_RST_BITS + SGRPROJ_PRJ_BITS))));
            }
    }

    const VAv1Decoder &d;
    int plane = 0, subX = 0, subY = 0, planeEndX = 0, planeEndY = 0, stripeStartY = 0, stripeEndY = 0;
    Plane out;
};

// The picture area of a plane buffer of |d|.
Plane PictureOf(const VAv1Decoder &d, const uint16_t *buffer, int plane, int width) {
    const int subY = plane > 0 ? d.seq.subsampling_y : 0;
    const int height = (d.FrameHeight + subY) >> subY;
    Plane out;
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), buffer + int64_t{y} * d.planeStride[plane],
                   buffer + int64_t{y} * d.planeStride[plane] + width);
    return out;
}

std::string FirstDifference(const Plane &ours, const Plane &reference, int width) {
    for (size_t i = 0; i < ours.size() && i < reference.size(); ++i)
        if (ours[i] != reference[i])
            return "first difference at (" + std::to_string(i % width) + ", " + std::to_string(i / width) +
                   "): " + std::to_string(ours[i]) + " against " + std::to_string(reference[i]);
    return ours.size() == reference.size() ? "equal" : "sizes differ";
}

TEST(VAv1LoopRestorationTest, RestoredPlanesEqualTheBlockByBlockProcess) {
    // Heights cross the first stripe boundary (luma row 56, chroma row 28) and end inside a stripe; widths
    // leave a last unit of up to 1.5 unit sizes and odd chroma widths; every bit depth and layout.
    const RestorationFrame frames[] = {
        {8, 200, 120, 1, 1, 0, 0, 1, {RESTORE_SWITCHABLE, RESTORE_SWITCHABLE, RESTORE_SWITCHABLE}},
        {8, 95, 57, 1, 1, 0, 0, 0, {RESTORE_WIENER, RESTORE_SGRPROJ, RESTORE_NONE}},
        {10, 131, 75, 1, 0, 0, 1, 0, {RESTORE_SGRPROJ, RESTORE_WIENER, RESTORE_SWITCHABLE}},
        {12, 97, 130, 0, 0, 0, 0, 0, {RESTORE_WIENER, RESTORE_WIENER, RESTORE_SGRPROJ}},
        {12, 150, 66, 1, 1, 0, 0, 1, {RESTORE_SGRPROJ, RESTORE_SWITCHABLE, RESTORE_WIENER}},
        {8, 300, 200, 0, 0, 1, 2, 0, {RESTORE_SWITCHABLE, RESTORE_NONE, RESTORE_NONE}},
        {10, 1, 1, 1, 1, 0, 0, 1, {RESTORE_SGRPROJ, RESTORE_WIENER, RESTORE_SGRPROJ}},
        {8, 7, 9, 1, 1, 0, 0, 1, {RESTORE_WIENER, RESTORE_SGRPROJ, RESTORE_WIENER}},
    };
    uint32_t seed = 1;
    for (const RestorationFrame &f : frames) {
        for (int repeat = 0; repeat < 2; ++repeat, ++seed) {
            SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) + " at " +
                         std::to_string(f.bitDepth) + " bits, seed " + std::to_string(seed));
            State s;
            ASSERT_NO_FATAL_FAILURE(MakeState(f, seed, &s));
            Plane expected[3];
            for (int plane = 0; plane < s.d->seq.NumPlanes; ++plane)
                if (f.types[plane] != RESTORE_NONE)
                    expected[plane] = ReferenceRestoration(*s.d).Run(plane);
            const uint16_t *before[3] = {s.d->CdefFrame[0], s.d->CdefFrame[1], s.d->CdefFrame[2]};
            ASSERT_TRUE(s.d->LoopRestoration());
            for (int plane = 0; plane < s.d->seq.NumPlanes; ++plane) {
                const int subX = plane > 0 ? f.ssx : 0;
                const int width = (f.width + subX) >> subX;
                if (f.types[plane] == RESTORE_NONE) {
                    // A plane without restoration keeps its buffer.
                    EXPECT_EQ(before[plane], s.d->CdefFrame[plane]);
                    continue;
                }
                const Plane ours = PictureOf(*s.d, s.d->CdefFrame[plane], plane, width);
                EXPECT_TRUE(ours == expected[plane]) << "plane " << plane << ": "
                                                     << FirstDifference(ours, expected[plane], width);
            }
        }
    }
}

TEST(VAv1LoopRestorationTest, NothingChangesWithoutRestorationOrWithoutCdefPlanes) {
    State s;
    ASSERT_NO_FATAL_FAILURE(MakeState({8, 64, 64, 1, 1, 0, 0, 0, {RESTORE_WIENER, RESTORE_WIENER, RESTORE_WIENER}}, 3, &s));
    uint16_t *before[3] = {s.d->CdefFrame[0], s.d->CdefFrame[1], s.d->CdefFrame[2]};
    const Plane luma = PictureOf(*s.d, before[0], 0, 64);
    s.d->UsesLr = 0;
    ASSERT_TRUE(s.d->LoopRestoration());
    EXPECT_EQ(before[0], s.d->CdefFrame[0]);
    EXPECT_TRUE(PictureOf(*s.d, s.d->CdefFrame[0], 0, 64) == luma);
}

TEST(VAv1LoopRestorationTest, VectorWienerPassesEqualTheirPlainTwins) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 60; ++trial) {
        const int bitDepth = 8 + 2 * (trial % 3);
        const int w = 1 + static_cast<int>(random() % 40);
        const int h = 1 + static_cast<int>(random() % 9);
        const int round0 = bitDepth == 12 ? 5 : 3;
        const int round1 = bitDepth == 12 ? 9 : 11;
        // Extreme taps and samples at the range ends drive both passes into their clamps.
        int16_t filter[7];
        filter[3] = 128;
        for (int i = 0; i < 3; ++i) {
            const int span = Wiener_Taps_Max[i] - Wiener_Taps_Min[i] + 1;
            int c = Wiener_Taps_Min[i] + static_cast<int>(random() % span);
            if (trial % 4 == 0)
                c = (i & 1) ? Wiener_Taps_Min[i] : Wiener_Taps_Max[i];
            filter[i] = filter[6 - i] = static_cast<int16_t>(c);
            filter[3] = static_cast<int16_t>(filter[3] - 2 * c);
        }
        const int windowStride = w + 2 * kVAv1LrBorder;
        std::vector<uint16_t> window(static_cast<size_t>(windowStride) * (h + 6));
        for (uint16_t &v : window)
            v = static_cast<uint16_t>(trial % 2 ? (random() & 1) * ((1 << bitDepth) - 1) : random() % (1 << bitDepth));
        std::vector<int16_t> vector(static_cast<size_t>(w) * (h + 6)), plain(vector.size());
        VAv1WienerHorizontal(window.data(), windowStride, w, h + 6, filter, round0, bitDepth, vector.data());
        VAv1WienerHorizontalScalar(window.data(), windowStride, w, h + 6, filter, round0, bitDepth, plain.data());
        ASSERT_TRUE(vector == plain) << "horizontal, trial " << trial;
        std::vector<uint16_t> vectorOut(static_cast<size_t>(w + 3) * h), plainOut(vectorOut.size());
        VAv1WienerVertical(plain.data(), w, h, filter, round1, bitDepth, vectorOut.data(), w + 3);
        VAv1WienerVerticalScalar(plain.data(), w, h, filter, round1, bitDepth, plainOut.data(), w + 3);
        ASSERT_TRUE(vectorOut == plainOut) << "vertical, trial " << trial;
    }
}

TEST(VAv1LoopRestorationTest, VectorSelfGuidedKernelsEqualTheirPlainTwins) {
    std::mt19937 random(9);
    for (int trial = 0; trial < 60; ++trial) {
        const int bitDepth = 8 + 2 * (trial % 3);
        const int maxValue = (1 << bitDepth) - 1;
        const int count = 1 + static_cast<int>(random() % 70);
        const int r = 1 + trial % 2;
        // Box sums over a window with slack, samples at the range ends in every other trial.
        const int stride = count + 2 * r + kVAv1LrVectorSlack;
        std::vector<uint16_t> window(static_cast<size_t>(stride) * (2 * r + 1) + kVAv1LrVectorSlack);
        for (uint16_t &v : window)
            v = static_cast<uint16_t>(trial % 2 ? (random() & 1) * maxValue : random() % (maxValue + 1));
        std::vector<uint32_t> work(2 * (count + 2 * r + kVAv1LrVectorSlack));
        std::vector<uint32_t> sums(2 * (count + kVAv1LrVectorSlack)), plainSums(2 * count);
        VAv1SgrBoxSums(window.data(), stride, count, r, work.data(), sums.data(), sums.data() + count + kVAv1LrVectorSlack);
        VAv1SgrBoxSumsScalar(window.data(), stride, count, r, plainSums.data(), plainSums.data() + count);
        for (int j = 0; j < count; ++j) {
            ASSERT_EQ(sums[j], plainSums[j]) << "sum " << j << ", trial " << trial;
            ASSERT_EQ(sums[count + kVAv1LrVectorSlack + j], plainSums[count + j]) << "square sum " << j;
        }
        // A and B of those sums, for every parameter set's radius and epsilon at this radius.
        for (int set = 0; set < 16; ++set) {
            for (int pass = 0; pass < 2; ++pass) {
                if (Sgr_Params[set][pass * 2] != r)
                    continue;
                const int eps = Sgr_Params[set][pass * 2 + 1];
                std::vector<int32_t> a(count), b(count), plainA(count), plainB(count);
                VAv1SgrRowAB(plainSums.data(), plainSums.data() + count, count, r, eps, bitDepth, a.data(), b.data());
                VAv1SgrRowABScalar(plainSums.data(), plainSums.data() + count, count, r, eps, bitDepth, plainA.data(),
                                   plainB.data());
                ASSERT_TRUE(a == plainA && b == plainB) << "set " << set << ", trial " << trial;
            }
        }
        // One filtered row from three rows of A (1..256) and B values, both passes and row parities.
        const int w = count;
        const int abStride = w + 2;
        std::vector<int32_t> A(3 * abStride), B(3 * abStride);
        for (size_t i = 0; i < A.size(); ++i) {
            A[i] = trial % 4 == 0 ? 256 : 1 + static_cast<int32_t>(random() % 256);
            B[i] = static_cast<int32_t>(random() % (1u << 20));
        }
        std::vector<uint16_t> source(w + kVAv1LrVectorSlack);
        for (uint16_t &v : source)
            v = static_cast<uint16_t>(random() % (maxValue + 1));
        for (int pass = 0; pass < 2; ++pass)
            for (int odd = 0; odd < 2; ++odd) {
                std::vector<int32_t> vector(w), plain(w);
                VAv1SgrFilterRow(pass, A.data() + abStride + 1, B.data() + abStride + 1, abStride, source.data(), w, odd,
                                 vector.data());
                VAv1SgrFilterRowScalar(pass, A.data() + abStride + 1, B.data() + abStride + 1, abStride, source.data(), w,
                                       odd, plain.data());
                ASSERT_TRUE(vector == plain) << "pass " << pass << ", odd " << odd << ", trial " << trial;
            }
        // The projection with weights across their coded ranges and filtered values beyond the sample range.
        std::vector<int32_t> flt0(w), flt1(w);
        for (int j = 0; j < w; ++j) {
            flt0[j] = static_cast<int32_t>(random() % ((maxValue + 1) << 5)) - (maxValue << 3);
            flt1[j] = static_cast<int32_t>(random() % ((maxValue + 1) << 5)) - (maxValue << 3);
        }
        const int w0 = Sgrproj_Xqd_Min[0] + static_cast<int>(random() % (Sgrproj_Xqd_Max[0] - Sgrproj_Xqd_Min[0] + 1));
        const int w1 = Sgrproj_Xqd_Min[1] + static_cast<int>(random() % (Sgrproj_Xqd_Max[1] - Sgrproj_Xqd_Min[1] + 1));
        const int w2 = 128 - w0 - w1;
        std::vector<uint16_t> projected(w), plainProjected(w);
        VAv1SgrProject(source.data(), flt0.data(), flt1.data(), w, w1, w0, w2, maxValue, projected.data());
        VAv1SgrProjectScalar(source.data(), flt0.data(), flt1.data(), w, w1, w0, w2, maxValue, plainProjected.data());
        ASSERT_TRUE(projected == plainProjected) << "projection, trial " << trial;
    }
}

// The upscaling process as the standard writes it: every tap clamped to the decoded width.
Plane ReferenceUpscale(const VAv1Decoder &d, int plane, const uint16_t *buffer) {
    const int subX = plane > 0 ? d.seq.subsampling_x : 0;
    const int subY = plane > 0 ? d.seq.subsampling_y : 0;
    const int downscaledW = (d.FrameWidth + subX) >> subX;
    const int upscaledW = (d.UpscaledWidth + subX) >> subX;
    const int planeH = (d.FrameHeight + subY) >> subY;
    const int stepX = ((downscaledW << SUPERRES_SCALE_BITS) + upscaledW / 2) / upscaledW;
    const int err = upscaledW * stepX - (downscaledW << SUPERRES_SCALE_BITS);
    int initialSubpelX = (-((upscaledW - downscaledW) << (SUPERRES_SCALE_BITS - 1)) + upscaledW / 2) / upscaledW +
                         (1 << (SUPERRES_EXTRA_BITS - 1)) - err / 2;
    initialSubpelX &= SUPERRES_SCALE_MASK;
    const int maxX = (d.MiCols >> subX) * MI_SIZE - 1;
    Plane out;
    for (int y = 0; y < planeH; ++y)
        for (int x = 0; x < upscaledW; ++x) {
            const int srcX = -(1 << SUPERRES_SCALE_BITS) + initialSubpelX + x * stepX;
            const int srcXPx = srcX >> SUPERRES_SCALE_BITS;
            const int srcXSubpel = (srcX & SUPERRES_SCALE_MASK) >> SUPERRES_EXTRA_BITS;
            int sum = 0;
            for (int k = 0; k < SUPERRES_FILTER_TAPS; ++k) {
                const int sampleX = Clip3(0, maxX, srcXPx + (k - SUPERRES_FILTER_OFFSET));
                sum += buffer[int64_t{y} * d.planeStride[plane] + sampleX] * Upscale_Filter[srcXSubpel][k];
            }
            out.push_back(static_cast<uint16_t>(Clip3(0, (1 << d.seq.BitDepth) - 1, static_cast<int>(Round2(sum, FILTER_BITS)))));
        }
    return out;
}

TEST(VAv1SuperResTest, UpscaledPlanesEqualTheClampedProcess) {
    struct Case {
        int bitDepth, upscaledWidth, denominator, ssx, ssy;
    };
    // Coded widths that are not multiples of 8 (the decoded columns right of the frame are read), odd chroma
    // widths, the largest ratio (denominator 16) and the smallest (9), and a width that upscales to 1 sample.
    const Case cases[] = {
        {8, 100, 16, 1, 1}, {8, 1920, 16, 1, 1}, {10, 77, 9, 1, 0}, {12, 203, 13, 0, 0}, {8, 33, 11, 1, 1},
        {8, 16, 16, 1, 1},  {10, 2, 16, 1, 1},
    };
    uint32_t seed = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.upscaledWidth) + ", denominator " + std::to_string(c.denominator));
        std::mt19937 random(seed++);
        State s;
        VAv1Decoder *d = VAv1NewDecoder();
        s.d = d;
        d->seq.BitDepth = static_cast<uint8_t>(c.bitDepth);
        d->seq.subsampling_x = static_cast<uint8_t>(c.ssx);
        d->seq.subsampling_y = static_cast<uint8_t>(c.ssy);
        d->use_superres = 1;
        d->SuperresDenom = c.denominator;
        d->UpscaledWidth = c.upscaledWidth;
        // The frame header's downscaled width.
        d->FrameWidth = (c.upscaledWidth * SUPERRES_NUM + c.denominator / 2) / c.denominator;
        d->FrameWidth = std::max(d->FrameWidth, std::min(16, c.upscaledWidth));
        d->FrameHeight = 9;
        d->MiCols = 2 * ((d->FrameWidth + 7) >> 3);
        d->MiRows = 2 * ((d->FrameHeight + 7) >> 3);
        ASSERT_TRUE(d->AllocFrameBuffers());
        for (int plane = 0; plane < 3; ++plane) {
            const int64_t count = int64_t{d->planeStride[plane]} * d->planeRows[plane];
            for (int64_t i = 0; i < count; ++i)
                d->CurrFrame[plane][i] = TestSample(&random, static_cast<int>(i % d->planeStride[plane]),
                                                    static_cast<int>(i / d->planeStride[plane]), c.bitDepth, plane);
            const int subX = plane > 0 ? c.ssx : 0;
            const int width = (c.upscaledWidth + subX) >> subX;
            // Equal coded and upscaled widths leave the plane as it is.
            const bool upscaled = ((d->FrameWidth + subX) >> subX) < width;
            const Plane expected = upscaled ? ReferenceUpscale(*d, plane, d->CurrFrame[plane])
                                            : PictureOf(*d, d->CurrFrame[plane], plane, width);
            ASSERT_TRUE(d->SuperresUpscale(plane, d->CurrFrame[plane]));
            const Plane ours = PictureOf(*d, d->CurrFrame[plane], plane, width);
            EXPECT_TRUE(ours == expected) << "plane " << plane << ": " << FirstDifference(ours, expected, width);
        }
    }
}

TEST(VAv1SuperResTest, VectorRowEqualsItsPlainTwin) {
    std::mt19937 random(13);
    for (int trial = 0; trial < 200; ++trial) {
        const int bitDepth = 8 + 2 * (trial % 3);
        const int upscaledW = 2 + static_cast<int>(random() % 300);
        const int denominator = 9 + static_cast<int>(random() % 8);
        const int downscaledW = std::max(1, std::min(upscaledW - 1, (upscaledW * 8 + denominator / 2) / denominator));
        const int stepX = ((downscaledW << SUPERRES_SCALE_BITS) + upscaledW / 2) / upscaledW;
        const int initialSubpelX = static_cast<int>(random() % (SUPERRES_SCALE_MASK + 1));
        // Decoded columns past the coded width, up to a whole 8-sample block, as the decoder reads them.
        const int maxX = ((downscaledW + 7) & ~7) - 1;
        std::vector<uint16_t> row(maxX + 1 + 64);
        for (uint16_t &v : row)
            v = static_cast<uint16_t>(trial % 2 ? (random() & 1) * ((1 << bitDepth) - 1) : random() % (1 << bitDepth));
        std::vector<uint16_t> vector(upscaledW), plain(upscaledW);
        VAv1UpscaleRow(row.data(), upscaledW, initialSubpelX, stepX, maxX, (1 << bitDepth) - 1, vector.data());
        VAv1UpscaleRowScalar(row.data(), upscaledW, initialSubpelX, stepX, maxX, (1 << bitDepth) - 1, plain.data());
        ASSERT_TRUE(vector == plain) << "trial " << trial << ": " << downscaledW << " to " << upscaledW;
    }
}

} // namespace
