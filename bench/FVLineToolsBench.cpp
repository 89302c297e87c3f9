// Time of every line tool on 64 MiB of short log lines (the text made in memory once), with the peers that
// do the same job as processes on the same bytes in a file: `LC_ALL=C sort --parallel=1` for the sorts and
// `nl -ba -w2 -s". "` for line numbers (aim: within 2x). Peak memory is measured per tool by running one
// benchmark at a time under /usr/bin/time -v (bench/line_tools_memory.sh); the process holds the text
// itself, so its peak over the text's size is what the tool adds (aim: at most 3x the document).
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Apps/Folvia/core/FVLineTools.h"

namespace {

constexpr size_t kTextBytes = 64u << 20;

// Text returns 64 MiB of short lines ("<time> <level> worker-<n> step <k> ok"), about 38 bytes each, with
// repeats so that de-duplicating has work to do.
const VStringA &Text() {
    static const VStringA *text = [] {
        static const char *const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
        std::string bytes;
        bytes.reserve(kTextBytes + 64);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        char line[96];
        while (bytes.size() < kTextBytes - 96) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const uint32_t r = uint32_t(state >> 33);
            const int n = snprintf(line, sizeof line, "%02u:%02u:%02u %s worker-%u step %u ok\n", r % 24,
                                   (r >> 5) % 60, (r >> 11) % 60, kLevels[(r >> 17) % 4], (r >> 19) % 64,
                                   (r >> 9) % 5000);
            bytes.append(line, (size_t)n);
        }
        return new VStringA(bytes.data(), (int)bytes.size());
    }();
    return *text;
}

// TextFile writes the text once into the run folder and returns its path (for the peers).
const std::string &TextFile() {
    static const std::string path = [] {
        std::string p = BenchRunFolder("fv-line-tools-bench-") + "/lines.txt";
        FILE *f = fopen(p.c_str(), "wb");
        if (f) {
            fwrite(Text().CStr(), 1, (size_t)Text().GetLength(), f);
            fclose(f);
        }
        return p;
    }();
    return path;
}

void RunTool(benchmark::State &state, const char *op) {
    const VStringA &text = Text();
    for (auto _ : state) {
        VStringA result = FVLineOp(text, op, nullptr);
        benchmark::DoNotOptimize(result.CStr());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.GetLength());
}

void RunPeer(benchmark::State &state, const std::string &command) {
    const std::string &input = TextFile(); // makes the run folder first
    const std::string full = command + " '" + input + "' > '" + BenchRunFolder(nullptr) + "/peer.out'";
    for (auto _ : state) {
        if (system(full.c_str()) != 0)
            state.SkipWithError("peer failed");
    }
}

const char *const kOps[] = {"sort_asc",       "sort_asc_ci",  "sort_num_asc", "sort_len_asc", "unique",
                            "unique_consecutive", "remove_empty", "trim",        "reverse",      "join",
                            "split",          "duplicate",    "line_numbers", "toggle_comment"};

[[maybe_unused]] const bool kRegistered = [] {
    for (const char *op : kOps) {
        benchmark::RegisterBenchmark((std::string("BM_LineTool/") + op).c_str(),
                                     [op](benchmark::State &state) { RunTool(state, op); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    return true;
}();

void BM_PeerSort(benchmark::State &state) {
    RunPeer(state, "LC_ALL=C sort --parallel=1");
}
BENCHMARK(BM_PeerSort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PeerNl(benchmark::State &state) {
    RunPeer(state, "nl -ba -w2 -s'. '");
}
BENCHMARK(BM_PeerNl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
