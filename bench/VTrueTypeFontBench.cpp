// The font reader's rasteriser against FreeType in the same run: every glyph of DejaVu Sans rendered at 12,
// 24 and 48 pixels per em (ours: RenderGlyph, outline read, flattened and filled; FreeType: FT_Load_Glyph
// unhinted plus FT_Render_Glyph in normal mode), and the text engine's measurer over 1 MB of mixed text with
// a warm glyph cache (reported as ns per code point). Single-threaded; the font is read once per run.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <vector>

#include "../tests/velora/VeloraUI/UIWeb/VTrueTypeTestLoader.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VeloraUI/UIWeb/VGlyphCache.h"
#include "velora/VeloraUI/UIWeb/VTextMeasurer.h"

namespace {

const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Font {
    std::vector<uint8_t> bytes;
    VTrueTypeFont view = {};
    Font() {
        bytes = vtt_test::ReadFile(kFontPath);
        vtt_test::LoadFont(bytes.data(), bytes.size(), &view);
    }
};

const Font &TheFont() {
    static Font font;
    return font;
}

void BM_RenderAllGlyphs_Ours(benchmark::State &state) {
    const Font &font = TheFont();
    if (font.view.glyphCount <= 0) {
        state.SkipWithError("DejaVu Sans not found");
        return;
    }
    const float scale = float(state.range(0)) / float(VTrueTypeFont::UnitsPerEm(&font.view));
    int64_t pixels = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < font.view.glyphCount; ++g) {
            int32_t w = 0, h = 0, x = 0, y = 0;
            uint8_t *bitmap = VTrueTypeFont::RenderGlyph(&font.view, scale, scale, g, &w, &h, &x, &y);
            pixels += int64_t(w) * h;
            VTrueTypeFont::FreeBitmap(bitmap);
        }
    }
    benchmark::DoNotOptimize(pixels);
    state.SetItemsProcessed(state.iterations() * font.view.glyphCount);
}

void BM_RenderAllGlyphs_FreeType(benchmark::State &state) {
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFontPath, 0, &face) != 0) {
        state.SkipWithError("FreeType cannot open DejaVu Sans");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
    int64_t pixels = 0;
    for (auto _ : state) {
        for (FT_Long g = 0; g < face->num_glyphs; ++g) {
            if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0)
                pixels += int64_t(face->glyph->bitmap.width) * face->glyph->bitmap.rows;
        }
    }
    benchmark::DoNotOptimize(pixels);
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// MixedText is 1 MB of prose-like text: ASCII words, accented Latin, Greek, Cyrillic, CJK ideographs (which
// DejaVu does not map: drawn with glyph 0), emoji and a variation selector.
std::string MixedText() {
    const char *pieces[] = {"The quick brown fox ",
                            "jumps over 13 lazy dogs. ",
                            "caf\xC3\xA9 na\xC3\xAFve ",
                            "\xCE\xB1\xCE\xB2\xCE\xB3 ",
                            "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",
                            "\xE4\xB8\xAD\xE6\x96\x87 ",
                            "\xF0\x9F\x98\x80 ",
                            "\xE2\x9D\xA4\xEF\xB8\x8F ",
                            "if (x < 10) { return y; }\n"};
    std::string text;
    uint32_t state = 1;
    while (text.size() < (1u << 20)) {
        state = state * 1103515245u + 12345u;
        text += pieces[(state >> 16) % (sizeof(pieces) / sizeof(pieces[0]))];
    }
    return text;
}

void BM_MeasureMixedText(benchmark::State &state) {
    const Font &font = TheFont();
    if (font.view.glyphCount <= 0) {
        state.SkipWithError("DejaVu Sans not found");
        return;
    }
    VGlyphCache cache = {};
    cache.font = font.view;
    cache.pixelSize = 16;
    cache.scale = 16.0f / float(VTrueTypeFont::UnitsPerEm(&font.view));
    cache.uiScale = 1;
    cache.fontData = font.view.data;
    cache.atlasWidth = cache.atlasHeight = 512;
    cache.coverage = static_cast<uint8_t *>(VCalloc(512 * 512, 1));
    cache.capacity = 256;
    cache.table = static_cast<VGlyphEntry *>(VCalloc(256, sizeof(VGlyphEntry)));
    const std::string text = MixedText();
    const VStringA shared(text.data(), int(text.size()));
    std::vector<VMeasuredItem> items(text.size());
    VGlyphCache *pointer = &cache;
    VTextMeasurer *measurer = VGlyphCacheMeasurerInstance();
    int32_t count =
        measurer->Measure(&pointer, shared, items.data(), int32_t(items.size())); // warm the cache
    for (auto _ : state)
        count = measurer->Measure(&pointer, shared, items.data(), int32_t(items.size()));
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["code_points"] = double(count);
    state.counters["ns_per_code_point"] =
        benchmark::Counter(double(count) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    VGlyphCache::Release(&cache);
}

} // namespace

BENCHMARK(BM_RenderAllGlyphs_Ours)->Arg(12)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAllGlyphs_FreeType)->Arg(12)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureMixedText)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
