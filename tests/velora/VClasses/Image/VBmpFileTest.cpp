// The BMP reader and writer on crafted files: every parse error with its code and message, orientation,
// palettes of 1/4/8 bits, 5-5-5 and bit-field pixels, truncated arrays, the pixel bound before allocation,
// Pixel against DecodeRgba, and the three written header forms read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VBmpFile.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

using Bytes = std::vector<uint8_t>;

void BmpPut32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void BmpPut16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Bmp describes a file to build: the header fields, optional masks (written inside a header of 52 bytes or
// more, or after a 40-byte one), palette entries (B, G, R, 0) and the pixel array.
struct Bmp {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint32_t colorsUsed = 0;
    uint32_t imageSize = 0;
    uint16_t planes = 1;
    uint32_t dataOffset = 0; // 0: computed
    std::vector<uint32_t> masks;
    Bytes palette;
    Bytes pixels;

    Bytes Build() const {
        const bool masksAfter = !masks.empty() && headerSize < 52;
        const size_t paletteAt = 14 + headerSize + (masksAfter ? 4 * masks.size() : 0);
        Bytes out(paletteAt, 0);
        out[0] = 'B', out[1] = 'M';
        BmpPut32(out, 10, dataOffset != 0 ? dataOffset : static_cast<uint32_t>(paletteAt + palette.size()));
        BmpPut32(out, 14, headerSize);
        BmpPut32(out, 18, static_cast<uint32_t>(width));
        BmpPut32(out, 22, static_cast<uint32_t>(height));
        BmpPut16(out, 26, planes);
        BmpPut16(out, 28, bits);
        BmpPut32(out, 30, compression);
        BmpPut32(out, 34, imageSize);
        BmpPut32(out, 46, colorsUsed);
        for (size_t i = 0; i < masks.size(); ++i)
            BmpPut32(out, (masksAfter ? 14 + headerSize : 54) + 4 * i, masks[i]);
        out.insert(out.end(), palette.begin(), palette.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        BmpPut32(out, 2, static_cast<uint32_t>(out.size()));
        return out;
    }
};

Bytes ToBytes(const VBuffer &b) {
    return Bytes(b.Data(), b.Data() + b.GetSize());
}

Bytes DecodeBmp(const Bytes &file) {
    VBmpFile bmp;
    if (!bmp.Parse(file.data(), static_cast<int>(file.size())))
        return {};
    return ToBytes(bmp.DecodeRgba());
}

// Grey palette entries 0, 1, ... as (i*10, i*10+1, i*10+2): blue, green, red stored.
Bytes Palette(int entries) {
    Bytes out;
    for (int i = 0; i < entries; ++i)
        out.insert(out.end(), {uint8_t(i * 10 + 2), uint8_t(i * 10 + 1), uint8_t(i * 10), 0});
    return out;
}

Bytes Colour(int i) {
    return {uint8_t(i * 10), uint8_t(i * 10 + 1), uint8_t(i * 10 + 2), 255};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(VBmp, ParseErrorsCarryTheirCodeAndMessage) {
    auto with = [](auto change) {
        Bmp b;
        b.pixels = Bytes(4, 0);
        change(b);
        return b.Build();
    };
    auto patched = [](Bytes file, size_t at, uint32_t v) {
        BmpPut32(file, at, v);
        return file;
    };
    const Bytes good = with([](Bmp &) {});
    struct Case {
        const char *name;
        Bytes file;
        int code;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"empty", Bytes(), 4, "null or empty buffer"},
        {"no magic", Bytes{'B', 'X', 0, 0}, 4, "not a BMP (missing 'BM' magic)"},
        {"53 bytes", Bytes(good.begin(), good.begin() + 53), 3, "BMP too small for headers"},
        {"header 12", patched(good, 14, 12), 6, "BITMAPINFOHEADER too small (need >= 40)"},
        {"header 4097", patched(good, 14, 4097), 6, "BITMAPINFOHEADER too large (> 4096 byte)"},
        {"header past end", patched(good, 14, 124), 3, "info header truncated"},
        {"offset top bit", patched(good, 10, 0x80000000u), 6, "dataOffset > 2GB"},
        {"offset in header", patched(good, 10, 40), 6, "dataOffset overlaps headers"},
        {"width 0", with([](Bmp &b) { b.width = 0; }), 6, "width invalid (must be 1..2^30)"},
        {"width 2^30+1", with([](Bmp &b) { b.width = (1 << 30) + 1; }), 6, "width invalid (must be 1..2^30)"},
        {"height 0", with([](Bmp &b) { b.height = 0; }), 6, "height invalid (0 / INT_MIN / > 2^30)"},
        {"height INT_MIN", with([](Bmp &b) { b.height = INT32_MIN; }), 6, "height invalid (0 / INT_MIN / > 2^30)"},
        {"planes 2", with([](Bmp &b) { b.planes = 2; }), 6, "planes must be 1 (BMP spec)"},
        {"bits 2", with([](Bmp &b) { b.bits = 2; }), 6, "bpp must be 1/4/8/16/24/32"},
        {"compression 6", with([](Bmp &b) { b.compression = 6; }), 6, "compression must be 0..5"},
        {"RLE8 at 4 bits", with([](Bmp &b) { b.compression = 1, b.bits = 4, b.palette = Palette(16); }), 6,
         "RLE8 requires bpp=8"},
        {"RLE4 at 8 bits", with([](Bmp &b) { b.compression = 2, b.bits = 8, b.palette = Palette(256); }), 6,
         "RLE4 requires bpp=4"},
        {"bit fields at 24", with([](Bmp &b) { b.compression = 3; }), 6, "BITFIELDS requires bpp=16 or 32"},
        {"masks past end", patched(patched(good, 28, 16), 30, 3), 3, "BITFIELDS masks truncated"},
        {"offset over masks",
         with([](Bmp &b) { b.bits = 16, b.compression = 3, b.masks = {0x7C00, 0x3E0, 0x1F}, b.dataOffset = 60; }),
         6, "dataOffset overlaps BITFIELDS masks"},
        {"colours 65537", with([](Bmp &b) { b.bits = 8, b.colorsUsed = 65537; }), 6, "colorsUsed too large (> 65536)"},
        {"16 of 256 entries", with([](Bmp &b) { b.bits = 8, b.palette = Palette(16), b.pixels.clear(); }), 3,
         "palette truncated"},
        {"offset past end", with([](Bmp &b) { b.dataOffset = 200; }), 3, "pixel data missing"},
        {"no pixel byte", with([](Bmp &b) { b.pixels.clear(); }), 3, "pixel data missing"},
        {"stride overflow", with([](Bmp &b) { b.width = 1 << 30, b.bits = 32; }), 6,
         "rowStride compute failed (width × bpp overflow)"},
        {"2 GiB of pixels", with([](Bmp &b) { b.width = 1 << 28, b.height = 3; }), 6, "pixel size > 2GB"},
    };
    for (const Case &c : cases) {
        VBmpFile bmp;
        EXPECT_FALSE(bmp.Parse(c.file.data(), static_cast<int>(c.file.size()))) << c.name;
        EXPECT_EQ(bmp.ErrorCode(), c.code) << c.name;
        EXPECT_STREQ(bmp.ErrorMessage().CStr(), c.message) << c.name;
        EXPECT_FALSE(bmp.IsLoaded()) << c.name;
        EXPECT_TRUE(bmp.DecodeRgba().IsNull()) << c.name;
        EXPECT_TRUE(bmp.Serialize().IsNull()) << c.name;
    }
    VBmpFile bmp;
    EXPECT_FALSE(bmp.Parse(nullptr, 60));
    EXPECT_EQ(bmp.ErrorCode(), 4);
}

TEST(VBmp, PalettedPixelsAndOrientation) {
    // 1-bit, 3 pixels wide (one byte per row, padded to 4), two rows bottom-up.
    Bmp one;
    one.width = 3, one.height = 2, one.bits = 1, one.palette = Palette(2);
    one.pixels = {0xA0, 0, 0, 0, 0x40, 0, 0, 0}; // stored row 0 (bottom): 1 0 1; row 1 (top): 0 1 0
    EXPECT_EQ(DecodeBmp(one.Build()), Concat({Colour(0), Colour(1), Colour(0), Colour(1), Colour(0), Colour(1)}));
    // The same pixels top-down.
    Bmp topDown = one;
    topDown.height = -2;
    topDown.pixels = {0x40, 0, 0, 0, 0xA0, 0, 0, 0};
    EXPECT_EQ(DecodeBmp(topDown.Build()), DecodeBmp(one.Build()));

    // 4-bit: high nibble first; an index beyond the 5 palette entries is transparent black.
    Bmp four;
    four.width = 3, four.bits = 4, four.colorsUsed = 5, four.palette = Palette(5);
    four.pixels = {0x49, 0x20, 0, 0};
    EXPECT_EQ(DecodeBmp(four.Build()), Concat({Colour(4), Bytes{0, 0, 0, 0}, Colour(2)}));

    // 8-bit with colours used 0 needs all 256 entries; the fourth palette byte is ignored.
    Bmp eight;
    eight.width = 2, eight.bits = 8, eight.palette = Palette(256);
    eight.palette[4 * 7 + 3] = 0x55;
    eight.pixels = {7, 25, 0, 0};
    EXPECT_EQ(DecodeBmp(eight.Build()), Concat({Colour(7), Colour(25)}));
}

TEST(VBmp, DirectAndBitFieldPixels) {
    struct Case {
        const char *name;
        Bmp bmp;
        Bytes expected;
    };
    auto make = [](uint16_t bits, uint32_t compression, uint32_t headerSize, std::vector<uint32_t> masks,
                   Bytes pixels) {
        Bmp b;
        b.width = 2, b.bits = bits, b.compression = compression, b.headerSize = headerSize;
        b.masks = std::move(masks), b.pixels = std::move(pixels);
        return b;
    };
    const std::vector<Case> cases = {
        // 5-5-5 widened by v x 255 / 31 (truncating): 1 -> 8, 30 -> 246; the top bit is ignored.
        {"16-bit 5-5-5", make(16, 0, 40, {}, {0x41, 0xF8, 0xFF, 0xFF}), {246, 2 * 255 / 31, 8, 255, 255, 255, 255, 255}},
        // 5-6-5 bit fields: green from 6 bits as (g << 2) | (g >> 4).
        {"16-bit 5-6-5", make(16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0x21, 0x08, 0xE0, 0x07}),
         {8, 4, 8, 255, 0, 255, 0, 255}},
        {"24-bit", make(24, 0, 40, {}, {1, 2, 3, 4, 5, 6, 0, 0}), {3, 2, 1, 255, 6, 5, 4, 255}},
        // Uncompressed 32-bit ignores the fourth byte, so zero bytes there still give opaque pixels.
        {"32-bit opaque", make(32, 0, 40, {}, {1, 2, 3, 0, 4, 5, 6, 9}), {3, 2, 1, 255, 6, 5, 4, 255}},
        // A 124-byte header with compression 0: its mask fields are not read.
        {"32-bit v5 none", make(32, 0, 124, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {1, 2, 3, 0, 4, 5, 6, 0}),
         {3, 2, 1, 255, 6, 5, 4, 255}},
        // A 124-byte header with bit fields and an alpha mask: alpha from the top byte.
        {"32-bit v5 alpha", make(32, 3, 124, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 0, 4, 5, 6, 128}),
         {3, 2, 1, 0, 6, 5, 4, 128}},
        // A 56-byte header: alpha mask read; masks in an unusual order.
        {"32-bit 56 swapped", make(32, 3, 56, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {1, 2, 3, 4, 5, 6, 7, 8}),
         {1, 2, 3, 4, 5, 6, 7, 8}},
        // A 52-byte header has no alpha mask: opaque.
        {"32-bit 52", make(32, 3, 52, {0xFF0000, 0xFF00, 0xFF}, {1, 2, 3, 4, 5, 6, 7, 8}),
         {3, 2, 1, 255, 7, 6, 5, 255}},
        // 10-bit channels keep their top 8 bits; 2-bit channels repeat (x 85).
        {"32-bit 10-10-10-2", make(32, 3, 56, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, {0xFF, 0x03, 0x00, 0x40, 0, 0, 0xF0, 0xBF}),
         {0, 0, 255, 85, 255, 0, 0, 170}},
    };
    for (const Case &c : cases) {
        const Bytes file = c.bmp.Build();
        EXPECT_EQ(DecodeBmp(file), c.expected) << c.name;
        // Pixel agrees with DecodeRgba (stored row 0 is the only row).
        VBmpFile bmp;
        ASSERT_TRUE(bmp.Parse(file.data(), static_cast<int>(file.size()))) << c.name;
        for (int x = 0; x < 2; ++x) {
            const uint32_t p = bmp.Pixel(x, 0);
            const Bytes got = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)};
            EXPECT_EQ(got, Bytes(c.expected.begin() + 4 * x, c.expected.begin() + 4 * x + 4)) << c.name << " x=" << x;
        }
        EXPECT_EQ(bmp.Pixel(2, 0), 0u);
        EXPECT_EQ(bmp.Pixel(0, 1), 0u);
    }
}

