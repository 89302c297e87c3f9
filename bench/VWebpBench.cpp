// Decoding WebP files to RGBA8 in memory, single-threaded and pinned to one core, against libwebp in the same
// run. The files are made once per run with libwebp's encoder:
// - lossless 3840 x 2160 screenshot-like (flat panels, text-like strokes) and 4000 x 3000 (12 MP) photo-like
//   (gradients with fine noise), both at the encoder's default lossless effort;
// - lossy 4000 x 3000 photo-like with a soft alpha ramp (quality 80, alpha compressed losslessly).
// Ours is VWebpFile (Parse and DecodeRgba); the peer is WebPDecode to RGBA with no threads and no fancy
// upsampling. Each benchmark reports the median of 5 repetitions and a pixel rate; the peak resident size is
// printed at the end. Freed memory stays in the process heap so that both sides write into warm pages.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchProcess.h"
#include "velora/VClasses/Image/VWebpFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Kind { kScreenLossless = 0, kPhotoLossless = 1, kPhotoLossyAlpha = 2 };

struct Size {
    int width, height;
};

Size SizeOf(Kind kind) {
    return kind == kScreenLossless ? Size{3840, 2160} : Size{4000, 3000};
}

uint32_t Next(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
}

// Picture returns RGBA pixels: the screenshot is a light page with a dark side panel, a title bar and rows of
// text-like strokes in four colours; the photo is smooth gradients with fine noise, with a soft alpha ramp
// when |alpha| is set.
Bytes Picture(Kind kind, bool alpha) {
    const Size size = SizeOf(kind);
    Bytes out(static_cast<size_t>(size.width) * size.height * 4);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    static const uint8_t ink[4][3] = {{20, 20, 20}, {160, 40, 40}, {30, 90, 180}, {40, 140, 60}};
    for (int y = 0; y < size.height; ++y) {
        const int line = y % 22, word = (y / 22) * 7;
        for (int x = 0; x < size.width; ++x) {
            uint8_t *p = &out[(static_cast<size_t>(y) * size.width + x) * 4];
            p[3] = 255;
            if (kind != kScreenLossless) {
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>((x * (c + 1) / 16 + y * (3 - c) / 12 + (Next(state) & 7)) & 0xFF);
                if (alpha)
                    p[3] = static_cast<uint8_t>(x * 255 / size.width);
                continue;
            }
            if (x < size.width / 6) {
                p[0] = 38, p[1] = 42, p[2] = 48;
            } else if (y < size.height / 20) {
                p[0] = 60, p[1] = 63, p[2] = 65;
            } else if (line < 14 && (x / 48 + word) % 5 != 0 && (Next(state) & 3) != 0) {
                std::memcpy(p, ink[(x / 48 + word) & 3], 3);
            } else {
                p[0] = p[1] = p[2] = 250;
            }
        }
    }
    return out;
}

Bytes Encode(Kind kind) {
    const Size size = SizeOf(kind);
    const Bytes rgba = Picture(kind, kind == kPhotoLossyAlpha);
    WebPConfig config;
    WebPPicture picture;
    WebPMemoryWriter writer;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return {};
    if (kind == kPhotoLossyAlpha) {
        config.quality = 80;
    } else {
        WebPConfigLosslessPreset(&config, 6);
    }
    picture.use_argb = kind != kPhotoLossyAlpha;
    picture.width = size.width;
    picture.height = size.height;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    Bytes file;
    if (WebPPictureImportRGBA(&picture, rgba.data(), size.width * 4) && WebPEncode(&config, &picture))
        file.assign(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return file;
}

const Bytes &File(Kind kind) {
    static Bytes files[3];
    if (files[kind].empty())
        files[kind] = Encode(kind);
    return files[kind];
}

void SetRate(benchmark::State &state, Kind kind) {
    const Size size = SizeOf(kind);
    state.counters["MP/s"] = benchmark::Counter(double(size.width) * size.height * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_WebpVelora(benchmark::State &state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    const Bytes &file = File(kind);
    for (auto _ : state) {
        VWebpFile webp;
        VBuffer pixels;
        int width = 0, height = 0;
        if (!webp.Parse(file.data(), static_cast<int>(file.size())) || !webp.DecodeRgba(&pixels, &width, &height)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.Data());
    }
    SetRate(state, kind);
}

void BM_WebpLibwebp(benchmark::State &state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    const Bytes &file = File(kind);
    for (auto _ : state) {
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.output.colorspace = MODE_RGBA;
        config.options.no_fancy_upsampling = 1;
        config.options.use_threads = 0;
        if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(config.output.u.RGBA.rgba);
        WebPFreeDecBuffer(&config.output);
    }
    SetRate(state, kind);
}

void Repeat(benchmark::internal::Benchmark *b) {
    b->ArgName("kind")->Arg(kScreenLossless)->Arg(kPhotoLossless)->Arg(kPhotoLossyAlpha);
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_WebpVelora)->Apply(Repeat);
BENCHMARK(BM_WebpLibwebp)->Apply(Repeat);

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    std::printf("kind=0: lossless 3840x2160 screenshot-like; kind=1: lossless 4000x3000 photo-like; kind=2: lossy "
                "q80 4000x3000 photo-like with alpha. Files made with libwebp's encoder (lossless preset 6).\n");
    for (Kind kind : {kScreenLossless, kPhotoLossless, kPhotoLossyAlpha})
        std::printf("kind=%d: %zu bytes\n", kind, File(kind).size());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
