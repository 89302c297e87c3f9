// The native text engine on a hand-made font: glyph keys, measuring, the glyph table's growth and probing,
// atlas placement and growth, zero-width code points, the colour-bitmap decode limits (with a stand-in
// decoder), the emoji presentation table and the UI text scale.
#include "velora/VeloraUI/UIWeb/VGlyphCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TinyFont.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VeloraUI/UIWeb/VEmojiPresentation.h"
#include "velora/VeloraUI/UIWeb/VTextMeasurer.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

namespace {

using tinyfont::Bytes;
using tinyfont::Put16;

// A font of three glyphs (at the default 0.25 pixels per unit the square is exactly 25 pixels): 0 a 100-unit
// square (.notdef), 1 the same square ('a', also 'S' scaled up by the tests), 2 an empty glyph (' ');
// advances 500, 600 and 250 units.
struct EngineFont {
    tinyfont::Font font;

    EngineFont() {
        font.Glyphs({tinyfont::SimpleGlyph({{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
                     tinyfont::SimpleGlyph({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), Bytes()});
        Bytes hhea(36, 0);
        tinyfont::Set16(hhea, 34, 3);
        Bytes hmtx;
        for (int advance : {500, 600, 250}) {
            Put16(hmtx, advance);
            Put16(hmtx, 0);
        }
        // Format 4: ' ' -> 2, 'a' -> 1, then the closing segment.
        Bytes cmap;
        Put16(cmap, 4);
        Put16(cmap, 0);
        Put16(cmap, 0);
        Put16(cmap, 6);
        Put16(cmap, 4);
        Put16(cmap, 1);
        Put16(cmap, 2);
        for (int v : {0x20, 0x61, 0xFFFF})
            Put16(cmap, v);
        Put16(cmap, 0);
        for (int v : {0x20, 0x61, 0xFFFF})
            Put16(cmap, v);
        for (int v : {2 - 0x20, 1 - 0x61, 1})
            Put16(cmap, v);
        for (int v : {0, 0, 0})
            Put16(cmap, v);
        tinyfont::Set16(cmap, 2, int(cmap.size()));
        font.view.hheaOffset = font.Add(hhea);
        font.view.hheaLength = uint32_t(hhea.size());
        font.view.hmtxOffset = font.Add(hmtx);
        font.view.hmtxLength = uint32_t(hmtx.size());
        font.view.cmapOffset = font.Add(cmap);
        font.view.cmapLength = uint32_t(cmap.size());
        font.view.cmapFormat = 4;
        font.Finish();
    }
};

// Cache is a glyph cache over the engine font at |scale| pixels per unit, with a |width| x |height| atlas
// and a table of |capacity| slots.
struct Cache {
    EngineFont font;
    VGlyphCache cache = {};

    explicit Cache(float scale = 0.25f, int32_t width = 256, int32_t height = 256, int32_t capacity = 8) {
        cache.font = font.font.view;
        cache.scale = scale;
        cache.pixelSize = 100 * scale;
        cache.uiScale = 1;
        cache.fontData = cache.font.data;
        cache.atlasWidth = width;
        cache.atlasHeight = height;
        cache.coverage = static_cast<uint8_t *>(VCalloc(width * height, 1));
        cache.capacity = capacity;
        cache.table = static_cast<VGlyphEntry *>(VCalloc(capacity, sizeof(VGlyphEntry)));
    }
    ~Cache() { VGlyphCache::Release(&cache); }
    Cache(const Cache &) = delete;
};

TEST(VGlyphCacheTest, KeysCarryThePresentationThatFollows) {
    const struct {
        const char *following;
        int length;
        uint32_t key;
    } cases[] = {{"\xEF\xB8\x8F", 3, 'a' + kVGlyphKeyEmoji},
                 {"\xEF\xB8\x8Fxyz", 6, 'a' + kVGlyphKeyEmoji},
                 {"\xEF\xB8\x8E", 3, 'a' + kVGlyphKeyText},
                 {"\xEF\xB8", 2, 'a'},
                 {"\xEF\xB8\x8D", 3, 'a'},
                 {"b", 1, 'a'},
                 {nullptr, 3, 'a'}};
    for (const auto &c : cases)
        EXPECT_EQ(c.key, VGlyphKeyForText('a', c.following, c.length)) << c.length;
}

std::vector<VMeasuredItem> Measure(VGlyphCache *cache, const char *text, int capacity = 16) {
    std::vector<VMeasuredItem> items(size_t(capacity) + 1);
    VGlyphCache *pointer = cache;
    int count = VGlyphCacheMeasurerInstance()->Measure(&pointer, VStringA(text), items.data(), capacity);
    items.resize(size_t(count));
    return items;
}

TEST(VGlyphCacheTest, MeasureGivesOneItemPerCodePointWithGlyphOrFallbackAdvances) {
    Cache c;
    // "a" then U+FE0F: 'a' under its emoji key (600 units x 0.25), then U+FE0F itself, which no font maps and
    // which draws as nothing. U+200B likewise; 'z' is drawn with glyph 0 (500 units); a space has an
    // advance but no bitmap.
    std::vector<VMeasuredItem> items = Measure(&c.cache, "a\xEF\xB8\x8F\xE2\x80\x8Bz ");
    ASSERT_EQ(5u, items.size());
    const uint32_t codePoints[] = {'a', 0xFE0F, 0x200B, 'z', ' '};
    const float advances[] = {150, 0, 0, 125, 62.5f};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(codePoints[i], items[i].codePoint) << i;
        EXPECT_EQ(codePoints[i], items[i].codePointAgain) << i;
        EXPECT_FLOAT_EQ(advances[i], items[i].advance) << i;
        for (uint8_t b : items[i].reserved)
            EXPECT_EQ(0, b);
    }
    VGlyphInfo info;
    int32_t slot = VGlyphCache::Find(c.cache.table, c.cache.capacity, 'a' + kVGlyphKeyEmoji);
    ASSERT_GE(slot, 0);
    EXPECT_EQ('a' + kVGlyphKeyEmoji, c.cache.table[slot].key);
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, ' ', &info));
    EXPECT_EQ(info.x0, info.x1);
    EXPECT_FLOAT_EQ(0, info.u1);

    // Capacity, missing arguments, and the fallback advance when the cache cannot store a glyph.
    EXPECT_EQ(2u, Measure(&c.cache, "abc", 2).size());
    EXPECT_EQ(0u, Measure(&c.cache, "").size());
    EXPECT_EQ(0u, Measure(&c.cache, "abc", 0).size());
    EXPECT_EQ(0u, Measure(nullptr, "abc").size());
    VMeasuredItem item;
    EXPECT_EQ(0, VGlyphCacheMeasurerInstance()->Measure(nullptr, VStringA("a"), &item, 1));
    EXPECT_TRUE(VGlyphCacheMeasurerInstance()->Prepare(VStringA("a")));
    Cache full;
    VGlyphCache::Release(&full.cache); // no table: nothing can be stored
    full.cache.coverage = static_cast<uint8_t *>(VCalloc(1, 1));
    full.cache.atlasWidth = full.cache.atlasHeight = 1;
    items = Measure(&full.cache, "b\xC3\xA9");
    ASSERT_EQ(2u, items.size());
    EXPECT_FLOAT_EQ(12.5f, items[0].advance); // half the pixel size below U+0080
    EXPECT_FLOAT_EQ(25, items[1].advance);    // the full pixel size above
    EXPECT_STREQ("glyph table full", full.cache.lastError.CStr());
}

TEST(VGlyphCacheTest, TableGrowsBeforeItIsThreeQuartersFullAndKeepsEveryEntry) {
    Cache c;
    VGlyphInfo info;
    for (uint32_t cp = 'A'; cp < 'A' + 5; ++cp)
        ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, cp, &info));
    EXPECT_EQ(8, c.cache.capacity);
    EXPECT_EQ(5, c.cache.entryCount);
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, 'F', &info));
    EXPECT_EQ(16, c.cache.capacity);
    EXPECT_EQ(6, c.cache.entryCount);
    for (uint32_t cp = 'A'; cp <= 'F'; ++cp) {
        int32_t slot = VGlyphCache::Find(c.cache.table, c.cache.capacity, cp);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(cp, c.cache.table[slot].key);
    }
    EXPECT_EQ(6, c.cache.glyphsAdded);
    EXPECT_FALSE(VGlyphCache::GrowTable(&c.cache, 24));    // not a power of two
    EXPECT_FALSE(VGlyphCache::GrowTable(&c.cache, 16384)); // above the largest table
    EXPECT_FALSE(VGlyphCache::GrowTable(&c.cache, 8));     // smaller

    // Probing: the FNV-1a start slot, forward with wrapping, -1 when full.
    VGlyphEntry table[4] = {};
    const uint32_t key = 7;
    const int32_t start = int32_t(((key ^ 2166136261u) * 16777619u) & 3);
    EXPECT_EQ(start, VGlyphCache::Find(table, 4, key));
    for (VGlyphEntry &e : table)
        e.key = 99;
    table[(start + 3) & 3].key = 0;
    EXPECT_EQ((start + 3) & 3, VGlyphCache::Find(table, 4, key));
    table[(start + 3) & 3].key = 98;
    EXPECT_EQ(-1, VGlyphCache::Find(table, 4, key));
    EXPECT_EQ(-1, VGlyphCache::Find(nullptr, 0, key));
}

