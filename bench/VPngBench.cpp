// Decoding PNG files to 8-bit RGBA in memory with our reader against libpng in the same run, single-threaded
// and pinned to one core. The images are made once per run with libpng's encoder (default compression and
// adaptive filtering) from synthetic content: "photo" is smooth gradients with fine noise, "screen" is flat
// panels, text-like strokes and a few gradients. libpng decodes with the transformations that give our
// reader's result (16-bit samples keep their high byte, grey and palette expand, a filler alpha of 255).
// Each benchmark reports the median of 5 repetitions; the process's peak resident size is printed at the end.
// The inflate benchmarks time our inflater alone on the same images' data, to show its share of a decode.
//
// As in the content-decoder benchmark, freed memory stays in the process heap (no mmap, no trimming) so that
// both sides write into warm pages after the first iteration.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <png.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchPng.h"
#include "bench/BenchProcess.h"
#include "velora/VClasses/Content/VInflate.h"
#include "velora/VClasses/Image/VPngFile.h"

namespace {

using namespace benchpng;

const Bytes &File(int index) {
    static const Spec specs[] = {
        {4000, 3000, PNG_COLOR_TYPE_RGB, 8, 0, kPhoto},       // 0: 12 MP RGB8
        {3840, 2160, PNG_COLOR_TYPE_RGB_ALPHA, 8, 0, kScreen}, // 1: 4K RGBA8
        {4000, 3000, PNG_COLOR_TYPE_RGB, 8, 1, kPhoto},       // 2: 12 MP RGB8 Adam7
        {3840, 2160, PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, kScreen}, // 3: 4K RGBA8 Adam7
        {4000, 3000, PNG_COLOR_TYPE_RGB, 16, 0, kPhoto},      // 4: 12 MP RGB16
    };
    static std::vector<Bytes> files(5);
    if (files[index].empty())
        files[index] = Encode(specs[index]);
    return files[index];
}

bool DecodeVelora(const Bytes &file, VBuffer &pixels) {
    VPngFile png;
    return png.Parse(file.data(), static_cast<int>(file.size())) && png.DecodeRgba(pixels);
}

void BM_Velora(benchmark::State &state) {
    const Bytes &file = File(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VBuffer pixels;
        if (!DecodeVelora(file, pixels))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.Data());
    }
}

void BM_Libpng(benchmark::State &state) {
    const Bytes &file = File(static_cast<int>(state.range(0)));
    Bytes out;
    for (auto _ : state) {
        out = Bytes();
        if (!DecodeLibpng(file, out))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// BM_VeloraInflate inflates the image data of the same file with our inflater alone.
void BM_VeloraInflate(benchmark::State &state) {
    const Bytes &file = File(static_cast<int>(state.range(0)));
    VPngFile png;
    if (!png.Parse(file.data(), static_cast<int>(file.size()))) {
        state.SkipWithError("parse failed");
        return;
    }
    Bytes stream;
    for (int i = 0; i < png.ChunkCount(); ++i) {
        const VPngChunk &chunk = png.ChunkAt(i);
        if (std::strcmp(chunk.type, "IDAT") == 0)
            stream.insert(stream.end(), chunk.data.Data(), chunk.data.Data() + chunk.data.GetSize());
    }
    for (auto _ : state) {
        VBuffer out = VZlibInflateBytes(stream.data(), static_cast<int>(stream.size()), 0);
        benchmark::DoNotOptimize(out.Data());
    }
}

void BM_GlyphsVelora(benchmark::State &state) {
    const std::vector<Bytes> &glyphs = Glyphs();
    for (auto _ : state) {
        for (const Bytes &file : glyphs) {
            VBuffer pixels;
            if (!DecodeVelora(file, pixels))
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(pixels.Data());
        }
    }
}

void Cases(benchmark::internal::Benchmark *b) {
    b->ArgNames({"image"});
    for (int i = 0; i < 5; ++i)
        b->Arg(i);
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_Velora)->Apply(Cases);
BENCHMARK(BM_Libpng)->Apply(Cases);
BENCHMARK(BM_VeloraInflate)->Apply(Cases);
BENCHMARK(BM_GlyphsVelora)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GlyphsLibpng)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    std::printf("images: 0 = 4000x3000 RGB8 photo, 1 = 3840x2160 RGBA8 screen, 2 and 3 = the same with Adam7, "
                "4 = 4000x3000 RGB16 photo; glyphs = 1000 x 136x128 RGBA8\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
