// The AV1 loop restoration and super-resolution steps on one 1920x1080 4:2:0 frame (64-sample luma units,
// 32-sample chroma units, textured samples): the whole restoration pass with every unit Wiener, and with every
// unit self-guided (parameter sets 0 to 9, both passes); the self-guided filter called once per 4x4 block as
// the standard walks the frame (every block gathering its window and recomputing its box sums), the cost the
// pass avoids by restoring whole (stripe, unit) rectangles; and upscaling a 960-sample-wide frame to 1920.
// Items are luma samples; each benchmark reports the median of 5 repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "bench/BenchProcess.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"
#include "velora/VClasses/Image/Av1/VAv1LoopRestorationInternal.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A frame state with restored planes of |type| in every unit, or with super-resolution from half the width.
VAv1Decoder *MakeFrame(int type, bool superres) {
    VAv1Decoder *d = VAv1NewDecoder();
    d->seq.BitDepth = 8;
    d->UpscaledWidth = kWidth;
    d->FrameWidth = superres ? kWidth / 2 : kWidth;
    d->use_superres = superres ? 1 : 0;
    d->SuperresDenom = superres ? 16 : 8;
    d->FrameHeight = kHeight;
    d->MiCols = 2 * ((d->FrameWidth + 7) >> 3);
    d->MiRows = 2 * ((kHeight + 7) >> 3);
    d->UsesLr = type != RESTORE_NONE;
    for (int plane = 0; plane < 3; ++plane) {
        d->FrameRestorationType[plane] = type;
        d->LoopRestorationSize[plane] = plane == 0 ? 64 : 32;
    }
    if (!d->AllocFrameBuffers())
        std::abort();
    std::mt19937 random(3);
    for (int plane = 0; plane < 3; ++plane) {
        const int64_t count = int64_t{d->planeStride[plane]} * d->planeRows[plane];
        for (int64_t i = 0; i < count; ++i) {
            const int x = static_cast<int>(i % d->planeStride[plane]);
            const int y = static_cast<int>(i / d->planeStride[plane]);
            d->CdefFrame[plane][i] = static_cast<uint16_t>((x * 3 + y * 5 + random() % 24) & 255);
            d->CurrFrame[plane][i] = d->CdefFrame[plane][i];
        }
        const int units = d->unitRows[plane] * d->unitCols[plane];
        for (int u = 0; type != RESTORE_NONE && u < units; ++u) {
            d->LrType[plane][u] = static_cast<uint8_t>(type);
            const int8_t wiener[6] = {3, -7, 15, 2, -5, 12};
            for (int i = 0; i < 6; ++i)
                d->LrWiener[plane][u * 6 + i] = plane > 0 && i % 3 == 0 ? 0 : wiener[i];
            d->LrSgrSet[plane][u] = static_cast<uint8_t>(u % 10);
            d->LrSgrXqd[plane][u * 2] = -32;
            d->LrSgrXqd[plane][u * 2 + 1] = 31;
        }
    }
    return d;
}

void BM_Av1LoopRestoration(benchmark::State &state) {
    VAv1Decoder *d = MakeFrame(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        if (!d->LoopRestoration())
            state.SkipWithError("allocation failed");
        benchmark::DoNotOptimize(d->CdefFrame[0]);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    VAv1DeleteDecoder(d);
}

// The self-guided filter as the standard's block walk calls it: one 4x4 luma block (and its chroma blocks)
// at a time, into a separate output.
void BM_Av1SelfGuidedPerBlock(benchmark::State &state) {
    VAv1Decoder *d = MakeFrame(RESTORE_SGRPROJ, false);
    uint16_t *output[3];
    for (int plane = 0; plane < 3; ++plane)
        output[plane] = static_cast<uint16_t *>(
            VMalloc(static_cast<uint64_t>(d->planeStride[plane]) * d->planeRows[plane] * sizeof(uint16_t)));
    d->lrScratch = VAv1NewRestorationScratch(kVAv1LrMaxRectHeight, kVAv1LrMaxRectHeight);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; y += 4) {
            for (int x = 0; x < kWidth; x += 4) {
                for (int plane = 0; plane < 3; ++plane) {
                    const int sub = plane > 0 ? 1 : 0;
                    const int unitSize = d->LoopRestorationSize[plane];
                    const int unitRow = std::min(d->unitRows[plane] - 1, ((y + 8) >> sub) / unitSize);
                    const int unitCol = std::min(d->unitCols[plane] - 1, (x >> sub) / unitSize);
                    const int stripeStartY = (((y + 8) / 64) * 64 - 8) >> sub;
                    d->SelfGuidedFilter(plane, unitRow, unitCol, x >> sub, y >> sub, 4 >> sub, 4 >> sub,
                                        (kWidth >> sub) - 1, (kHeight >> sub) - 1, stripeStartY,
                                        stripeStartY + (64 >> sub) - 1, output[plane]);
                }
            }
        }
        benchmark::DoNotOptimize(output[0]);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    VAv1DeleteRestorationScratch(d->lrScratch);
    d->lrScratch = nullptr;
    for (uint16_t *buffer : output)
        VFree(buffer);
    VAv1DeleteDecoder(d);
}

void BM_Av1SuperresUpscale(benchmark::State &state) {
    VAv1Decoder *d = MakeFrame(RESTORE_NONE, true);
    for (auto _ : state) {
        for (int plane = 0; plane < 3; ++plane)
            if (!d->SuperresUpscale(plane, d->CurrFrame[plane]))
                state.SkipWithError("allocation failed");
        benchmark::DoNotOptimize(d->CurrFrame[0]);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    VAv1DeleteDecoder(d);
}

BENCHMARK(BM_Av1LoopRestoration)
    ->Arg(RESTORE_WIENER)
    ->Arg(RESTORE_SGRPROJ)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Av1SelfGuidedPerBlock)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Av1SuperresUpscale)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    BenchPinToCurrentCore();
    return BenchRunSpecified(argc, argv);
}