TEST(VGlyphCacheTest, AtlasPlacementGrowsAndRefusesWhatCanNeverFit) {
    // A 300-pixel glyph (the square at 3 pixels per unit) with the current row full grows 256 x 256 to
    // 512 x 512 and lands at the start of the next row.
    Cache c(3.0f);
    VGlyphInfo small;
    c.cache.scale = 0.1f;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, 'a', &small));
    c.cache.cursorX = 250;
    c.cache.rowHeight = 20;
    c.cache.scale = 3.0f;
    VGlyphInfo big;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, 'b', &big));
    EXPECT_EQ(512, c.cache.atlasWidth);
    EXPECT_EQ(512, c.cache.atlasHeight);
    EXPECT_EQ(0, big.x0);
    EXPECT_EQ(20, big.y0);
    EXPECT_EQ(300, big.x1 - big.x0);
    EXPECT_FLOAT_EQ(300.0f / 512, big.u1);
    EXPECT_EQ(255, c.cache.coverage[(20 + 150) * 512 + 150]);
    // The first glyph kept its pixels and had its texture coordinates recomputed for the new size.
    int32_t slot = VGlyphCache::Find(c.cache.table, c.cache.capacity, 'a');
    EXPECT_FLOAT_EQ(float(small.x1) / 512, c.cache.table[slot].info.u1);
    EXPECT_EQ(255, c.cache.coverage[5 * 512 + 5]);
    EXPECT_EQ(1, c.cache.rebuildCount);
    EXPECT_TRUE(c.cache.dirty);

    // A glyph 2049 pixels wide can never fit: "atlas full", and the atlas is left as it was.
    std::vector<uint8_t> before(c.cache.coverage, c.cache.coverage + 512 * 512);
    c.cache.scale = 20.49f;
    VGlyphInfo huge;
    EXPECT_FALSE(VGlyphCache::GetGlyph(&c.cache, 'c', &huge));
    EXPECT_STREQ("atlas full", c.cache.lastError.CStr());
    EXPECT_EQ(512, c.cache.atlasWidth);
    EXPECT_EQ(512, c.cache.atlasHeight);
    EXPECT_EQ(before, std::vector<uint8_t>(c.cache.coverage, c.cache.coverage + 512 * 512));
    EXPECT_EQ(2, c.cache.entryCount);

    // GrowAtlas refuses to shrink, to stay the same, or to pass the largest side.
    EXPECT_FALSE(VGlyphCache::GrowAtlas(&c.cache, 256, 1024));
    EXPECT_FALSE(VGlyphCache::GrowAtlas(&c.cache, 512, 512));
    EXPECT_FALSE(VGlyphCache::GrowAtlas(&c.cache, 4096, 512));
}

