// The font reader against its oracles: fontTools on fixture fonts built for the purpose (cmap formats,
// composites, nesting and breadth caps, colour tables), and FreeType on DejaVu Sans (every code point's
// glyph, every advance, every outline, and coverage at 12, 24 and 48 pixels).
#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FontFixtures.h"
#include "PythonPeer.h"
#include "VTrueTypeTestLoader.h"
#include "velora/VClasses/Base/VAllocator.h"

namespace {

using Point = std::tuple<int, int, int>; // x, y, kind

std::vector<Point> OurPoints(const VTrueTypeFont *font, int glyph) {
    VGlyphPoint *points = nullptr;
    int count = VTrueTypeFont::GlyphPoints(font, glyph, &points, 0);
    std::vector<Point> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(points[i].x, points[i].y, points[i].kind);
    VFree(points);
    return out;
}

// SameOutline checks our emitted points against an oracle's raw points (x, y, on): every control point
// appears exactly once on both sides, and every on-curve point of the oracle is one of ours.
::testing::AssertionResult SameOutline(const std::vector<Point> &ours, const std::vector<Point> &oracle) {
    std::vector<std::pair<int, int>> ourControls, oracleControls, ourOn;
    for (const auto &[x, y, kind] : ours)
        (kind == kVGlyphPointControl ? ourControls : ourOn).emplace_back(x, y);
    for (const auto &[x, y, on] : oracle)
        if (!on)
            oracleControls.emplace_back(x, y);
    std::sort(ourControls.begin(), ourControls.end());
    std::sort(oracleControls.begin(), oracleControls.end());
    std::sort(ourOn.begin(), ourOn.end());
    if (ourControls != oracleControls)
        return ::testing::AssertionFailure()
               << "control points differ: " << ourControls.size() << " against " << oracleControls.size();
    for (const auto &[x, y, on] : oracle)
        if (on && !std::binary_search(ourOn.begin(), ourOn.end(), std::make_pair(x, y)))
            return ::testing::AssertionFailure() << "on-curve point (" << x << ", " << y << ") missing";
    return ::testing::AssertionSuccess();
}

std::string Oracle(const std::string &arguments) {
    int status = 0;
    std::string out =
        peer::RunCommand(std::string("'") + VELORA_FREETYPE_ORACLE + "' " + arguments, "", &status);
    EXPECT_EQ(0, status) << arguments;
    return out;
}

struct DejaVu {
    std::vector<uint8_t> bytes;
    VTrueTypeFont font;
    VTrueTypeFont format4; // the same font read through its BMP subtable
};

const DejaVu &LoadDejaVu() {
    static DejaVu *dejavu = [] {
        auto *d = new DejaVu;
        d->bytes = vtt_test::ReadFile(fonttest::DejaVuPath());
        vtt_test::LoadFont(d->bytes.data(), d->bytes.size(), &d->font);
        vtt_test::LoadFont(d->bytes.data(), d->bytes.size(), &d->format4, 4);
        return d;
    }();
    return *dejavu;
}

TEST(VTrueTypeFontPeerTest, CmapFormats4And6And12MapAsFontToolsReadsThem) {
    FONT_FIXTURES(fixtures);
    const std::map<std::string, int> formats = {{"cmap4", 4}, {"cmap6", 6}, {"cmap12", 12}};
    int checked = 0;
    for (const auto &fact : fixtures.Facts("cmap")) {
        const VTrueTypeFont *font = fixtures.Font(fact[1]);
        ASSERT_NE(nullptr, font) << fact[1];
        ASSERT_EQ(formats.at(fact[1]), font->cmapFormat);
        uint32_t codePoint = uint32_t(std::stoul(fact[2]));
        EXPECT_EQ(std::stoi(fact[3]), VTrueTypeFont::GlyphIndex(font, codePoint))
            << fact[1] << " U+" << std::hex << codePoint;
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

TEST(VTrueTypeFontPeerTest, OutlinesOfSimpleAndCompositeGlyphsMatchFontTools) {
    FONT_FIXTURES(fixtures);
    const VTrueTypeFont *font = fixtures.Font("outlines");
    ASSERT_NE(nullptr, font);
    for (const auto &fact : fixtures.Facts("points")) {
        int glyph = std::stoi(fact[2]);
        int count = std::stoi(fact[3]);
        std::vector<Point> oracle;
        for (int i = 0; i < count; ++i)
            oracle.emplace_back(std::stoi(fact[4 + 3 * i]), std::stoi(fact[5 + 3 * i]),
                                std::stoi(fact[6 + 3 * i]));
        EXPECT_TRUE(SameOutline(OurPoints(font, glyph), oracle)) << "glyph " << glyph;
    }
    // The curve glyph exactly: the contour starts at its first on-curve point, two control points in a
    // row get their midpoint (integer average), and each contour returns to its start.
    const std::vector<Point> curve = {{500, 0, 0},   {900, 0, 2},   {900, 200, 1}, {900, 400, 2},
                                      {900, 700, 1}, {100, 700, 1}, {100, 400, 2}, {100, 200, 1},
                                      {101, 1, 2},   {500, 0, 1},   {400, 200, 0}, {400, 500, 1},
                                      {600, 500, 1}, {600, 200, 1}, {400, 200, 1}};
    EXPECT_EQ(curve, OurPoints(font, fixtures.Glyph("outlines", "curve")));
}

TEST(VTrueTypeFontPeerTest, CompositesNamingThemselvesTooDeepOrTooBroadAreCut) {
    FONT_FIXTURES(fixtures);
    const VTrueTypeFont *font = fixtures.Font("outlines");
    ASSERT_NE(nullptr, font);
    // The component naming the glyph itself is left out; the other one remains.
    const std::vector<Point> square = {{100, 0, 0}, {400, 0, 1}, {400, 300, 1}, {100, 300, 1}, {100, 0, 1}};
    EXPECT_EQ(square, OurPoints(font, fixtures.Glyph("outlines", "comp_self")));
    // chain5 reaches its outline at depth 5; chain6 would need depth 6. expo2 visits 64 + 64 x 64
    // components, above the cap; expo5 (64^5 components uncapped) must come back at once, empty.
    for (const auto &fact : fixtures.Facts("empty")) {
        VGlyphPoint *points = reinterpret_cast<VGlyphPoint *>(1);
        EXPECT_EQ(0, VTrueTypeFont::GlyphPoints(font, std::stoi(fact[2]), &points, 0)) << fact[2];
        EXPECT_EQ(nullptr, points);
    }
    EXPECT_EQ(5u, OurPoints(font, fixtures.Glyph("outlines", "chain5")).size());
    EXPECT_EQ(64u * 5u, OurPoints(font, fixtures.Glyph("outlines", "expo1")).size());
    // The same chain read from a deeper starting depth stops earlier.
    VGlyphPoint *points = nullptr;
    EXPECT_EQ(0, VTrueTypeFont::GlyphPoints(font, fixtures.Glyph("outlines", "chain5"), &points, 1));
}

TEST(VTrueTypeFontPeerTest, AdvancesAndBearingsComeFromHmtx) {
    FONT_FIXTURES(fixtures);
    const VTrueTypeFont *font = fixtures.Font("outlines");
    ASSERT_NE(nullptr, font);
    for (const auto &fact : fixtures.Facts("advance")) {
        int advance = -1, bearing = -1;
        VTrueTypeFont::GlyphHMetrics(font, std::stoi(fact[2]), &advance, &bearing);
        EXPECT_EQ(std::stoi(fact[3]), advance) << fact[2];
        EXPECT_EQ(std::stoi(fact[4]), bearing) << fact[2];
    }
    // The empty glyph has no outline and no bitmap but keeps its metrics.
    int space = fixtures.Glyph("outlines", "space");
    int advance = 0;
    VTrueTypeFont::CodepointMetrics(font, ' ', &advance, nullptr);
    EXPECT_GT(advance, 0);
    int32_t w = -1, h = -1, x = -1, y = -1;
    EXPECT_EQ(nullptr, VTrueTypeFont::RenderGlyph(font, 0.05f, 0.05f, space, &w, &h, &x, &y));
    EXPECT_EQ(0, w + h + x + y);
    EXPECT_EQ(1000, VTrueTypeFont::UnitsPerEm(font));
}

TEST(VTrueTypeFontPeerTest, DejaVuGlyphIndicesAndAdvancesEqualFreeType) {
    const DejaVu &dejavu = LoadDejaVu();
    ASSERT_EQ(12, dejavu.font.cmapFormat);
    ASSERT_EQ(4, dejavu.format4.cmapFormat);
    std::map<uint32_t, int> oracle;
    std::istringstream cmap(Oracle(std::string("cmap '") + fonttest::DejaVuPath() + "'"));
    uint32_t code;
    int glyph;
    while (cmap >> code >> glyph)
        oracle[code] = glyph;
    ASSERT_GT(oracle.size(), 5000u);
    int wrong = 0, wrong4 = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        auto found = oracle.find(cp);
        int expected = found == oracle.end() ? 0 : found->second;
        if (VTrueTypeFont::GlyphIndex(&dejavu.font, cp) != expected && ++wrong < 5)
            ADD_FAILURE() << "U+" << std::hex << cp;
        int expected4 = cp > 0xFFFF ? 0 : expected;
        if (VTrueTypeFont::GlyphIndex(&dejavu.format4, cp) != expected4 && ++wrong4 < 5)
            ADD_FAILURE() << "format 4: U+" << std::hex << cp;
    }
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(0, wrong4);

    std::istringstream outlines(Oracle(std::string("outline '") + fonttest::DejaVuPath() + "'"));
    std::string line;
    int glyphs = 0, advanceWrong = 0, outlineWrong = 0;
    while (std::getline(outlines, line)) {
        std::istringstream words(line);
        int g, advance, count;
        words >> g >> advance >> count;
        int ours = -1;
        VTrueTypeFont::GlyphHMetrics(&dejavu.font, g, &ours, nullptr);
        if (ours != advance && ++advanceWrong < 5)
            ADD_FAILURE() << "advance of glyph " << g << ": " << ours << " against " << advance;
        // FreeType moves an outline whose xMin differs from its hmtx bearing so that the two agree; the
        // reader gives the stored coordinates, so the move is undone here.
        int bearing = 0, length = 0, xMin = 0;
        VTrueTypeFont::GlyphHMetrics(&dejavu.font, g, nullptr, &bearing);
        int64_t offset = VTrueTypeFont::GlyphOffset(&dejavu.font, g, &length);
        if (offset > 0 && length >= 10)
            xMin = int16_t((dejavu.bytes[size_t(offset) + 2] << 8) | dejavu.bytes[size_t(offset) + 3]);
        const int shift = offset > 0 ? bearing - xMin : 0;
        std::vector<Point> oracleOutline;
        for (int i = 0; i < count; ++i) {
            int x, y, on;
            words >> x >> y >> on;
            oracleOutline.emplace_back(x - shift, y, on);
        }
        ::testing::AssertionResult same = SameOutline(OurPoints(&dejavu.font, g), oracleOutline);
        if (!same && ++outlineWrong < 5)
            ADD_FAILURE() << "outline of glyph " << g << ": " << same.message();
        ++glyphs;
    }
    EXPECT_EQ(dejavu.font.glyphCount, glyphs);
    EXPECT_EQ(0, advanceWrong);
    EXPECT_EQ(0, outlineWrong);
}

TEST(VTrueTypeFontPeerTest, ColourTablesGiveTheLayersPaletteAndStrikeImagesFontToolsWrote) {
    FONT_FIXTURES(fixtures);
    const VTrueTypeFont *font = fixtures.Font("color");
    ASSERT_NE(nullptr, font);
    for (const auto &fact : fixtures.Facts("colr")) {
        int32_t glyphs[8] = {}, entries[8] = {};
        const int base = std::stoi(fact[1]);
        const int count = int(fact.size() - 2) / 2;
        EXPECT_EQ(count, VTrueTypeFont::ColrLayers(font, base, nullptr, nullptr, 0));
        ASSERT_EQ(count, VTrueTypeFont::ColrLayers(font, base, glyphs, entries, 8));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(std::stoi(fact[2 + 2 * i]), glyphs[i]);
            EXPECT_EQ(std::stoi(fact[3 + 2 * i]), entries[i]);
        }
        // Capacity limits what is written, not the count.
        int32_t one[1] = {-1}, oneEntry[1] = {-1};
        EXPECT_EQ(count, VTrueTypeFont::ColrLayers(font, base, one, oneEntry, 1));
        EXPECT_EQ(glyphs[0], one[0]);
    }
    EXPECT_EQ(0, VTrueTypeFont::ColrLayers(font, fixtures.Glyph("color", "emoji"), nullptr, nullptr, 0));
    for (const auto &fact : fixtures.Facts("cpal")) {
        uint8_t bgra[4] = {};
        ASSERT_TRUE(VTrueTypeFont::PaletteColor(font, std::stoi(fact[1]), bgra));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::stoi(fact[2 + i]), bgra[i]) << "entry " << fact[1] << " byte " << i;
    }
    uint8_t bgra[4] = {};
    EXPECT_FALSE(VTrueTypeFont::PaletteColor(font, 3, bgra));
    EXPECT_FALSE(VTrueTypeFont::PaletteColor(font, 0xFFFF, bgra));

