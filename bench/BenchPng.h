// What the PNG benchmarks share: synthetic photo-like and screen-like pictures encoded with libpng (default
// compression, adaptive filtering), libpng's decoder set up to give our reader's RGBA8 result (16-bit samples
// keep their high byte, grey and palette expand, a filler alpha of 255), and the colour-glyph workload of
// 1,000 different 136 x 128 RGBA8 PNGs.
#pragma once

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace benchpng {

using Bytes = std::vector<uint8_t>;

enum Content { kPhoto, kScreen };

struct Spec {
    int width, height, colorType, depth, interlace;
    Content content;
};

inline uint32_t Next(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
}

// Sample returns channel |c| of pixel (x, y) scaled to |top|.
inline uint32_t SampleAt(Content content, int x, int y, int c, uint32_t top, uint64_t &state) {
    if (content == kPhoto) {
        const uint32_t base = static_cast<uint32_t>((x * (c + 2) + y * (3 - c % 3) + (x * y >> 9)) & 0xFFFF);
        const uint32_t noise = Next(state) & 0x3FF;
        return ((base * 4 + noise) & 0xFFFF) * top / 0xFFFF;
    }
    // Screen: panels of one colour, strokes every few pixels in text rows, a gradient bar.
    const int panel = (x / 300 + y / 200) % 4;
    if (y % 40 < 16 && x % 7 < 2 && (x / 50 + y / 40) % 3 != 0)
        return c == 3 ? top : 0x10 * top / 255;
    if (panel == 3)
        return (static_cast<uint32_t>(x) * top / 4096) & top;
    static const uint8_t colours[3][4] = {{240, 240, 240, 255}, {30, 30, 40, 255}, {60, 120, 200, 200}};
    return colours[panel][c] * top / 255;
}

inline void WriteToBytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline Bytes Encode(const Spec &s) {
    const int channels = s.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    const size_t rowBytes = static_cast<size_t>(s.width) * channels * (s.depth / 8);
    std::vector<uint8_t> image(rowBytes * s.height);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const uint32_t top = s.depth == 16 ? 0xFFFF : 0xFF;
    for (int y = 0; y < s.height; ++y) {
        uint8_t *row = &image[rowBytes * y];
        for (int x = 0; x < s.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = SampleAt(s.content, x, y, c, top, state);
                if (s.depth == 16) {
                    row[(x * channels + c) * 2] = static_cast<uint8_t>(v >> 8);
                    row[(x * channels + c) * 2 + 1] = static_cast<uint8_t>(v);
                } else {
                    row[x * channels + c] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Bytes();
    }
    png_set_write_fn(png, &out, WriteToBytes, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(s.height);
    for (int y = 0; y < s.height; ++y)
        rows[y] = &image[rowBytes * y];
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct ReadState {
    const Bytes *file;
    size_t offset;
};

inline void ReadFromBytes(png_structp png, png_bytep data, png_size_t length) {
    auto *state = static_cast<ReadState *>(png_get_io_ptr(png));
    if (state->offset + length > state->file->size())
        png_error(png, "read past end");
    std::memcpy(data, state->file->data() + state->offset, length);
    state->offset += length;
}

// DecodeLibpng decodes |file| to RGBA8 in |out| with libpng; false on failure.
inline bool DecodeLibpng(const Bytes &file, Bytes &out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    ReadState state{&file, 0};
    png_set_read_fn(png, &state, ReadFromBytes);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    out.resize(size_t{width} * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = out.data() + size_t{y} * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Glyphs: 1,000 different 136x128 RGBA8 images (each a shifted screen-like pattern).
inline const std::vector<Bytes> &Glyphs() {
    static std::vector<Bytes> glyphs = [] {
        std::vector<Bytes> out;
        for (int i = 0; i < 1000; ++i) {
            Spec s{136, 128, PNG_COLOR_TYPE_RGB_ALPHA, 8, 0, i % 3 == 0 ? kPhoto : kScreen};
            out.push_back(Encode(s));
        }
        return out;
    }();
    return glyphs;
}

// BM_GlyphsLibpng decodes the 1,000 glyphs with libpng, the peer of every glyph benchmark.
inline void BM_GlyphsLibpng(benchmark::State &state) {
    const std::vector<Bytes> &glyphs = Glyphs();
    for (auto _ : state) {
        for (const Bytes &file : glyphs) {
            Bytes out;
            if (!DecodeLibpng(file, out))
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
}

} // namespace benchpng
