// The built-in theme tables and the rules that fill a theme record: defaults, the two palettes, the shared
// metrics and the colours derived from the palette. The three process-wide themes are built on first use
// and once more by a static initialiser, so they exist before `main` whatever the order of initialisers.
#include "velora/VeloraUI/UIWeb/VTheme.h"

namespace {

// The dark palette, colours 0 to 30 (R, G, B, A).
constexpr VThemeColor kDarkPalette[kVThemeColorCount] = {
    {0.10f, 0.12f, 0.15f, 1},
    {0.50f, 0.50f, 0.50f, 1},
    {0.30f, 0.50f, 1.00f, 1},
    {1.00f, 1.00f, 1.00f, 1},
    {0.70f, 0.75f, 0.80f, 1},
    {0, 0, 0, 1},
    {0.45f, 0.45f, 0.50f, 1},
    {0.30f, 0.30f, 0.30f, 1},
    {0.40f, 0.40f, 0.40f, 1},
    {0.50f, 0.50f, 0.50f, 1},
    {1, 1, 1, 1},
    {0.10f, 0.10f, 0.10f, 1},
    {1, 1, 1, 1},
    {0, 0, 0, 1},
    {0, 0, 0, 1},
    {0.30f, 0.50f, 1.00f, 0.40f},
    {0.30f, 0.30f, 0.30f, 1},
    {0.40f, 0.40f, 0.40f, 1},
    {1, 1, 1, 1},
    {0.18f, 0.18f, 0.20f, 1},
    {0.45f, 0.45f, 0.45f, 1},
    {0.70f, 0.70f, 0.70f, 1},
    {0.13f, 0.14f, 0.16f, 1},
    {0.25f, 0.45f, 0.85f, 1},
    {0.30f, 0.45f, 0.85f, 1},
    {0.50f, 0.55f, 0.65f, 1},
    {0, 0, 0, 0.35f},
    {0.25f, 0.25f, 0.25f, 1},
    {0.30f, 0.30f, 0.30f, 1},
    {0.35f, 0.35f, 0.35f, 1},
    {0.85f, 0.85f, 0.90f, 1},
};

// The light palette, colours 0 to 30 (R, G, B, A).
constexpr VThemeColor kLightPalette[kVThemeColorCount] = {
    {0.92f, 0.93f, 0.95f, 1},
    {0.65f, 0.65f, 0.70f, 1},
    {0.20f, 0.45f, 0.90f, 1},
    {0.10f, 0.10f, 0.12f, 1},
    {0.40f, 0.40f, 0.45f, 1},
    {0, 0, 0, 1},
    {0.65f, 0.65f, 0.70f, 1},
    {0.85f, 0.85f, 0.88f, 1},
    {0.92f, 0.92f, 0.95f, 1},
    {0.75f, 0.75f, 0.80f, 1},
    {1, 1, 1, 1},
    {0.50f, 0.50f, 0.55f, 1},
    {1, 1, 1, 1},
    {0, 0, 0, 1},
    {0, 0, 0, 1},
    {0.30f, 0.50f, 1.00f, 0.35f},
    {0.95f, 0.95f, 0.97f, 1},
    {0.85f, 0.85f, 0.90f, 1},
    {0.10f, 0.10f, 0.12f, 1},
    {0.85f, 0.85f, 0.88f, 1},
    {0.55f, 0.55f, 0.60f, 1},
    {0.35f, 0.35f, 0.40f, 1},
    {1, 1, 1, 1},
    {0.20f, 0.45f, 0.90f, 1},
    {0.85f, 0.90f, 1.00f, 1},
    {0.65f, 0.65f, 0.70f, 1},
    {0, 0, 0, 0.20f},
    {0.98f, 0.98f, 1.00f, 1},
    {0.92f, 0.95f, 1.00f, 1},
    {0.88f, 0.92f, 1.00f, 1},
    {0.10f, 0.10f, 0.12f, 1},
};

// kDerivedSource[i] is the palette colour that derived colour i copies; the entries marked kSpecial are
// filled by their own rule in DeriveColors (10 and 11 change the alpha, 13 is opaque white).
constexpr int kSpecial = -1;
constexpr int kDerivedSource[kVThemeDerivedCount] = {0, 7, 8,        19,       1, 1,        3, 4,
                                                     6, 2, kSpecial, kSpecial, 2, kSpecial, 0};

// The accent alphas of derived colours 10 and 11.
constexpr float kAccentSoftAlpha = 0.16f;
constexpr float kAccentStrongAlpha = 0.38f;

// The shared metric blocks.
constexpr float kMetricFloats3[3] = {6, 1, 1};
constexpr float kDefaultsFirstFloat = 4;
constexpr int32_t kMetricInts8[8] = {4, 8, 12, 4, 8, 12, 16, 24};
constexpr float kMetricFloats8[8] = {1, 2, 4, 1, 8, 2, 16, 4};
constexpr float kDarkOpacity[4] = {0, 0, 0, 0.45f};
constexpr float kLightOpacity[4] = {0.06f, 0.08f, 0.12f, 0.16f};
constexpr float kDefaultsOpacity[4] = {0, 0, 0, 1};
constexpr int32_t kWidths[3] = {120, 200, 320};
constexpr int32_t kSizes[4] = {13, 16, 20, 28};

constexpr VThemeColor kOpaqueBlack = {0, 0, 0, 1};
constexpr VThemeColor kOpaqueWhite = {1, 1, 1, 1};

template <typename T, int N> void CopyBlock(T (&target)[N], const T (&source)[N]) {
    for (int i = 0; i < N; ++i)
        target[i] = source[i];
}

void ApplyPalette(VTheme *theme, const VThemeColor (&palette)[kVThemeColorCount]) {
    CopyBlock(theme->colors, palette);
}

// ThemeSet holds the three process-wide themes, built in the order dark, second dark, light.
struct ThemeSet {
    VTheme themes[kVThemeBuiltinCount];
    ThemeSet() {
        VTheme::InitDark(&themes[0]);
        VTheme::InitDark(&themes[1]);
        VTheme::InitLight(&themes[2]);
    }
};

ThemeSet &Themes() {
    static ThemeSet set;
    return set;
}

// Builds the themes during static initialisation, before `main`.
[[maybe_unused]] const VTheme *const g_currentAtLoad = VTheme::Current();

} // namespace

