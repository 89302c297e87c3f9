// The lossless WebP decoder's parts: the built distance map against the published table, distance codes,
// the predictors, the vector forms against their scalar twins, prefix-code building and reading, and streams
// written by gen_vp8l_crafted.py for what encoders never write (refusals, leniencies, limits), with every
// prefix and bit flips of them decoding to false or a picture.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ImageCorpus.h"
#include "LosslessFaults.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/VVp8l.h"
#include "velora/VClasses/Image/VVp8lInternal.h"

using namespace imagetest;

namespace {

const Corpus &CraftedStreams() {
    return SharedCorpus("velora/VClasses/Image/gen_vp8l_crafted.py");
}

// ReadPairs reads the "pairs" array of the published distance table: 120 [dx, dy] pairs.
std::vector<std::pair<int, int>> ReadPairs(const std::string &json) {
    std::vector<std::pair<int, int>> pairs;
    size_t at = json.find("\"pairs\"");
    if (at == std::string::npos)
        return pairs;
    const char *p = json.c_str() + at;
    int dx = 0, dy = 0, consumed = 0;
    while ((p = std::strchr(p, '[')) != nullptr) {
        if (std::sscanf(p, "[%d,%d]%n", &dx, &dy, &consumed) == 2) {
            pairs.emplace_back(dx, dy);
            p += consumed;
        } else {
            ++p;
        }
    }
    return pairs;
}

} // namespace

TEST(VVp8lDistance, BuiltMapEqualsThePublishedTable) {
    const std::string path = std::string(VELORA_SHARED_TESTDATA) + "/../tables/webp/distance_map.json";
    const Bytes json = ReadBytes(path);
    if (json.empty())
        GTEST_SKIP() << "the published tables are not beside the checkout (" << path << ")";
    const auto pairs = ReadPairs(std::string(json.begin(), json.end()));
    ASSERT_EQ(pairs.size(), 120u);
    const uint8_t *map = VVp8lDistanceMap();
    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(map[i], (pairs[i].second << 4) | (8 - pairs[i].first))
            << "code " << i + 1 << ": (" << pairs[i].first << ", " << pairs[i].second << ")";
    }
}

TEST(VVp8lDistance, MapsCodesToPixelDistances) {
    struct Case {
        int code, width, distance;
    } cases[] = {
        {1, 100, 100},  // (0, 1): the pixel above
        {2, 100, 1},    // (1, 0): the pixel to the left
        {121, 100, 1},  // plain distances start after the map
        {125, 100, 5},
        {4, 100, 99},   // (-1, 1): above and to the right
        {4, 1, 1},      // a one-pixel-wide image: 1 x 1 - 1 = 0 becomes 1
        {120, 3, 29},   // the last entry, (8, 7) on a 3-wide image: 7 x 3 + 8
    };
    for (const Case &c : cases)
        EXPECT_EQ(VVp8lDistance(c.code, c.width), c.distance) << "code " << c.code << " width " << c.width;
}

TEST(VVp8lDistance, FirstUsesOnSeveralThreadsAgree) {
    std::vector<std::thread> threads;
    std::vector<const uint8_t *> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = VVp8lDistanceMap(); });
    for (std::thread &t : threads)
        t.join();
    for (const uint8_t *map : seen)
        EXPECT_EQ(map, seen[0]);
}

