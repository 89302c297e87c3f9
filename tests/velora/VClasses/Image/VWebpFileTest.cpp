// The WebP container and codec class on files built here byte by byte: RIFF headers and chunk walks (RIFX
// sizes, the two bytes of slack, odd chunks without their pad), the header and Parse error table, still and
// animated decoding with the blending rule, Info and Serialize; and the alpha-plane decoder's known answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WebpBuilder.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VRiff.h"
#include "velora/VClasses/Image/VWebpAlpha.h"
#include "velora/VClasses/Image/VWebpFile.h"

namespace {

using namespace webptest;

struct WebpDecoded {
    bool parsed = false;
    bool decoded = false;
    int32_t error = 0;
    std::string message;
    Bytes rgba;
    int width = 0, height = 0;
};

WebpDecoded DecodeWebp(const Bytes &file) {
    WebpDecoded d;
    VWebpFile webp;
    d.parsed = webp.Parse(file.data(), static_cast<int>(file.size()));
    d.error = webp.ErrorCode();
    d.message = webp.ErrorMessage().CStr();
    VBuffer pixels;
    if (d.parsed && webp.DecodeRgba(&pixels, &d.width, &d.height)) {
        d.decoded = true;
        d.rgba.assign(pixels.Data(), pixels.Data() + pixels.GetSize());
    }
    return d;
}

Bytes Repeat(const uint8_t (&pixel)[4], int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), pixel, pixel + 4);
    return out;
}

} // namespace

TEST(VRiff, HeaderSizeMayRunTwoBytesPastTheData) {
    const Bytes chunk = Chunk("VP8L", SolidLossless(1, 1, 0xFF000000));
    struct Case {
        int sizeDelta;
        bool bigEndian;
        bool reads;
    } cases[] = {{0, false, true}, {2, false, true}, {3, false, false}, {-6, false, true},
                 {0, true, true},  {2, true, true},  {3, true, false}};
    for (const Case &c : cases) {
        const Bytes file = Riff({chunk}, c.sizeDelta, c.bigEndian);
        VRiffHeader header;
        EXPECT_EQ(VRiffReadHeader(file.data(), static_cast<int>(file.size()), &header), c.reads)
            << "delta " << c.sizeDelta << (c.bigEndian ? " RIFX" : " RIFF");
        if (c.reads) {
            EXPECT_EQ(header.bigEndian, c.bigEndian);
            EXPECT_EQ(header.total, static_cast<int>(file.size()) + c.sizeDelta);
            EXPECT_EQ(std::memcmp(header.formType, "WEBP", 4), 0);
        }
    }
    EXPECT_FALSE(VRiffIsRiff(reinterpret_cast<const uint8_t *>("RIFFxxxxWEB"), 11));
    EXPECT_FALSE(VRiffIsRiff(reinterpret_cast<const uint8_t *>("RIFZxxxxWEBP"), 12));
    EXPECT_TRUE(VRiffIsRiff(reinterpret_cast<const uint8_t *>("RIFXxxxxWEBP"), 12));
}

TEST(VRiff, ChunkWalkSkipsPadOnlyWhenPresent) {
    const Bytes odd = {1, 2, 3};
    // An odd chunk in the middle skips its pad byte; one ending the data has none and is still read.
    const Bytes file = Riff({Chunk("ICCP", odd), Chunk("EXIF", odd, false)});
    const int length = static_cast<int>(file.size());
    VRiffChunk chunk;
    ASSERT_TRUE(VRiffReadChunkAt(file.data(), length, 12, &chunk));
    EXPECT_EQ(chunk.size, 3u);
    EXPECT_EQ(chunk.dataOffset, 20);
    EXPECT_EQ(chunk.nextOffset, 24);
    ASSERT_TRUE(VRiffReadChunkAt(file.data(), length, 24, &chunk));
    EXPECT_EQ(chunk.nextOffset, length);
    ASSERT_TRUE(VRiffFindChunk(file.data(), length, "EXIF", &chunk));
    EXPECT_EQ(chunk.dataOffset, 32);
    // Refusals: a payload past the data, offsets outside it, NUL in a tag; the record is zeroed.
    EXPECT_FALSE(VRiffReadChunkAt(file.data(), length - 1, 24, &chunk));
    EXPECT_EQ(chunk.size, 0u);
    EXPECT_FALSE(VRiffReadChunkAt(file.data(), length, -1, nullptr));
    EXPECT_FALSE(VRiffReadChunkAt(file.data(), length, length - 7, nullptr));
    EXPECT_FALSE(VRiffFindChunk(file.data(), length, "EX\0F", &chunk));
    EXPECT_FALSE(VRiffFindChunk(file.data(), length, "ALPH", &chunk));
    // Big-endian sizes in RIFX.
    const Bytes rifx = Riff({Chunk("ICCP", odd, true, true), Chunk("XMP ", odd, true, true)}, 0, true);
    ASSERT_TRUE(VRiffFindChunk(rifx.data(), static_cast<int>(rifx.size()), "XMP ", &chunk));
    EXPECT_EQ(chunk.size, 3u);
    EXPECT_EQ(chunk.dataOffset, 32);
}