void VTheme::InitDefaults(VTheme *theme) {
    if (!theme)
        return;
    for (VThemeColor &color : theme->colors)
        color = kOpaqueBlack;
    for (VStringA &text : theme->texts)
        text.Release();
    for (VThemeColor &color : theme->derived)
        color = kOpaqueBlack;
    SetMetrics(theme);
    theme->metricFloats3[0] = kDefaultsFirstFloat;
    CopyBlock(theme->opacityLevels, kDefaultsOpacity);
}

void VTheme::InitDark(VTheme *theme) {
    if (!theme)
        return;
    InitDefaults(theme);
    ApplyPalette(theme, kDarkPalette);
    DeriveColors(theme);
}

void VTheme::InitLight(VTheme *theme) {
    if (!theme)
        return;
    InitDefaults(theme);
    ApplyPalette(theme, kLightPalette);
    DeriveColors(theme);
    CopyBlock(theme->opacityLevels, kLightOpacity);
}

void VTheme::SetMetrics(VTheme *theme) {
    if (!theme)
        return;
    CopyBlock(theme->metricFloats3, kMetricFloats3);
    CopyBlock(theme->metricInts8, kMetricInts8);
    CopyBlock(theme->metricFloats8, kMetricFloats8);
    CopyBlock(theme->opacityLevels, kDarkOpacity);
    CopyBlock(theme->widths, kWidths);
    CopyBlock(theme->sizes, kSizes);
}

void VTheme::DeriveColors(VTheme *theme) {
    if (!theme)
        return;
    SetMetrics(theme);
    for (int i = 0; i < kVThemeDerivedCount; ++i) {
        if (kDerivedSource[i] != kSpecial)
            theme->derived[i] = theme->colors[kDerivedSource[i]];
    }
    theme->derived[10] = theme->colors[2];
    theme->derived[10].a = kAccentSoftAlpha;
    theme->derived[11] = theme->colors[2];
    theme->derived[11].a = kAccentStrongAlpha;
    theme->derived[13] = kOpaqueWhite;
}

const VTheme *VTheme::Current() {
    return &Themes().themes[0];
}

const VTheme *VTheme::Builtin(int index) {
    if (index < 0 || index >= kVThemeBuiltinCount)
        return nullptr;
    return &Themes().themes[index];
}

bool VTheme::WantsDarkTitleBar(const VTheme *theme) {
    if (!theme)
        return false;
    const VThemeColor &background = theme->colors[0];
    return background.r + background.g + background.b < kVThemeDarkFrameLimit;
}
