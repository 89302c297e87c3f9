// The lossy WebP (VP8) decoder's pieces and whole frames: the boolean decoder and the token reader against the
// RFC's boolean encoder in this file, the prediction edge values, the DC-only transform shortcut, the loop
// filter's limits, the two conversion forms and their vector/scalar twins, the entry checks, and the small
// frames of tests/data/vp8 decoded to dwebp's planes, whole, cut short and with bits flipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VVp8Decode.h"
#include "velora/VClasses/Image/VVp8Internal.h"
#include "velora/VClasses/Image/VVp8Tables.h"

namespace {

using Bytes = std::vector<uint8_t>;

// BoolWriter is the boolean encoder of RFC 6386 section 7.3, the decoder's counterpart.
class BoolWriter {
public:
    void Write(int probability, int bit) {
        const uint32_t split = 1 + (((m_range - 1) * uint32_t(probability)) >> 8);
        if (bit) {
            m_bottom += split;
            m_range -= split;
        } else {
            m_range = split;
        }
        while (m_range < 128) {
            m_range <<= 1;
            if (m_bottom & (1u << 31))
                Carry();
            m_bottom <<= 1;
            if (--m_bitCount == 0) {
                out.push_back(uint8_t(m_bottom >> 24));
                m_bottom &= (1 << 24) - 1;
                m_bitCount = 8;
            }
        }
    }

    // WriteTree writes |symbol| through |tree| from node |start|.
    void WriteTree(const int8_t *tree, const uint8_t *probabilities, int symbol, int start = 0) {
        std::vector<std::pair<int, int>> path;
        FindPath(tree, start, symbol, &path);
        for (const auto &[node, branch] : path)
            Write(probabilities[node >> 1], branch);
    }

    Bytes Finish() {
        int c = m_bitCount;
        uint32_t v = m_bottom;
        if (v & (1u << (32 - c)))
            Carry();
        v <<= c & 7;
        for (c >>= 3; c > 0; --c)
            v <<= 8;
        for (int i = 0; i < 4; ++i, v <<= 8)
            out.push_back(uint8_t(v >> 24));
        return out;
    }

    Bytes out;

private:
    static bool FindPath(const int8_t *tree, int node, int symbol, std::vector<std::pair<int, int>> *path) {
        for (int branch = 0; branch < 2; ++branch) {
            const int entry = tree[node + branch];
            path->push_back({node, branch});
            if (entry <= 0 ? -entry == symbol : FindPath(tree, entry, symbol, path))
                return true;
            path->pop_back();
        }
        return false;
    }

    void Carry() {
        size_t i = out.size();
        while (i > 0 && out[i - 1] == 255)
            out[--i] = 0;
        if (i > 0)
            ++out[i - 1];
    }

