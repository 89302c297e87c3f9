// The QOI codec on crafted streams: each chunk kind, the Part's edge cases, the header and size refusals (a
// 65,536 x 65,536 header is refused before anything is allocated), encode/decode round trips, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VQoiFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes QoiHeaderBytes(uint32_t width, uint32_t height, uint8_t channels = 4, uint8_t colorSpace = 0) {
    Bytes out = {'q', 'o', 'i', 'f'};
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    out.push_back(channels);
    out.push_back(colorSpace);
    return out;
}

Bytes File(const Bytes &header, const Bytes &chunks) {
    Bytes out = header;
    out.insert(out.end(), chunks.begin(), chunks.end());
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    return out;
}

Bytes DecodeQoi(const Bytes &file, VQoiHeader *header = nullptr) {
    Bytes exact(file);
    VBuffer out = VQoiDecode(exact.data(), static_cast<int>(exact.size()), header);
    return Bytes(out.Data(), out.Data() + out.GetSize());
}

Bytes QoiEncode(const Bytes &rgba, uint32_t width, uint32_t height, int channels = 4) {
    VBuffer out = VQoiEncode(rgba.data(), width, height, channels, 0);
    return Bytes(out.Data(), out.Data() + out.GetSize());
}

} // namespace

TEST(VQoi, EachChunkKind) {
    // RGB, DIFF (+1,-1,0), LUMA (dg +8, dr-dg -2, db-dg +3), INDEX back to the first pixel, RUN of 2, RGBA.
    const Bytes chunks = {0xFE, 10, 20, 30,          // (10,20,30,255)
                          0x40 | 3 << 4 | 1 << 2 | 2, // (11,19,30,255)
                          0x80 | 40, (6 << 4) | 11,   // g+8=27, r=11+8-2=17, b=30+8+3=41
                          static_cast<uint8_t>((10 * 3 + 20 * 5 + 30 * 7 + 255 * 11) % 64), // index: (10,20,30,255)
                          0xC1,                       // run of 2
                          0xFF, 1, 2, 3, 4};
    VQoiHeader header{};
    Bytes pixels = DecodeQoi(File(QoiHeaderBytes(7, 1, 3, 1), chunks), &header);
    EXPECT_EQ(pixels, (Bytes{10, 20, 30, 255, 11, 19, 30, 255, 17, 27, 41, 255, 10, 20, 30, 255, 10, 20, 30, 255,
                             10, 20, 30, 255, 1, 2, 3, 4}));
    EXPECT_EQ(header.width, 7u);
    EXPECT_EQ(header.channels, 3);
    EXPECT_EQ(header.colorSpace, 1);
    // A wrapping DIFF written by another encoder is accepted: 0 - 2 = 254.
    EXPECT_EQ(DecodeQoi(File(QoiHeaderBytes(1, 1), {0x40 | 0 << 4 | 2 << 2 | 2})), (Bytes{254, 0, 0, 255}));
}

TEST(VQoi, DecodeRefusals) {
    const Bytes run = {0xC0};
    Bytes badEnd = File(QoiHeaderBytes(1, 1), run);
    badEnd.back() = 2;
    struct Case {
        const char *name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"ends before all pixels", File(QoiHeaderBytes(3, 1), {0xC0})},
        {"bad end marker", badEnd},
        {"width 0", File(QoiHeaderBytes(0, 1), run)},
        {"channels 5", File(QoiHeaderBytes(1, 1, 5), run)},
        {"colour space 2", File(QoiHeaderBytes(1, 1, 4, 2), run)},
        {"RGB cut by the end marker", File(QoiHeaderBytes(1, 1), {0xFE, 1, 2})},
        {"LUMA cut by the end marker", File(QoiHeaderBytes(1, 1), {0x80})},
        {"more pixels than bytes could hold", File(QoiHeaderBytes(63, 1), {0xFD})},
        {"65536 x 65536", File(QoiHeaderBytes(65536, 65536), Bytes(80000000 / 62 + 10, 0xFD))},
        {"16385 x 16384", File(QoiHeaderBytes(16385, 16384), Bytes(16385 * 16384 / 62 + 10, 0xFD))},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(DecodeQoi(c.file).empty()) << c.name;
    // A run longer than the pixels left fills the picture and is accepted; leftover chunks are ignored.
    EXPECT_EQ(DecodeQoi(File(QoiHeaderBytes(2, 1), {0xFD, 0xFE, 1, 2, 3})), (Bytes{0, 0, 0, 255, 0, 0, 0, 255}));
    // The testing bound lowers the pixel limit.
    VImageSetPixelLimitForTesting(3);
    EXPECT_TRUE(DecodeQoi(File(QoiHeaderBytes(2, 2), {0xC3})).empty());
    VImageSetPixelLimitForTesting(0);
    EXPECT_EQ(DecodeQoi(File(QoiHeaderBytes(2, 2), {0xC3})).size(), 16u);
}

