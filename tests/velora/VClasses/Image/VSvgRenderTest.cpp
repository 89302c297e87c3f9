// The SVG renderer's own rules as known answers: canvas sizing from the root, default paints and colour
// parsing, the element scan, path data, the even-odd fill, stroke radius and caps, blending, the budget of
// pixel tests, and the clamping that keeps hostile numbers from reaching an integer conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "velora/VClasses/Image/VSvgRender.h"

namespace {

struct SvgPicture {
    bool ok = false;
    int width = 0;
    int height = 0;
    VBuffer rgba;

    // At returns pixel (x, y) as 0xRRGGBBAA.
    uint32_t At(int x, int y) const {
        const uint8_t *p = rgba.Data() + (static_cast<size_t>(y) * width + x) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    uint8_t Alpha(int x, int y) const { return rgba.Data()[(static_cast<size_t>(y) * width + x) * 4 + 3]; }
    bool SameAs(const SvgPicture &other) const {
        return ok && other.ok && width == other.width && height == other.height &&
               std::memcmp(rgba.Data(), other.rgba.Data(), size_t(rgba.GetSize())) == 0;
    }
};

SvgPicture Render(const std::string &text) {
    SvgPicture picture;
    picture.ok = VRenderSvg(reinterpret_cast<const uint8_t *>(text.data()), int32_t(text.size()), &picture.width,
                            &picture.height, &picture.rgba);
    return picture;
}

// Square wraps shapes in a root whose 10 x 10 view box fills a 256 x 256 canvas (25.6 pixels a unit).
std::string Square(const std::string &root, const std::string &body) {
    return "<svg viewBox=\"0 0 10 10\" width=\"256\" height=\"256\" " + root + ">" + body + "</svg>";
}

constexpr uint32_t kTransparent = 0;
constexpr uint32_t kSlate = 0x334155FF; // the default fill

} // namespace

TEST(VSvgRender, CanvasSizeFollowsRootSizeAndViewBox) {
    struct Case {
        const char *root;
        int width;
        int height;
    } cases[] = {
        {"<svg width=\"16\" height=\"16\">", 256, 256},          // small drawings are scaled up to 256
        {"<svg viewBox=\"0 0 4000 1000\">", 1024, 256},          // large ones down to 1024
        {"<svg id=\"empty\">", 256, 256},                        // nothing stated
        {"<svg width=\"100%\" height=\"50\">", 256, 128},        // 100% reads as 100
        {"<svg width=\"0\" viewBox=\"0 0 24 12\">", 256, 128},   // a zero width takes the view box's
        {"<svg viewBox=\"0 0 -5 -5\" width=\"32\" height=\"64\">", 128, 256}, // a bad view box takes the size
        {"<svg width=\"3000\" height=\"10\">", 1024, 3},
        {"<svg width=\"500\" height=\"1px\">", 500, 1},
        {"<SVG WIDTH='300' Height = '400'>", 300, 400},
    };
    for (const Case &c : cases) {
        const SvgPicture picture = Render(std::string(c.root) + "</svg>");
        ASSERT_TRUE(picture.ok) << c.root;
        EXPECT_EQ(picture.width, c.width) << c.root;
        EXPECT_EQ(picture.height, c.height) << c.root;
        EXPECT_EQ(picture.rgba.GetSize(), c.width * c.height * 4) << c.root;
    }
}

TEST(VSvgRender, HostileNumbersAreClampedBeforeConversion) {
    // A 50-digit width is infinite as a float; the canvas size it gives is NaN before the clamp.
    const std::string digits(50, '9');
    struct Case {
        std::string text;
        int width;
        int height;
    } cases[] = {
        {"<svg width=\"" + digits + "\"></svg>", 1, 1},
        {"<svg width=\"" + std::string(400, '9') + "\" height=\"" + digits + "\"></svg>", 1, 1},
        {"<svg viewBox=\"0 0 " + digits + " 10\"><rect width=\"5\" height=\"5\"/></svg>", 1, 1},
        {"<svg viewBox=\"0 0 0.00000000000000001 1\"><rect width=\"1\" height=\"1\"/>"
         "<line x2=\"1\" y2=\"1\" stroke=\"#fff\"/></svg>",
         1, 256},
        {Square("", "<rect x=\"-" + digits + "\" width=\"" + digits + "0\" height=\"5\"/><circle r=\"" + digits +
                        "\"/><line x1=\"" + digits + "\" x2=\"-" + digits + "\" stroke=\"#fff\"/>"),
         256, 256},
    };
    for (const Case &c : cases) {
        const SvgPicture picture = Render(c.text);
        ASSERT_TRUE(picture.ok) << c.text;
        EXPECT_EQ(picture.width, c.width) << c.text;
        EXPECT_EQ(picture.height, c.height) << c.text;
    }
}

TEST(VSvgRender, RefusesBadArgumentsAndDocumentsWithoutAnSvgTag) {
    const std::string good = "<svg width=\"4\" height=\"4\"></svg>";
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(good.data());
    int32_t width = -7, height = -7;
    VBuffer rgba;
    EXPECT_FALSE(VRenderSvg(nullptr, 40, &width, &height, &rgba));
    EXPECT_FALSE(VRenderSvg(bytes, int32_t(good.size()), nullptr, &height, &rgba));
    EXPECT_FALSE(VRenderSvg(bytes, int32_t(good.size()), &width, nullptr, &rgba));
    EXPECT_FALSE(VRenderSvg(bytes, int32_t(good.size()), &width, &height, nullptr));
    EXPECT_FALSE(VRenderSvg(bytes, -1, &width, &height, &rgba));
    const std::string refused[] = {
        "<svg>" + std::string(9, ' '),       // 14 bytes
        "<html><body></body></html>",        // no svg tag
        "<svg width=\"4\" height=\"4\"",       // no end to the root tag
        std::string(14, '.') + "<sv",        // "<sv" too near the end
        std::string(15, '.') + "<svg",       // "<svg" with no ">" after it
    };
    for (const std::string &text : refused) {
        EXPECT_FALSE(VRenderSvg(reinterpret_cast<const uint8_t *>(text.data()), int32_t(text.size()), &width,
                                &height, &rgba))
            << text;
    }
    EXPECT_EQ(width, -7); // outputs untouched on failure
    EXPECT_TRUE(rgba.IsNull());
    // The root may be anywhere, in any case; the smallest accepted document is 15 bytes.
    EXPECT_TRUE(Render(std::string(1000, ' ') + "<?xml?><SVG>").ok);
    EXPECT_TRUE(Render("<svg>" + std::string(10, ' ')).ok);
}

TEST(VSvgRender, ShapePaintsFallBackToTheRootsOwn) {
    struct Case {
        const char *root;
        const char *shape;
        uint32_t centre;
    } cases[] = {
        {"", "<rect width='10' height='10'/>", kSlate},
        {"fill=\"none\"", "<rect width='10' height='10'/>", kTransparent},
        {"fill=\"none\"", "<rect width='10' height='10' fill='#0a0b0c'/>", 0x0A0B0CFF},
        {"", "<rect width='10' height='10' fill='red'/>", 0xEF4444FF}, // the system's palette, not #FF0000
        {"", "<rect width='10' height='10' fill='RED'/>", 0xEF4444FF},
        {"", "<rect width='10' height='10' fill='#f00'/>", 0xFF0000FF},
        {"fill='#00ff00'", "<rect width='10' height='10' fill='rgb(255,0,0)'/>", 0x00FF00FF},
        {"fill='bogus'", "<rect width='10' height='10'/>", kSlate}, // a bad root fill falls back to the default
        {"", "<rect width='10' height='10' fill=' #123456cc '/>", 0x123456FF}, // an alpha pair is ignored
        {"", "<rect width='10' height='10' fill='NONE'/>", kTransparent},
        {"", "<g fill='red'><rect width='10' height='10'/></g>", kSlate}, // a group passes nothing down
        {"", "<rect width='10' height='10' fill-opacity='0' fill-rule='x' fill='#00f'/>", 0x0000FFFF},
        {"stroke='#fff' stroke-width='20'", "<rect x='4' y='4' width='2' height='2' fill='none'/>", 0xFFFFFFFF},
        {"stroke='#fff' stroke-width='20'", "<rect x='4' y='4' width='2' height='2' stroke='none'/>", kSlate},
    };
    for (const Case &c : cases) {
        const SvgPicture picture = Render(Square(c.root, c.shape));
        ASSERT_TRUE(picture.ok) << c.root << c.shape;
        EXPECT_EQ(picture.At(128, 128), c.centre) << std::hex << c.root << " " << c.shape;
    }
}

TEST(VSvgRender, ParsesColourValues) {
    const VSvgColor fallback = {1, 2, 3, 4, false};
    struct Case {
        const char *text;
        uint32_t rgb; // ignored for none and the fallback
        int kind;     // 0 colour, 1 none, 2 fallback
    } cases[] = {
        {"black", 0x000000, 0},  {"White", 0xFFFFFF, 0},  {"red", 0xEF4444, 0},      {"green", 0x22C55E, 0},
        {"blue", 0x3B82F6, 0},   {"YELLOW", 0xFACC15, 0}, {"orange", 0xF97316, 0},   {"purple", 0xA855F7, 0},
        {"cyan", 0x06B6D4, 0},   {"gray", 0x808080, 0},   {"grey", 0x808080, 0},     {"currentColor", 0x334155, 0},
        {"\t#abc ", 0xAABBCC, 0}, {"#A1b2C3", 0xA1B2C3, 0}, {"#a1b2c3d4e5", 0xA1B2C3, 0}, {" none\t", 0, 1},
        {"#ab", 0, 2},           {"#abcd", 0, 2},         {"#abcde", 0, 2},          {"#ggg", 0, 2},
        {"#12345g", 0, 2},       {"", 0, 2},              {"reddish", 0, 2},         {"rgb(1,2,3)", 0, 2},
        {"no ne", 0, 2},         {"transparent", 0, 2},
    };
    for (const Case &c : cases) {
        VSvgColor written = {9, 9, 9, 9, false};
        const VSvgColor color = VSvgParseColor(&written, c.text, int(std::strlen(c.text)), fallback);
        EXPECT_EQ(std::memcmp(&color, &written, sizeof color), 0) << c.text;
        if (c.kind == 1) {
            EXPECT_TRUE(color.none) << c.text;
        } else if (c.kind == 2) {
            EXPECT_TRUE(!color.none && color.r == 1 && color.g == 2 && color.b == 3 && color.a == 4) << c.text;
        } else {
            EXPECT_FALSE(color.none) << c.text;
            EXPECT_EQ(uint32_t(color.r) << 16 | uint32_t(color.g) << 8 | color.b, c.rgb) << c.text;
            EXPECT_EQ(color.a, 255) << c.text;
        }
    }
    EXPECT_EQ(VSvgHexDigit('f'), 15);
    EXPECT_EQ(VSvgHexDigit('G'), -1);
    EXPECT_EQ(VSvgHexDigit('\xB0'), -1);
}

TEST(VSvgRender, FindsAttributesByShapeNotBySubstring) {
    struct Case {
        const char *tag;
        const char *name;
        const char *value; // null: not found
    } cases[] = {
        {"<rect stroke-width=\"3\" stroke=\"red\"", "stroke", "red"},
        {"<rect x = '5'/", "x", "5"},
        {"<rect dx=\"5\" x=\"7\"", "x", "7"},
        {"<rect\tX=\"5\"", "x", "5"},
        {"<rect x=5 x=\"6\"", "x", "6"},
        {"<rect x=\"5", "x", "5"},          // unterminated: up to the tag end
        {"<rect x=\"a'b\" y='c\"d'", "y", "c\"d"},
        {"<rect title=\"x='1'\"", "x", nullptr}, // inside a value but not after a blank
        {"<rect title=\"a x='1'\"", "x", "1"},   // no knowledge of values: a blank before it is enough
        {"<rect width", "width", nullptr},
        {"<rect fill-rule=\"evenodd\"", "fill", nullptr},
    };
    for (const Case &c : cases) {
        const char *value = nullptr;
        int length = -1;
        const bool found = VSvgFindAttr(c.tag, c.tag + std::strlen(c.tag), c.name, &value, &length);
        ASSERT_EQ(found, c.value != nullptr) << c.tag;
        if (found)
            EXPECT_EQ(std::string(value, size_t(length)), c.value) << c.tag;
    }
}

TEST(VSvgRender, ReadsAttributeNumbers) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *value; // null: attribute absent
        float number;
    } cases[] = {
        {"10px", 10},  {"100%", 100}, {"-2.5", -2.5f}, {"+.5", 0.5f}, {"7.", 7},    {" ,\t7", 7},
        {"1e3", 1},    {"abc", 0},    {"-", 0},        {".", 0},      {"", -1},     {nullptr, -1},
        {"0012.50em", 12.5f},         {"3.14159265358979323846264338327950288", 3.14159265f},
        {"99999999999999999999999999999999999999999", inf},
    };
    for (const Case &c : cases) {
        const std::string tag = c.value != nullptr ? std::string("<rect w=\"") + c.value + "\"" : "<rect";
        EXPECT_FLOAT_EQ(VSvgNumberAttr(tag.data(), tag.data() + tag.size(), "w", -1), c.number) << tag;
    }
}

