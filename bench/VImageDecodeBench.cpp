// The colour-glyph workload through the image decode entry: 1,000 different 136 x 128 RGBA8 PNGs (made once per
// run with libpng's encoder) decoded with the hint "png" by VDecodeImage, by the PNG reader called directly
// (the entry's overhead is the difference: detection, the result check, the colour step's look for colour
// chunks) and by libpng. Single-threaded, pinned to one core, median of 5 repetitions; the process's peak
// resident size is printed at the end. bench/image_aims.py runs this program with the other codec benchmarks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "bench/BenchPng.h"
#include "bench/BenchProcess.h"
#include "velora/VClasses/Image/VImageDecode.h"
#include "velora/VClasses/Image/VPngFile.h"

namespace {

using namespace benchpng;

void BM_GlyphsEntry(benchmark::State &state) {
    const std::vector<Bytes> &glyphs = Glyphs();
    const VStringA hint("png");
    for (auto _ : state) {
        for (const Bytes &file : glyphs) {
            int32_t width = 0, height = 0;
            VBuffer pixels;
            if (!VDecodeImage(file.data(), file.size(), hint, &width, &height, &pixels))
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(pixels.Data());
        }
    }
}

void BM_GlyphsPngFile(benchmark::State &state) {
    const std::vector<Bytes> &glyphs = Glyphs();
    for (auto _ : state) {
        for (const Bytes &file : glyphs) {
            VPngFile png;
            VBuffer pixels;
            if (!png.Parse(file.data(), static_cast<int>(file.size())) || !png.DecodeRgba(pixels))
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(pixels.Data());
        }
    }
}

void Repeat(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_GlyphsEntry)->Apply(Repeat);
BENCHMARK(BM_GlyphsPngFile)->Apply(Repeat);
BENCHMARK(BM_GlyphsLibpng)->Apply(Repeat);

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    std::printf("glyphs: 1000 x 136x128 RGBA8 PNG, hint \"png\"\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
