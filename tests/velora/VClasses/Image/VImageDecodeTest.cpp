// The image decode entry on inputs built here byte by byte: format detection with its near-misses, the hint
// table, the length judged on all 64 bits before it is narrowed, the result check's bounds, the GIF first
// frame on its screen, the icon entry choice, the TIFF fallbacks, the WebP ICC step's size rule, and the
// colour-glyph caller's contract over 1,000 generated PNGs.
#include "velora/VClasses/Image/VImageDecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "GifBuilder.h"
#include "IcoBuilder.h"
#include "PngBuilder.h"
#include "TiffBuilder.h"
#include "WebpBuilder.h"
#include "velora/VClasses/Image/VGifFile.h"
#include "velora/VClasses/Image/VJpegFile.h"
#include "velora/VClasses/Image/VPngFile.h"
#include "velora/VClasses/Image/VSvgRender.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text takes a literal whole, NUL bytes inside it included.
template <size_t N>
Bytes Text(const char (&literal)[N]) {
    return Bytes(literal, literal + N - 1);
}

Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ReadImageFixture(const std::string &name) {
    std::ifstream in(std::string(VELORA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Decoded {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    Bytes rgba;
};

Decoded DecodeAny(const Bytes &file, const char *hint = "") {
    Decoded out;
    VBuffer pixels;
    out.ok = VDecodeImage(file.data(), file.size(), VStringA(hint), &out.width, &out.height, &pixels);
    if (out.ok)
        out.rgba.assign(pixels.Data(), pixels.Data() + pixels.GetSize());
    return out;
}

// A 2 x 1 RGBA8 PNG: red, then half-transparent blue.
Bytes TinyPng() {
    using namespace pngtest;
    return Png(Ihdr(2, 1, 8, 6), {Chunk("IDAT", ZlibStored(Rows({{255, 0, 0, 255, 0, 0, 255, 128}})))});
}

// A 2 x 1 true-colour TGA with alpha, rows top to bottom: the same two pixels as TinyPng (stored B, G, R, A).
Bytes TinyTga() {
    Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 0x28};
    return Cat(out, {0, 0, 255, 255, 255, 0, 0, 128});
}

// A 32-bit headerless icon bitmap of one colour (B, G, R as given, alpha 255) with an empty mask.
Bytes SolidDib(int side, uint8_t blue, uint8_t green, uint8_t red) {
    Bytes colour;
    for (int i = 0; i < side * side; ++i)
        colour.insert(colour.end(), {blue, green, red, 255});
    const size_t maskRow = static_cast<size_t>((side + 31) / 32 * 4);
    return icotest::Dib(side, side, 32, {}, colour, Bytes(maskRow * side, 0));
}

void SetIconBitCount(Bytes &file, int entry, uint32_t bits) {
    icotest::Put16(file, 6 + 16 * entry + 6, bits);
}

} // namespace

TEST(VImageDecodeDetect, SignaturesAndTheirNearMisses) {
    using namespace icotest;
    const Bytes pngSignature = pngtest::Signature();
    const Bytes pngIcon = Ico(1, {TinyPng()});
    const Bytes bitmapIcon = Ico(2, {SolidDib(2, 1, 2, 3)});
    auto patched = [](Bytes b, size_t at, uint32_t value, bool wide) {
        wide ? Put32(b, at, value) : Put16(b, at, value);
        return b;
    };
    Bytes svgAt1000(1000, ' '), svgAt1030(1030, ' ');
    svgAt1000 = Cat(svgAt1000, Text("<svg width='2' height='2'/>"));
    svgAt1030 = Cat(svgAt1030, Text("<svg width='2' height='2'/>"));
    const struct {
        const char *name;
        Bytes bytes;
        VImageFormat format;
    } cases[] = {
        {"BM", Text("BM\0\0"), kVImageFormatBmp},
        {"B with another second byte", Text("BN\0\0\0\0\0\0"), kVImageFormatUnknown},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, kVImageFormatJpeg},
        {"JPEG without its third byte", {0xFF, 0xD8, 0x00, 0xE0}, kVImageFormatUnknown},
        {"PNG of 8 bytes", pngSignature, kVImageFormatPng},
        {"PNG of 7 bytes", Bytes(pngSignature.begin(), pngSignature.begin() + 7), kVImageFormatUnknown},
        {"GIF of 6 bytes", Text("GIF89a"), kVImageFormatGif},
        {"GIF of 5 bytes", Text("GIF89"), kVImageFormatUnknown},
        {"qoif alone", Text("qoif"), kVImageFormatQoi},
        {"3 bytes", Text("qoi"), kVImageFormatUnknown},
        {"RIFF WEBP", Text("RIFF\4\0\0\0WEBP"), kVImageFormatWebp},
        {"RIFF WAVE", Text("RIFF\4\0\0\0WAVE"), kVImageFormatUnknown},
        {"RIFF WEBP cut to 11", Text("RIFF\4\0\0\0WEB"), kVImageFormatUnknown},
        {"TIFF little-endian", Text("II*\0"), kVImageFormatTiff},
        {"TIFF big-endian", Text("MM\0*"), kVImageFormatTiff},
        {"TIFF with mixed order", Text("IM*\0"), kVImageFormatUnknown},
        {"PSD", Text("8BPS\0\1\0\0"), kVImageFormatPsd},
        {"PSD of version 3", Text("8BPS\0\3\0\0"), kVImageFormatUnknown},
        {"icon with a PNG entry", pngIcon, kVImageFormatIco},
        {"cursor with a bitmap entry", bitmapIcon, kVImageFormatIco},
        {"icon of 21 bytes", Bytes(pngIcon.begin(), pngIcon.begin() + 21), kVImageFormatUnknown},
        {"first reserved byte set", patched(pngIcon, 0, 1, false), kVImageFormatUnknown},
        {"type 3", patched(pngIcon, 2, 3, false), kVImageFormatUnknown},
        {"no images", patched(pngIcon, 4, 0, false), kVImageFormatUnknown},
        {"directory longer than the data", patched(pngIcon, 4, 4096, false), kVImageFormatUnknown},
        {"image inside the directory", patched(pngIcon, 18, 21, true), kVImageFormatUnknown},
        {"image past the end", patched(pngIcon, 14, uint32_t(pngIcon.size()), true), kVImageFormatUnknown},
        {"PNG entry of 7 bytes", patched(pngIcon, 14, 7, true), kVImageFormatUnknown},
        {"bitmap header size 39", patched(bitmapIcon, 22, 39, true), kVImageFormatUnknown},
        {"bitmap header larger than its image", patched(bitmapIcon, 22, 4096, true), kVImageFormatUnknown},
        {"bitmap entry of 39 bytes", patched(bitmapIcon, 14, 39, true), kVImageFormatUnknown},
        {"<svg at the start", Text("<svg width='1'/>"), kVImageFormatSvg},
        {"<SVG in capitals", Text("<?xml?>\n<SVG WIDTH='1'/>"), kVImageFormatSvg},
        {"<svg at byte 1,000", svgAt1000, kVImageFormatSvg},
        {"<svg at byte 1,030", svgAt1030, kVImageFormatUnknown},
        {"<svg in 14 bytes", Text("<svg width=1/>"), kVImageFormatUnknown},
        {"text", Text("plain text, no picture here"), kVImageFormatUnknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VDetectImageFormat(c.bytes.data(), int32_t(c.bytes.size())), c.format) << c.name;
    EXPECT_EQ(VDetectImageFormat(nullptr, 100), kVImageFormatUnknown);
    EXPECT_EQ(VDetectImageFormat(pngIcon.data(), -1), kVImageFormatUnknown);
}

TEST(VImageDecodeDetect, CameraRawExtensions) {
    for (const char *hint : {".nef", ".cr2", ".dng", ".arw", ".orf", ".rw2", ".NEF", ".Cr2", ".DNG"})
        EXPECT_TRUE(VIsCameraRawExtension(VStringA(hint))) << hint;
    for (const char *hint : {"nef", ".nef ", ".tif", ".dngx", "", ".raw"})
        EXPECT_FALSE(VIsCameraRawExtension(VStringA(hint))) << hint;
    EXPECT_FALSE(VIsCameraRawExtension(VStringA(".nef\0x", 6)));
}

// The hint is read only when no signature matched, as a whole extension with its dot, in any case.
TEST(VImageDecodeRoute, HintsPickTheRoadOfUnrecognisedInput) {
    const Bytes tga = TinyTga();
    const Bytes tgaPixels = {255, 0, 0, 255, 0, 0, 255, 128};
    // An icon whose first entry is empty is not recognised by its bytes; the hint still reaches the icon road.
    const Bytes hiddenIcon = icotest::Ico(1, {Bytes(), SolidDib(2, 30, 20, 10)});
    const Bytes lateSvg = Cat(Bytes(1030, ' '), Text("<svg width='2' height='3'><rect width='1' height='1'/></svg>"));
    Bytes shortPng = pngtest::Signature();
    shortPng.pop_back();
    const struct {
        const char *name;
        const Bytes &bytes;
        const char *hint;
        bool ok;
    } cases[] = {
        {"TGA with .tga", tga, ".tga", true},
        {"TGA with .TGA", tga, ".TGA", true},
        {"TGA with tga", tga, "tga", false},
        {"TGA with .tga and a space", tga, ".tga ", false},
        {"TGA with no hint", tga, "", false},
        {"TGA with png", tga, "png", false},
        {"TGA with .ico", tga, ".ico", false},
        {"TGA with .nef", tga, ".nef", false},
        {"TGA with .avif", tga, ".avif", false},
        {"icon with .ico", hiddenIcon, ".ico", true},
        {"icon with .cur", hiddenIcon, ".CUR", true},
        {"icon with .tga", hiddenIcon, ".tga", false},
        {"SVG past its first KiB with .svg", lateSvg, ".svg", true},
        {"SVG past its first KiB with .SVG", lateSvg, ".SVG", true},
        {"SVG past its first KiB with no hint", lateSvg, "", false},
        {"PNG of 7 bytes with png", shortPng, "png", false},
        {"PNG of 7 bytes with .png", shortPng, ".png", false},
    };
    for (const auto &c : cases) {
        const Decoded d = DecodeAny(c.bytes, c.hint);
        EXPECT_EQ(d.ok, c.ok) << c.name;
        if (d.ok && c.bytes == tga)
            EXPECT_EQ(d.rgba, tgaPixels) << c.name;
        if (d.ok && c.bytes == hiddenIcon)
            EXPECT_EQ(d.width * d.height, 4) << c.name;
    }
    // A recognised signature wins over any hint.
    const Decoded png = DecodeAny(TinyPng(), ".tga");
    EXPECT_TRUE(png.ok);
    EXPECT_EQ(png.rgba, tgaPixels);
}

// The length is judged on all 64 bits: narrowing first would let 4 GiB + |size| bytes decode as |size|.
TEST(VImageDecodeEntry, LengthAndArgumentsAreCheckedBeforeDecoding) {
    const Bytes png = TinyPng();
    int32_t width = 0, height = 0;
    VBuffer pixels;
    bool progressive = true;
    const uint64_t size = png.size();
    EXPECT_TRUE(VDecodeImageEx(png.data(), size, VStringA(), &width, &height, &pixels, &progressive));
    EXPECT_FALSE(progressive);
    for (uint64_t length : {(uint64_t{1} << 32) + size, (uint64_t{1} << 30) + 1, ~uint64_t{0}, uint64_t{3}}) {
        progressive = true;
        EXPECT_FALSE(VDecodeImageEx(png.data(), length, VStringA(), &width, &height, &pixels, &progressive))
            << length;
        EXPECT_FALSE(progressive) << length;
    }
    EXPECT_FALSE(VDecodeImage(nullptr, size, VStringA(), &width, &height, &pixels));
    EXPECT_FALSE(VDecodeImage(png.data(), size, VStringA(), nullptr, &height, &pixels));
    EXPECT_FALSE(VDecodeImage(png.data(), size, VStringA(), &width, nullptr, &pixels));
    EXPECT_FALSE(VDecodeImage(png.data(), size, VStringA(), &width, &height, nullptr));
    for (int32_t format : {-1, 11, 12, 1000})
        EXPECT_FALSE(VDecodeImageAs(format, png.data(), int32_t(size), &width, &height, &pixels, nullptr)) << format;
}

TEST(VImageDecodeEntry, ResultCheckBounds) {
    // 16384 x 16384 is exactly 2^28 pixels and 2^30 bytes; the block is never written, so it costs no memory.
    VBuffer largest(1 << 30, false);
    ASSERT_EQ(largest.GetSize(), 1 << 30);
    EXPECT_TRUE(VCheckDecodedImage(largest, 16384, 16384));
    EXPECT_FALSE(VCheckDecodedImage(largest, 16385, 16384));
    EXPECT_FALSE(VCheckDecodedImage(largest, 16384, 16385));
    EXPECT_FALSE(VCheckDecodedImage(largest, 65536, 65536)); // a 32-bit product would wrap to 0
    const VBuffer small(24);
    const struct {
        int32_t width, height;
        bool ok;
    } cases[] = {{2, 3, true}, {5, 1, true}, {1, 1, true}, {5, 2, false}, {0, 3, false}, {3, 0, false},
                 {-2, -3, false}, {-1, 1, false}};
    for (const auto &c : cases)
        EXPECT_EQ(VCheckDecodedImage(small, c.width, c.height), c.ok) << c.width << "x" << c.height;
    EXPECT_FALSE(VCheckDecodedImage(VBuffer(), 1, 1));
}

TEST(VImageDecodeRoute, GifFirstFrameOnItsScreen) {
    using namespace giftest;
    const Bytes table = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    // Image places a frame at (left, top) with colour 0 transparent.
    auto frameAt = [](int left, int top, int width, int height, const Bytes &indices) {
        Bytes block = Image(width, height, indices);
        icotest::Put16(block, 1, uint32_t(left));
        icotest::Put16(block, 3, uint32_t(top));
        return Cat(Gce(true, 0), block);
    };
    const Bytes full = Cat(Cat(Screen(2, 2, table), frameAt(0, 0, 2, 2, {0, 1, 2, 3})), {0x3B});
    VGifFile gif;
    ASSERT_TRUE(gif.Parse(full.data(), int(full.size())));
    const VBuffer frame = gif.DecodeFrame(0);
    const Decoded whole = DecodeAny(full);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.width, 2);
    EXPECT_EQ(whole.rgba, Bytes(frame.Data(), frame.Data() + frame.GetSize()));

    const Bytes placed = Cat(Cat(Screen(3, 2, table), frameAt(1, 1, 2, 1, {3, 0})), {0x3B});
    const Decoded small = DecodeAny(placed);
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(small.width, 3);
    EXPECT_EQ(small.height, 2);
    Bytes expected(3 * 2 * 4, 0);
    std::memcpy(&expected[(1 * 3 + 1) * 4], "\x28\x29\x2A\xFF", 4); // index 3; index 0 stays transparent black
    EXPECT_EQ(small.rgba, expected);

    // A frame reaching past the right edge keeps the part on the screen.
    const Bytes clipped = Cat(Cat(Screen(3, 1, table), frameAt(2, 0, 2, 1, {1, 2})), {0x3B});
    const Decoded cut = DecodeAny(clipped);
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.rgba, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 20, 21, 22, 255}));
    const Bytes wider = Cat(Cat(Screen(1, 1, table), frameAt(0, 0, 2, 1, {1, 2})), {0x3B});
    EXPECT_FALSE(DecodeAny(wider).ok);
}

