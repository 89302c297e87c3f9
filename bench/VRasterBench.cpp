// Decoding the simple raster formats to RGBA8 in memory, single-threaded and pinned to one core, each against its
// peer in the same run where one is named:
// - GIF 1000 x 1000 at 8 bits, plain and interlaced, made with giflib's encoder: VGifFile (parse and frame 0 to
//   RGBA) against giflib's DGifSlurp plus a palette expansion to RGBA;
// - QOI 4000 x 3000 (12 MP), photo-like and screenshot-like: VQoiDecode against the reference qoi_decode (4
//   channels), and VQoiEncode against qoi_encode;
// - BMP 24-bit and 32-bit and TGA run-length 12 MP decode rates (no peer).
// Each benchmark reports the median of 5 repetitions and a pixel rate; the peak resident size is printed at the
// end. Freed memory stays in the process heap (no mmap, no trimming) so that both sides write into warm pages.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchProcess.h"
#include "velora/VClasses/Image/VBmpFile.h"
#include "velora/VClasses/Image/VGifFile.h"
#include "velora/VClasses/Image/VQoiFile.h"
#include "velora/VClasses/Image/VTgaFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWide = 4000, kTall = 3000; // 12 MP
constexpr int kGifSide = 1000;

enum Content { kPhoto, kScreen };

uint32_t Next(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
}

// Picture returns width x height RGBA pixels: "photo" is smooth gradients with fine noise and a soft alpha
// ramp, "screen" is flat panels, text-like strokes and a gradient bar, opaque.
Bytes Picture(int width, int height, Content content) {
    Bytes out(static_cast<size_t>(width) * height * 4);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    static const uint8_t panels[3][3] = {{240, 240, 240}, {30, 30, 40}, {60, 120, 200}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &out[(static_cast<size_t>(y) * width + x) * 4];
            if (content == kPhoto) {
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>((x * (c + 1) / 16 + y * (3 - c) / 12 + (Next(state) & 7)) & 0xFF);
                p[3] = 255;
                continue;
            }
            const int panel = (x / 300 + y / 200) % 4;
            if (y % 40 < 16 && x % 7 < 2 && (x / 50 + y / 40) % 3 != 0) {
                p[0] = p[1] = p[2] = 0x10;
            } else if (panel == 3) {
                p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / width);
            } else {
                std::memcpy(p, panels[panel], 3);
            }
            p[3] = 255;
        }
    }
    return out;
}

// GIF through giflib's encoder: 256 colours of a photo-like index pattern.
int WriteToBytes(GifFileType *gif, const GifByteType *data, int length) {
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

Bytes EncodeGif(bool interlaced) {
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, WriteToBytes, &error);
    ColorMapObject *map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                                      static_cast<GifByteType>(i * 7)};
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kGifSide, kGifSide, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, kGifSide, kGifSide, interlaced, nullptr);
    uint64_t state = 12345;
    std::vector<Bytes> rows(kGifSide, Bytes(kGifSide));
    for (int y = 0; y < kGifSide; ++y)
        for (int x = 0; x < kGifSide; ++x)
            rows[y][x] = static_cast<uint8_t>(((x / 3 + y / 5) & 0xF0) | (Next(state) & 0x0F));
    // An interlaced image is written in pass order.
    static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? starts[pass] : 0; y < kGifSide; y += interlaced ? steps[pass] : 1)
            EGifPutLine(gif, rows[y].data(), kGifSide);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

struct ReadState {
    const Bytes *file;
    size_t offset;
};

int ReadFromBytes(GifFileType *gif, GifByteType *data, int length) {
    auto *state = static_cast<ReadState *>(gif->UserData);
    const size_t left = state->file->size() - state->offset;
    const size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    std::memcpy(data, state->file->data() + state->offset, n);
    state->offset += n;
    return static_cast<int>(n);
}