TEST(VGlyphCacheTest, FullAtlasAtItsLargestEmptiesTheCacheAndStartsOver) {
    Cache c(0.1f, kVGlyphAtlasMaxSide, kVGlyphAtlasMaxSide);
    VGlyphInfo info;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, 'A', &info));
    c.cache.cursorY = kVGlyphAtlasMaxSide - 5; // the next row would not fit
    c.cache.cursorX = kVGlyphAtlasMaxSide - 5;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, 'B', &info));
    EXPECT_EQ(0, info.x0);
    EXPECT_EQ(0, info.y0);
    EXPECT_EQ(1, c.cache.entryCount); // 'A' went with the reset
    EXPECT_EQ(1, c.cache.rebuildCount);
    const int32_t slot = VGlyphCache::Find(c.cache.table, c.cache.capacity, 'A');
    ASSERT_GE(slot, 0);
    EXPECT_EQ(0u, c.cache.table[slot].key);
}

TEST(VGlyphCacheTest, UiScaleDividesTheMetricsAndABadOneCountsAsOne) {
    Cache c;
    VGlyphInfo info;
    c.cache.uiScale = 2;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, 'a', &info));
    EXPECT_FLOAT_EQ(75, info.advance);
    EXPECT_FLOAT_EQ(-12.5f, info.offsetY);
    c.cache.uiScale = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, 'b', &info));
    EXPECT_FLOAT_EQ(125, info.advance);
    c.cache.uiScale = 0;
    ASSERT_TRUE(VGlyphCache::GetGlyph(&c.cache, 'c', &info));
    EXPECT_FLOAT_EQ(125, info.advance);
    // No font data, no out record: false without touching the error.
    c.cache.fontData = nullptr;
    EXPECT_FALSE(VGlyphCache::GetGlyph(&c.cache, 'd', &info));
    c.cache.fontData = c.cache.font.data;
    EXPECT_FALSE(VGlyphCache::GetGlyph(&c.cache, 'd', nullptr));
    EXPECT_TRUE(c.cache.lastError.IsEmpty());
}