TEST(VSvgRender, NextNumberLeavesCommandLettersForThePath) {
    struct Case {
        const char *data;
        std::vector<float> numbers; // read until one consumes nothing
        const char *rest;
    } cases[] = {
        {"M10 20L30 40Z", {}, "M10 20L30 40Z"},
        {"10 20L30", {10, 20}, "L30"},
        {"1.5.5-2", {1.5f, 0.5f, -2}, ""},
        {"10%,20% e", {10, 20}, " e"},
        {"3e2", {3}, "e2"},
        {" , ", {}, " , "},
    };
    for (const Case &c : cases) {
        const char *cursor = c.data;
        const char *end = c.data + std::strlen(c.data);
        std::vector<float> read;
        for (;;) {
            const char *before = cursor;
            const float number = VSvgNextNumber(&cursor, end);
            if (cursor == before)
                break;
            read.push_back(number);
        }
        EXPECT_EQ(read, c.numbers) << c.data;
        EXPECT_STREQ(cursor, c.rest) << c.data;
    }
}

TEST(VSvgRender, PathDataDrawsAsItsCommandsSay) {
    // The triangle (0,0) (10,0) (10,10): filled above the diagonal, its three sides stroked (the closing one is
    // the diagonal itself).
    const SvgPicture triangle =
        Render(Square("", "<path d=\"M0 0L10 0L10 10Z\" fill=\"#0000ff\" stroke=\"#ff0000\" stroke-width=\"0.4\"/>"));
    ASSERT_TRUE(triangle.ok);
    EXPECT_EQ(triangle.At(200, 60), 0x0000FFFFu);
    EXPECT_EQ(triangle.At(60, 200), kTransparent);
    EXPECT_EQ(triangle.At(128, 128), 0xFF0000FFu); // the closing side
    EXPECT_EQ(triangle.At(128, 2), 0xFF0000FFu);
    EXPECT_EQ(triangle.At(253, 128), 0xFF0000FFu);
    // Other spellings of the same triangle give the same picture.
    const char *same[] = {
        "m0 0l10 0l0 10z",
        "M0,0 10,0 10,10 Z",                      // repeated pairs after M are lines
        "M0 0H10V10z",
        "m0 0h10v10Z",
        "M0 0L10 0A5 5 0 0 1 7 7L10 10Z",         // arc numbers are dropped one by one
        "M0 0L10 0S1 2 3 4L10 10Z M4 4",          // a lone move draws nothing
        "M0-0L10.0.0L10 10px Z",                  // unit letters are commands that read nothing
        "  M 0 0 L 10 0 L 10 10 Z  ",
        "M0 0L10 0L10 10",                         // an open subpath fills as if closed, but the diagonal
    };
    for (size_t i = 0; i < sizeof same / sizeof same[0]; ++i) {
        const SvgPicture picture = Render(Square("", std::string("<path d=\"") + same[i] +
                                                      "\" fill=\"#0000ff\" stroke=\"#ff0000\" stroke-width=\"0.4\"/>"));
        if (i + 1 < sizeof same / sizeof same[0]) {
            EXPECT_TRUE(picture.SameAs(triangle)) << same[i];
            continue;
        }
        EXPECT_EQ(picture.At(200, 60), 0x0000FFFFu);
        EXPECT_EQ(picture.At(133, 128), 0x0000FFFFu) << "an open subpath leaves its closing side unstroked";
    }
    // A quadratic through (5,0) at its middle: flattened with a vertex on the apex.
    const SvgPicture arch = Render(Square("", "<path d=\"M0 10Q5 -10 10 10Z\" fill=\"#00ff00\"/>"));
    EXPECT_EQ(arch.At(128, 2), 0x00FF00FFu);
    EXPECT_EQ(arch.At(20, 20), kTransparent);
    // A cubic with both controls on the chord is the chord: the shape stays a triangle.
    const SvgPicture cubic = Render(Square("", "<path d=\"M0 0C3 0 6 0 10 0L10 10Z\" fill=\"#0000ff\" stroke=\"none\"/>"));
    const SvgPicture plain = Render(Square("", "<path d=\"M0 0L10 0L10 10Z\" fill=\"#0000ff\" stroke=\"none\"/>"));
    EXPECT_TRUE(cubic.SameAs(plain));
}

