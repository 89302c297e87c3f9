// Fuzzes the font reader: the input after its first byte is a font file, read through the tests' table
// directory loader, and every reader entry point runs over it: code points to glyphs, metrics, outlines
// (simple and composite, the nesting and breadth caps), rendering at a small scale the first byte picks,
// and the colour tables (COLR layers, CPAL colours, CBDT and sbix strikes). Work per input stays bounded:
// at most 48 glyphs are read and 8 rendered, at scales that keep bitmaps small.
#include <cstddef>
#include <cstdint>

#include "tests/velora/VeloraUI/UIWeb/VTrueTypeTestLoader.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VeloraUI/UIWeb/VTrueTypeFont.h"

namespace {

void Touch(const uint8_t *bytes, int32_t length) {
    // Reading every byte of a returned range lets the sanitizer see a range that leaves the font.
    volatile uint8_t sink = 0;
    for (int32_t i = 0; bytes && i < length; ++i)
        sink = sink ^ bytes[i];
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const float scale = float(data[0] % 32 + 1) / 8192.0f;
    VTrueTypeFont font;
    if (!vtt_test::LoadFont(data + 1, size - 1, &font))
        return 0;
    const uint32_t codePoints[] = {0,      0x20,   0x41,    0x61,    0xE9,    0x4E00,
                                   0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    for (uint32_t cp : codePoints) {
        int32_t advance = 0, bearing = 0;
        VTrueTypeFont::CodepointMetrics(&font, cp, &advance, &bearing);
    }
    (void)VTrueTypeFont::UnitsPerEm(&font);
    for (int32_t glyph = 0; glyph < 48; ++glyph) {
        int32_t length = 0;
        int64_t offset = VTrueTypeFont::GlyphOffset(&font, glyph, &length);
        if (offset >= 0)
            Touch(data + 1 + offset, length);
        VGlyphPoint *points = nullptr;
        int32_t count = VTrueTypeFont::GlyphPoints(&font, glyph, &points, 0);
        if (count > 0 && glyph < 8) {
            int32_t edges = 0;
            VGlyphEdge *list = VTrueTypeFont::FlattenOutline(points, count, scale, -scale, 0, 0, &edges);
            VFree(list);
        }
        VFree(points);
        if (glyph < 8) {
            int32_t w = 0, h = 0, x = 0, y = 0;
            VTrueTypeFont::FreeBitmap(VTrueTypeFont::RenderGlyph(&font, scale, scale, glyph, &w, &h, &x, &y));
        }
        int32_t layers[16], entries[16];
        int32_t layerCount = VTrueTypeFont::ColrLayers(&font, glyph, layers, entries, 16);
        for (int32_t i = 0; i < layerCount && i < 16; ++i) {
            uint8_t bgra[4];
            VTrueTypeFont::PaletteColor(&font, entries[i], bgra);
        }
        int32_t length2 = 0, strike = 0, a = 0, b = 0, c = 0, d = 0;
        Touch(VTrueTypeFont::FindCbdtImage(&font, glyph, 20 + glyph, &length2, &strike, &a, &b, &c, &d),
              length2);
        length2 = 0;
        Touch(VTrueTypeFont::FindSbixImage(&font, glyph, 20 + glyph, &length2, &strike, &a, &b), length2);
    }
    return 0;
}
