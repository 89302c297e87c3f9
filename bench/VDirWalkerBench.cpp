// Walking a tree of 100,000 files with VDirWalker against GNU find over the same tree, warm cache. The tree
// is made once per run in a fresh folder under the temporary folder and removed at exit. find runs as a child process with its
// output thrown away; the process start is a small part of its time at this size. Two find forms are
// measured: the plain listing (no per-file facts) and one that prints every file's size, which reads the same
// facts as the walker does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "BenchTempDir.h"
#include "velora/VClasses/Base/VDirWalker.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// TreeRoot makes the tree on first use: 10 top folders of 10 folders each, 1000 small files in each leaf.
const char *TreeRoot() {
    static bool made = [] {
        const std::string &root = BenchRunFolder("vdirwalker-bench-");
        if (root.empty())
            return false;
        for (int folder = 0; folder < kFolders; folder++) {
            std::string top = root + "/top" + std::to_string(folder / 10);
            mkdir(top.c_str(), 0755);
            std::string leaf = top + "/leaf" + std::to_string(folder % 10);
            mkdir(leaf.c_str(), 0755);
            for (int file = 0; file < kFilesPerFolder; file++) {
                std::string path = leaf + "/file" + std::to_string(file) + ".txt";
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0)
                    return false;
                if (write(fd, "x", 1) != 1) {
                    close(fd);
                    return false;
                }
                close(fd);
            }
        }
        return true;
    }();
    return made ? BenchRunFolder(nullptr).c_str() : nullptr;
}

void VDirWalkerWalk(benchmark::State &state) {
    const char *root = TreeRoot();
    if (!root) {
        state.SkipWithError("could not make the tree");
        return;
    }
    uint64_t entries = 0;
    for (auto _ : state) {
        VDirWalker walker;
        walker.Walk(root, nullptr, nullptr);
        entries = walker.files + walker.folders;
    }
    state.counters["entries"] = (double)entries;
}

void FindPlain(benchmark::State &state) {
    const char *root = TreeRoot();
    std::string command = std::string("find ") + root + " > /dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("find failed");
}

void FindWithSizes(benchmark::State &state) {
    const char *root = TreeRoot();
    std::string command = std::string("find ") + root + " -printf '%s %b %T@\\n' > /dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("find failed");
}

} // namespace

BENCHMARK(VDirWalkerWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(FindPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(FindWithSizes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