TEST(VWebpFile, ParseReportsTheErrorTable) {
    const Bytes lossless = Chunk("VP8L", SolidLossless(2, 2, 0xFF102030));
    Bytes badVersion = SolidLossless(2, 2, 0);
    badVersion[4] |= 0x20;
    Bytes notWebp = Riff({lossless});
    std::memcpy(notWebp.data() + 8, "WAVE", 4);
    struct Case {
        const char *name;
        Bytes file;
        int32_t error;
        const char *message;
    } cases[] = {
        {"short", Bytes(11, 0), 4, "not WebP (invalid buffer size or NULL)"},
        {"not RIFF", Bytes(16, 'x'), 4, "not WebP (RIFF + WEBP magic mismatch)"},
        {"form WAVE", notWebp, 4, "not WebP (RIFF + WEBP magic mismatch)"},
        {"header only", Riff({}), 5, "WebP sub-chunk header parse failed"},
        {"size three past", Riff({lossless}, 3), 5, "WebP sub-chunk header parse failed"},
        {"VP8X of 9 bytes", Riff({Vp8x(0, 2, 2, 9), lossless}), 5, "WebP sub-chunk header parse failed"},
        {"inter frame", Riff({Vp8Header(4, 4, 0x11)}), 5, "WebP sub-chunk header parse failed"},
        {"zero width", Riff({Vp8Header(0, 4)}), 5, "WebP sub-chunk header parse failed"},
        {"VP8L version", Riff({Chunk("VP8L", badVersion)}), 5, "WebP sub-chunk header parse failed"},
    };
    for (const Case &c : cases) {
        const WebpDecoded d = DecodeWebp(c.file);
        EXPECT_FALSE(d.parsed) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_EQ(d.message, c.message) << c.name;
    }
    VWebpFile webp;
    EXPECT_FALSE(webp.Parse(nullptr, 20));
    EXPECT_EQ(webp.ErrorCode(), 4);
    EXPECT_FALSE(webp.IsLoaded());
}

TEST(VWebpFile, StillImagesDecodeFromTheirImageChunk) {
    const uint8_t pixel[4] = {0x10, 0x20, 0x30, 0x40};
    const Bytes image = SolidLossless(3, 2, 0x40102030);
    struct Case {
        const char *name;
        Bytes file;
        uint8_t kind;
    } cases[] = {
        {"plain", Riff({Chunk("VP8L", image)}), 2},
        {"size two past the data", Riff({Chunk("VP8L", image)}, 2), 2},
        {"trailing bytes", [&] {
             Bytes f = Riff({Chunk("VP8L", image)});
             f.insert(f.end(), {0, 0, 0, 0});
             return f;
         }(), 2},
        {"RIFX", Riff({Chunk("VP8L", image, true, true)}, 0, true), 2},
        {"odd chunk last without pad", Riff({Chunk("VP8L", image, false)}), 2},
        {"VP8 and VP8L: kind 1, the VP8L picture", Riff({Vp8Header(3, 2), Chunk("VP8L", image)}), 1},
        {"VP8X still", Riff({Vp8x(0x10, 3, 2), Chunk("VP8L", image)}), 3},
    };
    for (const Case &c : cases) {
        const WebpDecoded d = DecodeWebp(c.file);
        ASSERT_TRUE(d.parsed) << c.name << ": " << d.message;
        ASSERT_TRUE(d.decoded) << c.name;
        EXPECT_EQ(d.width, 3) << c.name;
        EXPECT_EQ(d.height, 2) << c.name;
        EXPECT_EQ(d.rgba, Repeat(pixel, 6)) << c.name;
        VWebpFile webp;
        webp.Parse(c.file.data(), static_cast<int>(c.file.size()));
        EXPECT_EQ(webp.Header().kind, c.kind) << c.name;
    }
}

