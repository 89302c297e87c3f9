// The PNG reader on small crafted files: each rule of the chunk walk and the header checks with its code and
// message, the decode steps (joining, the inflation caps, unfiltering, Adam7), the conversions' edge cases,
// and damaged input (every prefix, bit flips) that must fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PngBuilder.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VPngFile.h"

using namespace pngtest;

namespace {

bool ParseBytes(VPngFile &png, const Bytes &bytes) {
    // A copy of exactly the input's size, so a read past its end is caught by the address sanitizer.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    return png.Parse(exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size()));
}

Bytes Rgba8Image(int width, int height) {
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
        Bytes row;
        for (int x = 0; x < width; ++x) {
            row.push_back(static_cast<uint8_t>(x * 17));
            row.push_back(static_cast<uint8_t>(y * 29));
            row.push_back(static_cast<uint8_t>(x ^ y));
            row.push_back(static_cast<uint8_t>(255 - x));
        }
        rows.push_back(row);
    }
    return Rows(rows);
}

// A valid 3x2 grey 8-bit image: the base the header cases vary.
Bytes Grey3x2() {
    return Png(Ihdr(3, 2, 8, 0), {Idat(Rows({{10, 20, 30}, {40, 50, 60}}))});
}

Bytes WithIhdrByte(int index, uint8_t value) {
    Bytes data = {0, 0, 0, 3, 0, 0, 0, 2, 8, 0, 0, 0, 0};
    data[static_cast<size_t>(index)] = value;
    return Png(Chunk("IHDR", data), {Idat(Rows({{1, 2, 3}, {4, 5, 6}}))});
}

Bytes ManyChunks(int total) {
    // IHDR, IDAT, then empty private chunks up to |total| chunks, then IEND (which counts too).
    std::vector<Bytes> chunks = {Idat(Rows({{1, 2, 3}, {4, 5, 6}}))};
    const Bytes filler = Chunk("teXx", {});
    for (int i = 0; i < total - 3; ++i)
        chunks.push_back(filler);
    return Png(Ihdr(3, 2, 8, 0), chunks);
}

struct ParseCase {
    const char *name;
    Bytes bytes;
    int code;
    const char *message;
};

} // namespace

