// The camera raw decoder on crafted files: the 2 x 2 mosaic worked by hand, patterns and codes outside the
// channels, the white-level table, strip layouts (two SHORT offsets in the entry, excess and missing bytes),
// both byte orders, and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "TiffBuilder.h"
#include "velora/VClasses/Image/VCameraRaw.h"

using namespace tifftest;

namespace {

// Sensor writes a mosaic file: |samples| (8- or 16-bit values) in |strips| pieces, and the extra |fields|.
Bytes Sensor(bool be, uint32_t w, uint32_t h, int bits, const std::vector<uint32_t> &samples,
             std::vector<Field> fields = {}, int strips = 1, uint32_t photometric = 32803) {
    Bytes data;
    for (uint32_t v : samples)
        Put(data, v, bits / 8, be);
    Bytes out = Header(be);
    std::vector<uint32_t> offsets, counts;
    const size_t per = (data.size() + strips - 1) / strips;
    for (size_t at = 0; at < data.size(); at += per) {
        const size_t n = std::min(per, data.size() - at);
        offsets.push_back(AppendBlob(out, Bytes(data.begin() + long(at), data.begin() + long(at + n))));
        counts.push_back(uint32_t(n));
    }
    std::vector<Field> all = {{256, 4, {w}}, {257, 4, {h}}, {258, 3, {uint32_t(bits)}}, {259, 3, {1}},
                              {262, 3, {photometric}}, {273, 4, offsets}, {277, 3, {1}}, {279, 4, counts}};
    for (const Field &f : fields) {
        bool replaced = false;
        for (Field &a : all)
            if (a.tag == f.tag)
                a = f, replaced = true;
        if (!replaced)
            all.push_back(f);
    }
    PutAt(out, 4, AppendIfd(out, all, 0, be), 4, be);
    return out;
}

struct RawDecoded {
    bool ok = false;
    int width = 0, height = 0;
    Bytes rgba;
};

RawDecoded DecodeRaw(const Bytes &file) {
    RawDecoded d;
    VBuffer out;
    d.ok = VDecodeCameraRaw(file.data(), int(file.size()), &d.width, &d.height, &out);
    if (d.ok)
        d.rgba.assign(out.Data(), out.Data() + out.GetSize());
    return d;
}

} // namespace

TEST(VCameraRaw, TwoByTwoMosaicWorkedByHand) {
    // R = 100, G = 50 (top right) and 70 (bottom left), B = 200. At the R site the top-right green weighs
    // 1 + 2 and the bottom-left green 1 + 2: G = (50 x 3 + 70 x 3) / 6 = 60. At the bottom-left green site its
    // own green weighs 4 + 2 + 2 + 1 = 9 and the other 1: G = (70 x 9 + 50) / 10 = 68; likewise 52 at the
    // top-right one. R and B are the only samples of their colour everywhere.
    for (bool be : {false, true}) {
        const RawDecoded d = DecodeRaw(Sensor(be, 2, 2, 8, {100, 50, 70, 200}));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.rgba, (Bytes{100, 60, 200, 255, 100, 52, 200, 255, 100, 68, 200, 255, 100, 60, 200, 255}));
        // G R / B G: R and B move; at the top-left green site its own green weighs 9 and the other 1:
        // (100 x 9 + 200) / 10 = 110.
        const RawDecoded swapped = DecodeRaw(Sensor(be, 2, 2, 8, {100, 50, 70, 200}, {{33422, 1, {1, 0, 2, 1}}}));
        ASSERT_TRUE(swapped.ok);
        EXPECT_EQ(Bytes(swapped.rgba.begin(), swapped.rgba.begin() + 4), (Bytes{50, 110, 70, 255}));
        // A code 3 site belongs to no channel: the 50 is never used; all codes 3 give black.
        const RawDecoded code3 = DecodeRaw(Sensor(be, 2, 2, 8, {100, 50, 70, 200}, {{33422, 1, {0, 3, 1, 2}}}));
        ASSERT_TRUE(code3.ok);
        EXPECT_EQ(Bytes(code3.rgba.begin(), code3.rgba.begin() + 8), (Bytes{100, 70, 200, 255, 100, 70, 200, 255}));
        const RawDecoded none = DecodeRaw(Sensor(be, 2, 2, 8, {100, 50, 70, 200}, {{33422, 1, {3, 3, 3, 9}}}));
        ASSERT_TRUE(none.ok);
        EXPECT_EQ(Bytes(none.rgba.begin(), none.rgba.begin() + 4), (Bytes{0, 0, 0, 255}));
    }
}

