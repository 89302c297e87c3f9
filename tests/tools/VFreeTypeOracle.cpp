// The font reader's oracle: a small tool over the system's FreeType library that prints what FreeType reads
// from a font, for the reader's peer tests to compare against. It is a test program only; nothing of the
// product links FreeType.
//
// Usage:
//   VFreeTypeOracle cmap <font>           one line "code point glyph" per mapped code point
//   VFreeTypeOracle outline <font>        one line per glyph: "glyph advance count x y tag ..." in font units
//                                         (tag 1 on the curve, 0 off)
//   VFreeTypeOracle render <font> <px> <out>
//                                         every glyph rendered unhinted at px pixels per em, written to out
//                                         as records of five little-endian int32 (glyph, left, top, width,
//                                         height; top counts downward from the baseline) and width x height
//                                         coverage bytes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace {

int Cmap(FT_Face face) {
    FT_UInt glyph = 0;
    FT_ULong code = FT_Get_First_Char(face, &glyph);
    while (glyph != 0) {
        std::printf("%lu %u\n", code, glyph);
        code = FT_Get_Next_Char(face, code, &glyph);
    }
    return 0;
}

int Outline(FT_Face face) {
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
        if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) {
            std::printf("%ld -1 0\n", g);
            continue;
        }
        FT_GlyphSlot slot = face->glyph;
        FT_Outline &o = slot->outline;
        std::printf("%ld %ld %d", g, long(slot->metrics.horiAdvance), int(o.n_points));
        for (int i = 0; i < o.n_points; ++i)
            std::printf(" %ld %ld %d", long(o.points[i].x), long(o.points[i].y),
                        FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON);
        std::printf("\n");
    }
    return 0;
}

void PutInt(FILE *out, int32_t value) {
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    std::fwrite(bytes, 1, 4, out);
}

int Render(FT_Face face, int pixels, const char *path) {
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) != 0)
        return 1;
    FILE *out = std::fopen(path, "wb");
    if (!out)
        return 1;
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
        if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            continue;
        FT_Bitmap &b = face->glyph->bitmap;
        PutInt(out, int32_t(g));
        PutInt(out, face->glyph->bitmap_left);
        PutInt(out, -face->glyph->bitmap_top);
        PutInt(out, int32_t(b.width));
        PutInt(out, int32_t(b.rows));
        for (unsigned row = 0; row < b.rows; ++row)
            std::fwrite(b.buffer + long(row) * b.pitch, 1, b.width, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s cmap|outline|render <font> [px out]\n", argv[0]);
        return 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[2], 0, &face) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    int status = 2;
    if (std::strcmp(argv[1], "cmap") == 0)
        status = Cmap(face);
    else if (std::strcmp(argv[1], "outline") == 0)
        status = Outline(face);
    else if (std::strcmp(argv[1], "render") == 0 && argc >= 5)
        status = Render(face, std::atoi(argv[3]), argv[4]);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return status;
}