TEST(VBmp, ExpandBits) {
    struct Case {
        uint32_t value;
        int n;
        uint8_t expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 0},       {1, 1, 255},      {0, 1, 0},        {2, 2, 170},     {5, 3, 0xB6}, // 101 -> 10110110
        {7, 3, 255},     {9, 4, 0x99},     {31, 5, 255},     {1, 5, 8},       {63, 6, 255},
        {32, 6, 130},    {0x7F, 7, 255},   {0xAB, 8, 0xAB},  {0x3FF, 10, 255}, {0x200, 10, 128},
        {0xFFFFFFFF, 32, 255}, {0x13, 4, 0x33}, // bits above the width are ignored
    };
    for (const Case &c : cases)
        EXPECT_EQ(VBmpExpandBits(c.value, c.n), c.expected) << c.value << "/" << c.n;
}

TEST(VBmp, TruncatedArraysAndUndecodableCompressions) {
    // Two rows of two 24-bit pixels, bottom-up, cut inside the second stored row: that row (the top one) keeps
    // its first pixel and the rest is transparent black.
    Bmp b;
    b.width = 2, b.height = 2;
    b.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10};
    EXPECT_EQ(DecodeBmp(b.Build()), (Bytes{9, 8, 7, 255, 0, 0, 0, 0, 3, 2, 1, 255, 6, 5, 4, 255}));
    // A one-byte array parses; nothing decodes to a pixel.
    b.pixels = {1};
    EXPECT_EQ(DecodeBmp(b.Build()), Bytes(16, 0));

    // Run-length compression parses but decodes to nothing; so do JPEG and PNG payloads.
    for (uint32_t compression : {1u, 4u, 5u}) {
        Bmp rle;
        rle.bits = compression == 1 ? 8 : 24;
        rle.compression = compression;
        rle.palette = compression == 1 ? Palette(256) : Bytes();
        rle.pixels = {0, 1};
        rle.imageSize = 2;
        const Bytes file = rle.Build();
        VBmpFile bmp;
        EXPECT_TRUE(bmp.Parse(file.data(), static_cast<int>(file.size()))) << compression;
        EXPECT_TRUE(bmp.DecodeRgba().IsNull()) << compression;
        EXPECT_EQ(bmp.Pixel(0, 0), 0u);
    }
}