TEST(VSvgRender, PathKeepsOnlyItsFirst512Points) {
    // 511 or 512 points along the top edge, then one far corner: it is drawn only while it still fits.
    for (int leading : {510, 511, 512}) {
        std::string d = "M0 0";
        for (int i = 1; i < leading; ++i)
            d += i % 2 == 1 ? " L1 0" : " L0 0";
        d += " L10 10";
        const SvgPicture picture = Render(Square("", "<path fill='none' stroke='#fff' d=\"" + d + "\"/>"));
        ASSERT_TRUE(picture.ok);
        EXPECT_EQ(picture.Alpha(250, 250) != 0, leading < 512) << leading << " leading points";
    }
}

TEST(VSvgRender, FillsUnderTheEvenOddRule) {
    // A five-pointed star drawn as one self-crossing polygon: its centre is a hole.
    const SvgPicture star = Render(Square("stroke='none'", "<polygon points='5,0 8.1,9.5 0,3.6 10,3.6 1.9,9.5' "
                                                        "fill='#000'/>"));
    ASSERT_TRUE(star.ok);
    EXPECT_EQ(star.At(128, 128), kTransparent);
    EXPECT_EQ(star.At(128, 30), 0x000000FFu);  // the top point
    EXPECT_EQ(star.At(20, 95), 0x000000FFu);   // the left point
    // Fill covers exactly the pixels whose centres are inside: a square from 1 to 3 on a 4 x 4 canvas.
    uint8_t canvas[4 * 4 * 4] = {};
    const VSvgPoint square[] = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
    VSvgFillPolygon(canvas, 4, 4, square, 4, {9, 8, 7, 255, false});
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            EXPECT_EQ(canvas[(y * 4 + x) * 4 + 3], inside ? 255 : 0) << x << "," << y;
        }
    }
    // A polygon reaching far past every side fills all; NaN or 1e30 anywhere fills nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const VSvgPoint huge[] = {{-1e29f, -1e29f}, {1e29f, -1e29f}, {1e29f, 1e29f}, {-1e29f, 1e29f}};
    const VSvgPoint withNan[] = {{0, 0}, {4, 0}, {nan, 4}};
    const VSvgPoint tooFar[] = {{0, 0}, {4, 0}, {4, 1e30f}};
    uint8_t all[4 * 4 * 4] = {};
    VSvgFillPolygon(all, 4, 4, huge, 4, {1, 1, 1, 255, false});
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(all[i * 4 + 3], 255) << i;
    uint8_t none[4 * 4 * 4] = {};
    VSvgFillPolygon(none, 4, 4, withNan, 3, {1, 1, 1, 255, false});
    VSvgFillPolygon(none, 4, 4, tooFar, 3, {1, 1, 1, 255, false});
    for (uint8_t byte : none)
        EXPECT_EQ(byte, 0);
}

