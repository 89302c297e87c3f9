// The JPEG file object on the small files of tests/data/jpeg (made by cjpeg, with djpeg's pixels beside them)
// and on crafted or edited files: the parse rules with their codes and messages, writing back, the header
// description, the decode rules for tables, restart markers, sampling factors and scans, the pinned
// differences from other decoders (mid-grey after damage, APP14 and component ids ignored, first scan only),
// and damaged input: every prefix and single bit flips.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "JpegTestSupport.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VJpegFile.h"
#include "velora/VClasses/Image/VJpegInternal.h"

using namespace jpegtest;

namespace {

constexpr uint8_t kSof0 = 0xC0, kSof2 = 0xC2, kDht = 0xC4, kDqt = 0xDB, kDri = 0xDD, kSos = 0xDA;

struct Fixture {
    const char *file;
    const char *reference;
    int maxError;
    double maxMean;
};

// The colour files take the 6-bit row converter, which rounds differently from djpeg's 16-bit tables, and the
// two inverse DCTs may differ by one per sample: a few units apart at worst.
const Fixture kFixtures[] = {
    {"seq420-restart.jpg", "seq420-restart.ppm", 4, 0.5},
    {"seq-gray.jpg", "seq-gray.pgm", 1, 0.1},
    {"prog420.jpg", "prog420.ppm", 4, 0.5},
    {"prog-gray.jpg", "prog-gray.pgm", 1, 0.1},
    {"prog420-restart.jpg", "prog420-restart.ppm", 4, 0.5},
};

bool IsGrey128(const Bytes &rgba, size_t pixel) {
    return rgba[4 * pixel] == 128 && rgba[4 * pixel + 1] == 128 && rgba[4 * pixel + 2] == 128;
}

// Rows returns the bytes of pixel rows [from, to) of an RGBA picture |width| wide.
Bytes RowsOf(const Bytes &rgba, int width, int from, int to) {
    return Bytes(rgba.begin() + long(from) * width * 4, rgba.begin() + long(to) * width * 4);
}

Bytes BeforeEoi(const Bytes &file, const Bytes &insert) {
    return Splice(file, file.size() - 2, file.size() - 2, insert);
}

// ParseError parses |bytes| and returns "code message", or "ok".
std::string ParseError(const Bytes &bytes) {
    VJpegFile jpeg;
    if (jpeg.Parse(bytes.data(), int(bytes.size())))
        return "ok";
    return std::to_string(jpeg.ErrorCode()) + " " + jpeg.ErrorMessage().CStr();
}

Bytes ConcatBytes(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// BufferSize reads the size of a buffer value from the block header in front of its data.
int BufferSize(const VVariant &value) {
    if (value.tag != kVVariantBuffer || value.pointer == nullptr)
        return 0;
    return reinterpret_cast<const VBufferHeader *>(static_cast<const uint8_t *>(value.pointer) -
                                                   sizeof(VBufferHeader))
        ->size;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};

} // namespace

TEST(VJpegFile, FixturesDecodeLikeDjpeg) {
    for (const Fixture &f : kFixtures) {
        int refWidth = 0, refHeight = 0, width = 0, height = 0;
        const Bytes reference = ReadPnmRgba(f.reference, &refWidth, &refHeight);
        const Bytes decoded = Decode(ReadFixture(f.file), &width, &height);
        ASSERT_FALSE(reference.empty()) << f.reference;
        ASSERT_EQ(decoded.size(), reference.size()) << f.file;
        EXPECT_EQ(width, refWidth) << f.file;
        EXPECT_EQ(height, refHeight) << f.file;
        int worst = 0;
        double sum = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            const int e = std::abs(int(decoded[i]) - int(reference[i]));
            worst = std::max(worst, e);
            sum += e;
        }
        EXPECT_LE(worst, f.maxError) << f.file;
        EXPECT_LE(sum / double(decoded.size()), f.maxMean) << f.file;
    }
}