TEST(VPngFile, ParseRefusesWithTheRightCodeAndMessage) {
    Bytes good = Grey3x2();
    Bytes badCrc = good;
    badCrc[8 + 8 + 13] ^= 0x01; // IHDR's CRC
    Bytes hugeLength = Signature();
    PutBe32(hugeLength, 0x80000000u);
    hugeLength.insert(hugeLength.end(), {'I', 'H', 'D', 'R', 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes truncatedData = Signature();
    PutBe32(truncatedData, 100);
    truncatedData.insert(truncatedData.end(), {'I', 'H', 'D', 'R', 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes headerCut = Signature();
    Bytes ihdr = Ihdr(3, 2, 8, 0);
    headerCut.insert(headerCut.end(), ihdr.begin(), ihdr.end());
    headerCut.insert(headerCut.end(), {0, 0, 0});
    Bytes ihdrAlone = Signature();
    ihdrAlone.insert(ihdrAlone.end(), ihdr.begin(), ihdr.end());
    Bytes idatFirst = Signature();
    for (const Bytes &c : {Idat(Rows({{1}})), ihdr, Chunk("IEND", {})})
        idatFirst.insert(idatFirst.end(), c.begin(), c.end());
    Bytes shortIhdr = Png(Chunk("IHDR", Bytes(12, 1)), {Idat({0, 0})});
    Bytes widthTooLarge = WithIhdrByte(0, 0x40); // width 2^30 + 3
    Bytes palette300 = Png(Ihdr(3, 2, 8, 3), {Chunk("PLTE", Bytes(900, 7)), Idat(Rows({{0, 0, 0}, {0, 0, 0}}))});
    Bytes palette17 = Png(Ihdr(3, 2, 4, 3), {Chunk("PLTE", Bytes(51, 7)), Idat(Rows({{0, 0}, {0, 0}}))});
    Bytes paletteEmpty = Png(Ihdr(3, 2, 8, 3), {Chunk("PLTE", {}), Idat(Rows({{0, 0, 0}, {0, 0, 0}}))});
    Bytes rgbAt4Bits = WithIhdrByte(9, 2);
    rgbAt4Bits[16 + 8] = 4;
    rgbAt4Bits = Png(Chunk("IHDR", Bytes(rgbAt4Bits.begin() + 16, rgbAt4Bits.begin() + 29)), {Idat({0})});
    Bytes paletteInGrey = Png(Ihdr(3, 2, 8, 4), {Chunk("PLTE", Bytes(3, 7)), Idat({0})});

    const std::vector<ParseCase> cases = {
        {"wrong signature", Bytes(40, 'x'), 4, "not a PNG (signature mismatch)"},
        {"signature only", Signature(), 3, "PNG too small for sig + IEND"},
        {"19 bytes", Bytes(good.begin(), good.begin() + 19), 3, "PNG too small for sig + IEND"},
        {"chunk header cut", headerCut, 5, "chunk header truncated"},
        {"length top bit", hugeLength, 6, "chunk length > 2^31 (spec violation)"},
        {"data cut", truncatedData, 5, "chunk data truncated"},
        {"bad CRC", badCrc, 5, "chunk CRC32 mismatch"},
        {"IHDR alone", ihdrAlone, 5, "first chunk must be IHDR"},
        {"IDAT first", idatFirst, 5, "first chunk must be IHDR"},
        {"IHDR of 12 bytes", shortIhdr, 5, "IHDR must be 13 bytes"},
        {"width 0", WithIhdrByte(3, 0), 5, "IHDR width/height cannot be 0"},
        {"width above 2^30", widthTooLarge, 6, "width/height > 2^30"},
        {"RGB at 4 bits", rgbAt4Bits, 6, "invalid ColorType × BitDepth combination (PNG spec Table 11.1)"},
        {"colour type 1", WithIhdrByte(9, 1), 6, "invalid ColorType × BitDepth combination (PNG spec Table 11.1)"},
        {"grey at 3 bits", WithIhdrByte(8, 3), 6, "invalid ColorType × BitDepth combination (PNG spec Table 11.1)"},
        {"compression 1", WithIhdrByte(10, 1), 6, "compressionMethod must be 0 (PNG spec)"},
        {"filter method 1", WithIhdrByte(11, 1), 6, "filterMethod must be 0 (PNG spec)"},
        {"interlace 2", WithIhdrByte(12, 2), 6, "interlaceMethod must be 0 or 1"},
        {"no IDAT", Png(Ihdr(3, 2, 8, 0), {Chunk("tEXt", {'a'})}), 5, "no IDAT chunk (PNG spec requires pixel data)"},
        {"PLTE in grey+alpha", paletteInGrey, 6, "PLTE not allowed for grayscale (colorType 0/4)"},
        {"PLTE of 300 entries", palette300, 6, "PLTE size invalid (1..256 RGB triplets)"},
        {"empty PLTE", paletteEmpty, 6, "PLTE size invalid (1..256 RGB triplets)"},
        {"17 entries at 4 bits", palette17, 6, "PLTE has more entries than bitDepth allows"},
        {"65537 chunks", ManyChunks(65537), 6, "too many chunks (> 65536)"},
    };
    for (const ParseCase &c : cases) {
        VPngFile png;
        EXPECT_FALSE(ParseBytes(png, c.bytes)) << c.name;
        EXPECT_EQ(png.ErrorCode(), c.code) << c.name;
        EXPECT_STREQ(png.ErrorMessage().CStr(), c.message) << c.name;
        EXPECT_FALSE(png.IsLoaded()) << c.name;
        EXPECT_EQ(png.ChunkCount(), 0) << c.name;
    }
}

TEST(VPngFile, ChunkStreamEdgesThatParse) {
    // No IEND: the walk ends at the end of the input.
    VPngFile noEnd;
    ASSERT_TRUE(ParseBytes(noEnd, Png(Ihdr(3, 2, 8, 0), {Idat(Rows({{1, 2, 3}, {4, 5, 6}}))}, false)));
    EXPECT_EQ(noEnd.ChunkCount(), 2);

    // Anything after IEND, corrupt or not, is never read.
    Bytes trailing = Grey3x2();
    trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF, 0xFF, 'b', 'a', 'd', '!', 1, 2});
    VPngFile afterEnd;
    ASSERT_TRUE(ParseBytes(afterEnd, trailing));
    EXPECT_EQ(afterEnd.ChunkCount(), 3);
    EXPECT_STREQ(afterEnd.ChunkAt(2).type, "IEND");

    // Exactly 65536 chunks are kept.
    VPngFile many;
    ASSERT_TRUE(ParseBytes(many, ManyChunks(65536)));
    EXPECT_EQ(many.ChunkCount(), 65536);

    // A palette in an RGB image is allowed (a suggested palette).
    VPngFile rgbPalette;
    EXPECT_TRUE(ParseBytes(rgbPalette,
                           Png(Ihdr(1, 1, 8, 2), {Chunk("PLTE", Bytes(6, 1)), Idat(Rows({{9, 8, 7}}))})));
}

TEST(VPngFile, ReparsingStartsOverAndFailureEmptiesTheObject) {
    VPngFile png;
    ASSERT_TRUE(ParseBytes(png, Grey3x2()));
    ASSERT_FALSE(png.DecodeRgba().IsNull());
    EXPECT_FALSE(ParseBytes(png, Bytes(30, 0)));
    EXPECT_FALSE(png.IsLoaded());
    EXPECT_EQ(png.Width(), 0u);
    EXPECT_TRUE(png.Unfiltered().IsNull());
    EXPECT_EQ(png.Pixel(0, 0), 0u);
}

TEST(VPngFile, DecodeFailuresKeepTheChunks) {
    struct Case {
        const char *name;
        Bytes bytes;
        int code;
        const char *message;
    };
    const Bytes rows = Rows({{1, 2, 3}, {4, 5, 6}});
    Bytes oneMore = rows;
    oneMore.push_back(0);
    Bytes oneLess(rows.begin(), rows.end() - 1);
    Bytes filter5 = rows;
    filter5[4] = 5;
    Bytes badAdler = ZlibStored(rows);
    badAdler.back() ^= 1;
    // A 9x9 Adam7 grey image needs 7 passes; give it the first pass only.
    Bytes firstPassOnly = {0, 0, 0, 0};
    Bytes adam7BadFilter(200, 0);
    adam7BadFilter[0] = 7;
    const std::vector<Case> cases = {
        {"inflated one byte too long", Png(Ihdr(3, 2, 8, 0), {Chunk("IDAT", ZlibStored(oneMore))}), 6,
         "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)"},
        {"inflated one byte short", Png(Ihdr(3, 2, 8, 0), {Chunk("IDAT", ZlibStored(oneLess))}), 5,
         "row unfilter failed (length mismatch / bad filter type)"},
        {"filter byte 5", Png(Ihdr(3, 2, 8, 0), {Chunk("IDAT", ZlibStored(filter5))}), 5,
         "row unfilter failed (length mismatch / bad filter type)"},
        {"Adler-32 mismatch", Png(Ihdr(3, 2, 8, 0), {Chunk("IDAT", badAdler)}), 6,
         "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)"},
        {"not zlib", Png(Ihdr(3, 2, 8, 0), {Chunk("IDAT", Bytes(20, 0x55))}), 6,
         "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)"},
        {"only empty IDAT", Png(Ihdr(3, 2, 8, 0), {Chunk("IDAT", {})}), 5, "no IDAT chunks"},
        {"Adam7 short of data", Png(Ihdr(9, 9, 8, 0, 1), {Chunk("IDAT", ZlibStored(firstPassOnly))}), 5,
         "Adam7: IDAT 数据不够这一遍用"},
        {"Adam7 bad filter", Png(Ihdr(9, 9, 8, 0, 1), {Chunk("IDAT", ZlibStored(adam7BadFilter))}), 5,
         "Adam7: 子图 unfilter 失败"},
    };
    for (const Case &c : cases) {
        VPngFile png;
        ASSERT_TRUE(ParseBytes(png, c.bytes)) << c.name;
        VBuffer pixels;
        EXPECT_FALSE(png.DecodeRgba(pixels)) << c.name;
        EXPECT_EQ(png.ErrorCode(), c.code) << c.name;
        EXPECT_STREQ(png.ErrorMessage().CStr(), c.message) << c.name;
        EXPECT_TRUE(png.IsLoaded()) << c.name;
        EXPECT_EQ(png.ChunkCount(), 3) << c.name;
        EXPECT_TRUE(png.Unfiltered().IsNull()) << c.name;
    }

    VPngFile unloaded;
    EXPECT_FALSE(unloaded.Decode());
    EXPECT_EQ(unloaded.ErrorCode(), 1);
    EXPECT_STREQ(unloaded.ErrorMessage().CStr(), "VPngFile not loaded");
    EXPECT_TRUE(unloaded.DecodeRgba().IsNull());
    EXPECT_EQ(unloaded.ErrorCode(), 1);
}

TEST(VPngFile, Adam7InflationIsCappedAtThePassesTotal) {
    // A 1x1 Adam7 grey image needs 2 bytes (filter byte and sample); this IDAT inflates to 10 MiB. The reader
    // stops the inflater at 2 bytes + 64 KiB instead of producing it all.
    const size_t tenMiB = 258 * 40643 + 1;
    VPngFile png;
    ASSERT_TRUE(ParseBytes(png, Png(Ihdr(1, 1, 8, 0, 1), {Chunk("IDAT", ZlibZeros(tenMiB))})));
    EXPECT_FALSE(png.DecodeRgba().GetSize());
    EXPECT_EQ(png.ErrorCode(), 6);
    EXPECT_STREQ(png.ErrorMessage().CStr(),
                 "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)");

    // Trailing bytes within the room are still ignored, as real files need.
    VPngFile trailing;
    ASSERT_TRUE(ParseBytes(trailing, Png(Ihdr(1, 1, 8, 0, 1), {Chunk("IDAT", ZlibZeros(1 + 258 * 200))})));
    VBuffer pixels = trailing.DecodeRgba();
    ASSERT_EQ(pixels.GetSize(), 4);
    EXPECT_EQ(trailing.Pixel(0, 0), 0xFF000000u);
}

TEST(VPngFile, Adam7OneByOneUsesOnlyTheFirstPass) {
    VPngFile png;
    ASSERT_TRUE(ParseBytes(png, Png(Ihdr(1, 1, 8, 2, 1), {Idat({0, 0x12, 0x34, 0x56})})));
    ASSERT_EQ(png.DecodeRgba().GetSize(), 4);
    EXPECT_EQ(png.Pixel(0, 0), 0xFF123456u);
}

TEST(VPngFile, Adam7ScattersSubBytePixels) {
    // A 3x3 1-bit grey image: passes 1 (0,0), 4 (2,0), 5 (0,2),(2,2), 6 (1,0),(1,2), 7 row 1 (0..2,1).
    // Set pixel (1,1) only: it lives in pass 7 (the whole odd row).
    const Bytes data = {
        0, 0x00,       // pass 1: (0,0)
        0, 0x00,       // pass 4: (2,0)
        0, 0x00,       // pass 5: (0,2),(2,2)
        0, 0x00, 0, 0x00, // pass 6: rows 0 and 2, pixel x = 1
        0, 0x40,       // pass 7: row 1, pixels 0..2 = 0,1,0
    };
    VPngFile png;
    ASSERT_TRUE(ParseBytes(png, Png(Ihdr(3, 3, 1, 0, 1), {Idat(data)})));
    ASSERT_EQ(png.DecodeRgba().GetSize(), 36);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(png.Pixel(x, y), x == 1 && y == 1 ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
}

TEST(VPngFile, IdatChunksAreJoinedInOrderAcrossOtherChunks) {
    const Bytes stream = ZlibStored(Rgba8Image(5, 4));
    std::vector<Bytes> chunks;
    for (size_t i = 0; i < stream.size(); i += 7) {
        chunks.push_back(Chunk("IDAT", Bytes(stream.begin() + static_cast<long>(i),
                                              stream.begin() + static_cast<long>(std::min(stream.size(), i + 7)))));
        chunks.push_back(Chunk("tEXt", {'k', 0, 'v'}));
    }
    VPngFile png;
    ASSERT_TRUE(ParseBytes(png, Png(Ihdr(5, 4, 8, 6), chunks)));
    VBuffer pixels = png.DecodeRgba();
    const Bytes rows = Rgba8Image(5, 4);
    ASSERT_EQ(pixels.GetSize(), 80);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(pixels.Data() + y * 20, rows.data() + y * 21 + 1, 20), 0) << y;
    // RGBA at 8 bits shares the unfiltered image.
    EXPECT_EQ(pixels.Data(), png.Unfiltered().Data());
}

TEST(VPngFile, TransparencyAndPaletteRules) {
    // 16-bit grey with key 0x1234: only that exact sample is transparent, not 0x12FF with the same high byte.
    VPngFile grey16;
    ASSERT_TRUE(ParseBytes(grey16, Png(Ihdr(3, 1, 16, 0), {Chunk("tRNS", {0x12, 0x34}),
                                                           Idat(Rows({{0x12, 0x34, 0x12, 0xFF, 0xAB, 0xCD}}))})));
    ASSERT_EQ(grey16.DecodeRgba().GetSize(), 12);
    EXPECT_EQ(grey16.Pixel(0, 0), 0x00121212u);
    EXPECT_EQ(grey16.Pixel(1, 0), 0xFF121212u);
    EXPECT_EQ(grey16.Pixel(2, 0), 0xFFABABABu);

    // RGB key: all three samples must match.
    VPngFile rgb;
    ASSERT_TRUE(ParseBytes(rgb, Png(Ihdr(2, 1, 8, 2), {Chunk("tRNS", {0, 1, 0, 2, 0, 3}),
                                                        Idat(Rows({{1, 2, 3, 1, 2, 4}}))})));
    VBuffer rgbPixels = rgb.DecodeRgba();
    ASSERT_EQ(rgbPixels.GetSize(), 8);
    EXPECT_EQ(Bytes(rgbPixels.Data(), rgbPixels.Data() + 8), (Bytes{1, 2, 3, 0, 1, 2, 4, 255}));

    // Palette: an alpha table shorter than the palette leaves 255; an index beyond the palette is 0,0,0,0.
    VPngFile palette;
    ASSERT_TRUE(ParseBytes(palette, Png(Ihdr(4, 1, 8, 3), {Chunk("PLTE", {10, 11, 12, 20, 21, 22, 30, 31, 32}),
                                                            Chunk("tRNS", {0x80}), Idat(Rows({{0, 1, 2, 3}}))})));
    VBuffer palettePixels = palette.DecodeRgba();
    ASSERT_EQ(palettePixels.GetSize(), 16);
    EXPECT_EQ(Bytes(palettePixels.Data(), palettePixels.Data() + 16),
              (Bytes{10, 11, 12, 0x80, 20, 21, 22, 255, 30, 31, 32, 255, 0, 0, 0, 0}));

    // tRNS in grey+alpha is ignored; an empty tRNS is skipped in favour of the next one.
    VPngFile ignored;
    ASSERT_TRUE(ParseBytes(ignored, Png(Ihdr(1, 1, 8, 4), {Chunk("tRNS", {0, 5}), Idat(Rows({{5, 9}}))})));
    ASSERT_EQ(ignored.DecodeRgba().GetSize(), 4);
    EXPECT_EQ(ignored.Pixel(0, 0), 0x09050505u);
    VPngFile second;
    ASSERT_TRUE(ParseBytes(second, Png(Ihdr(1, 1, 8, 0), {Chunk("tRNS", {}), Chunk("tRNS", {0, 7}),
                                                           Idat(Rows({{7}}))})));
    ASSERT_EQ(second.DecodeRgba().GetSize(), 4);
    EXPECT_EQ(second.Pixel(0, 0), 0x00070707u);
}

TEST(VPngFile, SizeLimitsOfDecodeRgba) {
    // 8193 x 8193 parses; DecodeRgba refuses it (over 2^26 pixels) before inflating anything, without an error.
    VPngFile big;
    ASSERT_TRUE(ParseBytes(big, Png(Ihdr(8193, 8193, 8, 0), {Chunk("IDAT", ZlibZeros(1 + 258 * 10))})));
    EXPECT_FALSE(big.DecodeRgba().GetSize());
    EXPECT_EQ(big.ErrorCode(), 0);
    EXPECT_TRUE(big.Unfiltered().IsNull());

    // 2^30 x 1 RGBA at 16 bits: the unfiltered image would be 8 GiB; refused before inflating.
    VPngFile wide;
    ASSERT_TRUE(ParseBytes(wide, Png(Ihdr(1u << 30, 1, 16, 6), {Chunk("IDAT", ZlibZeros(1 + 258 * 10))})));
    EXPECT_FALSE(wide.Decode());
    EXPECT_EQ(wide.ErrorCode(), 6);
    EXPECT_STREQ(wide.ErrorMessage().CStr(), "unsupported color type / bit depth");

    // The testing seam lowers the pixel bound.
    VPngFile small;
    ASSERT_TRUE(ParseBytes(small, Png(Ihdr(3, 2, 8, 0), {Idat(Rows({{1, 2, 3}, {4, 5, 6}}))})));
    VImageSetPixelLimitForTesting(5);
    EXPECT_FALSE(small.DecodeRgba().GetSize());
    VImageSetPixelLimitForTesting(0);
    EXPECT_EQ(small.DecodeRgba().GetSize(), 24);
}

TEST(VPngFile, SerializeInfoAndLookups) {
    Bytes file = Png(Ihdr(3, 2, 8, 0), {Chunk("tEXt", {'a', 0, 'b'}), Idat(Rows({{1, 2, 3}, {4, 5, 6}}))});
    Bytes withTrailer = file;
    withTrailer.insert(withTrailer.end(), {1, 2, 3});
    VPngFile png;
    ASSERT_TRUE(ParseBytes(png, withTrailer));
    VBuffer out = png.Serialize();
    EXPECT_EQ(Bytes(out.Data(), out.Data() + out.GetSize()), file);

    ASSERT_NE(png.FindChunk("tEXt"), nullptr);
    EXPECT_EQ(png.FindChunk("tEXt")->data.GetSize(), 3);
    EXPECT_EQ(png.FindChunk("gAMA"), nullptr);
    EXPECT_EQ(png.FindChunk("tEX"), nullptr);
    EXPECT_STREQ(png.Name(), "PNG");
    EXPECT_STREQ(png.MimeType(), "image/png");
    EXPECT_TRUE(png.Probe(file.data(), 45));
    EXPECT_FALSE(png.Probe(file.data(), 44));
    EXPECT_TRUE(VPngHasSignature(file.data(), 8));
    EXPECT_FALSE(VPngHasSignature(file.data(), 7));

    VVariantMap *info = png.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Get(1).number, 3);
    EXPECT_EQ(info->Get(2).number, 2);
    EXPECT_EQ(info->Get(3).number, 8);
    EXPECT_EQ(info->Get(4).number, 0);
    EXPECT_EQ(info->Get(8).number, 4);
    EXPECT_EQ(info->Get(9).tag, kVVariantBuffer);
    EXPECT_STREQ(info->Get(201).AsString().CStr(), "tEXt");
    EXPECT_STREQ(info->Get(203).AsString().CStr(), "IEND");
    EXPECT_EQ(info->Get(103).tag, kVVariantBuffer); // IEND's empty data
    info->Release();

    VPngFile empty;
    EXPECT_TRUE(empty.Serialize().IsNull());
}

TEST(VPngFile, DamagedInputFailsCleanly) {
    // Several IDAT chunks, a palette image and an Adam7 image; every prefix and every single-bit flip in the
    // first bytes must give a clean result (a read outside the input is caught under the sanitizer build).
    std::vector<Bytes> files;
    const Bytes stream = ZlibStored(Rgba8Image(6, 5));
    files.push_back(Png(Ihdr(6, 5, 8, 6), {Chunk("IDAT", Bytes(stream.begin(), stream.begin() + 40)),
                                           Chunk("IDAT", Bytes(stream.begin() + 40, stream.end()))}));
    files.push_back(Png(Ihdr(4, 1, 2, 3), {Chunk("PLTE", Bytes(12, 3)), Chunk("tRNS", {1, 2}), Idat({0, 0x1B})}));
    files.push_back(Png(Ihdr(3, 3, 1, 0, 1), {Idat({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40})}));
    for (const Bytes &file : files) {
        for (size_t n = 0; n <= file.size(); ++n) {
            VPngFile png;
            if (ParseBytes(png, Bytes(file.begin(), file.begin() + static_cast<long>(n))))
                png.DecodeRgba();
            else
                EXPECT_NE(png.ErrorCode(), 0) << n;
        }
        for (size_t bit = 0; bit < file.size() * 8; ++bit) {
            Bytes flipped = file;
            flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            VPngFile png;
            if (ParseBytes(png, flipped)) {
                VBuffer pixels = png.DecodeRgba();
                EXPECT_TRUE(pixels.IsNull() || pixels.GetSize() == int(png.Width() * png.Height() * 4));
            }
        }
    }
}