// The entry with the most pixels wins, then the deeper one, then the earlier one; a winner that does not
// decode hands over to the next entry in directory order.
TEST(VImageDecodeRoute, IconEntryChoice) {
    using icotest::Ico;
    const Bytes red16 = SolidDib(16, 0, 0, 200), blue32 = SolidDib(32, 200, 0, 0), green32 = SolidDib(32, 0, 200, 0);
    Bytes shallowFirst = Ico(1, {green32, blue32}, {{32, 32}, {32, 32}});
    SetIconBitCount(shallowFirst, 0, 8);
    Bytes deepFirst = Ico(1, {green32, blue32}, {{32, 32}, {32, 32}});
    SetIconBitCount(deepFirst, 1, 8);
    // A PNG entry whose IHDR claims 48 x 48 but whose image data does not inflate.
    const Bytes broken = pngtest::Png(pngtest::Ihdr(48, 48, 8, 6), {pngtest::Chunk("IDAT", {1, 2, 3})});
    const struct {
        const char *name;
        Bytes file;
        int side;
        uint8_t red, green, blue;
    } cases[] = {
        {"16 then 32", Ico(1, {red16, blue32}, {{16, 16}, {32, 32}}), 32, 0, 0, 200},
        {"32 then 16", Ico(1, {blue32, red16}, {{32, 32}, {16, 16}}), 32, 0, 0, 200},
        {"directory sizes lie, headers win", Ico(1, {red16, blue32}, {{64, 64}, {1, 1}}), 32, 0, 0, 200},
        {"8 then 32 bits", shallowFirst, 32, 0, 0, 200},
        {"32 then 8 bits", deepFirst, 32, 0, 200, 0},
        {"equal entries", Ico(1, {green32, blue32}, {{32, 32}, {32, 32}}), 32, 0, 200, 0},
        {"winner fails", Ico(1, {red16, broken, blue32}, {{16, 16}, {48, 48}, {32, 32}}), 16, 200, 0, 0},
    };
    for (const auto &c : cases) {
        const Decoded d = DecodeAny(c.file);
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(d.width, c.side) << c.name;
        EXPECT_EQ(d.height, c.side) << c.name;
        ASSERT_EQ(d.rgba.size(), size_t(c.side) * c.side * 4) << c.name;
        EXPECT_EQ(Bytes(d.rgba.begin(), d.rgba.begin() + 4), Bytes({c.red, c.green, c.blue, 255})) << c.name;
    }
    EXPECT_FALSE(DecodeAny(Ico(1, {broken}, {{48, 48}})).ok);
}

