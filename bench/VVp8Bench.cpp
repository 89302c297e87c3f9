// Decoding lossy WebP pictures (one VP8 key frame) to 8-bit RGBA in memory with our decoder against libwebp
// in the same run, single-threaded and pinned to one core. The files are made once per run with libwebp's
// encoder from synthetic content: "photo" is 4000x3000 smooth gradients, shapes and fine noise at quality 80,
// "screen" is 3840x2160 flat panels, text-like strokes and a gradient bar at quality 50. Our decoder reads the
// "VP8 " payload; libwebp decodes the whole file with WebPDecode to RGBA with fancy upsampling off (nearest
// chroma, as ours) and no threads. Each benchmark reports the median of 5 repetitions; the process's peak
// resident size is printed at the end.
//
// BM_VeloraPlanes stops before the conversion to RGBA, BM_VeloraConvert converts finished planes only, so the
// difference and the conversion's share can be read off; a profile (perf) splits the rest.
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
#include "velora/VClasses/Image/VVp8Decode.h"
#include "velora/VClasses/Image/VVp8Internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
    Bytes file;    // the whole RIFF file, for libwebp
    Bytes payload; // the "VP8 " chunk's contents, for our decoder
    int width = 0, height = 0;
};

uint32_t Next(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
}

uint8_t PhotoSample(int x, int y, int c, uint64_t &state) {
    const int base = (x * (c + 2) / 7 + y * (3 - c % 3) / 5 + ((x - 2000) * (x - 2000) + (y - 1500) * (y - 1500)) / 40000);
    const int noise = int(Next(state) % 17) - 8;
    const int value = (base & 255) + noise;
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

uint8_t ScreenSample(int x, int y, int c) {
    if (y % 40 < 16 && x % 7 < 2 && (x / 50 + y / 40) % 3 != 0)
        return 0x10;
    const int panel = (x / 300 + y / 200) % 4;
    if (panel == 3)
        return static_cast<uint8_t>(x * 255 / 3840);
    static const uint8_t colours[3][3] = {{240, 240, 240}, {30, 30, 40}, {60, 120, 200}};
    return colours[panel][c];
}

Picture Make(bool photo) {
    Picture p;
    p.width = photo ? 4000 : 3840;
    p.height = photo ? 3000 : 2160;
    std::vector<uint8_t> rgb(size_t(p.width) * p.height * 3);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * p.width + x) * 3 + c] = photo ? PhotoSample(x, y, c, state) : ScreenSample(x, y, c);
    uint8_t *out = nullptr;
    const size_t size = WebPEncodeRGB(rgb.data(), p.width, p.height, p.width * 3, photo ? 80.0f : 50.0f, &out);
    p.file.assign(out, out + size);
    WebPFree(out);
    // A simple file: "RIFF" size "WEBP" then the "VP8 " chunk.
    if (size > 20 && std::memcmp(p.file.data() + 12, "VP8 ", 4) == 0) {
        const uint32_t chunk = p.file[16] | (p.file[17] << 8) | (p.file[18] << 16) | (uint32_t(p.file[19]) << 24);
        p.payload.assign(p.file.begin() + 20, p.file.begin() + 20 + chunk);
    }
    return p;
}

const Picture &Get(int index) {
    static Picture pictures[2];
    if (pictures[index].file.empty())
        pictures[index] = Make(index == 0);
    return pictures[index];
}

void BM_Velora(benchmark::State &state) {
    const Picture &p = Get(int(state.range(0)));
    for (auto _ : state) {
        VBuffer pixels;
        int32_t width = 0, height = 0;
        if (!VVp8Decode(p.payload.data(), int(p.payload.size()), &pixels, &width, &height))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.Data());
    }
}

void BM_VeloraPlanes(benchmark::State &state) {
    const Picture &p = Get(int(state.range(0)));
    for (auto _ : state) {
        VVp8Planes planes;
        if (!VVp8DecodePlanes(p.payload.data(), int(p.payload.size()), &planes))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(planes.y.Data());
    }
}

void BM_VeloraConvert(benchmark::State &state) {
    const Picture &p = Get(int(state.range(0)));
    VVp8Planes planes;
    if (!VVp8DecodePlanes(p.payload.data(), int(p.payload.size()), &planes)) {
        state.SkipWithError("decode failed");
        return;
    }
    std::vector<uint8_t> out(size_t(p.width) * p.height * 4);
    for (auto _ : state) {
        for (int y = 0; y < p.height; ++y) {
            const int uv = (y >> 1) * planes.uvStride;
            VVp8ConvertRow(planes.y.Data() + y * planes.yStride, planes.u.Data() + uv, planes.v.Data() + uv,
                           p.width, out.data() + size_t(y) * p.width * 4);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Libwebp(benchmark::State &state) {
    const Picture &p = Get(int(state.range(0)));
    for (auto _ : state) {
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.options.no_fancy_upsampling = 1;
        config.options.use_threads = 0;
        config.output.colorspace = MODE_RGBA;
        if (WebPDecode(p.file.data(), p.file.size(), &config) != VP8_STATUS_OK)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(config.output.u.RGBA.rgba);
        WebPFreeDecBuffer(&config.output);
    }
}

void Cases(benchmark::internal::Benchmark *b) {
    b->ArgNames({"image"});
    b->Arg(0)->Arg(1);
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_Velora)->Apply(Cases);
BENCHMARK(BM_Libwebp)->Apply(Cases);
BENCHMARK(BM_VeloraPlanes)->Apply(Cases);
BENCHMARK(BM_VeloraConvert)->Apply(Cases);

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    std::printf("images: 0 = 4000x3000 photo at quality 80, 1 = 3840x2160 screen at quality 50 (libwebp's "
                "encoder); payload sizes %zu and %zu bytes\n",
                Get(0).payload.size(), Get(1).payload.size());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