    uint32_t m_range = 255;
    uint32_t m_bottom = 0;
    int m_bitCount = 24;
};

// WriteTokens writes one block of |levels| (scan order) the way an encoder does, with the default
// probabilities of |blockType|.
void WriteTokens(BoolWriter *w, int blockType, int first, int context, const int *levels) {
    int last = -1;
    for (int n = first; n < 16; ++n)
        if (levels[n] != 0)
            last = n;
    bool afterZero = false;
    for (int n = first; n < 16; ++n) {
        const uint8_t *p = kVp8DefaultCoeffProbs[blockType][kVp8CoeffBands[n]][context];
        if (n > last) {
            w->WriteTree(kVp8CoeffTree, p, 11);
            return;
        }
        const int magnitude = levels[n] < 0 ? -levels[n] : levels[n];
        int token = magnitude, extra = 0, extraBits = 0;
        const uint8_t *extraProbabilities[6] = {kVp8Pcat1, kVp8Pcat2, kVp8Pcat3, kVp8Pcat4, kVp8Pcat5, kVp8Pcat6};
        const int counts[6] = {1, 2, 3, 4, 5, 11};
        for (int category = 5; magnitude > 4 && category >= 0; --category)
            if (magnitude >= kVp8CategoryBase[category]) {
                token = 5 + category;
                extra = magnitude - kVp8CategoryBase[category];
                extraBits = counts[category];
                break;
            }
        w->WriteTree(kVp8CoeffTree, p, token, afterZero ? 2 : 0);
        for (int i = extraBits - 1; i >= 0; --i)
            w->Write(extraProbabilities[token - 5][extraBits - 1 - i], (extra >> i) & 1);
        if (magnitude != 0)
            w->Write(128, levels[n] < 0);
        afterZero = magnitude == 0;
        context = magnitude == 0 ? 0 : magnitude == 1 ? 1 : 2;
    }
}

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FixturePath(const std::string &name) {
    std::string path = VELORA_TEST_DATA_DIR;
    return path.append("/vp8/").append(name);
}

struct Vp8Fixture {
    std::string name;
    int width, height;
};

std::vector<Vp8Fixture> Fixtures() {
    std::vector<Vp8Fixture> list;
    std::ifstream in(FixturePath("streams.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Vp8Fixture f;
        fields >> f.name >> f.width >> f.height;
        list.push_back(f);
    }
    return list;
}

// VisiblePlanes flattens the visible part of decoded planes the way dwebp -yuv writes them.
Bytes VisiblePlanes(const VVp8Planes &p) {
    Bytes out;
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    for (int y = 0; y < p.height; ++y)
        out.insert(out.end(), p.y.Data() + y * p.yStride, p.y.Data() + y * p.yStride + p.width);
    for (const VBuffer *plane : {&p.u, &p.v})
        for (int y = 0; y < ch; ++y)
            out.insert(out.end(), plane->Data() + y * p.uvStride, plane->Data() + y * p.uvStride + cw);
    return out;
}

// Outcome decodes |payload| and, on success, checks the picture's size against the frame header.
bool Decodes(const Bytes &payload) {
    VBuffer pixels;
    int32_t width = 0, height = 0;
    if (!VVp8Decode(payload.data(), int(payload.size()), &pixels, &width, &height))
        return false;
    EXPECT_EQ(pixels.GetSize(), width * height * 4);
    return true;
}

} // namespace

// ---- Boolean decoder and tokens ------------------------------------------------------------------------

TEST(VVp8DecodeTest, BoolReaderReadsWhatTheRfcEncoderWrote) {
    std::mt19937 random(7);
    for (int run = 0; run < 20; ++run) {
        BoolWriter w;
        std::vector<std::pair<int, int>> written;
        const int count = 1 + int(random() % 3000);
        for (int i = 0; i < count; ++i) {
            const int probability = 1 + int(random() % 255);
            // Skewed bits so that long runs (many bits per byte) and surprises both occur.
            const int bit = int(random() % 256) >= probability ? 1 : 0;
            written.push_back({probability, bit});
            w.Write(probability, bit);
        }
        const int literal = int(random() % 128);
        for (int i = 6; i >= 0; --i)
            w.Write(128, (literal >> i) & 1);
        const Bytes data = w.Finish();
        VVp8BoolReader reader;
        reader.Init(data.data(), int(data.size()));
        for (size_t i = 0; i < written.size(); ++i)
            ASSERT_EQ(reader.ReadBit(written[i].first), written[i].second) << "run " << run << " bit " << i;
        EXPECT_EQ(reader.ReadLiteral(7), unsigned(literal));
    }
    // Past the end of the data every bool reads as 0, at any probability.
    VVp8BoolReader empty;
    empty.Init(nullptr, 0);
    for (int probability = 1; probability < 256; ++probability)
        EXPECT_EQ(empty.ReadBit(probability), 0);
    EXPECT_EQ(empty.ReadLiteral(16), 0u);
}

TEST(VVp8DecodeTest, CoefficientsFollowTheTokenTree) {
    // Blocks of every shape: empty, DC only, zero runs to the last position, each category's extremes.
    std::vector<std::vector<int>> blocks = {
        std::vector<int>(16, 0),
        {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3},
        {5, -6, 7, -10, 11, -18, 19, -34, 35, -66, 67, -2114, 2, 4, -1, 1},
        {0, 2048, 0, 0, -1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0},
    };
    std::mt19937 random(3);
    for (int i = 0; i < 200; ++i) {
        std::vector<int> levels(16, 0);
        for (int &level : levels)
            if (random() % 3 == 0)
                level = int(random() % 80) - 40;
        blocks.push_back(levels);
    }
    for (int blockType = 0; blockType < 4; ++blockType) {
        const int first = blockType == 0 ? 1 : 0;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const int context = int(b % 3);
            BoolWriter w;
            WriteTokens(&w, blockType, first, context, blocks[b].data());
            const Bytes data = w.Finish();
            VVp8BoolReader reader;
            reader.Init(data.data(), int(data.size()));
            int16_t out[16];
            const bool flag = VVp8DecodeCoefficients(&reader, kVp8DefaultCoeffProbs[blockType], first, context, 3, 5,
                                                     out);
            bool any = false;
            for (int n = 0; n < 16; ++n) {
                const int expected = n < first ? 0 : blocks[b][n] * (n == 0 ? 3 : 5);
                EXPECT_EQ(out[kVp8Zigzag[n]], int16_t(expected)) << "type " << blockType << " block " << b << " n " << n;
                any |= n >= first && blocks[b][n] != 0;
            }
            EXPECT_EQ(flag, any) << "type " << blockType << " block " << b;
        }
    }
}

