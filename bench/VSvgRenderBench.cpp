// Rasterising SVG icons with VRenderSvg, single-threaded and pinned to one core:
// - "icons": 100 generated line-style icons, each a 24 x 24 view box on a 256 x 256 canvas with a stroke width of
//   1.5 (radius 8 canvas pixels) and five to eight shapes (paths with lines and curves, circles, rects, lines,
//   polylines, a few filled); one iteration renders all 100.
// - "hostile": 10,000 whole-canvas strokes on a 256 x 256 canvas, which the per-render budget of pixel tests cuts
//   off after 256 of them; the figure is the time the calling thread is held at most by such a file.
// Each benchmark reports the median of 5 repetitions; the peak resident size is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "velora/VClasses/Image/VSvgRender.h"

namespace {

constexpr int kIcons = 100;

uint32_t Next(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
}

// Coordinate returns a view-box coordinate between 2 and 22 with one decimal.
std::string Coordinate(uint64_t &state) {
    const uint32_t tenths = 20 + Next(state) % 201;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string Point(uint64_t &state) { return Coordinate(state) + " " + Coordinate(state); }

std::string Shape(uint64_t &state) {
    switch (Next(state) % 6) {
    case 0:
        return "<path d=\"M" + Point(state) + " L" + Point(state) + " L" + Point(state) + "\"/>";
    case 1:
        return "<path d=\"M" + Point(state) + " C" + Point(state) + " " + Point(state) + " " + Point(state) +
               " Q" + Point(state) + " " + Point(state) + " Z\"/>";
    case 2:
        return "<circle cx=\"12\" cy=\"12\" r=\"" + std::to_string(2 + Next(state) % 8) + "\"/>";
    case 3:
        return "<rect x=\"4\" y=\"5\" width=\"" + std::to_string(6 + Next(state) % 12) + "\" height=\"" +
               std::to_string(4 + Next(state) % 12) + "\" fill=\"#e2e8f0\"/>";
    case 4:
        return "<line x1=\"" + Coordinate(state) + "\" y1=\"" + Coordinate(state) + "\" x2=\"" + Coordinate(state) +
               "\" y2=\"" + Coordinate(state) + "\"/>";
    default:
        return "<polyline points=\"" + Point(state) + " " + Point(state) + " " + Point(state) + " " + Point(state) +
               "\"/>";
    }
}

const std::vector<std::string> &Icons() {
    static std::vector<std::string> icons;
    if (icons.empty()) {
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < kIcons; ++i) {
            std::string icon = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                               "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#334155\" stroke-width=\"1.5\">";
            const int shapes = 5 + static_cast<int>(Next(state) % 4);
            for (int s = 0; s < shapes; ++s)
                icon += Shape(state);
            icons.push_back(icon + "</svg>");
        }
    }
    return icons;
}

bool Render(const std::string &text) {
    int32_t width = 0, height = 0;
    VBuffer rgba;
    const bool ok = VRenderSvg(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int32_t>(text.size()),
                               &width, &height, &rgba);
    benchmark::DoNotOptimize(rgba.Data());
    return ok && width == 256 && height == 256;
}

void BM_SvgIcons(benchmark::State &state) {
    const std::vector<std::string> &icons = Icons();
    for (auto _ : state) {
        for (const std::string &icon : icons) {
            if (!Render(icon))
                state.SkipWithError("render failed");
        }
    }
    state.counters["icons"] = kIcons;
}

void BM_SvgHostileStrokes(benchmark::State &state) {
    std::string text = "<svg width=\"256\" height=\"256\" viewBox=\"0 0 10 10\">";
    for (int i = 0; i < 10000; ++i)
        text += "<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"10\" stroke=\"#ff0000\" stroke-width=\"1000\"/>";
    text += "</svg>";
    for (auto _ : state) {
        if (!Render(text))
            state.SkipWithError("render failed");
    }
}

void Cases(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_SvgIcons)->Apply(Cases);
BENCHMARK(BM_SvgHostileStrokes)->Apply(Cases);

int main(int argc, char **argv) {
    BenchPinToCurrentCore();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