// DecodeGiflib slurps |file| and expands frame 0 to RGBA; false on failure.
bool DecodeGiflib(const Bytes &file, Bytes &rgba) {
    ReadState state{&file, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&state, ReadFromBytes, &error);
    if (gif == nullptr)
        return false;
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return false;
    }
    const SavedImage &image = gif->SavedImages[0];
    const ColorMapObject *map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    const size_t pixels = static_cast<size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
    rgba.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const GifColorType &c = map->Colors[image.RasterBits[i]];
        uint8_t *p = &rgba[i * 4];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
    }
    DGifCloseFile(gif, &error);
    return true;
}

const Bytes &GifFile(int interlaced) {
    static Bytes files[2];
    if (files[interlaced].empty())
        files[interlaced] = EncodeGif(interlaced != 0);
    return files[interlaced];
}

const Bytes &Source(int content) {
    static Bytes pictures[2];
    if (pictures[content].empty())
        pictures[content] = Picture(kWide, kTall, static_cast<Content>(content));
    return pictures[content];
}

const Bytes &QoiFile(int content) {
    static Bytes files[2];
    if (files[content].empty()) {
        qoi_desc desc{kWide, kTall, 4, QOI_SRGB};
        int length = 0;
        void *encoded = qoi_encode(Source(content).data(), &desc, &length);
        files[content].assign(static_cast<uint8_t *>(encoded), static_cast<uint8_t *>(encoded) + length);
        std::free(encoded);
    }
    return files[content];
}

void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// BmpFile writes the photo-like picture as a bottom-up 24-bit or 32-bit file with a 40-byte header.
const Bytes &BmpFile(int bits) {
    static Bytes files[2];
    Bytes &file = files[bits == 32];
    if (!file.empty())
        return file;
    const size_t stride = (static_cast<size_t>(kWide) * bits + 31) / 32 * 4;
    file.assign(54 + stride * kTall, 0);
    file[0] = 'B', file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    Put32(file, 10, 54);
    Put32(file, 14, 40);
    Put32(file, 18, kWide);
    Put32(file, 22, kTall);
    file[26] = 1, file[28] = static_cast<uint8_t>(bits);
    const Bytes &rgba = Source(kPhoto);
    for (int y = 0; y < kTall; ++y) {
        uint8_t *row = &file[54 + stride * (kTall - 1 - y)];
        for (int x = 0; x < kWide; ++x) {
            const uint8_t *p = &rgba[(static_cast<size_t>(y) * kWide + x) * 4];
            uint8_t *q = row + x * (bits / 8);
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
            if (bits == 32)
                q[3] = p[3];
        }
    }
    return file;
}

// TgaFile writes the screen-like picture as a run-length coded 32-bit top-down file.
const Bytes &TgaFile() {
    static Bytes file;
    if (!file.empty())
        return file;
    file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(kWide & 0xFF), static_cast<uint8_t>(kWide >> 8),
            static_cast<uint8_t>(kTall & 0xFF), static_cast<uint8_t>(kTall >> 8), 32, 0x28};
    const Bytes &rgba = Source(kScreen);
    auto bgra = [&](size_t i, uint8_t *q) { q[0] = rgba[i * 4 + 2], q[1] = rgba[i * 4 + 1], q[2] = rgba[i * 4], q[3] = rgba[i * 4 + 3]; };
    const size_t pixels = static_cast<size_t>(kWide) * kTall;
    for (size_t i = 0; i < pixels;) {
        size_t run = 1;
        while (i + run < pixels && run < 128 && std::memcmp(&rgba[i * 4], &rgba[(i + run) * 4], 4) == 0)
            ++run;
        uint8_t px[4];
        if (run > 1) {
            file.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            bgra(i, px);
            file.insert(file.end(), px, px + 4);
            i += run;
            continue;
        }
        size_t literal = 1;
        while (i + literal < pixels && literal < 128 &&
               (i + literal + 1 >= pixels || std::memcmp(&rgba[(i + literal) * 4], &rgba[(i + literal + 1) * 4], 4) != 0))
            ++literal;
        file.push_back(static_cast<uint8_t>(literal - 1));
        for (size_t k = 0; k < literal; ++k) {
            bgra(i + k, px);
            file.insert(file.end(), px, px + 4);
        }
        i += literal;
    }
    return file;
}

void SetRate(benchmark::State &state, int64_t pixels) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