TEST(VCameraRaw, WhiteLevelFromTheTagOrTheSampledMaximum) {
    struct Case {
        uint32_t tag;
        uint32_t maximum;
        uint32_t white;
    };
    const std::vector<Case> cases = {
        {1023, 60000, 1023}, {255, 9, 255},      {65535, 9, 65535},  {254, 4000, 4095},   {65536, 4000, 4095},
        {0, 254, 65535},     {0, 255, 4095},     {0, 4095, 4095},    {0, 4096, 16383},    {0, 16383, 16383},
        {0, 16384, 16384},   {0, 32767, 32767},  {0, 32768, 65535},  {0, 65535, 65535},
    };
    for (const Case &c : cases) {
        const uint32_t white = VCameraRawWhiteLevel(c.tag, 100, [&](int64_t i) { return i == 37 ? c.maximum : 3u; });
        EXPECT_EQ(white, c.white) << c.tag << " " << c.maximum;
    }
    // 40,000 samples are read every second one: a maximum at an odd index is not seen.
    EXPECT_EQ(VCameraRawWhiteLevel(0, 40000, [](int64_t i) { return i == 1001 ? 60000u : 1000u; }), 4095u);
    EXPECT_EQ(VCameraRawWhiteLevel(0, 40000, [](int64_t i) { return i == 1000 ? 60000u : 1000u; }), 65535u);
    // Scaling through the decoder: 12-bit data (maximum 4000 -> W = 4095) and top bytes above 32767.
    for (bool be : {false, true}) {
        const RawDecoded twelve = DecodeRaw(Sensor(be, 2, 2, 16, {4000, 4000, 4000, 4000}));
        ASSERT_TRUE(twelve.ok);
        EXPECT_EQ(twelve.rgba[0], 249); // (4000 x 255 + 2047) / 4095
        const RawDecoded top = DecodeRaw(Sensor(be, 2, 2, 16, {0xAB00, 0xAB00, 0xAB00, 0xAB00}));
        ASSERT_TRUE(top.ok);
        EXPECT_EQ(top.rgba[0], 0xAB);
        const RawDecoded tagged = DecodeRaw(Sensor(be, 2, 2, 16, {2000, 2000, 2000, 2000}, {{50717, 4, {1023}}}));
        ASSERT_TRUE(tagged.ok);
        EXPECT_EQ(tagged.rgba[0], 255); // clamped above the white level
    }
}

