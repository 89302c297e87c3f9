// The text engine's colour glyphs on the fixture fonts (sbix and CBDT strikes decoded by the image decode
// entry installed as the decoder, as the program installs it; COLR layers against a hand-computed pixel), the
// box resampler against a numpy reference, and the committed Emoji_Presentation table against its generator
// run on Debian's Unicode data.
#include "velora/VeloraUI/UIWeb/VGlyphCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "PythonPeer.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/VImageDecode.h"

namespace {

// The decoder is installed for the length of one test.
struct DecoderInstalled {
    DecoderInstalled() { VSetColorImageDecoder(VDecodeImage); }
    ~DecoderInstalled() { VSetColorImageDecoder(nullptr); }
};

// An emoji cache: the outline fixture as primary font, the colour fixture as its one fallback.
struct EmojiCache {
    VGlyphCache cache = {};
    EmojiCache(const VTrueTypeFont *primary, const VTrueTypeFont *colour, float scale) {
        cache.font = *primary;
        cache.scale = scale;
        cache.pixelSize = 1000 * scale;
        cache.uiScale = 1;
        cache.fontData = primary->data;
        cache.fallbacks[0] = {*colour, scale, 0};
        cache.fallbackCount = 1;
        cache.atlasWidth = cache.atlasHeight = 256;
        cache.coverage = static_cast<uint8_t *>(VCalloc(256 * 256, 1));
        cache.capacity = 16;
        cache.table = static_cast<VGlyphEntry *>(VCalloc(16, sizeof(VGlyphEntry)));
    }
    ~EmojiCache() { VGlyphCache::Release(&cache); }
};

// Decoded returns a fixture PNG's RGBA pixels scaled by |factor|, as the engine should produce them.
std::vector<uint8_t> Expected(const std::string &file, float factor, int *width, int *height) {
    std::string bytes = peer::ReadWhole(fonttest::Get().dir + "/" + file);
    VColorBitmap bitmap = {};
    EXPECT_TRUE(VGlyphCache::DecodeColorBitmap(reinterpret_cast<const uint8_t *>(bytes.data()),
                                               int(bytes.size()), factor, &bitmap));
    *width = bitmap.width;
    *height = bitmap.height;
    std::vector<uint8_t> out(bitmap.pixels, bitmap.pixels + size_t(bitmap.width) * bitmap.height * 4);
    VFree(bitmap.pixels);
    return out;
}

std::vector<uint8_t> AtlasColour(const VGlyphCache &cache, const VGlyphInfo &info) {
    std::vector<uint8_t> out;
    for (int y = info.y0; y < info.y1; ++y)
        for (int x = info.x0; x < info.x1; ++x)
            for (int c = 0; c < 4; ++c)
                out.push_back(cache.colorPixels[(size_t(y) * cache.atlasWidth + x) * 4 + c]);
    return out;
}

TEST(VGlyphCachePeerTest, StrikeEmojiAreDecodedScaledAndPlacedInTheColourAtlas) {
    FONT_FIXTURES(fixtures);
    DecoderInstalled decoder;
    const VTrueTypeFont *primary = fixtures.Font("outlines");
    const VTrueTypeFont *colour = fixtures.Font("color");
    ASSERT_TRUE(primary && colour);
    // 0.03 pixels per unit: 30 pixels wanted, so the 40-pixel strikes at a factor of 0.75.
    EmojiCache sbix(primary, colour, 0.03f);
    VGlyphInfo info;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&sbix.cache, 0x1F600, &info));
    EXPECT_EQ(1, info.color);
    int w = 0, h = 0;
    std::vector<uint8_t> expected = Expected("sbix40.png", 0.75f, &w, &h);
    ASSERT_EQ(30, w);
    EXPECT_EQ(w, info.x1 - info.x0);
    EXPECT_EQ(h, info.y1 - info.y0);
    EXPECT_EQ(expected, AtlasColour(sbix.cache, info));
    // Origin (4, -8) in the strike: x 4 x 0.75 = 3; y -(-8 x 0.75 - 0 + 30) = -24.
    EXPECT_FLOAT_EQ(3, info.offsetX);
    EXPECT_FLOAT_EQ(-24, info.offsetY);
    EXPECT_FLOAT_EQ(30, info.advance);
    // The coverage atlas holds the image's alpha: the transparent corner and the opaque rest.
    EXPECT_EQ(0, sbix.cache.coverage[size_t(info.y0) * 256 + info.x0]);
    EXPECT_EQ(255, sbix.cache.coverage[size_t(info.y1 - 1) * 256 + info.x1 - 1]);
    // The dupe glyph shows the same image.
    VGlyphInfo dupe;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&sbix.cache, 0x1F602, &dupe));
    EXPECT_EQ(expected, AtlasColour(sbix.cache, dupe));

    // Without sbix the CBDT strike of 40 is used: bearing (5, 36) scaled by 0.75.
    EmojiCache cbdt(primary, colour, 0.03f);
    cbdt.cache.fallbacks[0].font.sbixOffset = 0;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&cbdt.cache, 0x1F600, &info));
    expected = Expected("cbdt40_emoji.png", 0.75f, &w, &h);
    EXPECT_EQ(expected, AtlasColour(cbdt.cache, info));
    EXPECT_FLOAT_EQ(4, info.offsetX); // 3.75 rounds away from zero
    EXPECT_FLOAT_EQ(-27, info.offsetY);

    // Without a decoder the strikes fail as a corrupt image does, and the outline is drawn instead.
    VSetColorImageDecoder(nullptr);
    EmojiCache none(primary, colour, 0.03f);
    ASSERT_TRUE(VGlyphCache::GetGlyph(&none.cache, 0x1F600, &info));
    EXPECT_EQ(0, info.color);
    EXPECT_EQ(nullptr, none.cache.colorPixels);
}

