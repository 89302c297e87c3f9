// The TGA reader on crafted files: header rules, raw and run-length data, orientation, 15/16-bit widening,
// colour maps (15-, 16-, 24- and 32-bit entries; indices outside the map give opaque black), truncation, size
// bounds.
#include <gtest/gtest.h>

#include <vector>

#include "velora/VClasses/Image/VTgaFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes TgaHeaderBytes(int imageType, int width, int height, int depth, int descriptor = 0, int mapType = 0,
             int mapFirst = 0, int mapLength = 0, int mapBits = 0, int idLength = 0) {
    return {static_cast<uint8_t>(idLength), static_cast<uint8_t>(mapType), static_cast<uint8_t>(imageType),
            static_cast<uint8_t>(mapFirst), static_cast<uint8_t>(mapFirst >> 8), static_cast<uint8_t>(mapLength),
            static_cast<uint8_t>(mapLength >> 8), static_cast<uint8_t>(mapBits), 0, 0, 0, 0,
            static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
            static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(depth), static_cast<uint8_t>(descriptor)};
}

Bytes Join(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes DecodeTga(const Bytes &file) {
    VTgaFile tga;
    Bytes exact(file);
    if (!tga.Parse(exact.data(), static_cast<int>(exact.size())))
        return {};
    VBuffer out = tga.DecodeRgba();
    return Bytes(out.Data(), out.Data() + out.GetSize());
}

} // namespace