TEST(VCameraRaw, StripLayouts) {
    const std::vector<uint32_t> samples = {10, 20, 30, 40, 50, 60, 70, 80};
    for (bool be : {false, true}) {
        const RawDecoded one = DecodeRaw(Sensor(be, 4, 2, 8, samples));
        ASSERT_TRUE(one.ok);
        EXPECT_EQ(DecodeRaw(Sensor(be, 4, 2, 8, samples, {}, 4)).rgba, one.rgba);
        // Two SHORT offsets and counts in the entries themselves: the first value is the first strip.
        Bytes file = Header(be);
        const uint32_t a = AppendBlob(file, {10, 20, 30, 40}), b = AppendBlob(file, {50, 60, 70, 80, 99, 99});
        PutAt(file, 4,
              AppendIfd(file, {{256, 4, {4}}, {257, 4, {2}}, {259, 3, {1}}, {262, 3, {32803}}, {273, 3, {a, b}},
                               {279, 3, {4, 6}}},
                        0, be),
              4, be);
        const RawDecoded inEntry = DecodeRaw(file); // the 2 bytes past the image in the last strip are ignored
        ASSERT_TRUE(inEntry.ok);
        EXPECT_EQ(inEntry.rgba, one.rgba);
    }
    struct Case {
        const char *name;
        std::vector<Field> fields;
    };
    const std::vector<Case> refused = {
        {"too few bytes", {{279, 4, {2, 2, 2, 1}}}},
        {"an empty strip", {{279, 4, {2, 0, 2, 2}}}},
        {"a strip past the end", {{273, 4, {8, 10, 12, 60000}}}},
        {"counts of another length", {{279, 4, {2, 2, 4}}}},
        {"no byte counts", {{279, 4, {}}}},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(DecodeRaw(Sensor(false, 4, 2, 8, samples, c.fields, 4)).ok) << c.name;
    // An offset array whose offset leaves fewer than 4 x count bytes in the file.
    Bytes past = Sensor(false, 4, 2, 8, samples, {}, 4);
    const uint32_t ifd = past[4] | past[5] << 8;
    for (uint32_t at = ifd + 2; at + 12 <= past.size(); at += 12) {
        if (past[at] == 0x11 && past[at + 1] == 0x01) // tag 273
            PutAt(past, at + 8, uint32_t(past.size() - 12), 4, false);
    }
    EXPECT_FALSE(DecodeRaw(past).ok);
}

TEST(VCameraRaw, RefusesWhatItDoesNotDecode) {
    const std::vector<uint32_t> four = {1, 2, 3, 4};
    struct Case {
        const char *name;
        Bytes file;
    };
    Bytes wide = Header(false);
    std::vector<Field> many(513, Field{700, 3, {1}});
    PutAt(wide, 4, AppendIfd(wide, many, 0, false), 4, false);
    const std::vector<Case> cases = {
        {"513 entries", wide},
        {"Compression 7", Sensor(false, 2, 2, 8, four, {{259, 3, {7}}})},
        {"Photometric 2", Sensor(false, 2, 2, 8, four, {}, 1, 2)},
        {"width 1", Sensor(false, 1, 4, 8, four)},
        {"negative height", Sensor(false, 2, 0x80000002u, 8, four)},
        {"12 bits", Sensor(false, 2, 2, 12, four)},
        {"linear raw with 2 samples", Sensor(false, 2, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {{277, 3, {2}}}, 1, 34892)},
        {"mosaic with 3 samples", Sensor(false, 2, 2, 8, std::vector<uint32_t>(12, 1), {{277, 3, {3}}})},
        {"strip offset 0", Sensor(false, 2, 2, 8, four, {{273, 4, {0}}})},
        {"strip past the end", Sensor(false, 2, 2, 8, four, {{273, 4, {60000}}})},
        {"no strips", Sensor(false, 2, 2, 8, four, {{273, 4, {}}})},
        {"2^28 pixels and more", Sensor(false, 16384, 16385, 8, four)},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(DecodeRaw(c.file).ok) << c.name;
    const Bytes good = Sensor(false, 2, 2, 8, four);
    int w = 0, h = 0;
    VBuffer out;
    EXPECT_FALSE(VDecodeCameraRaw(good.data(), 15, &w, &h, &out));
    EXPECT_FALSE(VDecodeCameraRaw(good.data(), int(good.size()), nullptr, &h, &out));
    EXPECT_TRUE(VDecodeCameraRaw(good.data(), int(good.size()), &w, &h, &out));
    // Accepted neighbours of those: linear raw with 1 sample is demosaiced, a list of bits reads its first.
    EXPECT_TRUE(DecodeRaw(Sensor(false, 2, 2, 8, four, {}, 1, 34892)).ok);
    EXPECT_TRUE(DecodeRaw(Sensor(true, 2, 2, 8, four, {{258, 3, {8, 8, 8}}})).ok);
    // Any first bytes other than II read as big-endian.
    Bytes odd = Sensor(true, 2, 2, 8, four);
    odd[0] = odd[1] = 'X';
    EXPECT_TRUE(DecodeRaw(odd).ok);
}