TEST(VSvgRender, StrokesHaveTheScaledRadiusAndRoundCaps) {
    // Width 1.5 on a 24 x 24 view box over 256 x 256: 16 canvas pixels wide, radius 8. A line at y = 12 (row
    // 128) covers rows 120 to 135 fully (centres within 7.5) and nothing at 8.5.
    const SvgPicture picture = Render("<svg viewBox=\"0 0 24 24\" width=\"256\" height=\"256\" stroke=\"#fff\">"
                                   "<line x1=\"6\" y1=\"12\" x2=\"18\" y2=\"12\"/></svg>");
    ASSERT_TRUE(picture.ok);
    for (int y = 110; y < 146; ++y)
        EXPECT_EQ(picture.Alpha(128, y), y >= 120 && y <= 135 ? 255 : 0) << "row " << y;
    // The end at x = 192: a round cap, fully covered within 7.5 of the end and anti-aliased beyond.
    EXPECT_EQ(picture.Alpha(198, 128), 255);
    EXPECT_GT(picture.Alpha(199, 128), 0);
    EXPECT_LT(picture.Alpha(199, 128), 255);
    EXPECT_EQ(picture.Alpha(200, 128), 0);
    EXPECT_GT(picture.Alpha(197, 133), 0);
    EXPECT_LT(picture.Alpha(197, 133), 255);
    EXPECT_EQ(picture.Alpha(199, 135), 0);
    // A zero-length segment is a dot; a radius beyond the canvas is cut to width + height.
    uint8_t canvas[8 * 8 * 4] = {};
    VSvgStrokeSegment(canvas, 8, 8, 4.5f, 4.5f, 4.5f, 4.5f, 1.0f, {0, 0, 0, 255, false});
    EXPECT_EQ(canvas[(4 * 8 + 4) * 4 + 3], 255);
    EXPECT_EQ(canvas[(4 * 8 + 6) * 4 + 3], 0);
    uint8_t whole[8 * 8 * 4] = {};
    int64_t budget = 1000;
    VSvgStrokeSegment(whole, 8, 8, 0, 0, 0, 0, 1e29f, {0, 0, 0, 255, false}, &budget);
    EXPECT_EQ(whole[(7 * 8 + 7) * 4 + 3], 255);
    EXPECT_EQ(budget, 1000 - 64);
}

