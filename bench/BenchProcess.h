// Process settings shared by the codec benchmarks, so that ours and the peer library run under the same ones.
#pragma once

#include <malloc.h>
#include <sched.h>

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