// ---- Prediction ------------------------------------------------------------------------------------------

TEST(VVp8DecodeTest, WholeBlockPredictionUsesTheEdgeValues) {
    // A plane of 3 x 2 macroblocks whose samples are 10 + column + row, so sums are easy to state.
    const int stride = 48;
    std::vector<uint8_t> plane(stride * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < stride; ++x)
            plane[y * stride + x] = uint8_t(10 + x + y);
    auto leftSum = [&](int x, int y, int size) {
        int sum = 0;
        for (int i = 0; i < size; ++i)
            sum += plane[(y + i) * stride + x - 1];
        return sum;
    };
    auto aboveSum = [&](int x, int y, int size) {
        int sum = 0;
        for (int i = 0; i < size; ++i)
            sum += plane[(y - 1) * stride + x + i];
        return sum;
    };
    const struct {
        int x, y, size, mode, row, column, expected;
    } cases[] = {
        {0, 0, 16, 3, 5, 9, 129},                                          // TM at the top-left: 129 + 127 - 127
        {0, 0, 16, 0, 15, 15, 128},                                        // DC with no edges
        {16, 0, 16, 0, 0, 0, (leftSum(16, 0, 16) + 8) >> 4},               // DC, first row: left only
        {0, 16, 16, 0, 7, 7, (aboveSum(0, 16, 16) + 8) >> 4},              // DC, first column: above only
        {16, 16, 16, 0, 3, 3, (leftSum(16, 16, 16) + aboveSum(16, 16, 16) + 16) >> 5},
        {8, 0, 8, 0, 1, 1, (leftSum(8, 0, 8) + 4) >> 3},                   // chroma DC, left only
        {0, 0, 8, 1, 6, 2, 127},                                           // V at the top
        {0, 8, 8, 2, 2, 6, 129},                                           // H at the left edge
        {0, 16, 16, 3, 0, 4, std::min(255, 129 + plane[15 * stride + 4] - 129)}, // TM: corner 129 at the left
        {16, 0, 16, 3, 2, 0, plane[2 * stride + 15]},                     // TM: corner 127 on the top row
    };
    for (const auto &c : cases) {
        uint8_t out[256];
        VVp8PredictBlock(plane.data(), stride, c.x, c.y, c.size, c.mode, out);
        EXPECT_EQ(out[c.row * c.size + c.column], c.expected)
            << "block (" << c.x << ", " << c.y << ") size " << c.size << " mode " << c.mode;
    }
}