TEST(VSvgRender, BlendsSourceOverWithoutPremultiplying) {
    struct Case {
        uint8_t before[4];
        VSvgColor color;
        float coverage;
        uint8_t after[4];
    } cases[] = {
        {{0, 0, 0, 0}, {239, 68, 68, 255, false}, 0.5f, {239, 68, 68, 128}},
        {{255, 255, 255, 255}, {0, 0, 0, 255, false}, 0.5f, {128, 128, 128, 255}},
        {{255, 255, 255, 255}, {0, 0, 0, 255, false}, 7.0f, {0, 0, 0, 255}}, // coverage clipped to 1
        {{200, 0, 0, 255}, {0, 0, 200, 255, false}, 0.25f, {150, 0, 50, 255}},
        {{200, 0, 0, 51}, {0, 0, 200, 255, false}, 0.5f, {33, 0, 167, 153}}, // a translucent destination
        {{10, 20, 30, 40}, {0, 0, 0, 255, true}, 1.0f, {10, 20, 30, 40}},   // none
        {{10, 20, 30, 40}, {0, 0, 0, 255, false}, 0.0f, {10, 20, 30, 40}},
        {{10, 20, 30, 40}, {0, 0, 0, 255, false}, std::numeric_limits<float>::quiet_NaN(), {10, 20, 30, 40}},
        {{10, 20, 30, 0}, {50, 60, 70, 0}, 1.0f, {10, 20, 30, 0}},          // nothing left to show
    };
    for (const Case &c : cases) {
        uint8_t pixel[4];
        std::memcpy(pixel, c.before, 4);
        VSvgBlendPixel(pixel, 1, 1, 0, 0, c.color, c.coverage);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pixel[i], c.after[i]) << "channel " << i << " of case " << int(&c - cases);
    }
    // Off-canvas pixels are never written: a 2 x 2 canvas inside guard bytes.
    uint8_t guarded[6 * 4] = {};
    for (int x : {-1, 2, 0})
        for (int y : {-1, 0, 2})
            if (x != 0 || y != 0)
                VSvgBlendPixel(guarded + 4, 2, 2, x, y, {1, 1, 1, 255, false}, 1.0f);
    for (uint8_t byte : guarded)
        EXPECT_EQ(byte, 0);
}