TEST(VVp8lPredict, ModesFollowTheirRules) {
    const uint32_t L = 0x10203040, T = 0x50607080, TL = 0x01020304, TR = 0xF0E0D0C0;
    struct Case {
        int mode;
        uint32_t expected;
    } cases[] = {
        {0, 0xFF000000}, {1, L}, {2, T}, {3, TR}, {4, TL},
        {5, 0x68707880},  // Average2(Average2(L, TR), T) per channel
        {6, 0x08111922},  // Average2(L, TL), halves truncated
        {7, 0x30405060}, {8, 0x28313942}, {9, 0xA0A0A0A0},
        {10, 0x54585C61}, // Average2(Average2(L, TL), Average2(T, TR))
        {11, T},          // |L - TL| sums to 0xF+0x1E+0x2D+0x3C = 150, |T - TL| larger: T
        {12, 0x5F7E9DBC}, // L + T - TL per channel
        {13, 0x475F768E}, // a = Average2(L, T); a + (a - TL) / 2
        {14, 0xFF000000}, {15, 0xFF000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VVp8lPredict(c.mode, L, T, TL, TR), c.expected) << "mode " << c.mode;
}

TEST(VVp8lPredict, SelectAndClampEdges) {
    // Select: equal distances choose T, and so does a left pixel nearer the top-left one; a top pixel nearer it
    // chooses L.
    EXPECT_EQ(VVp8lSelect(0x00000010, 0x00000030, 0x00000020), 0x00000010u);
    EXPECT_EQ(VVp8lSelect(0x00000000, 0x00000021, 0x00000020), 0x00000000u);
    EXPECT_EQ(VVp8lSelect(0x00000021, 0x00000050, 0x00000020), 0x00000050u);
    // Clamping at both ends per channel.
    EXPECT_EQ(VVp8lClampAddSubtractFull(0xFF00FF10, 0xFF00FF10, 0x00FF0005), 0xFF00FF1Bu);
    // Mode 13: a = Average2(L, T); a + (a - TL) / 2 truncating toward zero, clamped: (10 + (10 - 13) / 2) = 9.
    EXPECT_EQ(VVp8lPredict(13, 0x0000000A, 0x0000000A, 0x0000000D, 0) & 0xFF, 9u);
    EXPECT_EQ(VVp8lPredict(13, 0x000000FF, 0x000000FF, 0x00000000, 0) & 0xFF, 255u);
    EXPECT_EQ(VVp8lPredict(13, 0x00000000, 0x00000000, 0x000000FF, 0) & 0xFF, 0u);
}

TEST(VVp8lVector, FormsEqualTheirScalarTwins) {
    std::mt19937 random(11);
    for (int count : {0, 1, 3, 4, 5, 17, 64, 1001}) {
        std::vector<uint32_t> pixels(static_cast<size_t>(count)), predictions(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            pixels[i] = random(), predictions[i] = random();
        std::vector<uint32_t> vector = pixels, scalar = pixels;
        VVp8lAddGreenToBlueAndRed(vector.data(), count);
        VVp8lAddGreenToBlueAndRedScalar(scalar.data(), count);
        EXPECT_EQ(vector, scalar) << "subtract green, " << count;
        vector = scalar = pixels;
        VVp8lAddPixelsRow(vector.data(), predictions.data(), count);
        VVp8lAddPixelsRowScalar(scalar.data(), predictions.data(), count);
        EXPECT_EQ(vector, scalar) << "additions, " << count;
        EXPECT_EQ(VVp8lGroupMaximum(pixels.data(), count), VVp8lGroupMaximumScalar(pixels.data(), count))
            << "group maximum, " << count;
    }
    // A maximum in the last lane and the tail.
    const uint32_t groups[6] = {0x00000100, 0xFFFFFF00, 0x00123400, 0x0, 0x0, 0x00FFFE00};
    EXPECT_EQ(VVp8lGroupMaximum(groups, 6), 0xFFFFu);
    EXPECT_EQ(VVp8lGroupMaximum(groups + 2, 4), 0xFFFEu);
}

TEST(VVp8lPrefixCode, BuildsCheckedCanonicalCodes) {
    struct Case {
        std::vector<uint8_t> lengths;
        bool builds;
        bool single;
    } cases[] = {
        {{0, 0, 0}, false, false},        // no symbol
        {{0, 3, 0}, true, true},          // one symbol: reads no bits
        {{1, 1}, true, false},            // complete
        {{1, 2}, true, false},            // incomplete: accepted
        {{1, 1, 1}, false, false},        // over-subscribed
        {{16, 1}, false, false},          // a length above 15
        {{15, 15, 1}, true, false},       // incomplete with codes past the first-level table
    };
    for (const Case &c : cases) {
        VVp8lPrefixCode code = {};
        const bool built = VVp8lBuildPrefixCode(&code, c.lengths.data(), static_cast<int>(c.lengths.size()));
        EXPECT_EQ(built, c.builds) << ::testing::PrintToString(c.lengths);
        EXPECT_EQ(code.single, c.single) << ::testing::PrintToString(c.lengths);
        VVp8lPrefixCodeRelease(&code);
    }
}

TEST(VVp8lPrefixCode, DecodesShortAndLongCodesAndRefusesPatternsOutside) {
    // Symbols 0..2 of lengths 1, 12, 12 (incomplete): codes 0, 100000000000 and 100000000001 read first bit
    // first; 11... is outside the code.
    const uint8_t lengths[3] = {1, 12, 12};
    VVp8lPrefixCode code = {};
    ASSERT_TRUE(VVp8lBuildPrefixCode(&code, lengths, 3));
    // Bits in stream order: 0 | 1 and eleven 0s | 1, ten 0s, 1 | 1 1 ...
    const uint8_t stream[] = {0x02, 0x20, 0x00, 0xFF, 0xFF, 0xFF};
    VVp8lBitReader reader;
    reader.Init(stream, sizeof(stream));
    EXPECT_EQ(VVp8lReadSymbol(&code, &reader), 0);
    EXPECT_EQ(VVp8lReadSymbol(&code, &reader), 1);
    EXPECT_EQ(VVp8lReadSymbol(&code, &reader), 2);
    EXPECT_EQ(VVp8lReadSymbol(&code, &reader), -1);
    // The fast reader from the same position decodes the same symbols.
    VVp8lFastReader fast;
    fast.Init(stream, sizeof(stream), 0);
    EXPECT_EQ(VVp8lReadSymbolFast(&fast, &code), 0);
    EXPECT_EQ(VVp8lReadSymbolFast(&fast, &code), 1);
    EXPECT_EQ(VVp8lReadSymbolFast(&fast, &code), 2);
    EXPECT_EQ(VVp8lReadSymbolFast(&fast, &code), -1);
    VVp8lPrefixCodeRelease(&code);
}

TEST(VVp8lBitReader, ReadsLeastSignificantBitFirstAndFlagsTheEnd) {
    const uint8_t bytes[10] = {0xA5, 0x0F, 1, 2, 3, 4, 5, 6, 7, 0x80};
    VVp8lBitReader reader;
    reader.Init(bytes, sizeof(bytes));
    EXPECT_EQ(reader.ReadBits(0), 0u);
    EXPECT_EQ(reader.ReadBits(4), 0x5u);
    EXPECT_EQ(reader.ReadBits(8), 0xFAu);
    EXPECT_EQ(reader.BitPosition(), 12);
    EXPECT_EQ(reader.ReadBits(32), 0x40302010u);
    EXPECT_EQ(reader.ReadBits(32), 0x00706050u);
    EXPECT_FALSE(reader.end);
    EXPECT_EQ(reader.ReadBits(4), 0x8u); // exactly the last four bits
    EXPECT_FALSE(reader.end);
    EXPECT_EQ(reader.ReadBits(1), 0u);
    EXPECT_TRUE(reader.end);
    VVp8lBitReader empty;
    empty.Init(nullptr, 5);
    EXPECT_EQ(empty.ReadBits(3), 0u);
    EXPECT_TRUE(empty.end);
}

TEST(VVp8lDecode, RefusesBadHeaders) {
    VBuffer pixels;
    int width = -1, height = -1;
    const uint8_t four[4] = {0x2F, 0, 0, 0};
    EXPECT_FALSE(VVp8lDecode(four, 4, &pixels, &width, &height));
    const uint8_t signature[8] = {0x2E, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(VVp8lDecode(signature, 8, &pixels, &width, &height));
    EXPECT_FALSE(VVp8lDecode(nullptr, 8, &pixels, &width, &height));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
}

TEST(VVp8lCrafted, StreamsDecodeOrFailAsWritten) {
    const Corpus &corpus = CraftedStreams();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    int decoded = 0, refused = 0;
    for (const CorpusEntry &e : corpus.entries) {
        const Bytes payload = ReadBytes(corpus.Path(e.file));
        VBuffer pixels;
        int width = 0, height = 0;
        const bool ok = VVp8lDecode(payload.data(), static_cast<int>(payload.size()), &pixels, &width, &height);
        if (e.rule == "fail") {
            EXPECT_FALSE(ok) << e.file << " (" << e.command << ")";
            ++refused;
            continue;
        }
        ASSERT_TRUE(ok) << e.file << " (" << e.command << ")";
        EXPECT_EQ(width, e.width) << e.file;
        EXPECT_EQ(height, e.height) << e.file;
        EXPECT_TRUE(CompareRgba(ReadBytes(corpus.Path(e.reference)), pixels.Data(), size_t(pixels.GetSize()), width,
                                height, "exact"))
            << e.file << " (" << e.command << ")";
        ++decoded;
    }
    EXPECT_GE(decoded, 11);
    EXPECT_GE(refused, 13);
}

TEST(VVp8lCrafted, EveryPrefixAndBitFlipIsSafe) {
    const Corpus &corpus = CraftedStreams();
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;
    for (const CorpusEntry &e : corpus.entries) {
        if (e.rule != "exact")
            continue;
        losslesstest::ExpectDamagedPayloadsSafe(ReadBytes(corpus.Path(e.file)), e.file, 0, 3);
    }
}
