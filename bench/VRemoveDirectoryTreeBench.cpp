// Removing a tree of 20,000 small files (20 folders of 1,000) with VRemoveDirectoryTree against `rm -rf` on
// the same tree. Each iteration builds a fresh tree (not timed) in a private folder under the temporary
// folder; rm runs as a child process, whose start is a small part of its time at this size. The tree is not
// flushed to the disk first: like a self-test folder, it is removed moments after it was written.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "velora/VeloraUI/app/VRemoveDirectoryTree.h"

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 1000;

// Scratch is the benchmark's private folder, removed at exit.
const std::string &Scratch() {
    static std::string folder = [] {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/vremovetree-bench-XXXXXX";
        const char *made = mkdtemp(pattern.data());
        std::string path = made ? made : "";
        atexit([] { rmdir(Scratch().c_str()); });
        return path;
    }();
    return folder;
}

bool BuildTree(const std::string &root) {
    if (mkdir(root.c_str(), 0700) != 0)
        return false;
    for (int folder = 0; folder < kFolders; ++folder) {
        std::string leaf = root + "/folder" + std::to_string(folder);
        mkdir(leaf.c_str(), 0700);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            std::string path = leaf + "/file" + std::to_string(file) + ".txt";
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                return false;
            bool written = write(fd, "x", 1) == 1;
            close(fd);
            if (!written)
                return false;
        }
    }
    return true;
}

bool RunRm(const std::string &root) {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("rm", "rm", "-rf", "--", root.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RemoveTree(benchmark::State &state, bool peer) {
    std::string root = Scratch() + (peer ? "/rm-tree" : "/velora-tree");
    for (auto _ : state) {
        state.PauseTiming();
        if (!BuildTree(root)) {
            state.SkipWithError("cannot build the tree");
            break;
        }
        state.ResumeTiming();
        bool removed = peer ? RunRm(root) : VRemoveDirectoryTree(VStringA(root.c_str()));
        if (!removed) {
            state.SkipWithError("removal failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

void VeloraRemoveTree(benchmark::State &state) {
    RemoveTree(state, false);
}

void RmRf(benchmark::State &state) {
    RemoveTree(state, true);
}

BENCHMARK(VeloraRemoveTree)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RmRf)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
