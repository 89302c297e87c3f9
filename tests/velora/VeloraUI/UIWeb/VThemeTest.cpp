// Themes: the process-wide set, the title-bar rule, the derived colours, defaults and metrics.
#include "velora/VeloraUI/UIWeb/VTheme.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Alpha is left out, so the sum measures only how bright a colour is: near 0 for black, 3 for
// white. The light background gives 0.92 + 0.93 + 0.95 = 2.80.
float Sum(const VThemeColor &c) {
    return c.r + c.g + c.b;
}

// The channels are checked with EXPECT, so one call reports each channel that differs. Failures
// point at these lines and not at the caller, which is why |what| has to name the colour.
void ExpectColor(const VThemeColor &expected, const VThemeColor &actual, const char *what) {
    EXPECT_FLOAT_EQ(expected.r, actual.r) << what;
    EXPECT_FLOAT_EQ(expected.g, actual.g) << what;
    EXPECT_FLOAT_EQ(expected.b, actual.b) << what;
    EXPECT_FLOAT_EQ(expected.a, actual.a) << what;
}

TEST(VThemeTest, CurrentIsTheFirstDarkThemeAndAsksForADarkTitleBar) {
    const VTheme *current = VTheme::Current();
    ASSERT_NE(nullptr, current);
    // This compares addresses: the current theme is the built-in object itself, not an equal copy.
    EXPECT_EQ(VTheme::Builtin(0), current);
    EXPECT_EQ(current, VTheme::Current());
    // Adding three floats rounds, so the sum is compared within a tolerance and not exactly.
    EXPECT_NEAR(0.37f, Sum(current->colors[0]), 1e-5);
    EXPECT_TRUE(VTheme::WantsDarkTitleBar(current));

    const VTheme *light = VTheme::Builtin(2);
    ASSERT_NE(nullptr, light);
    EXPECT_NEAR(2.80f, Sum(light->colors[0]), 1e-5);
    EXPECT_FALSE(VTheme::WantsDarkTitleBar(light));
    // A null theme gets the same answer as a light one.
    EXPECT_FALSE(VTheme::WantsDarkTitleBar(nullptr));

    // Valid indices run from 0 to kVThemeBuiltinCount - 1; the first index past either end gives
    // null.
    EXPECT_EQ(nullptr, VTheme::Builtin(-1));
    EXPECT_EQ(nullptr, VTheme::Builtin(kVThemeBuiltinCount));
}

TEST(VThemeTest, TheTwoDarkThemesAreEqualAndTheLightOneDiffers) {
    const VTheme *a = VTheme::Builtin(0);
    const VTheme *b = VTheme::Builtin(1);
    const VTheme *light = VTheme::Builtin(2);
    for (int i = 0; i < kVThemeColorCount; ++i)
        ExpectColor(a->colors[i], b->colors[i], "colour");
    for (int i = 0; i < kVThemeTextCount; ++i) {
        EXPECT_TRUE(a->texts[i].IsEmpty());
        EXPECT_TRUE(light->texts[i].IsEmpty());
    }
    ExpectColor({0.92f, 0.93f, 0.95f, 1}, light->colors[0], "light background");
    ExpectColor({0.30f, 0.50f, 1.00f, 0.35f}, light->colors[15], "light selection");
    ExpectColor({0.30f, 0.50f, 1.00f, 0.40f}, a->colors[15], "dark selection");
    ExpectColor({0, 0, 0, 0.35f}, a->colors[26], "dark shadow");
    ExpectColor({0.85f, 0.85f, 0.90f, 1}, a->colors[30], "dark last colour");
    ExpectColor({0.10f, 0.10f, 0.12f, 1}, light->colors[30], "light last colour");
}