TEST(VTga, TrueColourOrientationAndWidening) {
    // Bottom-up 24-bit: the file's first row is the picture's last.
    const Bytes bottomUp = Join(TgaHeaderBytes(2, 1, 2, 24), {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(DecodeTga(bottomUp), (Bytes{6, 5, 4, 255, 3, 2, 1, 255}));
    const Bytes topDown = Join(TgaHeaderBytes(2, 1, 2, 24, 0x20), {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(DecodeTga(topDown), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
    // 32-bit keeps alpha; 15/16-bit widen (v x 255 + 15) / 31 and ignore the attribute bit.
    EXPECT_EQ(DecodeTga(Join(TgaHeaderBytes(2, 1, 1, 32), {1, 2, 3, 4})), (Bytes{3, 2, 1, 4}));
    EXPECT_EQ(DecodeTga(Join(TgaHeaderBytes(2, 2, 1, 15, 0x20), {0xFF, 0x7F, 0x01, 0x00})),
              (Bytes{255, 255, 255, 255, 0, 0, 8, 255}));
    EXPECT_EQ(DecodeTga(Join(TgaHeaderBytes(2, 1, 1, 16), {0x00, 0xFC})), (Bytes{255, 0, 0, 255}));
    // Grey: the first byte of each pixel.
    EXPECT_EQ(DecodeTga(Join(TgaHeaderBytes(3, 2, 1, 16, 0x20), {7, 99, 8, 99})), (Bytes{7, 7, 7, 255, 8, 8, 8, 255}));
}

TEST(VTga, RunLengthAndTruncation) {
    // A run of 3 and a literal packet of 2 (24-bit, top-down).
    const Bytes rle = Join(TgaHeaderBytes(10, 5, 1, 24, 0x20), {0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(DecodeTga(rle), (Bytes{3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
    // Cut in the literal packet: missing 24-bit pixels are opaque black, missing 32-bit ones all zero.
    Bytes cut(rle.begin(), rle.end() - 2);
    EXPECT_EQ(DecodeTga(cut), (Bytes{3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255, 0, 0, 0, 255}));
    EXPECT_EQ(DecodeTga(Join(TgaHeaderBytes(10, 2, 1, 32, 0x20), {0x00, 1, 2, 3, 4})), (Bytes{3, 2, 1, 4, 0, 0, 0, 0}));
    // A raw file cut short: the rest is zero.
    EXPECT_EQ(DecodeTga(Join(TgaHeaderBytes(2, 2, 1, 24, 0x20), {1, 2, 3})), (Bytes{3, 2, 1, 255, 0, 0, 0, 255}));
    // A run longer than the picture stops at the picture's end.
    EXPECT_EQ(DecodeTga(Join(TgaHeaderBytes(11, 2, 1, 8), {0xFF, 9})), (Bytes{9, 9, 9, 255, 9, 9, 9, 255}));
}

TEST(VTga, ColourMaps) {
    // 24-bit map starting at entry 2 with two entries, and an ID field before it.
    const Bytes map = {10, 20, 30, 40, 50, 60};
    Bytes file = Join(Join(TgaHeaderBytes(1, 4, 1, 8, 0x20, 1, 2, 2, 24, 3), {'i', 'd', '!'}), map);
    file = Join(file, {2, 3, 1, 4});
    EXPECT_EQ(DecodeTga(file), (Bytes{30, 20, 10, 255, 60, 50, 40, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    // 15- and 16-bit maps hold A1R5G5B5 entries, each channel widened to 8 bits; the top bit is alpha only in
    // a 16-bit map whose header announces one attribute bit.
    const Bytes words = {0xFF, 0x7F, 0x01, 0x00, 0x00, 0x7C, 0xE0, 0x83};
    const Bytes opaque = {255, 255, 255, 255, 0, 0, 8, 255, 255, 0, 0, 255, 0, 255, 0, 255};
    for (int bits : {15, 16})
        EXPECT_EQ(DecodeTga(Join(Join(TgaHeaderBytes(1, 4, 1, 8, 0x20, 1, 0, 4, bits), words), {0, 1, 2, 3})), opaque)
            << bits;
    EXPECT_EQ(DecodeTga(Join(Join(TgaHeaderBytes(1, 4, 1, 8, 0x21, 1, 0, 4, 16), words), {0, 1, 2, 3})),
              (Bytes{255, 255, 255, 0, 0, 0, 8, 0, 255, 0, 0, 0, 0, 255, 0, 255}));
    // A 32-bit map carries alpha.
    EXPECT_EQ(DecodeTga(Join(Join(TgaHeaderBytes(9, 2, 1, 8, 0x20, 1, 0, 1, 32), {1, 2, 3, 4}), {0x81, 0})),
              (Bytes{3, 2, 1, 4, 3, 2, 1, 4}));
}

TEST(VTga, HeaderRulesAndErrors) {
    struct Case {
        const char *name;
        Bytes file;
        int code;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"17 bytes", Bytes(17, 0), 3, "TGA needs ≥ 18-byte header"},
        {"image type 8", TgaHeaderBytes(8, 1, 1, 24), 5, "TGA header parse failed"},
        {"image type 32", TgaHeaderBytes(32, 1, 1, 24), 5, "TGA header parse failed"},
        {"depth 12", TgaHeaderBytes(2, 1, 1, 12), 5, "TGA header parse failed"},
        {"map type 2", TgaHeaderBytes(2, 1, 1, 24, 0, 2), 5, "TGA header parse failed"},
        {"zero width", TgaHeaderBytes(2, 0, 1, 24), 5, "TGA header parse failed"},
        {"mapped without map", TgaHeaderBytes(1, 1, 1, 8), 5, "TGA header parse failed"},
        {"map entry of 8 bits", TgaHeaderBytes(1, 1, 1, 8, 0, 1, 0, 4, 8), 5, "TGA header parse failed"},
        {"map cut short", Join(TgaHeaderBytes(1, 1, 1, 8, 0, 1, 0, 4, 24), Bytes(11, 0)), 3, "TGA truncated before pixel data"},
        {"ID cut short", TgaHeaderBytes(2, 1, 1, 24, 0, 0, 0, 0, 0, 5), 3, "TGA truncated before pixel data"},
    };
    for (const Case &c : cases) {
        VTgaFile tga;
        EXPECT_FALSE(tga.Parse(c.file.data(), static_cast<int>(c.file.size()))) << c.name;
        EXPECT_EQ(tga.ErrorCode(), c.code) << c.name;
        EXPECT_STREQ(tga.ErrorMessage().CStr(), c.message) << c.name;
        EXPECT_TRUE(tga.DecodeRgba().IsNull()) << c.name;
        EXPECT_TRUE(tga.Serialize().IsNull()) << c.name;
    }
    // 65535 x 65535 parses but is refused before anything is allocated (above 2^26 pixels).
    VTgaFile huge;
    const Bytes header = Join(TgaHeaderBytes(2, 65535, 65535, 32), {1, 2, 3, 4});
    ASSERT_TRUE(huge.Parse(header.data(), static_cast<int>(header.size())));
    EXPECT_TRUE(huge.DecodeRgba().IsNull());
}

TEST(VTga, FileClassAndFooter) {
    Bytes file = Join(TgaHeaderBytes(2, 1, 1, 24), {1, 2, 3});
    Bytes footer = {0, 0, 0, 0, 0, 0, 0, 0};
    const char signature[] = "TRUEVISION-XFILE.";
    footer.insert(footer.end(), signature, signature + 18);
    const Bytes withFooter = Join(file, footer);
    EXPECT_TRUE(VTgaHasFooter(withFooter.data(), static_cast<int>(withFooter.size())));
    EXPECT_FALSE(VTgaHasFooter(file.data(), static_cast<int>(file.size())));
    Bytes badFooter = withFooter;
    badFooter.back() = '.';
    EXPECT_FALSE(VTgaHasFooter(badFooter.data(), static_cast<int>(badFooter.size())));

    VTgaFile tga;
    ASSERT_TRUE(tga.Parse(withFooter.data(), static_cast<int>(withFooter.size())));
    VBuffer out = tga.Serialize();
    EXPECT_EQ(Bytes(out.Data(), out.Data() + out.GetSize()), withFooter);
    EXPECT_TRUE(tga.Probe(file.data(), static_cast<int>(file.size())));
    EXPECT_STREQ(tga.Name(), "TGA");
    EXPECT_STREQ(tga.MimeType(), "image/x-tga");
}
