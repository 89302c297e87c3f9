// The font reader on hand-made tables: cmap edge cases, malformed loca and glyph data, composite transforms
// and caps, and the rasteriser's sampling, curve flattening and limits. The fixture-font and FreeType
// comparisons are in VTrueTypeFontPeerTest.cpp.
#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "TinyFont.h"
#include "velora/VClasses/Base/VAllocator.h"

namespace {

using tinyfont::Bytes;
using tinyfont::Put16;
using tinyfont::Put32;

// A format 4 subtable: 'A'-'C' by idDelta to glyphs 1-3, 'a'-'b' through the glyph array (5, then 0 for
// unmapped), and the closing 0xFFFF segment.
Bytes Format4() {
    Bytes b;
    const int segX2 = 6;
    Put16(b, 4);
    Put16(b, 0); // length, set below
    Put16(b, 0);
    Put16(b, segX2);
    Put16(b, 4);
    Put16(b, 1);
    Put16(b, 2);
    for (int end : {0x43, 0x62, 0xFFFF})
        Put16(b, end);
    Put16(b, 0);
    for (int start : {0x41, 0x61, 0xFFFF})
        Put16(b, start);
    for (int delta : {-0x40, 0, 1})
        Put16(b, delta);
    for (int rangeOffset : {0, segX2 - 2, 0})
        Put16(b, rangeOffset);
    Put16(b, 5);
    Put16(b, 0);
    tinyfont::Set16(b, 2, int(b.size()));
    return b;
}

struct CmapFont {
    tinyfont::Font font;
    const VTrueTypeFont *view;
    CmapFont(const Bytes &subtable, int format, uint32_t lengthGiven = 0) {
        font.view.cmapOffset = font.Add(subtable);
        font.view.cmapLength = lengthGiven ? lengthGiven : uint32_t(subtable.size());
        font.view.cmapFormat = format;
        view = font.Finish();
    }
};

TEST(VTrueTypeFontTest, Format4MapsByDeltaAndGlyphArrayAndRefusesMalformedSubtables) {
    const struct {
        uint32_t codePoint;
        int glyph;
    } cases[] = {{0x41, 1}, {0x43, 3},   {0x44, 0},    {0x40, 0},   {0x61, 5},
                 {0x62, 0}, {0xFFFF, 0}, {0x10000, 0}, {0x1F600, 0}};
    CmapFont good(Format4(), 4);
    for (const auto &c : cases)
        EXPECT_EQ(c.glyph, VTrueTypeFont::GlyphIndex(good.view, c.codePoint)) << std::hex << c.codePoint;

    // An odd segCountX2 maps nothing.
    Bytes odd = Format4();
    tinyfont::Set16(odd, 6, 5);
    CmapFont oddFont(odd, 4);
    for (const auto &c : cases)
        EXPECT_EQ(0, VTrueTypeFont::GlyphIndex(oddFont.view, c.codePoint));
    // The subtable's own length, when smaller, limits it: too short for its segments, nothing maps.
    Bytes shortened = Format4();
    tinyfont::Set16(shortened, 2, 30);
    EXPECT_EQ(0, VTrueTypeFont::GlyphIndex(CmapFont(shortened, 4).view, 0x41));
    // A glyph array slot past the subtable maps to 0; so does a length below 16 given by the loader.
    Bytes far = Format4();
    tinyfont::Set16(far, 16 + 3 * 6 + 2, 0x7000);
    EXPECT_EQ(0, VTrueTypeFont::GlyphIndex(CmapFont(far, 4).view, 0x61));
    EXPECT_EQ(1, VTrueTypeFont::GlyphIndex(CmapFont(far, 4).view, 0x41));
    EXPECT_EQ(0, VTrueTypeFont::GlyphIndex(CmapFont(Format4(), 4, 15).view, 0x41));
    // A known glyph count bounds every result.
    CmapFont counted(Format4(), 4);
    counted.font.view.glyphCount = 4;
    EXPECT_EQ(3, VTrueTypeFont::GlyphIndex(counted.view, 0x43));
    EXPECT_EQ(0, VTrueTypeFont::GlyphIndex(counted.view, 0x61));
}

TEST(VTrueTypeFontTest, Format12And6StayInsideTheirSubtables) {
    Bytes b;
    Put16(b, 12);
    Put16(b, 0);
    Put32(b, 0); // length field (the loader's length is what counts)
    Put32(b, 0);
    Put32(b, 1000000); // numGroups far beyond the data: capped by the length
    const uint32_t groups[][3] = {
        {0x1F600, 0x1F60F, 10}, {0x20000, 0x20000, 0x80000000u}, {0x30000, 0x30005, 0x7FFFFFFE}};
    for (const auto &g : groups) {
        Put32(b, g[0]);
        Put32(b, g[1]);
        Put32(b, g[2]);
    }
    CmapFont font12(b, 12);
    const struct {
        uint32_t codePoint;
        int glyph;
    } cases[] = {{0x1F600, 10}, {0x1F605, 15}, {0x1F610, 0}, {0x20000, 0},    {0x30001, 0x7FFFFFFF},
                 {0x30002, 0},  {0x41, 0},     {0x40000, 0}, {0xFFFFFFFFu, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.glyph, VTrueTypeFont::GlyphIndex(font12.view, c.codePoint)) << std::hex << c.codePoint;

    Bytes six;
    Put16(six, 6);
    Put16(six, 0);
    Put16(six, 0);
    Put16(six, 0x20);
    Put16(six, 3); // three entries announced, two present
    Put16(six, 7);
    Put16(six, 8);
    CmapFont font6(six, 6);
    EXPECT_EQ(7, VTrueTypeFont::GlyphIndex(font6.view, 0x20));
    EXPECT_EQ(8, VTrueTypeFont::GlyphIndex(font6.view, 0x21));
    EXPECT_EQ(0, VTrueTypeFont::GlyphIndex(font6.view, 0x22));
    EXPECT_EQ(0, VTrueTypeFont::GlyphIndex(font6.view, 0x1F));
    EXPECT_EQ(0, VTrueTypeFont::GlyphIndex(CmapFont(six, 5).view, 0x20)); // an unknown format
}

tinyfont::Font SquareFont() {
    tinyfont::Font font;
    font.Glyphs({tinyfont::SimpleGlyph({{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
                 tinyfont::SimpleGlyph({{10, 10}, {60, 10}, {60, 60}})});
    return font;
}

TEST(VTrueTypeFontTest, MalformedLocaAndTableRangesGiveNoGlyph) {
    tinyfont::Font font = SquareFont();
    const VTrueTypeFont *view = font.Finish();
    int32_t length = 0;
    ASSERT_GT(VTrueTypeFont::GlyphOffset(view, 0, &length), 0);
    EXPECT_GT(length, 10);
    EXPECT_EQ(-1, VTrueTypeFont::GlyphOffset(view, 2, &length)); // beyond the glyph count
    EXPECT_EQ(-1, VTrueTypeFont::GlyphOffset(view, -1, &length));

    struct Case {
        const char *what;
        void (*damage)(tinyfont::Font &);
    } cases[] = {
        {"loca going backwards",
         [](tinyfont::Font &f) { tinyfont::Set16(f.bytes, f.view.locaOffset + 6, 0); }},
        {"loca beyond glyf",
         [](tinyfont::Font &f) { tinyfont::Set16(f.bytes, f.view.locaOffset + 4, 0x7FFF); }},
        {"loca too short", [](tinyfont::Font &f) { f.view.locaLength = 6; }},
        {"glyf past the end of the font",
         [](tinyfont::Font &f) { f.view.glyfOffset = uint32_t(f.bytes.size()); }},
        {"glyf length wrapping", [](tinyfont::Font &f) { f.view.glyfLength = 0xFFFFFFF0u; }},
        {"loca offset wrapping", [](tinyfont::Font &f) { f.view.locaOffset = 0xFFFFFFF0u; }},
        {"unknown loca format", [](tinyfont::Font &f) { f.view.locaFormat = 2; }},
    };
    for (const Case &c : cases) {
        tinyfont::Font damaged = SquareFont();
        c.damage(damaged);
        const VTrueTypeFont *v = damaged.Finish();
        EXPECT_EQ(-1, VTrueTypeFont::GlyphOffset(v, 0, &length)) << c.what;
        EXPECT_EQ(0, length) << c.what;
        VGlyphPoint *points = nullptr;
        EXPECT_EQ(0, VTrueTypeFont::GlyphPoints(v, 0, &points, 0)) << c.what;
        int32_t w = 0, h = 0, x = 0, y = 0;
        EXPECT_EQ(nullptr, VTrueTypeFont::RenderGlyph(v, 1, 1, 0, &w, &h, &x, &y)) << c.what;
    }
    // Metrics need hhea longer than 35 bytes and a non-empty hmtx.
    Bytes hhea(36, 0);
    tinyfont::Set16(hhea, 34, 1);
    Bytes hmtx;
    Put16(hmtx, 600);
    Put16(hmtx, 12);
    Put16(hmtx, 34); // the second glyph's bearing, after the one pair
    tinyfont::Font metrics = SquareFont();
    metrics.view.hheaOffset = metrics.Add(hhea);
    metrics.view.hheaLength = 36;
    metrics.view.hmtxOffset = metrics.Add(hmtx);
    metrics.view.hmtxLength = uint32_t(hmtx.size());
    const VTrueTypeFont *m = metrics.Finish();
    int32_t advance = 0, bearing = 0;
    VTrueTypeFont::GlyphHMetrics(m, 1, &advance, &bearing);
    EXPECT_EQ(600, advance);
    EXPECT_EQ(34, bearing);
    metrics.view.hmtxLength = 4; // the bearing array is cut off: the advance stays, the bearing is 0
    VTrueTypeFont::GlyphHMetrics(m, 1, &advance, &bearing);
    EXPECT_EQ(600, advance);
    EXPECT_EQ(0, bearing);
    metrics.view.hheaLength = 35;
    VTrueTypeFont::GlyphHMetrics(m, 0, &advance, &bearing);
    EXPECT_EQ(0, advance);
}

TEST(VTrueTypeFontTest, SimpleGlyphsCutShortOrWithFallingContourEndsAreEmpty) {
    Bytes glyph = tinyfont::SimpleGlyph({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"coordinates cut short", Bytes(glyph.begin(), glyph.end() - 3)},
        {"flags cut short", Bytes(glyph.begin(), glyph.begin() + 16)},
        {"header only", Bytes(glyph.begin(), glyph.begin() + 10)},
    };
    for (const Case &c : cases) {
        tinyfont::Font font;
        font.Glyphs({c.bytes});
        VGlyphPoint *points = nullptr;
        EXPECT_EQ(0, VTrueTypeFont::GlyphPoints(font.Finish(), 0, &points, 0)) << c.what;
        EXPECT_EQ(nullptr, points);
    }
    // Two contours whose ends fall (3, then 1).
    Bytes falling = glyph;
    falling[1] = 2;
    falling.insert(falling.begin() + 10, {0, 3});
    tinyfont::Set16(falling, 12, 1);
    tinyfont::Font font;
    font.Glyphs({falling});
    VGlyphPoint *points = nullptr;
    EXPECT_EQ(0, VTrueTypeFont::GlyphPoints(font.Finish(), 0, &points, 0));
}

// A composite of glyph 0 with one component: flags, glyph 0, 16-bit offsets, then the matrix values.
Bytes Composite(int flags, int dx, int dy, std::initializer_list<int> matrix) {
    Bytes b;
    Put16(b, -1);
    for (int v : {-500, -500, 500, 500})
        Put16(b, v);
    Put16(b, flags | 1 | 2);
    Put16(b, 0);
    Put16(b, dx);
    Put16(b, dy);
    for (int v : matrix)
        Put16(b, v);
    return b;
}

std::vector<std::pair<int, int>> Points(const VTrueTypeFont *font, int glyph) {
    VGlyphPoint *points = nullptr;
    int count = VTrueTypeFont::GlyphPoints(font, glyph, &points, 0);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(points[i].x, points[i].y);
    VFree(points);
    return out;
}

TEST(VTrueTypeFontTest, CompositeTransformsRoundHalfAwayFromZeroAndScaleOffsetsOnlyWhenAsked) {
    Bytes triangle = tinyfont::SimpleGlyph({{-3, 0}, {101, 0}, {101, 101}});
    const int half = 0x2000, one = 0x4000;
    const struct {
        const char *what;
        Bytes composite;
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        // x' = x * 0.5 + y * 0, y' = y + x * 0.5: -1.5 rounds to -2, 50.5 to 51, 151.5 to 152.
        {"2 x 2 matrix",
         Composite(0x80, 0, 0, {half, half, 0, one}),
         {{-2, -2}, {51, 51}, {51, 152}, {-2, -2}}},
        // Offsets (100, 0) pass through the matrix when 0x800 is set: (50, 50).
        {"scaled offsets",
         Composite(0x80 | 0x800, 100, 0, {half, half, 0, one}),
         {{49, 49}, {101, 101}, {101, 202}, {49, 49}}},
        {"unscaled wins over scaled",
         Composite(0x80 | 0x800 | 0x1000, 100, 0, {half, half, 0, one}),
         {{99, -2}, {151, 51}, {151, 152}, {99, -2}}},
        {"x and y scales", Composite(0x40, 10, 20, {half, -one}), {{9, 20}, {61, 20}, {61, -81}, {9, 20}}},
        {"identity with offsets", Composite(0, 10, -20, {}), {{7, -20}, {111, -20}, {111, 81}, {7, -20}}},
    };
    for (const auto &c : cases) {
        tinyfont::Font font;
        font.Glyphs({triangle, c.composite});
        EXPECT_EQ(c.expected, Points(font.Finish(), 1)) << c.what;
    }
}

// A composite of |count| copies of glyph |component|, each moved by (i, 0) with byte offsets.
Bytes Copies(int component, int count) {
    Bytes b;
    Put16(b, -1);
    for (int v : {0, 0, 100, 100})
        Put16(b, v);
    for (int i = 0; i < count; ++i) {
        Put16(b, (i + 1 < count ? 0x20 : 0) | 2);
        Put16(b, component);
        b.push_back(uint8_t(i));
        b.push_back(0);
    }
    return b;
}

// A simple glyph of |count| on-curve points all at the origin: flags with repeats and no coordinate bytes.
Bytes ManyPoints(int count) {
    Bytes b;
    Put16(b, 1);
    for (int v : {0, 0, 1, 1})
        Put16(b, v);
    Put16(b, count - 1);
    Put16(b, 0);
    for (int left = count; left > 0;) {
        int run = left > 256 ? 256 : left;
        b.push_back(0x01 | 0x08 | 0x10 | 0x20);
        b.push_back(uint8_t(run - 1));
        left -= run;
    }
    return b;
}

TEST(VTrueTypeFontTest, CompositeBreadthAndPointCapsMakeTheGlyphEmpty) {
    tinyfont::Font font;
    font.Glyphs({tinyfont::SimpleGlyph({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), Copies(0, 64), Copies(1, 63),
                 Copies(1, 64), ManyPoints(40000), Copies(4, 2)});
    const VTrueTypeFont *view = font.Finish();
    EXPECT_EQ(64u * 5u, Points(view, 1).size());
    // 63 + 63 x 64 = 4095 components: within the cap; 64 + 64 x 64 = 4160: beyond it.
    EXPECT_EQ(63u * 64u * 5u, Points(view, 2).size());
    EXPECT_TRUE(Points(view, 3).empty());
    // 40000 points are fine alone; two of them exceed 65536.
    EXPECT_EQ(40001u, Points(view, 4).size());
    EXPECT_TRUE(Points(view, 5).empty());
}

TEST(VTrueTypeFontTest, CoverageCountsSamplesUnderTheNonZeroRule) {
    // A rectangle from (0, 0) to (w, h) in pixels, drawn clockwise or the other way.
    auto rectangle = [](std::vector<VGlyphEdge> &edges, float x0, float y0, float x1, float y1,
                        bool reverse) {
        VGlyphEdge e[4] = {{x0, y0, x0, y1}, {x0, y1, x1, y1}, {x1, y1, x1, y0}, {x1, y0, x0, y0}};
        for (VGlyphEdge &edge : e) {
            if (reverse)
                edge = {edge.x1, edge.y1, edge.x0, edge.y0};
            edges.push_back(edge);
        }
    };
    const uint8_t table[17] = {0, 35, 58, 77, 95, 111, 127, 141, 155, 169, 182, 195, 208, 220, 232, 243, 255};
    // k quarter columns by r quarter rows cover k x r samples.
    for (int k = 0; k <= 4; ++k)
        for (int r = 0; r <= 4; ++r) {
            std::vector<VGlyphEdge> edges;
            rectangle(edges, 0, 0, k * 0.25f, r * 0.25f, false);
            uint8_t pixel = 0;
            ASSERT_TRUE(VTrueTypeFont::FillCoverage(&pixel, 1, 1, edges.data(), int(edges.size())));
            EXPECT_EQ(table[k * r], pixel) << k << " x " << r;
        }
    // Half the pixel: 8 of 16 samples.
    std::vector<VGlyphEdge> half;
    rectangle(half, 0, 0, 0.5f, 1, false);
    uint8_t pixel = 0;
    VTrueTypeFont::FillCoverage(&pixel, 1, 1, half.data(), int(half.size()));
    EXPECT_EQ(155, pixel);

    // Overlapping shapes in the same direction stay inside; a reversed inner one cuts a hole.
    std::vector<VGlyphEdge> overlap, hole;
    rectangle(overlap, 0, 0, 3, 3, false);
    rectangle(overlap, 1, 1, 2, 2, false);
    rectangle(hole, 0, 0, 3, 3, false);
    rectangle(hole, 1, 1, 2, 2, true);
    uint8_t a[9] = {}, b[9] = {};
    VTrueTypeFont::FillCoverage(a, 3, 3, overlap.data(), int(overlap.size()));
    VTrueTypeFont::FillCoverage(b, 3, 3, hole.data(), int(hole.size()));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(255, a[i]) << i;
        EXPECT_EQ(i == 4 ? 0 : 255, b[i]) << i;
    }
    // Edges reaching outside the bitmap are clipped; unusable arguments are refused.
    std::vector<VGlyphEdge> wide;
    rectangle(wide, -5, -5, 50, 50, false);
    uint8_t c[4] = {};
    EXPECT_TRUE(VTrueTypeFont::FillCoverage(c, 2, 2, wide.data(), int(wide.size())));
    EXPECT_EQ(255, c[3]);
    EXPECT_FALSE(VTrueTypeFont::FillCoverage(c, 0, 2, wide.data(), int(wide.size())));
    EXPECT_FALSE(VTrueTypeFont::FillCoverage(c, 2, 2, nullptr, 4));
}

TEST(VTrueTypeFontTest, CurvesFlattenUntilFlatAndEdgeListsStopAtTheirCap) {
    VGlyphEdgeList list = {nullptr, 0, 0, false};
    VTrueTypeFont::AddQuadratic(&list, 0, 0, 5, 5, 10, 10, 0); // control point on the chord
    EXPECT_EQ(1, list.count);
    list.count = 0;
    VTrueTypeFont::AddQuadratic(&list, 0, 0, 500, 1000, 1000, 0, 0);
    EXPECT_GT(list.count, 16);
    EXPECT_LE(list.count, 1024);
    EXPECT_FLOAT_EQ(0, list.edges[0].x0);
    EXPECT_FLOAT_EQ(1000, list.edges[list.count - 1].x1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    list.count = 0;
    VTrueTypeFont::AddQuadratic(&list, 0, 0, nan, 1, 2, 2, 0);
    VTrueTypeFont::AddQuadratic(&list, 0, 0, 1, 1, inf, 2, 0);
    VTrueTypeFont::AddEdge(&list, 0, 0, 1, nan);
    EXPECT_EQ(0, list.count);
    for (int i = 0; i < kVTrueTypeMaxEdges + 100; ++i)
        VTrueTypeFont::AddEdge(&list, 0, float(i), 1, float(i + 1));
    EXPECT_EQ(kVTrueTypeMaxEdges, list.count);
    EXPECT_FLOAT_EQ(float(kVTrueTypeMaxEdges - 1), list.edges[list.count - 1].y0);
    VFree(list.edges);

    // A control point with no following point adds nothing; the contour still closes.
    const VGlyphPoint points[] = {
        {0, 0, kVGlyphPointStart}, {10, 0, kVGlyphPointOn}, {10, 10, kVGlyphPointControl}};
    int32_t count = 0;
    VGlyphEdge *edges = VTrueTypeFont::FlattenOutline(points, 3, 1, -1, 0, 20, &count);
    ASSERT_EQ(2, count);
    EXPECT_FLOAT_EQ(20, edges[0].y0);
    EXPECT_FLOAT_EQ(10, edges[1].x0);
    EXPECT_FLOAT_EQ(0, edges[1].x1);
    VFree(edges);
}

TEST(VTrueTypeFontTest, RenderGlyphRefusesBadScalesAndBoxesAboveTheLimit) {
    tinyfont::Font font = SquareFont();
    const VTrueTypeFont *view = font.Finish();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float xScale, yScale;
        bool renders;
    } cases[] = {{0.1f, 0.1f, true}, {nan, 1, false},   {1, inf, false},     {0, 1, false},
                 {1, -1, false},     {40.96f, 1, true}, {40.97f, 1, false},  {1, 41, false},
                 {3e38f, 1, false},  {1e-9f, 1, true},  {0.1f, 1e30f, false}};
    for (const auto &c : cases) {
        int32_t w = -1, h = -1, x = -1, y = -1;
        uint8_t *bitmap = VTrueTypeFont::RenderGlyph(view, c.xScale, c.yScale, 0, &w, &h, &x, &y);
        EXPECT_EQ(c.renders, bitmap != nullptr) << c.xScale << " x " << c.yScale;
        if (!bitmap)
            EXPECT_EQ(0, w | h | x | y);
        VTrueTypeFont::FreeBitmap(bitmap);
    }
    // The 100-unit square at 0.25: a 25 x 25 bitmap, fully covered, its top 25 pixels above the baseline.
    int32_t w = 0, h = 0, x = 0, y = 0;
    uint8_t *bitmap = VTrueTypeFont::RenderGlyph(view, 0.25f, 0.25f, 0, &w, &h, &x, &y);
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(25, w);
    EXPECT_EQ(25, h);
    EXPECT_EQ(0, x);
    EXPECT_EQ(-25, y);
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(255, bitmap[i]) << i;
    VTrueTypeFont::FreeBitmap(bitmap);
    VTrueTypeFont::FreeBitmap(nullptr);
}

} // namespace