TEST(VSvgRender, ScansTagsOneAtATime) {
    struct Case {
        const char *body;
        uint32_t centre;
    } cases[] = {
        {"<defs><rect width='10' height='10' fill='#010203'/></defs>", 0x010203FF}, // drawn like any other
        {"<!-- <rect width='10' height='10'/> -->", kTransparent},  // the comment ends at the rect's ">"
        {"<?pi <rect?><rect width='10' height='10'/>", kSlate},
        {"</g><rect width='10' height='10'/>", kSlate},
        {"<rectangle width='10' height='10'/>", kTransparent},      // names are whole
        {"<RECT width='10' height='10'/>", kSlate},
        {"<rect\nwidth='10'\theight='10'/>", kSlate},
        {"<rect width='10' height='0'/><circle r='0'/><ellipse rx='5'/><rect width='-1' height='5'/>", kTransparent},
        {"<circle cx='5' cy='5' r='1'/>", kSlate},
        {"<ellipse cx='5' cy='5' rx='3' ry='1'/>", kSlate},
        {"<polyline points='0,0 10,10 0,10' fill='#f00'/>", kTransparent}, // never filled
        {"<polygon points='0,0 10,0 10,10 junk 0,10'/>", kTransparent},   // stops at junk: a triangle above
        {"<polygon points='0,0 10,0 10,10 0,10'/>", kSlate},
        {"<line x1='0' y1='0' x2='10' y2='10' stroke='#0f0'/>", 0x00FF00FF},
        {"<line x1='0' y1='0' x2='10' y2='10'/>", kTransparent},          // no stroke by default
    };
    for (const Case &c : cases) {
        const SvgPicture picture = Render(Square("", c.body));
        ASSERT_TRUE(picture.ok) << c.body;
        EXPECT_EQ(picture.At(128, 128), c.centre) << std::hex << c.body;
    }
    // A tag without an end stops the scan, keeping what is drawn.
    const SvgPicture cut = Render("<svg viewBox='0 0 10 10'><rect width='10' height='10' fill='#000'/><rect "
                               "width='10' height='10' fill='#fff'");
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.At(128, 128), 0x000000FFu);
}