TEST(VVp8DecodeTest, SubblockAboveRightPixels) {
    // B_LD_PRED's bottom-right sample is (A6 + 3 A7 + 2) >> 2: with four equal above-right pixels it is
    // their value, which shows where they came from.
    const int stride = 48; // three macroblocks
    std::vector<uint8_t> plane(stride * 32, 50);
    for (int x = 0; x < stride; ++x)
        plane[15 * stride + x] = uint8_t(60 + x); // the row above the second macroblock row
    for (int x = 0; x < 16; ++x)
        plane[19 * stride + 16 + x] = 200;       // inside macroblock (1, 1), above sub-block row 1
    const struct {
        int mbX, mbY, subX, subY, expected;
        const char *why;
    } cases[] = {
        {1, 1, 3, 0, -1, "right column: pixels 32..35 of the row above the macroblock"},
        {1, 1, 3, 2, -1, "right column, lower rows: the same pixels above the macroblock"},
        {2, 1, 3, 1, 60 + 47, "last macroblock column: the pixel above its last column, repeated"},
        {1, 0, 3, 2, 127, "top macroblock row: 127"},
        {1, 1, 1, 1, 200, "inside the macroblock: the row just above the sub-block"},
    };
    for (const auto &c : cases) {
        uint8_t out[16];
        VVp8PredictSubblock(plane.data(), stride, c.mbX, c.mbY, 3, c.subX, c.subY, 4, out);
        const int expected = c.expected >= 0 ? c.expected : (60 + 34 + 3 * (60 + 35) + 2) >> 2;
        EXPECT_EQ(out[15], expected) << c.why;
    }
}

// ---- Transforms ------------------------------------------------------------------------------------------

TEST(VVp8DecodeTest, DcOnlyBlocksEqualTheFullTransforms) {
    for (int dc = -4096; dc <= 4096; dc += 7) {
        int16_t coefficients[16] = {int16_t(dc)};
        int16_t residue[16], dcs[16];
        VVp8InverseDct(coefficients, residue);
        VVp8InverseWht(coefficients, dcs);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(residue[i], (dc + 4) >> 3) << "dc " << dc;
            ASSERT_EQ(dcs[i], (dc + 3) >> 3) << "dc " << dc;
        }
    }
}

TEST(VVp8DecodeTest, VectorInverseDctEqualsItsScalarTwin) {
    // Magnitudes up to the vector limit, just past it (the scalar fallback) and the 16-bit extremes.
    std::mt19937 random(23);
    for (int run = 0; run < 3000; ++run) {
        const int range = run % 3 == 0 ? 2048 : run % 3 == 1 ? 2100 : 32767;
        int16_t coefficients[16];
        for (int16_t &c : coefficients)
            c = int16_t(random() % 4 == 0 ? int(random() % (2 * range + 1)) - range : int(random() % 41) - 20);
        uint8_t vector[4 * 9], scalar[4 * 9]; // rows of 9 bytes: the stride differs from the block width
        for (size_t i = 0; i < sizeof(vector); ++i)
            vector[i] = scalar[i] = uint8_t(random());
        VVp8AddInverseDct(coefficients, vector, 9);
        VVp8AddInverseDctScalar(coefficients, scalar, 9);
        ASSERT_EQ(std::memcmp(vector, scalar, sizeof(vector)), 0) << "run " << run;
    }
}

// ---- Loop filter -----------------------------------------------------------------------------------------