TEST(VWebpFile, FirstAnimationFrameIsComposedOntoTheCanvas) {
    const uint8_t half[4] = {200, 100, 50, 128}, opaque[4] = {1, 2, 3, 255};
    const Bytes halfImage = SolidLossless(2, 2, 0x80C86432), opaqueImage = SolidLossless(4, 3, 0xFF010203);
    const uint8_t red[4] = {255, 0, 0, 255};
    struct Case {
        const char *name;
        Bytes file;
        bool decodes;
        int width, height;
        Bytes rgba;
    } cases[] = {
        // Blending onto transparent black keeps the colour and alpha.
        {"blend on transparent", Riff({Vp8x(0x12, 2, 2), Anim(0), Anmf(0, 0, 2, 2, true, halfImage)}), true, 2, 2,
         Repeat(half, 4)},
        // A whole-canvas frame without blending is returned unchanged; the background plays no part.
        {"whole canvas, no blend", Riff({Vp8x(0x02, 4, 3), Anim(0xFFFF0000), Anmf(0, 0, 4, 3, false, opaqueImage)}),
         true, 4, 3, Repeat(opaque, 12)},
        {"placed, background around", Riff({Vp8x(0x02, 4, 2), Anim(0xFFFF0000), Anmf(2, 0, 2, 2, false, halfImage)}),
         true, 4, 2, [&] {
             Bytes r;
             for (int i = 0; i < 8; ++i) {
                 const uint8_t *p = (i % 4) >= 2 ? half : red;
                 r.insert(r.end(), p, p + 4);
             }
             return r;
         }()},
        {"no ANIM", Riff({Vp8x(0x02, 2, 2), Anmf(0, 0, 2, 2, true, halfImage)}), false, 0, 0, {}},
        {"frame past the canvas", Riff({Vp8x(0x02, 3, 2), Anim(0), Anmf(2, 0, 2, 2, true, halfImage)}), false, 0,
         0, {}},
        // A still file without a top-level image chunk falls back to its frames.
        {"still flag, frames only", Riff({Vp8x(0x00, 2, 2), Anim(0), Anmf(0, 0, 2, 2, false, halfImage)}), true, 2,
         2, Repeat(half, 4)},
    };
    for (const Case &c : cases) {
        const WebpDecoded d = DecodeWebp(c.file);
        ASSERT_TRUE(d.parsed) << c.name << ": " << d.message;
        EXPECT_EQ(d.decoded, c.decodes) << c.name;
        if (!c.decodes)
            continue;
        EXPECT_EQ(d.width, c.width) << c.name;
        EXPECT_EQ(d.height, c.height) << c.name;
        EXPECT_EQ(d.rgba, c.rgba) << c.name;
    }
}

TEST(VWebpFile, ReadsAnimationRecords) {
    const Bytes image = SolidLossless(2, 2, 0xFF000000);
    const Bytes file = Riff({Vp8x(0x02, 40, 30), Anim(0x11223344), Anmf(4, 6, 2, 2, false, image),
                             Anmf(0, 0, 2, 2, true, image), Chunk("ANMF", Bytes(15, 0))});
    VWebpAnimation animation;
    VWebpFrame frames[4];
    ASSERT_TRUE(VWebpReadAnimation(file.data(), static_cast<int>(file.size()), &animation, frames, 1));
    EXPECT_EQ(animation.canvasWidth, 40);
    EXPECT_EQ(animation.canvasHeight, 30);
    EXPECT_EQ(animation.background, 0x11223344u);
    EXPECT_EQ(animation.frameCount, 2); // the 15-byte ANMF does not count
    EXPECT_EQ(frames[0].x, 4);
    EXPECT_EQ(frames[0].y, 6);
    EXPECT_FALSE(frames[0].blend);
    EXPECT_EQ(frames[0].imageKind, 2);
    EXPECT_EQ(frames[0].imageSize, static_cast<int>(image.size()));
    EXPECT_EQ(std::memcmp(file.data() + frames[0].imageOffset, image.data(), image.size()), 0);
}

TEST(VWebpFile, InfoSerializeAndReset) {
    const Bytes file = Riff({Chunk("VP8L", SolidLossless(5, 7, 0, true))});
    VWebpFile webp;
    EXPECT_TRUE(webp.Serialize().IsNull());
    ASSERT_TRUE(webp.Parse(file.data(), static_cast<int>(file.size())));
    EXPECT_STREQ(webp.Name(), "WebP");
    EXPECT_STREQ(webp.MimeType(), "image/webp");
    VVariantMap *info = webp.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Get(1).number, 5);
    EXPECT_EQ(info->Get(2).number, 7);
    EXPECT_EQ(info->Get(3).number, 2);
    EXPECT_EQ(info->Get(4).number, 1);
    for (uint32_t key = 5; key <= 8; ++key)
        EXPECT_EQ(info->Get(key).number, 0) << key;
    info->Release();
    // Serialize hands back the parsed bytes, and the object parses them again.
    VBuffer saved = webp.Serialize();
    ASSERT_EQ(saved.GetSize(), static_cast<int>(file.size()));
    EXPECT_EQ(std::memcmp(saved.Data(), file.data(), file.size()), 0);
    ASSERT_TRUE(webp.Parse(saved.Data(), saved.GetSize()));
    webp.Reset();
    EXPECT_FALSE(webp.IsLoaded());
    EXPECT_TRUE(webp.Serialize().IsNull());
    VBuffer pixels;
    int width = 0, height = 0;
    EXPECT_FALSE(webp.DecodeRgba(&pixels, &width, &height));
}

