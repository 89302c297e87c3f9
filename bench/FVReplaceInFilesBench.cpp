// Speed of Replace in Files over a real tree of source files (a few hundred), beside its peer: sed -i doing
// the same replacement on an identical copy. The tree is the folder FV_REPLACE_BENCH_TREE names, left
// unchanged: bench/replace-in-files-vs-sed.sh makes it from this repository's sources and hands the same tree
// to two builds, so that one run compares them. Every iteration works on a fresh copy of it (made while the
// clock is stopped); the peer's figure includes its process start, and its CPU time (find, sed and their
// shell) is the counter peer_cpu_ms. Before timing, both sides run once on copies and their results are
// compared byte for byte, so that the two do the same work. BM_FindInFiles searches the tree itself (it is
// only read) for the same word, beside grep -r, so that the same run compares two builds' Find in Files too.
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVSearch.h"

namespace {

// The replacement: a word most C and C++ files hold many times, and a text sed takes literally too.
const char kQuery[] = "const";
const char kReplacement[] = "CONST";

// Each side runs a fixed number of times, so that every run of the program leaves the file system the same
// history of made and deleted files (a file system without a journal searches past the recently deleted
// ones for each file it makes, so that history weighs on the figures).
constexpr int kIterations = 5;

const std::string &Folder() {
    static const std::string folder = BenchRunFolder("fvreplace-bench-");
    return folder;
}

// Tree returns the folder of the tree to work on, or the empty string when none is named.
std::string Tree() {
    const char *tree = getenv("FV_REPLACE_BENCH_TREE");
    return tree && *tree ? std::string(tree) : std::string();
}

// FreshCopy makes |work| a copy of the tree, or puts the tree's bytes back into the copy made before: each
// file is written over where it stands, so that the copy deletes no file (both sides replace each file they
// change by a new one, and a file system slows as its deleted files pile up; the copy adds none of its own).
bool FreshCopy(const std::string &work) {
    const std::string command =
        "cp -a '" + Tree() + "/.' '" + work + "/' 2>/dev/null || cp -a '" + Tree() + "' '" + work + "'";
    return std::system(command.c_str()) == 0;
}

// SedCommand is the peer's command over the folder |work|: sed -i over every file, all in one sed process
// when the list fits one command line.
std::string SedCommand(const std::string &work) {
    return "find '" + work + "' -type f -exec sed -i 's/" + kQuery + "/" + kReplacement + "/g' {} +";
}

// Replace runs Replace in Files over |work|; the number of files it rewrote, or -1 when it failed.
int Replace(const std::string &work) {
    FVSearchOptions options;
    options.caseSensitive = 1;
    VStringA error;
    // The backup folder for the old bytes of a file written in place: beside the tree, in the run's folder.
    const std::string kept = work + "-backup";
    mkdir(kept.c_str(), 0700);
    VStringA answer = FVReplaceInFiles(VStringA(work.c_str()), VStringA(""), true, VStringA(kQuery),
                                       VStringA(kReplacement), &options, VStringA(kept.c_str()), &error);
    if (!error.IsEmpty())
        return -1;
    const char *field = strstr(answer.CStr(), "\"modified_files\":");
    return field ? atoi(field + strlen("\"modified_files\":")) : -1;
}

// ChildrenCpuSeconds answers the CPU time (user and system) of the finished child processes so far.
double ChildrenCpuSeconds() {
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// SameWorkAsSed runs both sides once on copies of the tree and tells whether they leave the same bytes (the
// reason in |why| when not). Checked once per program.
bool SameWorkAsSed(std::string *why) {
    static std::string found = [] {
        if (Tree().empty())
            return std::string("FV_REPLACE_BENCH_TREE names no tree: run bench/replace-in-files-vs-sed.sh");
        const std::string ours = Folder() + "/check-ours";
        const std::string theirs = Folder() + "/check-sed";
        if (!FreshCopy(ours) || !FreshCopy(theirs))
            return std::string("could not copy the tree");
        const int written = Replace(ours);
        if (written <= 0)
            return std::string("Replace in Files rewrote no file");
        if (std::system(SedCommand(theirs).c_str()) != 0)
            return std::string("sed failed");
        const std::string diff = "diff -r -q '" + ours + "' '" + theirs + "' > /dev/null";
        if (std::system(diff.c_str()) != 0)
            return std::string("Replace in Files and sed left different trees");
        return std::string();
    }();
    *why = found;
    return found.empty();
}

void BM_ReplaceInFiles(benchmark::State &state) {
    std::string why;
    if (!SameWorkAsSed(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string work = Folder() + "/work";
    int written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!FreshCopy(work)) {
            state.SkipWithError("could not copy the tree");
            break;
        }
        state.ResumeTiming();
        written = Replace(work);
    }
    state.counters["files_written"] = written;
}
// The CPU column is the whole process's.
BENCHMARK(BM_ReplaceInFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(kIterations);

void BM_Peer_SedInPlace(benchmark::State &state) {
    std::string why;
    if (!SameWorkAsSed(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string work = Folder() + "/work";
    const std::string command = SedCommand(work);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!FreshCopy(work)) {
            state.SkipWithError("could not copy the tree");
            break;
        }
        const double before = ChildrenCpuSeconds();
        state.ResumeTiming();
        benchmark::DoNotOptimize(std::system(command.c_str()));
        state.PauseTiming();
        cpu += ChildrenCpuSeconds() - before;
        state.ResumeTiming();
    }
    state.counters["peer_cpu_ms"] = cpu * 1000.0 / (double)state.iterations();
}
BENCHMARK(BM_Peer_SedInPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

// kFindIterations is how many times each side searches the tree: a search takes a few milliseconds.
constexpr int kFindIterations = 40;

void BM_FindInFiles(benchmark::State &state) {
    if (Tree().empty()) {
        state.SkipWithError("FV_REPLACE_BENCH_TREE names no tree: run bench/replace-in-files-vs-sed.sh");
        return;
    }
    FVSearchOptions options;
    options.caseSensitive = 1;
    int matched = 0;
    for (auto _ : state) {
        VStringA answer = FVFindInFiles(VStringA(Tree().c_str()), VStringA(""), true, VStringA(kQuery),
                                        &options, 100000, nullptr);
        const char *field = strstr(answer.CStr(), "\"matched_files\":");
        matched = field ? atoi(field + strlen("\"matched_files\":")) : -1;
    }
    state.counters["files_matched"] = matched;
}
BENCHMARK(BM_FindInFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(kFindIterations);

void BM_Peer_GrepRecursive(benchmark::State &state) {
    if (Tree().empty()) {
        state.SkipWithError("FV_REPLACE_BENCH_TREE names no tree: run bench/replace-in-files-vs-sed.sh");
        return;
    }
    const std::string command = "grep -r -c -F '" + std::string(kQuery) + "' '" + Tree() + "' > /dev/null";
    double cpu = 0;
    for (auto _ : state) {
        const double before = ChildrenCpuSeconds();
        benchmark::DoNotOptimize(std::system(command.c_str()));
        state.PauseTiming();
        cpu += ChildrenCpuSeconds() - before;
        state.ResumeTiming();
    }
    state.counters["peer_cpu_ms"] = cpu * 1000.0 / (double)state.iterations();
}
BENCHMARK(BM_Peer_GrepRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFindIterations);

} // namespace

BENCHMARK_MAIN();