TEST(VVp8DecodeTest, FilterLimitsFromLevelSharpnessSegmentsAndDeltas) {
    VVp8FilterSettings plain;
    plain.level = 40;
    plain.sharpness = 5;
    VVp8FilterSettings segments;
    segments.level = 20;
    segments.segmentation = true;
    segments.segmentLevels[1] = 30;
    segments.segmentLevels[2] = -25;
    VVp8FilterSettings absolute = segments;
    absolute.absoluteSegments = true;
    VVp8FilterSettings deltas;
    deltas.level = 60;
    deltas.deltas = true;
    deltas.intraDelta = -10;
    deltas.bPredDelta = 20;
    VVp8FilterSettings unsentDeltas;
    unsentDeltas.level = 14;
    unsentDeltas.deltas = true;
    const struct {
        const VVp8FilterSettings *settings;
        int segment;
        bool bPred;
        VVp8EdgeLimits expected; // level, interior, inner edge, macroblock edge, hev threshold
        const char *why;
    } cases[] = {
        {&plain, 0, false, {40, 4, 84, 88, 2}, "sharpness 5: 40 >> 2 = 10, at most 9 - 5"},
        {&segments, 1, false, {50, 50, 150, 154, 2}, "delta mode adds the segment's level"},
        {&segments, 2, false, {0, 0, 0, 0, 0}, "a level at or below 0 is not filtered"},
        {&absolute, 1, false, {30, 30, 90, 94, 1}, "absolute mode replaces it"},
        {&absolute, 0, false, {0, 0, 0, 0, 0}, "an unsent absolute level is 0"},
        {&deltas, 0, false, {50, 50, 150, 154, 2}, "intra delta"},
        {&deltas, 0, true, {63, 63, 189, 193, 2}, "B_PRED delta too, capped at 63"},
        {&unsentDeltas, 0, true, {14, 14, 42, 46, 0}, "deltas on but unsent: unchanged"},
    };
    for (const auto &c : cases) {
        const VVp8EdgeLimits l = VVp8MacroblockLimits(*c.settings, c.segment, c.bPred);
        EXPECT_EQ(l.level, c.expected.level) << c.why;
        if (l.level == 0)
            continue;
        EXPECT_EQ(l.interior, c.expected.interior) << c.why;
        EXPECT_EQ(l.innerEdge, c.expected.innerEdge) << c.why;
        EXPECT_EQ(l.mbEdge, c.expected.mbEdge) << c.why;
        EXPECT_EQ(l.hevThreshold, c.expected.hevThreshold) << c.why;
    }
}

TEST(VVp8DecodeTest, FrameLevelZeroFiltersNothingWhateverTheSegments) {
    VVp8Planes planes;
    planes.mbColumns = planes.mbRows = 2;
    planes.yStride = 32;
    planes.uvStride = 16;
    planes.width = planes.height = 32;
    planes.y = VBuffer(32 * 32, true);
    planes.u = VBuffer(16 * 16, true);
    planes.v = VBuffer(16 * 16, true);
    for (int y = 0; y < 32; ++y) // a soft step at every macroblock edge: the filter would smooth it
        for (int x = 0; x < 32; ++x)
            planes.y.Data()[y * 32 + x] = uint8_t(100 + ((x >> 4) + (y >> 4)) * 6);
    const VBuffer before(planes.y.Data(), planes.y.GetSize());
    const uint8_t info[4] = {kVp8InfoInnerEdges, kVp8InfoInnerEdges, kVp8InfoInnerEdges, kVp8InfoInnerEdges};
    VVp8FilterSettings settings;
    settings.segmentation = settings.absoluteSegments = true;
    settings.segmentLevels[0] = 40;
    VVp8LoopFilterFrame(&planes, info, settings);
    EXPECT_EQ(std::memcmp(before.Data(), planes.y.Data(), size_t(before.GetSize())), 0);
    settings.level = 1; // the same frame with a frame level does change
    VVp8LoopFilterFrame(&planes, info, settings);
    EXPECT_NE(std::memcmp(before.Data(), planes.y.Data(), size_t(before.GetSize())), 0);
}