// The derivation rule is the same for both palettes: most derived colours copy one palette colour, 10 and
// 11 are the accent (colour 2) with their own alphas, 13 is opaque white.
TEST(VThemeTest, DerivedColoursFollowTheRuleInBothThemes) {
    // The position is the derived slot and the value is the palette colour it copies: source[3] is
    // 19, so derived[3] must equal colors[19]. The -1 at slot 13 marks a colour with no palette
    // source.
    const int source[kVThemeDerivedCount] = {0, 7, 8, 19, 1, 1, 3, 4, 6, 2, 2, 2, 2, -1, 0};
    for (int index = 0; index < kVThemeBuiltinCount; ++index) {
        const VTheme *theme = VTheme::Builtin(index);
        for (int i = 0; i < kVThemeDerivedCount; ++i) {
            // Slot 13 has to be skipped before the lookup, as colors[-1] would read outside the
            // array. It is checked after the loop.
            if (source[i] < 0)
                continue;
            // This is a copy, so the alpha changes below don't touch the shared theme. Slots 9 and
            // 12 also copy the accent but keep its own alpha.
            VThemeColor expected = theme->colors[source[i]];
            if (i == 10)
                expected.a = 0.16f;
            if (i == 11)
                expected.a = 0.38f;
            ExpectColor(expected, theme->derived[i], ("derived " + std::to_string(i)).c_str());
        }
        ExpectColor({1, 1, 1, 1}, theme->derived[13], "derived 13");
    }
    // The light accent is not the dark one, so the rule really reads the theme's own palette.
    EXPECT_FLOAT_EQ(0.20f, VTheme::Builtin(2)->derived[10].r);
    EXPECT_FLOAT_EQ(0.30f, VTheme::Builtin(0)->derived[10].r);
}

TEST(VThemeTest, MetricsAreSharedExceptTheOpacityLevels) {
    const VTheme *dark = VTheme::Builtin(0);
    const VTheme *light = VTheme::Builtin(2);
    const float floats3[3] = {6, 1, 1};
    const int32_t ints8[8] = {4, 8, 12, 4, 8, 12, 16, 24};
    const float floats8[8] = {1, 2, 4, 1, 8, 2, 16, 4};
    const int32_t widths[3] = {120, 200, 320};
    const int32_t sizes[4] = {13, 16, 20, 28};
    for (const VTheme *theme : {dark, light}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(floats3[i], theme->metricFloats3[i]);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(ints8[i], theme->metricInts8[i]);
            EXPECT_FLOAT_EQ(floats8[i], theme->metricFloats8[i]);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(widths[i], theme->widths[i]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(sizes[i], theme->sizes[i]);
    }
    // The dark theme has only its last level above zero, while the light one uses all four, so
    // these can't go in the shared loop above.
    const float darkOpacity[4] = {0, 0, 0, 0.45f};
    const float lightOpacity[4] = {0.06f, 0.08f, 0.12f, 0.16f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(darkOpacity[i], dark->opacityLevels[i]);
        EXPECT_FLOAT_EQ(lightOpacity[i], light->opacityLevels[i]);
    }
}

TEST(VThemeTest, DefaultsAreOpaqueBlackWithTheirOwnFirstFloatAndOpacity) {
    VTheme theme;
    // Starting from a filled light theme shows that InitDefaults overwrites old values; on a fresh
    // object, fields it forgot could pass unnoticed.
    VTheme::InitLight(&theme);
    theme.texts[3] = "left over";
    VTheme::InitDefaults(&theme);
    for (const VThemeColor &c : theme.colors)
        ExpectColor({0, 0, 0, 1}, c, "colour");
    for (const VThemeColor &c : theme.derived)
        ExpectColor({0, 0, 0, 1}, c, "derived");
    EXPECT_TRUE(theme.texts[3].IsEmpty());
    // The built-in themes have 6 here; only this first float differs, the second is 1 in both.
    EXPECT_FLOAT_EQ(4, theme.metricFloats3[0]);
    EXPECT_FLOAT_EQ(1, theme.metricFloats3[1]);
    EXPECT_EQ(24, theme.metricInts8[7]);
    const float opacity[4] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(opacity[i], theme.opacityLevels[i]);
    // Deriving afterwards restores the shared first float and the dark opacity levels.
    VTheme::DeriveColors(&theme);
    // DeriveColors writes metrics as well as colours, so order matters: 4 becomes 6 and the last
    // opacity goes from 1 to 0.45. Values set by hand in these fields must come after it.
    EXPECT_FLOAT_EQ(6, theme.metricFloats3[0]);
    EXPECT_FLOAT_EQ(0.45f, theme.opacityLevels[3]);
    // Null is accepted by both calls; returning without a crash is the whole check.
    VTheme::InitDefaults(nullptr);
    VTheme::InitDark(nullptr);
}

} // namespace
