// Damaged input: the small streams of tests/data/av1 cut at every byte and with single bits flipped in their
// headers give true or false, never a crash (the sanitizer run holds them to that), with tiles accepted by
// the test hook so that damaged tile groups are walked too; their tiles flipped, zeroed, randomised or cut to
// one byte run through the tile syntax the same way; and pictures too large to decode are refused at the
// header.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Av1StreamBuilder.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1Obu.h"
#include "velora/VClasses/Image/Av1/VAv1ToolCounts.h"

namespace {

using av1test::Bytes;

const char *const kStreams[] = {"key-16x16-420.obu", "mono10-24x8.obu", "screen444-32x16.obu",
                                "tiles-72x40.obu"};

Bytes ReadStream(const char *name) {
    std::string path = VELORA_TEST_DATA_DIR;
    path.append("/av1/").append(name);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool AcceptTile(VAv1Decoder *, int, const uint8_t *, int32_t, void *user) {
    ++*static_cast<int *>(user);
    return true;
}

class VAv1BadInputTest : public ::testing::Test {
protected:
    void SetUp() override { VAv1SetTileHookForTesting(AcceptTile, &tiles); }
    void TearDown() override { VAv1SetTileHookForTesting(nullptr, nullptr); }
    int tiles = 0;
};

TEST_F(VAv1BadInputTest, StoredStreamsWalkWhole) {
    const int expectTiles[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        const Bytes data = ReadStream(kStreams[i]);
        ASSERT_FALSE(data.empty()) << kStreams[i];
        tiles = 0;
        VAv1Frame frame;
        EXPECT_TRUE(VAv1Decode(data.data(), static_cast<int32_t>(data.size()), &frame, nullptr, 0))
            << kStreams[i];
        EXPECT_EQ(tiles, expectTiles[i]) << kStreams[i];
    }
}

bool ParseExactly(VAv1Decoder *d, int, const uint8_t *data, int32_t size, void *user) {
    d->counts = nullptr;
    *static_cast<int *>(user) += d->DecodeTile(&d->symbols) && VAv1TileEndsExactly(d->symbols, data, size);
    return true;
}

TEST(VAv1StoredStreamTest, EveryTileSyntaxEndsExactlyAtItsPadding) {
    const int expectTiles[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        const Bytes data = ReadStream(kStreams[i]);
        int exact = 0;
        VAv1SetTileHookForTesting(ParseExactly, &exact);
        VAv1Frame frame;
        EXPECT_TRUE(VAv1Decode(data.data(), static_cast<int32_t>(data.size()), &frame, nullptr, 0));
        VAv1SetTileHookForTesting(nullptr, nullptr);
        EXPECT_EQ(exact, expectTiles[i]) << kStreams[i];
    }
}

// The OBUs of a stream, each whole (header and payload), in order.
std::vector<Bytes> SplitObus(const Bytes &data) {
    std::vector<Bytes> obus;
    size_t offset = 0;
    while (offset < data.size()) {
        VAv1ObuHeader h;
        if (!VAv1ReadObuHeader(data.data() + offset, static_cast<int64_t>(data.size() - offset), &h))
            break;
        const size_t size = static_cast<size_t>(h.headerLength) + static_cast<size_t>(h.obu_size);
        obus.emplace_back(data.begin() + static_cast<long>(offset),
                          data.begin() + static_cast<long>(offset + size));
        offset += size;
    }
    return obus;
}

TEST_F(VAv1BadInputTest, ReferenceStreamSequenceHeaderSources) {
    // The stored streams are a temporal delimiter, a sequence header and a frame.
    const std::vector<Bytes> colour = SplitObus(ReadStream("key-16x16-420.obu"));
    const std::vector<Bytes> mono = SplitObus(ReadStream("mono10-24x8.obu"));
    ASSERT_EQ(colour.size(), 3u);
    ASSERT_EQ(mono.size(), 3u);
    ASSERT_EQ(colour[1][0] >> 3, OBU_SEQUENCE_HEADER);
    ASSERT_EQ(colour[2][0] >> 3, OBU_FRAME);
    VAv1Frame frame;
    const Bytes &frameObu = colour[2];
    EXPECT_TRUE(VAv1Decode(frameObu.data(), static_cast<int32_t>(frameObu.size()), &frame, colour[1].data(),
                           static_cast<int32_t>(colour[1].size())))
        << "the sequence header only in the configuration";
    EXPECT_EQ(frame.width, 16);
    EXPECT_FALSE(VAv1Decode(frameObu.data(), static_cast<int32_t>(frameObu.size()), &frame, nullptr, 0))
        << "no sequence header anywhere";
    Bytes item = colour[1];
    item.insert(item.end(), frameObu.begin(), frameObu.end());
    ASSERT_TRUE(VAv1Decode(item.data(), static_cast<int32_t>(item.size()), &frame, mono[1].data(),
                           static_cast<int32_t>(mono[1].size())))
        << "the item's sequence header replaces the configuration's";
    EXPECT_EQ(frame.mono_chrome, 0);
    EXPECT_EQ(frame.bit_depth, 8);
}

TEST_F(VAv1BadInputTest, TruncatedAtEveryByte) {
    for (const char *name : kStreams) {
        const Bytes data = ReadStream(name);
        ASSERT_FALSE(data.empty()) << name;
        for (size_t length = 1; length < data.size(); ++length) {
            // A fresh copy of exactly |length| bytes, so that any read past the end is an out-of-bounds read.
            const Bytes cut(data.begin(), data.begin() + static_cast<long>(length));
            VAv1Frame frame;
            if (VAv1Decode(cut.data(), static_cast<int32_t>(cut.size()), &frame, nullptr, 0)) {
                // Only a cut inside the last tile can still pass; the picture is then whole.
                EXPECT_GT(frame.width, 0) << name << " cut at " << length;
            }
        }
    }
}

TEST_F(VAv1BadInputTest, HeaderBitFlips) {
    for (const char *name : kStreams) {
        const Bytes data = ReadStream(name);
        const size_t headerBytes = data.size() < 40 ? data.size() : 40;
        for (size_t bit = 0; bit < headerBytes * 8; ++bit) {
            Bytes flipped = data;
            flipped[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            VAv1Frame frame;
            VAv1Decode(flipped.data(), static_cast<int32_t>(flipped.size()), &frame, nullptr, 0);
            // Also as the configuration of an empty-headed item.
            VAv1Decode(flipped.data() + 2, static_cast<int32_t>(flipped.size() - 2), &frame, flipped.data(),
                       static_cast<int32_t>(flipped.size()));
        }
    }
}

// What the tile hook saw of the frame state at the first tile, before it stopped the call.
struct LimitProbe {
    int tiles = 0;
    bool planesMade = false;
};

bool ProbeAndStop(VAv1Decoder *d, int, const uint8_t *, int32_t, void *user) {
    LimitProbe *probe = static_cast<LimitProbe *>(user);
    ++probe->tiles;
    probe->planesMade = true;
    for (int plane = 0; plane < d->seq.NumPlanes; ++plane)
        probe->planesMade = probe->planesMade && d->CurrFrame[plane] != nullptr &&
                            int64_t{d->planeStride[plane]} * d->planeRows[plane] > 0;
    return false;
}

// Pictures of exactly 2^28 pixels pass the frame header and get their buffers (the hook then stops the call
// before any sample is written); one row or column more is refused at the header, before any buffer exists.
TEST(VAv1PixelLimitTest, LargestPicturesGetBuffersLargerOnesAreRefusedAtTheHeader) {
    const struct {
        int width, height;
        bool accepted;
    } cases[] = {{16384, 16384, true},  {65536, 4096, true},   {4096, 65536, true}, {16385, 16384, false},
                 {16384, 16385, false}, {65536, 4097, false}, {65536, 65536, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        av1test::SeqOptions s;
        s.stillPicture = true;
        s.reduced = true;
        s.maxWidth = c.width;
        s.maxHeight = c.height;
        Bytes stream = av1test::Obu(OBU_SEQUENCE_HEADER, av1test::SequenceHeader(s));
        av1test::Append(&stream, av1test::Obu(OBU_FRAME, av1test::FramePayload(s, {}, Bytes(8, 0))));
        LimitProbe probe;
        VAv1SetTileHookForTesting(ProbeAndStop, &probe);
        VAv1Frame frame;
        EXPECT_FALSE(VAv1Decode(stream.data(), static_cast<int32_t>(stream.size()), &frame, nullptr, 0));
        VAv1SetTileHookForTesting(nullptr, nullptr);
        EXPECT_EQ(probe.tiles, c.accepted ? 1 : 0);
        EXPECT_EQ(probe.planesMade, c.accepted);
        EXPECT_TRUE(frame.planes[0].IsNull());
    }
}

// The stored streams end with their tile data: the last |count| bytes (at most a quarter of the stream) are
// replaced by what |damage| makes of them, and the result goes through the tile syntax.
template <typename Damage> void DamageTiles(Damage damage, int *decoded) {
    for (const char *name : kStreams) {
        const Bytes data = ReadStream(name);
        ASSERT_FALSE(data.empty()) << name;
        const size_t count = data.size() / 4;
        for (int round = 0; round < 24; ++round) {
            Bytes damaged = data;
            damage(damaged.data() + damaged.size() - count, count, round);
            VAv1ToolCounts counts = {};
            VAv1SetTileHookForTesting(VAv1ParseTileHook, &counts);
            VAv1Frame frame;
            *decoded += VAv1Decode(damaged.data(), static_cast<int32_t>(damaged.size()), &frame, nullptr, 0);
        }
    }
    VAv1SetTileHookForTesting(nullptr, nullptr);
}

TEST(VAv1BadTileTest, FlippedZeroedAndRandomTileBytesGiveAnAnswer) {
    int decoded = 0;
    DamageTiles([](uint8_t *tile, size_t count, int round) { tile[round % count] ^= 1 << (round % 8); },
                &decoded);
    DamageTiles([](uint8_t *tile, size_t count, int round) { tile[round % count] = 0; }, &decoded);
    std::mt19937 random(11);
    DamageTiles(
        [&random](uint8_t *tile, size_t count, int) {
            for (size_t i = 0; i < count; ++i)
                tile[i] = static_cast<uint8_t>(random());
        },
        &decoded);
    // Some damage still parses (the decoder is lenient about padding), much does not.
    EXPECT_GT(decoded, 0);
    EXPECT_LT(decoded, 3 * 4 * 24);
}

// A key frame of |width| x |height| whose one tile is |tile|.
Bytes OneTileFrame(int width, int height, const Bytes &tile) {
    av1test::SeqOptions s;
    s.stillPicture = true;
    s.reduced = true;
    s.maxWidth = width;
    s.maxHeight = height;
    av1test::FrameOptions f;
    Bytes stream = av1test::Obu(OBU_SEQUENCE_HEADER, av1test::SequenceHeader(s));
    av1test::Append(&stream, av1test::Obu(OBU_FRAME, av1test::FramePayload(s, f, tile)));
    return stream;
}

TEST(VAv1BadTileTest, OneByteTileOfALargeFrameStopsWithinItsFirstSuperblocks) {
    for (uint8_t byte : {0x00, 0x80, 0xFF, 0x5A}) {
        SCOPED_TRACE(static_cast<int>(byte));
        const Bytes stream = OneTileFrame(1024, 1024, Bytes{byte});
        VAv1ToolCounts counts = {};
        VAv1SetTileHookForTesting(VAv1ParseTileHook, &counts);
        VAv1Frame frame;
        EXPECT_FALSE(VAv1Decode(stream.data(), static_cast<int32_t>(stream.size()), &frame, nullptr, 0));
        VAv1SetTileHookForTesting(nullptr, nullptr);
        // 256 superblocks of zero padding would follow without the stop.
        EXPECT_GE(counts.superblocks, 1);
        EXPECT_LE(counts.superblocks, 4);
        EXPECT_LT(counts.blocks, 200);
    }
}

TEST(VAv1EntryTest, RefusesNullAndEmptyInput) {
    VAv1Frame frame;
    const uint8_t byte = 0x12;
    EXPECT_FALSE(VAv1Decode(nullptr, 4, &frame, nullptr, 0));
    EXPECT_FALSE(VAv1Decode(&byte, 0, &frame, nullptr, 0));
    EXPECT_FALSE(VAv1Decode(&byte, 1, nullptr, nullptr, 0));
    EXPECT_FALSE(VAv1Decode(&byte, 1, &frame, &byte, -1));
}

} // namespace