TEST(VVp8DecodeTest, VectorLoopFilterEqualsItsScalarTwin) {
    // Smooth planes with small noise and a few steps, so that every branch (filtered or not, high edge
    // variance or not, saturation near 0 and 255) is taken; every mix of segment, mode and inner-edge flag.
    std::mt19937 random(17);
    int changed = 0;
    for (int run = 0; run < 24; ++run) {
        VVp8Planes planes;
        planes.mbColumns = 5;
        planes.mbRows = 4;
        planes.yStride = 80;
        planes.uvStride = 40;
        planes.width = 80;
        planes.height = 64;
        planes.y = VBuffer(80 * 64, false);
        planes.u = VBuffer(40 * 32, false);
        planes.v = VBuffer(40 * 32, false);
        const int noise = 1 + run % 12, base = run % 3 == 0 ? 8 : run % 3 == 1 ? 128 : 245;
        for (VBuffer *plane : {&planes.y, &planes.u, &planes.v})
            for (int i = 0; i < plane->GetSize(); ++i)
                plane->Data()[i] = uint8_t(std::clamp(base + int(random() % (2 * noise + 1)) - noise +
                                                          (i % 7 == 0 ? int(random() % 40) - 20 : 0),
                                                      0, 255));
        std::vector<uint8_t> info(20);
        for (uint8_t &mb : info)
            mb = uint8_t((random() % 4) | ((random() % 5) << kVp8InfoModeShift) | (random() % 2 ? kVp8InfoInnerEdges : 0));
        VVp8FilterSettings settings;
        settings.simple = run % 4 == 3;
        settings.level = 1 + int(random() % 63);
        settings.sharpness = int(random() % 8);
        settings.segmentation = run % 2 == 0;
        settings.absoluteSegments = run % 3 == 0;
        for (int &level : settings.segmentLevels)
            level = int(random() % 80) - 10;
        settings.deltas = run % 5 != 0;
        settings.intraDelta = int(random() % 21) - 10;
        settings.bPredDelta = int(random() % 21) - 10;
        VVp8Planes scalar;
        scalar = planes;
        scalar.y = VBuffer(planes.y.Data(), planes.y.GetSize());
        scalar.u = VBuffer(planes.u.Data(), planes.u.GetSize());
        scalar.v = VBuffer(planes.v.Data(), planes.v.GetSize());
        const VBuffer before(planes.y.Data(), planes.y.GetSize());
        VVp8LoopFilterFrame(&planes, info.data(), settings);
        VVp8LoopFilterFrameScalar(&scalar, info.data(), settings);
        changed += std::memcmp(planes.y.Data(), before.Data(), size_t(before.GetSize())) != 0;
        for (const auto &[vector, twin] : {std::pair{&planes.y, &scalar.y}, {&planes.u, &scalar.u}, {&planes.v, &scalar.v}})
            ASSERT_EQ(std::memcmp(vector->Data(), twin->Data(), size_t(vector->GetSize())), 0) << "run " << run;
    }
    EXPECT_GE(changed, 20); // the filter did work in nearly every run
}

// ---- Conversion ------------------------------------------------------------------------------------------

TEST(VVp8DecodeTest, ConversionFormsKnownAnswers) {
    const struct {
        int y, u, v;
        uint8_t group[3], tail[3];
    } cases[] = {
        {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
        {235, 128, 128, {255, 255, 255}, {255, 255, 255}},
        {100, 102, 147, {128, 93, 45}, {128, 92, 45}},
    };
    for (const auto &c : cases) {
        uint8_t group[4], tail[4];
        VVp8YuvToRgbaGroup(c.y, c.u, c.v, group);
        VVp8YuvToRgbaExact(c.y, c.u, c.v, tail);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(group[i], c.group[i]) << c.y << "/" << c.u << "/" << c.v << " channel " << i;
            EXPECT_EQ(tail[i], c.tail[i]) << c.y << "/" << c.u << "/" << c.v << " channel " << i;
        }
        EXPECT_EQ(group[3], 255);
        EXPECT_EQ(tail[3], 255);
    }
    // Which form a pixel gets depends only on its place in the row: whole groups of eight, then the tail.
    for (int width : {7, 8, 9, 17}) {
        const std::vector<uint8_t> ys(size_t(width), 100), us(size_t(width), 102), vs(size_t(width), 147);
        std::vector<uint8_t> rgba(size_t(width) * 4);
        VVp8ConvertRow(ys.data(), us.data(), vs.data(), width, rgba.data());
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(rgba[size_t(x) * 4 + 1], x < width - width % 8 ? 93 : 92) << "width " << width << " x " << x;
    }
}