TEST(VJpegFile, ParseFailuresCarryCodeAndMessage) {
    const Bytes sof1 = MakeSegment(kSof0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0});
    struct Case {
        Bytes bytes;
        const char *expected;
    } cases[] = {
        {{0xFF, 0xD8, 0xFF}, "3 JPEG too small"},
        {{0x00, 0xD8, 0xFF, 0xD9}, "4 not a JPEG (missing SOI 0xFFD8)"},
        {{0xFF, 0xD8, 0x00, 0x00}, "5 expected 0xFF marker prefix"},
        {{0xFF, 0xD8, 0xFF, 0xFF}, "5 marker truncated"},
        {{0xFF, 0xD8, 0xFF, 0xD8}, "5 duplicate SOI in stream"},
        {{0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x02}, "5 stuffed zero byte where a marker belongs"},
        {ConcatBytes({kSoi, MakeSegment(kSos, {1, 1, 0, 0, 63, 0}), {0x12, 0xFF, 0xFF, 0x00, 0x00, 0x02}}),
         "5 stuffed zero byte where a marker belongs"},
        {{0xFF, 0xD8, 0xFF, 0xFE, 0x00}, "5 marker length truncated"},
        {{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01}, "5 marker length < 2"},
        {{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x05, 0x00}, "5 marker data truncated"},
        {{0xFF, 0xD8, 0xFF, 0xD0}, "5 no segments parsed"},
        {ConcatBytes({kSoi, MakeSegment(kSof0, {8, 0, 1})}), "5 SOF too short"},
        {ConcatBytes({kSoi, MakeSegment(kSof0, {9, 0, 1, 0, 1, 1, 1, 0x11, 0})}),
         "6 SOF precision must be 8 or 12"},
        {ConcatBytes({kSoi, MakeSegment(kSof2, {8, 0, 0, 0, 1, 1, 1, 0x11, 0})}),
         "5 SOF width/height cannot be 0"},
        {ConcatBytes({kSoi, MakeSegment(0xC1, {8, 0, 1, 0, 1, 2, 1, 0x11, 0, 2, 0x11, 0})}),
         "6 SOF numComponents must be 1/3/4"},
        {ConcatBytes({kSoi, MakeSegment(kSof0, {8, 0, 1, 0, 1, 3, 1, 0x11, 0})}),
         "5 SOF data truncated (need 6 + 3*nc byte)"},
        {ConcatBytes({kSoi, sof1, MakeSegment(kSof2, {8, 0, 1, 0, 1, 1, 1, 0x11, 0})}),
         "5 duplicate SOF in stream"},
        // Accepted: trailing bytes after EOI, a file without EOI, SOI then EOI, an SOF3 stored as a plain
        // segment, fill bytes before a marker.
        {ConcatBytes({kSoi, sof1, kEoi, {1, 2, 3}}), "ok"},
        {ConcatBytes({kSoi, sof1}), "ok"},
        {ConcatBytes({kSoi, kEoi}), "ok"},
        {ConcatBytes({kSoi, MakeSegment(0xC3, {8, 0, 1, 0, 1, 1, 1, 0x11, 0}), kEoi}), "ok"},
        {ConcatBytes({kSoi, {0xFF, 0xFF}, sof1, kEoi}), "ok"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseError(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);

    // A failed parse leaves an empty object behind.
    VJpegFile jpeg;
    const Bytes good = ReadFixture("seq-gray.jpg");
    ASSERT_TRUE(jpeg.Parse(good.data(), int(good.size())));
    EXPECT_FALSE(jpeg.Parse(cases[4].bytes.data(), int(cases[4].bytes.size())));
    EXPECT_FALSE(jpeg.IsLoaded());
    EXPECT_EQ(jpeg.SegmentCount(), 0);
    EXPECT_EQ(jpeg.Width(), 0);
}

TEST(VJpegFile, FramesThatParseButDoNotDecode) {
    const Bytes gray = ReadFixture("seq-gray.jpg");
    const Segment sof = FirstSegment(gray, kSof0);
    ASSERT_GT(sof.end, sof.begin);
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"SOI and EOI only", ConcatBytes({kSoi, kEoi})},
        {"12-bit samples",
         [&] {
             Bytes b = gray;
             b[sof.begin + 4] = 12;
             return b;
         }()},
        {"SOF3",
         [&] {
             Bytes b = gray;
             b[sof.begin + 1] = 0xC3;
             return b;
         }()},
        {"SOF9",
         [&] {
             Bytes b = gray;
             b[sof.begin + 1] = 0xC9;
             return b;
         }()},
        // Refused by the pixel bound before any plane is allocated.
        {"65535 x 65535",
         [&] {
             Bytes b = gray;
             std::memset(&b[sof.begin + 5], 0xFF, 4);
             return b;
         }()},
        {"16384 x 16385",
         [&] {
             Bytes b = gray;
             const uint8_t size[4] = {0x40, 0x01, 0x40, 0x00};
             std::memcpy(&b[sof.begin + 5], size, 4);
             return b;
         }()},
    };
    for (const Case &c : cases) {
        VJpegFile jpeg;
        ASSERT_TRUE(jpeg.Parse(c.file.data(), int(c.file.size()))) << c.name;
        VBuffer out(3);
        EXPECT_FALSE(jpeg.DecodeRgba(out)) << c.name;
        EXPECT_EQ(out.GetSize(), 3) << c.name << ": the output is left untouched";
    }
}