// A camera-raw-like TIFF: IFD0 describes a 4 x 2 colour-filter mosaic (which the TIFF reader cannot decode
// and the camera-raw decoder can) and may carry an embedded JPEG through JPEGInterchangeFormat.
TEST(VImageDecodeRoute, TiffFallsBackToItsPreviewThenToRaw) {
    using tifftest::Field;
    const Bytes jpeg = ReadImageFixture("jpeg/seq-gray.jpg");
    ASSERT_FALSE(jpeg.empty());
    const Bytes brokenJpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
    auto rawFile = [](const Bytes *preview, uint16_t photometric) {
        tifftest::Tiff tiff;
        tiff.strips = {{10, 200, 30, 220, 40, 50, 60, 70}};
        tiff.fields = {{256, 3, {4}}, {257, 3, {2}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {photometric}},
                       {277, 3, {1}}, {278, 3, {2}}};
        if (preview == nullptr)
            return tiff.Build();
        // The preview sits behind the first build; offsets are known once its place is.
        Bytes probe = tiff.Build();
        const uint32_t at = uint32_t(probe.size() + 64);
        tiff.fields.push_back({513, 4, {at}});
        tiff.fields.push_back({514, 4, {uint32_t(preview->size())}});
        Bytes out = tiff.Build();
        out.resize(at, 0);
        return Cat(out, *preview);
    };
    const Decoded jpegAlone = DecodeAny(jpeg);
    ASSERT_TRUE(jpegAlone.ok);

    const Decoded viaPreview = DecodeAny(rawFile(&jpeg, 32803));
    ASSERT_TRUE(viaPreview.ok);
    EXPECT_EQ(viaPreview.width, jpegAlone.width);
    EXPECT_EQ(viaPreview.rgba, jpegAlone.rgba);

    EXPECT_FALSE(DecodeAny(rawFile(&brokenJpeg, 32803)).ok) << "a broken preview must not fall through to raw";

    const Decoded raw = DecodeAny(rawFile(nullptr, 32803));
    ASSERT_TRUE(raw.ok);
    EXPECT_EQ(raw.width, 4);
    EXPECT_EQ(raw.height, 2);

    // A TIFF its own reader decodes is taken as it is, preview or not.
    const Decoded grey = DecodeAny(rawFile(&jpeg, 1));
    ASSERT_TRUE(grey.ok);
    EXPECT_EQ(grey.width, 4);
    EXPECT_EQ(Bytes(grey.rgba.begin(), grey.rgba.begin() + 8), Bytes({10, 10, 10, 255, 200, 200, 200, 255}));
}