TEST(VVp8DecodeTest, VectorConversionEqualsItsScalarTwin) {
    std::mt19937 random(11);
    for (int width = 1; width <= 70; ++width) {
        const size_t chroma = size_t(width + 1) / 2;
        std::vector<uint8_t> ys(static_cast<size_t>(width)), us(chroma), vs(chroma);
        for (uint8_t &s : ys)
            s = uint8_t(random());
        for (size_t i = 0; i < us.size(); ++i) {
            us[i] = uint8_t(random());
            vs[i] = uint8_t(random());
        }
        std::vector<uint8_t> vector(size_t(width) * 4), scalar(size_t(width) * 4);
        VVp8ConvertRow(ys.data(), us.data(), vs.data(), width, vector.data());
        VVp8ConvertRowScalar(ys.data(), us.data(), vs.data(), width, scalar.data());
        EXPECT_EQ(vector, scalar) << "width " << width;
    }
}

// ---- Whole frames ------------------------------------------------------------------------------------------

TEST(VVp8DecodeTest, FixturesDecodeToTheReferencePlanes) {
    const std::vector<Vp8Fixture> fixtures = Fixtures();
    ASSERT_EQ(fixtures.size(), 5u);
    for (const Vp8Fixture &f : fixtures) {
        const Bytes payload = ReadFile(FixturePath(f.name));
        std::string reference = f.name;
        reference.replace(reference.size() - 3, 3, "yuv");
        VVp8Planes planes;
        ASSERT_TRUE(VVp8DecodePlanes(payload.data(), int(payload.size()), &planes)) << f.name;
        EXPECT_EQ(VisiblePlanes(planes), ReadFile(FixturePath(reference))) << f.name;
        VBuffer pixels;
        int32_t width = 0, height = 0;
        ASSERT_TRUE(VVp8Decode(payload.data(), int(payload.size()), &pixels, &width, &height)) << f.name;
        EXPECT_EQ(width, f.width);
        EXPECT_EQ(height, f.height);
        ASSERT_EQ(pixels.GetSize(), f.width * f.height * 4);
        for (int i = 3; i < pixels.GetSize(); i += 4)
            ASSERT_EQ(pixels.Data()[i], 255) << f.name;
    }
}