TEST(VJpegFile, SerializeWritesTheSegmentsBack) {
    for (const Fixture &f : kFixtures) {
        const Bytes original = ReadFixture(f.file);
        // Fill bytes, a standalone restart marker between segments and bytes after EOI are not reproduced.
        const Segment first = SplitSegments(original).front();
        const Bytes noisy =
            ConcatBytes({Splice(original, first.end, first.end, {0xFF, 0xFF, 0xFF, 0xD3}), {7, 7}});
        VJpegFile jpeg;
        ASSERT_TRUE(jpeg.Parse(noisy.data(), int(noisy.size()))) << f.file;
        const VBuffer written = jpeg.Serialize();
        EXPECT_EQ(Bytes(written.Data(), written.Data() + written.GetSize()), original) << f.file;
    }
    // A first scan without data stays without data; the second keeps its own.
    const Bytes sos = MakeSegment(kSos, {1, 1, 0, 0, 63, 0});
    const Bytes twoScans = ConcatBytes({kSoi, sos, sos, {0x12, 0xFF, 0x00, 0x34}, kEoi});
    VJpegFile scans;
    ASSERT_TRUE(scans.Parse(twoScans.data(), int(twoScans.size())));
    const VBuffer rewritten = scans.Serialize();
    EXPECT_EQ(Bytes(rewritten.Data(), rewritten.Data() + rewritten.GetSize()), twoScans);

    VJpegFile empty;
    EXPECT_TRUE(empty.Serialize().IsNull());
    const Bytes huge = ConcatBytes({kSoi, MakeSegment(0xFE, Bytes(65533, 'x')), kEoi});
    VJpegFile big;
    ASSERT_TRUE(big.Parse(huge.data(), int(huge.size())));
    EXPECT_EQ(big.Serialize().GetSize(), int(huge.size()));
}

TEST(VJpegFile, InfoDescribesHeaderAndSegments) {
    const Bytes file = ReadFixture("seq420-restart.jpg");
    VJpegFile jpeg;
    ASSERT_TRUE(jpeg.Parse(file.data(), int(file.size())));
    VVariantMap *info = jpeg.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Get(1).number, 35);
    EXPECT_EQ(info->Get(2).number, 21);
    EXPECT_EQ(info->Get(3).number, 8);
    EXPECT_EQ(info->Get(4).number, 3);
    EXPECT_EQ(info->Get(5).number, kSof0);
    EXPECT_EQ(info->Get(6).number, jpeg.SegmentCount());
    const std::vector<Segment> segments = SplitSegments(file);
    ASSERT_EQ(int(segments.size()), jpeg.SegmentCount());
    for (int i = 0; i < jpeg.SegmentCount(); ++i) {
        EXPECT_EQ(info->Get(200 + uint32_t(i)).number, segments[size_t(i)].marker);
        EXPECT_EQ(BufferSize(info->Get(100 + uint32_t(i))), jpeg.SegmentAt(i).payload.GetSize());
    }
    const VJpegSegment *sos = jpeg.FindSegment(kSos);
    ASSERT_NE(sos, nullptr);
    EXPECT_EQ(BufferSize(info->Get(7)), sos->scan.GetSize());
    EXPECT_EQ(jpeg.FindSegment(0xE7), nullptr);
    info->Release();
}

TEST(VJpegFile, SegmentCountStopsAt65536) {
    const Bytes comment = MakeSegment(0xFE, {});
    Bytes file = kSoi;
    for (int i = 0; i < 65536; ++i)
        file.insert(file.end(), comment.begin(), comment.end());
    VJpegFile jpeg;
    ASSERT_TRUE(jpeg.Parse(file.data(), int(file.size())));
    EXPECT_EQ(jpeg.SegmentCount(), 65536);
    file.insert(file.end(), comment.begin(), comment.end());
    EXPECT_EQ(ParseError(file), "6 too many segments (> 65536)");
}