// Only a top-level "ICCP" chunk of 128 bytes to 16 MiB that lies inside the file is applied; anything else
// leaves the pixels as decoded and the call succeeds.
TEST(VImageDecodeRoute, WebpIccChunkOutsideItsSizesIsIgnored) {
    using namespace webptest;
    const Bytes image = Chunk("VP8L", SolidLossless(2, 2, 0xFF336699));
    const Bytes expected = {0x33, 0x66, 0x99, 0xFF, 0x33, 0x66, 0x99, 0xFF, 0x33, 0x66, 0x99, 0xFF,
                            0x33, 0x66, 0x99, 0xFF};
    for (size_t profileSize : {size_t{0}, size_t{100}, size_t{127}}) {
        const Bytes file = Riff({Vp8x(0x20, 2, 2), Chunk("ICCP", Bytes(profileSize, 0x55)), image});
        const Decoded d = DecodeAny(file);
        ASSERT_TRUE(d.ok) << profileSize;
        EXPECT_EQ(d.rgba, expected) << profileSize;
    }
}

// Every committed drawing comes back from the entry as the renderer draws it.
TEST(VImageDecodeRoute, SvgDrawingsAreTheRenderersCanvas) {
    int drawings = 0;
    for (const auto &item : std::filesystem::directory_iterator(std::string(VELORA_TEST_DATA_DIR) + "/svg")) {
        if (item.path().extension() != ".svg")
            continue;
        const Bytes file = ReadImageFixture("svg/" + item.path().filename().string());
        int32_t width = 0, height = 0;
        VBuffer canvas;
        ASSERT_TRUE(VRenderSvg(file.data(), int32_t(file.size()), &width, &height, &canvas)) << item.path();
        const Decoded d = DecodeAny(file);
        ASSERT_TRUE(d.ok) << item.path();
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
        EXPECT_EQ(d.rgba, Bytes(canvas.Data(), canvas.Data() + canvas.GetSize())) << item.path();
        ++drawings;
    }
    EXPECT_GE(drawings, 3);
}