TEST(VQoi, EncoderRules) {
    // 1 x 1 of (0,0,0,255): the header, one RUN chunk 0xC0 and the end marker.
    EXPECT_EQ(QoiEncode({0, 0, 0, 255}, 1, 1), File(QoiHeaderBytes(1, 1), {0xC0}));
    // 255 -> 0 in red is not a wrapping DIFF: LUMA needs dr - dg in -8..7, so RGB.
    const Bytes wrap = QoiEncode({255, 0, 0, 255, 0, 0, 0, 255}, 2, 1);
    EXPECT_EQ(wrap, File(QoiHeaderBytes(2, 1), {0xFE, 255, 0, 0, 0xFE, 0, 0, 0}));
    // Transparent black is already in the all-zero index: INDEX 0, then a run of the other 61 (0xC0 | 60).
    EXPECT_EQ(QoiEncode(Bytes(62 * 4, 0), 62, 1), File(QoiHeaderBytes(62, 1), {0x00, 0xFC}));
    // 62 pixels equal to the starting pixel are one RUN chunk 0xFD; 63 are 0xFD then 0xC0.
    Bytes black(63 * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4)
        black[i] = 255;
    EXPECT_EQ(QoiEncode(black, 63, 1), File(QoiHeaderBytes(63, 1), {0xFD, 0xC0}));
    // Three channels: the source alpha is ignored.
    EXPECT_EQ(DecodeQoi(QoiEncode({9, 8, 7, 1}, 1, 1, 3)), (Bytes{9, 8, 7, 255}));
    // Refusals.
    EXPECT_TRUE(QoiEncode({}, 0, 1).empty());
    EXPECT_TRUE(VQoiEncode(black.data(), 1, 1, 2, 0).IsNull());
    EXPECT_TRUE(VQoiEncode(black.data(), 1, 1, 4, 2).IsNull());
    EXPECT_TRUE(VQoiEncode(nullptr, 1, 1, 4, 0).IsNull());
    EXPECT_TRUE(VQoiEncode(black.data(), 65536, 65536, 4, 0).IsNull());
}

TEST(VQoi, RoundTripsRandomPictures) {
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const uint32_t width = 1 + random() % 40, height = 1 + random() % 30;
        Bytes rgba(width * height * 4);
        // Runs, small steps and jumps, and alpha changes now and then.
        uint8_t current[4] = {0, 0, 0, 255};
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const uint32_t kind = random() % 6;
            for (int c = 0; c < 4; ++c) {
                if (kind == 1)
                    current[c] = static_cast<uint8_t>(current[c] + random() % 3 - 1);
                else if (kind == 2 && c < 3)
                    current[c] = static_cast<uint8_t>(random());
                else if (kind == 3 && c == 3)
                    current[c] = static_cast<uint8_t>(random());
            }
            std::memcpy(&rgba[i], current, 4);
        }
        EXPECT_EQ(DecodeQoi(QoiEncode(rgba, width, height)), rgba) << round;
    }
}

TEST(VQoi, FileClass) {
    VQoiFile qoi;
    const Bytes file = File(QoiHeaderBytes(2, 1, 3), {0xFE, 1, 2, 3, 0xC0});
    ASSERT_TRUE(qoi.Parse(file.data(), static_cast<int>(file.size())));
    EXPECT_EQ(qoi.Pixel(1, 0), 0xFF010203u);
    EXPECT_EQ(qoi.Pixel(2, 0), 0u);
    EXPECT_TRUE(qoi.Probe(file.data(), static_cast<int>(file.size())));
    EXPECT_STREQ(qoi.Name(), "QOI");
    EXPECT_STREQ(qoi.MimeType(), "image/qoi");
    // Serialize writes four channels.
    VBuffer out = qoi.Serialize();
    ASSERT_GT(out.GetSize(), 14);
    EXPECT_EQ(out.Data()[12], 4);
    EXPECT_EQ(DecodeQoi(Bytes(out.Data(), out.Data() + out.GetSize())), (Bytes{1, 2, 3, 255, 1, 2, 3, 255}));

    struct Case {
        Bytes bytes;
        int code;
        const char *message;
    };
    const std::vector<Case> cases = {
        {{}, 4, "null or empty buffer"},
        {Bytes(30, 'x'), 4, "not a QOI (magic mismatch)"},
        {QoiHeaderBytes(1, 1), 3, "QOI too small for header + end marker"},
        {File(QoiHeaderBytes(3, 1), {0xC0}), 5, "QOI decode failed"},
    };
    for (const Case &c : cases) {
        VQoiFile failed;
        EXPECT_FALSE(failed.Parse(c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<int>(c.bytes.size())));
        EXPECT_EQ(failed.ErrorCode(), c.code);
        EXPECT_STREQ(failed.ErrorMessage().CStr(), c.message);
        EXPECT_TRUE(failed.Serialize().IsNull());
    }
    // Every prefix of a small file fails cleanly.
    const Bytes bigger = QoiEncode(Bytes(5 * 4 * 4, 77), 5, 4);
    for (size_t n = 0; n < bigger.size(); ++n) {
        Bytes prefix(bigger.begin(), bigger.begin() + static_cast<long>(n));
        VQoiFile q;
        EXPECT_FALSE(q.Parse(prefix.empty() ? nullptr : prefix.data(), static_cast<int>(n)));
    }
}
