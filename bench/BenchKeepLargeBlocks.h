// Main of the benchmarks of editor operations: the program's own heap setting first (its start-up makes the
// same call), so repetitions reuse large blocks as a running editor does.
#pragma once

#include <benchmark/benchmark.h>

#include "velora/VClasses/Base/VAllocator.h"

inline int BenchMainKeepingLargeBlocks(int argc, char **argv) {
    VMemoryKeepLargeBlocks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
