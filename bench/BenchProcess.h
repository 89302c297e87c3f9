// Process settings shared by the benchmarks, so that ours and the peer run under the same ones, and the run
// of the benchmarks a command line selects.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>

#include "velora/VClasses/Base/VAllocator.h"

// BenchKeepHeapMapped keeps freed heap memory in the process: every block comes from the heap (no mmap per
// large picture) and nothing is trimmed back to the system, so repetitions do not pay page faults the first
// repetition paid already. Both sides of a comparison allocate their pictures under this setting.
inline void BenchKeepHeapMapped() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
}

// BenchPinToCurrentCore binds the process to the core it runs on now: single-core timings without migrations
// (start the benchmark under `taskset -c N` to choose the core).
inline void BenchPinToCurrentCore() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
}

// BenchRunSpecified runs the benchmarks the command line selects; 1, without running any, when it holds a flag
// the benchmark library does not know.
inline int BenchRunSpecified(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// BenchMainKeepingLargeBlocks is the main of the editor operations' benchmarks: the program's own heap setting
// first (its start-up makes the same call), so repetitions reuse large blocks as a running editor does.
inline int BenchMainKeepingLargeBlocks(int argc, char **argv) {
    VMemoryKeepLargeBlocks();
    return BenchRunSpecified(argc, argv);
}
