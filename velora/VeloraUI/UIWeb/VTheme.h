// Native UI themes: a palette of 31 colours, 15 colours derived from it, 12 texts and a block of metrics.
//
// The process holds three themes, built once before they are first needed (a dark one, a second dark one and
// a light one), and one current theme, the first dark one, which never changes. The host window is the only
// reader: it asks for a dark title bar when the current theme's background (colour 0) is dark. The editor
// page draws its own colours, so nothing here reaches the page.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// kVThemeColorCount is the number of palette colours of a theme.
constexpr int kVThemeColorCount = 31;
// kVThemeDerivedCount is the number of colours derived from the palette.
constexpr int kVThemeDerivedCount = 15;
// kVThemeTextCount is the number of texts of a theme (empty in every built-in theme).
constexpr int kVThemeTextCount = 12;
// kVThemeBuiltinCount is the number of themes the process holds: dark, second dark, light.
constexpr int kVThemeBuiltinCount = 3;
// kVThemeDarkFrameLimit: a background whose R + G + B (each 0 to 1) is below this asks for a dark title bar.
constexpr float kVThemeDarkFrameLimit = 1.5f;

// VThemeColor is one colour: red, green, blue and alpha, each from 0 to 1.
struct VThemeColor {
    float r;
    float g;
    float b;
    float a;
};

// VTheme is one theme record. Its fields keep the order of the theme layout: palette, texts, derived colours
// and the six metric blocks.
struct VTheme {
    VThemeColor colors[kVThemeColorCount];
    VStringA texts[kVThemeTextCount];
    VThemeColor derived[kVThemeDerivedCount];
    float metricFloats3[3];
    int32_t metricInts8[8];
    float metricFloats8[8];
    float opacityLevels[4];
    int32_t widths[3];
    int32_t sizes[4];

    // VTheme::InitDefaults makes |theme| every colour and derived colour opaque black, the texts empty, the
    // metrics those of SetMetrics except the first of the three floats (4) and the opacity levels (0, 0, 0,
    // 1). Nothing for a null theme.
    static void InitDefaults(VTheme *theme);
    // VTheme::InitDark makes |theme| the dark theme: defaults, the dark palette, then DeriveColors.
    static void InitDark(VTheme *theme);
    // VTheme::InitLight makes |theme| the light theme: defaults, the light palette, DeriveColors, then the
    // light opacity levels (0.06, 0.08, 0.12, 0.16).
    static void InitLight(VTheme *theme);
    // VTheme::SetMetrics writes every metric block with the shared values (the dark opacity levels 0, 0, 0,
    // 0.45).
    static void SetMetrics(VTheme *theme);
    // VTheme::DeriveColors runs SetMetrics and then fills the derived colours from the palette.
    static void DeriveColors(VTheme *theme);
    // VTheme::Current returns the process's current theme, the first dark one; never null.
    static const VTheme *Current();
    // VTheme::Builtin returns the process-wide theme |index| (0 dark, 1 second dark, 2 light), or null for
    // an index outside 0..2.
    static const VTheme *Builtin(int index);
    // VTheme::WantsDarkTitleBar tells whether a window painted with |theme| should have a dark title bar:
    // R + G + B of colour 0 below kVThemeDarkFrameLimit. False for a null theme.
    static bool WantsDarkTitleBar(const VTheme *theme);
};