TEST(VJpegFile, TablesAndRestartRules) {
    const Bytes gray = ReadFixture("seq-gray.jpg");
    const Bytes colour = ReadFixture("seq420-restart.jpg");
    const Bytes grayPixels = Decode(gray), colourPixels = Decode(colour);
    ASSERT_FALSE(grayPixels.empty());
    ASSERT_FALSE(colourPixels.empty());

    // A DHT after the scan replaces the table the scan named: a duplicate symbol or three codes of length 1
    // make it invalid, and the frame does not decode.
    Bytes counts(16, 0);
    counts[1] = 2;
    Bytes duplicate = ConcatBytes({{0x00}, counts, {5, 5}});
    counts[1] = 0, counts[0] = 3;
    Bytes oversubscribed = ConcatBytes({{0x00}, counts, {0, 1, 2}});
    EXPECT_TRUE(Decode(BeforeEoi(gray, MakeSegment(kDht, duplicate))).empty());
    EXPECT_TRUE(Decode(BeforeEoi(gray, MakeSegment(kDht, oversubscribed))).empty());

    // A DQT after the scan is the table the scan is decoded with.
    const Segment dqt = FirstSegment(gray, kDqt);
    const Bytes flat = MakeSegment(kDqt, ConcatBytes({{0x00}, Bytes(64, 2)}));
    const Bytes replacedInPlace = Decode(Splice(gray, dqt.begin, dqt.end, flat));
    EXPECT_EQ(Decode(BeforeEoi(gray, flat)), replacedInPlace);
    EXPECT_NE(replacedInPlace, grayPixels);

    // Restart markers without DRI: only the first restart segment (the first MCU row, 16 pixel rows) decodes
    // and the rest stays mid-grey.
    const Segment dri = FirstSegment(colour, kDri);
    ASSERT_GT(dri.end, dri.begin);
    int width = 0, height = 0;
    const Bytes noDri = Decode(Splice(colour, dri.begin, dri.end, {}), &width, &height);
    ASSERT_EQ(noDri.size(), colourPixels.size());
    EXPECT_EQ(RowsOf(noDri, width, 0, 16), RowsOf(colourPixels, width, 0, 16));
    for (size_t p = size_t(16) * size_t(width); p < size_t(width) * size_t(height); ++p)
        ASSERT_TRUE(IsGrey128(noDri, p)) << p;
}

namespace {

// PlanesAsRgb gives the picture of |file| whose planes are taken as red, green and blue, each sampled at its
// own scale.
Bytes PlanesAsRgb(const Bytes &file) {
    VJpegFile jpeg;
    VJpegPlanes planes{};
    if (!jpeg.Parse(file.data(), int(file.size())) || !jpeg.DecodePlanes(&planes))
        return {};
    Bytes rgba;
    for (int y = 0; y < jpeg.Height(); ++y) {
        for (int x = 0; x < jpeg.Width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                const VJpegPlane &p = planes.plane[c];
                rgba.push_back(p.samples.Data()[size_t(p.v * y / planes.vmax) * size_t(p.stride) +
                                                size_t(p.h * x / planes.hmax)]);
            }
            rgba.push_back(255);
        }
    }
    return rgba;
}

} // namespace

TEST(VJpegFile, AdobeTransformAndComponentIdsSayWhatTheComponentsHold) {
    const Bytes colour = ReadFixture("seq420-restart.jpg");
    const Bytes colourPixels = Decode(colour);
    const Bytes asRgb = PlanesAsRgb(colour);
    ASSERT_EQ(asRgb.size(), colourPixels.size());
    auto adobe = [](uint8_t transform) {
        return MakeSegment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
    };
    // Adobe's transform 0 makes the three components R, G and B, even when subsampled.
    EXPECT_EQ(Decode(Splice(colour, 2, 2, adobe(0))), asRgb);
    // So do the component ids 'R', 'G', 'B' without an Adobe segment; transform 1 keeps them YCbCr.
    Bytes renamed = colour;
    const Segment sof = FirstSegment(colour, kSof0), sos = FirstSegment(colour, kSos);
    for (int c = 0; c < 3; ++c) {
        renamed[sof.begin + 10 + 3 * c] = uint8_t("RGB"[c]);
        renamed[sos.begin + 5 + 2 * c] = uint8_t("RGB"[c]);
    }
    EXPECT_EQ(Decode(renamed), asRgb);
    EXPECT_EQ(Decode(Splice(renamed, 2, 2, adobe(1))), colourPixels);
    // A segment that only looks like Adobe's (another signature, or too short) changes nothing.
    EXPECT_EQ(
        Decode(Splice(colour, 2, 2, MakeSegment(0xEE, {'A', 'd', 'o', 'b', 'x', 0, 100, 0, 0, 0, 0, 0}))),
        colourPixels);
    EXPECT_EQ(Decode(Splice(colour, 2, 2, MakeSegment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0}))),
              colourPixels);
}