TEST(VBmp, PixelBoundComesBeforeAllocation) {
    // A 60-byte file announcing 2^30 x 1 pixels, and 16,385 x 16,384: above 2^28 pixels, refused at once.
    for (const auto &size : {std::pair<int32_t, int32_t>{1 << 30, 1}, {16385, -16384}}) {
        Bmp b;
        b.width = size.first, b.height = size.second, b.bits = 1, b.colorsUsed = 1, b.palette = Palette(1);
        b.pixels = {0xFF, 0, 0};
        const Bytes file = b.Build();
        VBmpFile bmp;
        ASSERT_TRUE(bmp.Parse(file.data(), static_cast<int>(file.size()))) << bmp.ErrorMessage().CStr();
        EXPECT_TRUE(bmp.DecodeRgba().IsNull());
    }
    // Under a lowered bound a file at the bound decodes and one pixel more does not.
    VImageSetPixelLimitForTesting(64);
    Bmp b;
    b.width = 8, b.height = 8, b.bits = 1, b.palette = Palette(2), b.pixels = Bytes(32, 0);
    EXPECT_EQ(DecodeBmp(b.Build()).size(), 256u);
    b.width = 9;
    EXPECT_TRUE(DecodeBmp(b.Build()).empty());
    VImageSetPixelLimitForTesting(0);
}

