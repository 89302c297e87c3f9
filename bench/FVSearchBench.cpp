// Speed of document and folder search: replace-all of a literal in 50 MiB (peers: python3 bytes.replace and
// sed, run as processes on the same bytes in a file), regular-expression find-all over 50 MiB (peer: grep -c
// -P, which counts matching lines) and over its first 4 MiB, and find in files over a made 20,000-file tree
// (peer: grep -rF) and over 20,000 real header files copied from the system's include folder (peers: grep -rF
// and rg -F, which searches on every core as ours does). Peer figures include their process start and file
// reading; ours start from text in memory (find in files reads the files like the peers).
#include "bench/BenchTempDir.h"
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVSearch.h"

namespace {

constexpr size_t kTextBytes = 50u << 20;
constexpr int kTreeFiles = 20000;
constexpr int kTreeFolders = 100;

const std::string &BenchFolder() {
    static std::string folder = BenchRunFolder("fvsearch-bench-");
    return folder;
}
const std::string kTextPath = BenchFolder() + "/text.txt";
const std::string kTreePath = BenchFolder() + "/tree";
const std::string kRealTreePath = BenchFolder() + "/include";
// kRealTreeSource holds real source text on every machine that builds this program.
const char kRealTreeSource[] = "/usr/include";
// kRealNeedle is a word of a few thousand lines of the headers.
const char kRealNeedle[] = "deprecated";
// The peers write their whole output here: a tool writing to /dev/null may stop at its first match (GNU grep
// does), which would not be the same work.
const std::string kPeerOutput = BenchFolder() + "/peer.out";

const std::string &Text() {
    static std::string text = [] {
        const std::string line =
            "The quick brown fox 2026-12-14 jumps over the lazy dog; value=42 caf\xC3\xA9\n";
        std::string t;
        t.reserve(kTextBytes + line.size());
        while (t.size() < kTextBytes)
            t += line;
        FILE *f = fopen(kTextPath.c_str(), "wb");
        fwrite(t.data(), 1, t.size(), f);
        fclose(f);
        return t;
    }();
    return text;
}

VStringA TextValue() {
    static VStringA value = [] {
        VStringA v;
        v.SetString(Text().data(), (int)Text().size());
        return v;
    }();
    return value;
}

void EnsureTree() {
    static bool made = [] {
        mkdir(kTreePath.c_str(), 0700);
        for (int d = 0; d < kTreeFolders; ++d) {
            std::string folder = std::string(kTreePath) + "/d" + std::to_string(d);
            mkdir(folder.c_str(), 0700);
            for (int f = 0; f < kTreeFiles / kTreeFolders; ++f) {
                std::string path = folder + "/f" + std::to_string(f) + ".txt";
                FILE *out = fopen(path.c_str(), "wb");
                for (int k = 0; k < 20; ++k)
                    fprintf(out, "line %d of file %d: some ordinary text%s\n", k, f,
                            k == f % 20 ? " needle" : "");
                fclose(out);
            }
        }
        return true;
    }();
    (void)made;
}

// EnsureRealTree copies the first kTreeFiles regular files of the include folder, with their folders.
bool EnsureRealTree() {
    static bool made = [] {
        mkdir(kRealTreePath.c_str(), 0700);
        const std::string list = BenchFolder() + "/include.list";
        const std::string command = std::string("cd ") + kRealTreeSource + " && find . -type f | sort > " + list +
                                    " && head -n " + std::to_string(kTreeFiles) + " " + list +
                                    " | tar -cf - -T - | tar -xf - -C " + kRealTreePath;
        return std::system(command.c_str()) == 0;
    }();
    return made;
}

void BM_ReplaceAllLiteral(benchmark::State &state) {
    VStringA text = TextValue();
    FVSearchOptions o;
    o.caseSensitive = 1;
    for (auto _ : state) {
        int32_t count = 0;
        VStringA out = FVReplaceAll(text, VStringA("fox"), VStringA("cat"), &o, &count, nullptr);
        benchmark::DoNotOptimize(out.GetLength());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)Text().size());
}
BENCHMARK(BM_ReplaceAllLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunCommand(benchmark::State &state, const std::string &command) {
    Text();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
    state.SetBytesProcessed(state.iterations() * (int64_t)Text().size());
}

void BM_PeerPythonReplace(benchmark::State &state) {
    RunCommand(state, std::string("/usr/bin/python3 -c \"import sys; d=open('") + kTextPath +
                          "','rb').read(); open('" + kPeerOutput + "','wb').write(d.replace(b'fox', b'cat'))\"");
}
BENCHMARK(BM_PeerPythonReplace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSedReplace(benchmark::State &state) {
    RunCommand(state, std::string("LC_ALL=C sed 's/fox/cat/g' ") + kTextPath + " > " + kPeerOutput);
}
BENCHMARK(BM_PeerSedReplace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegexFindAll(benchmark::State &state) {
    VStringA text = TextValue();
    FVSearchOptions o;
    o.mode = kFVSearchRegex;
    o.caseSensitive = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(FVFindAll(text, VStringA("\\d{4}-\\d\\d-\\d\\d"), &o, nullptr, 0, nullptr));
    state.SetBytesProcessed(state.iterations() * (int64_t)Text().size());
}
BENCHMARK(BM_RegexFindAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Regular-expression find-all over the first 4 MiB of the same document: every word (a match every few
// bytes, so the cost of starting each search shows) and every date.
void RegexFindAll4MiB(benchmark::State &state, const char *pattern) {
    static const VStringA text = [] {
        VStringA v;
        v.SetString(Text().data(), 4 << 20);
        return v;
    }();
    FVSearchOptions o;
    o.mode = kFVSearchRegex;
    o.caseSensitive = 1;
    int32_t total = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(total = FVFindAll(text, VStringA(pattern), &o, nullptr, 0, nullptr));
    state.counters["matches"] = total;
    state.SetBytesProcessed(state.iterations() * (int64_t)text.GetLength());
}
void BM_RegexFindAllWords4MiB(benchmark::State &state) {
    RegexFindAll4MiB(state, "\\w+");
}
BENCHMARK(BM_RegexFindAllWords4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RegexFindAllDates4MiB(benchmark::State &state) {
    RegexFindAll4MiB(state, "\\d{4}-\\d\\d-\\d\\d");
}
BENCHMARK(BM_RegexFindAllDates4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every match with its offset, as the find-all answer carries them.
void BM_PeerGrepAllMatchesP(benchmark::State &state) {
    RunCommand(state,
               std::string("LC_ALL=C grep -o -b -P '\\d{4}-\\d\\d-\\d\\d' ") + kTextPath + " > " + kPeerOutput);
}
BENCHMARK(BM_PeerGrepAllMatchesP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindInFiles(benchmark::State &state) {
    EnsureTree();
    FVSearchOptions o;
    o.caseSensitive = 1;
    for (auto _ : state) {
        VStringA out =
            FVFindInFiles(VStringA(kTreePath.c_str()), VStringA(""), true, VStringA("needle"), &o, 100000, nullptr);
        benchmark::DoNotOptimize(out.GetLength());
    }
}
BENCHMARK(BM_FindInFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerGrepRecursive(benchmark::State &state) {
    EnsureTree();
    const std::string command = std::string("grep -rF needle ") + kTreePath + " > " + kPeerOutput;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_PeerGrepRecursive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindInFilesRealTree(benchmark::State &state) {
    if (!EnsureRealTree()) {
        state.SkipWithError("could not copy the include folder");
        return;
    }
    FVSearchOptions o;
    o.caseSensitive = 1;
    for (auto _ : state) {
        VStringA out = FVFindInFiles(VStringA(kRealTreePath.c_str()), VStringA(""), true,
                                     VStringA(kRealNeedle), &o, 100000, nullptr);
        benchmark::DoNotOptimize(out.GetLength());
    }
}
// The CPU column is the whole process's (the walking thread and the workers).
BENCHMARK(BM_FindInFilesRealTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// ChildrenCpuSeconds answers the CPU time (user and system) of the finished child processes so far.
double ChildrenCpuSeconds() {
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RunPeerOnRealTree runs the peer over the real tree; its CPU time per run (every thread of the peer and its
// shell) is the counter peer_cpu_ms, beside ours in the CPU column of BM_FindInFilesRealTree.
void RunPeerOnRealTree(benchmark::State &state, const std::string &tool) {
    if (!EnsureRealTree()) {
        state.SkipWithError("could not copy the include folder");
        return;
    }
    const std::string command = tool + " " + kRealNeedle + " " + kRealTreePath + " > " + kPeerOutput;
    const double before = ChildrenCpuSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
    state.counters["peer_cpu_ms"] = (ChildrenCpuSeconds() - before) * 1000.0 / (double)state.iterations();
}

void BM_PeerGrepRealTree(benchmark::State &state) {
    RunPeerOnRealTree(state, "grep -rF");
}
BENCHMARK(BM_PeerGrepRealTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerRipgrepRealTree(benchmark::State &state) {
    RunPeerOnRealTree(state, "rg -F");
}
BENCHMARK(BM_PeerRipgrepRealTree)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