TEST(VJpegFile, WhatTheDecoderDoesNotConsult) {
    const Bytes gray = ReadFixture("seq-gray.jpg");
    const Bytes grayPixels = Decode(gray);

    // Sampling factors of a single component do not change its picture.
    for (const char *name : {"seq-gray.jpg", "prog-gray.jpg"}) {
        Bytes twoByTwo = ReadFixture(name);
        const Segment sof = FirstSegment(twoByTwo, name[0] == 's' ? kSof0 : kSof2);
        twoByTwo[sof.begin + 11] = 0x22;
        EXPECT_EQ(Decode(twoByTwo), Decode(ReadFixture(name))) << name;
    }

    // A sequential file shows its first scan only: a second scan of garbage changes nothing.
    const Segment grayScan = FirstSegment(gray, kSos);
    Bytes second(gray.begin() + long(grayScan.begin), gray.begin() + long(grayScan.end));
    std::fill(second.begin() + 10, second.end(), 0x55);
    EXPECT_EQ(Decode(BeforeEoi(gray, second)), grayPixels);
}

TEST(VJpegFile, ProgressiveScanRules) {
    const Bytes colour = ReadFixture("prog420.jpg");
    const Bytes gray = ReadFixture("prog-gray.jpg");
    const Bytes grayPixels = Decode(gray);
    ASSERT_FALSE(grayPixels.empty());

    // Scan headers that break the rules fail the whole decode (appended without data after the last scan).
    const Segment sof = FirstSegment(colour, kSof2);
    const uint8_t id1 = colour[sof.begin + 10], id2 = colour[sof.begin + 13];
    const struct {
        const char *name;
        Bytes payload;
    } badScans[] = {
        {"AC scan naming two components", {2, id1, 0x00, id2, 0x00, 1, 63, 0}},
        {"Ss = 0 with Se != 0", {1, id1, 0x00, 0, 5, 0}},
        {"Se < Ss", {1, id1, 0x00, 5, 3, 0}},
        {"Se = 64", {1, id1, 0x00, 1, 64, 0}},
        {"Al = 14", {1, id1, 0x00, 1, 5, 14}},
        {"unknown component", {1, 0x77, 0x00, 0, 0, 0}},
    };
    for (const auto &bad : badScans)
        EXPECT_TRUE(Decode(BeforeEoi(colour, MakeSegment(kSos, bad.payload))).empty()) << bad.name;

    // 512 scans decode (empty ones are counted and skipped); a 513th fails.
    int scans = 0;
    for (const Segment &s : SplitSegments(gray))
        scans += s.marker == kSos ? 1 : 0;
    const Segment firstScan = FirstSegment(gray, kSos);
    const Bytes header(gray.begin() + long(firstScan.begin),
                       gray.begin() + long(firstScan.begin) + 2 +
                           (gray[firstScan.begin + 2] << 8 | gray[firstScan.begin + 3]));
    Bytes extra;
    for (int i = scans; i < 512; ++i)
        extra.insert(extra.end(), header.begin(), header.end());
    EXPECT_EQ(Decode(BeforeEoi(gray, extra)), grayPixels);
    extra.insert(extra.end(), header.begin(), header.end());
    EXPECT_TRUE(Decode(BeforeEoi(gray, extra)).empty());

    // Four components are refused.
    Bytes four = colour;
    Bytes sofPayload(colour.begin() + long(sof.begin) + 4, colour.begin() + long(sof.end));
    sofPayload[5] = 4;
    sofPayload.insert(sofPayload.end(), {9, 0x11, 0});
    four = Splice(four, sof.begin, sof.end, MakeSegment(kSof2, sofPayload));
    VJpegFile jpeg;
    ASSERT_TRUE(jpeg.Parse(four.data(), int(four.size())));
    VBuffer out;
    EXPECT_FALSE(jpeg.DecodeRgba(out));
}