// A stand-in decoder: the "PNG" bytes are the text "width height"; the image is opaque grey.
bool FakeDecode(const uint8_t *data, uint64_t length, const VStringA &hint, int32_t *width, int32_t *height,
                VBuffer *pixels) {
    EXPECT_STREQ("png", hint.CStr());
    std::string text(reinterpret_cast<const char *>(data), size_t(length));
    int w = 0, h = 0;
    if (std::sscanf(text.c_str(), "%d %d", &w, &h) != 2)
        return false;
    *width = w;
    *height = h;
    const int64_t size = int64_t(w) * h * 4;
    if (size <= 0 || size > (1 << 28))
        return size == 0;
    *pixels = VBuffer(int(size));
    std::memset(pixels->Data(), 128, size_t(size));
    return true;
}

TEST(VGlyphCacheTest, ColourBitmapsAreDecodedWithinTheirLimitsAndScaled) {
    VColorBitmap out = {};
    EXPECT_FALSE(VGlyphCache::DecodeColorBitmap(reinterpret_cast<const uint8_t *>("100 50"), 6, 0.5f, &out))
        << "no decoder installed";
    VSetColorImageDecoder(FakeDecode);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *image;
        float factor;
        int width, height; // 0: refused
    } cases[] = {
        {"100 50", 0.5f, 50, 25}, {"4096 1", 0.25f, 1024, 1}, {"4097 1", 0.25f, 0, 0},
        {"1 4097", 1, 0, 0},      {"0 5", 1, 0, 0},           {"3 3", 0.1f, 1, 1},
        {"1000 10", 2.1f, 0, 0},  {"1024 10", 2, 2048, 20},   {"10 10", 0, 0, 0},
        {"10 10", -1, 0, 0},      {"10 10", nan, 0, 0},       {"10 10", 1e30f, 0, 0},
        {"5 5", 1.5f, 8, 8},      {"junk", 1, 0, 0},
    };
    for (const auto &c : cases) {
        VColorBitmap bitmap = {};
        bool made = VGlyphCache::DecodeColorBitmap(reinterpret_cast<const uint8_t *>(c.image),
                                                   int32_t(std::strlen(c.image)), c.factor, &bitmap);
        EXPECT_EQ(c.width != 0, made) << c.image << " at " << c.factor;
        if (!made)
            continue;
        EXPECT_EQ(c.width, bitmap.width) << c.image;
        EXPECT_EQ(c.height, bitmap.height) << c.image;
        EXPECT_EQ(128, bitmap.pixels[0]);
        EXPECT_EQ(128, bitmap.pixels[3]);
        VFree(bitmap.pixels);
    }
    VSetColorImageDecoder(nullptr);
}

