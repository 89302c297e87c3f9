// Peak memory of one piece of work, measured in a child process of its own so that earlier work of the
// benchmark program does not count. The child resets its peak resident set to what it holds now
// (/proc/self/clear_refs), does the work and reports how far the peak rose above the start (VmHWM - VmRSS);
// every temporary block counts. Where the reset is refused, the growth of ru_maxrss stands in, which misses
// work that stays below a peak the process reached before.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/BenchProcess.h"

// BenchStatusKiB returns the "VmRSS" or "VmHWM" figure of /proc/self/status in KiB, or -1.
inline long BenchStatusKiB(const char *field) {
    FILE *status = fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    const size_t length = strlen(field);
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    fclose(status);
    return kib;
}

// BenchResetPeak makes the peak resident set equal the current one; false when the system refuses.
inline bool BenchResetPeak() {
    FILE *refs = fopen("/proc/self/clear_refs", "w");
    if (!refs)
        return false;
    const bool ok = fputs("5", refs) >= 0;
    return fclose(refs) == 0 && ok;
}

// BenchPeakGrowthKiB runs |work| in a child and returns how many KiB its peak resident set grew, or -1 when
// the work failed or the child could not report.
inline long BenchPeakGrowthKiB(bool (*work)()) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        // Free heap pages the parent left resident would hide the work's own growth: give them back first.
        malloc_trim(0);
        const bool reset = BenchResetPeak();
        const long start = reset ? BenchStatusKiB("VmRSS") : -1;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const bool ok = work();
        getrusage(RUSAGE_SELF, &after);
        long growth = after.ru_maxrss - before.ru_maxrss;
        if (reset && start >= 0)
            growth = BenchStatusKiB("VmHWM") - start;
        if (!ok)
            growth = -1;
        (void)!write(pipeEnds[1], &growth, sizeof growth);
        _exit(0);
    }
    close(pipeEnds[1]);
    long growth = -1;
    if (child < 0 || read(pipeEnds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(pipeEnds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return growth;
}

// BenchMainWithPeakMode is the main of a benchmark that also measures peak memory: "--peak-memory" runs
// |reportPeak| instead of the timings. Otherwise freed memory stays in the heap (no mmap, no trimming): first
// touches of fresh pages cost more than the measured work on the virtual machines we measure on, so after
// the first iteration every side works in warm pages, as a long-running editor does.
inline int BenchMainWithPeakMode(int argc, char **argv, int (*reportPeak)()) {
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--peak-memory") == 0)
            return reportPeak();
    BenchKeepHeapMapped();
    return BenchRunSpecified(argc, argv);
}