TEST(VJpegFile, RestartIntervalAppliesToLaterScans) {
    // The DRI moved from before the first scan to after it: the first (DC) scan is read as one interval,
    // which ends at its first restart marker, so only the first MCU row keeps its DC; later scans use the
    // interval as before.
    const Bytes file = ReadFixture("prog420-restart.jpg");
    const Bytes pixels = Decode(file);
    const Segment dri = FirstSegment(file, kDri), sos = FirstSegment(file, kSos);
    ASSERT_LE(dri.end, sos.begin);
    const Bytes driBytes(file.begin() + long(dri.begin), file.begin() + long(dri.end));
    Bytes moved = Splice(file, sos.end, sos.end, driBytes);
    moved = Splice(moved, dri.begin, dri.end, {});
    int width = 0, height = 0;
    const Bytes late = Decode(moved, &width, &height);
    ASSERT_EQ(late.size(), pixels.size());
    EXPECT_EQ(RowsOf(late, width, 0, 16), RowsOf(pixels, width, 0, 16));
    EXPECT_NE(RowsOf(late, width, 16, height), RowsOf(pixels, width, 16, height));
}

TEST(VJpegFile, DamagedDataStillDecodes) {
    // Sequential: every prefix that keeps the scan header decodes; one cut before the last restart marker
    // leaves the last MCU row mid-grey, and one cut right after the scan header is grey throughout.
    const Bytes colour = ReadFixture("seq420-restart.jpg");
    const Segment sos = FirstSegment(colour, kSos);
    const size_t scanData = sos.begin + 2 + (colour[sos.begin + 2] << 8 | colour[sos.begin + 3]);
    size_t lastRestart = 0;
    for (size_t i = scanData; i + 1 < colour.size(); ++i)
        lastRestart = colour[i] == 0xFF && colour[i + 1] >= 0xD0 && colour[i + 1] <= 0xD7 ? i : lastRestart;
    ASSERT_GT(lastRestart, scanData);
    for (size_t length = scanData; length < colour.size(); ++length) {
        int width = 0, height = 0;
        const Bytes pixels = Decode(Bytes(colour.begin(), colour.begin() + long(length)), &width, &height);
        ASSERT_EQ(pixels.size(), size_t(35 * 21 * 4)) << length;
        if (length <= lastRestart)
            ASSERT_TRUE(IsGrey128(pixels, size_t(width) * height - 1)) << length;
        if (length == scanData) {
            for (size_t p = 0; p < size_t(width) * height; ++p)
                ASSERT_TRUE(IsGrey128(pixels, p));
        }
    }

    // Progressive: cut after the first (DC) scan, every 8 x 8 block is flat.
    const Bytes gray = ReadFixture("prog-gray.jpg");
    std::vector<Segment> segments = SplitSegments(gray);
    size_t cut = 0;
    for (size_t i = 0; i < segments.size() && cut == 0; ++i)
        cut = segments[i].marker == kSos ? segments[i].end : 0;
    int width = 0, height = 0;
    const Bytes dcOnly = Decode(Bytes(gray.begin(), gray.begin() + long(cut)), &width, &height);
    ASSERT_FALSE(dcOnly.empty());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(dcOnly[size_t(y * width + x) * 4], dcOnly[size_t((y & ~7) * width + (x & ~7)) * 4])
                << x << "," << y;
    }
    EXPECT_NE(dcOnly, Decode(gray));
}

TEST(VJpegFile, EveryPrefixAndBitFlipIsSafe) {
    std::mt19937 random(41);
    for (const Fixture &f : kFixtures) {
        const Bytes file = ReadFixture(f.file);
        for (size_t length = 0; length <= file.size(); ++length) {
            VJpegFile jpeg;
            VBuffer out;
            if (jpeg.Parse(file.data(), int(length)) && jpeg.DecodeRgba(out))
                ASSERT_EQ(out.GetSize(), jpeg.Width() * jpeg.Height() * 4) << f.file << " " << length;
        }
        for (int flip = 0; flip < 400; ++flip) {
            Bytes damaged = file;
            damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            VJpegFile jpeg;
            VBuffer out;
            if (jpeg.Parse(damaged.data(), int(damaged.size())) && jpeg.DecodeRgba(out))
                ASSERT_EQ(out.GetSize(), jpeg.Width() * jpeg.Height() * 4) << f.file;
            jpeg.Serialize();
        }
    }
}