TEST(VSvgRender, BudgetStopsAHostileDocumentButNotAnIcon) {
    // 10,000 whole-canvas strokes would test 655 million pixels; the budget (2^24 here) stops after 256 of them,
    // so the green square after them is never drawn.
    std::string strokes;
    for (int i = 0; i < 10000; ++i)
        strokes += "<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"10\" stroke=\"#ff0000\" stroke-width=\"1000\"/>";
    const SvgPicture hostile = Render(Square("", strokes + "<rect width='1' height='1' fill='#00ff00'/>"));
    ASSERT_TRUE(hostile.ok);
    EXPECT_EQ(hostile.At(5, 5), 0xFF0000FFu);
    EXPECT_EQ(hostile.At(250, 250), 0xFF0000FFu);
    // An icon's worth of shapes (100 stroked and filled circles) is drawn to its last one.
    std::string icon;
    for (int i = 0; i < 100; ++i)
        icon += "<circle cx='5' cy='5' r='1' stroke='#000' fill='#fff' stroke-width='0.5'/>";
    const SvgPicture drawn = Render(Square("", icon + "<rect width='1' height='1' fill='#00ff00'/>"));
    EXPECT_EQ(drawn.At(5, 5), 0x00FF00FFu);
    // Fill spends a test per edge per row and one per filled pixel; once short, it stops and empties the budget.
    uint8_t canvas[4 * 4 * 4] = {};
    const VSvgPoint square[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    int64_t budget = 1000;
    VSvgFillPolygon(canvas, 4, 4, square, 4, {1, 1, 1, 255, false}, &budget);
    EXPECT_EQ(budget, 1000 - 4 * (4 + 4));
    budget = 9;
    std::memset(canvas, 0, sizeof canvas);
    VSvgFillPolygon(canvas, 4, 4, square, 4, {1, 1, 1, 255, false}, &budget);
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(canvas[3], 255);             // the first row was paid for
    EXPECT_EQ(canvas[(1 * 4) * 4 + 3], 0); // the second was not
}
