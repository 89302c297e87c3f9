// The fixed cost of one AV1 decode call, which an AVIF reader pays for every item (the real workload decodes
// many small items): creating the decoder state, AllocFrameBuffers for the frame, loading the default CDFs
// and releasing everything, at 128x128 and 4000x3000 (4:2:0, 8-bit, with CDEF and loop restoration, so the
// filtered plane copies exist too). The floor beside each is the same number of bytes taken zero-filled from
// the heap in one block and freed, the least any decoder needs to hold such a frame's state; the ratio
// (state / floor) is the cost of the state's layout. Each benchmark reports the median of 5 repetitions.
//
// As in the other decoder benchmarks, freed memory stays in the process heap (no mmap, no trimming), so both
// sides write into warm pages after the first iteration, as a program decoding many items would.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>

#include "bench/BenchProcess.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/Av1/VAv1CdfContext.h"
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

void SetFrame(VAv1Decoder *d, int width, int height) {
    d->seq = VAv1SequenceHeader();
    d->seq.enable_cdef = 1;
    d->seq.enable_restoration = 1;
    d->FrameWidth = d->UpscaledWidth = width;
    d->FrameHeight = height;
    d->MiCols = 2 * ((width + 7) >> 3);
    d->MiRows = 2 * ((height + 7) >> 3);
    d->UsesLr = 1;
    for (int plane = 0; plane < 3; ++plane) {
        d->FrameRestorationType[plane] = RESTORE_WIENER;
        d->LoopRestorationSize[plane] = plane == 0 ? 64 : 32;
    }
    d->base_q_idx = 100;
}

// The bytes AllocFrameBuffers takes for the frame: found once by making the state and adding up its blocks.
int64_t StateBytes(int width, int height) {
    VAv1Decoder *d = VAv1NewDecoder();
    SetFrame(d, width, height);
    if (!d->AllocFrameBuffers())
        std::abort();
    const int64_t area = int64_t{d->blockArrayWidth} * d->blockArrayHeight;
    int64_t bytes = 3 * int64_t{sizeof(VAv1CdfContext)} + area * (8 + 1 + 4 + 4);
    for (int plane = 0; plane < 3; ++plane) {
        bytes += area + 2 * (d->blockArrayWidth + d->blockArrayHeight);
        bytes += 2 * 2 * int64_t{d->planeStride[plane]} * d->planeRows[plane];
        bytes += int64_t{d->unitRows[plane]} * d->unitCols[plane] * 10;
    }
    VAv1DeleteDecoder(d);
    return bytes + int64_t{sizeof(VAv1Decoder)};
}

void BM_Av1CallState(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    for (auto _ : state) {
        VAv1Decoder *d = VAv1NewDecoder();
        SetFrame(d, width, height);
        if (!d->AllocFrameBuffers())
            state.SkipWithError("allocation failed");
        VAv1CdfContext::LoadDefaults(d->frameContext, d->base_q_idx);
        benchmark::DoNotOptimize(d->frameContext);
        VAv1DeleteDecoder(d);
    }
    state.counters["state_MB"] = static_cast<double>(StateBytes(width, height)) / 1e6;
}

void BM_Av1CallFloor(benchmark::State &state) {
    const int64_t bytes = StateBytes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        void *block = VCalloc(1, static_cast<uint64_t>(bytes));
        benchmark::DoNotOptimize(block);
        VFree(block);
    }
}

void BM_Av1LoadDefaults(benchmark::State &state) {
    VAv1CdfContext *context = static_cast<VAv1CdfContext *>(VMalloc(sizeof(VAv1CdfContext)));
    for (auto _ : state) {
        VAv1CdfContext::LoadDefaults(context, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(context);
    }
    VFree(context);
}

BENCHMARK(BM_Av1CallState)
    ->Args({128, 128})
    ->Args({4000, 3000})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Av1CallFloor)
    ->Args({128, 128})
    ->Args({4000, 3000})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Av1LoadDefaults)
    ->Arg(100)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    BenchKeepHeapMapped();
    return BenchRunSpecified(argc, argv);
}