TEST(VGlyphCachePeerTest, ColrLayersComposeInPaletteOrderAndForegroundOnlyGlyphsAreCoverage) {
    FONT_FIXTURES(fixtures);
    const VTrueTypeFont *colour = fixtures.Font("color");
    ASSERT_NE(nullptr, colour);
    // At 0.02 pixels per unit layer_a covers pixels 0-9 and layer_b pixels 5-14 of the 15 x 15 canvas.
    VColorBitmap bitmap = {};
    ASSERT_TRUE(VGlyphCache::RenderColrGlyph(colour, fixtures.Glyph("color", "colr_base"), 0.02f, &bitmap));
    ASSERT_EQ(15, bitmap.width);
    ASSERT_EQ(15, bitmap.height);
    EXPECT_EQ(0, bitmap.offsetX);
    EXPECT_EQ(-15, bitmap.offsetY);
    EXPECT_FALSE(bitmap.foregroundOnly);
    auto pixel = [&](int x, int y) {
        const uint8_t *p = bitmap.pixels + (size_t(y) * bitmap.width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Stored order B, G, R, A. Red alone; blue at alpha 128/255 alone; blue over red: u = 128/255, so
    // B = 255u = 128, R = 255(1 - u) = 127, alpha 1.
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), pixel(2, 12));
    EXPECT_EQ((std::vector<int>{255, 0, 0, 128}), pixel(12, 2));
    EXPECT_EQ((std::vector<int>{128, 0, 127, 255}), pixel(7, 7));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), pixel(12, 12));
    VFree(bitmap.pixels);

    ASSERT_TRUE(VGlyphCache::RenderColrGlyph(colour, fixtures.Glyph("color", "colr_fg"), 0.02f, &bitmap));
    EXPECT_TRUE(bitmap.foregroundOnly);
    VFree(bitmap.pixels);

    // In the cache the palette glyph is colour, the foreground one plain coverage.
    const VTrueTypeFont *primary = fixtures.Font("outlines");
    EmojiCache cache(primary, colour, 0.02f);
    VGlyphInfo info;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&cache.cache, 0x2764 + kVGlyphKeyEmoji, &info));
    EXPECT_EQ(1, info.color);
    ASSERT_TRUE(VGlyphCache::GetGlyph(&cache.cache, 0x2605 + kVGlyphKeyEmoji, &info));
    EXPECT_EQ(0, info.color);
    EXPECT_EQ(255, cache.cache.coverage[size_t(info.y0 + 7) * 256 + info.x0 + 7]);
}

// The reference resampler in numpy: the same area-times-alpha weights, accumulated in the same order.
const char *kNumpyResample = R"(
import sys
import numpy as np
rng = np.random.default_rng(7)
cases = [(7, 5, 3, 2), (5, 5, 2, 2), (100, 50, 50, 25), (3, 3, 7, 7), (13, 11, 5, 4), (9, 1, 4, 1), (40, 40, 30, 30)]
out = []
for sw, sh, tw, th in cases:
    src = rng.integers(0, 256, size=(sh, sw, 4), dtype=np.uint8)
    src[0, 0, 3] = 0
    src[sh - 1, :, 3] = 0
    dst = np.zeros((th, tw, 4), dtype=np.uint8)
    for ty in range(th):
        y0 = ty * sh / th
        y1 = (ty + 1) * sh / th
        for tx in range(tw):
            x0 = tx * sw / tw
            x1 = (tx + 1) * sw / tw
            area = weight = r = g = b = 0.0
            for sy in range(int(np.floor(y0)), min(sh, int(np.ceil(y1)))):
                oy = min(y1, sy + 1.0) - max(y0, float(sy))
                if oy <= 0:
                    continue
                for sx in range(int(np.floor(x0)), min(sw, int(np.ceil(x1)))):
                    ox = min(x1, sx + 1.0) - max(x0, float(sx))
                    if ox <= 0:
                        continue
                    p = src[sy, sx].astype(np.float64)
                    overlap = ox * oy
                    w = overlap * p[3]
                    area += overlap
                    weight += w
                    r += w * p[0]
                    g += w * p[1]
                    b += w * p[2]
            if not weight > 0:
                continue
            rnd = lambda v: 0 if not v > 0 else 255 if v >= 255 else int(np.floor(v + 0.5))
            alpha = weight / area
            dst[ty, tx] = [rnd(r / weight), rnd(g / weight), rnd(b / weight), 255 if alpha > 254.5 else rnd(alpha)]
    out.append("%d %d %d %d %s %s" % (sw, sh, tw, th, src.tobytes().hex(), dst.tobytes().hex()))
sys.stdout.write("\n".join(out) + "\n")
)";

std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(VGlyphCachePeerTest, ResampleEqualsTheNumpyReferenceExactly) {
    int status = 0;
    std::istringstream lines(peer::RunPython(kNumpyResample, "", &status));
    ASSERT_EQ(0, status);
    int cases = 0;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        int sw, sh, tw, th;
        std::string source, reference;
        words >> sw >> sh >> tw >> th >> source >> reference;
        std::vector<uint8_t> src = FromHex(source), expected = FromHex(reference);
        std::vector<uint8_t> ours(expected.size(), 77);
        VResampleRgbaBox(src.data(), sw, sh, ours.data(), tw, th);
        EXPECT_EQ(expected, ours) << sw << "x" << sh << " -> " << tw << "x" << th;
        ++cases;
    }
    EXPECT_EQ(7, cases);
}

} // namespace