TEST(VGlyphCacheTest, ResampleWeighsColourByAlphaAndKeepsEmptyPixelsZero) {
    // Two source pixels into one: opaque red and transparent green; the colour is red's, alpha the mean.
    const uint8_t source[8] = {255, 0, 0, 255, 0, 255, 0, 0};
    uint8_t target[4] = {1, 1, 1, 1};
    VResampleRgbaBox(source, 2, 1, target, 1, 1);
    EXPECT_EQ(255, target[0]);
    EXPECT_EQ(0, target[1]);
    EXPECT_EQ(128, target[3]);
    const uint8_t clear[8] = {10, 20, 30, 0, 40, 50, 60, 0};
    VResampleRgbaBox(clear, 2, 1, target, 1, 1);
    EXPECT_EQ(0, target[0] | target[1] | target[2] | target[3]);
    // Nearly opaque: 254.75 is above 254.5, so 255.
    const uint8_t nearly[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 254};
    VResampleRgbaBox(nearly, 4, 1, target, 1, 1);
    EXPECT_EQ(255, target[3]);
}

TEST(VGlyphCacheTest, EmojiPresentationTableHasItsRangesInOrder) {
    EXPECT_EQ(0x231Au, kVEmojiPresentationRanges[0][0]);
    EXPECT_EQ(0x231Bu, kVEmojiPresentationRanges[0][1]);
    EXPECT_EQ(0x1FAF0u, kVEmojiPresentationRanges[kVEmojiPresentationRangeCount - 1][0]);
    EXPECT_EQ(0x1FAF8u, kVEmojiPresentationRanges[kVEmojiPresentationRangeCount - 1][1]);
    for (int i = 1; i < kVEmojiPresentationRangeCount; ++i)
        EXPECT_GT(kVEmojiPresentationRanges[i][0], kVEmojiPresentationRanges[i - 1][1] + 1) << i;
    const struct {
        uint32_t codePoint;
        bool emoji;
    } cases[] = {{0x2319, false}, {0x231A, true},  {0x231B, true},  {0x231C, false},  {'a', false},
                 {0x1F600, true}, {0x2764, false}, {0x1FAF8, true}, {0x1FAF9, false}, {0x10FFFF, false}};
    for (const auto &c : cases)
        EXPECT_EQ(c.emoji, VIsEmojiPresentation(c.codePoint)) << std::hex << c.codePoint;
}

TEST(VGlyphCacheTest, TextScaleIsClampedToOneToFour) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in, stored;
    } cases[] = {{0.5f, 1}, {1, 1}, {2.5f, 2.5f}, {4, 4}, {5, 4}, {nan, 1}, {inf, 4}, {-inf, 1}, {-2, 1}};
    for (const auto &c : cases) {
        VSetTextScale(c.in);
        EXPECT_FLOAT_EQ(c.stored, VTextScale()) << c.in;
    }
}

// The host window's DPI set-up hands the engine the screen's scale divided by itself.
TEST(VTextScaleGuiTest, DpiSetUpStoresOne) {
    ASSERT_TRUE(VUIInitToolkit());
    VSetTextScale(3);
    VUIEnableDpiAwareness();
    EXPECT_FLOAT_EQ(1, VTextScale());
}

TEST(VGlyphCacheTest, FontFileListCountsNamesAndIsReleased) {
    VGlyphCache::ReleaseFontFiles();
    EXPECT_TRUE(VGlyphCache::AddFontFile("a.ttf", static_cast<uint8_t *>(VMalloc(16)), 16));
    EXPECT_TRUE(VGlyphCache::AddFontFile("a.ttf", static_cast<uint8_t *>(VMalloc(16)), 16));
    EXPECT_TRUE(VGlyphCache::AddFontFile("b.ttf", static_cast<uint8_t *>(VMalloc(8)), 8));
    EXPECT_FALSE(VGlyphCache::AddFontFile(nullptr, static_cast<uint8_t *>(VMalloc(8)), 8));
    EXPECT_EQ(2, VGlyphCache::FontFileCount());
    VGlyphCache::ReleaseFontFiles();
    EXPECT_EQ(0, VGlyphCache::FontFileCount());
}

} // namespace