TEST(VWebpBlend, FollowsTheCompositingRule) {
    struct Case {
        uint8_t source[4], canvas[4], expected[4];
    } cases[] = {
        {{200, 100, 50, 128}, {0, 0, 0, 0}, {200, 100, 50, 128}},
        {{1, 2, 3, 255}, {9, 9, 9, 9}, {1, 2, 3, 255}},
        {{1, 2, 3, 0}, {9, 8, 7, 6}, {9, 8, 7, 6}},
        // v = 255 x 155 = 39525, w = 100 x 255 + v = 65025: (200 x 100 x 255 + 0 + 32512) / 65025 = 78.9...
        {{200, 0, 100, 100}, {0, 255, 100, 255}, {78, 155, 100, 255}},
    };
    for (const Case &c : cases) {
        uint8_t canvas[4];
        std::memcpy(canvas, c.canvas, 4);
        VWebpBlendPixel(c.source, canvas);
        EXPECT_EQ(Bytes(canvas, canvas + 4), Bytes(c.expected, c.expected + 4));
    }
}

TEST(VWebpAlpha, FiltersAndRawPlanes) {
    const Bytes plane = {10, 1, 1, 5, 1, 1};
    struct Case {
        uint8_t header;
        Bytes expected;
    } cases[] = {
        {0x00, {10, 1, 1, 5, 1, 1}},
        {0x04, {10, 11, 12, 15, 16, 17}}, // horizontal
        {0x08, {10, 11, 12, 15, 12, 13}}, // vertical
        {0x0C, {10, 11, 12, 15, 17, 19}}, // gradient
        {0xF4, {10, 11, 12, 15, 16, 17}}, // pre-processing and reserved bits change nothing
    };
    for (const Case &c : cases) {
        Bytes payload = {c.header};
        payload.insert(payload.end(), plane.begin(), plane.end());
        Bytes rgba(24, 7);
        ASSERT_TRUE(VWebpDecodeAlpha(payload.data(), static_cast<int>(payload.size()), 3, 2, rgba.data()));
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(rgba[4 * i + 3], c.expected[i]) << "header " << int(c.header) << " pixel " << i;
            EXPECT_EQ(rgba[4 * i], 7);
        }
    }
    // Sums wrap: 200 onto a predicted 100 gives 44.
    const Bytes wrap = {0x04, 100, 200};
    Bytes rgba(8, 0);
    ASSERT_TRUE(VWebpDecodeAlpha(wrap.data(), 3, 2, 1, rgba.data()));
    EXPECT_EQ(rgba[7], 44);
    // Refusals leave the picture untouched.
    Bytes untouched(24, 7);
    const Bytes shortRaw = {0x00, 1, 2, 3, 4, 5};
    EXPECT_FALSE(VWebpDecodeAlpha(shortRaw.data(), 6, 3, 2, untouched.data()));
    const Bytes compression2 = {0x02, 1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(VWebpDecodeAlpha(compression2.data(), 7, 3, 2, untouched.data()));
    EXPECT_FALSE(VWebpDecodeAlpha(plane.data(), 6, 0, 2, untouched.data()));
    EXPECT_FALSE(VWebpDecodeAlpha(plane.data(), 6, 3, 2, nullptr));
    EXPECT_EQ(untouched, Bytes(24, 7));
}

TEST(VWebpAlpha, CompressedPlanesWithAndWithoutALosslessHeader) {
    // The alpha is the green channel of a lossless image stream of the picture's size.
    BitWriter bare;
    PutSolidStream(&bare, 0x00005A00, true);
    const Bytes headed = SolidLossless(3, 2, 0x00005A00);
    const Bytes wrongSize = SolidLossless(3, 3, 0x00005A00);
    struct Case {
        const char *name;
        Bytes stream;
        bool decodes;
    } cases[] = {{"bare stream", bare.bytes, true},
                 {"full header of the same size", headed, true},
                 {"full header of another size", wrongSize, false},
                 {"empty stream", {}, false}};
    for (const Case &c : cases) {
        Bytes payload = {0x01};
        payload.insert(payload.end(), c.stream.begin(), c.stream.end());
        Bytes rgba(24, 9);
        EXPECT_EQ(VWebpDecodeAlpha(payload.data(), static_cast<int>(payload.size()), 3, 2, rgba.data()), c.decodes)
            << c.name;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(rgba[4 * i + 3], c.decodes ? 0x5A : 9) << c.name;
    }
}