    for (const auto &fact : fixtures.Facts("cbdt")) {
        int32_t length = 0, strike = 0, width = 0, height = 0, bx = 0, by = 0;
        const uint8_t *png = VTrueTypeFont::FindCbdtImage(font, std::stoi(fact[1]), std::stoi(fact[2]),
                                                          &length, &strike, &width, &height, &bx, &by);
        ASSERT_NE(nullptr, png) << "glyph " << fact[1] << " at " << fact[2];
        EXPECT_EQ(std::stoi(fact[3]), strike) << "wanted " << fact[2];
        EXPECT_EQ(std::stoi(fact[4]), width);
        EXPECT_EQ(std::stoi(fact[5]), height);
        EXPECT_EQ(std::stoi(fact[6]), bx);
        EXPECT_EQ(std::stoi(fact[7]), by);
        std::string file = peer::ReadWhole(fixtures.dir + "/" + fact[8]);
        EXPECT_EQ(file, std::string(reinterpret_cast<const char *>(png), size_t(length))) << fact[8];
    }
    for (const auto &fact : fixtures.Facts("sbix")) {
        int32_t length = 0, strike = 0, ox = 0, oy = 0;
        const uint8_t *png = VTrueTypeFont::FindSbixImage(font, std::stoi(fact[1]), std::stoi(fact[2]),
                                                          &length, &strike, &ox, &oy);
        ASSERT_NE(nullptr, png) << "glyph " << fact[1] << " at " << fact[2];
        EXPECT_EQ(std::stoi(fact[3]), strike);
        EXPECT_EQ(std::stoi(fact[4]), ox);
        EXPECT_EQ(std::stoi(fact[5]), oy);
        std::string file = peer::ReadWhole(fixtures.dir + "/" + fact[6]);
        EXPECT_EQ(file, std::string(reinterpret_cast<const char *>(png), size_t(length))) << fact[6];
    }
    // Glyphs without images in a strike, and glyphs outside the font.
    int32_t length = 0;
    EXPECT_EQ(nullptr, VTrueTypeFont::FindSbixImage(font, fixtures.Glyph("color", "square"), 20, &length,
                                                    nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, VTrueTypeFont::FindSbixImage(font, 5000, 20, &length, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, VTrueTypeFont::FindCbdtImage(font, fixtures.Glyph("color", "colr_base"), 20, &length,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The real colour font: one strike of 109 pixels per em, so every wanted size picks it (the largest when
// none is at or above the wanted size), and its images are PNG files.
TEST(VTrueTypeFontPeerTest, NotoColorEmojiStrikeIsTheOneTheRuleNames) {
    std::vector<uint8_t> bytes = vtt_test::ReadFile("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
    ASSERT_FALSE(bytes.empty());
    VTrueTypeFont font;
    ASSERT_TRUE(vtt_test::LoadFont(bytes.data(), bytes.size(), &font));
    // The strike sizes (those covering the glyph), read here from the CBLC records directly.
    const int glyph = VTrueTypeFont::GlyphIndex(&font, 0x1F600);
    ASSERT_GT(glyph, 0);
    const uint8_t *cblc = bytes.data() + font.cblcOffset;
    std::vector<int> sizes;
    for (uint32_t i = 0; i < vtt_test::Be32(cblc + 4); ++i) {
        const uint8_t *record = cblc + 8 + 48 * i;
        if (int(vtt_test::Be16(record + 40)) <= glyph && glyph <= int(vtt_test::Be16(record + 42)) &&
            record[46] == 32)
            sizes.push_back(record[45]);
    }
    ASSERT_FALSE(sizes.empty());
    auto rule = [&](int wanted) {
        int above = 0;
        for (int size : sizes)
            if (size >= wanted && (above == 0 || size < above))
                above = size;
        return above ? above : *std::max_element(sizes.begin(), sizes.end());
    };
    const int smallest = *std::min_element(sizes.begin(), sizes.end());
    for (int wanted : {8, 24, smallest, smallest + 1, 200}) {
        int32_t length = 0, strike = 0, width = 0, height = 0;
        const uint8_t *png = VTrueTypeFont::FindCbdtImage(&font, glyph, wanted, &length, &strike, &width,
                                                          &height, nullptr, nullptr);
        ASSERT_NE(nullptr, png) << wanted;
        EXPECT_EQ(rule(wanted), strike) << wanted;
        EXPECT_EQ(0, std::memcmp(png, "\x89PNG", 4));
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
    }
}

// One rendered glyph: its box relative to the pen (y downward) and its coverage.
struct Bitmap {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels;
    int At(int x, int y) const {
        x -= left;
        y -= top;
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[size_t(y) * width + x] : 0;
    }
};

std::map<int, Bitmap> OracleBitmaps(int pixels) {
    std::string dir = fonttest::Get().dir.empty() ? "/tmp" : fonttest::Get().dir;
    std::string path = dir + "/render" + std::to_string(pixels) + ".bin";
    Oracle("render '" + std::string(fonttest::DejaVuPath()) + "' " + std::to_string(pixels) + " '" + path +
           "'");
    std::string data = peer::ReadWhole(path);
    std::remove(path.c_str());
    std::map<int, Bitmap> out;
    size_t at = 0;
    auto next = [&](int32_t *v) {
        if (at + 4 > data.size())
            return false;
        std::memcpy(v, data.data() + at, 4);
        at += 4;
        return true;
    };
    int32_t g, left, top, width, height;
    while (next(&g) && next(&left) && next(&top) && next(&width) && next(&height)) {
        Bitmap b;
        b.left = left;
        b.top = top;
        b.width = width;
        b.height = height;
        size_t size = size_t(width) * size_t(height);
        if (at + size > data.size())
            break;
        b.pixels.assign(data.begin() + long(at), data.begin() + long(at + size));
        at += size;
        out[g] = std::move(b);
    }
    return out;
}

// Linear returns the share of a pixel's samples inside (0 to 255) from its coverage byte, undoing the
// coverage table's tone curve so that it compares with an area coverage.
int Linear(int coverage) {
    static const uint8_t table[17] = {0,   35,  58,  77,  95,  111, 127, 141, 155,
                                      169, 182, 195, 208, 220, 232, 243, 255};
    for (int n = 0; n <= 16; ++n)
        if (table[n] == coverage)
            return (n * 255 + 8) / 16;
    ADD_FAILURE() << "coverage byte " << coverage << " is not in the table";
    return 0;
}

// Coverage against FreeType's unhinted normal-mode rendering. FreeType's bytes are exact area coverage; ours
// are 16 samples through a tone curve, so they are compared after undoing the curve. Samples differ most on
// edges that pass between sample rows, so the bounds are on the mean, on the ink and a loose one on the
// single worst pixel.
TEST(VTrueTypeFontPeerTest, DejaVuCoverageAt12And24And48PixelsIsCloseToFreeType) {
    const DejaVu &dejavu = LoadDejaVu();
    const struct {
        int pixels;
        double meanBound;
    } sizes[] = {{12, 12.0}, {24, 9.0}, {48, 6.0}};
    for (const auto &size : sizes) {
        std::map<int, Bitmap> oracle = OracleBitmaps(size.pixels);
        ASSERT_GT(oracle.size(), 5000u);
        const float scale = float(size.pixels) / float(VTrueTypeFont::UnitsPerEm(&dejavu.font));
        double ourInk = 0, oracleInk = 0, difference = 0, pixels = 0;
        int worst = 0, worstGlyph = -1, missing = 0;
        for (const auto &[g, theirs] : oracle) {
            Bitmap ours;
            uint8_t *bitmap = VTrueTypeFont::RenderGlyph(&dejavu.font, scale, scale, g, &ours.width,
                                                         &ours.height, &ours.left, &ours.top);
            if (bitmap)
                ours.pixels.assign(bitmap, bitmap + size_t(ours.width) * ours.height);
            VTrueTypeFont::FreeBitmap(bitmap);
            if (!bitmap && !theirs.pixels.empty() &&
                std::any_of(theirs.pixels.begin(), theirs.pixels.end(), [](uint8_t v) { return v != 0; }))
                ++missing;
            int x0 = std::min(ours.left, theirs.left), y0 = std::min(ours.top, theirs.top);
            int x1 = std::max(ours.left + ours.width, theirs.left + theirs.width);
            int y1 = std::max(ours.top + ours.height, theirs.top + theirs.height);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    int a = Linear(ours.At(x, y)), b = theirs.At(x, y);
                    ourInk += a;
                    oracleInk += b;
                    if (a == 0 && b == 0)
                        continue;
                    difference += std::abs(a - b);
                    pixels += 1;
                    if (std::abs(a - b) > worst) {
                        worst = std::abs(a - b);
                        worstGlyph = g;
                    }
                }
        }
        const double mean = difference / pixels;
        std::printf("%d px: mean difference %.2f over %.0f inked pixels, worst %d (glyph %d), ink %.4f\n",
                    size.pixels, mean, pixels, worst, worstGlyph, ourInk / oracleInk);
        EXPECT_EQ(0, missing) << size.pixels;
        EXPECT_LT(mean, size.meanBound) << size.pixels;
        EXPECT_LE(worst, 180) << size.pixels;
        EXPECT_NEAR(1.0, ourInk / oracleInk, 0.02) << size.pixels;
    }
}

} // namespace
