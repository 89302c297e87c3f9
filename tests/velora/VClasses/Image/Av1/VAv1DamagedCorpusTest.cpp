// Damaged real streams through the whole decoder: the small pictures of the encoder corpus cut short and with
// bits flipped give true or false, never a crash (the sanitizer run holds them to that), a whole picture when
// true, and the same answer and picture every time; and the headers that the decoder reads without acting on
// them (decoder model, error resilience) leave the picture as the encoder's plain twin of the stream has it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Av1Corpus.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"

namespace {

using av1corpus::Bytes;
using av1corpus::Entry;
using av1corpus::ReadBytes;

struct DamagedStream {
    std::string name;
    Bytes data, config;
};

std::vector<DamagedStream> SmallStreams() {
    std::vector<DamagedStream> streams;
    const av1corpus::Corpus &corpus = av1corpus::SmallCorpus();
    if (!corpus.error.empty()) {
        ADD_FAILURE() << corpus.error;
        return streams;
    }
    for (const Entry &e : corpus.entries) {
        DamagedStream s;
        s.name = e.file;
        s.data = ReadBytes(corpus.dir + "/" + e.file);
        if (!e.config.empty())
            s.config = ReadBytes(corpus.dir + "/" + e.config);
        streams.push_back(s);
    }
    return streams;
}

// The answer of one decode and, when true, the picture's size and samples.
struct Outcome {
    bool decoded = false;
    int width = 0, height = 0;
    Bytes samples;
    bool operator==(const Outcome &o) const {
        return decoded == o.decoded && width == o.width && height == o.height && samples == o.samples;
    }
};

// Decodes |data| (a fresh copy of exactly its bytes, so that a read past the end is out of bounds) behind
// |config|; a decoded picture must be whole: every plane of its size, the others empty.
Outcome DecodeChecked(const Bytes &data, const Bytes &config) {
    Outcome out;
    VAv1Frame frame;
    out.decoded = VAv1Decode(data.data(), static_cast<int32_t>(data.size()), &frame,
                             config.empty() ? nullptr : config.data(), static_cast<int32_t>(config.size()));
    if (!out.decoded)
        return out;
    out.width = frame.width;
    out.height = frame.height;
    EXPECT_GT(frame.width, 0);
    EXPECT_GT(frame.height, 0);
    const int planes = frame.mono_chrome ? 1 : 3;
    for (int plane = 0; plane < 3; ++plane) {
        const int64_t bytes = int64_t{frame.plane_width[plane]} * frame.plane_height[plane] * 2;
        if (plane >= planes) {
            EXPECT_TRUE(frame.planes[plane].IsNull());
            continue;
        }
        EXPECT_GT(bytes, 0);
        EXPECT_EQ(frame.planes[plane].GetSize(), bytes);
        out.samples.insert(out.samples.end(), frame.planes[plane].Data(),
                           frame.planes[plane].Data() + frame.planes[plane].GetSize());
    }
    return out;
}

// Streams up to this size are cut at every byte; larger ones at kSampledCuts places spread over them and at
// each of their last 16 bytes (inside the last tile, where a cut may still decode).
constexpr size_t kCutEveryByteUpTo = 512;
constexpr size_t kSampledCuts = 48;

std::vector<size_t> CutLengths(size_t size) {
    std::vector<size_t> lengths;
    if (size <= kCutEveryByteUpTo) {
        for (size_t length = 1; length < size; ++length)
            lengths.push_back(length);
        return lengths;
    }
    for (size_t i = 1; i < kSampledCuts; ++i)
        lengths.push_back(size * i / kSampledCuts);
    for (size_t back = 16; back >= 1; --back)
        lengths.push_back(size - back);
    return lengths;
}

TEST(VAv1DamagedCorpusTest, StreamsCutShortGiveAnAnswer) {
    const std::vector<DamagedStream> streams = SmallStreams();
    ASSERT_GE(streams.size(), 40u);
    int decodedWhole = 0;
    for (const DamagedStream &s : streams) {
        SCOPED_TRACE(s.name);
        decodedWhole += DecodeChecked(s.data, s.config).decoded;
        for (size_t length : CutLengths(s.data.size()))
            DecodeChecked(Bytes(s.data.begin(), s.data.begin() + static_cast<long>(length)), s.config);
        // The configuration cut short, in front of the whole item.
        for (size_t length = 1; length < s.config.size(); ++length)
            DecodeChecked(s.data, Bytes(s.config.begin(), s.config.begin() + static_cast<long>(length)));
    }
    // The stored streams themselves decode, apart from those whose post filters are not there yet.
    EXPECT_GE(decodedWhole, 5);
}

// Every bit of the first kFlipEveryBitBytes bytes (the OBU, sequence and frame headers) and every
// kFlipStride-th bit after them (tile data) is flipped on its own; each damaged stream is decoded twice.
constexpr size_t kFlipEveryBitBytes = 16;
constexpr size_t kFlipStride = 97;

TEST(VAv1DamagedCorpusTest, FlippedBitsGiveTheSameAnswerEveryTime) {
    const std::vector<DamagedStream> streams = SmallStreams();
    ASSERT_GE(streams.size(), 40u);
    int decoded = 0;
    int refused = 0;
    for (const DamagedStream &s : streams) {
        SCOPED_TRACE(s.name);
        for (size_t bit = 0; bit < s.data.size() * 8; bit += bit < kFlipEveryBitBytes * 8 ? 1 : kFlipStride) {
            Bytes flipped = s.data;
            flipped[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            const Outcome first = DecodeChecked(flipped, s.config);
            EXPECT_TRUE(DecodeChecked(flipped, s.config) == first) << "bit " << bit;
            (first.decoded ? decoded : refused) += 1;
        }
    }
    // Flips inside tile data often still decode (to another picture); flips in headers mostly do not.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

// Each frame of |s| in turn: the stream itself gives the first shown frame; a second temporal unit is decoded
// with the first as its configuration.
std::vector<Outcome> DecodeFrames(const DamagedStream &s) {
    std::vector<Outcome> frames = {DecodeChecked(s.data, s.config)};
    const size_t second = av1corpus::SecondTemporalUnit(s.data);
    if (second != 0)
        frames.push_back(DecodeChecked(Bytes(s.data.begin() + static_cast<long>(second), s.data.end()),
                                       Bytes(s.data.begin(), s.data.begin() + static_cast<long>(second))));
    return frames;
}

// The decoder-model (timing) and error-resilient streams have twins encoded from the same picture without
// those headers: every frame of both decodes to the same samples, before the post filters and after them.
TEST(VAv1CorpusTwinTest, HeadersReadButNotActedOnLeaveThePictureAlone) {
    const std::vector<DamagedStream> streams = SmallStreams();
    const std::string suffix = "-plain.obu";
    int pairs = 0;
    for (const DamagedStream &twin : streams) {
        if (twin.name.size() <= suffix.size() ||
            twin.name.compare(twin.name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string name = twin.name.substr(0, twin.name.size() - suffix.size()) + ".obu";
        for (const DamagedStream &s : streams) {
            if (s.name != name)
                continue;
            SCOPED_TRACE(name);
            // aomenc writes error_resilient_mode only into frames other than shown key frames (for those the
            // standard implies it), so the one-frame resilient stream is its twin byte for byte; the timing
            // stream's sequence and frame headers differ.
            if (name.find("timing") != std::string::npos)
                ASSERT_NE(s.data, twin.data) << "the headers differ";
            for (bool beforePostFilters : {true, false}) {
                VAv1SkipPostFilterForTesting(beforePostFilters);
                const std::vector<Outcome> ours = DecodeFrames(s);
                const std::vector<Outcome> plain = DecodeFrames(twin);
                VAv1SkipPostFilterForTesting(false);
                ASSERT_EQ(ours.size(), plain.size());
                for (size_t i = 0; i < ours.size(); ++i) {
                    EXPECT_TRUE(ours[i].decoded || !beforePostFilters) << "frame " << i;
                    EXPECT_TRUE(ours[i] == plain[i]) << "frame " << i;
                }
            }
            ++pairs;
        }
    }
    EXPECT_EQ(pairs, 2);
}

} // namespace
