// Searching a 1 GiB log file on disk, warm cache: the store's big-file search (1 MiB blocks, one match per
// line, line numbers) against GNU grep -c -F over the same file, with and without ASCII case folding. The
// query never occurs, so both read the whole file. The file is made in a fresh temporary folder from one repeated 1 MiB block
// of log lines and removed when the program ends. grep runs as a child process, so every benchmark is timed
// by the wall clock; the process start is a negligible part of grep's time at this size.
#include "bench/BenchProcess.h"
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBigFile.h"

namespace {

constexpr int64_t kFileBytes = 1024ll * 1024 * 1024;
constexpr int kBlockBytes = 1024 * 1024;
constexpr const char *kQuery = "zq_missing_token";

std::string &FilePath() {
    static std::string path = BenchMakeTempDir("fv-bigfile-search-bench-") + "/big.log";
    return path;
}

// MakeFile writes the log once: a 1 MiB block of numbered access-log lines, repeated.
bool MakeFile() {
    static bool made = [] {
        std::string block;
        char line[160];
        for (int i = 0; block.size() < (size_t)kBlockBytes; ++i) {
            snprintf(line, sizeof line,
                     "2026-03-18 10:%02d:%02d.%03d [INFO] 10.0.%d.%d GET /api/v1/items/%d 200 %dms\n",
                     i / 60000 % 60, i / 1000 % 60, i % 1000, i % 7, i % 251, i, i % 997);
            block += line;
        }
        block.resize(kBlockBytes);
        block.back() = '\n';
        FILE *f = fopen(FilePath().c_str(), "wb");
        if (!f)
            return false;
        for (int64_t written = 0; written < kFileBytes; written += kBlockBytes)
            fwrite(block.data(), 1, block.size(), f);
        fclose(f);
        return true;
    }();
    return made;
}

// OpenTab puts one tab for the file into the store and returns its id.
const char *OpenTab() {
    FVStoreState &state = FVStore::State();
    VMutexLocker hold(&state.lock);
    if (state.tab_count == 0) {
        state.tabs[0].id = "tab_bench";
        state.tabs[0].title = "bench.log";
        state.tabs[0].file_path = FilePath().c_str();
        state.tab_count = 1;
    }
    return "tab_bench";
}

void StoreSearch(benchmark::State &state, bool caseSensitive) {
    if (!MakeFile()) {
        state.SkipWithError("could not make the file");
        return;
    }
    const char *id = OpenTab();
    for (auto _ : state) {
        VStringA answer = FVStore::BigFileSearch(id, kQuery, caseSensitive, 0);
        if (answer.Find("\"total\":0") < 0) {
            state.SkipWithError(answer.CStr());
            return;
        }
        benchmark::DoNotOptimize(answer.CStr());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void GrepCount(benchmark::State &state, const char *flags) {
    if (!MakeFile()) {
        state.SkipWithError("could not make the file");
        return;
    }
    const std::string command = std::string("grep -c ") + flags + " -- " + kQuery + " " + FilePath();
    for (auto _ : state) {
        FILE *p = popen(command.c_str(), "r");
        char out[64] = {};
        size_t n = p ? fread(out, 1, sizeof out - 1, p) : 0;
        if (p)
            pclose(p);
        if (n == 0 || atoi(out) != 0) {
            state.SkipWithError("grep failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BigFileSearchExact(benchmark::State &state) {
    StoreSearch(state, true);
}
void BigFileSearchFolded(benchmark::State &state) {
    StoreSearch(state, false);
}
void GrepCountExact(benchmark::State &state) {
    GrepCount(state, "-F");
}
void GrepCountFolded(benchmark::State &state) {
    GrepCount(state, "-F -i");
}

BENCHMARK(BigFileSearchExact)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(GrepCountExact)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BigFileSearchFolded)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(GrepCountFolded)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    const int status = BenchRunSpecified(argc, argv);
    unlink(FilePath().c_str());
    return status;
}