void BM_GifVelora(benchmark::State &state) {
    const Bytes &file = GifFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VGifFile gif;
        if (!gif.Parse(file.data(), static_cast<int>(file.size())))
            state.SkipWithError("parse failed");
        VBuffer pixels = gif.DecodeFrame(0);
        if (pixels.GetSize() != kGifSide * kGifSide * 4)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.Data());
    }
    SetRate(state, int64_t{kGifSide} * kGifSide);
}

void BM_GifGiflib(benchmark::State &state) {
    const Bytes &file = GifFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Bytes rgba;
        if (!DecodeGiflib(file, rgba))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rgba.data());
    }
    SetRate(state, int64_t{kGifSide} * kGifSide);
}

void BM_QoiDecodeVelora(benchmark::State &state) {
    const Bytes &file = QoiFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VBuffer pixels = VQoiDecode(file.data(), static_cast<int>(file.size()), nullptr);
        if (pixels.IsNull())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.Data());
    }
    SetRate(state, int64_t{kWide} * kTall);
}

void BM_QoiDecodeReference(benchmark::State &state) {
    const Bytes &file = QoiFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qoi_desc desc;
        void *pixels = qoi_decode(file.data(), static_cast<int>(file.size()), &desc, 4);
        if (pixels == nullptr)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    SetRate(state, int64_t{kWide} * kTall);
}

void BM_QoiEncodeVelora(benchmark::State &state) {
    const Bytes &source = Source(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VBuffer file = VQoiEncode(source.data(), kWide, kTall, 4, 0);
        if (file.IsNull())
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(file.Data());
    }
    SetRate(state, int64_t{kWide} * kTall);
}

void BM_QoiEncodeReference(benchmark::State &state) {
    const Bytes &source = Source(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qoi_desc desc{kWide, kTall, 4, QOI_SRGB};
        int length = 0;
        void *file = qoi_encode(source.data(), &desc, &length);
        if (file == nullptr)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(file);
        std::free(file);
    }
    SetRate(state, int64_t{kWide} * kTall);
}

void BM_BmpVelora(benchmark::State &state) {
    const Bytes &file = BmpFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VBmpFile bmp;
        if (!bmp.Parse(file.data(), static_cast<int>(file.size())))
            state.SkipWithError("parse failed");
        VBuffer pixels = bmp.DecodeRgba();
        if (pixels.IsNull())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.Data());
    }
    SetRate(state, int64_t{kWide} * kTall);
}

void BM_TgaRleVelora(benchmark::State &state) {
    const Bytes &file = TgaFile();
    for (auto _ : state) {
        VTgaFile tga;
        if (!tga.Parse(file.data(), static_cast<int>(file.size())))
            state.SkipWithError("parse failed");
        VBuffer pixels = tga.DecodeRgba();
        if (pixels.IsNull())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.Data());
    }
    SetRate(state, int64_t{kWide} * kTall);
}

void Repeat(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_GifVelora)->ArgName("interlaced")->Arg(0)->Arg(1)->Apply(Repeat);
BENCHMARK(BM_GifGiflib)->ArgName("interlaced")->Arg(0)->Arg(1)->Apply(Repeat);
BENCHMARK(BM_QoiDecodeVelora)->ArgName("screen")->Arg(0)->Arg(1)->Apply(Repeat);
BENCHMARK(BM_QoiDecodeReference)->ArgName("screen")->Arg(0)->Arg(1)->Apply(Repeat);
BENCHMARK(BM_QoiEncodeVelora)->ArgName("screen")->Arg(0)->Arg(1)->Apply(Repeat);
BENCHMARK(BM_QoiEncodeReference)->ArgName("screen")->Arg(0)->Arg(1)->Apply(Repeat);
BENCHMARK(BM_BmpVelora)->ArgName("bits")->Arg(24)->Arg(32)->Apply(Repeat);
BENCHMARK(BM_TgaRleVelora)->Apply(Repeat);

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    std::printf("GIF: 1000x1000 at 8 bits (interlaced=1: four passes); QOI: 4000x3000, screen=0 photo-like, "
                "screen=1 screenshot-like; BMP: 4000x3000 photo-like; TGA: 4000x3000 screenshot-like, run-length\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