// The colour-glyph loader passes "png" and accepts only width x height x 4 bytes: every colour type and depth,
// at sizes from 1 x 1 up, must come back exactly so, and equal to the PNG reader's own pixels.
TEST(VImageDecodeEntry, GlyphPngsGiveExactlyTheirPixels) {
    using namespace pngtest;
    struct Kind {
        int colorType, depth, channels;
    };
    const Kind kinds[] = {{6, 8, 4}, {6, 16, 4}, {2, 8, 3}, {2, 16, 3}, {4, 8, 2}, {0, 1, 1},
                          {0, 4, 1}, {0, 8, 1}, {0, 16, 1}, {3, 2, 1}, {3, 8, 1}};
    std::mt19937 random(44);
    for (int i = 0; i < 1000; ++i) {
        const Kind kind = kinds[i % (sizeof kinds / sizeof kinds[0])];
        const int width = 1 + int(random() % 160), height = 1 + int(random() % 160);
        const size_t rowBytes = (size_t(width) * kind.channels * kind.depth + 7) / 8;
        std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(rowBytes, 0));
        for (Bytes &row : rows) {
            for (uint8_t &byte : row)
                byte = uint8_t(random());
            if (kind.colorType == 3) // palette indices below the palette's 4 entries
                for (uint8_t &byte : row)
                    byte &= kind.depth == 8 ? 3 : 0xFF;
        }
        std::vector<Bytes> chunks;
        if (kind.colorType == 3)
            chunks.push_back(Chunk("PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
        chunks.push_back(Chunk("IDAT", ZlibStored(Rows(rows))));
        const Bytes file = Png(Ihdr(uint32_t(width), uint32_t(height), kind.depth, kind.colorType), chunks);
        const Decoded d = DecodeAny(file, "png");
        ASSERT_TRUE(d.ok) << "glyph " << i;
        ASSERT_EQ(d.width, width);
        ASSERT_EQ(d.height, height);
        ASSERT_EQ(d.rgba.size(), size_t(width) * height * 4) << "glyph " << i;
        VPngFile png;
        ASSERT_TRUE(png.Parse(file.data(), int(file.size())));
        const VBuffer own = png.DecodeRgba();
        ASSERT_EQ(d.rgba, Bytes(own.Data(), own.Data() + own.GetSize())) << "glyph " << i;
    }
}
