// Zstandard decoding: hand-made frames for the frame rules, the cap and the offset bounds; round trips from
// the Debian zstd tool at every level and with every frame option; damaged frames judged against the same
// tool; and XXH64 against xxhsum.
#include <gtest/gtest.h>

#include <string>

#include "DecodeTestSupport.h"
#include "velora/VClasses/Content/VXxHash64.h"
#include "velora/VClasses/Content/VZstdDecode.h"

using namespace decodetest;

namespace {

Bytes Zstd(const Bytes &data, int64_t cap = 0) {
    return ToBytes(VZstdDecodeBytes(data.data(), static_cast<int>(data.size()), cap));
}

void Append(Bytes *out, const Bytes &more) {
    out->insert(out->end(), more.begin(), more.end());
}

void AppendLittleEndian(Bytes *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes BlockHeader(bool last, int type, uint32_t size) {
    Bytes out;
    AppendLittleEndian(&out, (last ? 1u : 0u) | (static_cast<uint32_t>(type) << 1) | (size << 3), 3);
    return out;
}

// A compressed block of raw literals "abc" and one sequence whose three tables are RLE (literal length code
// 3, offset code 2, match length code 0): literal length 3, match length 3 and the offset value 4 + |extra|
// (two extra bits), so extra 2 gives offset 3 and extra 3 gives offset 4. |literalMode| 3 asks for the
// previous literal-length table instead.
Bytes SequenceBlock(bool last, uint8_t extra, int literalMode = 1) {
    Bytes body = {0x18, 'a', 'b', 'c', 0x01, static_cast<uint8_t>((literalMode << 6) | (1 << 4) | (1 << 2))};
    if (literalMode == 1)
        body.push_back(3);
    body.push_back(2);
    body.push_back(0);
    body.push_back(static_cast<uint8_t>(0x04 | extra));
    Bytes out = BlockHeader(last, 2, static_cast<uint32_t>(body.size()));
    Append(&out, body);
    return out;
}

// FrameHeader: magic, a descriptor with the given flags and an 8-bit window descriptor (window log 10 + 0).
Bytes FrameHeader(uint8_t descriptor = 0x00, uint8_t window = 0x00, const Bytes &fields = {}) {
    Bytes out;
    AppendLittleEndian(&out, 0xFD2FB528, 4);
    out.push_back(descriptor);
    if ((descriptor & 0x20) == 0)
        out.push_back(window);
    Append(&out, fields);
    return out;
}

Bytes Skippable(uint32_t magicLow, const Bytes &payload) {
    Bytes out;
    AppendLittleEndian(&out, 0x184D2A50 + magicLow, 4);
    AppendLittleEndian(&out, payload.size(), 4);
    Append(&out, payload);
    return out;
}

// A frame "xyz" + "QQQQ" + "abcabc" from a raw, an RLE and a compressed block.
Bytes ThreeBlockFrame(uint8_t descriptor = 0x00, const Bytes &fields = {}) {
    Bytes frame = FrameHeader(descriptor, 0x00, fields);
    Append(&frame, BlockHeader(false, 0, 3));
    Append(&frame, {'x', 'y', 'z'});
    Append(&frame, BlockHeader(false, 1, 4));
    frame.push_back('Q');
    Append(&frame, SequenceBlock(true, 2));
    return frame;
}

const std::string kThreeBlockContent = "xyzQQQQabcabc";

} // namespace

TEST(VZstdDecode, BlockTypesAndFrames) {
    EXPECT_EQ(AsString(Zstd(ThreeBlockFrame())), kThreeBlockContent);
    // Two frames in a row, with a skippable frame between them.
    Bytes two = ThreeBlockFrame();
    Append(&two, Skippable(7, {1, 2, 3}));
    Append(&two, ThreeBlockFrame());
    EXPECT_EQ(AsString(Zstd(two)), kThreeBlockContent + kThreeBlockContent);
    // A skippable frame alone decodes to nothing; one whose size runs past the input fails.
    EXPECT_TRUE(Zstd(Skippable(0, {9, 9})).empty());
    Bytes shortSkip = Skippable(15, {9, 9});
    shortSkip.pop_back();
    Bytes withShortSkip = ThreeBlockFrame();
    Append(&withShortSkip, shortSkip);
    EXPECT_TRUE(Zstd(withShortSkip).empty());
    // Reserved block type 3 fails.
    Bytes reserved = FrameHeader();
    Append(&reserved, BlockHeader(true, 3, 0));
    EXPECT_TRUE(Zstd(reserved).empty());
    // An RLE block of 0 bytes and a raw block of 0 bytes are fine.
    Bytes empties = FrameHeader();
    Append(&empties, BlockHeader(false, 1, 0));
    empties.push_back('z');
    Append(&empties, BlockHeader(true, 0, 0));
    EXPECT_TRUE(Zstd(empties).empty());
    // Block sizes are limited by the input and the cap only, not by the format's block maximum.
    Bytes big = FrameHeader();
    Append(&big, BlockHeader(true, 1, 200000));
    big.push_back('b');
    EXPECT_EQ(Zstd(big).size(), 200000u);
}

TEST(VZstdDecode, TrailingBytes) {
    const Bytes frame = ThreeBlockFrame();
    for (const Bytes &tail :
         {Bytes{0}, Bytes{0x28, 0xB5}, Bytes{1, 2, 3}, Bytes{1, 2, 3, 4}, Bytes{0x28, 0xB5, 0x2F, 0xFD}}) {
        Bytes stream = frame;
        Append(&stream, tail);
        EXPECT_TRUE(Zstd(stream).empty()) << tail.size() << " stray bytes";
    }
    EXPECT_TRUE(Zstd({0x28, 0xB5, 0x2F}).empty());
    EXPECT_TRUE(Zstd({0x00, 0x00, 0x00, 0x00}).empty());
}

TEST(VZstdDecode, FrameHeaderRules) {
    // Dictionary ID fields: a zero ID is accepted, any other fails.
    EXPECT_EQ(AsString(Zstd(ThreeBlockFrame(0x01, {0x00}))), kThreeBlockContent);
    EXPECT_EQ(AsString(Zstd(ThreeBlockFrame(0x03, {0, 0, 0, 0}))), kThreeBlockContent);
    EXPECT_TRUE(Zstd(ThreeBlockFrame(0x01, {0x05})).empty());
    EXPECT_TRUE(Zstd(ThreeBlockFrame(0x02, {0x00, 0x01})).empty());
    // Reserved descriptor bit 3 fails; the unused bit 4 is ignored.
    EXPECT_TRUE(Zstd(ThreeBlockFrame(0x08)).empty());
    EXPECT_EQ(AsString(Zstd(ThreeBlockFrame(0x10))), kThreeBlockContent);
    // Window descriptor: log 31 (0xA8) is accepted, 0xB0 (log 32) and above fail.
    for (uint8_t window : {0xA8, 0xAF}) {
        Bytes frame = FrameHeader(0x00, window);
        Append(&frame, BlockHeader(true, 0, 1));
        frame.push_back('w');
        EXPECT_EQ(AsString(Zstd(frame)), "w") << int(window);
    }
    for (uint8_t window : {0xB0, 0xFF}) {
        Bytes frame = FrameHeader(0x00, window);
        Append(&frame, BlockHeader(true, 0, 1));
        frame.push_back('w');
        EXPECT_TRUE(Zstd(frame).empty()) << int(window);
    }
    // Declared content size: exact succeeds, smaller or larger fails (single segment, 1-byte field).
    for (uint8_t declared : {13, 12, 14}) {
        Bytes frame = FrameHeader(0x20, 0, {declared});
        Append(&frame, BlockHeader(false, 0, 3));
        Append(&frame, {'x', 'y', 'z'});
        Append(&frame, BlockHeader(false, 1, 4));
        frame.push_back('Q');
        Append(&frame, SequenceBlock(true, 2));
        EXPECT_EQ(Zstd(frame).empty(), declared != 13) << int(declared);
    }
    // A 2-byte content size field adds 256.
    Bytes frame = FrameHeader(0x40, 0, {0x00, 0x00});
    Append(&frame, BlockHeader(true, 1, 256));
    frame.push_back('r');
    EXPECT_EQ(Zstd(frame).size(), 256u);
}

TEST(VZstdDecode, ContentChecksum) {
    Bytes frame = ThreeBlockFrame(0x04);
    uint64_t hash = VXxHash64(kThreeBlockContent.data(), static_cast<int64_t>(kThreeBlockContent.size()), 0);
    Bytes good = frame;
    AppendLittleEndian(&good, static_cast<uint32_t>(hash), 4);
    EXPECT_EQ(AsString(Zstd(good)), kThreeBlockContent);
    Bytes bad = frame;
    AppendLittleEndian(&bad, static_cast<uint32_t>(hash) ^ 0x100, 4);
    EXPECT_TRUE(Zstd(bad).empty());
    EXPECT_TRUE(Zstd(frame).empty()); // checksum flag set but no checksum
}

TEST(VZstdDecode, OffsetsStayInTheirFrame) {
    // Offset 3 after 3 literals reaches the frame's first byte: fine. Offset 4 reaches before it: fails, even
    // when an earlier frame produced plenty of bytes.
    Bytes ok = FrameHeader();
    Append(&ok, SequenceBlock(true, 2));
    EXPECT_EQ(AsString(Zstd(ok)), "abcabc");
    Bytes beyond = FrameHeader();
    Append(&beyond, SequenceBlock(true, 3));
    EXPECT_TRUE(Zstd(beyond).empty());
    Bytes afterFrame = ThreeBlockFrame();
    Append(&afterFrame, beyond);
    EXPECT_TRUE(Zstd(afterFrame).empty());
    // Single segment with a declared size of 6: the window is 6 bytes, offset 3 is inside it.
    Bytes single = FrameHeader(0x20, 0, {6});
    Append(&single, SequenceBlock(true, 2));
    EXPECT_EQ(AsString(Zstd(single)), "abcabc");
    // An offset code that needs more extra bits than the stream holds reads past its start: refused.
    Bytes overread = FrameHeader();
    Bytes body = {0x18, 'a', 'b', 'c', 0x01, 0x54, 3, 3, 0, 0x06};
    Append(&overread, BlockHeader(true, 2, static_cast<uint32_t>(body.size())));
    Append(&overread, body);
    EXPECT_TRUE(Zstd(overread).empty());
    // Bits left over after the last sequence are refused too.
    Bytes leftover = FrameHeader();
    body = {0x18, 'a', 'b', 'c', 0x01, 0x54, 3, 2, 0, 0x0E};
    Append(&leftover, BlockHeader(true, 2, static_cast<uint32_t>(body.size())));
    Append(&leftover, body);
    EXPECT_TRUE(Zstd(leftover).empty());
}

TEST(VZstdDecode, RepeatModesNeedAnEarlierBlock) {
    // The repeat table mode in the first compressed block of a frame fails; after a block that set the table
    // up it works, and the repeat-table state does not survive into the next frame.
    Bytes first = FrameHeader();
    Append(&first, SequenceBlock(true, 2, 3));
    EXPECT_TRUE(Zstd(first).empty());
    Bytes second = FrameHeader();
    Append(&second, SequenceBlock(false, 2));
    Append(&second, SequenceBlock(true, 2, 3));
    EXPECT_EQ(AsString(Zstd(second)), "abcabcabcabc");
    Bytes nextFrame = second;
    Append(&nextFrame, first);
    EXPECT_TRUE(Zstd(nextFrame).empty());
    // Treeless literals (type 3) in the first compressed block fail.
    Bytes treeless = FrameHeader();
    Bytes body = {0x03 | (0 << 2), 0x30, 0x00, 0x00};
    Append(&treeless, BlockHeader(true, 2, static_cast<uint32_t>(body.size())));
    Append(&treeless, body);
    EXPECT_TRUE(Zstd(treeless).empty());
}

TEST(VZstdDecode, CapRules) {
    const Bytes frame = ThreeBlockFrame();
    const size_t size = kThreeBlockContent.size();
    EXPECT_EQ(Zstd(frame, static_cast<int64_t>(size)).size(), size);
    EXPECT_TRUE(Zstd(frame, static_cast<int64_t>(size) - 1).empty());
    EXPECT_EQ(Zstd(frame, 0).size(), size);
    EXPECT_TRUE(Zstd(frame, -1).empty());
    // The cap covers all frames together.
    Bytes two = frame;
    Append(&two, frame);
    EXPECT_EQ(Zstd(two, static_cast<int64_t>(2 * size)).size(), 2 * size);
    EXPECT_TRUE(Zstd(two, static_cast<int64_t>(2 * size) - 1).empty());
    EXPECT_TRUE(ToBytes(VZstdDecodeBytes(nullptr, 10, 0)).empty());
    EXPECT_TRUE(ToBytes(VZstdDecodeBytes(frame.data(), 3, 0)).empty());
    VBuffer input(frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(ToBytes(VZstdDecode(input, 0)).size(), size);
    EXPECT_TRUE(ToBytes(VZstdDecode(input, -5)).empty());
}

TEST(VXxHash64, KnownValues) {
    EXPECT_EQ(VXxHash64("", 0, 0), 0xEF46DB3751D8E999ull);
    EXPECT_EQ(VXxHash64(nullptr, 0, 0), 0xEF46DB3751D8E999ull);
    EXPECT_EQ(VXxHash64("abc", -3, 0), 0xEF46DB3751D8E999ull);
}

// Round trips from the zstd tool.

namespace {

// ZstdEncodeAll runs zstd once per option set over one input, in one shell, and returns the outputs in order.
std::vector<Bytes> ZstdEncodeAll(const Bytes &input, const std::vector<std::string> &optionSets) {
    WriteFile(ScratchPath("zstd-in"), input);
    std::string script;
    for (size_t i = 0; i < optionSets.size(); i++)
        script += "zstd -q -c " + optionSets[i] + " " + ScratchPath("zstd-in") + " > " +
                  ScratchPath("zstd-out-" + std::to_string(i)) + " 2>/dev/null || exit 1\n";
    WriteFile(ScratchPath("zstd-encode.sh"), Bytes(script.begin(), script.end()));
    if (decodetest::Run("sh " + ScratchPath("zstd-encode.sh")) != 0)
        return {};
    std::vector<Bytes> out;
    for (size_t i = 0; i < optionSets.size(); i++)
        out.push_back(ReadFileBytes(ScratchPath("zstd-out-" + std::to_string(i))));
    return out;
}

} // namespace

TEST(VZstdDecodePeer, EveryLevelAndFrameOption) {
    ASSERT_TRUE(HaveTool("zstd"));
    std::vector<std::string> options;
    for (int level = 1; level <= 19; level++)
        options.push_back("-" + std::to_string(level));
    for (const char *extra :
         {"--fast=1", "--fast=7", "--ultra -20", "--ultra -21", "--ultra -22", "--no-check -3", "--check -9",
          "--long=20 -5", "--no-content-size -3", "--zstd=wlog=10 -6", "--zstd=wlog=10,strat=9 -12",
          "-T2 -B1024 --single-thread -4"})
        options.push_back(extra);
    for (Sample sample : Samples()) {
        // The first 32 KB of each sample keeps the slowest levels quick.
        if (sample.bytes.size() > 32768)
            sample.bytes.resize(32768);
        std::vector<Bytes> encoded = ZstdEncodeAll(sample.bytes, options);
        ASSERT_EQ(encoded.size(), options.size()) << sample.name;
        for (size_t i = 0; i < options.size(); i++)
            EXPECT_EQ(Zstd(encoded[i]), sample.bytes) << sample.name << " zstd " << options[i];
    }
}

TEST(VZstdDecodePeer, MultipleAndSkippableFrames) {
    Bytes a = MakeText(40000, 21), b = MakeRuns(30000, 22);
    std::vector<Bytes> ea = ZstdEncodeAll(a, {"-3 --check", "-19 --no-check"});
    std::vector<Bytes> eb = ZstdEncodeAll(b, {"-1", "--no-content-size -9"});
    ASSERT_EQ(ea.size(), 2u);
    ASSERT_EQ(eb.size(), 2u);
    Bytes stream = Skippable(0, {});
    Append(&stream, ea[0]);
    Append(&stream, eb[1]);
    Append(&stream, Skippable(9, MakeRandom(100, 5)));
    Append(&stream, ea[1]);
    Append(&stream, eb[0]);
    Bytes expected = a;
    Append(&expected, b);
    Append(&expected, a);
    Append(&expected, b);
    EXPECT_EQ(Zstd(stream), expected);
    // The tool agrees about the stream itself.
    WriteFile(ScratchPath("multi.zst"), stream);
    ASSERT_EQ(decodetest::Run("zstd -q -d -c " + ScratchPath("multi.zst") + " > " + ScratchPath("multi.out") +
                              " 2>/dev/null"),
              0);
    EXPECT_EQ(ReadFileBytes(ScratchPath("multi.out")), expected);
}

TEST(VXxHash64Peer, AgreesWithXxhsum) {
    ASSERT_TRUE(HaveTool("xxhsum"));
    for (size_t size : {0, 1, 3, 4, 7, 8, 31, 32, 33, 63, 64, 100, 1000, 70001}) {
        Bytes data = MakeRandom(size, size + 1);
        WriteFile(ScratchPath("xxh-in"), data);
        ASSERT_EQ(decodetest::Run("xxhsum -H64 " + ScratchPath("xxh-in") + " > " + ScratchPath("xxh-out")),
                  0);
        Bytes line = ReadFileBytes(ScratchPath("xxh-out"));
        std::string hex(line.begin(), line.begin() + 16);
        EXPECT_EQ(VXxHash64(data.data(), static_cast<int64_t>(size), 0), std::stoull(hex, nullptr, 16))
            << size;
    }
}

// Damaged frames: zstd-compressed samples with bit flips, truncations and overwrites, each decoded by the
// zstd tool and by us. Whatever the tool decodes we decode to the same bytes; whatever it refuses we refuse.
// (Our deliberate differences need hand-made frames to show and are pinned by the unit tests: block sizes are
// not held to the block maximum, and a sequence stream must be consumed exactly, where the tool lets the last
// sequence read zero bits past the stream's start.)
TEST(VZstdDecodePeer, DamagedFramesAgreeWithZstd) {
    std::vector<Bytes> seeds;
    for (const std::string &options :
         {std::string("-1"), std::string("-19 --check"), std::string("--fast=3")}) {
        std::vector<Bytes> e = ZstdEncodeAll(MakeText(6000, 31), {options});
        ASSERT_EQ(e.size(), 1u);
        seeds.push_back(e[0]);
    }
    Random random(77);
    std::vector<Bytes> cases;
    for (const Bytes &seed : seeds) {
        for (int i = 0; i < 60; i++) {
            Bytes damaged = seed;
            size_t at = random.Below(static_cast<uint32_t>(damaged.size()));
            switch (i % 3) {
            case 0:
                damaged[at] ^= static_cast<uint8_t>(1u << random.Below(8));
                break;
            case 1:
                damaged.resize(at < 4 ? 4 : at);
                break;
            default:
                damaged[at] = static_cast<uint8_t>(random.Next());
                break;
            }
            cases.push_back(damaged);
        }
    }
    std::string script;
    for (size_t i = 0; i < cases.size(); i++) {
        std::string name = ScratchPath("damaged-" + std::to_string(i));
        WriteFile(name + ".zst", cases[i]);
        script +=
            "zstd -q -d -c " + name + ".zst > " + name + ".out 2>/dev/null; echo $? > " + name + ".rc\n";
    }
    WriteFile(ScratchPath("damaged.sh"), Bytes(script.begin(), script.end()));
    ASSERT_EQ(decodetest::Run("sh " + ScratchPath("damaged.sh")), 0);
    int accepted = 0, refused = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        std::string name = ScratchPath("damaged-" + std::to_string(i));
        Bytes rc = ReadFileBytes(name + ".rc");
        bool toolAccepts = !rc.empty() && rc[0] == '0';
        Bytes ours = Zstd(cases[i], 1 << 22);
        if (toolAccepts) {
            EXPECT_EQ(ours, ReadFileBytes(name + ".out")) << "case " << i;
            accepted++;
        } else {
            EXPECT_TRUE(ours.empty())
                << "case " << i << ": the tool refuses, we decode " << ours.size() << " bytes";
            refused++;
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 60);
}