TEST(VVp8DecodeTest, EntryChecksAndHeaderFields) {
    const Bytes good = ReadFile(FixturePath("bpred-40x24.vp8"));
    ASSERT_TRUE(Decodes(good));
    auto edited = [&](int at, uint8_t value) {
        Bytes b = good;
        b[size_t(at)] = value;
        return b;
    };
    const uint32_t firstSize = (good[0] | (good[1] << 8) | (good[2] << 16)) >> 5;
    auto withFirstSize = [&](uint32_t size) {
        Bytes b = good;
        const uint32_t tag = (b[0] | (b[1] << 8) | (b[2] << 16)) & 0x1F;
        const uint32_t value = tag | (size << 5);
        b[0] = uint8_t(value);
        b[1] = uint8_t(value >> 8);
        b[2] = uint8_t(value >> 16);
        return b;
    };
    const struct {
        Bytes payload;
        const char *why;
    } refused[] = {
        {Bytes(good.begin(), good.begin() + 10), "10 bytes"},
        {edited(0, uint8_t(good[0] | 1)), "an inter frame"},
        {withFirstSize(0), "an empty first partition"},
        {withFirstSize(uint32_t(good.size()) - 9), "a first partition past the data"},
        {edited(4, 0x02), "a wrong start code"},
        {edited(6, 0), "zero width"},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(Decodes(c.payload)) << c.why;
    EXPECT_TRUE(Decodes(withFirstSize(uint32_t(good.size()) - 10))) << "a first partition taking every byte";
    EXPECT_FALSE(VVp8Decode(nullptr, 100, nullptr, nullptr, nullptr));
    EXPECT_GT(firstSize, 0u);
    // Scaling bits ask for upscaling, which is not done: same size, same pixels.
    Bytes scaled = good;
    scaled[7] |= 0xC0;
    scaled[9] |= 0x40;
    VBuffer a, b;
    int32_t wa = 0, ha = 0, wb = 0, hb = 0;
    ASSERT_TRUE(VVp8Decode(good.data(), int(good.size()), &a, &wa, &ha));
    ASSERT_TRUE(VVp8Decode(scaled.data(), int(scaled.size()), &b, &wb, &hb));
    EXPECT_EQ(wb, 40);
    EXPECT_EQ(hb, 24);
    EXPECT_EQ(std::memcmp(a.Data(), b.Data(), size_t(a.GetSize())), 0);
}

TEST(VVp8DecodeTest, LargeHeadersStayWithinThePixelLimit) {
    Bytes huge = ReadFile(FixturePath("pixel-1x1.vp8"));
    huge[6] = huge[8] = 0xFF;
    huge[7] = huge[9] = 0x3F; // 16383 x 16383 on a few bytes
    VImageSetPixelLimitForTesting(1 << 20);
    EXPECT_FALSE(Decodes(huge));
    huge[6] = huge[8] = 0x00;
    huge[7] = huge[9] = 0x04; // 1024 x 1024 fits the bound, but a 12-byte first partition cannot code it
    EXPECT_FALSE(Decodes(huge));
    VImageSetPixelLimitForTesting(0);
    // 256 x 192 (192 macroblocks, 16 per byte of the 12-byte first partition) passes the size check, but
    // every macroblock's mode takes more than 0.8 bits: the partition runs out within the frame, which
    // refuses it instead of decoding the rest from zeros.
    huge[6] = 0x00, huge[7] = 0x01, huge[8] = 0xC0, huge[9] = 0x00;
    ASSERT_EQ(huge[0] | (huge[1] << 8), 0x190); // first partition of 12 bytes
    EXPECT_FALSE(Decodes(huge));
    huge[6] = huge[8] = 1, huge[7] = huge[9] = 0;
    EXPECT_TRUE(Decodes(huge));
}

TEST(VVp8DecodeTest, PrefixesAndBitFlipsDecodeOrFailCleanly) {
    // Truncated token partitions read as zeros and still decode; a cut inside the header or the partition
    // table fails. Either way no byte outside the input is read (the sanitizer build checks that).
    for (const char *name : {"bpred-40x24.vp8", "partitions-8-32x144.vp8", "segments-delta-48x32.vp8"}) {
        const Bytes payload = ReadFile(FixturePath(name));
        int decoded = 0;
        for (size_t length = 0; length <= payload.size(); ++length) {
            const Bytes prefix(payload.begin(), payload.begin() + long(length));
            decoded += Decodes(prefix) ? 1 : 0;
        }
        EXPECT_GT(decoded, 0) << name;
        std::mt19937 random(5);
        for (int flip = 0; flip < 300; ++flip) {
            Bytes damaged = payload;
            const size_t bit = random() % (damaged.size() * 8);
            damaged[bit / 8] ^= uint8_t(1 << (bit % 8));
            Decodes(damaged);
        }
    }
}