TEST(VBmp, SerializeWritesTheThreeHeaderFormsBack) {
    struct Case {
        const char *name;
        Bmp bmp;
        uint32_t headerSize;
        size_t dataOffset;
    };
    Bmp paletted;
    paletted.width = 3, paletted.height = -2, paletted.bits = 4, paletted.colorsUsed = 3, paletted.palette = Palette(3);
    paletted.pixels = {0x01, 0x20, 0, 0, 0x12, 0x00, 0, 0};
    paletted.headerSize = 124; // written back as 40
    Bmp fields;
    fields.width = 2, fields.bits = 16, fields.compression = 3, fields.masks = {0xF800, 0x07E0, 0x001F};
    fields.pixels = {0x21, 0x08, 0xE0, 0x07};
    Bmp alpha;
    alpha.width = 2, alpha.bits = 32, alpha.compression = 3, alpha.headerSize = 124;
    alpha.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    alpha.pixels = {1, 2, 3, 0, 4, 5, 6, 128};
    Bmp cut;
    cut.width = 2, cut.height = 2, cut.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7};
    const std::vector<Case> cases = {
        {"palette", paletted, 40, 14 + 40 + 12},
        {"bit fields", fields, 40, 14 + 40 + 12},
        {"alpha mask", alpha, 108, 14 + 108},
        {"truncated", cut, 40, 54},
    };
    for (const Case &c : cases) {
        const Bytes original = c.bmp.Build();
        VBmpFile bmp;
        ASSERT_TRUE(bmp.Parse(original.data(), static_cast<int>(original.size()))) << c.name;
        const Bytes written = ToBytes(bmp.Serialize());
        ASSERT_GE(written.size(), c.dataOffset) << c.name;
        VBmpFile again;
        ASSERT_TRUE(again.Parse(written.data(), static_cast<int>(written.size()))) << c.name;
        EXPECT_EQ(again.HeaderSize(), c.headerSize) << c.name;
        EXPECT_EQ(written[10] | (written[11] << 8), int(c.dataOffset)) << c.name;
        EXPECT_EQ(written[2] | (written[3] << 8), int(written.size())) << c.name;
        EXPECT_EQ(ToBytes(again.DecodeRgba()), ToBytes(bmp.DecodeRgba())) << c.name;
        EXPECT_EQ(ToBytes(again.PixelData()), ToBytes(bmp.PixelData())) << c.name;
        if (c.headerSize == 108)
            EXPECT_EQ(std::memcmp(written.data() + 70, "BGRs", 4), 0);
    }
    VBmpFile empty;
    EXPECT_TRUE(empty.Serialize().IsNull());
}

TEST(VBmp, ProbeNameAndInfo) {
    Bmp b;
    b.width = 2, b.height = -1, b.bits = 32, b.compression = 3, b.headerSize = 56;
    b.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    b.pixels = Bytes(8, 1);
    const Bytes file = b.Build();
    VBmpFile bmp;
    EXPECT_TRUE(bmp.Probe(file.data(), static_cast<int>(file.size())));
    EXPECT_FALSE(bmp.Probe(file.data(), 53));
    EXPECT_TRUE(VBmpHasSignature(file.data(), 2));
    EXPECT_FALSE(VBmpHasSignature(file.data(), 1));
    ASSERT_TRUE(bmp.Parse(file.data(), static_cast<int>(file.size())));
    EXPECT_STREQ(bmp.Name(), "BMP");
    EXPECT_STREQ(bmp.MimeType(), "image/bmp");
    EXPECT_EQ(bmp.RowStride(), 8);
    VVariantMap *info = bmp.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Count(), 22);
    EXPECT_EQ(info->Get(8).number, -1);
    EXPECT_EQ(info->Get(6).number, 56);
    EXPECT_EQ(info->Get(22).number, 0xFF000000LL);
    info->Release();
}
